// A page turn in a large document as the reader does it: the document opened
// once (kwSR_doc_open) and each page rendered by handle into raw RGBA
// (kwSR_doc_render), against the render alone (the same page drawn from a
// one-page file cut out of it) and against the whole-file path the reader
// used before (kwSR_pdf_render: copy, parse and PNG per turn). Also the
// module's memory with the document open, after closing it, and after ten
// more open/close rounds. Medians after one warm-up; nothing is asserted.
//
// usage: node engine-abi/bench/turn.mjs [BUILD_DIR]
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { loadEngine } from '../tests/engine.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const build = resolve(root, process.argv[2] ?? 'build/release');
const wasm = join(build, 'engine-abi/zoror.wasm');
if (!existsSync(wasm)) throw new Error(`${wasm} is missing: build first`);
const data = join(root, 'build/abi-bench');
mkdirSync(data, { recursive: true });

// About 50 MB of text pages.
const bigPath = join(data, 'turn-8500.pdf');
if (!existsSync(bigPath) &&
    spawnSync('python3', [join(root, 'zoror-core/bench/make_large_pdf.py'), bigPath, '8500'], { stdio: 'inherit' }).status !== 0) {
  throw new Error('cannot make the large file');
}
const big = new Uint8Array(readFileSync(bigPath));
const SCALE = 96 / 72; // 100 % at a device pixel ratio of 1
const PAGES = [0, 1, 2, 4000, 8499];
const RUNS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (n) => (n / 1048576).toFixed(1);

function time(fn) {
  fn();
  const out = [];
  for (let i = 0; i < RUNS; i++) {
    const t = performance.now();
    fn();
    out.push(performance.now() - t);
  }
  return median(out);
}

const engine = await loadEngine(wasm);
const before = engine.x.memory.buffer.byteLength;
const { handle, summary } = engine.open(big);
const openMemory = engine.x.memory.buffer.byteLength;
console.log(`file: ${mib(statSync(bigPath).size)} MiB, ${summary.pages} pages`);

let turnTotal = 0;
let aloneTotal = 0;
for (const page of PAGES) {
  const turn = time(() => engine.renderRgba(handle, page, SCALE));
  const single = engine.split(big, page + 1, page + 1);
  const one = engine.open(single).handle;
  const alone = time(() => engine.renderRgba(one, 0, SCALE));
  engine.close(one);
  const whole = time(() => engine.render(big, page, SCALE));
  turnTotal += turn;
  aloneTotal += alone;
  console.log(`page ${String(page + 1).padStart(5)}: turn ${turn.toFixed(1).padStart(7)} ms  render alone ` +
    `${alone.toFixed(1).padStart(7)} ms  ratio ${(turn / alone).toFixed(2)}  (whole-file render+PNG ${whole.toFixed(0)} ms)`);
}
console.log(`page turn / render alone over ${PAGES.length} pages: ${(turnTotal / aloneTotal).toFixed(2)} (target ≤ 1.2)`);

engine.close(handle);
const closedMemory = engine.x.memory.buffer.byteLength;
for (let i = 0; i < 10; i++) {
  const h = engine.open(big).handle;
  engine.renderRgba(h, i * 800, SCALE);
  engine.close(h);
}
console.log(`module memory: ${mib(before)} MiB before, ${mib(openMemory)} MiB with the document open, ` +
  `${mib(closedMemory)} MiB after closing, ${mib(engine.x.memory.buffer.byteLength)} MiB after 10 more open/close rounds`);
