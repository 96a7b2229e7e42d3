// The service's HTTP server under hostile clients: compressed bodies, huge
// or endless headers, slow connections, bodies at and over the limit, many
// connections at once. Refusals are JSON with the CORS headers of a listed
// origin, and other clients are answered promptly throughout.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const { startService, request, rawRequest } = require('./support.js');

const PAGE = 'http://page.test';
const head = (lines, { length } = {}) =>
  ['POST /api/index.php HTTP/1.1', 'Host: x', `Origin: ${PAGE}`, 'Content-Type: application/x-www-form-urlencoded',
    ...(length !== undefined ? [`Content-Length: ${length}`] : []), ...lines].join('\r\n') + '\r\n\r\n';
const me = (extra = []) => head(extra, { length: 9 }) + 'action=me';

test('http server', async (t) => {
  const service = await startService({
    settings: { page_origins: PAGE, header_timeout_seconds: '1', body_timeout_seconds: '1', workers: '4', hashing_threads: '1', hashing_queue: '1' },
  });
  t.after(() => service.stop());
  const meAnswersQuickly = async () => {
    const reply = await rawRequest(service.origin, me());
    assert.equal(reply.status, 200);
    assert.ok(reply.ms < 1000, `me took ${reply.ms} ms`);
  };

  await t.test('refusals are JSON with CORS, compressed bodies before a byte is read', async () => {
    const line = (n) => `X-Filler: ${'a'.repeat(n)}`;
    const cases = [
      // Only the head is sent: the answer must not wait for the body.
      ...['br', 'gzip', 'deflate', 'identity'].map((e) => [head([`Content-Encoding: ${e}`], { length: 235 }), 415, '请求格式不正确']),
      [head(['Transfer-Encoding: chunked']), 411, '请求须注明长度'],
      [head([], { length: 16385 }), 413, '请求过大'],
      [head([line(8 * 1024)], { length: 9 }) + 'action=me', 431, '请求头过大'],
      [head(Array.from({ length: 70 }, () => line(1000)), { length: 9 }) + 'action=me', 431, '请求头过大'],
      [head([], { length: 9 }).replace('/api/index.php', '/index.php') + 'action=me', 404, '接口不存在'],
      [head([], { length: 9 }).replace('POST', 'DELETE') + 'action=me', 405, '请求方式不支持'],
      [head(['Content-Length: 10'], { length: 9 }) + 'action=me', 400, '请求无效'],
      [head(['Bad Header: x'], { length: 9 }) + 'action=me', 400, '请求无效'],
      [head(['Content-Length: 99999999999999999999']) + 'action=me', 400, '请求无效'],
    ];
    for (const [text, status, msg] of cases) {
      const reply = await rawRequest(service.origin, text);
      const label = `${status} ${text.slice(0, 120)}`;
      assert.deepEqual([reply.status, reply.json], [status, { ok: false, msg, user: null }], label);
      if (status !== 431) {
        assert.equal(reply.headers['access-control-allow-origin'], PAGE, label);
        assert.equal(reply.headers['access-control-allow-credentials'], 'true', label);
      }
    }
    // Many lines under both limits are fine.
    const fine = await rawRequest(service.origin, me(Array.from({ length: 50 }, () => line(1000))));
    assert.equal(fine.status, 200);
  });

  await t.test('the body limit is the configured one, exactly', async () => {
    const form = (size) => 'action=me&x=' + 'a'.repeat(size - 12);
    for (const [size, status] of [[16384, 200], [16385, 413]]) {
      const reply = await request(service.origin, { body: form(size), headers: { 'Content-Type': 'application/x-www-form-urlencoded', Origin: PAGE } });
      assert.equal(reply.status, status, String(size));
      assert.equal(reply.headers['access-control-allow-origin'], PAGE);
    }
  });

  await t.test('slow heads and bodies time out; others are answered meanwhile', async () => {
    // A header line every 300 ms never finishes; a body stops half way.
    const trickle = Array.from({ length: 12 }, (_, i) => [i ? 300 : 0, i ? `X-Slow-${i}: y\r\n` : 'POST /api/index.php HTTP/1.1\r\n']);
    const slow = [
      ...Array.from({ length: 20 }, () => rawRequest(service.origin, trickle)),
      ...Array.from({ length: 10 }, () => rawRequest(service.origin, head([], { length: 100 }) + 'action=me')),
    ];
    for (let i = 0; i < 8; i++) {
      await meAnswersQuickly();
      await new Promise((r) => setTimeout(r, 200));
    }
    for (const reply of await Promise.all(slow)) {
      assert.equal(reply.status, 408);
      assert.ok(reply.ms >= 900 && reply.ms < 2500, `timed out after ${reply.ms} ms`);
    }
  });

  await t.test('five hundred connections at once are all answered', async () => {
    // With a short backlog, dropped connection attempts are retried after
    // 1, 3, 7, 15 ... seconds; here every one is answered. The usual head
    // deadline: on a busy machine a client may take over a second to write.
    const patient = await startService({ settings: { page_origins: PAGE } });
    t.after(() => patient.stop());
    const replies = await Promise.all(Array.from({ length: 500 }, () => rawRequest(patient.origin, me(), { timeoutMs: 20000 })));
    const statuses = replies.map((r) => r.status);
    assert.deepEqual([...new Set(statuses)], [200], JSON.stringify(statuses.filter((s) => s !== 200)));
  });

  await t.test('password hashing is bounded: beyond it 429, and cheap requests are answered meanwhile', async () => {
    // Unknown accounts are hashed too (against a dummy), so these all hash.
    const logins = Array.from({ length: 12 }, (_, i) =>
      request(service.origin, { form: { username: `ghost${i}`, password: 'secret1', action: 'login' } }));
    await meAnswersQuickly();
    const msgs = (await Promise.all(logins)).map((r) => `${r.status} ${r.json.msg}`);
    assert.ok(msgs.includes('429 请求过于频繁，请稍后再试'), msgs.join());
    assert.ok(msgs.includes('200 账号或密码错误'), msgs.join());
  });

  await t.test('mutated requests get an answer or a close, never a crash or a hang', async () => {
    let seed = 12345;  // fixed: the same inputs every run
    const rand = (n) => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % n; };
    const base = me(['Expect: 100-continue']);
    const pieces = ['\r\n', '\r\n\r\n', ':', ' ', '\n', '\0', '\xff', 'Content-Length: 99999999999999999999', 'Content-Length: -1',
      'Transfer-Encoding: chunked', 'HTTP/1.0', 'HTTP/2', 'Connection: close\r\n', 'Content-Length: 0\r\n\r\n'];
    const mutate = () => {
      let text = base;
      for (let k = 1 + rand(4); k > 0; k--) {
        const at = rand(text.length + 1);
        const edits = [
          () => text.slice(0, at) + text.slice(at + 1 + rand(8)),
          () => text.slice(0, at) + pieces[rand(pieces.length)] + text.slice(at),
          () => text.slice(0, at) + String.fromCharCode(rand(256)) + text.slice(at + 1),
          () => text + text.slice(0, rand(text.length)),
        ];
        text = edits[rand(edits.length)]();
      }
      return Buffer.from(text, 'latin1');
    };
    for (let round = 0; round < 6; round++) {
      const replies = await Promise.all(Array.from({ length: 50 }, () => rawRequest(service.origin, [[0, mutate()]], { timeoutMs: 4000 })));
      for (const r of replies) assert.ok(r.status === 0 || (r.status >= 200 && r.status < 500 && r.json), `status ${r.status}`);
    }
    await meAnswersQuickly();
  });

  await t.test('keep-alive and pipelined requests on one connection', async () => {
    const reply = await rawRequest(service.origin, me() + me(['Connection: close']));
    assert.equal(reply.status, 200);
    // Refusals answered without a worker, thousands in one stream, then a
    // request that does go to a worker: every answer, in order.
    const noPassword = 'action=login&username=a';
    const refused = head([], { length: noPassword.length }) + noPassword;
    const { port } = new URL(service.origin);
    const answers = await new Promise((resolve) => {
      const socket = net.connect(Number(port), '127.0.0.1', () => socket.write(refused.repeat(3000) + me(['Connection: close'])));
      let text = '';
      socket.on('data', (c) => { text += c.toString('utf8'); });
      socket.on('close', () => resolve(text.split('HTTP/1.1 ').slice(1)));
      socket.on('error', () => {});
    });
    assert.equal(answers.length, 3001);
    assert.equal(answers.filter((a) => a.includes('"msg":"请输入账号和密码"')).length, 3000);
    assert.match(answers[3000], /"msg":"未登录"/);
  });
});

test('the listen backlog is a setting, 1024 by default', { skip: !fs.existsSync('/proc/sys/net/core/somaxconn') }, async (t) => {
  const cap = Number(fs.readFileSync('/proc/sys/net/core/somaxconn', 'utf8'));
  for (const [setting, want] of [[undefined, 1024], ['600', 600]]) {
    const service = await startService({ settings: { listen_backlog: setting } });
    t.after(() => service.stop());
    const port = new URL(service.origin).port;
    // For a listening socket ss shows the backlog as Send-Q.
    const line = execFileSync('ss', ['-Hltn', `sport = :${port}`], { encoding: 'utf8' }).trim();
    assert.equal(Number(line.split(/\s+/)[2]), Math.min(want, cap), line);
  }
});
