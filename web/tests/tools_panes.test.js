// The organise, pictures-to-PDF, PDF-to-pictures and properties panes in
// browser mode with the real engine: each pane's main journey, its
// download read back with the engine and with qpdf/poppler.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { tap, startPage, pickFiles, collectDownloads, screenshot, engineParse, HAS_ENGINE } = require('./harness.js');
const fx = require('./fixtures.js');

const PICTURES = path.join(__dirname, '../../zoror-core/tests/fixtures');
const words = (info) => info.page_list.map((p) => p.text.replace(/page.*$/s, '').replace(/\s+/g, ''));

// Runs a tool on the bytes written to a scratch file.
function tool(bytes, ...args) {
  const file = path.join(os.tmpdir(), `kw-panes-${process.pid}.pdf`);
  fs.writeFileSync(file, bytes);
  try { return execFileSync(args[0], [...args.slice(1), file], { encoding: 'utf8' }); } finally { fs.rmSync(file); }
}

// Entry names and sizes of a stored (not deflated) ZIP, from its central directory.
function zipEntries(zip) {
  const out = [];
  for (let at = zip.lastIndexOf(Buffer.from('PK\x05\x06')), n = zip.readUInt16LE(at + 10), p = zip.readUInt32LE(at + 16); n > 0; n--) {
    const size = zip.readUInt32LE(p + 24), nameLen = zip.readUInt16LE(p + 28), extra = zip.readUInt16LE(p + 30), note = zip.readUInt16LE(p + 32);
    const local = zip.readUInt32LE(p + 42);
    const name = zip.toString('utf8', p + 46, p + 46 + nameLen);
    const dataAt = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
    out.push({ name, bytes: zip.subarray(dataAt, dataAt + size) });
    p += 46 + nameLen + extra + note;
  }
  return out;
}

