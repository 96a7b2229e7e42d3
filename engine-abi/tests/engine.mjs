// Loads the engine module and drives its exports with the calling protocol:
// copy in through kwSR_alloc (views made after every allocation), call, copy
// the result or message out, free every input whatever the outcome.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const modulePath = process.env.ZOROR_WASM ??
  fileURLToPath(new URL('../../web/zoror.wasm', import.meta.url));

export class EngineError extends Error {}

export async function loadEngine(path = modulePath) {
  const bytes = readFileSync(path);
  const { instance, module } = await WebAssembly.instantiate(bytes, { env: {} });
  return new Engine(instance.exports, module, bytes.length);
}

const decoder = new TextDecoder('utf-8');
const encoder = new TextEncoder();

export class Engine {
  constructor(exports, module, size) {
    this.x = exports;
    this.module = module;
    this.size = size;
  }

  memory() { return new Uint8Array(this.x.memory.buffer); }

  copyIn(bytes) {
    const ptr = this.x.kwSR_alloc(bytes.length) >>> 0;
    if (bytes.length > 0) this.memory().set(bytes, ptr);
    return ptr;
  }

  result() {
    const len = this.x.kwSR_result_len() >>> 0;
    const ptr = this.x.kwSR_result_ptr() >>> 0;
    return this.memory().slice(ptr, ptr + len);
  }

  error() {
    const len = this.x.kwSR_err_len() >>> 0;
    if (len === 0) return '';
    const ptr = this.x.kwSR_err_ptr() >>> 0;
    return decoder.decode(this.memory().subarray(ptr, ptr + len));
  }

  // Runs one operation over the given inputs; returns the result bytes or
  // throws EngineError with the engine's message.
  call(inputs, invoke) {
    const ptrs = inputs.map((bytes) => this.copyIn(bytes));
    try {
      const code = invoke(ptrs);
      if (code !== 0) throw new EngineError(this.error() || '内核调用失败');
      return this.result();
    } finally {
      inputs.forEach((bytes, i) => this.x.kwSR_free(ptrs[i], bytes.length));
    }
  }

  parseBytes(file) {
    return this.call([file], ([p]) => this.x.kwSR_pdf_parse(p, file.length));
  }

  parse(file) { return JSON.parse(decoder.decode(this.parseBytes(file))); }

  render(file, pageIndex, scale) {
    return this.call([file], ([p]) => this.x.kwSR_pdf_render(p, file.length, pageIndex, scale));
  }

  split(file, start, end) {
    return this.call([file], ([p]) => this.x.kwSR_pdf_split(p, file.length, start, end));
  }

  // A document opened once: its handle and summary (no page texts). The
  // document takes the file's block and frees it itself (on close, or at once
  // when the open fails). With a password the password-taking open is used.
  open(file, password) {
    const pw = password === undefined ? null : encoder.encode(password);
    const q = pw ? this.copyIn(pw) : 0;
    try {
      const p = this.copyIn(file);
      const handle = pw ? this.x.kwSR_doc_open_pw(p, file.length, q, pw.length) : this.x.kwSR_doc_open(p, file.length);
      if (handle < 0) throw new EngineError(this.error() || '内核调用失败');
      return { handle, summary: JSON.parse(decoder.decode(this.result())) };
    } finally {
      if (pw) this.x.kwSR_free(q, pw.length);
    }
  }

  handleCall(code) {
    if (code !== 0) throw new EngineError(this.error() || '内核调用失败');
    return this.result();
  }

  summary(handle) { return JSON.parse(decoder.decode(this.handleCall(this.x.kwSR_doc_summary(handle)))); }
  pageText(handle, index) { return decoder.decode(this.handleCall(this.x.kwSR_doc_page_text(handle, index))); }
  close(handle) { this.handleCall(this.x.kwSR_doc_close(handle)); }

