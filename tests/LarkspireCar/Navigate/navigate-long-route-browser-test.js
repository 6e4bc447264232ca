// A route of 12,000 steps in Chromium at phone width: its preview shows in a bounded time, the
// page holds a few screens of step rows, not all of them, draws the whole line (whose points
// come apart from the window's HTML), and stays answering; scrolling the
// sheet to the end and to the middle brings the steps there; Go shows the steps coming up the
// same way, and End ends it. The routing server is the loopback fake with its long route, the
// phone's position a replayed file. Screenshots of the preview at 393 and 430 points wide, light
// and dark.
// Usage: node navigate-long-route-browser-test.js LARKSPIRE_CAR FAKE_NAVIGATION_PEERS SCREENSHOT_PATH
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const { check, until, startProgram, startApp, screenshots, gpsdReplay, run } = require('../../support/browser');

const [appExe, peersExe, screenshot] = process.argv.slice(2);
const steps = 12000;

// Fixes at the route's start, heading east, one a second, as gpsd reports them.
function replayFile(dir) {
  return gpsdReplay(dir, 'east.gpsd', 600, (i) => ({ lat: 37.79555, lon: -122.39369 + i * 0.00001, speed: 1, track: 90 }));
}

// The sheet's scrolling element.
const sheetScroller = () => {
  const content = document.querySelector('[data-ax="sheet-content"]');
  return content.matches('.scroll') ? content : content.querySelector('.scroll');
};

// The numbers of the roads of the step rows the sheet shows, and how many rows the page holds.
function shownSteps(page) {
  return page.evaluate((scroller) => {
    const view = eval(scroller)().getBoundingClientRect();
    const rows = [...document.querySelectorAll('[data-ax="route-steps"] .lazy-row')];
    const roads = [];
    for (const row of rows) {
      const box = row.getBoundingClientRect();
      const road = /Road (\d+)/.exec(row.innerText);
      if (road && box.bottom > view.top && box.top < view.bottom) roads.push(+road[1]);
    }
    return { roads, held: rows.length, elements: document.getElementsByTagName('*').length };
  }, `(${sheetScroller})`);
}

// Scrolls the sheet to a share of its height and waits for the rows there.
async function scrollTo(page, share, wanted, what) {
  await page.evaluate(([scroller, share]) => {
    const el = eval(scroller)();
    el.scrollTop = (el.scrollHeight - el.clientHeight) * share;
  }, [`(${sheetScroller})`, share]);
  let seen;
  await until(async () => {
    seen = await shownSteps(page);
    return seen.roads.length > 0 && seen.roads.every(wanted);
  }, what, { timeout: 30000, detail: () => JSON.stringify(seen) });
  return seen;
}

