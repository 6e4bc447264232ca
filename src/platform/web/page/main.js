// The page script: keeps the page's WebSocket, morphs each new render into the window, sends
// events by node id, runs scripts in web view frames and reports the page's visibility.
import { answered, appAnswers, listenToPresses, report, send, sendEvent, sendQueued, showingRender, shownAgain, useSocket, whenNotSent } from './channel.js';
import { keepTyping, keepUnsentText, listenToControls, sendUnsentText, typingState, unsentText, usedControl } from './controls.js';
import { ShownText } from './edits.js';
import { evaluateInFrame, forgetFrames, listenToFrames, syncFrames } from './frames.js';
import { fitHints, fitTexts, fitViews, forgetGeometry, listenToScrolls, reachScrollingCharts, rememberPlaces, returnToPlaces, roomForMessages,
  syncScroll } from './geometry.js';
import { listenToGestures, syncCutValues } from './gestures.js';
import { alignLazyRows, listenToLists, rowPlace, syncRowFocus } from './lists.js';
import { discardMap, isLiveMap, startMaps, updateMap } from './live-map.js';
import { focusBeforeRender, focusSurroundings, forgetFocusAway, keepFocus, keepPlacement, listenToNavigation, rememberFocus, returnFocus, syncHistory, syncLayers, syncMenus, syncStackFocus, tabStops } from './navigation.js';
import { listenToMedia, notReached, notSent, openLink, speak, syncAnnouncements, syncMedia, syncWake, wantWake } from './system.js';
import { fillTexts, receiveTexts } from './texts.js';

const windowElement = document.getElementById('window');
if (!windowElement) throw new Error('the page has no window element');
const win = windowElement;
const page = document.body.getAttribute('data-page') || '/';

// What goes wrong in the page's own code is the app's to hear of.
window.addEventListener('error', (e) => { report('the page script', e.error ?? e.message); });
window.addEventListener('unhandledrejection', (e) => { report('the page script', e.reason); });

// The token the starter kept for this tab; none when the page was opened without it.
function token() {
  if (window.__larkspireToken) return window.__larkspireToken;
  try {
    return sessionStorage.getItem('larkspire-token') || '';
  } catch (e) {
    report('reading the token kept for this tab', e);
    return '';
  }
}

// A token the starter could not keep in the tab's storage is lost on a reload.
function checkTokenKept() {
  const given = window.__larkspireToken;
  if (!given) return;
  try {
    if (sessionStorage.getItem('larkspire-token') !== given) report('keeping the token for a reload of this tab', 'the tab\'s storage did not keep it');
  } catch (e) {
    report('keeping the token for a reload of this tab', e);
  }
}

