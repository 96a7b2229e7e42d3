// Every pane acts only on the file it shows: after a good file, a file that
// fails to open leaves nothing armed, so no action can run on the file
// before it.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startPage, dropFiles, HAS_ENGINE } = require('./harness.js');
const fx = require('./fixtures.js');

const PANES = [
  // tab, drop zone, status line, the action that must not stay armed
  ['compress', '#compress-drop', '#compress-status', '#btn-compress-run'],
  ['organise', '#organise-drop', '#organise-status', '#btn-organise-save'],
  ['pictures', '#pictures-drop', '#pictures-status', '#btn-pictures-run'],
  ['properties', '#properties-drop', '#properties-status', '#btn-properties-save'],
  ['encrypt', '#encrypt-drop', '#encrypt-status', '#btn-encrypt-run'],
  ['split', '#split-drop', '#split-status', '#btn-split-run'],
];

test('a failed load disarms every pane', { skip: !HAS_ENGINE && 'web/zoror.wasm is not built' }, async (t) => {
  const env = await startPage();
  const { page } = env;
  t.after(() => env.close());
  await env.open();
  await page.waitForFunction(() => /内核就绪/.test(document.querySelector('#reader-status').textContent));
  const waitText = (sel, re) => page.waitForFunction(({ sel, re }) =>
    new RegExp(re).test(document.querySelector(sel).textContent), { sel, re: re.source });
  const armed = (sel) => page.$eval(sel, (b) => !b.disabled);

  for (const [tab, drop, status, action] of PANES) {
    await page.click(`.snav[data-tab=${tab}]`);
    await dropFiles(page, drop, [fx.threePages]);
    await waitText(status, /已加载/);
    assert.equal(await armed(action), true, `${tab}: armed by a good file`);
    await dropFiles(page, drop, [fx.brokenPdf]);
    await waitText(status, /无法打开此文件/);
    assert.equal(await armed(action), false, `${tab}: disarmed by a failed load`);
  }
});
