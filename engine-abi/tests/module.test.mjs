// The engine module through its exports, as the page's glue drives it.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { loadEngine, EngineError } from './engine.mjs';
import { buildPdf, pagesPdf, simplePdf, showText, stream } from './pdf.mjs';

const engine = await loadEngine();
const x = engine.x;
const latin1 = (text) => new Uint8Array(Buffer.from(text, 'latin1'));
const failsWith = (fn, message, name) =>
  assert.throws(fn, (e) => e instanceof EngineError && e.message === message, name);

test('the module imports nothing, exports the call interface and stays small', () => {
  assert.equal(WebAssembly.Module.imports(engine.module).length, 0);
  // Built for size except its per-pixel, per-glyph and content units; the glyph
  // list is stored front-coded. Stand-in font faces are files beside it, never inside.
  // The writers' DEFLATE and JPEG encoders and compression took about 38 kB,
  // the page's words and glyphs with their boxes about 8 kB.
  // Organising pages, pictures to PDF (with a PNG reader) and properties about 42 kB.
  // Links, destinations and page labels about 12 kB; the reader of the CJK
  // encodings' data (the data itself is files beside it) about 12 kB; clip
  // masks over their box and pages as JPEG pictures about 6 kB.
  assert.ok(engine.size < 830 * 1000, `${engine.size} bytes`);
  const names = WebAssembly.Module.exports(engine.module).map((e) => e.name).sort();
  assert.deepEqual(names, [
    'kwSR_alloc', 'kwSR_doc_close', 'kwSR_doc_open', 'kwSR_doc_open_pw', 'kwSR_doc_page_text', 'kwSR_doc_render',
    'kwSR_doc_summary', 'kwSR_err_len', 'kwSR_err_ptr', 'kwSR_font_add', 'kwSR_fonts_wanted', 'kwSR_free',
    'kwSR_pdf_compress', 'kwSR_pdf_encrypt', 'kwSR_pdf_merge',
    'kwSR_pdf_merge_pw', 'kwSR_pdf_parse', 'kwSR_pdf_parse_pw', 'kwSR_pdf_render', 'kwSR_pdf_render_pw',
    'kwSR_pdf_split', 'kwSR_pdf_split_pw', 'kwSR_result_len', 'kwSR_result_ptr', 'memory',
    'kwSR_doc_outline', 'kwSR_doc_page_labels', 'kwSR_doc_page_links', 'kwSR_doc_rotate', 'kwSR_pdf_extract', 'kwSR_pdf_info', 'kwSR_pdf_merge_named', 'kwSR_pdf_rotate',
    'kwSR_doc_page_words', 'kwSR_doc_page_glyphs',
    'kwSR_pdf_organise', 'kwSR_page_list', 'kwSR_images_to_pdf', 'kwSR_doc_render_png', 'kwSR_doc_render_jpeg', 'kwSR_pdf_properties',
    'kwSR_pdf_set_properties',
  ].sort());
});

test('words and glyphs by handle: boxes on the rendered page at scale 1', () => {
  // Helvetica 24 at (72, 700) on a quarter-turned page; the second string breaks off.
  const file = pagesPdf([{ content: 'BT /F1 24 Tf 72 700 Td (Hi) Tj (abc ET', rotate: 90 }]);
  const { handle } = engine.open(file);
  const json = (call) => JSON.parse(new TextDecoder().decode(engine.handleCall(call)));
  const words = json(x.kwSR_doc_page_words(handle, 0));
  assert.deepEqual([words.w, words.h], [792, 612]);
  assert.deepEqual(words.lines.map((l) => l.words.map((w) => [w.t, w.b, w.s, w.a])),
    [[['Hi', [695.03, 72, 717.23, 94.66], 24, 90]]]);
  assert.ok(words.warnings.includes('内容流中有无法读取的数据，已跳过'), words.warnings.join());
  const glyphs = json(x.kwSR_doc_page_glyphs(handle, 0));
  assert.deepEqual([glyphs.text, glyphs.n, glyphs.q.length, glyphs.s, glyphs.v], ['Hi', [1, 1], 16, [24, 24], []]);
  assert.deepEqual(glyphs.q.slice(0, 4), [700 - 24 * 0.207, 72, 700 - 24 * 0.207, 72 + 24 * 0.722].map((v) => Math.round(v * 100) / 100));
  failsWith(() => engine.handleCall(x.kwSR_doc_page_words(handle, 1)), '页码超出范围');
  failsWith(() => engine.handleCall(x.kwSR_doc_page_glyphs(handle + 99, 0)), '文档句柄无效');
  engine.close(handle);
});

