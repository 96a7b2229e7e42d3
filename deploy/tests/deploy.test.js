// The deployment as shipped, on loopback: nginx with the site file (a
// self-signed certificate and free ports put in) in front of two service
// instances reading the settings file, on one PostgreSQL database. The whole
// flow goes through https://127.0.0.1 with curl; sessions and rate limits
// hold on both instances.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const support = require('../../account-service/tests/support.js');

const DEPLOY = path.resolve(__dirname, '..');
const ORIGIN = 'https://www.tamsik.com';

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Replaces each pattern once; the site file must still have that shape.
function rewrite(text, replacements) {
  for (const [pattern, replacement] of replacements) {
    assert.match(text, pattern, `site file no longer has ${pattern}`);
    text = text.replace(pattern, replacement);
  }
  return text;
}

async function startNginx(dir, { port, upstreams }) {
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert],
  { stdio: 'ignore' });
  const plainPort = await freePort();
  const site = rewrite(fs.readFileSync(path.join(DEPLOY, 'nginx', 'zoror-account.conf'), 'utf8'), [
    [/server 127\.0\.0\.1:8091 /, `server 127.0.0.1:${upstreams[0]} `],
    [/server 127\.0\.0\.1:8092 /, `server 127.0.0.1:${upstreams[1]} `],
    [/listen 80;\n\s*listen \[::\]:80;/, `listen 127.0.0.1:${plainPort};`],
    [/listen 443 ssl http2;\n\s*listen \[::\]:443 ssl http2;/, `listen 127.0.0.1:${port} ssl http2;`],
    [/ssl_certificate \S+;/, `ssl_certificate ${cert};`],
    [/ssl_certificate_key \S+;/, `ssl_certificate_key ${key};`],
  ]);
  fs.writeFileSync(path.join(dir, 'site.conf'), site);
  const temp = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']
    .map((k) => `${k}_temp_path ${path.join(dir, k)};`).join('\n  ');
  fs.writeFileSync(path.join(dir, 'nginx.conf'), `
${process.getuid() === 0 ? 'user root;' : ''}
worker_processes 1;
pid ${path.join(dir, 'nginx.pid')};
error_log ${path.join(dir, 'error.log')} warn;
events { worker_connections 256; }
http {
  access_log ${path.join(dir, 'access.log')};
  ${temp}
  include ${path.join(dir, 'site.conf')};
}
`);
  const nginx = spawn('nginx', ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-g', 'daemon off;'],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  nginx.stderr.on('data', (c) => { stderr += c; });
  for (let i = 0; i < 100; i++) {
    if (nginx.exitCode !== null) throw new Error(`nginx exited: ${stderr}`);
    const up = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.destroy(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (up) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    cert, plainPort,
    stop: () => new Promise((resolve) => {
      if (nginx.exitCode !== null) return resolve();
      nginx.once('exit', resolve);
      nginx.kill('SIGQUIT');
    }),
  };
}

test('nginx, two instances, PostgreSQL', async (t) => {
  const dir = support.tempDir();
  const database = support.postgresCluster().createDatabase();
  const sink = await support.startSmtpSink();
  const config = path.join(DEPLOY, 'account-service.conf');
  const instances = [];
  for (let i = 0; i < 2; i++) {
    instances.push(await support.startService({
      dir, args: ['--config', config],
      settings: { listen_port: '0', database, smtp_port: String(sink.port), mail_retry_seconds: '1' },
    }));
  }
  const port = await freePort();
  const nginx = await startNginx(dir, { port, upstreams: instances.map((s) => new URL(s.origin).port) });
  t.after(async () => {
    await nginx.stop();
    for (const s of instances) await s.stop();
    await sink.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const site = `https://127.0.0.1:${port}/api/index.php`;
  const jar = path.join(dir, 'cookies.txt');
  // One request through nginx: [HTTP version, status, JSON, raw headers].
  const curl = (form, { headers = [], cookies = true, body, url = site, origin = ORIGIN } = {}) => {
    const args = ['-sS', '--http2', '--cacert', nginx.cert, '-D', '-', '-H', `Origin: ${origin}`,
      '-H', 'Content-Type: application/x-www-form-urlencoded', ...headers.flatMap((h) => ['-H', h]),
      ...(cookies ? ['-b', jar, '-c', jar] : []),
      '--data-binary', body ?? new URLSearchParams(form).toString(), url];
    const out = execFileSync('curl', args, { encoding: 'utf8' });
    const split = out.lastIndexOf('\r\n\r\n');
    const head = out.slice(0, split);
    const [, version, status] = /^HTTP\/(\S+) (\d+)/m.exec(head.split('\r\n\r\n').pop());
    return { version, status: Number(status), json: JSON.parse(out.slice(split + 4)), head };
  };
  const show = (label, r) => t.diagnostic(`${label}: HTTP/${r.version} ${r.status} ${JSON.stringify(r.json)}`);

  await t.test('register, sign in and out through the proxy; the session holds on both instances', async () => {
    let r = curl({ action: 'me' });
    show('me', r);
    assert.deepEqual([r.version, r.status, r.json.user], ['2', 200, null]);
    assert.match(r.head, /strict-transport-security: max-age=63072000/i);
    assert.match(r.head, new RegExp(`access-control-allow-origin: ${ORIGIN}`, 'i'));

    r = curl({ email: 'deploy@qq.com', purpose: 'register', action: 'send_code' });
    show('send_code', r);
    const code = await sink.nextCode('deploy@qq.com');
    r = curl({ username: 'deployer', password: 'secret1', email: 'deploy@qq.com', code, action: 'register' });
    show('register', r);
    assert.equal(r.json.msg, '注册成功');
    const cookie = /^set-cookie: (.*)$/im.exec(r.head)[1];
    t.diagnostic(`set-cookie: ${cookie.replace(/=[^;]+/, '=…')}`);
    assert.match(cookie, /^__Host-zsid=[\w-]{43}; Path=\/; Max-Age=2592000; HttpOnly; Secure; SameSite=None$/);
    // Kept host-only, for / and secure connections only.
    assert.match(fs.readFileSync(jar, 'utf8'), /^#HttpOnly_127\.0\.0\.1\tFALSE\t\/\tTRUE\t\d+\t__Host-zsid\t/m);

    // Round robin over both instances, and each asked directly.
    for (let i = 0; i < 4; i++) assert.equal(curl({ action: 'me' }).json.user.username, 'deployer');
    const token = cookie.split(';')[0];
    for (const s of instances) {
      const direct = await support.request(s.origin, { form: { action: 'me' }, headers: { Cookie: token } });
      t.diagnostic(`me at ${s.origin} directly: ${JSON.stringify(direct.json)}`);
      assert.equal(direct.json.user.username, 'deployer');
    }
    r = curl({ action: 'logout' });
    show('logout', r);
    for (const s of instances) {
      const direct = await support.request(s.origin, { form: { action: 'me' }, headers: { Cookie: token } });
      assert.equal(direct.json.user, null);
    }
    r = curl({ username: 'deploy@qq.com', password: 'secret1', action: 'login' });
    show('login', r);
    assert.equal(r.json.msg, '登录成功');
    assert.equal(curl({ action: 'me' }).json.user.username, 'deployer');
  });

  // Whoever answers, the service or nginx itself: JSON in the service's
  // words, readable by a listed origin's page and no other.
  const refusedAlike = (label, options, status, msg) => {
    const r = curl(null, { ...options, cookies: false });
    show(label, r);
    assert.deepEqual([r.status, r.json.msg, r.json.ok], [status, msg, false]);
    assert.match(r.head, new RegExp(`access-control-allow-origin: ${ORIGIN}\r\naccess-control-allow-credentials: true`, 'i'));
    // (The service refuses an unlisted origin before anything else.)
    const other = curl(null, { ...options, cookies: false, origin: 'https://elsewhere.test' });
    assert.doesNotMatch(other.head, /access-control-allow-origin/i);
  };

  await t.test('refusals pass through as the service words them; nginx\'s own alike', async () => {
    const cases = [
      ['Content-Encoding: br', { headers: ['Content-Encoding: br'], body: 'action=me' }, 415, '请求格式不正确'],
      ['20000 bytes (service)', { body: 'action=me&x=' + 'a'.repeat(20000) }, 413, '请求过大'],
      ['40000 bytes (nginx)', { body: 'action=me&x=' + 'a'.repeat(40000) }, 413, '请求过大'],
      ['unknown action', { body: 'action=drop' }, 400, '未知操作'],
      ['other path (nginx)', { body: 'action=me', url: site.replace('/api/index.php', '/api/other.php') }, 404, '接口不存在'],
    ];
    for (const [label, options, status, msg] of cases) refusedAlike(label, options, status, msg);
    const plain = spawnSync('curl', ['-sS', '-o', '/dev/null', '-w', '%{http_code} %{redirect_url}',
      `http://127.0.0.1:${nginx.plainPort}/api/index.php`], { encoding: 'utf8' });
    t.diagnostic(`plain http: ${plain.stdout}`);
    assert.match(plain.stdout, /^301 https:\/\//);
  });

  await t.test('the client address is the proxy\'s, and its limit is shared by both instances', async () => {
    // Each failure claims another address; nginx overwrites the claim.
    for (let i = 0; i < 20; i++) {
      const r = curl({ username: `ghost${i}`, password: 'wrong-password', action: 'login' },
        { cookies: false, headers: [`X-Real-IP: 10.9.9.${i}`] });
      assert.equal(r.json.msg, '账号或密码错误', String(i));
    }
    const r = curl({ username: 'deployer', password: 'secret1', action: 'login' }, { cookies: false, headers: ['X-Real-IP: 10.9.9.99'] });
    show('21st sign-in from one address', r);
    assert.deepEqual([r.status, r.json.msg], [429, '登录尝试过多，请 15 分钟后再试']);
  });

  await t.test('with no instance up nginx answers 502 in the same form', async () => {
    // Stopped as systemd stops them: each finishes cleanly.
    for (const s of instances) assert.deepEqual(await s.stop(), { code: 0, signal: null });
    refusedAlike('both instances down', { body: 'action=me' }, 502, '服务暂时不可用，请稍后再试');
  });
});

test('the systemd unit passes systemd-analyze', { skip: !fs.existsSync('/usr/bin/systemd-analyze') }, (t) => {
  const dir = support.tempDir();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  // The binary named in ExecStart has to exist for the check.
  const unit = fs.readFileSync(path.join(DEPLOY, 'systemd', 'zoror-account@.service'), 'utf8')
    .replace('/usr/local/bin/account-service', support.SERVICE_BIN);
  const file = path.join(dir, 'zoror-account@8091.service');
  fs.writeFileSync(file, unit);
  const r = spawnSync('systemd-analyze', ['verify', '--man=no', file], { encoding: 'utf8' });
  const complaints = r.stderr.split('\n').filter((l) => l.includes('zoror-account'));
  assert.deepEqual(complaints, []);
  for (const directive of ['DynamicUser=yes', 'ProtectSystem=strict', 'StateDirectory=zoror-account', 'NoNewPrivileges=yes', 'MemoryMax=']) {
    assert.ok(unit.includes(directive), directive);
  }
});
