// Writes small, valid PDF files with exact cross-reference offsets: the sample
// document and the test fixtures.
'use strict';

// pages: [{ content, w, h, rotate }] (content: the page's content stream text);
// title: optional document title (ASCII).
function makePdf({ pages, title }) {
  const objects = []; // index i holds object number i + 1
  const add = (body) => { objects.push(body); return objects.length; };
  const catalog = add(null);
  const tree = add(null);
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  const kids = pages.map((p) => {
    const data = Buffer.from(p.content ?? '', 'latin1');
    const stream = add(Buffer.concat([
      Buffer.from(`<< /Length ${data.length} >>\nstream\n`), data, Buffer.from('\nendstream'),
    ]));
    return add(`<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 ${p.w ?? 595} ${p.h ?? 842}] ` +
      `/Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${stream} 0 R${p.rotate ? ` /Rotate ${p.rotate}` : ''} >>`);
  });
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R >>`;
  objects[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  const info = title ? add(`<< /Title (${title}) >>`) : 0;

  const chunks = [Buffer.from('%PDF-1.4\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  let offset = chunks[0].length;
  const offsets = objects.map((body, i) => {
    const at = offset;
    const buf = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), Buffer.from(body), Buffer.from('\nendobj\n')]);
    chunks.push(buf);
    offset += buf.length;
    return at;
  });
  const xref = [`xref\n0 ${objects.length + 1}\n`, '0000000000 65535 f \n',
    ...offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`)].join('');
  chunks.push(Buffer.from(xref + `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R` +
    (info ? ` /Info ${info} 0 R` : '') + ` >>\nstartxref\n${offset}\n%%EOF\n`));
  return Buffer.concat(chunks);
}

// A page with a heading, a line of body text and a red bar.
function textPage(heading, line, w = 595, h = 842) {
  const esc = (s) => s.replace(/[\\()]/g, (c) => '\\' + c);
  return {
    w, h,
    content: [
      '0.86 0.15 0.15 rg', `56 ${h - 96} ${w - 112} 10 re f`,
      '0 0 0 rg', 'BT', '/F1 28 Tf', `56 ${h - 150} Td`, `(${esc(heading)}) Tj`, 'ET',
      'BT', '/F1 14 Tf', `56 ${h - 190} Td`, `(${esc(line)}) Tj`, 'ET',
    ].join('\n'),
  };
}

module.exports = { makePdf, textPage };