// u32 little-endian tables for the page and angle arguments.
const u32s = (values) => {
  const out = new Uint8Array(4 * values.length);
  values.forEach((v, i) => new DataView(out.buffer).setUint32(4 * i, v >>> 0, true));
  return out;
};
const utf8 = (t) => new TextEncoder().encode(t);

const fit = { fit: 'Fit', x: null, y: null, zoom: null };

test('rotate, extract, info and merge with file bookmarks', () => {
  // Two pages; the outline names page 2 through the catalog's Dests.
  const book = pagesPdf([{ content: showText('One') }, { content: showText('Two'), rotate: 90 }], {
    title: 'Book',
    objects: {
      1: '<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /Dests << /two [6 0 R /Fit] >> >>',
      20: '<< /Type /Outlines /First 21 0 R /Last 21 0 R /Count 1 >>',
      21: '<< /Title (Second) /Parent 20 0 R /Dest /two >>',
    },
  });
  const rotate = (pages, angles) => {
    const [p, a] = [u32s(pages), u32s(angles)];
    return engine.call([book, p, a, new Uint8Array(0)], ([f, q, r, w]) =>
      x.kwSR_pdf_rotate(f, book.length, q, r, pages.length, w, 0));
  };
  const turned = engine.parse(rotate([1, 2], [90, -90]));
  assert.deepEqual([turned.page_list.map((p) => p.rotate), turned.title], [[90, 0], 'Book']);
  failsWith(() => rotate([3], [90]), '页码超出范围');
  failsWith(() => rotate([1], [45]), '旋转角度必须是 90 的倍数');

  // By handle: the copy is turned, the open document is not.
  const { handle } = engine.open(book);
  const [p, a] = [u32s([1]), u32s([180])];
  const byHandle = engine.call([p, a], ([q, r]) => x.kwSR_doc_rotate(handle, q, r, 1));
  assert.deepEqual(engine.parse(byHandle).page_list.map((pg) => pg.rotate), [180, 90]);
  assert.deepEqual(engine.summary(handle).page_list.map((pg) => pg.rotate), [0, 90]);
  assert.deepEqual(JSON.parse(new TextDecoder().decode(engine.handleCall(x.kwSR_doc_outline(handle)))),
    [{ title: 'Second', page: 2, view: fit, children: [] }]);
  failsWith(() => engine.call([p, a], ([q, r]) => x.kwSR_doc_rotate(handle + 99, q, r, 1)), '文档句柄无效');
  engine.close(handle);

  const list = u32s([2]);
  const extracted = engine.call([book, list, new Uint8Array(0)], ([f, q, w]) => x.kwSR_pdf_extract(f, book.length, q, 1, w, 0));
  const info = (file) => JSON.parse(new TextDecoder().decode(engine.call([file, new Uint8Array(0)], ([f, w]) =>
    x.kwSR_pdf_info(f, file.length, w, 0))));
  const extractedInfo = info(extracted);
  assert.deepEqual([extractedInfo.summary.pages, extractedInfo.summary.title, extractedInfo.outline],
    [1, 'Book', [{ title: 'Second', page: 1, view: fit, children: [] }]]);

  // Names are UTF-8; each file's bookmarks go under its name.
  const files = [book, simplePdf(1)];
  const names = [utf8('书'), utf8('plain')];
  const k = files.length;
  const tables = [0, 1, 2, 3, 4, 5].map(() => x.kwSR_alloc(4 * k) >>> 0);
  const inputs = [...files, new Uint8Array(0), new Uint8Array(0), ...names];
  const merged = engine.call(inputs, (ptrs) => {
    const view = new DataView(x.memory.buffer);
    ptrs.forEach((ptr, j) => {
      view.setUint32(tables[2 * Math.floor(j / k)] + 4 * (j % k), ptr, true);
      view.setUint32(tables[2 * Math.floor(j / k) + 1] + 4 * (j % k), inputs[j].length, true);
    });
    return x.kwSR_pdf_merge_named(...tables, k);
  });
  tables.forEach((t) => x.kwSR_free(t, 4 * k));
  assert.deepEqual(info(merged).outline, [
    { title: '书', page: 1, view: fit, children: [{ title: 'Second', page: 2, view: fit, children: [] }] },
    { title: 'plain', page: 3, view: fit, children: [] },
  ]);
});

