// Desktop bridge: sets window.__kw when the desktop host's message channel is
// present, null otherwise. Combined by esbuild into assets/bridge.js.
//
// Wire protocol with the host. On Linux (WebKitGTK, handler registered with
// reply): window.webkit.messageHandlers.kw.postMessage(JSON.stringify({ cmd, args }))
// returns a promise. On Windows (WebView2) the same text goes out as
// chrome.webview.postMessage({ id, text }) and the answer comes back as a
// message { id, ok, value } or { id, ok: false, error }; `post` below gives
// both the same promise. Success resolves with JSON text of the answer value
// (e.g. "null", "\"<base64>\"", "[\"/a.pdf\"]"). Failure rejects with an Error
// whose message is the error text. JSON text is used both ways because object
// key order does not survive the bridge's own value conversion.
//   cmd: one of the kwSR_* native commands, args: its named arguments;
//   cmd "dialog_open", args { multiple, filters: [{ name, extensions }], title }
//        -> null | "path" | ["path", ...] (a list when multiple is set);
//   cmd "dialog_save", args { filters, title, defaultPath } -> null | "path".
//
// The site settings are injected at bundle time from web/package.json
// ("config": siteUrl, accountOrigin) and exposed as window.__kwsite.

const webkitHandler = window.webkit?.messageHandlers?.kw;
const webview = window.chrome?.webview;

function webviewTransport() {
  const waiting = new Map();
  let nextId = 1;
  webview.addEventListener('message', (e) => {
    const answer = e.data;
    const pending = answer && waiting.get(answer.id);
    if (!pending) return;
    waiting.delete(answer.id);
    if (answer.ok) pending.resolve(answer.value);
    else pending.reject(new Error(String(answer.error ?? '')));
  });
  return (text) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject });
    webview.postMessage({ id, text });
  });
}

const post = webkitHandler ? (text) => webkitHandler.postMessage(text) : webview ? webviewTransport() : null;

async function call(cmd, args) {
  let reply;
  try {
    reply = await post(JSON.stringify({ cmd, args: args ?? {} }));
  } catch (e) {
    // The page sees a native failure as its plain text.
    throw e instanceof Error ? e.message : String(e);
  }
  return reply === undefined || reply === null || reply === '' ? null : JSON.parse(reply);
}

window.__kw = post
  ? {
      invoke: (command, args) => call(command, args),
      open: (options) => call('dialog_open', Object.freeze(options)),
      save: (options) => call('dialog_save', Object.freeze(options)),
    }
  : null;

window.__kwsite = Object.freeze({ siteUrl: __KW_SITE_URL__, accountOrigin: __KW_ACCOUNT_ORIGIN__ });
