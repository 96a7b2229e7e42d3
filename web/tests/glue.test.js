// The engine glue and its worker against a small stand-in module: copies
// after memory growth, merge tables, result copies, error texts, inputs freed
// on every path, and a waiting render replaced by a later one.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startPage } = require('./harness.js');

// Results live at 32 (8 bytes); "boom" at 16 is the error text of render.
// alloc is a bump allocator that grows memory; free adds up freed lengths.
const WAT = `(module
  (memory (export "memory") 1)
  (global $top (mut i32) (i32.const 1024))
  (global $freed (mut i32) (i32.const 0))
  (global $errlen (mut i32) (i32.const 0))
  (data (i32.const 16) "boom")
  (func (export "kwSR_alloc") (param $n i32) (result i32) (local $p i32)
    (local.set $p (global.get $top))
    (global.set $top (i32.add (i32.add (global.get $top) (local.get $n)) (i32.const 1)))
    (block $done (loop $more
      (br_if $done (i32.lt_u (global.get $top) (i32.mul (memory.size) (i32.const 65536))))
      (drop (memory.grow (i32.const 1)))
      (br $more)))
    (local.get $p))
  (func (export "kwSR_free") (param $p i32) (param $n i32)
    (global.set $freed (i32.add (global.get $freed) (local.get $n))))
  (func (export "freed") (result i32) (global.get $freed))
  (func (export "kwSR_err_len") (result i32) (global.get $errlen))
  (func (export "kwSR_err_ptr") (result i32) (i32.const 16))
  (func (export "kwSR_result_len") (result i32) (i32.const 8))
  (func (export "kwSR_result_ptr") (result i32) (i32.const 32))
  (func (export "kwSR_pdf_parse") (param i32 i32) (result i32)
    (global.set $errlen (i32.const 0)) (i32.const -1))
  (func (export "kwSR_pdf_render") (param i32 i32 i32 f64) (result i32)
    (global.set $errlen (i32.const 4)) (i32.const -1))
  (func (export "kwSR_pdf_split") (param $p i32) (param $n i32) (param $s i32) (param $e i32) (result i32)
    (i32.store (i32.const 32) (i32.add (local.get $s) (i32.load8_u (i32.sub (i32.add (local.get $p) (local.get $n)) (i32.const 1)))))
    (i32.store (i32.const 36) (global.get $freed)) (i32.const 0))
  (func (export "kwSR_pdf_merge") (param $ptrs i32) (param $lens i32) (param $k i32) (result i32) (local $i i32) (local $sum i32)
    (block $done (loop $more
      (br_if $done (i32.ge_u (local.get $i) (local.get $k)))
      (local.set $sum (i32.add (local.get $sum)
        (i32.load8_u (i32.add (i32.load (i32.add (local.get $ptrs) (i32.mul (local.get $i) (i32.const 4))))
                              (i32.sub (i32.load (i32.add (local.get $lens) (i32.mul (local.get $i) (i32.const 4)))) (i32.const 1))))))
      (local.set $i (i32.add (local.get $i) (i32.const 1)))
      (br $more)))
    (i32.store (i32.const 32) (local.get $k)) (i32.store (i32.const 36) (local.get $sum)) (i32.const 0)))`;

test('engine glue protocol', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kw-glue-'));
  fs.writeFileSync(path.join(dir, 'm.wat'), WAT);
  execFileSync('wat2wasm', [path.join(dir, 'm.wat'), '-o', path.join(dir, 'm.wasm')]);
  const module = fs.readFileSync(path.join(dir, 'm.wasm'));
  fs.rmSync(dir, { recursive: true });

  const env = await startPage();
  t.after(() => env.close());
  let fetches = 0;
  await env.context.route(`${env.origin}/fake.wasm`, (route) => { fetches++; route.fulfill({ body: module, contentType: 'application/wasm' }); });
  await env.context.route(`${env.origin}/glue.html`, (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!DOCTYPE html><script src="wasm_glue.js"></script>' }));
  await env.page.goto(`${env.origin}/glue.html`);

  const r = await env.page.evaluate(async () => {
    const g = window.__kwwasm;
    const out = { readyBefore: g.ready() };
    try { await g.parse(new Uint8Array(3)); } catch (e) { out.beforeInit = e.message; }
    await g.init('fake.wasm');
    await g.init('fake.wasm');
    out.readyAfter = g.ready();
    const big = (n, last) => { const b = new Uint8Array(n); b[n - 1] = last; return b; };
    // split answers the bytes freed so far (after its own call, its one byte).
    const freed = async () => new DataView((await g.split(new Uint8Array(1), 0, 0)).buffer).getUint32(4, true);
    out.steps = [];
    const step = async (name, f) => {
      const before = await freed();
      let value;
      try { value = Array.from(await f()); } catch (e) { value = e.message; }
      out.steps.push([name, value, (await freed()) - before - 1]);
    };
    await step('parse, empty error text', () => g.parse(new Uint8Array(5)));
    await step('render, engine text', () => g.render(new Uint8Array(7), 0, 1.5));
    await step('split across memory growth', () => g.split(big(200000, 9), 3, 4).then((b) => b.slice(0, 4)));
    await step('merge of two across memory growth', () => g.merge([big(70000, 1), big(140000, 5)]).then((b) => b.slice(0, 4)));
    await step('merge of none', () => g.merge([]).then((b) => b.slice(0, 4)));
    // While one request runs, a second page render waiting in the queue is
    // replaced by a third: it answers null and never reaches the worker.
    const first = g.split(big(50, 1), 0, 0);
    const second = g.renderPage(1, 0, 1, 'page');
    const third = g.renderPage(1, 1, 1, 'page');
    await first;
    out.superseded = await second;
    try { await third; } catch (e) { out.third = e.message; }
    return out;
  });
  assert.equal(fetches, 1);
  assert.deepEqual(r, {
    readyBefore: false, beforeInit: r.beforeInit, readyAfter: true,
    steps: [
      ['parse, empty error text', '内核调用失败', 5],
      ['render, engine text', 'boom', 7],
      ['split across memory growth', [12, 0, 0, 0], 200000],
      ['merge of two across memory growth', [2, 0, 0, 0], 70000 + 140000 + 16],
      ['merge of none', [0, 0, 0, 0], 0],
    ],
    superseded: null,
    third: r.third,
  });
  // The stand-in has no document exports: the request that did run failed in the worker.
  assert.ok(r.third);
  assert.ok(r.beforeInit);
});