test('links, outline views and page labels by handle, in rendered coordinates at scale 1', () => {
  // Page 1 links to page 2 (CropBox [100 200 500 700], turned by the case's
  // rotation): the link's rectangle is on page 1, the view's corner on page 2.
  const view = (rotate, dest) => {
    const pdf = pagesPdf([
      {},
      { mediaBox: '[0 0 612 792] /CropBox [100 200 500 700]', rotate },
    ], { objects: {
      1: '<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /PageLabels << /Nums [0 << /S /r >> 1 << /S /D /P (p) >>] >> >>',
      4: `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R] >>`,
      10: `<< /Subtype /Link /Rect [72 692 172 712] /Dest [6 0 R ${dest}] >>`,
      20: '<< /First 21 0 R /Last 21 0 R /Count 1 >>',
      21: `<< /Title (Two) /Parent 20 0 R /Dest [6 0 R ${dest}] >>`,
    } });
    const { handle } = engine.open(pdf);
    const text = (result) => JSON.parse(new TextDecoder().decode(engine.handleCall(result)));
    const links = text(x.kwSR_doc_page_links(handle, 0));
    const outline = text(x.kwSR_doc_outline(handle));
    const labels = text(x.kwSR_doc_page_labels(handle));
    failsWith(() => engine.handleCall(x.kwSR_doc_page_links(handle, 2)), '页码超出范围');
    engine.close(handle);
    assert.deepEqual(links.links[0].r, [72, 80, 172, 100]);
    assert.deepEqual(outline[0].view, links.links[0].view);
    assert.deepEqual(labels, { labels: ['i', 'p1'] });
    return [links.links[0].page, links.links[0].view];
  };
  const cases = [
    // rotation, destination, view (x, y from the turned crop box's top left; a quarter turn swaps them)
    [0, '/XYZ 150 650 2', { fit: 'XYZ', x: 50, y: 50, zoom: 2 }],
    [0, '/XYZ null 650 0', { fit: 'XYZ', x: null, y: 50, zoom: null }],
    [0, '/FitH 600', { fit: 'FitH', x: null, y: 100, zoom: null }],
    [0, '/FitV 120', { fit: 'FitV', x: 20, y: null, zoom: null }],
    [0, '/FitR 150 300 250 650', { fit: 'FitR', x: 50, y: 50, zoom: null }],
    [0, '/FitBH null', { fit: 'FitBH', x: null, y: null, zoom: null }],
    [0, '/FitB', { fit: 'FitB', x: null, y: null, zoom: null }],
    [90, '/XYZ 150 650 null', { fit: 'XYZ', x: 450, y: 50, zoom: null }],
    [90, '/FitH 600', { fit: 'FitH', x: 400, y: null, zoom: null }],
    [180, '/XYZ 150 650 1', { fit: 'XYZ', x: 350, y: 450, zoom: 1 }],
    [270, '/FitV 120', { fit: 'FitV', x: null, y: 380, zoom: null }],
  ];
  for (const [rotate, dest, expected] of cases) assert.deepEqual(view(rotate, dest), [1, expected], `${rotate} ${dest}`);

  const { handle } = engine.open(simplePdf(1));
  assert.deepEqual(JSON.parse(new TextDecoder().decode(engine.handleCall(x.kwSR_doc_page_labels(handle)))), { labels: null });
  assert.deepEqual(JSON.parse(new TextDecoder().decode(engine.handleCall(x.kwSR_doc_page_links(handle, 0)))), { links: [] });
  engine.close(handle);
});

test('fonts a file does not embed are wanted by name, handed over once and drawn', async () => {
  const fresh = await loadEngine();
  const fontDir = process.env.ZOROR_FONT_DIR ?? fileURLToPath(new URL('../../web/fonts', import.meta.url));
  const face = readFileSync(`${fontDir}/NimbusSans-Regular.t1`);
  const pdf = pagesPdf([{ content: 'BT /F1 40 Tf 10 20 Td (Helvetica) Tj ET', mediaBox: '[0 0 300 80]' }]);
  const builtin = fresh.render(pdf, 0, 1);
  assert.deepEqual(fresh.fontsWanted(), ['NimbusSans-Regular.t1']);
  assert.deepEqual(fresh.fontsWanted(), []);
  failsWith(() => fresh.addFont('../zoror.wasm', face), '未知的替代字体');
  failsWith(() => fresh.addFont('NimbusSans-Regular.t1', latin1('not a font')), '替代字体无法读取');
  assert.deepEqual(fresh.fontsWanted(), []);
  fresh.render(pdf, 0, 1);
  assert.deepEqual(fresh.fontsWanted(), ['NimbusSans-Regular.t1']);

  fresh.addFont('NimbusSans-Regular.t1', face);
  const drawn = fresh.render(pdf, 0, 1);
  assert.notDeepEqual(drawn, builtin);
  assert.deepEqual(fresh.fontsWanted(), []);
  // A document opened by handle draws with it too, and wants nothing.
  const { handle } = fresh.open(pdf);
  assert.ok(fresh.renderRgba(handle, 0, 1).rgba.some((v) => v < 128));
  assert.deepEqual(fresh.fontsWanted(), []);
  fresh.close(handle);
});

