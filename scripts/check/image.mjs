#!/usr/bin/env node
// Page images from `zoror render FILE N 1.5` against `mutool draw -r 108`
// (the same scale), as SSIM on grey images, for every corpus page the
// manifest marks as text, vector or image. The figures are grouped by
// producer and kind; the floors (floors/image.json) hold each group's mean
// SSIM over inked windows and over the whole page; neither may fall. Both images of every page are kept in
// OUT/<file>-p<N>.{ours,ref}.png for a look side by side.
//   node image.mjs [--corpus DIR] [--zoror PATH] [--out DIR] [--floors FILE]
//                  [--update-floors] [--jobs N] [--only TEXT] [--verbose]
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '..', '..');
const SCALE = 1.5;  // 108 dpi
const SIZE_SLACK = 2;  // pixels two renderers may round a page size apart

// A floor is {floor, tolerance}: a figure falls only below floor - tolerance,
// and the ratchet raises the floor to the figure - tolerance, never to the
// figure itself. The tolerance is the spread seen between machines with
// other fonts (each machine makes the corpus with its own tools); a bare
// number is a floor without one. New groups get the default for their key.
const TOLERANCE = { all: 0.002, ink: 0.003 };
const roundDown = (v) => Math.floor(v * 1000 + 1e-9) / 1000;
function floorAndTolerance(entry) {
  return typeof entry === 'object' ? [entry.floor, entry.tolerance || 0] : [entry, 0];
}
function ratchet(entry, figure, key) {
  const tolerance = typeof entry === 'object' ? entry.tolerance : TOLERANCE[key.split('/').pop()] ?? 0.005;
  const raised = roundDown(figure - tolerance);
  const floor = entry === undefined ? raised : Math.max(floorAndTolerance(entry)[0], raised);
  return { floor, tolerance };
}

function options(argv) {
  const opts = {
    corpus: path.join(ROOT, 'build', 'corpus'),
    zoror: path.join(ROOT, 'build', 'release', 'engine-abi', 'zoror'),
    out: null, floors: path.join(HERE, 'floors', 'image.json'),
    updateFloors: false, jobs: os.cpus().length || 2, only: '', verbose: false,
  };
  for (let i = 2; i < argv.length; ++i) {
    const arg = argv[i];
    const value = () => argv[++i];
    if (arg === '--corpus') opts.corpus = value();
    else if (arg === '--zoror') opts.zoror = value();
    else if (arg === '--out') opts.out = value();
    else if (arg === '--floors') opts.floors = value();
    else if (arg === '--update-floors') opts.updateFloors = true;
    else if (arg === '--jobs') opts.jobs = Number(value());
    else if (arg === '--only') opts.only = value();
    else if (arg === '--verbose') opts.verbose = true;
    else fail(`unknown argument ${arg}`);
  }
  opts.out ??= path.join(opts.corpus, '..', 'corpus-images');
  return opts;
}

function fail(message) {
  console.error(`FAIL: ${message}`);
  process.exit(1);
}

function run(command, args) {
  return new Promise((resolve) => {
    execFile(command, args, { timeout: 60_000, maxBuffer: 1 << 26 }, (error, stdout, stderr) => {
      resolve({ status: error ? (error.code ?? -1) : 0, stderr: String(stderr) });
    });
  });
}

function requireTool(tool) {
  const found = tool.includes('/') ? fs.existsSync(tool)
    : (process.env.PATH || '').split(':').some((dir) => fs.existsSync(path.join(dir, tool)));
  if (!found) fail(`${tool} is missing (scripts/install-deps.sh installs the tools; cmake --build --preset release --target zoror builds ours)`);
}

