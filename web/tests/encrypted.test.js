// Encrypted files in the page: the password dialog on open, split and merge
// (cancel, wrong, right), and the encrypt pane, with the real engine module.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startPage, pickFiles, collectDownloads, screenshot, engineParse, HAS_ENGINE } = require('./harness.js');
const fx = require('./fixtures.js');

const FIXTURES = path.resolve(__dirname, '../../zoror-core/tests/fixtures/encrypted');
const fixture = (file, name = file) => ({ name, buffer: fs.readFileSync(path.join(FIXTURES, file)) });
const locked = fixture('aes_256_pw.pdf', 'locked.pdf');       // user "userpw", owner "ownerpw"
const rc4 = fixture('rc4_128_pw.pdf', 'rc4.pdf');
const openEmpty = fixture('aes_128_empty.pdf', 'open.pdf');  // empty user password: no dialog
const plain = fixture('plain.pdf', 'plain.pdf');
const texts = (info) => info.page_list.map((p) => p.text.replace(/\s+/g, ''));

test('encrypted files in the page', { skip: !HAS_ENGINE && 'web/zoror.wasm is not built' }, async (t) => {
  const env = await startPage();
  const { page } = env;
  t.after(() => env.close());
  await env.open();
  await page.waitForFunction(() => /内核就绪/.test(document.querySelector('#reader-status').textContent));
  const plainTexts = texts(await engineParse(page, plain.buffer));

  const dialogShown = () => page.waitForSelector('#pw-dialog:not(.hidden)');
  const dialogHidden = () => page.waitForSelector('#pw-dialog', { state: 'hidden' });
  const waitText = (sel, re) => page.waitForFunction(({ sel, re }) =>
    new RegExp(re).test(document.querySelector(sel).textContent), { sel, re: re.source });
  const answer = async (password) => {
    await dialogShown();
    await page.fill('#pw-input', password);
    await page.click('#pw-ok');
  };

  await t.test('reader: cancel, wrong, then the right password; pages render and read', async () => {
    await pickFiles(page, '#reader-drop', [locked]);
    await dialogShown();
    assert.equal(await page.textContent('#pw-title'), '此文件受密码保护，请输入密码');
    assert.equal(await page.getAttribute('#pw-input', 'type'), 'password');
    assert.deepEqual(await page.$$eval('#pw-dialog button', (b) => b.map((x) => x.textContent)), ['取消', '确定']);
    await page.click('#pw-cancel');
    await waitText('#reader-status', /无法打开/);
    assert.equal(await page.textContent('#reader-status'), '无法打开此文件：需要密码');

    await pickFiles(page, '#reader-drop', [locked]);
    await answer('nope');
    await page.waitForFunction(() => document.querySelector('#pw-error').textContent === '密码错误');
    await screenshot(page, 'password-wrong');
    await answer('userpw');
    await dialogHidden();
    await waitText('#reader-status', /解析成功/);
    assert.equal(await page.textContent('#reader-status'), '✅ 解析成功：2 页');
    await page.waitForFunction(() => document.querySelector('#r-engine').textContent === '纯自研渲染内核');
    await page.click('#r-next');
    await page.waitForFunction(() => document.querySelector('#r-page').value === '2' &&
      document.querySelector('#r-engine').textContent === '纯自研渲染内核' &&
      /Hidden page \(two\)/.test(document.querySelector('#reader-text').textContent));

    // A file with an empty user password opens without a dialog (the toolbar's button, a file being open).
    await pickFiles(page, '#reader-open', [openEmpty]);
    await waitText('#reader-status', /解析成功/);
    assert.equal(await page.isVisible('#pw-dialog'), false);
  });

  await t.test('split: the password stays with the open file and the outputs are plain', async () => {
    await page.click('.snav[data-tab=split]');
    await pickFiles(page, '#split-drop', [locked]);
    await answer('ownerpw');
    await waitText('#split-status', /已加载/);
    await page.fill('#split-ranges', '2');
    const [out] = await collectDownloads(page, 1, () => page.click('#btn-split-run'));
    assert.equal(out.name, 'locked_2.pdf');
    const info = await engineParse(page, out.bytes);
    assert.equal(info.encrypted, false);
    assert.deepEqual(texts(info), [plainTexts[1]]);
  });

  await t.test('merge: each file that needs one is asked for its password as it is added', async () => {
    await page.click('.snav[data-tab=merge]');
    await pickFiles(page, '#merge-drop', [locked, plain, rc4]);
    // Cancelling refuses that file; the others still come in.
    await dialogShown();
    assert.equal(await page.textContent('#pw-file'), 'locked.pdf');
    await page.click('#pw-cancel');
    await page.waitForFunction(() => document.querySelector('#pw-file').textContent === 'rc4.pdf');
    await answer('wrong');
    await page.waitForFunction(() => document.querySelector('#pw-error').textContent === '密码错误');
    await answer('ownerpw');
    await waitText('#merge-status', /未添加/);
    assert.equal(await page.textContent('#merge-status'), '未添加 locked.pdf：无法打开此文件：需要密码（已添加 2 个文件，共 2 个）');
    await pickFiles(page, '#merge-drop', [locked]);
    await answer('userpw');
    await waitText('#merge-status', /已添加 1 个文件，共 3 个/);
    assert.deepEqual(await page.$$eval('#merge-list .fi-name', (n) => n.map((x) => x.textContent)), ['plain.pdf', 'rc4.pdf', 'locked.pdf']);

    const [out] = await collectDownloads(page, 1, () => page.click('#btn-merge-run'));
    assert.equal(out.name, 'plain_等3个文件.pdf');
    const info = await engineParse(page, out.bytes);
    assert.equal(info.encrypted, false);
    assert.deepEqual(texts(info), [...plainTexts, ...plainTexts, ...plainTexts]);
    // A page range of an encrypted file is taken out with its password.
    await page.fill('#merge-list li:nth-child(3) .fi-range', '2');
    const [part] = await collectDownloads(page, 1, () => page.click('#btn-merge-run'));
    assert.deepEqual(texts(await engineParse(page, part.bytes)), [...plainTexts, ...plainTexts, plainTexts[1]]);
    await page.click('#btn-merge-clear');
  });

  await t.test('encrypt pane: passwords must match; the saved copy is AES-256', async () => {
    await page.click('.snav[data-tab=encrypt]');
    assert.equal(await page.$eval('#btn-encrypt-run', (b) => b.textContent), '加密并保存');
    await pickFiles(page, '#encrypt-drop', [plain]);
    await waitText('#encrypt-status', /已加载/);
    await page.fill('#encrypt-password', '开门');
    await page.fill('#encrypt-password2', '开关');
    await page.click('#btn-encrypt-run');
    await waitText('#toast', /两次输入的密码不一致/);
    await page.fill('#encrypt-password2', '开门');
    await page.fill('#encrypt-owner', 'boss');
    await page.uncheck('#encrypt-allow-copy');
    await screenshot(page, 'encrypt-pane');
    const [out] = await collectDownloads(page, 1, () => page.click('#btn-encrypt-run'));
    assert.equal(out.name, 'plain_encrypted.pdf');
    await waitText('#encrypt-status', /加密完成/);
    const file = path.join(os.tmpdir(), `kw-web-encrypted-${process.pid}.pdf`);
    fs.writeFileSync(file, out.bytes);
    try {
      execFileSync('qpdf', ['--password=开门', '--check', file], { stdio: 'pipe' });
      const info = execFileSync('pdfinfo', ['-upw', '开门', file], { encoding: 'utf8' });
      assert.match(info, /algorithm:AES-256/);
      assert.match(info, /print:yes copy:no change:yes/);
    } finally { fs.rmSync(file); }
    // The page's own reader opens it with the password.
    await page.click('.snav[data-tab=reader]');
    await pickFiles(page, '#reader-open', [{ name: 'plain_encrypted.pdf', buffer: out.bytes }]);
    await answer('boss');
    await waitText('#reader-status', /解析成功/);
  });

  await t.test('encrypt pane: a failed load leaves nothing armed; unliftable restrictions are said', async () => {
    await page.click('.snav[data-tab=encrypt]');
    await pickFiles(page, '#encrypt-drop', [plain]);
    await waitText('#encrypt-status', /已加载/);
    assert.equal(await page.$eval('#btn-encrypt-run', (b) => b.disabled), false);
    await pickFiles(page, '#encrypt-drop', [{ name: 'notes.pdf', buffer: Buffer.from('not a pdf at all') }]);
    await waitText('#encrypt-status', /无法打开此文件/);
    assert.equal(await page.$eval('#btn-encrypt-run', (b) => b.disabled), true);

    // Restrictions without an owner password: the note shows; an owner password hides it.
    await page.fill('#encrypt-owner', '');
    await page.check('#encrypt-allow-copy');
    assert.equal(await page.$eval('#encrypt-perms-note', (n) => n.hidden), true);
    await page.uncheck('#encrypt-allow-print');
    assert.equal(await page.$eval('#encrypt-perms-note', (n) => n.hidden), false);
    assert.equal(await page.textContent('#encrypt-perms-note'), '未设置所有者密码：这些限制将无法由任何人解除。');
    await page.fill('#encrypt-owner', 'boss');
    assert.equal(await page.$eval('#encrypt-perms-note', (n) => n.hidden), true);
    await page.check('#encrypt-allow-print');
    await page.uncheck('#encrypt-allow-copy');
  });

  await t.test('passwords are prepared (SASLprep) for AES-256, as typed ones still open', async () => {
    const typed = '\uFB01\u2460\u00A0x\u00AD';  // ligature, circled one, no-break space, soft hyphen
    await page.click('.snav[data-tab=encrypt]');
    await pickFiles(page, '#encrypt-drop', [plain]);
    await waitText('#encrypt-status', /已加载/);
    await page.fill('#encrypt-password', typed);
    await page.fill('#encrypt-password2', typed);
    await page.fill('#encrypt-owner', '');
    const [out] = await collectDownloads(page, 1, () => page.click('#btn-encrypt-run'));
    const file = path.join(os.tmpdir(), `kw-web-prepared-${process.pid}.pdf`);
    fs.writeFileSync(file, out.bytes);
    try {
      execFileSync('qpdf', ['--password=fi1 x', '--check', file], { stdio: 'pipe' });
    } finally { fs.rmSync(file); }
    await page.click('.snav[data-tab=reader]');
    await pickFiles(page, '#reader-open', [{ name: 'prepared.pdf', buffer: out.bytes }]);
    await answer(typed);
    await waitText('#reader-status', /解析成功/);
  });
});
