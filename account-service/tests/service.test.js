// The account service over real HTTP on loopback: every action's success and
// refusals, cookies, CORS, rate limits and code expiry (test clock), the SMTP
// exchange and its retries, and settings it refuses to start with. Runs on
// the backend named by ACCOUNT_TEST_BACKEND (SQLite or PostgreSQL).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startSmtpSink, startService, runRefused, request, sessionCookie, tempDir, query, dump, BACKEND } = require('./support.js');

const PAGE = 'http://page.test';
const DESKTOP = 'zoror://app';
const CHINESE = /^[\p{Script=Han}，、。0-9 -]+$/u;

async function waitFor(check, label, ms = 8000) {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 50))) if (check()) return;
  assert.fail(`waited in vain: ${typeof label === 'function' ? label() : label}`);
}

test('account service', async (t) => {
  const sink = await startSmtpSink();
  const service = await startService({
    testClock: true,
    settings: {
      page_origins: `${DESKTOP}, ${PAGE}`, client_address_header: 'X-Real-IP',
      smtp_port: String(sink.port), smtp_timeout_seconds: '1', mail_retry_seconds: '1',
    },
  });
  t.after(async () => { await service.stop(); await sink.stop(); });

  // Each part of the test uses its own client address, so that the
  // per-address limits of one part do not reach into the next.
  const call = (form, { ip = '10.0.0.1', cookie, origin = PAGE } = {}) => request(service.origin, {
    form, headers: { 'X-Real-IP': ip, ...(origin ? { Origin: origin } : {}), ...(cookie ? { Cookie: cookie } : {}) },
  });
  const expectReply = (reply, [status, ok, msg], label) => {
    assert.equal(reply.status, status, `${label}: ${reply.text}`);
    assert.equal(reply.json.ok, ok, label);
    assert.equal(reply.json.msg, msg, label);
    assert.match(reply.json.msg, CHINESE, label);
  };
  const codeFor = async (email, ip) => {
    const seen = sink.countFor(email);
    expectReply(await call({ email, purpose: 'register', action: 'send_code' }, { ip }), [200, true, '验证码已发送'], email);
    return sink.nextCode(email, seen);
  };
  const register = (username, email, code, ip, password = 'secret1') =>
    call({ username, password, email, code, action: 'register' }, { ip });

  await t.test('requests outside the five actions are refused in Chinese', async () => {
    const cases = [
      ['GET', '/api/index.php', {}, '', 405, '请求方式不支持'],
      ['PUT', '/api/index.php', {}, 'action=me', 405, '请求方式不支持'],
      ['POST', '/api/index.php', { 'Content-Type': 'application/x-www-form-urlencoded' }, 'action=drop', 400, '未知操作'],
      ['POST', '/api/index.php', { 'Content-Type': 'application/x-www-form-urlencoded' }, 'user=x', 400, '未知操作'],
      ['POST', '/api/index.php', { 'Content-Type': 'application/json' }, '{"action":"me"}', 415, '请求格式不正确'],
      ['POST', '/index.php', { 'Content-Type': 'application/x-www-form-urlencoded' }, 'action=me', 404, '接口不存在'],
      ['POST', '/api/index.php', { 'Content-Type': 'application/x-www-form-urlencoded' }, 'action=me&x=' + 'a'.repeat(20000), 413, '请求过大'],
      ['POST', '/api/index.php', { 'Content-Type': 'application/x-www-form-urlencoded', Origin: 'https://evil.test' }, 'action=logout', 403, '请求来源不被允许'],
    ];
    for (const [method, path, headers, body, status, msg] of cases) {
      const reply = await request(service.origin, { method, path, headers, body });
      assert.deepEqual([reply.status, reply.json], [status, { ok: false, msg, user: null }], `${method} ${path} ${body.slice(0, 30)}`);
      assert.equal(reply.headers['set-cookie'], undefined);
    }
  });

  await t.test('CORS: credentials only for the listed origins, echoed, never a wildcard', async () => {
    const preflight = (origin, method = 'POST') => request(service.origin, {
      method: 'OPTIONS', headers: { Origin: origin, 'Access-Control-Request-Method': method, 'Access-Control-Request-Headers': 'content-type' },
    });
    for (const origin of [PAGE, DESKTOP]) {
      const reply = await preflight(origin);
      assert.equal(reply.status, 204, origin);
      assert.deepEqual([reply.headers['access-control-allow-origin'], reply.headers['access-control-allow-credentials'],
        reply.headers['access-control-allow-methods'], reply.headers['access-control-allow-headers'], reply.headers.vary],
      [origin, 'true', 'POST', 'Content-Type', 'Origin'], origin);
      const post = await call({ action: 'me' }, { origin });
      assert.deepEqual([post.headers['access-control-allow-origin'], post.headers['access-control-allow-credentials']], [origin, 'true']);
    }
    const refused = [['https://evil.test', 'POST'], [`${PAGE}:8080`, 'POST'], ['null', 'POST'], [PAGE, 'DELETE'], ['*', 'POST']];
    for (const [origin, method] of refused) {
      const reply = await preflight(origin, method);
      assert.equal(reply.status, 403, `${origin} ${method}`);
      assert.equal(reply.headers['access-control-allow-origin'], undefined, `${origin} ${method}`);
    }
    // Without Origin (not a browser) the action runs, with no CORS headers.
    const plain = await call({ action: 'me' }, { origin: null });
    assert.deepEqual([plain.json.ok, plain.headers['access-control-allow-origin']], [true, undefined]);
  });

  await t.test('send_code: address checks, the mail, resend interval', async () => {
    const ip = '10.0.1.1';
    const cases = [
      [{ email: 'a@qq.com', purpose: 'reset' }, '不支持的验证码用途'],
      [{ email: 'a@qq.com' }, '不支持的验证码用途'],
      ...['', 'a@b', 'a b@c.d', '@qq.com', 'a@b.', 'a@@b.cn', 'a..b@qq.com', 'x@y.cn>\r\nRCPT TO:<z@w.cn', '张三@qq.com', 'a@-b.cn']
        .map((email) => [{ email, purpose: 'register' }, '邮箱格式不正确']),
    ];
    for (const [form, msg] of cases) {
      expectReply(await call({ ...form, action: 'send_code' }, { ip }), [200, false, msg], JSON.stringify(form));
    }
    assert.equal(sink.messages.length, 0);

    const reply = await call({ email: '  New@QQ.com ', purpose: 'register', action: 'send_code' }, { ip });
    expectReply(reply, [200, true, '验证码已发送'], 'send');
    await sink.nextCode('new@qq.com');
    const mail = sink.last('new@qq.com');
    assert.equal(mail.from, 'MAIL FROM:<no-reply@tamsik.test>');
    assert.match(mail.head, /^To: <new@qq\.com>$/m);
    assert.equal(mail.subject, 'TamsikPDF 注册验证码');
    assert.match(mail.text, /注册验证码是 \d{6}，10 分钟内有效/);

    expectReply(await call({ email: 'new@qq.com', purpose: 'register', action: 'send_code' }, { ip }), [429, false, '发送太频繁，请稍后再试'], 'again');
    service.advance(61);
    const first = sink.codeFor('new@qq.com');
    const second = await codeFor('new@qq.com', ip);
    // The newer code replaces the older one.
    if (first !== second) expectReply(await register('first_code', 'new@qq.com', first, ip), [200, false, '验证码错误或已过期'], 'old code');
  });

  await t.test('register: the rules, the code, single use, taken names', async () => {
    const ip = '10.0.2.1';
    const code = await codeFor('zed@qq.com', ip);
    const cases = [
      [['', 'zed@qq.com', code], '请填写完整信息'],
      [['zed', 'zed@qq.com', ''], '请填写完整信息'],
      [['zed', 'zed@qq.com', code, ''], '请填写完整信息'],
      [['z', 'zed@qq.com', code], '用户名须为 2-20 位字母、数字或下划线'],
      [['z'.repeat(21), 'zed@qq.com', code], '用户名须为 2-20 位字母、数字或下划线'],
      [['ze-d', 'zed@qq.com', code], '用户名须为 2-20 位字母、数字或下划线'],
      [['张三', 'zed@qq.com', code], '用户名须为 2-20 位字母、数字或下划线'],
      [['<b>zed</b>', 'zed@qq.com', code], '用户名须为 2-20 位字母、数字或下划线'],
      [['zed', 'zed@qq.com', code, '12345'], '密码须为 6-128 位'],
      [['zed', 'zed@qq.com', code, 'x'.repeat(129)], '密码须为 6-128 位'],
      [['zed', 'zed@qq.com', code, '密'.repeat(129)], '密码须为 6-128 位'],
      [['zed', 'zed@qq', code], '邮箱格式不正确'],
      [['zed', 'other@qq.com', code], '验证码错误或已过期'],
      [['zed', 'zed@qq.com', code === '000000' ? '000001' : '000000'], '验证码错误或已过期'],
      [['zed', 'zed@qq.com', code + '0'], '验证码错误或已过期'],
    ];
    for (const [[name, email, c, password = 'secret1'], msg] of cases) {
      expectReply(await register(name, email, c, ip, password), [200, false, msg], `${name} ${email} ${c} ${password}`);
    }
    // Six-character passwords count characters, not bytes; spaces, '&', '='
    // and '+' survive the form encoding.
    const password = '密码 &=+%';
    const reply = await register(' Zed_1 ', 'ZED@qq.com', ` ${code} `, ip, password);
    expectReply(reply, [200, true, '注册成功'], 'register');
    assert.deepEqual(reply.json.user, { username: 'Zed_1', email: 'zed@qq.com' });
    const setCookie = reply.headers['set-cookie'];
    assert.equal(setCookie.length, 1);
    assert.match(setCookie[0], /^zsid=[A-Za-z0-9_-]{43}; Path=\/; Max-Age=2592000; HttpOnly; SameSite=Lax$/);
    const me = await call({ action: 'me' }, { cookie: sessionCookie(reply) });
    assert.deepEqual(me.json, { ok: true, msg: '已登录', user: { username: 'Zed_1', email: 'zed@qq.com' } });

    // Only an Argon2id hash, a digest of the token and keyed digests of the
    // codes reach the database.
    const pending = await codeFor('pending@qq.com', ip);
    const stored = dump(service.database);
    assert.ok(stored.includes('$argon2id$'));
    for (const secret of [password, encodeURIComponent(password), sessionCookie(reply).split('=')[1], code, pending]) {
      assert.ok(!stored.includes(secret), secret);
    }

    expectReply(await register('zed_2', 'zed@qq.com', code, ip), [200, false, '验证码错误或已过期'], 'code used up');
    expectReply(await call({ email: 'zed@qq.com', purpose: 'register', action: 'send_code' }, { ip }), [200, false, '该邮箱已注册'], 'taken e-mail');
    const other = await codeFor('other@qq.com', ip);
    expectReply(await register('ZED_1', 'other@qq.com', other, ip), [200, false, '用户名已被注册'], 'taken name');
    // A refused name leaves the code usable, a few times.
    expectReply(await register('other', 'other@qq.com', other, ip), [200, true, '注册成功'], 'other name');

    // Five failed attempts of any kind use a code up: one code cannot probe
    // names without end.
    const probe = await codeFor('probe@qq.com', ip);
    const wrong = probe === '000000' ? '000001' : '000000';
    const attempts = [['zed_1', probe, '用户名已被注册'], ['OTHER', probe, '用户名已被注册'], ['probe', wrong, '验证码错误或已过期'],
      ['Zed_1', probe, '用户名已被注册'], ['other', probe, '用户名已被注册'], ['probe', probe, '验证码错误或已过期']];
    for (const [name, c, msg] of attempts) expectReply(await register(name, 'probe@qq.com', c, ip), [200, false, msg], `${name} ${c}`);
  });

  await t.test('codes: ten minutes, five wrong guesses', async () => {
    const ip = '10.0.3.1';
    const late = await codeFor('late@qq.com', ip);
    const guessed = await codeFor('guess@qq.com', ip);
    service.advance(599);
    const wrong = guessed === '123456' ? '654321' : '123456';
    for (let i = 0; i < 5; i++) expectReply(await register('guess', 'guess@qq.com', wrong, ip), [200, false, '验证码错误或已过期'], `guess ${i}`);
    expectReply(await register('guess', 'guess@qq.com', guessed, ip), [200, false, '验证码错误或已过期'], 'after five wrong guesses');
    service.advance(1);
    expectReply(await register('late', 'late@qq.com', late, ip), [200, false, '验证码错误或已过期'], 'expired');
    const fresh = await codeFor('late@qq.com', ip);
    // 128 characters is the longest password, whatever its bytes.
    const longest = '密'.repeat(128);
    expectReply(await register('late', 'late@qq.com', fresh, ip, longest), [200, true, '注册成功'], 'fresh code');
    expectReply(await call({ username: 'late', password: longest, action: 'login' }, { ip }), [200, true, '登录成功'], 'longest password');
  });

  await t.test('login by name or e-mail, me, logout', async () => {
    const ip = '10.0.4.1';
    const cases = [
      [{ username: 'zed_1', password: '密码 &=+%' }, [200, true, '登录成功']],
      [{ username: ' ZED@QQ.COM ', password: '密码 &=+%' }, [200, true, '登录成功']],
      [{ username: 'zed@qq.com', password: '密码 &=+% ' }, [200, false, '账号或密码错误']],
      [{ username: 'nobody', password: 'secret1' }, [200, false, '账号或密码错误']],
      [{ username: 'zed_1', password: '' }, [200, false, '请输入账号和密码']],
      [{ username: '  ', password: 'x' }, [200, false, '请输入账号和密码']],
    ];
    for (const [form, want] of cases) {
      const reply = await call({ ...form, action: 'login' }, { ip });
      expectReply(reply, want, JSON.stringify(form));
      assert.deepEqual(reply.json.user, want[1] ? { username: 'Zed_1', email: 'zed@qq.com' } : null);
      assert.equal(!!reply.headers['set-cookie'], want[1]);
    }
    const login = await call({ username: 'zed_1', password: '密码 &=+%', action: 'login' }, { ip });
    const cookie = sessionCookie(login);
    const other = sessionCookie(await call({ username: 'other', password: 'secret1', action: 'login' }, { ip }));
    assert.equal((await call({ action: 'me' }, { cookie })).json.user.username, 'Zed_1');

    const out = await call({ action: 'logout' }, { cookie });
    expectReply(out, [200, true, '已退出登录'], 'logout');
    assert.match(out.headers['set-cookie'][0], /^zsid=; Path=\/; Max-Age=0; HttpOnly/);
    // The old token is dead; another session lives on.
    for (const [c, want] of [[cookie, null], [other, 'other'], ['zsid=forged', null], [null, null]]) {
      const me = await call({ action: 'me' }, { cookie: c });
      assert.deepEqual([me.json.ok, me.json.user?.username ?? null], [true, want], String(c));
    }
    expectReply(await call({ action: 'logout' }), [200, true, '已退出登录'], 'logout without a session');
  });

  await t.test('sign-in limits cannot lock the owner out', async () => {
    const ip = '10.0.5.1';
    const login = (username, password, from = ip) => call({ username, password, action: 'login' }, { ip: from });
    for (let i = 0; i < 5; i++) expectReply(await login(i % 2 ? 'zed@qq.com' : 'zed_1', 'wrong-password'), [200, false, '账号或密码错误'], `try ${i}`);
    // Name and e-mail share one budget for this address; the owner
    // elsewhere still signs in.
    expectReply(await login('zed_1', '密码 &=+%'), [429, false, '登录尝试过多，请 15 分钟后再试'], 'this address, this account');
    expectReply(await login('other', 'secret1'), [200, true, '登录成功'], 'this address, another account');
    expectReply(await login('zed_1', '密码 &=+%', '10.0.5.2'), [200, true, '登录成功'], 'the owner elsewhere');

    const busy = '10.0.5.9';
    for (let i = 0; i < 20; i++) expectReply(await login(`ghost${i}`, 'wrong-password', busy), [200, false, '账号或密码错误'], `ghost ${i}`);
    expectReply(await login('other', 'secret1', busy), [429, false, '登录尝试过多，请 15 分钟后再试'], 'address limited');
    expectReply(await login('other', 'secret1', '10.0.5.10'), [200, true, '登录成功'], 'other address');

    // Failures from many addresses only slow the account down, doubling.
    for (let i = 0; i < 10; i++) expectReply(await login('other', 'wrong-password', `10.0.9.${i}`), [200, false, '账号或密码错误'], `spread ${i}`);
    const timed = async (password, from, want) => {
      const started = Date.now();
      expectReply(await login('other', password, from), want, `${password} from ${from}`);
      return Date.now() - started;
    };
    assert.ok(await timed('wrong-password', '10.0.9.10', [200, false, '账号或密码错误']) >= 500);
    assert.ok(await timed('secret1', '10.0.9.11', [200, true, '登录成功']) >= 1000);

    service.advance(15 * 60 + 1);
    expectReply(await login('zed_1', '密码 &=+%'), [200, true, '登录成功'], 'window over');
  });

  await t.test('every password hash is metered per client address', async () => {
    const ip = '10.0.10.1';
    for (let i = 0; i < 30; i++) expectReply(await call({ username: 'other', password: 'secret1', action: 'login' }, { ip }), [200, true, '登录成功'], `login ${i}`);
    expectReply(await call({ username: 'other', password: 'secret1', action: 'login' }, { ip }), [429, false, '请求过于频繁，请稍后再试'], 'metered');
    expectReply(await register('metered', 'metered@qq.com', '123456', ip), [200, false, '验证码错误或已过期'], 'no code, no hash');
    expectReply(await call({ action: 'me' }, { ip }), [200, true, '未登录'], 'me is not metered');
    service.advance(10 * 60 + 1);
    expectReply(await call({ username: 'other', password: 'secret1', action: 'login' }, { ip }), [200, true, '登录成功'], 'later');
  });

  await t.test('an account keeps its twenty newest sessions', async () => {
    const cookies = [];
    for (let i = 0; i < 21; i++) {
      const reply = await call({ username: 'zed_1', password: '密码 &=+%', action: 'login' }, { ip: `10.0.11.${i}` });
      cookies.push(sessionCookie(reply));
    }
    const who = async (cookie) => (await call({ action: 'me' }, { cookie })).json.user?.username ?? null;
    assert.deepEqual([await who(cookies[0]), await who(cookies[1]), await who(cookies[20])], [null, 'Zed_1', 'Zed_1']);
    const id = query(service.database, "SELECT id FROM users WHERE username = 'Zed_1'").trim();
    assert.equal(query(service.database, `SELECT count(*) FROM sessions WHERE user_id = ${id}`).trim(), '20');
  });

  await t.test('send_code rate limits: five per e-mail and ten per address an hour', async () => {
    // Each accepted request is followed to its mail, so none is left queued.
    const send = async (email, ip) => {
      const seen = sink.countFor(email);
      const reply = await call({ email, purpose: 'register', action: 'send_code' }, { ip });
      if (reply.json.ok) await sink.nextCode(email, seen);
      return reply;
    };
    for (let i = 0; i < 5; i++) {
      expectReply(await send('busy@qq.com', `10.0.6.${i}`), [200, true, '验证码已发送'], `busy ${i}`);
      service.advance(61);
    }
    expectReply(await send('busy@qq.com', '10.0.6.99'), [429, false, '发送太频繁，请稍后再试'], 'e-mail hourly');
    for (let i = 0; i < 10; i++) expectReply(await send(`many${i}@qq.com`, '10.0.7.1'), [200, true, '验证码已发送'], `many ${i}`);
    expectReply(await send('many10@qq.com', '10.0.7.1'), [429, false, '发送太频繁，请稍后再试'], 'address hourly');
    service.advance(3600);
    expectReply(await send('many10@qq.com', '10.0.7.1'), [200, true, '验证码已发送'], 'next hour');
  });

  await t.test('mail leaves from a queue: a failing relay is logged and retried, the request does not wait', async () => {
    const cases = [['silent', true], ['hang-up', true], ['reject-rcpt', false]];
    for (const [i, [mode, retried]] of cases.entries()) {
      sink.mode = mode;
      const email = `relay${i}@qq.com`;
      const failures = service.stderr().split('邮件未发出').length;
      expectReply(await call({ email, purpose: 'register', action: 'send_code' }, { ip: `10.0.8.${i}` }), [200, true, '验证码已发送'], mode);
      // A silent relay times out after a second: the answer came first.
      if (mode === 'silent') assert.equal(service.stderr().split('邮件未发出').length, failures);
      await waitFor(() => service.stderr().includes(retried ? '秒后重试' : '放弃'), () => `${mode}: ${service.stderr()}`);
      sink.mode = 'ok';
      if (retried) await waitFor(() => sink.codeFor(email), `${mode}: delivered on a retry`);
      else await new Promise((r) => setTimeout(r, 1500));
      assert.equal(!!sink.codeFor(email), retried, mode);
    }
    assert.match(service.stderr(), /邮件未发出（第 1 次），1 秒后重试: 邮件服务器响应超时/);
    assert.match(service.stderr(), /邮件未发出（第 1 次），放弃: 邮件服务器拒绝 \(550\)/);
    assert.doesNotMatch(service.stderr(), /\b\d{6}\b/);
  });
});