test('a CJK encoding without ToUnicode reads once its data files are handed over', async () => {
  const fresh = await loadEngine();
  const fontDir = process.env.ZOROR_FONT_DIR ?? fileURLToPath(new URL('../../web/fonts', import.meta.url));
  // 中文 in GBK, a font left unembedded and no ToUnicode.
  const pdf = pagesPdf([{ content: 'BT /F1 24 Tf 72 700 Td <D6D0CEC4> Tj ET' }], {
    objects: {
      3: '<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /GBK-EUC-H /DescendantFonts ' +
         '[<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light ' +
         '/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 4 >> >>] >>',
    },
  });
  const text = () => fresh.parse(pdf).page_list[0].text.trim();
  assert.equal(text(), '');
  assert.deepEqual(fresh.fontsWanted(), ['GBK-EUC-H.cmap']);
  failsWith(() => fresh.addFont('GBK-EUC-H.cmap', latin1('ZCM1 broken')), '字符映射表无法读取');
  fresh.addFont('GBK-EUC-H.cmap', readFileSync(`${fontDir}/GBK-EUC-H.cmap`));
  assert.equal(text(), '');
  assert.deepEqual(fresh.fontsWanted(), ['Adobe-GB1-UCS2.cmap']);
  fresh.addFont('Adobe-GB1-UCS2.cmap', readFileSync(`${fontDir}/Adobe-GB1-UCS2.cmap`));
  assert.equal(text(), '中文');
  assert.deepEqual(fresh.fontsWanted(), []);
});

test('buffers start empty; a failure message survives a later success', async () => {
  const fresh = await loadEngine();
  assert.equal(fresh.x.kwSR_err_len(), 0);
  assert.equal(fresh.x.kwSR_result_len(), 0);

  const pdf = simplePdf(1);
  failsWith(() => fresh.render(pdf, 1, 1), '页码超出范围');
  const messageLength = Buffer.byteLength('页码超出范围');
  assert.equal(fresh.x.kwSR_err_len(), messageLength);

  fresh.parse(pdf);
  assert.equal(fresh.x.kwSR_err_len(), messageLength);
  assert.equal(fresh.error(), '页码超出范围');
  // Reading does not change either buffer.
  assert.deepEqual(fresh.result(), fresh.result());
  assert.equal(fresh.error(), '页码超出范围');

  // A failure leaves the last result in place.
  const summary = fresh.result();
  failsWith(() => fresh.split(pdf, 2, 1), '所选范围没有页面');
  assert.deepEqual(fresh.result(), summary);
  assert.equal(fresh.error(), '所选范围没有页面');
});

test('alloc hands out zeroed blocks and a placeholder for zero bytes', () => {
  const empty = x.kwSR_alloc(0);
  assert.notEqual(empty, 0);
  x.kwSR_free(empty, 0);
  x.kwSR_free(0, 16);

  const p = x.kwSR_alloc(4096) >>> 0;
  engine.memory().fill(0xAB, p, p + 4096);
  x.kwSR_free(p, 4096);
  const q = x.kwSR_alloc(4096) >>> 0;
  assert.ok(engine.memory().subarray(q, q + 4096).every((b) => b === 0));
  x.kwSR_free(q, 4096);
});

const pages2 = simplePdf(2);
const loaderCases = [
  ['empty input', new Uint8Array(0), '未找到 startxref'],
  ['no startxref', latin1('%PDF-1.4\nnothing here\n'), '未找到 startxref'],
  ['startxref without digits', latin1('%PDF-1.4\nstartxref\nabc\n%%EOF'), 'startxref 数字非法: '],
  ['startxref past the end', latin1('%PDF-1.4\nstartxref\n99999\n%%EOF'), '数据结束'],
  ['trailer without Root', buildPdf({ 1: '<< >>' }, '<< >>'), '缺少 Root'],
  ['Root not in xref', buildPdf({ 1: '<< >>' }, '<< /Root 7 0 R >>'), 'Catalog 解析失败'],
  ['catalog without Pages', buildPdf({ 1: '<< /Type /Catalog >>' }), '缺少 Pages'],
  ['Kids cycle', buildPdf({ 1: '<< /Pages 2 0 R >>', 2: '<< /Type /Pages /Kids [2 0 R] >>' }), '页面树过深'],
];

