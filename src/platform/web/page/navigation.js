// Menus, the browser's history, sheets and the focus: where the page, not the app, decides what
// shows in front, what Back does and where the keyboard is.
import { send, sendEvent } from './channel.js';
import { scrollerAround } from './geometry.js';
import { awaitRow, focusRowAt, rowPlace } from './lists.js';

// ----- Menus -----

// Menus float in front of everything (the top layer), beside their button and inside the
// window: below it where their items fit, else where there is more room (above), scrolling
// within that. One is open at a time; a press outside, Escape, Tab, scrolling, a resize and a
// navigation close it.

/** @returns {HTMLDetailsElement[]} */
function openMenus() {
  return [...document.querySelectorAll('details.menu[open]')].filter(
    /** @returns {m is HTMLDetailsElement} */ (m) => m instanceof HTMLDetailsElement && !m.classList.contains('ctx-menu'));
}

/**
 * The button a menu answers to once it closes: its own, or for a view's context menu the view
 * it was opened on (the first stop of what the menu stands beside).
 * @param {Element} menu
 * @returns {HTMLElement | null}
 */
function menuButton(menu) {
  if (!menu.classList.contains('ctx-menu')) {
    const summary = menu.querySelector(':scope > summary');
    return summary instanceof HTMLElement ? summary : null;
  }
  const view = menu.closest('.ctx');
  return view ? tabStops(view).find((el) => !menu.contains(el)) ?? null : null;
}

/**
 * The open menus the focus is in, outermost first (a view's context menu among them).
 * @param {Element | null} active
 * @returns {HTMLDetailsElement[]}
 */
function menusHolding(active) {
  if (!active) return [];
  return [...document.querySelectorAll('details.menu[open]')].filter(
    /** @returns {m is HTMLDetailsElement} */ (m) => m instanceof HTMLDetailsElement && m.contains(active));
}

/**
 * Closes every open menu but `except` (and the menus around it).
 * @param {Element | null} [except]
 */
export function closeMenus(except = null) {
  for (const m of openMenus()) if (m !== except && !(except && m.contains(except))) m.open = false;
  if (!except) for (const m of document.querySelectorAll('details.ctx-menu[open]')) if (m instanceof HTMLDetailsElement) m.open = false;
}

/**
 * The items of a menu a person can choose.
 * @param {Element} menu
 * @returns {HTMLElement[]}
 */
function menuItems(menu) {
  const pop = menu.querySelector(':scope > .popover');
  if (!pop) return [];
  return [...pop.querySelectorAll('[role="menuitem"]')].filter(
    /** @returns {el is HTMLElement} */ (el) => el instanceof HTMLElement && el.closest('.popover') === pop &&
      el.getAttribute('aria-disabled') !== 'true' && !(el instanceof HTMLButtonElement && el.disabled));
}

/**
 * @param {Element} win
 * @param {HTMLDetailsElement} menu
 */
function placeMenu(win, menu) {
  const pop = menu.querySelector(':scope > .popover'), button = menu.querySelector(':scope > summary');
  if (!(pop instanceof HTMLElement) || !button) return;
  if (!pop.hasAttribute('popover')) pop.setAttribute('popover', 'manual');
  if (!pop.matches(':popover-open')) pop.showPopover();
  pop.style.maxHeight = '';
  const at = button.getBoundingClientRect(), frame = win.getBoundingClientRect(), gap = 6, edge = 8;
  const w = pop.offsetWidth;
  let h = pop.offsetHeight;
  const below = frame.bottom - at.bottom - gap - edge, above = at.top - frame.top - gap - edge;
  const down = h <= below || below >= above;
  const room = Math.max(0, down ? below : above);
  if (h > room) { pop.style.maxHeight = `${room}px`; h = room; }
  pop.style.left = `${Math.max(frame.left + edge, Math.min(at.right - w, frame.right - edge - w))}px`;
  pop.style.top = `${down ? at.bottom + gap : at.top - gap - h}px`;
}