test('clients are metered by address, IPv6 ones by their network prefix', async (t) => {
  // Twenty failed sign-ins from one client, each from an address of its
  // own, then one more from the same client and one from another: the limit
  // per client address must hold however the client varies its address.
  const cases = [
    // [settings, address of failure i, same client, another client]
    [{}, (i) => `2001:db8:7:1:${((i * 4099) % 65536).toString(16)}::${i + 1}`, '2001:db8:7:1:ffff:ffff:ffff:ffff', '2001:db8:7:2::1'],
    [{}, (i) => (i % 2 ? `::ffff:10.1.0.1` : '10.1.0.1'), '::ffff:10.1.0.1', '10.1.0.2'],
    [{ ipv6_client_prefix: '48' }, (i) => `2001:db8:8:${i.toString(16)}::1`, '2001:db8:8:ffff::9', '2001:db8:9::1'],
  ];
  for (const [settings, failFrom, same, other] of cases) {
    const service = await startService({ testClock: true, settings: { client_address_header: 'X-Real-IP', ...settings } });
    t.after(() => service.stop());
    const login = (i, ip) => request(service.origin, {
      form: { username: `ghost${i}`, password: 'wrong-password', action: 'login' }, headers: { 'X-Real-IP': ip } });
    const label = `${JSON.stringify(settings)} ${failFrom(0)}`;
    for (let i = 0; i < 20; i++) assert.equal((await login(i, failFrom(i))).json.msg, '账号或密码错误', `${label} try ${i}`);
    assert.deepEqual([(await login(20, same)).status, (await login(21, other)).status], [429, 200], label);
  }
});

