// What the browser benchmarks share: their command line, the recorder each puts in the page, and
// how they tell when a frame was presented.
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

// In the page: `window.__presentMark(id)`, called while a frame is being made (in an animation
// frame's callback, once that frame's change is in the page), puts a speck of text in the page
// that this frame paints first; `window.__presented(id)` resolves to when the browser presented
// that frame (its Element Timing entry's presentation time, on the page's clock): when the
// person saw the change, where a frame's requestAnimationFrame time is when it was begun.
function presenter() {
  const presented = new Map(), waiting = new Map();
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      const at = e.presentationTime || e.renderTime;
      presented.set(e.identifier, at);
      for (const resolve of waiting.get(e.identifier) ?? []) resolve(at);
      waiting.delete(e.identifier);
    }
  }).observe({ type: 'element', buffered: true });
  window.__presentMark = (id) => {
    const speck = document.createElement('span');
    speck.setAttribute('elementtiming', id);
    speck.setAttribute('aria-hidden', 'true');
    speck.textContent = '.';
    speck.style.cssText = 'position:fixed;left:0;bottom:0;font-size:2px;color:rgba(128,128,128,.05);pointer-events:none';
    document.body.appendChild(speck);
    // Gone once presented, so the page holds one speck at most a frame.
    window.__presented(id).then(() => speck.remove());
  };
  window.__presented = (id) => (presented.has(id) ? Promise.resolve(presented.get(id))
    : new Promise((resolve) => waiting.set(id, [...(waiting.get(id) ?? []), resolve])));
}

// The script that installs it in every page of a context.
const presenterScript = { content: `(${presenter})();` };

module.exports = { option, recorderScript, presenterScript };
