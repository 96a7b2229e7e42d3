// PDF fixtures for the browser tests.
'use strict';
const { makePdf, textPage } = require('../tools/pdf_fixture.js');

// Small pages keep renders quick.
const W = 298, H = 421;
const pdf = (name, pages, title, outline) => ({
  name,
  buffer: makePdf({ title, outline, pages: pages.map((t, i) => (t === null ? { w: W, h: H, content: '0 0 1 rg 40 40 200 200 re f' }
    : textPage(t, `page ${i + 1} of ${name}`, W, H))) }),
});

// A one-page PDF of exactly n bytes (a comment in the page's content fills it).
function sizedPdf(name, n) {
  const make = (k) => makePdf({ pages: [{ w: W, h: H, content: k > 0 ? '%' + 'x'.repeat(k - 1) : '' }] });
  const base = make(0).length;
  for (let k = Math.max(0, n - base - 12); k <= n - base; k++) {
    const buffer = make(k);
    if (buffer.length === n) return { name, buffer };
  }
  throw new Error(`no PDF of ${n} bytes`);
}

// Two pages of Latin and Chinese lines (Helvetica, and a CJK font with a
// ToUnicode map so every reader finds the same text), a link on page 1 to the
// top of page 2 and one to a web address, each on a line of its own. Page
// size 400 x 300.
function wordsPdf() {
  const lines = [
    [['Quick brown foxes jump', 20, 40, 250], ['中文字体测试', 20, 40, 200], ['Lazy dogs sleep here', 20, 40, 150],
      ['Go to page two', 14, 40, 90], ['Visit example', 14, 220, 60]],
    [['Second page words', 20, 40, 250], ['第二页的中文', 20, 40, 200], ['Final line here', 20, 40, 150]],
  ];
  const cjk = [...new Set(lines.flat().map((l) => l[0]).join('').split('').filter((c) => c.charCodeAt(0) > 0x2e80))];
  const hex = (c) => c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0');
  const toUnicode = ['/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /KwUni def /CMapType 2 def',
    '1 begincodespacerange <0000> <FFFF> endcodespacerange', `${cjk.length} beginbfchar`,
    ...cjk.map((c) => `<${hex(c)}> <${hex(c)}>`), 'endbfchar endcmap CMapName currentdict /CMap defineresource pop end end'].join('\n');
  const show = ([text, size, x, y]) => (/[\u2e80-\u9fff]/.test(text)
    ? `BT /F2 ${size} Tf ${x} ${y} Td <${[...text].map(hex).join('')}> Tj ET`
    : `BT /F1 ${size} Tf ${x} ${y} Td (${text}) Tj ET`);
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> /Contents 8 0 R /Annots [10 0 R 11 0 R] >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> /Contents 9 0 R >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
    '<< /Type /Font /Subtype /Type0 /BaseFont /SimSun /Encoding /Identity-H /ToUnicode 7 0 R /DescendantFonts [<< /Type /Font ' +
      '/Subtype /CIDFontType2 /BaseFont /SimSun /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> ' +
      '/DW 1000 /CIDToGIDMap /Identity /FontDescriptor << /Type /FontDescriptor /FontName /SimSun /Flags 4 /FontBBox [0 -140 1000 880] ' +
      '/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >> >>] >>',
    `<< /Length ${Buffer.byteLength(toUnicode)} >>\nstream\n${toUnicode}\nendstream`,
    ...lines.map((page) => { const c = page.map(show).join('\n'); return `<< /Length ${Buffer.byteLength(c, 'latin1')} >>\nstream\n${c}\nendstream`; }),
    '<< /Type /Annot /Subtype /Link /Rect [38 84 150 104] /Border [0 0 0] /Dest [4 0 R /XYZ 0 300 null] >>',
    '<< /Type /Annot /Subtype /Link /Rect [218 54 320 74] /Border [0 0 0] /A << /S /URI /URI (https://example.com/kw) >> >>',
  ];
  let out = '%PDF-1.7\n';
  const offsets = objects.map((body, i) => { const at = out.length; out += `${i + 1} 0 obj\n${body}\nendobj\n`; return at; });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  offsets.forEach((o) => { out += `${String(o).padStart(10, '0')} 00000 n \n`; });
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return { name: 'words.pdf', buffer: Buffer.from(out, 'latin1'),
    // The links as the engine describes them (page coordinates, y down).
    links: [[{ r: [38, 196, 150, 216], kind: 'goto', page: 1, view: { fit: 'XYZ', x: 0, y: 0, zoom: null } },
      { r: [218, 196, 320, 216], kind: 'uri', uri: 'https://example.com/kw' }], []] };
}

module.exports = {
  sizedPdf,
  words: wordsPdf(),
  W, H,
  // Three pages; page 2 has no text at all.
  threePages: pdf('three.pdf', ['Alpha page', null, 'Gamma page'], 'Reader Fixture'),
  sixPages: pdf('six.pdf', ['P1', 'P2', 'P3', 'P4', 'P5', 'P6']),
  one: pdf('one.pdf', ['One']),
  two: pdf('two.pdf', ['Two A', 'Two B']),
  // A cover and three chapters (from pages 2, 4 and 5); A and C have a section each.
  book: pdf('book.pdf', ['Cover', 'A one', 'A two', 'B one', 'C one', 'C two'], 'Book Title', [
    { title: 'Chapter A', page: 2, children: [{ title: 'A.2', page: 3 }] },
    { title: 'Chapter B', page: 4 },
    { title: 'Chapter C', page: 5, children: [{ title: 'C.2', page: 6 }] },
  ]),
  // One landscape page stored turned a quarter clockwise (/Rotate 90), with
  // a red square in its own top-left corner.
  turned: { name: 'turned.pdf', buffer: makePdf({ pages: [{ w: 240, h: 120, rotate: 90, content: '1 0 0 rg 0 60 60 60 re f' }] }) },
  notPdf: { name: 'notes.txt', buffer: Buffer.from('just text\n') },
  brokenPdf: { name: 'broken.pdf', buffer: Buffer.from('%PDF-1.4\nthis is not a PDF body\n') },
};