test('a file that cannot be loaded fails every operation with the loader message', () => {
  for (const [name, file, message] of loaderCases) {
    failsWith(() => engine.parse(file), message, name);
    failsWith(() => engine.render(file, 0, 1), message, name);
    failsWith(() => engine.split(file, 1, 1), message, name);
    assert.equal(engine.error(), message, name);
  }
});

test('operation failures carry their own messages', () => {
  const cases = [
    ['render at the page count', () => engine.render(pages2, 2, 1), '页码超出范围'],
    ['render at index -1', () => engine.render(pages2, -1, 1), '页码超出范围'],
    ['render of a document without pages', () => engine.render(pagesPdf([]), 0, 1), '页码超出范围'],
    ['split 2..1', () => engine.split(pages2, 2, 1), '所选范围没有页面'],
    ['split past the end', () => engine.split(pages2, 3, 9), '所选范围没有页面'],
    ['merge of nothing', () => engine.merge([]), '没有文档'],
    ['merge with a bad second file', () => engine.merge([pages2, latin1('junk')]), '第 2 个文件无法解析: 未找到 startxref'],
    ['merge with a bad first file', () => engine.merge([loaderCases[5][1], pages2]), '第 1 个文件无法解析: Catalog 解析失败'],
  ];
  for (const [name, run, message] of cases) failsWith(run, message, name);
});

test('the parse summary is written exactly', () => {
  const cases = [
    ['two A4-less pages', simplePdf(2),
      '{"pages":2,"title":"","page_list":[{"w":612,"h":792,"rotate":0,"text":"Page 1"},' +
      '{"w":612,"h":792,"rotate":0,"text":"Page 2"}],"repaired":false,"encrypted":false}'],
    ['no pages', pagesPdf([]), '{"pages":0,"title":"","page_list":[],"repaired":false,"encrypted":false}'],
    ['fractional and negative sizes, rotation normalised',
      pagesPdf([{ mediaBox: '[0 0 595.5 842]', rotate: -90 }, { mediaBox: '[10 10 -100 200.25]', rotate: 450 },
        { mediaBox: '[0 0 0.5 0.125]' }]),
      '{"pages":3,"title":"","page_list":[{"w":595.5,"h":842,"rotate":270,"text":""},' +
      '{"w":110,"h":190.25,"rotate":90,"text":""},{"w":0.5,"h":0.125,"rotate":0,"text":""}],"repaired":false,"encrypted":false}'],
    ['huge sizes keep every integer digit', pagesPdf([{ mediaBox: '[0 0 1152921504606846976.0 99999999999999999999]' }]),
      '{"pages":1,"title":"","page_list":[{"w":1152921504606846976,"h":9223372036854775808,"rotate":0,"text":""}],"repaired":false,"encrypted":false}'],
    // Page text drops control characters; the font's StandardEncoding reads \351 as Ø.
    ['escapes in text and title',
      pagesPdf([{ content: showText('q\\"b\\\\s\\tt\\001u\\nn\\rr\\033e\\177d/\\351') }], { title: 'T\\"\\\\/\\t' }),
      '{"pages":1,"title":"T\\"\\\\/\\t","page_list":[{"w":612,"h":792,"rotate":0,' +
      '"text":"q\\"b\\\\stunred/Ø"}],"repaired":false,"encrypted":false}'],
    ['UTF-8 title with its mark', simplePdf(1, { title: '\xEF\xBB\xBF\xE6\x96\x87' }),
      '{"pages":1,"title":"文","page_list":[{"w":612,"h":792,"rotate":0,"text":"Page 1"}],"repaired":false,"encrypted":false}'],
    ['an undecodable page reads as no text, the others keep theirs',
      pagesPdf([{ content: showText('A') }, { content: 'xx', streamDict: '/Filter /NoSuchFilter' },
        { content: showText('C') }]),
      '{"pages":3,"title":"","page_list":[{"w":612,"h":792,"rotate":0,"text":"A"},' +
      '{"w":612,"h":792,"rotate":0,"text":""},{"w":612,"h":792,"rotate":0,"text":"C"}],"repaired":false,"encrypted":false}'],
  ];
  for (const [name, file, json] of cases) {
    assert.equal(Buffer.from(engine.parseBytes(file)).toString('utf8'), json, name);
    JSON.parse(json);
  }
});

