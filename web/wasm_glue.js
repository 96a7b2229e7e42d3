// Engine glue: window.__kwwasm runs the engine module in a worker
// (engine_worker.js), so no engine call blocks the page. Every operation
// returns a promise. Requests go to the worker one at a time from a queue
// ordered by lane priority; a request for a lane that already has one
// waiting replaces it, and the replaced one resolves with null (a later page
// turn supersedes an earlier render).
(function () {
  'use strict';

  // Lower runs first.
  var PRIORITY = { open: 0, text: 1, page: 1, oneshot: 2, thumb: 3, find: 4 };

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
    // One-shot operations on whole files, as the merge and split panes use.
    parse: function (bytes) { return call('parse', [bytes], 'oneshot'); },
    render: function (bytes, pageIndex, scale) { return call('render', [bytes, pageIndex, scale], 'oneshot'); },
    merge: function (list) { return call('merge', [list], 'oneshot'); },
    split: function (bytes, start, end) { return call('split', [bytes, start, end], 'oneshot'); },
    // A document opened once: {handle, summary}. The bytes are handed to the
    // worker (their buffer is transferred, not copied).
    open: function (bytes) { return call('open', [bytes], 'open', null, [bytes.buffer]); },
    // Reads a file object, or a same-origin address, in the worker and opens
    // it: {handle, summary, size}. onProgress gets {progress, total} while
    // reading and {parsing: true} once the engine has the bytes.
    openFile: function (source, onProgress) { return call('openSource', [source], 'open', null, [], onProgress); },
    abortOpen: function () { if (worker) worker.postMessage({ op: 'abortRead' }); },
    // {width, height, pixels} or null when a later request of the same key
    // replaced it before it ran.
    renderPage: function (handle, pageIndex, scale, key) {
      return call('renderPage', [handle, pageIndex, scale], key && key.indexOf('thumb') === 0 ? 'thumb' : 'page', key || 'page');
    },
    pageText: function (handle, pageIndex) { return call('pageText', [handle, pageIndex], 'text', 'text'); },
    // Matches in pages [from, to): [{page, count, snippet}], or null when superseded.
    find: function (handle, query, from, to) { return call('find', [handle, query, from, to], 'find', 'find'); },
    close: function (handle) {
      dropLane('thumb');
      return call('close', [handle], 'open');
    },
    dropLane: dropLane,
    // Drops the waiting request with this key (it answers null).
    cancel: function (key) {
      for (var i = 0; i < queue.length; i++) {
        if (queue[i].key === key) { queue.splice(i, 1)[0].resolve(null); return; }
      }
    },
  };
})();
