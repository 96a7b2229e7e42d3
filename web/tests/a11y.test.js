// Accessibility: keyboard-only use of the drop zones and the reader, names of
// the canvas and of every field, live status lines, visible focus, and an
// axe-core check of every pane with no serious or critical violation.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tap, startPage, HAS_ENGINE } = require('./harness.js');
const fx = require('./fixtures.js');

const AXE = fs.readFileSync(path.join(__dirname, '..', 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).slice(0, 4).join(', ')}`);
}

test('accessibility', { skip: !HAS_ENGINE && 'web/zoror.wasm is not built' }, async (t) => {
  const env = await startPage();
  const { page } = env;
  t.after(() => env.close());
  await env.open();

  await t.test('a file opens with the keyboard alone', async () => {
    // File choosers are intercepted from here on (a key press opens one
    // faster than interception could be switched on for it).
    page.on('filechooser', () => {});
    await page.waitForTimeout(200);
    let focused = '';
    for (let i = 0; i < 30 && focused !== 'reader-drop'; i++) {
      await page.keyboard.press('Tab');
      focused = await page.evaluate(() => document.activeElement.id);
    }
    assert.equal(focused, 'reader-drop');
    // Focus is visible.
    const ring = await page.$eval('#reader-drop', (el) => getComputedStyle(el).outlineStyle);
    assert.notEqual(ring, 'none');
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Enter')]);
    await chooser.setFiles([{ name: fx.threePages.name, mimeType: 'application/pdf', buffer: fx.threePages.buffer }]);
    await page.waitForFunction(() => document.querySelector('#r-engine').textContent !== '');
    assert.equal(await page.$eval('#reader-canvas', (c) => [c.getAttribute('role'), c.getAttribute('aria-label')].join('|')),
      'img|第 1 页，共 3 页');
    // Space works on a drop zone too.
    await tap(page, '.snav[data-tab=merge]');
    await page.focus('#merge-drop');
    const [second] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Space')]);
    assert.equal(second.isMultiple(), true);
    await tap(page, '.snav[data-tab=reader]');
  });

  await t.test('fields are named, statuses and toasts are live', async () => {
    const unnamed = await page.evaluate(() => [...document.querySelectorAll('input, select, textarea')]
      .filter((el) => !(el.labels && el.labels.length) && !el.getAttribute('aria-label')).map((el) => el.id));
    assert.deepEqual(unnamed, []);
    const live = await page.$$eval('#reader-status, #merge-status, #split-status, #compress-status, #encrypt-status, #toast',
      (els) => els.map((el) => el.getAttribute('aria-live')));
    assert.deepEqual(live, ['polite', 'polite', 'polite', 'polite', 'polite', 'polite']);
    const zones = await page.$$eval('.drop', (els) => els.map((el) => el.tagName));
    assert.deepEqual(zones, ['BUTTON', 'BUTTON', 'BUTTON', 'BUTTON', 'BUTTON']);
  });

  await t.test('axe finds no serious or critical violation in any pane', async () => {
    const found = {};
    for (const tab of ['reader', 'merge', 'split', 'compress', 'encrypt', 'account', 'about']) {
      await tap(page, `.snav[data-tab=${tab}]`);
      await page.waitForTimeout(300);
      found[tab] = await axeViolations(page);
    }
    await tap(page, '.actab[data-mode=register]');
    found.register = await axeViolations(page);
    assert.deepEqual(found, { reader: [], merge: [], split: [], compress: [], encrypt: [], account: [], about: [], register: [] });
  });
});
