// Reader, merge and split in browser mode with the real engine module, and a
// 100 MB file. Downloads are checked with the module and with qpdf.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { tap, startPage, pickFiles, dropFiles, collectDownloads, screenshot, engineParse, HAS_ENGINE } = require('./harness.js');
const { makePdf, textPage } = require('../tools/pdf_fixture.js');
const fx = require('./fixtures.js');

const fmt = (n) => (n < 1024 ? `${n} B` : n < 1048576 ? `${(n / 1024).toFixed(1)} KB` : `${(n / 1048576).toFixed(2)} MB`);
// Page texts without white space, so the test does not depend on separators.
const texts = (info) => info.page_list.map((p) => p.text.replace(/\s+/g, ''));

function qpdfCheck(bytes) {
  const file = path.join(os.tmpdir(), `kw-web-check-${process.pid}.pdf`);
  fs.writeFileSync(file, bytes);
  try { execFileSync('qpdf', ['--check', file], { stdio: 'pipe' }); } finally { fs.rmSync(file); }
}

test('workflows with the engine', { skip: !HAS_ENGINE && 'web/zoror.wasm is not built' }, async (t) => {
  const env = await startPage();
  const { page } = env;
  t.after(() => env.close());
  await env.open();
  assert.match(await page.textContent('#reader-status'), /^✅ 内核就绪（网页版 · WASM 内核），请选择 PDF 文件$/);

  const status = (id) => page.$eval(id, (el) => [el.textContent, el.className]);
  const waitStatus = (id, re) => page.waitForFunction(({ id, re }) =>
    new RegExp(re).test(document.querySelector(id).textContent), { id, re: re.source });
  // With a file open the drop zone gives way to the toolbar's button.
  const openInReader = async (file) =>
    pickFiles(page, (await page.isVisible('#reader-open')) ? '#reader-open' : '#reader-drop', [file]);

  await t.test('reader: open, true sizes at every zoom, page box, keys', async () => {
    await pickFiles(page, '#reader-drop', [fx.threePages]);
    await waitStatus('#reader-status', /解析成功/);
    assert.deepEqual(await status('#reader-status'), ['✅ 解析成功：3 页', 'status-line ok']);
    assert.equal(await page.textContent('#reader-name'), 'three.pdf');
    assert.equal(await page.textContent('#reader-meta'), `共 3 页 · ${fmt(fx.threePages.buffer.length)} · 标题：Reader Fixture`);
    const view = () => page.evaluate(() => {
      const c = document.querySelector('#reader-canvas');
      const px = c.width ? c.getContext('2d').getImageData(0, 0, c.width, c.height).data : [];
      let ink = 0;
      for (let i = 0; i < px.length; i += 4) if (px[i + 1] < 200) ink++;
      const v = document.querySelector('#r-view');
      return { page: document.querySelector('#r-page').value, label: c.getAttribute('aria-label'),
        text: document.querySelector('#reader-text').textContent, w: c.width, cssW: parseFloat(c.style.width),
        ink: ink > 0, note: document.querySelector('#r-engine').textContent, sideways: v.scrollWidth > v.clientWidth,
        room: v.clientWidth - 28 };
    });
    const waitDrawn = (pageNo, cssW) => page.waitForFunction(({ pageNo, cssW }) => {
      const c = document.querySelector('#reader-canvas');
      return document.querySelector('#r-page').value === String(pageNo) && Math.abs(parseFloat(c.style.width) - cssW) <= 1.5 &&
        document.querySelector('#r-engine').textContent !== '' && c.getAttribute('aria-label').startsWith(`第 ${pageNo} 页`) &&
        document.querySelector('#reader-text').textContent !== '';
    }, { pageNo, cssW }).catch(async (e) => {
      throw new Error(`${e.message} waiting for page ${pageNo} at ${cssW}: ${JSON.stringify(await view())}`);
    });
    // Page 1 is wholly in view at 1180 × 780 without scrolling anything.
    await page.waitForFunction(() => document.querySelector('#r-engine').textContent !== '');
    const inView = await page.evaluate(() => {
      const r = document.querySelector('#reader-canvas').getBoundingClientRect();
      const v = document.querySelector('#r-view').getBoundingClientRect();
      return r.top >= v.top && r.bottom <= v.bottom && r.bottom <= innerHeight && r.height > 300 &&
        document.querySelector('#content').scrollTop === 0 && document.querySelector('#reader-drop').offsetParent === null;
    });
    assert.equal(inView, true);
    const pageText = ['Alphapagepage1ofthree.pdf', '（本页未检测到可提取文本）', 'Gammapagepage3ofthree.pdf'];
    // 100 % is true size: 96/72 CSS px per point. Each zoom walks the
    // document, alternately forwards and backwards, one step past the end.
    let at = 0;
    for (const [scale, button, steps] of [['0.5', '#r-next', [1, 2, 2]], ['1', '#r-prev', [1, 0, 0]],
      ['2', '#r-next', [1, 2, 2]], ['4', '#r-prev', [1, 0, 0]]]) {
      const cssW = Math.ceil(fx.W * Number(scale) * 96 / 72);
      await page.selectOption('#r-scale', scale);
      await waitDrawn(at + 1, cssW);
      for (const next of steps) {
        await tap(page, button);
        at = next;
        await waitDrawn(at + 1, cssW);
        const v = await view();
        assert.equal(v.text.replace(/\s+/g, ''), pageText[at], `scale ${scale} page ${at + 1}`);
        assert.deepEqual([v.note, v.ink, v.w, v.label], ['纯自研渲染内核', true, cssW, `第 ${at + 1} 页，共 3 页`]);
        // Above the column width the page scrolls sideways instead of shrinking.
        assert.equal(v.sideways, cssW > v.room, `scale ${scale}`);
        if (scale === '4') assert.equal(v.sideways, true);
      }
    }
    await screenshot(page, 'wide-reader-open');
    // The page-number box jumps on Enter; keys turn pages when no field has focus.
    await page.selectOption('#r-scale', '1');
    await page.fill('#r-page', '3');
    await page.press('#r-page', 'Enter');
    await waitDrawn(3, Math.ceil(fx.W * 4 / 3));
    await page.fill('#r-page', '99');
    await page.press('#r-page', 'Enter');
    assert.equal(await page.$eval('#r-page', (el) => el.value), '3');
    await page.evaluate(() => document.activeElement.blur());
    for (const [key, want] of [['Home', 1], ['ArrowRight', 2], ['PageDown', 3], ['ArrowRight', 3], ['ArrowLeft', 2],
      ['PageUp', 1], ['PageUp', 1], ['End', 3]]) {
      await page.keyboard.press(key);
      await waitDrawn(want, Math.ceil(fx.W * 4 / 3));
    }
    await page.focus('#r-scale');
    await page.keyboard.press('PageDown');
    assert.equal((await view()).page, '3');
    // The fit modes follow the column.
    await page.selectOption('#r-scale', 'fit-width');
    await page.waitForFunction(() => {
      const v = document.querySelector('#r-view');
      return Math.abs(parseFloat(document.querySelector('#reader-canvas').style.width) - (v.clientWidth - 28)) <= 1.5;
    });
    await page.selectOption('#r-scale', 'fit-page');
    await page.setViewportSize({ width: 700, height: 780 });
    await screenshot(page, 'narrow-reader-open');
    await page.setViewportSize({ width: 1180, height: 780 });
  });

  await t.test('the engine warm-up runs to its end and closes its document, also when stopped early', async () => {
    // The module keeps at most 16 documents open: a warm-up that left its
    // own open would make a later open fail.
    const got = await page.evaluate(async (b64) => {
      const engine = window.__kwwasm;
      const ends = [];
      for (let i = 0; i < 34; i++) {
        let steps = 0;
        ends.push(await engine.warmUp(() => i % 2 === 0 || steps++ < 2));
      }
      const opened = await engine.open(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
      await engine.close(opened.handle);
      return { ends: [...new Set(ends.map((e, i) => `${i % 2 ? 'stopped' : 'whole'}:${e}`))].sort(), pages: opened.summary.pages };
    }, fx.threePages.buffer.toString('base64'));
    assert.deepEqual(got, { ends: ['stopped:false', 'whole:true'], pages: 3 });
  });

  await t.test('reader: failed loads keep the open file in plain words; two dropped PDFs open the first', async () => {
    const cases = [
      [fx.brokenPdf, '无法打开此文件：文件结构已损坏（未找到 startxref）'],
      [{ name: 'empty.pdf', buffer: Buffer.alloc(0) }, '无法打开此文件：文件为空'],
    ];
    for (const [file, want] of cases) {
      await dropFiles(page, '#reader-card', [file]);
      await waitStatus('#reader-status', /无法打开/);
      assert.deepEqual(await status('#reader-status'), [want, 'status-line err']);
      assert.equal(await page.textContent('#reader-name'), 'three.pdf');
    }
    // A failing render writes its message on the page's canvas and clears
    // the note (the zoom change makes every page in view render again).
    await page.evaluate(() => {
      const g = window.__kwwasm;
      window.__render = g.renderPage;
      g.renderPage = () => Promise.reject(new Error('页码超出范围'));
      document.querySelector('#r-prev').click();
    });
    await page.selectOption('#r-scale', '0.75');
    await page.waitForFunction(() => document.querySelector('#r-engine').textContent === '');
    const painted = await page.evaluate(() => {
      window.__kwwasm.renderPage = window.__render;
      const c = document.querySelector('#reader-canvas');
      const px = c.getContext('2d').getImageData(12, 10, 200, 20).data;
      let grey = 0;
      for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 0 && Math.abs(px[i] - 0x88) < 40) grey++;
      return { grey: grey > 20, page: document.querySelector('#r-page').value };
    });
    assert.deepEqual(painted, { grey: true, page: '2' });
    await dropFiles(page, '#reader-card', [fx.one, fx.two]);
    await waitStatus('#reader-status', /解析成功：1 页/);
    assert.deepEqual([await page.textContent('#reader-name'), await page.$eval('#r-pages', (e) => e.textContent)], ['one.pdf', '1']);
  });

  await t.test('reader: after a trap the engine is made anew, the page says so and the next page draws', async () => {
    await openInReader(fx.threePages);
    await waitStatus('#reader-status', /解析成功：3 页/);
    await page.waitForFunction(() => document.querySelector('#r-engine').textContent === '纯自研渲染内核');
    // The reader reopens a file at its last page; this starts from page 1.
    await page.fill('#r-page', '1');
    await page.press('#r-page', 'Enter');
    await page.waitForFunction(() => document.querySelector('#r-page').value === '1' &&
      document.querySelector('#r-engine').textContent === '纯自研渲染内核');
    const worker = page.workers()[0];
    // The next render traps: the engine's export gives way once to a module
    // that runs `unreachable`, which raises the same WebAssembly.RuntimeError
    // an engine fault does. What matters is what the worker does next.
    await worker.evaluate(() => {
      const bytes = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 4, 1, 96, 0, 0, 3, 2, 1, 0,
        7, 5, 1, 1, 116, 0, 0, 10, 5, 1, 3, 0, 0, 11]);
      const trap = new WebAssembly.Instance(new WebAssembly.Module(bytes)).exports.t;
      self.__memoryBefore = x.memory;
      x.kwSR_doc_render = function () { return trap(); };
    });
    await page.evaluate(() => {
      const g = window.__kwwasm;
      window.__failures = [];
      const render = g.renderPage;
      g.renderPage = (...args) => render(...args).catch((e) => { window.__failures.push(e.message); throw e; });
    });
    await page.selectOption('#r-scale', '0.75');
    await page.waitForFunction(() => window.__failures.length > 0);
    assert.equal(await page.evaluate(() => window.__failures[0]), '这一页无法显示（引擎出错，已重新载入）');
    assert.equal(await worker.evaluate(() => x.memory !== self.__memoryBefore), true, 'a new instance');
    // The same document goes on working under the same handle in the new instance.
    await page.fill('#r-page', '3');
    await page.press('#r-page', 'Enter');
    await page.waitForFunction(() => document.querySelector('#r-page').value === '3' &&
      document.querySelector('#r-engine').textContent === '纯自研渲染内核' &&
      /Gamma page/.test(document.querySelector('#reader-text').textContent));
    assert.deepEqual(await page.evaluate(() => window.__failures), ['这一页无法显示（引擎出错，已重新载入）']);
  });

  await t.test('reader: thumbnails, find, continuous scrolling, zoom keys, remembered zoom and pane', async () => {
    // After an open the page lays out its column and strip while the engine
    // is left idle; then page 1's pixels and text are asked for, and the
    // thumbnails' only once page 1 has its pixels.
    await page.evaluate(() => {
      const engine = window.__kwwasm;
      const log = window.__requests = [];
      const state = () => ({ slots: document.querySelectorAll('#r-column .page-slot').length,
        thumbs: document.querySelectorAll('#r-thumbs .thumb').length,
        drawn: [...document.querySelectorAll('#r-column .page-slot canvas')].filter((c) => c.width > 0).length });
      for (const op of ['renderPage', 'pageText']) {
        const real = engine[op];
        engine[op] = function (handle, index, scale, key) {
          log.push({ op, index, thumb: op === 'renderPage' && String(key).startsWith('thumb'), ...state() });
          return real.apply(this, arguments);
        };
      }
    });
    await pickFiles(page, '#reader-open', [fx.sixPages]);
    await waitStatus('#reader-status', /解析成功：6 页/);
    await page.waitForFunction(() => document.querySelectorAll('#r-thumbs .thumb canvas').length >= 3);
    const requests = await page.evaluate(() => window.__requests);
    const firstThumb = requests.findIndex((r) => r.thumb);
    assert.ok(requests.length > 3 && requests.every((r) => r.slots > 0 && r.thumbs > 0), JSON.stringify(requests));
    assert.deepEqual(requests.slice(0, 2).map((r) => [r.op, r.index]).sort(), [['pageText', 0], ['renderPage', 0]]);
    assert.ok(firstThumb > 0 && requests[firstThumb].drawn > 0, JSON.stringify(requests));
    const thumbs = await page.$$eval('#r-thumbs .thumb', (b) => b.map((x) => [x.getAttribute('aria-label'), x.classList.contains('current')]));
    assert.equal(thumbs.length, 6);
    assert.deepEqual(thumbs[0], ['第 1 页', true]);
    await tap(page, '#r-thumbs .thumb[data-page="4"]');
    await page.waitForFunction(() => document.querySelector('#r-page').value === '5' &&
      document.querySelector('#r-thumbs .thumb.current').dataset.page === '4');
    await screenshot(page, 'reader-thumbnails');

    // Find lists every matching page with a snippet; a click jumps and the
    // text panel marks the match.
    await page.keyboard.press('Control+f');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'r-find');
    await page.keyboard.type('p3');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => /^查找结果：1 页/.test(document.querySelector('#r-find-head').textContent));
    const hits = await page.$$eval('.find-hit', (b) => b.map((x) => [x.querySelector('.find-page').textContent, x.querySelector('.find-snippet').textContent]));
    assert.deepEqual(hits.map((h) => h[0]), ['第 3 页']);
    assert.match(hits[0][1], /P3/);
    await tap(page, '.find-hit');
    await page.waitForFunction(() => document.querySelector('#r-page').value === '3' &&
      document.querySelector('#reader-text mark') && document.querySelector('#reader-text mark').textContent === 'P3');
    await screenshot(page, 'reader-find');
    await page.fill('#r-find', 'page');
    await page.press('#r-find', 'Enter');
    await page.waitForFunction(() => /^查找结果：6 页/.test(document.querySelector('#r-find-head').textContent));
    await page.fill('#r-find', 'nothing-like-this');
    await page.press('#r-find', 'Enter');
    await page.waitForFunction(() => document.querySelector('#r-find-head').textContent === '未找到“nothing-like-this”');

    // Scrolling past the end of a page goes on into the next one: the page
    // box and the thumbnail follow, and the next page is drawn as it comes
    // into view; only pages near the view exist as elements.
    await page.selectOption('#r-scale', 'fit-page');
    const box = await page.$eval('#r-view', (v) => { const r = v.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
    const reading = () => page.evaluate(() => ({ page: document.querySelector('#r-page').value,
      thumb: document.querySelector('#r-thumbs .thumb.current').dataset.page,
      label: document.querySelector('#reader-canvas').getAttribute('aria-label') }));
    await page.mouse.move(box.x, box.y);
    for (let i = 0; i < 20 && (await reading()).page === '3'; i++) await page.mouse.wheel(0, 150);
    await page.waitForFunction(() => document.querySelector('#reader-canvas').width > 0 &&
      document.querySelector('#reader-canvas').style.width.endsWith('px'));
    assert.deepEqual(await reading(), { page: '4', thumb: '3', label: '第 4 页，共 6 页' });
    for (let i = 0; i < 20 && (await reading()).page === '4'; i++) await page.mouse.wheel(0, -150);
    assert.deepEqual(await reading(), { page: '3', thumb: '2', label: '第 3 页，共 6 页' });
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('End');
    await page.waitForFunction(() => document.querySelector('#r-page').value === '6');
    assert.ok(await page.$$eval('#r-column .page-slot', (s) => s.length) < 6);
    // Ctrl + wheel and Ctrl +/- zoom in steps from the fitted size.
    await tap(page, '.pane-head h2');
    await page.selectOption('#r-scale', '1');
    await page.keyboard.press('Control+Equal');
    await page.waitForFunction(() => document.querySelector('#r-scale').value === '1.25');
    await page.keyboard.press('Control+Minus');
    await page.keyboard.press('Control+Minus');
    await page.waitForFunction(() => document.querySelector('#r-scale').value === '0.75');
    await page.mouse.move(box.x, box.y);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    await page.waitForFunction(() => document.querySelector('#r-scale').value === '1');
    await page.selectOption('#r-scale', '1.5');
    await tap(page, '.snav[data-tab=merge]');
    await env.open();
    assert.deepEqual(await page.evaluate(() => [document.querySelector('#r-scale').value,
      document.querySelector('.pane.active').id]), ['1.5', 'pane-merge']);
    await tap(page, '.snav[data-tab=reader]');
  });

  await t.test('reader: 旋转并保存 asks which pages and which way, and saves {name}_rotated.pdf', async () => {
    await tap(page, '.snav[data-tab=reader]');
    await openInReader(fx.sixPages);
    await waitStatus('#reader-status', /解析成功：6 页/);
    await page.evaluate(() => {
      window.__rotations = [];
      window.__rotateBefore = window.__kwwasm.rotatePages;
      window.__kwwasm.rotatePages = (handle, rotations) => {
        window.__rotations.push(rotations);
        return Promise.resolve(new TextEncoder().encode('%PDF-1.4 rotated'));
      };
    });
    await page.fill('#r-page', '5');
    await page.press('#r-page', 'Enter');
    const turned = (pages, angle) => pages.map((p) => ({ page: p, angle }));
    for (const [which, range, angle, want] of [
      ['current', '', '90', turned([5], 90)],
      ['all', '', '180', turned([1, 2, 3, 4, 5, 6], 180)],
      ['range', '4-6，1; 5', '270', turned([4, 5, 6, 1], 270)],
    ]) {
      await page.press('#r-rotate-save', 'Enter');
      await page.check(`#rot-dialog input[value=${which}]`);
      if (range) await page.fill('#rot-range', range);
      await page.selectOption('#rot-angle', angle);
      const [file] = await collectDownloads(page, 1, () => tap(page, '#rot-ok'));
      assert.deepEqual([file.name, file.bytes.toString()], ['six_rotated.pdf', '%PDF-1.4 rotated']);
      assert.deepEqual(await page.evaluate(() => window.__rotations.pop()), want, which);
      await waitStatus('#reader-status', /已保存旋转后的副本/);
    }
    // Bad ranges are refused in the dialog, which stays open; Escape closes it.
    for (const [range, message] of [['7', '范围 7 超出页数（共 6 页）'], ['2-x', '范围 2-x 无效，请用 1-3 或 5 格式'],
      [' , ', '请输入页码范围']]) {
      await page.press('#r-rotate-save', 'Enter');
      await page.fill('#rot-range', range);
      await tap(page, '#rot-ok');
      assert.equal(await page.textContent('#rot-error'), message);
      await page.keyboard.press('Escape');
      assert.equal(await page.$eval('#rot-dialog', (d) => d.classList.contains('hidden')), true);
    }
    assert.equal(await page.evaluate(() => window.__rotations.length), 0);
    await page.evaluate(() => { window.__kwwasm.rotatePages = window.__rotateBefore; });
  });

  await t.test('reader: the page\'s own rotation and the view\'s quarter turns', async () => {
    await openInReader(fx.turned);
    await waitStatus('#reader-status', /解析成功：1 页/);
    // Fit-page fits the page as shown (standing: 120 × 240 pt).
    await page.selectOption('#r-scale', 'fit-page');
    const fitted = await page.evaluate(() => {
      const v = document.querySelector('#r-view');
      return Math.min((v.clientWidth - 28) / 120, (v.clientHeight - 28) / 240);
    });
    const slot = () => page.$eval('#r-column .page-slot', (s) => [parseFloat(s.style.width), parseFloat(s.style.height)]);
    const [fw, fh] = await slot();
    assert.ok(Math.abs(fw - 120 * fitted) <= 1 && Math.abs(fh - 240 * fitted) <= 1, `${fw} × ${fh}`);
    // At 100 %, each quarter turn (and the keyboard-reachable buttons) puts
    // the red corner where it belongs.
    await page.selectOption('#r-scale', '1');
    const picture = (w, h) => page.waitForFunction(({ w, h }) => {
      const c = document.querySelector('#reader-canvas');
      if (c.width !== w || c.height !== h || !c.style.width.endsWith('px')) return null;
      const px = (x, y) => c.getContext('2d').getImageData(x, y, 1, 1).data;
      const red = (p) => p[0] > 200 && p[1] < 80;
      const corners = { tl: px(8, 8), tr: px(w - 8, 8), bl: px(8, h - 8), br: px(w - 8, h - 8) };
      return Object.keys(corners).filter((k) => red(corners[k])).join(',');
    }, { w, h }).then((r) => r.jsonValue());
    const long = Math.ceil(240 * 4 / 3);
    const short = Math.ceil(120 * 4 / 3);
    for (const [button, w, h, corner] of [[null, short, long, 'tr'], ['#r-rotate-right', long, short, 'br'],
      ['#r-rotate-right', short, long, 'bl'], ['#r-rotate-left', long, short, 'br'], ['#r-rotate-left', short, long, 'tr']]) {
      if (button) await page.press(button, 'Enter');
      assert.equal(await picture(w, h), corner, `${button} → ${w} × ${h}`);
    }
    assert.deepEqual(await page.$$eval('#r-rotate-left, #r-rotate-right', (b) => b.map((x) => x.getAttribute('aria-label'))),
      ['向左旋转 90°', '向右旋转 90°']);
  });

  // qpdf's outline of a file: [title@page(children)], pages from 1.
  const qpdfOutline = (bytes) => {
    const file = path.join(os.tmpdir(), `kw-web-outline-${process.pid}.pdf`);
    fs.writeFileSync(file, bytes);
    try {
      const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=outlines', file], { encoding: 'utf8' }));
      const shape = (items) => items.map((o) => `${o.title}@${o.destpageposfrom1 ?? '-'}` +
        (o.kids.length ? `(${shape(o.kids).join(' ')})` : ''));
      return shape(json.outlines).join(' ');
    } finally { fs.rmSync(file); }
  };
  const firstWords = (info) => texts(info).map((s) => s.replace(/page.*/, ''));

  await t.test('merge: files open on add, reorder by drag and buttons, page ranges, bookmarks kept', async () => {
    await tap(page, '.snav[data-tab=merge]');
    await pickFiles(page, '#merge-drop', [fx.one, fx.book, fx.two, fx.brokenPdf]);
    await waitStatus('#merge-status', /未添加/);
    assert.deepEqual(await status('#merge-status'), ['未添加 broken.pdf：无法打开此文件：文件结构已损坏（未找到 startxref）' +
      '（已添加 3 个文件，共 3 个）', 'status-line err']);
    const rows = () => page.$$eval('#merge-list li', (li) => li.map((x) =>
      [x.querySelector('.fi-name').textContent, x.querySelector('.fi-size').textContent.replace(/ · .*/, ''), x.querySelector('.fi-range').value]));
    assert.deepEqual(await rows(), [['one.pdf', '1 页', '全部'], ['book.pdf', '6 页', '全部'], ['two.pdf', '2 页', '全部']]);
    await page.dragAndDrop('#merge-list li:nth-child(3)', '#merge-list li:nth-child(1)'); // two, one, book
    await tap(page, '#merge-list li:nth-child(3) button[title=上移]'); // two, book, one
    await tap(page, '#merge-list li:nth-child(2) button[title=下移]'); // two, one, book
    await page.fill('#merge-list li:nth-child(3) .fi-range', '1, 4-6');
    assert.deepEqual(await rows(), [['two.pdf', '2 页', '全部'], ['one.pdf', '1 页', '全部'], ['book.pdf', '6 页', '1, 4-6']]);
    await screenshot(page, 'wide-merge-list');

    const [out] = await collectDownloads(page, 1, () => tap(page, '#btn-merge-run'));
    assert.equal(out.name, 'two_等3个文件.pdf');
    await waitStatus('#merge-status', /合并完成/);
    assert.deepEqual(await status('#merge-status'), [`✅ 合并完成：共 7 页 · ${fmt(out.bytes.length)} → ${out.name}`, 'status-line ok']);
    const info = await engineParse(page, out.bytes);
    assert.deepEqual(firstWords(info), ['TwoA', 'TwoB', 'One', 'Cover', 'Bone', 'Cone', 'Ctwo']);
    assert.equal(info.title, '');
    qpdfCheck(out.bytes);
    // Chapter A (pages 2-3) was left out; the others follow their pages.
    assert.equal(qpdfOutline(out.bytes), 'two@1 one@3 book@4(Chapter B@5 Chapter C@6(C.2@7))');

    // Without the switch the inputs' own bookmarks stand at the top; the first title stays.
    await page.uncheck('#merge-bookmarks');
    await tap(page, '#merge-list li:nth-child(1) button[title=移除]'); // one, book
    await tap(page, '#merge-list li:nth-child(1) button[title=下移]'); // book, one
    await page.fill('#merge-list li:nth-child(1) .fi-range', '全部');
    const [flat] = await collectDownloads(page, 1, () => tap(page, '#btn-merge-run'));
    assert.equal(flat.name, 'book_等2个文件.pdf');
    assert.equal(qpdfOutline(flat.bytes), 'Chapter A@2(A.2@3) Chapter B@4 Chapter C@5(C.2@6)');
    assert.equal((await engineParse(page, flat.bytes)).title, 'Book Title');
    await page.check('#merge-bookmarks');

    const failures = [['7', '合并失败：第 1 个文件（book.pdf）：范围 7 超出页数（共 6 页）'],
      ['3-2', '合并失败：第 1 个文件（book.pdf）：起始页不能大于结束页：3-2'],
      ['2, 1-3', '合并失败：第 1 个文件（book.pdf）：页码重复：2']];
    for (const [range, want] of failures) {
      await page.fill('#merge-list li:nth-child(1) .fi-range', range);
      const downloads = [];
      const on = (d) => downloads.push(d.suggestedFilename());
      page.on('download', on);
      await tap(page, '#btn-merge-run');
      await waitStatus('#merge-status', /合并失败/);
      page.off('download', on);
      assert.deepEqual(await status('#merge-status'), [want, 'status-line err'], range);
      assert.equal(downloads.length, 0, range);
    }
    await tap(page, '#btn-merge-clear');
  });

  await t.test('split: the loaded file, checked ranges, modes with a preview, one ZIP for several files', async () => {
    const { unzipSync } = require('fflate');
    const unzip = (bytes) => Object.entries(unzipSync(new Uint8Array(bytes))).map(([name, b]) => ({ name, bytes: Buffer.from(b) }));
    const preview = () => page.$$eval('#split-preview li', (li) => li.map((x) => x.textContent));
    await tap(page, '.snav[data-tab=split]');
    assert.equal(await page.isVisible('#split-file'), false);
    await pickFiles(page, '#split-drop', [fx.book]);
    await waitStatus('#split-status', /已加载/);
    assert.deepEqual(await status('#split-status'), [`✅ 已加载：共 6 页 · ${fmt(fx.book.buffer.length)} · 请选择拆分方式`, 'status-line ok']);
    assert.deepEqual([await page.isVisible('#split-file'), await page.$eval('#split-file', (el) => el.textContent.replace(/\s+/g, ' ').trim())],
      [true, `PDF book.pdf 共 6 页 · ${fmt(fx.book.buffer.length)} · 标题：Book Title · 3 个顶层书签`]);
    assert.deepEqual(await page.$eval('#split-ranges', (f) => [f.value, f.placeholder, f.disabled]), ['1-6', '共 6 页，例如 1-3', false]);

    await page.fill('#split-ranges', '1-2，3；5 - 6');
    assert.equal(await page.textContent('#split-preview-head'), '将生成 3 个文件');
    assert.deepEqual(await preview(), ['book_1-2.pdf第 1-2 页（2 页）', 'book_3.pdf第 3 页（1 页）', 'book_5-6.pdf第 5-6 页（2 页）']);
    await screenshot(page, 'wide-split-preview');
    const [zip] = await collectDownloads(page, 1, () => tap(page, '#btn-split-run'));
    await waitStatus('#split-status', /拆分完成/);
    assert.deepEqual(await status('#split-status'), ['✅ 拆分完成：共 3 个文件，5 页 → book_拆分.zip', 'status-line ok']);
    assert.equal(zip.name, 'book_拆分.zip');
    const parts = unzip(zip.bytes);
    assert.deepEqual(parts.map((o) => o.name), ['book_1-2.pdf', 'book_3.pdf', 'book_5-6.pdf']);
    const got = [];
    for (const o of parts) {
      qpdfCheck(o.bytes);
      const info = await engineParse(page, o.bytes);
      got.push([firstWords(info), info.title, qpdfOutline(o.bytes)]);
    }
    assert.deepEqual(got, [[['Cover', 'Aone'], 'Book Title', 'Chapter A@2'], [['Atwo'], 'Book Title', 'Chapter A@-(A.2@1)'],
      [['Cone', 'Ctwo'], 'Book Title', 'Chapter C@1(C.2@2)']]);
    await screenshot(page, 'wide-split-done');

    // Every piece is checked before anything is made.
    const failures = [
      ['2-1', '起始页不能大于结束页：2-1'],
      ['a-3', '范围 a-3 无效，请用 1-3 或 5 格式'],
      ['0', '范围 0 超出页数（共 6 页）'],
      ['1-3,12', '范围 12 超出页数（共 6 页）'],
      ['1-2-3', '范围 1-2-3 无效，请用 1-3 或 5 格式'],
      ['１-２', '范围 １-２ 无效，请用 1-3 或 5 格式'],
      ['4, x', '范围 x 无效，请用 1-3 或 5 格式'],
    ];
    for (const [ranges, want] of failures) {
      await page.fill('#split-ranges', ranges);
      assert.deepEqual(await page.$eval('#split-preview-head', (el) => [el.textContent, el.className]), [want, 'preview-head err'], ranges);
      const downloads = [];
      const on = (d) => downloads.push(d.suggestedFilename());
      page.on('download', on);
      await tap(page, '#btn-split-run');
      await waitStatus('#split-status', /拆分失败/);
      page.off('download', on);
      assert.deepEqual(await status('#split-status'), ['拆分失败：' + want, 'status-line err'], ranges);
      assert.equal(downloads.length, 0, ranges);
    }
    for (const blank of ['，；,;', '  ']) {
      await page.fill('#split-ranges', blank);
      await tap(page, '#btn-split-run');
      assert.deepEqual(await page.$eval('#toast', (el) => [el.textContent, el.className]), ['请输入页范围', 'err show']);
    }
    // One output is one PDF download.
    const [single] = await collectDownloads(page, 1, async () => {
      await page.fill('#split-ranges', '3\u3000-\u30004');
      await tap(page, '#btn-split-run');
    });
    assert.equal(single.name, 'book_3-4.pdf');
    // A piece asked twice: the preview shows the names the files will carry.
    await page.fill('#split-ranges', '2, 2');
    const twice = ['book_2.pdf第 2 页（1 页）', 'book_2 (2).pdf第 2 页（1 页）'];
    assert.deepEqual(await preview(), twice);
    const [twiceZip] = await collectDownloads(page, 1, () => tap(page, '#btn-split-run'));
    assert.deepEqual(unzip(twiceZip.bytes).map((f) => f.name + '第'), twice.map((l) => l.replace(/第.*/, '第')));

    const modes = [
      ['every', '4', ['book_1-4.pdf第 1-4 页（4 页）', 'book_5-6.pdf第 5-6 页（2 页）'], [['Cover', 'Aone', 'Atwo', 'Bone'], ['Cone', 'Ctwo']]],
      ['single', null, ['1', '2', '3', '4', '5', '6'].map((n) => `book_${n}.pdf第 ${n} 页（1 页）`), null],
      ['bookmarks', null, ['book_1.pdf第 1 页（1 页）', 'Chapter A.pdf第 2-3 页（2 页）', 'Chapter B.pdf第 4 页（1 页）',
        'Chapter C.pdf第 5-6 页（2 页）'], [['Cover'], ['Aone', 'Atwo'], ['Bone'], ['Cone', 'Ctwo']]],
    ];
    for (const [mode, every, listed, words] of modes) {
      await page.selectOption('#split-mode', mode);
      assert.deepEqual([await page.isVisible('#split-ranges'), await page.isVisible('#split-every')], [false, mode === 'every'], mode);
      if (every) await page.fill('#split-every', every);
      assert.deepEqual(await preview(), listed, mode);
      if (mode === 'bookmarks') await screenshot(page, 'wide-split-bookmarks');
      if (!words) continue;
      const [z] = await collectDownloads(page, 1, () => tap(page, '#btn-split-run'));
      const files = unzip(z.bytes);
      assert.deepEqual(files.map((f) => f.name + '第'), listed.map((l) => l.replace(/第.*/, '第')), mode);
      const read = [];
      for (const f of files) { qpdfCheck(f.bytes); read.push(firstWords(await engineParse(page, f.bytes))); }
      assert.deepEqual(read, words, mode);
    }
    await page.selectOption('#split-mode', 'every');
    await page.fill('#split-every', '0');
    assert.equal(await page.textContent('#split-preview-head'), '每份页数须为正整数');
    await page.selectOption('#split-mode', 'ranges');

    // A failed load clears the file: nothing is left armed.
    await dropFiles(page, '#split-drop', [fx.brokenPdf]);
    await waitStatus('#split-status', /无法打开/);
    assert.equal(await page.textContent('#split-status'), '无法打开此文件：文件结构已损坏（未找到 startxref）');
    assert.deepEqual([await page.isVisible('#split-file'), await page.isDisabled('#btn-split-run'), await page.isDisabled('#split-ranges'),
      await page.$$eval('#split-preview li', (li) => li.length)], [false, true, true, 0]);
    await pickFiles(page, '#split-drop', [fx.sixPages]);
    await waitStatus('#split-status', /已加载/);
    await page.selectOption('#split-mode', 'bookmarks');
    assert.equal(await page.textContent('#split-preview-head'), '此文件没有指向页面的顶层书签');
    await page.selectOption('#split-mode', 'ranges');
  });

  await t.test('glue: rotatePages turns pages of an open document or of bytes; bookmarks stay', async () => {
    const got = await page.evaluate(async (b64) => {
      const bin = atob(b64);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      const g = window.__kwwasm;
      const rotations = (file) => g.parse(file).then((info) => info.page_list.map((p) => p.rotate).join(','));
      const fromBytes = await g.rotatePages(bytes.slice(), [{ page: 2, angle: 90 }, { page: 6, angle: -90 }]);
      const { handle } = await g.open(bytes.slice());
      const fromHandle = await g.rotatePages(handle, [{ page: 1, angle: 180 }]);
      const kept = await g.outline(handle);
      const failure = await g.rotatePages(handle, [{ page: 7, angle: 90 }]).catch((e) => e.message);
      await g.close(handle);
      return [await rotations(fromBytes), await rotations(fromHandle), (await g.info(fromHandle)).outline.map((o) => o.title).join(','),
        kept.length, failure];
    }, fx.book.buffer.toString('base64'));
    assert.deepEqual(got, ['0,90,0,0,0,270', '180,0,0,0,0,0', 'Chapter A,Chapter B,Chapter C', 3, '页码超出范围']);
  });

  await t.test('a 100 MB file opens in the reader', async () => {
    const file = path.join(os.tmpdir(), `kw-web-large-${process.pid}.pdf`);
    const filler = Buffer.alloc(100 * 1024 * 1024, 0x41);
    const head = makePdf({ pages: [textPage('Large file', 'one page and a big stream')] });
    // An extra stream object after the document, reached by an update section.
    const obj = Buffer.concat([Buffer.from(`99 0 obj\n<< /Length ${filler.length} >>\nstream\n`), filler, Buffer.from('\nendstream\nendobj\n')]);
    const prev = /startxref\n(\d+)/.exec(head.toString('latin1'))[1];
    const xrefAt = head.length + obj.length;
    const tail = Buffer.from(`xref\n99 1\n${String(head.length).padStart(10, '0')} 00000 n \ntrailer\n<< /Size 100 /Root 1 0 R /Prev ${prev} >>\nstartxref\n${xrefAt}\n%%EOF\n`);
    fs.writeFileSync(file, Buffer.concat([head, obj, tail]));
    t.after(() => fs.rmSync(file, { force: true }));
    await tap(page, '.snav[data-tab=reader]');
    await openInReader(file);
    await waitStatus('#reader-status', /解析成功：1 页|无法打开/);
    assert.deepEqual(await status('#reader-status'), ['✅ 解析成功：1 页', 'status-line ok']);
    assert.match(await page.textContent('#reader-meta'), /^共 1 页 · 100\.0\d MB$/);
    await page.waitForFunction(() => document.querySelector('#reader-name').textContent.startsWith('kw-web-large') &&
      document.querySelector('#reader-canvas').getAttribute('aria-label') === '第 1 页，共 1 页');
    await page.waitForFunction(() => document.querySelector('#r-engine').textContent === '纯自研渲染内核', null, { timeout: 60000 });
  });

  assert.deepEqual(await env.cspViolations(), []);
  await t.test('a file chosen while the engine is still loading (and warming up) opens; its status is not overwritten', async () => {
    await page.goto(env.origin + '/index.html');
    await pickFiles(page, '#reader-drop', [fx.threePages]);
    await waitStatus('#reader-status', /解析成功|无法打开/);
    assert.equal(await page.textContent('#reader-status'), '✅ 解析成功：3 页');
    await page.waitForFunction(() => document.querySelector('#r-engine').textContent === '纯自研渲染内核', null, { timeout: 60000 });
    // The warm-up it stopped ends meanwhile; the ready message must not come back.
    await page.waitForTimeout(1500);
    assert.equal(await page.textContent('#reader-status'), '✅ 解析成功：3 页');
  });

  await t.test('engine check page: sample, render, merge and split downloads', async () => {
    await env.open('/test_wasm.html');
    await page.waitForFunction(() => document.querySelector('#state').textContent === '内核已加载');
    await tap(page, '#load-sample');
    await page.waitForFunction(() => document.querySelector('#page').width === 840); // 420 pt wide at scale 2
    assert.match(await page.textContent('#out'), /^页数：1\n标题：TamsikPDF Sample\n/);
    const merged = await collectDownloads(page, 1, () => tap(page, '#merge'));
    const split = await collectDownloads(page, 1, () => tap(page, '#split'));
    assert.deepEqual([merged[0].name, split[0].name], ['merge_test.pdf', 'split_p1.pdf']);
    assert.deepEqual([(await engineParse(page, merged[0].bytes)).pages, (await engineParse(page, split[0].bytes)).pages], [2, 1]);
  });
});
