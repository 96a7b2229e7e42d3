// A local mail sink for trying the account pane: accepts every message on
// 127.0.0.1 (port from the command line, default 2525) and prints each one's
// recipient and decoded text, where the registration code shows. A plain
// local relay: run the service with smtp_tls = none.
//   node account-service/tools/mail_sink.js [port]
'use strict';
const { startSmtpSink } = require('../tests/support.js');

(async () => {
  const sink = await startSmtpSink(Number(process.argv[2] || 2525), { starttls: false });
  console.log(`mail sink on 127.0.0.1:${sink.port}`);
  let shown = 0;
  setInterval(() => {
    for (; shown < sink.messages.length; shown++) {
      const to = /<([^>]*)>/.exec(sink.messages[shown].to[0] ?? '')?.[1] ?? '';
      console.log(`to ${to}: ${sink.last(to)?.text.trim()}`);
    }
  }, 200);
})();
