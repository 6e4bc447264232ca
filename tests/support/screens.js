// The app's screens as a person reaches them from the tabs, against the project's fakes: one
// walk for the screen gallery (a screenshot of each) and the tap-latency benchmark (the time
// from a tap to each screen's first frame and to its content).
//
// A screen is { name, tap, shown, content, leave, children, act, measure }:
// - tap(page): the locator a person taps to open it (from its parent, as the walk left it);
// - act(page): instead of a tap, the steps that bring it (typing, a flow through a sheet);
// - shown: what the screen's first frame shows (its title, its loading state counts);
// - content: what shows once its data is in (the same as shown for a screen with no data);
// - leave: how the person goes back to the parent: 'back' (the navigation bar's Back), 'escape'
//   (a sheet let go), 'none' (the next sibling's tap takes over, as a tab does), or a function;
// - measure: false for a screen reached through more than one tap (kept out of the benchmark).
// shown and content are looked for in the page: { heading }, { text } (a string or a RegExp),
// { selector }, each visible inside the window.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const { launch, loopbackAppArgs, ownLoopbackAddress, startProgram, startFakeZavod, startApp, connectDevice, gpsdReplay } =
  require('./browser');

// ----- Finding what a screen shows, in the page -----

// A spec as it crosses into the page (a RegExp does not).
function pageSpec(spec) {
  if (!spec) return spec;
  const out = { ...spec };
  for (const key of ['text', 'heading']) {
    if (spec[key] instanceof RegExp) out[key] = { source: spec[key].source, flags: spec[key].flags };
  }
  return out;
}

// In the page: whether the window shows what `spec` names, on an element with a box.
function showsInPage(spec) {
  const root = document.getElementById('window') || document.body;
  const boxed = (el) => el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const matcher = (want) => typeof want === 'string' ? (t) => t.trim() === want
    : ((re) => (t) => re.test(t.trim()))(new RegExp(want.source, want.flags));
  if (spec.selector) return [...root.querySelectorAll(spec.selector)].some(boxed);
  if (spec.heading !== undefined) {
    const test = matcher(spec.heading);
    return [...root.querySelectorAll('h1, h2, [role=heading]')].some((h) => test(h.textContent) && boxed(h));
  }
  const want = spec.text, test = matcher(want);
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (test(n.textContent) && boxed(n.parentElement)) return true;
  }
  // Text a control holds (a field's value, a placeholder) is no text node.
  return typeof want === 'string' && [...root.querySelectorAll('input, textarea')].some(
    (i) => (i.value === want || i.placeholder === want) && boxed(i));
}