/** @param {HTMLDetailsElement} menu */
function unplaceMenu(menu) {
  const pop = menu.querySelector(':scope > .popover');
  if (!(pop instanceof HTMLElement) || !pop.hasAttribute('popover')) return;
  if (pop.matches(':popover-open')) pop.hidePopover();
  pop.removeAttribute('popover');
  pop.removeAttribute('style');
}

/**
 * After a render: an open menu's button may have moved; the items of a menu that closed leave
 * the top layer.
 * @param {Element} win
 */
export function syncMenus(win) {
  for (const m of openMenus()) placeMenu(win, m);
  for (const pop of document.querySelectorAll('.popover[popover]')) {
    const menu = pop.parentElement;
    if (pop instanceof HTMLElement && !(menu instanceof HTMLDetailsElement && menu.open)) {
      if (pop.matches(':popover-open')) pop.hidePopover();
      pop.removeAttribute('popover');
    }
  }
}

/**
 * Whether a render keeps `from`'s place as the page set it (an open menu's items, a sheet being
 * dragged, a title's part in the focus): then `to` takes it.
 * @param {Element} from
 * @param {Element} to
 */
export function keepPlacement(from, to) {
  if (from.classList.contains('popover') && from.hasAttribute('popover')) {
    to.setAttribute('popover', 'manual');
    to.setAttribute('style', from.getAttribute('style') || '');
  }
  if (sheetDrag && from === sheetDrag.sheet) to.setAttribute('style', from.getAttribute('style') || '');
  // A level's title that took the focus keeps it through a render, so does a row keeping it.
  if ((from.matches('.navbar-title, .large-title') || from === focusWaitsIn || from === focusHolder) && from.hasAttribute('tabindex')) {
    to.setAttribute('tabindex', '-1');
  }
}

// ----- History -----

// The browser's history follows the app's navigation: each push onto a shown navigation stack
// and each sheet, alert and dialog is an entry (history.state.depth counts them). Back and Forward go to the app,
// which pops, closes or pushes again as its own Back does; whatever the app does itself (its
// Back, a sheet's Done, a push) the page brings the history in step with. Pushed entries keep
// the page's path without its query.

/** @type {number | null} the depth a history.go of the page's own is on its way to */
let historyGoing = null;

/** @param {Element} win */
function shownDepth(win) {
  let depth = win.querySelectorAll(':scope > .backdrop[data-layer]').length;
  for (const s of win.querySelectorAll('.navstack[data-depth]')) depth += Number(s.getAttribute('data-depth')) || 0;
  return depth;
}

function historyDepth() {
  const state = /** @type {{ larkspire?: boolean, depth?: number } | null} */ (history.state);
  return state && state.larkspire && typeof state.depth === 'number' && state.depth > 0 ? state.depth : 0;
}

/** @param {Element} win */
export function syncHistory(win) {
  if (historyGoing !== null) return;
  const want = shownDepth(win), have = historyDepth();
  if (want === have) return;
  closeMenus();
  if (want > have) {
    for (let d = have + 1; d <= want; d++) history.pushState({ larkspire: true, depth: d }, '', location.pathname);
  } else {
    historyGoing = want;
    history.go(want - have);
  }
}

// ----- Layers and the focus -----

// A sheet, an alert or a dialog takes the focus when it opens (an alert's first field, else its
// cancel button, else the layer itself), keeps Tab inside while it is in front (what it covers
// is inert) and gives the focus back to what opened it when it closes.

/** @typedef {{ uid: string, opener: Element | null, openerId: string | null, around: Element[] }} ShownLayer */
/** @type {ShownLayer[]} */
let shownLayers = [];

/** @param {Element} win */
function layersOf(win) {
  return [...win.querySelectorAll(':scope > .backdrop[data-layer]')];
}

const focusable = 'input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), ' +
  'button:not([disabled]), a[href], summary, iframe, video[controls], [tabindex]:not([tabindex="-1"])';

/**
 * What the keyboard reaches in `root`, in order.
 * @param {Element} root
 * @returns {HTMLElement[]}
 */
