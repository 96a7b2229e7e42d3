// Combines _bridge.js into the self-contained classic script assets/bridge.js,
// injecting the site settings from package.json "config" (the one place they
// live; the desktop host reads the same file for its content policy).
// ZOROR_SITE_URL / ZOROR_ACCOUNT_ORIGIN override them for local testing.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const esbuild = require('esbuild');

const WEB = path.resolve(__dirname, '..');

function siteSettings(overrides = {}) {
  const { config } = JSON.parse(fs.readFileSync(path.join(WEB, 'package.json'), 'utf8'));
  return {
    siteUrl: overrides.siteUrl ?? process.env.ZOROR_SITE_URL ?? config.siteUrl,
    accountOrigin: overrides.accountOrigin ?? process.env.ZOROR_ACCOUNT_ORIGIN ?? config.accountOrigin,
  };
}

// Returns the bundled script text; writes it when outfile is given.
function bundleBridge(overrides = {}, outfile) {
  const s = siteSettings(overrides);
  const result = esbuild.buildSync({
    entryPoints: [path.join(WEB, '_bridge.js')],
    bundle: true,
    format: 'iife',
    target: 'es2020',
    charset: 'utf8',
    write: false,
    define: {
      __KW_SITE_URL__: JSON.stringify(s.siteUrl),
      __KW_ACCOUNT_ORIGIN__: JSON.stringify(s.accountOrigin),
    },
  });
  const text = result.outputFiles[0].text;
  if (outfile) {
    fs.mkdirSync(path.dirname(outfile), { recursive: true });
    fs.writeFileSync(outfile, text);
  }
  return text;
}

// The ZIP writer the page uses for several outputs at once (fflate).
function bundleZip(outfile) {
  esbuild.buildSync({
    entryPoints: [path.join(WEB, '_zip.js')],
    bundle: true,
    format: 'iife',
    target: 'es2020',
    charset: 'utf8',
    minify: true,
    outfile,
  });
}

module.exports = { bundleBridge, bundleZip, siteSettings };

if (require.main === module) {
  const out = process.argv[2] || path.join(WEB, 'assets', 'bridge.js');
  bundleBridge({}, out);
  bundleZip(path.join(path.dirname(out), 'zip.js'));
}
