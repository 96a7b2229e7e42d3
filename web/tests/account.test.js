// The account pane against a local account service, with a controlled clock
// for the send-code countdown and the toast.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { tap, startPage, screenshot } = require('./harness.js');
const { startAccountService } = require('./account_service.js');

test('account pane', async (t) => {
  const service = await startAccountService();
  const env = await startPage({ accountOrigin: service.origin });
  service.state.pageOrigin = env.origin;
  const { page } = env;
  t.after(async () => { await env.close(); await service.stop(); });
  await page.clock.install();
  await env.open();
  await tap(page, '.snav[data-tab=account]');

  const text = (sel) => page.$eval(sel, (el) => el.textContent);
  const shown = (sel) => page.$eval(sel, (el) => !el.classList.contains('hidden'));
  const actions = () => service.requests.map((r) => r.params.action);
  // Polls in real time: page.waitForFunction would wait on the paused clock.
  const until = async (fn, arg) => {
    for (let i = 0; i < 200; i++) {
      if (await page.evaluate(fn, arg)) return;
      await new Promise((r) => setTimeout(r, 25));
    }
    throw new Error('condition not reached: ' + fn);
  };
  const pause = async () => page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
  const fill = async (pairs) => { for (const [sel, v] of Object.entries(pairs)) await page.fill(sel, v); };

  await t.test('start-up and pane switch ask "me"; signed out', async () => {
    for (let i = 0; i < 200 && service.requests.length < 2; i++) await new Promise((r) => setTimeout(r, 25));
    assert.deepEqual(actions(), ['me', 'me']);
    assert.deepEqual(service.requests[0], { params: { action: 'me' }, contentType: 'application/x-www-form-urlencoded', origin: env.origin, signedIn: false });
    assert.equal(await shown('#ac-logged'), false);
    assert.equal(await shown('#ac-login-card'), true);
  });

  await t.test('sign-in guards and service failures land in #login-err', async () => {
    const cases = [
      [{ '#login-account': 'someone', '#login-pwd': '' }, null, '请输入账号和密码', false],
      [{ '#login-account': '   ', '#login-pwd': 'x' }, null, '请输入账号和密码', false],
      [{ '#login-account': 'someone', '#login-pwd': 'x' }, { ok: false }, '请求失败', true],
      [{ '#login-account': 'someone', '#login-pwd': 'x' }, { ok: false, msg: '' }, '请求失败', true],
      [{ '#login-account': 'someone', '#login-pwd': 'x' }, null, '账号或密码错误', true],
    ];
    for (const [fields, nextReply, want, sent] of cases) {
      const before = service.requests.length;
      service.state.nextReply = nextReply;
      await fill(fields);
      await tap(page, '#btn-login');
      await page.waitForFunction((w) => document.querySelector('#login-err').textContent === w, want);
      assert.equal(service.requests.length - before, sent ? 1 : 0, want);
    }
  });

  await t.test('send code: address check, lower-case, 60-second countdown', async () => {
    await tap(page, '.actab[data-mode=register]');
    assert.deepEqual([await shown('#form-login'), await shown('#form-register')], [false, true]);
    for (const bad of ['a@b', 'a b@c.d', '@qq.com', 'a@b.', '']) {
      const before = service.requests.length;
      await page.fill('#reg-email', bad);
      await tap(page, '#btn-send-code');
      assert.equal(await text('#reg-err'), '请先输入正确的邮箱', bad);
      assert.equal(service.requests.length, before, bad);
    }
    service.state.nextReply = { ok: false, msg: '发送太频繁' };
    await page.fill('#reg-email', 'x@qq.com');
    await tap(page, '#btn-send-code');
    await page.waitForFunction(() => document.querySelector('#reg-err').textContent === '发送太频繁');
    assert.deepEqual(await page.$eval('#btn-send-code', (b) => [b.disabled, b.textContent]), [false, '发送验证码']);

    await pause();
    await page.fill('#reg-email', '  Zed@QQ.Com ');
    await tap(page, '#btn-send-code');
    await until(() => document.querySelector('#reg-err').textContent === '验证码已发送到邮箱');
    assert.deepEqual(service.requests.at(-1).params, { email: 'zed@qq.com', purpose: 'register', action: 'send_code' });
    const button = () => page.$eval('#btn-send-code', (b) => [b.disabled, b.textContent]);
    assert.deepEqual(await button(), [true, '发送中…']);
    await screenshot(page, 'wide-account-register');
    const ticks = [[1000, '59s'], [1000, '58s'], [57000, '1s'], [999, '1s']];
    for (const [ms, want] of ticks) {
      await page.clock.runFor(ms);
      assert.deepEqual(await button(), [true, want], `after +${ms}`);
    }
    await page.clock.runFor(1);
    assert.deepEqual(await button(), [false, '发送验证码']);
    await page.clock.resume();
  });

  await t.test('register: lower-cased e-mail, names shown as text, session survives reload', async () => {
    await fill({ '#reg-username': '', '#reg-code': '', '#reg-pwd': '' });
    await tap(page, '#btn-register');
    assert.equal(await text('#reg-err'), '请填写完整信息');
    // Messages stay when switching tabs.
    await tap(page, '.actab[data-mode=login]');
    await tap(page, '.actab[data-mode=register]');
    assert.equal(await text('#reg-err'), '请填写完整信息');

    await fill({ '#reg-username': '<b>Zed</b>', '#reg-email': 'ZED@QQ.COM', '#reg-code': ' 246810 ', '#reg-pwd': 'secret1' });
    await tap(page, '#btn-register');
    await page.waitForFunction(() => document.querySelector('#reg-err').textContent === '注册成功');
    assert.deepEqual(service.requests.at(-1).params,
      { username: '<b>Zed</b>', password: 'secret1', email: 'zed@qq.com', code: '246810', action: 'register' });
    const signedIn = async () => ({
      logged: await shown('#ac-logged'), card: await shown('#ac-login-card'),
      user: await text('#ac-username'), email: await text('#ac-email'), avatar: await text('#ac-avatar'),
      side: [await text('#sa-avatar'), await text('#sa-name'), await text('#sa-sub')],
      bold: await page.$$eval('#sidebar b, #pane-account b', (b) => b.length),
    });
    const want = { logged: true, card: false, user: '<b>Zed</b>', email: 'zed@qq.com', avatar: '<',
      side: ['<', '<b>Zed</b>', '已登录 · Tamsik账号'], bold: 0 };
    assert.deepEqual(await signedIn(), want);
    await screenshot(page, 'wide-account-signed-in');

    await env.open();
    await page.waitForFunction(() => document.querySelector('#sa-name').textContent !== '未登录');
    assert.equal(service.requests.at(-1).signedIn, true);
    await tap(page, '#side-account');
    assert.deepEqual(await signedIn(), want);
  });

  await t.test('sign out, sign in again by e-mail, sign out while the service is down', async () => {
    await tap(page, '#btn-logout');
    await page.waitForFunction(() => document.querySelector('#toast').textContent === '已退出登录');
    assert.deepEqual([await shown('#ac-logged'), await shown('#ac-login-card'), await text('#sa-avatar'), await text('#sa-name'), await text('#sa-sub')],
      [false, true, '未', '未登录', '点击登录Tamsik账号']);

    await tap(page, '.actab[data-mode=login]');
    await fill({ '#login-account': ' zed@qq.com ', '#login-pwd': 'secret1' });
    await tap(page, '#btn-login');
    await page.waitForFunction(() => document.querySelector('#login-err').textContent === '登录成功');
    assert.deepEqual(service.requests.at(-1).params, { username: 'zed@qq.com', password: 'secret1', action: 'login' });
    assert.deepEqual([await page.inputValue('#login-account'), await page.inputValue('#login-pwd'), await text('#sa-name')], ['', '', '<b>Zed</b>']);

    // A user without a name shows the brand's initial.
    service.state.nextReply = { ok: true, user: { username: '' } };
    await tap(page, '#side-account');
    await page.waitForFunction(() => document.querySelector('#ac-avatar').textContent === 'T');
    assert.equal(await text('#ac-email'), '');

    await service.stop();
    await tap(page, '#btn-logout');
    await page.waitForFunction(() => !document.querySelector('#ac-login-card').classList.contains('hidden'));
    assert.deepEqual([await text('#toast'), await text('#sa-name')], ['已退出登录', '未登录']);

    // The toast stays 3200 ms; a new toast restarts the time.
    await pause();
    await page.evaluate(() => document.querySelector('#btn-logout').click());
    await page.clock.runFor(3000);
    await page.evaluate(() => { document.querySelector('#toast').textContent = ''; document.querySelector('#btn-logout').click(); });
    await until(() => document.querySelector('#toast').textContent === '已退出登录');
    await page.clock.runFor(3199);
    assert.equal(await page.$eval('#toast', (el) => el.classList.contains('show')), true);
    await page.clock.runFor(1);
    assert.equal(await page.$eval('#toast', (el) => el.classList.contains('show')), false);
    await page.clock.resume();
    assert.deepEqual(await env.cspViolations(), []);
  });
});
