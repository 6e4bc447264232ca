// The controls a person is using, and the focus kept across renders.
import { sendEvent } from './channel.js';

/** @typedef {HTMLInputElement | HTMLTextAreaElement} Field */
/**
 * The field being typed into before a render.
 * @typedef {{ el: Field, id: string, value: string, keep: boolean,
 *             selection: [number | null, number | null, string | null] }} Typing
 */
/** A focus the app moves: the element and whether it takes the focus (else gives it up). @typedef {[HTMLElement, boolean]} FocusMove */

// The control a person is using: a field being typed into (it has the focus), a control held
// down (a pointer pressed on it or its label, until let go) and a slider being slid (from its
// first move to its release). A render keeps what such a control shows, so the app's older
// value never jumps under the finger or the caret; the app's own value is shown once it is let go.
// A field the person submitted (Enter) shows what the app made of it, as the phone's field
// ends its editing on Return, until the person types in it again.
/** @type {Element | null} */
let held = null;
/** @type {Map<Element, { frame: number }>} */
const slides = new Map();
/** @type {Element | null} */
let submitted = null;

/**
 * @param {Element | null} el
 * @returns {el is Field}
 */
function isField(el) {
  return el !== null && (el.tagName === 'TEXTAREA' || el.tagName === 'INPUT');
}

/** @param {Element} el */
export function usedControl(el) {
  if (el === submitted) return false;
  if (el === held || slides.has(el)) return true;
  if (el !== document.activeElement || !isField(el)) return false;
  return el.tagName === 'TEXTAREA' || !['checkbox', 'radio', 'range'].includes(el.type);
}

/**
 * What is being typed before a render: the focused field of the window with an id, what it
 * holds and its caret.
 * @param {Element} win
 * @param {Document} doc
 * @returns {Typing | null}
 */
export function typingState(win, doc) {
  const el = doc.activeElement;
  if (!isField(el) || !el.id || !win.contains(el)) return null;
  // A field without a caret (a number field, say) has a null selection.
  return { el, id: el.id, value: el.value, keep: usedControl(el),
           selection: [el.selectionStart, el.selectionEnd, el.selectionDirection] };
}

/**
 * A field being typed into keeps the focus, its caret and what was typed across a render that
 * moves it (a keyed element moved in the DOM loses the focus) or builds it anew under the same
 * id, unless the app itself took the focus away or gave it to another control.
 * @param {Typing | null} typing as typingState() found it before the render
 * @param {readonly FocusMove[]} focusMoves the app's moves of the focus in that render
 * @param {Element} win
 * @param {Document} doc
 */
export function keepTyping(typing, focusMoves, win, doc) {
  if (!typing) return;
  const lost = doc.activeElement === null || doc.activeElement === doc.body;
  const blurred = focusMoves.some((m) => !m[1] && m[0] === typing.el);
  if (!lost || blurred) return;
  const found = typing.el.isConnected && win.contains(typing.el) ? typing.el : doc.getElementById(typing.id);
  if (!isField(found) || !win.contains(found) || found.tagName !== typing.el.tagName || found.disabled) return;
  // Moved, the field lost the focus before the render's value was applied to it, so it shows the
  // app's older echo like a field built anew: both get back what was typed.
  if (typing.keep && found.value !== typing.value) found.value = typing.value;
  found.focus({ preventScroll: true });
  const [start, end, direction] = typing.selection;
  if (start !== null && end !== null && found.value === typing.value) {
    found.setSelectionRange(start, end, direction === 'forward' || direction === 'backward' ? direction : 'none');
  }
}

// Text typed that may never have reached the app: what a field showed, other than what the app
// last rendered into it, when the page was cut off (the socket closed, and the app may not have
// read it; the app stopped answering, and its echoes of older letters may come yet), and what was
// typed while nothing could be sent (before the socket's first render). It stays in its field
// through the renders until the page is back, and then goes to the app again: a field's text is
// what the field shows, which the app takes whenever it comes.
/** @type {Map<string, string>} */
const unsent = new Map();
const textFields = 'input[data-ev="text"], input[data-ev="search"], textarea[data-ev="text"]';

