// Stand-in faces for fonts a file does not embed: the worker fetches each
// face from fonts/ once, on first need, and the page gets the image drawn
// with it; a face that cannot be fetched is not asked for again.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startPage, HAS_ENGINE, WEB } = require('./harness.js');

// `font`: a standard font's name or a whole font dictionary; `text`: a literal's
// bytes, or a hex string as written.
function pdfWith(font, text) {
  const shown = text.startsWith('<') ? text : `(${text})`;
  const content = `BT /F1 40 Tf 10 20 Td ${shown} Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 80] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
    font.startsWith('<<') ? font : `<< /Type /Font /Subtype /Type1 /BaseFont /${font} >>`,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let out = '%PDF-1.7\n';
  const offsets = objects.map((body, i) => { const at = out.length; out += `${i + 1} 0 obj\n${body}\nendobj\n`; return at; });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  offsets.forEach((o) => { out += `${String(o).padStart(10, '0')} 00000 n \n`; });
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

test('fonts a file does not embed are fetched once and drawn', { skip: !HAS_ENGINE && 'web/zoror.wasm is not built' }, async (t) => {
  const env = await startPage();
  t.after(() => env.close());
  const fetched = {};
  await env.context.route(`${env.origin}/fonts/*`, (route) => {
    const name = path.basename(new URL(route.request().url()).pathname);
    fetched[name] = (fetched[name] || 0) + 1;
    if (name === 'StandardSymbolsPS.t1') return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ contentType: 'font/ttf', body: fs.readFileSync(path.join(WEB, 'fonts', name)) });
  });
  await env.context.route(`${env.origin}/glue.html`, (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!DOCTYPE html><script src="wasm_glue.js"></script>' }));
  await env.page.goto(`${env.origin}/glue.html`);

  const helvetica = pdfWith('Helvetica', 'Helvetica');
  const symbol = pdfWith('Symbol', 'abg');
  const pngs = await env.page.evaluate(async ([a, b]) => {
    const g = window.__kwwasm;
    await g.init('zoror.wasm');
    const out = [];
    for (const file of [a, a, b, b]) out.push(Array.from(await g.render(new Uint8Array(file), 0, 1)));
    return out;
  }, [Array.from(helvetica), Array.from(symbol)]);

  assert.deepEqual(fetched, { 'NimbusSans-Regular.t1': 1, 'StandardSymbolsPS.t1': 1 });
  assert.deepEqual(pngs[0], pngs[1]);
  // The same image as the module draws with that face handed over, not the built-in glyphs.
  const { loadEngine } = await import('../../engine-abi/tests/engine.mjs');
  const engine = await loadEngine(path.join(WEB, 'zoror.wasm'));
  const builtin = Array.from(engine.render(new Uint8Array(helvetica), 0, 1));
  engine.addFont('NimbusSans-Regular.t1', fs.readFileSync(path.join(WEB, 'fonts', 'NimbusSans-Regular.t1')));
  assert.notDeepEqual(pngs[0], builtin);
  assert.deepEqual(pngs[0], Array.from(engine.render(new Uint8Array(helvetica), 0, 1)));
  // Without its face the Symbol page still renders (built-in glyphs).
  assert.ok(pngs[2].length > 0);
  assert.deepEqual(pngs[2], pngs[3]);
});

// 中 comes from the CJK face (its CID from the encoding's data file); the A,
// which that face lacks, from a Latin face the first one made the engine
// want: two rounds of fetching for one render.
test('a CJK font fetches its face, then the Latin face for its letters', { skip: !HAS_ENGINE && 'web/zoror.wasm is not built' }, async (t) => {
  const env = await startPage();
  t.after(() => env.close());
  const fetched = {};
  await env.context.route(`${env.origin}/fonts/*`, (route) => {
    const name = path.basename(new URL(route.request().url()).pathname);
    fetched[name] = (fetched[name] || 0) + 1;
    return route.fulfill({ contentType: 'font/ttf', body: fs.readFileSync(path.join(WEB, 'fonts', name)) });
  });
  await env.context.route(`${env.origin}/glue.html`, (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!DOCTYPE html><script src="wasm_glue.js"></script>' }));
  await env.page.goto(`${env.origin}/glue.html`);

  const simsun = pdfWith('<< /Type /Font /Subtype /Type0 /BaseFont /SimSun /Encoding /UniGB-UCS2-H /DescendantFonts ' +
    '[<< /Type /Font /Subtype /CIDFontType2 /BaseFont /SimSun /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) ' +
    '/Supplement 2 >> /FontDescriptor << /Type /FontDescriptor /FontName /SimSun /Flags 2 >> >>] >>', '<4E2D0041>');
  const png = await env.page.evaluate(async (file) => {
    const g = window.__kwwasm;
    await g.init('zoror.wasm');
    return Array.from(await g.render(new Uint8Array(file), 0, 1));
  }, Array.from(simsun));

  assert.deepEqual(fetched, { 'DroidSansFallbackFull.ttf': 1, 'LiberationSerif-Regular.ttf': 1, 'UniGB-UCS2-H.cmap': 1 });
  const { loadEngine } = await import('../../engine-abi/tests/engine.mjs');
  const engine = await loadEngine(path.join(WEB, 'zoror.wasm'));
  for (const name of ['DroidSansFallbackFull.ttf', 'LiberationSerif-Regular.ttf', 'UniGB-UCS2-H.cmap'])
    engine.addFont(name, fs.readFileSync(path.join(WEB, 'fonts', name)));
  assert.deepEqual(png, Array.from(engine.render(new Uint8Array(simsun), 0, 1)));
});

// 中文 in GBK under a font without ToUnicode: the text is read once the
// encoding's data file and the collection's table (fetched once each) are in.
test('text of a CJK encoding fetches its data files first', { skip: !HAS_ENGINE && 'web/zoror.wasm is not built' }, async (t) => {
  const env = await startPage();
  t.after(() => env.close());
  const fetched = {};
  await env.context.route(`${env.origin}/fonts/*`, (route) => {
    const name = path.basename(new URL(route.request().url()).pathname);
    fetched[name] = (fetched[name] || 0) + 1;
    return route.fulfill({ contentType: 'application/octet-stream', body: fs.readFileSync(path.join(WEB, 'fonts', name)) });
  });
  await env.context.route(`${env.origin}/glue.html`, (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!DOCTYPE html><script src="wasm_glue.js"></script>' }));
  await env.page.goto(`${env.origin}/glue.html`);

  const gbk = pdfWith('<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /GBK-EUC-H /DescendantFonts ' +
    '[<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) ' +
    '/Supplement 2 >> >>] >>', '<D6D0CEC4>');
  const texts = await env.page.evaluate(async (file) => {
    const g = window.__kwwasm;
    await g.init('zoror.wasm');
    const first = await g.parse(new Uint8Array(file));
    const again = await g.parse(new Uint8Array(file));
    return [first.page_list[0].text, again.page_list[0].text];
  }, Array.from(gbk));

  assert.deepEqual(texts.map((text) => text.trim()), ['中文', '中文']);
  assert.deepEqual(fetched, { 'GBK-EUC-H.cmap': 1, 'Adobe-GB1-UCS2.cmap': 1 });
});
