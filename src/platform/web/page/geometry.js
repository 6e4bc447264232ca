// What the page measures for the app: scroll geometry, the rows a lazy stack or grid shows, the
// arrangement of a ViewThatFits and the size a shrinking text takes.
import { sendEvent } from './channel.js';

/**
 * @param {Element} el
 * @param {string} name
 */
function numberOf(el, name) {
  return Number(el.getAttribute(name));
}

// Scroll readers' requests, each applied once (the host numbers them), then the geometry of
// the scroll views that read it, sent when it changed.
/** @type {Map<string | null, string | null>} */
const scrollServed = new Map();
/** @type {Map<string | null, string>} */
let geometrySent = new Map();

/** A whole window may come from a host that has heard nothing yet (a new socket). */
export function forgetGeometry() {
  geometrySent = new Map();
}

/**
 * Sends a view's geometry when it is not what was last sent for it.
 * @param {Element} el
 * @param {number[]} g
 * @param {string[]} fields the event's fields the numbers go in
 */
function sendGeometry(el, g, fields) {
  const key = el.getAttribute('data-id'), text = g.join(',');
  if (geometrySent.get(key) === text) return;
  geometrySent.set(key, text);
  /** @type {Record<string, number>} */
  const extra = {};
  fields.forEach((f, i) => { extra[f] = g[i]; });
  sendEvent(el, 'scroll', extra);
}

/** @param {Element} win */
export function syncScroll(win) {
  for (const r of win.querySelectorAll('[data-scroll-target]')) {
    const key = r.getAttribute('data-id'), serial = r.getAttribute('data-scroll-serial');
    if (scrollServed.get(key) === serial) continue;
    scrollServed.set(key, serial);
    const target = r.querySelector(`[data-ax="${CSS.escape(r.getAttribute('data-scroll-target') || '')}"]`);
    const anchor = r.getAttribute('data-scroll-anchor');
    if (target) target.scrollIntoView({ block: anchor === 'bottom' ? 'end' : anchor === 'top' ? 'start' : anchor === 'center' ? 'center' : 'nearest' });
  }
  reportViews(win);
}

/**
 * The geometry of the window's scroll views that read it and the rows its lazy stacks, grids and
 * lists show, each sent when it changed.
 * @param {Element} win
 */
export function reportViews(win) {
  win.querySelectorAll('.scroll[data-geometry]').forEach(reportGeometry);
  win.querySelectorAll('.lazy').forEach(reportRows);
  win.querySelectorAll('.lazy-grid').forEach(reportGridRows);
  win.querySelectorAll('.lazy-list').forEach(reportListRows);
}

/** @param {Element} el */
function reportGeometry(el) {
  sendGeometry(el, [Math.round(el.scrollTop), Math.round(el.clientHeight), Math.round(el.scrollHeight)], ['number', 'number2', 'number3']);
}

// The row under `y` (in the window's coordinates) of a lazy stack or list whose rows `pieces`
// are, in order: each row built counts one, each space the rows it stands for (data-rows), at
// the height it gives each of them; above the first, the first row, below the last, the last.
/**
 * @param {Element[]} pieces
 * @param {number} count
 * @param {number} y
 */
function rowUnder(pieces, count, y) {
  let at = 0;
  for (const p of pieces) {
    const r = p.getBoundingClientRect();
    const rows = p.classList.contains('lazy-space') ? Math.max(1, numberOf(p, 'data-rows')) : 1;
    if (y < r.bottom) return Math.max(0, Math.min(count - 1, at + Math.max(0, Math.floor((y - r.top) / (r.height / rows)))));
    at += rows;
  }
  return count - 1;
}

/**
 * The pieces of a lazy stack or list: its rows built and the spaces between them, in order.
 * @param {Element} el
 * @param {string} rows the rows' selector
 */
function lazyPieces(el, rows) {
  return [...el.querySelectorAll(`:scope > ${rows}, :scope > .lazy-space`)];
}

// A lazy stack's visible rows, first and last: the rows under the top and the bottom of its
// scroll view's visible area.
/** @param {Element} el */
function reportRows(el) {
  const scroller = el.closest('.scroll'), count = numberOf(el, 'data-count');
  if (!scroller || !count) return;
  const pieces = lazyPieces(el, '.lazy-row');
  const top = scroller.getBoundingClientRect().top + scroller.clientTop;
  sendGeometry(el, [rowUnder(pieces, count, top), rowUnder(pieces, count, top + scroller.clientHeight - 1)], ['number', 'number2']);
}