export function tabStops(root) {
  return [...root.querySelectorAll(focusable)].filter(
    /** @returns {el is HTMLElement} */ (el) => el instanceof HTMLElement && !el.closest('[inert]') && el.getClientRects().length > 0 &&
      !el.closest('details:not([open]) > :not(summary)'));
}

/**
 * Where the focus goes in a layer that opens.
 * @param {Element} layer
 * @returns {HTMLElement | null}
 */
function firstFocus(layer) {
  const box = layer.querySelector(':scope > [role="dialog"], :scope > [role="alertdialog"]');
  if (!(box instanceof HTMLElement)) return null;
  if (box.matches('[role="alertdialog"]')) {
    const stops = tabStops(box);
    return stops.find((el) => el.matches('input, textarea')) ?? stops.find((el) => el.matches('.cancel')) ?? stops[0] ?? box;
  }
  return box;
}

/**
 * Whether the focus can go to `el` as it stands: an element the keyboard reaches, or one that
 * takes it from script alone (a title, a row keeping the focus), outside anything inert.
 * @param {Element} el
 * @returns {el is HTMLElement}
 */
function canFocus(el) {
  return el instanceof HTMLElement && !el.closest('[inert]') && el.getClientRects().length > 0 &&
    (el.matches(focusable) || el.hasAttribute('tabindex'));
}

/**
 * What the focus was on before a render (focusBeforeRender): the view its element stood for
 * (its node id, as a render may reuse the element for another view) and the navigation stacks
 * it was in.
 * @type {{ id: string | null, stacks: Set<string> }}
 */
let focusedView = { id: null, stacks: new Set() };

/**
 * The focus before a render, for the layer the render may open.
 * @param {Document} doc
 * @returns {Element | null}
 */
export function focusBeforeRender(doc) {
  const el = doc.activeElement;
  const focused = el && el !== doc.body ? el : null;
  /** @type {Set<string>} */
  const stacks = new Set();
  for (let s = focused?.closest('.navstack[data-stack]'); s; s = s.parentElement?.closest('.navstack[data-stack]')) stacks.add(s.getAttribute('data-stack') || '');
  focusedView = { id: focused?.getAttribute('data-id') ?? null, stacks };
  return focused;
}

// The focus a lost connection took from the page (the window turns inert), given back once the
// page shows the app again.
/** @typedef {{ el: Element, id: string | null, around: Element[], row: import('./lists.js').RowPlace | null }} FocusPlace */
/** @type {FocusPlace | null} */
let focusAway = null;

/**
 * Where the focus is in the window, to give it back once what takes it goes, or null.
 * @param {Element} win
 * @returns {FocusPlace | null}
 */
export function focusPlace(win) {
  const el = document.activeElement;
  return el && el !== document.body && win.contains(el)
    ? { el, id: el.getAttribute('data-id'), around: focusSurroundings(win, el), row: rowPlace(el) } : null;
}

/** The person moved the focus themselves: none is given back. */
export function forgetFocusAway() {
  focusAway = null;
}

/**
 * Before the window turns inert: where the focus is in it, to give it back.
 * @param {Element} win
 * @returns {boolean} whether the focus was in the window
 */
export function rememberFocus(win) {
  const place = focusPlace(win);
  if (place) focusAway = place;
  return place !== null;
}

/**
 * After a render: a layer that opened takes the focus, one that closed gives it back to its
 * opener (found again by its node id where the render rebuilt it).
 * @param {Element} win
 * @param {Element | null} before the focus before the render
 */
