// The rows of a list as the keyboard walks them, and the rows of a lazy one kept in place across
// renders. Tab and Shift+Tab go from row to row past the rows built, the arrows row by row, Home
// and End to the first and the last row; a row not built is laid out first (its place scrolled
// into view, so the page reports it and the app builds it) and takes the focus once a render
// brings it, scrolled into view.
import { reportViews, scrollerAround } from './geometry.js';
import { tabStops } from './navigation.js';

// The rows of a list: a section's rows (its spaces standing for rows not built) and a lazy
// stack's.
const rowSelector = ':scope > .row, :scope > .lazy-row, :scope > .lazy-space';

/**
 * One place of a list's rows: a row built, or a space and the row of it.
 * @typedef {{ el: Element, space: boolean, at: number, rows: number }} Piece
 */

/**
 * The rows of the list `row` is in (every section of a list, or a lazy stack), in order, each
 * row built one place, each space as many as the rows it stands for.
 * @param {Element} row
 * @returns {Piece[]}
 */
function placesOf(row) {
  const container = row.parentElement;
  const list = container?.matches('.lazy') ? container : container?.closest('.list');
  if (!container || !list) return [];
  const holders = list === container ? [container] : [...list.querySelectorAll('.rows')].filter((r) => r.closest('.list') === list);
  /** @type {Piece[]} */
  const pieces = [];
  let at = 0;
  for (const holder of holders) {
    for (const el of holder.querySelectorAll(rowSelector)) {
      const space = el.classList.contains('lazy-space');
      const rows = space ? Math.max(1, Number(el.getAttribute('data-rows')) || 1) : 1;
      pieces.push({ el, space, at, rows });
      at += rows;
    }
  }
  return pieces;
}

/**
 * The piece holding place `at`.
 * @param {Piece[]} pieces
 * @param {number} at
 */
function pieceAt(pieces, at) {
  return pieces.find((p) => at >= p.at && at < p.at + p.rows) ?? null;
}

/**
 * What the keyboard reaches in a row: the row itself (one with swipe actions) and its stops.
 * @param {Element} row
 * @returns {HTMLElement[]}
 */
function stopsOf(row) {
  const own = row instanceof HTMLElement && row.getAttribute('tabindex') === '0' ? [row] : [];
  return [...own, ...tabStops(row)];
}

/**
 * A row of a list the focus is to reach once a render builds it: the list's lazy view (by its
 * node id), the place, the way the walk goes (a row with nothing to focus is passed), and
 * whether it takes its last stop (Shift+Tab) rather than its first.
 * @type {{ list: string, at: number, step: number, last: boolean } | null}
 */
let awaited = null;

/**
 * Moves the focus to the row at place `at` of the list whose rows are `pieces`, or the next in
 * the direction `step` with something to focus; a row not built is scrolled to and awaited.
 * @param {Element} win
 * @param {Piece[]} pieces
 * @param {number} at
 * @param {number} step
 * @param {boolean} last
 */
function walkTo(win, pieces, at, step, last) {
  awaited = null;
  const total = pieces.length ? pieces[pieces.length - 1].at + pieces[pieces.length - 1].rows : 0;
  for (; at >= 0 && at < total; at += step) {
    const piece = pieceAt(pieces, at);
    if (!piece) return;
    if (piece.space) {
      const view = piece.el.parentElement?.closest('[data-id]');
      const scroller = scrollerAround(piece.el);
      if (!view || !scroller) return;
      // The row's place in the space, brought to the middle of the view: the page reports it,
      // and the render that builds it gives it the focus.
      const box = piece.el.getBoundingClientRect(), height = box.height / piece.rows;
      const y = box.top + (at - piece.at) * height, frame = scroller.getBoundingClientRect();
      scroller.scrollTop += y - (frame.top + frame.height / 2 - height / 2);
      awaited = { list: view.getAttribute('data-id') || '', at, step, last };
      reportViews(win);
      return;
    }
    const stops = stopsOf(piece.el);
    if (stops.length) {
      const stop = last ? stops[stops.length - 1] : stops[0];
      stop.focus({ preventScroll: true });
      piece.el.scrollIntoView({ block: 'nearest' });
      return;
    }
  }
}

/**
 * After a render: the row the keyboard walked to, once built, takes the focus.
 * @param {Element} win
 */
export function syncRowFocus(win) {
  returnToRow(win);
  if (!awaited) return;
  const want = awaited;
  const view = win.querySelector(`[data-id="${CSS.escape(want.list)}"]`);
  const first = view?.querySelector(':scope > .row, :scope > .lazy-row, :scope > .lazy-space');
  if (!first) {
    awaited = null;
    return;
  }
  const pieces = placesOf(first);
  const piece = pieceAt(pieces, want.at);
  if (!piece) awaited = null;
  else if (!piece.space) walkTo(win, pieces, want.at, want.step, want.last);
}

