// The frames of the embedded web pages: shown, loaded and gone as the app hears it, and the
// scripts the app runs in them, held until their page is ready.
import { report, send } from './channel.js';

/** The frames the app has been told are shown, by key. @type {Map<string, HTMLIFrameElement>} */
const frames = new Map();
/** Scripts for frames not ready yet. @type {Map<string, string[]>} */
const waiting = new Map();

// A frame counts as loaded once its document says so (its bootstrap sets __larkspireReady on
// load). A frame may load before this script runs (it loads after the first paint) and lives
// on across a reconnect, so every frame is reported loaded when it is first seen ready, not
// only when its load event reaches a script that is already here.
/**
 * @param {HTMLIFrameElement | undefined} f
 * @returns {boolean}
 */
function frameReady(f) {
  return !!(f && f.contentWindow && f.contentWindow.__larkspireReady);
}

// A frame the app gives no title is titled by its page's own title, once that page has loaded,
// so a screen reader names it as the page names itself.
/** @param {HTMLIFrameElement | undefined} f */
function titleFrame(f) {
  if (!f || f.hasAttribute('title')) return;
  const title = f.contentDocument ? f.contentDocument.title.trim() : '';
  if (title) f.title = title;
}

/** A new socket has heard of no frame: each is reported again. */
export function forgetFrames() {
  frames.clear();
}

/** @param {Element} win */
export function syncFrames(win) {
  /** @type {Map<string, HTMLIFrameElement>} */
  const seen = new Map();
  for (const f of win.querySelectorAll('iframe[data-frame]')) {
    if (f instanceof HTMLIFrameElement) seen.set(f.getAttribute('data-frame') || '', f);
  }
  for (const key of Array.from(frames.keys())) {
    if (seen.has(key)) continue;
    frames.delete(key);
    send({ type: 'frame', frame: key, state: 'gone' });
  }
  for (const [key, f] of seen) {
    if (frames.get(key) === f) continue;
    frames.set(key, f);
    send({ type: 'frame', frame: key, state: 'shown' });
    if (frameReady(f)) frameLoaded(key);
  }
}

/**
 * Runs a script of the app in a frame's page, once that page is ready.
 * @param {string} key
 * @param {string} js
 */
export function evaluateInFrame(key, js) {
  const f = frames.get(key);
  if (!f || !f.contentWindow || !frameReady(f)) {
    const held = waiting.get(key);
    if (held) held.push(js);
    else waiting.set(key, [js]);
    return;
  }
  // The frame's page is of this origin: its window has the eval of its own realm.
  const frameWindow = /** @type {Window & { eval: (js: string) => unknown }} */ (f.contentWindow);
  try {
    frameWindow.eval(js);
  } catch (e) {
    report(`a script in the web page ${key}`, e);
  }
}

/** @param {string} key */
function frameLoaded(key) {
  // A frame this page has not reported shown yet is reported, loaded, when it is.
  if (!frames.has(key)) return;
  titleFrame(frames.get(key));
  const pending = waiting.get(key) || [];
  waiting.delete(key);
  for (const js of pending) evaluateInFrame(key, js);
  send({ type: 'frame', frame: key, state: 'loaded' });
}

/** The embedded pages' bootstrap reports their load (and its own failures) through these. */
export function listenToFrames() {
  window.__larkspireFrameLoaded = frameLoaded;
  window.__larkspireReport = report;
}
