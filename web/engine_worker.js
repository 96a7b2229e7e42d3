// Engine worker: runs zoror.wasm off the page's thread. The page's glue
// (wasm_glue.js) sends one request at a time as {id, op, args} and gets
// {id, ok, value} or {id, ok: false, message}; byte results are transferred,
// not copied. Every call copies its inputs into module memory, runs one
// export, copies the result out and frees the inputs on every path.
'use strict';

var x = null;         // the instance's exports, documents reached by the page's handles
var compiled = null;  // the module, for a fresh instance after a trap
var utf8 = new TextDecoder('utf-8');
var toUtf8 = new TextEncoder();
// Page texts of each open document, filled as they are asked for (find).
var texts = new Map();

function instance() {
  if (!x) throw new Error('内核尚未加载');
  return x;
}

// Views are made after allocations: an allocation may grow the memory.
function memBytes() { return new Uint8Array(x.memory.buffer); }

function copyIn(bytes) {
  var n = bytes.length;
  var ptr = x.kwSR_alloc(n) >>> 0;
  if (n > 0) memBytes().set(bytes, ptr);
  return { ptr: ptr, len: n };
}

function release(block) {
  if (block.len > 0) x.kwSR_free(block.ptr, block.len);
}

function engineError() {
  var n = x.kwSR_err_len() >>> 0;
  var msg = '';
  if (n > 0) {
    var p = x.kwSR_err_ptr() >>> 0;
    msg = utf8.decode(memBytes().subarray(p, p + n));
  }
  return new Error(msg || '内核调用失败');
}

function result() {
  var len = x.kwSR_result_len() >>> 0;
  var ptr = x.kwSR_result_ptr() >>> 0;
  return memBytes().slice(ptr, ptr + len);
}

function finish(code) {
  if (code !== 0) throw engineError();
  return result();
}

function withInput(bytes, run) {
  instance();
  var block = copyIn(bytes);
  try {
    return run(block);
  } finally {
    release(block);
  }
}

// An encrypted file's password goes in as one more input (UTF-8).
function withPassword(bytes, password, run) {
  return withInput(bytes, function (b) {
    var pw = copyIn(toUtf8.encode(password || ''));
    try { return run(b, pw); } finally { release(pw); }
  });
}

// Little-endian 32-bit values (negative angles as their two's complement).
function u32Table(values) {
  var out = new Uint8Array(4 * values.length);
  var view = new DataView(out.buffer);
  values.forEach(function (v, i) { view.setUint32(4 * i, Number(v) >>> 0, true); });
  return out;
}

// Runs `run` with each list of byte arrays copied in and described by two
// u32 tables (addresses, lengths): run(tables) gets [ptrs0, lens0, ptrs1, …].
function withTables(lists, run) {
  instance();
  var blocks = [], tables = [];
  try {
    lists.forEach(function (list) {
      var k = list.length;
      var ptrs = x.kwSR_alloc(4 * k) >>> 0, lens = x.kwSR_alloc(4 * k) >>> 0;
      tables.push({ ptr: ptrs, len: 4 * k }, { ptr: lens, len: 4 * k });
      list.forEach(function (bytes, i) {
        var b = copyIn(bytes);
        blocks.push(b);
        var view = new DataView(x.memory.buffer);
        view.setUint32(ptrs + 4 * i, b.ptr, true);
        view.setUint32(lens + 4 * i, b.len, true);
      });
    });
    return run(tables.map(function (t) { return t.ptr; }));
  } finally {
    blocks.forEach(release);
    tables.forEach(release);
  }
}

function isPasswordFailure(e) { return /^(需要密码|密码错误)$/.test(e && e.message); }

// The bytes of the last open that failed for want of the right password:
// the page asks for one and tries again without reading the file twice.
var pending = null;

// A text read while the engine wanted a data file (a Chinese, Japanese or
// Korean encoding's table) is not kept: it is read again once that came.
function pageText(handle, index) {
  var list = texts.get(handle);
  if (list && typeof list[index] === 'string') return list[index];
  instance();
  var text = utf8.decode(finish(x.kwSR_doc_page_text(handle, index >>> 0)));
  if (list && !noteWanted()) list[index] = text;
  return text;
}

