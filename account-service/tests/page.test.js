// The page's account pane in headless chromium against the real service:
// register with the mailed code, reload, sign out, sign in by e-mail. The
// page is served on its own loopback origin, which the service lists.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { WEB, listen, tap, screenshot } = require('../../web/tests/harness.js');
const { createServer } = require(path.join(WEB, 'serve.js'));
const { bundleBridge } = require(path.join(WEB, 'tools', 'bundle.js'));
const { chromium } = require(require.resolve('playwright-core', { paths: [WEB] }));
const { startSmtpSink, startService } = require('./support.js');

test('account pane against the account service', async (t) => {
  const pageServer = createServer(WEB);
  const pageOrigin = `http://127.0.0.1:${await listen(pageServer)}`;
  const sink = await startSmtpSink();
  const service = await startService({ settings: { page_origins: pageOrigin, smtp_port: String(sink.port) } });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zoror-account-page-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1180, height: 780 },
  });
  t.after(async () => {
    await context.close();
    pageServer.close();
    await service.stop();
    await sink.stop();
    fs.rmSync(profile, { recursive: true, force: true });
  });
  const bridge = bundleBridge({ accountOrigin: service.origin });
  await context.route(`${pageOrigin}/assets/bridge.js`, (route) =>
    route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body: bridge }));
  const page = context.pages()[0] || await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));

  const text = (sel) => page.$eval(sel, (el) => el.textContent);
  const waitText = (sel, want) => page.waitForFunction(([s, w]) => document.querySelector(s).textContent === w, [sel, want]);
  const signedInAs = () => page.$eval('#ac-logged', (el) => !el.classList.contains('hidden'))
    .then(async (shown) => (shown ? [await text('#ac-username'), await text('#ac-email')] : null));
  const sidebar = async () => [await text('#sa-avatar'), await text('#sa-name'), await text('#sa-sub')];
  const fill = async (pairs) => { for (const [sel, v] of Object.entries(pairs)) await page.fill(sel, v); };
  // Loads the page and shows the pane; both ask "me", and both answers are in
  // once the network is quiet.
  const openAccount = async () => {
    await page.goto(`${pageOrigin}/index.html`);
    await tap(page, '.snav[data-tab=account]');
    await page.waitForLoadState('networkidle');
  };

  await openAccount();
  await waitText('#sa-name', '未登录');

  await t.test('register with the mailed code', async () => {
    await tap(page, '.actab[data-mode=register]');
    await fill({ '#reg-email': ' Lin@Example.COM ' });
    await tap(page, '#btn-send-code');
    await waitText('#reg-err', '验证码已发送到邮箱');
    const code = await sink.nextCode('lin@example.com');
    assert.match(code, /^\d{6}$/);

    // The service's own refusals reach the form's message slot.
    await fill({ '#reg-username': 'l', '#reg-code': code, '#reg-pwd': 'secret1' });
    await tap(page, '#btn-register');
    await waitText('#reg-err', '用户名须为 2-20 位字母、数字或下划线');
    await fill({ '#reg-username': 'lin_2', '#reg-pwd': '12345' });
    await tap(page, '#btn-register');
    await waitText('#reg-err', '密码须为 6-128 位');

    await fill({ '#reg-pwd': 'secret1' });
    await tap(page, '#btn-register');
    await waitText('#reg-err', '注册成功');
    assert.deepEqual(await signedInAs(), ['lin_2', 'lin@example.com']);
    assert.deepEqual(await sidebar(), ['l', 'lin_2', '已登录 · Tamsik账号']);
  });

  await t.test('"me" after a reload shows the user; the cookie is not visible to script', async () => {
    await openAccount();
    await waitText('#sa-name', 'lin_2');
    assert.deepEqual(await signedInAs(), ['lin_2', 'lin@example.com']);
    assert.equal(await page.evaluate(() => document.cookie), '');
    await screenshot(page, 'account-service-signed-in');
  });

  await t.test('sign out, then a reload stays signed out', async () => {
    await tap(page, '#btn-logout');
    await waitText('#toast', '已退出登录');
    assert.equal(await signedInAs(), null);
    await openAccount();
    assert.deepEqual(await sidebar(), ['未', '未登录', '点击登录Tamsik账号']);
    assert.equal(await signedInAs(), null);
  });

  await t.test('sign in by e-mail; a wrong password shows the service message', async () => {
    await tap(page, '.actab[data-mode=login]');
    await fill({ '#login-account': 'lin@example.com', '#login-pwd': 'wrong-one' });
    await tap(page, '#btn-login');
    await waitText('#login-err', '账号或密码错误');
    await fill({ '#login-account': ' LIN@example.com ', '#login-pwd': 'secret1' });
    await tap(page, '#btn-login');
    await waitText('#login-err', '登录成功');
    assert.deepEqual(await signedInAs(), ['lin_2', 'lin@example.com']);
    await openAccount();
    await waitText('#sa-name', 'lin_2');
  });

  assert.deepEqual(errors, []);
});