/** @param {string} html */
function render(html) {
  const next = document.createElement('main');
  next.id = 'window';
  next.innerHTML = html;
  /** @type {import('./controls.js').FocusMove[]} */
  const focusMoves = [];
  const typing = typingState(win, document);
  const focused = focusBeforeRender(document);
  const aroundFocus = focusSurroundings(win, focused), rowFocused = focused && rowPlace(focused);
  rememberPlaces(win);
  // The window's children are the app's; the window element itself is the page's (inert while the
  // app is unheard), and a render arriving meanwhile leaves it so.
  morphdom(win, next, {
    childrenOnly: true,
    onBeforeElUpdated(from, to) {
      // A field whose focus binding the app changed takes or gives up the focus.
      if (from.hasAttribute('data-focus') && from.getAttribute('data-focused') !== to.getAttribute('data-focused')) {
        focusMoves.push([from, to.getAttribute('data-focused') === '1']);
      }
      if (usedControl(from)) {
        // What the person is typing, holding or sliding wins over an older echo of it.
        if (from instanceof HTMLInputElement && to instanceof HTMLInputElement && (from.type === 'checkbox' || from.type === 'radio')) to.checked = from.checked;
        else if ('value' in from && 'value' in to) to.value = from.value;
      } else if (unsentText(from) !== undefined && 'value' in to) {
        // So does text typed that has not reached the app yet.
        to.value = unsentText(from) ?? '';
      }
      if (from instanceof HTMLDetailsElement && from.open) to.setAttribute('open', '');
      keepPlacement(from, to);
      if (from.classList.contains('labeled')) {
        if (from.classList.contains('expanded')) to.classList.add('expanded');
        // A cut value keeps its part of a button while the render passes, so its focus stays.
        if (from.hasAttribute('data-cut')) for (const a of ['data-cut', 'tabindex', 'role', 'aria-expanded']) to.setAttribute(a, from.getAttribute(a) || '');
      }
      // A chart that scrolls within its box stays a stop of Tab while the render passes.
      if (from.hasAttribute('data-scrolls')) for (const a of ['data-scrolls', 'tabindex']) to.setAttribute(a, from.getAttribute(a) || '');
      if (to.classList.contains('has-swipe')) {
        for (const c of ['swiped', 'swiped-leading']) if (from.classList.contains(c)) to.classList.add(c);
      }
      if (from instanceof HTMLDetailsElement && from.classList.contains('ctx-menu') && from.open) to.setAttribute('style', from.getAttribute('style') || '');
      // A frame that goes on showing its page keeps it, and its title unless the app gives another.
      if (from.tagName === 'IFRAME' && from.getAttribute('src') === to.getAttribute('src')) {
        const title = to.getAttribute('title');
        if (title !== null && title !== from.getAttribute('title')) from.setAttribute('title', title);
        return false;
      }
      // A large text already shown under the same digest stays as it is.
      if (to.hasAttribute('data-big') && from.getAttribute('data-big-shown') === to.getAttribute('data-big')) return false;
      // A live map keeps its element (and Leaflet's inside it); only what changed is applied.
      if (from.classList.contains('lmap') && isLiveMap(from)) { updateMap(from, to); return false; }
      return true;
    },
    onBeforeElChildrenUpdated(from, to) {
      alignLazyRows(from, to, discardMap);
      return true;
    },
    onNodeDiscarded: discardMap,
  });
  for (const [el, takes] of focusMoves) {
    if (takes && document.activeElement !== el) el.focus();
    else if (!takes && document.activeElement === el) el.blur();
  }
  keepTyping(typing, focusMoves, win, document);
  syncLayers(win, focused);
  startMaps(win);
  fillTexts(win);
  fitViews(win);
  fitTexts(win);
  fitHints(win);
  reachScrollingCharts(win);
  roomForMessages(win);
  syncCutValues(win);
  syncFrames(win);
  syncMedia(win);
  returnToPlaces(win);
  syncStackFocus(win, focused);
  keepFocus(win, focused, aroundFocus, rowFocused);
  syncScroll(win);
  syncRowFocus(win);
  syncHistory(win);
  syncMenus(win);
  syncAnnouncements(win);
}

const shown = new ShownText();

/** @param {{ type: string, seq: number, run?: string, html?: string, ops?: import('./edits.js').EditOp[] }} msg */
function received(msg) {
  const html = shown.receive(msg, () => { send({ type: 'resync' }); });
  if (html === null) return;
  // A whole window may come from a host that has heard nothing yet (a new socket).
  if (msg.type === 'render') forgetGeometry();
  // What the page reports of this render as it draws it (its scroll geometry, the rows a lazy
  // list shows) is of this render, so it goes out under its number.
  showingRender(shown.seq);
  // The first whole window from another run of the app (a restart) than the page last heard.
  const run = msg.type === 'render' && typeof msg.run === 'string' ? msg.run : null;
  const before = run && appRun !== null && run !== appRun ? tabsShown() : null;
  if (run) appRun = run;
  render(html);
  // The window stays inert while the app goes unheard (a render leaves it so); the tabs are asked
  // for, and the focus waits on them, once it takes taps again.
  const back = appAnswers();
  if (back) win.inert = false;
  if (before && back) askForTabs(before);
  else if (tabsAsked && [...tabsAsked].every(([view, tab]) => tabsShown().get(view) === tab)) tabsAsked = null;
  if (back) showConnected();
}

// The app's run, as its whole windows say: a new process has a run of its own. After a restart
// the page asks the new run for the tabs it showed (the stacks in them it cannot give back, nor
// the views' state): the focus waits on the tab asked for, and goes back where it was once the
// tab shows, unless the person has done something meanwhile.
/** @type {string | null} */
let appRun = null;
/** The tab asked for in each tab view, until a render shows them. @type {Map<string, string> | null} */
let tabsAsked = null;
/** Where the focus waits until it goes back where it was, when not on the "Disconnected" band. @type {Element | null} */
let focusWaitsOn = null;

/** The tab each tab view of the window shows, by the tab view's name. */
function tabsShown() {
  return new Map([...win.querySelectorAll('.tab-content[data-tab]')].map((c) => [c.getAttribute('data-tabs') || '', c.getAttribute('data-tab') || '']));
}

