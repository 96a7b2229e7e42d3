// The `zoror` command-line tool: same operations and messages as the module,
// exit codes, and output files written whole or not at all.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { loadEngine } from './engine.mjs';
import { pagesPdf, simplePdf, showText } from './pdf.mjs';

const cli = process.env.ZOROR_CLI ??
  fileURLToPath(new URL('../../build/release/engine-abi/zoror', import.meta.url));
const dir = mkdtempSync(join(tmpdir(), 'zoror-cli-'));
const file = (name, bytes) => {
  const path = join(dir, name);
  writeFileSync(path, bytes);
  return path;
};
const run = (...args) => spawnSync(cli, args, { encoding: 'utf8' });

const three = file('three.pdf', pagesPdf(['A', 'B', 'C'].map((t) => ({ content: showText(t) }))));
const one = file('one.pdf', simplePdf(1, { title: 'One' }));
const junk = file('junk.pdf', 'junk');
// Room to shrink: an uncompressed content stream repeating one line.
const roomy = file('roomy.pdf', pagesPdf([{ content: showText('Roomy') + '\n' + '0 0 m 10 10 l S\n'.repeat(2000) }]));

test('parse prints the module summary', async () => {
  const engine = await loadEngine();
  const r = run('parse', one);
  assert.equal(r.status, 0);
  assert.equal(r.stdout, Buffer.from(engine.parseBytes(readFileSync(one))).toString('utf8') + '\n');
});

test('info and text print what the module answers by handle', async () => {
  const engine = await loadEngine();
  const { handle, summary } = engine.open(readFileSync(three));
  const info = run('info', three);
  assert.equal(info.status, 0);
  assert.deepEqual(JSON.parse(info.stdout), summary);
  const text = run('text', three, '2');
  assert.deepEqual([text.status, text.stdout], [0, engine.pageText(handle, 1) + '\n']);
  engine.close(handle);
  const past = run('text', three, '4');
  assert.deepEqual([past.status, past.stderr], [1, '页码超出范围\n']);
});

test('successful operations write their output', () => {
  const cases = [
    [['render', three, '2', '0.5', '-o'], 'page.png', (out) => assert.equal(out.subarray(1, 4).toString(), 'PNG')],
    [['split', three, '2', '3', '-o'], 'split.pdf', (out) => assert.match(out.toString('latin1'), /\/Count 2/)],
    [['merge', three, one, '-o'], 'merged.pdf', (out) => assert.match(out.toString('latin1'), /\/Count 4/)],
    [['merge', three, one, '--file-bookmarks', '-o'], 'marked.pdf', (out) =>
      assert.match(out.toString('latin1'), /\/Title \(three\)[^]*\/Title \(one\)/)],
    [['compress', roomy, '-o'], 'small.pdf', (out) => assert.ok(out.length < readFileSync(roomy).length / 4)],
    [['compress', roomy, '--images', '60/150', '-o'], 'small2.pdf', (out) => assert.match(out.toString('latin1'), /\/ObjStm/)],
    [['rotate', three, '2:90', '3:-90', '-o'], 'turned.pdf', (out) =>
      assert.deepEqual([...out.toString('latin1').matchAll(/\/Rotate (\d+)/g)].map((m) => m[1]), ['90', '270'])],
  ];
  for (const [args, name, check] of cases) {
    const out = join(dir, name);
    const r = run(...args, out);
    assert.equal(r.status, 0, r.stderr);
    check(readFileSync(out));
  }
});

test('compress writes what the module answers', async () => {
  const engine = await loadEngine();
  const out = join(dir, 'same.pdf');
  assert.equal(run('compress', roomy, '--images', '75/200', '-o', out).status, 0);
  assert.deepEqual(readFileSync(out), Buffer.from(engine.compress(readFileSync(roomy), { quality: 75, dpi: 200 })));
});

test('outline prints the bookmarks', () => {
  const marked = file('marked.pdf', pagesPdf([{ content: showText('A') }], { objects: {
    1: '<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>',
    10: '<< /First 11 0 R /Last 11 0 R /Count 1 >>',
    11: '<< /Title (Start) /Parent 10 0 R /Dest [4 0 R /Fit] >>',
  } }));
  const r = run('outline', marked);
  assert.deepEqual([r.status, JSON.parse(r.stdout)], [0, [{ title: 'Start', page: 1, children: [] }]]);
});

test('failures print the engine message, exit 1 and leave the target alone', () => {
  const target = file('keep.pdf', 'previous content');
  // Compressed once already: a second pass finds nothing to gain.
  const packed = join(dir, 'packed.pdf');
  assert.equal(run('compress', roomy, '-o', packed).status, 0);
  const cases = [
    [['render', three, '4', '1'], '页码超出范围'],
    [['render', three, '0', '1'], '页码超出范围'],
    [['split', three, '2', '1'], '所选范围没有页面'],
    [['merge', three, junk], '第 2 个文件无法解析: 未找到 startxref'],
    [['merge'], '没有文档'],
    [['rotate', three, '4:90'], '页码超出范围'],
    [['rotate', three, '1:45'], '旋转角度必须是 90 的倍数'],
    [['split', join(dir, 'missing.pdf'), '1', '1'], '无法读取文件: No such file or directory (os error 2)'],
    [['compress', junk], '未找到 startxref'],
    [['compress', roomy, '--images', '0/150'], '图像压缩参数无效'],
    [['compress', packed], '压缩后没有变小, 未写入文件'],
  ];
  for (const [args, message] of cases) {
    const r = run(...args, '-o', target);
    assert.equal(r.status, 1, args.join(' '));
    assert.equal(r.stderr, message + '\n');
    assert.equal(readFileSync(target, 'latin1'), 'previous content');
  }
  const fresh = join(dir, 'never.png');
  assert.equal(run('render', junk, '1', '1', '-o', fresh).status, 1);
  assert.ok(!readdirSync(dir).some((name) => name.startsWith('.') || name === 'never.png'));
  assert.equal(run('parse', junk).stderr, '未找到 startxref\n');
});

test('help, version and bad usage', () => {
  assert.equal(run('--version').stdout, '0.1.0\n');
  const help = run('--help');
  assert.equal(help.status, 0);
  assert.match(help.stdout, /zoror merge/);
  for (const args of [[], ['render', three, 'x', '1', '-o', 'o.png'], ['split', three, '1', '1'], ['frobnicate'],
    ['rotate', three, '2', '-o', 'o.pdf'], ['rotate', three, '-o', 'o.pdf'], ['compress', three],
    ['compress', three, '--images', '75', '-o', 'o.pdf']]) {
    const r = run(...args);
    assert.equal(r.status, 2, args.join(' '));
    assert.match(r.stderr, /用法/);
  }
});
