// Writes sample.pdf, the one-page document the engine test page loads.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { makePdf, textPage } = require('./pdf_fixture');

const pdf = makePdf({
  title: 'TamsikPDF Sample',
  pages: [textPage('TamsikPDF sample', 'One page, written by our own script.', 420, 297)],
});
fs.writeFileSync(path.join(__dirname, '..', 'sample.pdf'), pdf);
