// The text on the drawn pages: selecting and copying words (Latin and
// Chinese) by dragging, double- and triple-click and Ctrl+A, compared with
// pdftotext of the same area; find marks on the pages and stepping through
// them; links to a page and to a web address.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startPage, pickFiles, screenshot, HAS_ENGINE } = require('./harness.js');
const fx = require('./fixtures.js');

const PAGE_W = 400;

// pdftotext's words of a page (points, y down) in the engine's word shape.
function popplerWords(file, pageNo) {
  const xml = execFileSync('pdftotext', ['-bbox-layout', '-f', String(pageNo), '-l', String(pageNo), file, '-'], { encoding: 'utf8' });
  const num = (s, k) => Number(new RegExp(`${k}="([\\d.]+)"`).exec(s)[1]);
  const box = (s) => ['xMin', 'yMin', 'xMax', 'yMax'].map((k) => num(s, k));
  const lines = [...xml.matchAll(/<line ([^>]*)>([\s\S]*?)<\/line>/g)].map((m) => ({
    b: box(m[1]),
    words: [...m[2].matchAll(/<word ([^>]*)>([^<]*)<\/word>/g)].map((w) => {
      const b = box(w[1]);
      return { t: w[2], b, s: b[3] - b[1] };
    }),
  }));
  return { w: 400, h: 300, lines, warnings: [] };
}

// pdftotext of a rectangle of the page (points, y down), in whole points
// just inside it (pdftotext takes a character that touches the area).
function popplerArea(file, pageNo, [x0, y0, x1, y1]) {
  const x = Math.ceil(x0 + 0.5);
  const y = Math.ceil(y0 + 0.5);
  return execFileSync('pdftotext', ['-f', String(pageNo), '-l', String(pageNo), '-x', String(x), '-y', String(y),
    '-W', String(Math.floor(x1 - 0.5) - x), '-H', String(Math.floor(y1 - 0.5) - y), file, '-'], { encoding: 'utf8' }).trim();
}

