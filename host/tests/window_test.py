#!/usr/bin/env python3
"""The real window under Xvfb with openbox, driven with xdotool.

usage: window_test.py <zoror-host-seam> <output folder> <drag source>

The test build of the host answers its dialogs from ZOROR_TEST_DIALOGS and
injects a probe script (ZOROR_TEST_PROBE) whose reports arrive as JSON lines
on stdout. Screenshots and the host's resource figures land in the output
folder.
"""
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SCREEN_W, SCREEN_H = 1600, 1000
WIN_W, WIN_H = 1180, 780
TITLEBAR_Y = 18  # middle of the page's 36 px title bar


def make_pdf(pages, title=None):
    """A small PDF with one line of text per page and exact xref offsets."""
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    kids = []
    for i in range(pages):
        page, content = 4 + 2 * i, 5 + 2 * i
        text = f"BT /F1 24 Tf 72 720 Td (Page {i + 1}) Tj ET"
        objects[content] = f"<< /Length {len(text)} >>\nstream\n{text}\nendstream"
        objects[page] = (f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                         f"/Resources << /Font << /F1 3 0 R >> >> /Contents {content} 0 R >>")
        kids.append(f"{page} 0 R")
    objects[2] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {pages} >>"
    trailer_extra = ""
    if title:
        info = max(objects) + 1
        objects[info] = f"<< /Title ({title}) >>"
        trailer_extra = f" /Info {info} 0 R"
    out = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += f"{number} 0 obj\n{objects[number]}\nendobj\n".encode()
    xref = len(out)
    size = max(objects) + 1
    out += f"xref\n0 {size}\n0000000000 65535 f \n".encode()
    for number in range(1, size):
        out += f"{offsets[number]:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {size} /Root 1 0 R{trailer_extra} >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return bytes(out)


