// The page's line to the app. What the person does (events, the browser's Back and Forward)
// goes out only while the page shows a render of the socket that is open now, and carries that
// render's number: a tap made while the page is cut off, or on what an earlier socket drew, is
// dropped, never sent later to whatever the app shows by then. The page's own reports (its
// phase, its frames, what it could not do) wait for the socket, a bounded few.

/** @typedef {{ type: string, [field: string]: unknown }} Message */

/** @type {WebSocket | null} */
let socket = null;
// The number of the last render this socket brought; 0 until its first.
let shownSeq = 0;
/** @type {string[]} */
const queue = [];
// At most this many of the page's own messages wait for a socket; the oldest go first.
const queueMost = 100;

/** @param {WebSocket | null} open the socket now open, or null once it closed */
export function useSocket(open) {
  socket = open;
  shownSeq = 0;
}

/** @param {number} seq the number of the render the page now shows, from the open socket */
export function showingRender(seq) {
  shownSeq = seq;
}

/** Whether what the person does now reaches the app. */
function connected() {
  return shownSeq > 0 && socket !== null && socket.readyState === WebSocket.OPEN;
}

/** Sends what waited for the socket, after what the socket's opening sent. */
export function sendQueued() {
  if (socket) for (const text of queue.splice(0)) socket.send(text);
}

/** @param {Message} msg */
export function send(msg) {
  if (msg.type === 'event' || msg.type === 'history') {
    if (!connected()) return;
    msg = { ...msg, seq: shownSeq };
  }
  const text = JSON.stringify(msg);
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
  else if (queue.push(text) > queueMost) queue.shift();
}

/**
 * An event of the view whose element this is (by its node id).
 * @param {Element} el
 * @param {string} kind
 * @param {Record<string, unknown>} [extra]
 */
export function sendEvent(el, kind, extra) {
  send({ type: 'event', id: el.getAttribute('data-id'), kind, ...extra });
}

// A report's text is cut to this many characters; the app bounds it again.
const reportChars = 600;
// At most this many reports in a row reach the app, and then one a minute: a fault in a render
// loop says so without filling the socket.
const reportBurst = 20;
const reportEvery = 60000;
let reportsLeft = reportBurst;
let reportsRefilled = 0;

/**
 * Reports what the page could not do (and why) to the app, which logs it.
 * @param {string} what what was being done, in a few words
 * @param {unknown} error the exception or reason it failed with
 */
export function report(what, error) {
  const now = Date.now();
  if (now - reportsRefilled >= reportEvery) {
    reportsRefilled = now;
    reportsLeft = Math.max(reportsLeft, 1);
  }
  if (reportsLeft <= 0) return;
  reportsLeft--;
  let text = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  if (error instanceof Error && error.stack) {
    const at = error.stack.split('\n').find((line) => /^\s+at /.test(line));
    if (at) text += ` (${at.trim()})`;
  }
  send({ type: 'error', what: what.slice(0, 100), message: text.slice(0, reportChars) });
}
