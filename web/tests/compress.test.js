// The compress pane's main journey with the real engine module: a file
// that shrinks is saved smaller and reads the same in other readers; one
// that does not is never saved, the original is offered instead; an
// encrypted file opens with its password and comes out unencrypted.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startPage, pickFiles, collectDownloads, screenshot, engineParse, HAS_ENGINE } = require('./harness.js');
const fx = require('./fixtures.js');

const ENCRYPTED = path.resolve(__dirname, '../../zoror-core/tests/fixtures/encrypted');
const locked = { name: 'locked.pdf', buffer: fs.readFileSync(path.join(ENCRYPTED, 'aes_256_pw.pdf')) }; // user "userpw"
// Pages with room to shrink: 40 kB of a comment in the first page's content.
const padded = fx.sizedPdf('padded.pdf', 40000);

const texts = (info) => info.page_list.map((p) => p.text.replace(/\s+/g, ''));

function tool(cmd, args, password) {
  const file = path.join(os.tmpdir(), `kw-web-compress-${process.pid}-${Math.random().toString(36).slice(2)}.pdf`);
  fs.writeFileSync(file, args);
  try {
    const pw = password ? (cmd === 'qpdf' ? [`--password=${password}`] : ['-upw', password]) : [];
    const rest = cmd === 'qpdf' ? ['--check', file] : cmd === 'pdftotext' ? [file, '-'] : [file];
    return execFileSync(cmd, [...pw, ...rest], { encoding: 'utf8' });
  } finally {
    fs.unlinkSync(file);
  }
}

test('compress pane', { skip: !HAS_ENGINE && 'web/zoror.wasm is not built' }, async (t) => {
  const env = await startPage();
  const { page } = env;
  t.after(() => env.close());
  await env.open();
  await page.waitForFunction(() => /内核就绪/.test(document.querySelector('#reader-status').textContent));
  const waitText = (sel, re) => page.waitForFunction(({ sel, re }) =>
    new RegExp(re).test(document.querySelector(sel).textContent), { sel, re: re.source });
  await page.click('.snav[data-tab=compress]');
  assert.equal(await page.$eval('#btn-compress-run', (b) => b.disabled), true);

  let smaller;
  await t.test('a file that shrinks is saved smaller and reads the same', async () => {
    await pickFiles(page, '#compress-drop', [padded]);
    await waitText('#compress-status', /已加载/);
    assert.equal(await page.textContent('#compress-sizes'), '压缩前 39.1 KB');
    const [out] = await collectDownloads(page, 1, () => page.click('#btn-compress-run'));
    await waitText('#compress-status', /压缩完成/);
    await screenshot(page, 'compress-pane');
    assert.equal(out.name, 'padded_compressed.pdf');
    assert.ok(out.bytes.length < padded.buffer.length / 4, `${out.bytes.length} bytes`);
    assert.match(await page.textContent('#compress-sizes'), /^压缩前 39\.1 KB → 压缩后 .+（减小 \d+(\.\d)?%）$/);
    assert.match(tool('qpdf', out.bytes), /No syntax or stream encoding errors found/);
    assert.equal(tool('pdftotext', out.bytes), tool('pdftotext', padded.buffer));
    assert.deepEqual(texts(await engineParse(page, out.bytes)), texts(await engineParse(page, padded.buffer)));
    assert.equal(await page.$eval('#btn-compress-original', (b) => b.classList.contains('hidden')), true);
    smaller = out;
  });

  await t.test('a file that does not shrink is not saved; the original is offered', async () => {
    await pickFiles(page, '#compress-drop', [{ name: 'again.pdf', buffer: smaller.bytes }]);
    await waitText('#compress-status', /已加载/);
    let downloads = 0;
    const count = () => { downloads++; };
    page.on('download', count);
    await page.click('#btn-compress-run');
    await waitText('#compress-status', /没有变小/);
    page.off('download', count);
    assert.equal(downloads, 0);
    assert.equal(await page.textContent('#compress-status'), '压缩后文件没有变小，未生成新文件；可保存原文件');
    const [original] = await collectDownloads(page, 1, () => page.click('#btn-compress-original'));
    assert.equal(original.name, 'again.pdf');
    assert.ok(original.bytes.equals(smaller.bytes));
  });

  await t.test('an encrypted file opens with its password and comes out plain', async () => {
    await pickFiles(page, '#compress-drop', [locked]);
    await page.waitForSelector('#pw-dialog:not(.hidden)');
    await page.fill('#pw-input', 'userpw');
    await page.click('#pw-ok');
    await waitText('#compress-status', /已加载/);
    await page.check('input[name="compress-level"][value="low"]');
    const [out] = await collectDownloads(page, 1, () => page.click('#btn-compress-run'));
    await waitText('#compress-status', /压缩完成/);
    assert.equal(out.name, 'locked_compressed.pdf');
    assert.match(tool('qpdf', out.bytes), /File is not encrypted/);
    assert.equal(tool('pdftotext', out.bytes), tool('pdftotext', locked.buffer, 'userpw'));
  });
});
