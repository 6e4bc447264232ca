// The page's line to the app: messages go out over the socket once it is open (queued until
// then), and what the page could not do is reported for the app's log.

/** @typedef {{ type: string, [field: string]: unknown }} Message */

/** @type {WebSocket | null} */
let socket = null;
/** @type {string[]} */
const queue = [];

/** @param {WebSocket | null} open the socket now open, or null once it closed */
export function useSocket(open) {
  socket = open;
}

/** Sends what waited for the socket, after what the socket's opening sent. */
export function sendQueued() {
  if (socket) for (const text of queue.splice(0)) socket.send(text);
}

/** @param {Message} msg */
export function send(msg) {
  const text = JSON.stringify(msg);
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
  else queue.push(text);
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