// A row of a lazy list whose element had the focus, gone from the page with it (a new process of
// the app builds its screens anew: the list comes once loaded, with the rows near its top, and
// those at the place the page keeps a render after the page reports it), is found again by its
// place among the list's rows: the row built there takes the focus back once it shows in the
// list's view, now or when a render brings it, unless the person does anything first.

/**
 * Where the row of a lazy list stands: the list's lazy view (by its node id) and the row's place.
 * @typedef {{ list: string, at: number }} RowPlace
 */

/**
 * The place of the lazy list's row that `el` is in, or null where it is in none.
 * @param {Element} el
 * @returns {RowPlace | null}
 */
export function rowPlace(el) {
  const row = el.closest('.lazy-item, .lazy-row');
  const view = row?.parentElement?.matches('.lazy-list, .lazy') ? row.parentElement.closest('[data-id]') : null;
  const here = view && row ? placesOf(row).find((p) => p.el === row) : undefined;
  return view && here ? { list: view.getAttribute('data-id') || '', at: here.at } : null;
}

/**
 * What stands at `place`: the row built there where it shows in the list's view, null where the
 * list holds fewer rows, else 'coming' (the list is still to come or to be scrolled there, or
 * the row to be built).
 * @param {Element} win
 * @param {RowPlace} place
 * @returns {Element | 'coming' | null}
 */
function rowAt(win, place) {
  const view = win.querySelector(`[data-id="${CSS.escape(place.list)}"]`);
  const first = view?.querySelector(rowSelector);
  if (!first) return 'coming';
  const piece = pieceAt(placesOf(first), place.at);
  if (!piece) return null;
  const scroller = scrollerAround(piece.el);
  const box = piece.el.getBoundingClientRect(), height = box.height / piece.rows;
  const middle = box.top + (place.at - piece.at + 0.5) * height, frame = scroller?.getBoundingClientRect();
  const shows = !!frame && height > 0 && middle >= frame.top && middle <= frame.bottom;
  return shows && !piece.space ? piece.el : 'coming';
}

/**
 * Gives the focus to the row at `place` where it shows: to its element `id`, else its first stop.
 * @param {Element} win
 * @param {RowPlace} place
 * @param {string | null} id
 * @returns {'focused' | 'coming' | null} whether it has the focus, or is still to come
 */
export function focusRowAt(win, place, id) {
  const row = rowAt(win, place);
  if (!(row instanceof Element)) return row;
  const own = id ? row.querySelector(`[data-id="${CSS.escape(id)}"]`) : null;
  const stop = own instanceof HTMLElement && stopsOf(row).includes(own) ? own : stopsOf(row)[0];
  if (!stop) return null;
  stop.focus({ preventScroll: true });
  return 'focused';
}

/**
 * The row to come that the focus goes back to (focusRowAt), and where it waits meanwhile: a
 * person who does anything, or moves it elsewhere, keeps it where it is.
 * @type {{ place: RowPlace, id: string | null, waiting: Element | null } | null}
 */
let returning = null;

/**
 * Once a render builds the row at `place` that is still to come, it takes the focus from
 * `waiting`, where it waits meanwhile.
 * @param {RowPlace} place
 * @param {string | null} id
 * @param {Element | null} waiting
 */
export function awaitRow(place, id, waiting) {
  returning = { place, id, waiting };
}

/** @param {Element} win */
function returnToRow(win) {
  if (!returning) return;
  const { place, id, waiting } = returning;
  const active = document.activeElement;
  if (active && active !== document.body && active !== waiting) returning = null;
  else if (focusRowAt(win, place, id) !== 'coming') returning = null;
}

/**
 * The row of a list the focus is in, when the keys walk it there: the focus is on the row or on
 * a control of it that the arrows do not move within (not a field, a slider, a choice, a map).
 * @param {Element | null} el
 */
function rowWalked(el) {
  if (!el || el.closest('input, select, textarea, [role="radio"], [role="tab"], .lmap, details[open]')) return null;
  const row = el.closest('.row, .lazy-row');
  return row && row.parentElement?.matches('.rows, .lazy') ? row : null;
}

