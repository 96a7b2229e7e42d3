// The reader's everyday tools: bookmarks, page labels, print, the last place
// and the recent files, and the small faults seen in screenshots.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startPage, pickFiles, tap, screenshot, HAS_ENGINE } = require('./harness.js');
const fx = require('./fixtures.js');

test('reader tools', { skip: !HAS_ENGINE && 'web/zoror.wasm is not built' }, async (t) => {
  const env = await startPage();
  const { page } = env;
  t.after(() => env.close());
  await env.open();

  const waitStatus = (re) => page.waitForFunction((re) => new RegExp(re).test(document.querySelector('#reader-status').textContent),
    re.source);
  const openFile = async (file, pages) => {
    await pickFiles(page, (await page.isVisible('#reader-open')) ? '#reader-open' : '#reader-drop', [file]);
    await waitStatus(new RegExp(`解析成功：${pages} 页`));
    await page.waitForFunction(() => document.querySelector('#r-engine').textContent !== '');
  };
  const current = () => page.$eval('#r-page', (e) => e.value);

  await t.test('bookmarks of a merged file: tree, keyboard, current section, a click goes there', async () => {
    // The merge names each file's bookmarks after the file.
    const merged = Buffer.from(await page.evaluate(async ({ a, b }) => {
      const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const out = await window.__kwwasm.mergeNamed([bytes(a), bytes(b)], ['', ''], ['three.pdf', 'book.pdf']);
      return btoa(String.fromCharCode(...out));
    }, { a: fx.threePages.buffer.toString('base64'), b: fx.book.buffer.toString('base64') }), 'base64');
    await openFile({ name: 'merged.pdf', buffer: merged }, 9);
    await tap(page, '#r-tab-outline');
    await page.waitForSelector('#r-outline [role=tree]');
    const titles = () => page.$$eval('#r-outline [role=treeitem]', (items) => items.filter((li) => !li.closest('ul.hidden'))
      .map((li) => li.getAttribute('aria-level') + ' ' + li.querySelector('.ol-title').textContent));
    assert.deepEqual(await titles(), ['1 three.pdf', '1 book.pdf']);
    // Keyboard: down to book.pdf, open it, into its first chapter, open that.
    await page.focus('#r-outline [role=treeitem]');
    for (const key of ['ArrowDown', 'ArrowRight', 'ArrowRight', 'ArrowRight']) await page.keyboard.press(key);
    assert.deepEqual(await titles(), ['1 three.pdf', '1 book.pdf', '2 Chapter A', '3 A.2', '2 Chapter B', '2 Chapter C']);
    assert.equal(await page.evaluate(() => document.activeElement.querySelector('.ol-title').textContent), 'Chapter A');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#r-page').value === '5'); // 3 pages of three.pdf, then book's page 2
    // A click on Chapter C goes to book page 5 = page 8; going back with Alt+←.
    await page.click('#r-outline .ol-title >> text=Chapter C');
    await page.waitForFunction(() => document.querySelector('#r-page').value === '8');
    assert.equal(await page.$eval('#r-outline .ol-item.current .ol-title', (e) => e.textContent), 'Chapter C');
    await page.keyboard.press('Alt+ArrowLeft');
    await page.waitForFunction(() => document.querySelector('#r-page').value === '5');
    // Turning pages moves the mark: page 7 (book's B one) lies in Chapter B.
    await page.fill('#r-page', '7');
    await page.press('#r-page', 'Enter');
    await page.waitForFunction(() => document.querySelector('#r-outline .ol-item.current .ol-title').textContent === 'Chapter B');
    await screenshot(page, 'reader-bookmarks');
    await openFile(fx.sixPages, 6);
    await page.waitForFunction(() => document.querySelector('#r-outline').textContent === '此文档没有书签');
    await tap(page, '#r-tab-thumbs');
  });

  await t.test('page labels show in the page box and thumbnails, and a typed label goes there', async () => {
    // The module may not read labels yet: the glue's answer stands in for it.
    await page.evaluate(() => {
      window.__kwwasm.pageLabels = () => Promise.resolve({ labels: ['i', 'ii', '1', '2', 'A-1', 'A-2'] });
    });
    await openFile(fx.sixPages, 6);
    await page.waitForFunction(() => document.querySelector('#r-page').value === 'i');
    assert.equal(await page.textContent('#r-page-phys'), '（第 1 页）');
    assert.deepEqual(await page.$$eval('#r-thumbs .thumb-num', (n) => n.slice(0, 3).map((x) => x.textContent)),
      ['i（1）', 'ii（2）', '1（3）']);
    for (const [typed, want, phys] of [['A-1', 'A-1', '（第 5 页）'], ['1', '1', '（第 3 页）'], ['a-2', 'A-2', '（第 6 页）']]) {
      await page.fill('#r-page', typed);
      await page.press('#r-page', 'Enter');
      await page.waitForFunction((w) => document.querySelector('#r-page').value === w, want);
      assert.equal(await page.textContent('#r-page-phys'), phys, typed);
    }
    await page.evaluate(() => { delete window.__kwwasm.pageLabels; });
  });

  await t.test('print: 3 chosen pages become 3 sheets of the page size', async () => {
    await openFile(fx.sixPages, 6);
    await page.evaluate(() => { window.__printed = 0; window.print = () => { window.__printed++; }; });
    await page.keyboard.press('Control+p');
    await page.waitForSelector('#print-dialog:not(.hidden)');
    await page.fill('#print-range', '2-4');
    await page.click('#print-ok');
    await page.waitForFunction(() => window.__printed === 1);
    assert.match(await page.textContent('#reader-status'), /^✅ 已发送 3 页到打印/);
    assert.equal(await page.$$eval('#print-root img', (imgs) => imgs.filter((i) => i.naturalWidth >= 298 * 150 / 72 - 1).length), 3);
    const out = path.join(os.tmpdir(), `kw-print-${process.pid}.pdf`);
    t.after(() => fs.rmSync(out, { force: true }));
    fs.writeFileSync(out, await page.pdf({ preferCSSPageSize: true, printBackground: true }));
    const info = execFileSync('pdfinfo', [out], { encoding: 'utf8' });
    assert.match(info, /^Pages:\s+3$/m);
    const [w, h] = /^Page size:\s+([\d.]+) x ([\d.]+) pts/m.exec(info).slice(1).map(Number);
    assert.ok(Math.abs(w - fx.W) < 1 && Math.abs(h - fx.H) < 1, `sheet ${w} x ${h}`);
    // The printed text is the pages' own (their images): nothing of the page's chrome.
    assert.equal(execFileSync('pdftotext', [out, '-'], { encoding: 'utf8' }).trim(), '');
    await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
    assert.equal(await page.$('#print-root'), null);
  });

  await t.test('reopening a file returns to its page and zoom; the recent list keeps names only', async () => {
    await openFile(fx.sixPages, 6);
    await page.selectOption('#r-scale', '1.5');
    await page.fill('#r-page', '4');
    await page.press('#r-page', 'Enter');
    await page.waitForTimeout(600);
    await openFile(fx.threePages, 3);
    assert.equal(await current(), '1');
    await openFile(fx.sixPages, 6);
    await page.waitForFunction(() => document.querySelector('#r-page').value === '4');
    assert.equal(await page.$eval('#r-scale', (s) => s.value), '1.5');
    await env.open();
    const names = () => page.$$eval('#r-recent-list .recent-open', (b) => b.map((x) => x.textContent));
    assert.deepEqual((await names()).slice(0, 3), ['six.pdf', 'three.pdf', 'merged.pdf']);
    const stored = await page.evaluate(() => localStorage.getItem('zoror.recent'));
    assert.ok(!/JVBER|%PDF/.test(stored) && stored.length < 2000, stored);
    await page.click('#r-recent-list li:nth-child(2) .recent-remove');
    await page.waitForFunction(() => document.querySelectorAll('#r-recent-list li').length === 2);
    assert.deepEqual(await names(), ['six.pdf', 'merged.pdf']);
    await screenshot(page, 'reader-recent');
  });

  await t.test('small faults: toasts stay in their pane, find results at 700 px, the strip opens at the top', async () => {
    await tap(page, '.snav[data-tab=encrypt]');
    await page.evaluate(() => window.__kwapp.toast('两次输入的密码不一致', true));
    assert.equal(await page.$eval('#toast', (e) => e.classList.contains('show')), true);
    await tap(page, '.snav[data-tab=reader]');
    assert.equal(await page.$eval('#toast', (e) => e.classList.contains('show')), false);

    // The strip opens with the current thumbnail whole: at the top for a
    // new file, at the remembered page for one seen before.
    const currentThumb = () => page.$eval('#r-thumbs', (s) => {
      const b = s.querySelector('.thumb.current').getBoundingClientRect();
      const r = s.getBoundingClientRect();
      return { top: s.scrollTop, whole: b.top >= r.top && b.bottom <= r.bottom };
    });
    await openFile(fx.book, 6);
    assert.deepEqual(await currentThumb(), { top: 0, whole: true });
    await openFile(fx.sixPages, 6);
    assert.equal(await current(), '4');
    assert.equal((await currentThumb()).whole, true);
    await page.setViewportSize({ width: 700, height: 700 });
    await page.fill('#r-find', 'p2');
    await page.press('#r-find', 'Enter');
    await page.waitForFunction(() => /^查找结果：1 页/.test(document.querySelector('#r-find-head').textContent));
    assert.ok(await page.isVisible('.find-hit'));
    await screenshot(page, 'narrow-reader-find');
    await page.press('#r-find', 'Escape');
    await page.setViewportSize({ width: 1180, height: 780 });
  });

  await t.test('Space scrolls a screen; Ctrl+wheel zooms around the pointer', async () => {
    await page.selectOption('#r-scale', '1');
    await page.evaluate(() => { document.activeElement.blur(); document.querySelector('#r-view').scrollTop = 0; });
    const top = () => page.$eval('#r-view', (v) => v.scrollTop);
    const height = await page.$eval('#r-view', (v) => v.clientHeight);
    await page.keyboard.press('Space');
    await page.waitForFunction((h) => document.querySelector('#r-view').scrollTop >= h - 60, height);
    await page.keyboard.press('Shift+Space');
    await page.waitForFunction(() => document.querySelector('#r-view').scrollTop === 0);
    assert.equal(await top(), 0);
    // The point under the pointer stays under it across the zoom.
    const view = await page.$eval('#r-view', (v) => { const r = v.getBoundingClientRect(); return { x: r.x, y: r.y }; });
    const at = { x: 260, y: 300 };
    const spot = () => page.evaluate(({ x, y }) => {
      const el = document.elementFromPoint(x, y).closest('.page-slot');
      const r = el.getBoundingClientRect();
      return [(x - r.x) / r.width, (y - r.y) / r.height];
    }, { x: view.x + at.x, y: view.y + at.y });
    const before = await spot();
    await page.mouse.move(view.x + at.x, view.y + at.y);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    await page.waitForFunction(() => document.querySelector('#r-scale').value === '1.25');
    const after = await spot();
    assert.ok(Math.abs(after[0] - before[0]) < 0.01 && Math.abs(after[1] - before[1]) < 0.01, `${before} → ${after}`);
  });

  assert.deepEqual(env.errors, []);
  assert.deepEqual(await env.cspViolations(), []);
});
