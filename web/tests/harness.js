// Shared set-up for the browser tests: the page served by serve.js on an
// ephemeral loopback port, headless Debian chromium through playwright-core,
// the bridge bundle pointed at a test account service, and fixture helpers.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { createServer } = require('../serve.js');
const { bundleBridge } = require('../tools/bundle.js');

const WEB = path.resolve(__dirname, '..');
const HAS_ENGINE = fs.existsSync(path.join(WEB, 'zoror.wasm'));
const SHOTS = path.join(WEB, 'tests', 'screenshots');

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

// Starts the page server and a browser; accountOrigin is the service the page
// talks to (the tests' own one, or a closed port). desktopStub, when given, is
// a script that installs window.webkit.messageHandlers.kw before the page runs.
async function startPage({ accountOrigin = 'http://127.0.0.1:9', desktopStub, deviceScaleFactor = 1 } = {}) {
  // The page runs under the desktop host's content policy. The header is set
  // by the serving process: an intercepted response would lose the loopback
  // address space and with it the calls to the local account service.
  const csp = ["default-src 'self'", "script-src 'self' 'wasm-unsafe-eval'",
    "style-src 'self'", "img-src 'self' data: blob:", `connect-src 'self' ${accountOrigin}`,
    "font-src 'self' data:", "worker-src 'self' blob:"].join('; ');
  const serveFile = createServer(WEB).listeners('request')[0];
  const server = http.createServer((req, res) => {
    // The worker runs under the policy of its own script's response.
    if (/^\/(index\.html|engine_worker\.js)?(\?.*)?$/.test(req.url)) res.setHeader('Content-Security-Policy', csp);
    serveFile(req, res);
  });
  const port = await listen(server);
  const origin = `http://127.0.0.1:${port}`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kw-web-test-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1180, height: 780 },
    deviceScaleFactor,
    acceptDownloads: true,
  });
  const bridge = bundleBridge({ accountOrigin });
  await context.route(`${origin}/assets/bridge.js`, (route) =>
    route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body: bridge }));
  await context.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  if (desktopStub) await context.addInitScript(desktopStub);
  const page = context.pages()[0] || await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  async function open(target = '/index.html') {
    await page.goto(origin + target);
    if (target === '/index.html') {
      await page.waitForFunction(() => !document.querySelector('#reader-status').textContent.startsWith('正在加载'));
    }
  }
  const cspViolations = () => page.evaluate(() => window.__cspViolations);
  async function close() {
    await context.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  return { page, context, origin, open, close, errors, cspViolations };
}

// A DOM click: much quicker than a pointer click under software rendering,
// where waiting for stable frames dominates. Pointer clicks stay where user
// activation matters (file choosers).
function tap(page, selector) {
  return page.$eval(selector, (el) => el.click());
}

// Picks files through the browser's file chooser opened by clicking selector.
async function pickFiles(page, selector, files) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(selector)]);
  await chooser.setFiles(files.map((f) => (typeof f === 'string' ? f
    : { name: f.name, mimeType: 'application/pdf', buffer: f.buffer })));
}

// Drops files (name + bytes) onto selector with a real DataTransfer.
async function dropFiles(page, selector, files) {
  await page.evaluate(({ selector, files }) => {
    const dt = new DataTransfer();
    for (const f of files) {
      const bin = atob(f.b64);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      dt.items.add(new File([bytes], f.name, { type: f.type || 'application/octet-stream' }));
    }
    const zone = document.querySelector(selector);
    for (const type of ['dragenter', 'dragover', 'drop']) {
      zone.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
    }
  }, { selector, files: files.map((f) => ({ name: f.name, type: f.type, b64: Buffer.from(f.buffer).toString('base64') })) });
}

// Runs action and collects the next count downloads as { name, bytes }.
async function collectDownloads(page, count, action) {
  const got = [];
  const done = new Promise((resolve) => {
    const on = async (d) => {
      const p = await d.path();
      got.push({ name: d.suggestedFilename(), bytes: fs.readFileSync(p) });
      if (got.length === count) { page.off('download', on); resolve(); }
    };
    page.on('download', on);
  });
  await action();
  await done;
  return got;
}

async function screenshot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`), animations: 'disabled', caret: 'hide' });
}

// Asks the page's engine for the parse summary of bytes.
function engineParse(page, bytes) {
  return page.evaluate((b64) => {
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return window.__kwwasm.parse(bytes);
  }, Buffer.from(bytes).toString('base64'));
}

module.exports = { tap, WEB, HAS_ENGINE, listen, startPage, pickFiles, dropFiles, collectDownloads, screenshot, engineParse };