// A lazy grid's columns (as the page lays them out), the height of a row with the spacing
// after it (measured on the cells built) and the rows under the top and the bottom of what
// its nearest scrolling ancestor (or the window) shows.
/** @param {Element} el */
function reportGridRows(el) {
  const count = numberOf(el, 'data-count');
  if (!count) return;
  const style = getComputedStyle(el);
  const columns = Math.max(1, style.gridTemplateColumns.split(' ').filter(Boolean).length);
  let top = Infinity, bottom = -Infinity, built = 0;
  for (let c = el.firstElementChild; c; c = c.nextElementSibling) {
    if (c.classList.contains('lazy-space')) continue;
    built++;
    // A cell with a context menu is a wrapper without a box of its own.
    const box = (c.classList.contains('ctx') ? c.firstElementChild : c) || c;
    const r = box.getBoundingClientRect();
    top = Math.min(top, r.top);
    bottom = Math.max(bottom, r.bottom);
  }
  if (!built || !(bottom > top)) return;
  const step = (bottom - top + (parseFloat(style.rowGap) || 0)) / Math.ceil(built / columns);
  const view = viewAround(el);
  const origin = el.getBoundingClientRect().top, rows = Math.ceil(count / columns);
  /** @param {number} y */
  const rowAt = (y) => Math.max(0, Math.min(rows - 1, Math.floor((y - origin) / step)));
  sendGeometry(el, [rowAt(view.top), rowAt(view.bottom - 1), Math.round(step * 10) / 10, columns], ['number', 'number2', 'number3', 'index']);
}

/**
 * The scrolling view around `el`: its nearest scrolling ancestor's box, or the window's.
 * @param {Element} el
 */
function viewAround(el) {
  return scrollerAround(el)?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight };
}

/**
 * The nearest scrolling ancestor of `el`, or null.
 * @param {Element} el
 * @returns {Element | null}
 */
export function scrollerAround(el) {
  for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
    const o = getComputedStyle(a).overflowY;
    if (o === 'auto' || o === 'scroll') return a;
  }
  return null;
}

// A list's rows built lazily: the rows under the top and the bottom of the view around them
// and the height the built ones have on average, as a lazy grid of one column reports them.
/** @param {Element} el */
function reportListRows(el) {
  const count = numberOf(el, 'data-count');
  const pieces = lazyPieces(el, '.lazy-item');
  const built = pieces.filter((p) => p.classList.contains('lazy-item'));
  if (!count || !built.length) return;
  const step = built.reduce((sum, r) => sum + r.getBoundingClientRect().height, 0) / built.length;
  if (!(step > 0)) return;
  const view = viewAround(el);
  sendGeometry(el, [rowUnder(pieces, count, view.top), rowUnder(pieces, count, view.bottom - 1), Math.round(step * 10) / 10, 1],
               ['number', 'number2', 'number3', 'index']);
}

// Where the person was in each level of a navigation stack: the scroll places of the level's
// scrolling views, kept while the level is covered, so that Back returns to them (as the
// phone's stack keeps the covered view as it was); a level pushed anew opens at its top.
/** @type {Map<string, number[]>} */
const places = new Map();
/** @type {Map<string, number>} */
const stackDepths = new Map();

/** @param {Element} stack */
function levelScrollers(stack) {
  const content = stack.querySelector(':scope > .navstack-content');
  if (!content) return [];
  return [...content.querySelectorAll('.list, .scroll')].filter((el) => el.closest('.navstack') === stack);
}

/** @param {Element} stack */
function depthOf(stack) {
  return Number(stack.getAttribute('data-depth') || 0);
}

/** Before a render: the places of every stack's shown level and of every tab shown. @param {Element} win */
export function rememberPlaces(win) {
  for (const stack of win.querySelectorAll('.navstack[data-stack]')) {
    places.set(`${stack.getAttribute('data-stack')}@${depthOf(stack)}`, levelScrollers(stack).map((el) => el.scrollTop));
  }
  for (const content of win.querySelectorAll('.tab-content[data-tab]')) {
    /** @type {Map<string, [number, number]>} */
    const kept = new Map();
    for (const el of tabScrollers(content)) kept.set(placeIn(content, el), [el.scrollLeft, el.scrollTop]);
    tabPlaces.set(content.getAttribute('data-tab') || '', { levels: tabLevels(content), kept });
  }
}

