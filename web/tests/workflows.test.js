// Reader, merge and split in browser mode with the real engine module, and a
// 100 MB file. Downloads are checked with the module and with qpdf.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { tap, startPage, pickFiles, dropFiles, collectDownloads, screenshot, engineParse, HAS_ENGINE } = require('./harness.js');
const { makePdf, textPage } = require('../tools/pdf_fixture.js');
const fx = require('./fixtures.js');

const fmt = (n) => (n < 1024 ? `${n} B` : n < 1048576 ? `${(n / 1024).toFixed(1)} KB` : `${(n / 1048576).toFixed(2)} MB`);
// Page texts without white space, so the test does not depend on separators.
const texts = (info) => info.page_list.map((p) => p.text.replace(/\s+/g, ''));

function qpdfCheck(bytes) {
  const file = path.join(os.tmpdir(), `kw-web-check-${process.pid}.pdf`);
  fs.writeFileSync(file, bytes);
  try { execFileSync('qpdf', ['--check', file], { stdio: 'pipe' }); } finally { fs.rmSync(file); }
}

test('workflows with the engine', { skip: !HAS_ENGINE && 'web/zoror.wasm is not built' }, async (t) => {
  const env = await startPage();
  const { page } = env;
  t.after(() => env.close());
  await env.open();
  assert.match(await page.textContent('#reader-status'), /^✅ 内核就绪（网页版 · WASM 内核），请选择 PDF 文件$/);

  const status = (id) => page.$eval(id, (el) => [el.textContent, el.className]);
  const waitStatus = (id, re) => page.waitForFunction(({ id, re }) =>
    new RegExp(re).test(document.querySelector(id).textContent), { id, re: re.source });

  await t.test('reader: open, page through at every zoom with the text panel, keys', async () => {
    await pickFiles(page, '#reader-drop', [fx.threePages]);
    await waitStatus('#reader-status', /解析成功/);
    assert.deepEqual(await status('#reader-status'), ['✅ 解析成功：3 页', 'status-line ok']);
    assert.equal(await page.textContent('#reader-name'), 'three.pdf');
    assert.equal(await page.textContent('#reader-meta'), `共 3 页 · ${fmt(fx.threePages.buffer.length)} · 标题：Reader Fixture`);
    const view = () => page.evaluate(() => {
      const c = document.querySelector('#reader-canvas');
      const px = c.width ? c.getContext('2d').getImageData(0, 0, c.width, c.height).data : [];
      let ink = 0;
      for (let i = 0; i < px.length; i += 4) if (px[i + 1] < 200) ink++;
      return { ind: document.querySelector('#r-page-ind').textContent, text: document.querySelector('#reader-text').textContent,
        w: c.width, h: c.height, ink: ink > 0, note: document.querySelector('#r-engine').textContent };
    });
    const waitDrawn = (ind, w) => page.waitForFunction(({ ind, w }) =>
      document.querySelector('#r-page-ind').textContent === ind && Math.abs(document.querySelector('#reader-canvas').width - w) <= 1 &&
      document.querySelector('#r-engine').textContent !== '', { ind, w });
    const pageText = ['Alphapagepage1ofthree.pdf', '（本页未检测到可提取文本）', 'Gammapagepage3ofthree.pdf'];
    // Each zoom walks the whole document, alternately forwards and backwards,
    // one step past the end to check it stays put.
    let at = 0;
    for (const [scale, button, path] of [['0.75', '#r-next', [1, 2, 2]], ['1', '#r-prev', [1, 0, 0]],
      ['1.5', '#r-next', [1, 2, 2]], ['2', '#r-prev', [1, 0, 0]]]) {
      const w = Math.round(fx.W * Number(scale));
      await page.selectOption('#r-scale', scale);
      await waitDrawn(`${at + 1} / 3`, w);
      for (const next of path) {
        await tap(page, button);
        at = next;
        await waitDrawn(`${at + 1} / 3`, w);
        const v = await view();
        assert.equal(v.text.replace(/\s+/g, ''), pageText[at], `scale ${scale} page ${at + 1}`);
        assert.deepEqual([v.note, v.ink, Math.abs(v.h - Math.round(fx.H * Number(scale))) <= 1], ['纯自研渲染内核', true, true]);
      }
    }
    await screenshot(page, 'wide-reader-open');
    // Keys turn pages when no field has focus.
    await page.selectOption('#r-scale', '1');
    await tap(page, '.pane-head h2');
    for (const [key, at] of [['ArrowRight', 1], ['PageDown', 2], ['ArrowRight', 2], ['ArrowLeft', 1], ['PageUp', 0], ['PageUp', 0]]) {
      await page.keyboard.press(key);
      await waitDrawn(`${at + 1} / 3`, fx.W);
    }
    await page.focus('#r-scale');
    await page.keyboard.press('PageDown');
    assert.equal((await view()).ind, '1 / 3');
    await page.setViewportSize({ width: 700, height: 780 });
    await screenshot(page, 'narrow-reader-open');
    await page.setViewportSize({ width: 1180, height: 780 });
  });

  await t.test('reader: failed loads keep the open file; two dropped PDFs open the first', async () => {
    const cases = [
      [fx.brokenPdf, /^打开失败：.+/],
      [{ name: 'empty.pdf', buffer: Buffer.alloc(0) }, /^打开失败：文件为空$/],
    ];
    for (const [file, re] of cases) {
      await dropFiles(page, '#reader-drop', [file]);
      await waitStatus('#reader-status', /打开失败/);
      const [text, cls] = await status('#reader-status');
      assert.match(text, re);
      assert.equal(cls, 'status-line err');
      assert.equal(await page.textContent('#reader-name'), 'three.pdf');
    }
    // A failing render writes its message on the canvas and clears the note.
    const painted = await page.evaluate(async () => {
      const g = window.__kwwasm;
      const render = g.render;
      g.render = () => { throw new Error('页码超出范围'); };
      document.querySelector('#r-next').click();
      g.render = render;
      const c = document.querySelector('#reader-canvas');
      const px = c.getContext('2d').getImageData(12, 10, 200, 20).data;
      let grey = 0;
      for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 0 && Math.abs(px[i] - 0x88) < 40) grey++;
      return { note: document.querySelector('#r-engine').textContent, grey: grey > 20, ind: document.querySelector('#r-page-ind').textContent };
    });
    assert.deepEqual(painted, { note: '', grey: true, ind: '2 / 3' });
    await dropFiles(page, '#reader-drop', [fx.one, fx.two]);
    await waitStatus('#reader-status', /解析成功：1 页/);
    assert.deepEqual([await page.textContent('#reader-name'), await page.textContent('#r-page-ind')], ['one.pdf', '1 / 1']);
  });

  await t.test('merge: three files, reorder, remove, run, download checked by the module', async () => {
    await tap(page, '.snav[data-tab=merge]');
    await pickFiles(page, '#merge-drop', [fx.one, fx.two, fx.threePages]);
    await waitStatus('#merge-status', /已添加 3 个文件，共 3 个/);
    await tap(page, '#merge-list li:nth-child(3) button[title=上移]'); // one, three, two
    await tap(page, '#merge-list li:nth-child(1) button[title=下移]'); // three, one, two
    await tap(page, '#merge-list li:nth-child(2) button[title=移除]'); // three, two
    await pickFiles(page, '#merge-drop', [fx.one]); // three, two, one
    await waitStatus('#merge-status', /共 3 个/);
    await screenshot(page, 'wide-merge-list');
    const [out] = await collectDownloads(page, 1, () => tap(page, '#btn-merge-run'));
    assert.match(out.name, /^merged_\d{13}\.pdf$/);
    await waitStatus('#merge-status', /合并完成/);
    assert.deepEqual(await status('#merge-status'), [`✅ 合并完成：${fmt(out.bytes.length)} → ${out.name}`, 'status-line ok']);
    const info = await engineParse(page, out.bytes);
    assert.equal(info.pages, 6);
    assert.deepEqual(texts(info), ['Alphapagepage1ofthree.pdf', '', 'Gammapagepage3ofthree.pdf',
      'TwoApage1oftwo.pdf', 'TwoBpage2oftwo.pdf', 'Onepage1ofone.pdf']);
    qpdfCheck(out.bytes);

    await tap(page, '#btn-merge-clear');
    await pickFiles(page, '#merge-drop', [fx.one, fx.brokenPdf]);
    await waitStatus('#merge-status', /共 2 个/);
    await tap(page, '#btn-merge-run');
    await waitStatus('#merge-status', /合并失败/);
    const [text, cls] = await status('#merge-status');
    assert.match(text, /^合并失败：第 2 个文件无法解析: .+/);
    assert.equal(cls, 'status-line err');
    await tap(page, '#btn-merge-clear');
  });

  await t.test('split: mixed separators give three downloads; failures stop the run', async () => {
    await tap(page, '.snav[data-tab=split]');
    await pickFiles(page, '#split-drop', [fx.sixPages]);
    await waitStatus('#split-status', /已加载/);
    assert.deepEqual(await status('#split-status'), [`✅ 已加载：共 6 页 · ${fmt(fx.sixPages.buffer.length)} · 请输入页范围`, 'status-line ok']);
    assert.deepEqual(await page.$eval('#split-ranges', (f) => [f.value, f.placeholder, f.disabled]), ['1-6', '共 6 页，例如 1-3', false]);

    await page.fill('#split-ranges', '1-2，3；5 - 6');
    const outs = await collectDownloads(page, 3, () => tap(page, '#btn-split-run'));
    await waitStatus('#split-status', /拆分完成/);
    assert.deepEqual(await status('#split-status'), ['✅ 拆分完成：共 3 个文件', 'status-line ok']);
    assert.deepEqual(outs.map((o) => o.name), ['split_p1-2.pdf', 'split_p3-3.pdf', 'split_p5-6.pdf']);
    const got = [];
    for (const o of outs) {
      qpdfCheck(o.bytes);
      got.push(texts(await engineParse(page, o.bytes)).map((s) => s.replace(/page.*/, '')));
    }
    assert.deepEqual(got, [['P1', 'P2'], ['P3'], ['P5', 'P6']]);
    await screenshot(page, 'wide-split-done');

    const failures = [
      ['2-1', '拆分失败：范围 2-1 超出页数（共 6 页）', 0],
      ['a-3', '拆分失败：范围 a-3 无效，请用 1-3 或 5 格式', 0],
      ['0', '拆分失败：范围 0 超出页数（共 6 页）', 0],
      ['5-7', '拆分失败：范围 5-7 超出页数（共 6 页）', 0],
      ['1-2-3', '拆分失败：范围 1-2-3 无效，请用 1-3 或 5 格式', 0],
      ['１-２', '拆分失败：范围 １-２ 无效，请用 1-3 或 5 格式', 0],
      ['4, x', '拆分失败：范围 x 无效，请用 1-3 或 5 格式', 1],
    ];
    for (const [ranges, want, saved] of failures) {
      await page.fill('#split-ranges', ranges);
      const downloads = [];
      const on = (d) => downloads.push(d.suggestedFilename());
      page.on('download', on);
      if (saved) await collectDownloads(page, saved, () => tap(page, '#btn-split-run'));
      else await tap(page, '#btn-split-run');
      await waitStatus('#split-status', /拆分失败/);
      page.off('download', on);
      assert.deepEqual(await status('#split-status'), [want, 'status-line err'], ranges);
      assert.equal(downloads.length, saved, ranges);
    }
    const [fullWidthSpaces] = await collectDownloads(page, 1, async () => {
      await page.fill('#split-ranges', '3\u3000-\u30004');
      await tap(page, '#btn-split-run');
    });
    assert.equal(fullWidthSpaces.name, 'split_p3-4.pdf');

    await page.fill('#split-ranges', '，；,;');
    await tap(page, '#btn-split-run');
    await waitStatus('#split-status', /已取消保存/);
    assert.deepEqual(await status('#split-status'), ['已取消保存', '']);
    await page.fill('#split-ranges', '  ');
    await tap(page, '#btn-split-run');
    assert.deepEqual(await page.$eval('#toast', (el) => [el.textContent, el.className]), ['请输入页范围', 'err show']);

    await dropFiles(page, '#split-drop', [fx.brokenPdf]);
    await waitStatus('#split-status', /打开失败/);
    await page.fill('#split-ranges', '6');
    const [last] = await collectDownloads(page, 1, () => tap(page, '#btn-split-run'));
    assert.equal(last.name, 'split_p6-6.pdf');
  });

  await t.test('a 100 MB file opens in the reader', async () => {
    const file = path.join(os.tmpdir(), `kw-web-large-${process.pid}.pdf`);
    const filler = Buffer.alloc(100 * 1024 * 1024, 0x41);
    const head = makePdf({ pages: [textPage('Large file', 'one page and a big stream')] });
    // An extra stream object after the document, reached by an update section.
    const obj = Buffer.concat([Buffer.from(`99 0 obj\n<< /Length ${filler.length} >>\nstream\n`), filler, Buffer.from('\nendstream\nendobj\n')]);
    const prev = /startxref\n(\d+)/.exec(head.toString('latin1'))[1];
    const xrefAt = head.length + obj.length;
    const tail = Buffer.from(`xref\n99 1\n${String(head.length).padStart(10, '0')} 00000 n \ntrailer\n<< /Size 100 /Root 1 0 R /Prev ${prev} >>\nstartxref\n${xrefAt}\n%%EOF\n`);
    fs.writeFileSync(file, Buffer.concat([head, obj, tail]));
    t.after(() => fs.rmSync(file, { force: true }));
    await tap(page, '.snav[data-tab=reader]');
    await pickFiles(page, '#reader-drop', [file]);
    await waitStatus('#reader-status', /解析成功|打开失败/);
    assert.deepEqual(await status('#reader-status'), ['✅ 解析成功：1 页', 'status-line ok']);
    assert.match(await page.textContent('#reader-meta'), /^共 1 页 · 100\.0\d MB$/);
    await page.waitForFunction(() => document.querySelector('#r-engine').textContent === '纯自研渲染内核');
  });

  assert.deepEqual(await env.cspViolations(), []);
  await t.test('engine check page: sample, render, merge and split downloads', async () => {
    await env.open('/test_wasm.html');
    await page.waitForFunction(() => document.querySelector('#state').textContent === '内核已加载');
    await tap(page, '#load-sample');
    await page.waitForFunction(() => document.querySelector('#page').width === 840); // 420 pt wide at scale 2
    assert.match(await page.textContent('#out'), /^页数：1\n标题：TamsikPDF Sample\n/);
    const merged = await collectDownloads(page, 1, () => tap(page, '#merge'));
    const split = await collectDownloads(page, 1, () => tap(page, '#split'));
    assert.deepEqual([merged[0].name, split[0].name], ['merge_test.pdf', 'split_p1.pdf']);
    assert.deepEqual([(await engineParse(page, merged[0].bytes)).pages, (await engineParse(page, split[0].bytes)).pages], [2, 1]);
  });
});
