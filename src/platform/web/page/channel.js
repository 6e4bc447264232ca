// The page's line to the app. What the person does (events, the browser's Back and Forward)
// goes out only while the page shows a render of the socket that is open now and the app
// answers on it, and carries that render's number and the moment it was made: a tap made while
// the page is cut off, or on what an earlier socket drew, is dropped, never sent later to
// whatever the app shows by then (the page shows itself cut off, or says the tap was not sent),
// and one the line holds up past the app's limit is dropped by the app. A press the person began
// while the page reached the app is theirs to finish: what its release does goes out on that
// same socket even when the page has meanwhile stopped hearing the app (a busy app, a line that
// stalls), for the app to judge by its limit; a press begun on a page already cut off does
// nothing. The page's own reports (its phase, its frames, what it could not do) wait for the
// socket, a bounded few.
//
// A socket can stall without closing (a proxy or a tunnel that holds its traffic, the app
// stopped): the page pings the app on it, and pings that go unanswered too long mean the app no
// longer answers. The page then shows itself cut off, as when the socket closes, until the
// answers come again. The answers also carry the app's clock, which the next ping hands back
// with this page's time of hearing it: the app bounds the two clocks' offset from both sides.

/** @typedef {{ type: string, [field: string]: unknown }} Message */

/** @type {WebSocket | null} */
let socket = null;
// The number of the last render this socket brought; 0 until its first.
let shownSeq = 0;
/** @type {string[]} */
const queue = [];
// At most this many of the page's own messages wait for a socket; the oldest go first.
const queueMost = 100;

// A ping goes out this often while the socket is open; a ping waiting while nothing has been
// answered for this long means the app no longer answers (so the page tells within about 1.5 s
// of the line stopping). The judging waits while the page is hidden, whose timers the browser
// runs late, and starts over when the page's own thread was held that long.
const pingEvery = 500;
const answerWithin = 1500;
// Pings more than this many unanswered tell nothing more: the next goes once they are answered.
const unansweredMost = 4;
/** The ids of the pings not answered yet, oldest first. @type {number[]} */
let unanswered = [];
let nextPing = 1;
let lastPing = -Infinity;
// When the app last answered (or the socket opened, or the page was shown again, or ran again
// after its own thread was held).
let lastAnswer = 0;
// When the beat last ran: one that comes more than answerWithin after it means the page's own
// thread was held.
let lastBeat = 0;
/** The app's clock in its last answer and this page's when it came. @type {[number, number] | null} */
let heard = null;
let answers = true;
let beat = 0;
/** @type {(answers: boolean) => void} */
let answersChanged = () => {};

/**
 * @param {WebSocket | null} open the socket now open, or null once it closed
 * @param {(answers: boolean) => void} [onAnswers] told when the app stops or starts answering on it
 */
export function useSocket(open, onAnswers) {
  socket = open;
  shownSeq = 0;
  clearInterval(beat);
  unanswered = [];
  heard = null;
  answers = true;
  answersChanged = onAnswers ?? (() => {});
  if (!open) return;
  lastAnswer = performance.now();
  lastBeat = lastAnswer;
  ping(lastAnswer);
  beat = setInterval(() => {
    const now = performance.now();
    // The page's own thread was held (a long task, a starved machine): answers that came
    // meanwhile wait behind this beat, so their lateness cannot be told; it is judged from now.
    if (now - lastBeat > answerWithin) lastAnswer = Math.max(lastAnswer, now);
    lastBeat = now;
    if (unanswered.length < unansweredMost && now - lastPing >= pingEvery) ping(now);
    judge(now);
  }, pingEvery / 2);
}

/** @param {number} now */
function ping(now) {
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  const id = nextPing++;
  lastPing = now;
  unanswered.push(id);
  socket.send(JSON.stringify(heard ? { type: 'ping', id, at: now, heard } : { type: 'ping', id, at: now }));
}

