// Reader pane: a PDF opened once in the engine worker and read page by page
// at true size (100 % = 96/72 CSS px per point, drawn at the device pixel
// ratio), with zoom and fit modes, a page-number box, lazily rendered
// thumbnails, find across every page and the page's text beside it.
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

  var doc = null;          // {handle, summary, name, size}
  var page = 0;            // 0-based
  var zoom = 'fit-page';   // a number, 'fit-width' or 'fit-page'
  var drawSeq = 0;
  var opening = null;      // {abort: AbortController, cancelled}
  var pageText = '';
  var findQuery = '';
  var findSeq = 0;
  var wheelAt = 0;

  function setReaderStatus(text, isErr) { app.setStatus($('reader-status'), text, isErr ? 'err' : ''); }

  function pageCount() { return doc ? doc.summary.pages : 0; }
  function pageInfo(i) { return (doc.summary.page_list || [])[i] || { w: 612, h: 792 }; }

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
      (info.title ? ' · 标题：' + info.title : '');
    $('r-pages').textContent = String(info.pages);
    $('pane-reader').classList.add('has-file');
    $('reader-card').classList.remove('hidden');
    setReaderStatus('✅ 解析成功：' + info.pages + ' 页');
    clearFind();
    buildThumbs();
    drawPage();
  }

  // ---------- sizes ----------
  // CSS pixels per PDF point for the current zoom and view size.
  function cssScale() {
    if (typeof zoom === 'number') return zoom * CSS_PX_PER_POINT;
    var view = $('r-view');
    var info = pageInfo(page);
    var w = Math.max(1, Number(info.w) || 612);
    var h = Math.max(1, Number(info.h) || 792);
    var availW = Math.max(50, view.clientWidth - 28);
    var availH = Math.max(50, view.clientHeight - 28);
    var byWidth = availW / w;
    return zoom === 'fit-width' ? byWidth : Math.min(byWidth, availH / h);
  }

  function effectiveZoom() { return cssScale() / CSS_PX_PER_POINT; }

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
    drawPage();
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

  // ---------- drawing ----------
  function paintRenderFailure(canvas, message) {
    var ctx = canvas.getContext('2d');
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.font = '14px sans-serif';
    ctx.fillStyle = '#888';
    ctx.fillText('渲染失败：' + message, 12, 24);
    $('r-engine').textContent = '';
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

  function drawPage() {
    if (!doc) return;
    var seq = ++drawSeq;
    var n = pageCount();
    var canvas = $('reader-canvas');
    $('r-page').value = String(page + 1);
    $('r-prev').disabled = page <= 0;
    $('r-next').disabled = page >= n - 1;
    canvas.setAttribute('aria-label', '第 ' + (page + 1) + ' 页，共 ' + n + ' 页');
    markThumb();
    $('reader-text').textContent = ''; // the page's text follows shortly
    var handle = doc.handle;
    engine.pageText(handle, page).then(function (text) {
      if (text !== null && seq === drawSeq) showText(text);
    }, function () { if (seq === drawSeq) showText(''); });
    var dpr = window.devicePixelRatio || 1;
    var scale = cssScale() * dpr;
    return engine.renderPage(handle, page, scale, 'page').then(function (image) {
      if (!image || seq !== drawSeq) return; // a later page turn owns the canvas
      paintImage(canvas, image, dpr);
      $('r-engine').textContent = '纯自研渲染内核';
    }, function (e) {
      if (seq === drawSeq) paintRenderFailure(canvas, app.failureText(e));
    });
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

  function goTo(index, fromEnd) {
    if (!doc) return;
    var next = Math.max(0, Math.min(pageCount() - 1, index));
    if (next === page) return;
    page = next;
    var view = $('r-view');
    view.scrollTop = 0;
    var drawn = drawPage();
    if (fromEnd && drawn) drawn.then(function () { view.scrollTop = view.scrollHeight; });
  }

  function turnPage(delta) { goTo(page + delta, false); }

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
    var w = Number(info.w) || 612;
    var h = Number(info.h) || 792;
    return Math.round(Math.min(THUMB_WIDTH * 1.6, THUMB_WIDTH * h / w));
  }

  function buildThumbs() {
    var strip = $('r-thumbs');
    engine.dropLane('thumb');
    strip.textContent = '';
    thumbShown = new Map();
    thumbCache = new Map();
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
    else drawThumb(i, info, box);
    return b;
  }

  function drawThumb(i, info, box) {
    var handle = doc.handle;
    var dpr = window.devicePixelRatio || 1;
    var scale = THUMB_WIDTH / Math.max(1, Number(info.w) || 612) * dpr;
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
    if (!list.length) return;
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
          b.addEventListener('click', function () { goTo(hit.page, false); });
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
    if (e.key === 'Home') { e.preventDefault(); goTo(0, false); return; }
    if (e.key === 'End') { e.preventDefault(); goTo(pageCount() - 1, false); }
  }

  // Ctrl + wheel zooms; the wheel at the end (or start) of a page turns it.
  function onWheel(e) {
    if (!doc) return;
    if (e.ctrlKey) {
      e.preventDefault();
      stepZoom(e.deltaY < 0 ? 1 : -1);
      return;
    }
    var view = $('r-view');
    var now = Date.now();
    if (now - wheelAt < 350) { if (e.deltaY !== 0) e.preventDefault(); return; }
    var atEnd = view.scrollTop + view.clientHeight >= view.scrollHeight - 2;
    var atStart = view.scrollTop <= 1;
    if (e.deltaY > 0 && atEnd && page < pageCount() - 1) {
      e.preventDefault();
      wheelAt = now;
      goTo(page + 1, false);
    } else if (e.deltaY < 0 && atStart && page > 0) {
      e.preventDefault();
      wheelAt = now;
      goTo(page - 1, true);
    }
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
      if (n >= 1) goTo(n - 1, false);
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
      if (b) goTo(Number(b.dataset.page), false);
    });
    $('r-view').addEventListener('wheel', onWheel, { passive: false });
    document.addEventListener('keydown', onKey);
    var resizeTimer = 0;
    window.addEventListener('resize', function () {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(function () { if (doc && typeof zoom !== 'number' && readerActive()) drawPage(); }, 150);
    });
  }

  function start(hint) {
    var saved = app.store.get('zoom');
    zoom = saved ? parseZoom(saved) : 'fit-page';
    var sel = $('r-scale');
    if (typeof zoom === 'number' && !sel.querySelector('option[value="' + zoom + '"]')) zoom = 'fit-page';
    sel.value = String(zoom);
    setReaderStatus('正在加载纯自研 PDF 内核' + hint + '…');
    engine.init('zoror.wasm').then(function () {
      setReaderStatus('✅ 内核就绪' + hint + '，请选择 PDF 文件');
    }, function (e) {
      setReaderStatus('内核加载失败：' + app.failureText(e), true);
    });
  }

  app.panes.reader = {
    bind: bind,
    start: start,
    shown: function (name) { if (name === 'reader' && doc && typeof zoom !== 'number') drawPage(); },
  };
})();
