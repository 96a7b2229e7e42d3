// Load and abuse figures for the account service, on loopback only and
// bounded in time and connections. Starts its own service (the built binary,
// SQLite in a temporary folder, or PostgreSQL with --postgresql) and mail
// sink, registers one account, then measures:
//   1. `me` requests per second (32 keep-alive clients);
//   2. correct sign-ins per second (64 clients, each its own address);
//   3. `me` latency median and 99th percentile while 64 clients sign in;
//   4. slow connections (a header line every 2 s, re-opened when dropped)
//      while a probe asks `me` every 100 ms: the probe's slowest answer;
//   5. compressed bodies (Content-Encoding: br/gzip claiming large bodies)
//      under the same probe;
// and the service's memory: resident now and at its peak, after each phase.
//   ACCOUNT_SERVICE_BIN=build/release/account-service/account-service \
//     node account-service/tools/load.js [--seconds 5] [--postgresql] [--only 3,4]
'use strict';
const http = require('node:http');
const net = require('node:net');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');

const args = process.argv.slice(2);
const SECONDS = Math.min(Number(args[args.indexOf('--seconds') + 1]) || 5, 30);
// Phases to run (numbered as above); all by default.
const ONLY = args.includes('--only') ? args[args.indexOf('--only') + 1].split(',').map(Number) : [1, 2, 3, 4, 5];
// Before support.js reads it.
if (args.includes('--postgresql')) process.env.ACCOUNT_TEST_BACKEND = 'postgresql';
const support = require('../tests/support.js');

// The `me` probe during the sign-in flood runs on a thread of its own, so
// its figures do not include the flood clients' own event-loop delays.
if (!isMainThread) {
  (async () => {
    const { origin, cookie, until } = workerData;
    const latencies = [];
    while (Date.now() < until) {
      const started = process.hrtime.bigint();
      await support.request(origin, { form: { action: 'me' }, headers: { Cookie: cookie } });
      latencies.push(Number(process.hrtime.bigint() - started) / 1e6);
      await new Promise((r) => setTimeout(r, 10));
    }
    parentPort.postMessage(latencies);
  })();
  return;
}
const PASSWORD = 'load-test-password';

function percentile(sorted, p) {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] : NaN;
}

function summary(latencies) {
  const s = [...latencies].sort((a, b) => a - b);
  return { count: s.length, median: percentile(s, 0.5), p99: percentile(s, 0.99), max: s[s.length - 1] };
}

// One keep-alive client posting forms in a loop until `until`; calls
// onReply(ms, status, json) for each answer.
async function client(origin, form, until, onReply, address) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const body = new URLSearchParams(form).toString();
  while (Date.now() < until) {
    const started = process.hrtime.bigint();
    const reply = await new Promise((resolve) => {
      const req = http.request(`${origin}/api/index.php`, {
        method: 'POST', agent,
        headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(body), ...(address ? { 'X-Real-IP': address } : {}) },
      }, (res) => {
        let text = '';
        res.on('data', (c) => { text += c; });
        res.on('end', () => resolve({ status: res.statusCode, text }));
      });
      req.on('error', () => resolve({ status: 0, text: '' }));
      req.end(body);
    });
    onReply(Number(process.hrtime.bigint() - started) / 1e6, reply.status, reply.text);
  }
  agent.destroy();
}

async function throughput(origin, form, clients, seconds, addressOf) {
  const until = Date.now() + seconds * 1000;
  const statuses = {};
  const latencies = [];
  await Promise.all(Array.from({ length: clients }, (_, i) => client(origin, form, until, (ms, status) => {
    statuses[status] = (statuses[status] ?? 0) + 1;
    latencies.push(ms);
  }, addressOf?.(i))));
  return { rps: Math.round((statuses[200] ?? 0) / seconds), statuses, ...summary(latencies) };
}

