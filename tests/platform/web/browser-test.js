// Opens the sample screen's web front in Chromium and uses it as a person would.
// Usage: node browser-test.js SAMPLE_EXECUTABLE SCREENSHOT_PATH
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const { launch, firstLine, check, until } = require('../../support/browser');

const [sampleExe, screenshot] = process.argv.slice(2);

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      let body = '';
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    }).on('error', reject);
  });
}

// The messages of the page's WebSocket, both ways, as parsed JSON.
function watchSocket(page) {
  const seen = { received: [], sent: [], extensions: null };
  page.on('websocket', (ws) => {
    ws.on('framereceived', (f) => seen.received.push(JSON.parse(f.payload)));
    ws.on('framesent', (f) => seen.sent.push(JSON.parse(f.payload)));
  });
  return seen;
}

// Renders after the first come as edits of the page's last window, also around text outside the
// Basic Multilingual Plane, and the page rebuilds the same window the server has.
async function editsKeepTheWindow(page, socket) {
  const name = 'Grüße 🚗 über den Paß';
  const field = page.getByPlaceholder('Name');
  await field.fill(name);
  await page.getByRole('button', { name: 'Add', exact: true }).click();
  await page.getByText(name, { exact: true }).waitFor();
  const tapsBefore = parseInt((await page.getByText(/^Taps: \d+$/).textContent()).slice(6), 10);
  await page.getByRole('button', { name: 'Tap me' }).click();
  await page.getByText('Taps: ' + (tapsBefore + 1), { exact: true }).waitFor();
  check(await page.getByText(name, { exact: true }).isVisible(), 'the non-ASCII name is intact after the next edit');
  const renders = socket.received.filter((m) => m.type === 'render' || m.type === 'patch');
  const patches = renders.filter((m) => m.type === 'patch');
  check(renders[0].type === 'render' && patches.length > 0, `the first render is whole, later ones edits (${patches.length} of ${renders.length})`);
  check(renders.every((m, i) => i === 0 || m.type === 'render' || m.seq === renders[i - 1].seq + 1), 'edits are numbered one after another');
  const whole = renders.filter((m) => m.type === 'render').map((m) => m.html.length);
  const biggest = Math.max(...patches.map((m) => JSON.stringify(m.ops).length));
  check(biggest < whole[0] / 4, `an edit is far smaller than the window (${biggest} against ${whole[0]} characters)`);
}

// Losing the focus leaves the window active; hiding the page puts it in the background.
async function scenePhase(page, socket) {
  const phases = () => socket.sent.filter((m) => m.type === 'phase').map((m) => m.value);
  const before = phases().length;
  await page.evaluate(() => {
    document.hasFocus = () => false;
    window.dispatchEvent(new Event('blur'));
  });
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await until(() => phases().length >= before + 2, 'the page to send two phases', { detail: () => phases().slice(before).join(', ') });
  const after = phases().slice(before);
  check(JSON.stringify(after) === JSON.stringify(['background', 'active']),
        'a page without the focus stays active, a hidden one goes to the background: ' + after.join(', '));
}