export function syncLayers(win, before) {
  const layers = layersOf(win);
  const uids = layers.map((l) => l.getAttribute('data-layer') || '');
  /** @type {ShownLayer[]} */
  const closed = [];
  while (shownLayers.length && !uids.includes(shownLayers[shownLayers.length - 1].uid)) {
    closed.push(/** @type {ShownLayer} */ (shownLayers.pop()));
  }
  shownLayers = shownLayers.filter((l) => uids.includes(l.uid));
  for (let i = 0; i < layers.length; i++) {
    if (shownLayers.some((l) => l.uid === uids[i])) continue;
    // Opened from a layer that closed in the same render: what opened that one opens this one.
    const from = before && before.isConnected ? before : null;
    const inherited = !from && closed.length ? closed[closed.length - 1] : null;
    const opener = inherited ? inherited.opener : from;
    const openerId = inherited ? inherited.openerId : before?.getAttribute('data-id') ?? null;
    const around = inherited ? inherited.around : focusSurroundings(win, from);
    shownLayers.push({ uid: uids[i], opener, openerId, around });
    if (i === layers.length - 1) {
      const target = firstFocus(layers[i]);
      if (target) target.focus({ preventScroll: true });
      closed.length = 0;
    }
  }
  if (!closed.length) return;
  // The focus was in what closed (it is lost now, or fell into what lies behind): back to the
  // opener of the first layer that closed, or where the front layer left off.
  const active = document.activeElement;
  const front = layers[layers.length - 1];
  if (active && active !== document.body && (!front || front.contains(active))) return;
  const back = closed[closed.length - 1];
  let target = back.opener && back.opener.isConnected && !back.opener.closest('[inert]') ? back.opener : null;
  if (!target && back.openerId) target = win.querySelector(`[data-id="${CSS.escape(back.openerId)}"]:not([inert] *)`);
  if (!target && front) target = firstFocus(front);
  if (target instanceof HTMLElement) target.focus({ preventScroll: true });
  // The opener went with what the layer did (a Save that made it another control): the focus goes
  // into what stood around it.
  else if (back.opener) refocus(win, back.opener, back.openerId, back.around);
}

// A navigation stack's push takes the focus the person left on a view the push took away (the
// row they opened): it goes to the pushed level's title, else its first stop; a pop gives it
// back to the view of the level shown again that had it (found by its node id), else to that
// level's title.

/**
 * Each shown stack's depth, the node ids of the views that opened its covered levels, and a
 * view to give the focus back to once a render shows it (a lazy list's row comes a render after
 * the pop) with the place the focus waits in meanwhile.
 * @type {Map<string, { depth: number, openers: (string | null)[], awaited: string | null, waiting: HTMLElement | null }>}
 */
const stackFocus = new Map();

/**
 * Where the focus goes in a stack's level as it shows: its title, else its first stop.
 * @param {Element} stack
 * @returns {HTMLElement | null}
 */
function levelFocus(stack) {
  const title = stack.querySelector(':scope > .navbar .navbar-title:not(.hidden-title), :scope > .navbar .large-title');
  if (title instanceof HTMLElement && title.textContent) {
    title.setAttribute('tabindex', '-1');
    return title;
  }
  const content = stack.querySelector(':scope > .navstack-content');
  return (content && tabStops(content)[0]) ?? tabStops(stack)[0] ?? null;
}

/**
 * After a render: a stack pushed or popped while the focus was in the view it took away moves
 * the focus into the level it shows.
 * @param {Element} win
 * @param {Element | null} before the focus before the render
 */
export function syncStackFocus(win, before) {
  const active = document.activeElement;
  const lost = !active || active === document.body;
  // The element the focus was on may stand for another view now (a render reuses elements).
  const moved = !!before && (!before.isConnected || before.getAttribute('data-id') !== focusedView.id);
  const seen = new Set();
  for (const stack of win.querySelectorAll('.navstack[data-stack]')) {
    const name = stack.getAttribute('data-stack') || '', depth = Number(stack.getAttribute('data-depth') || 0);
    seen.add(name);
    const known = stackFocus.get(name);
    if (!known) {
      stackFocus.set(name, { depth, openers: [], awaited: null, waiting: null });
      continue;
    }
    const from = known.depth;
    known.depth = depth;
    if (from === depth) {
      // The view that opened the level shown again has come: the focus waiting for it goes there.
      if (!known.awaited) continue;
      if (!lost && active !== known.waiting) {
        known.awaited = null;
        continue;
      }
      const opener = stack.querySelector(`[data-id="${CSS.escape(known.awaited)}"]`);
      if (opener instanceof HTMLElement) {
        opener.focus({ preventScroll: true });
        known.awaited = null;
      }
      continue;
    }
    known.awaited = null;
    // The focus was on the level that went: on a view of it, or on its bar (Back, the title),
    // whose elements may stand for the next level's now (a render keeps them).
    const inStack = focusedView.stacks.has(name);
    const onBar = active instanceof Element && stack.contains(active) && !!active.closest('.navbar');
    const gone = lost || (inStack && (moved || onBar));
    if (depth > from) {
      known.openers.length = depth;
      known.openers[from] = inStack && moved ? focusedView.id : null;
      if (gone && !stack.closest('[inert]')) levelFocus(stack)?.focus({ preventScroll: true });
      continue;
    }
    const id = known.openers[depth] ?? null;
    known.openers.length = depth;
    if (!gone || stack.closest('[inert]')) continue;
    const opener = id ? stack.querySelector(`[data-id="${CSS.escape(id)}"]`) : null;
    if (opener instanceof HTMLElement) {
      opener.focus({ preventScroll: true });
      continue;
    }
    known.waiting = levelFocus(stack);
    known.waiting?.focus({ preventScroll: true });
    known.awaited = id;
  }
  for (const name of [...stackFocus.keys()]) if (!seen.has(name)) stackFocus.delete(name);
}

