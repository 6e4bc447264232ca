// Drives the navigation session on the car's screen at /carplay, in Chromium: connect CarPlay
// (the map's buttons leave the full-screen page's cards clear), "Where to?", search a place (a
// name of 10,000 characters keeps to a line), see its route previews, Go, see the first maneuver
// and its estimates (on the full-screen page too), hear it from the car alone, leave the route
// and see guidance come back once the new route arrives; the app routes through the loopback
// routing server and searches the loopback geocoder, with the phone's position replayed from a
// file.
// Usage: node carplay-browser-test.js LARKSPIRE_CAR FAKE_NAVIGATION_PEERS SCREENSHOT_PATH
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const { startApp, startProgram, check, nextFrame, gpsdReplay, run } = require('../../support/browser');

const [appExe, peersExe, screenshot] = process.argv.slice(2);

// Fixes one a second, as gpsd reports them: standing at the Ferry Building for the first
// `dwell` seconds, then 200 m north of it, off the route, for three minutes.
const dwell = 40;
function replayFile(dir) {
  return gpsdReplay(dir, 'ferry-building.gpsd', dwell + 180,
                    (i) => ({ lat: i < dwell ? 37.79555 : 37.79735, lon: -122.39369, speed: 0, track: 270 }));
}

// The full-screen page on the car's screen: its frame, and the boxes of its cards in the car
// page's own coordinates.
async function fullScreenPage(car) {
  const element = car.locator('[data-ax="car-template"] iframe.webview');
  const frame = await (await element.elementHandle()).contentFrame();
  await frame.waitForFunction(() => document.body && document.body.className === 'full');
  const outer = await element.evaluate((f) => {
    const r = f.getBoundingClientRect();
    return { x: r.left, y: r.top, scale: r.width / f.clientWidth };
  });
  const panels = (await frame.evaluate(() => [...document.querySelectorAll('.panel')].map((p) => {
    const r = p.getBoundingClientRect();
    return [r.left, r.top, r.right, r.bottom];
  }))).map((box) => box.map((v, i) => (i % 2 ? outer.y : outer.x) + v * outer.scale));
  return { frame, panels };
}

