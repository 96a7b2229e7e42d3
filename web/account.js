// Account pane: sign-in, registration with a mailed code, and sign-out
// against the maker's account service. Network failures are shown in plain
// words, never as the browser's own text.
(function () {
  'use strict';

  var app = window.__kwapp;
  var $ = app.$;
  var site = app.site;
  var currentUser = null;
  var codeTimer = 0;

  function api(action, params) {
    var body = new URLSearchParams(params || {});
    body.delete('action');
    body.append('action', action);
    return fetch(site.accountOrigin + '/api/index.php', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: body.toString(),
      credentials: 'include',
    }).then(function (res) {
      return res.json().catch(function () { throw new Error('账号服务暂时不可用，请稍后再试'); });
    }, function (e) {
      throw app.isNetworkFailure(e) ? new Error('无法连接账号服务，请检查网络') : e;
    }).then(function (reply) {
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
    }, function (e) { err.textContent = app.failureText(e); });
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
    }, function (e) { err.textContent = app.failureText(e); });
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
      err.textContent = app.failureText(e);
      btn.disabled = false;
      btn.textContent = '发送验证码';
    });
  }

  function logout() {
    api('logout').catch(function () {}).then(function () {
      setUser(null);
      app.toast('已退出登录');
    });
  }

  function switchAccountMode(mode) {
    document.querySelectorAll('.actab').forEach(function (t) {
      t.classList.toggle('active', t.dataset.mode === mode);
    });
    $('form-login').classList.toggle('hidden', mode !== 'login');
    $('form-register').classList.toggle('hidden', mode !== 'register');
  }

  app.panes.account = {
    bind: function () {
      document.querySelectorAll('.actab').forEach(function (t) {
        t.addEventListener('click', function () { switchAccountMode(t.dataset.mode); });
      });
      $('btn-login').addEventListener('click', login);
      $('btn-register').addEventListener('click', register);
      $('btn-send-code').addEventListener('click', sendCode);
      $('btn-logout').addEventListener('click', logout);
      $('form-login').addEventListener('submit', function (e) { e.preventDefault(); login(); });
      $('form-register').addEventListener('submit', function (e) { e.preventDefault(); register(); });
    },
    start: function () { refreshAccount().catch(function () {}); },
    shown: function (name) { if (name === 'account') refreshAccount(); },
  };
})();
