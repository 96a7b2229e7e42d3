// Engine glue: window.__kwwasm drives the zoror.wasm exports. Every call
// copies its inputs into module memory, runs one export, copies the result
// out and frees the inputs on every path.
(function () {
  'use strict';

  var exportsRef = null;
  var loading = null;
  var utf8 = new TextDecoder('utf-8');

  function instance() {
    if (!exportsRef) throw new Error('内核尚未加载');
    return exportsRef;
  }

  // Views are made after allocations: an allocation may grow the memory.
  function memBytes(x) { return new Uint8Array(x.memory.buffer); }

  function copyIn(x, bytes) {
    var n = bytes.length;
    var ptr = x.kwSR_alloc(n) >>> 0;
    if (n > 0) memBytes(x).set(bytes, ptr);
    return { ptr: ptr, len: n };
  }

  function release(x, block) {
    if (block.len > 0) x.kwSR_free(block.ptr, block.len);
  }

  function finish(x, code) {
    if (code !== 0) {
      var n = x.kwSR_err_len() >>> 0;
      var msg = '';
      if (n > 0) {
        var p = x.kwSR_err_ptr() >>> 0;
        msg = utf8.decode(memBytes(x).subarray(p, p + n));
      }
      throw new Error(msg || '内核调用失败');
    }
    var len = x.kwSR_result_len() >>> 0;
    var ptr = x.kwSR_result_ptr() >>> 0;
    return memBytes(x).slice(ptr, ptr + len);
  }

  function withInput(bytes, run) {
    var x = instance();
    var block = copyIn(x, bytes);
    try {
      return finish(x, run(x, block));
    } finally {
      release(x, block);
    }
  }

  window.__kwwasm = {
    init: function (url) {
      if (exportsRef) return Promise.resolve(exportsRef);
      if (!loading) {
        loading = fetch(url)
          .then(function (res) { return res.arrayBuffer(); })
          .then(function (buf) { return WebAssembly.instantiate(buf, { env: {} }); })
          .then(function (r) { exportsRef = r.instance.exports; return exportsRef; });
        loading.catch(function () { loading = null; });
      }
      return loading;
    },
    ready: function () { return exportsRef !== null; },
    parse: function (bytes) {
      var out = withInput(bytes, function (x, b) { return x.kwSR_pdf_parse(b.ptr, b.len); });
      return JSON.parse(utf8.decode(out));
    },
    render: function (bytes, pageIndex, scale) {
      return withInput(bytes, function (x, b) { return x.kwSR_pdf_render(b.ptr, b.len, pageIndex >>> 0, Number(scale)); });
    },
    split: function (bytes, start, end) {
      return withInput(bytes, function (x, b) { return x.kwSR_pdf_split(b.ptr, b.len, start >>> 0, end >>> 0); });
    },
    merge: function (list) {
      var x = instance();
      var k = list.length;
      var ptrs = x.kwSR_alloc(4 * k) >>> 0;
      var lens = x.kwSR_alloc(4 * k) >>> 0;
      var blocks = [];
      try {
        for (var i = 0; i < k; i++) blocks.push(copyIn(x, list[i]));
        var view = new DataView(x.memory.buffer);
        for (var j = 0; j < k; j++) {
          view.setUint32(ptrs + 4 * j, blocks[j].ptr, true);
          view.setUint32(lens + 4 * j, blocks[j].len, true);
        }
        return finish(x, x.kwSR_pdf_merge(ptrs, lens, k));
      } finally {
        blocks.forEach(function (b) { release(x, b); });
        release(x, { ptr: ptrs, len: 4 * k });
        release(x, { ptr: lens, len: 4 * k });
      }
    }
  };
})();
