// PDF fixtures for the browser tests.
'use strict';
const { makePdf, textPage } = require('../tools/pdf_fixture.js');

// Small pages keep renders quick.
const W = 298, H = 421;
const pdf = (name, pages, title) => ({
  name,
  buffer: makePdf({ title, pages: pages.map((t, i) => (t === null ? { w: W, h: H, content: '0 0 1 rg 40 40 200 200 re f' }
    : textPage(t, `page ${i + 1} of ${name}`, W, H))) }),
});

module.exports = {
  W, H,
  // Three pages; page 2 has no text at all.
  threePages: pdf('three.pdf', ['Alpha page', null, 'Gamma page'], 'Reader Fixture'),
  sixPages: pdf('six.pdf', ['P1', 'P2', 'P3', 'P4', 'P5', 'P6']),
  one: pdf('one.pdf', ['One']),
  two: pdf('two.pdf', ['Two A', 'Two B']),
  // One landscape page stored turned a quarter clockwise (/Rotate 90), with
  // a red square in its own top-left corner.
  turned: { name: 'turned.pdf', buffer: makePdf({ pages: [{ w: 240, h: 120, rotate: 90, content: '1 0 0 rg 0 60 60 60 re f' }] }) },
  notPdf: { name: 'notes.txt', buffer: Buffer.from('just text\n') },
  brokenPdf: { name: 'broken.pdf', buffer: Buffer.from('%PDF-1.4\nthis is not a PDF body\n') },
};