importScripts('find_text.js');

// Matches of query in pages [from, to) (opts: caseSensitive, wholeWord):
// each page with its match count and a snippet around the first match.
function findIn(handle, query, from, to, opts) {
  var hits = [];
  if (!String(query).trim()) return hits;
  for (var i = from; i < to; i++) {
    var text = pageText(handle, i);
    var found = self.__kwFind.matches(text, query, opts);
    if (!found.length) continue;
    var at = found[0].start;
    var start = Math.max(0, at - 24);
    var end = Math.min(text.length, found[0].end + 40);
    var snippet = (start > 0 ? '…' : '') + text.slice(start, end).replace(/\s+/g, ' ') + (end < text.length ? '…' : '');
    hits.push({ page: i, count: found.length, snippet: snippet });
  }
  return hits;
}

// A short print of a file's first bytes (FNV-1a over 4 KiB, hex): with its
// name and size it tells the reader a file it has seen before.
function headPrint(bytes) {
  var h = 0x811c9dc5;
  var n = Math.min(bytes.length, 4096);
  for (var i = 0; i < n; i++) h = Math.imul(h ^ bytes[i], 0x01000193);
  return (h >>> 0).toString(16);
}

// Handle exports answering JSON; absent from older modules (then null).
function docJson(name, handle, index) {
  instance();
  if (typeof x[name] !== 'function') return null;
  var code = index === undefined ? x[name](handle) : x[name](handle, index >>> 0);
  return JSON.parse(utf8.decode(finish(code)));
}

// The file being read for an open, so the page can abort it.
var reading = null;

// Reads a file object or a same-origin address whole, posting the bytes
// read so far; the page's thread never holds or copies the file.
function readSource(id, source) {
  if (source instanceof Uint8Array) return Promise.resolve(source);
  var total = 0;
  var start = typeof source === 'string'
    ? fetch(source).then(function (res) {
      if (!res.ok) {
        return res.text().then(function (text) {
          throw new Error(text || '无法读取文件: ' + (res.statusText || res.status));
        });
      }
      total = Number(res.headers.get('Content-Length')) || 0;
      return res.body;
    })
    : Promise.resolve().then(function () { total = source.size; return source.stream(); });
  return start.then(function (stream) {
    var reader = stream.getReader();
    var job = { reader: reader, aborted: false };
    reading = job;
    var chunks = [];
    var got = 0;
    var shownAt = 0;
    function next() {
      return reader.read().then(function (step) {
        if (job.aborted) throw new Error('已取消');
        if (step.done) return;
        chunks.push(step.value);
        got += step.value.length;
        var now = Date.now();
        if (now - shownAt > 80) { shownAt = now; self.postMessage({ id: id, progress: got, total: total }); }
        return next();
      });
    }
    return next().then(function () {
      reading = null;
      if (chunks.length === 1) return chunks[0];
      var out = new Uint8Array(got);
      var at = 0;
      chunks.forEach(function (c) { out.set(c, at); at += c.length; chunks = null; });
      return out;
    }, function (e) { reading = null; throw e; });
  });
}

// Faces for fonts a document names but does not embed, and the data files of
// Chinese, Japanese and Korean encodings (*.cmap), live in fonts/ beside the
// module. A render or a text read that wanted some fetches each once (kept as
// a promise, failed ones too), hands them over and runs again; the first
// image uses the built-in glyphs only while a face is missing.
var fontBase = null;
var fontFetches = new Map();
var wantedFiles = new Set();

// Moves the engine's wanted names here; true when there were any.
function noteWanted() {
  if (!x || !x.kwSR_fonts_wanted) return false;
  var wanted = JSON.parse(utf8.decode(finish(x.kwSR_fonts_wanted())));
  wanted.forEach(function (name) { wantedFiles.add(name); });
  return wanted.length > 0;
}

