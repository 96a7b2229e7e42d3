// The page's thread while the engine works: a 2,000-page file and a 50 MB
// file are opened, paged through, searched and their thumbnails scrolled.
// Two measures of every task the page's thread runs:
// - its own CPU time (from a trace of the renderer's main thread): the work
//   the page itself does, which a busy machine hardly changes; no task may
//   take 50 ms of it. Running the engine on the page's thread would.
// - its wall-clock length, seen by a longtask observer: that is what a person
//   feels, but on a loaded machine a 5 ms task can wait half a second for a
//   core, so it is printed and only checked against the engine's own time.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startPage, pickFiles, HAS_ENGINE } = require('./harness.js');

const MAKE = path.resolve(__dirname, '..', '..', 'zoror-core', 'bench', 'make_large_pdf.py');

// Traces the top-level tasks of the renderers' main threads; stop() answers
// [{cpuMs, wallMs}] for each task run meanwhile.
async function startTrace(env) {
  const cdp = await env.context.newCDPSession(env.page);
  const events = [];
  cdp.on('Tracing.dataCollected', (d) => {
    for (const e of d.value) if (e.ph === 'M' || (e.name === 'ThreadControllerImpl::RunTask' && e.ph === 'X')) events.push(e);
  });
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: ['toplevel', '__metadata'] }, transferMode: 'ReportEvents' });
  return {
    async stop() {
      const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
      await cdp.send('Tracing.end');
      await complete;
      const main = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args.name === 'CrRendererMain')
        .map((e) => `${e.pid}:${e.tid}`));
      return events.filter((e) => e.ph === 'X' && main.has(`${e.pid}:${e.tid}`) && e.tdur !== undefined)
        .map((e) => ({ cpuMs: Math.round(e.tdur / 100) / 10, wallMs: Math.round(e.dur / 100) / 10 }));
    },
  };
}

function largeFile(pages) {
  const file = path.join(os.tmpdir(), `kw-web-perf-${process.pid}-${pages}.pdf`);
  execFileSync('python3', [MAKE, file, String(pages)]);
  return file;
}

test('the page is not blocked by engine work', { skip: !HAS_ENGINE && 'web/zoror.wasm is not built' }, async (t) => {
  const files = { pages2000: largeFile(2000), mb50: largeFile(8500) };
  t.after(() => Object.values(files).forEach((f) => fs.rmSync(f, { force: true })));
  const env = await startPage();
  const { page } = env;
  t.after(() => env.close());
  await env.context.addInitScript(() => {
    window.__long = [];
    window.__phase = 'start';
    new PerformanceObserver((list) => list.getEntries().forEach((e) =>
      window.__long.push({ phase: window.__phase, ms: Math.round(e.duration) }))).observe({ type: 'longtask', buffered: true });
    // When the status line says what, by the page's clock.
    window.__marks = [];
    addEventListener('DOMContentLoaded', () => new MutationObserver(() => {
      window.__marks.push([performance.now(), document.querySelector('#reader-status').textContent]);
    }).observe(document.querySelector('#reader-status'), { childList: true, characterData: true, subtree: true }));
  });
  await env.open();
  const trace = await startTrace(env);
  const phase = (name) => page.evaluate((n) => { window.__phase = n; }, name);
  const waitStatus = (re) => page.waitForFunction((re) => new RegExp(re).test(document.querySelector('#reader-status').textContent),
    re.source, { timeout: 120000 });
  const waitPage = (n) => page.waitForFunction((n) => document.querySelector('#reader-canvas').getAttribute('aria-label').startsWith(`第 ${n} 页`) &&
    document.querySelector('#r-engine').textContent !== '', n, { timeout: 60000 });
  const figures = {};

  async function openAndRead(name, file, pages) {
    await phase(`${name} open`);
    await page.evaluate(() => { window.__marks = []; });
    // Once a file is open the drop zone gives way to the toolbar's button.
    await pickFiles(page, name === '2000 pages' ? '#reader-drop' : '#reader-open', [file]);
    await waitStatus(new RegExp(`解析成功：${pages} 页`));
    await waitPage(1);
    const parseMs = await page.evaluate(() => {
      const at = (re) => (window.__marks.find((m) => re.test(m[1])) || [0])[0];
      return Math.round(at(/解析成功/) - at(/正在解析/));
    });
    await phase(`${name} pages`);
    await page.evaluate(() => document.activeElement.blur());
    for (const [key, n] of [['End', pages], ['PageUp', pages - 1], ['Home', 1], ['ArrowRight', 2]]) {
      await page.keyboard.press(key);
      await waitPage(n);
    }
    await phase(`${name} thumbnails`);
    await page.$eval('#r-thumbs', (s) => { s.scrollTop = s.scrollHeight / 2; });
    await page.waitForTimeout(1500);
    await phase(`${name} find`);
    await page.fill('#r-find', `Page ${pages - 1}`);
    await page.press('#r-find', 'Enter');
    await page.waitForFunction(() => /^查找结果|^未找到/.test(document.querySelector('#r-find-head').textContent), null, { timeout: 300000 });
    const long = await page.evaluate((n) => window.__long.filter((l) => l.phase.startsWith(n)), name);
    const byPhase = {};
    long.forEach((l) => { byPhase[l.phase] = Math.max(byPhase[l.phase] || 0, l.ms); });
    figures[name] = { parseMs, longTasks: long.length, maxLongTaskMs: Math.max(0, ...long.map((l) => l.ms)), byPhase,
      find: await page.textContent('#r-find-head') };
    await page.fill('#r-find', '');
    await page.press('#r-find', 'Escape');
    return figures[name];
  }

  const small = await openAndRead('2000 pages', files.pages2000, 2000);
  const big = await openAndRead('50 MB', files.mb50, 8500);
  const tasks = await trace.stop();
  const busiest = tasks.reduce((a, b) => (b.cpuMs > a.cpuMs ? b : a), { cpuMs: 0, wallMs: 0 });
  figures.pageThread = { tasks: tasks.length, maxCpuMs: busiest.cpuMs, itsWallMs: busiest.wallMs,
    over50msWall: tasks.filter((k) => k.wallMs > 50).length, over10msCpu: tasks.filter((k) => k.cpuMs > 10).length,
    cpuMsTotal: Math.round(tasks.reduce((a, k) => a + k.cpuMs, 0)), maxWallMs: Math.max(0, ...tasks.map((k) => k.wallMs)) };
  t.diagnostic(`longtask figures: ${JSON.stringify(figures)}`);
  fs.mkdirSync(path.join(__dirname, 'screenshots'), { recursive: true });
  fs.writeFileSync(path.join(__dirname, 'screenshots', 'longtasks.json'), JSON.stringify(figures, null, 2));
  assert.match(small.find, /^查找结果：\d+ 页/);
  assert.ok(big.parseMs > 0);
  assert.ok(big.maxLongTaskMs < big.parseMs, `a ${big.maxLongTaskMs} ms task while the engine parsed for ${big.parseMs} ms`);
  assert.ok(tasks.length > 100, `the trace saw the page's tasks (${tasks.length})`);
  assert.ok(busiest.cpuMs < 50, `a task of the page's thread used ${busiest.cpuMs} ms of CPU`);
});