  // {width, height, rgba}
  renderRgba(handle, index, scale) {
    const out = this.handleCall(this.x.kwSR_doc_render(handle, index, scale));
    const view = new DataView(out.buffer, out.byteOffset);
    return { width: view.getUint32(0, true), height: view.getUint32(4, true), rgba: out.subarray(8) };
  }

  // Stand-in font faces: the names renders wanted, and handing one over.
  fontsWanted() { return JSON.parse(decoder.decode(this.handleCall(this.x.kwSR_fonts_wanted()))); }

  addFont(name, bytes) {
    const n = encoder.encode(name);
    this.call([n, bytes], ([p, q]) => this.x.kwSR_font_add(p, n.length, q, bytes.length));
  }

  // The password exports: the password is one more input, UTF-8.
  parsePw(file, password) {
    const pw = encoder.encode(password);
    return JSON.parse(decoder.decode(this.call([file, pw], ([p, q]) =>
      this.x.kwSR_pdf_parse_pw(p, file.length, q, pw.length))));
  }

  renderPw(file, pageIndex, scale, password) {
    const pw = encoder.encode(password);
    return this.call([file, pw], ([p, q]) => this.x.kwSR_pdf_render_pw(p, file.length, pageIndex, scale, q, pw.length));
  }

  splitPw(file, start, end, password) {
    const pw = encoder.encode(password);
    return this.call([file, pw], ([p, q]) => this.x.kwSR_pdf_split_pw(p, file.length, start, end, q, pw.length));
  }

  // permissions: bit 0 print, bit 1 copy, bit 2 modify.
  encrypt(file, { password = '', user, owner = '', permissions = 7, random }) {
    const [pw, u, o] = [password, user, owner].map((t) => encoder.encode(t));
    return this.call([file, pw, u, o, random], ([p, q, r, s, t]) =>
      this.x.kwSR_pdf_encrypt(p, file.length, q, pw.length, r, u.length, s, o.length, permissions, t, random.length));
  }

  // quality 0: lossless only; else pictures as JPEG of that quality at no more than dpi.
  compress(file, { password = '', quality = 0, dpi = 0 } = {}) {
    const pw = encoder.encode(password);
    return this.call([file, pw], ([p, q]) => this.x.kwSR_pdf_compress(p, file.length, q, pw.length, quality, dpi));
  }

  // files and passwords: two lists of the same length.
  mergePw(files, passwords) {
    const k = files.length;
    const pws = passwords.map((t) => encoder.encode(t));
    const tables = [0, 1, 2, 3].map(() => this.x.kwSR_alloc(4 * k) >>> 0);
    try {
      return this.call([...files, ...pws], (ptrs) => {
        const view = new DataView(this.x.memory.buffer);
        for (let i = 0; i < k; ++i) {
          view.setUint32(tables[0] + 4 * i, ptrs[i], true);
          view.setUint32(tables[1] + 4 * i, files[i].length, true);
          view.setUint32(tables[2] + 4 * i, ptrs[k + i], true);
          view.setUint32(tables[3] + 4 * i, pws[i].length, true);
        }
        return this.x.kwSR_pdf_merge_pw(...tables, k);
      });
    } finally {
      tables.forEach((t) => this.x.kwSR_free(t, 4 * k));
    }
  }

  // Tables first, then the files; the tables are written through a view made
  // after the last copy, since any copy may have grown memory.
  merge(files) {
    const k = files.length;
    const ptrTable = this.x.kwSR_alloc(4 * k) >>> 0;
    const lenTable = this.x.kwSR_alloc(4 * k) >>> 0;
    try {
      return this.call(files, (ptrs) => {
        const view = new DataView(this.x.memory.buffer);
        ptrs.forEach((p, i) => {
          view.setUint32(ptrTable + 4 * i, p, true);
          view.setUint32(lenTable + 4 * i, files[i].length, true);
        });
        return this.x.kwSR_pdf_merge(ptrTable, lenTable, k);
      });
    } finally {
      this.x.kwSR_free(ptrTable, 4 * k);
      this.x.kwSR_free(lenTable, 4 * k);
    }
  }
}
