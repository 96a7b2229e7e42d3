// The desktop bridge over the Windows host's transport (WebView2 web
// messages): requests carry an id, answers come back as messages in any
// order, and the page sees the same promises as with the Linux host.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startPage } = require('./harness.js');

// Stands in for chrome.webview: answers every request later, the last first,
// after a message no request waits for.
const stub = () => {
  const webview = new EventTarget();
  const pending = [];
  webview.postMessage = (message) => {
    pending.push(message);
    if (pending.length > 1) return;
    setTimeout(() => {
      const answer = (data) => webview.dispatchEvent(new MessageEvent('message', { data }));
      answer({ id: 999, ok: true, value: '"stray"' });
      for (const { id, text } of pending.splice(0).reverse()) {
        const { cmd, args } = JSON.parse(text);
        if (cmd === 'kwSR_fail') answer({ id, ok: false, error: '保存失败: 磁盘已满' });
        else answer({ id, ok: true, value: JSON.stringify({ cmd, args }) });
      }
    }, 20);
  };
  window.chrome = { webview };
};

test('desktop bridge over WebView2 web messages', async (t) => {
  const env = await startPage({ desktopStub: stub });
  t.after(() => env.close());
  await env.open();
  const seen = await env.page.evaluate(async () => {
    const kw = window.__kw;
    const settled = await Promise.allSettled([
      kw.invoke('kwSR_echo', { path: 'C:\\文件\\a.pdf' }),
      kw.invoke('kwSR_fail', {}),
      kw.open({ multiple: true }),
    ]);
    return { keys: Object.keys(kw).sort(), settled };
  });
  assert.deepEqual(seen, {
    keys: ['invoke', 'open', 'save'],
    settled: [
      { status: 'fulfilled', value: { cmd: 'kwSR_echo', args: { path: 'C:\\文件\\a.pdf' } } },
      { status: 'rejected', reason: '保存失败: 磁盘已满' },
      { status: 'fulfilled', value: { cmd: 'dialog_open', args: { multiple: true } } },
    ],
  });
});
