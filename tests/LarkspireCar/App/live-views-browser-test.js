// The live feed and the route in the three Skelvane pages, in Chromium: the Drive tab's preview
// on the phone, the car's full-screen map and its dashboard tile. A fake zavod drives at 20 live
// lines a second (the speed one MPH up at each line) and the navigation session guides to the
// Ferry Building over the loopback routing server. Each page must show the speed moving and the
// route's road on a freshly opened page, after a round trip through another tab, and after the
// app restarts with the pages open.
// Usage: node live-views-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD FAKE_NAVIGATION_PEERS
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const { launch, appFolders, check, until, phone, loopbackAppArgs, startProgram, startFakeZavod, connectDevice, gpsdReplay, run } =
  require('../../support/browser');

const [appExe, fakeExe, peersExe] = process.argv.slice(2);

// Twenty minutes of fixes, one a second, standing at the Ferry Building: on the route throughout.
function replayFile(dir) {
  return gpsdReplay(dir, 'ferry-building.gpsd', 1200, () => ({ lat: 37.79555, lon: -122.39369, speed: 0, track: 270 }));
}

const views = {
  preview: { page: 'phone', selector: 'iframe.webview', mode: 'preview' },
  'full-screen map': { page: 'car', selector: '[data-ax="car-template"] iframe.webview', mode: 'full' },
  'dashboard tile': { page: 'car', selector: '[data-ax="car-dashboard"] iframe.webview', mode: 'tile' },
};

// What a Skelvane page shows now: its mode, the speed, and the road of the route.
async function reading(page, selector) {
  const element = await page.$(selector);
  const frame = element && await element.contentFrame();
  if (!frame) return null;
  return frame.evaluate(() => document.body && {
    mode: document.body.className,
    speed: document.getElementById('speed').textContent,
    road: document.getElementById('navBody').classList.contains('hidden') ? '' : document.getElementById('road').textContent,
  }).catch(() => null);
}

// Waits until the view shows the live feed moving (two different speeds, both numbers) and, when
// `road` is given, that road.
async function showsLive(pages, name, road, when) {
  const view = views[name];
  const page = pages[view.page];
  const seen = new Set();
  let last = null;
  await until(async () => {
    last = await reading(page, view.selector);
    if (!last || last.mode !== view.mode) return false;
    if (/^\d+$/.test(last.speed)) seen.add(last.speed);
    return seen.size >= 2 && (!road || last.road === road);
  }, `the ${name} to show the live speed moving${road ? ' and ' + road : ''} ${when}`,
  { timeout: 60000, detail: () => JSON.stringify({ last, speeds: [...seen] }) });
  check(true, `the ${name} shows the live speed moving (${[...seen].slice(0, 3).join(', ')} MPH)` +
              `${road ? ' and the route on ' + road : ''} ${when}`);
}

// Connects the car (unless it is connected) and guides it to the Ferry Building from its search.
async function guide(car, { plug = true } = {}) {
  if (plug) await car.getByRole('button', { name: 'Connect CarPlay' }).click();
  const overlay = car.locator('[data-ax="car-map-overlay"]');
  await overlay.locator('button').first().click();
  await car.locator('[data-ax="car-list-template"]').getByText('Search', { exact: true }).click();
  await car.locator('[data-ax="car-search-template"] input').fill('ferry');
  await car.locator('[data-ax="car-search-template"]').getByText('Ferry Building', { exact: true }).click();
  await car.locator('[data-ax="car-trip-previews"]').getByRole('button', { name: 'Go' }).click();
  await car.locator('[data-ax="car-maneuver"]').getByText('Turn left onto Mission Street').waitFor({ timeout: 30000 });
}

async function main() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-live-views-'));
  const env = { ...process.env, ...appFolders(home), TMPDIR: home };
  const fake = await startFakeZavod(fakeExe, { env: { ...process.env, FAKE_ZAVOD_LIVE: '20' } });
  const peers = startProgram(peersExe, [], { pattern: /^Routing (\S+)\nGeocoder (\S+)$/m, who: 'the navigation peers' });
  let app, context;
  try {
    const [, routing, geocoder] = await peers.match;
    const replay = replayFile(home);
    const startApp = (port) => startProgram(appExe, ['--port', String(port), ...loopbackAppArgs, '--routing-server', routing,
      '--geocoder', geocoder, '--location-replay', replay], { env, pattern: /^Open (\S+)$/m, who: 'the app' });
    app = startApp(0);
    const url = new URL((await app.match)[1]);
    check(url.hostname === '127.0.0.1', 'the app serves on loopback');
    context = await launch(path.join(home, 'chromium'), phone);
    const pages = { phone: context.pages()[0] || await context.newPage() };
    pages.phone.setDefaultTimeout(30000);
    await pages.phone.goto(url.href);
    await connectDevice(pages.phone, fake.host, fake.token);
    await showsLive(pages, 'preview', null, 'on the page the device was connected from');

    pages.car = await context.newPage();
    pages.car.setDefaultTimeout(30000);
    await pages.car.goto(new URL('/carplay?' + url.searchParams.toString(), url).href);
    await guide(pages.car);
    for (const name of Object.keys(views)) await showsLive(pages, name, 'Mission Street', 'while guiding');

    // A page opened afresh, as a person opens the app's address again.
    await pages.phone.close();
    pages.phone = await context.newPage();
    pages.phone.setDefaultTimeout(30000);
    await pages.phone.goto(url.href);
    await showsLive(pages, 'preview', 'Mission Street', 'on a freshly opened page');

    await pages.phone.locator('nav.tabbar .tab', { hasText: 'Drives' }).click();
    await pages.phone.locator('iframe.webview').waitFor({ state: 'detached' });
    await pages.phone.locator('nav.tabbar .tab').filter({ has: pages.phone.locator('.tab-title', { hasText: /^Drive$/ }) }).click();
    await showsLive(pages, 'preview', 'Mission Street', 'after a round trip through the Drives tab');

    // The app restarts on its port while both pages stay open; they reconnect by themselves.
    await app.stop();
    app = startApp(url.port);
    await app.match;
    await showsLive(pages, 'preview', null, 'after the app restarted with the page open');
    // The car was plugged in when the app stopped: its page comes back connected, as it was.
    await pages.car.getByRole('button', { name: 'Disconnect CarPlay' }).waitFor({ timeout: 60000 });
    check(await pages.car.getByText('CarPlay is not connected').count() === 0, 'after the restart the car is connected again, as it was');
    await guide(pages.car, { plug: false });
    for (const name of Object.keys(views)) await showsLive(pages, name, 'Mission Street', 'after the restart, guiding again');
  } finally {
    if (context) await context.close().catch(() => {});
    const ends = [];
    if (app) ends.push(app.stop());
    ends.push(fake.stop());
    peers.proc.kill('SIGTERM');
    await Promise.all(ends);
    fs.rmSync(home, { recursive: true, force: true });
  }
}

run(main);