// Where the person was in each tab, kept while another tab shows, as the phone's tab bar keeps
// each tab as it was: the scroll places of the tab's views (each by its place in the tab) with
// the levels its stacks showed. A tab chosen again gets them back while its stacks show those
// levels (else Back and a push place them, above); a tab shown for the first time opens at its
// tops, whatever views of the tab before it the render reused.
/** @type {Map<string, { levels: string, kept: Map<string, [number, number]> }>} */
const tabPlaces = new Map();
/** The tab each tab view showed, by the tab view's name. @type {Map<string, string>} */
const shownTabs = new Map();

/** The tab's content and every view in it that scrolls. @param {Element} content */
function tabScrollers(content) {
  return [content, ...content.querySelectorAll(scrollers)].filter((el) => el.closest('.tab-content') === content);
}

/** The stacks of a tab and the level each shows. @param {Element} content */
function tabLevels(content) {
  return [...content.querySelectorAll('.navstack[data-stack]')].map((s) => `${s.getAttribute('data-stack')}@${depthOf(s)}`).join(' ');
}

/**
 * After a render: a tab chosen again has its places given back, each once its view can take it.
 * @param {Element} win
 */
function returnToTabs(win) {
  for (const content of win.querySelectorAll('.tab-content[data-tab]')) {
    const view = content.getAttribute('data-tabs') || '', tab = content.getAttribute('data-tab') || '';
    const before = shownTabs.get(view);
    shownTabs.set(view, tab);
    if (before === undefined || before === tab) continue;
    const place = tabPlaces.get(tab);
    if (place && place.levels !== tabLevels(content)) continue;
    for (const el of tabScrollers(content)) {
      waitingPlaces.set(placeIn(win, el), place?.kept.get(placeIn(content, el)) ?? [0, 0]);
    }
  }
}

/** After a render: a stack popped shows its level where the person left it. @param {Element} win */
export function returnToPlaces(win) {
  for (const stack of win.querySelectorAll('.navstack[data-stack]')) {
    const name = stack.getAttribute('data-stack') || '', depth = depthOf(stack);
    const before = stackDepths.get(name);
    stackDepths.set(name, depth);
    if (before === undefined || before === depth) continue;
    const scrollers = levelScrollers(stack);
    if (depth > before) {
      for (const el of scrollers) el.scrollTop = 0;
      continue;
    }
    const kept = places.get(`${name}@${depth}`) || [];
    scrollers.forEach((el, i) => { if (kept[i] !== undefined) el.scrollTop = kept[i]; });
    for (const key of [...places.keys()]) {
      const at = key.lastIndexOf('@');
      if (key.slice(0, at) === name && Number(key.slice(at + 1)) > depth) places.delete(key);
    }
  }
  returnToTabs(win);
  giveWaitingPlaces(win);
}

// A reload keeps the screen (the app has it): its scroll views go back to where the person left
// them. Their places are kept in the tab's storage as the page goes, each under its view's place
// in the window (the element indices from the window down). Those and a tab's chosen again are
// given back as the window shows each view long enough to take it, until the person does
// anything.
const reloadKey = 'larkspire-scroll-places';
const scrollers = '.content, .tab-content, .navstack-content, .list, .scroll, .sheet';
/** @type {Map<string, [number, number]>} */
let waitingPlaces = new Map();

/**
 * The element indices from `root` down to `el`.
 * @param {Element} root
 * @param {Element} el
 */
function placeIn(root, el) {
  const path = [];
  for (let e = el, up = el.parentElement; e !== root && up; e = up, up = up.parentElement) path.push([...up.children].indexOf(e));
  return path.reverse().join('/');
}

/** @param {Element} win */
function keepPlacesForAReload(win) {
  /** @type {Record<string, [number, number]>} */
  const kept = {};
  for (const el of win.querySelectorAll(scrollers)) {
    if (el.scrollTop > 0 || el.scrollLeft > 0) kept[placeIn(win, el)] = [el.scrollLeft, el.scrollTop];
  }
  try {
    sessionStorage.setItem(reloadKey, JSON.stringify({ page: location.pathname, kept }));
  } catch {
    // A reload then opens at the top, as a new page does.
  }
}

/** After a render: the places waiting, given back to the views that can take them. @param {Element} win */
function giveWaitingPlaces(win) {
  if (!waitingPlaces.size) return;
  for (const el of win.querySelectorAll(scrollers)) {
    const key = placeIn(win, el), place = waitingPlaces.get(key);
    if (!place || el.scrollHeight - el.clientHeight < place[1] - 1 || el.scrollWidth - el.clientWidth < place[0] - 1) continue;
    el.scrollLeft = place[0];
    el.scrollTop = place[1];
    waitingPlaces.delete(key);
  }
}