function pngSize(png) {
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]);
  const view = new DataView(png.buffer, png.byteOffset);
  return [view.getUint32(16), view.getUint32(20)];
}

test('render gives a PNG of the page at the scale', () => {
  const file = pagesPdf([{ content: showText('A') }, { mediaBox: '[0 0 200 100]', content: '0 0 1 rg 0 0 100 50 re f' }]);
  assert.deepEqual(pngSize(engine.render(file, 0, 1.5)), [918, 1188]);
  assert.deepEqual(pngSize(engine.render(file, 1, 1)), [200, 100]);
  // Scales with no sensible size still give an image, never a trap.
  for (const scale of [NaN, 0, -1, -Infinity]) assert.deepEqual(pngSize(engine.render(file, 1, scale)), [1, 1], `${scale}`);
});

test('split and merge give files the engine reads back', () => {
  const three = pagesPdf(['A', 'B', 'C'].map((t) => ({ content: showText(t) })));
  const one = simplePdf(1);
  const texts = (file) => engine.parse(file).page_list.map((p) => p.text);

  assert.deepEqual(texts(engine.split(three, 2, 2)), ['B']);
  assert.deepEqual(texts(engine.split(three, 0, 2)), ['A', 'B']);
  assert.deepEqual(texts(engine.split(three, 2, 99)), ['B', 'C']);
  assert.deepEqual(texts(engine.split(one, 1, 1)), ['Page 1']);
  assert.deepEqual(texts(engine.merge([three, one, three])), ['A', 'B', 'C', 'Page 1', 'A', 'B', 'C']);
  assert.equal(new TextDecoder().decode(engine.split(one, 1, 1).subarray(0, 8)), '%PDF-1.4');
});

test('compress gives a smaller file with the same pages and texts; bad picture settings are refused', () => {
  const roomy = pagesPdf(['A', 'B'].map((t) => ({ content: showText(t) + '\n' + '0 0 m 10 10 l S\n'.repeat(500) })));
  const texts = (file) => engine.parse(file).page_list.map((p) => p.text);
  for (const settings of [{}, { quality: 60, dpi: 150 }]) {
    const out = engine.compress(roomy, settings);
    assert.ok(out.length < roomy.length / 4, `${out.length} bytes`);
    assert.deepEqual(texts(out), ['A', 'B']);
    assert.equal(new TextDecoder().decode(out.subarray(0, 8)), '%PDF-1.5');
  }
  assert.throws(() => engine.compress(roomy, { quality: 101, dpi: 150 }), { message: '图像压缩参数无效' });
  assert.throws(() => engine.compress(roomy, { quality: 60, dpi: 10 }), { message: '图像压缩参数无效' });
});

test('merge copes with inputs that grow memory while they are copied in', () => {
  const filler = 'x'.repeat(12 << 20);
  const big = (label) => pagesPdf([{ content: showText(label) }], { objects: { 90: stream(filler) } });
  const files = [big('first'), big('second')];
  const before = x.memory.buffer.byteLength;
  const merged = engine.merge(files);
  assert.ok(x.memory.buffer.byteLength > before + files[0].length);
  assert.deepEqual(engine.parse(merged).page_list.map((p) => p.text), ['first', 'second']);
});

test('an allocation that cannot be met traps; the instance stays usable', () => {
  assert.throws(() => x.kwSR_alloc(0xFFFFFFF0), WebAssembly.RuntimeError);
  assert.equal(engine.parse(simplePdf(1)).pages, 1);
});

test('inputs outside memory trap without touching either buffer', () => {
  const pdf = simplePdf(1);
  engine.parse(pdf);
  const result = engine.result();
  const error = engine.error();
  const end = x.memory.buffer.byteLength;
  assert.throws(() => x.kwSR_pdf_parse(end - 8, 64), WebAssembly.RuntimeError);
  assert.throws(() => x.kwSR_pdf_split(0, 10, 1, 1), WebAssembly.RuntimeError);
  assert.deepEqual(engine.result(), result);
  assert.equal(engine.error(), error);
  // The instance stays usable.
  assert.equal(engine.parse(pdf).pages, 1);
});

