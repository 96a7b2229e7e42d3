// Page core: start-up, window and navigation controls, file input and output
// in both modes, drop zones, messages and the status lines. Each pane lives in
// its own script (reader.js, tools.js, account.js) and registers itself in
// window.__kwapp.panes; this script runs their start-up once the document is
// parsed. Every text that comes from a file or from a service is inserted
// with textContent, never as HTML.
(function () {
  'use strict';

  var APP_VERSION = '0.1.0';
  var PDF_FILTERS = [{ name: 'PDF', extensions: ['pdf'] }];
  var B64_CHUNK = 0x8000;
  var STORE_PREFIX = 'zoror.';

  var kw = window.__kw || null;
  var desktop = kw !== null;
  var engine = window.__kwwasm;
  var site = window.__kwsite || { siteUrl: '', accountOrigin: '' };
  var toastTimer = 0;

  function $(id) { return document.getElementById(id); }

  // ---------- failure traps ----------
  window.addEventListener('error', function (e) {
    var msg = e.error ? e.error.message || '未知错误' : e.message || '未知错误';
    $('reader-status').textContent = '页面异常：' + msg;
  });
  window.addEventListener('unhandledrejection', function (e) {
    var r = e.reason;
    var msg = r && r.message ? r.message : String(r);
    $('reader-status').textContent = '页面异常：' + msg;
  });

  // ---------- messages ----------
  function failureText(e) {
    return e && e.message ? e.message : String(e);
  }

  // Engine and host messages are terse and technical; people get a plain
  // sentence with the detail in brackets after it.
  var PLAIN = [
    [/^文件为空$/, '文件为空', false],
    [/^需要密码$/, '需要密码', false],
    [/^密码错误$/, '密码错误', false],
    [/^不支持的加密方式/, '文件使用了暂不支持的加密方式', true],
    [/^无法读取文件: (.*)$/, '无法读取此文件', true],
    [/^(不支持的 Filter|不支持的 Predictor)/, '文件使用了暂不支持的压缩方式', true],
    [/^(ASCII85|ASCIIHex|LZW|RunLength|非法 PNG|非法的十六进制|inflate|zlib)/i, '文件中的数据无法解码', true],
    [/startxref|xref|trailer|数据结束|Catalog|缺少 Root|缺少 Pages|未闭合|无法解析对象|流数据长度|非法数字|字典键|页面树|对象/, '文件结构已损坏', true],
    [/^(内核调用失败|unreachable|RuntimeError|memory access out of bounds)/i, '内核处理此文件时出错', true],
  ];

  function plainReason(message) {
    for (var i = 0; i < PLAIN.length; i++) {
      var m = PLAIN[i][0].exec(message);
      if (!m) continue;
      if (!PLAIN[i][2]) return PLAIN[i][1];
      var detail = PLAIN[i][1] === '无法读取此文件' ? m[1] : message;
      return PLAIN[i][1] + '（' + detail + '）';
    }
    return '文件无法解析（' + message + '）';
  }

  // "无法打开此文件：文件结构已损坏（未找到 startxref）"
  function openFailure(e) {
    return '无法打开此文件：' + plainReason(failureText(e));
  }

  // Merge names the input that failed: "第 2 个文件无法打开：…".
  function runFailure(e) {
    var text = failureText(e);
    var m = /^第 (\d+) 个文件无法解析: ([\s\S]*)$/.exec(text);
    if (m) return '第 ' + m[1] + ' 个文件无法打开：' + plainReason(m[2]);
    return text;
  }

  // Browser texts ("Failed to fetch", "NetworkError …", "Load failed") never
  // reach the user.
  function isNetworkFailure(e) {
    return e instanceof TypeError || /failed to fetch|networkerror|load failed|network/i.test(failureText(e));
  }

  function fmtSize(n) {
    if (n < 1024) return n + ' B';
    if (n < 1048576) return (n / 1024).toFixed(1) + ' KB';
    return (n / 1048576).toFixed(2) + ' MB';
  }

  function toast(text, isErr) {
    var el = $('toast');
    el.textContent = text;
    el.classList.toggle('err', !!isErr);
    el.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { el.classList.remove('show'); }, 3200);
  }

  // kind: 'err', 'ok', or absent (then ok when the text starts with ✅).
  function setStatus(el, text, kind) {
    if (!kind && text.indexOf('✅') === 0) kind = 'ok';
    el.textContent = text;
    el.className = 'status-line' + (kind ? ' ' + kind : '');
  }
  function setCancelled(el) { el.textContent = '已取消保存'; el.className = ''; }

  // ---------- remembered settings ----------
  var store = {
    get: function (key) {
      try { return window.localStorage.getItem(STORE_PREFIX + key); } catch (e) { return null; }
    },
    set: function (key, value) {
      try { window.localStorage.setItem(STORE_PREFIX + key, String(value)); } catch (e) { /* storage off */ }
    },
  };

  // ---------- files ----------
  // The character string is built from 32768-byte chunks; three chunks
  // (a multiple of 3 bytes) are encoded at a time so no padding lands inside
  // the text and no whole-file character string is ever held.
  function bytesToBase64(bytes) {
    var parts = [];
    var group = B64_CHUNK * 3;
    for (var g = 0; g < bytes.length; g += group) {
      var bin = '';
      var end = Math.min(g + group, bytes.length);
      for (var i = g; i < end; i += B64_CHUNK) {
        bin += String.fromCharCode.apply(null, bytes.subarray(i, Math.min(i + B64_CHUNK, end)));
      }
      parts.push(btoa(bin));
    }
    return parts.join('');
  }

  function base64ToBytes(text) {
    var end = text.length;
    while (end > 0 && text.charCodeAt(end - 1) === 61) end--; // trailing "="
    var out = new Uint8Array(Math.floor(end * 3 / 4));
    var step = B64_CHUNK * 4;
    var at = 0;
    for (var i = 0; i < end; i += step) {
      var bin = atob(text.slice(i, Math.min(i + step, end)));
      for (var j = 0; j < bin.length; j++) out[at++] = bin.charCodeAt(j);
    }
    return out;
  }

  function isFileObject(ref) { return typeof Blob !== 'undefined' && ref instanceof Blob; }

  function cancelled() {
    var e = new Error('已取消');
    e.cancelled = true;
    return e;
  }

  // Reads a stream whole, reporting the bytes read so far; `signal` (an
  // AbortSignal) stops it.
  function readStream(stream, total, onProgress, signal) {
    var reader = stream.getReader();
    var chunks = [];
    var got = 0;
    if (signal) signal.addEventListener('abort', function () { reader.cancel().catch(function () {}); });
    function next() {
      return reader.read().then(function (step) {
        if (signal && signal.aborted) throw cancelled();
        if (step.done) return;
        chunks.push(step.value);
        got += step.value.length;
        if (onProgress) onProgress(got, total);
        return next();
      });
    }
    return next().then(function () {
      if (chunks.length === 1) return chunks[0];
      var out = new Uint8Array(got);
      var at = 0;
      chunks.forEach(function (c) { out.set(c, at); at += c.length; });
      return out;
    });
  }

  // A file object (browser picks, drops) is read in place; a desktop path
  // through the host's one-time address for it, as a byte stream; hosts
  // without that command answer base64.
  function readFileBytes(ref, onProgress, signal) {
    if (isFileObject(ref)) {
      if (ref.stream) return readStream(ref.stream(), ref.size, onProgress, signal);
      return ref.arrayBuffer().then(function (buf) { return new Uint8Array(buf); });
    }
    return kw.invoke('kwSR_file_address', { path: ref }).then(function (address) {
      return fetch(address, { signal: signal }).then(function (res) {
        if (!res.ok) throw new Error('无法读取文件: ' + (res.statusText || res.status));
        var total = Number(res.headers.get('Content-Length')) || 0;
        return readStream(res.body, total, onProgress, signal);
      });
    }, function (e) {
      if (/^命令不存在/.test(String(e))) return kw.invoke('kwSR_pdf_read_b64', { path: ref }).then(base64ToBytes);
      throw e;
    });
  }

  // What the engine worker reads for a reference: the file object itself,
  // the host's one-time address for a desktop path, or (older hosts) bytes.
  function fileSource(ref) {
    if (isFileObject(ref)) return Promise.resolve(ref);
    return kw.invoke('kwSR_file_address', { path: ref }).then(function (address) {
      return new URL(address, document.baseURI).href;
    }, function (e) {
      if (/^命令不存在/.test(String(e))) return kw.invoke('kwSR_pdf_read_b64', { path: ref }).then(base64ToBytes);
      throw e;
    });
  }

  function displayName(ref) {
    if (isFileObject(ref)) return ref.name;
    var text = String(ref);
    var last = text.replace(/\\/g, '/').split('/').pop();
    return last || text;
  }

  function pickFiles(multiple) {
    if (desktop) {
      return kw.open({
        multiple: !!multiple,
        filters: PDF_FILTERS,
        title: multiple ? '选择 PDF 文件' : '打开 PDF 文件',
      });
    }
    return new Promise(function (resolve) {
      var input = document.createElement('input');
      input.type = 'file';
      input.accept = '.pdf';
      input.multiple = !!multiple;
      input.addEventListener('change', function () {
        if (input.files && input.files.length) resolve(Array.prototype.slice.call(input.files));
      });
      input.click();
    });
  }

  // Desktop: the bytes go to the host as a request body to the one-time
  // address it gives for the chosen path; hosts without it take base64.
  function writeDesktop(path, bytes) {
    return kw.invoke('kwSR_file_write_address', { path: path }).then(function (address) {
      return fetch(address, { method: 'POST', body: bytes }).then(function (res) {
        if (res.ok) return;
        return res.text().then(function (text) { throw new Error(text || '保存失败'); });
      });
    }, function (e) {
      if (/^命令不存在/.test(String(e))) return kw.invoke('kwSR_pdf_write_b64', { path: path, data: bytesToBase64(bytes) });
      throw e;
    });
  }

  // Desktop: several files into one folder as one operation, all or none.
  // When names there are taken, confirmReplace(names) decides (a promise of
  // true/false). Answers false when the user declined.
  function writeDesktopSet(folder, files, confirmReplace) {
    var args = {
      folder: folder,
      names: files.map(function (f) { return f.name; }),
      sizes: files.map(function (f) { return f.bytes.length; })
    };
    function send(replace) {
      args.replace = replace;
      return kw.invoke('kwSR_files_write_address', args).then(function (answer) {
        if (answer.existing) {
          return confirmReplace(answer.existing).then(function (yes) { return yes ? send(true) : false; });
        }
        // One plain byte body, as for a single file (the host's scheme handler reads it).
        var body = new Uint8Array(args.sizes.reduce(function (a, b) { return a + b; }, 0));
        var at = 0;
        files.forEach(function (f) { body.set(f.bytes, at); at += f.bytes.length; });
        return fetch(answer.address, { method: 'POST', body: body }).then(function (res) {
          if (res.ok) return true;
          return res.text().then(function (text) { throw new Error(text || '保存失败'); });
        });
      });
    }
    return send(false);
  }

  function saveOutput(bytes, defaultName) {
    if (desktop) {
      return kw.save({ filters: PDF_FILTERS, title: '保存 PDF', defaultPath: defaultName }).then(function (path) {
        if (!path) return null;
        return writeDesktop(path, bytes).then(function () { return path; });
      });
    }
    return download(bytes, defaultName, 'application/pdf');
  }

  // Browser: the bytes as a download under `name`; answers the name.
  function download(bytes, name, type) {
    var url = URL.createObjectURL(new Blob([bytes], { type: type }));
    var a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 3000);
    return Promise.resolve(name);
  }

  function isPdfName(name) { return /\.pdf$/i.test(name); }

  // Drops keep only PDF names; none left is an error toast.
  function handOver(refs, name, onFiles) {
    var pdfs = refs.filter(function (r) { return isPdfName(name(r)); });
    if (pdfs.length) onFiles(pdfs);
    else toast('请拖入 PDF 文件', true);
  }

  // The desktop shell takes file drops itself and reports the dropped paths
  // with the drop point as the window event "kw-file-drop" {paths, x, y}; the
  // zone under that point gets them. That is the one way a desktop drop is
  // read, so the web view's own drop event is not handled there.
  var dropZones = [];
  window.addEventListener('kw-file-drop', function (e) {
    var d = e.detail || {};
    var hit = document.elementFromPoint(Number(d.x) || 0, Number(d.y) || 0);
    dropZones.forEach(function (z) { z.zone.classList.remove('drag'); });
    var entry = dropZones.filter(function (z) {
      return hit && z.zones.some(function (el) { return el.contains(hit) && el.offsetParent !== null; });
    })[0];
    if (entry) handOver((d.paths || []).map(String), displayName, entry.onFiles);
  });

  function chooseFiles(multiple, onFiles) {
    return pickFiles(multiple).then(function (answer) {
      var list = answer == null ? [] : Array.isArray(answer) ? answer : [answer];
      if (list.length) onFiles(list);
    }, function (e) { toast(failureText(e), true); });
  }

  // zone: the drop zone (a button); extra: other elements that take drops
  // for the same loader (the reader's page area once a file is open).
  function bindDrop(zone, onFiles, multiple, extra) {
    var zones = [zone].concat(extra || []);
    dropZones.push({ zone: zone, zones: zones, onFiles: onFiles });
    zones.forEach(function (el) {
      ['dragenter', 'dragover'].forEach(function (type) {
        el.addEventListener(type, function (e) { e.preventDefault(); zone.classList.add('drag'); });
      });
      ['dragleave', 'drop'].forEach(function (type) {
        el.addEventListener(type, function (e) { e.preventDefault(); zone.classList.remove('drag'); });
      });
      el.addEventListener('drop', function (e) {
        if (desktop) return;
        var files = Array.prototype.slice.call((e.dataTransfer && e.dataTransfer.files) || []);
        handOver(files, function (f) { return f.name; }, onFiles);
      });
    });
    zone.addEventListener('click', function () { chooseFiles(multiple, onFiles); });
  }

  // ---------- navigation ----------
  var panes = {};

  function switchTab(name) {
    document.querySelectorAll('.snav').forEach(function (b) {
      var on = b.dataset.tab === name;
      b.classList.toggle('active', on);
      if (on) b.setAttribute('aria-current', 'page');
      else b.removeAttribute('aria-current');
    });
    document.querySelectorAll('.pane').forEach(function (p) {
      p.classList.toggle('active', p.id === 'pane-' + name);
    });
    store.set('pane', name);
    // A toast belongs to the pane it was shown in.
    clearTimeout(toastTimer);
    $('toast').classList.remove('show');
    Object.keys(panes).forEach(function (k) {
      if (panes[k].shown) panes[k].shown(name);
    });
  }

  // ---------- wiring ----------
  function siteName(url) {
    try { return new URL(url).hostname.replace(/^www\./i, '').toUpperCase(); } catch (e) { return ''; }
  }

  function wireLinks() {
    var base = site.siteUrl;
    $('tb-back').href = base;
    ['foot-site', 'about-site'].forEach(function (id) {
      $(id).href = base;
      $(id).textContent = siteName(base);
    });
    try { $('about-feedback').href = new URL($('about-feedback').dataset.path, base).href; } catch (e) { /* no site set */ }
    if (!desktop) return;
    document.querySelectorAll('a.ext').forEach(function (a) {
      a.addEventListener('click', function (e) {
        e.preventDefault();
        kw.invoke('kwSR_open_external', { url: a.href }).catch(function () {});
      });
    });
  }

  // The maximise button shows "还原" with the restore icon while the window
  // is maximised, whichever way it got there.
  function showMaximized(on) {
    var btn = $('btn-max');
    btn.title = on ? '还原' : '最大化';
    btn.setAttribute('aria-label', btn.title);
    btn.classList.toggle('restore', !!on);
  }

  function refreshMaximized() {
    return kw.invoke('shell_window_is_maximized', {}).then(function (v) { showMaximized(v === true || v === 'true'); }, function () {});
  }

  function wireWindow() {
    if (!desktop) { $('tb-win').classList.add('hidden'); return; }
    [['btn-min', 'kwSR_window_minimize'], ['btn-max', 'kwSR_window_toggle_maximize'], ['btn-close', 'kwSR_window_close']]
      .forEach(function (pair) {
        $(pair[0]).addEventListener('click', function () {
          kw.invoke(pair[1], {}).then(function () { if (pair[0] === 'btn-max') refreshMaximized(); }, function () {});
        });
      });
    var resizeTimer = 0;
    window.addEventListener('resize', function () {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(refreshMaximized, 120);
    });
  }

  function wire() {
    wireLinks();
    wireWindow();
    document.querySelectorAll('.snav').forEach(function (b) {
      b.addEventListener('click', function () { switchTab(b.dataset.tab); });
    });
    $('side-account').addEventListener('click', function () { switchTab('account'); });
    $('side-account').addEventListener('keydown', function (e) {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); switchTab('account'); }
    });
    // A file dropped outside a zone must not replace the page.
    ['dragover', 'drop'].forEach(function (type) {
      window.addEventListener(type, function (e) { e.preventDefault(); });
    });
  }

  function start() {
    $('foot-year').textContent = '© ' + new Date().getFullYear();
    $('tb-ver-num').textContent = APP_VERSION;
    $('ab-ver-num').textContent = APP_VERSION;
    Object.keys(panes).forEach(function (k) { if (panes[k].bind) panes[k].bind(); });
    var hint = desktop ? '（桌面版 · 原生桥接）' : '（网页版 · WASM 内核）';
    Object.keys(panes).forEach(function (k) { if (panes[k].start) panes[k].start(hint); });
    var last = store.get('pane');
    if (last && last !== 'reader' && $('pane-' + last)) switchTab(last);
    if (desktop) refreshMaximized();
  }

  window.__kwapp = {
    version: APP_VERSION,
    $: $,
    kw: kw,
    desktop: desktop,
    engine: engine,
    site: site,
    panes: panes,
    store: store,
    failureText: failureText,
    openFailure: openFailure,
    runFailure: runFailure,
    isNetworkFailure: isNetworkFailure,
    fmtSize: fmtSize,
    toast: toast,
    setStatus: setStatus,
    setCancelled: setCancelled,
    readFileBytes: readFileBytes,
    fileSource: fileSource,
    displayName: displayName,
    pickFiles: pickFiles,
    chooseFiles: chooseFiles,
    saveOutput: saveOutput,
    download: download,
    writeDesktop: writeDesktop,
    writeDesktopSet: writeDesktopSet,
    bindDrop: bindDrop,
    switchTab: switchTab,
  };

  // What the encrypt pane (encrypt_pane.js) shares with the other workflows.
  window.__kwPage = {
    bindDrop: bindDrop, readFileBytes: readFileBytes, saveOutput: saveOutput, displayName: displayName,
    setStatus: setStatus, setCancelled: setCancelled, toast: toast, fmtSize: fmtSize, failureText: failureText,
    openFailure: openFailure
  };

  wire();
  // The pane scripts come after this one; start once they have registered.
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else setTimeout(start, 0);
})();
