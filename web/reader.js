// Reader pane: a PDF opened once in the engine worker and read as one
// continuous column of pages at true size (100 % = 96/72 CSS px per point,
// drawn at the device pixel ratio), each page rendered as it comes near the
// view, with zoom and fit modes, view rotation, a page-number box, lazily
// rendered thumbnails and bookmarks, page labels, find across every page and
// the page's text beside it, printing, and the last place in each file.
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
  var labels = null;       // the document's page labels, or null
  var backStack = [];      // places left by a link or bookmark (Alt+←)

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

  // ---------- what the reader remembers ----------
  // The last page and zoom of each file seen (known by name, size and first
  // bytes), kept in the page's storage.
  var PLACES_KEPT = 100;
  var places = {
    timer: 0,
    all: function () {
      try { return JSON.parse(app.store.get('places') || '{}') || {}; } catch (e) { return {}; }
    },
    get: function (key) { return this.all()[key] || null; },
    // Written a moment after the last change, not at every page turned.
    remember: function () {
      if (!doc) return;
      var key = doc.key;
      var at = { page: page, zoom: zoom };
      clearTimeout(this.timer);
      this.timer = setTimeout(function () {
        var all = places.all();
        delete all[key];
        all[key] = at;
        var keys = Object.keys(all);
        for (var i = 0; i < keys.length - PLACES_KEPT; i++) delete all[keys[i]];
        app.store.set('places', JSON.stringify(all));
      }, 400);
    },
  };

  // The last ten files: in the browser their names only (a file object
  // cannot be kept, so one is chosen again); in the desktop window their
  // paths, kept by the host, which opens them again after checking them.
  var RECENT_KEPT = 10;
  var recent = {
    list: function () {
      if (app.desktop) {
        return app.kw.invoke('kwSR_recent_list', {}).then(function (list) {
          return (list || []).map(function (e) { return { path: e.path, name: app.displayName(e.path), missing: !e.exists }; });
        }, function () { return []; });
      }
      var kept;
      try { kept = JSON.parse(app.store.get('recent') || '[]'); } catch (e) { kept = []; }
      return Promise.resolve(Array.isArray(kept) ? kept.filter(function (e) { return e && typeof e.name === 'string'; }) : []);
    },
    opened: function (ref, opened) {
      if (app.desktop) {
        if (typeof ref === 'string') app.kw.invoke('kwSR_recent_add', { path: ref }).then(showRecent, function () {});
        return;
      }
      recent.list().then(function (list) {
        list = list.filter(function (e) { return e.key !== opened.key; });
        list.unshift({ name: opened.name, size: opened.size, key: opened.key });
        app.store.set('recent', JSON.stringify(list.slice(0, RECENT_KEPT)));
        showRecent();
      });
    },
    remove: function (entry) {
      if (app.desktop) return app.kw.invoke('kwSR_recent_remove', { path: entry.path }).then(showRecent, function () {});
      return recent.list().then(function (list) {
        app.store.set('recent', JSON.stringify(list.filter(function (e) { return e.key !== entry.key; })));
        showRecent();
      });
    },
    open: function (entry) {
      if (!app.desktop) { app.chooseFiles(false, loadReader); return; }
      app.kw.invoke('kwSR_recent_open', { path: entry.path }).then(function () {
        loadReader([entry.path]);
      }, function (e) {
        setReaderStatus('打开失败：' + app.failureText(e), true);
        showRecent();
      });
    },
  };

  function showRecent() {
    return recent.list().then(function (list) {
      var ul = $('r-recent-list');
      ul.textContent = '';
      $('r-recent').classList.toggle('hidden', !list.length);
      list.forEach(function (entry) {
        var li = document.createElement('li');
        var open = document.createElement('button');
        open.type = 'button';
        open.className = 'recent-open' + (entry.missing ? ' missing' : '');
        open.textContent = entry.name;
        open.title = app.desktop ? (entry.missing ? '文件已不存在：' : '') + entry.path : '重新选择此文件以打开';
        open.addEventListener('click', function () { recent.open(entry); });
        var remove = document.createElement('button');
        remove.type = 'button';
        remove.className = 'recent-remove';
        remove.textContent = '✕';
        remove.title = '从列表中移除';
        remove.setAttribute('aria-label', '从列表中移除 ' + entry.name);
        remove.addEventListener('click', function () { recent.remove(entry); });
        li.append(open, remove);
        ul.appendChild(li);
      });
    });
  }

  // ---------- opening ----------
  function showOpening(on) {
    $('reader-cancel').classList.toggle('hidden', !on);
  }

  function progressText(got, total) {
    return '正在读取文件… ' + app.fmtSize(got) + (total ? ' / ' + app.fmtSize(total) : '');
  }

  function cancelOpening() {
    if (printJob) { cancelPrint(); return; }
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
      doc = { handle: opened.handle, summary: opened.summary, name: app.displayName(ref), size: opened.size,
        key: app.displayName(ref) + '|' + opened.size + '|' + (opened.head || '') };
      recent.opened(ref, doc);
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
    var place = places.get(doc.key);
    page = place ? Math.max(0, Math.min(info.pages - 1, Number(place.page) || 0)) : 0;
    if (place && place.zoom) showZoom(parseZoom(String(place.zoom)));
    labels = null;
    backStack = [];
    outlinePanel.reset();
    $('reader-name').textContent = doc.name;
    $('reader-meta').textContent = '共 ' + info.pages + ' 页 · ' + app.fmtSize(doc.size) +
      (info.title ? ' · 标题：' + info.title : '') + (info.repaired ? ' · 已自动修复损坏的文件' : '');
    $('r-pages').textContent = String(info.pages);
    $('pane-reader').classList.add('has-file');
    $('reader-card').classList.remove('hidden');
    setReaderStatus('✅ 解析成功：' + info.pages + ' 页');
    clearFind();
    pageData = new Map();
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
          loadLabels(shown);
          outlinePanel.load(shown);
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

  // anchor: the point of the view ({x, y} in its client box) that stays on
  // the same spot of the page; the view's centre when absent.
  function setZoom(value, anchor) {
    showZoom(value);
    app.store.set('zoom', value);
    places.remember();
    relayout(anchor);
  }

  function showZoom(value) {
    zoom = value;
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
  }

  function stepZoom(direction, anchor) {
    var now = effectiveZoom();
    var next = null;
    if (direction > 0) {
      for (var i = 0; i < ZOOM_STEPS.length; i++) if (ZOOM_STEPS[i] > now + 0.001) { next = ZOOM_STEPS[i]; break; }
    } else {
      for (var j = ZOOM_STEPS.length - 1; j >= 0; j--) if (ZOOM_STEPS[j] < now - 0.001) { next = ZOOM_STEPS[j]; break; }
    }
    if (next !== null) setZoom(next, anchor);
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
    st.left = pageLeft(i) + 'px';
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
      if (settled) ensureLayers(k, slot);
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
  function relayout(anchor) {
    if (!doc) return;
    var view = $('r-view');
    var spot = layout.tops.length ? spotAt(anchor || { x: view.clientWidth / 2, y: view.clientHeight / 2 }) : null;
    computeLayout();
    dropLayers();
    slots.forEach(function (slot, i) {
      placeSlot(i, slot);
      if (slot.shown) { slot.canvas.style.width = '100%'; slot.canvas.style.height = '100%'; }
    });
    if (spot) {
      setScroll(layout.tops[spot.page] + spot.fy * layout.heights[spot.page] + PAGE_GAP - spot.y);
      view.scrollLeft = pageLeft(spot.page) + spot.fx * layout.widths[spot.page] + PAGE_GAP - spot.x;
    } else {
      setScroll(layout.tops[page]);
    }
    renderNearView();
  }

  function pageLeft(i) { return Math.round((layout.width - layout.widths[i]) / 2); }

  // The page under a point of the view and where on it (fractions of its
  // width and height), so a new layout can bring that spot back under it.
  function spotAt(point) {
    var view = $('r-view');
    var y = view.scrollTop + point.y - PAGE_GAP;
    var i = pageAtOffset(y);
    var fy = (y - layout.tops[i]) / layout.heights[i];
    var fx = (view.scrollLeft + point.x - PAGE_GAP - pageLeft(i)) / layout.widths[i];
    return { page: i, fx: fx, fy: Math.min(fy, 1 + PAGE_GAP / layout.heights[i]), x: point.x, y: point.y };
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
    showPageBox();
    $('r-prev').disabled = page <= 0;
    $('r-next').disabled = page >= n - 1;
    markThumb();
    markCurrentCanvas();
    outlinePanel.mark();
    places.remember();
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

  // ---------- page labels ----------
  // The document's own page numbers ("iii", "A-1"); the physical number
  // shows beside a label that differs from it.
  function labelOf(i) {
    var label = labels && labels[i];
    return typeof label === 'string' && label !== '' ? label : String(i + 1);
  }

  function differs(i) { return labelOf(i) !== String(i + 1); }

  function showPageBox() {
    $('r-page').value = labelOf(page);
    $('r-page-phys').textContent = differs(page) ? '（第 ' + (page + 1) + ' 页）' : '';
  }

  function loadLabels(shown) {
    if (typeof engine.pageLabels !== 'function') return;
    engine.pageLabels(shown.handle).then(function (answer) {
      if (doc !== shown || !answer || !Array.isArray(answer.labels)) return;
      labels = answer.labels.length === pageCount() ? answer.labels.map(String) : null;
      if (!labels) return;
      showPageBox();
      thumbShown.forEach(function (el, i) { el.querySelector('.thumb-num').replaceWith(thumbNumber(i)); });
    }, function () {});
  }

  // What was typed in the page box: a label of the document first, else a
  // physical page number; -1 when neither.
  function pageOfTyped(text) {
    var typed = text.trim();
    if (!typed) return -1;
    if (labels) {
      var exact = labels.indexOf(typed);
      if (exact >= 0) return exact;
      var lower = typed.toLowerCase();
      for (var i = 0; i < labels.length; i++) if (labels[i].toLowerCase() === lower) return i;
    }
    var n = /^\d+$/.test(typed) ? parseInt(typed, 10) : 0;
    return n >= 1 ? Math.min(n, pageCount()) - 1 : -1;
  }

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
    b.setAttribute('aria-label', '第 ' + (i + 1) + ' 页' + (differs(i) ? '（页码 ' + labelOf(i) + '）' : ''));
    b.style.top = thumbTops[i] + 'px';
    var box = document.createElement('span');
    box.className = 'thumb-box';
    box.style.height = thumbBoxHeight(info) + 'px';
    b.append(box, thumbNumber(i));
    if (i === page) { b.classList.add('current'); b.setAttribute('aria-current', 'page'); }
    var cached = thumbCache.get(i);
    if (cached) box.appendChild(cached);
    else if (thumbsLive) drawThumb(i, info, box);
    return b;
  }

  function thumbNumber(i) {
    var num = document.createElement('span');
    num.className = 'thumb-num';
    num.textContent = labelOf(i);
    if (differs(i)) {
      var phys = document.createElement('span');
      phys.className = 'thumb-phys';
      phys.textContent = '（' + (i + 1) + '）';
      num.appendChild(phys);
    }
    return num;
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
    // (A strip not laid out yet has no height: scrolling by it would cut
    // the first thumbnail off.)
    if (!thumbTops.length || page >= thumbTops.length - 1 || strip.clientHeight <= 0) return;
    var top = thumbTops[page];
    var height = thumbTops[page + 1] - top;
    if (top < strip.scrollTop || top + height > strip.scrollTop + strip.clientHeight) {
      strip.scrollTop = page === 0 ? 0 : Math.max(0, top - strip.clientHeight / 2 + height / 2);
      showThumbs();
    }
  }

  // ---------- the text layer, on-page find marks and links ----------
  // Over each drawn page near the view lies its text as transparent words,
  // placed and sized from the engine's word boxes, in reading order: the
  // browser selects them, screen readers read them, and copying takes the
  // words themselves. Marks of the current search and the page's links lie
  // over it. Pages far from the view have none.
  var DATA_KEPT = 80;
  var pageData = new Map();   // page -> promise of {words, links}
  var measureCtx = null;

  function dataOf(i) {
    var handle = doc.handle;
    var got = pageData.get(i);
    if (got) { pageData.delete(i); pageData.set(i, got); return got; }
    var ask = function (op) {
      return typeof engine[op] === 'function' ? engine[op](handle, i).catch(function () { return null; }) : Promise.resolve(null);
    };
    got = Promise.all([ask('pageWords'), ask('pageLinks')]).then(function (both) {
      return { words: both[0], links: both[1] && Array.isArray(both[1].links) ? both[1].links : [] };
    });
    // (null words: a module that does not describe them; asked once a page.)
    pageData.set(i, got);
    if (pageData.size > DATA_KEPT) pageData.delete(pageData.keys().next().value);
    return got;
  }

  function isCjk(ch) {
    return /[\u2e80-\u9fff\uac00-\ud7af\uf900-\ufaff\uff00-\uffef\u3000-\u303f]/.test(ch || '');
  }

  // Words of a line are joined by a space, except between CJK characters.
  function joiner(before, after) {
    return isCjk(before.charAt(before.length - 1)) && isCjk(after.charAt(0)) ? '' : ' ';
  }

  // Widths measured once per text at 100 px and scaled (setting a canvas
  // font for every word costs more than the words).
  var widthCache = new Map();
  function textWidth(text, size, vertical) {
    if (vertical) return size * Array.from(text).length;
    var w = widthCache.get(text);
    if (w === undefined) {
      if (!measureCtx) {
        measureCtx = document.createElement('canvas').getContext('2d');
        measureCtx.font = '100px sans-serif';
      }
      w = measureCtx.measureText(text).width;
      if (widthCache.size > 20000) widthCache.clear();
      widthCache.set(text, w);
    }
    return w * size / 100;
  }

  // The layer is laid out in the page's own frame and turned with the view.
  function layerTransform(w, h) {
    return ['', 'translate(' + h + 'px,0) rotate(90deg)', 'translate(' + w + 'px,' + h + 'px) rotate(180deg)',
      'translate(0,' + w + 'px) rotate(270deg)'][turns];
  }

  function layerKey(i) { return cssScale(i) + '|' + turns; }

  function ensureLayers(i, slot) {
    var key = layerKey(i);
    if (slot.layerKey === key) return;
    slot.layerKey = key;
    var shown = doc;
    dataOf(i).then(function (data) {
      if (!data.words) return;
      queueBuild(function () {
        if (doc !== shown || slot.layerKey !== key || !slot.el.isConnected) return;
        buildLayers(i, slot, data, key);
      });
    });
  }

  // Layer work runs a step per frame (a page's continuation before the next
  // page), so the browser lays out one batch of words at a time.
  var buildQueue = [];
  var building = false;
  function queueBuild(run, first) {
    if (first) buildQueue.unshift(run);
    else buildQueue.push(run);
    if (!building) { building = true; afterNextFrame(nextBuild); }
  }
  function nextBuild() {
    var run = buildQueue.shift();
    if (run) run();
    if (buildQueue.length) afterNextFrame(nextBuild);
    else building = false;
  }

  // A page's words go in a few hundred at a time, a frame apart: the
  // browser lays each batch out, and a page of thousands of words never
  // holds the page's thread long.
  var WORDS_PER_STEP = 100;

  function buildLayers(i, slot, data, key) {
    var s = cssScale(i);
    var size = shownSize(pageInfo(i), 0);
    var w = (Number(data.words.w) || size.w) * s;
    var h = (Number(data.words.h) || size.h) * s;
    ['text-layer', 'find-layer', 'link-layer'].forEach(function (name) {
      var old = slot.el.querySelector(':scope > .' + name);
      if (old) old.remove();
    });
    var frame = function (name) {
      var el = document.createElement('div');
      el.className = name;
      el.style.width = w + 'px';
      el.style.height = h + 'px';
      el.style.transform = layerTransform(w, h);
      return el;
    };
    var text = frame('text-layer');
    text.dataset.page = String(i);
    slot.spans = [];
    slot.el.appendChild(frame('find-layer'));
    slot.el.appendChild(text);
    slot.el.appendChild(linkLayer(frame('link-layer'), data.links, s));
    var lines = data.words.lines || [];
    var at = 0;
    var step = function () {
      if (slot.layerKey !== key || !text.isConnected) return;
      var frag = document.createDocumentFragment();
      for (var made = 0; at < lines.length && made < WORDS_PER_STEP; at++) made += addLine(i, slot, lines[at], at, s, frag);
      if (at >= lines.length) {
        var end = document.createElement('div');
        end.className = 'end-of-content';
        frag.appendChild(end);
      }
      text.appendChild(frag);
      if (at < lines.length) queueBuild(step, true);
      else markMatches(i, slot);
    };
    step();
  }

  // One line's words as spans (and a line break); answers how many.
  function addLine(i, slot, line, li, s, frag) {
    var words = line.words || [];
    words.forEach(function (word, wi) {
      var b = word.b || [0, 0, 0, 0];
      var bw = (b[2] - b[0]) * s;
      var bh = (b[3] - b[1]) * s;
      if (!(bw > 0 && bh > 0) || !word.t) return;
      var span = document.createElement('span');
      var next = words[wi + 1];
      // The space inside the word's span: a screen reader reads words apart.
      span.textContent = word.t + (next && next.t && joiner(word.t, next.t) ? ' ' : '');
      var vertical = word.v === 1;
      var fontSize = vertical ? bw : bh;
      var natural = textWidth(word.t, fontSize, vertical);
      var place = 'left:' + (b[0] * s) + 'px;top:' + (b[1] * s) + 'px;font-size:' + fontSize + 'px;';
      if (vertical || word.a) {
        var stretch = natural > 0 ? (vertical ? bh : bw) / natural : 1;
        span.style.cssText = place + 'transform:' + (vertical ? 'scaleY(' + stretch + ')' : 'scaleX(' + stretch + ')') +
          (word.a ? ' rotate(' + (-word.a) + 'deg)' : '') + (vertical ? ';writing-mode:vertical-rl' : '');
      } else {
        // Fitted by the spacing of its letters, not by a transform: a page
        // of transformed words costs the browser dearly at every frame.
        span.style.cssText = place + 'letter-spacing:' + ((bw - natural) / Array.from(word.t).length) + 'px';
      }
      span.__word = { page: i, line: li, text: word.t, box: b };
      slot.spans.push(span);
      frag.appendChild(span);
    });
    frag.appendChild(document.createElement('br'));
    return words.length;
  }

  function dropLayers() {
    slots.forEach(function (slot) { slot.layerKey = ''; });
  }

  // ---- selection and copy ----
  function layerOf(node) {
    var el = node && (node.nodeType === 1 ? node : node.parentNode);
    return el && el.closest ? el.closest('.text-layer') : null;
  }

  // The selected words as text: words of a line joined as they read, lines
  // and pages on lines of their own.
  function selectedText(range) {
    var pieces = [];
    var pages = Array.from(slots.keys()).sort(function (a, b) { return a - b; });
    pages.forEach(function (i) {
      (slots.get(i).spans || []).forEach(function (span) {
        if (!range.intersectsNode(span)) return;
        var w = span.__word;
        var from = 0;
        var to = w.text.length;
        var node = span.firstChild;
        if (range.startContainer === node) from = Math.min(range.startOffset, to);
        if (range.endContainer === node) to = Math.min(range.endOffset, to);
        if (range.endContainer === span && range.endOffset === 0) return;
        if (to > from) pieces.push({ page: w.page, line: w.line, text: w.text.slice(from, to) });
      });
    });
    var out = '';
    pieces.forEach(function (p, k) {
      var prev = pieces[k - 1];
      if (prev) out += prev.page === p.page && prev.line === p.line ? joiner(prev.text, p.text) : '\n';
      out += p.text;
    });
    return out;
  }

  function onCopy(e) {
    var sel = window.getSelection();
    if (!sel || sel.isCollapsed || !sel.rangeCount) return;
    var range = sel.getRangeAt(0);
    if (!layerOf(range.startContainer) && !layerOf(range.endContainer)) return;
    e.preventDefault();
    e.clipboardData.setData('text/plain', selectedText(range));
  }

  function selectSpans(first, last) {
    var range = document.createRange();
    range.setStart(first.firstChild, 0);
    range.setEnd(last.firstChild, last.__word.text.length);
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  }

  // Double-click takes the engine's word, triple-click its line.
  function onLayerClick(e) {
    var span = e.target.closest && e.target.closest('.text-layer > span');
    if (!span || e.detail < 2) return;
    if (e.detail === 2) { selectSpans(span, span); return; }
    var line = Array.prototype.filter.call(span.parentNode.children, function (x) {
      return x.__word && x.__word.line === span.__word.line;
    });
    selectSpans(line[0], line[line.length - 1]);
  }

  function selectPage() {
    var slot = slots.get(page);
    if (!slot || !slot.spans || !slot.spans.length) return false;
    selectSpans(slot.spans[0], slot.spans[slot.spans.length - 1]);
    return true;
  }

  // While a selection is dragged the layer's empty space is covered, so
  // passing between words does not jump to the end of the layer.
  function onLayerDown(e) {
    var layer = e.target.closest && e.target.closest('.text-layer');
    if (layer) layer.classList.add('selecting');
  }
  function onLayerUp() {
    document.querySelectorAll('.text-layer.selecting').forEach(function (l) { l.classList.remove('selecting'); });
  }

  // ---- links ----
  function linkLayer(layer, links, s) {
    (links || []).forEach(function (link) {
      var r = link.r || [0, 0, 0, 0];
      var a = document.createElement('a');
      a.className = 'pdf-link';
      // Every link goes through the click handler (no address to open in a
      // new tab past the confirmation); a web address shows on hover.
      a.href = '#';
      if (link.kind === 'uri') a.title = String(link.uri || '');
      else if (link.kind === 'goto') a.title = '转到第 ' + (Number(link.page) + 1) + ' 页';
      a.setAttribute('aria-label', link.kind === 'uri' ? '链接：' + a.title : link.kind === 'goto' ? a.title : '链接');
      a.style.cssText = 'left:' + (r[0] * s) + 'px;top:' + (r[1] * s) + 'px;width:' + ((r[2] - r[0]) * s) + 'px;height:' +
        ((r[3] - r[1]) * s) + 'px';
      a.__link = link;
      layer.appendChild(a);
    });
    return layer;
  }

  function isWebAddress(url) { return /^https?:\/\//i.test(url); }

  function onLinkClick(e) {
    var a = e.target.closest && e.target.closest('.pdf-link');
    if (!a) return;
    e.preventDefault();
    var link = a.__link;
    if (link.kind === 'goto' && Number.isInteger(Number(link.page))) { followDestination(Number(link.page), link.view); return; }
    if (link.kind === 'uri' && isWebAddress(String(link.uri || ''))) { confirmExternal(String(link.uri)); return; }
    app.toast(link.kind === 'uri' ? '不支持的链接：' + String(link.uri || '') : '已阻止：此链接要打开文件或运行程序', true);
  }

  // A web address opens only after the user has seen it and agreed.
  var linkDialog = null;
  function confirmExternal(url) {
    if (!linkDialog) {
      linkDialog = document.createElement('div');
      linkDialog.id = 'link-dialog';
      linkDialog.className = 'pw-backdrop hidden';
      linkDialog.innerHTML = '<form class="pw-box glass" role="dialog" aria-modal="true" aria-labelledby="link-title">' +
        '<div id="link-title" class="card-title">打开外部链接？</div>' +
        '<div class="pw-file">将在默认浏览器中打开：<br><span id="link-url"></span></div>' +
        '<div class="pw-actions"><button id="link-cancel" class="btn gray" type="button">取消</button>' +
        '<button id="link-ok" class="btn" type="submit">打开</button></div></form>';
      document.body.appendChild(linkDialog);
    }
    var d = linkDialog;
    d.querySelector('#link-url').textContent = url;
    d.classList.remove('hidden');
    d.querySelector('#link-cancel').focus();
    var form = d.querySelector('form');
    function close() {
      d.classList.add('hidden');
      form.removeEventListener('submit', onOk);
      d.querySelector('#link-cancel').removeEventListener('click', close);
      d.removeEventListener('keydown', onKey);
    }
    function onKey(e) { if (e.key === 'Escape') close(); }
    function onOk(e) {
      e.preventDefault();
      close();
      if (app.desktop) {
        app.kw.invoke('kwSR_open_external', { url: url }).catch(function (err) { app.toast('无法打开链接：' + app.failureText(err), true); });
      } else {
        window.open(url, '_blank', 'noopener,noreferrer');
      }
    }
    form.addEventListener('submit', onOk);
    d.querySelector('#link-cancel').addEventListener('click', close);
    d.addEventListener('keydown', onKey);
  }

  // ---- find on the page ----
  // Matches of the current search on each page with a text layer; the
  // current one (k of n over the document) stronger.
  var finder = { matches: [], at: -1, total: 0 };

  function findOptions() {
    return { caseSensitive: $('r-find-case').checked, wholeWord: $('r-find-word').checked };
  }

  function markMatches(i, slot) {
    var layer = slot.el.querySelector(':scope > .find-layer');
    if (!layer) return;
    layer.textContent = '';
    if (!findQuery || !slot.spans) return;
    var s = cssScale(i);
    var local = 0;
    matchesIn(slot.spans.map(function (x) { return x.__word; }), findQuery, findOptions()).forEach(function (m) {
      var current = finder.at >= 0 && finder.matches[finder.at] && finder.matches[finder.at].page === i &&
        finder.matches[finder.at].index === local;
      local++;
      m.boxes.forEach(function (b) {
        var mark = document.createElement('div');
        mark.className = 'find-mark' + (current ? ' current' : '');
        mark.style.cssText = 'left:' + (b[0] * s) + 'px;top:' + (b[1] * s) + 'px;width:' + ((b[2] - b[0]) * s) + 'px;height:' +
          ((b[3] - b[1]) * s) + 'px';
        layer.appendChild(mark);
      });
    });
  }

  function markAllMatches() { slots.forEach(function (slot, i) { if (slot.spans) markMatches(i, slot); }); }

  // The page's words as one text (as copied, lines joined by a space) with,
  // for each character, its word and place in it; matches become boxes
  // (a part of a word by its share of the characters).
  function matchesIn(words, query, opts) {
    var text = '';
    var owner = [];
    words.forEach(function (w, k) {
      if (k > 0) {
        var sep = words[k - 1].line === w.line ? joiner(words[k - 1].text, w.text) : ' ';
        if (sep) { text += sep; owner.push(null); }
      }
      for (var c = 0; c < w.text.length; c++) owner.push({ word: k, at: c });
      text += w.text;
    });
    var found = window.__kwFind.matches(text, query, opts);
    return found.map(function (m) {
      var boxes = [];
      for (var c = m.start; c < m.end; c++) {
        var o = owner[c];
        if (!o) continue;
        var w = words[o.word];
        var b = w.box;
        var n = w.text.length;
        var x0 = b[0] + (b[2] - b[0]) * o.at / n;
        var x1 = b[0] + (b[2] - b[0]) * (o.at + 1) / n;
        var last = boxes[boxes.length - 1];
        if (last && last.word === o.word) last[2] = x1;
        else { var nb = [x0, b[1], x1, b[3]]; nb.word = o.word; boxes.push(nb); }
      }
      return { boxes: boxes };
    });
  }

  // ---------- bookmarks ----------
  // The outline as a tree beside the pages. Only expanded branches exist as
  // elements (an outline may hold thousands of entries); the entry of the
  // section being read is marked as pages turn.
  var outlinePanel = (function () {
    var entries = null;   // preorder: {node, depth, parent, li}
    var loadedFor = null;

    function reset() {
      entries = null;
      loadedFor = null;
      $('r-outline').textContent = '';
    }

    function load(shown) {
      if (loadedFor === shown) return;
      loadedFor = shown;
      engine.outline(shown.handle).then(function (list) {
        if (doc === shown) draw(Array.isArray(list) ? list : []);
      }, function () { if (doc === shown) draw([]); });
    }

    function draw(list) {
      entries = [];
      (function walk(nodes, depth, parent) {
        nodes.forEach(function (node) {
          var entry = { node: node, depth: depth, parent: parent, li: null };
          entries.push(entry);
          if (Array.isArray(node.children)) walk(node.children, depth + 1, entry);
        });
      })(list, 1, null);
      var box = $('r-outline');
      box.textContent = '';
      if (!entries.length) {
        var empty = document.createElement('div');
        empty.className = 'ol-empty';
        empty.textContent = '此文档没有书签';
        box.appendChild(empty);
        return;
      }
      var ul = document.createElement('ul');
      ul.setAttribute('role', 'tree');
      ul.setAttribute('aria-label', '书签');
      entries.filter(function (e) { return e.depth === 1; }).forEach(function (e) { ul.appendChild(item(e)); });
      box.appendChild(ul);
      var first = ul.querySelector('[role=treeitem]');
      if (first) first.tabIndex = 0;
      mark();
    }

    function childrenOf(entry) {
      return entries.filter(function (e) { return e.parent === entry; });
    }

    function item(entry) {
      var li = document.createElement('li');
      li.className = 'ol-item';
      li.setAttribute('role', 'treeitem');
      li.setAttribute('aria-level', String(entry.depth));
      li.tabIndex = -1;
      li.__entry = entry;
      entry.li = li;
      var row = document.createElement('div');
      row.className = 'ol-row';
      var twisty = document.createElement('span');
      var hasKids = Array.isArray(entry.node.children) && entry.node.children.length > 0;
      twisty.className = 'ol-twisty' + (hasKids ? '' : ' leaf');
      twisty.setAttribute('aria-hidden', 'true');
      twisty.textContent = '▶';
      var title = document.createElement('span');
      title.className = 'ol-title';
      title.textContent = String(entry.node.title || '');
      row.append(twisty, title);
      li.appendChild(row);
      if (hasKids) li.setAttribute('aria-expanded', 'false');
      return li;
    }

    function expand(entry, on) {
      var li = entry.li;
      if (!li || !li.hasAttribute('aria-expanded')) return;
      var group = li.querySelector(':scope > ul');
      if (on && !group) {
        group = document.createElement('ul');
        group.setAttribute('role', 'group');
        childrenOf(entry).forEach(function (e) { group.appendChild(item(e)); });
        li.appendChild(group);
      }
      if (group) group.classList.toggle('hidden', !on);
      li.setAttribute('aria-expanded', on ? 'true' : 'false');
      li.querySelector('.ol-twisty').textContent = on ? '▼' : '▶';
    }

    function expanded(entry) { return entry.li && entry.li.getAttribute('aria-expanded') === 'true'; }

    function visibleItems() {
      return Array.prototype.filter.call($('r-outline').querySelectorAll('[role=treeitem]'), function (li) {
        return !li.closest('ul.hidden');
      });
    }

    function focusItem(li) {
      if (!li) return;
      $('r-outline').querySelectorAll('[role=treeitem][tabindex="0"]').forEach(function (el) { el.tabIndex = -1; });
      li.tabIndex = 0;
      li.focus();
    }

    function activate(entry) {
      var target = Number(entry.node.page) || 0;
      if (target >= 1) followDestination(target - 1, entry.node.view);
    }

    function onClick(e) {
      var li = e.target.closest && e.target.closest('[role=treeitem]');
      if (!li) return;
      var entry = li.__entry;
      if (e.target.closest('.ol-twisty')) { expand(entry, !expanded(entry)); return; }
      focusItem(li);
      activate(entry);
    }

    function onKey(e) {
      var li = document.activeElement && document.activeElement.closest && document.activeElement.closest('[role=treeitem]');
      if (!li || e.altKey || e.ctrlKey || e.metaKey) return;
      var entry = li.__entry;
      var items = visibleItems();
      var at = items.indexOf(li);
      var handled = true;
      if (e.key === 'ArrowDown') focusItem(items[at + 1]);
      else if (e.key === 'ArrowUp') focusItem(items[at - 1]);
      else if (e.key === 'Home') focusItem(items[0]);
      else if (e.key === 'End') focusItem(items[items.length - 1]);
      else if (e.key === 'ArrowRight') {
        if (li.hasAttribute('aria-expanded') && !expanded(entry)) expand(entry, true);
        else if (expanded(entry)) focusItem(childrenOf(entry)[0].li);
      } else if (e.key === 'ArrowLeft') {
        if (expanded(entry)) expand(entry, false);
        else if (entry.parent) focusItem(entry.parent.li);
      } else if (e.key === 'Enter' || e.key === ' ') activate(entry);
      else handled = false;
      if (handled) { e.preventDefault(); e.stopPropagation(); }
    }

    // The section being read: the last entry (in reading order) that starts
    // on or before the current page; inside a closed branch, its nearest
    // shown ancestor.
    function mark() {
      if (!entries || !entries.length) return;
      var best = null;
      var bestPage = 0;
      entries.forEach(function (e) {
        var p = Number(e.node.page) || 0;
        if (p >= 1 && p <= page + 1 && p >= bestPage) { best = e; bestPage = p; }
      });
      var shown = best;
      while (shown && !shown.li) shown = shown.parent;
      if (shown && shown.li && shown.li.closest('ul.hidden')) {
        for (var up = shown.parent; up; up = up.parent) if (up.li && !up.li.closest('ul.hidden')) { shown = up; break; }
      }
      $('r-outline').querySelectorAll('.ol-item.current').forEach(function (el) {
        el.classList.remove('current');
        el.removeAttribute('aria-current');
      });
      if (shown && shown.li) {
        shown.li.classList.add('current');
        shown.li.setAttribute('aria-current', 'location');
      }
    }

    function bind() {
      $('r-outline').addEventListener('click', onClick);
      $('r-outline').addEventListener('keydown', onKey);
    }

    return { reset: reset, load: load, mark: mark, bind: bind };
  })();

  // The side panel's tabs: thumbnails or bookmarks (arrow keys move between them).
  function showSideTab(name) {
    var outlineOn = name === 'outline';
    [['r-tab-thumbs', 'r-thumbs', !outlineOn], ['r-tab-outline', 'r-outline', outlineOn]].forEach(function (t) {
      var tab = $(t[0]);
      tab.classList.toggle('active', t[2]);
      tab.setAttribute('aria-selected', t[2] ? 'true' : 'false');
      tab.tabIndex = t[2] ? 0 : -1;
      $(t[1]).classList.toggle('hidden', !t[2]);
    });
    $('r-side').classList.toggle('wide', outlineOn);
    app.store.set('side', name);
    if (doc) {
      relayout();
      if (!outlineOn) { showThumbs(); markThumb(); }
    }
  }

  // Goes to a destination: the page, and the place and zoom its view asks
  // for (XYZ keeps the zoom unless it names one). The place left is kept
  // for Alt+←.
  function followDestination(index, view) {
    if (!doc) return;
    var v = $('r-view');
    backStack.push({ page: page, top: v.scrollTop, left: v.scrollLeft, zoom: zoom });
    if (backStack.length > 50) backStack.shift();
    var fit = view && view.fit;
    var wanted = fit === 'Fit' || fit === 'FitB' ? 'fit-page' : fit === 'FitH' || fit === 'FitBH' ? 'fit-width'
      : fit === 'XYZ' && Number(view.zoom) > 0 ? Math.max(0.5, Math.min(4, Number(view.zoom))) : null;
    if (wanted !== null && wanted !== zoom) { showZoom(wanted); app.store.set('zoom', wanted); relayout(); }
    var target = Math.max(0, Math.min(pageCount() - 1, index));
    var top = layout.tops[target];
    var left = v.scrollLeft;
    // The view's place is in the page's drawn points, y down; under a view
    // rotation only the page is kept.
    if (view && turns === 0) {
      var s = cssScale(target);
      if (typeof view.y === 'number' && fit !== 'Fit' && fit !== 'FitB' && fit !== 'FitV' && fit !== 'FitBV') top += view.y * s;
      if (typeof view.x === 'number' && fit !== 'FitH' && fit !== 'FitBH') left = pageLeft(target) + view.x * s;
    }
    setScroll(top);
    v.scrollLeft = left;
    if (target !== page) setCurrent(target);
    renderNearView();
  }

  function goBack() {
    var at = backStack.pop();
    if (!at || !doc) return;
    if (at.zoom !== zoom) { showZoom(at.zoom); relayout(); }
    var v = $('r-view');
    setScroll(at.top);
    v.scrollLeft = at.left;
    setCurrent(Math.min(pageCount() - 1, at.page));
    renderNearView();
  }

  // ---------- find ----------
  function clearFind() {
    findQuery = '';
    findSeq++;
    $('r-find-results').classList.add('hidden');
    $('r-find-results').parentNode.classList.remove('finding');
    $('r-find-list').textContent = '';
    finder = { matches: [], at: -1, total: 0, query: '', opts: '' };
    $('r-find-count').textContent = '';
    markAllMatches();
  }

  // Enter: a new search, or the next match of the one shown (Shift: the
  // previous one).
  function findFromBox(back) {
    var query = $('r-find').value.trim();
    var opts = JSON.stringify(findOptions());
    if (query && query === finder.query && opts === finder.opts && finder.done) { stepMatch(back ? -1 : 1); return; }
    runFind();
  }

  // Goes to the next (delta 1) or previous (-1) match across pages.
  function stepMatch(delta) {
    var n = finder.matches.length;
    if (!n) return;
    finder.at = ((finder.at + delta) % n + n) % n;
    showMatch();
  }

  function showMatch() {
    var m = finder.matches[finder.at];
    $('r-find-count').textContent = '第 ' + (finder.at + 1) + ' / ' + finder.matches.length + ' 处';
    if (m.page !== page) goTo(m.page);
    markAllMatches();
    scrollToMark(m.page);
  }

  // The current mark into view once its page has its layer.
  function scrollToMark(i, tries) {
    var slot = slots.get(i);
    var mark = slot && slot.el.querySelector('.find-mark.current');
    if (!mark) {
      if ((tries || 0) < 40) setTimeout(function () { if (finder.matches[finder.at] && finder.matches[finder.at].page === i) scrollToMark(i, (tries || 0) + 1); }, 50);
      return;
    }
    var v = $('r-view');
    var box = mark.getBoundingClientRect();
    var view = v.getBoundingClientRect();
    if (box.top < view.top + 20 || box.bottom > view.bottom - 20) setScroll(v.scrollTop + box.top - view.top - v.clientHeight / 3);
    if (box.left < view.left || box.right > view.right) v.scrollLeft += box.left - view.left - v.clientWidth / 3;
  }

  function runFind() {
    if (!doc) return;
    var query = $('r-find').value.trim();
    if (!query) { clearFind(); showText(pageText); return; }
    var opts = findOptions();
    findQuery = query;
    finder = { matches: [], at: -1, total: 0, query: query, opts: JSON.stringify(opts), done: false };
    var startPage = page;
    $('r-find-count').textContent = '';
    markAllMatches();
    var seq = ++findSeq;
    var handle = doc.handle;
    var total = pageCount();
    var list = $('r-find-list');
    var head = $('r-find-head');
    list.textContent = '';
    $('r-find-results').classList.remove('hidden');
    $('r-find-results').parentNode.classList.add('finding');
    head.textContent = '正在查找…';
    showText(pageText);
    var found = 0;
    var step = function (from) {
      if (seq !== findSeq) return null;
      if (from >= total) {
        head.textContent = found ? '查找结果：' + found + ' 页含“' + query + '”' : '未找到“' + query + '”';
        finder.done = true;
        if (!finder.matches.length) { $('r-find-count').textContent = '无匹配'; return null; }
        // The first match on or after the page being read.
        finder.at = 0;
        for (var m = 0; m < finder.matches.length; m++) if (finder.matches[m].page >= startPage) { finder.at = m; break; }
        showMatch();
        return null;
      }
      head.textContent = '正在查找… ' + from + ' / ' + total + ' 页';
      return engine.find(handle, query, from, Math.min(total, from + FIND_BATCH), opts).then(function (hits) {
        if (seq !== findSeq || !hits) return null;
        hits.forEach(function (hit) {
          found++;
          for (var c = 0; c < hit.count; c++) finder.matches.push({ page: hit.page, index: c });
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

  // ---------- print ----------
  // The chosen pages are drawn at 150 dpi in the worker, one after another
  // (progress in the status line, 取消 stops it), put into a print-only
  // container one image per sheet, each sheet at its page's size, and
  // handed to the browser's print (the web view's in the desktop window).
  var PRINT_DPI = 150;
  var printJob = null;
  var printDialog = null;

  function buildPrintDialog() {
    var back = document.createElement('div');
    back.id = 'print-dialog';
    back.className = 'pw-backdrop hidden';
    back.innerHTML =
      '<form class="pw-box glass" role="dialog" aria-modal="true" aria-labelledby="print-title">' +
      '<div id="print-title" class="card-title">打印</div>' +
      '<fieldset class="rot-pages"><legend>要打印的页面</legend>' +
      '<label><input type="radio" name="print-which" value="all" checked> 全部页面</label>' +
      '<label><input type="radio" name="print-which" value="current"> <span id="print-current">当前页</span></label>' +
      '<label><input type="radio" name="print-which" value="range"> 页码范围</label>' +
      '<input id="print-range" class="input" type="text" autocomplete="off" placeholder="例如 1-3, 5" aria-label="页码范围">' +
      '</fieldset>' +
      '<div id="print-error" class="pw-error" role="alert"></div>' +
      '<div class="pw-actions"><button id="print-cancel" class="btn gray" type="button">取消</button>' +
      '<button id="print-ok" class="btn" type="submit">打印</button></div></form>';
    document.body.appendChild(back);
    back.querySelector('#print-range').addEventListener('focus', function () {
      back.querySelector('input[value=range]').checked = true;
    });
    return back;
  }

  function openPrintDialog() {
    if (!doc || printJob) return;
    printDialog = printDialog || buildPrintDialog();
    var d = printDialog;
    var $d = function (sel) { return d.querySelector(sel); };
    $d('#print-current').textContent = '当前页（第 ' + (page + 1) + ' 页）';
    $d('input[value=all]').checked = true;
    $d('#print-range').value = '';
    $d('#print-error').textContent = '';
    d.classList.remove('hidden');
    $d('input[value=all]').focus();
    var opened = doc;
    var form = $d('form');
    function close() {
      d.classList.add('hidden');
      form.removeEventListener('submit', onOk);
      $d('#print-cancel').removeEventListener('click', close);
      d.removeEventListener('keydown', onKey);
      $('r-print').focus();
    }
    function onKey(e) { if (e.key === 'Escape') close(); }
    function onOk(e) {
      e.preventDefault();
      var which = $d('input[name=print-which]:checked').value;
      var total = opened.summary.pages;
      var chosen = which === 'current' ? { pages: [page + 1] }
        : which === 'all' ? { pages: Array.from({ length: total }, function (_, i) { return i + 1; }) }
          : pagesOf($d('#print-range').value, total);
      if (chosen.error) { $d('#print-error').textContent = chosen.error; return; }
      close();
      printPages(opened, chosen.pages);
    }
    form.addEventListener('submit', onOk);
    $d('#print-cancel').addEventListener('click', close);
    d.addEventListener('keydown', onKey);
  }

  // One @page rule per sheet size, added to the page's own style sheet
  // (the content policy allows no inline style elements).
  function pageRule(job, w, h) {
    var name = 'kwprint' + Math.round(w * 100) + 'x' + Math.round(h * 100);
    if (job.rules.indexOf(name) < 0) {
      var sheet = Array.prototype.filter.call(document.styleSheets, function (x) { return /style\.css(\?|$)/.test(x.href || ''); })[0] ||
        document.styleSheets[0];
      sheet.insertRule('@page ' + name + ' { size: ' + w + 'in ' + h + 'in; margin: 0; }', sheet.cssRules.length);
      job.sheet = sheet;
      job.rules.push(name);
    }
    return name;
  }

  function endPrint(job) {
    if (printJob === job) printJob = null;
    showOpening(false);
    var root = document.getElementById('print-root');
    if (root) root.remove();
    job.urls.forEach(function (u) { URL.revokeObjectURL(u); });
    if (job.sheet) {
      for (var i = job.sheet.cssRules.length - 1; i >= 0; i--) {
        var rule = job.sheet.cssRules[i];
        if (rule.type === CSSRule.PAGE_RULE && job.rules.indexOf(rule.selectorText.trim()) >= 0) job.sheet.deleteRule(i);
      }
    }
  }

  function cancelPrint() {
    var job = printJob;
    if (!job) return;
    job.cancelled = true;
    engine.cancel('print');
    endPrint(job);
    setReaderStatus('已取消打印');
  }

  function canvasBlob(image) {
    var c = document.createElement('canvas');
    c.width = image.width;
    c.height = image.height;
    c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(image.pixels.buffer, image.pixels.byteOffset,
      image.width * image.height * 4), image.width, image.height), 0, 0);
    return new Promise(function (resolve) { c.toBlob(resolve, 'image/png'); });
  }

  function printPages(opened, numbers) {
    var job = { cancelled: false, urls: [], rules: [], sheet: null };
    var stale = document.getElementById('print-root');
    if (stale) stale.remove();
    printJob = job;
    showOpening(true);
    var root = document.createElement('div');
    root.id = 'print-root';
    root.setAttribute('aria-hidden', 'true');
    var k = 0;
    var step = function () {
      if (job.cancelled) return null;
      if (k >= numbers.length) return finish();
      setReaderStatus('正在准备打印… ' + k + ' / ' + numbers.length + ' 页');
      var index = numbers[k] - 1;
      var size = shownSize(pageInfo(index), 0);
      return engine.renderPage(opened.handle, index, PRINT_DPI / 72, 'print', 0).then(function (image) {
        if (job.cancelled || !image) return null;
        return canvasBlob(image).then(function (blob) {
          if (job.cancelled) return null;
          var url = URL.createObjectURL(blob);
          job.urls.push(url);
          var img = document.createElement('img');
          img.src = url;
          img.alt = '';
          var w = size.w / 72;
          var h = size.h / 72;
          img.style.page = pageRule(job, w, h);
          img.style.width = w + 'in';
          img.style.height = h + 'in';
          root.appendChild(img);
          k++;
          return step();
        });
      });
    };
    var finish = function () {
      document.body.appendChild(root);
      return Promise.all(Array.prototype.map.call(root.querySelectorAll('img'), function (img) {
        return img.decode ? img.decode().catch(function () {}) : null;
      })).then(function () {
        if (job.cancelled) return;
        setReaderStatus('✅ 已发送 ' + numbers.length + ' 页到打印');
        showOpening(false);
        if (printJob === job) printJob = null;
        var done = function () { window.removeEventListener('afterprint', done); endPrint(job); };
        window.addEventListener('afterprint', done);
        window.print();
        // Browsers that print without blocking still get 'afterprint'; a
        // print that never reports ends with the next one.
      });
    };
    return Promise.resolve(step()).catch(function (e) {
      if (job.cancelled) return;
      endPrint(job);
      setReaderStatus('打印失败：' + app.failureText(e), true);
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
    if (e.altKey && !e.ctrlKey && e.key === 'ArrowLeft') { e.preventDefault(); goBack(); return; }
    if (e.key === 'F3') { e.preventDefault(); if (finder.done) stepMatch(e.shiftKey ? -1 : 1); else findFromBox(e.shiftKey); return; }
    if ((e.ctrlKey || e.metaKey) && (e.key === 'a' || e.key === 'A') && !isField(document.activeElement)) {
      if (selectPage()) e.preventDefault();
      return;
    }
    if ((e.ctrlKey || e.metaKey) && !e.altKey) {
      if (e.key === 'f' || e.key === 'F') { e.preventDefault(); $('r-find').focus(); $('r-find').select(); return; }
      if (e.key === 'p' || e.key === 'P') { e.preventDefault(); openPrintDialog(); return; }
      if (e.key === '+' || e.key === '=') { e.preventDefault(); stepZoom(1); return; }
      if (e.key === '-' || e.key === '_') { e.preventDefault(); stepZoom(-1); return; }
      if (e.key === '0') { e.preventDefault(); setZoom(1); return; }
      return;
    }
    if (isField(document.activeElement) || e.altKey) return;
    if (e.key === ' ' && inReadingArea(document.activeElement)) {
      e.preventDefault();
      var v = $('r-view');
      v.scrollTop += (e.shiftKey ? -1 : 1) * Math.max(40, v.clientHeight - 40);
      return;
    }
    var moves = { ArrowLeft: -1, PageUp: -1, ArrowRight: 1, PageDown: 1 };
    if (moves[e.key]) { e.preventDefault(); turnPage(moves[e.key]); return; }
    if (e.key === 'Home') { e.preventDefault(); goTo(0); return; }
    if (e.key === 'End') { e.preventDefault(); goTo(pageCount() - 1); }
  }

  // Space scrolls the pages wherever a button would not take it.
  function inReadingArea(el) {
    return !el || el === document.body || el === $('r-view') || $('r-view').contains(el);
  }

  // Ctrl + wheel (and a touchpad's pinch, which arrives as one) zooms around
  // the pointer: a wheel notch is one step, a pinch steps once it has
  // gathered as much. The plain wheel scrolls the column.
  var wheelGathered = 0;
  function onWheel(e) {
    if (!doc || !e.ctrlKey) return;
    e.preventDefault();
    var delta = e.deltaMode === 1 ? e.deltaY * 33 : e.deltaY;
    if (Math.sign(delta) !== Math.sign(wheelGathered)) wheelGathered = 0;
    wheelGathered += delta;
    if (Math.abs(wheelGathered) < 50) return;
    var box = $('r-view').getBoundingClientRect();
    stepZoom(wheelGathered < 0 ? 1 : -1, { x: e.clientX - box.left, y: e.clientY - box.top });
    wheelGathered = 0;
  }

  function bind() {
    app.bindDrop($('reader-drop'), loadReader, false, [$('reader-card')]);
    $('reader-open').addEventListener('click', function () { app.chooseFiles(false, loadReader); });
    $('reader-cancel').addEventListener('click', cancelOpening);
    $('r-print').addEventListener('click', openPrintDialog);
    outlinePanel.bind();
    $('r-tab-thumbs').addEventListener('click', function () { showSideTab('thumbs'); });
    $('r-tab-outline').addEventListener('click', function () { showSideTab('outline'); });
    $('r-side').querySelector('.side-tabs').addEventListener('keydown', function (e) {
      if ((e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') || e.altKey || e.ctrlKey) return;
      e.preventDefault();
      e.stopPropagation();
      var next = e.key === 'ArrowRight' ? 'outline' : 'thumbs';
      showSideTab(next);
      $(next === 'outline' ? 'r-tab-outline' : 'r-tab-thumbs').focus();
    });
    $('r-prev').addEventListener('click', function () { turnPage(-1); });
    $('r-next').addEventListener('click', function () { turnPage(1); });
    $('r-scale').addEventListener('change', function () { setZoom(parseZoom($('r-scale').value)); });
    $('r-zoom-in').addEventListener('click', function () { stepZoom(1); });
    $('r-zoom-out').addEventListener('click', function () { stepZoom(-1); });
    $('r-page').addEventListener('keydown', function (e) {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      var at = pageOfTyped($('r-page').value);
      if (at >= 0) goTo(at);
      showPageBox();
    });
    $('r-page').addEventListener('blur', function () { if (doc) showPageBox(); });
    $('r-find').addEventListener('keydown', function (e) {
      if (e.key === 'Enter') { e.preventDefault(); findFromBox(e.shiftKey); }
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
    ['r-find-case', 'r-find-word'].forEach(function (id) { $(id).addEventListener('change', runFind); });
    var column = $('r-view');
    column.addEventListener('click', onLinkClick);
    column.addEventListener('click', onLayerClick);
    column.addEventListener('mousedown', onLayerDown);
    document.addEventListener('mouseup', onLayerUp);
    document.addEventListener('copy', onCopy);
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
    if (app.store.get('side') === 'outline') showSideTab('outline');
    var saved = app.store.get('zoom');
    zoom = saved ? parseZoom(saved) : 'fit-page';
    var sel = $('r-scale');
    if (typeof zoom === 'number' && !sel.querySelector('option[value="' + zoom + '"]')) zoom = 'fit-page';
    sel.value = String(zoom);
    setReaderStatus('正在加载纯自研 PDF 内核' + hint + '…');
    showRecent();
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
