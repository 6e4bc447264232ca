// Drives the navigation session on the car's screen at /carplay, in Chromium: connect CarPlay,
// "Where to?", search a place, see its route previews, Go, and see the first maneuver; the app
// routes through the loopback routing server and searches the loopback geocoder, with the
// phone's position replayed from a file.
// Usage: node carplay-browser-test.js LARKSPIRE_CAR FAKE_NAVIGATION_PEERS SCREENSHOT_PATH
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const { startApp, startProgram, check, run } = require('../../support/browser');

const [appExe, peersExe, screenshot] = process.argv.slice(2);

// Three minutes of fixes standing at the Ferry Building, one a second, as gpsd reports them.
function replayFile(dir) {
  const lines = [];
  const start = Date.UTC(2026, 11, 17, 8, 0, 0);
  for (let i = 0; i < 180; i++) {
    const time = new Date(start + i * 1000).toISOString().replace(/\.\d+Z$/, 'Z');
    lines.push(JSON.stringify({ class: 'TPV', mode: 3, time, lat: 37.79555, lon: -122.39369, eph: 5, speed: 0, track: 270 }));
  }
  const file = path.join(dir, 'ferry-building.gpsd');
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return file;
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
    const car = await context.newPage();
    await car.goto(new URL('/carplay?' + url.searchParams.toString(), url).href);
    await car.getByRole('button', { name: 'Connect CarPlay' }).click();
    const overlay = car.locator('[data-ax="car-map-overlay"]');
    await overlay.locator('button').first().click();
    await car.getByText('Where to?').waitFor();
    check(true, 'the search button opens "Where to?"');
    await car.locator('[data-ax="car-list-template"]').getByText('Search', { exact: true }).click();
    const field = car.locator('[data-ax="car-search-template"] input');
    await field.waitFor();
    await field.fill('ferry');
    const result = car.locator('[data-ax="car-search-template"]').getByText('Ferry Building', { exact: true });
    await result.waitFor({ timeout: 15000 });
    check(true, 'typing a place in the car\'s search finds it');
    await result.click();
    const previews = car.locator('[data-ax="car-trip-previews"]');
    const alert = car.locator('[data-ax="car-alert"]');
    await previews.or(alert).waitFor({ timeout: 20000 });
    if (await alert.count()) throw new Error('the preview failed: ' + await alert.innerText());
    const previewText = await previews.innerText();
    check(/Fastest/.test(previewText) && /Ferry Building/.test(previewText), 'the route preview names the route and the place');
    await car.screenshot({ path: screenshot.replace(/\.png$/, '-preview.png') });
    await previews.getByRole('button', { name: 'Go' }).click();
    const maneuver = car.locator('[data-ax="car-maneuver"]');
    await maneuver.getByText('Turn left onto Mission Street').waitFor({ timeout: 10000 });
    check(await car.locator('[data-ax="car-maneuver-symbol"]').count() === 1, 'the maneuver shows its arrow');
    check(await overlay.getByRole('button', { name: 'End' }).count() === 1, 'guiding shows "End"');
    await car.waitForFunction(() => window.spokenTexts.length > 0, null, { timeout: 5000 });
    const spoken = await car.evaluate(() => window.spokenTexts);
    check(spoken[0] === 'Drive west on Market Street.|en-US', 'the page speaks the first instruction in "en-US"');
    for (const scheme of ['light', 'dark']) {
      await car.emulateMedia({ colorScheme: scheme });
      await car.waitForTimeout(200);
      await car.screenshot({ path: screenshot.replace(/\.png$/, `-guiding-${scheme}.png`) });
    }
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