test('mail to the relay: STARTTLS with its certificate checked, AUTH, a plain relay only when set', async (t) => {
  const dir = tempDir();
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const relay = { user: 'tamsik', password: 'relay pass: ü' };
  const passwordFile = path.join(dir, 'smtp-password');
  fs.writeFileSync(passwordFile, `${relay.password}\n`, { mode: 0o600 });
  const wrong = 'not-the-relay-password-42';
  const cases = [
    // [label, sink options, service settings, delivered, or the failure logged]
    ['STARTTLS, AUTH with the password from a file', { auth: relay }, { smtp_user: relay.user, smtp_password_file: passwordFile }, true],
    ['STARTTLS, AUTH with the password from the settings', { auth: relay }, { smtp_user: relay.user, smtp_password: relay.password }, true],
    ['a relay without STARTTLS', { starttls: false }, {}, '邮件服务器不支持 STARTTLS'],
    ['a certificate nobody vouches for', {}, { smtp_ca_file: '' }, '邮件服务器证书验证失败'],
    ['a wrong password', { auth: relay }, { smtp_user: relay.user, smtp_password: wrong }, '邮件服务器拒绝登录'],
    ['a plain local relay, set explicitly', { starttls: false }, { smtp_tls: 'none' }, true],
  ];
  for (const [label, sinkOptions, settings, outcome] of cases) {
    const sink = await startSmtpSink(0, sinkOptions);
    const service = await startService({ settings: { smtp_port: String(sink.port), ...settings } });
    try {
      const email = 'relay@qq.com';
      const reply = await request(service.origin, { form: { email, purpose: 'register', action: 'send_code' } });
      assert.equal(reply.json?.ok, true, `${label}: ${reply.text}`);
      if (outcome === true) {
        await sink.nextCode(email);
        assert.equal(sink.messages[0].secure, sinkOptions.starttls !== false, label);
        if (sinkOptions.auth) assert.deepEqual(sink.auths, [relay], label);
      } else {
        await waitFor(() => service.stderr().includes(`: ${outcome}`), () => `${label}: ${service.stderr()}`);
        assert.equal(sink.messages.length, 0, label);
      }
      for (const secret of [relay.password, wrong]) assert.ok(!service.stderr().includes(secret), `${label}: a password logged`);
    } finally {
      await service.stop();
      await sink.stop();
    }
  }
});

