// Password prompt for encrypted files: window.__kwPassword.retry(attempt)
// runs attempt('') (a value or a promise) and, while the engine answers "需要密码", asks for a
// password with a small dialog and runs attempt(password) again; a wrong one
// says "密码错误" and asks again. Resolves { value, password }, or rejects
// with the engine's failure when the dialog is cancelled. The password is
// handed back to the caller only: nothing is stored here.
(function () {
  'use strict';

  var NEEDED = '需要密码';
  var WRONG = '密码错误';

  function messageOf(e) { return e && e.message ? e.message : String(e); }
  // A merge names the file before the engine's message ("第 2 个文件无法解析: 需要密码").
  function endsWith(e, text) { var m = messageOf(e); return m === text || m.slice(-(text.length + 2)) === ': ' + text; }

  // SASLprep as AES-256 files want their passwords: non-ASCII spaces become
  // U+0020, characters commonly mapped to nothing go, then NFKC.
  var SPACES = /[\u00A0\u1680\u2000-\u200B\u202F\u205F\u3000]/g;
  var NOTHING = /[\u00AD\u034F\u1806\u180B-\u180D\u200C\u200D\u2060\uFE00-\uFE0F\uFEFF]/g;
  function prepare(password) {
    return String(password).replace(SPACES, ' ').replace(NOTHING, '').normalize('NFKC');
  }

  var dialog = null;

  function build() {
    var back = document.createElement('div');
    back.id = 'pw-dialog';
    back.className = 'pw-backdrop hidden';
    back.innerHTML =
      '<form class="pw-box glass" role="dialog" aria-modal="true" aria-labelledby="pw-title">' +
      '<div id="pw-title" class="card-title">此文件受密码保护，请输入密码</div>' +
      '<div id="pw-file" class="pw-file"></div>' +
      '<input id="pw-input" class="input" type="password" autocomplete="off" aria-labelledby="pw-title">' +
      '<div id="pw-error" class="pw-error" role="alert"></div>' +
      '<div class="pw-actions"><button id="pw-cancel" class="btn gray" type="button">取消</button>' +
      '<button id="pw-ok" class="btn" type="submit">确定</button></div></form>';
    document.body.appendChild(back);
    return back;
  }

  // Shows the dialog; resolves the entered password, or null on 取消/Escape.
  function ask(fileName, error) {
    dialog = dialog || build();
    var input = dialog.querySelector('#pw-input');
    dialog.querySelector('#pw-file').textContent = fileName || '';
    dialog.querySelector('#pw-error').textContent = error || '';
    input.value = '';
    dialog.classList.remove('hidden');
    input.focus();
    return new Promise(function (resolve) {
      var form = dialog.querySelector('form');
      function done(value) {
        dialog.classList.add('hidden');
        input.value = '';
        form.removeEventListener('submit', onOk);
        dialog.querySelector('#pw-cancel').removeEventListener('click', onCancel);
        dialog.removeEventListener('keydown', onKey);
        resolve(value);
      }
      function onOk(e) { e.preventDefault(); done(input.value); }
      function onCancel() { done(null); }
      function onKey(e) { if (e.key === 'Escape') done(null); }
      form.addEventListener('submit', onOk);
      dialog.querySelector('#pw-cancel').addEventListener('click', onCancel);
      dialog.addEventListener('keydown', onKey);
    });
  }

  // attempt may answer a value or a promise (the engine runs in a worker).
  // A wrong password is tried once more in its prepared form, which files
  // written to the standard hold (others keep the characters as typed).
  function retry(attempt, fileName, password) {
    var typed = password || '';
    function tryWith(pw) {
      return Promise.resolve().then(function () { return attempt(pw); })
        .then(function (value) { return { value: value, password: pw }; });
    }
    return tryWith(typed).catch(function (e) {
      var prepared = prepare(typed);
      if (!endsWith(e, WRONG) || prepared === typed) throw e;
      return tryWith(prepared).catch(function () { throw e; });
    }).catch(function (e) {
      return afterFailure(e, attempt, fileName);
    });
  }

  // For a first attempt the caller already made: asks when `e` is
  // "需要密码" or "密码错误", else rejects with it.
  function afterFailure(e, attempt, fileName) {
    var wrong = endsWith(e, WRONG);
    if (!endsWith(e, NEEDED) && !wrong) return Promise.reject(e);
    return ask(fileName, wrong ? WRONG : '').then(function (entered) {
      if (entered === null) throw e;
      return retry(attempt, fileName, entered);
    });
  }

  window.__kwPassword = {
    retry: retry,
    afterFailure: afterFailure,
    ask: ask,
    prepare: prepare,
    // For a merge: the 1-based index of the file whose password is needed or wrong, else 0.
    fileNeedingPassword: function (e) {
      if (!endsWith(e, NEEDED) && !endsWith(e, WRONG)) return 0;
      var m = /^第 (\d+) 个文件无法解析: /.exec(messageOf(e));
      return m ? Number(m[1]) : 0;
    },
    wrong: function (e) { return endsWith(e, WRONG); }
  };
})();
