// Writes small, valid PDF files with exact cross-reference offsets: the sample
// document and the test fixtures.
'use strict';

// pages: [{ content, w, h, rotate }] (content: the page's content stream text);
// title: optional document title (ASCII); outline: optional bookmarks
// [{ title (ASCII), page (1-based), children }].
function makePdf({ pages, title, outline }) {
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
  // Siblings get their numbers first so Prev and Next can name them.
  const addOutline = (items, parent) => {
    const numbers = items.map(() => add(null));
    items.forEach((item, i) => {
      const kids = item.children?.length ? addOutline(item.children, numbers[i]) : null;
      objects[numbers[i] - 1] = `<< /Title (${item.title}) /Parent ${parent} 0 R /Dest [${kidsOf(item.page)} 0 R /Fit]` +
        (i > 0 ? ` /Prev ${numbers[i - 1]} 0 R` : '') + (i + 1 < items.length ? ` /Next ${numbers[i + 1]} 0 R` : '') +
        (kids ? ` /First ${kids[0]} 0 R /Last ${kids[kids.length - 1]} 0 R /Count ${kids.length}` : '') + ' >>';
    });
    return numbers;
  };
  const kidsOf = (page) => kids[page - 1];
  let outlines = 0;
  if (outline?.length) {
    outlines = add(null);
    const top = addOutline(outline, outlines);
    objects[outlines - 1] = `<< /Type /Outlines /First ${top[0]} 0 R /Last ${top[top.length - 1]} 0 R /Count ${top.length} >>`;
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R${outlines ? ` /Outlines ${outlines} 0 R` : ''} >>`;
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