test('behind TLS the cookie is Secure, SameSite=None and host-bound', async (t) => {
  const sink = await startSmtpSink();
  const service = await startService({ settings: { behind_tls: 'true', smtp_port: String(sink.port) } });
  t.after(async () => { await service.stop(); await sink.stop(); });
  const code = await (async () => {
    await request(service.origin, { form: { email: 'tls@qq.com', purpose: 'register', action: 'send_code' } });
    return sink.nextCode('tls@qq.com');
  })();
  const reply = await request(service.origin, {
    form: { username: 'tls', password: 'secret1', email: 'tls@qq.com', code, action: 'register' },
    headers: { Origin: 'zoror://app' },
  });
  assert.equal(reply.json.ok, true, reply.text);
  assert.equal(reply.headers['access-control-allow-origin'], 'zoror://app');
  assert.match(reply.headers['set-cookie'][0], /^__Host-zsid=[A-Za-z0-9_-]{43}; Path=\/; Max-Age=2592000; HttpOnly; Secure; SameSite=None$/);
  const me = await request(service.origin, { form: { action: 'me' }, headers: { Cookie: sessionCookie(reply) } });
  assert.equal(me.json.user.username, 'tls');
  // Without TLS-only settings the default page origin is the desktop one alone.
  const browser = await request(service.origin, { form: { action: 'me' }, headers: { Origin: 'https://www.tamsik.com' } });
  assert.equal(browser.status, 403);
});