// Resolves once the page has stopped moving: every finite animation and transition has ended
// (a sheet's rise, a screen's slide), so a screenshot shows where things come to rest.
async function settled(page, timeout = 10000) {
  await page.waitForFunction(() => document.getAnimations().every(
    (a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity), null, { timeout, polling: 'raf' });
}

async function waitShown(page, spec, timeout = 30000) {
  if (!spec) return;
  await page.waitForFunction(showsInPage, pageSpec(spec), { timeout, polling: 'raf' })
    .catch((e) => { throw new Error(`waiting for ${JSON.stringify(pageSpec(spec))}: ${e.message.split('\n')[0]}`); });
}

// ----- The peers and the app -----

// Fixes standing at the Ferry Building, one a second for ten minutes, as gpsd reports them.
function replayFile(dir) {
  return gpsdReplay(dir, 'ferry-building.gpsd', 600, (i) => ({ lat: 37.79555, lon: -122.39369 - i * 0.00001, speed: 1, track: 270 }));
}

// The fake zavod (with its updater), the car server, the navigation peers and a model store,
// all on loopback, and the app pointed at them in one Chromium at `viewport`, with the device
// connected through the Drive tab's sheet unless `connect` is false. `exes`: { app, zavod,
// carServer, peers, modelStore, widgets }; the car is set up too unless `connect` is false;
// `env` is added to the app's environment, `prepare(context)` runs before the app's page opens.
// Resolves to { page, context, session (startApp's), zavod, carServer: { base, token },
// widgetsUrl() (starts the widgets process with the app's folders), close() }.
async function startWorld(exes, { viewport, connect = true, name = 'screens', env = {}, prepare } = {}) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), `larkspire-${name}-peers-`));
  const started = [];
  let session, widgets;
  async function close() {
    if (session) await session.close();
    if (widgets) await widgets.stop().catch(() => {});
    for (const p of started.reverse()) await p.stop().catch(() => {});
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  try {
    const zavod = await startFakeZavod(exes.zavod, { token: 'screens-token', env: { ...process.env, FAKE_ZAVOD_SOFTWARE: '1' } });
    started.push(zavod);
    const carToken = 'screens-car-token';
    const car = startProgram(exes.carServer, [carToken, ownLoopbackAddress()], { pattern: /^Serving (\S+)$/m, who: 'the fake car server' });
    started.push(car);
    const peers = startProgram(exes.peers, [], { pattern: /^Routing (\S+)\nGeocoder (\S+)\nTiles (\S+)$/m, who: 'the navigation peers' });
    started.push(peers);
    // A model the store offers: its catalogue is what the screens show, nothing loads it.
    const model = path.join(scratch, 'small.onnx');
    fs.writeFileSync(model, Buffer.alloc(64 * 1024, 7));
    const store = startProgram(exes.modelStore, [`Small Driving Model=${model}`], { pattern: /^(\S+) (\S+) (\S+)\n/, who: 'the model store' });
    started.push(store);
    const [, routing, geocoder, tiles] = await peers.match;
    const [, index, hub, codeHost] = await store.match;
    const carBase = (await car.match)[1];
    fs.mkdirSync(path.join(scratch, 'run'), { mode: 0o700 });
    session = await startApp(exes.app, {
      name,
      viewport,
      args: ['--routing-server', routing, '--geocoder', geocoder, '--map-tiles', tiles, '--location-replay', replayFile(scratch),
             '--torvane-index', index, '--torvane-model-hub', hub, '--torvane-code-host', codeHost],
      env: { XDG_RUNTIME_DIR: path.join(scratch, 'run'), ...env },
      prepare,
    });
    const { page, context } = session;
    if (connect) {
      await connectDevice(page, zavod.host, zavod.token);
      await setUpCar(page, { base: carBase, token: carToken });
    }
    const widgetsUrl = async () => {
      if (!widgets) widgets = startProgram(exes.widgets, ['--port', '0'], { env: session.env, pattern: /^Open (\S+)$/m, who: 'the widgets' });
      return (await widgets.match)[1];
    };
    return { page, context, session, zavod, carServer: { base: carBase, token: carToken }, widgetsUrl, close };
  } catch (e) {
    await close();
    throw e;
  }
}

// Points the Elantra tab at the car server through its setup sheet, as a person does; `look`
// (if given) is called with the sheet filled in, before it is saved.
async function setUpCar(page, { base, token }, look = async () => {}) {
  await page.locator('nav.tabbar').getByRole('tab', { name: 'Elantra', exact: true }).click();
  await page.getByRole('button', { name: 'Connect to your car server' }).click();
  const sheet = page.getByRole('dialog');
  await sheet.getByText('Elantra Setup').waitFor();
  await sheet.getByPlaceholder('Server URL').fill(base + '/');
  await sheet.getByPlaceholder('UI Token').fill(token);
  await sheet.getByPlaceholder('Head Unit SMS Number').fill('+1 555 0100');
  await look();
  await sheet.getByRole('button', { name: 'Save' }).click();
  await sheet.waitFor({ state: 'detached' });
  await page.getByText(/^Awake · \d+s ago$/).waitFor();
}

// ----- The screens -----

const tab = (title) => (page) => page.locator('nav.tabbar').getByRole('tab', { name: title, exact: true });
const tile = (id) => (page) => page.locator(`[data-ax="tools-tile-${id}"]`);
const ax = (id) => (page) => page.locator(`[data-ax="${id}"]`);
const button = (name, exact = true) => (page) => page.getByRole('button', { name, exact });
const text = (t) => (page) => page.getByText(t, { exact: true }).first();

// A tool reached from the Tools grid by its tile, titled as its tile.
const tool = (id, title, content, children = []) =>
  ({ name: `tools-${id}`, tap: tile(id), shown: { heading: title }, content, leave: 'back', children });

