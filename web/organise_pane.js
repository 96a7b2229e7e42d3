// The organise pane: thumbnails of one document's pages, reordered by drag
// or keyboard, turned, deleted, duplicated, extracted, with pages of other
// PDFs inserted after the selection. Every step is a new page list kept on
// an undo stack; nothing is written until 保存, which hands the list to the
// engine (its pages may come from several files) and saves a new file.
(function () {
  'use strict';

  var app = window.__kwapp;
  var $ = app.$;
  var engine = app.engine;
  var passwords = window.__kwPassword;
  var THUMB_SCALE = 0.2;

  var sources = [];   // {bytes, name, password, handle, pages}
  var items = [];     // the page list: {source, page (1-based), angle, id}
  var selected = new Set();  // item ids
  var undo = [], redo = [];
  var focusId = null;
  var nextId = 1;
  var thumbs = new Map();   // "source:page:turns" -> ImageData

  function status(text, kind) { app.setStatus($('organise-status'), text, kind); }
  function baseName(name) { return String(name).replace(/\.pdf$/i, ''); }
  function copy(list) { return list.map(function (it) { return { source: it.source, page: it.page, angle: it.angle, id: it.id }; }); }

  // One step: the list before it goes on the undo stack.
  function step(change) {
    undo.push(copy(items));
    redo = [];
    change();
    draw();
  }

  function selectedIndexes() {
    var out = [];
    items.forEach(function (it, i) { if (selected.has(it.id)) out.push(i); });
    return out;
  }

  function openSource(ref) {
    var name = app.displayName(ref);
    return app.readFileBytes(ref).then(function (bytes) {
      if (!bytes.length) throw new Error('文件为空');
      return passwords.retry(function (pw) { return engine.open(bytes.slice(), pw); }, name).then(function (opened) {
        return { bytes: bytes, name: name, password: opened.password, handle: opened.value.handle,
          pages: opened.value.summary.pages };
      });
    });
  }

  function closeAll() {
    sources.forEach(function (s) { engine.close(s.handle).catch(function () {}); });
    sources = [];
    thumbs.clear();
  }

  function load(refs) {
    // The previous document goes first: a failed load leaves nothing to save.
    closeAll();
    items = [];
    undo = [];
    redo = [];
    selected.clear();
    draw();
    status('正在读取文件…');
    return openSource(refs[0]).then(function (source) {
      closeAll();
      sources = [source];
      items = [];
      for (var p = 1; p <= source.pages; p++) items.push({ source: 0, page: p, angle: 0, id: nextId++ });
      undo = [];
      redo = [];
      selected.clear();
      focusId = items.length ? items[0].id : null;
      status('✅ 已加载：' + source.name + ' · 共 ' + source.pages + ' 页 · ' + app.fmtSize(source.bytes.length));
      draw();
    }).catch(function (e) { status(app.openFailure(e), 'err'); });
  }

  // Pages of other files go after the last selected page (or at the end).
  function insert(refs) {
    var at = selectedIndexes();
    var after = at.length ? at[at.length - 1] + 1 : items.length;
    status('正在读取文件…');
    return refs.reduce(function (done, ref) {
      return done.then(function (added) {
        return openSource(ref).then(function (source) { sources.push(source); return added.concat([sources.length - 1]); });
      });
    }, Promise.resolve([])).then(function (added) {
      step(function () {
        var fresh = [];
        added.forEach(function (s) {
          for (var p = 1; p <= sources[s].pages; p++) fresh.push({ source: s, page: p, angle: 0, id: nextId++ });
        });
        items.splice.apply(items, [after, 0].concat(fresh));
        selected = new Set(fresh.map(function (it) { return it.id; }));
      });
      status('✅ 已插入 ' + added.length + ' 个文件的页面，共 ' + items.length + ' 页');
    }).catch(function (e) { status(app.openFailure(e), 'err'); });
  }

  function rotate(quarter) {
    if (!selected.size) return;
    step(function () {
      items.forEach(function (it) { if (selected.has(it.id)) it.angle = ((it.angle + 90 * quarter) % 360 + 360) % 360; });
    });
  }

  function remove() {
    if (!selected.size) return;
    if (selected.size >= items.length) { app.toast('至少保留一页', true); return; }
    var first = selectedIndexes()[0];
    step(function () {
      items = items.filter(function (it) { return !selected.has(it.id); });
      selected.clear();
      focusId = items[Math.min(first, items.length - 1)].id;
    });
  }

  function duplicate() {
    if (!selected.size) return;
    step(function () {
      var out = [];
      var fresh = new Set();
      items.forEach(function (it) {
        out.push(it);
        if (selected.has(it.id)) {
          var twin = { source: it.source, page: it.page, angle: it.angle, id: nextId++ };
          out.push(twin);
          fresh.add(twin.id);
        }
      });
      items = out;
      selected = fresh;
    });
  }

  // Moves the selected pages so that they start at `to` (an index in the list without them).
  function moveSelection(to) {
    var moving = items.filter(function (it) { return selected.has(it.id); });
    if (!moving.length) return;
    step(function () {
      var rest = items.filter(function (it) { return !selected.has(it.id); });
      to = Math.max(0, Math.min(to, rest.length));
      rest.splice.apply(rest, [to, 0].concat(moving));
      items = rest;
    });
  }

  function history(from, to) {
    if (!from.length) return;
    to.push(copy(items));
    items = from.pop();
    var ids = new Set(items.map(function (it) { return it.id; }));
    selected = new Set(Array.from(selected).filter(function (id) { return ids.has(id); }));
    draw();
  }

  function picks(list) {
    return list.map(function (it) { return { source: it.source, page: it.page, angle: it.angle }; });
  }

  function write(list, suffix, doneText) {
    if (!sources.length) { app.toast('请先打开 PDF 文件', true); return Promise.resolve(); }
    status('正在生成…');
    var used = sources;
    return engine.organise(used.map(function (s) { return s.bytes; }), used.map(function (s) { return s.password || ''; }), picks(list))
      .then(function (out) {
        return app.saveOutput(out, baseName(used[0].name) + suffix).then(function (where) {
          if (where == null) app.setCancelled($('organise-status'));
          else status('✅ ' + doneText + '：' + list.length + ' 页 · ' + app.fmtSize(out.length) + ' → ' + where, 'ok');
        });
      })
      .catch(function (e) { status('保存失败：' + app.failureText(e), 'err'); });
  }

  function thumb(canvas, it) {
    var turns = it.angle / 90;
    var key = it.source + ':' + it.page + ':' + turns;
    var paint = function (data) {
      canvas.width = data.width;
      canvas.height = data.height;
      canvas.getContext('2d').putImageData(data, 0, 0);
      canvas.dataset.drawn = '1';
    };
    if (thumbs.has(key)) { paint(thumbs.get(key)); return; }
    var source = sources[it.source];
    engine.renderPage(source.handle, it.page - 1, THUMB_SCALE, 'thumb-org-' + key, turns).then(function (image) {
      if (!image) return;
      var data = new ImageData(new Uint8ClampedArray(image.pixels.buffer, image.pixels.byteOffset, image.width * image.height * 4),
        image.width, image.height);
      thumbs.set(key, data);
      paint(data);
    }, function () {});
  }

  function label(it) {
    var text = '第 ' + it.page + ' 页';
    if (it.source > 0) text = baseName(sources[it.source].name) + ' · ' + text;
    if (it.angle) text += ' · ' + it.angle + '°';
    return text;
  }

  var dragFrom = null;

  function draw() {
    var grid = $('org-grid');
    var hadFocus = grid.contains(document.activeElement);
    grid.textContent = '';
    items.forEach(function (it, i) {
      var li = document.createElement('li');
      li.className = 'org-page';
      li.setAttribute('role', 'option');
      li.setAttribute('aria-selected', selected.has(it.id) ? 'true' : 'false');
      li.setAttribute('aria-label', (i + 1) + '：' + label(it));
      li.tabIndex = it.id === focusId || (focusId === null && i === 0) ? 0 : -1;
      li.draggable = true;
      li.dataset.id = String(it.id);
      var canvas = document.createElement('canvas');
      canvas.width = 60;
      canvas.height = 80;
      var caption = document.createElement('div');
      caption.className = 'org-label';
      caption.textContent = (i + 1) + ' · ' + label(it);
      li.appendChild(canvas);
      li.appendChild(caption);
      li.addEventListener('click', function (e) { choose(it.id, e.ctrlKey || e.metaKey, e.shiftKey); });
      li.addEventListener('dragstart', function (e) {
        if (!selected.has(it.id)) { selected = new Set([it.id]); }
        dragFrom = it.id;
        li.classList.add('dragging');
        e.dataTransfer.effectAllowed = 'move';
        e.dataTransfer.setData('text/plain', String(it.id));
      });
      li.addEventListener('dragend', function () { dragFrom = null; li.classList.remove('dragging'); });
      li.addEventListener('dragover', function (e) {
        if (dragFrom === null) return;
        e.preventDefault();
        li.classList.add('drop-target');
      });
      li.addEventListener('dragleave', function () { li.classList.remove('drop-target'); });
      li.addEventListener('drop', function (e) {
        if (dragFrom === null) return;
        e.preventDefault();
        e.stopPropagation();
        dragFrom = null;
        if (selected.has(it.id)) { draw(); return; }
        // Dropped on a page: the moved pages go before it.
        var before = items.filter(function (x) { return !selected.has(x.id); }).indexOf(it);
        moveSelection(before);
      });
      grid.appendChild(li);
      thumb(canvas, it);
    });
    var open = sources.length > 0;
    var some = selected.size > 0;
    ['org-rotate-left', 'org-rotate-right', 'org-duplicate', 'org-delete', 'org-extract'].forEach(function (id) { $(id).disabled = !some; });
    $('org-insert').disabled = !open;
    $('org-undo').disabled = !undo.length;
    $('org-redo').disabled = !redo.length;
    $('btn-organise-save').disabled = !open;
    $('organise-tools').hidden = !open;
    $('organise-actions').hidden = !open;
    var focused = grid.querySelector('[tabindex="0"]');
    if (focused && hadFocus) focused.focus();
  }

  function choose(id, toggle, range) {
    if (range && focusId !== null) {
      var a = items.findIndex(function (it) { return it.id === focusId; });
      var b = items.findIndex(function (it) { return it.id === id; });
      if (!toggle) selected.clear();
      for (var i = Math.min(a, b); i <= Math.max(a, b); i++) selected.add(items[i].id);
    } else if (toggle) {
      if (selected.has(id)) selected.delete(id); else selected.add(id);
    } else {
      selected = new Set([id]);
    }
    focusId = id;
    draw();
    var li = $('org-grid').querySelector('[data-id="' + id + '"]');
    if (li) li.focus();
  }

  function onKey(e) {
    if (!items.length) return;
    var at = Math.max(0, items.findIndex(function (it) { return it.id === focusId; }));
    var columns = Math.max(1, Math.round($('org-grid').clientWidth / 124));
    var delta = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -columns, ArrowDown: columns }[e.key];
    var mod = e.ctrlKey || e.metaKey;
    if (delta !== undefined) {
      e.preventDefault();
      if (mod) {
        // Ctrl+arrow moves the selection (the focused page when none is chosen).
        if (!selected.size) selected = new Set([items[at].id]);
        var first = selectedIndexes()[0];
        moveSelection(first + delta);
        focusId = items[selectedIndexes()[0]].id;
        draw();
        $('org-grid').querySelector('[tabindex="0"]').focus();
      } else {
        var to = Math.max(0, Math.min(items.length - 1, at + delta));
        choose(items[to].id, false, e.shiftKey);
      }
    } else if (e.key === ' ' || e.key === 'Enter') {
      e.preventDefault();
      choose(items[at].id, true, false);
    } else if (e.key === 'Delete' || e.key === 'Backspace') {
      e.preventDefault();
      remove();
    } else if (mod && (e.key === 'z' || e.key === 'Z') && !e.shiftKey) {
      e.preventDefault();
      history(undo, redo);
    } else if (mod && (e.key === 'y' || e.key === 'Y' || ((e.key === 'z' || e.key === 'Z') && e.shiftKey))) {
      e.preventDefault();
      history(redo, undo);
    } else if (e.key === 'r' || e.key === 'R') {
      e.preventDefault();
      rotate(e.shiftKey ? -1 : 1);
    } else if (mod && (e.key === 'a' || e.key === 'A')) {
      e.preventDefault();
      selected = new Set(items.map(function (it) { return it.id; }));
      draw();
    }
  }

  app.panes.organise = {
    bind: function () {
      app.bindDrop($('organise-drop'), load, false);
      $('org-rotate-left').addEventListener('click', function () { rotate(-1); });
      $('org-rotate-right').addEventListener('click', function () { rotate(1); });
      $('org-duplicate').addEventListener('click', duplicate);
      $('org-delete').addEventListener('click', remove);
      $('org-undo').addEventListener('click', function () { history(undo, redo); });
      $('org-redo').addEventListener('click', function () { history(redo, undo); });
      $('org-insert').addEventListener('click', function () { app.chooseFiles(true, insert); });
      $('org-extract').addEventListener('click', function () {
        write(items.filter(function (it) { return selected.has(it.id); }), '_extract.pdf', '提取完成');
      });
      $('btn-organise-save').addEventListener('click', function () { write(items, '_organised.pdf', '保存完成'); });
      $('org-grid').addEventListener('keydown', onKey);
    },
  };
})();
