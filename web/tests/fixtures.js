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

module.exports = {
  sizedPdf,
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
