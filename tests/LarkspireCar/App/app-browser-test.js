// Opens larkspire-car's web front in Chromium: the five tabs, the Drive tab with its wordmark,
// live preview and connection sheet, the dashboard once the sheet points the app at a fake
// zavod, and the car's screens at /carplay.
// Usage: node app-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD SCREENSHOT_PATH
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const cache = process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache');
const { chromium } = require(path.join(cache, 'larkspire/node/node_modules/playwright-core'));

const [appExe, fakeExe, screenshot] = process.argv.slice(2);

// The first match of `pattern` in what a program prints.
function printed(stream, pattern, who) {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.on('data', (chunk) => {
      text += chunk;
      const m = pattern.exec(text);
      if (m) resolve(m);
    });
    stream.on('end', () => reject(new Error(who + ' ended before printing its address')));
  });
}

function check(cond, what) {
  if (!cond) throw new Error('failed: ' + what);
  console.log('ok - ' + what);
}

// The mode a Skelvane frame was told at document start, once its page has drawn.
async function frameMode(page, selector) {
  const frame = await (await page.waitForSelector(selector)).contentFrame();
  await frame.waitForFunction(() => document.body && document.body.className !== '');
  return frame.evaluate(() => [window.SKELVANE_EMBED && window.SKELVANE_EMBED.mode, document.body.className]);
}

// The car's screen (800 x 480 points) at two window shapes: it fills the browser's window in one
// dimension with the car's aspect, each web view fills its window's frame, the status bar's keys
// bring either window to the front, and the cable button is in view.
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
  for (const viewport of [{ width: 1280, height: 720 }, { width: 1024, height: 768 }]) {
    await car.setViewportSize(viewport);
    const size = `${viewport.width} x ${viewport.height}`;
    const screen = await box('[data-ax="car-screen"]');
    check((near(screen.width, viewport.width) || near(screen.height, viewport.height)) && inside(screen, viewport),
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
    check(inside(await box('[data-ax="car-cable"]'), viewport), `at ${size} the cable button is in view`);
  }
}

async function main() {
  // A fresh configuration: nothing saved, so the app starts unconfigured.
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-app-'));
  const env = { ...process.env, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data') };
  // The fake zavod on a loopback address of its own, at the device's port: the sheet always
  // saves port 8781.
  const token = 'browser-token';
  const fake = spawn(fakeExe, [token, '127.0.0.5', '8781'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [, fakeHost] = await printed(fake.stdout, /^Serving (\S+):(\d+)$/m, 'the fake zavod');
  // Every route the app may probe points at loopback.
  const app = spawn(appExe, ['--port', '0', '--cable-address', '127.0.0.2', '--hotspot-address', '127.0.0.3'],
                    { stdio: ['ignore', 'pipe', 'inherit'], env });
  const exited = new Promise((resolve) => app.on('exit', (code, signal) => resolve({ code, signal })));
  let context;
  try {
    const url = new URL((await printed(app.stdout, /^Open (\S+)$/m, 'the app'))[1]);
    check(url.hostname === '127.0.0.1', 'the app serves on loopback');

    context = await chromium.launchPersistentContext(path.join(home, 'chromium'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync'],
      viewport: { width: 430, height: 932 },
    });
    const page = context.pages()[0] || await context.newPage();
    page.setDefaultTimeout(10000);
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
    await sheet.getByRole('button', { name: 'Done' }).click();
    await sheet.waitFor({ state: 'detached' });
    check(true, 'Done closes the sheet');
    await page.getByText('Your Driving').waitFor();
    await page.getByText('0.9.8', { exact: false }).first().waitFor();
    check(true, 'the dashboard shows the software version the fake zavod reports');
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
    await checkCarScreen(car);
    await car.screenshot({ path: screenshot.replace(/\.png$/, '-carplay.png') });
    await car.getByRole('button', { name: 'Disconnect CarPlay' }).click();
    await car.getByText('CarPlay is not connected').waitFor();
    check(await car.locator('iframe.webview').count() === 0, 'disconnecting takes the pages off the car');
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
