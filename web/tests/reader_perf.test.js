// The page's thread while the engine works: a longtask observer records every
// task over 50 ms while a 2,000-page file and a 50 MB file are opened, paged
// through, searched and their thumbnails scrolled. The figures are printed;
// the check is relative, so a busy machine does not fail it: the page is
// never blocked for as long as the engine's own work on the file takes,
// which is what running the engine on the page's thread would do.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startPage, pickFiles, HAS_ENGINE } = require('./harness.js');

const MAKE = path.resolve(__dirname, '..', '..', 'zoror-core', 'bench', 'make_large_pdf.py');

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
  t.diagnostic(`longtask figures: ${JSON.stringify(figures)}`);
  fs.mkdirSync(path.join(__dirname, 'screenshots'), { recursive: true });
  fs.writeFileSync(path.join(__dirname, 'screenshots', 'longtasks.json'), JSON.stringify(figures, null, 2));
  assert.match(small.find, /^查找结果：\d+ 页/);
  assert.ok(big.parseMs > 0);
  assert.ok(big.maxLongTaskMs < big.parseMs, `a ${big.maxLongTaskMs} ms task while the engine parsed for ${big.parseMs} ms`);
});
