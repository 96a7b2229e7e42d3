// A small stand-in for the maker's account service: the five actions over a
// form-encoded POST to /api/index.php, a session cookie, and CORS with
// credentials for the page's origin. Records every request it answers.
'use strict';
const http = require('node:http');
const crypto = require('node:crypto');

// state.pageOrigin is the one origin allowed to call with credentials.
async function startAccountService() {
  const users = new Map(); // username -> { password, email }
  const sessions = new Map(); // sid -> username
  const codes = new Map(); // email -> code
  const requests = [];
  const state = { nextReply: null, pageOrigin: '' };

  const server = http.createServer((req, res) => {
    const headers = {
      'Access-Control-Allow-Origin': state.pageOrigin,
      'Access-Control-Allow-Credentials': 'true',
      'Access-Control-Allow-Headers': 'Content-Type',
      'Access-Control-Allow-Methods': 'POST',
      Vary: 'Origin',
    };
    if (req.method === 'OPTIONS') { res.writeHead(204, headers); return res.end(); }
    if (req.method !== 'POST' || req.url !== '/api/index.php') { res.writeHead(404, headers); return res.end(); }
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      const form = new URLSearchParams(body);
      const params = Object.fromEntries(form);
      const sid = /(?:^|;\s*)sid=([^;]+)/.exec(req.headers.cookie || '')?.[1];
      requests.push({ params, contentType: req.headers['content-type'], origin: req.headers.origin, signedIn: sessions.has(sid) });
      const reply = (obj, cookie) => {
        res.writeHead(200, { ...headers, 'Content-Type': 'application/json; charset=utf-8', ...(cookie ? { 'Set-Cookie': cookie } : {}) });
        res.end(JSON.stringify(obj));
      };
      const userOf = (name) => ({ username: name, email: users.get(name).email });
      const signIn = (name) => {
        const id = crypto.randomBytes(16).toString('hex');
        sessions.set(id, name);
        reply({ ok: true, msg: '', user: userOf(name) }, `sid=${id}; Path=/; HttpOnly; SameSite=Lax`);
      };
      if (state.nextReply) { const r = state.nextReply; state.nextReply = null; return reply(r); }
      switch (params.action) {
        case 'me':
          return reply({ ok: true, user: sessions.has(sid) ? userOf(sessions.get(sid)) : null });
        case 'login': {
          const name = [...users.keys()].find((n) => n === params.username || users.get(n).email === params.username);
          if (!name || users.get(name).password !== params.password) return reply({ ok: false, msg: '账号或密码错误' });
          return signIn(name);
        }
        case 'send_code':
          codes.set(params.email, '246810');
          return reply({ ok: true, msg: '' });
        case 'register':
          if (codes.get(params.email) !== params.code) return reply({ ok: false, msg: '验证码错误' });
          if (users.has(params.username)) return reply({ ok: false, msg: '用户名已存在' });
          users.set(params.username, { password: params.password, email: params.email });
          return signIn(params.username);
        case 'logout':
          sessions.delete(sid);
          return reply({ ok: true }, 'sid=; Path=/; Max-Age=0');
        default:
          return reply({ ok: false, msg: '未知操作' });
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin, requests, users, state,
    stop: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

module.exports = { startAccountService };
