// Page logic: start-up, window and navigation controls, the reader, merge and
// split workflows, and account sign-in. Every text that comes from a file or
// from the account service is inserted with textContent, never as HTML.
(function () {
  'use strict';

  var APP_VERSION = '0.1.0';
  var PDF_FILTERS = [{ name: 'PDF', extensions: ['pdf'] }];
  var NO_TEXT = '（本页未检测到可提取文本）';
  var B64_CHUNK = 0x8000;

  var kw = window.__kw || null;
  var desktop = kw !== null;
  var engine = window.__kwwasm;
  var site = window.__kwsite || { siteUrl: '', accountOrigin: '' };

  var passwords = window.__kwPassword;
  // An encrypted file's password lives only beside that file's bytes.
  var readerPdf = null;
  var readerPassword = '';
  var readerInfo = null;
  var readerPage = 0;
  var readerScale = 1;
  var readerDrawSeq = 0;
  var mergeFiles = [];
  var splitPdf = null;
  var splitPassword = '';
  var splitInfo = null;
  var currentUser = null;
  var toastTimer = 0;
  var codeTimer = 0;

  function $(id) { return document.getElementById(id); }

  // ---------- failure traps ----------
  window.addEventListener('error', function (e) {
    var msg = e.error ? e.error.message || '未知错误' : e.message || '未知错误';
    $('reader-status').textContent = '页面异常：' + msg;
  });
  window.addEventListener('unhandledrejection', function (e) {
    var r = e.reason;
    var msg = r && r.message ? r.message : String(r);
    $('reader-status').textContent = '页面异常：' + msg;
  });

  // ---------- helpers ----------
  function failureText(e) {
    return e && e.message ? e.message : String(e);
  }

  function fmtSize(n) {
    if (n < 1024) return n + ' B';
    if (n < 1048576) return (n / 1024).toFixed(1) + ' KB';
    return (n / 1048576).toFixed(2) + ' MB';
  }

  function toast(text, isErr) {
    var el = $('toast');
    el.textContent = text;
    el.classList.toggle('err', !!isErr);
    el.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { el.classList.remove('show'); }, 3200);
  }

  // kind: 'err', 'ok', or absent (then ok when the text starts with ✅).
  function setStatus(el, text, kind) {
    if (!kind && text.indexOf('✅') === 0) kind = 'ok';
    el.textContent = text;
    el.className = 'status-line' + (kind ? ' ' + kind : '');
  }
  function setReaderStatus(text, isErr) { setStatus($('reader-status'), text, isErr ? 'err' : ''); }
  function setSplitStatus(text, isErr) { setStatus($('split-status'), text, isErr ? 'err' : ''); }
  function setCancelled(el) { el.textContent = '已取消保存'; el.className = ''; }

  // The character string is built from 32768-byte chunks; three chunks
  // (a multiple of 3 bytes) are encoded at a time so no padding lands inside
  // the text and no whole-file character string is ever held.
  function bytesToBase64(bytes) {
    var parts = [];
    var group = B64_CHUNK * 3;
    for (var g = 0; g < bytes.length; g += group) {
      var bin = '';
      var end = Math.min(g + group, bytes.length);
      for (var i = g; i < end; i += B64_CHUNK) {
        bin += String.fromCharCode.apply(null, bytes.subarray(i, Math.min(i + B64_CHUNK, end)));
      }
      parts.push(btoa(bin));
    }
    return parts.join('');
  }

  // Decodes block by block straight into the output array (the host's text
  // has no line breaks), so no whole-file character string is made.
  function base64ToBytes(text) {
    var end = text.length;
    while (end > 0 && text.charCodeAt(end - 1) === 61) end--; // trailing "="
    var out = new Uint8Array(Math.floor(end * 3 / 4));
    var step = B64_CHUNK * 4;
    var at = 0;
    for (var i = 0; i < end; i += step) {
      var bin = atob(text.slice(i, Math.min(i + step, end)));
      for (var j = 0; j < bin.length; j++) out[at++] = bin.charCodeAt(j);
    }
    return out;
  }

  function isFileObject(ref) { return typeof Blob !== 'undefined' && ref instanceof Blob; }

  // A dropped file is a file object in both modes; a picked one is a path on
  // the desktop.
  function readFileBytes(ref) {
    if (isFileObject(ref)) {
      return ref.arrayBuffer().then(function (buf) { return new Uint8Array(buf); });
    }
    return kw.invoke('kwSR_pdf_read_b64', { path: ref }).then(base64ToBytes);
  }

  function displayName(ref) {
    if (isFileObject(ref)) return ref.name;
    var text = String(ref);
    var last = text.replace(/\\/g, '/').split('/').pop();
    return last || text;
  }

  function pickFiles(multiple) {
    if (desktop) {
      return kw.open({
        multiple: !!multiple,
        filters: PDF_FILTERS,
        title: multiple ? '选择 PDF 文件' : '打开 PDF 文件',
      });
    }
    return new Promise(function (resolve) {
      var input = document.createElement('input');
      input.type = 'file';
      input.accept = '.pdf';
      input.multiple = !!multiple;
      input.addEventListener('change', function () {
        if (input.files && input.files.length) resolve(Array.prototype.slice.call(input.files));
      });
      input.click();
    });
  }

  function saveOutput(bytes, defaultName) {
    if (desktop) {
      return kw.save({ filters: PDF_FILTERS, title: '保存 PDF', defaultPath: defaultName }).then(function (path) {
        if (!path) return null;
        return kw.invoke('kwSR_pdf_write_b64', { path: path, data: bytesToBase64(bytes) }).then(function () { return path; });
      });
    }
    var url = URL.createObjectURL(new Blob([bytes], { type: 'application/pdf' }));
    var a = document.createElement('a');
    a.href = url;
    a.download = defaultName;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 3000);
    return Promise.resolve(defaultName);
  }

  function isPdfName(name) { return /\.pdf$/i.test(name); }

  // Drops keep only PDF names; none left is an error toast.
  function handOver(refs, name, onFiles) {
    var pdfs = refs.filter(function (r) { return isPdfName(name(r)); });
    if (pdfs.length) onFiles(pdfs);
    else toast('请拖入 PDF 文件', true);
  }

  // The desktop shell takes file drops itself and reports the dropped paths
  // with the drop point as the window event "kw-file-drop" {paths, x, y}; the
  // zone under that point gets them.
  var dropZones = [];
  window.addEventListener('kw-file-drop', function (e) {
    var d = e.detail || {};
    var hit = document.elementFromPoint(Number(d.x) || 0, Number(d.y) || 0);
    dropZones.forEach(function (z) { z.zone.classList.remove('drag'); });
    var entry = dropZones.filter(function (z) { return hit && z.zone.contains(hit); })[0];
    if (entry) handOver((d.paths || []).map(String), displayName, entry.onFiles);
  });

  function bindDrop(zone, onFiles, multiple) {
    dropZones.push({ zone: zone, onFiles: onFiles });
    ['dragenter', 'dragover'].forEach(function (type) {
      zone.addEventListener(type, function (e) { e.preventDefault(); zone.classList.add('drag'); });
    });
    ['dragleave', 'drop'].forEach(function (type) {
      zone.addEventListener(type, function (e) { e.preventDefault(); zone.classList.remove('drag'); });
    });
    zone.addEventListener('drop', function (e) {
      var files = Array.prototype.slice.call((e.dataTransfer && e.dataTransfer.files) || []);
      handOver(files, function (f) { return f.name; }, onFiles);
    });
    zone.addEventListener('click', function () {
      pickFiles(multiple).then(function (answer) {
        var list = answer == null ? [] : Array.isArray(answer) ? answer : [answer];
        if (list.length) onFiles(list);
      }, function (e) { toast(failureText(e), true); });
    });
  }

  // ---------- navigation ----------
  function switchTab(name) {
    document.querySelectorAll('.snav').forEach(function (b) {
      b.classList.toggle('active', b.dataset.tab === name);
    });
    document.querySelectorAll('.pane').forEach(function (p) {
      p.classList.toggle('active', p.id === 'pane-' + name);
    });
    if (name === 'account') refreshAccount();
  }

  // ---------- reader ----------
  function loadReader(refs) {
    var ref = refs[0];
    setReaderStatus('正在读取文件…');
    return readFileBytes(ref).then(function (bytes) {
      if (!bytes.length) throw new Error('文件为空');
      return passwords.retry(function (pw) { return engine.parse(bytes, pw); }, displayName(ref)).then(function (opened) {
        return { bytes: bytes, info: opened.value, password: opened.password };
      });
    }).then(function (loaded) {
      var bytes = loaded.bytes;
      var info = loaded.info;
      readerPdf = bytes;
      readerPassword = loaded.password;
      readerInfo = info;
      readerPage = 0;
      var s = Number($('r-scale').value);
      readerScale = isNaN(s) ? 1 : s;
      $('reader-name').textContent = displayName(ref);
      $('reader-meta').textContent = '共 ' + info.pages + ' 页 · ' + fmtSize(bytes.length) +
        (info.title ? ' · 标题：' + info.title : '');
      $('reader-card').classList.remove('hidden');
      setReaderStatus('✅ 解析成功：' + info.pages + ' 页');
      drawReaderPage();
    }).catch(function (e) {
      setReaderStatus('打开失败：' + failureText(e), true);
    });
  }

  function paintRenderFailure(canvas, message) {
    var ctx = canvas.getContext('2d');
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.font = '14px sans-serif';
    ctx.fillStyle = '#888';
    ctx.fillText('渲染失败：' + message, 12, 24);
    $('r-engine').textContent = '';
  }

  function drawReaderPage() {
    if (!readerPdf) return;
    var seq = ++readerDrawSeq;
    var canvas = $('reader-canvas');
    $('r-page-ind').textContent = (readerPage + 1) + ' / ' + readerInfo.pages;
    var page = (readerInfo.page_list || [])[readerPage];
    var text = page && typeof page.text === 'string' ? page.text : '';
    $('reader-text').textContent = text.trim() ? text : NO_TEXT;
    var png;
    try {
      png = engine.render(readerPdf, readerPage, readerScale, readerPassword);
    } catch (e) {
      paintRenderFailure(canvas, failureText(e));
      return;
    }
    var url = URL.createObjectURL(new Blob([png], { type: 'image/png' }));
    var img = new Image();
    img.onload = function () {
      URL.revokeObjectURL(url);
      if (seq !== readerDrawSeq) return; // a later page turn owns the canvas
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      var ctx = canvas.getContext('2d');
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.drawImage(img, 0, 0);
      $('r-engine').textContent = '纯自研渲染内核';
    };
    img.onerror = function () {
      URL.revokeObjectURL(url);
      if (seq === readerDrawSeq) paintRenderFailure(canvas, '图像无法解码');
    };
    img.src = url;
  }

  function turnPage(delta) {
    if (!readerPdf) return;
    var next = readerPage + delta;
    if (next < 0 || next > readerInfo.pages - 1) return;
    readerPage = next;
    drawReaderPage();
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
        itemButton('↑', '上移', 'up', function () { if (i > 0) swapMerge(i, i - 1); }),
        itemButton('↓', '下移', 'down', function () { if (i < mergeFiles.length - 1) swapMerge(i, i + 1); }),
        itemButton('✕', '移除', 'del', function () { mergeFiles.splice(i, 1); drawMergeList(); }));
      list.appendChild(li);
    });
  }

  function itemButton(label, tip, cls, onClick) {
    var b = document.createElement('button');
    b.type = 'button';
    b.className = 'fi-btn ' + cls;
    b.textContent = label;
    b.title = tip;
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
        return readFileBytes(ref).then(function (bytes) {
          mergeFiles.push({ bytes: bytes, name: displayName(ref), size: bytes.length, password: '' });
          added++;
        });
      });
    });
    return chain.then(function () {
      setStatus(status, '已添加 ' + added + ' 个文件，共 ' + mergeFiles.length + ' 个', 'ok');
    }, function (e) {
      setStatus(status, '读取失败：' + failureText(e), 'err');
    }).then(drawMergeList);
  }

  function runMerge() {
    var status = $('merge-status');
    if (mergeFiles.length < 2) {
      toast('至少选择 2 个 PDF 文件', true);
      return Promise.resolve();
    }
    setStatus(status, '正在合并…（纯自研内核）');
    var files = mergeFiles.slice();
    return mergeWithPasswords(files).then(function (out) {
      return saveOutput(out, 'merged_' + Date.now() + '.pdf').then(function (where) {
        if (where == null) setCancelled(status);
        else setStatus(status, '✅ 合并完成：' + fmtSize(out.length) + ' → ' + where, 'ok');
      });
    }).catch(function (e) {
      setStatus(status, '合并失败：' + failureText(e), 'err');
    });
  }

  // A file that needs a password is asked for it (again, when wrong) and the
  // merge runs again; cancelling ends the merge with the engine's message.
  function mergeWithPasswords(files) {
    return Promise.resolve().then(function () {
      return engine.merge(files.map(function (f) { return f.bytes; }), files.map(function (f) { return f.password; }));
    }).catch(function (e) {
      var index = passwords.fileNeedingPassword(e);
      if (!index) throw e;
      var file = files[index - 1];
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
    return readFileBytes(ref).then(function (bytes) {
      return passwords.retry(function (pw) { return engine.parse(bytes, pw); }, displayName(ref)).then(function (opened) {
        return { bytes: bytes, info: opened.value, password: opened.password };
      });
    }).then(function (loaded) {
      var bytes = loaded.bytes;
      var info = loaded.info;
      splitPdf = bytes;
      splitPassword = loaded.password;
      splitInfo = info;
      var field = $('split-ranges');
      field.disabled = false;
      $('btn-split-run').disabled = false;
      field.value = '1-' + info.pages;
      field.placeholder = '共 ' + info.pages + ' 页，例如 1-' + Math.min(3, info.pages);
      setSplitStatus('✅ 已加载：共 ' + info.pages + ' 页 · ' + fmtSize(bytes.length) + ' · 请输入页范围');
    }).catch(function (e) {
      setSplitStatus('打开失败：' + failureText(e), true);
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
    if (!splitPdf) { toast('请先打开 PDF 文件', true); return Promise.resolve(); }
    var text = $('split-ranges').value;
    if (!text.trim()) { toast('请输入页范围', true); return Promise.resolve(); }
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
        var out = engine.split(bytes, r.start, r.end, password);
        return saveOutput(out, 'split_p' + r.start + '-' + r.end + '.pdf').then(function (where) {
          if (where != null) saved++;
        });
      });
    });
    return chain.then(function () {
      if (saved > 0) setStatus(status, '✅ 拆分完成：共 ' + saved + ' 个文件', 'ok');
      else setCancelled(status);
    }, function (e) {
      setStatus(status, '拆分失败：' + failureText(e), 'err');
    });
  }

  // ---------- account ----------
  function api(action, params) {
    var body = new URLSearchParams(params || {});
    body.delete('action');
    body.append('action', action);
    return fetch(site.accountOrigin + '/api/index.php', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: body.toString(),
      credentials: 'include',
    }).then(function (res) { return res.json(); }).then(function (reply) {
      if (reply && reply.ok === true) return reply;
      throw new Error((reply && reply.msg) || '请求失败');
    });
  }

  function firstChar(name) {
    return Array.from(name || 'Tamsik')[0];
  }

  function setUser(user) {
    currentUser = user || null;
    $('ac-logged').classList.toggle('hidden', !currentUser);
    $('ac-login-card').classList.toggle('hidden', !!currentUser);
    if (currentUser) {
      var name = currentUser.username == null ? '' : String(currentUser.username);
      $('ac-username').textContent = name;
      $('ac-email').textContent = currentUser.email ? String(currentUser.email) : '';
      $('ac-avatar').textContent = firstChar(name);
      $('sa-avatar').textContent = firstChar(name);
      $('sa-name').textContent = name;
      $('sa-sub').textContent = '已登录 · Tamsik账号';
    } else {
      $('sa-avatar').textContent = '未';
      $('sa-name').textContent = '未登录';
      $('sa-sub').textContent = '点击登录Tamsik账号';
    }
  }

  function refreshAccount() {
    return api('me').then(function (reply) { setUser(reply.user || null); }, function () { setUser(null); });
  }

  function login() {
    var err = $('login-err');
    err.textContent = '';
    var account = $('login-account').value.trim();
    var password = $('login-pwd').value;
    if (!account || !password) { err.textContent = '请输入账号和密码'; return; }
    api('login', { username: account, password: password }).then(function (reply) {
      setUser(reply.user || null);
      err.textContent = '登录成功';
      $('login-account').value = '';
      $('login-pwd').value = '';
    }, function (e) { err.textContent = failureText(e); });
  }

  function register() {
    var err = $('reg-err');
    err.textContent = '';
    var username = $('reg-username').value.trim();
    var email = $('reg-email').value.trim().toLowerCase();
    var code = $('reg-code').value.trim();
    var password = $('reg-pwd').value;
    if (!username || !email || !code || !password) { err.textContent = '请填写完整信息'; return; }
    api('register', { username: username, password: password, email: email, code: code }).then(function (reply) {
      setUser(reply.user || null);
      err.textContent = '注册成功';
    }, function (e) { err.textContent = failureText(e); });
  }

  function sendCode() {
    var err = $('reg-err');
    var btn = $('btn-send-code');
    var email = $('reg-email').value.trim().toLowerCase();
    if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) { err.textContent = '请先输入正确的邮箱'; return; }
    btn.disabled = true;
    btn.textContent = '发送中…';
    api('send_code', { email: email, purpose: 'register' }).then(function () {
      err.textContent = '验证码已发送到邮箱';
      var left = 60;
      clearInterval(codeTimer);
      codeTimer = setInterval(function () {
        left -= 1;
        if (left <= 0) {
          clearInterval(codeTimer);
          btn.disabled = false;
          btn.textContent = '发送验证码';
        } else {
          btn.textContent = left + 's';
        }
      }, 1000);
    }, function (e) {
      err.textContent = failureText(e);
      btn.disabled = false;
      btn.textContent = '发送验证码';
    });
  }

  function logout() {
    api('logout').catch(function () {}).then(function () {
      setUser(null);
      toast('已退出登录');
    });
  }

  function switchAccountMode(mode) {
    document.querySelectorAll('.actab').forEach(function (t) {
      t.classList.toggle('active', t.dataset.mode === mode);
    });
    $('form-login').classList.toggle('hidden', mode !== 'login');
    $('form-register').classList.toggle('hidden', mode !== 'register');
  }

  // ---------- wiring ----------
  function siteName(url) {
    try { return new URL(url).hostname.replace(/^www\./i, '').toUpperCase(); } catch (e) { return ''; }
  }

  function wireLinks() {
    var base = site.siteUrl;
    $('tb-back').href = base;
    ['foot-site', 'about-site'].forEach(function (id) {
      $(id).href = base;
      $(id).textContent = siteName(base);
    });
    try { $('about-feedback').href = new URL($('about-feedback').dataset.path, base).href; } catch (e) { /* no site set */ }
    if (!desktop) return;
    document.querySelectorAll('a.ext').forEach(function (a) {
      a.addEventListener('click', function (e) {
        e.preventDefault();
        kw.invoke('kwSR_open_external', { url: a.href }).catch(function () {});
      });
    });
  }

  function wireWindow() {
    if (!desktop) { $('tb-win').classList.add('hidden'); return; }
    [['btn-min', 'kwSR_window_minimize'], ['btn-max', 'kwSR_window_toggle_maximize'], ['btn-close', 'kwSR_window_close']]
      .forEach(function (pair) {
        $(pair[0]).addEventListener('click', function () { kw.invoke(pair[1], {}).catch(function () {}); });
      });
  }

  function isField(el) {
    if (!el) return false;
    var tag = el.tagName;
    return tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA' || el.isContentEditable;
  }

  function wire() {
    wireLinks();
    wireWindow();
    document.querySelectorAll('.snav').forEach(function (b) {
      b.addEventListener('click', function () { switchTab(b.dataset.tab); });
    });
    $('side-account').addEventListener('click', function () { switchTab('account'); });
    $('side-account').addEventListener('keydown', function (e) {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); switchTab('account'); }
    });

    bindDrop($('reader-drop'), loadReader, false);
    bindDrop($('merge-drop'), addMergeFiles, true);
    bindDrop($('split-drop'), loadSplit, false);
    // A file dropped outside a zone must not replace the page.
    ['dragover', 'drop'].forEach(function (type) {
      window.addEventListener(type, function (e) { e.preventDefault(); });
    });

    $('r-prev').addEventListener('click', function () { turnPage(-1); });
    $('r-next').addEventListener('click', function () { turnPage(1); });
    $('r-scale').addEventListener('change', function () {
      var s = Number($('r-scale').value);
      readerScale = isNaN(s) ? 1 : s;
      drawReaderPage();
    });
    document.addEventListener('keydown', function (e) {
      if (!$('pane-reader').classList.contains('active') || isField(document.activeElement)) return;
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      var delta = { ArrowLeft: -1, PageUp: -1, ArrowRight: 1, PageDown: 1 }[e.key];
      if (!delta) return;
      e.preventDefault();
      turnPage(delta);
    });

    $('btn-merge-run').addEventListener('click', runMerge);
    $('btn-merge-clear').addEventListener('click', function () {
      mergeFiles = [];
      drawMergeList();
      setStatus($('merge-status'), '');
    });

    $('btn-split-run').addEventListener('click', runSplit);

    document.querySelectorAll('.actab').forEach(function (t) {
      t.addEventListener('click', function () { switchAccountMode(t.dataset.mode); });
    });
    $('btn-login').addEventListener('click', login);
    $('btn-register').addEventListener('click', register);
    $('btn-send-code').addEventListener('click', sendCode);
    $('btn-logout').addEventListener('click', logout);
    $('form-login').addEventListener('submit', function (e) { e.preventDefault(); login(); });
    $('form-register').addEventListener('submit', function (e) { e.preventDefault(); register(); });
  }

  function start() {
    $('foot-year').textContent = '© ' + new Date().getFullYear();
    $('tb-ver-num').textContent = APP_VERSION;
    $('ab-ver-num').textContent = APP_VERSION;
    drawMergeList();
    var hint = desktop ? '（桌面版 · 原生桥接）' : '（网页版 · WASM 内核）';
    setReaderStatus('正在加载纯自研 PDF 内核' + hint + '…');
    setSplitStatus('');
    setStatus($('merge-status'), '');
    engine.init('zoror.wasm').then(function () {
      setReaderStatus('✅ 内核就绪' + hint + '，请选择 PDF 文件');
    }, function (e) {
      setReaderStatus('内核加载失败：' + failureText(e), true);
    });
    refreshAccount().catch(function () {});
  }

  // What the encrypt pane (encrypt_pane.js) shares with the other workflows.
  window.__kwPage = {
    bindDrop: bindDrop, readFileBytes: readFileBytes, saveOutput: saveOutput, displayName: displayName,
    setStatus: setStatus, setCancelled: setCancelled, toast: toast, fmtSize: fmtSize, failureText: failureText
  };

  wire();
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
