// Desktop mode: the page with a stand-in for the host's message handler
// (window.webkit.messageHandlers.kw), checking the bridge protocol, the window
// controls, native reading and saving through base64, and dialog answers.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { tap, startPage, HAS_ENGINE, screenshot } = require('./harness.js');
const { makePdf, textPage } = require('../tools/pdf_fixture.js');
const fx = require('./fixtures.js');

// Runs in the page before any script: a fake host with files kept as base64,
// scripted dialog answers and a log of every call. Files are read and written
// through one-time addresses on the page's origin (served by the test's
// routes below), or as base64 when `noAddress` is set, as an older host.
const stub = () => {
  window.__host = { files: {}, calls: [], openAnswer: null, saveAnswers: [], noAddress: false, recent: [] };
  const h = window.__host;
  const answer = (v) => Promise.resolve(JSON.stringify(v));
  const fail = (text) => Promise.reject(new Error(text));
  window.webkit = { messageHandlers: { kw: { postMessage(text) {
    const { cmd, args } = JSON.parse(text);
    h.calls.push({ cmd, args });
    switch (cmd) {
      case 'dialog_open': return answer(h.openAnswer);
      case 'dialog_save': return answer(h.saveAnswers.length ? h.saveAnswers.shift() : null);
      case 'kwSR_pdf_read_b64':
        return args.path in h.files ? answer(h.files[args.path])
          : fail('无法读取文件: No such file or directory (os error 2)');
      case 'kwSR_pdf_write_b64': h.files[args.path] = args.data; return answer(null);
      case 'kwSR_file_address': case 'kwSR_file_write_address':
        if (h.noAddress) return fail(`命令不存在: ${cmd}`);
        if (cmd === 'kwSR_file_address' && !(args.path in h.files)) return fail(`未授权的路径: ${args.path}`);
        return answer(`${location.origin}/__${cmd === 'kwSR_file_address' ? 'file' : 'save'}/${encodeURIComponent(args.path)}`);
      case 'kwSR_files_write_address': {
        const taken = args.names.filter((n) => `${args.folder}/${n}` in h.files);
        if (taken.length && !args.replace) return answer({ existing: taken });
        return answer({ address: `${location.origin}/__saveset/${encodeURIComponent(JSON.stringify(args))}` });
      }
      case 'kwSR_recent_add': h.recent = [args.path, ...h.recent.filter((p) => p !== args.path)]; // fall through
      case 'kwSR_recent_list': return answer(h.recent.map((p) => ({ path: p, exists: p in h.files })));
      case 'kwSR_recent_remove': h.recent = h.recent.filter((p) => p !== args.path); return answer(h.recent.map((p) => ({ path: p, exists: true })));
      case 'kwSR_recent_open': return args.path in h.files ? answer(null) : fail(`文件已不存在: ${args.path}`);
      case 'shell_window_is_maximized': return answer(!!h.maximized);
      case 'kwSR_window_minimize': case 'kwSR_window_toggle_maximize': case 'kwSR_window_close':
      case 'kwSR_open_external': return answer(null);
      default: return fail(`命令不存在: ${cmd}`);
    }
  } } } };
};