// Asks `me` every 100 ms while attack() runs; the probe's latencies.
async function probeDuring(origin, attack) {
  const latencies = [];
  let running = true;
  const probe = (async () => {
    while (running) {
      const reply = await support.rawRequest(origin,
        'POST /api/index.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n\r\naction=me',
        { timeoutMs: 5000 });
      latencies.push(reply.status === 200 ? reply.ms : Infinity);
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  const result = await attack();
  running = false;
  await probe;
  return { probe: summary(latencies), ...result };
}

function slowConnections(origin, count, seconds) {
  const { port } = new URL(origin);
  const until = Date.now() + seconds * 1000;
  let opened = 0;
  let dropped = 0;
  let answered408 = 0;
  const one = () => new Promise((resolve) => {
    if (Date.now() >= until) return resolve();
    opened++;
    const socket = net.connect(Number(port), '127.0.0.1');
    let line = 0;
    const timer = setInterval(() => {
      if (Date.now() >= until) { clearInterval(timer); socket.destroy(); return resolve(); }
      socket.write(line++ ? `X-Slow-${line}: y\r\n` : 'POST /api/index.php HTTP/1.1\r\n');
    }, 2000);
    socket.on('error', () => {});
    socket.on('data', (d) => { if (d.toString('latin1').startsWith('HTTP/1.1 408')) answered408++; });
    socket.on('close', () => {
      clearInterval(timer);
      if (Date.now() < until) { dropped++; one().then(resolve); } else resolve();
    });
  });
  return Promise.all(Array.from({ length: count }, one)).then(() => ({ opened, answered408, droppedByServer: dropped }));
}

async function compressedBodies(origin, count) {
  const statuses = {};
  const bodies = Array.from({ length: count }, (_, i) => {
    const encoding = i % 2 ? 'br' : 'gzip';
    // Claims 200 KiB and sends 235 bytes of a bomb's start: answered anyway.
    const head = `POST /api/index.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Encoding: ${encoding}\r\nContent-Length: ${i % 4 ? 235 : 204800}\r\n\r\n`;
    return support.rawRequest(origin, head + 'x'.repeat(235), { timeoutMs: 5000 }).then((r) => {
      statuses[r.status] = (statuses[r.status] ?? 0) + 1;
    });
  });
  await Promise.all(bodies);
  return { statuses };
}

// Resident and peak resident memory of a process, in MiB (Linux).
function memory(pid) {
  const status = require('node:fs').readFileSync(`/proc/${pid}/status`, 'utf8');
  const mib = (key) => Math.round(Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)?.[1]) / 102.4) / 10;
  return { rssMiB: mib('VmRSS'), peakMiB: mib('VmHWM') };
}

(async () => {
  const sink = await support.startSmtpSink();
  const service = await support.startService({
    settings: { client_address_header: 'X-Real-IP', smtp_port: String(sink.port), header_timeout_seconds: '10' },
  });
  const fail = async (message) => { console.error(message); await service.stop(); await sink.stop(); process.exit(1); };
  try {
    const origin = service.origin;
    await support.request(origin, { form: { email: 'load@qq.com', purpose: 'register', action: 'send_code' } });
    const code = await sink.nextCode('load@qq.com');
    const reg = await support.request(origin, { form: { username: 'loader', password: PASSWORD, email: 'load@qq.com', code, action: 'register' } });
    if (!reg.json?.ok) await fail(`register: ${reg.text}`);
    const cookie = support.sessionCookie(reg);
    const login = { username: 'loader', password: PASSWORD, action: 'login' };
    const addressOf = (i) => `10.${Math.floor(i / 250)}.${i % 250}.${Math.floor(Math.random() * 250)}`;
    const figures = { backend: support.BACKEND, seconds: SECONDS };

    figures.memoryAtStart = memory(service.pid);
    const phase = async (n, name, run) => {
      if (!ONLY.includes(n)) return;
      figures[name] = await run();
      figures[name].memory = memory(service.pid);
    };
    await phase(1, 'me', () => throughput(origin, { action: 'me' }, 32, SECONDS));
    await phase(2, 'logins', () => throughput(origin, login, 64, SECONDS, addressOf));
    await phase(3, 'meDuringLoginFlood', () => meDuringLoginFlood(origin, cookie, login, addressOf));
    await phase(4, 'slowConnections', () => probeDuring(origin, () => slowConnections(origin, 200, Math.max(SECONDS, 16))));
    await phase(5, 'compressedBodies', () => probeDuring(origin, () => compressedBodies(origin, 400)));
    const round = (_, v) => (typeof v === 'number' && !Number.isInteger(v) ? Math.round(v * 10) / 10 : v);
    console.log(JSON.stringify(figures, round, 2));
  } finally {
    await service.stop();
    await sink.stop();
  }
})();

// `me` with a session while 64 clients sign in correctly.
async function meDuringLoginFlood(origin, cookie, login, addressOf) {
  const until = Date.now() + SECONDS * 1000;
  const floodStatuses = {};
  const flood = Promise.all(Array.from({ length: 64 }, (_, i) => client(origin, login, until, (ms, status) => {
    floodStatuses[status] = (floodStatuses[status] ?? 0) + 1;
  }, addressOf(i + 64))));
  const meLatencies = await new Promise((resolve, reject) => {
    const worker = new Worker(__filename, { workerData: { origin, cookie, until } });
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  await flood;
  return { ...summary(meLatencies), loginStatuses: floodStatuses };
}
