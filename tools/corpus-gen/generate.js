// Writes the corpus files made by JavaScript PDF writers: jsPDF, pdf-lib and
// PDFKit, each a text page, a vector page and an image page (in that order,
// so page 1 of each file is one kind). Dates and IDs are fixed so every run
// writes the same bytes.
//   node generate.js OUT_DIR PHOTO.jpg CJK_FONT.ttc
'use strict';
const fs = require('fs');
const path = require('path');

const [outDir, photoPath, cjkFont] = process.argv.slice(2);
if (!outDir || !photoPath || !cjkFont) {
  console.error('usage: node generate.js OUT_DIR PHOTO.jpg CJK_FONT.ttc');
  process.exit(2);
}
const FIXED_DATE = new Date(Date.UTC(2024, 0, 2, 3, 4, 5));
const photo = fs.readFileSync(photoPath);

const LINES = [
  'The quick brown fox jumps over the lazy dog.',
  'Pack my box with five dozen liquor jugs, then ship it.',
  'Numbers 0123456789 and symbols: (a+b)*c = 42; 50% off!',
  'Sphinx of black quartz, judge my vow while waltzing.',
];

function writeJsPdf() {
  const { jsPDF } = require('jspdf');
  const doc = new jsPDF({ unit: 'pt', format: 'letter', compress: true });
  doc.setProperties({ title: 'jsPDF corpus file', author: 'corpus' });
  doc.setCreationDate(FIXED_DATE);
  doc.setFileId('00112233445566778899AABBCCDDEEFF');
  doc.setFont('helvetica', 'bold').setFontSize(20).text('jsPDF text page', 72, 80);
  doc.setFont('times', 'normal').setFontSize(12);
  LINES.forEach((line, i) => doc.text(line, 72, 120 + 18 * i));
  doc.setFont('courier', 'normal').text('monospaced: for (i = 0; i < 10; ++i)', 72, 220);

  doc.addPage('a4', 'landscape');
  doc.setDrawColor(200, 30, 30).setLineWidth(4).rect(60, 60, 200, 120);
  doc.setFillColor(30, 90, 200).circle(420, 140, 70, 'F');
  doc.setDrawColor(0).setLineWidth(1.5).line(60, 260, 700, 420);
  doc.setFillColor(40, 160, 60).triangle(500, 300, 640, 300, 570, 480, 'FD');

  doc.addPage('letter', 'portrait');
  doc.addImage(photo, 'JPEG', 72, 72, 400, 300);
  return Buffer.from(doc.output('arraybuffer'));
}

async function writePdfLib() {
  const { PDFDocument, StandardFonts, rgb, degrees } = require('pdf-lib');
  const doc = await PDFDocument.create();
  doc.setTitle('pdf-lib corpus file');
  doc.setAuthor('corpus');
  doc.setProducer('pdf-lib');
  doc.setCreationDate(FIXED_DATE);
  doc.setModificationDate(FIXED_DATE);
  const helvetica = await doc.embedFont(StandardFonts.Helvetica);
  const times = await doc.embedFont(StandardFonts.TimesRoman);

  const text = doc.addPage([595.28, 841.89]);
  text.drawText('pdf-lib text page', { x: 60, y: 780, size: 22, font: helvetica });
  LINES.forEach((line, i) => text.drawText(line, { x: 60, y: 740 - 18 * i, size: 12, font: times }));

  const vector = doc.addPage([612, 792]);
  vector.setRotation(degrees(90));
  vector.drawRectangle({ x: 50, y: 500, width: 250, height: 150, color: rgb(0.9, 0.6, 0.1),
                         borderColor: rgb(0, 0, 0), borderWidth: 3 });
  vector.drawCircle({ x: 420, y: 300, size: 100, color: rgb(0.2, 0.4, 0.8), opacity: 0.5 });
  vector.drawSvgPath('M 0 0 C 60 -120 180 -120 240 0 L 240 80 Z', { x: 100, y: 400,
                     borderColor: rgb(0.8, 0, 0), borderWidth: 4 });

  const image = doc.addPage([612, 792]);
  const jpg = await doc.embedJpg(photo);
  image.drawImage(jpg, { x: 100, y: 300, width: 400, height: 300 });
  return Buffer.from(await doc.save({ useObjectStreams: true }));
}

function writePdfKit() {
  const PDFDocument = require('pdfkit');
  return new Promise((resolve) => {
    const doc = new PDFDocument({ size: 'A4', autoFirstPage: false, compress: true,
      info: { Title: 'PDFKit 语料文件', Author: 'corpus', CreationDate: FIXED_DATE, ModDate: FIXED_DATE } });
    const chunks = [];
    doc.on('data', (c) => chunks.push(c));
    doc.on('end', () => resolve(Buffer.concat(chunks)));

    doc.addPage();
    doc.font('Helvetica-Bold').fontSize(20).text('PDFKit text page', 72, 72);
    doc.font('Times-Roman').fontSize(12).moveDown();
    for (const line of LINES) doc.text(line);
    doc.moveDown().font(cjkFont, 'WenQuanYiMicroHei').fontSize(14)
       .text('中文段落：敏捷的棕色狐狸跳过了懒狗。PDF 文件阅读测试。');

    doc.addPage({ size: 'A5', layout: 'landscape' });
    doc.lineWidth(5).strokeColor('#c02020').roundedRect(40, 40, 200, 120, 18).stroke();
    doc.circle(400, 160, 80).fillOpacity(0.6).fill('#2060c0');
    doc.fillOpacity(1).polygon([60, 300], [200, 220], [320, 380]).lineWidth(2).fillAndStroke('#30a040', '#000');
    doc.moveTo(350, 300).bezierCurveTo(400, 200, 500, 400, 560, 300).dash(6, { space: 4 }).stroke();

    doc.addPage({ size: 'A4' });
    doc.image(photo, 72, 72, { width: 400 });
    doc.end();
  });
}

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  fs.writeFileSync(path.join(outDir, 'jspdf.pdf'), writeJsPdf());
  fs.writeFileSync(path.join(outDir, 'pdf-lib.pdf'), await writePdfLib());
  fs.writeFileSync(path.join(outDir, 'pdfkit.pdf'), await writePdfKit());
}

main().catch((err) => { console.error(err); process.exit(1); });