// The map template's buttons that lie over one of the page's cards, by their text.
async function buttonsOverCards(car) {
  const { panels } = await fullScreenPage(car);
  const buttons = await car.locator('[data-ax="car-map-overlay"] button').evaluateAll((all) => all.map((b) => {
    const r = b.getBoundingClientRect();
    return { box: [r.left, r.top, r.right, r.bottom], name: b.textContent.trim() || b.getAttribute('aria-label') || b.querySelector('[aria-label]')?.getAttribute('aria-label') || 'a symbol' };
  }));
  const meets = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
  return buttons.filter((b) => panels.some((p) => meets(b.box, p))).map((b) => b.name);
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-carplay-replay-'));
  const peers = startProgram(peersExe, [], { pattern: /^Routing (\S+)\nGeocoder (\S+)$/m, who: 'the navigation peers' });
  let session;
  try {
    const [, routing, geocoder] = await peers.match;
    session = await startApp(appExe, { name: 'carplay', viewport: { width: 1000, height: 640 },
      args: ['--routing-server', routing, '--geocoder', geocoder, '--location-replay', replayFile(work)] });
    const { url, context } = session;
    // The page's speech synthesis, recorded: what the app asks the page to say.
    await context.addInitScript(() => {
      window.spokenTexts = [];
      Object.defineProperty(window, 'speechSynthesis', { configurable: true, value: {
        speak(u) { window.spokenTexts.push(u.text + '|' + u.lang); setTimeout(() => u.onend && u.onend(), 20); },
      } });
    });
    await session.page.reload();  // the phone's page records its speech too
    const car = await context.newPage();
    await car.goto(new URL('/carplay?' + url.searchParams.toString(), url).href);
    await car.getByRole('button', { name: 'Connect CarPlay' }).click();
    const overlay = car.locator('[data-ax="car-map-overlay"]');
    await overlay.locator('button').first().waitFor();
    const covering = await buttonsOverCards(car);
    check(covering.length === 0, `the map's buttons leave the full-screen page's cards clear (${covering.join(', ')})`);
    await overlay.locator('button').first().click();
    await car.getByText('Where to?').waitFor();
    check(true, 'the search button opens "Where to?"');
    // The pushed list covers the whole map, the band of its Back button too.
    const pushed = await car.evaluate(() => {
      const box = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom].map(Math.round); };
      const list = document.querySelector('[data-ax="car-pushed-template"]');
      const alpha = Number((getComputedStyle(list).backgroundColor.match(/[\d.]+/g) || [0, 0, 0, 0])[3] ?? 1);
      return { list: box(list), map: box(document.querySelector('[data-ax="car-template"]')), alpha };
    });
    check(pushed.list.join() === pushed.map.join() && pushed.alpha > 0.5,
          `"Where to?" covers the map, its Back button's band too (${pushed.list} over ${pushed.map}, opacity ${pushed.alpha})`);
    await car.locator('[data-ax="car-list-template"]').getByText('Search', { exact: true }).click();
    const field = car.locator('[data-ax="car-search-template"] input');
    await field.waitFor();
    // A name of 10,000 characters keeps to one line, cut.
    await field.fill('endless');
    const endless = car.locator('[data-ax="car-search-template"]').getByText(/^Endless o+ne$/);
    await endless.waitFor({ timeout: 30000 });
    const lineHeight = await car.locator('[data-ax="car-search-template"]').getByText('1 Long Road', { exact: false })
      .evaluate((el) => el.getBoundingClientRect().height);
    const nameBox = await endless.evaluate((el) => ({ height: el.getBoundingClientRect().height, cut: el.scrollHeight > el.clientHeight || el.scrollWidth > el.clientWidth }));
    check(nameBox.height < 2.5 * lineHeight && nameBox.cut, `a 10,000-character name keeps to a line (${nameBox.height} px)`);
    await car.screenshot({ path: screenshot.replace(/\.png$/, '-long-name.png') });
    await field.fill('ferry');
    const result = car.locator('[data-ax="car-search-template"]').getByText('Ferry Building', { exact: true });
    await result.waitFor({ timeout: 30000 });
    check(true, 'typing a place in the car\'s search finds it');
    await result.click();
    const previews = car.locator('[data-ax="car-trip-previews"]');
    const alert = car.locator('[data-ax="car-alert"]');
    await previews.or(alert).waitFor({ timeout: 30000 });
    if (await alert.count()) throw new Error('the preview failed: ' + await alert.innerText());
    const previewText = await previews.innerText();
    check(/Fastest/.test(previewText) && /Ferry Building/.test(previewText), 'the route preview names the route and the place');
    await car.screenshot({ path: screenshot.replace(/\.png$/, '-preview.png') });
    await previews.getByRole('button', { name: 'Go' }).click();
    const maneuver = car.locator('[data-ax="car-maneuver"]');
    await maneuver.getByText('Turn left onto Mission Street').waitFor({ timeout: 30000 });
    await car.locator('[data-ax="car-maneuver-symbol"]').waitFor();
    check(true, 'the maneuver shows its arrow');
    check(await overlay.getByRole('button', { name: 'End' }).count() === 1, 'guiding shows "End"');
    const guidingCover = await buttonsOverCards(car);
    check(guidingCover.length === 0, `"End" leaves the page's cards clear (${guidingCover.join(', ')})`);
    // The full-screen page draws the maneuver with its distance and the trip's estimates.
    const { frame } = await fullScreenPage(car);
    await frame.waitForFunction(() => document.getElementById('distance').textContent !== '', null, { timeout: 30000 });
    const page = await frame.evaluate(() => ['maneuver', 'distance', 'road', 'eta'].map((id) => document.getElementById(id).textContent));
    check(/^(\d+0 ft|\d+(\.\d)? mi)$/.test(page[1]) && /^ETA .+ \u00b7 \d+ min \u00b7 (\d+0 ft|\d+(\.\d)? mi)$/.test(page[3]) &&
          page[0] === 'turn left' && page[2] === 'Mission Street',
          `the full-screen page shows the maneuver, its distance and the estimates (${page.join(' / ')})`);
    const estimates = await maneuver.innerText();
    check(/(\d+0 ft|\d+(\.\d)? mi) \u00b7 \d+ (min|hr)/.test(estimates) && !/\b0 min/.test(estimates),
          `the estimates read as the phone's: feet in fifties, a minute at least (${estimates.replace(/\n/g, ' / ')})`);
    await car.waitForFunction(() => window.spokenTexts.length > 0, null, { timeout: 30000 });
    const spoken = await car.evaluate(() => window.spokenTexts);
    check(spoken[0] === 'Drive west on Market Street.|en-US', 'the car speaks the first instruction in "en-US"');
    check((await session.page.evaluate(() => window.spokenTexts)).length === 0, 'the phone\'s page says nothing meanwhile');
    for (const scheme of ['light', 'dark']) {
      await car.emulateMedia({ colorScheme: scheme });
      await nextFrame(car);
      await car.screenshot({ path: screenshot.replace(/\.png$/, `-guiding-${scheme}.png`) });
    }
    // Off the route: the car shows "Rerouting…" until the new route comes, then guidance again.
    await maneuver.getByText('Rerouting\u2026').waitFor({ timeout: (dwell + 30) * 1000 });
    check(true, 'leaving the route shows "Rerouting…" on the car');
    await car.screenshot({ path: screenshot.replace(/\.png$/, '-rerouting.png') });
    await maneuver.getByText('Turn left onto Mission Street').waitFor({ timeout: 30000 });
    check(await maneuver.getByText('Rerouting\u2026').count() === 0, 'the new route brings guidance back on the car');
    await maneuver.getByText('Rerouting\u2026').waitFor({ timeout: 30000 });
    await maneuver.getByText('Turn left onto Mission Street').waitFor({ timeout: 30000 });
    check(true, 'and again after the next reroute');
    check((await session.page.evaluate(() => window.spokenTexts)).length === 0, 'the phone\'s page has said nothing');
    await overlay.getByRole('button', { name: 'End' }).click();
    await maneuver.waitFor({ state: 'detached' });
    check(true, '"End" ends guidance on the car');
  } finally {
    peers.proc.kill('SIGTERM');
    const end = session && await session.close();
    fs.rmSync(work, { recursive: true, force: true });
    if (end && end.code !== 0) throw new Error(`the app ended with ${end.code ?? end.signal}`);
  }
}

run(main);
