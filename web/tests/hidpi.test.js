// On a 2× screen the page is drawn with two device pixels per CSS pixel, so
// it stays sharp: the canvas holds twice the pixels of its CSS size.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startPage, pickFiles, screenshot, HAS_ENGINE } = require('./harness.js');
const fx = require('./fixtures.js');

test('reader on a 2× screen', { skip: !HAS_ENGINE && 'web/zoror.wasm is not built' }, async (t) => {
  const env = await startPage({ deviceScaleFactor: 2 });
  const { page } = env;
  t.after(() => env.close());
  await env.open();
  await pickFiles(page, '#reader-drop', [fx.threePages]);
  await page.waitForFunction(() => document.querySelector('#r-engine').textContent !== '');
  await page.selectOption('#r-scale', '1');
  const cssW = Math.ceil(fx.W * 4 / 3 * 2) / 2;
  await page.waitForFunction((w) => Math.abs(parseFloat(document.querySelector('#reader-canvas').style.width) - w) < 1, cssW);
  const size = await page.$eval('#reader-canvas', (c) => ({ ratio: devicePixelRatio, w: c.width, css: parseFloat(c.style.width),
    shown: c.getBoundingClientRect().width }));
  assert.deepEqual(size, { ratio: 2, w: Math.ceil(fx.W * 4 / 3 * 2), css: cssW, shown: cssW });
  await screenshot(page, 'reader-2x');
  // Thumbnails are drawn at the same density.
  await page.waitForFunction(() => document.querySelector('#r-thumbs .thumb canvas'));
  assert.ok(Math.abs(await page.$eval('#r-thumbs .thumb canvas', (c) => c.width) - 84 * 2) <= 1);
});
