// Merge and split panes. Every file is opened when it is added, so the lists
// show page counts and an unreadable file is refused at once; every range is
// checked before anything is made; all outputs are made before any is saved,
// so a failure saves nothing. Several outputs leave the browser as one ZIP
// and go into one chosen folder on the desktop.
(function () {
  'use strict';

  var app = window.__kwapp;
  var $ = app.$;
  var engine = app.engine;
  var fmtSize = app.fmtSize;
  var setStatus = app.setStatus;
  var passwords = window.__kwPassword;

  var ALL = '全部';
  var RANGE_PATTERN = /^(\d+)(?:\s*-\s*(\d+))?$/;

  // An encrypted file's password lives only beside that file's bytes.
  var mergeFiles = [];     // {bytes, name, size, password, pages, range}
  var split = null;        // {bytes, name, size, password, pages, outline}

  function baseName(name) { return String(name).replace(/\.pdf$/i, ''); }

  // "1-3，5" -> [{start, end, piece}]; every piece is checked against `pages`.
  function parseRanges(text, pages) {
    var pieces = String(text).split(/[,，;；]/).map(function (s) { return s.trim(); }).filter(Boolean);
    return pieces.map(function (piece) {
      var m = RANGE_PATTERN.exec(piece);
      if (!m) throw new Error('范围 ' + piece + ' 无效，请用 1-3 或 5 格式');
      var start = parseInt(m[1], 10);
      var end = m[2] === undefined ? start : parseInt(m[2], 10);
      if (start > end) throw new Error('起始页不能大于结束页：' + piece);
      if (start < 1 || end > pages) throw new Error('范围 ' + piece + ' 超出页数（共 ' + pages + ' 页）');
      return { start: start, end: end, piece: piece };
    });
  }

  function pageSpan(start, end) { return start === end ? String(start) : start + '-' + end; }

  // A bookmark title as a file name: no path separators or characters the
  // desktop's file systems refuse.
  function safeName(text) {
    var name = String(text).replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_').replace(/^[\s.]+|[\s.]+$/g, '');
    return name.slice(0, 80) || '未命名';
  }

  // Several outputs: one ZIP download in the browser, one chosen folder on
  // the desktop; a single output is saved as one PDF. Answers where they
  // went, or null when the user cancelled.
  function saveOutputs(outputs, zipName, asSet) {
    if (outputs.length === 1 && !asSet) return app.saveOutput(outputs[0].bytes, outputs[0].name);
    if (!app.desktop) return app.download(window.__kwzip.zip(outputs), zipName, 'application/zip');
    return app.kw.open({ directory: true, title: '选择保存文件夹' }).then(function (answer) {
      var folder = Array.isArray(answer) ? answer[0] : answer;
      if (!folder) return null;
      return app.writeDesktopSet(String(folder), outputs, confirmReplace).then(function (written) {
        return written ? folder : null;
      });
    });
  }

  // Other panes save their sets the same way; asSet: a ZIP or folder even for one file.
  app.saveOutputs = saveOutputs;

  // Like the save dialog for one file: taken names are replaced only when
  // the user says so. Resolves true for 替换, false for 取消 or Escape.
  var replaceDialog = null;
  function confirmReplace(names) {
    if (!replaceDialog) {
      replaceDialog = document.createElement('div');
      replaceDialog.id = 'replace-dialog';
      replaceDialog.className = 'pw-backdrop hidden';
      replaceDialog.innerHTML =
        '<form class="pw-box glass" role="dialog" aria-modal="true" aria-labelledby="replace-title">' +
        '<div id="replace-title" class="card-title">文件夹中已有同名文件，要替换吗？</div>' +
        '<div id="replace-names" class="pw-file"></div>' +
        '<div class="pw-actions"><button id="replace-cancel" class="btn gray" type="button">取消</button>' +
        '<button id="replace-ok" class="btn" type="submit">替换</button></div></form>';
      document.body.appendChild(replaceDialog);
    }
    var dialog = replaceDialog;
    dialog.querySelector('#replace-names').textContent = names.join('、');
    dialog.classList.remove('hidden');
    dialog.querySelector('#replace-cancel').focus();
    return new Promise(function (resolve) {
      var form = dialog.querySelector('form');
      var cancel = dialog.querySelector('#replace-cancel');
      function done(value) {
        dialog.classList.add('hidden');
        form.removeEventListener('submit', onOk);
        cancel.removeEventListener('click', onCancel);
        dialog.removeEventListener('keydown', onKey);
        resolve(value);
      }
      function onOk(e) { e.preventDefault(); done(true); }
      function onCancel() { done(false); }
      function onKey(e) { if (e.key === 'Escape') done(false); }
      form.addEventListener('submit', onOk);
      cancel.addEventListener('click', onCancel);
      dialog.addEventListener('keydown', onKey);
    });
  }

  // Reads and opens one file (asking for a password when it needs one):
  // {bytes, name, size, password, pages, title, outline}.
  function openFile(ref) {
    var name = app.displayName(ref);
    return app.readFileBytes(ref).then(function (bytes) {
      if (!bytes.length) throw new Error('文件为空');
      return passwords.retry(function (pw) { return engine.info(bytes, pw); }, name).then(function (opened) {
        var info = opened.value;
        return { bytes: bytes, name: name, size: bytes.length, password: opened.password, pages: info.summary.pages,
          title: info.summary.title, outline: info.outline };
      });
    });
  }

  // ---------- merge ----------
  function drawMergeList() {
    var list = $('merge-list');
    list.textContent = '';
    $('btn-merge-run').disabled = mergeFiles.length < 2;
    $('btn-merge-clear').disabled = mergeFiles.length < 1;
    mergeFiles.forEach(function (f, i) {
      var li = document.createElement('li');
      li.className = 'file-item';
      li.draggable = true;
      li.dataset.index = String(i);
      var num = document.createElement('div');
      num.className = 'fi-num';
      num.textContent = String(i + 1);
      var main = document.createElement('div');
      main.className = 'fi-main';
      var name = document.createElement('div');
      name.className = 'fi-name';
      name.textContent = f.name;
      name.title = f.name;
      var size = document.createElement('div');
      size.className = 'fi-size';
      size.textContent = f.pages + ' 页 · ' + fmtSize(f.size);
      main.append(name, size);
      var range = document.createElement('input');
      range.type = 'text';
      range.className = 'input fi-range';
      range.value = f.range;
      range.placeholder = ALL;
      range.title = '页范围，例如 1-3, 5（' + ALL + '：整个文件）';
      range.setAttribute('aria-label', '页范围：' + f.name);
      range.addEventListener('input', function () { f.range = range.value; });
      range.addEventListener('focus', function () { range.select(); });
      li.append(num, main, range,
        itemButton('↑', '上移', 'up', f.name, function () { if (i > 0) moveMerge(i, i - 1); }),
        itemButton('↓', '下移', 'down', f.name, function () { if (i < mergeFiles.length - 1) moveMerge(i, i + 1); }),
        itemButton('✕', '移除', 'del', f.name, function () { mergeFiles.splice(i, 1); drawMergeList(); }));
      bindDrag(li, i);
      list.appendChild(li);
    });
  }

  function itemButton(label, tip, cls, fileName, onClick) {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = 'fi-btn ' + cls;
    b.textContent = label;
    b.title = tip;
    b.setAttribute('aria-label', tip + '：' + fileName);
    b.addEventListener('click', onClick);
    return b;
  }

  function moveMerge(from, to) {
    var moved = mergeFiles.splice(from, 1)[0];
    mergeFiles.splice(to, 0, moved);
    drawMergeList();
  }

  // Drag an entry onto another: it takes that place.
  var dragFrom = -1;
  function bindDrag(li, i) {
    li.addEventListener('dragstart', function (e) {
      dragFrom = i;
      li.classList.add('dragging');
      if (e.dataTransfer) { e.dataTransfer.effectAllowed = 'move'; e.dataTransfer.setData('text/plain', String(i)); }
    });
    li.addEventListener('dragend', function () { dragFrom = -1; li.classList.remove('dragging'); });
    li.addEventListener('dragover', function (e) {
      if (dragFrom < 0) return;  // files dropped from outside go to the drop zone
      e.preventDefault();
      li.classList.add('drop-target');
    });
    li.addEventListener('dragleave', function () { li.classList.remove('drop-target'); });
    li.addEventListener('drop', function (e) {
      if (dragFrom < 0) return;
      e.preventDefault();
      e.stopPropagation();
      var from = dragFrom;
      dragFrom = -1;
      if (from !== i) moveMerge(from, i);
      else drawMergeList();
    });
  }

  // Files are added one by one; an unreadable one is refused with its reason
  // and the others still come in.
  function addMergeFiles(refs) {
    var status = $('merge-status');
    setStatus(status, '正在读取文件…');
    var added = 0;
    var refused = [];
    var chain = Promise.resolve();
    refs.forEach(function (ref) {
      chain = chain.then(function () {
        return openFile(ref).then(function (f) {
          f.range = ALL;
          mergeFiles.push(f);
          added++;
          drawMergeList();
        }, function (e) {
          refused.push(app.displayName(ref) + '：' + app.openFailure(e));
        });
      });
    });
    return chain.then(function () {
      drawMergeList();
      if (refused.length) {
        setStatus(status, '未添加 ' + refused.join('；') + (added ? '（已添加 ' + added + ' 个文件，共 ' + mergeFiles.length + ' 个）' : ''), 'err');
      } else {
        setStatus(status, '已添加 ' + added + ' 个文件，共 ' + mergeFiles.length + ' 个', 'ok');
      }
    });
  }

  // Each file's pages as the engine should take them: null for the whole file.
  function mergePlan(files) {
    return files.map(function (f, i) {
      var text = String(f.range).trim();
      if (!text || text === ALL) return { file: f, pages: null, count: f.pages };
      var pages = [];
      try {
        var seen = {};
        parseRanges(text, f.pages).forEach(function (r) {
          for (var p = r.start; p <= r.end; p++) {
            if (seen[p]) throw new Error('页码重复：' + p);
            seen[p] = true;
            pages.push(p);
          }
        });
      } catch (e) {
        throw new Error('第 ' + (i + 1) + ' 个文件（' + f.name + '）：' + e.message);
      }
      if (!pages.length) return { file: f, pages: null, count: f.pages };
      return { file: f, pages: pages, count: pages.length };
    });
  }

  function runMerge() {
    var status = $('merge-status');
    if (mergeFiles.length < 2) {
      app.toast('至少选择 2 个 PDF 文件', true);
      return Promise.resolve();
    }
    var files = mergeFiles.slice();
    var plan;
    try {
      plan = mergePlan(files);
    } catch (e) {
      setStatus(status, '合并失败：' + e.message, 'err');
      return Promise.resolve();
    }
    var withBookmarks = $('merge-bookmarks').checked;
    setStatus(status, '正在合并…（纯自研内核）');
    // A selection is taken out first (a plain file, bookmarks into it kept).
    var inputs = Promise.all(plan.map(function (step) {
      if (!step.pages) return { bytes: step.file.bytes, password: step.file.password };
      return engine.extract(step.file.bytes, step.pages, step.file.password).then(function (bytes) {
        return { bytes: bytes, password: '' };
      });
    }));
    return inputs.then(function (list) {
      var bytes = list.map(function (x) { return x.bytes; });
      var pws = list.map(function (x) { return x.password; });
      var merged = withBookmarks
        ? engine.mergeNamed(bytes, pws, files.map(function (f) { return baseName(f.name); }))
        : engine.merge(bytes, pws);
      return merged.then(function (out) {
        return engine.info(out).then(function (info) {
          var name = baseName(files[0].name) + '_等' + files.length + '个文件.pdf';
          return app.saveOutput(out, name).then(function (where) {
            if (where == null) app.setCancelled(status);
            else setStatus(status, '✅ 合并完成：共 ' + info.summary.pages + ' 页 · ' + fmtSize(out.length) + ' → ' + where, 'ok');
          });
        });
      });
    }).catch(function (e) {
      setStatus(status, '合并失败：' + app.runFailure(e), 'err');
    });
  }

  // ---------- split ----------
  function setSplitStatus(text, isErr) { setStatus($('split-status'), text, isErr ? 'err' : ''); }

  function showSplitFile() {
    var card = $('split-file');
    var ready = !!split;
    card.hidden = !ready;
    $('split-ranges').disabled = !ready;
    $('split-every').disabled = !ready;
    $('split-mode').disabled = !ready;
    $('btn-split-run').disabled = !ready;
    if (!ready) {
      $('split-preview').textContent = '';
      $('split-preview-head').textContent = '';
      return;
    }
    $('split-file-name').textContent = split.name;
    $('split-file-name').title = split.name;
    $('split-file-meta').textContent = '共 ' + split.pages + ' 页 · ' + fmtSize(split.size) +
      (split.title ? ' · 标题：' + split.title : '') + (split.outline.length ? ' · ' + split.outline.length + ' 个顶层书签' : '');
  }

  function loadSplit(refs) {
    setSplitStatus('正在读取文件…');
    split = null;
    showSplitFile();
    return openFile(refs[0]).then(function (f) {
      split = f;
      var field = $('split-ranges');
      field.value = '1-' + f.pages;
      field.placeholder = '共 ' + f.pages + ' 页，例如 1-' + Math.min(3, f.pages);
      showSplitFile();
      showMode();
      setSplitStatus('✅ 已加载：共 ' + f.pages + ' 页 · ' + fmtSize(f.size) + ' · 请选择拆分方式');
    }).catch(function (e) {
      split = null;
      showSplitFile();
      setSplitStatus(app.openFailure(e), true);
    });
  }

  // Top-level bookmarks with a page, in page order; pages before the first
  // one become a file of their own, so no page is left out.
  function bookmarkPieces(f) {
    var marks = f.outline.filter(function (e) { return e.page >= 1 && e.page <= f.pages; })
      .map(function (e, i) { return { title: e.title, page: e.page, order: i }; })
      .sort(function (a, b) { return a.page - b.page || a.order - b.order; });
    var starts = [];
    marks.forEach(function (m) { if (!starts.length || starts[starts.length - 1].page !== m.page) starts.push(m); });
    if (!starts.length) throw new Error('此文件没有指向页面的顶层书签');
    var pieces = [];
    if (starts[0].page > 1) pieces.push({ start: 1, end: starts[0].page - 1 });
    starts.forEach(function (m, i) {
      pieces.push({ start: m.page, end: i + 1 < starts.length ? starts[i + 1].page - 1 : f.pages, title: m.title });
    });
    return pieces;
  }

  // The files a split will make: [{name, start, end}]; throws with the
  // first problem found, before anything is made.
  function splitPlan() {
    var f = split;
    var base = baseName(f.name);
    var mode = $('split-mode').value;
    var pieces;
    if (mode === 'ranges') {
      pieces = parseRanges($('split-ranges').value, f.pages);
      if (!pieces.length) throw new Error('请输入页范围');
    } else if (mode === 'every') {
      var text = $('split-every').value.trim();
      var n = /^\d+$/.test(text) ? parseInt(text, 10) : 0;
      if (!(n >= 1)) throw new Error('每份页数须为正整数');
      pieces = [];
      for (var s = 1; s <= f.pages; s += n) pieces.push({ start: s, end: Math.min(f.pages, s + n - 1) });
    } else if (mode === 'single') {
      pieces = [];
      for (var p = 1; p <= f.pages; p++) pieces.push({ start: p, end: p });
    } else {
      pieces = bookmarkPieces(f);
    }
    var taken = {};
    return pieces.map(function (r) {
      var stem = r.title !== undefined ? safeName(r.title) : base + '_' + pageSpan(r.start, r.end);
      // Two pieces never share a name: the preview, the ZIP and the folder agree.
      var name = stem + '.pdf';
      for (var k = 2; taken[name]; k++) name = stem + ' (' + k + ').pdf';
      taken[name] = true;
      return { name: name, start: r.start, end: r.end };
    });
  }

  function showMode() {
    var mode = $('split-mode').value;
    $('split-ranges-row').hidden = mode !== 'ranges';
    $('split-every-row').hidden = mode !== 'every';
    drawPreview();
  }

  // The preview lists the files to be made, or why there are none.
  function drawPreview() {
    var list = $('split-preview');
    var head = $('split-preview-head');
    list.textContent = '';
    head.textContent = '';
    head.className = 'preview-head';
    if (!split) return;
    var plan;
    try {
      plan = splitPlan();
    } catch (e) {
      head.textContent = e.message;
      head.className = 'preview-head err';
      return;
    }
    head.textContent = '将生成 ' + plan.length + ' 个文件';
    plan.forEach(function (item) {
      var li = document.createElement('li');
      var name = document.createElement('span');
      name.className = 'pv-name';
      name.textContent = item.name;
      var pages = document.createElement('span');
      pages.className = 'pv-pages';
      pages.textContent = (item.start === item.end ? '第 ' + item.start + ' 页' : '第 ' + item.start + '-' + item.end + ' 页') +
        '（' + (item.end - item.start + 1) + ' 页）';
      li.append(name, pages);
      list.appendChild(li);
    });
  }

  function runSplit() {
    if (!split) { app.toast('请先打开 PDF 文件', true); return Promise.resolve(); }
    var status = $('split-status');
    var f = split;
    var plan;
    try {
      plan = splitPlan();
    } catch (e) {
      if (e.message === '请输入页范围') app.toast(e.message, true);
      else setStatus(status, '拆分失败：' + e.message, 'err');
      return Promise.resolve();
    }
    setStatus(status, '正在拆分…');
    var outputs = [];
    var chain = Promise.resolve();
    plan.forEach(function (item) {
      chain = chain.then(function () {
        return engine.split(f.bytes, item.start, item.end, f.password).then(function (bytes) {
          outputs.push({ name: item.name, bytes: bytes });
        });
      });
    });
    var pages = plan.reduce(function (sum, item) { return sum + item.end - item.start + 1; }, 0);
    return chain.then(function () {
      return saveOutputs(outputs, baseName(f.name) + '_拆分.zip');
    }).then(function (where) {
      if (where == null) app.setCancelled(status);
      else setStatus(status, '✅ 拆分完成：共 ' + outputs.length + ' 个文件，' + pages + ' 页 → ' + where, 'ok');
    }, function (e) {
      setStatus(status, '拆分失败：' + app.failureText(e), 'err');
    });
  }

  app.panes.tools = {
    bind: function () {
      app.bindDrop($('merge-drop'), addMergeFiles, true);
      app.bindDrop($('split-drop'), loadSplit, false);
      $('btn-merge-run').addEventListener('click', runMerge);
      $('btn-merge-clear').addEventListener('click', function () {
        mergeFiles = [];
        drawMergeList();
        setStatus($('merge-status'), '');
      });
      $('btn-split-run').addEventListener('click', runSplit);
      $('split-mode').addEventListener('change', showMode);
      $('split-ranges').addEventListener('input', drawPreview);
      $('split-every').addEventListener('input', drawPreview);
    },
    start: function () {
      drawMergeList();
      showSplitFile();
      showMode();
      setSplitStatus('');
      setStatus($('merge-status'), '');
    },
  };
})();
