// Encrypted files through the module and the tool: the password exports, the
// messages, decrypted split/merge output and the encrypt operation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { loadEngine, EngineError } from './engine.mjs';

const engine = await loadEngine();
const fixtures = fileURLToPath(new URL('../../zoror-core/tests/fixtures/encrypted/', import.meta.url));
const fixture = (name) => new Uint8Array(readFileSync(join(fixtures, name)));
const failsWith = (fn, message, name) =>
  assert.throws(fn, (e) => e instanceof EngineError && e.message === message, name);
const plain = engine.parse(fixture('plain.pdf'));
const handlers = ['rc4_40', 'rc4_128', 'rc4_128_v4', 'aes_128', 'aes_128_clear_metadata', 'aes_256_r5', 'aes_256'];
const same = (info, name) => {
  assert.equal(info.encrypted, true, name);
  assert.deepEqual({ ...info, encrypted: false }, plain, name);
};

test('files with an empty user password open through the old exports', () => {
  assert.equal(plain.encrypted, false);
  for (const h of handlers) {
    same(engine.parse(fixture(`${h}_empty.pdf`)), h);
    assert.ok(engine.render(fixture(`${h}_empty.pdf`), 0, 0.5).length > 100, h);
  }
});

test('a real password: needed, wrong, user and owner', () => {
  for (const h of handlers) {
    const file = fixture(`${h}_pw.pdf`);
    failsWith(() => engine.parse(file), '需要密码', h);
    failsWith(() => engine.parsePw(file, 'nope'), '密码错误', h);
    failsWith(() => engine.split(file, 1, 1), '需要密码', h);
    failsWith(() => engine.merge([fixture('plain.pdf'), file]), '第 2 个文件无法解析: 需要密码', h);
    same(engine.parsePw(file, 'userpw'), h);
    same(engine.parsePw(file, 'ownerpw'), h);
    assert.ok(engine.renderPw(file, 1, 0.5, 'userpw').length > 100, h);
  }
});

test('a document opened once with its password reads like the plain file', () => {
  for (const h of handlers) {
    const file = fixture(`${h}_pw.pdf`);
    failsWith(() => engine.open(file), '需要密码', h);
    failsWith(() => engine.open(file, 'nope'), '密码错误', h);
    const { handle, summary } = engine.open(file, 'userpw');
    try {
      assert.equal(summary.encrypted, true, h);
      assert.equal(engine.pageText(handle, 1), plain.page_list[1].text, h);
      assert.ok(engine.renderRgba(handle, 1, 0.5).rgba.some((v, i) => i % 4 !== 3 && v < 128), h);
    } finally {
      engine.close(handle);
    }
  }
});

test('split and merge of encrypted files write plain files', () => {
  for (const h of handlers) {
    const file = fixture(`${h}_pw.pdf`);
    const split = engine.splitPw(file, 2, 2, 'userpw');
    const one = engine.parse(split);
    assert.equal(one.encrypted, false, h);
    assert.deepEqual(one.page_list, [plain.page_list[1]], h);
    const merged = engine.parse(engine.mergePw([file, fixture(`${h}_empty.pdf`)], ['ownerpw', '']));
    assert.equal(merged.encrypted, false, h);
    assert.deepEqual(merged.page_list, [...plain.page_list, ...plain.page_list], h);
  }
});

test('encrypt writes an AES-256 copy that opens with either password', () => {
  const random = new Uint8Array(32).map((_, i) => i * 7 + 3);
  const out = engine.encrypt(fixture('plain.pdf'), { user: '打开', owner: 'boss', permissions: 1, random });
  failsWith(() => engine.parse(out), '需要密码');
  same(engine.parsePw(out, '打开'), 'user');
  same(engine.parsePw(out, 'boss'), 'owner');
  // An encrypted input opens with its own password first.
  const again = engine.encrypt(fixture('rc4_40_pw.pdf'), { password: 'userpw', user: 'x', random });
  same(engine.parsePw(again, 'x'), 'from encrypted');
  failsWith(() => engine.encrypt(fixture('plain.pdf'), { user: 'x', random: random.subarray(0, 31) }), '随机数不足');
  failsWith(() => engine.encrypt(fixture('aes_256_pw.pdf'), { user: 'x', random }), '需要密码');
});

const cli = process.env.ZOROR_CLI ??
  fileURLToPath(new URL('../../build/release/engine-abi/zoror', import.meta.url));
const run = (...args) => spawnSync(cli, args, { encoding: 'utf8' });

test('the tool takes --password and encrypts', () => {
  const dir = mkdtempSync(join(tmpdir(), 'zoror-enc-'));
  const file = join(fixtures, 'aes_128_pw.pdf');
  let r = run('parse', file);
  assert.equal(r.status, 1);
  assert.equal(r.stderr, '需要密码\n');
  r = run('parse', file, '--password', 'userpw');
  assert.equal(r.status, 0, r.stderr);
  assert.equal(JSON.parse(r.stdout).encrypted, true);

  const out = join(dir, 'locked.pdf');
  r = run('encrypt', file, '--password', 'ownerpw', '--user-password', 'u', '--owner-password', 'o',
    '--no-copy', '-o', out);
  assert.equal(r.status, 0, r.stderr);
  r = run('parse', out);
  assert.equal(r.stderr, '需要密码\n');
  r = run('parse', out, '--password', 'o');
  same(JSON.parse(r.stdout), 'tool');
  r = run('split', out, '1', '1', '--password', 'u', '-o', join(dir, 'one.pdf'));
  assert.equal(r.status, 0, r.stderr);
  assert.equal(JSON.parse(run('parse', join(dir, 'one.pdf')).stdout).encrypted, false);
  // encrypt without a user password is a usage error
  assert.equal(run('encrypt', file, '-o', out).status, 2);
});