test('a document opened once answers summary, texts and raw renders by handle', () => {
  const file = pagesPdf([{ content: showText('A') }, { mediaBox: '[0 0 200 100]', content: '0 0 1 rg 0 0 100 50 re f' }],
    { title: 'Kept' });
  const { handle, summary } = engine.open(file);
  assert.ok(handle > 0);
  assert.deepEqual(summary, { pages: 2, title: 'Kept',
    page_list: [{ w: 612, h: 792, rotate: 0 }, { w: 200, h: 100, rotate: 0 }], repaired: false, encrypted: false });
  assert.deepEqual(engine.summary(handle), summary);
  assert.deepEqual([engine.pageText(handle, 0), engine.pageText(handle, 1)], ['A', '']);

  // The raw pixels are the PNG's pixels: blue in the lower left quarter.
  const image = engine.renderRgba(handle, 1, 1);
  assert.deepEqual([image.width, image.height, image.rgba.length], [200, 100, 200 * 100 * 4]);
  const at = (x, y) => [...image.rgba.subarray(4 * (y * 200 + x), 4 * (y * 200 + x) + 4)];
  assert.deepEqual([at(10, 90), at(150, 10)], [[0, 0, 255, 255], [255, 255, 255, 255]]);
  assert.deepEqual(pngSize(engine.render(file, 1, 1)), [200, 100]);
  assert.deepEqual(Object.keys(engine.renderRgba(handle, 0, 0.5)).length, 3);

  // Two documents stay apart; closing one leaves the other.
  const other = engine.open(simplePdf(3));
  assert.notEqual(other.handle, handle);
  assert.equal(engine.pageText(other.handle, 2), 'Page 3');
  engine.close(handle);
  assert.equal(engine.pageText(other.handle, 0), 'Page 1');
  engine.close(other.handle);
});

test('handle calls fail with clear messages and leave the result in place', () => {
  const { handle } = engine.open(simplePdf(2));
  const result = engine.result();
  const cases = [
    ['text past the end', () => engine.pageText(handle, 2), '页码超出范围'],
    ['render at index -1', () => engine.renderRgba(handle, -1, 1), '页码超出范围'],
    ['unknown handle', () => engine.pageText(handle + 1000, 0), '文档句柄无效'],
    ['handle 0', () => engine.summary(0), '文档句柄无效'],
  ];
  for (const [name, run, message] of cases) failsWith(run, message, name);
  assert.deepEqual(engine.result(), result);
  engine.close(handle);
  failsWith(() => engine.close(handle), '文档句柄无效', 'closed twice');
  failsWith(() => engine.renderRgba(handle, 0, 1), '文档句柄无效', 'render after close');
  for (const [name, file, message] of loaderCases) failsWith(() => engine.open(file), message, name);
});

test('reading page after page through a handle holds a few MiB of content, not the file twice', async () => {
  const fresh = await loadEngine();
  // 24 pages of about 1 MiB of content each.
  const pad = ' '.repeat(1 << 20);
  const file = pagesPdf(Array.from({ length: 24 }, (_, i) => ({ content: showText(`p${i + 1}`) + pad })));
  const { handle } = fresh.open(file);
  const opened = fresh.x.memory.buffer.byteLength;
  for (let i = 0; i < 24; i++) assert.equal(fresh.pageText(handle, i), `p${i + 1}`);
  for (let i = 0; i < 24; i++) fresh.renderRgba(handle, i, 0.1);
  const grown = fresh.x.memory.buffer.byteLength - opened;
  assert.ok(grown < file.length / 2, `reading every page grew memory by ${grown} for a file of ${file.length}`);
  fresh.close(handle);
});

test('an open document holds one copy of its file, and closing or failing frees it', async () => {
  const fresh = await loadEngine();
  const filler = 'x'.repeat(8 << 20);
  const big = pagesPdf([{ content: showText('big') }], { objects: { 90: stream(filler) } });
  const handles = [];
  for (let i = 0; i < 16; i++) handles.push(fresh.open(simplePdf(1)).handle);
  failsWith(() => fresh.open(simplePdf(1)), '打开的文档过多', 'seventeenth');
  handles.forEach((h) => fresh.close(h));
  // The document keeps the block the file was copied into, no second copy.
  const empty = fresh.x.memory.buffer.byteLength;
  const first = fresh.open(big).handle;
  const grown = fresh.x.memory.buffer.byteLength - empty;
  assert.ok(grown < 1.25 * big.length, `open grew memory by ${grown} for a file of ${big.length}`);
  fresh.renderRgba(first, 0, 1);
  fresh.close(first);
  // Open and close the big file repeatedly, and fail to open big files: the
  // module frees the block each time, so memory stays within one more file
  // of what the first round needed.
  const settled = fresh.x.memory.buffer.byteLength;
  const blank = new Uint8Array(big.length).fill(0x20);  // nothing to read or rebuild
  for (let i = 0; i < 8; i++) {
    const h = fresh.open(big).handle;
    assert.equal(fresh.pageText(h, 0), 'big');
    fresh.renderRgba(h, 0, 1);
    fresh.close(h);
    failsWith(() => fresh.open(blank), '未找到 startxref', 'blank');
  }
  assert.ok(fresh.x.memory.buffer.byteLength <= settled + big.length,
    `${fresh.x.memory.buffer.byteLength} after the rounds, ${settled} after the first`);
});

