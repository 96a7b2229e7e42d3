// Bundled into assets/zip.js (tools/bundle.js): several outputs of one run
// leave the browser as one ZIP download. Files are stored, not deflated:
// PDF streams are compressed already.
import { zipSync } from 'fflate';

window.__kwzip = Object.freeze({
  // entries: [{name, bytes}] -> the ZIP file's bytes. Repeated names get " (2)", " (3)", … before ".pdf".
  zip(entries) {
    const files = {};
    for (const entry of entries) {
      let name = entry.name;
      for (let n = 2; Object.prototype.hasOwnProperty.call(files, name); n++) name = entry.name.replace(/(\.pdf)?$/i, ` (${n})$1`);
      files[name] = [entry.bytes, { level: 0 }];
    }
    return zipSync(files);
  },
});
