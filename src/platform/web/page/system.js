// What the app asks of the system through the page: the screen kept on, links opened, guidance
// spoken, and the media players' videos played.
import { report, send, sendEvent } from './channel.js';
import { focusPlace, giveFocusBack } from './navigation.js';

// The screen's wake lock, held while the app keeps the screen on and this page is in view.
// The browser lets it go whenever the page hides, so it is taken again when the page shows;
// the body says whether it is held (data-wake-lock).
/** @type {{ want: boolean, sentinel: WakeLockSentinel | null, asking: boolean }} */
const wake = { want: false, sentinel: null, asking: false };

export function syncWake() {
  if (!navigator.wakeLock) return;
  if (!wake.want && wake.sentinel) {
    const held = wake.sentinel;
    wake.sentinel = null;
    document.body.removeAttribute('data-wake-lock');
    held.release().catch((e) => { report('letting the screen turn off', e); });
  } else if (wake.want && !wake.sentinel && !wake.asking && document.visibilityState === 'visible') {
    wake.asking = true;
    navigator.wakeLock.request('screen').then((s) => {
      wake.asking = false;
      if (!wake.want) return s.release();
      wake.sentinel = s;
      document.body.setAttribute('data-wake-lock', 'held');
      s.addEventListener('release', () => {
        if (wake.sentinel !== s) return;
        wake.sentinel = null;
        document.body.removeAttribute('data-wake-lock');
        syncWake();
      });
      return undefined;
    }).catch((e) => {
      wake.asking = false;
      report('keeping the screen on', e);
    });
  }
}

/** @param {boolean} on */
export function wantWake(on) {
  wake.want = on;
  syncWake();
}

// A link the app opened through the system: a web link in a new tab (a notice with the link
// when the browser blocks the tab), any other scheme only shown, as text. One notice shows at a
// time: a new one takes the place of the one before. A notice takes the focus, on its OK (which
// it describes), as the other app would; OK or Escape closes it, and the focus goes back to
// where it was in the window, or near it.
/** @type {import('./navigation.js').FocusPlace | null} */
let noticeOpener = null;
let notices = 0;

/**
 * @param {string} text
 * @param {string} [href]
 */
export function notice(text, href) {
  const win = document.getElementById('window');
  const active = document.activeElement;
  if (win && !active?.closest('body > .url-notice')) noticeOpener = focusPlace(win);
  const box = document.createElement('div');
  box.className = 'url-notice';
  box.setAttribute('role', 'status');
  const line = document.createElement('span');
  line.id = `notice-${++notices}`;
  line.textContent = text;
  box.appendChild(line);
  if (href) {
    const a = document.createElement('a');
    a.href = href; a.target = '_blank'; a.rel = 'noopener noreferrer'; a.textContent = href;
    box.appendChild(a);
  }
  const close = document.createElement('button');
  close.type = 'button'; close.textContent = 'OK';
  close.setAttribute('aria-describedby', line.id);
  close.addEventListener('click', () => {
    const held = box.contains(document.activeElement);
    box.remove();
    const opener = noticeOpener;
    noticeOpener = null;
    if (held && opener && win) giveFocusBack(win, opener);
  });
  box.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    close.click();
  });
  box.appendChild(close);
  for (const old of document.querySelectorAll('body > .url-notice')) old.remove();
  document.body.appendChild(box);
  close.focus({ preventScroll: true });
}

// What the app announces to a screen reader (a transient message): the text of each view marked
// `data-announce`, said once when it shows and again when it changes, through a live region of
// the page's own that stays in place across renders. The region lives in a closed shadow root
// (#announcer's), so a screen reader hears it and nothing that looks for the window's texts
// finds it twice.
/** @type {WeakMap<Element, string>} */
const announced = new WeakMap();
/** @type {HTMLElement | null} */
let region = null;

function announcer() {
  if (!region) {
    const host = document.createElement('div');
    host.id = 'announcer';
    host.className = 'visually-hidden';
    const shadow = host.attachShadow({ mode: 'closed' });
    region = document.createElement('div');
    region.setAttribute('role', 'status');
    region.setAttribute('aria-live', 'polite');
    shadow.appendChild(region);
    document.body.appendChild(host);
  }
  return region;
}

/** @param {Element} win */
export function syncAnnouncements(win) {
  const region = announcer();
  for (const el of win.querySelectorAll('[data-announce]')) {
    const text = (el.textContent || '').trim();
    if (!text || announced.get(el) === text) continue;
    announced.set(el, text);
    // The same words said again are a new announcement: the region is emptied first.
    region.textContent = '';
    requestAnimationFrame(() => { region.textContent = text; });
  }
}

