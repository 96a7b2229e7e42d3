// The development server: root page, content types, refusals.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { createServer } = require('../serve.js');
const { listen, WEB } = require('./harness.js');

function get(port, rawPath) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: rawPath }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve({ code: res.statusCode, type: res.headers['content-type'], body }));
    }).on('error', reject);
  });
}

test('serve.js answers', async (t) => {
  const server = createServer(WEB);
  const port = await listen(server);
  t.after(() => server.close());
  const cases = [
    ['/', 200, 'text/html; charset=utf-8', /<title>TamsikPDF「ZO_ROR」<\/title>/],
    ['/app.js', 200, 'text/javascript; charset=utf-8', /use strict/],
    ['/style.css', 200, 'text/css; charset=utf-8', /--accent/],
    ['/sample.pdf', 200, 'application/pdf', /^%PDF-1\.4/],
    ['/icon.png', 200, 'image/png', /^.PNG/],
    ['/package.json', 200, 'application/octet-stream', /kw-pdf-web/],
    ['/missing.html', 404, 'text/plain; charset=utf-8', /^Not Found$/],
    ['/..%2f..%2fetc%2fpasswd', 403, 'text/plain; charset=utf-8', /^Forbidden$/],
    ['/%2e%2e%2fCMakeLists.txt', 403, 'text/plain; charset=utf-8', /^Forbidden$/],
    ['/..\\..\\etc\\passwd', 404, 'text/plain; charset=utf-8', /^Not Found$/],
    ['/%E0%A4%A', 403, 'text/plain; charset=utf-8', /^Forbidden$/],
  ];
  for (const [p, code, type, body] of cases) {
    const r = await get(port, p);
    assert.deepEqual([r.code, r.type], [code, type], p);
    assert.match(r.body, body, p);
  }
});