// The page answers: a script's round trip, and a click's effect on the window, each in seconds.
async function answers(page, what) {
  const started = Date.now();
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
  check(Date.now() - started < 5000, `${what}: the page answers (${Date.now() - started} ms)`);
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-long-route-'));
  const peers = startProgram(peersExe, ['--long-route', String(steps)],
                             { pattern: /^Routing (\S+)\nGeocoder (\S+)\nTiles (\S+)$/m, who: 'the navigation peers' });
  let session;
  try {
    const [, routing, geocoder] = await peers.match;
    session = await startApp(appExe, {
      name: 'long-route',
      args: ['--routing-server', routing, '--geocoder', geocoder, '--location-replay', replayFile(scratch)],
    });
    const { page } = session;
    await page.locator('nav.tabbar .tab', { hasText: 'Navigate' }).click();
    await page.locator('.lmap').waitFor({ timeout: 30000 });
    const field = page.locator('[data-ax="nav-search"] input, input[data-ax="nav-search"]').first();
    await field.click();
    await field.fill('blue');
    const result = page.getByText('Blue Bottle Cafe', { exact: true }).first();
    await result.waitFor({ timeout: 30000 });
    const asked = Date.now();
    await result.click();
    await page.getByText(`Fastest \u00B7 ${steps} steps`, { exact: true }).waitFor({ timeout: 60000 });
    await page.getByText('Turn left onto Road 0', { exact: true }).waitFor({ timeout: 30000 });
    const shownIn = Date.now() - asked;
    check(shownIn < 30000, `the preview of ${steps} steps shows in ${shownIn} ms`);
    await answers(page, 'in preview');
    const first = await shownSteps(page);
    check(first.held > 10 && first.held < 300 && first.elements < 10000,
          `the page holds ${first.held} step rows and ${first.elements} elements, not ${steps} rows`);
    check(first.roads[0] === 0, `the sheet shows the first steps (${first.roads.slice(0, 3)})`);
    // The route's line, sent apart from the window's HTML, is drawn whole with its casing.
    const lines = await page.evaluate(() => document.querySelector('.lmap').lmap.layers
      .filter((l) => l.spec.kind === 'polyline' && l.layer).map((l) => l.layer.getLatLngs().length));
    check(lines.length === 2 && lines.every((n) => n === 2 * steps - 1),
          `the route and its casing are drawn with all their points (${lines})`);
    // The page's own polyline, which projects and clips the line once for both layers, draws the
    // parts Leaflet's would, from and to the same points: at the preview's view, and at two zooms
    // into the route's middle, where both cut it at the map's edges.
    const parts = await page.evaluate((middle) => {
      const host = document.querySelector('.lmap');
      const map = host.lmap.map;
      const ours = host.lmap.layers.find((l) => l.spec.kind === 'polyline').layer;
      const theirs = window.L.polyline(ours.getLatLngs(), { ...ours.options }).addTo(map);
      const ends = (layer) => layer._parts.map((p) => [p[0].x, p[0].y, p[p.length - 1].x, p[p.length - 1].y].join(',')).join(' ');
      const before = { center: map.getCenter(), zoom: map.getZoom() };
      const seen = [];
      for (const zoom of [null, 14, 17]) {
        if (zoom !== null) map.setView(ours.getLatLngs()[middle], zoom, { animate: false });
        seen.push({ zoom: map.getZoom(), parts: ours._parts.length, same: ends(ours) === ends(theirs) && ours._parts.length > 0 });
      }
      map.removeLayer(theirs);
      map.setView(before.center, before.zoom, { animate: false });
      return seen;
    }, steps);
    check(parts.every((p) => p.same), `the line's parts are Leaflet's, at each view (${JSON.stringify(parts)})`);
    await screenshots(page, screenshot, 'preview-393');

    const end = await scrollTo(page, 1, (road) => road > steps - 100, 'the last steps at the end of the sheet');
    check(await page.getByText('You have arrived at your destination', { exact: true }).count() === 1,
          `scrolled to the end, the arrival shows after road ${end.roads[end.roads.length - 1]}`);
    check(end.held < 300, `still a few screens of rows (${end.held})`);
    const middle = await scrollTo(page, 0.5, (road) => road > steps * 0.4 && road < steps * 0.6,
                                  'the middle steps at the middle of the sheet');
    check(true, `scrolled to the middle, roads ${middle.roads[0]} to ${middle.roads[middle.roads.length - 1]} show`);
    await screenshots(page, screenshot, 'middle');
    await answers(page, 'after scrolling');

    await page.setViewportSize({ width: 430, height: 932 });
    await scrollTo(page, 0, (road) => road < 20, 'the first steps at the top again');
    await screenshots(page, screenshot, 'preview-430');
    await page.setViewportSize({ width: 393, height: 852 });

    await page.getByRole('button', { name: 'Go' }).click();
    await page.locator('[data-ax="turn-banner"]').waitFor({ timeout: 30000 });
    await page.locator('[data-ax="sheet-handle"]').click();
    await page.getByText('Coming up', { exact: true }).waitFor({ timeout: 30000 });
    let guiding;
    await until(async () => {
      guiding = await shownSteps(page);
      return guiding.roads.length > 0;
    }, 'the steps coming up', { detail: () => JSON.stringify(guiding) });
    check(guiding.held < 300 && guiding.elements < 10000,
          `guiding, the page holds ${guiding.held} step rows and ${guiding.elements} elements`);
    await answers(page, 'guiding');
    await screenshots(page, screenshot, 'guiding');
    await page.getByRole('button', { name: 'End route' }).click();
    await page.locator('[data-ax="nav-search"]').first().waitFor({ timeout: 30000 });
    check(true, 'End ends the trip');
  } finally {
    const end = session ? await session.close() : { code: 0 };
    await peers.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
    if (end.code !== 0) throw new Error(`the app ended with ${end.code ?? end.signal}`);
  }
}

run(main);
