// The schema is the service's to create and migrate, on both backends:
// versions are applied once, in order, also when two instances start at
// once; a SQLite database from before versions were kept is adopted.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { BACKEND, startSmtpSink, startService, request, query, newDatabase, tempDir } = require('./support.js');

const versions = (database) => query(database, 'SELECT version FROM schema_migrations ORDER BY version').trim().split('\n');

test('migrations run once, in order, with two instances starting together', async () => {
  const dir = tempDir();
  const database = newDatabase(dir);
  const both = await Promise.all([0, 1].map(() => startService({ dir, settings: { database } })));
  assert.deepEqual(versions(database), ['1', '2']);
  await Promise.all(both.map((s) => s.stop()));
  const again = await startService({ dir, settings: { database } });
  assert.deepEqual(versions(database), ['1', '2']);
  await again.stop();
});

// The schema as it was before versions were kept.
const LEGACY = `
CREATE TABLE users (id INTEGER PRIMARY KEY, username TEXT NOT NULL UNIQUE COLLATE NOCASE, email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE sessions (token_hash BLOB PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL);
CREATE TABLE codes (email TEXT NOT NULL, purpose TEXT NOT NULL, code TEXT NOT NULL, expires_at INTEGER NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (email, purpose));
CREATE TABLE events (kind TEXT NOT NULL, subject TEXT NOT NULL, at INTEGER NOT NULL);
CREATE INDEX events_by_subject ON events (kind, subject, at);
`;

test('a database from before versions is adopted', { skip: BACKEND !== 'sqlite' }, async (t) => {
  const dir = tempDir();
  const sink = await startSmtpSink();
  t.after(() => sink.stop());
  // A real password hash, from a current service.
  const donor = await startService({ settings: { smtp_port: String(sink.port) } });
  await request(donor.origin, { form: { email: 'old@qq.com', purpose: 'register', action: 'send_code' } });
  const code = await sink.nextCode('old@qq.com');
  await request(donor.origin, { form: { username: 'Old_1', password: 'secret1', email: 'old@qq.com', code, action: 'register' } });
  const hash = query(donor.database, 'SELECT password_hash FROM users').trim();
  await donor.stop();

  const database = path.join(dir, 'legacy.db');
  const future = Math.floor(Date.now() / 1000) + 3600;
  execFileSync('sqlite3', [database, `${LEGACY}
    INSERT INTO users VALUES (7, 'Old_1', 'old@qq.com', '${hash}', 1);
    INSERT INTO sessions VALUES (X'${'ab'.repeat(32)}', 7, ${future});
    INSERT INTO codes VALUES ('new@qq.com', 'register', '123456', ${future}, 0);`]);
  const service = await startService({ dir, settings: { database } });
  t.after(() => service.stop());
  assert.deepEqual(versions(database), ['1', '2']);
  const login = await request(service.origin, { form: { username: 'old_1', password: 'secret1', action: 'login' } });
  assert.deepEqual(login.json.user, { username: 'Old_1', email: 'old@qq.com' });
  // The old session is kept and numbered; the code in clear is gone.
  assert.equal(query(database, `SELECT count(*) FROM sessions WHERE user_id = 7 AND id > 0 AND created_at = ${future} - 2592000`).trim(), '1');
  assert.equal(query(database, 'SELECT count(*) FROM codes').trim(), '0');
});