// What the person did that reached the app too late to act on (the page's own thread was busy, or
// its line held it): the app dropped it, and the page says so, as a command that could not go out
// in time does ("Not sent: …"). What the page reports by itself (a scroll, a focus, a map moved)
// goes unsaid; a field's text is never dropped.
/** @type {Record<string, string>} */
const doneAs = { tap: 'tapped', toggle: 'switched', pick: 'picked', step: 'changed', slide: 'moved', dragEnded: 'moved',
  submit: 'sent', refresh: 'pulled', mapTap: 'tapped', chartSelect: 'picked', back: 'tapped', dismiss: 'closed' };

/**
 * What the person did, as a notice names it: the control's name (in quotes, or "what you did")
 * and how it was done ("tapped"); null for what the page reports by itself.
 * @param {{ id?: unknown, kind?: unknown }} msg
 * @param {Element} win
 * @returns {{ name: string, done: string } | null}
 */
function deed(msg, win) {
  const done = typeof msg.kind === 'string' ? doneAs[msg.kind] : undefined;
  if (!done) return null;
  const el = typeof msg.id === 'string' ? win.querySelector(`[data-id="${CSS.escape(msg.id)}"]`) : null;
  let name = el ? (el.getAttribute('aria-label') || el.textContent || '').replace(/\s+/g, ' ').trim() : '';
  if (name.length > 40) name = `${name.slice(0, 39).trimEnd()}…`;
  return { name: name ? `“${name}”` : 'what you did', done };
}

/** @param {unknown} go the history's move: Forward when above 0, else Back */
const historyMove = (go) => (typeof go === 'number' && go > 0 ? 'Forward' : 'Back');

/**
 * @param {{ what?: unknown, id?: unknown, kind?: unknown, go?: unknown, ms?: unknown }} msg
 * @param {Element} win
 */
export function notSent(msg, win) {
  const late = typeof msg.ms === 'number' ? ` ${(msg.ms / 1000).toFixed(1)} s` : '';
  if (msg.what === 'history') {
    notice(`Not sent: ${historyMove(msg.go)} reached the app${late} after it was pressed, too late to act on.`);
    return;
  }
  const d = deed(msg, win);
  if (d) notice(`Not sent: ${d.name} reached the app${late} after it was ${d.done}, too late to act on.`);
}

/**
 * What the person did that the page could not send at all, the window it was done on being none
 * the app hears from (the window as served, before the socket's first render, or one the app
 * has stopped answering on): nothing went out, and the page says so.
 * @param {{ type?: unknown, id?: unknown, kind?: unknown, go?: unknown }} msg
 * @param {Element} win
 */
export function notReached(msg, win) {
  if (msg.type === 'history') {
    notice(`Not sent: ${historyMove(msg.go)} was pressed while the page could not reach the app.`);
    return;
  }
  const d = deed(msg, win);
  if (d) notice(`Not sent: ${d.name} was ${d.done} while the page could not reach the app.`);
}

/** @param {{ url: string, web?: boolean }} msg */
export function openLink(msg) {
  if (msg.web) {
    const w = window.open(msg.url, '_blank');
    if (w) w.opener = null;
    else notice('The browser kept this link from opening a tab:', msg.url);
  } else {
    notice(`On the phone this opens in another app: ${msg.url}`);
  }
}

// Spoken guidance, said where the person looks; the app hears when it has been said.
/** @param {{ id: number, text: string, lang?: string }} msg */
export function speak(msg) {
  const done = () => { send({ type: 'spoken', id: msg.id }); };
  if (!window.speechSynthesis || !window.SpeechSynthesisUtterance) { done(); return; }
  const u = new SpeechSynthesisUtterance(msg.text);
  if (msg.lang) u.lang = msg.lang;
  u.onend = done;
  u.onerror = done;
  window.speechSynthesis.speak(u);
}

// A media player's video follows the player; what the person does with its controls (and
// its end, and a refused start) goes back to the player.
/** @param {Element} win */
export function syncMedia(win) {
  for (const v of win.querySelectorAll('video[data-playing]')) {
    if (!(v instanceof HTMLVideoElement)) continue;
    const want = v.getAttribute('data-playing') === '1';
    if (want && v.paused) v.play().catch(() => { reportMedia(v); });
    else if (!want && !v.paused) v.pause();
  }
}

/** @param {HTMLVideoElement} v */
function reportMedia(v) {
  const playing = !v.paused && !v.ended;
  if ((v.getAttribute('data-playing') === '1') !== playing) sendEvent(v, 'setText', { text: playing ? 'playing' : 'paused' });
}

export function listenToMedia() {
  for (const type of ['play', 'pause', 'ended']) {
    document.addEventListener(type, (e) => {
      const v = e.target;
      if (v instanceof HTMLVideoElement && v.matches('video[data-playing]')) reportMedia(v);
    }, true);
  }
}