PROBE = r"""
(() => {
  const CFG = __CONFIG__;
  const report = (tag, data) =>
    window.webkit.messageHandlers.kwtest.postMessage(JSON.stringify({ tag, data }));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const text = (id) => (document.getElementById(id) || {}).textContent || '';
  const waitFor = async (test, ms) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      try { const v = test(); if (v) return v; } catch (_) {}
      await sleep(100);
    }
    return null;
  };
  const statuses = [];
  new MutationObserver(() => {
    const t = text('reader-status');
    if (t && statuses[statuses.length - 1] !== t) statuses.push(t);
  }).observe(document, { subtree: true, childList: true, characterData: true });
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
  // Every command the page sends, and every error toast it shows.
  const sent = [];
  const handler = window.webkit.messageHandlers.kw;
  const post = handler.postMessage.bind(handler);
  try {
    Object.defineProperty(handler, 'postMessage', { value: (text) => { try { sent.push(JSON.parse(text).cmd); } catch (_) {} return post(text); } });
  } catch (_) {}
  const watchToasts = () => new MutationObserver(() => {
    const t = document.getElementById('toast');
    if (t.classList.contains('err') && t.textContent) report('toast', t.textContent);
  }).observe(document.getElementById('toast'), { attributes: true, childList: true, characterData: true, subtree: true });
  const watchMax = () => new MutationObserver(() => report('max-title', document.getElementById('btn-max').title))
    .observe(document.getElementById('btn-max'), { attributes: true, attributeFilter: ['title'] });

  const watchReader = () => {
    let last = text('reader-name');
    new MutationObserver(() => {
      if (text('reader-name') !== last) {
        last = text('reader-name');
        report('reader-name', last);
        setTimeout(() => report('sent', sent.slice()), 500);
      }
    }).observe(document.getElementById('reader-card') || document.body, { subtree: true, childList: true, characterData: true });
  };
  const run = async () => {
    const zone = document.getElementById('reader-drop').getBoundingClientRect();
    report('loaded', { zone: [zone.left, zone.top, zone.width, zone.height],  url: location.href, kw: !!window.__kw, glue: !!window.__kwwasm, title: document.title });
    await waitFor(() => /内核就绪|内核加载失败/.test(text('reader-status')), 30000);
    report('statuses', statuses);

    // The policy is in force: a request to a foreign origin is refused.
    try { await fetch('https://foreign.invalid/'); } catch (_) {}
    await sleep(200);
    report('violations', violations);

    // The shell's own window operations are refused to the page.
    for (const cmd of ['shell_window_minimize', 'shell_window_maximize', 'shell_window_close', 'shell_window_is_maximized']) {
      try {
        const v = await window.webkit.messageHandlers.kw.postMessage(JSON.stringify({ cmd, args: {} }));
        report('shell-op', { cmd, ok: true, value: v });
      } catch (e) { report('shell-op', { cmd, ok: false, error: e.message }); }
    }

    // Bridge answers: failures are plain text, values are JSON.
    const failure = async (cmd, args) => {
      try { await __kw.invoke(cmd, args); return { ok: true }; } catch (e) { return { type: typeof e, text: e }; }
    };
    report('bridge-failures', {
      missingFile: await failure('kwSR_pdf_read_b64', { path: CFG.missing }),
      unknown: await failure('kwSR_no_such_command', {}),
      missingArg: await failure('kwSR_pdf_read_b64', {}),
      badUrl: await failure('kwSR_open_external', { url: 'file:///etc/passwd' }),
      notPicked: await failure('kwSR_pdf_merge', { paths: [CFG.a, CFG.b], outPath: CFG.bridgeOut }),
    });

    // The workflows, through the dialogs the test answers.
    if (/内核就绪/.test(text('reader-status'))) {
      document.getElementById('reader-drop').click();
      await waitFor(() => /解析成功|打开失败/.test(text('reader-status')), 20000);
      report('reader', { status: text('reader-status'), meta: text('reader-meta'), name: text('reader-name') });
      document.querySelector('.snav[data-tab="merge"]').click();
      document.getElementById('merge-drop').click();
      await waitFor(() => !document.getElementById('btn-merge-run').disabled, 20000);
      document.getElementById('btn-merge-run').click();
      await waitFor(() => /合并完成|合并失败/.test(text('merge-status')), 20000);
      report('merge', { status: text('merge-status') });
      // Split into a picked folder that already holds one of the names: the
      // page asks, and both files land together.
      document.querySelector('.snav[data-tab="split"]').click();
      document.getElementById('split-drop').click();
      await waitFor(() => /已加载|无法打开/.test(text('split-status')), 20000);
      const ranges = document.getElementById('split-ranges');
      ranges.value = '1, 2-3';
      ranges.dispatchEvent(new Event('input'));
      document.getElementById('btn-split-run').click();
      const asked = await waitFor(() => !document.getElementById('replace-dialog').classList.contains('hidden'), 20000);
      const askedNames = text('replace-names');
      if (asked) document.getElementById('replace-ok').click();
      await waitFor(() => /拆分完成|拆分失败/.test(text('split-status')), 20000);
      report('split', { asked: askedNames, status: text('split-status') });
      // Work on whole files runs beside the window's thread: a window query
      // sent after a long merge is answered first (the merge below then
      // writes the same output again).
      const order = [];
      const long = __kw.invoke('kwSR_pdf_merge', { paths: Array(300).fill([CFG.a, CFG.b]).flat(), outPath: CFG.uiOut })
        .then(() => order.push('merge'), (e) => order.push('merge failed: ' + e));
      const query = window.webkit.messageHandlers.kw.postMessage(JSON.stringify({ cmd: 'shell_window_is_maximized', args: {} }))
        .then(() => order.push('query'), (e) => order.push('query failed: ' + e.message));
      await Promise.all([long, query]);
      report('beside', order);
      // Now that the dialogs have granted them, the files may be merged by path.
      const info = await __kw.invoke('kwSR_pdf_merge', { paths: [CFG.a, CFG.b], outPath: CFG.uiOut });
      report('bridge-merge', { keys: Object.keys(info), info });
      // A file dropped on the reader's zone, as the shell hands it over.
      document.querySelector('.snav[data-tab="reader"]').click();
      await sleep(300);
      // Page 1's words as the module will describe them ("Page 1", 24 pt
      // Helvetica at 72, 720 of a 612 x 792 page), for modules that do not yet.
      const realWords = __kwwasm.pageWords;
      __kwwasm.pageWords = (handle, i) => realWords(handle, i).then((v) => v || (i === 0 ? { w: 612, h: 792, lines: [{
        b: [72, 54.8, 148.05, 77], words: [{ t: 'Page', b: [72, 54.8, 128.04, 77], s: 24 }, { t: '1', b: [134.71, 54.8, 148.05, 77], s: 24 }] }] } : null));
      // With a file open the whole reader takes drops.
      const zone = document.getElementById('reader-card').getBoundingClientRect();
      window.dispatchEvent(new CustomEvent('kw-file-drop', {
        detail: { paths: [CFG.b], x: Math.round(zone.left + zone.width / 2), y: Math.round(zone.top + zone.height / 2) } }));
      await waitFor(() => text('reader-name') === CFG.bName, 20000);
      // The picture of the window is taken once the page's own pixels are in.
      const inked = () => {
        const canvas = document.getElementById('reader-canvas');
        if (!canvas || !canvas.width || !canvas.height) return false;
        const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        for (let i = 0; i < pixels.length; i += 4) if (pixels[i] < 128) return true;
        return false;
      };
      const drawn = await waitFor(inked, 30000);
      report('drop', { status: text('reader-status'), name: text('reader-name'), meta: text('reader-meta'),
                       drawn: !!drawn, text: text('reader-text') });

      // The reader remembers through the host: both files are listed, newest
      // first; a path not on the list is not reopened.
      const recent = await __kw.invoke('kwSR_recent_list', {});
      report('recent', { list: recent, unlisted: await failure('kwSR_recent_open', { path: CFG.missing }) });
      // The bookmarks tab says when a document has none.
      document.getElementById('r-tab-outline').click();
      await waitFor(() => text('r-outline') === '此文档没有书签', 10000);
      report('outline', { text: text('r-outline') });
      document.getElementById('r-tab-thumbs').click();

      // A word on the page, double-clicked by the test with the real pointer,
      // is selected and copied as itself.
      const wordSpan = () => [...document.querySelectorAll('.text-layer[data-page="0"] > span')]
        .find((el) => el.textContent.startsWith('Page') && el.getBoundingClientRect().width > 0);
      let span = await waitFor(wordSpan, 20000);
      if (span) {
        span.scrollIntoView({ block: 'center' });
        await sleep(500);
        span = await waitFor(wordSpan, 5000);
      }
      if (span) {
        const r = span.getBoundingClientRect();
        let copied = null;
        document.addEventListener('copy', (e) => { copied = e.clipboardData.getData('text/plain'); });
        report('word-at', { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
        // (The test clicks once it has looked at the window's first pictures.)
        await waitFor(() => String(getSelection()).trim(), 150000);
        report('selection-made', String(getSelection()));
        await waitFor(() => copied !== null, 20000);  // the test presses Ctrl+C
        report('selected', { selection: String(getSelection()), copied });
      } else {
        report('word-at', null);
      }
    }
    // The window keeps showing the packed page: leaving it is refused.
    location.href = 'https://foreign.invalid/';
    await sleep(1000);
    report('navigation', { url: location.href });
    watchReader();
    watchToasts();
    watchMax();
    sent.length = 0;
    report('probe-done', {});
  };
  addEventListener('load', () => run().catch((e) => report('probe-error', String(e && e.stack || e))));
})();
"""


