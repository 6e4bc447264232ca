// What a person does with the pointer and the keys on the window's views: taps, drags, swipes,
// context menus and Escape.
import { send, sendEvent } from './channel.js';
import { holdFocus } from './navigation.js';

/**
 * The element an event happened on, when it is one.
 * @param {Event} e
 * @returns {Element | null}
 */
function targetOf(e) {
  return e.target instanceof Element ? e.target : null;
}

/**
 * A click that a gesture already used taps nothing.
 * @param {Event} e
 */
function swallow(e) {
  e.preventDefault();
  e.stopPropagation();
}

/**
 * Whether a labelled value's title or value is cut to its lines.
 * @param {Element} labeled
 */
function isCut(labeled) {
  return [...labeled.querySelectorAll(':scope > .control-title, :scope > .value > .text')].some((t) => t.scrollHeight > t.clientHeight + 1);
}

/**
 * Whether a labelled value stands in a link or a button, whose tap it leaves to them.
 * @param {Element} labeled
 */
function standsIn(labeled) {
  return !!labeled.closest('[data-ev="tap"], a, button, label');
}

/**
 * A labelled value cut to its lines shows whole; one shown whole is cut again.
 * @param {Element} labeled
 */
function toggleCut(labeled) {
  if (labeled.classList.contains('expanded')) labeled.classList.remove('expanded');
  else if (isCut(labeled)) labeled.classList.add('expanded');
  if (labeled.hasAttribute('data-cut')) labeled.setAttribute('aria-expanded', String(labeled.classList.contains('expanded')));
}

/**
 * A labelled value that is cut to its lines, or shown whole, is a button to the keyboard and to
 * a screen reader (collapsed or expanded); one that fits is neither. Run once the window's
 * layout is settled: after a render, and when its width or faces change.
 * @param {Element} win
 */
export function syncCutValues(win) {
  for (const value of win.querySelectorAll('.labeled > .value > .text')) {
    const cut = !value.parentElement?.parentElement?.classList.contains('expanded') && value.scrollHeight > value.clientHeight + 1;
    value.toggleAttribute('data-cut-lines', cut);
  }
  for (const labeled of win.querySelectorAll('.labeled')) {
    const expanded = labeled.classList.contains('expanded');
    if (!standsIn(labeled) && (expanded || isCut(labeled))) {
      if (!labeled.hasAttribute('data-cut')) {
        labeled.setAttribute('data-cut', '');
        labeled.setAttribute('tabindex', '0');
        labeled.setAttribute('role', 'button');
      }
      labeled.setAttribute('aria-expanded', String(expanded));
    } else if (labeled.hasAttribute('data-cut')) {
      for (const a of ['data-cut', 'tabindex', 'role', 'aria-expanded']) labeled.removeAttribute(a);
    }
  }
}