// The screens a person reaches from the tabs once the device is connected, each once.
function connectedScreens() {
  return [
    { name: 'drive', tap: tab('Drive'), shown: { text: 'Share phone location' }, content: { text: 'Your Driving' }, leave: 'none',
      children: [
        { name: 'drive-connection', tap: button(/^Connection: /, false), shown: { text: 'Connection' },
          content: { text: 'API token (saved)' }, leave: 'escape' },
        { name: 'drive-settings', tap: button('Settings'), shown: { heading: 'Settings' }, content: { text: 'Lane Centering' },
          leave: 'escape', children: [
            { name: 'drive-settings-page', tap: text('Lane Centering'), shown: { heading: 'Lane Centering' },
              content: { text: 'Centering Strength' }, leave: 'back' },
            { name: 'drive-settings-changed', tap: text('Changed from default'), shown: { heading: 'Changed from default' },
              content: { text: /· default/ }, leave: 'back' },
          ] },
        { name: 'modelserver-status', tap: (page) => page.getByText(/^Torvane · /).first(), shown: { selector: 'section.sheet.cover' },
          content: { selector: 'section.sheet.cover [role=tab]' }, leave: (page) => ax('torvane.close')(page).click(),
          children: [
            { name: 'modelserver-models', tap: (page) => page.locator('section.sheet.cover').getByRole('tab', { name: 'Models', exact: true }),
              shown: { heading: 'Models' }, content: { text: 'Small Driving Model' }, leave: 'none' },
            { name: 'modelserver-benchmark', tap: (page) => page.locator('section.sheet.cover').getByRole('tab', { name: 'Benchmark', exact: true }),
              shown: { heading: 'Benchmark' }, content: { heading: 'Benchmark' }, leave: 'none' },
            { name: 'modelserver-settings', tap: (page) => page.locator('section.sheet.cover').getByRole('tab', { name: 'Settings', exact: true }),
              shown: { heading: 'Settings' }, content: { text: 'Keep Screen On' }, leave: 'none', children: [
                { name: 'modelserver-connecting', tap: text('Connecting the Zavod'), shown: { heading: 'Connecting the Zavod' },
                  content: { heading: 'Connecting the Zavod' }, leave: 'back' },
                { name: 'modelserver-logs', tap: button('Logs'), shown: { heading: 'Logs' },
                  content: { heading: 'Logs' }, leave: 'back' },
              ] },
            { name: 'modelserver-status-tab', tap: (page) => page.locator('section.sheet.cover').getByRole('tab', { name: 'Status', exact: true }),
              shown: { text: 'Torvane' }, content: { text: 'Torvane' }, leave: 'none' },
          ] },
      ] },
    { name: 'elantra', tap: tab('Elantra'), shown: { selector: '[data-ax="elantra-status-pill"]' }, content: { text: /^Awake · \d+s ago$/ },
      leave: 'none' },
    { name: 'navigate', tap: tab('Navigate'), shown: { selector: '[data-ax="navigate-map"]' },
      content: { selector: '.lmap img.leaflet-tile-loaded' }, leave: 'none' },
    { name: 'drives', tap: tab('Drives'), shown: { heading: 'Drives' }, content: { text: 'Coast road' }, leave: 'none',
      children: [
        { name: 'drives-drive', tap: (page) => page.getByText('12.4 km').first(), shown: { text: /^Segments/ },
          content: { text: 'Segments (4)' }, leave: 'back', children: [
            { name: 'drives-segment', tap: text('Segment 1'), shown: { heading: 'Segment 1' }, content: { text: 'Gaps in gps' }, leave: 'back' },
          ] },
      ] },
    { name: 'tools', tap: tab('Tools'), shown: { selector: '[data-ax="tools-tile-sentry"]' },
      content: { selector: '[data-ax="tools-tile-bluetooth"]' }, leave: 'none',
      children: [
        tool('sentry', 'Sentry', { selector: '[data-ax="sentry-event-evt-alarm-2"]' }, [
          { name: 'tools-sentry-notifications', tap: text('Notifications'), shown: { heading: 'Notifications' },
            content: { text: 'HTTP 502 from ntfy.sh' }, leave: 'back' },
          { name: 'tools-sentry-event', tap: ax('sentry-event-evt-alarm-2'), shown: { text: 'Road (wide)' },
            content: { selector: 'a.share' }, leave: 'back' },
        ]),
        tool('software', 'Software', { text: 'v0.9.4' }),
        tool('models', 'Models', { text: 'Catalog' }),
        tool('tune', 'Your Tune', { text: 'Steering response in left turns' }),
        tool('plots', 'Live Plots', { text: 'Controller terms' }),
        tool('diagnostics', 'Diagnostics', { text: 'CPU 24%' }, [
          { name: 'tools-diagnostics-drive', tap: ax('diagnostics-drive'), shown: { heading: 'Drive State' },
            content: { heading: 'Drive State' }, leave: 'back' },
          { name: 'tools-diagnostics-monitor', tap: ax('diagnostics-monitor'), shown: { heading: 'System Monitor' },
            content: { text: 'Processes by CPU' }, leave: 'back' },
          { name: 'tools-diagnostics-troubleshoot', tap: ax('diagnostics-troubleshoot'), shown: { heading: /Troubleshoot/i },
            content: { heading: /Troubleshoot/i }, leave: 'back' },
          { name: 'tools-diagnostics-crashes', tap: ax('diagnostics-crashes'), shown: { heading: /Crash/i },
            content: { text: /^3 reports/ }, leave: 'back', children: [
              { name: 'tools-diagnostics-crash', tap: text('20261217.log'), shown: { heading: /20261217/ },
                content: { text: /Thread 0 crashed:/ }, leave: 'back' },
            ] },
          { name: 'tools-diagnostics-logs', tap: ax('diagnostics-wrenholt'), shown: { heading: /Wrenholt|Logs/i },
            content: { text: 'Other logs' }, leave: 'back', children: [
              { name: 'tools-diagnostics-log', tap: text('wrenholt.log'), shown: { heading: 'wrenholt.log' },
                content: { selector: '[data-ax="log-text"]' }, leave: 'back' },
            ] },
          { name: 'tools-diagnostics-console', tap: ax('diagnostics-console'), shown: { heading: /^(?!Diagnostics$)/ },
            content: { selector: '[data-ax="console-text"]' }, leave: 'back' },
        ]),
        tool('cameras', 'Cameras', { text: 'No snapshot yet' }),
        tool('sounds', 'Sound Packs', { text: 'Retro Arcade' }),
        tool('networks', 'Networks', { text: 'Saved Wi-Fi' }),
        tool('bluetooth', 'Bluetooth', { text: 'Elantra Audio' }),
      ] },
  ];
}