test('desktop mode through the host message handler', async (t) => {
  const env = await startPage({ desktopStub: stub });
  const { page } = env;
  t.after(() => env.close());
  // The one-time addresses: reads answer the stub's file, writes store the
  // request body (bytes, not base64) back into it.
  await env.context.route(`${env.origin}/__file/**`, async (route) => {
    const p = decodeURIComponent(route.request().url().split('/__file/')[1]);
    const b64 = await page.evaluate((p) => window.__host.files[p], p);
    await route.fulfill({ status: 200, contentType: 'application/pdf', body: Buffer.from(b64, 'base64') });
  });
  await env.context.route(`${env.origin}/__save/**`, async (route) => {
    const p = decodeURIComponent(route.request().url().split('/__save/')[1]);
    const body = route.request().postDataBuffer() || Buffer.alloc(0);
    await page.evaluate(([p, b64]) => { window.__host.files[p] = b64; window.__host.calls.push({ cmd: 'POST', args: { path: p } }); },
      [p, body.toString('base64')]);
    await route.fulfill({ status: 200, body: '' });
  });
  // A set of files in one body, cut by the sizes the command was given.
  await env.context.route(`${env.origin}/__saveset/**`, async (route) => {
    const args = JSON.parse(decodeURIComponent(route.request().url().split('/__saveset/')[1]));
    const body = route.request().postDataBuffer() || Buffer.alloc(0);
    let at = 0;
    const files = args.names.map((n, i) => [`${args.folder}/${n}`, body.subarray(at, (at += args.sizes[i])).toString('base64')]);
    await page.evaluate((files) => {
      for (const [p, b64] of files) window.__host.files[p] = b64;
      window.__host.calls.push({ cmd: 'POST set', args: { paths: files.map((f) => f[0]) } });
    }, files);
    await route.fulfill({ status: 200, body: '' });
  });
  await env.open();

  const calls = () => page.evaluate(() => window.__host.calls.splice(0));
  const putFile = (p, buf) => page.evaluate(([p, b64]) => { window.__host.files[p] = b64; }, [p, buf.toString('base64')]);
  const getFile = async (p) => Buffer.from(await page.evaluate((p) => window.__host.files[p], p), 'base64');
  const waitStatus = (id, re) => page.waitForFunction(({ id, re }) =>
    new RegExp(re).test(document.querySelector(id).textContent), { id, re: re.source });

  await t.test('bridge object and its error texts', async () => {
    const shape = await page.evaluate(async () => {
      const kw = window.__kw;
      let rejection;
      try { await kw.invoke('kwSR_nope', {}); } catch (e) { rejection = e; }
      const opts = { multiple: false };
      await kw.open(opts);
      return { keys: Object.keys(kw).sort(), rejection, isString: typeof rejection === 'string', frozen: Object.isFrozen(opts),
        winShown: !document.querySelector('#tb-win').classList.contains('hidden') };
    });
    assert.deepEqual(shape, { keys: ['invoke', 'open', 'save'], rejection: '命令不存在: kwSR_nope', isString: true, frozen: true, winShown: true });
    await calls();
  });

  await t.test('window buttons and outside links call native commands', async () => {
    const url = page.url();
    const maxButton = () => page.$eval('#btn-max', (b) => [b.title, b.getAttribute('aria-label'), b.classList.contains('restore')]);
    assert.deepEqual(await maxButton(), ['最大化', '最大化', false]);
    await page.evaluate(() => { window.__host.maximized = true; });
    for (const sel of ['#btn-min', '#btn-max', '#btn-close', '#tb-back']) await tap(page, sel);
    await tap(page, '.snav[data-tab=about]');
    await tap(page, '#about-feedback');
    assert.equal(page.url(), url);
    // The maximise button turns into a restore button, and back.
    assert.deepEqual(await maxButton(), ['还原', '还原', true]);
    await page.evaluate(() => { window.__host.maximized = false; window.dispatchEvent(new Event('resize')); });
    await page.waitForFunction(() => document.querySelector('#btn-max').title === '最大化');
    assert.deepEqual((await calls()).filter((c) => c.cmd !== 'shell_window_is_maximized'), [
      { cmd: 'kwSR_window_minimize', args: {} }, { cmd: 'kwSR_window_toggle_maximize', args: {} },
      { cmd: 'kwSR_window_close', args: {} }, { cmd: 'kwSR_open_external', args: { url: 'https://www.tamsik.com/' } },
      { cmd: 'kwSR_open_external', args: { url: 'https://www.tamsik.com/forum.php' } },
    ]);
    await tap(page, '.snav[data-tab=reader]');
  });

  await t.test('reader reads by path; a native failure shows its text', { skip: !HAS_ENGINE }, async () => {
    assert.match(await page.textContent('#reader-status'), /（桌面版 · 原生桥接）/);
    await putFile('C:\\Users\\me\\文档\\three.pdf', fx.threePages.buffer);
    await page.evaluate(() => { window.__host.openAnswer = 'C:\\Users\\me\\文档\\three.pdf'; });
    await tap(page, '#reader-drop');
    await waitStatus('#reader-status', /解析成功/);
    assert.equal(await page.textContent('#reader-name'), 'three.pdf');
    assert.deepEqual((await calls())[0], { cmd: 'dialog_open', args: { multiple: false, filters: [{ name: 'PDF', extensions: ['pdf'] }], title: '打开 PDF 文件' } });
    await page.evaluate(() => { window.__host.openAnswer = '/home/me/gone.pdf'; });
    await tap(page, '#reader-drop');
    await waitStatus('#reader-status', /无法打开/);
    assert.equal(await page.textContent('#reader-status'), '无法打开此文件：文件无法解析（未授权的路径: /home/me/gone.pdf）');
    assert.equal(await page.textContent('#reader-name'), 'three.pdf');
    // An older host without addresses: base64, and its read failure in plain words.
    await page.evaluate(() => { window.__host.noAddress = true; });
    await tap(page, '#reader-open');
    await waitStatus('#reader-status', /无法读取此文件/);
    assert.equal(await page.textContent('#reader-status'), '无法打开此文件：无法读取此文件（No such file or directory (os error 2)）');
    await page.evaluate(() => { window.__host.openAnswer = 'C:\\Users\\me\\文档\\three.pdf'; });
    await tap(page, '#reader-open');
    await waitStatus('#reader-status', /解析成功/);
    assert.ok((await calls()).some((c) => c.cmd === 'kwSR_pdf_read_b64'));
    await page.evaluate(() => { window.__host.noAddress = false; window.__host.openAnswer = null; });
    await tap(page, '#reader-open');
    assert.match(await page.textContent('#reader-status'), /解析成功/);
    await calls();
  });

  await t.test('the recent list is the host\'s: opened paths are added, reopened through the host, removed', { skip: !HAS_ENGINE }, async () => {
    await putFile('/home/me/six.pdf', fx.sixPages.buffer);
    await page.evaluate(() => { window.__host.openAnswer = '/home/me/six.pdf'; });
    await tap(page, '#reader-open');
    await waitStatus('#reader-status', /解析成功：6 页/);
    await page.waitForFunction(() => document.querySelectorAll('#r-recent-list li').length === 2);
    const entries = () => page.$$eval('#r-recent-list .recent-open', (b) => b.map((x) => [x.textContent, x.title]));
    assert.deepEqual(await entries(), [['six.pdf', '/home/me/six.pdf'], ['three.pdf', 'C:\\Users\\me\\文档\\three.pdf']]);
    await calls();
    await tap(page, '#r-recent-list li:nth-child(2) .recent-open');
    await waitStatus('#reader-status', /解析成功：3 页/);
    assert.deepEqual((await calls()).slice(0, 2).map((c) => [c.cmd, c.args.path]),
      [['kwSR_recent_open', 'C:\\Users\\me\\文档\\three.pdf'], ['kwSR_file_address', 'C:\\Users\\me\\文档\\three.pdf']]);
    // A file gone since: the host says so and nothing is read.
    await page.evaluate(() => { delete window.__host.files['/home/me/six.pdf']; });
    await tap(page, '#r-recent-list li:nth-child(2) .recent-open');
    await waitStatus('#reader-status', /文件已不存在/);
    assert.equal(await page.textContent('#reader-status'), '打开失败：文件已不存在: /home/me/six.pdf');
    await tap(page, '#r-recent-list li:nth-child(2) .recent-remove');
    await page.waitForFunction(() => document.querySelectorAll('#r-recent-list li').length === 1);
    await calls();
  });

  await t.test('an encrypted file read by path is read once; its password opens the kept bytes', { skip: !HAS_ENGINE }, async () => {
    const locked = fs.readFileSync(path.resolve(__dirname, '../../zoror-core/tests/fixtures/encrypted/aes_256_pw.pdf'));
    await putFile('/home/me/locked.pdf', locked);
    await page.evaluate(() => { window.__host.openAnswer = '/home/me/locked.pdf'; });
    await calls();
    await tap(page, '#reader-open');
    await page.waitForSelector('#pw-dialog:not(.hidden)');
    await page.fill('#pw-input', 'nope');
    await page.click('#pw-ok');
    await page.waitForFunction(() => document.querySelector('#pw-error').textContent === '密码错误');
    await page.fill('#pw-input', 'userpw');
    await page.click('#pw-ok');
    await waitStatus('#reader-status', /解析成功/);
    assert.equal(await page.textContent('#reader-name'), 'locked.pdf');
    assert.equal((await calls()).filter((c) => /^kwSR_(file_address|pdf_read_b64)$/.test(c.cmd)).length, 1);
    await page.evaluate(() => { window.__host.openAnswer = null; });
  });

  await t.test('files dropped on the window reach the zone under the drop point', { skip: !HAS_ENGINE }, async () => {
    const dropAt = (sel, paths) => page.$eval(sel, (el, paths) => {
      const r = el.getBoundingClientRect();
      window.dispatchEvent(new CustomEvent('kw-file-drop', { detail: { paths, x: r.x + r.width / 2, y: r.y + r.height / 2 } }));
    }, paths);
    await putFile('/d/two.pdf', fx.two.buffer);
    await calls();
    await dropAt('#reader-card', ['/d/notes.txt', '/d/two.pdf', '/d/three.pdf']);
    await waitStatus('#reader-status', /解析成功：2 页/);
    assert.equal(await page.textContent('#reader-name'), 'two.pdf');
    // One read per drop, and no error toast for a good one.
    assert.equal((await calls()).filter((c) => /^kwSR_(file_address|pdf_read_b64)$/.test(c.cmd)).length, 1);
    assert.equal(await page.$eval('#toast', (el) => el.classList.contains('show')), false);
    // The web view's own drop event is not a second way in on the desktop.
    await page.$eval('#reader-card', (el) => el.dispatchEvent(new DragEvent('drop', { dataTransfer: new DataTransfer(), bubbles: true, cancelable: true })));
    assert.equal(await page.$eval('#toast', (el) => el.classList.contains('show')), false);
    await dropAt('#reader-card', ['/d/notes.txt']);
    assert.deepEqual(await page.$eval('#toast', (el) => [el.textContent, el.className]), ['请拖入 PDF 文件', 'err show']);
    await dropAt('.pane-head', ['/d/two.pdf']);
    assert.equal((await calls()).filter((c) => /^kwSR_(file_address|pdf_read_b64)$/.test(c.cmd)).length, 0);
  });

  await t.test('merge and split save through the dialog and byte writes', { skip: !HAS_ENGINE }, async () => {
    // Page content holding random bytes (in a comment) across several
    // 32768-byte chunks makes both base64 directions carry every byte value.
    const noise = Buffer.from([...crypto.randomBytes(3 * 32768 + 7)].map((b) => (b === 10 || b === 13 ? 32 : b)));
    const big = makePdf({ pages: [{ ...textPage('Noise', 'random bytes follow'), content: textPage('Noise', 'x').content + '\n%' + noise.toString('latin1') + '\n' }] });
    await putFile('/d/big.pdf', big);
    await putFile('/d/one.pdf', fx.one.buffer);
    await tap(page, '.snav[data-tab=merge]');
    await page.evaluate(() => { window.__host.openAnswer = ['/d/big.pdf', '/d/one.pdf']; window.__host.saveAnswers = ['/out/m.pdf', null]; });
    await tap(page, '#merge-drop');
    await waitStatus('#merge-status', /共 2 个/);
    assert.deepEqual(await page.$$eval('#merge-list .fi-name', (n) => n.map((x) => x.textContent)), ['big.pdf', 'one.pdf']);
    await tap(page, '#btn-merge-run');
    await waitStatus('#merge-status', /合并完成/);
    const merged = await getFile('/out/m.pdf');
    assert.match(await page.textContent('#merge-status'), /^✅ 合并完成：共 2 页 · .+ → \/out\/m\.pdf$/);
    assert.notEqual(merged.indexOf(noise), -1);
    const saveCall = (await calls()).find((c) => c.cmd === 'dialog_save');
    assert.deepEqual(saveCall.args, { filters: [{ name: 'PDF', extensions: ['pdf'] }], title: '保存 PDF', defaultPath: 'big_等2个文件.pdf' });
    await tap(page, '#btn-merge-run');
    await waitStatus('#merge-status', /已取消保存/);
    assert.equal(await page.$eval('#merge-status', (el) => el.className), '');

    // Several outputs go into one chosen folder; one output through the save dialog.
    await tap(page, '.snav[data-tab=split]');
    await page.evaluate(() => { window.__host.openAnswer = '/out/m.pdf'; });
    await tap(page, '#split-drop');
    await waitStatus('#split-status', /已加载：共 2 页/);
    await page.evaluate(() => { window.__host.openAnswer = '/out/parts'; });
    await page.fill('#split-ranges', '1, 2');
    await calls();
    await tap(page, '#btn-split-run');
    await waitStatus('#split-status', /拆分完成/);
    assert.equal(await page.textContent('#split-status'), '✅ 拆分完成：共 2 个文件，2 页 → /out/parts');
    const folderCalls = await calls();
    assert.deepEqual(folderCalls.find((c) => c.cmd === 'dialog_open').args, { directory: true, title: '选择保存文件夹' });
    // Both files travel in one request and are written as one operation.
    assert.deepEqual(folderCalls.filter((c) => /write|POST/.test(c.cmd)).map((c) => [c.cmd, c.args.names || c.args.paths]),
      [['kwSR_files_write_address', ['m_1.pdf', 'm_2.pdf']], ['POST set', ['/out/parts/m_1.pdf', '/out/parts/m_2.pdf']]]);
    const [first, second] = [await getFile('/out/parts/m_1.pdf'), await getFile('/out/parts/m_2.pdf')];
    assert.equal(second.subarray(0, 8).toString(), '%PDF-1.4');
    assert.notEqual(first.indexOf(noise), -1);
    assert.equal(second.indexOf(noise), -1);

    // The same names again: the page asks before replacing, as the save dialog does.
    await putFile('/out/parts/m_2.pdf', Buffer.from('mine'));
    await page.fill('#split-ranges', '2, 1');
    for (const [button, want] of [['#replace-cancel', /已取消保存/], ['#replace-ok', /拆分完成/]]) {
      await tap(page, '#btn-split-run');
      await page.waitForSelector('#replace-dialog:not(.hidden)');
      assert.equal(await page.textContent('#replace-names'), 'm_2.pdf、m_1.pdf');
      if (button === '#replace-ok') await screenshot(page, 'desktop-replace-dialog');
      await tap(page, button);
      await waitStatus('#split-status', want);
      assert.equal(await page.isVisible('#replace-dialog'), false);
      assert.equal((await getFile('/out/parts/m_2.pdf')).toString() === 'mine', button === '#replace-cancel', button);
    }
    assert.deepEqual((await calls()).filter((c) => c.cmd === 'kwSR_files_write_address').map((c) => c.args.replace),
      [false, false, true]);
    await page.fill('#split-ranges', '1, 2');
    await page.evaluate(() => { window.__host.openAnswer = null; });
    await tap(page, '#btn-split-run');
    await waitStatus('#split-status', /已取消保存/);
    await page.evaluate(() => { window.__host.saveAnswers = ['/out/p2.pdf']; });
    await page.fill('#split-ranges', '2');
    await tap(page, '#btn-split-run');
    await waitStatus('#split-status', /拆分完成/);
    assert.equal(await page.textContent('#split-status'), '✅ 拆分完成：共 1 个文件，1 页 → /out/p2.pdf');
    assert.equal((await calls()).find((c) => c.cmd === 'dialog_save').args.defaultPath, 'm_2.pdf');
  });
});