// --- PNG to grey ---------------------------------------------------------

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// 8-bit grey, grey+alpha, RGB and RGBA, not interlaced: what both renderers write.
export function decodePngGrey(bytes) {
  if (bytes.length < 8 || bytes.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let at = 8, width = 0, height = 0, depth = 0, type = 0, interlace = 0;
  const data = [];
  while (at + 8 <= bytes.length) {
    const length = bytes.readUInt32BE(at);
    const name = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (name === 'IHDR') {
      width = body.readUInt32BE(0); height = body.readUInt32BE(4);
      depth = body[8]; type = body[9]; interlace = body[12];
    } else if (name === 'IDAT') data.push(body);
    else if (name === 'IEND') break;
    at += 12 + length;
  }
  const channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[type];
  if (depth !== 8 || !channels || interlace) throw new Error(`PNG type ${type} depth ${depth} interlace ${interlace} is not read here`);
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const grey = new Float64Array(width * height);
  let previous = new Uint8Array(stride), row = new Uint8Array(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? row[i - channels] : 0, b = previous[i], c = i >= channels ? previous[i - channels] : 0;
      const predictor = filter === 0 ? 0 : filter === 1 ? a : filter === 2 ? b : filter === 3 ? (a + b) >> 1 : paeth(a, b, c);
      row[i] = (line[i] + predictor) & 255;
    }
    for (let x = 0, i = 0; x < width; ++x, i += channels) {
      const value = channels >= 3 ? 0.299 * row[i] + 0.587 * row[i + 1] + 0.114 * row[i + 2] : row[i];
      const alpha = channels === 2 ? row[i + 1] : channels === 4 ? row[i + 3] : 255;
      grey[y * width + x] = (value * alpha + 255 * (255 - alpha)) / 255;  // over white
    }
    [previous, row] = [row, previous];
  }
  return { width, height, grey };
}

// --- SSIM ------------------------------------------------------------------

function crop(image, width, height) {
  if (image.width === width && image.height === height) return image.grey;
  const grey = new Float64Array(width * height);
  for (let y = 0; y < height; ++y) grey.set(image.grey.subarray(y * image.width, y * image.width + width), y * width);
  return grey;
}

// Mean SSIM over 8x8 windows every 4 pixels, from summed-area tables:
// { all: over every window, ink: over the windows where either image has
// ink }. A blank page scores about 0.97 against a page of text on `all`;
// `ink` is the figure that tells them apart.
export function ssim(a, b, width, height) {
  const W = width + 1;
  const tables = Array.from({ length: 5 }, () => new Float64Array(W * (height + 1)));
  const [sa, sb, saa, sbb, sab] = tables;
  for (let y = 0; y < height; ++y) {
    let ra = 0, rb = 0, raa = 0, rbb = 0, rab = 0;
    for (let x = 0; x < width; ++x) {
      const p = a[y * width + x], q = b[y * width + x];
      ra += p; rb += q; raa += p * p; rbb += q * q; rab += p * q;
      const k = (y + 1) * W + x + 1, up = y * W + x + 1;
      sa[k] = sa[up] + ra; sb[k] = sb[up] + rb; saa[k] = saa[up] + raa; sbb[k] = sbb[up] + rbb; sab[k] = sab[up] + rab;
    }
  }
  const C1 = (0.01 * 255) ** 2, C2 = (0.03 * 255) ** 2, N = 64;
  const box = (t, x, y) => t[(y + 8) * W + x + 8] - t[y * W + x + 8] - t[(y + 8) * W + x] + t[y * W + x];
  const blank = (mean, variance) => mean > 250 && variance < 25;
  let total = 0, count = 0, inked = 0, inkCount = 0;
  for (let y = 0; y + 8 <= height; y += 4) {
    for (let x = 0; x + 8 <= width; x += 4) {
      const ma = box(sa, x, y) / N, mb = box(sb, x, y) / N;
      const va = box(saa, x, y) / N - ma * ma, vb = box(sbb, x, y) / N - mb * mb;
      const cov = box(sab, x, y) / N - ma * mb;
      const value = ((2 * ma * mb + C1) * (2 * cov + C2)) / ((ma * ma + mb * mb + C1) * (va + vb + C2));
      total += value;
      ++count;
      if (!blank(ma, va) || !blank(mb, vb)) {
        inked += value;
        ++inkCount;
      }
    }
  }
  return { all: count ? total / count : 1, ink: inkCount ? inked / inkCount : 1 };
}

