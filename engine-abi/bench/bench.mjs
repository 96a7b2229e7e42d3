// Times the engine module (in Node) against the native `zoror` tool on the
// same large files, and the parse of a 2,000-page text document against
// pdf.js, `mutool draw -F txt` and `pdfinfo` + `pdftotext`. Each figure is
// a median after one warm-up, as wall time and as CPU time (user + system;
// the steadier of the two on a shared machine). Nothing is asserted.
//
// usage: node engine-abi/bench/bench.mjs [BUILD_DIR] [--no-peers]
//        BUILD_DIR defaults to build/release; --no-peers times only the
//        module against the native tool. pdf.js: npm install in engine-abi/bench.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { loadEngine } from '../tests/engine.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const self = fileURLToPath(import.meta.url);

// Child mode: one whole command with the module, as a peer process runs.
if (process.argv[2] === '--module-run') {
  const [, , , wasm, file] = process.argv;
  const engine = await loadEngine(wasm);
  engine.parseBytes(new Uint8Array(readFileSync(file)));
  process.exit(0);
}

const positional = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const build = resolve(root, positional[0] ?? 'build/release');
const cli = join(build, 'engine-abi/zoror');
const wasm = join(build, 'engine-abi/zoror.wasm');
for (const f of [cli, wasm]) if (!existsSync(f)) throw new Error(`${f} is missing: build first`);
const data = join(root, 'build/abi-bench');
mkdirSync(data, { recursive: true });

function generate(name, pages, flate = false) {
  const path = join(data, name);
  if (!existsSync(path)) {
    const args = [join(root, 'zoror-core/bench/make_large_pdf.py'), path, String(pages)];
    if (flate) args.push('--flate');
    if (spawnSync('python3', args, { stdio: 'inherit' }).status !== 0) throw new Error(`cannot make ${name}`);
  }
  return path;
}
const a = generate('a1000.pdf', 1000);
const b = generate('b1001.pdf', 1001);
const big = generate('big2000.pdf', 2000);
const bigFlate = generate('big2000-flate.pdf', 2000, true);

const RUNS = 5;
const PEER_RUNS = 3;
const median = (xs) => [...xs].sort((p, q) => p - q)[Math.floor(xs.length / 2)];
const timing = (t) => `${t.wall.toFixed(0).padStart(6)} ms wall ${t.cpu.toFixed(0).padStart(6)} ms cpu`;
const cpuNow = () => { const u = process.cpuUsage(); return (u.user + u.system) / 1000; };
const rusageFile = join(data, 'rusage.txt');

// fn may return the CPU milliseconds its child processes used.
async function timeIt(fn, runs = RUNS) {
  await fn();
  const walls = [];
  const cpus = [];
  for (let i = 0; i < runs; i++) {
    const c0 = cpuNow();
    const t0 = process.hrtime.bigint();
    const childCpu = (await fn()) ?? 0;
    walls.push(Number(process.hrtime.bigint() - t0) / 1e6);
    cpus.push(cpuNow() - c0 + childCpu);
  }
  return { wall: median(walls), cpu: median(cpus) };
}

function command(cmd, ...args) {
  return () => {
    const r = spawnSync('/usr/bin/time', ['-f', '%U %S', '-o', rusageFile, cmd, ...args],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr}`);
    const [user, system] = readFileSync(rusageFile, 'utf8').trim().split(/\s+/).map(Number);
    return (user + system) * 1000;
  };
}
const commands = (...fns) => () => fns.reduce((sum, fn) => sum + fn(), 0);

const engine = await loadEngine(wasm);
console.log(`module: ${wasm} (${readFileSync(wasm).length} bytes)`);
const read = (f) => new Uint8Array(readFileSync(f));
const [A, B, BIG, BIG_FLATE] = [a, b, big, bigFlate].map(read);
const out = (name) => join(data, name);

console.log('\n== module (in-process call, copies included) against the native tool (whole command)');
const jobs = [
  ['parse 2,000 pages', () => { engine.parseBytes(BIG); }, command(cli, 'parse', big)],
  ['parse 2,000 pages, Flate', () => { engine.parseBytes(BIG_FLATE); }, command(cli, 'parse', bigFlate)],
  ['render page 1 at 1.5', () => { engine.render(BIG, 0, 1.5); }, command(cli, 'render', big, '1', '1.5', '-o', out('p1.png'))],
  ['merge 1,000 + 1,001 pages', () => { engine.merge([A, B]); }, command(cli, 'merge', a, b, '-o', out('merged.pdf'))],
  ['split page 1,000 of 2,000', () => { engine.split(BIG, 1000, 1000); }, command(cli, 'split', big, '1000', '1000', '-o', out('one.pdf'))],
];
for (const [name, moduleRun, nativeRun] of jobs) {
  const m = await timeIt(moduleRun);
  const n = await timeIt(nativeRun);
  console.log(`  ${name.padEnd(26)} module ${timing(m)} | native ${timing(n)} | module/native ` +
    `wall ${(m.wall / n.wall).toFixed(2)} cpu ${(m.cpu / n.cpu).toFixed(2)}`);
}
if (process.argv.includes('--no-peers')) process.exit(0);

console.log('\n== parse (page count and every page\'s text) of 2,000 pages against other readers');
let pdfjs = null;
try {
  pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs');
} catch {
  console.log('  (pdf.js not installed: npm install in engine-abi/bench)');
}
async function pdfjsText(bytes) {
  const doc = await pdfjs.getDocument({ data: bytes.slice(), isEvalSupported: false, verbosity: 0 }).promise;
  let chars = 0;
  for (let i = 1; i <= doc.numPages; i++) {
    const page = await doc.getPage(i);
    const text = await page.getTextContent();
    for (const item of text.items) chars += item.str.length;
    page.cleanup();
  }
  await doc.destroy();
  if (chars === 0) throw new Error('pdf.js found no text');
}

for (const [label, path, bytes] of [['plain', big, BIG], ['Flate', bigFlate, BIG_FLATE]]) {
  const rows = [
    ['module, in-process', await timeIt(() => { engine.parseBytes(bytes); })],
    ['module, whole node command', await timeIt(command(process.execPath, self, '--module-run', wasm, path), PEER_RUNS)],
    ['native zoror parse', await timeIt(command(cli, 'parse', path))],
  ];
  const peers = [
    ['mutool draw -F txt', await timeIt(command('mutool', 'draw', '-q', '-F', 'txt', '-o', '/dev/null', path), PEER_RUNS)],
    ['pdfinfo + pdftotext', await timeIt(commands(command('pdfinfo', path), command('pdftotext', path, '/dev/null')), PEER_RUNS)],
  ];
  if (pdfjs) peers.push(['pdf.js in Node, in-process', await timeIt(() => pdfjsText(bytes), PEER_RUNS)]);
  const fastestWall = Math.min(...peers.map(([, t]) => t.wall));
  const fastestCpu = Math.min(...peers.map(([, t]) => t.cpu));
  console.log(`  -- ${label} (${(bytes.length / 1048576).toFixed(1)} MiB)`);
  for (const [name, t] of [...rows, ...peers]) {
    console.log(`  ${name.padEnd(28)} ${timing(t)} | / fastest peer wall ${(t.wall / fastestWall).toFixed(2)}` +
      ` cpu ${(t.cpu / fastestCpu).toFixed(2)}`);
  }
}