/** @param {Element} win */
export function listenToScrolls(win) {
  try {
    const kept = JSON.parse(sessionStorage.getItem(reloadKey) || 'null');
    sessionStorage.removeItem(reloadKey);
    if (kept && kept.page === location.pathname) waitingPlaces = new Map(Object.entries(kept.kept));
  } catch {
    waitingPlaces = new Map();
  }
  window.addEventListener('pagehide', () => { keepPlacesForAReload(win); });
  for (const type of ['pointerdown', 'keydown', 'wheel', 'touchstart']) {
    document.addEventListener(type, () => { waitingPlaces.clear(); }, { capture: true, passive: true });
  }
  // A grid that moved into place (a sheet rising, a screen sliding in) reports where it ended.
  for (const type of ['animationend', 'transitionend']) {
    document.addEventListener(type, () => { win.querySelectorAll('.lazy-grid').forEach(reportGridRows); }, true);
  }
  // A scroll reports, a moment later, what the window's views show then: the view that scrolled
  // first may be gone by then (a push took it, a render built it anew) and others may have
  // scrolled meanwhile.
  /** @type {ReturnType<typeof setTimeout> | null} */
  let geometryQueued = null;
  document.addEventListener('scroll', (e) => {
    const el = e.target;
    if (!(el instanceof Element) || geometryQueued || !win.contains(el)) return;
    if (!el.matches('.scroll[data-geometry]') && !el.querySelector('.lazy, .lazy-grid, .lazy-list')) return;
    geometryQueued = setTimeout(() => {
      geometryQueued = null;
      reportViews(win);
    }, 100);
  }, true);
  window.addEventListener('resize', () => { fitViews(win); roomForMessages(win); reachScrollingCharts(win); });
  // A face that arrives after a render changes what fits: the texts are fitted again.
  document.fonts.addEventListener('loadingdone', () => { fitViews(win); fitTexts(win); fitHints(win); });
}

// A chart keeps the size it is drawn at in a window narrower than a phone's and scrolls within
// its box there: the box is then a stop of Tab, so the keys scroll it, named by what the chart
// shows (a box that is no picture of its own takes the drawing's name).
/** @param {Element} win */
export function reachScrollingCharts(win) {
  for (const box of win.querySelectorAll('.chart-box')) {
    if (box.scrollWidth > box.clientWidth + 1) {
      box.setAttribute('data-scrolls', '1');
      box.setAttribute('tabindex', '0');
      if (box.getAttribute('role') === 'none' || box.hasAttribute('data-named')) {
        box.setAttribute('role', 'group');
        box.setAttribute('aria-label', box.querySelector('svg.chart')?.getAttribute('aria-label') || 'Chart');
        box.setAttribute('data-named', '1');
      }
    } else if (box.hasAttribute('data-scrolls')) {
      for (const a of ['data-scrolls', 'tabindex']) box.removeAttribute(a);
      if (box.hasAttribute('data-named')) {
        for (const a of ['data-named', 'aria-label']) box.removeAttribute(a);
        box.setAttribute('role', 'none');
      }
    }
  }
}

// A message the app floats over a scroll view (its toast, an announced view over the foot of a
// list) leaves the end of the scroll view's content room to scroll clear of it, so the last rows
// are never stuck under it: as much room as the message takes from the view's foot.
/** @param {Element} win */
export function roomForMessages(win) {
  const boxes = [...win.querySelectorAll('[data-announce]')]
    .map((el) => (el.closest('.decor') || el).getBoundingClientRect())
    .filter((r) => r.height > 0);
  for (const el of win.querySelectorAll('.list, .scroll')) {
    if (!(el instanceof HTMLElement)) continue;
    const view = el.getBoundingClientRect();
    let room = 0;
    for (const box of boxes) {
      if (box.top >= view.bottom || box.bottom <= view.top || box.left >= view.right || box.right <= view.left) continue;
      room = Math.max(room, view.bottom - box.top + 8);
    }
    if (room > 0) el.style.setProperty('--message-room', `${Math.ceil(room)}px`);
    else el.style.removeProperty('--message-room');
  }
}