/** @param {Map<string, string>} before the tabs shown before the new run's first render */
function askForTabs(before) {
  const now = tabsShown();
  /** @type {Map<string, string>} */
  const asked = new Map();
  for (const [view, tab] of before) {
    const button = now.has(view) && now.get(view) !== tab ? win.querySelector(`.tabbar [role="tab"][data-id="${CSS.escape(tab)}"]`) : null;
    if (button && sendEvent(button, 'tap')) asked.set(view, tab);
    if (button instanceof HTMLElement && asked.size === 1 && (!document.activeElement || document.activeElement === document.body ||
        document.activeElement === connectionStatus)) {
      button.focus({ preventScroll: true });
      focusWaitsOn = button;
    }
  }
  tabsAsked = asked.size ? asked : null;
}

// The page is back once it shows what the app has now on a socket the app answers on: from here
// on a tap is the app's (the body says which render it shows; before the socket's first, a tap on
// the served window is not sent).
function showConnected() {
  win.inert = false;
  if (!tabsAsked) {
    returnFocus(win, focusWaitsOn ?? connectionStatus);
    focusWaitsOn = null;
  }
  document.body.classList.remove('offline', 'cut-off');
  document.body.dataset.shown = String(shown.seq);
  sendUnsentText(win);
  sayConnection('');
  wantWake(appWantsWake);
}

// Until the app answers again the page's controls do nothing, and show it: what the person does
// meanwhile is not kept for later. What was typed before stays in its field: the window's renders
// until then may be the app's echoes of older letters (a stalled line brings them once it
// moves, some before the answer that brings the page back), and none of them is shown over it.
// Nothing keeps the screen on for an app that is not there.
function showDisconnected() {
  keepUnsentText(win);
  document.body.classList.add('offline');
  delete document.body.dataset.shown;
  const hadFocus = rememberFocus(win);
  if (!document.body.classList.contains('cut-off')) win.inert = true;
  sayConnection('Disconnected');
  // The focus the inert window drops waits on the band that says why, which a person sees.
  if (hadFocus) connectionStatus.focus({ preventScroll: true });
  wantWake(false);
}

// Whether the app keeps the screen on, as it last said on the open socket.
let appWantsWake = false;

// The inert window is hidden from screen readers: its "Disconnected" band is a status of the
// page's own, outside the window, drawn in the room the window keeps for it at its top.
const connectionStatus = document.createElement('div');
connectionStatus.className = 'connection-status';
connectionStatus.setAttribute('role', 'status');
connectionStatus.tabIndex = -1;
document.body.appendChild(connectionStatus);
/** @param {string} text */
function sayConnection(text) {
  if (connectionStatus.textContent !== text) connectionStatus.textContent = text;
}

/**
 * The page in place of the window when this page can no longer reach the app: the stale
 * window goes, and what to do stays until a socket brings the window again.
 * @param {string} title
 * @param {string} text
 */
function cutOff(title, text) {
  const box = document.createElement('div');
  box.className = 'cut-off-page';
  box.setAttribute('role', 'alert');
  const heading = document.createElement('h1');
  heading.textContent = title;
  const line = document.createElement('p');
  line.textContent = text;
  box.append(heading, line);
  win.replaceChildren(box);
  // Nothing in it acts; what it says is for screen readers too.
  win.inert = false;
  document.body.classList.add('cut-off');
}

/**
 * A file picked for an upload goes to the app by its importer's node id.
 * @param {File} file
 * @param {string} id
 */
function upload(file, id) {
  fetch(`upload?id=${encodeURIComponent(id)}&name=${encodeURIComponent(file.name)}`,
        { method: 'POST', body: file, credentials: 'omit', headers: { Authorization: `Bearer ${token()}` } })
    .then((res) => { if (!res.ok) report(`the upload of ${file.name}`, `HTTP ${res.status}`); })
    .catch((e) => { report(`the upload of ${file.name}`, e); });
}

// A page on screen is active whether or not it has the focus; a hidden one is in the background.
function phase() {
  return document.visibilityState === 'hidden' ? 'background' : 'active';
}

// A socket that never opened: the app is away, or no longer takes this tab's token (it made a
// new one). The page asks which; in the second case it shows that it is cut off, says what to
// do and tries again only once a minute (a server on this port that takes the token again
// brings the window back).
const refusedRetry = 60000;
let refused = false;
/** @returns {Promise<boolean>} whether the app refused this page's token */
function tokenRefused() {
  return fetch(location.pathname, { method: 'HEAD', credentials: 'omit', headers: { Authorization: `Bearer ${token()}` } })
    // No answer: the app is away, and the socket tries again.
    .then((res) => res.status === 403, () => false);
}