// --- the check -------------------------------------------------------------

function loadManifest(opts) {
  const file = path.join(opts.corpus, 'manifest.tsv');
  if (!fs.existsSync(file)) fail(`no corpus at ${opts.corpus}: run scripts/corpus/build.sh ${opts.corpus}`);
  const [header, ...lines] = fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.trim());
  const keys = header.split('\t');
  const entries = lines.map((line) => Object.fromEntries(line.split('\t').map((v, i) => [keys[i], v])));
  const pages = [];
  for (const entry of entries) {
    entry.path = path.join(opts.corpus, 'files', entry.file);
    if (!fs.existsSync(entry.path)) fail(`${entry.path} is listed in the manifest but missing`);
    if (entry.kinds === '-' || !entry.file.includes(opts.only)) continue;
    // An encrypted copy draws as its twin: its first page is enough.
    const kinds = entry.kinds.split(',').slice(0, entry.variant.startsWith('encrypted') ? 1 : undefined);
    kinds.forEach((kind, i) => pages.push({ entry, page: i + 1, kind }));
  }
  if (!pages.length) fail('the manifest marks no pages to compare');
  return pages;
}

async function comparePage(opts, { entry, page, kind }) {
  const stem = path.join(opts.out, `${entry.file.replace(/\.pdf$/, '')}-p${page}`);
  const ours = `${stem}.ours.png`, ref = `${stem}.ref.png`;
  fs.rmSync(ours, { force: true });
  const password = entry.password ? ['--password', entry.password] : [];
  // mutool's image of a corpus page never changes: it is kept beside the corpus.
  const kept = path.join(opts.corpus, 'refs', `${path.basename(stem)}.mutool-r108.png`);
  const drawRef = async () => {
    if (fs.existsSync(kept)) return { status: 0 };
    fs.mkdirSync(path.dirname(kept), { recursive: true });
    const partial = `${kept}.${process.pid}.png`;
    const drawn = await run('mutool', ['draw', '-q', '-r', '108', '-c', 'rgb', '-p', entry.password, '-o', partial, entry.path, String(page)]);
    if (drawn.status === 0) fs.renameSync(partial, kept);
    return drawn;
  };
  const [mine, theirs] = await Promise.all([
    run(opts.zoror, ['render', ...password, entry.path, String(page), String(SCALE), '-o', ours]),
    drawRef(),
  ]);
  if (theirs.status === 0) {
    fs.rmSync(ref, { force: true });
    fs.symlinkSync(path.resolve(kept), ref);
  }
  const result = { entry, page, kind, ssim: 0, all: 0, note: '' };
  if (theirs.status !== 0) return { ...result, ssim: null, note: 'mutool cannot draw it' };
  if (mine.status !== 0 || !fs.existsSync(ours)) return { ...result, note: `zoror: ${mine.stderr.trim().split('\n')[0] || 'failed'}` };
  let a, b;
  try {
    a = decodePngGrey(fs.readFileSync(ours));
    b = decodePngGrey(fs.readFileSync(ref));
  } catch (error) {
    return { ...result, note: String(error.message) };
  }
  if (Math.abs(a.width - b.width) > SIZE_SLACK || Math.abs(a.height - b.height) > SIZE_SLACK)
    return { ...result, note: `size ${a.width}x${a.height} != ${b.width}x${b.height}` };
  const width = Math.min(a.width, b.width), height = Math.min(a.height, b.height);
  const { all, ink } = ssim(crop(a, width, height), crop(b, width, height), width, height);
  return { ...result, ssim: ink, all };
}

async function pool(items, jobs, work) {
  const results = new Array(items.length);
  let next = 0;
  await Promise.all(Array.from({ length: Math.max(1, jobs) }, async () => {
    while (next < items.length) {
      const i = next++;
      results[i] = await work(items[i]);
    }
  }));
  return results;
}

