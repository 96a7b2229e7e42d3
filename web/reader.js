// Reader pane: a PDF opened once in the engine worker and read as one
// continuous column of pages at true size (100 % = 96/72 CSS px per point,
// drawn at the device pixel ratio), each page rendered as it comes near the
// view, with zoom and fit modes, view rotation, a page-number box, lazily
// rendered thumbnails, find across every page and the page's text beside it.
(function () {
  'use strict';

  var app = window.__kwapp;
  var $ = app.$;
  var engine = app.engine;
  var passwords = window.__kwPassword;

  var NO_TEXT = '（本页未检测到可提取文本）';
  var CSS_PX_PER_POINT = 96 / 72;
  var ZOOM_STEPS = [0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4];
  var THUMB_WIDTH = 84; // CSS px
  var FIND_BATCH = 100; // pages per worker request, so renders can come between
  var PAGE_GAP = 14;    // CSS px between pages (and the view's padding)

  var doc = null;          // {handle, summary, name, size}
  var page = 0;            // 0-based
  var zoom = 'fit-page';   // a number, 'fit-width' or 'fit-page'
  var turns = 0;           // view rotation, quarter turns clockwise
  var opening = null;      // {abort: AbortController, cancelled}
  var pageText = '';
  var textSeq = 0;
  var findQuery = '';
  var findSeq = 0;
  // The column: each page's top, width and height in CSS px, and the pages
  // near the view that exist as elements ({el, canvas, drawn, failed}).
  var layout = { tops: [], widths: [], heights: [], width: 0 };
  var slots = new Map();
  var scrollSetTo = -1;    // scrollTop this code set; a different one is the user's
  var viewFrame = 0;
  // A newly shown file is laid out before the engine is asked for anything:
  // pixels and text wait until the column and strip have been drawn once
  // (settled), thumbnails until the current page has its pixels.
  var settled = false;
  var thumbsLive = false;

  function setReaderStatus(text, isErr) { app.setStatus($('reader-status'), text, isErr ? 'err' : ''); }

  function pageCount() { return doc ? doc.summary.pages : 0; }
  function pageInfo(i) { return (doc.summary.page_list || [])[i] || { w: 612, h: 792 }; }

  // The page as shown, in points: its own /Rotate (which the engine draws)
  // and, with `extra` quarter turns, the view rotation too.
  function shownSize(info, extra) {
    var w = Math.max(1, Number(info.w) || 612);
    var h = Math.max(1, Number(info.h) || 792);
    var quarter = (Math.round((Number(info.rotate) || 0) / 90) + (extra || 0)) % 2 !== 0;
    return quarter ? { w: h, h: w } : { w: w, h: h };
  }

  // ---------- opening ----------
  function showOpening(on) {
    $('reader-cancel').classList.toggle('hidden', !on);
  }

  function progressText(got, total) {
    return '正在读取文件… ' + app.fmtSize(got) + (total ? ' / ' + app.fmtSize(total) : '');
  }

  function cancelOpening() {
    if (!opening) return;
    opening.cancelled = true;
    engine.abortOpen();
    opening = null;
    showOpening(false);
    setReaderStatus('已取消打开');
  }

  // The worker reads the file (with progress) and opens it; the page's
  // thread never copies the bytes.
  function loadReader(refs) {
    var ref = refs[0];
    if (opening) cancelOpening();
    var job = { cancelled: false };
    opening = job;
    showOpening(true);
    setReaderStatus('正在读取文件…');
    var onProgress = function (p) {
      if (job.cancelled) return;
      setReaderStatus(p.parsing ? '正在解析…' : progressText(p.progress, p.total));
    };
    return app.fileSource(ref).then(function (source) {
      if (job.cancelled) return null;
      return engine.openFile(source, onProgress).catch(function (e) {
        if (job.cancelled) throw e;
        return askPassword(e, app.displayName(ref), job);
      });
    }).then(function (opened) {
      if (!opened) return;
      if (job.cancelled) { engine.close(opened.handle).catch(function () {}); return; }
      opening = null;
      showOpening(false);
      var previous = doc;
      doc = { handle: opened.handle, summary: opened.summary, name: app.displayName(ref), size: opened.size };
      if (previous) engine.close(previous.handle).catch(function () {});
      showDocument();
    }).catch(function (e) {
      if (job.cancelled) return;
      opening = null;
      showOpening(false);
      setReaderStatus(app.openFailure(e), true);
    });
  }

  // An encrypted file: the worker kept the bytes it read; the password
  // dialog asks (again after a wrong one) and the engine tries them. The
  // password is not kept: the opened document holds its own key.
  function askPassword(e, name, job) {
    return passwords.afterFailure(e, function (pw) {
      if (job.cancelled) throw e;
      return engine.openAgain(pw);
    }, name).then(function (answer) {
      return answer.value;
    }, function (failure) {
      engine.dropPending().catch(function () {});
      throw failure;
    });
  }

  function showDocument() {
    var info = doc.summary;
    page = 0;
    $('reader-name').textContent = doc.name;
    $('reader-meta').textContent = '共 ' + info.pages + ' 页 · ' + app.fmtSize(doc.size) +
      (info.title ? ' · 标题：' + info.title : '') + (info.repaired ? ' · 已自动修复损坏的文件' : '');
    $('r-pages').textContent = String(info.pages);
    $('pane-reader').classList.add('has-file');
    $('reader-card').classList.remove('hidden');
    setReaderStatus('✅ 解析成功：' + info.pages + ' 页');
    clearFind();
    turns = 0;
    settled = false;
    thumbsLive = false;
    resetColumn();
    clearThumbs();
    // The column and then the strip each in a task of their own (together
    // with the reader card's first layout they would make one long task),
    // and the engine idle meanwhile: on a machine with few cores its work
    // would otherwise take the core these layouts wait for. Page 1 is asked
    // for once they have been drawn, its thumbnails after it.
    var shown = doc;
    setTimeout(function () {
      if (doc !== shown) return;
      drawPage();
      setTimeout(function () {
        if (doc !== shown) return;
        buildThumbs();
        afterNextFrame(function () {
          if (doc !== shown) return;
          settled = true;
          loadText();
          renderNearView();
        });
      }, 0);
    }, 0);
  }

  // run, in a task of its own after the next frame (or a moment, where a
  // hidden page draws no frames).
  function afterNextFrame(run) {
    var done = false;
    var once = function () { if (!done) { done = true; setTimeout(run, 0); } };
    requestAnimationFrame(once);
    setTimeout(once, 250);
  }

  // A new document gets a new column: the old pages' elements go.
  function resetColumn() {
    slots.forEach(function (slot, i) { engine.cancel('view' + i); });
    slots = new Map();
    var view = $('r-view');
    var column = $('r-column');
    if (!column) {
      column = document.createElement('div');
      column.id = 'r-column';
      column.className = 'page-column';
      var placeholder = document.getElementById('reader-canvas');
      if (placeholder) placeholder.remove();
    }
    column.textContent = '';
    view.appendChild(column);
    layout = { tops: [], widths: [], heights: [], width: 0 };
    // (Scrolled to the top once laid out: setting scrollTop here would lay
    // the whole pane out in this task.)
  }

  // ---------- sizes ----------
  // CSS pixels per PDF point of page i for the current zoom, rotation and
  // view size (the fit modes fit each page by itself).
  function cssScale(i, room) {
    if (typeof zoom === 'number') return zoom * CSS_PX_PER_POINT;
    var size = shownSize(pageInfo(i), turns);
    // The room measured at the last layout: measuring it here, between
    // changes to the column, would lay the page out again each time.
    room = room || layout.room || viewRoom();
    var byWidth = room.w / size.w;
    return zoom === 'fit-width' ? byWidth : Math.min(byWidth, room.h / size.h);
  }

  function viewRoom() {
    var view = $('r-view');
    return { w: Math.max(50, view.clientWidth - 2 * PAGE_GAP), h: Math.max(50, view.clientHeight - 2 * PAGE_GAP) };
  }

  function effectiveZoom() { return cssScale(page) / CSS_PX_PER_POINT; }

  function setZoom(value) {
    zoom = value;
    app.store.set('zoom', value);
    var sel = $('r-scale');
    var key = String(value);
    var custom = sel.querySelector('option[data-custom]');
    if (!sel.querySelector('option[value="' + key + '"]')) {
      if (!custom) {
        custom = document.createElement('option');
        custom.dataset.custom = '1';
        sel.insertBefore(custom, sel.firstChild);
      }
      custom.value = key;
      custom.textContent = Math.round(value * 100) + '%';
    } else if (custom) {
      custom.remove();
    }
    sel.value = key;
    relayout();
  }

  function stepZoom(direction) {
    var now = effectiveZoom();
    var next = null;
    if (direction > 0) {
      for (var i = 0; i < ZOOM_STEPS.length; i++) if (ZOOM_STEPS[i] > now + 0.001) { next = ZOOM_STEPS[i]; break; }
    } else {
      for (var j = ZOOM_STEPS.length - 1; j >= 0; j--) if (ZOOM_STEPS[j] < now - 0.001) { next = ZOOM_STEPS[j]; break; }
    }
    if (next !== null) setZoom(next);
  }

  function parseZoom(text) {
    if (text === 'fit-width' || text === 'fit-page') return text;
    var n = Number(text);
    return n >= 0.5 && n <= 4 ? n : 'fit-page';
  }

  // ---------- the column of pages ----------
  function paintRenderFailure(canvas, message) {
    var ctx = canvas.getContext('2d');
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.font = '14px sans-serif';
    ctx.fillStyle = '#888';
    ctx.fillText('渲染失败：' + message, 12, 24);
  }

  function paintImage(canvas, image, dpr) {
    canvas.width = image.width;
    canvas.height = image.height;
    canvas.style.width = (image.width / dpr) + 'px';
    canvas.style.height = (image.height / dpr) + 'px';
    var data = new ImageData(new Uint8ClampedArray(image.pixels.buffer, image.pixels.byteOffset, image.width * image.height * 4),
      image.width, image.height);
    canvas.getContext('2d').putImageData(data, 0, 0);
  }

  // Every page's place in the column, from the page summary alone.
  function computeLayout() {
    var n = pageCount();
    var room = viewRoom();
    var tops = new Array(n);
    var widths = new Array(n);
    var heights = new Array(n);
    var top = 0;
    var widest = 0;
    for (var i = 0; i < n; i++) {
      var size = shownSize(pageInfo(i), turns);
      var s = cssScale(i, room);
      widths[i] = Math.ceil(size.w * s);
      heights[i] = Math.ceil(size.h * s);
      tops[i] = top;
      top += heights[i] + PAGE_GAP;
      if (widths[i] > widest) widest = widths[i];
    }
    layout = { tops: tops, widths: widths, heights: heights, height: Math.max(0, top - PAGE_GAP),
      width: Math.max(widest, room.w), room: room };
    var column = $('r-column');
    column.style.width = layout.width + 'px';
    column.style.height = layout.height + 'px';
  }

  // The page at column offset y (the last one whose top is above it).
  function pageAtOffset(y) {
    var tops = layout.tops;
    var lo = 0;
    var hi = tops.length - 1;
    while (lo < hi) {
      var mid = (lo + hi + 1) >> 1;
      if (tops[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  // The page being read: the one under a line a third down the view, or the
  // last one when the view is scrolled to the end.
  function pageInView() {
    var view = $('r-view');
    if (view.scrollTop > 0 && view.scrollTop + view.clientHeight >= view.scrollHeight - 2) return pageCount() - 1;
    return pageAtOffset(view.scrollTop - PAGE_GAP + view.clientHeight / 3);
  }

  function drawKey() { return [cssScale(page), turns, window.devicePixelRatio || 1].join('|'); }

  function makeSlot(i) {
    var el = document.createElement('div');
    el.className = 'page-slot';
    var canvas = document.createElement('canvas');
    canvas.setAttribute('role', 'img');
    canvas.setAttribute('aria-label', '第 ' + (i + 1) + ' 页，共 ' + pageCount() + ' 页');
    el.appendChild(canvas);
    $('r-column').appendChild(el);
    // drawn: the render asked for; shown: the one on the canvas.
    var slot = { el: el, canvas: canvas, drawn: '', shown: '', failed: false };
    slots.set(i, slot);
    placeSlot(i, slot);
    return slot;
  }

  function placeSlot(i, slot) {
    var st = slot.el.style;
    st.top = layout.tops[i] + 'px';
    st.left = Math.round((layout.width - layout.widths[i]) / 2) + 'px';
    st.width = layout.widths[i] + 'px';
    st.height = layout.heights[i] + 'px';
  }

  // Renders the pages in and next to the view, the current one first, and
  // lets go of pages far from it.
  function renderNearView() {
    viewFrame = 0;
    if (!doc || !layout.tops.length) return;
    var view = $('r-view');
    var first = Math.max(0, pageAtOffset(view.scrollTop - PAGE_GAP) - 1);
    var last = Math.min(pageCount() - 1, pageAtOffset(view.scrollTop + view.clientHeight) + 1);
    slots.forEach(function (slot, i) {
      if (i >= first - 2 && i <= last + 2) return;
      slot.el.remove();
      slots.delete(i);
      engine.cancel('view' + i);
    });
    var order = [page];
    for (var i = first; i <= last; i++) if (i !== page) order.push(i);
    order.forEach(function (k) {
      if (k < first || k > last) return;
      var slot = slots.get(k) || makeSlot(k);
      if (settled && slot.drawn !== drawKey()) renderSlot(k, slot);
    });
    markCurrentCanvas();
  }

  function renderSlot(i, slot) {
    var key = drawKey();
    slot.drawn = key;
    var handle = doc.handle;
    var dpr = window.devicePixelRatio || 1;
    var scale = cssScale(i) * dpr;
    engine.renderPage(handle, i, scale, 'view' + i, turns).then(function (image) {
      if (!image) { if (slot.drawn === key) slot.drawn = ''; return; }
      if (!doc || doc.handle !== handle || slot.drawn !== key) return;
      paintImage(slot.canvas, image, dpr);
      slot.shown = key;
      slot.failed = false;
      if (i === page) { $('r-engine').textContent = '纯自研渲染内核'; startThumbs(); }
    }, function (e) {
      if (!doc || doc.handle !== handle || slot.drawn !== key) return;
      slot.shown = key;
      slot.failed = true;
      paintRenderFailure(slot.canvas, app.failureText(e));
      if (i === page) { $('r-engine').textContent = ''; startThumbs(); }
    });
  }

  // The current page's canvas carries the reader's canvas id.
  function markCurrentCanvas() {
    var old = document.getElementById('reader-canvas');
    var slot = slots.get(page);
    if (!slot) return;
    if (old && old !== slot.canvas) old.removeAttribute('id');
    slot.canvas.id = 'reader-canvas';
    if (slot.shown && slot.shown === drawKey()) $('r-engine').textContent = slot.failed ? '' : '纯自研渲染内核';
  }

  // Lays the column out again (zoom, rotation, view size) keeping the place
  // being read; drawn pages stay, stretched, until their new render comes.
  function relayout() {
    if (!doc) return;
    var view = $('r-view');
    var at = layout.heights[page] ? (view.scrollTop - layout.tops[page]) / layout.heights[page] : 0;
    computeLayout();
    slots.forEach(function (slot, i) {
      placeSlot(i, slot);
      if (slot.shown) { slot.canvas.style.width = '100%'; slot.canvas.style.height = '100%'; }
    });
    setScroll(layout.tops[page] + Math.max(0, at) * layout.heights[page]);
    renderNearView();
  }

  function setScroll(top) {
    var view = $('r-view');
    view.scrollTop = top;
    scrollSetTo = view.scrollTop;
  }

  // The page being read changed: page box, buttons, thumbnail, text.
  function setCurrent(index) {
    page = index;
    var n = pageCount();
    $('r-page').value = String(page + 1);
    $('r-prev').disabled = page <= 0;
    $('r-next').disabled = page >= n - 1;
    markThumb();
    markCurrentCanvas();
    $('reader-text').textContent = ''; // the page's text follows shortly
    if (settled) loadText();
  }

  function loadText() {
    var seq = ++textSeq;
    engine.pageText(doc.handle, page).then(function (text) {
      if (text !== null && seq === textSeq) showText(text);
    }, function () { if (seq === textSeq) showText(''); });
  }

  function onViewScroll() {
    if (!doc) return;
    var view = $('r-view');
    if (Math.abs(view.scrollTop - scrollSetTo) > 1) {
      scrollSetTo = -1;
      var now = pageInView();
      if (now !== page) setCurrent(now);
    }
    if (!viewFrame) viewFrame = requestAnimationFrame(renderNearView);
  }

  function drawPage() {
    if (!doc) return;
    computeLayout();
    setScroll(layout.tops[page]);
    setCurrent(page);
    renderNearView();
  }
  // The page's text, with the matches of the last search marked.
  function showText(text) {
    pageText = text;
    var el = $('reader-text');
    el.textContent = '';
    if (!text.trim()) { el.textContent = NO_TEXT; return; }
    var q = findQuery.toLowerCase();
    if (!q) { el.textContent = text; return; }
    var lower = text.toLowerCase();
    var at = 0;
    for (var k = lower.indexOf(q); k >= 0; k = lower.indexOf(q, at)) {
      el.appendChild(document.createTextNode(text.slice(at, k)));
      var mark = document.createElement('mark');
      mark.textContent = text.slice(k, k + q.length);
      el.appendChild(mark);
      at = k + q.length;
    }
    el.appendChild(document.createTextNode(text.slice(at)));
    var first = el.querySelector('mark');
    if (first) first.scrollIntoView({ block: 'nearest' });
  }

  // Scrolls the page's top into view (as far as the column allows).
  function goTo(index) {
    if (!doc) return;
    var next = Math.max(0, Math.min(pageCount() - 1, index));
    if (!layout.tops.length) { setCurrent(next); return; } // placed once the column is laid out
    if (next === page && Math.abs($('r-view').scrollTop - layout.tops[next]) <= 1) return;
    setScroll(layout.tops[next]);
    if (next !== page) setCurrent(next);
    renderNearView();
  }

  function turnPage(delta) { goTo(page + delta); }

  function rotateView(delta) {
    if (!doc) return;
    turns = (turns + delta + 4) % 4;
    relayout();
  }

  // ---------- thumbnails ----------
  // The strip is virtual: only the thumbnails near the visible part exist
  // (a 10,000-page file would otherwise mean 10,000 elements to lay out),
  // and each is rendered once as it comes into view.
  var THUMB_GAP = 10;
  var THUMB_LABEL = 22;
  var THUMB_KEEP = 240; // rendered thumbnails kept for scrolling back
  var thumbTops = [];   // offset of each thumbnail in the strip
  var thumbShown = new Map(); // page -> element
  var thumbCache = new Map(); // page -> canvas, oldest first
  var thumbFrame = 0;

  function thumbBoxHeight(info) {
    var size = shownSize(info, 0);
    return Math.round(Math.min(THUMB_WIDTH * 1.6, THUMB_WIDTH * size.h / size.w));
  }

  // The previous document's strip goes at once; the new one follows.
  function clearThumbs() {
    engine.dropLane('thumb');
    $('r-thumbs').textContent = '';
    thumbShown = new Map();
    thumbCache = new Map();
    thumbTops = [];
  }

  function buildThumbs() {
    var strip = $('r-thumbs');
    clearThumbs();
    var list = doc.summary.page_list || [];
    thumbTops = new Array(list.length + 1);
    var top = 6;
    for (var i = 0; i < list.length; i++) {
      thumbTops[i] = top;
      top += thumbBoxHeight(list[i]) + THUMB_LABEL + THUMB_GAP;
    }
    thumbTops[list.length] = top;
    var space = document.createElement('div');
    space.className = 'thumb-space';
    space.style.height = top + 'px';
    strip.appendChild(space);
    strip.scrollTop = 0;
    showThumbs();
    markThumb();
  }

  // First page whose thumbnail ends below y.
  function thumbAt(y) {
    var lo = 0;
    var hi = thumbTops.length - 2;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (thumbTops[mid + 1] <= y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  function makeThumb(i, info) {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = 'thumb';
    b.dataset.page = String(i);
    b.setAttribute('aria-label', '第 ' + (i + 1) + ' 页');
    b.style.top = thumbTops[i] + 'px';
    var box = document.createElement('span');
    box.className = 'thumb-box';
    box.style.height = thumbBoxHeight(info) + 'px';
    var num = document.createElement('span');
    num.className = 'thumb-num';
    num.textContent = String(i + 1);
    b.append(box, num);
    if (i === page) { b.classList.add('current'); b.setAttribute('aria-current', 'page'); }
    var cached = thumbCache.get(i);
    if (cached) box.appendChild(cached);
    else if (thumbsLive) drawThumb(i, info, box);
    return b;
  }

  // The thumbnails in the strip get their pixels (once the current page has its).
  function startThumbs() {
    if (thumbsLive || !doc) return;
    thumbsLive = true;
    var list = doc.summary.page_list || [];
    thumbShown.forEach(function (el, i) {
      if (!thumbCache.has(i) && list[i]) drawThumb(i, list[i], el.querySelector('.thumb-box'));
    });
  }

  function drawThumb(i, info, box) {
    var handle = doc.handle;
    var dpr = window.devicePixelRatio || 1;
    var size = shownSize(info, 0);
    var scale = Math.min(THUMB_WIDTH / size.w, THUMB_WIDTH * 1.6 / size.h) * dpr;
    engine.renderPage(handle, i, scale, 'thumb' + i).then(function (image) {
      if (!image || !doc || doc.handle !== handle) return;
      var c = document.createElement('canvas');
      paintImage(c, image, dpr);
      c.style.width = '100%';
      c.style.height = '100%';
      c.setAttribute('aria-hidden', 'true');
      thumbCache.set(i, c);
      if (thumbCache.size > THUMB_KEEP) thumbCache.delete(thumbCache.keys().next().value);
      if (thumbShown.get(i) === box.parentNode) box.appendChild(c);
    }, function () {});
  }

  function showThumbs() {
    thumbFrame = 0;
    if (!doc) return;
    var strip = $('r-thumbs');
    var list = doc.summary.page_list || [];
    if (!list.length || thumbTops.length !== list.length + 1) return;
    var first = Math.max(0, thumbAt(strip.scrollTop) - 3);
    var last = Math.min(list.length - 1, thumbAt(strip.scrollTop + strip.clientHeight) + 3);
    thumbShown.forEach(function (el, i) {
      if (i >= first && i <= last) return;
      el.remove();
      thumbShown.delete(i);
      engine.cancel('thumb' + i);
    });
    for (var i = first; i <= last; i++) {
      if (thumbShown.has(i)) continue;
      var el = makeThumb(i, list[i]);
      thumbShown.set(i, el);
      strip.appendChild(el);
    }
  }

  function onThumbScroll() {
    if (!thumbFrame) thumbFrame = requestAnimationFrame(showThumbs);
  }

  function markThumb() {
    var strip = $('r-thumbs');
    thumbShown.forEach(function (el, i) {
      el.classList.toggle('current', i === page);
      if (i === page) el.setAttribute('aria-current', 'page');
      else el.removeAttribute('aria-current');
    });
    if (!thumbTops.length || page >= thumbTops.length - 1) return;
    var top = thumbTops[page];
    var height = thumbTops[page + 1] - top;
    if (top < strip.scrollTop || top + height > strip.scrollTop + strip.clientHeight) {
      strip.scrollTop = top - strip.clientHeight / 2 + height / 2;
      showThumbs();
    }
  }

  // ---------- find ----------
  function clearFind() {
    findQuery = '';
    findSeq++;
    $('r-find-results').classList.add('hidden');
    $('r-find-list').textContent = '';
  }

  function runFind() {
    if (!doc) return;
    var query = $('r-find').value.trim();
    if (!query) { clearFind(); showText(pageText); return; }
    findQuery = query;
    var seq = ++findSeq;
    var handle = doc.handle;
    var total = pageCount();
    var list = $('r-find-list');
    var head = $('r-find-head');
    list.textContent = '';
    $('r-find-results').classList.remove('hidden');
    head.textContent = '正在查找…';
    showText(pageText);
    var found = 0;
    var step = function (from) {
      if (seq !== findSeq) return null;
      if (from >= total) {
        head.textContent = found ? '查找结果：' + found + ' 页含“' + query + '”' : '未找到“' + query + '”';
        return null;
      }
      head.textContent = '正在查找… ' + from + ' / ' + total + ' 页';
      return engine.find(handle, query, from, Math.min(total, from + FIND_BATCH)).then(function (hits) {
        if (seq !== findSeq || !hits) return null;
        hits.forEach(function (hit) {
          found++;
          var li = document.createElement('li');
          var b = document.createElement('button');
          b.type = 'button';
          b.className = 'find-hit';
          b.dataset.page = String(hit.page);
          var where = document.createElement('span');
          where.className = 'find-page';
          where.textContent = '第 ' + (hit.page + 1) + ' 页' + (hit.count > 1 ? '（' + hit.count + ' 处）' : '');
          var snip = document.createElement('span');
          snip.className = 'find-snippet';
          snip.textContent = hit.snippet;
          b.append(where, snip);
          b.addEventListener('click', function () { goTo(hit.page); });
          li.appendChild(b);
          list.appendChild(li);
        });
        return step(from + FIND_BATCH);
      });
    };
    return Promise.resolve(step(0)).catch(function (e) {
      if (seq === findSeq) head.textContent = '查找失败：' + app.failureText(e);
    });
  }

  // ---------- rotate and save ----------
  // Writes a copy of the open file with chosen pages turned (the current
  // page, all pages, or ranges like "1-3, 5"), saved as "{name}_rotated.pdf".
  var rotateDialog = null;

  function buildRotateDialog() {
    var back = document.createElement('div');
    back.id = 'rot-dialog';
    back.className = 'pw-backdrop hidden';
    back.innerHTML =
      '<form class="pw-box glass" role="dialog" aria-modal="true" aria-labelledby="rot-title">' +
      '<div id="rot-title" class="card-title">旋转并保存</div>' +
      '<fieldset class="rot-pages"><legend>要旋转的页面</legend>' +
      '<label><input type="radio" name="rot-which" value="current" checked> <span id="rot-current">当前页</span></label>' +
      '<label><input type="radio" name="rot-which" value="all"> 全部页面</label>' +
      '<label><input type="radio" name="rot-which" value="range"> 页码范围</label>' +
      '<input id="rot-range" class="input" type="text" autocomplete="off" placeholder="例如 1-3, 5" aria-label="页码范围">' +
      '</fieldset>' +
      '<label class="rot-angle-row" for="rot-angle">旋转方向 <select id="rot-angle" class="input select">' +
      '<option value="90">向右 90°</option><option value="270">向左 90°</option><option value="180">180°</option></select></label>' +
      '<div id="rot-error" class="pw-error" role="alert"></div>' +
      '<div class="pw-actions"><button id="rot-cancel" class="btn gray" type="button">取消</button>' +
      '<button id="rot-ok" class="btn" type="submit">保存</button></div></form>';
    document.body.appendChild(back);
    back.querySelector('#rot-range').addEventListener('focus', function () {
      back.querySelector('input[value=range]').checked = true;
    });
    return back;
  }

  // "1-3, 5" → [1, 2, 3, 5] (1-based, each once, in order), or a message.
  function pagesOf(text, total) {
    var seen = new Set();
    var out = [];
    var pieces = text.split(/[,，;；]/).map(function (p) { return p.trim(); }).filter(Boolean);
    if (!pieces.length) return { error: '请输入页码范围' };
    for (var k = 0; k < pieces.length; k++) {
      var m = /^(\d+)(?:\s*-\s*(\d+))?$/.exec(pieces[k]);
      if (!m) return { error: '范围 ' + pieces[k] + ' 无效，请用 1-3 或 5 格式' };
      var a = Number(m[1]);
      var b = m[2] === undefined ? a : Number(m[2]);
      if (a < 1 || b > total || a > b) return { error: '范围 ' + pieces[k] + ' 超出页数（共 ' + total + ' 页）' };
      for (var i = a; i <= b; i++) if (!seen.has(i)) { seen.add(i); out.push(i); }
    }
    return { pages: out };
  }

  function rotatedName(name) { return name.replace(/\.pdf$/i, '') + '_rotated.pdf'; }

  function openRotateDialog() {
    if (!doc) return;
    rotateDialog = rotateDialog || buildRotateDialog();
    var d = rotateDialog;
    var $d = function (sel) { return d.querySelector(sel); };
    $d('#rot-current').textContent = '当前页（第 ' + (page + 1) + ' 页）';
    $d('input[value=current]').checked = true;
    $d('#rot-range').value = '';
    $d('#rot-angle').value = turns ? String(turns * 90) : '90';
    $d('#rot-error').textContent = '';
    d.classList.remove('hidden');
    $d('input[value=current]').focus();
    var opened = doc;
    var form = $d('form');
    function close() {
      d.classList.add('hidden');
      form.removeEventListener('submit', onOk);
      $d('#rot-cancel').removeEventListener('click', close);
      d.removeEventListener('keydown', onKey);
      $('r-rotate-save').focus();
    }
    function onKey(e) { if (e.key === 'Escape') close(); }
    function onOk(e) {
      e.preventDefault();
      var which = $d('input[name=rot-which]:checked').value;
      var total = opened.summary.pages;
      var chosen = which === 'current' ? { pages: [page + 1] }
        : which === 'all' ? { pages: Array.from({ length: total }, function (_, i) { return i + 1; }) }
          : pagesOf($d('#rot-range').value, total);
      if (chosen.error) { $d('#rot-error').textContent = chosen.error; return; }
      var angle = Number($d('#rot-angle').value);
      close();
      saveRotated(opened, chosen.pages.map(function (n) { return { page: n, angle: angle }; }));
    }
    form.addEventListener('submit', onOk);
    $d('#rot-cancel').addEventListener('click', close);
    d.addEventListener('keydown', onKey);
  }

  function saveRotated(opened, rotations) {
    var status = $('reader-status');
    if (typeof engine.rotatePages !== 'function') {
      setReaderStatus('旋转失败：内核尚不支持此操作', true);
      return Promise.resolve();
    }
    setReaderStatus('正在旋转并保存…');
    return engine.rotatePages(opened.handle, rotations).then(function (bytes) {
      return app.saveOutput(bytes, rotatedName(opened.name)).then(function (where) {
        if (!where) { app.setCancelled(status); return; }
        setReaderStatus('✅ 已保存旋转后的副本：' + where);
      });
    }).catch(function (e) {
      setReaderStatus('旋转失败：' + app.failureText(e), true);
    });
  }

  // ---------- input ----------
  function isField(el) {
    if (!el) return false;
    var tag = el.tagName;
    return tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA' || el.isContentEditable;
  }

  function readerActive() { return $('pane-reader').classList.contains('active'); }

  function onKey(e) {
    if (!readerActive() || !doc) return;
    if ((e.ctrlKey || e.metaKey) && !e.altKey) {
      if (e.key === 'f' || e.key === 'F') { e.preventDefault(); $('r-find').focus(); $('r-find').select(); return; }
      if (e.key === '+' || e.key === '=') { e.preventDefault(); stepZoom(1); return; }
      if (e.key === '-' || e.key === '_') { e.preventDefault(); stepZoom(-1); return; }
      if (e.key === '0') { e.preventDefault(); setZoom(1); return; }
      return;
    }
    if (isField(document.activeElement) || e.altKey) return;
    var moves = { ArrowLeft: -1, PageUp: -1, ArrowRight: 1, PageDown: 1 };
    if (moves[e.key]) { e.preventDefault(); turnPage(moves[e.key]); return; }
    if (e.key === 'Home') { e.preventDefault(); goTo(0); return; }
    if (e.key === 'End') { e.preventDefault(); goTo(pageCount() - 1); }
  }

  // Ctrl + wheel zooms; the plain wheel scrolls the column.
  function onWheel(e) {
    if (!doc || !e.ctrlKey) return;
    e.preventDefault();
    stepZoom(e.deltaY < 0 ? 1 : -1);
  }

  function bind() {
    app.bindDrop($('reader-drop'), loadReader, false, [$('reader-card')]);
    $('reader-open').addEventListener('click', function () { app.chooseFiles(false, loadReader); });
    $('reader-cancel').addEventListener('click', cancelOpening);
    $('r-prev').addEventListener('click', function () { turnPage(-1); });
    $('r-next').addEventListener('click', function () { turnPage(1); });
    $('r-scale').addEventListener('change', function () { setZoom(parseZoom($('r-scale').value)); });
    $('r-zoom-in').addEventListener('click', function () { stepZoom(1); });
    $('r-zoom-out').addEventListener('click', function () { stepZoom(-1); });
    $('r-page').addEventListener('keydown', function (e) {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      var n = parseInt($('r-page').value, 10);
      if (n >= 1) goTo(n - 1);
      $('r-page').value = String(page + 1);
    });
    $('r-page').addEventListener('blur', function () { $('r-page').value = String(page + 1); });
    $('r-find').addEventListener('keydown', function (e) {
      if (e.key === 'Enter') { e.preventDefault(); runFind(); }
      if (e.key === 'Escape') { $('r-find').value = ''; clearFind(); showText(pageText); }
    });
    $('r-thumbs').addEventListener('scroll', onThumbScroll, { passive: true });
    $('r-thumbs').addEventListener('click', function (e) {
      var b = e.target.closest && e.target.closest('.thumb');
      if (b) goTo(Number(b.dataset.page));
    });
    $('r-view').addEventListener('wheel', onWheel, { passive: false });
    $('r-view').addEventListener('scroll', onViewScroll, { passive: true });
    $('r-rotate-left').addEventListener('click', function () { rotateView(-1); });
    $('r-rotate-right').addEventListener('click', function () { rotateView(1); });
    $('r-rotate-save').addEventListener('click', openRotateDialog);
    document.addEventListener('keydown', onKey);
    var resizeTimer = 0;
    window.addEventListener('resize', function () {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(function () { if (doc && readerActive()) relayout(); }, 150);
    });
  }

  // The reader's toolbar and panels are laid out once, unseen, while the page
  // is idle: their first layout loads and shapes faces the rest of the page
  // does not use, which would otherwise lengthen the task showing a file.
  function warmReaderCard() {
    var card = $('reader-card');
    var later = window.requestIdleCallback || function (run) { return setTimeout(run, 200); };
    later(function () {
      if (doc || !card.classList.contains('hidden')) return;
      card.style.visibility = 'hidden';
      card.classList.remove('hidden');
      void card.offsetHeight;
      card.classList.add('hidden');
      card.style.visibility = '';
    });
  }

  // The engine's own warm-up, part of loading it: the browser compiles the
  // module's busiest code with its optimising tier while the warm-up runs,
  // not on the cores the first file needs. A file chosen meanwhile stops it
  // (the warm-up runs behind every real request).
  function warmEngine() {
    if (typeof engine.warmUp !== 'function') return Promise.resolve(false);
    return engine.warmUp(function () { return !doc && !opening; }).catch(function () { return false; });
  }

  function start(hint) {
    var saved = app.store.get('zoom');
    zoom = saved ? parseZoom(saved) : 'fit-page';
    var sel = $('r-scale');
    if (typeof zoom === 'number' && !sel.querySelector('option[value="' + zoom + '"]')) zoom = 'fit-page';
    sel.value = String(zoom);
    setReaderStatus('正在加载纯自研 PDF 内核' + hint + '…');
    engine.init('zoror.wasm').then(function () {
      warmReaderCard();
      return warmEngine().then(function () {
        if (!doc && !opening) setReaderStatus('✅ 内核就绪' + hint + '，请选择 PDF 文件');
      });
    }, function (e) {
      setReaderStatus('内核加载失败：' + app.failureText(e), true);
    });
  }

  app.panes.reader = {
    bind: bind,
    start: start,
    shown: function (name) { if (name === 'reader' && doc) relayout(); },
  };
})();
