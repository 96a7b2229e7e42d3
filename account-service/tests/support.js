// Helpers for the service tests: the built service on a free loopback port
// with a temporary database, an SMTP sink that keeps what it receives, and
// raw HTTP requests with full control of Origin and Cookie.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const tls = require('node:tls');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync, execFileSync } = require('node:child_process');

const SERVICE_BIN = process.env.ACCOUNT_SERVICE_BIN;
const TESTCLOCK_BIN = process.env.ACCOUNT_SERVICE_TESTCLOCK_BIN;

// A throwaway certificate for 127.0.0.1 and localhost, made once per
// process with openssl; the service is pointed at it as its CA file.
let certificate = null;
function throwawayCertificate() {
  if (certificate) return certificate;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zoror-account-cert-'));
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost']);
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  certificate = { key: fs.readFileSync(key), cert: fs.readFileSync(cert), certFile: cert };
  return certificate;
}

// mode: 'ok', 'reject-rcpt' (550 to RCPT), 'silent' (no greeting),
// 'hang-up' (closes at once). Changeable through sink.mode.
// starttls: offers STARTTLS with the throwaway certificate (the service
// requires it unless told otherwise); auth: { user, password } to require
// AUTH PLAIN or LOGIN after it. sink.auths lists the credentials tried.
async function startSmtpSink(port = 0, { starttls = true, auth = null } = {}) {
  const sink = { mode: 'ok', messages: [], auths: [], port: 0 };
  const secureContext = starttls ? tls.createSecureContext(throwawayCertificate()) : null;
  const server = net.createServer((raw) => {
    raw.setEncoding('latin1');
    if (sink.mode === 'hang-up') return raw.destroy();
    if (sink.mode === 'silent') return;
    const reject = sink.mode === 'reject-rcpt';
    let socket = raw;
    let secure = false;
    let signedIn = !auth;
    let buffer = '';
    let inData = false;
    let authStep = null;  // waiting for the next line of AUTH PLAIN or LOGIN
    const mail = { from: '', to: [], data: '' };
    const say = (line) => socket.write(line + '\r\n');
    const checkAuth = (user, password) => {
      sink.auths.push({ user, password });
      signedIn = !!auth && user === auth.user && password === auth.password;
      say(signedIn ? '235 ok' : '535 authentication failed');
    };
    const onLine = (line) => {
      const verb = line.slice(0, 4).toUpperCase();
      const words = line.split(' ');
      const decode = (b64) => Buffer.from(b64, 'base64').toString('utf8');
      const plain = (b64) => { const [, user, password] = decode(b64).split('\0'); checkAuth(user, password); };
      if (authStep === 'plain') { authStep = null; plain(line); return; }
      if (authStep === 'user') { authStep = decode(line); say('334 UGFzc3dvcmQ6'); return; }
      if (authStep !== null) { const user = authStep; authStep = null; checkAuth(user, decode(line)); return; }
      if (verb === 'EHLO') {
        say('250-sink');
        if (starttls && !secure) say('250-STARTTLS');
        if (auth && (secure || !starttls)) say('250-AUTH PLAIN LOGIN');
        say('250 8BITMIME');
      } else if (verb === 'STAR' && starttls && !secure) {
        say('220 go ahead');
        raw.removeAllListeners('data');
        socket = new tls.TLSSocket(raw, { isServer: true, secureContext });
        socket.setEncoding('latin1');
        socket.on('data', onData);
        socket.on('error', () => {});
        secure = true;
        buffer = '';
      } else if (verb === 'AUTH' && auth && words[1]?.toUpperCase() === 'PLAIN') {
        if (words[2]) plain(words[2]);
        else { authStep = 'plain'; say('334 '); }
      } else if (verb === 'AUTH' && auth && words[1]?.toUpperCase() === 'LOGIN') {
        authStep = 'user';
        say('334 VXNlcm5hbWU6');
      } else if (verb === 'MAIL') {
        if (!signedIn) return say('530 authentication required');
        mail.from = line; mail.secure = secure; say('250 ok');
      } else if (verb === 'RCPT') { if (reject) say('550 no such user'); else { mail.to.push(line); say('250 ok'); } }
      else if (verb === 'DATA') { inData = true; say('354 go ahead'); }
      else if (verb === 'QUIT') { say('221 bye'); socket.end(); }
      else say('500 what');
    };
    const onData = (chunk) => {
      buffer += chunk;
      for (;;) {
        if (inData) {
          const end = buffer.indexOf('\r\n.\r\n');
          if (end < 0) return;
          mail.data = Buffer.from(buffer.slice(0, end), 'latin1').toString('utf8');
          buffer = buffer.slice(end + 5);
          inData = false;
          sink.messages.push({ ...mail });
          say('250 queued');
          continue;
        }
        const eol = buffer.indexOf('\r\n');
        if (eol < 0) return;
        const line = buffer.slice(0, eol);
        buffer = buffer.slice(eol + 2);
        onLine(line);
      }
    };
    say('220 sink ready');
    raw.on('data', onData);
    raw.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  sink.port = server.address().port;
  sink.stop = () => new Promise((resolve) => server.close(resolve));
  // The header block and the decoded body of the last message to `to`.
  sink.last = (to) => {
    const m = [...sink.messages].reverse().find((x) => x.to.some((r) => r === `RCPT TO:<${to}>`));
    if (!m) return null;
    const [head, body] = m.data.split('\r\n\r\n');
    const subject = /^Subject: =\?UTF-8\?B\?([^?]+)\?=$/m.exec(head)?.[1];
    return {
      from: m.from, head,
      subject: subject && Buffer.from(subject, 'base64').toString('utf8'),
      text: Buffer.from(body.replace(/\r\n/g, ''), 'base64').toString('utf8'),
    };
  };
  sink.codeFor = (to) => /(\d{6})/.exec(sink.last(to)?.text ?? '')?.[1] ?? null;
  sink.countFor = (to) => sink.messages.filter((x) => x.to.some((r) => r === `RCPT TO:<${to}>`)).length;
  // Mail leaves the service from a queue: waits for the next message to
  // `to` after `seen` earlier ones and returns its code.
  sink.nextCode = async (to, seen = 0, ms = 5000) => {
    for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 20))) {
      if (sink.countFor(to) > seen) return sink.codeFor(to);
    }
    throw new Error(`no mail to ${to}`);
  };
  return sink;
}

