// Merge and split panes: a list of files merged in order, and one file split
// into files by page ranges. Both run the engine's one-shot operations in the
// worker and save through the page core.
(function () {
  'use strict';

  var app = window.__kwapp;
  var $ = app.$;
  var engine = app.engine;
  var fmtSize = app.fmtSize;
  var setStatus = app.setStatus;
  var passwords = window.__kwPassword;

  // An encrypted file's password lives only beside that file's bytes.
  var mergeFiles = [];     // {bytes, name, size, password}
  var splitPdf = null;
  var splitPassword = '';
  var splitInfo = null;

  function setSplitStatus(text, isErr) { setStatus($('split-status'), text, isErr ? 'err' : ''); }

  // ---------- merge ----------
  function drawMergeList() {
    var list = $('merge-list');
    list.textContent = '';
    $('btn-merge-run').disabled = mergeFiles.length < 2;
    $('btn-merge-clear').disabled = mergeFiles.length < 1;
    mergeFiles.forEach(function (f, i) {
      var li = document.createElement('li');
      li.className = 'file-item';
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
      size.textContent = fmtSize(f.size);
      main.append(name, size);
      li.append(num, main,
        itemButton('↑', '上移', 'up', f.name, function () { if (i > 0) swapMerge(i, i - 1); }),
        itemButton('↓', '下移', 'down', f.name, function () { if (i < mergeFiles.length - 1) swapMerge(i, i + 1); }),
        itemButton('✕', '移除', 'del', f.name, function () { mergeFiles.splice(i, 1); drawMergeList(); }));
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

  function swapMerge(i, j) {
    var t = mergeFiles[i];
    mergeFiles[i] = mergeFiles[j];
    mergeFiles[j] = t;
    drawMergeList();
  }

  function addMergeFiles(refs) {
    var status = $('merge-status');
    setStatus(status, '正在读取文件…');
    var added = 0;
    var chain = Promise.resolve();
    refs.forEach(function (ref) {
      chain = chain.then(function () {
        return app.readFileBytes(ref).then(function (bytes) {
          mergeFiles.push({ bytes: bytes, name: app.displayName(ref), size: bytes.length, password: '' });
          added++;
        });
      });
    });
    return chain.then(function () {
      setStatus(status, '已添加 ' + added + ' 个文件，共 ' + mergeFiles.length + ' 个', 'ok');
    }, function (e) {
      setStatus(status, '读取失败：' + app.failureText(e), 'err');
    }).then(drawMergeList);
  }

  function runMerge() {
    var status = $('merge-status');
    if (mergeFiles.length < 2) {
      app.toast('至少选择 2 个 PDF 文件', true);
      return Promise.resolve();
    }
    setStatus(status, '正在合并…（纯自研内核）');
    return mergeWithPasswords(mergeFiles.slice()).then(function (out) {
      return app.saveOutput(out, 'merged_' + Date.now() + '.pdf').then(function (where) {
        if (where == null) app.setCancelled(status);
        else setStatus(status, '✅ 合并完成：' + fmtSize(out.length) + ' → ' + where, 'ok');
      });
    }).catch(function (e) {
      setStatus(status, '合并失败：' + app.runFailure(e), 'err');
    });
  }

  // A file that needs a password is asked for it (again, when wrong) and the
  // merge runs again; cancelling ends the merge with the engine's message.
  function mergeWithPasswords(files) {
    return engine.merge(files.map(function (f) { return f.bytes; }), files.map(function (f) { return f.password; }))
      .catch(function (e) {
        var index = passwords.fileNeedingPassword(e);
        if (!index) throw e;
        var file = files[index - 1];
        // A wrong password is tried once more in its prepared form.
        var prepared = file.password ? passwords.prepare(file.password) : '';
        if (passwords.wrong(e) && prepared && prepared !== file.password) {
          file.password = prepared;
          return mergeWithPasswords(files);
        }
        return passwords.ask(file.name, passwords.wrong(e) ? '密码错误' : '').then(function (entered) {
          if (entered === null) throw e;
          file.password = entered;
          return mergeWithPasswords(files);
        });
      });
  }

  // ---------- split ----------
  function loadSplit(refs) {
    var ref = refs[0];
    setSplitStatus('正在读取文件…');
    return app.readFileBytes(ref).then(function (bytes) {
      if (!bytes.length) throw new Error('文件为空');
      return passwords.retry(function (pw) { return engine.parse(bytes, pw); }, app.displayName(ref)).then(function (opened) {
        var info = opened.value;
        splitPdf = bytes;
        splitPassword = opened.password;
        splitInfo = info;
        var field = $('split-ranges');
        field.disabled = false;
        $('btn-split-run').disabled = false;
        field.value = '1-' + info.pages;
        field.placeholder = '共 ' + info.pages + ' 页，例如 1-' + Math.min(3, info.pages);
        setSplitStatus('✅ 已加载：共 ' + info.pages + ' 页 · ' + fmtSize(bytes.length) + ' · 请输入页范围');
      });
    }).catch(function (e) {
      setSplitStatus(app.openFailure(e), true);
    });
  }

  var RANGE_PATTERN = /^(\d+)(?:\s*-\s*(\d+))?$/;

  function parsePiece(piece, pages) {
    var m = RANGE_PATTERN.exec(piece);
    if (!m) throw new Error('范围 ' + piece + ' 无效，请用 1-3 或 5 格式');
    var start = parseInt(m[1], 10);
    var end = m[2] === undefined ? start : parseInt(m[2], 10);
    if (!(start >= 1 && end <= pages && start <= end)) {
      throw new Error('范围 ' + piece + ' 超出页数（共 ' + pages + ' 页）');
    }
    return { start: start, end: end };
  }

  function runSplit() {
    if (!splitPdf) { app.toast('请先打开 PDF 文件', true); return Promise.resolve(); }
    var text = $('split-ranges').value;
    if (!text.trim()) { app.toast('请输入页范围', true); return Promise.resolve(); }
    var status = $('split-status');
    setStatus(status, '正在拆分…');
    var bytes = splitPdf;
    var password = splitPassword;
    var pages = splitInfo.pages;
    var pieces = text.split(/[,，;；]/).map(function (s) { return s.trim(); }).filter(Boolean);
    var saved = 0;
    var chain = Promise.resolve();
    pieces.forEach(function (piece) {
      chain = chain.then(function () {
        var r = parsePiece(piece, pages);
        return engine.split(bytes, r.start, r.end, password).then(function (out) {
          return app.saveOutput(out, 'split_p' + r.start + '-' + r.end + '.pdf');
        }).then(function (where) {
          if (where != null) saved++;
        });
      });
    });
    return chain.then(function () {
      if (saved > 0) setStatus(status, '✅ 拆分完成：共 ' + saved + ' 个文件', 'ok');
      else app.setCancelled(status);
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
    },
    start: function () {
      drawMergeList();
      setSplitStatus('');
      setStatus($('merge-status'), '');
    },
  };
})();