// Files copied in and described by address and length tables, as the
// worker does for the calls that take several files.
function withFiles(files, run) {
  const ptrs = files.map((f) => engine.copyIn(f));
  const tables = [u32s(ptrs), u32s(files.map((f) => f.length))].map((t) => engine.copyIn(t));
  try {
    return run(tables[0], tables[1]);
  } finally {
    files.forEach((f, i) => x.kwSR_free(ptrs[i], f.length));
    tables.forEach((t) => x.kwSR_free(t, 4 * files.length));
  }
}
const run = (invoke) => {
  if (invoke() !== 0) throw new EngineError(engine.error());
  return engine.result();
};

test('organise, page lists, pictures to PDF and properties through the exports', () => {
  const abc = pagesPdf(['A', 'B', 'C'].map((t) => ({ content: showText(t) })));
  const two = pagesPdf(['X', 'Y'].map((t) => ({ content: showText(t) })));
  const organise = (files, picks) => withFiles(files, (ptrs, lens) => {
    const none = files.map(() => new Uint8Array(0));
    return withFiles(none, (pw, pwLens) => {
      const table = engine.copyIn(u32s(picks.flat()));
      try { return run(() => x.kwSR_pdf_organise(ptrs, lens, pw, pwLens, files.length, table, picks.length)); }
      finally { x.kwSR_free(table, 12 * picks.length); }
    });
  });
  const out = engine.parse(organise([abc, two], [[0, 3, 0], [1, 2, 90], [0, 1, 0], [0, 3, 180]]));
  assert.deepEqual(out.page_list.map((p) => [p.text.trim(), p.rotate]), [['C', 0], ['Y', 90], ['A', 0], ['C', 180]]);
  for (const [picks, message] of [[[], '所选范围没有页面'], [[[2, 1, 0]], '没有文档'], [[[0, 4, 0]], '页码超出范围'],
    [[[0, 1, 45]], '旋转角度必须是 90 的倍数']]) {
    failsWith(() => organise([abc, two], picks), message, message);
  }

  const pageList = (text, count) => JSON.parse(new TextDecoder().decode(
    engine.call([utf8(text)], ([p]) => x.kwSR_page_list(p, utf8(text).length, count))));
  assert.deepEqual(pageList('3，1-2,5-4', 5), [3, 1, 2, 5, 4]);
  failsWith(() => pageList('1,x', 5), '页码列表无效：x');
  failsWith(() => pageList('6', 5), '页码超出范围');

  const pictures = (files, size) => withFiles(files, (ptrs, lens) => run(() => x.kwSR_images_to_pdf(ptrs, lens, files.length, size)));
  failsWith(() => pictures([], 0), '没有图片');
  failsWith(() => pictures([latin1('GIF89a')], 1), '第 1 个图片不是 JPEG 或 PNG 文件');

  const props = (file) => JSON.parse(new TextDecoder().decode(engine.call([file, new Uint8Array(0)], ([f, w]) =>
    x.kwSR_pdf_properties(f, file.length, w, 0))));
  const setProps = (file, fields, quick) => withFiles(fields.map(utf8), (ptrs, lens) =>
    engine.call([file, new Uint8Array(0)], ([f, w]) => x.kwSR_pdf_set_properties(f, file.length, w, 0, ptrs, lens, quick)));
  const fields = ['标题', 'Ann', '', 'k', '', '', '2026-01-05T09:00:00+08:00', ''];
  for (const quick of [1, 0]) {
    const saved = setProps(abc, fields, quick);
    assert.equal(Buffer.from(saved.subarray(0, abc.length)).equals(Buffer.from(abc)), quick === 1);
    assert.deepEqual(props(saved), { title: '标题', author: 'Ann', subject: '', keywords: 'k', creator: '', producer: '',
      created: '2026-01-05T09:00:00+08:00', modified: '', xmp: true, encrypted: false });
  }
  failsWith(() => setProps(abc, ['', '', '', '', '', '', '', 'soon'], 0), '日期格式无效：soon');
});