// The storage backend the tests run against: 'sqlite' (default) or
// 'postgresql', which starts one throwaway cluster for the whole process.
const BACKEND = process.env.ACCOUNT_TEST_BACKEND || 'sqlite';
let cluster = null;

// initdb refuses to run as root: then the cluster runs as nobody.
function asClusterUser(command) {
  return process.getuid() === 0 ? ['runuser', '-u', 'nobody', '--', ...command] : command;
}

function run(command) {
  const r = spawnSync(command[0], command.slice(1), { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${command.join(' ')}: ${r.stderr || r.error}`);
  return r.stdout;
}

function postgresCluster() {
  if (cluster) return cluster;
  const versions = fs.readdirSync('/usr/lib/postgresql').filter((v) => fs.existsSync(`/usr/lib/postgresql/${v}/bin/initdb`));
  const bin = `/usr/lib/postgresql/${versions.sort((a, b) => b - a)[0]}/bin`;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zoror-account-pg-'));
  if (process.getuid() === 0) {
    const [uid, gid] = ['-u', '-g'].map((f) => Number(run(['id', f, 'nobody']).trim()));
    fs.chownSync(dir, uid, gid);
  }
  const data = path.join(dir, 'data');
  run(asClusterUser([`${bin}/initdb`, '-D', data, '-U', 'zoror', '--auth=trust', '-E', 'UTF8', '--no-sync']));
  run(asClusterUser([`${bin}/pg_ctl`, '-D', data, '-l', path.join(dir, 'log'), '-w', '-o',
    `-k ${dir} -c listen_addresses= -c fsync=off -c max_connections=300`, 'start']));
  const stop = () => {
    const command = asClusterUser([`${bin}/pg_ctl`, '-D', data, '-m', 'immediate', 'stop']);
    spawnSync(command[0], command.slice(1));
    fs.rmSync(dir, { recursive: true, force: true });
  };
  process.on('exit', stop);
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));
  let count = 0;
  cluster = {
    dir,
    url: (name) => `postgresql://zoror@/${name}?host=${encodeURIComponent(dir)}`,
    // A fresh database for one service (or a group of instances).
    createDatabase() {
      const name = `account_${process.pid}_${count++}`;
      run(['psql', '-qAt', '-h', dir, '-U', 'zoror', '-d', 'postgres', '-c', `CREATE DATABASE ${name}`]);
      return cluster.url(name);
    },
  };
  return cluster;
}

// A new empty database of the test backend, as a `database` setting.
function newDatabase(dir) {
  return BACKEND === 'postgresql' ? postgresCluster().createDatabase() : path.join(dir, 'account.db');
}

// Runs one SQL statement on a service's database; the rows as text lines.
function query(database, sql) {
  return database.startsWith('postgresql://')
    ? execFileSync('psql', ['-qAt', database, '-c', sql], { encoding: 'utf8' })
    : execFileSync('sqlite3', [database, sql], { encoding: 'utf8' });
}

// Everything stored, as text (binary values in hex).
function dump(database) {
  return database.startsWith('postgresql://')
    ? execFileSync('pg_dump', ['--data-only', database], { encoding: 'utf8' })
    : execFileSync('sqlite3', [database, '.dump'], { encoding: 'utf8' });
}

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'zoror-account-test-'));
}

