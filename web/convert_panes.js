// Three panes around conversion and metadata: pictures to PDF (a list of
// JPEG/PNG files in a chosen order), PDF to pictures (chosen pages as PNG,
// one file each, saved as a set) and document properties (the information
// dictionary with its XMP, saved as an appended update or a rewrite).
(function () {
  'use strict';

  var app = window.__kwapp;
  var $ = app.$;
  var engine = app.engine;
  var passwords = window.__kwPassword;
  var IMAGE_FILTERS = [{ name: '图片', extensions: ['jpg', 'jpeg', 'png'] }];

  function baseName(name) { return String(name).replace(/\.[^.\\/]*$/, ''); }
  function isPicture(name) { return /\.(jpe?g|png)$/i.test(name); }

  // ---------- pictures to PDF ----------
  var pictures = [];  // {bytes, name, url}

  function imageStatus(text, kind) { app.setStatus($('images-status'), text, kind); }

  function pickPictures() {
    if (app.desktop) {
      return app.kw.open({ multiple: true, filters: IMAGE_FILTERS, title: '选择图片' }).then(function (answer) {
        return answer == null ? [] : Array.isArray(answer) ? answer : [answer];
      });
    }
    return new Promise(function (resolve) {
      var input = document.createElement('input');
      input.type = 'file';
      input.accept = '.jpg,.jpeg,.png,image/jpeg,image/png';
      input.multiple = true;
      input.addEventListener('change', function () { resolve(Array.prototype.slice.call(input.files || [])); });
      input.click();
    });
  }

  function addPictures(refs) {
    var chosen = refs.filter(function (r) { return isPicture(app.displayName(r)); });
    if (!chosen.length) { app.toast('请选择 JPEG 或 PNG 图片', true); return Promise.resolve(); }
    imageStatus('正在读取文件…');
    return chosen.reduce(function (done, ref) {
      return done.then(function () {
        return app.readFileBytes(ref).then(function (bytes) {
          if (!bytes.length) throw new Error('文件为空');
          var type = /\.png$/i.test(app.displayName(ref)) ? 'image/png' : 'image/jpeg';
          pictures.push({ bytes: bytes, name: app.displayName(ref), url: URL.createObjectURL(new Blob([bytes], { type: type })) });
        });
      });
    }, Promise.resolve()).then(function () {
      imageStatus('已添加 ' + chosen.length + ' 张图片，共 ' + pictures.length + ' 张', 'ok');
    }, function (e) {
      imageStatus('读取失败：' + app.failureText(e), 'err');
    }).then(drawPictures);
  }

  var dragFrom = -1;
  function drawPictures() {
    var list = $('images-list');
    list.textContent = '';
    pictures.forEach(function (pic, i) {
      var li = document.createElement('li');
      li.className = 'file-item';
      li.draggable = true;
      var img = document.createElement('img');
      img.className = 'fi-thumb';
      img.alt = '';
      img.src = pic.url;
      var main = document.createElement('div');
      main.className = 'fi-main';
      var name = document.createElement('div');
      name.className = 'fi-name';
      name.textContent = (i + 1) + '. ' + pic.name;
      var size = document.createElement('div');
      size.className = 'fi-size';
      size.textContent = app.fmtSize(pic.bytes.length);
      main.appendChild(name);
      main.appendChild(size);
      li.appendChild(img);
      li.appendChild(main);
      [['↑', '上移', -1], ['↓', '下移', 1]].forEach(function (b) {
        var btn = document.createElement('button');
        btn.type = 'button';
        btn.className = 'fi-btn';
        btn.textContent = b[0];
        btn.title = b[1];
        btn.setAttribute('aria-label', b[1] + '：' + pic.name);
        btn.disabled = i + b[2] < 0 || i + b[2] >= pictures.length;
        btn.addEventListener('click', function () { movePicture(i, i + b[2]); });
        li.appendChild(btn);
      });
      var del = document.createElement('button');
      del.type = 'button';
      del.className = 'fi-btn del';
      del.textContent = '✕';
      del.title = '移除';
      del.setAttribute('aria-label', '移除：' + pic.name);
      del.addEventListener('click', function () {
        URL.revokeObjectURL(pic.url);
        pictures.splice(i, 1);
        drawPictures();
      });
      li.appendChild(del);
      li.addEventListener('dragstart', function () { dragFrom = i; li.classList.add('dragging'); });
      li.addEventListener('dragend', function () { dragFrom = -1; li.classList.remove('dragging'); });
      li.addEventListener('dragover', function (e) { if (dragFrom >= 0) { e.preventDefault(); li.classList.add('drop-target'); } });
      li.addEventListener('dragleave', function () { li.classList.remove('drop-target'); });
      li.addEventListener('drop', function (e) {
        if (dragFrom < 0) return;
        e.preventDefault();
        e.stopPropagation();
        var from = dragFrom;
        dragFrom = -1;
        movePicture(from, i);
      });
      list.appendChild(li);
    });
    $('btn-images-run').disabled = !pictures.length;
    $('btn-images-clear').disabled = !pictures.length;
  }

  function movePicture(from, to) {
    if (from === to || to < 0 || to >= pictures.length) return;
    var moved = pictures.splice(from, 1)[0];
    pictures.splice(to, 0, moved);
    drawPictures();
  }

  function makePdf() {
    if (!pictures.length) { app.toast('请先添加图片', true); return Promise.resolve(); }
    imageStatus('正在生成 PDF…');
    return engine.imagesToPdf(pictures.map(function (p) { return p.bytes; }), Number($('images-page').value) || 0)
      .then(function (out) {
        return app.saveOutput(out, 'images_' + Date.now() + '.pdf').then(function (where) {
          if (where == null) app.setCancelled($('images-status'));
          else imageStatus('✅ 已生成：' + pictures.length + ' 页 · ' + app.fmtSize(out.length) + ' → ' + where, 'ok');
        });
      })
      .catch(function (e) { imageStatus('生成失败：' + app.failureText(e), 'err'); });
  }

  // Drops of pictures go here, not through the PDF-only drop zones.
  function bindPictureDrop(zone) {
    ['dragenter', 'dragover'].forEach(function (type) {
      zone.addEventListener(type, function (e) { e.preventDefault(); zone.classList.add('drag'); });
    });
    ['dragleave', 'drop'].forEach(function (type) {
      zone.addEventListener(type, function (e) { e.preventDefault(); zone.classList.remove('drag'); });
    });
    zone.addEventListener('drop', function (e) {
      addPictures(Array.prototype.slice.call((e.dataTransfer && e.dataTransfer.files) || []));
    });
    zone.addEventListener('click', function () {
      pickPictures().then(function (refs) { if (refs.length) addPictures(refs); }, function (e) { app.toast(app.failureText(e), true); });
    });
  }

  // ---------- PDF to pictures ----------
  var rendered = null;  // {name, handle, pages}

  function pictureStatus(text, kind) { app.setStatus($('pictures-status'), text, kind); }

  function loadForPictures(refs) {
    var ref = refs[0];
    var name = app.displayName(ref);
    // Until the new file has loaded nothing is ready to export.
    if (rendered) engine.close(rendered.handle).catch(function () {});
    rendered = null;
    ['pictures-pages', 'pictures-dpi', 'pictures-format', 'btn-pictures-run'].forEach(function (id) { $(id).disabled = true; });
    pictureStatus('正在读取文件…');
    return app.readFileBytes(ref).then(function (bytes) {
      if (!bytes.length) throw new Error('文件为空');
      return passwords.retry(function (pw) { return engine.open(bytes.slice(), pw); }, name).then(function (opened) {
        var pages = opened.value.summary.pages;
        rendered = { name: name, handle: opened.value.handle, pages: pages };
        ['pictures-pages', 'pictures-dpi', 'pictures-format', 'btn-pictures-run'].forEach(function (id) { $(id).disabled = false; });
        $('pictures-pages').value = pages > 1 ? '1-' + pages : '1';
        pictureStatus('✅ 已加载：' + name + ' · 共 ' + pages + ' 页 · ' + app.fmtSize(bytes.length));
      });
    }).catch(function (e) { pictureStatus(app.openFailure(e), 'err'); });
  }

  function exportPictures() {
    if (!rendered) { app.toast('请先打开 PDF 文件', true); return Promise.resolve(); }
    var dpi = Number($('pictures-dpi').value);
    if (!(dpi >= 72 && dpi <= 600) || Math.floor(dpi) !== dpi) { app.toast('分辨率必须在 72 到 600 dpi 之间', true); return Promise.resolve(); }
    var current = rendered;
    var base = baseName(current.name);
    var jpeg = $('pictures-format').value === 'jpeg';
    pictureStatus('正在导出…');
    return engine.pageList($('pictures-pages').value, current.pages).then(function (pages) {
      var unique = pages.filter(function (p, i) { return pages.indexOf(p) === i; });
      var outputs = [];
      // Every page is made before anything is saved: a failure saves nothing.
      return unique.reduce(function (done, page, i) {
        return done.then(function () {
          pictureStatus('正在导出…（' + (i + 1) + ' / ' + unique.length + '）');
          return engine.renderPng(current.handle, page - 1, dpi, jpeg).then(function (picture) {
            outputs.push({ name: base + '_p' + page + (jpeg ? '.jpg' : '.png'), bytes: picture });
          });
        });
      }, Promise.resolve()).then(function () {
        return app.saveOutputs(outputs, base + '_images.zip', true);
      }).then(function (where) {
        if (where == null) app.setCancelled($('pictures-status'));
        else pictureStatus('✅ 导出完成：' + outputs.length + ' 张图片 → ' + where, 'ok');
      });
    }).catch(function (e) { pictureStatus('导出失败：' + app.failureText(e), 'err'); });
  }

  // ---------- document properties ----------
  var FIELDS = ['title', 'author', 'subject', 'keywords', 'creator', 'producer', 'created', 'modified'];
  var described = null;  // {bytes, name, password, encrypted}

  function propStatus(text, kind) { app.setStatus($('properties-status'), text, kind); }

  function loadProperties(refs) {
    var ref = refs[0];
    var name = app.displayName(ref);
    // Until the new file has loaded nothing is ready to save.
    described = null;
    FIELDS.forEach(function (f) { $('prop-' + f).value = ''; $('prop-' + f).disabled = true; });
    ['prop-quick', 'prop-rewrite', 'btn-properties-save'].forEach(function (id) { $(id).disabled = true; });
    propStatus('正在读取文件…');
    return app.readFileBytes(ref).then(function (bytes) {
      if (!bytes.length) throw new Error('文件为空');
      return passwords.retry(function (pw) { return engine.properties(bytes, pw); }, name).then(function (opened) {
        var props = opened.value;
        described = { bytes: bytes, name: name, password: opened.password, encrypted: props.encrypted };
        FIELDS.forEach(function (f) {
          $('prop-' + f).value = props[f] || '';
          $('prop-' + f).disabled = false;
        });
        // A quick save appends to the file as it is: an encrypted file
        // would need its new objects encrypted, so it is rewritten instead.
        $('prop-quick').disabled = props.encrypted;
        $('prop-rewrite').disabled = false;
        if (props.encrypted) $('prop-rewrite').checked = true;
        $('btn-properties-save').disabled = false;
        propStatus('✅ 已加载：' + name + (props.xmp ? ' · 含 XMP 元数据' : '') +
          (props.encrypted ? ' · 加密文件只能完整重写（输出不加密）' : ''));
      });
    }).catch(function (e) { propStatus(app.openFailure(e), 'err'); });
  }

  function saveProperties() {
    if (!described) { app.toast('请先打开 PDF 文件', true); return Promise.resolve(); }
    var current = described;
    var quick = $('prop-quick').checked && !current.encrypted;
    var fields = FIELDS.map(function (f) { return $('prop-' + f).value.trim(); });
    propStatus('正在保存…');
    return engine.setProperties(current.bytes, current.password, fields, quick).then(function (out) {
      return app.saveOutput(out, current.name).then(function (where) {
        if (where == null) app.setCancelled($('properties-status'));
        else propStatus('✅ 已保存（' + (quick ? '快速保存' : '完整重写') + '）：' + app.fmtSize(out.length) + ' → ' + where, 'ok');
      });
    }).catch(function (e) { propStatus('保存失败：' + app.failureText(e), 'err'); });
  }

  app.panes.convert = {
    bind: function () {
      bindPictureDrop($('images-drop'));
      $('btn-images-run').addEventListener('click', makePdf);
      $('btn-images-clear').addEventListener('click', function () {
        pictures.forEach(function (p) { URL.revokeObjectURL(p.url); });
        pictures = [];
        drawPictures();
        imageStatus('');
      });
      app.bindDrop($('pictures-drop'), loadForPictures, false);
      $('btn-pictures-run').addEventListener('click', exportPictures);
      app.bindDrop($('properties-drop'), loadProperties, false);
      $('btn-properties-save').addEventListener('click', saveProperties);
    },
  };
})();
