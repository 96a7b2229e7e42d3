// Helpers for the service tests: the built service on a free loopback port
// with a temporary database, an SMTP sink that keeps what it receives, and
// raw HTTP requests with full control of Origin and Cookie.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const SERVICE_BIN = process.env.ACCOUNT_SERVICE_BIN;
const TESTCLOCK_BIN = process.env.ACCOUNT_SERVICE_TESTCLOCK_BIN;

// mode: 'ok', 'reject-rcpt' (550 to RCPT), 'silent' (no greeting),
// 'hang-up' (closes at once). Changeable through sink.mode.
async function startSmtpSink(port = 0) {
  const sink = { mode: 'ok', messages: [], port: 0 };
  const server = net.createServer((socket) => {
    socket.setEncoding('latin1');
    if (sink.mode === 'hang-up') return socket.destroy();
    if (sink.mode === 'silent') return;
    const reject = sink.mode === 'reject-rcpt';
    let buffer = '';
    let inData = false;
    const mail = { from: '', to: [], data: '' };
    const say = (line) => socket.write(line + '\r\n');
    say('220 sink ready');
    socket.on('data', (chunk) => {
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
        const verb = line.slice(0, 4).toUpperCase();
        if (verb === 'EHLO') { say('250-sink'); say('250 8BITMIME'); }
        else if (verb === 'MAIL') { mail.from = line; say('250 ok'); }
        else if (verb === 'RCPT') { if (reject) say('550 no such user'); else { mail.to.push(line); say('250 ok'); } }
        else if (verb === 'DATA') { inData = true; say('354 go ahead'); }
        else if (verb === 'QUIT') { say('221 bye'); socket.end(); }
        else say('500 what');
      }
    });
    socket.on('error', () => {});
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
  return sink;
}

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'zoror-account-test-'));
}

// Starts the service; settings become ZOROR_ACCOUNT_* variables. With
// testClock the test build runs and clock.advance(seconds) moves its time.
async function startService({ settings = {}, args = [], testClock = false, dir = tempDir() } = {}) {
  const clockFile = path.join(dir, 'clock');
  fs.writeFileSync(clockFile, '0');
  const env = { ...process.env, ACCOUNT_TEST_CLOCK_FILE: clockFile };
  const all = { listen_port: '0', database: path.join(dir, 'account.db'), mail_from: 'no-reply@tamsik.test', ...settings };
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
    origin, dir, database: all.database,
    stderr: () => stderr,
    advance: (seconds) => { offset += seconds; fs.writeFileSync(clockFile, String(offset)); },
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once('exit', resolve);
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

module.exports = { startSmtpSink, startService, runRefused, request, rawRequest, sessionCookie, tempDir, SERVICE_BIN, TESTCLOCK_BIN };