// A ViewThatFits shows the first arrangement whose ideal size (laid out without bounds) fits the
// space its box is offered along its axes, else the last, and takes that one's size. The box
// is greedy along an axis where it is offered a bound; along the others everything fits.
/** @param {Element} win */
export function fitViews(win) {
  for (const box of win.querySelectorAll('.fits')) {
    const choices = box.querySelectorAll(':scope > .fits-choice');
    if (!choices.length) continue;
    box.classList.remove('fitted');
    const along = box.getAttribute('data-fits') || 'hv';
    const width = along.includes('h') && box.classList.contains('gw') ? box.clientWidth : Infinity;
    const height = along.includes('v') && box.classList.contains('gh') ? box.clientHeight : Infinity;
    let pick = choices.length - 1;
    for (let i = 0; i < choices.length - 1; i++) {
      choices[i].classList.add('measuring');
      const r = choices[i].getBoundingClientRect();
      choices[i].classList.remove('measuring');
      if (r.width <= width + 0.5 && r.height <= height + 0.5) { pick = i; break; }
    }
    choices.forEach((c, i) => { c.classList.toggle('chosen', i === pick); });
    box.classList.add('fitted');
  }
}

// A text with a minimum scale that does not fit its line shrinks, at most to that share of its
// size; on a stack, its texts shrink with it, each from its own size (each render starts again
// from the sizes the server gave).
/** @param {Element} win */
export function fitTexts(win) {
  for (const el of win.querySelectorAll('[style*="--min-scale"]')) {
    if (!(el instanceof HTMLElement)) continue;
    const min = parseFloat(el.style.getPropertyValue('--min-scale'));
    // The texts and their sizes are read only for one that does not fit (most do).
    /** @type {{ text: HTMLElement, size: number }[] | null} */
    let texts = null;
    let scale = 1;
    while (scale > min && (el.scrollWidth > el.clientWidth + 0.5 || el.scrollHeight > el.clientHeight + 0.5)) {
      texts ??= [el, ...el.querySelectorAll('*')]
        .filter(/** @returns {t is HTMLElement} */ (t) => t instanceof HTMLElement)
        .map((text) => ({ text, size: parseFloat(getComputedStyle(text).fontSize) }));
      scale = Math.max(min, scale * Math.min(0.95, el.clientWidth / el.scrollWidth));
      for (const { text, size } of texts) text.style.fontSize = `${size * scale}px`;
    }
  }
}

// A field's hint too long for it ends in "…" where it is cut, as the phone's does. The browser
// draws a focused field's hint clipped whatever its style says, so the page shortens the hint
// itself to what fits, after each render, when the field's width changes and when a face
// arrives; the app's hint is kept to fit again from, a new one taken from the next render.
/** @type {WeakMap<HTMLInputElement, { full: string, shown: string }>} */
const hints = new WeakMap();
/** @type {WeakSet<Element>} */
const hintsWatched = new WeakSet();
const hintWatch = new ResizeObserver((entries) => {
  for (const e of entries) if (e.target instanceof HTMLInputElement) fitHint(e.target);
});
const hintMeasure = document.createElement('canvas').getContext('2d');
const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

/** @param {Element} win */
export function fitHints(win) {
  for (const field of win.querySelectorAll('input[placeholder]')) {
    if (!(field instanceof HTMLInputElement)) continue;
    if (!hintsWatched.has(field)) {
      hintsWatched.add(field);
      hintWatch.observe(field);
    }
    fitHint(field);
  }
}

/** @param {HTMLInputElement} field */
function fitHint(field) {
  const kept = hints.get(field);
  const full = kept && field.placeholder === kept.shown ? kept.full : field.placeholder;
  const s = getComputedStyle(field);
  const room = field.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
  // A field not laid out (hidden) is fitted once it is.
  if (!hintMeasure || room <= 0) return;
  hintMeasure.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
  hintMeasure.letterSpacing = s.letterSpacing === 'normal' ? '0px' : s.letterSpacing;
  /** @param {string} text */
  const fits = (text) => hintMeasure.measureText(text).width <= room;
  let shown = full;
  if (!fits(full)) {
    const parts = [...graphemes.segment(full)].map((p) => p.segment);
    /** @param {number} n */
    const cut = (n) => `${parts.slice(0, n).join('').trimEnd()}…`;
    // The most of the hint that fits with its "…".
    let lo = 0, hi = parts.length - 1;
    while (lo < hi) {
      const mid = Math.ceil((lo + hi) / 2);
      if (fits(cut(mid))) lo = mid;
      else hi = mid - 1;
    }
    shown = cut(lo);
  }
  if (shown === full) hints.delete(field);
  else hints.set(field, { full, shown });
  if (field.placeholder !== shown) field.placeholder = shown;
}
