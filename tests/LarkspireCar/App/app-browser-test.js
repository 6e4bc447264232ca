// Opens larkspire-car's web front in Chromium: the five tabs, the Drive tab with its wordmark,
// live preview and connection sheet, the dashboard once the sheet points the app at a fake
// zavod, and the car's screens at /carplay.
// Usage: node app-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD SCREENSHOT_PATH
'use strict';
const { spawn } = require('child_process');
// Every peer the app may reach (the device's routes, the model server's stores) on loopback.
const loopbackPeers = ['--cable-address', '127.0.0.2', '--hotspot-address', '127.0.0.3',
                       '--torvane-index', 'http://127.0.0.1:9/index.json', '--torvane-model-hub', 'http://127.0.0.1:9',
                       '--torvane-code-host', 'http://127.0.0.1:9'];
const fs = require('fs');
const os = require('os');
const path = require('path');

const { launch, appFolders, printed, check, until } = require('../../support/browser');
const { axTree, announced } = require('../../support/accessibility');

// The names a screen reader hears the page's frames by, in the page's order.
async function frameNames(page) {
  return (await axTree(page)).filter((n) => n.role === 'Iframe').map((n) => n.name);
}

const [appExe, fakeExe, screenshot] = process.argv.slice(2);

// The Drive home's geometry checks that the renderer does not meet yet. The test passes when
// exactly these fail: take a check off the list when it passes.
const expectedLayoutFailures = new Set([]);

// Boxes relative to the phone window (#window) of what the Drive home shows, found by their
// text and by what they paint, since the app's views carry no test names. A "panel" is the
// smallest painted element (a fill, gradient or material) whose box holds the text's box.
function driveHomeBoxes() {
  const win = document.getElementById('window').getBoundingClientRect();
  const rel = (r) => r && { x: r.left - win.left, y: r.top - win.top, width: r.width, height: r.height,
                            right: r.right - win.left, bottom: r.bottom - win.top };
  const visible = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
  // The boxes of the texts that match, in document order; textBox is the first.
  const textBoxes = (pattern) => {
    const boxes = [];
    const walker = document.createTreeWalker(document.getElementById('window'), NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!pattern.test(n.textContent.trim()) || !visible(n.parentElement)) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      boxes.push(range.getBoundingClientRect());
    }
    return boxes;
  };
  const textBox = (pattern) => textBoxes(pattern)[0] || null;
  // The element that shows the first text that matches: its box is what shows of the text
  // (a word too long for it is cut there), and whether it is cut with an ellipsis.
  const textElement = (pattern) => {
    const walker = document.createTreeWalker(document.getElementById('window'), NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode())
      if (pattern.test(n.textContent.trim()) && visible(n.parentElement)) return n.parentElement;
    return null;
  };
  const cutWithEllipsis = (el) => !!el && el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).textOverflow === 'ellipsis';
  const painted = (el) => {
    const cs = getComputedStyle(el);
    const color = cs.backgroundColor;
    return (color && color !== 'transparent' && !/rgba\(.*,\s*0\)$/.test(color)) || cs.backgroundImage !== 'none' ||
           (cs.backdropFilter && cs.backdropFilter !== 'none');
  };
  const holds = (r, t) => r.left <= t.left + 1 && r.right >= t.right - 1 && r.top <= t.top + 1 && r.bottom >= t.bottom - 1;
  const panelAround = (pattern) => {
    const t = textBox(pattern);
    if (!t) return null;
    let best = null;
    for (const el of document.querySelectorAll('#window *')) {
      if (!visible(el) || !painted(el)) continue;
      const r = el.getBoundingClientRect();
      if (!holds(r, t)) continue;
      if (!best || r.width * r.height < best.width * best.height) best = r;
    }
    return best;
  };
  // The engagement bar of the recent drive: the painted layers between its date and distance
  // line and its "80% engaged" line; the green one is the engaged share. (The last-drive card
  // above shows the same drive's distance.)
  const caption = textBox(/80% engaged$/);
  const distance = caption && textBoxes(/^12\.4 km$/).filter((r) => r.bottom <= caption.top + 1).pop();
  const band = distance && caption ? [...document.querySelectorAll('#window *')].filter((el) => {
    const r = el.getBoundingClientRect();
    return visible(el) && painted(el) && r.top >= distance.bottom - 1 && r.bottom <= caption.top + 1;
  }) : [];
  const fill = band.find((el) => getComputedStyle(el).backgroundColor === 'rgb(19, 168, 75)');
  const track = band.filter((el) => el !== fill && !el.contains(fill))
    .sort((x, y) => y.getBoundingClientRect().width - x.getBoundingClientRect().width)[0];
  // The app's background: the layers of the ZStack that holds its radial gradients.
  const gradient = [...document.querySelectorAll('#window *')].find(
    (el) => el.getClientRects().length && /radial-gradient/.test(getComputedStyle(el).backgroundImage));
  const gradients = gradient ? [...gradient.parentElement.children] : [];
  const tabbar = document.querySelector('nav.tabbar');
  const scroller = [...document.querySelectorAll('#window *')].find(
    (el) => el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY) && visible(el));
  return {
    window: rel(win),
    tabbarTop: tabbar ? tabbar.getBoundingClientRect().top - win.top : win.height,
    backgrounds: gradients.map((el) => rel(el.getBoundingClientRect())),
    drivingCaption: rel(textBox(/^driving$/i)),
    drivingPanel: rel(panelAround(/^Share phone location$/)),
    statusPill: rel(panelAround(/^Parked$/)),
    track: rel(track && track.getBoundingClientRect()),
    fill: rel(fill && fill.getBoundingClientRect()),
    driveCaption: rel(caption),
    driveDistance: rel(distance),
    softwarePanel: rel(panelAround(/^Software$/)),
    branch: rel(textElement(/^feature\/x+$/)?.getBoundingClientRect()),
    branchCut: cutWithEllipsis(textElement(/^feature\/x+$/)),
    toast: rel(panelAround(/^Drive excluded from stats$/)),
    scrollsSideways: scroller ? scroller.scrollWidth > scroller.clientWidth + 1 : false,
    preview: rel(document.querySelector('iframe.webview') && document.querySelector('iframe.webview').getBoundingClientRect()),
  };
}