test('text on the page', { skip: !HAS_ENGINE && 'web/zoror.wasm is not built' }, async (t) => {
  const file = path.join(os.tmpdir(), `kw-words-${process.pid}.pdf`);
  fs.writeFileSync(file, fx.words.buffer);
  t.after(() => fs.rmSync(file, { force: true }));
  const words = [popplerWords(file, 1), popplerWords(file, 2)];
  const env = await startPage();
  const { page } = env;
  t.after(() => env.close());
  await env.open();
  // Until the module describes words and links itself, pdftotext's words and
  // the fixture's links stand in for its answers.
  await page.evaluate(({ words, links }) => {
    const g = window.__kwwasm;
    for (const [op, stand] of [['pageWords', words], ['pageLinks', links.map((l) => ({ links: l }))]]) {
      const real = g[op];
      g[op] = (handle, i) => real(handle, i).then((v) => v || stand[i]);
    }
    window.__copied = [];
    window.addEventListener('copy', (e) => window.__copied.push(e.clipboardData.getData('text/plain')));
  }, { words, links: fx.words.links });
  await pickFiles(page, '#reader-drop', [fx.words]);
  await page.waitForFunction(() => /解析成功：2 页/.test(document.querySelector('#reader-status').textContent));
  await page.selectOption('#r-scale', '1.5');
  await page.waitForFunction(() => document.querySelectorAll('.text-layer').length === 2);

  // Screen position of a point of page n (1-based), in points.
  // The view is scrolled to bring the point to its middle first.
  const at = async (n, x, y, scroll = true) => {
    if (scroll) await page.evaluate(({ n, x, y }) => {
      const v = document.querySelector('#r-view');
      const b = document.querySelector(`.text-layer[data-page="${n - 1}"]`).getBoundingClientRect();
      const r = v.getBoundingClientRect();
      v.scrollTop += b.y + y * (b.width / 400) - (r.y + r.height / 2);
      v.scrollLeft += b.x + x * (b.width / 400) - (r.x + r.width / 2);
    }, { n, x, y });
    await page.waitForFunction((n) => document.querySelector(`.text-layer[data-page="${n - 1}"]`), n);
    const r = await page.$eval(`.text-layer[data-page="${n - 1}"]`, (l) => { const b = l.getBoundingClientRect(); return { x: b.x, y: b.y, w: b.width }; });
    const s = r.w / PAGE_W;
    return { x: r.x + x * s, y: r.y + y * s };
  };
  const copy = async () => {
    await page.keyboard.press('Control+c');
    return page.evaluate(() => window.__copied.pop());
  };
  const word = (n, text) => words[n - 1].lines.flatMap((l) => l.words).find((w) => w.t === text);
  const mid = (b) => [(b[0] + b[2]) / 2, (b[1] + b[3]) / 2];

  await t.test('double-click selects a word: Latin and Chinese, pages 1 and 2', async () => {
    for (const [n, text] of [[1, 'brown'], [1, '中文字体测试'], [2, 'words'], [2, '第二页的中文']]) {
      const w = word(n, text);
      const p = await at(n, ...mid(w.b));
      await page.mouse.dblclick(p.x, p.y);
      assert.equal(await copy(), popplerArea(file, n, w.b), `${text} on page ${n}`);
    }
  });

  await t.test('dragging selects the words under the pointer; copies keep CJK without spaces', async () => {
    const cases = [
      // page, from (points), to (points), the area pdftotext reads
      [1, word(1, 'Quick').b, word(1, 'brown').b, 'words'],
      [1, [80, 82.4, 100, 102.4], [100, 82.4, 120, 102.4], 'chars'],
      [2, word(2, 'Second').b, word(2, 'page').b, 'words'],
      [2, [60, 82.4, 80, 102.4], [80, 82.4, 100, 102.4], 'chars'],
    ];
    for (const [n, from, to] of cases) {
      const start = await at(n, from[0] + 0.5, (from[1] + from[3]) / 2);
      const end = await at(n, to[2] - 0.5, (to[1] + to[3]) / 2, false);
      await page.mouse.move(start.x, start.y);
      await page.mouse.down();
      await page.mouse.move(end.x, end.y, { steps: 6 });
      await page.mouse.up();
      const area = [from[0], Math.min(from[1], to[1]), to[2], Math.max(from[3], to[3])];
      const want = popplerArea(file, n, area);
      assert.ok(want.length >= 2, `pdftotext reads ${JSON.stringify(want)} there`);
      assert.equal(await copy(), want, `page ${n} ${from} → ${to}`);
    }
    await screenshot(page, 'reader-selection');
    // Across lines: line breaks between them, no spaces inside Chinese.
    const a = await at(1, word(1, 'foxes').b[0] + 0.5, 45);
    const b = await at(1, word(1, 'dogs').b[2] - 0.5, 145, false);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(b.x, b.y, { steps: 8 });
    await page.mouse.up();
    assert.equal(await copy(), 'foxes jump\n中文字体测试\nLazy dogs');
  });

  await t.test('triple-click takes a line, Ctrl+A the page; the layer is the page\'s accessible text', async () => {
    const p = await at(1, ...mid(word(1, 'sleep').b));
    await page.mouse.click(p.x, p.y, { clickCount: 3 });
    assert.equal(await copy(), 'Lazy dogs sleep here');
    await page.evaluate(() => document.querySelector('#r-view').focus());
    await page.keyboard.press('Control+a');
    assert.equal(await copy(), 'Quick brown foxes jump\n中文字体测试\nLazy dogs sleep here\nGo to page two\nVisit example');
    const a11y = await page.evaluate(() => {
      const slot = document.querySelector('.text-layer[data-page="0"]').parentNode;
      return { canvas: slot.querySelector('canvas').getAttribute('role'), hidden: slot.querySelector('.text-layer').closest('[aria-hidden]') };
    });
    assert.deepEqual(a11y, { canvas: 'img', hidden: null });
  });

  await t.test('the selection sits on the glyphs under a view rotation', async () => {
    await page.click('#r-rotate-right');
    await page.waitForFunction(() => document.querySelectorAll('.text-layer').length === 2 &&
      document.querySelector('.text-layer').style.transform.includes('rotate(90deg)'));
    await page.waitForFunction(() => document.querySelector('#r-engine').textContent !== '');
    const box = await page.evaluate(() => {
      const span = [...document.querySelectorAll('.text-layer[data-page="0"] > span')].find((s) => s.textContent.startsWith('brown'));
      span.scrollIntoView({ block: 'center' });
      const r = span.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2, w: r.width, h: r.height };
    });
    assert.ok(box.h > box.w, `a turned word is tall: ${JSON.stringify(box)}`);
    await page.mouse.dblclick(box.x, box.y);
    assert.equal(await copy(), 'brown');
    await screenshot(page, 'reader-selection-turned');
    await page.click('#r-rotate-left');
  });

  await t.test('find marks every match on a later page and steps through them', async () => {
    const marks = () => page.evaluate(() => [0, 1].map((i) => {
      const layer = document.querySelector(`.text-layer[data-page="${i}"]`);
      const slot = layer && layer.parentNode;
      return slot ? [slot.querySelectorAll('.find-mark').length, slot.querySelectorAll('.find-mark.current').length] : null;
    }));
    await page.fill('#r-find', 'in');
    await page.press('#r-find', 'Enter');
    await page.waitForFunction(() => document.querySelector('#r-find-count').textContent === '第 1 / 2 处');
    await page.waitForFunction(() => document.querySelector('#r-page').value === '2');
    await page.waitForFunction(() => document.querySelectorAll('.find-mark').length === 2);
    assert.deepEqual((await marks())[1], [2, 1]);
    await screenshot(page, 'reader-find-marks');
    await page.press('#r-find', 'Enter');
    await page.waitForFunction(() => document.querySelector('#r-find-count').textContent === '第 2 / 2 处');
    await page.press('#r-find', 'Shift+Enter');
    await page.waitForFunction(() => document.querySelector('#r-find-count').textContent === '第 1 / 2 处');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('F3');
    await page.waitForFunction(() => document.querySelector('#r-find-count').textContent === '第 2 / 2 处');
    // Options, and Chinese typed with a space found all the same.
    const cases = [['line', 'r-find-word', '第 1 / 1 处'], ['final', 'r-find-case', '无匹配'], ['Final', 'r-find-case', '第 1 / 1 处'],
      ['中 文', null, '第 2 / 2 处']]; // from the page being read (2)
    for (const [query, option, want] of cases) {
      await page.evaluate(() => { for (const id of ['r-find-word', 'r-find-case']) document.getElementById(id).checked = false; });
      if (option) await page.check('#' + option);
      await page.fill('#r-find', query);
      await page.press('#r-find', 'Enter');
      await page.waitForFunction((w) => document.querySelector('#r-find-count').textContent === w, want);
    }
    await page.press('#r-find', 'Escape');
    await page.waitForFunction(() => document.querySelectorAll('.find-mark').length === 0);
  });

  await t.test('a link to a page lands there (Alt+← comes back); a web address asks first', async () => {
    await page.fill('#r-page', '1');
    await page.press('#r-page', 'Enter');
    await page.evaluate(() => { window.__opened = []; window.open = (...a) => { window.__opened.push(a); return null; }; });
    const go = await at(1, 80, 206);
    await page.mouse.move(go.x, go.y);
    await page.mouse.click(go.x, go.y);
    await page.waitForFunction(() => document.querySelector('#r-page').value === '2');
    await page.keyboard.press('Alt+ArrowLeft');
    await page.waitForFunction(() => document.querySelector('#r-page').value === '1');
    const web = await at(1, 260, 236);
    assert.equal(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y).title, web), 'https://example.com/kw');
    await page.mouse.click(web.x, web.y);
    await page.waitForSelector('#link-dialog:not(.hidden)');
    assert.equal(await page.textContent('#link-url'), 'https://example.com/kw');
    await screenshot(page, 'reader-link-confirm');
    await page.click('#link-cancel');
    assert.deepEqual(await page.evaluate(() => window.__opened), []);
    await page.mouse.click(web.x, web.y);
    await page.click('#link-ok');
    assert.deepEqual(await page.evaluate(() => window.__opened), [['https://example.com/kw', '_blank', 'noopener,noreferrer']]);
  });

  assert.deepEqual(env.errors, []);
});
