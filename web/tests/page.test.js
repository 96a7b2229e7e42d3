// The page's structure, look and browser-mode behaviour that needs no engine
// answer: texts and tokens, navigation, drop zones, the merge list, the
// failure traps, the narrow viewport, and screenshots of every pane.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { tap, startPage, dropFiles, pickFiles, screenshot, HAS_ENGINE } = require('./harness.js');
const fx = require('./fixtures.js');

test('page in browser mode', async (t) => {
  const env = await startPage();
  const { page } = env;
  t.after(() => env.close());
  await env.open();

  await t.test('fixed texts, placeholders and tooltips', async () => {
    const cases = [
      ['title', 'text', 'TamsikPDF「ZO_ROR」'],
      ['#tb-back', 'text', '← 工具箱'], ['#tb-back', 'title', '返回 KWHUB 工具箱'],
      ['#tb-back', 'href', 'https://www.tamsik.com/'],
      ['.tb-ver', 'text', 'V0.1.0'], ['#ab-ver-num', 'text', '0.1.0'],
      ['#btn-min', 'title', '最小化'], ['#btn-max', 'title', '最大化'], ['#btn-close', 'title', '关闭'],
      ['#sa-avatar', 'text', '未'], ['#sa-name', 'text', '未登录'], ['#sa-sub', 'text', '点击登录Tamsik账号'],
      ['#foot-year', 'text', `© ${new Date().getFullYear()}`], ['#foot-site', 'text', 'TAMSIK.COM'],
      ['#reader-text', 'text', '（本页未检测到可提取文本）'], ['#r-page', 'value', '1'], ['#r-pages', 'text', '1'],
      ['#split-ranges', 'placeholder', '例如：1-3, 4-6'], ['#login-account', 'placeholder', '用户名或邮箱'],
      ['#reg-username', 'placeholder', '2-20 位字母数字下划线'], ['#reg-code', 'placeholder', '邮箱验证码'],
      ['#reg-pwd', 'placeholder', '至少 6 位'], ['#btn-send-code', 'text', '发送验证码'],
      ['#about-feedback', 'href', 'https://www.tamsik.com/forum.php'],
      ['#merge-status', 'text', ''], ['#split-status', 'text', ''],
    ];
    for (const [sel, prop, want] of cases) {
      const got = await page.$eval(sel, (el, prop) => (prop === 'text' ? el.textContent.trim() : el[prop]), prop);
      assert.equal(got, want, `${sel} ${prop}`);
    }
    const scripts = await page.$$eval('script', (s) => s.map((x) => [x.getAttribute('src'), x.type]));
    assert.deepEqual(scripts, [['assets/bridge.js', ''], ['assets/zip.js', ''], ['wasm_glue.js', ''], ['find_text.js', ''], ['password_prompt.js', ''], ['app.js', ''],
      ['reader.js', ''], ['tools.js', ''], ['account.js', ''], ['encrypt_pane.js', ''],
      ['compress_pane.js', ''], ['organise_pane.js', ''], ['convert_panes.js', '']]);
    const scales = await page.$$eval('#r-scale option', (o) => o.map((x) => [x.value, x.textContent]));
    assert.deepEqual(scales, [['0.5', '50%'], ['0.75', '75%'], ['1', '100%'], ['1.25', '125%'], ['1.5', '150%'], ['2', '200%'],
      ['3', '300%'], ['4', '400%'], ['fit-width', '适合宽度'], ['fit-page', '适合页面']]);
    assert.equal(await page.$eval('#r-scale', (s) => s.value), 'fit-page');
    for (const id of ['btn-merge-run', 'btn-merge-clear', 'split-ranges', 'btn-split-run', 'btn-encrypt-run']) {
      assert.equal(await page.$eval('#' + id, (el) => el.disabled), true, id);
    }
  });

  await t.test('design tokens', async () => {
    const tokens = {
      '--accent': '#dc2626', '--accent-deep': '#b91c1c', '--accent-soft': '#fef2f2', '--accent-light': '#fca5a5',
      '--bg': '#f4f5f8', '--ink': '#1e293b', '--ink-2': '#64748b', '--ok': '#10b981', '--err': '#ef4444',
      '--titlebar-h': '36px', '--sidebar-w': '216px', '--radius': '14px',
      '--glass-bg': 'rgba(255, 255, 255, 0.55)', '--glass-bg-strong': 'rgba(255, 255, 255, 0.72)',
      '--glass-bg-soft': 'rgba(255, 255, 255, 0.4)', '--glass-border': 'rgba(255, 255, 255, 0.7)',
    };
    const got = await page.evaluate((names) => {
      const cs = getComputedStyle(document.documentElement);
      return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n).trim()]));
    }, Object.keys(tokens));
    assert.deepEqual(got, tokens);
    const look = await page.evaluate(() => {
      const cs = (sel) => getComputedStyle(document.querySelector(sel));
      return {
        bodyOverflow: cs('body').overflow, bodySize: cs('body').fontSize, select: cs('body').userSelect,
        titlebar: cs('#titlebar').height, sidebar: document.querySelector('#sidebar').getBoundingClientRect().width,
        winButtons: document.querySelector('#tb-win').classList.contains('hidden'),
        glass: [cs('#sidebar').backgroundColor, cs('#sidebar').backdropFilter],
      };
    });
    assert.deepEqual(look, {
      bodyOverflow: 'hidden', bodySize: '15px', select: 'none', titlebar: '36px', sidebar: 216,
      winButtons: true, glass: ['rgba(255, 255, 255, 0.55)', 'none'],
    });
    assert.equal(await page.evaluate(() => window.__kw), null);
  });

  await t.test('navigation shows one pane at a time', async () => {
    for (const tab of ['merge', 'split', 'compress', 'organise', 'images', 'pictures', 'properties', 'encrypt', 'account', 'about', 'reader']) {
      await tap(page, `.snav[data-tab=${tab}]`);
      const state = await page.evaluate(() => ({
        panes: [...document.querySelectorAll('.pane.active')].map((p) => p.id),
        nav: [...document.querySelectorAll('.snav.active')].map((b) => b.dataset.tab),
      }));
      assert.deepEqual(state, { panes: [`pane-${tab}`], nav: [tab] });
    }
    await tap(page, '#side-account');
    assert.equal(await page.$eval('.pane.active', (p) => p.id), 'pane-account');
    await tap(page, '.snav[data-tab=reader]');
  });

  await t.test('a drop without PDF files toasts an error; drag state follows the pointer', async () => {
    await dropFiles(page, '#reader-drop', [fx.notPdf]);
    assert.deepEqual(await page.$eval('#toast', (el) => [el.textContent, el.className]), ['请拖入 PDF 文件', 'err show']);
    assert.equal(await page.$eval('#reader-drop', (el) => el.classList.contains('drag')), false);
    await page.$eval('#merge-drop', (el) => el.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true })));
    assert.equal(await page.$eval('#merge-drop', (el) => el.classList.contains('drag')), true);
    await page.$eval('#merge-drop', (el) => el.dispatchEvent(new DragEvent('dragleave', { bubbles: true, cancelable: true })));
    assert.equal(await page.$eval('#merge-drop', (el) => el.classList.contains('drag')), false);
  });

  // Files are opened as they are added, so this one needs the engine.
  await t.test('merge list: sizes, order, buttons, reorder, remove, clear', { skip: !HAS_ENGINE }, async () => {
    await tap(page, '.snav[data-tab=merge]');
    const sized = fx.sizedPdf;
    await pickFiles(page, '#merge-drop', [sized('a.pdf', 1023), sized('<b>b</b>.pdf', 1536)]);
    await page.waitForFunction(() => document.querySelectorAll('#merge-list li').length === 2);
    await dropFiles(page, '#merge-drop', [sized('c.PDF', 1048576), fx.notPdf]);
    await page.waitForFunction(() => document.querySelectorAll('#merge-list li').length === 3);
    const rows = () => page.$$eval('#merge-list li', (li) => li.map((x) =>
      [x.querySelector('.fi-num').textContent, x.querySelector('.fi-name').textContent, x.querySelector('.fi-size').textContent]));
    assert.deepEqual(await rows(), [['1', 'a.pdf', '1 页 · 1023 B'], ['2', '<b>b</b>.pdf', '1 页 · 1.5 KB'], ['3', 'c.PDF', '1 页 · 1.00 MB']]);
    assert.equal(await page.$eval('#merge-status', (el) => [el.textContent, el.className].join('|')), '已添加 1 个文件，共 3 个|status-line ok');
    assert.deepEqual(await page.$$eval('#merge-list li:first-child button', (b) => b.map((x) => [x.textContent, x.title])),
      [['↑', '上移'], ['↓', '下移'], ['✕', '移除']]);
    assert.deepEqual(await page.$$eval('#merge-list .fi-range', (r) => r.map((x) => [x.value, x.getAttribute('aria-label')])),
      [['全部', '页范围：a.pdf'], ['全部', '页范围：<b>b</b>.pdf'], ['全部', '页范围：c.PDF']]);

    const steps = [
      ['#merge-list li:nth-child(1) button[title=上移]', ['a.pdf', '<b>b</b>.pdf', 'c.PDF']],
      ['#merge-list li:nth-child(3) button[title=下移]', ['a.pdf', '<b>b</b>.pdf', 'c.PDF']],
      ['#merge-list li:nth-child(1) button[title=下移]', ['<b>b</b>.pdf', 'a.pdf', 'c.PDF']],
      ['#merge-list li:nth-child(3) button[title=上移]', ['<b>b</b>.pdf', 'c.PDF', 'a.pdf']],
      ['#merge-list li:nth-child(2) button[title=移除]', ['<b>b</b>.pdf', 'a.pdf']],
    ];
    for (const [sel, want] of steps) {
      await tap(page, sel);
      assert.deepEqual((await rows()).map((r) => r[1]), want, sel);
    }
    assert.deepEqual(await page.evaluate(() => [document.querySelector('#btn-merge-run').disabled, document.querySelector('#btn-merge-clear').disabled]), [false, false]);
    await tap(page, '#merge-list li:nth-child(2) button[title=移除]');
    assert.deepEqual(await page.evaluate(() => [document.querySelector('#btn-merge-run').disabled, document.querySelector('#btn-merge-clear').disabled]), [true, false]);
    // A run with one file is refused before the engine is asked.
    await page.$eval('#btn-merge-run', (b) => { b.disabled = false; b.click(); });
    assert.deepEqual(await page.$eval('#toast', (el) => [el.textContent, el.className]), ['至少选择 2 个 PDF 文件', 'err show']);
    await tap(page, '#btn-merge-clear');
    assert.deepEqual(await page.evaluate(() => [
      document.querySelectorAll('#merge-list li').length, document.querySelector('#merge-status').textContent,
      document.querySelector('#merge-status').className, document.querySelector('#btn-merge-run').disabled,
      document.querySelector('#btn-merge-clear').disabled]), [0, '', 'status-line', true, true]);
  });

  await t.test('split guards before a file is open', async () => {
    await tap(page, '.snav[data-tab=split]');
    await page.$eval('#btn-split-run', (b) => { b.disabled = false; b.click(); b.disabled = true; });
    assert.equal(await page.textContent('#toast'), '请先打开 PDF 文件');
  });

  await t.test('failure traps write into the reader status and keep its class', async () => {
    // The page runs without 'unsafe-eval', so each case is its own function.
    const cases = [
      [() => { setTimeout(() => { throw new Error('boom'); }); }, '页面异常：boom'],
      [() => { setTimeout(() => { throw {}; }); }, '页面异常：未知错误'],
      [() => { Promise.reject('plain text'); }, '页面异常：plain text'],
      [() => { Promise.reject(new Error('late')); }, '页面异常：late'],
    ];
    const cls = await page.$eval('#reader-status', (el) => el.className);
    for (const [code, want] of cases) {
      await page.evaluate(code);
      await page.waitForFunction((w) => document.querySelector('#reader-status').textContent === w, want);
      assert.equal(await page.$eval('#reader-status', (el) => el.className), cls);
    }
  });

  await t.test('screenshots of every pane, wide and narrow', async () => {
    for (const [width, tag] of [[1180, 'wide'], [700, 'narrow']]) {
      await page.setViewportSize({ width, height: 780 });
      for (const tab of ['reader', 'merge', 'split', 'compress', 'organise', 'images', 'pictures', 'properties', 'encrypt', 'account', 'about']) {
        await tap(page, `.snav[data-tab=${tab}]`);
        await screenshot(page, `${tag}-${tab}`);
      }
    }
  });

  await t.test('narrow viewport: icon sidebar, smaller spacing, no text panel', async () => {
    await page.setViewportSize({ width: 700, height: 780 });
    await tap(page, '.snav[data-tab=reader]');
    const narrow = await page.evaluate(() => {
      const shown = (sel) => getComputedStyle(document.querySelector(sel)).display !== 'none';
      return {
        sidebar: document.querySelector('#sidebar').getBoundingClientRect().width,
        label: shown('.snav-label'), account: shown('.sa-text'), foot: shown('.side-foot'),
        textPanel: shown('.text-panel'), padding: getComputedStyle(document.querySelector('#content')).paddingLeft,
        pageScroll: document.documentElement.scrollWidth <= innerWidth,
      };
    });
    assert.deepEqual(narrow, { sidebar: 64, label: false, account: false, foot: false, textPanel: false, padding: '12px', pageScroll: true });
    await page.setViewportSize({ width: 1180, height: 780 });
  });

  assert.deepEqual(await env.cspViolations(), []);
  assert.deepEqual(env.errors.filter((m) => !/boom|plain text|late|Object/.test(m)), []);
});