// A render that takes away the element with the focus (the control pressed went, or the view
// was built anew where what stands before it changed) leaves the focus on nothing, unless a
// layer or a stack took it: it then goes to the element standing for the same view, else to the
// first stop of the nearest view around it that the render kept and that holds one, so the
// keyboard and a screen reader stay where the person was rather than at the top of the page.

/**
 * The elements around the focus before a render, innermost first, below the window.
 * @param {Element} win
 * @param {Element | null} focused
 * @returns {Element[]}
 */
export function focusSurroundings(win, focused) {
  const around = [];
  for (let el = focused?.parentElement ?? null; el && el !== win && win.contains(el); el = el.parentElement) around.push(el);
  return around;
}

// A list row whose control a render took away, holding no other (what the tap started shows in
// its place: "Fetching video…"), keeps the focus itself (by script alone) until a render brings
// a control there, which then takes it (the player that came).
/** @type {Element | null} */
let focusWaitsIn = null;

// A view that keeps the focus by script alone where the person left a control of it (a search
// field's bar once Escape left the field), through renders, until the focus goes elsewhere.
/** @type {Element | null} */
let focusHolder = null;

/**
 * Gives the focus to `el` itself, which keeps it through renders while it has it.
 * @param {Element} el
 */
export function holdFocus(el) {
  if (!(el instanceof HTMLElement)) return;
  el.setAttribute('tabindex', '-1');
  el.focus({ preventScroll: true });
  focusHolder = el;
  el.addEventListener('focusout', () => { if (focusHolder === el) focusHolder = null; }, { once: true });
}

/**
 * After a render: the focus lost with its element goes back to the window (refocus).
 * @param {Element} win
 * @param {Element | null} before the focus before the render
 * @param {readonly Element[]} around what stood around it (focusSurroundings)
 * @param {import('./lists.js').RowPlace | null} row the place of the lazy list's row it was in (rowPlace)
 */
export function keepFocus(win, before, around, row) {
  const active = document.activeElement;
  if (active && active !== document.body) {
    if (active === focusWaitsIn) tabStops(active)[0]?.focus({ preventScroll: true });
    if (document.activeElement !== focusWaitsIn) focusWaitsIn = null;
    return;
  }
  if (before) refocus(win, before, focusedView.id, around, row);
}

/**
 * Once the page shows the app again after a lost connection: the focus goes back where it was,
 * from the page or from where it waited meanwhile.
 * @param {Element} win
 * @param {Element} waited
 */
export function returnFocus(win, waited) {
  const away = focusAway;
  focusAway = null;
  const active = document.activeElement;
  if (away && (!active || active === document.body || active === waited)) giveFocusBack(win, away);
}

/**
 * Gives the focus back to a place focusPlace() found, or near it, never to the page.
 * @param {Element} win
 * @param {FocusPlace} place
 */
export function giveFocusBack(win, place) {
  refocus(win, place.el, place.id, place.around, place.row);
}