test('tool panes with the engine', { skip: !HAS_ENGINE && 'web/zoror.wasm is not built' }, async (t) => {
  const env = await startPage();
  const { page } = env;
  t.after(() => env.close());
  await env.open();
  await page.waitForFunction(() => /内核就绪/.test(document.querySelector('#reader-status').textContent));
  const waitStatus = (id, re) => page.waitForFunction(({ id, re }) =>
    new RegExp(re).test(document.querySelector(id).textContent), { id, re: re.source });
  const labels = () => page.$$eval('#org-grid .org-label', (els) => els.map((el) => el.textContent));

  await t.test('organise: reorder by key and drag, turn, delete, duplicate, insert, undo and redo, then save', async () => {
    await tap(page, '.snav[data-tab=organise]');
    await pickFiles(page, '#organise-drop', [fx.sixPages]);
    await waitStatus('#organise-status', /已加载/);
    assert.deepEqual(await labels(), ['1 · 第 1 页', '2 · 第 2 页', '3 · 第 3 页', '4 · 第 4 页', '5 · 第 5 页', '6 · 第 6 页']);

    // Keyboard: page 3 chosen, moved to the front with Ctrl+Left twice, turned with R.
    await page.click('#org-grid li:nth-child(3)');
    await page.keyboard.press('Control+ArrowLeft');
    await page.keyboard.press('Control+ArrowLeft');
    await page.keyboard.press('r');
    assert.deepEqual((await labels()).slice(0, 3), ['1 · 第 3 页 · 90°', '2 · 第 1 页', '3 · 第 2 页']);
    // Delete page 4, duplicate page 5.
    await page.click('#org-grid li:nth-child(4)');
    await tap(page, '#org-delete');
    await page.click('#org-grid li:nth-child(4)');
    await tap(page, '#org-duplicate');
    assert.deepEqual(await labels(), ['1 · 第 3 页 · 90°', '2 · 第 1 页', '3 · 第 2 页', '4 · 第 5 页', '5 · 第 5 页', '6 · 第 6 页']);
    // Undo twice brings page 4 back; redo once deletes it again.
    await tap(page, '#org-undo');
    await tap(page, '#org-undo');
    assert.equal((await labels()).length, 6);
    assert.equal((await labels())[3], '4 · 第 4 页');
    await tap(page, '#org-redo');
    assert.deepEqual((await labels()).slice(3), ['4 · 第 5 页', '5 · 第 6 页']);
    // Drag the last page onto the first.
    await page.dragAndDrop('#org-grid li:nth-child(5)', '#org-grid li:nth-child(1)');
    assert.deepEqual(await labels(), ['1 · 第 6 页', '2 · 第 3 页 · 90°', '3 · 第 1 页', '4 · 第 2 页', '5 · 第 5 页']);
    // Insert another file's pages after page 2.
    await page.click('#org-grid li:nth-child(2)');
    await pickFiles(page, '#org-insert', [fx.two]);
    await waitStatus('#organise-status', /已插入/);
    assert.deepEqual((await labels()).slice(1, 4), ['2 · 第 3 页 · 90°', '3 · two · 第 1 页', '4 · two · 第 2 页']);
    await page.waitForFunction(() => [...document.querySelectorAll('#org-grid canvas')].every((c) => c.dataset.drawn === '1'));
    await screenshot(page, 'wide-organise-pages');

    const [out] = await collectDownloads(page, 1, () => tap(page, '#btn-organise-save'));
    assert.equal(out.name, 'six_organised.pdf');
    await waitStatus('#organise-status', /保存完成/);
    const info = await engineParse(page, out.bytes);
    assert.deepEqual(words(info), ['P6', 'P3', 'TwoA', 'TwoB', 'P1', 'P2', 'P5']);
    assert.deepEqual(info.page_list.map((p) => p.rotate), [0, 90, 0, 0, 0, 0, 0]);
    tool(out.bytes, 'qpdf', '--check');
    assert.match(tool(out.bytes, 'pdfinfo'), /Pages:\s+7/);

    // Extract: the two inserted pages alone.
    await page.click('#org-grid li:nth-child(3)');
    await page.click('#org-grid li:nth-child(4)', { modifiers: ['Shift'] });
    const [part] = await collectDownloads(page, 1, () => tap(page, '#org-extract'));
    assert.equal(part.name, 'six_extract.pdf');
    assert.deepEqual(words(await engineParse(page, part.bytes)), ['TwoA', 'TwoB']);
  });

  await t.test('pictures to PDF: order by drag, A4 pages, JPEG bytes kept', async () => {
    await tap(page, '.snav[data-tab=images]');
    const jpeg = fs.readFileSync(path.join(PICTURES, 'jpeg/s420-q75.jpg'));
    const png = fs.readFileSync(path.join(PICTURES, 'pictures/rgba8-interlaced.png'));
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#images-drop')]);
    await chooser.setFiles([{ name: 'photo.jpg', mimeType: 'image/jpeg', buffer: jpeg },
      { name: 'logo.png', mimeType: 'image/png', buffer: png }]);
    await waitStatus('#images-status', /已添加 2 张图片/);
    await page.dragAndDrop('#images-list li:nth-child(2)', '#images-list li:nth-child(1)');
    assert.deepEqual(await page.$$eval('#images-list .fi-name', (els) => els.map((el) => el.textContent)), ['1. logo.png', '2. photo.jpg']);
    await page.selectOption('#images-page', '1');
    await screenshot(page, 'wide-images-list');
    const [out] = await collectDownloads(page, 1, () => tap(page, '#btn-images-run'));
    assert.match(out.name, /^images_\d+\.pdf$/);
    await waitStatus('#images-status', /已生成：2 页/);
    tool(out.bytes, 'qpdf', '--check');
    const listed = tool(out.bytes, 'pdfimages', '-list').split('\n').slice(2).filter(Boolean).map((l) => l.trim().split(/\s+/).slice(2, 9).join(' '));
    assert.deepEqual(listed, ['image 13 9 rgb 3 8 image', 'smask 13 9 gray 1 8 image', 'image 61 47 rgb 3 8 jpeg']);
    assert.ok(out.bytes.includes(jpeg), 'the JPEG file is written as it is');
    // Both pictures are wider than tall: landscape A4.
    assert.match(tool(out.bytes, 'pdfinfo', '-f', '1', '-l', '2'), /Page +1 size: +841.89 x 595.28 pts[^]*Page +2 size: +841.89 x 595.28 pts/);
  });

  await t.test('PDF to pictures: chosen pages at a chosen resolution, one PNG each in a ZIP', async () => {
    await tap(page, '.snav[data-tab=pictures]');
    await pickFiles(page, '#pictures-drop', [fx.threePages]);
    await waitStatus('#pictures-status', /已加载/);
    assert.equal(await page.inputValue('#pictures-pages'), '1-3');
    await page.fill('#pictures-pages', '3, 1');
    await page.fill('#pictures-dpi', '144');
    await screenshot(page, 'wide-pictures-ready');
    const [zip] = await collectDownloads(page, 1, () => tap(page, '#btn-pictures-run'));
    assert.equal(zip.name, 'three_images.zip');
    await waitStatus('#pictures-status', /导出完成：2 张图片/);
    const entries = zipEntries(zip.bytes);
    assert.deepEqual(entries.map((e) => e.name), ['three_p3.png', 'three_p1.png']);
    for (const e of entries) {
      // 144 dpi is twice the page's size in points.
      assert.deepEqual([e.bytes.readUInt32BE(16), e.bytes.readUInt32BE(20)], [fx.W * 2, fx.H * 2], e.name);
    }
    // JPEG pictures come from our own encoder; djpeg reads them at the size asked.
    await page.fill('#pictures-pages', '2');
    await page.fill('#pictures-dpi', '72');
    await page.selectOption('#pictures-format', 'jpeg');
    const [jpegZip] = await collectDownloads(page, 1, () => tap(page, '#btn-pictures-run'));
    const [jpeg] = zipEntries(jpegZip.bytes);
    assert.equal(jpeg.name, 'three_p2.jpg');
    const pnm = execFileSync('djpeg', ['-pnm'], { input: jpeg.bytes });
    assert.match(pnm.subarray(0, 20).toString('latin1'), new RegExp(`^P6\\s+${fx.W}\\s+${fx.H}\\s`));
    await page.selectOption('#pictures-format', 'png');
    // A bad list or resolution saves nothing and says why.
    await page.fill('#pictures-pages', '2-9');
    await tap(page, '#btn-pictures-run');
    await waitStatus('#pictures-status', /导出失败：页码超出范围/);
    await page.fill('#pictures-pages', '1');
    await page.fill('#pictures-dpi', '700');
    await tap(page, '#btn-pictures-run');
    assert.equal(await page.textContent('#toast'), '分辨率必须在 72 到 600 dpi 之间');
    await page.fill('#pictures-dpi', '150');
  });

  await t.test('properties: show, edit, quick save keeps the file and appends; rewrite reads the same', async () => {
    await tap(page, '.snav[data-tab=properties]');
    await pickFiles(page, '#properties-drop', [fx.threePages]);
    await waitStatus('#properties-status', /已加载/);
    assert.equal(await page.inputValue('#prop-title'), 'Reader Fixture');
    await page.fill('#prop-title', '季度报告');
    await page.fill('#prop-author', '张三');
    await page.fill('#prop-keywords', '财务, 2026');
    await page.fill('#prop-created', '2026-01-05T09:00:00+08:00');
    await screenshot(page, 'wide-properties-edit');
    const [quick] = await collectDownloads(page, 1, () => tap(page, '#btn-properties-save'));
    assert.equal(quick.name, 'three.pdf');
    await waitStatus('#properties-status', /已保存（快速保存）/);
    assert.ok(quick.bytes.subarray(0, fx.threePages.buffer.length).equals(fx.threePages.buffer), 'the original bytes come first');
    const info = tool(quick.bytes, 'pdfinfo');
    for (const line of [/Title:\s+季度报告/, /Author:\s+张三/, /Keywords:\s+财务, 2026/, /Pages:\s+3/]) assert.match(info, line);
    assert.match(tool(quick.bytes, 'pdfinfo', '-meta'), /<rdf:li xml:lang="x-default">季度报告<\/rdf:li>/);

    await page.check('#prop-rewrite');
    await page.fill('#prop-modified', 'tomorrow');
    await tap(page, '#btn-properties-save');
    await waitStatus('#properties-status', /保存失败：日期格式无效：tomorrow/);
    await page.fill('#prop-modified', '');
    const [full] = await collectDownloads(page, 1, () => tap(page, '#btn-properties-save'));
    await waitStatus('#properties-status', /已保存（完整重写）/);
    tool(full.bytes, 'qpdf', '--check');
    assert.match(tool(full.bytes, 'pdfinfo'), /Title:\s+季度报告/);
    assert.deepEqual(words(await engineParse(page, full.bytes)), words(await engineParse(page, fx.threePages.buffer)));
  });
});