// Starts the service; settings become ZOROR_ACCOUNT_* variables. With
// testClock the test build runs and clock.advance(seconds) moves its time.
async function startService({ settings = {}, args = [], testClock = false, dir } = {}) {
  const ownDir = !dir;  // made here, removed on stop
  dir ??= tempDir();
  const clockFile = path.join(dir, 'clock');
  fs.writeFileSync(clockFile, '0');
  const env = { ...process.env, ACCOUNT_TEST_CLOCK_FILE: clockFile };
  const all = { listen_port: '0', mail_from: 'no-reply@tamsik.test', smtp_ca_file: throwawayCertificate().certFile, ...settings };
  all.database ??= newDatabase(dir);
  for (const [k, v] of Object.entries(all)) if (v !== undefined) env[`ZOROR_ACCOUNT_${k.toUpperCase()}`] = v;
  const child = spawn(testClock ? TESTCLOCK_BIN : SERVICE_BIN, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (c) => { stderr += c; });
  const origin = await new Promise((resolve, reject) => {
    child.stdout.on('data', (c) => {
      stdout += c;
      const m = /listening on (http:\/\/\S+)/.exec(stdout);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`service exited ${code}: ${stderr}`)));
  });
  let offset = 0;
  return {
    origin, dir, database: all.database, pid: child.pid,
    stderr: () => stderr,
    advance: (seconds) => { offset += seconds; fs.writeFileSync(clockFile, String(offset)); },
    // Resolves with how it ended: { code, signal }.
    stop: () => new Promise((resolve) => {
      const done = () => {
        if (ownDir) fs.rmSync(dir, { recursive: true, force: true });
        resolve({ code: child.exitCode, signal: child.signalCode });
      };
      if (child.exitCode !== null || child.signalCode !== null) return done();
      child.once('exit', done);
      child.kill('SIGTERM');
    }),
  };
}

// Runs the service expecting it to refuse to start; resolves with
// { code, stderr }.
function runRefused(settings, args = []) {
  const env = { ...process.env };
  for (const [k, v] of Object.entries(settings)) env[`ZOROR_ACCOUNT_${k.toUpperCase()}`] = v;
  const child = spawn(SERVICE_BIN, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (c) => { stderr += c; });
  return new Promise((resolve) => child.on('exit', (code) => resolve({ code, stderr })));
}

// One HTTP request; body is an object (form-encoded) or a string.
function request(origin, { method = 'POST', path: p = '/api/index.php', headers = {}, form, body } = {}) {
  const data = form ? new URLSearchParams(form).toString() : body ?? '';
  const h = { ...(form ? { 'Content-Type': 'application/x-www-form-urlencoded' } : {}), ...headers };
  return new Promise((resolve, reject) => {
    const req = http.request(origin + p, { method, headers: { ...h, 'Content-Length': Buffer.byteLength(data) } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => {
        let json = null;
        try { json = JSON.parse(text); } catch { /* not JSON */ }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    req.end(data);
  });
}

// Writes raw bytes (a string, or an array of [delayMs, string] pieces) on a
// fresh connection and resolves with the first answer and the time it took
// ({ status, headers, json, ms }), or { status: 0 } when the connection
// closed without one. Gives up after timeoutMs.
function rawRequest(origin, pieces, { timeoutMs = 10000 } = {}) {
  const { hostname, port } = new URL(origin);
  const steps = typeof pieces === 'string' ? [[0, pieces]] : pieces;
  return new Promise((resolve) => {
    const started = Date.now();
    const socket = net.connect(Number(port), hostname);
    const timers = [];
    let data = Buffer.alloc(0);
    let settled = false;
    const finish = (reply) => {
      if (settled) return;
      settled = true;
      timers.forEach(clearTimeout);
      socket.destroy();
      resolve({ ...reply, ms: Date.now() - started });
    };
    const parse = () => {
      const end = data.indexOf('\r\n\r\n');
      if (end < 0) return null;
      const lines = data.subarray(0, end).toString('latin1').split('\r\n');
      const status = Number(lines[0].split(' ')[1]);
      if (status === 100) { data = data.subarray(end + 4); return parse(); }
      const headers = {};
      for (const l of lines.slice(1)) { const i = l.indexOf(':'); headers[l.slice(0, i).toLowerCase()] = l.slice(i + 1).trim(); }
      const length = Number(headers['content-length'] ?? 0);
      if (data.length < end + 4 + length) return null;
      const text = data.subarray(end + 4, end + 4 + length).toString('utf8');
      let json = null;
      try { json = JSON.parse(text); } catch { /* not JSON */ }
      return { status, headers, text, json };
    };
    socket.on('data', (c) => { data = Buffer.concat([data, c]); const r = parse(); if (r) finish(r); });
    socket.on('close', () => finish(parse() ?? { status: 0 }));
    socket.on('error', () => {});
    socket.on('connect', () => {
      let at = 0;
      for (const [delay, text] of steps) {
        at += delay;
        timers.push(setTimeout(() => { if (!socket.destroyed) socket.write(text); }, at));
      }
    });
    timers.push(setTimeout(() => finish({ status: -1 }), timeoutMs));
  });
}

// The session cookie's name=value from a reply, or null.
function sessionCookie(reply) {
  const set = reply.headers['set-cookie'] ?? [];
  return set.length ? set[0].split(';')[0] : null;
}

module.exports = {
  BACKEND, postgresCluster, newDatabase, query, dump, throwawayCertificate,
  startSmtpSink, startService, runRefused, request, rawRequest, sessionCookie, tempDir, SERVICE_BIN, TESTCLOCK_BIN };