/** @param {number} now */
function judge(now) {
  const late = document.visibilityState !== 'hidden' && unanswered.length > 0 && now - lastAnswer > answerWithin;
  if (answers !== late) return;
  answers = !late;
  answersChanged(answers);
}

/**
 * The app's answer to a ping (a newer answer answers the older pings too).
 * @param {{ id?: unknown, app?: unknown }} msg
 */
export function answered(msg) {
  const now = performance.now();
  const i = unanswered.findIndex((id) => id === msg.id);
  if (i < 0) return;
  const first = heard === null;
  unanswered.splice(0, i + 1);
  lastAnswer = now;
  if (typeof msg.app === 'number' && Number.isFinite(msg.app)) heard = [msg.app, now];
  // The first answer heard goes back at once: the app's bounds are whole from then on.
  if (first && heard) ping(now);
  judge(now);
}

/** A page shown again judges the answers from now: a hidden page's timers ran late. */
export function shownAgain() {
  lastAnswer = Math.max(lastAnswer, performance.now());
}

/** Whether the app answers on the open socket. */
export function appAnswers() {
  return answers;
}

/** @param {number} seq the number of the render the page now shows, from the open socket */
export function showingRender(seq) {
  shownSeq = seq;
}

/** Whether what the person does now reaches the app. */
function connected() {
  return shownSeq > 0 && answers && socket !== null && socket.readyState === WebSocket.OPEN;
}

// The socket the pointer's last press began on while the page reached the app (null for one
// begun while it did not, and once a key is pressed), and the press being finished now: from
// the click that ends it until that click's own work (a switch's change) is done.
/** @type {WebSocket | null} */
let pressedOn = null;
/** @type {WebSocket | null} */
let finishing = null;

/** Follows the pointer's presses, for what their releases do. */
export function listenToPresses() {
  document.addEventListener('pointerdown', () => { pressedOn = connected() ? socket : null; }, true);
  document.addEventListener('keydown', () => { pressedOn = null; }, true);
  document.addEventListener('click', (e) => {
    // A click of the keyboard's (detail 0) is judged as it is made.
    finishing = e.detail > 0 ? pressedOn : null;
    pressedOn = null;
    setTimeout(() => { finishing = null; }, 0);
  }, true);
}

/** Whether what the person does now finishes a press begun on the socket open now. */
function finishesPress() {
  return finishing !== null && finishing === socket && socket.readyState === WebSocket.OPEN && shownSeq > 0;
}

// When what the person did was made, on the page's monotonic clock: the stamp of the input the
// browser is handing over now (it hands an input over late while the page is busy), else now.
function madeAt() {
  const input = window.event;
  return input && input.timeStamp > 0 ? input.timeStamp : performance.now();
}

/** @type {(msg: Message) => void} */
let refused = () => {};

/**
 * @param {(msg: Message) => void} tell told of what the person did that the page does not send
 * (it reaches no app), to say so
 */
export function whenNotSent(tell) {
  refused = tell;
}

/** Sends what waited for the socket, after what the socket's opening sent. */
export function sendQueued() {
  if (socket) for (const text of queue.splice(0)) socket.send(text);
}

/**
 * @param {Message} msg
 * @returns {boolean} false for what the person did that does not go out now
 */
export function send(msg) {
  if (msg.type === 'event' || msg.type === 'history') {
    if (!connected() && !finishesPress()) {
      refused(msg);
      return false;
    }
    msg = { ...msg, seq: shownSeq, at: madeAt() };
  }
  const text = JSON.stringify(msg);
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
  else if (queue.push(text) > queueMost) queue.shift();
  return true;
}

/**
 * An event of the view whose element this is (by its node id).
 * @param {Element} el
 * @param {string} kind
 * @param {Record<string, unknown>} [extra]
 * @returns {boolean} whether it went out
 */
export function sendEvent(el, kind, extra) {
  return send({ type: 'event', id: el.getAttribute('data-id'), kind, ...extra });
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