function fetchFont(name) {
  if (!fontFetches.has(name)) {
    fontFetches.set(name, fetch(new URL('fonts/' + name, fontBase))
      .then(function (res) { if (!res.ok) throw new Error(res.statusText); return res.arrayBuffer(); })
      .then(function (buf) {
        return withInput(new Uint8Array(buf), function (b) {
          var n = copyIn(toUtf8.encode(name));
          try { return x.kwSR_font_add(n.ptr, n.len, b.ptr, b.len) === 0; } finally { release(n); }
        });
      })
      .catch(function () { return false; }));
  }
  return fontFetches.get(name);
}

// A face can bring the wish for another (a CJK font's Latin letters come
// from a Latin face), so this goes round a few times at most.
function withFonts(run, rounds) {
  if (rounds === undefined) rounds = 3;
  var out = run();
  noteWanted();
  if (rounds === 0 || !wantedFiles.size) return out;
  var wanted = Array.from(wantedFiles);
  wantedFiles.clear();
  return Promise.all(wanted.map(fetchFont)).then(function (added) {
    return added.some(Boolean) ? withFonts(run, rounds - 1) : out;
  });
}

// The image turned by quarter turns clockwise.
function turnImage(image, quarter) {
  if (!quarter) return image;
  var w = image.width;
  var h = image.height;
  var from = new Uint32Array(image.pixels.buffer, image.pixels.byteOffset, w * h);
  var to = new Uint32Array(w * h);
  var sideways = quarter % 2 === 1;
  var outW = sideways ? h : w;
  for (var y = 0; y < h; y++) {
    var row = y * w;
    for (var x = 0; x < w; x++) {
      var at;
      if (quarter === 1) at = x * outW + (h - 1 - y);
      else if (quarter === 2) at = (h - 1 - y) * outW + (w - 1 - x);
      else at = (w - 1 - x) * outW + y;
      to[at] = from[row + x];
    }
  }
  return { width: outW, height: sideways ? w : h, pixels: new Uint8Array(to.buffer) };
}

// A built-in document of text pages with a few paths: read, drawn and
// searched while the engine loads (until that stops getting quicker), so that
// the browser compiles the module's busiest code with its optimising tier
// then, not on the cores the first real file needs.
var WARM_WORDS = ('lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ' +
  'incididunt ut labore et dolore magna aliqua enim ad minim veniam quis nostrud').split(' ');