let retry = 250;
function reconnect() {
  setTimeout(connect, refused ? refusedRetry : retry);
  retry = Math.min(retry * 2, 5000);
}

function connect() {
  const url = `${location.protocol === 'https:' ? 'wss://' : 'ws://'}${location.host}/ws?page=${encodeURIComponent(page)}`;
  // The token goes as a subprotocol: the only field a page's script may set on a socket.
  const socket = new WebSocket(url, ['larkspire', `larkspire-token.${token()}`]);
  let opened = false;
  socket.onopen = () => {
    opened = true;
    refused = false;
    retry = 250;
    shown.reset();
    forgetFrames();
    // A socket that stops answering is shown as one that closed, and comes back with the answers.
    useSocket(socket, (answers) => {
      if (!answers) showDisconnected();
      else if (shown.seq > 0) showConnected();
    });
    send({ type: 'phase', value: phase() });
    syncFrames(win);
    sendQueued();
  };
  socket.onmessage = (e) => {
    const msg = JSON.parse(String(e.data));
    if (msg.type === 'render' || msg.type === 'patch') received(msg);
    else if (msg.type === 'texts') receiveTexts(msg.texts);
    else if (msg.type === 'eval') evaluateInFrame(msg.frame, msg.js);
    else if (msg.type === 'open') openLink(msg);
    else if (msg.type === 'late') notSent(msg, win);
    else if (msg.type === 'speak') speak(msg);
    else if (msg.type === 'pong') answered(msg);
    else if (msg.type === 'wake') {
      appWantsWake = !!msg.hold;
      if (appAnswers()) wantWake(appWantsWake);
    }
  };
  socket.onclose = () => {
    // The app went away (a restart, say): try again, waiting longer each time up to 5 s. A new
    // socket is told again whether the app keeps the screen on.
    appWantsWake = false;
    showDisconnected();
    useSocket(null);
    if (opened) {
      reconnect();
      return;
    }
    tokenRefused().then((now) => {
      if (now && !refused) cutOff('Cut off from the app', 'The app no longer takes this page\'s token: open the address it printed.');
      refused = now;
      reconnect();
    }, (e) => {
      report('checking the page\'s token', e);
      reconnect();
    });
  };
}

listenToPresses();
whenNotSent((msg) => { notReached(msg, win); });
// A press on the page cut off does nothing, not even take the focus from the band that says why
// (a notice over it still takes its presses).
document.addEventListener('mousedown', (e) => {
  const on = e.target instanceof Element ? e.target : null;
  if (document.body.classList.contains('offline') && !on?.closest('.url-notice')) e.preventDefault();
}, true);
// Nor does Tab take it off to the page: it goes round what stands outside the inert window, the
// band and a notice over it.
document.addEventListener('keydown', (e) => {
  if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey || !document.body.classList.contains('offline')) return;
  const stops = [connectionStatus, ...[...document.querySelectorAll('body > .url-notice')].flatMap((n) => tabStops(n))];
  const at = stops.indexOf(/** @type {HTMLElement} */ (document.activeElement));
  const next = at < 0 ? (e.shiftKey ? stops[stops.length - 1] : stops[0]) : stops[(at + (e.shiftKey ? stops.length - 1 : 1)) % stops.length];
  e.preventDefault();
  next.focus({ preventScroll: true });
}, true);
// What the person does while the page waits for the tabs it asked for is theirs: the focus stays.
for (const type of ['pointerdown', 'keydown']) {
  document.addEventListener(type, () => {
    if (!tabsAsked) return;
    tabsAsked = null;
    focusWaitsOn = null;
    forgetFocusAway();
  }, true);
}
listenToScrolls(win);
listenToMedia();
listenToFrames();
listenToGestures(win);
listenToControls(win, upload);
listenToNavigation(win);
listenToLists(win);
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') shownAgain();
  send({ type: 'phase', value: phase() });
  syncWake();
});
// A window brought in front says so: spoken guidance goes to the window last in front.
window.addEventListener('focus', () => { send({ type: 'phase', value: phase() }); });
checkTokenKept();
if (token()) connect();
else cutOff('No token', 'This page was opened without its token: open the address the app printed.');
