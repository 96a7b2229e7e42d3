// Small PDF files for the tests, written with exact cross-reference offsets.
// Bodies are byte strings: each character is one byte (latin1).

// objects: {number: body between "obj" and "endobj"}; trailer without Size.
export function buildPdf(objects, trailer = '<< /Root 1 0 R >>') {
  let out = '%PDF-1.4\n';
  const offsets = new Map();
  const numbers = Object.keys(objects).map(Number).sort((a, b) => a - b);
  for (const n of numbers) {
    offsets.set(n, out.length);
    out += `${n} 0 obj\n${objects[n]}\nendobj\n`;
  }
  const size = numbers.length ? numbers[numbers.length - 1] + 1 : 1;
  const xrefAt = out.length;
  out += `xref\n0 ${size}\n0000000000 65535 f \n`;
  for (let n = 1; n < size; n++) {
    out += offsets.has(n) ? `${String(offsets.get(n)).padStart(10, '0')} 00000 n \n` : '0000000000 65535 f \n';
  }
  out += `trailer\n${trailer.replace('<<', `<< /Size ${size}`)}\nstartxref\n${xrefAt}\n%%EOF\n`;
  return new Uint8Array(Buffer.from(out, 'latin1'));
}

export function stream(data, dict = '') {
  return `<< /Length ${data.length} ${dict} >>\nstream\n${data}\nendstream`;
}

// pages: [{content, mediaBox, rotate, extra}] -> catalog 1, tree 2, font 3,
// page i at 4 + 2i with its content stream at 5 + 2i; options.title adds Info.
export function pagesPdf(pages, options = {}) {
  const objects = {
    1: '<< /Type /Catalog /Pages 2 0 R >>',
    3: '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  };
  const kids = [];
  pages.forEach((page, i) => {
    const n = 4 + 2 * i;
    kids.push(`${n} 0 R`);
    const box = page.mediaBox ?? '[0 0 612 792]';
    const rotate = page.rotate === undefined ? '' : `/Rotate ${page.rotate}`;
    objects[n] = `<< /Type /Page /Parent 2 0 R /MediaBox ${box} ${rotate} ` +
      `/Resources << /Font << /F1 3 0 R >> >> /Contents ${n + 1} 0 R >>`;
    objects[n + 1] = stream(page.content ?? '', page.streamDict ?? '');
  });
  objects[2] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages.length} >>`;
  let trailer = '<< /Root 1 0 R >>';
  if (options.title !== undefined) {
    const info = 4 + 2 * pages.length;
    objects[info] = `<< /Title (${options.title}) >>`;
    trailer = `<< /Root 1 0 R /Info ${info} 0 R >>`;
  }
  return buildPdf({ ...objects, ...(options.objects ?? {}) }, trailer);
}

export const showText = (literal) => `BT /F1 24 Tf 72 700 Td (${literal}) Tj ET`;

// A document of `count` pages showing "Page N".
export function simplePdf(count, options = {}) {
  return pagesPdf(Array.from({ length: count }, (_, i) => ({ content: showText(`Page ${i + 1}`) })), options);
}