// The first `full` pages carry a page of text and a few paths; the rest one
// line each, under intermediate nodes of 50 as large files have them, so that
// reading a long cross-reference table is warmed up too.
function warmDocument(pages, full) {
  var objects = ['<< /Type /Catalog /Pages 2 0 R >>', '',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>'];
  var groups = Math.ceil(pages / 50);
  var firstPage = 4 + groups;
  var seed = 7;
  for (var g = 0; g < groups; g++) {
    var kids = [];
    for (var k = g * 50; k < Math.min(pages, (g + 1) * 50); k++) kids.push((firstPage + 2 * k) + ' 0 R');
    objects.push('<< /Type /Pages /Parent 2 0 R /Kids [' + kids.join(' ') + '] /Count ' + kids.length + ' >>');
  }
  for (var p = 0; p < pages; p++) {
    // Text first: the optimised code keeps the shapes of the first operands
    // it saw, and a file whose pages open with a name operand (/F1 10 Tf)
    // would otherwise throw it away and compile it again.
    var lines = ['BT /F1 10 Tf 12 TL 56 780 Td (Page ' + (p + 1) + ') Tj T*'];
    for (var l = 0; p < full && l < 50; l++) {
      var words = [];
      for (var w = 0; w < 12; w++) { seed = (seed * 1103515245 + 12345) & 0x7fffffff; words.push(WARM_WORDS[seed % WARM_WORDS.length]); }
      lines.push('(' + words.join(' ') + ') Tj T*');
    }
    lines.push('ET');
    if (p < full) {
      lines.push('0.86 0.15 0.15 rg 56 800 480 3 re f',
        '0.2 0.25 0.3 RG 1.5 w [6 3] 0 d 56 60 m 200 140 360 -20 540 60 c S');
    }
    var content = lines.join('\n');
    objects.push('<< /Type /Page /Parent ' + (4 + Math.floor(p / 50)) + ' 0 R /Contents ' + (firstPage + 2 * p + 1) + ' 0 R >>');
    objects.push('<< /Length ' + content.length + ' >>\nstream\n' + content + '\nendstream');
  }
  var tops = [];
  for (var t = 0; t < groups; t++) tops.push((4 + t) + ' 0 R');
  objects[1] = '<< /Type /Pages /Kids [' + tops.join(' ') + '] /Count ' + pages +
    ' /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> >>';
  var out = '%PDF-1.4\n';
  var offsets = [];
  objects.forEach(function (body, i) { offsets.push(out.length); out += (i + 1) + ' 0 obj\n' + body + '\nendobj\n'; });
  var xref = out.length;
  out += 'xref\n0 ' + (objects.length + 1) + '\n0000000000 65535 f \n';
  offsets.forEach(function (at) { out += String(at).padStart(10, '0') + ' 00000 n \n'; });
  out += 'trailer\n<< /Size ' + (objects.length + 1) + ' /Root 1 0 R >>\nstartxref\n' + xref + '\n%%EOF\n';
  return toUtf8.encode(out);
}

// Steps of the warm-up, one request each so real work can come between. A
// step answering true runs again.
var warm = null;
var warmAt = 0;
var settle = { rounds: 0, last: 0 };
var WARM_STEPS = [
  function () { warm = ops.open(warmDocument(600, 40)).handle; settle = { rounds: 0, last: 0 }; },
  function () { return ops.renderPage(warm, 0, 1.5, 0); },
  function () { return ops.renderPage(warm, 1, 1.5, 0); },
  function () { for (var i = 0; i < 8; i++) ops.renderPage(warm, i, 0.16, 0); },
  function () { findIn(warm, 'Page 39', 0, 40); },
  settleRound,
  function () { ops.close(warm); warm = null; },
];

// The optimised code is compiled in the background and arrives while the
// warm-up runs: a page is drawn and read again until that stops getting
// quicker (a few rounds at least, a dozen at most), so that the compiling
// is over before the first file is opened rather than beside it.
function settleRound() {
  var started = Date.now();
  return Promise.resolve(ops.renderPage(warm, settle.rounds % 8, 1.5, 0)).then(function () {
    texts.delete(warm);
    findIn(warm, 'Page 9', 0, 10);
    var took = Date.now() - started;
    var quicker = settle.rounds === 0 || took < settle.last * 0.85;
    settle = { rounds: settle.rounds + 1, last: took };
    return settle.rounds < 12 && (settle.rounds < 4 || quicker);
  });
}

// ---------- surviving a trap ----------
// A trap (unreachable, out of bounds, the engine's stack exhausted) unwinds
// nothing inside the module: its heap, stack pointer and counters stay as
// the trap left them. So the instance is dropped and a fresh one opens the
// same documents again, from their bytes in the old instance's memory (a
// document never writes to its file's block). The page keeps its handles:
// they name entries here, each mapped to the engine handle of the day.
var docs = new Map();  // page handle -> {engine, ptr, len, password (bytes)}
var lastHandle = 0;

function keepingHandles(raw) {
  var out = {};
  Object.keys(raw).forEach(function (name) {
    var f = raw[name];
    if (typeof f !== 'function' || name.indexOf('kwSR_doc_') !== 0) { out[name] = f; return; }
    if (name === 'kwSR_doc_open' || name === 'kwSR_doc_open_pw') {
      out[name] = function (ptr, len, pwPtr, pwLen) {
        var password = name === 'kwSR_doc_open_pw' ? new Uint8Array(raw.memory.buffer).slice(pwPtr, pwPtr + pwLen) : null;
        var engine = f.apply(null, arguments);
        if (engine < 0) return engine;
        docs.set(++lastHandle, { engine: engine, ptr: ptr >>> 0, len: len >>> 0, password: password });
        return lastHandle;
      };
      return;
    }
    out[name] = function (handle) {
      var doc = docs.get(handle);
      var args = Array.prototype.slice.call(arguments);
      args[0] = doc ? doc.engine : -1;
      var code = f.apply(null, args);
      if (name === 'kwSR_doc_close' && code === 0) docs.delete(handle);
      return code;
    };
  });
  return out;
}

function isTrap(e) {
  return e instanceof WebAssembly.RuntimeError || (e instanceof RangeError && /call stack/i.test(e.message));
}

function recover() {
  var old = new Uint8Array(x.memory.buffer);
  var raw = new WebAssembly.Instance(compiled, { env: {} }).exports;
  x = keepingHandles(raw);
  fontFetches = new Map();  // the new instance has none of the faces yet
  docs.forEach(function (doc, handle) {
    var file = copyIn(old.subarray(doc.ptr, doc.ptr + doc.len));
    var pw = doc.password ? copyIn(doc.password) : null;
    var engine = pw ? raw.kwSR_doc_open_pw(file.ptr, file.len, pw.ptr, pw.len) : raw.kwSR_doc_open(file.ptr, file.len);
    if (pw) release(pw);
    if (engine < 0) { docs.delete(handle); return; }
    doc.engine = engine;
    doc.ptr = file.ptr;
  });
}

// Requests about one page; their failure after a trap is told as that page's.
var PAGE_OPS = { renderPage: true, pageText: true, find: true, pageWords: true, pageLinks: true };

function afterTrap(op) {
  try { recover(); } catch (e) { x = null; }  // then the next request says the engine is not loaded
  return new Error(PAGE_OPS[op] ? '这一页无法显示（引擎出错，已重新载入）' : '引擎出错，已重新载入，请再试一次');
}

var ops = {
  init: function (url) {
    if (x) return Promise.resolve(true);
    fontBase = new URL(url, self.location.href);
    return fetch(url)
      .then(function (res) { return res.arrayBuffer(); })
      .then(function (buf) { return WebAssembly.instantiate(buf, { env: {} }); })
      .then(function (r) { compiled = r.module; x = keepingHandles(r.instance.exports); return true; });
  },
  // With a password the password-taking exports are called, else the plain ones.
  parse: function (bytes, password) {
    return withFonts(function () {
      var out = password
        ? withPassword(bytes, password, function (b, p) { return finish(x.kwSR_pdf_parse_pw(b.ptr, b.len, p.ptr, p.len)); })
        : withInput(bytes, function (b) { return finish(x.kwSR_pdf_parse(b.ptr, b.len)); });
      return JSON.parse(utf8.decode(out));
    });
  },
  render: function (bytes, pageIndex, scale, password) {
    return withFonts(function () {
      if (password) {
        return withPassword(bytes, password, function (b, p) {
          return finish(x.kwSR_pdf_render_pw(b.ptr, b.len, pageIndex >>> 0, Number(scale), p.ptr, p.len));
        });
      }
      return withInput(bytes, function (b) { return finish(x.kwSR_pdf_render(b.ptr, b.len, pageIndex >>> 0, Number(scale))); });
    });
  },
  split: function (bytes, start, end, password) {
    if (password) {
      return withPassword(bytes, password, function (b, p) {
        return finish(x.kwSR_pdf_split_pw(b.ptr, b.len, start >>> 0, end >>> 0, p.ptr, p.len));
      });
    }
    return withInput(bytes, function (b) { return finish(x.kwSR_pdf_split(b.ptr, b.len, start >>> 0, end >>> 0)); });
  },
  // passwords: optional, one per file ('' for none).
  merge: function (list, passwords) {
    instance();
    var k = list.length;
    var withPasswords = (passwords || []).some(Boolean);
    var tables = (withPasswords ? [0, 1, 2, 3] : [0, 1]).map(function () { return x.kwSR_alloc(4 * k) >>> 0; });
    var blocks = [];
    try {
      for (var i = 0; i < k; i++) blocks.push(copyIn(list[i]));
      for (var n = 0; withPasswords && n < k; n++) blocks.push(copyIn(toUtf8.encode(passwords[n] || '')));
      var view = new DataView(x.memory.buffer);
      for (var j = 0; j < k; j++) {
        view.setUint32(tables[0] + 4 * j, blocks[j].ptr, true);
        view.setUint32(tables[1] + 4 * j, blocks[j].len, true);
        if (withPasswords) {
          view.setUint32(tables[2] + 4 * j, blocks[k + j].ptr, true);
          view.setUint32(tables[3] + 4 * j, blocks[k + j].len, true);
        }
      }
      return finish(withPasswords
        ? x.kwSR_pdf_merge_pw(tables[0], tables[1], tables[2], tables[3], k)
        : x.kwSR_pdf_merge(tables[0], tables[1], k));
    } finally {
      blocks.forEach(release);
      tables.forEach(function (t) { release({ ptr: t, len: 4 * k }); });
    }
  },
  // opts: password (of the input), user, owner, print, copy, modify, random (>= 32 bytes).
  encrypt: function (bytes, opts) {
    return withPassword(bytes, opts.password, function (b, p) {
      var user = copyIn(toUtf8.encode(opts.user || ''));
      var owner = copyIn(toUtf8.encode(opts.owner || ''));
      var random = copyIn(opts.random || new Uint8Array(0));
      var permissions = (opts.print ? 1 : 0) | (opts.copy ? 2 : 0) | (opts.modify ? 4 : 0);
      try {
        return finish(x.kwSR_pdf_encrypt(b.ptr, b.len, p.ptr, p.len, user.ptr, user.len, owner.ptr, owner.len,
          permissions, random.ptr, random.len));
      } finally {
        [user, owner, random].forEach(release);
      }
    });
  },
  // opts: password (of the input), quality (0: pictures kept as they are;
  // 1..100: re-encoded as JPEG), dpi (their resolution ceiling). Answers the
  // rewritten file, which may be no smaller than the input.
  compress: function (bytes, opts) {
    var o = opts || {};
    return withPassword(bytes, o.password, function (b, p) {
      return finish(x.kwSR_pdf_compress(b.ptr, b.len, p.ptr, p.len, (o.quality || 0) >>> 0, (o.dpi || 0) >>> 0));
    });
  },
  // rotations: [{page (1-based), angle (clockwise, a multiple of 90, added to
  // the page's rotation)}]. source: a handle from open (the kept document)
  // or the file's bytes (with its password). Answers the new file's bytes.
  rotatePages: function (source, rotations, password) {
    instance();
    var list = rotations || [];
    var pages = copyIn(u32Table(list.map(function (r) { return r.page; })));
    var angles = copyIn(u32Table(list.map(function (r) { return r.angle; })));
    try {
      if (typeof source === 'number') return finish(x.kwSR_doc_rotate(source, pages.ptr, angles.ptr, list.length));
      return withPassword(source, password, function (b, p) {
        return finish(x.kwSR_pdf_rotate(b.ptr, b.len, pages.ptr, angles.ptr, list.length, p.ptr, p.len));
      });
    } finally {
      release(pages);
      release(angles);
    }
  },
  // {summary (no page texts), outline: [{title, page (1-based, 0 none), children}]}
  info: function (bytes, password) {
    return withPassword(bytes, password, function (b, p) {
      return JSON.parse(utf8.decode(finish(x.kwSR_pdf_info(b.ptr, b.len, p.ptr, p.len))));
    });
  },
  outline: function (handle) {
    instance();
    return JSON.parse(utf8.decode(finish(x.kwSR_doc_outline(handle))));
  },
  // The listed pages (1-based, each once) as a new file.
  extract: function (bytes, pages, password) {
    return withPassword(bytes, password, function (b, p) {
      var table = copyIn(u32Table(pages));
      try {
        return finish(x.kwSR_pdf_extract(b.ptr, b.len, table.ptr, pages.length, p.ptr, p.len));
      } finally {
        release(table);
      }
    });
  },
  // Like merge, with each file's bookmarks under a bookmark named names[i].
  mergeNamed: function (list, passwords, names) {
    instance();
    var k = list.length;
    var tables = [0, 1, 2, 3, 4, 5].map(function () { return x.kwSR_alloc(4 * k) >>> 0; });
    var blocks = [];
    try {
      var inputs = list.concat((passwords || []).slice(0, k).map(function (pw) { return toUtf8.encode(pw || ''); }));
      while (inputs.length < 2 * k) inputs.push(new Uint8Array(0));
      inputs = inputs.concat(names.slice(0, k).map(function (n) { return toUtf8.encode(n || ''); }));
      while (inputs.length < 3 * k) inputs.push(new Uint8Array(0));
      inputs.forEach(function (bytes) { blocks.push(copyIn(bytes)); });
      var view = new DataView(x.memory.buffer);
      for (var j = 0; j < 3 * k; j++) {
        var pair = Math.floor(j / k);
        view.setUint32(tables[2 * pair] + 4 * (j % k), blocks[j].ptr, true);
        view.setUint32(tables[2 * pair + 1] + 4 * (j % k), blocks[j].len, true);
      }
      return finish(x.kwSR_pdf_merge_named(tables[0], tables[1], tables[2], tables[3], tables[4], tables[5], k));
    } finally {
      blocks.forEach(release);
      tables.forEach(function (t) { release({ ptr: t, len: 4 * k }); });
    }
  },
  // Pages picked from the files, in order: picks [{source (index into list),
  // page (1-based), angle (clockwise, multiple of 90)}] -> the new file.
  organise: function (list, passwords, picks) {
    var pw = list.map(function (_, i) { return toUtf8.encode((passwords || [])[i] || ''); });
    var flat = [];
    picks.forEach(function (p) { flat.push(p.source, p.page, p.angle || 0); });
    return withTables([list, pw], function (t) {
      var table = copyIn(u32Table(flat));
      try {
        return finish(x.kwSR_pdf_organise(t[0], t[1], t[2], t[3], list.length, table.ptr, picks.length));
      } finally {
        release(table);
      }
    });
  },
  // "1-3,5" checked against the page count: [1, 2, 3, 5].
  pageList: function (text, count) {
    return withInput(toUtf8.encode(text), function (b) { return JSON.parse(utf8.decode(finish(x.kwSR_page_list(b.ptr, b.len, count >>> 0)))); });
  },
  // JPEG and PNG files as one PDF, a page each; size 0 picture, 1 A4, 2 Letter.
  imagesToPdf: function (list, size) {
    return withTables([list], function (t) { return finish(x.kwSR_images_to_pdf(t[0], t[1], list.length, size >>> 0)); });
  },
  // A page of an open document as PNG (or, with jpeg, as JPEG) at `dpi`.
  renderPng: function (handle, pageIndex, dpi, jpeg) {
    instance();
    var name = jpeg ? 'kwSR_doc_render_jpeg' : 'kwSR_doc_render_png';
    return withFonts(function () { return finish(x[name](handle, pageIndex >>> 0, dpi >>> 0)); });
  },
  // {title, author, subject, keywords, creator, producer, created, modified, xmp, encrypted}
  properties: function (bytes, password) {
    return withPassword(bytes, password, function (b, p) {
      return JSON.parse(utf8.decode(finish(x.kwSR_pdf_properties(b.ptr, b.len, p.ptr, p.len))));
    });
  },
  // fields: the eight texts in the order above; quick: an appended update.
  setProperties: function (bytes, password, fields, quick) {
    return withPassword(bytes, password, function (b, p) {
      return withTables([fields.map(function (f) { return toUtf8.encode(f || ''); })], function (t) {
        return finish(x.kwSR_pdf_set_properties(b.ptr, b.len, p.ptr, p.len, t[0], t[1], quick ? 1 : 0));
      });
    });
  },
  // The opened document takes the file's block (one copy in memory) and frees
  // it on close or when the open fails; only the password block is ours.
  open: function (bytes, password) {
    instance();
    var pw = password ? copyIn(toUtf8.encode(password)) : null;
    try {
      var b = copyIn(bytes);
      var handle = pw ? x.kwSR_doc_open_pw(b.ptr, b.len, pw.ptr, pw.len) : x.kwSR_doc_open(b.ptr, b.len);
      if (handle < 0) throw engineError();
      var summary = JSON.parse(utf8.decode(result()));
      texts.set(handle, new Array(summary.pages));
      return { handle: handle, summary: summary };
    } finally {
      if (pw) release(pw);
    }
  },
  // Reads the file here, then opens it: {handle, summary, size}.
  openSource: function (source, id) {
    pending = null;
    return readSource(id, source).then(function (bytes) {
      if (!bytes.length) throw new Error('文件为空');
      self.postMessage({ id: id, progress: bytes.length, total: bytes.length, parsing: true });
      return ops.openPending('', bytes);
    });
  },
  // Opens the kept bytes (or `bytes`) with a password; they are kept while
  // the password is missing or wrong, and let go otherwise.
  openPending: function (password, bytes) {
    bytes = bytes || pending;
    if (!bytes) throw new Error('没有待打开的文件');
    pending = null;
    try {
      var opened = ops.open(bytes, password);
      opened.size = bytes.length;
      opened.head = headPrint(bytes);
      return opened;
    } catch (e) {
      if (isPasswordFailure(e)) pending = bytes;
      throw e;
    }
  },
  dropPending: function () { pending = null; return true; },
  renderPage: function (handle, pageIndex, scale, turns) {
    instance();
    return withFonts(function () {
      var out = finish(x.kwSR_doc_render(handle, pageIndex >>> 0, Number(scale)));
      var view = new DataView(out.buffer);
      var image = { width: view.getUint32(0, true), height: view.getUint32(4, true), pixels: out.subarray(8) };
      return turnImage(image, ((Number(turns) || 0) % 4 + 4) % 4);
    });
  },
  pageText: function (handle, index) {
    return withFonts(function () { return pageText(handle, index); });
  },
  find: function (handle, query, from, to, opts) {
    return withFonts(function () { return findIn(handle, query, from, to, opts); });
  },
  // A page's words with their boxes ({w, h, lines: [{b, words: [{t, b, s, a, v}]}]}),
  // and its links ({links: [{r, kind, …}]}); null from a module without them.
  pageWords: function (handle, index) { return docJson('kwSR_doc_page_words', handle, index); },
  pageLinks: function (handle, index) { return docJson('kwSR_doc_page_links', handle, index); },
  // {labels: [...]} or {labels: null} (none, or a module without labels).
  pageLabels: function (handle) { return docJson('kwSR_doc_page_labels', handle) || { labels: null }; },
  // Answers whether another step follows; a negative step ends it early.
  warmUp: function (step) {
    if (step < 0 && warm !== null) ops.close(warm);
    if (step < 0) warm = null;
    if (step === 0) warmAt = 0;
    if (step < 0 || warmAt >= WARM_STEPS.length || (step > 0 && warm === null)) return false;
    return Promise.resolve(WARM_STEPS[warmAt]()).then(function (again) {
      if (again !== true) warmAt++;
      return warmAt < WARM_STEPS.length;
    });
  },
  close: function (handle) {
    instance();
    texts.delete(handle);
    finish(x.kwSR_doc_close(handle));
    return true;
  },
};

function transferables(value) {
  if (value instanceof Uint8Array) return [value.buffer];
  if (value && value.pixels instanceof Uint8Array) return [value.pixels.buffer];
  return [];
}

self.onmessage = function (e) {
  var msg = e.data || {};
  if (msg.op === 'abortRead') {
    if (reading) { reading.aborted = true; reading.reader.cancel().catch(function () {}); }
    return;
  }
  if (msg.op === 'openSource') msg.args = [msg.args[0], msg.id];
  var reply = function (ok, value) {
    if (ok) self.postMessage({ id: msg.id, ok: true, value: value }, transferables(value));
    else self.postMessage({ id: msg.id, ok: false, message: value });
  };
  var fail = function (err) {
    if (isTrap(err) && x) err = afterTrap(msg.op);
    reply(false, err && err.message ? err.message : String(err));
  };
  try {
    var op = ops[msg.op];
    if (!op) throw new Error('未知操作: ' + msg.op);
    Promise.resolve(op.apply(null, msg.args || [])).then(function (v) { reply(true, v); }, fail);
  } catch (err) {
    fail(err);
  }
};