function printTable(title, headers, rows) {
  console.log(`\n${title}`);
  const widths = headers.map((h, i) => Math.max(String(h).length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => cells.map((c, i) => (i === 0 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join('  ');
  console.log(line(headers));
  console.log(widths.map((w) => '-'.repeat(w)).join('  '));
  rows.forEach((r) => console.log(line(r)));
}

async function main() {
  const opts = options(process.argv);
  requireTool('mutool');
  requireTool(opts.zoror);
  const pages = loadManifest(opts);
  fs.mkdirSync(opts.out, { recursive: true });
  const results = (await pool(pages, opts.jobs, (p) => comparePage(opts, p))).filter((r) => r.ssim !== null);
  if (!results.length) fail('mutool drew no corpus page');

  const groups = new Map();
  for (const r of results) {
    const key = `${r.entry.producer}/${r.kind}`;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(r);
  }
  const mean = (values) => values.reduce((s, v) => s + v, 0) / values.length;
  const figures = {};
  const rows = [...groups.keys()].sort().map((key) => {
    const rs = groups.get(key);
    figures[`${key}/ink`] = mean(rs.map((r) => r.ssim));
    figures[`${key}/all`] = mean(rs.map((r) => r.all));
    const [producer, kind] = key.split('/');
    return [producer, kind, rs.length, figures[`${key}/ink`].toFixed(3),
            Math.min(...rs.map((r) => r.ssim)).toFixed(3), figures[`${key}/all`].toFixed(3)];
  });
  printTable('page images against mutool draw -r 108 (grey SSIM), by producer and kind',
    ['producer', 'kind', 'pages', 'SSIM (ink)', 'lowest', 'SSIM (whole page)'], rows);
  for (const kind of ['text', 'vector', 'image']) {
    const rs = results.filter((r) => r.kind === kind);
    if (rs.length) console.log(`${kind}: ${rs.length} pages, SSIM ${mean(rs.map((r) => r.ssim)).toFixed(3)} (ink), ${mean(rs.map((r) => r.all)).toFixed(3)} (whole page)`);
  }
  for (const r of results)
    if (opts.verbose || r.note) console.log(`  ${r.entry.file} page ${r.page} (${r.kind}): ${r.ssim.toFixed(3)} ${r.note}`);
  console.log(`\nimages of each page: ${opts.out}`);

  if (opts.updateFloors) {
    if (opts.only) fail('--update-floors needs the whole corpus (drop --only)');
    const old = fs.existsSync(opts.floors) ? JSON.parse(fs.readFileSync(opts.floors, 'utf8')) : {};
    const floors = Object.fromEntries(Object.entries(figures).sort().map(([k, v]) => [k, ratchet(old[k], v, k)]));
    fs.mkdirSync(path.dirname(opts.floors), { recursive: true });
    fs.writeFileSync(opts.floors, JSON.stringify(floors, null, 1) + '\n');
    console.log(`\nfloors written to ${opts.floors}`);
    return;
  }
  if (!fs.existsSync(opts.floors)) fail(`${opts.floors} is missing (create it with --update-floors)`);
  const floors = JSON.parse(fs.readFileSync(opts.floors, 'utf8'));
  const below = [];
  for (const [key, floor] of Object.entries(floors)) {
    if (!(key in figures)) { if (!opts.only) below.push(`${key}: no pages any more`); continue; }
    const [f, tol] = floorAndTolerance(floor);
    if (figures[key] < f - tol - 1e-9) below.push(`${key}: ${figures[key].toFixed(3)} < floor ${f.toFixed(3)} - tolerance ${tol.toFixed(3)}`);
  }
  if (below.length) {
    console.log(`\nBELOW THE FLOOR (${opts.floors}):`);
    below.forEach((line) => console.log(`  ${line}`));
    fail(`${below.length} figures fell below the floor`);
  }
  const raised = Object.entries(floors).filter(([k, v]) => {
    if (!(k in figures)) return false;
    const [f, tol] = floorAndTolerance(v);
    return roundDown(figures[k] - tol) >= f + 0.001;
  }).length;
  console.log(`\nat or above the floor; ${raised} figures better than it${raised ? ' (raise it: image.mjs --update-floors)' : ''}`);
}

main().catch((error) => fail(error.stack || String(error)));