// Each geometry check of the Drive home: its name and its problems (none when it holds).
function driveHomeLayout(b) {
  const near = (a, e) => a !== undefined && Math.abs(a - e) <= 1;
  const show = (r) => r ? `(${Math.round(r.x)}, ${Math.round(r.y)}, ${Math.round(r.width)} x ${Math.round(r.height)})` : 'missing';
  const column = { x: 16, width: b.window.width - 32 };
  const checks = {};
  checks['the background layers span the window'] = b.backgrounds.length === 0 ? ['no background layer'] :
    b.backgrounds.filter((r) => !(near(r.x, 0) && near(r.y, 0) && near(r.width, b.window.width) &&
                                  r.bottom >= b.tabbarTop - 1 && r.bottom <= b.window.height + 1))
      .map((r) => `a layer is ${show(r)}, the window (0, 0, ${b.window.width} x ${b.window.height}) above the tab bar at ${b.tabbarTop}`);
  // The card takes the column's width, 10 under its caption; the dashboard's first row follows
  // 16 under it.
  const p = b.drivingPanel, c = b.drivingCaption, pill = b.statusPill;
  checks['the Driving card has a panel of the card\'s size'] = !p || !c || !pill ?
    [`${p ? '' : 'no painted panel holds the card\'s text; '}caption ${show(c)}, status pill ${show(pill)}`] :
    near(p.x, column.x) && near(p.width, column.width) && near(p.y, c.bottom + 10) && near(p.bottom, pill.y - 16) ? [] :
    [`panel ${show(p)}, expected x ${column.x}, width ${column.width}, top ${c.bottom + 10} (caption's bottom + 10), bottom ${pill.y - 16} (status pill's top - 16)`];
  // The bar spans the drive's row: from the leading edge of its caption line to the trailing
  // edge of its distance.
  const t = b.track, f = b.fill, lead = b.driveCaption, dist = b.driveDistance;
  checks['the engagement bar spans the drive\'s row'] = !t || !lead || !dist ? [`track ${show(t)}, caption ${show(lead)}, distance ${show(dist)}`] :
    near(t.x, lead.x) && near(t.right, dist.right) ? [] :
    [`track ${show(t)}: expected from ${Math.round(lead.x)} to ${Math.round(dist.right)}`];
  checks['the engagement bar\'s green layer is 0.8 of the track from its leading edge'] = !t || !f ? [`track ${show(t)}, fill ${show(f)}`] :
    near(f.x, t.x) && near(f.width, 0.8 * t.width) && near(f.y, t.y) && near(f.height, t.height) && near(t.height, 5) ? [] :
    [`track ${show(t)}, fill ${show(f)}: expected a 5-high track and the fill at its x, ${Math.round(0.8 * t.width)} wide`];
  // The live preview is 8 : 3, the column's width, and its page fills it (in a scroll view too).
  const v = b.preview;
  checks['the live preview\'s page fills its 8 : 3 card'] = !v ? ['no preview frame'] :
    near(v.x, column.x) && near(v.width, column.width) && near(v.height, column.width * 3 / 8) ? [] :
    [`preview ${show(v)}: expected x ${column.x}, ${column.width} x ${Math.round(column.width * 3 / 8)}`];
  const s = b.softwarePanel, br = b.branch;
  checks['the card column keeps its width with a 10,000-character branch, cut with an ellipsis'] = !s || !br ? [`software card ${show(s)}, branch ${show(br)}`] :
    near(s.x, column.x) && near(s.width, column.width) && br.x >= s.x + 15 && br.right <= s.right - 15 && !b.scrollsSideways && b.branchCut ? [] :
    [`software card ${show(s)} (expected x ${column.x}, width ${column.width}), branch ${show(br)}${b.scrollsSideways ? ', the page scrolls sideways' : ''}${b.branchCut ? '' : ', not cut with an ellipsis'}`];
  return checks;
}