// Opens `screen` from where the walk stands: its tap or its steps, then what it shows.
async function open(page, screen) {
  if (screen.act) await screen.act(page);
  else await screen.tap(page).click();
  await waitShown(page, screen.shown);
  await waitShown(page, screen.content);
}

// Goes back from `screen` to `parent` (whose content shows again).
async function leave(page, screen, parent) {
  if (screen.leave === 'none') return;
  if (screen.leave === 'back') await page.locator('header.navbar button.back').last().click();
  else if (screen.leave === 'escape') await page.keyboard.press('Escape');
  else await screen.leave(page);
  if (parent) await waitShown(page, parent.content);
}

// Walks `screens` depth first, calling `visit(screen, open)` for each: visit opens the screen by
// calling `open()` (which resolves once its content shows), so it can measure or look at it.
async function walk(page, screens, visit, parent = null) {
  for (const screen of screens) {
    await visit(screen, () => open(page, screen));
    if (screen.children) await walk(page, screen.children, visit, screen);
    await leave(page, screen, parent);
  }
}

// The programs startWorld runs, as a build folder has them (the benchmarks name a build by hand).
function executablesOf(build) {
  return {
    app: path.join(build, 'src/apps/larkspire-car'),
    zavod: path.join(build, 'tests/fakes/fake-zavod'),
    carServer: path.join(build, 'tests/fakes/fake-car-server'),
    peers: path.join(build, 'tests/fakes/fake-navigation-peers'),
    modelStore: path.join(build, 'tests/fakes/fake-model-store'),
    widgets: path.join(build, 'src/apps/dovrin-widgets'),
  };
}

module.exports = { startWorld, executablesOf, setUpCar, connectedScreens, walk, open, leave, waitShown, settled, showsInPage, pageSpec, replayFile };