/**
 * Gives the focus lost from `el` (the view `id`) to the element itself where the render kept it
 * for the same view (morphdom moves a keyed element by taking it out, which drops the focus),
 * else to the element standing for the same view, else, for a row of a lazy list whose place
 * shows, to the row there (once a render builds it: the focus waits where it is while that
 * shows in the window, else near it), else near it.
 * @param {Element} win
 * @param {Element} el
 * @param {string | null} id
 * @param {readonly Element[]} around
 * @param {import('./lists.js').RowPlace | null} [row] the place of the lazy list's row it was in
 */
function refocus(win, el, id, around, row = null) {
  if (el.isConnected && win.contains(el) && el.getAttribute('data-id') === id && canFocus(el)) {
    el.focus({ preventScroll: true });
    return;
  }
  const same = id ? win.querySelector(`[data-id="${CSS.escape(id)}"]`) : null;
  if (same && canFocus(same)) {
    same.focus({ preventScroll: true });
    return;
  }
  const atRow = row ? focusRowAt(win, row, id) : null;
  if (atRow === 'focused') return;
  const active = document.activeElement;
  if (atRow !== 'coming' || !active || !win.contains(active) || !inView(active)) focusNear(win, around);
  if (atRow === 'coming' && row) awaitRow(row, id, document.activeElement);
}

/**
 * Gives the focus to what shows nearest the element it left, which stood inside `around`: the
 * first stop in view of the nearest view around it that the render kept and that shows one, or
 * a row that holds none, else the window's first stop in view; where nothing shows, the first
 * stop of the nearest view that holds one; never the page. A lazy list's first rows, and a
 * view's stops scrolled away, would take it where nobody sees it.
 * @param {Element} win
 * @param {readonly Element[]} around
 */
function focusNear(win, around) {
  /** @type {HTMLElement | undefined} */
  let hidden;
  for (const a of around) {
    if (!a.isConnected || !win.contains(a)) continue;
    if (a.closest('[inert]')) {
      hidden?.focus({ preventScroll: true });
      return;
    }
    const stops = tabStops(a), stop = stops.find(inView);
    if (stop) {
      stop.focus({ preventScroll: true });
      return;
    }
    if (a instanceof HTMLElement && a.matches('.row') && !stops.length) {
      a.setAttribute('tabindex', '-1');
      a.focus({ preventScroll: true });
      focusWaitsIn = a;
      return;
    }
    hidden ??= stops[0];
  }
  // Nothing around it is left: the window's first stop in view, rather than the page.
  if (win.closest('[inert]') || win.matches('[inert]')) return;
  const stops = tabStops(win);
  (stops.find(inView) ?? hidden ?? stops[0])?.focus({ preventScroll: true });
}

// Each tab keeps where the keyboard was in it, as it keeps its scroll places: the element that
// last had the focus there. Shift+Tab from the tab bar (which follows the tabs' content) goes
// back into the tab shown where it shows: to that element while it is in view, else to the last
// stop in view, not to one of the rows a lazy list builds out of view.
/** @type {Map<string, { el: Element, id: string | null }>} */
const tabFocus = new Map();

/**
 * Whether `el` shows inside every view around it that scrolls.
 * @param {Element} el
 */
function inView(el) {
  const r = el.getBoundingClientRect();
  if (!r.width && !r.height) return false;
  const x = r.left + r.width / 2, y = r.top + r.height / 2;
  for (let a = scrollerAround(el); a; a = scrollerAround(a)) {
    const v = a.getBoundingClientRect();
    if (x < v.left || x > v.right || y < v.top || y > v.bottom) return false;
  }
  return y >= 0 && y <= window.innerHeight;
}

/**
 * Where Shift+Tab from a tab bar goes: into the content of the tab shown, or null to leave it to
 * the browser (the tab has nothing in view, or a bar of its own stands between).
 * @param {Element} bar
 * @returns {HTMLElement | null}
 */