// The mode a Skelvane frame was told at document start, once its page has drawn.
async function frameMode(page, selector) {
  const frame = await (await page.waitForSelector(selector)).contentFrame();
  await frame.waitForFunction(() => document.body && document.body.className !== '');
  return frame.evaluate(() => [window.SKELVANE_EMBED && window.SKELVANE_EMBED.mode, document.body.className]);
}

// The car's screen (800 x 480 points) at four window shapes: it fills the browser's window in one
// dimension with the car's aspect (in height, but for the cable button's band below it), each web
// view fills its window's frame, the status bar's keys bring either window to the front, and the
// cable button is in view and over nothing the car shows.
async function checkCarScreen(car) {
  const box = (selector) => car.locator(selector).first().evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  const near = (a, b) => Math.abs(a - b) <= 1;
  const same = (a, b) => near(a.x, b.x) && near(a.y, b.y) && near(a.width, b.width) && near(a.height, b.height);
  const inside = (b, v) => b.x >= -1 && b.y >= -1 && b.x + b.width <= v.width + 1 && b.y + b.height <= v.height + 1;
  // Waits until a click at the middle of `b` lands on the page shown in `mode`.
  const waitInFront = (b, mode) => car.waitForFunction(([x, y, m]) => {
    const e = document.elementFromPoint(x, y);
    return e && e.tagName === 'IFRAME' && e.contentWindow.SKELVANE_EMBED.mode === m;
  }, [b.x + b.width / 2, b.y + b.height / 2, mode]);
  const band = 56;
  for (const viewport of [{ width: 1280, height: 720 }, { width: 1024, height: 768 }, { width: 800, height: 480 }, { width: 1280, height: 800 }]) {
    await car.setViewportSize(viewport);
    const size = `${viewport.width} x ${viewport.height}`;
    const screen = await box('[data-ax="car-screen"]');
    check((near(screen.width, viewport.width) || near(screen.height, viewport.height - band)) &&
          inside(screen, { width: viewport.width, height: viewport.height - band }),
          `at ${size} the car's screen fills the window in one dimension (${screen.width} x ${screen.height})`);
    check(Math.abs(screen.width / screen.height - 800 / 480) < 0.01, `at ${size} the car's screen keeps its aspect`);
    const template = await box('[data-ax="car-template"]');
    check(same(await box('iframe.webview >> nth=0'), template) && template.height > screen.height * 0.9,
          `at ${size} the full-screen page fills its template's frame`);
    await waitInFront(template, 'full');
    check(true, `at ${size} the app's window is in front`);
    await car.getByRole('button', { name: 'Dashboard' }).click();
    await waitInFront(template, 'tile');
    const dashboard = await box('[data-ax="car-dashboard"]');
    check(same(await box('iframe.webview >> nth=1'), dashboard) && dashboard.width > template.width * 0.8,
          `at ${size} the dashboard's page fills its window`);
    check(true, `at ${size} the Dashboard key brings the dashboard to the front`);
    await car.getByRole('button', { name: 'App' }).click();
    await waitInFront(template, 'full');
    const cable = await box('[data-ax="car-cable"]');
    check(inside(cable, viewport) && cable.y >= screen.y + screen.height - 1,
          `at ${size} the cable button is in view, below the car's screen (${Math.round(cable.y)} under ${Math.round(screen.y + screen.height)})`);
  }
}

