// Engine glue: window.__kwwasm drives the zoror.wasm exports. Every call
// copies its inputs into module memory, runs one export, copies the result
// out and frees the inputs on every path.
(function () {
  'use strict';

  var exportsRef = null;
  var loading = null;
  var utf8 = new TextDecoder('utf-8');
  var toUtf8 = new TextEncoder();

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

  // An encrypted file's password goes in as one more input (UTF-8); without
  // one the plain exports are called.
  function withPassword(bytes, password, run) {
    return withInput(bytes, function (x, b) {
      var pw = copyIn(x, toUtf8.encode(password || ''));
      try { return run(x, b, pw); } finally { release(x, pw); }
    });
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
    parse: function (bytes, password) {
      var out = password
        ? withPassword(bytes, password, function (x, b, p) { return x.kwSR_pdf_parse_pw(b.ptr, b.len, p.ptr, p.len); })
        : withInput(bytes, function (x, b) { return x.kwSR_pdf_parse(b.ptr, b.len); });
      return JSON.parse(utf8.decode(out));
    },
    render: function (bytes, pageIndex, scale, password) {
      if (password) {
        return withPassword(bytes, password, function (x, b, p) {
          return x.kwSR_pdf_render_pw(b.ptr, b.len, pageIndex >>> 0, Number(scale), p.ptr, p.len);
        });
      }
      return withInput(bytes, function (x, b) { return x.kwSR_pdf_render(b.ptr, b.len, pageIndex >>> 0, Number(scale)); });
    },
    split: function (bytes, start, end, password) {
      if (password) {
        return withPassword(bytes, password, function (x, b, p) {
          return x.kwSR_pdf_split_pw(b.ptr, b.len, start >>> 0, end >>> 0, p.ptr, p.len);
        });
      }
      return withInput(bytes, function (x, b) { return x.kwSR_pdf_split(b.ptr, b.len, start >>> 0, end >>> 0); });
    },
    // opts: password (of the input), user, owner, print, copy, modify, random (>= 32 bytes).
    encrypt: function (bytes, opts) {
      return withPassword(bytes, opts.password, function (x, b, p) {
        var user = copyIn(x, toUtf8.encode(opts.user || ''));
        var owner = copyIn(x, toUtf8.encode(opts.owner || ''));
        var random = copyIn(x, opts.random);
        var permissions = (opts.print ? 1 : 0) | (opts.copy ? 2 : 0) | (opts.modify ? 4 : 0);
        try {
          return x.kwSR_pdf_encrypt(b.ptr, b.len, p.ptr, p.len, user.ptr, user.len, owner.ptr, owner.len,
            permissions, random.ptr, random.len);
        } finally {
          [user, owner, random].forEach(function (blk) { release(x, blk); });
        }
      });
    },
    // passwords: optional, one per file ('' for none).
    merge: function (list, passwords) {
      var x = instance();
      var k = list.length;
      var withPasswords = (passwords || []).some(Boolean);
      var tables = (withPasswords ? [0, 1, 2, 3] : [0, 1]).map(function () { return x.kwSR_alloc(4 * k) >>> 0; });
      var blocks = [];
      var pwBlocks = [];
      try {
        for (var i = 0; i < k; i++) blocks.push(copyIn(x, list[i]));
        if (withPasswords) {
          for (var n = 0; n < k; n++) pwBlocks.push(copyIn(x, toUtf8.encode(passwords[n] || '')));
        }
        var view = new DataView(x.memory.buffer);
        for (var j = 0; j < k; j++) {
          view.setUint32(tables[0] + 4 * j, blocks[j].ptr, true);
          view.setUint32(tables[1] + 4 * j, blocks[j].len, true);
          if (withPasswords) {
            view.setUint32(tables[2] + 4 * j, pwBlocks[j].ptr, true);
            view.setUint32(tables[3] + 4 * j, pwBlocks[j].len, true);
          }
        }
        return finish(x, withPasswords
          ? x.kwSR_pdf_merge_pw(tables[0], tables[1], tables[2], tables[3], k)
          : x.kwSR_pdf_merge(tables[0], tables[1], k));
      } finally {
        blocks.concat(pwBlocks).forEach(function (b) { release(x, b); });
        tables.forEach(function (t) { release(x, { ptr: t, len: 4 * k }); });
      }
    }
  };
})();