/** @param {Field} el */
function sendText(el) {
  return sendEvent(el, el.getAttribute('data-ev') === 'search' ? 'search' : 'setText', { text: el.value });
}

/** When the page is cut off: the text its fields show that the app has not shown back. @param {Element} win */
export function keepUnsentText(win) {
  for (const el of win.querySelectorAll(textFields)) {
    if (isField(el) && el.id && el.value !== el.defaultValue) unsent.set(el.id, el.value);
  }
}

/**
 * During a render: the text a field keeps until it has gone to the app.
 * @param {Element} from
 * @returns {string | undefined}
 */
export function unsentText(from) {
  return from.id ? unsent.get(from.id) : undefined;
}

/** Once the page is back: the text kept goes to the app, from the field that shows it. @param {Element} win */
export function sendUnsentText(win) {
  for (const [id, text] of unsent) {
    const el = document.getElementById(id);
    if (!el || !win.contains(el) || !el.matches(textFields) || !isField(el)) {
      unsent.delete(id);
      continue;
    }
    if (el.value !== text) el.value = text;
    if (sendText(el)) unsent.delete(id);
  }
}

/** @param {HTMLInputElement} el */
function slideValue(el) { return { number: parseFloat(el.value) }; }

/** @param {Element} el */
function endSlide(el) {
  const slide = slides.get(el);
  if (!slide || !(el instanceof HTMLInputElement)) return false;
  cancelAnimationFrame(slide.frame);
  slides.delete(el);
  sendEvent(el, 'dragTo', slideValue(el));
  sendEvent(el, 'dragEnded');
  return true;
}

/**
 * The controls' events: held controls, slides, fields, toggles, pickers and uploads.
 * @param {Element} win
 * @param {(file: File, id: string) => void} upload sends a picked file to the app
 */
