// What the browser benchmarks share: their command line, and the recorder each puts in the page.
'use strict';

// The value after `name` on the command line, or `fallback`.
function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

// In the page: records in `window[name]`, on the page's clock, each pointer down (`downs`), each
// event the page sends (`sends`) and each message it receives, as `read(text, arrived, applied)`
// makes it a record (`messages`; null records nothing): `arrived` when it came, `applied` once
// the page had applied it.
function recorder(name, read) {
  const rec = window[name] = { downs: [], sends: [], messages: [] };
  window.addEventListener('pointerdown', (e) => rec.downs.push(e.timeStamp), true);
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (text) {
    if (typeof text === 'string' && text.startsWith('{"type":"event"')) rec.sends.push(performance.now());
    return send.call(this, text);
  };
  const onmessage = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'onmessage');
  Object.defineProperty(WebSocket.prototype, 'onmessage', {
    configurable: true,
    get() { return onmessage.get.call(this); },
    set(fn) {
      onmessage.set.call(this, function (e) {
        const arrived = performance.now();
        fn.call(this, e);
        const applied = performance.now();
        const record = read(typeof e.data === 'string' ? e.data : '', arrived, applied);
        if (record) rec.messages.push(record);
      });
    },
  });
}

// The script that installs the recorder in every page of a context (`context.addInitScript`).
// `read` runs in the page: it may use nothing from outside itself.
function recorderScript(name, read) {
  return { content: `(${recorder})(${JSON.stringify(name)}, ${read});` };
}

module.exports = { option, recorderScript };
