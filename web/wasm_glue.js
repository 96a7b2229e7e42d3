// Engine glue: window.__kwwasm runs the engine module in a worker
// (engine_worker.js), so no engine call blocks the page. Every operation
// returns a promise. Requests go to the worker one at a time from a queue
// ordered by lane priority; a request for a lane that already has one
// waiting replaces it, and the replaced one resolves with null (a later page
// turn supersedes an earlier render).
(function () {
  'use strict';

  // Lower runs first.
  var PRIORITY = { open: 0, text: 1, page: 1, oneshot: 2, thumb: 3, find: 4, warm: 5 };

  var worker = null;
  var loading = null;
  var loaded = false;
  var nextId = 1;
  var queue = [];
  var inFlight = null;

  function startWorker() {
    worker = new Worker('engine_worker.js');
    worker.onmessage = function (e) {
      if (e.data && e.data.progress !== undefined) {
        if (inFlight && inFlight.id === e.data.id && inFlight.onProgress) inFlight.onProgress(e.data);
        return;
      }
      var req = inFlight;
      inFlight = null;
      if (req && e.data && e.data.id === req.id) {
        if (e.data.ok) req.resolve(e.data.value);
        else req.reject(new Error(e.data.message || '内核调用失败'));
      }
      pump();
    };
    worker.onerror = function (e) {
      e.preventDefault();
      var req = inFlight;
      inFlight = null;
      if (req) req.reject(new Error(e.message || '内核调用失败'));
      pump();
    };
  }

  function pump() {
    if (inFlight || !queue.length) return;
    var best = 0;
    for (var i = 1; i < queue.length; i++) {
      if (PRIORITY[queue[i].lane] < PRIORITY[queue[best].lane]) best = i;
    }
    inFlight = queue.splice(best, 1)[0];
    worker.postMessage({ id: inFlight.id, op: inFlight.op, args: inFlight.args }, inFlight.transfer || []);
  }

  // key: requests with the same key replace each other while waiting.
  function call(op, args, lane, key, transfer, onProgress) {
    if (!worker) return Promise.reject(new Error('内核尚未加载'));
    return new Promise(function (resolve, reject) {
      if (key) {
        for (var i = 0; i < queue.length; i++) {
          if (queue[i].key === key) {
            queue.splice(i, 1)[0].resolve(null);
            break;
          }
        }
      }
      queue.push({ id: nextId++, op: op, args: args, lane: lane, key: key, transfer: transfer, onProgress: onProgress,
        resolve: resolve, reject: reject });
      pump();
    });
  }

  // Drops every waiting request of a lane (e.g. thumbnails of a closed file).
  function dropLane(lane) {
    queue = queue.filter(function (req) {
      if (req.lane !== lane) return true;
      req.resolve(null);
      return false;
    });
  }

  // A password, when there is one, is the last argument.
  function withPassword(args, password) { return password ? args.concat([password]) : args; }

  window.__kwwasm = {
    init: function (url) {
      if (loaded) return Promise.resolve(true);
      if (!loading) {
        try {
          if (!worker) startWorker();
        } catch (e) {
          return Promise.reject(e);
        }
        loading = call('init', [new URL(url, document.baseURI).href], 'open');
        loading.then(function () { loaded = true; }, function () { loading = null; });
      }
      return loading;
    },
    ready: function () { return loaded; },
    // One-shot operations on whole files, as the merge, split and encrypt
    // panes use. An encrypted file's password is optional; without one the
    // worker calls the plain exports, as before.
    parse: function (bytes, password) { return call('parse', withPassword([bytes], password), 'oneshot'); },
    render: function (bytes, pageIndex, scale, password) {
      return call('render', withPassword([bytes, pageIndex, scale], password), 'oneshot');
    },
    // passwords: optional, one per file ('' for none).
    merge: function (list, passwords) { return call('merge', (passwords || []).some(Boolean) ? [list, passwords] : [list], 'oneshot'); },
    split: function (bytes, start, end, password) { return call('split', withPassword([bytes, start, end], password), 'oneshot'); },
    // opts: password (of the input), user, owner, print, copy, modify, random (>= 32 bytes).
    encrypt: function (bytes, opts) { return call('encrypt', [bytes, opts], 'oneshot'); },
    // opts: password (of the input), quality (0 lossless, else JPEG quality), dpi.
    compress: function (bytes, opts) { return call('compress', [bytes, opts], 'oneshot'); },
    // A copy with pages turned: source is an open document's handle or the
    // file's bytes; rotations [{page (1-based), angle (clockwise, multiple of 90)}].
    // Answers the new file's bytes; the open document is unchanged.
    rotatePages: function (source, rotations, password) {
      return call('rotatePages', withPassword([source, rotations], password), typeof source === 'number' ? 'page' : 'oneshot');
    },
    // {summary (without page texts), outline: [{title, page, children}]}.
    info: function (bytes, password) { return call('info', withPassword([bytes], password), 'oneshot'); },
    // The bookmarks of an open document: [{title, page (1-based, 0 for none), children}].
    outline: function (handle) { return call('outline', [handle], 'text'); },
    // The listed pages (1-based, each once) as a new file.
    extract: function (bytes, pages, password) { return call('extract', withPassword([bytes, pages], password), 'oneshot'); },
    // merge with each file's bookmarks under a top-level bookmark names[i].
    mergeNamed: function (list, passwords, names) { return call('mergeNamed', [list, passwords || [], names], 'oneshot'); },
    // Pages picked from several files: picks [{source, page (1-based), angle}].
    organise: function (list, passwords, picks) { return call('organise', [list, passwords || [], picks], 'oneshot'); },
    // "1-3,5" checked against the page count: [1, 2, 3, 5] (or the engine's message).
    pageList: function (text, count) { return call('pageList', [text, count], 'oneshot'); },
    // JPEG/PNG files as a PDF; size 0 the picture's own, 1 A4, 2 Letter.
    imagesToPdf: function (list, size) { return call('imagesToPdf', [list, size], 'oneshot'); },
    // A page of an open document as PNG bytes at dpi (72-600).
    renderPng: function (handle, pageIndex, dpi, jpeg) { return call('renderPng', [handle, pageIndex, dpi, !!jpeg], 'page'); },
    // {title, author, subject, keywords, creator, producer, created, modified, xmp, encrypted}.
    properties: function (bytes, password) { return call('properties', [bytes, password || ''], 'oneshot'); },
    // fields: those eight texts in that order; quick: appended update (signatures stay valid).
    setProperties: function (bytes, password, fields, quick) {
      return call('setProperties', [bytes, password || '', fields, !!quick], 'oneshot');
    },
    // A document opened once: {handle, summary}. The bytes are handed to the
    // worker (their buffer is transferred, not copied).
    open: function (bytes, password) { return call('open', withPassword([bytes], password), 'open', null, [bytes.buffer]); },
    // Reads a file object, or a same-origin address, in the worker and opens
    // it: {handle, summary, size}. onProgress gets {progress, total} while
    // reading and {parsing: true} once the engine has the bytes.
    openFile: function (source, onProgress) { return call('openSource', [source], 'open', null, [], onProgress); },
    // When openFile failed with "需要密码" or "密码错误" the worker keeps the
    // bytes it read (the source may not be readable twice): openAgain tries
    // them with a password, dropPending lets them go.
    openAgain: function (password) { return call('openPending', [password || ''], 'open'); },
    dropPending: function () { return call('dropPending', [], 'open'); },
    abortOpen: function () { if (worker) worker.postMessage({ op: 'abortRead' }); },
    // {width, height, pixels} or null when a later request of the same key
    // replaced it before it ran. turns: quarter turns clockwise on top of the
    // page's own rotation (done in the worker).
    renderPage: function (handle, pageIndex, scale, key, turns) {
      return call('renderPage', [handle, pageIndex, scale, turns || 0], key && key.indexOf('thumb') === 0 ? 'thumb' : 'page',
        key || 'page');
    },
    pageText: function (handle, pageIndex) { return call('pageText', [handle, pageIndex], 'text', 'text'); },
    // A page's words and boxes, and its links (null from a module without them).
    pageWords: function (handle, pageIndex) { return call('pageWords', [handle, pageIndex], 'text', 'words' + pageIndex); },
    pageLinks: function (handle, pageIndex) { return call('pageLinks', [handle, pageIndex], 'text', 'links' + pageIndex); },
    // The document's page labels: {labels: ["i", "ii", "1", …] or null}.
    pageLabels: function (handle) { return call('pageLabels', [handle], 'text'); },
    // Matches in pages [from, to): [{page, count, snippet}], or null when superseded.
    // opts: {caseSensitive, wholeWord}.
    find: function (handle, query, from, to, opts) { return call('find', [handle, query, from, to, opts || {}], 'find', 'find'); },
    close: function (handle) {
      dropLane('thumb');
      return call('close', [handle], 'open');
    },
    dropLane: dropLane,
    // Runs the engine's warm-up (a small built-in document read, drawn and
    // searched, a step at a time behind every other request) while
    // stillIdle() holds. Resolves true when it ran to its end, false when
    // stopped or failed; never rejects.
    warmUp: function (stillIdle) {
      var step = 0;
      function next() {
        if (!stillIdle()) return call('warmUp', [-1], 'warm').then(function () { return false; });
        return call('warmUp', [step++], 'warm').then(function (more) { return more ? next() : true; });
      }
      return next().catch(function () { return false; });
    },
    // Drops the waiting request with this key (it answers null).
    cancel: function (key) {
      for (var i = 0; i < queue.length; i++) {
        if (queue[i].key === key) { queue.splice(i, 1)[0].resolve(null); return; }
      }
    },
  };
})();
