// Drives the navigation session on the car's screen at /carplay, in Chromium: connect CarPlay,
// "Where to?", search a place, see its route previews, Go, and see the first maneuver; the app
// routes through the loopback routing server and searches the loopback geocoder, with the
// phone's position replayed from a file.
// Usage: node carplay-browser-test.js LARKSPIRE_CAR FAKE_NAVIGATION_PEERS SCREENSHOT_PATH
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const { launch, printed, check } = require('../../support/browser');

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
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-carplay-'));
  const env = { ...process.env, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data') };
  const peers = spawn(peersExe, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [, routing, geocoder] = await printed(peers.stdout, /^Routing (\S+)\nGeocoder (\S+)$/m, 'the navigation peers');
  const app = spawn(appExe, ['--port', '0', '--cable-address', '127.0.0.2', '--hotspot-address', '127.0.0.3',
                    '--torvane-index', 'http://127.0.0.1:9/index.json', '--torvane-model-hub', 'http://127.0.0.1:9', '--torvane-code-host', 'http://127.0.0.1:9',
                             '--routing-server', routing, '--geocoder', geocoder, '--location-replay', replayFile(home)],
                    { stdio: ['ignore', 'pipe', 'inherit'], env });
  const exited = new Promise((resolve) => app.on('exit', (code, signal) => resolve({ code, signal })));
  let context;
  try {
    const url = new URL((await printed(app.stdout, /^Open (\S+)$/m, 'the app'))[1]);
    context = await launch(path.join(home, 'chromium'), { width: 1000, height: 640 });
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
    if (context) await context.close();
    app.kill('SIGTERM');
    peers.kill('SIGTERM');
    const end = await exited;
    fs.rmSync(home, { recursive: true, force: true });
    if (end.code !== 0) throw new Error(`the app ended with ${end.code ?? end.signal}`);
  }
}

main().then(() => process.exit(0), (err) => {
  console.error(err);
  process.exit(1);
});
