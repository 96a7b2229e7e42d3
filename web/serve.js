// Static file server for trying the page in a browser: http://127.0.0.1:8124/
// Listens on the loopback interface only.
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.pdf': 'application/pdf',
  '.png': 'image/png',
};

function createServer(root = __dirname) {
  root = path.resolve(root);
  return http.createServer((req, res) => {
    const send = (code, type, body) => {
      res.writeHead(code, { 'Content-Type': type });
      res.end(body);
    };
    let rel;
    try {
      rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch {
      return send(403, 'text/plain; charset=utf-8', 'Forbidden');
    }
    if (rel === '/') rel = '/index.html';
    const file = path.join(root, rel);
    if (rel.includes('\0') || (file !== root && !file.startsWith(root + path.sep))) {
      return send(403, 'text/plain; charset=utf-8', 'Forbidden');
    }
    fs.readFile(file, (err, data) => {
      if (err) return send(404, 'text/plain; charset=utf-8', 'Not Found');
      send(200, TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream', data);
    });
  });
}

module.exports = { createServer };

if (require.main === module) {
  const port = 8124;
  createServer().listen(port, '127.0.0.1', () => {
    console.log(`TamsikPDF page: open http://127.0.0.1:${port}/ in a browser`);
  });
}