export function listenToControls(win, upload) {
  document.addEventListener('pointerdown', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    /** @type {Element | null} */
    let el = target && target.closest('input, select, textarea, label');
    if (el instanceof HTMLLabelElement) el = el.control;
    held = el && win.contains(el) ? el : null;
  }, true);
  for (const t of ['pointerup', 'pointercancel']) {
    // After the release's own events (a slider's change), which still see it held; a slide let
    // go where it started has no change and ends here.
    document.addEventListener(t, () => {
      setTimeout(() => {
        held = null;
        Array.from(slides.keys()).forEach(endSlide);
      }, 0);
    }, true);
  }
  // The page slides a slider itself: from a press on it, the pointer's place along its track sets
  // its value, the element found again by its id at every move. A render may move the element
  // (morphdom moves a keyed element by taking it out and putting it back, which ends the
  // browser's own drag); the slide goes on, and ends only when the finger lets go.
  /** @type {{ id: string, pointer: number } | null} */
  let sliding = null;
  const thumb = 16;  // the browser's thumb: its centre follows the pointer between the track's ends
  /** @param {number} x */
  const slideAt = (x) => {
    const el = sliding && document.getElementById(sliding.id);
    if (!(el instanceof HTMLInputElement) || el.disabled) return null;
    const r = el.getBoundingClientRect(), min = parseFloat(el.min) || 0, max = parseFloat(el.max);
    if (!(max > min) || r.width <= thumb) return el;
    const share = Math.max(0, Math.min(1, (x - r.left - thumb / 2) / (r.width - thumb)));
    const before = el.value;
    el.value = String(min + share * (max - min));
    if (el.value !== before) el.dispatchEvent(new Event('input', { bubbles: true }));
    return el;
  };
  document.addEventListener('pointerdown', (e) => {
    const el = e.target;
    if (e.button !== 0 || !(el instanceof HTMLInputElement) || !el.matches('input[type="range"][data-ev="slide"]') || el.disabled || !el.id) return;
    if (el.closest('.disabled, [aria-disabled="true"]')) return;
    e.preventDefault();
    el.focus({ preventScroll: true });
    sliding = { id: el.id, pointer: e.pointerId };
    slideAt(e.clientX);
  });
  document.addEventListener('pointermove', (e) => {
    if (!sliding || e.pointerId !== sliding.pointer) return;
    e.preventDefault();
    slideAt(e.clientX);
  });
  /** @param {PointerEvent} e */
  const letGo = (e) => {
    if (!sliding || e.pointerId !== sliding.pointer) return;
    const el = e.type === 'pointerup' ? slideAt(e.clientX) : document.getElementById(sliding.id);
    sliding = null;
    // A press that moved nothing changes nothing, as the browser's own slider.
    if (el && slides.has(el)) el.dispatchEvent(new Event('change', { bubbles: true }));
  };
  document.addEventListener('pointerup', letGo);
  document.addEventListener('pointercancel', letGo);
  // A slider's value goes to the app while it slides, at most once a frame: the slide's start,
  // its values, and on release the value it was let go at and its end.
  document.addEventListener('input', (e) => {
    const el = e.target;
    if (!(el instanceof HTMLInputElement) || el.getAttribute('data-ev') !== 'slide') return;
    let slide = slides.get(el);
    if (!slide) {
      slide = { frame: 0 };
      slides.set(el, slide);
      sendEvent(el, 'dragBegan');
    }
    const sliding = slide;
    if (!sliding.frame) sliding.frame = requestAnimationFrame(() => { sliding.frame = 0; sendEvent(el, 'dragTo', slideValue(el)); });
  });
  document.addEventListener('focusin', (e) => {
    const el = e.target;
    if (el instanceof Element && el.getAttribute('data-focus') === '1' && el.getAttribute('data-focused') !== '1') sendEvent(el, 'focus');
  });
  document.addEventListener('input', (e) => {
    const el = e.target;
    if (!(el instanceof Element)) return;
    const ev = el.getAttribute('data-ev');
    if (el === submitted) submitted = null;
    if (!isField(el) || (ev !== 'text' && ev !== 'search')) return;
    if (sendText(el)) unsent.delete(el.id);
    else if (el.id) unsent.set(el.id, el.value);
  });
  document.addEventListener('change', (e) => {
    const el = e.target;
    if (!(el instanceof Element)) return;
    const ev = el.getAttribute('data-ev');
    if (ev === 'toggle' && el instanceof HTMLInputElement) {
      // Let go: the app's value (the flipped one) shows with its next render.
      if (held === el) held = null;
      sendEvent(el, 'toggle');
      el.checked = !el.checked;
    } else if (ev === 'pick' && el instanceof HTMLSelectElement) {
      sendEvent(el, 'pick', { index: parseInt(el.value, 10) });
    } else if (ev === 'slide' && el instanceof HTMLInputElement && !endSlide(el)) {
      sendEvent(el, 'slide', slideValue(el));
    } else if (ev === 'upload' && el instanceof HTMLInputElement && el.files && el.files.length) {
      upload(el.files[0], el.getAttribute('data-id') || '');
    }
  });
  // A picker's row opens its menu on a tap anywhere in it, not only on the menu's own box (a tap
  // on its label gives the menu the focus).
  document.addEventListener('click', (e) => {
    const label = e.target instanceof Element ? e.target.closest('label.picker') : null;
    const select = label?.querySelector('select');
    if (!label || !select || e.target === select || select.disabled || !win.contains(label) || label.closest('.disabled, [aria-disabled="true"]')) return;
    try {
      select.showPicker();
    } catch {
      // The browser shows it only for the person's own tap; the focus is on it all the same.
    }
  });
  document.addEventListener('keydown', (e) => {
    const el = e.target;
    if (e.key === 'Enter' && el instanceof Element && el.getAttribute('data-ev') === 'text') {
      e.preventDefault();
      submitted = el;
      sendEvent(el, 'submit');
    }
  });
}