/** @param {Element} win */
export function listenToLists(win) {
  document.addEventListener('pointerdown', () => { awaited = null; }, true);
  for (const type of ['pointerdown', 'keydown', 'wheel', 'touchstart']) {
    document.addEventListener(type, () => { returning = null; }, { capture: true, passive: true });
  }
  // A row the browser's Tab reaches comes into view whole, not only the control it holds.
  let tabbing = false;
  document.addEventListener('keyup', (e) => { if (e.key === 'Tab') tabbing = false; });
  document.addEventListener('focusin', (e) => {
    const row = tabbing && e.target instanceof Element ? rowWalked(e.target) : null;
    if (row && win.contains(row)) row.scrollIntoView({ block: 'nearest' });
  });
  document.addEventListener('keydown', (e) => {
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key === 'Tab') tabbing = true;
    const active = document.activeElement;
    const row = rowWalked(active);
    if (!row || !win.contains(row)) return;
    const pieces = placesOf(row);
    const here = pieces.find((p) => p.el === row);
    if (!here) return;
    const total = pieces[pieces.length - 1].at + pieces[pieces.length - 1].rows;
    const go = (/** @type {number} */ at, /** @type {number} */ step, /** @type {boolean} */ last) => {
      e.preventDefault();
      walkTo(win, pieces, at, step, last);
    };
    // Arrows pressed while a row walked to is still to come go on from that row.
    const lazy = awaited && pieces.some((p) => p.el.parentElement?.getAttribute('data-id') === awaited?.list);
    const from = lazy && awaited ? awaited.at : here.at;
    if (e.key === 'ArrowDown' && !e.shiftKey) go(Math.min(from + 1, total - 1), 1, false);
    else if (e.key === 'ArrowUp' && !e.shiftKey) go(Math.max(from - 1, 0), -1, false);
    else if (e.key === 'Home' && !e.shiftKey) go(0, 1, false);
    else if (e.key === 'End' && !e.shiftKey) go(total - 1, -1, false);
    else if (e.key === 'Tab') {
      // Tab past the row's last stop (Shift+Tab before its first) into rows not built: the
      // browser would skip them all.
      const stops = stopsOf(row);
      const edge = e.shiftKey ? stops[0] : stops[stops.length - 1];
      const next = pieceAt(pieces, here.at + (e.shiftKey ? -1 : 1));
      if (active === edge && next?.space) go(here.at + (e.shiftKey ? -1 : 1), e.shiftKey ? -1 : 1, e.shiftKey);
    }
  });
}

// A render of a lazy view whose rows moved (the oldest went, others came) keeps each row it
// keeps where it stands: morphdom, meeting rows and spaces that do not line up, would move
// every row after the first change (taking the focus from the one that had it, and the scroll
// anchor from the view). Before it compares them, the rows that come are put in their places
// and a space where the page has none, so each row kept meets itself and each space of the page
// the space the render has in its place (morphdom gives it its new height); the rows that go
// are taken out last, so the view never holds less than it will.

/**
 * @param {Element} from the view as the page shows it
 * @param {Element} to the view as the render has it
 * @param {(el: Element) => void} discarded told of each element taken out for good
 */
export function alignLazyRows(from, to, discarded) {
  if (!from.matches('.lazy-list, .lazy')) return;
  const space = (/** @type {Element} */ c) => c.classList.contains('lazy-space');
  const wanted = new Set([...to.children].map((c) => c.id).filter(Boolean));
  const goes = [...from.children].filter((c) => c.id && !wanted.has(c.id));
  const going = new Set(goes);
  /** @type {Map<string, Element>} */
  const kept = new Map();
  for (const c of from.children) if (c.id && !going.has(c)) kept.set(c.id, c);
  // The rows kept must stand in the render's order; a render that reorders them is left to
  // morphdom.
  const order = [...to.children].filter((c) => kept.has(c.id)).map((c) => c.id), mine = [...kept.keys()];
  if (order.some((id, i) => mine[i] !== id)) return;
  /** @type {Element | null} */
  let at = from.firstElementChild;
  const skipGoing = () => { while (at && going.has(at)) at = at.nextElementSibling; };
  for (const c of to.children) {
    skipGoing();
    const row = c.id ? kept.get(c.id) : undefined;
    if (row) {
      // The page's spaces before it that the render does not have go (morphdom would move the
      // row to them).
      while (at && at !== row && space(at)) {
        const next = at.nextElementSibling;
        at.remove();
        at = next;
        skipGoing();
      }
      at = row.nextElementSibling;
    } else if (at && !c.id && !at.id && space(c) === space(at)) {
      at = at.nextElementSibling;  // a space, or a row of the section that is not lazy: morphed
    } else {
      from.insertBefore(c.cloneNode(true), at);
    }
  }
  for (const c of goes) {
    c.remove();
    for (const el of [c, ...c.querySelectorAll('*')]) discarded(el);
  }
}