/** @param {Element} win */
export function listenToGestures(win) {
  // Vertical drags on [data-drag]: the translation while it runs, then the release with the end
  // predicted from the last 100 ms of movement, and the height of the space the view lays out in:
  // its nearest ancestor named "drag-space" (accessibility identifier), else the window.
  /** @type {{ id: string, y: number, min: number, moving: boolean, samples: { t: number, y: number }[], pointer: number } | null} */
  let drag = null;
  let dragJustEnded = false;
  /** @param {string} id */
  const dragSpace = (id) => {
    const el = win.querySelector(`[data-drag="${CSS.escape(id)}"]`);
    const space = (el && el.closest('[data-ax="drag-space"]')) || win;
    return space.getBoundingClientRect().height;
  };
  document.addEventListener('pointerdown', (e) => {
    const el = targetOf(e)?.closest('[data-drag]');
    if (!el || e.button !== 0) return;
    drag = { id: el.getAttribute('data-drag') || '', y: e.clientY, min: parseFloat(el.getAttribute('data-drag-min') || '') || 10,
             moving: false, samples: [{ t: e.timeStamp, y: e.clientY }], pointer: e.pointerId };
  });
  document.addEventListener('pointermove', (e) => {
    if (!drag || e.pointerId !== drag.pointer) return;
    const dy = e.clientY - drag.y;
    if (!drag.moving && Math.abs(dy) < drag.min) return;
    drag.moving = true;
    drag.samples.push({ t: e.timeStamp, y: e.clientY });
    while (drag.samples.length > 2 && e.timeStamp - drag.samples[0].t > 100) drag.samples.shift();
    send({ type: 'event', id: drag.id, kind: 'drag', text: 'changed', number: dy, number2: dy, number3: dragSpace(drag.id) });
    e.preventDefault();
  });
  /** @param {PointerEvent} e */
  const endDrag = (e) => {
    if (!drag || e.pointerId !== drag.pointer) return;
    const d = drag;
    drag = null;
    if (!d.moving) return;
    const dy = e.clientY - d.y, first = d.samples[0], dt = (e.timeStamp - first.t) / 1000;
    const velocity = dt > 0 ? (e.clientY - first.y) / dt : 0;
    // About where a flick of this speed would glide to.
    const predicted = dy + velocity * 0.2;
    send({ type: 'event', id: d.id, kind: 'drag', text: 'ended', number: dy, number2: predicted, number3: dragSpace(d.id) });
    dragJustEnded = true;
    setTimeout(() => { dragJustEnded = false; }, 0);
  };
  // A disabled control does nothing: no tap reaches the app, no menu opens, no link is followed
  // (whatever disabled it: itself or a view around it).
  document.addEventListener('click', (e) => {
    const off = targetOf(e)?.closest('.disabled, [aria-disabled="true"]');
    if (off && win.contains(off)) swallow(e);
  }, true);
  // A labelled value cut to its lines shows whole on a tap, and cut again on the next, unless
  // the tap is the link's or button's it stands in; from the keyboard, Enter or Space on it.
  document.addEventListener('click', (e) => {
    const labeled = targetOf(e)?.closest('.labeled');
    if (labeled && win.contains(labeled) && !standsIn(labeled)) toggleCut(labeled);
  });
  document.addEventListener('keydown', (e) => {
    const labeled = targetOf(e);
    if ((e.key !== 'Enter' && e.key !== ' ') || !labeled || !labeled.matches('.labeled[data-cut]')) return;
    e.preventDefault();
    toggleCut(labeled);
  });
  window.addEventListener('resize', () => { syncCutValues(win); });
  document.fonts.addEventListener('loadingdone', () => { syncCutValues(win); });
  // A row's trailing swipe actions come out when the person drags the row toward its leading
  // edge, its leading ones on a drag toward the trailing edge; they go back on a drag the other
  // way, a press anywhere else, a tap on an action or Escape; a pointer merely passing over the
  // row shows nothing. (A row the keyboard is in shows them too.)
  /** @type {{ row: Element, x: number, y: number, pointer: number, moved: boolean } | null} */
  let swipe = null;
  let swipeJustEnded = false;
  /** @param {Element | null} [except] */
  const closeSwipes = (except) => {
    for (const r of win.querySelectorAll('.row.swiped, .row.swiped-leading')) {
      if (r !== except) r.classList.remove('swiped', 'swiped-leading');
    }
  };
  /**
   * A drag toward the leading edge (`towardLeading`) on a row: it closes the leading actions
   * when they are out, else brings out the trailing ones when the row has some; the other way
   * alike.
   * @param {Element} row
   * @param {boolean} towardLeading
   */
  const dragRow = (row, towardLeading) => {
    const closes = towardLeading ? 'swiped-leading' : 'swiped';
    const opens = towardLeading ? 'swiped' : 'swiped-leading';
    if (row.classList.contains(closes)) row.classList.remove(closes);
    else if (row.querySelector(`:scope > .swipe-actions.${towardLeading ? 'trailing' : 'leading'}`)) row.classList.add(opens);
  };
  document.addEventListener('pointerdown', (e) => {
    const target = targetOf(e);
    const row = target?.closest('.row.has-swipe') ?? null;
    const onAction = target?.closest('.swipe-action');
    // Other rows close; this one is settled by what the press turns out to be.
    closeSwipes(row);
    swipe = row && !onAction && e.button === 0 ? { row, x: e.clientX, y: e.clientY, pointer: e.pointerId, moved: false } : null;
  }, true);
  document.addEventListener('pointermove', (e) => {
    if (!swipe || e.pointerId !== swipe.pointer || swipe.moved) return;
    const dx = e.clientX - swipe.x, dy = e.clientY - swipe.y;
    if (Math.abs(dx) < 24 || Math.abs(dx) < 2 * Math.abs(dy)) return;
    swipe.moved = true;
    const rtl = getComputedStyle(swipe.row).direction === 'rtl';
    dragRow(swipe.row, rtl ? dx > 0 : dx < 0);
  }, true);
  /** @param {PointerEvent} e */
  const endSwipe = (e) => {
    if (!swipe || e.pointerId !== swipe.pointer) return;
    if (swipe.moved) {
      // The release of a swipe taps nothing.
      swipeJustEnded = true;
      setTimeout(() => { swipeJustEnded = false; }, 0);
    } else {
      swipe.row.classList.remove('swiped', 'swiped-leading');  // a press on the row closes it
    }
    swipe = null;
  };
  document.addEventListener('pointerup', endSwipe, true);
  document.addEventListener('pointercancel', endSwipe, true);
  document.addEventListener('click', (e) => {
    if (swipeJustEnded) { swallow(e); return; }
    if (targetOf(e)?.closest('.swipe-action')) setTimeout(closeSwipes, 0);
  }, true);
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') closeSwipes(); });
  // The keyboard is in use from a Tab until the next press of a pointer: a row the focus is in
  // then shows its swipe actions, which Tab reaches in turn (the page's style sheet reads the
  // mark on the document's element).
  const root = document.documentElement;
  document.addEventListener('keydown', (e) => { if (e.key === 'Tab') root.setAttribute('data-keys', ''); }, true);
  document.addEventListener('pointerdown', () => { root.removeAttribute('data-keys'); }, true);
  // A view's context menu opens at the pointer on a right click (or the keyboard's menu key), or
  // on a touch held half a second; the release of that touch does not tap the view.
  const closeContextMenus = () => {
    for (const m of document.querySelectorAll('details.ctx-menu[open]')) if (m instanceof HTMLDetailsElement) m.open = false;
  };
  /**
   * @param {Element} target
   * @param {number} x
   * @param {number} y
   */
  const openContextMenu = (target, x, y) => {
    const wrap = target.closest('.ctx');
    const menu = wrap && wrap.querySelector(':scope > details.ctx-menu');
    if (!(menu instanceof HTMLDetailsElement) || target.closest('details.ctx-menu')) return false;
    closeContextMenus();
    menu.open = true;
    const w = menu.offsetWidth, h = menu.offsetHeight;
    menu.style.left = `${Math.max(4, Math.min(x, window.innerWidth - w - 4))}px`;
    menu.style.top = `${Math.max(4, Math.min(y, window.innerHeight - h - 4))}px`;
    const first = menu.querySelector('[data-ev]');
    if (first instanceof HTMLElement) first.focus({ preventScroll: true });
    return true;
  };
  /** @type {{ x: number, y: number, timer: ReturnType<typeof setTimeout> } | null} */
  let press = null;
  let pressOpened = false;
  document.addEventListener('contextmenu', (e) => {
    const target = targetOf(e);
    if (!target) return;
    let x = e.clientX, y = e.clientY;
    if (!x && !y) { const r = target.getBoundingClientRect(); x = r.left; y = r.bottom; }
    if (openContextMenu(target, x, y)) e.preventDefault();
  });
  document.addEventListener('pointerdown', (e) => {
    const target = targetOf(e);
    if (!target?.closest('details.ctx-menu')) closeContextMenus();
    if (!target || e.pointerType !== 'touch' || !target.closest('.ctx')) return;
    const x = e.clientX, y = e.clientY;
    press = { x, y, timer: setTimeout(() => { press = null; pressOpened = openContextMenu(target, x, y); }, 500) };
  }, true);
  /** @param {PointerEvent} e */
  const endPress = (e) => {
    if (press && (e.type !== 'pointermove' || Math.hypot(e.clientX - press.x, e.clientY - press.y) > 10)) {
      clearTimeout(press.timer);
      press = null;
    }
  };
  for (const t of /** @type {const} */ (['pointerup', 'pointercancel', 'pointermove'])) document.addEventListener(t, endPress, true);
  document.addEventListener('click', (e) => {
    if (pressOpened && !targetOf(e)?.closest('details.ctx-menu')) swallow(e);
    pressOpened = false;
  }, true);
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') closeContextMenus(); });
  document.addEventListener('pointerup', endDrag);
  document.addEventListener('pointercancel', endDrag);
  // A press stays with the control it began on, as a finger's does on the phone. When the
  // control moves under a pointer that stays put (a row above it grows as a render comes, the
  // page's "Disconnected" band pushes the window down), the release lands beside it, and the
  // browser's click goes to what holds both: that click is the control's while the pointer
  // stayed within `travel` of where it pressed and the release lies within `reach` of the
  // control, as far around it as the phone's controls follow a touch. A pointer taken away from
  // it, as ever, taps nothing.
  /** @type {{ el: Element, x: number, y: number } | null} */
  let pressed = null;
  const travel = 16, reach = 70;
  document.addEventListener('pointerdown', (e) => {
    const el = e.button === 0 ? targetOf(e)?.closest('[data-ev]') : null;
    pressed = el ? { el, x: e.clientX, y: e.clientY } : null;
  }, true);
  /**
   * The control a click is of: the one under it, or the one its press began on (above).
   * @param {MouseEvent} e
   * @param {Element} target
   */
  const clickedControl = (e, target) => {
    const under = target.closest('[data-ev]');
    const p = pressed;
    pressed = null;
    if (!p || under === p.el || e.detail === 0 || !p.el.isConnected || !target.contains(p.el)) return under;
    const ev = p.el.getAttribute('data-ev');
    if (ev === 'dismiss' || ev === 'mapTap' || p.el.closest('.disabled, [aria-disabled="true"]')) return under;
    const r = p.el.getBoundingClientRect();
    const near = Math.hypot(e.clientX - p.x, e.clientY - p.y) <= travel && e.clientX >= r.left - reach &&
      e.clientX <= r.right + reach && e.clientY >= r.top - reach && e.clientY <= r.bottom + reach;
    return near ? p.el : under;
  };
  document.addEventListener('click', (e) => {
    if (dragJustEnded) { swallow(e); return; }
    const target = targetOf(e);
    const el = target && clickedControl(e, target);
    if (!target || !el || ('disabled' in el && el.disabled === true)) return;
    const ev = el.getAttribute('data-ev');
    if (ev === 'dismiss' && target !== el && el.classList.contains('backdrop')) return;
    if (ev === 'tap' || ev === 'back' || ev === 'dismiss' || ev === 'refresh') {
      e.preventDefault();
      sendEvent(el, ev);
      const menu = el.closest('details.menu');
      if (menu instanceof HTMLDetailsElement) {
        // The item chosen, the focus goes back to the menu's button rather than to nothing.
        const button = menu.querySelector(':scope > summary');
        if (button instanceof HTMLElement && menu.contains(document.activeElement)) button.focus({ preventScroll: true });
        menu.open = false;
      }
    } else if (ev === 'toggle' && el.tagName === 'BUTTON') {
      sendEvent(el, 'toggle');
    } else if (ev === 'pick' && el.hasAttribute('data-index')) {
      sendEvent(el, 'pick', { index: parseInt(el.getAttribute('data-index') || '', 10) });
    } else if (ev === 'step') {
      sendEvent(el, 'step', { number: parseFloat(el.getAttribute('data-n') || '') });
    } else if (ev === 'mapTap' && el instanceof SVGSVGElement) {
      const p = (el.getAttribute('data-proj') || '').split(',').map(parseFloat), box = el.getBoundingClientRect();
      const vb = el.viewBox.baseVal, sx = (e.clientX - box.left) * vb.width / box.width, sy = (e.clientY - box.top) * vb.height / box.height;
      const x = p[0] + sx / p[2], y = p[1] + sy / p[2];
      const lon = x * 360 - 180, lat = Math.atan(Math.sinh(Math.PI * (1 - 2 * y))) * 180 / Math.PI;
      sendEvent(el, 'mapTap', { number: lat, number2: lon });
    }
  });
  // Escape lets go of the layer in front: a sheet or a dialog closes (unless its content refuses),
  // an alert answers as its cancel button. In a search field that holds text it clears the text
  // first, as the phone's search field does; the next Escape lets go of the layer, or outside
  // one, of the field: the app hears that the field no longer has the focus, which stays on the
  // bar the field stands in (Tab takes it back in).
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    const target = targetOf(e);
    const search = target instanceof HTMLInputElement && target.type === 'search' ? target : null;
    if (search && search.value) {
      e.preventDefault();
      search.value = '';
      search.dispatchEvent(new Event('input', { bubbles: true }));
      return;
    }
    const layers = win.querySelectorAll(':scope > .backdrop[data-layer]');
    const front = layers[layers.length - 1];
    if (front && (front.hasAttribute('data-ev') || front.querySelector(':scope > .alert'))) {
      send({ type: 'event', id: front.getAttribute('data-layer'), kind: 'dismiss' });
    } else if (search && !front && search.parentElement && win.contains(search)) {
      e.preventDefault();
      if (search.getAttribute('data-focused') === '1') sendEvent(search, 'focus', { number: 0 });
      holdFocus(search.parentElement);
    }
  });
  // In a row of choices (a segmented or inline picker, one stop of Tab) the arrows choose the
  // next or previous option along the reading direction, Home and End the first and last, as in
  // a group of radio buttons; in the tab bar (one stop too) the arrows along it choose the tab
  // shown, as the tabs pattern has it.
  document.addEventListener('keydown', (e) => {
    if (!['ArrowRight', 'ArrowDown', 'ArrowLeft', 'ArrowUp', 'Home', 'End'].includes(e.key) || e.altKey || e.ctrlKey || e.metaKey) return;
    const choice = targetOf(e)?.closest('[role="radio"][data-ev="pick"], [role="tab"][data-ev="tap"]');
    const group = choice?.closest('[role="radiogroup"], [role="tablist"]');
    if (!choice || !group) return;
    const tabs = group.matches('[role="tablist"]');
    if (tabs && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) return;
    const choices = [...group.querySelectorAll(tabs ? '[role="tab"][data-ev="tap"]' : '[role="radio"][data-ev="pick"]')].filter(
      /** @returns {r is HTMLButtonElement} */ (r) => r instanceof HTMLButtonElement && !r.disabled && !r.closest('.disabled, [aria-disabled="true"]'));
    const at = choices.indexOf(/** @type {HTMLButtonElement} */ (choice));
    if (at < 0) return;
    const forward = e.key === 'ArrowDown' || e.key === (getComputedStyle(group).direction === 'rtl' ? 'ArrowLeft' : 'ArrowRight');
    const next = e.key === 'Home' ? 0 : e.key === 'End' ? choices.length - 1 : (at + (forward ? 1 : choices.length - 1)) % choices.length;
    e.preventDefault();
    choices[next].focus();
    if (next !== at) choices[next].click();
  });
  // A view that is a button to the keyboard (a tap target) is pressed with Enter or Space.
  document.addEventListener('keydown', (e) => {
    const el = targetOf(e);
    if ((e.key !== 'Enter' && e.key !== ' ') || !el || el.tagName === 'BUTTON' || !el.matches('[role="button"][data-ev="tap"]')) return;
    e.preventDefault();
    if (el instanceof HTMLElement) el.click();
  });
}
