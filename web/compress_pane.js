// The compress pane: choose a PDF (asking for its password when it has
// one) and how pictures are treated, then save a smaller copy as
// {name}_compressed.pdf. Sizes before and after are shown; a result that is
// not smaller is never saved: the pane says so and offers the original.
(function () {
  'use strict';

  var page = window.__kwPage;
  var engine = window.__kwwasm;
  var passwords = window.__kwPassword;
  // Picture treatment by level: JPEG quality and resolution ceiling (dpi).
  var LEVELS = {
    lossless: { quality: 0, dpi: 0 },
    high: { quality: 85, dpi: 300 },
    medium: { quality: 75, dpi: 200 },
    low: { quality: 60, dpi: 150 }
  };

  var file = null; // { bytes, name, password }

  function $(id) { return document.getElementById(id); }
  function status(text, kind) { page.setStatus($('compress-status'), text, kind); }
  function baseName(name) { return name.replace(/\.pdf$/i, ''); }
  function level() {
    var checked = document.querySelector('input[name="compress-level"]:checked');
    return LEVELS[checked ? checked.value : 'lossless'];
  }
  function showSizes(before, after) {
    var text = '';
    if (before != null) {
      text = '压缩前 ' + page.fmtSize(before);
      if (after != null) {
        var saved = before > 0 ? Math.round((1 - after / before) * 1000) / 10 : 0;
        text += ' → 压缩后 ' + page.fmtSize(after) + (after < before ? '（减小 ' + saved + '%）' : '');
      }
    }
    $('compress-sizes').textContent = text;
  }

  function load(refs) {
    var ref = refs[0];
    var name = page.displayName(ref);
    // Until the new file has loaded nothing is ready: a failed load must not
    // leave the previous file behind the enabled button.
    file = null;
    $('btn-compress-run').disabled = true;
    showSizes(null, null);
    status('正在读取文件…');
    $('btn-compress-original').classList.add('hidden');
    return page.readFileBytes(ref).then(function (bytes) {
      if (!bytes.length) throw new Error('文件为空');
      return passwords.retry(function (pw) { return engine.parse(bytes, pw); }, name).then(function (opened) {
        file = { bytes: bytes, name: name, password: opened.password };
        $('btn-compress-run').disabled = false;
        showSizes(bytes.length, null);
        status('✅ 已加载：' + name + ' · 共 ' + opened.value.pages + ' 页 · ' + page.fmtSize(bytes.length));
      });
    }).catch(function (e) {
      status(page.openFailure(e), 'err');
    });
  }

  function run() {
    if (!file) { page.toast('请先打开 PDF 文件', true); return Promise.resolve(); }
    var current = file;
    var chosen = level();
    $('btn-compress-run').disabled = true;
    $('btn-compress-original').classList.add('hidden');
    status('正在压缩…');
    return engine.compress(current.bytes, { password: current.password, quality: chosen.quality, dpi: chosen.dpi })
      .then(function (out) {
        showSizes(current.bytes.length, out.length);
        if (out.length >= current.bytes.length) {
          status('压缩后文件没有变小，未生成新文件；可保存原文件');
          $('btn-compress-original').classList.remove('hidden');
          return;
        }
        return page.saveOutput(out, baseName(current.name) + '_compressed.pdf').then(function (where) {
          if (where == null) page.setCancelled($('compress-status'));
          else status('✅ 压缩完成：' + page.fmtSize(current.bytes.length) + ' → ' + page.fmtSize(out.length) + '，已保存：' + where, 'ok');
        });
      }).catch(function (e) {
        status('压缩失败：' + page.failureText(e), 'err');
      }).then(function () {
        $('btn-compress-run').disabled = false;
      });
  }

  function saveOriginal() {
    if (!file) return Promise.resolve();
    var current = file;
    return page.saveOutput(current.bytes, current.name).then(function (where) {
      if (where == null) page.setCancelled($('compress-status'));
      else status('✅ 已保存原文件：' + where, 'ok');
    }).catch(function (e) {
      status('保存失败：' + page.failureText(e), 'err');
    });
  }

  page.bindDrop($('compress-drop'), load, false);
  $('btn-compress-run').addEventListener('click', run);
  $('btn-compress-original').addEventListener('click', saveOriginal);
})();