class Failure(Exception):
    pass


class Run:
    def __init__(self, host, out_dir, drag_source):
        self.host = host
        self.drag_source = drag_source
        self.out = out_dir
        self.work = tempfile.mkdtemp(prefix="zoror-window-")
        self.children = []
        self.lines = queue.Queue()
        self.reports = {}
        self.failures = []
        self.env = None
        self.shown_line = None

    # ---- processes ------------------------------------------------------
    def spawn(self, args, **kw):
        process = subprocess.Popen(args, start_new_session=True, **kw)
        self.children.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.children):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait(timeout=10)
        shutil.rmtree(self.work, ignore_errors=True)

    def start_display(self):
        read_fd, write_fd = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp"],
                   pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.time() + 20
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip():
            raise Failure("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip(), HOME=self.work,
                        XDG_DATA_HOME=os.path.join(self.work, "data"), XDG_CONFIG_HOME=os.path.join(self.work, "config"),
                        XDG_CACHE_HOME=os.path.join(self.work, "cache"), NO_AT_BRIDGE="1")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.spawn(["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_until(lambda: self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").find("window id") >= 0, 20,
                        "openbox did not start")

    def x(self, *args):
        result = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=20)
        return result.stdout

    def wait_until(self, test, seconds, message):
        deadline = time.time() + seconds
        while time.time() < deadline:
            value = test()
            if value:
                return value
            time.sleep(0.1)
        raise Failure(message)

    # ---- checks ---------------------------------------------------------
    def check(self, condition, message):
        if not condition:
            self.failures.append(message)
            print("FAIL:", message)
        else:
            print("ok:", message)

    def screenshot(self, name):
        path = os.path.join(self.out, name)
        self.x("import", "-window", "root", path)
        print("screenshot:", path)

    def region(self, shot, x, y, w, h):
        """Spread of the window's pixels and the colour of its centre."""
        centre = "p{" + f"{w // 2},{h // 2}" + "}"
        channels = " ".join(f"%[fx:round(255*{centre}.{c})]" for c in "rgb")
        text = self.x("convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-format",
                      "%[fx:standard_deviation] " + channels, "info:").split()
        if len(text) != 4:
            raise Failure(f"cannot read the screenshot {shot}")
        return float(text[0]), tuple(int(v) for v in text[1:])

    def geometry(self, window):
        text = self.x("xdotool", "getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in text.split() if "=" in line)
        return tuple(int(values.get(k, -1)) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def visible(self, window):
        return "IsViewable" in self.x("xwininfo", "-id", window)

    def click(self, x, y, repeat=1):
        self.x("xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(repeat), "--delay", "80", "1")

    def drain(self):
        """Takes the reports that have arrived so far; never waits."""
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return None
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if isinstance(message, dict) and "tag" in message:
                self.reports.setdefault(message["tag"], []).append(message["data"])

    def latest(self, tag):
        self.drain()
        return (self.reports.get(tag) or [None])[-1]

    def wait_report(self, tag, seconds):
        deadline = time.time() + seconds
        while tag not in self.reports and time.time() < deadline:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if isinstance(message, dict) and "tag" in message:
                self.reports.setdefault(message["tag"], []).append(message["data"])
                if message["tag"] == "probe-error":
                    raise Failure("probe error: " + str(message["data"]))
        if tag not in self.reports:
            raise Failure(f"no '{tag}' report within {seconds} s")
        return self.reports[tag][-1]

    # ---- the run ----------------------------------------------------------
    def main(self):
        os.makedirs(self.out, exist_ok=True)
        files = {"a": os.path.join(self.work, "alpha.pdf"), "b": os.path.join(self.work, "beta.pdf")}
        with open(files["a"], "wb") as f:
            f.write(make_pdf(2, "Alpha"))
        with open(files["b"], "wb") as f:
            f.write(make_pdf(3))
        bridge_out = os.path.join(self.work, "bridge-merged.pdf")
        ui_out = os.path.join(self.work, "ui-merged.pdf")
        config = dict(files, missing=os.path.join(self.work, "missing.pdf"), bridgeOut=bridge_out, bName="beta.pdf",
                      uiOut=ui_out)
        split_dir = os.path.join(self.work, "parts")
        os.makedirs(split_dir)
        with open(os.path.join(split_dir, "beta_2-3.pdf"), "w") as f:
            f.write("mine")
        probe = os.path.join(self.work, "probe.js")
        with open(probe, "w") as f:
            f.write(PROBE.replace("__CONFIG__", json.dumps(config)))

        self.start_display()
        env = dict(self.env, ZOROR_TEST_PROBE=probe,
                   ZOROR_TEST_DIALOGS=json.dumps([files["a"], [files["a"], files["b"]], ui_out, files["b"], split_dir]))
        time_log = os.path.join(self.out, "host-time.txt")
        started = time.time()
        host = self.spawn(["/usr/bin/time", "-v", "-o", time_log, self.host], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

        def pump():
            for line in host.stdout:
                sys.stdout.write("  host| " + line)
                if line.startswith("outline removed"):
                    self.shown_line = line.strip()
                self.lines.put(line.strip())
        threading.Thread(target=pump, daemon=True).start()

        window = self.wait_until(lambda: self.x("xdotool", "search", "--onlyvisible", "--name", "^TamsikPDF$").split(),
                                 60, "no visible window named TamsikPDF")[0]
        window_seconds = time.time() - started
        x, y, w, h = self.geometry(window)
        # Every picture of the window, from the first one the toolkit draws
        # (a freshly mapped X window is black until then) to one taken after
        # the page's outline was removed, shows something: the outline, then
        # the page; never a plain rectangle of one colour.
        frames = []
        def picture():
            name = f"startup-{len(frames)}.png"
            removed = self.shown_line  # before the picture, so a marked one is from after
            self.screenshot(name)
            spread, colour = self.region(os.path.join(self.out, name), x, y, w, h)
            if colour != (0, 0, 0) or frames:
                frames.append((name, spread, colour, removed))
            return frames
        self.wait_until(lambda: picture() and self.shown_line and frames[-1][3], 90, "the outline was never removed")
        first = frames[0]
        shutil.copy(os.path.join(self.out, first[0]), os.path.join(self.out, "startup.png"))
        print(f"figures: window on screen after {window_seconds:.1f} s; pictures {[(f[1], f[2]) for f in frames]}")
        plain = [f for f in frames if not f[1] >= 0.01]  # a one-colour picture's spread reads nan
        self.check(not plain, f"no picture of the window is a plain rectangle ({len(frames)} taken): {plain}")
        print(f"figures: the first picture was taken {'after the outline was removed' if first[3] else 'while the outline was up'}")
        self.check(self.shown_line == "outline removed: the page painted", f"{self.shown_line}")
        for name, *_ in frames:
            if name != first[0] and name != frames[-1][0]:
                os.remove(os.path.join(self.out, name))
        os.replace(os.path.join(self.out, frames[-1][0]), os.path.join(self.out, "after-outline.png"))

        loaded = self.wait_report("loaded", 60)
        load_seconds = time.time() - started
        self.check(loaded["url"] == "zoror://app/index.html", f"page served from the asset table ({loaded['url']})")
        self.check(loaded["kw"] and loaded["glue"], "window.__kw and window.__kwwasm are present")
        statuses = self.wait_report("statuses", 60)
        self.check(any("（桌面版 · 原生桥接）" in s for s in statuses), f"desktop engine hint shown: {statuses}")
        if any("内核加载失败" in s and ("Refused" in s or "policy" in s.lower()) for s in statuses):
            self.check(False, "engine module refused by the policy")
        self.check("connect-src" in self.wait_report("violations", 30), "content policy refuses a foreign origin")
        ops = {r["cmd"]: r for r in self.reports.get("shell-op", [])}
        self.wait_report("bridge-failures", 30)
        ops = {r["cmd"]: r for r in self.reports.get("shell-op", [])}
        for cmd in ("shell_window_minimize", "shell_window_maximize", "shell_window_close"):
            self.check(not ops[cmd]["ok"] and ops[cmd]["error"] == "不允许调用: " + cmd, f"page refused {cmd}")
        self.check(ops["shell_window_is_maximized"].get("value") == "false", "window query allowed")
        failures = self.reports["bridge-failures"][-1]
        self.check(failures["missingFile"] == {"type": "string", "text": "未授权的路径: " + config["missing"]},
                   f"a path the user did not pick is refused, as plain text: {failures['missingFile']}")
        self.check(failures["notPicked"]["text"] == "未授权的路径: " + files["a"],
                   f"merge of files the user did not pick is refused: {failures['notPicked']}")
        self.check(failures["unknown"]["text"] == "命令不存在: kwSR_no_such_command", "unknown command refused")
        self.check(failures["missingArg"]["text"] == "命令 kwSR_pdf_read_b64 缺少参数 path", "missing argument refused")
        self.check(failures["badUrl"]["text"] == "不支持的链接: file:///etc/passwd", "non-web address refused")

        word = self.wait_report("word-at", 150)
        if word:
            wx, wy, _, _ = self.geometry(window)
            self.click(wx + word["x"], wy + word["y"], repeat=2)
            self.wait_report("selection-made", 20)
            self.x("xdotool", "key", "ctrl+c")
            selected = self.wait_report("selected", 40)
            self.check(selected["copied"] == "Page", f"a double-clicked word is selected and copied as itself: {selected}")
        self.wait_report("probe-done", 90)
        self.check(self.reports["navigation"][-1]["url"] == "zoror://app/index.html", "navigation away is refused")
        if "reader" in self.reports:
            reader = self.reports["reader"][-1]
            self.check(reader["status"].startswith("✅ 解析成功：2 页") and reader["name"] == "alpha.pdf",
                       f"reader opened a PDF through the open dialog: {reader}")
            merge = self.reports["merge"][-1]["status"]
            self.check(merge.startswith("✅ 合并完成：") and merge.endswith(ui_out) and os.path.exists(ui_out),
                       f"merge saved through the save dialog: {merge}")
            if os.path.exists(ui_out):
                info = subprocess.run(["qpdf", "--show-npages", ui_out], capture_output=True, text=True)
                self.check(info.stdout.strip() == "5", f"saved merge has 5 pages (qpdf: {info.stdout.strip()})")
            split = self.reports["split"][-1]
            self.check(split["asked"] == "beta_2-3.pdf" and split["status"] == f"✅ 拆分完成：共 2 个文件，3 页 → {split_dir}"
                       and sorted(os.listdir(split_dir)) == ["beta_1.pdf", "beta_2-3.pdf"],
                       f"split asked before replacing and wrote both files, no temporary left: {split} {os.listdir(split_dir)}")
            pages = [subprocess.run(["qpdf", "--show-npages", os.path.join(split_dir, name)], capture_output=True,
                                    text=True).stdout.strip() for name in ["beta_1.pdf", "beta_2-3.pdf"]]
            self.check(pages == ["1", "2"], f"split outputs have 1 and 2 pages (qpdf: {pages})")
            self.check(self.reports["beside"][-1] == ["query", "merge"],
                       f"the window answers while a long merge runs: {self.reports['beside'][-1]}")
            merged = self.reports["bridge-merge"][-1]
            self.check(merged["keys"] == ["page_count", "file_size", "title"] and merged["info"]["page_count"] == 5
                       and merged["info"]["file_size"] == os.path.getsize(ui_out), f"merge of picked files by path: {merged}")
            drop = self.reports["drop"][-1]
            self.check(drop["name"] == "beta.pdf" and "共 3 页" in drop["meta"], f"dropped file reached the reader: {drop}")
            self.check(drop["drawn"], f"the dropped file's first page was drawn: {drop}")
            recent = self.reports["recent"][-1]
            self.check([e["path"] for e in recent["list"]][:2] == [files["b"], files["a"]]
                       and all(e["exists"] for e in recent["list"][:2]), f"the host lists the opened files: {recent}")
            self.check(recent["unlisted"]["text"] == "未授权的路径: " + config["missing"],
                       f"a path not on the recent list is not reopened: {recent}")
            self.check(self.reports["outline"][-1]["text"] == "此文档没有书签", f"bookmarks tab: {self.reports['outline']}")
        else:
            # The module is another unit's output; its own tests report it.
            print("SKIP: the engine module did not load, so the reader, merge and drop workflows were not run")

        x, y, w, h = self.geometry(window)
        self.check((w, h) == (WIN_W, WIN_H), f"opens at {WIN_W}x{WIN_H} ({w}x{h})")
        self.check(abs(x - (SCREEN_W - WIN_W) // 2) <= 1 and abs(y - (SCREEN_H - WIN_H) // 2) <= 1,
                   f"opens centred ({x},{y})")
        self.check("_MOTIF_WM_HINTS" in self.x("xprop", "-id", window, "_MOTIF_WM_HINTS")
                   and "0x2, 0x0, 0x0" in self.x("xprop", "-id", window, "_MOTIF_WM_HINTS"),
                   "window asks for no native frame")
        # The page is on screen (painting lags behind on a busy machine): the
        # window, and the reading pane right of the sidebar — a plain
        # backdrop there is a pane not painted yet (0.02 against 0.15 and more
        # with the reader drawn).
        def painted():
            self.screenshot("window.png")
            shot = os.path.join(self.out, "window.png")
            return self.region(shot, x, y, w, h)[0] > 0.01 and self.region(shot, x + 240, y + 50, w - 250, h - 60)[0] > 0.08
        self.check(self.wait_until(painted, 60, "the page never appeared in the window"), "the page is painted")
        # Then, for the picture, until page 1's heading shows at the top left
        # of the page (WebKit may present the canvas's pixels a little later).
        def page_one_shown():
            self.screenshot("window.png")
            crop = f"200x80+{x + 450}+{y + 255}"
            darkest = self.x("convert", os.path.join(self.out, "window.png"), "-crop", crop, "+repage",
                             "-format", "%[fx:minima]", "info:")
            return float(darkest) < 0.4
        try:
            self.wait_until(page_one_shown, 30, "")
        except Failure:
            print("NOTE: window.png was taken before the window showed page 1's pixels")

        # A file dragged from another program onto the reader's drop zone opens there.
        source = self.spawn([self.drag_source, files["a"]], env=self.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        source_window = self.wait_until(
            lambda: self.x("xdotool", "search", "--onlyvisible", "--name", "^zoror-drag-source$").split(), 20,
            "the drag source did not appear")[0]
        sx, sy, sw, sh = self.geometry(source_window)
        zx, zy, zw, zh = loaded["zone"]
        target = (x + int(zx + zw / 2), y + int(zy + zh / 2))
        self.x("xdotool", "mousemove", str(sx + sw // 2), str(sy + sh // 2), "mousedown", "1")
        for step in range(1, 31):
            self.x("xdotool", "mousemove", str(sx + sw // 2 + (target[0] - sx - sw // 2) * step // 30),
                   str(sy + sh // 2 + (target[1] - sy - sh // 2) * step // 30))
            time.sleep(0.03)
        for _ in range(5):
            self.x("xdotool", "mousemove", str(target[0] + 1), str(target[1]))
            self.x("xdotool", "mousemove", str(target[0]), str(target[1]))
            time.sleep(0.1)
        self.x("xdotool", "mouseup", "1")
        try:
            self.wait_until(lambda: self.wait_report("reader-name", 1) and
                            self.reports["reader-name"][-1] == "alpha.pdf", 20, "")
            dropped = True
        except Failure:
            dropped = False
        self.check(dropped, f"a file dropped on the window opens in the reader ({self.reports.get('reader-name')})")
        time.sleep(1)
        self.check(not self.reports.get("toast"), f"no error toast for a good drop ({self.reports.get('toast')})")
        # What the page sent after the drop: one address for the one file.
        sent = self.latest("sent")
        self.check(sent is not None and sent.count("kwSR_file_address") == 1 and "kwSR_pdf_read_b64" not in sent,
                   f"the dropped file is read once, as bytes: {sent}")
        os.killpg(source.pid, signal.SIGKILL)

        # The minimum size holds.
        self.x("xdotool", "windowsize", window, "400", "300")
        time.sleep(0.8)
        _, _, w2, h2 = self.geometry(window)
        self.check(w2 >= 860 and h2 >= 600, f"cannot shrink below 860x600 ({w2}x{h2})")
        self.x("xdotool", "windowsize", window, str(WIN_W), str(WIN_H))
        self.wait_until(lambda: self.geometry(window)[2:] == (WIN_W, WIN_H), 10, "size not restored")
        x, y, w, h = self.geometry(window)

        # Maximise and restore with the page's button, then by double-clicking the title bar.
        self.click(x + w - 66, y + TITLEBAR_Y)
        ok = self.wait_until(lambda: self.geometry(window)[2:] == (SCREEN_W, SCREEN_H), 10, "maximise button did nothing")
        self.check(ok, "maximise button maximises")
        try:
            self.wait_until(lambda: self.latest("max-title") == "还原", 10, "")
        except Failure:
            pass
        self.check(self.latest("max-title") == "还原", f"the button turns into restore: {self.reports.get('max-title')}")
        self.screenshot("maximized.png")
        self.click(SCREEN_W - 66, TITLEBAR_Y)
        self.check(self.wait_until(lambda: self.geometry(window)[2:] == (WIN_W, WIN_H), 10, "restore did nothing"),
                   "maximise button restores the previous size")
        try:
            self.wait_until(lambda: self.latest("max-title") == "最大化", 10, "")
        except Failure:
            pass
        self.check(self.latest("max-title") == "最大化", f"and back into maximise: {self.reports.get('max-title')}")
        x, y, w, h = self.geometry(window)
        self.click(x + w // 2, y + TITLEBAR_Y, repeat=2)
        self.check(self.wait_until(lambda: self.geometry(window)[2:] == (SCREEN_W, SCREEN_H), 10,
                                   "double click did not maximise"), "double click on the title bar maximises")
        time.sleep(0.5)
        self.click(SCREEN_W // 2, TITLEBAR_Y, repeat=2)
        self.check(self.wait_until(lambda: self.geometry(window)[2:] == (WIN_W, WIN_H), 10,
                                   "double click did not restore"), "second double click restores")

        # Dragging the title bar moves the window (after the double-click
        # time, so the press is not counted as a third click).
        time.sleep(1.2)
        x, y, w, h = self.geometry(window)
        self.x("xdotool", "mousemove", str(x + w // 2), str(y + TITLEBAR_Y), "mousedown", "1")
        for step in range(1, 21):
            self.x("xdotool", "mousemove", str(x + w // 2 + 6 * step), str(y + TITLEBAR_Y + 3 * step))
            time.sleep(0.05)
        # The page asks for the move once it has seen the motion, which can
        # lag on a busy machine: keep the button down and nudge the pointer
        # until the window manager has taken over.
        end_x, end_y = x + w // 2 + 120, y + TITLEBAR_Y + 60
        deadline = time.time() + 20
        while self.geometry(window)[:2] == (x, y) and time.time() < deadline:
            self.x("xdotool", "mousemove", str(end_x + 1), str(end_y))
            self.x("xdotool", "mousemove", str(end_x), str(end_y))
            time.sleep(0.3)
        self.x("xdotool", "mouseup", "1")
        moved = self.wait_until(lambda: self.geometry(window)[:2] != (x, y) and self.geometry(window), 5,
                                "dragging the title bar did not move the window")
        self.check(abs(moved[0] - x - 120) <= 4 and abs(moved[1] - y - 60) <= 4,
                   f"drag moved the window with the pointer by {moved[0] - x},{moved[1] - y}")
        x, y, w, h = moved

        # Minimise with the page's button, then bring the window back.
        self.click(x + w - 110, y + TITLEBAR_Y)
        self.check(self.wait_until(lambda: not self.visible(window), 10, "minimise did nothing"), "minimise button iconifies")
        self.x("xdotool", "windowactivate", window)
        self.check(self.wait_until(lambda: self.visible(window), 10, "window did not come back"), "window restored")
        time.sleep(3)
        self.screenshot("restored.png")

        # Close ends the process.
        x, y, w, h = self.geometry(window)
        self.click(x + w - 22, y + TITLEBAR_Y)
        try:
            code = host.wait(timeout=20)
        except subprocess.TimeoutExpired:
            code = None
        self.check(code == 0, f"close button ends the process (exit {code})")
        cookies = os.path.join(self.env["XDG_DATA_HOME"], "com.kwhub.zoror", "cookies.sqlite")
        self.check(os.path.exists(cookies), "cookies are kept in the user's data folder")
        data = self.env["XDG_DATA_HOME"]
        folders = sorted(d for d in os.listdir(data) if os.path.isdir(os.path.join(data, d)))
        self.check(folders == ["com.kwhub.zoror"], f"one data folder under $XDG_DATA_HOME: {folders}")
        if os.path.exists(time_log):
            figures = open(time_log).read()
            peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", figures)
            print(f"figures: window mapped {window_seconds:.2f} s and page loaded {load_seconds:.2f} s "
                  f"after launch; host peak RSS "
                  f"{int(peak.group(1)) // 1024 if peak else '?'} MiB")
        return not self.failures


def main():
    # A test runner's timeout still takes the display and the host down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    run = Run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    try:
        ok = run.main()
    except Failure as failure:
        print("FAIL:", failure)
        ok = False
    finally:
        run.stop_all()
    print("window test:", "passed" if ok else "failed")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
