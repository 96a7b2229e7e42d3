// Draws icon.png (512 x 512): a red gradient rounded square holding a white
// page with a folded corner and three text lines. Pure node (zlib for PNG).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

const N = 512;
const SS = 4; // samples per axis for edge smoothing

function insideRoundRect(x, y, x0, y0, x1, y1, r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  const cx = Math.min(Math.max(x, x0 + r), x1 - r);
  const cy = Math.min(Math.max(y, y0 + r), y1 - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

// Page outline minus its folded top-right corner.
function insidePage(x, y) {
  const x0 = 150, y0 = 104, x1 = 362, y1 = 408, fold = 70;
  if (!insideRoundRect(x, y, x0, y0, x1, y1, 18)) return false;
  return x - (x1 - fold) <= y - y0; // cut the corner along the diagonal
}
function insideFold(x, y) {
  const x1 = 362, y0 = 104, fold = 70;
  return x >= x1 - fold && y <= y0 + fold && x - (x1 - fold) <= y - y0 && x <= x1 && y >= y0;
}
function insideLine(x, y) {
  const rows = [[196, 250, 300], [196, 300, 316], [196, 350, 268]];
  return rows.some(([x0, yc, x1]) => insideRoundRect(x, y, x0, yc - 9, x1, yc + 9, 9));
}

function shade(x, y) {
  // 135° gradient #ef4444 -> #dc2626 (55%) -> #b91c1c
  const t = Math.min(1, Math.max(0, (x + y) / (2 * N)));
  const stops = [[0, [0xef, 0x44, 0x44]], [0.55, [0xdc, 0x26, 0x26]], [1, [0xb9, 0x1c, 0x1c]]];
  const i = t <= 0.55 ? 0 : 1;
  const [ta, ca] = stops[i], [tb, cb] = stops[i + 1];
  const f = (t - ta) / (tb - ta);
  return ca.map((c, k) => c + (cb[k] - c) * f);
}

function pixel(px, py) {
  let a = 0, r = 0, g = 0, b = 0;
  for (let sy = 0; sy < SS; sy++) {
    for (let sx = 0; sx < SS; sx++) {
      const x = px + (sx + 0.5) / SS, y = py + (sy + 0.5) / SS;
      if (!insideRoundRect(x, y, 16, 16, N - 16, N - 16, 112)) continue;
      let c = shade(x, y);
      if (insidePage(x, y) && insideFold(x, y)) c = [0xfc, 0xa5, 0xa5];
      else if (insidePage(x, y)) c = insideLine(x, y) ? [0xdc, 0x26, 0x26] : [255, 255, 255];
      r += c[0]; g += c[1]; b += c[2]; a += 1;
    }
  }
  if (a === 0) return [0, 0, 0, 0];
  return [r / a, g / a, b / a, (255 * a) / (SS * SS)].map(Math.round);
}

function crc32(buf) {
  let c, crc = 0xffffffff;
  for (const byte of buf) {
    c = (crc ^ byte) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

const raw = Buffer.alloc(N * (N * 4 + 1));
for (let y = 0; y < N; y++) {
  raw[y * (N * 4 + 1)] = 0;
  for (let x = 0; x < N; x++) {
    const p = pixel(x, y);
    for (let k = 0; k < 4; k++) raw[y * (N * 4 + 1) + 1 + x * 4 + k] = p[k];
  }
}
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(N, 0); ihdr.writeUInt32BE(N, 4);
ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0)),
]);
fs.writeFileSync(path.join(__dirname, '..', 'icon.png'), png);
