// Desktop mode: the page with a stand-in for the host's message handler
// (window.webkit.messageHandlers.kw), checking the bridge protocol, the window
// controls, native reading and saving through base64, and dialog answers.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { tap, startPage, HAS_ENGINE } = require('./harness.js');
const { makePdf, textPage } = require('../tools/pdf_fixture.js');
const fx = require('./fixtures.js');

// Runs in the page before any script: a fake host with files kept as base64,
// scripted dialog answers and a log of every call.
const stub = () => {
  window.__host = { files: {}, calls: [], openAnswer: null, saveAnswers: [] };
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
      case 'kwSR_window_minimize': case 'kwSR_window_toggle_maximize': case 'kwSR_window_close':
      case 'kwSR_open_external': return answer(null);
      default: return fail(`command ${cmd} not found`);
    }
  } } } };
};

test('desktop mode through the host message handler', async (t) => {
  const env = await startPage({ desktopStub: stub });
  const { page } = env;
  t.after(() => env.close());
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
    assert.deepEqual(shape, { keys: ['invoke', 'open', 'save'], rejection: 'command kwSR_nope not found', isString: true, frozen: true, winShown: true });
    await calls();
  });

  await t.test('window buttons and outside links call native commands', async () => {
    const url = page.url();
    for (const sel of ['#btn-min', '#btn-max', '#btn-close', '#tb-back']) await tap(page, sel);
    await tap(page, '.snav[data-tab=about]');
    await tap(page, '#about-feedback');
    assert.equal(page.url(), url);
    assert.deepEqual(await calls(), [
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
    await waitStatus('#reader-status', /打开失败/);
    assert.equal(await page.textContent('#reader-status'), '打开失败：无法读取文件: No such file or directory (os error 2)');
    assert.equal(await page.textContent('#reader-name'), 'three.pdf');
    await page.evaluate(() => { window.__host.openAnswer = null; });
    await tap(page, '#reader-drop');
    assert.equal(await page.textContent('#reader-status'), '打开失败：无法读取文件: No such file or directory (os error 2)');
    await calls();
  });

  await t.test('files dropped on the window reach the zone under the drop point', { skip: !HAS_ENGINE }, async () => {
    const dropAt = (sel, paths) => page.$eval(sel, (el, paths) => {
      const r = el.getBoundingClientRect();
      window.dispatchEvent(new CustomEvent('kw-file-drop', { detail: { paths, x: r.x + r.width / 2, y: r.y + r.height / 2 } }));
    }, paths);
    await putFile('/d/two.pdf', fx.two.buffer);
    await dropAt('#reader-drop', ['/d/notes.txt', '/d/two.pdf', '/d/three.pdf']);
    await waitStatus('#reader-status', /解析成功：2 页/);
    assert.equal(await page.textContent('#reader-name'), 'two.pdf');
    await dropAt('#reader-drop', ['/d/notes.txt']);
    assert.deepEqual(await page.$eval('#toast', (el) => [el.textContent, el.className]), ['请拖入 PDF 文件', 'err show']);
    await dropAt('.pane-head', ['/d/two.pdf']);
    assert.equal((await calls()).filter((c) => c.cmd === 'kwSR_pdf_read_b64').length, 1);
  });

  await t.test('merge and split save through the dialog and base64 writes', { skip: !HAS_ENGINE }, async () => {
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
    assert.deepEqual(await page.$$eval('.fi-name', (n) => n.map((x) => x.textContent)), ['big.pdf', 'one.pdf']);
    await tap(page, '#btn-merge-run');
    await waitStatus('#merge-status', /合并完成/);
    const merged = await getFile('/out/m.pdf');
    assert.match(await page.textContent('#merge-status'), /^✅ 合并完成：.+ → \/out\/m\.pdf$/);
    assert.notEqual(merged.indexOf(noise), -1);
    const saveCall = (await calls()).find((c) => c.cmd === 'dialog_save');
    assert.deepEqual({ ...saveCall.args, defaultPath: /^merged_\d+\.pdf$/.test(saveCall.args.defaultPath) },
      { filters: [{ name: 'PDF', extensions: ['pdf'] }], title: '保存 PDF', defaultPath: true });
    await tap(page, '#btn-merge-run');
    await waitStatus('#merge-status', /已取消保存/);
    assert.equal(await page.$eval('#merge-status', (el) => el.className), '');

    await tap(page, '.snav[data-tab=split]');
    await page.evaluate(() => { window.__host.openAnswer = '/out/m.pdf'; window.__host.saveAnswers = [null, '/out/p2.pdf']; });
    await tap(page, '#split-drop');
    await waitStatus('#split-status', /已加载：共 2 页/);
    await page.fill('#split-ranges', '1, 2');
    await tap(page, '#btn-split-run');
    await waitStatus('#split-status', /拆分完成/);
    assert.equal(await page.textContent('#split-status'), '✅ 拆分完成：共 1 个文件');
    const part = await getFile('/out/p2.pdf');
    assert.equal(part.subarray(0, 8).toString(), '%PDF-1.4');
    assert.equal(part.indexOf(noise), -1);
    await page.evaluate(() => { window.__host.saveAnswers = [null, null]; });
    await tap(page, '#btn-split-run');
    await waitStatus('#split-status', /已取消保存/);
  });
});