async function main() {
  const app = spawn(sampleExe, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => app.on('exit', (code, signal) => resolve({ code, signal })));
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-chromium-'));
  let context;
  try {
    const address = await firstLine(app.stdout, 'the sample');
    const url = new URL(address);
    check(url.hostname === '127.0.0.1' && /^[0-9a-f]{32,}$/.test(url.searchParams.get('t')), 'the address is on loopback with a token');

    const bare = await get(`http://127.0.0.1:${url.port}/`);
    check(bare.status === 200 && !bare.body.includes('Taps:'), 'a page asked for without the token comes without the window');
    check((await get(`http://127.0.0.1:${url.port}/?t=${'0'.repeat(url.searchParams.get('t').length)}`)).status === 403,
          'a request with a wrong token is refused');

    context = await launch(userDataDir, { width: 430, height: 900 });
    const page = context.pages()[0] || await context.newPage();
    page.setDefaultTimeout(30000);
    const socket = watchSocket(page);
    await page.goto(address);
    await page.getByText('Taps: 0').waitFor();
    check(await page.locator('h1.large-title').textContent() === 'Sample', 'the navigation title shows');
    // The first frame goes out without the materials' blur; the frames after it have it.
    await page.waitForFunction(() => document.documentElement.classList.contains('painted'));
    check((await page.locator('.navbar').first().evaluate((el) => getComputedStyle(el).backdropFilter)).includes('blur'),
          'once the first frame is drawn, the navigation bar\'s material blurs what lies behind it');

    await page.getByRole('button', { name: 'Tap me' }).click();
    await page.getByText('Taps: 1').waitFor();
    check(true, 'a button tap reaches the screen and the page shows the new text');

    const field = page.getByPlaceholder('Name');
    await field.click();
    await field.pressSequentially('Night drive', { delay: 15 });
    await page.waitForFunction(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Add')?.getAttribute('aria-disabled') === null);
    check(await field.inputValue() === 'Night drive', 'typing survives the re-renders it causes');
    check(await field.evaluate((el) => el === document.activeElement), 'the field keeps focus across re-renders');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await page.getByText('Night drive', { exact: true }).waitFor();
    await page.waitForFunction(() => document.querySelector('input[placeholder="Name"]').value === '');
    check(true, 'the added drive shows in the list and the field is cleared');

    await page.getByRole('button', { name: 'Show sheet' }).click();
    await page.getByRole('dialog').getByText('Sheet content').waitFor();
    check(await page.getByRole('dialog').locator('.navbar-title').textContent() === 'Details', 'the sheet shows its own navigation bar');
    await page.screenshot({ path: screenshot.replace(/\.png$/, '-sheet.png') });
    await page.getByRole('button', { name: 'Done' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    check(true, 'a sheet is presented and dismissed');

    await page.getByRole('button', { name: 'Show alert' }).click();
    const alert = page.getByRole('alertdialog');
    await alert.getByText('Delete everything?').waitFor();
    check(await alert.getByText('This cannot be undone.').isVisible(), 'the alert shows its message');
    await page.screenshot({ path: screenshot.replace(/\.png$/, '-alert.png') });
    await alert.getByRole('button', { name: 'Cancel' }).click();
    await alert.waitFor({ state: 'detached' });
    check(await page.getByText('Morning commute').isVisible(), 'cancelling the alert keeps the drives');

    await page.getByRole('button', { name: 'Show alert' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
    await page.getByText('Morning commute').waitFor({ state: 'detached' });
    check(true, 'the alert\'s destructive action runs and the alert closes');

    // A grid tile's context menu: a right click opens it, Escape closes it, a touch held on the
    // tile opens it too, and its action runs on that tile.
    const tileMenu = page.locator('details.ctx-menu[open]');
    await page.getByText('Summit', { exact: true }).click({ button: 'right' });
    await tileMenu.getByRole('menuitem', { name: 'Unpin' }).waitFor();
    check(await tileMenu.count() === 1, 'a right click opens the tile\'s menu alone');
    await page.keyboard.press('Escape');
    await tileMenu.waitFor({ state: 'detached' });
    const harbour = page.getByText('Harbour', { exact: true });
    const at = await harbour.boundingBox();
    await harbour.dispatchEvent('pointerdown', { pointerType: 'touch', isPrimary: true, button: 0,
                                                 clientX: at.x + 4, clientY: at.y + 4 });
    await tileMenu.getByRole('menuitem', { name: 'Unpin' }).click();
    await harbour.waitFor({ state: 'detached' });
    check(await page.getByText('Summit', { exact: true }).isVisible() && await tileMenu.count() === 0,
          'a touch held on a tile opens its menu, whose action runs on that tile and closes it');

    await editsKeepTheWindow(page, socket);
    await scenePhase(page, socket);
    const icon = await page.evaluate(async () => {
      const res = await fetch('/favicon.svg');
      return [res.status, res.headers.get('content-type')];
    });
    check(icon[0] === 200 && icon[1] === 'image/svg+xml', 'the page has its icon');
    const extensions = await page.evaluate(() => new Promise((resolve, reject) => {
      const ws = new WebSocket('ws://' + location.host + '/ws?page=%2F',
                               ['larkspire', 'larkspire-token.' + sessionStorage.getItem('larkspire-token')]);
      ws.onopen = () => { resolve(ws.extensions); ws.close(); };
      ws.onerror = reject;
    }));
    check(extensions.includes('permessage-deflate'), 'Chromium and the web front agree on compression: ' + extensions);

    await page.screenshot({ path: screenshot });
    check(fs.statSync(screenshot).size > 0, 'the screenshot is saved');
  } finally {
    if (context) await context.close();
    app.kill('SIGTERM');
    const end = await exited;
    fs.rmSync(userDataDir, { recursive: true, force: true });
    if (end.code !== 0) throw new Error(`the sample ended with ${end.code ?? end.signal}`);
  }
}

main().then(() => process.exit(0), (err) => {
  console.error(err);
  process.exit(1);
});
