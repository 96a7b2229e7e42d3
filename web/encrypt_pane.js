// The encrypt pane: choose a PDF (asking for its own password when it has
// one), enter the open password twice, optionally an owner password and the
// permissions, and save an AES-256 encrypted copy as {name}_encrypted.pdf.
// The engine gets its random bytes from crypto.getRandomValues.
(function () {
  'use strict';

  var page = window.__kwPage;
  var engine = window.__kwwasm;
  var passwords = window.__kwPassword;
  var RANDOM_BYTES = 64;

  var file = null; // { bytes, name, password }

  function $(id) { return document.getElementById(id); }
  function status(text, kind) { page.setStatus($('encrypt-status'), text, kind); }

  function baseName(name) { return name.replace(/\.pdf$/i, ''); }

  // Until a new file has loaded, nothing is ready to encrypt: a failed load
  // must not leave the previous file behind the enabled button.
  function disarm() {
    file = null;
    $('btn-encrypt-run').disabled = true;
  }

  // Restrictions without an owner password get a random one the engine
  // keeps to itself: say so before the user relies on lifting them later.
  function showPermsNote() {
    var restricted = !$('encrypt-allow-print').checked || !$('encrypt-allow-copy').checked ||
      !$('encrypt-allow-modify').checked;
    $('encrypt-perms-note').hidden = !(restricted && !$('encrypt-owner').value);
  }

  function load(refs) {
    var ref = refs[0];
    var name = page.displayName(ref);
    disarm();
    status('正在读取文件…');
    return page.readFileBytes(ref).then(function (bytes) {
      if (!bytes.length) throw new Error('文件为空');
      return passwords.retry(function (pw) { return engine.parse(bytes, pw); }, name).then(function (opened) {
        file = { bytes: bytes, name: name, password: opened.password };
        $('btn-encrypt-run').disabled = false;
        status('✅ 已加载：' + name + ' · 共 ' + opened.value.pages + ' 页 · ' + page.fmtSize(bytes.length));
      });
    }).catch(function (e) {
      status(page.openFailure(e), 'err');
    });
  }

  function run() {
    if (!file) { page.toast('请先打开 PDF 文件', true); return Promise.resolve(); }
    var user = $('encrypt-password').value;
    if (!user) { page.toast('请输入打开密码', true); return Promise.resolve(); }
    if (user !== $('encrypt-password2').value) { page.toast('两次输入的密码不一致', true); return Promise.resolve(); }
    status('正在加密…');
    var current = file;
    return Promise.resolve().then(function () {
      var random = new Uint8Array(RANDOM_BYTES);
      crypto.getRandomValues(random);
      return engine.encrypt(current.bytes, {
        password: current.password, user: passwords.prepare(user), owner: passwords.prepare($('encrypt-owner').value),
        print: $('encrypt-allow-print').checked, copy: $('encrypt-allow-copy').checked,
        modify: $('encrypt-allow-modify').checked, random: random
      });
    }).then(function (out) {
      return page.saveOutput(out, baseName(current.name) + '_encrypted.pdf').then(function (where) {
        if (where == null) page.setCancelled($('encrypt-status'));
        else status('✅ 加密完成：' + page.fmtSize(out.length) + ' → ' + where, 'ok');
      });
    }).catch(function (e) {
      status('加密失败：' + page.failureText(e), 'err');
    });
  }

  page.bindDrop($('encrypt-drop'), load, false);
  $('btn-encrypt-run').addEventListener('click', run);
  ['encrypt-allow-print', 'encrypt-allow-copy', 'encrypt-allow-modify', 'encrypt-owner'].forEach(function (id) {
    $(id).addEventListener('input', showPermsNote);
    $(id).addEventListener('change', showPermsNote);
  });
})();
