// Desktop bridge: sets window.__kw when the desktop host's message handler is
// present, null otherwise. Combined by esbuild into assets/bridge.js.
//
// Wire protocol with the host (WebKitGTK, handler registered with reply):
//   window.webkit.messageHandlers.kw.postMessage(JSON.stringify({ cmd, args }))
// returns a promise. Success resolves with JSON text of the answer value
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

const handler = window.webkit?.messageHandlers?.kw;

async function call(cmd, args) {
  let reply;
  try {
    reply = await handler.postMessage(JSON.stringify({ cmd, args: args ?? {} }));
  } catch (e) {
    // The page sees a native failure as its plain text.
    throw e instanceof Error ? e.message : String(e);
  }
  return reply === undefined || reply === null || reply === '' ? null : JSON.parse(reply);
}

window.__kw = handler
  ? {
      invoke: (command, args) => call(command, args),
      open: (options) => call('dialog_open', Object.freeze(options)),
      save: (options) => call('dialog_save', Object.freeze(options)),
    }
  : null;

window.__kwsite = Object.freeze({ siteUrl: __KW_SITE_URL__, accountOrigin: __KW_ACCOUNT_ORIGIN__ });