// ----- The web front's transport: first screen and restarts -----

// An app of its own on a fresh configuration (unconfigured), its routes on loopback; resolves
// with the process, its address and its exit.
async function startApp(home, port, extra = []) {
  const env = { ...process.env, ...appFolders(home) };
  const proc = spawn(appExe, ['--port', String(port), ...loopbackPeers, ...extra],
                     { stdio: ['ignore', 'pipe', 'inherit'], env });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const url = new URL((await printed(proc.stdout, /^Open (\S+)$/m, 'the app'))[1]);
  return { proc, url, exited };
}

async function stopApp(app) {
  if (app.proc.exitCode !== null || app.proc.signalCode !== null) return;
  app.proc.kill('SIGTERM');
  const end = await app.exited;
  if (end.code !== 0) throw new Error(`the app ended with ${end.code ?? end.signal}`);
}

// From the app's start to its Drive tab drawn (text, wordmark and the preview's page) in an
// already open browser. Prints the figures; fails only past a bound generous for loaded machines.
async function firstScreen(context) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-first-'));
  const page = await context.newPage();
  let app;
  try {
    const start = Date.now();
    app = await startApp(home, 0);
    const printedAt = Date.now() - start;
    await page.goto(app.url.href, { waitUntil: 'commit' });
    await page.getByText('Connect to your zavod').waitFor();
    await page.waitForFunction(() => { const i = document.querySelector('img.picture'); return i && i.complete && i.naturalWidth > 0; });
    const textAt = Date.now() - start;
    await frameMode(page, 'iframe.webview');
    const drawnAt = Date.now() - start;
    const timeline = await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const paint = performance.getEntriesByName('first-contentful-paint')[0];
      const resources = performance.getEntriesByType('resource').map((r) => `${new URL(r.name).pathname} ${Math.round(r.responseEnd)}`);
      return { response: Math.round(nav.responseEnd), loaded: Math.round(nav.loadEventEnd), paint: paint ? Math.round(paint.startTime) : -1, resources };
    });
    console.log(`# first screen: address printed at ${printedAt} ms, text and wordmark at ${textAt} ms, drawn with the preview at ${drawnAt} ms`);
    console.log(`# in the page (ms after navigation): document ${timeline.response}, first paint ${timeline.paint}, load ${timeline.loaded}; ${timeline.resources.join(', ')}`);
    check(drawnAt < 120000, `the Drive tab is drawn within 120 s of the app's start (${drawnAt} ms)`);
    // The first frame goes out without the background's radial tints and the cards' gradient
    // hairlines; every frame after it has them all.
    await page.waitForFunction(() => document.documentElement.classList.contains('painted'));
    const effects = await page.evaluate(() => {
      const all = [...document.querySelectorAll('#window *')];
      const tints = all.filter((el) => getComputedStyle(el).backgroundImage.includes('radial-gradient'));
      const hairlines = all.filter((el) => el.classList.contains('stroke') && el.getAttribute('style')?.includes('linear-gradient('));
      return { tints: tints.length, hairlines: hairlines.length,
               hidden: hairlines.filter((el) => getComputedStyle(el).display === 'none' || !getComputedStyle(el).backgroundImage.includes('gradient')).length };
    });
    check(effects.tints === 2 && effects.hairlines > 0 && effects.hidden === 0,
          `once the first frame is drawn, the Drive tab shows its background's tints (${effects.tints} of 2) and its cards' hairlines (${effects.hairlines - effects.hidden} of ${effects.hairlines})`);
  } finally {
    if (app) await stopApp(app);
    await page.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// The words a page shows in the window's place when it cannot reach the app, or null.
const cutOffWords = (page) => page.evaluate(() => {
  const box = document.querySelector('#window > .cut-off-page');
  return box ? box.textContent : null;
});

// An open page outlives a restart of the app: it reconnects by itself, with the token the app
// kept, and shows the new run's window; so does the car's page, connected as it was. With
// --new-token the old address is useless, and the open pages say so in the app's own page.
async function survivesRestart(context) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-restart-'));
  const page = await context.newPage();
  const car = await context.newPage();
  let app;
  try {
    app = await startApp(home, 0);
    const port = app.url.port;
    await page.goto(app.url.href);
    await page.getByText('Connect to your zavod').waitFor();
    await car.goto(new URL('/carplay?' + app.url.searchParams.toString(), app.url).href);
    await car.getByRole('button', { name: 'Connect CarPlay' }).click();
    await car.locator('[data-ax="car-status-bar"]').waitFor();
    await page.evaluate(() => { window.beforeRestart = true; });
    await stopApp(app);
    await page.waitForFunction(() => document.body.classList.contains('offline'));
    check(true, 'the page sees the app go away');

    app = await startApp(home, port);
    const kept = () => page.evaluate(() => sessionStorage.getItem('larkspire-token'));
    check(app.url.searchParams.get('t') === await kept(), 'the restarted app keeps its token');
    await page.waitForFunction(() => !document.body.classList.contains('offline'), null, { timeout: 30000 });
    await page.locator('nav.tabbar .tab', { hasText: 'Tools' }).click();
    await page.getByText('Connect to your zavod').waitFor({ state: 'detached' });
    check(await page.evaluate(() => window.beforeRestart === true), 'the open page came back without a reload and works');
    await car.waitForFunction(() => !document.body.classList.contains('offline'), null, { timeout: 30000 });
    await car.locator('[data-ax="car-status-bar"]').waitFor();
    check(await car.getByText('CarPlay is not connected').count() === 0, 'the car plugged in before the restart is connected after it');
    // Unplugged, it stays unplugged across the next restart.
    await car.getByRole('button', { name: 'Disconnect CarPlay' }).click();
    await car.getByText('CarPlay is not connected').waitFor();
    await stopApp(app);

    app = await startApp(home, port, ['--new-token']);
    const old = await kept();
    check(app.url.searchParams.get('t') !== old, '--new-token makes a new token');
    const refused = await page.request.get(`http://127.0.0.1:${port}/?t=${old}`, { failOnStatusCode: false });
    check(refused.status() === 403 && (await refused.text()).includes('The app does not take this address\'s token'),
          'the old token is refused, with the app\'s own page');
    // Once refused it no longer knocks every few seconds with the old token: the sockets it
    // tries are counted for the rest of this test.
    const tried = [];
    page.on('websocket', () => tried.push(Date.now()));
    let cutAt = 0;
    for (const [name, p] of [['phone', page], ['car', car]]) {
      await p.locator('#window > .cut-off-page').waitFor();
      cutAt = cutAt || Date.now();
      const look = await p.evaluate(() => ({ offline: document.body.classList.contains('offline'),
                                             stale: document.querySelectorAll('#window > :not(.cut-off-page)').length }));
      check(look.offline && look.stale === 0 && (await cutOffWords(p)).includes('The app no longer takes this page\'s token: open the address it printed.'),
            `the open ${name} page, whose token is gone, shows it is cut off in place of its stale window and says to open the printed address`);
      check(await p.getByRole('alert').getByRole('heading', { name: 'Cut off from the app' }).isVisible(),
            `a screen reader reads the ${name} page's words too`);
    }
    await screenshotsOf(page, 'cut-off');
    await screenshotsOf(car, 'carplay-cut-off');

    // An address with a wrong token, opened in a tab, gets the same kind of page, which stays.
    const fresh = await context.newPage();
    await fresh.goto(`http://127.0.0.1:${port}/?t=${old}`);
    check((await cutOffWords(fresh)).includes('The app does not take this address\'s token: open the address it printed.'),
          'a tab opened with a wrong token shows the app\'s page saying what to do');
    await screenshotsOf(fresh, 'wrong-token');
    // Without any token (a new tab of the address without it) the page says so and keeps saying it.
    await fresh.goto(`http://127.0.0.1:${port}/`);
    await fresh.locator('#window > .cut-off-page').waitFor();
    check((await cutOffWords(fresh)).includes('This page was opened without its token: open the address the app printed.') &&
          await fresh.getByRole('button').count() === 0,
          'a tab opened without a token says what to do, with nothing that takes the words away');
    await fresh.close();
    const after = tried.filter((t) => t > cutAt).length, seconds = Math.round((Date.now() - cutAt) / 1000);
    check(after === 0 || seconds >= 60, `refused, the phone page tried ${after} sockets in the ${seconds} s after it showed it was cut off`);
  } finally {
    if (app) await stopApp(app);
    await page.close();
    await car.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// Screenshots of a page in both appearances, named after `what`.
async function screenshotsOf(page, what) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.screenshot({ path: screenshot.replace(/\.png$/, `-${what}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

async function main() {
  // A fresh configuration: nothing saved, so the app starts unconfigured.
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-app-'));
  const env = { ...process.env, ...appFolders(home) };
  // The fake zavod on a loopback address of its own, at the device's port: the sheet always
  // saves port 8781. The address is picked at random in 127.0.0.0/8, so two runs at once don't
  // collide.
  const fakeAddress = `127.${1 + Math.floor(Math.random() * 254)}.${Math.floor(Math.random() * 256)}.${2 + Math.floor(Math.random() * 253)}`;
  const token = 'browser-token';
  // Its software reports a branch of 10,000 characters, which no card may widen the column for.
  const software = JSON.stringify({
    installed: { version: '0.9.8-release', displayVersion: '0.9.8', branch: 'feature/' + 'x'.repeat(9992), commit: '4f2a9c1d0e' },
    updater: { state: 'idle', finalizedUpdateReady: false },
  });
  const fake = spawn(fakeExe, [token, fakeAddress, '8781', 'software/status', software], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [, fakeHost] = await printed(fake.stdout, /^Serving (\S+):(\d+)$/m, 'the fake zavod');
  // Every route the app may probe points at loopback.
  const app = spawn(appExe, ['--port', '0', ...loopbackPeers],
                    { stdio: ['ignore', 'pipe', 'inherit'], env });
  const exited = new Promise((resolve) => app.on('exit', (code, signal) => resolve({ code, signal })));
  let context;
  try {
    const url = new URL((await printed(app.stdout, /^Open (\S+)$/m, 'the app'))[1]);
    check(url.hostname === '127.0.0.1', 'the app serves on loopback');

    context = await launch(path.join(home, 'chromium'), { width: 430, height: 932 })
    const page = context.pages()[0] || await context.newPage();
    page.setDefaultTimeout(30000);
    await page.goto(url.href);

    await page.getByText('Connect to your zavod').waitFor();
    const tabs = await page.locator('nav.tabbar .tab-title').allTextContents();
    check(JSON.stringify(tabs) === JSON.stringify(['Drive', 'Elantra', 'Navigate', 'Drives', 'Tools']),
          'the five tabs in order: ' + tabs.join(', '));
    check(await page.locator('nav.tabbar .tab.on .tab-title').textContent() === 'Drive', 'the Drive tab is selected');
    // Unconfigured, the pill reads Set up until the preview's page attaches to the live link, which
    // then reports that nothing is set up.
    const pill = page.getByRole('button', { name: /^Connection: (Set up|Offline)$/ });
    await pill.waitFor();
    check(true, 'the link pill tells that no zavod is set up');
    check(await page.getByText('0 fps').isVisible(), 'the frame rate reads 0 fps');

    const wordmark = page.locator('img.picture');
    await page.waitForFunction(() => { const i = document.querySelector('img.picture'); return i && i.complete; });
    check(await wordmark.evaluate((img) => img.naturalWidth > 0), 'the wordmark picture loads');

    const [mode, cls] = await frameMode(page, 'iframe.webview');
    check(mode === 'preview' && cls === 'preview', 'the preview card shows the Skelvane page in preview mode');
    const preview = await frameNames(page);
    check(JSON.stringify(preview) === '["Live drive: speed and guidance"]', `a screen reader hears the preview card by what it shows (${preview})`);

    await pill.click();
    const sheet = page.getByRole('dialog');
    await sheet.getByPlaceholder('NetBird or hotspot IP').waitFor();
    check(await sheet.getByText('Checking…').isVisible(), 'the connection sheet opens from the link pill');
    check(await sheet.getByRole('button', { name: 'Save' }).isDisabled(), 'Save waits for an address and a token');
    await page.screenshot({ path: screenshot.replace(/\.png$/, '-connection.png') });

    // Pointed at the fake zavod, the Drive tab's dashboard fills in from the device.
    await sheet.getByPlaceholder('NetBird or hotspot IP').fill(fakeHost);
    await sheet.getByPlaceholder('API token').fill(token);
    await sheet.getByRole('button', { name: 'Save' }).click();
    await sheet.getByPlaceholder('API token (saved)').waitFor();
    check(true, 'Save keeps the address and the token');
    // The outcome of a test is said as it shows, where the person's focus stays on the button.
    await sheet.getByRole('button', { name: 'Test connection' }).click();
    await sheet.getByText('Connected', { exact: true }).waitFor();
    await until(async () => (await announced(page)).includes('Connected'), 'a screen reader to be told the test\'s outcome',
                { detail: async () => JSON.stringify(await announced(page)) });
    check(true, 'the test\'s outcome is announced');
    await sheet.getByRole('button', { name: 'Done' }).click();
    await sheet.waitFor({ state: 'detached' });
    check(true, 'Done closes the sheet');
    await page.getByText('Your Driving').waitFor();
    await page.getByText('0.9.8', { exact: false }).first().waitFor();
    check(true, 'the dashboard shows the software version the fake zavod reports');

    // On a narrow phone the model server's status wraps in its row, and its lines read from the
    // row's leading edge, not from the middle of the button.
    await page.setViewportSize({ width: 320, height: 932 });
    const statusLines = await page.evaluate(() => {
      const walker = document.createTreeWalker(document.getElementById('window'), NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!/^Torvane · /.test(n.textContent)) continue;
        const range = document.createRange();
        range.selectNodeContents(n);
        // Each line's leading edge: the leftmost of the boxes on that line.
        const lines = new Map();
        for (const r of range.getClientRects()) {
          const top = Math.round(r.top);
          lines.set(top, Math.min(lines.get(top) ?? Infinity, Math.round(r.left)));
        }
        return [...lines.values()];
      }
      return [];
    });
    await page.setViewportSize({ width: 430, height: 932 });
    check(statusLines.length > 1 && statusLines.every((x) => Math.abs(x - statusLines[0]) <= 1),
          `the model server's wrapped status lines start at one leading edge (${statusLines.join(', ')})`);

    // The Drive home's layout once the dashboard has filled in.
    await page.getByText('80% engaged', { exact: false }).first().waitFor();
    await page.getByText(/^feature\/x+$/).waitFor();
    const layout = driveHomeLayout(await page.evaluate(driveHomeBoxes));
    // The toast sits 24 above the bottom of the dashboard it overlays (the software card is
    // last), centred across the column, over the cards.
    // The toast slides in and leaves 2.5 s later by the app's clock: it is awaited, brought into
    // view and measured in the page, once it is on top and has stopped moving, with no round
    // trip to this program in between, which a loaded machine stretches past the toast's life.
    const measured = page.evaluate((boxesSource) => new Promise((resolve) => {
      const boxesNow = new Function(`return (${boxesSource})()`);
      const toastText = () => {
        const walker = document.createTreeWalker(document.getElementById('window'), NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          if (n.textContent.trim() === 'Drive excluded from stats') return n.parentElement;
        }
        return null;
      };
      let last = '', still = 0, shownIn = null;
      const started = performance.now();
      const look = () => {
        const el = toastText();
        if (el && el !== shownIn) {
          el.scrollIntoView({ block: 'nearest' });
          shownIn = el;
        }
        const r = el ? el.getBoundingClientRect() : null;
        const hit = r && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        const onTop = !!hit && (el.contains(hit) || hit.contains(el));
        const at = r ? `${r.left},${r.top},${r.width},${r.height}` : '';
        still = onTop && at === last ? still + 1 : 0;
        last = at;
        if (still >= 5 || performance.now() - started > 30000) resolve({ onTop, boxes: boxesNow() });
        else requestAnimationFrame(look);
      };
      look();
    }), driveHomeBoxes.toString());
    await page.getByRole('button', { name: 'Ignore in stats' }).click();
    const { onTop, boxes } = await measured;
    const toast = boxes.toast, last = boxes.softwarePanel;
    layout['the toast sits at the bottom of the dashboard, over it'] = !toast || !last ? ['toast or software card missing'] :
      Math.abs(toast.x + toast.width / 2 - boxes.window.width / 2) <= 1 && Math.abs(toast.bottom - (last.bottom - 24)) <= 1 && onTop ? [] :
      [`toast (${Math.round(toast.x)}, ${Math.round(toast.y)}, ${Math.round(toast.width)} x ${Math.round(toast.height)}): expected centred at ${boxes.window.width / 2} with its bottom at ${Math.round(last.bottom - 24)}${onTop ? '' : ', and over the cards'}`];
    const unexpected = [];
    for (const [name, problems] of Object.entries(layout)) {
      const known = expectedLayoutFailures.has(name);
      if (problems.length === 0 && known) unexpected.push(`${name} holds now: take it off expectedLayoutFailures`);
      if (problems.length && !known) unexpected.push(`${name}: ${problems.join('; ')}`);
      console.log(`${problems.length ? (known ? 'xfail' : 'FAIL ') : 'pass '} - ${name}${problems.length ? ': ' + problems.join('; ') : ''}`);
    }
    check(unexpected.length === 0, 'the Drive home lays out as the phone does, but for the known failures' +
          unexpected.map((u) => '\n  ' + u).join(''));
    await page.screenshot({ path: screenshot, fullPage: true });

    await page.locator('nav.tabbar .tab', { hasText: 'Tools' }).click();
    await page.getByText('Connect to your zavod').waitFor({ state: 'detached' });
    check(true, 'another tab can be chosen');

    const car = await context.newPage();
    await car.goto(new URL('/carplay?' + url.searchParams.toString(), url).href);
    await car.getByText('CarPlay is not connected').waitFor();
    await car.getByRole('button', { name: 'Connect CarPlay' }).click();
    const modes = [await frameMode(car, 'iframe.webview >> nth=0'), await frameMode(car, 'iframe.webview >> nth=1')];
    check(modes[0][0] === 'full' && modes[1][0] === 'tile', 'CarPlay shows the full-screen page and the dashboard tile');
    const carFrames = await frameNames(car);
    check(JSON.stringify(carFrames) === '["Speed and guidance","Dashboard: speed and guidance"]',
          `a screen reader hears the car's two pages by what they show (${carFrames})`);
    // The rail's keys say which window is in front.
    const current = () => car.locator('[data-ax="car-status-bar"] button').evaluateAll(
      (keys) => keys.map((k) => `${k.getAttribute('aria-label')}${k.getAttribute('aria-current') === 'true' ? ' (current)' : ''}`).join(', '));
    check(await current() === 'App (current), Dashboard', `the rail says the app's window is in front (${await current()})`);
    await car.getByRole('button', { name: 'Dashboard' }).click();
    await until(async () => await current() === 'App, Dashboard (current)', 'the rail to say the dashboard is in front',
                { detail: current });
    await car.getByRole('button', { name: 'App' }).click();
    await until(async () => await current() === 'App (current), Dashboard', 'the rail to say the app is in front again', { detail: current });
    await checkCarScreen(car);
    await car.screenshot({ path: screenshot.replace(/\.png$/, '-carplay.png') });
    await car.getByRole('button', { name: 'Disconnect CarPlay' }).click();
    await car.getByText('CarPlay is not connected').waitFor();
    check(await car.locator('iframe.webview').count() === 0, 'disconnecting takes the pages off the car');

    await firstScreen(context);
    await survivesRestart(context);
  } finally {
    if (context) await context.close();
    app.kill('SIGTERM');
    fake.kill('SIGTERM');
    const end = await exited;
    fs.rmSync(home, { recursive: true, force: true });
    if (end.code !== 0) throw new Error(`the app ended with ${end.code ?? end.signal}`);
  }
}

main().then(() => process.exit(0), (err) => {
  console.error(err);
  process.exit(1);
});