function tabReturn(bar) {
  const content = bar.parentElement?.querySelector(':scope > .tab-content[data-tab]');
  if (!content) return null;
  for (let el = content.nextElementSibling; el && el !== bar; el = el.nextElementSibling) if (tabStops(el).length) return null;
  const kept = tabFocus.get(content.getAttribute('data-tab') || '');
  if (kept) {
    const el = kept.el.isConnected && content.contains(kept.el) && kept.el.getAttribute('data-id') === kept.id ? kept.el
      : kept.id ? content.querySelector(`[data-id="${CSS.escape(kept.id)}"]`) : null;
    if (el && canFocus(el) && inView(el)) return el;
  }
  const shown = tabStops(content).filter(inView);
  return shown[shown.length - 1] ?? null;
}

/**
 * Tab in front of a layer goes round inside it.
 * @param {Element} win
 * @param {KeyboardEvent} e
 */
function keepTabInside(win, e) {
  const layers = layersOf(win);
  const front = layers[layers.length - 1];
  if (!front) return;
  const stops = tabStops(front);
  if (!stops.length) { e.preventDefault(); return; }
  const at = stops.indexOf(/** @type {HTMLElement} */ (document.activeElement));
  let next = null;
  if (at < 0) next = e.shiftKey ? stops[stops.length - 1] : stops[0];
  else if (!e.shiftKey && at === stops.length - 1) next = stops[0];
  else if (e.shiftKey && at === 0) next = stops[stops.length - 1];
  if (next) {
    next.focus();
    e.preventDefault();
  }
}

// ----- Sheets -----

// A sheet follows a drag down on its grabber and closes when let go far enough or flicked
// down, as a swipe closes it; one whose content refuses only gives a little and springs back.

/**
 * @typedef {{ sheet: HTMLElement, backdrop: HTMLElement, y: number, pointer: number,
 *             samples: { t: number, y: number }[], dy: number }} SheetDrag
 */
/** @type {SheetDrag | null} */
let sheetDrag = null;

/** @param {PointerEvent} e */
function endSheetDrag(e) {
  const d = sheetDrag;
  if (!d || e.pointerId !== d.pointer) return;
  sheetDrag = null;
  const first = d.samples[0], dt = (e.timeStamp - first.t) / 1000;
  const velocity = dt > 0 ? (e.clientY - first.y) / dt : 0;
  const height = d.sheet.getBoundingClientRect().height;
  const closes = d.backdrop.hasAttribute('data-ev') && e.type === 'pointerup' &&
                 (d.dy > height / 3 || (d.dy > 40 && velocity > 800));
  if (closes) {
    d.sheet.style.transition = 'transform .2s ease-in';
    d.sheet.style.transform = 'translateY(100%)';
    sendEvent(d.backdrop, 'dismiss');
  } else {
    d.sheet.style.transition = 'transform .2s ease-out';
    d.sheet.style.transform = '';
  }
}