test('settings from a file, the environment winning', async (t) => {
  const dir = tempDir();
  const file = path.join(dir, 'account.conf');
  fs.writeFileSync(file, '# comment\n\npage_origins = http://file.test, zoror://app\nmail_from = a@b.cn\nlisten_port = 99999\n');
  const service = await startService({ dir, args: ['--config', file] });
  t.after(() => service.stop());
  for (const [origin, status] of [['http://file.test', 204], ['zoror://app', 204], ['http://other.test', 403]]) {
    const reply = await request(service.origin, { method: 'OPTIONS', headers: { Origin: origin, 'Access-Control-Request-Method': 'POST' } });
    assert.equal(reply.status, status, origin);
  }
});

test('settings the service refuses to start with', async () => {
  const dir = tempDir();
  const bad = path.join(dir, 'bad.conf');
  fs.writeFileSync(bad, 'mail_from = a@b.cn\nthis line has no equals sign\n');
  const readable = path.join(dir, 'readable-password');
  fs.writeFileSync(readable, 'secret\n', { mode: 0o644 });
  fs.chmodSync(readable, 0o644);
  const cases = [
    [{}, /设置文件第 2 行缺少 '='/, ['--config', bad]],
    [{ mail_from: 'a@b.cn' }, /无法读取设置文件/, ['--config', path.join(dir, 'missing.conf')]],
    [{ mail_from: 'a@b.cn' }, /用法/, ['--verbose']],
    [{ database: '/tmp/x.db' }, /mail_from/],
    [{ mail_from: 'no at sign' }, /mail_from/],
    [{ mail_from: 'a@b.cn', listen_port: '70000' }, /listen_port/],
    [{ mail_from: 'a@b.cn', page_origins: '*' }, /page_origins/],
    [{ mail_from: 'a@b.cn', page_origins: 'https://a.cn/path' }, /page_origins/],
    [{ mail_from: 'a@b.cn', behind_tls: 'maybe' }, /behind_tls/],
    [{ mail_from: 'a@b.cn', admin_password: 'x' }, /未知设置: admin_password/],
    [{ mail_from: 'a@b.cn', database: '/nonexistent-dir/x.db' }, /数据库错误/],
    [{ mail_from: 'a@b.cn', database: 'postgresql://nobody@/x?host=/nonexistent-dir' }, /数据库错误/],
    [{ mail_from: 'a@b.cn', workers: '8', hashing_threads: '2', hashing_queue: '6' }, /hashing_queue 之和须小于 workers/],
    [{ mail_from: 'a@b.cn', code_key: 'abc' }, /code_key/],
    [{ mail_from: 'a@b.cn', ipv6_client_prefix: '8' }, /ipv6_client_prefix/],
    [{ mail_from: 'a@b.cn', smtp_tls: 'maybe' }, /smtp_tls/],
    [{ mail_from: 'a@b.cn', smtp_user: 'u' }, /smtp_user 与密码/],
    [{ mail_from: 'a@b.cn', smtp_user: 'u', smtp_password: 'p', smtp_tls: 'none' }, /smtp_user 需要 smtp_tls = starttls/],
    [{ mail_from: 'a@b.cn', smtp_user: 'u', smtp_password_file: readable }, /smtp_password_file 须只有服务自己可读/],
    [{ mail_from: 'a@b.cn', smtp_user: 'u', smtp_password_file: path.join(dir, 'missing') }, /无法读取 smtp_password_file/],
  ];
  for (const [settings, want, args] of cases) {
    const { code, stderr } = await runRefused(settings, args);
    assert.equal(code, 1, JSON.stringify(settings));
    assert.match(stderr, want, JSON.stringify(settings));
  }
});