// Scrolling a 2,000-page file from its first page to its last with the text
// layer on: each page near the view gets its words as elements, and no task
// of the page's thread may take 50 ms of CPU. Until the module describes
// words itself, a page of 60 lines of 14 words stands in for its answer.
test('scrolling 2,000 pages with the text layer keeps the page free', { skip: !HAS_ENGINE && 'web/zoror.wasm is not built' }, async (t) => {
  const file = largeFile(2000);
  t.after(() => fs.rmSync(file, { force: true }));
  const env = await startPage();
  const { page } = env;
  t.after(() => env.close());
  await env.open();
  await page.evaluate(() => {
    const g = window.__kwwasm;
    const real = g.pageWords;
    const lines = [];
    for (let l = 0; l < 60; l++) {
      const words = [];
      for (let w = 0; w < 14; w++) words.push({ t: 'lorem', b: [56 + w * 34, 40 + l * 12, 86 + w * 34, 50 + l * 12], s: 10 });
      lines.push({ b: [56, 40 + l * 12, 532, 50 + l * 12], words });
    }
    g.pageWords = (handle, i) => real(handle, i).then((v) => v || { w: 595, h: 842, lines });
  });
  await pickFiles(page, '#reader-drop', [file]);
  await page.waitForFunction(() => /解析成功：2000 页/.test(document.querySelector('#reader-status').textContent), null, { timeout: 120000 });
  await page.waitForFunction(() => document.querySelector('.text-layer'), null, { timeout: 60000 });
  const trace = await startTrace(env);
  // A screen at a time, a frame apart, down to the end.
  const screens = await page.evaluate(async () => {
    const v = document.querySelector('#r-view');
    let n = 0;
    while (v.scrollTop + v.clientHeight < v.scrollHeight - 2) {
      v.scrollTop += v.clientHeight;
      n++;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    }
    return n;
  });
  await page.waitForFunction(() => document.querySelector('#r-page').value === '2000');
  await page.waitForFunction(() => document.querySelector('.text-layer[data-page="1999"]'), null, { timeout: 60000 });
  const tasks = await trace.stop();
  const busiest = tasks.reduce((a, b) => (b.cpuMs > a.cpuMs ? b : a), { cpuMs: 0, wallMs: 0 });
  const layers = await page.$$eval('.text-layer', (l) => l.length);
  const figures = { screens, tasks: tasks.length, maxCpuMs: busiest.cpuMs, itsWallMs: busiest.wallMs, layersAtEnd: layers,
    over10msCpu: tasks.filter((k) => k.cpuMs > 10).length };
  t.diagnostic(`text layer scroll figures: ${JSON.stringify(figures)}`);
  fs.mkdirSync(path.join(__dirname, 'screenshots'), { recursive: true });
  fs.writeFileSync(path.join(__dirname, 'screenshots', 'textlayer-scroll.json'), JSON.stringify(figures, null, 2));
  assert.ok(screens > 1000, `scrolled ${screens} screens`);
  assert.ok(layers <= 8, `only pages near the view have a layer (${layers})`);
  assert.ok(busiest.cpuMs < 50, `a task of the page's thread used ${busiest.cpuMs} ms of CPU`);
});