/** @param {Element} win */
export function listenToNavigation(win) {
  document.addEventListener('toggle', (e) => {
    const menu = e.target;
    if (!(menu instanceof HTMLDetailsElement) || !menu.matches('details.menu') || menu.classList.contains('ctx-menu')) return;
    if (menu.open) {
      closeMenus(menu);
      placeMenu(win, menu);
      // The focus goes to the menu's first item, so the keyboard and a screen reader are in it.
      const first = menuItems(menu)[0];
      if (first && menu.contains(document.activeElement)) first.focus({ preventScroll: true });
    } else {
      unplaceMenu(menu);
    }
  }, true);
  document.addEventListener('pointerdown', (e) => {
    const inside = e.target instanceof Element ? e.target.closest('details.menu') : null;
    closeMenus(inside);
  }, true);
  document.addEventListener('scroll', (e) => {
    if (e.target instanceof Element && e.target.closest('.popover')) return;
    if (openMenus().length) closeMenus();
  }, true);
  window.addEventListener('resize', () => { closeMenus(); });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !(openMenus().length || document.querySelector('details.ctx-menu[open]'))) return;
    // Escape closes the menu alone, not the sheet under it, and the focus goes back to the
    // menu's button (a context menu's view).
    const menus = openMenus();
    const menu = menusHolding(document.activeElement)[0] ?? menus[menus.length - 1];
    const button = menu ? menuButton(menu) : null;
    closeMenus();
    if (button) button.focus({ preventScroll: true });
    e.stopImmediatePropagation();
  }, true);
  // In an open menu the arrows move between its items, Home and End to the first and last.
  document.addEventListener('keydown', (e) => {
    if (!['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(e.key)) return;
    const active = document.activeElement;
    const menu = active && openMenus().find((m) => m.contains(active));
    if (!menu) return;
    const items = menuItems(menu);
    if (!items.length) return;
    const at = items.indexOf(/** @type {HTMLElement} */ (active));
    const next = e.key === 'Home' ? 0 : e.key === 'End' ? items.length - 1
      : e.key === 'ArrowDown' ? (at + 1) % items.length : (at <= 0 ? items.length - 1 : at - 1);
    items[next].focus();
    e.preventDefault();
  }, true);

  // Tab leaves an open menu closed behind it: from the menu's button (a context menu's view)
  // the focus goes on to what follows it (or, with Shift, what comes before), as it would had
  // the menu not been opened.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab') return;
    const menu = menusHolding(document.activeElement)[0];
    if (!menu) return;
    const button = menuButton(menu);
    closeMenus();
    if (button) button.focus({ preventScroll: true });
  }, true);
  document.addEventListener('keydown', (e) => { if (e.key === 'Tab' && !e.altKey && !e.ctrlKey && !e.metaKey) keepTabInside(win, e); });
  document.addEventListener('focusin', (e) => {
    const el = e.target instanceof Element ? e.target : null;
    const content = el?.closest('.tab-content[data-tab]');
    if (el && content && win.contains(content)) tabFocus.set(content.getAttribute('data-tab') || '', { el, id: el.getAttribute('data-id') });
  });
  document.addEventListener('keydown', (e) => {
    const active = document.activeElement;
    const bar = active?.matches('[role="tab"]') ? active.closest('.tabbar') : null;
    if (e.key !== 'Tab' || !e.shiftKey || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || !bar || !win.contains(bar)) return;
    const to = tabReturn(bar);
    if (!to) return;
    e.preventDefault();
    to.focus({ preventScroll: true });
  });

  window.addEventListener('popstate', () => {
    closeMenus();
    if (historyGoing !== null) {
      historyGoing = null;
      syncHistory(win);
      return;
    }
    const at = historyDepth(), shown = shownDepth(win);
    if (at !== shown) send({ type: 'history', go: at - shown });
  });

  document.addEventListener('pointerdown', (e) => {
    const grabber = e.button === 0 && e.target instanceof Element ? e.target.closest('.sheet > .grabber') : null;
    const sheet = grabber?.parentElement, backdrop = sheet?.parentElement;
    if (!grabber || !(sheet instanceof HTMLElement) || !(backdrop instanceof HTMLElement)) return;
    sheetDrag = { sheet, backdrop, y: e.clientY, pointer: e.pointerId, samples: [{ t: e.timeStamp, y: e.clientY }], dy: 0 };
    try {
      grabber.setPointerCapture(e.pointerId);
    } catch {
      // A pointer already gone: the drag ends with its next event.
    }
    sheet.style.animation = 'none';
    sheet.style.transition = 'none';
    e.preventDefault();
  }, true);
  document.addEventListener('pointermove', (e) => {
    const d = sheetDrag;
    if (!d || e.pointerId !== d.pointer) return;
    let dy = Math.max(0, e.clientY - d.y);
    // A sheet that may not close gives a little, less and less.
    if (!d.backdrop.hasAttribute('data-ev')) dy = 40 * (1 - Math.exp(-dy / 120));
    d.dy = dy;
    d.samples.push({ t: e.timeStamp, y: e.clientY });
    while (d.samples.length > 2 && e.timeStamp - d.samples[0].t > 100) d.samples.shift();
    d.sheet.style.transform = `translateY(${dy}px)`;
  }, true);
  document.addEventListener('pointerup', endSheetDrag, true);
  document.addEventListener('pointercancel', endSheetDrag, true);
}
