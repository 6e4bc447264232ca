// The Elantra tab in Chromium against the fake car server: the setup sheet, the hero and glance
// cards filling in, the Find My Car map over the tile server with the car drawn at its centre, a
// lock and a start at 72 °F listed in the recent commands, and the widget process showing the
// car and its Live Activity from what the app wrote; a Lock tapped while the page's own thread is
// busy for 3 s never reaches the car and the screen says it was not sent (one held a second goes
// out); then what a person taps while the page is cut off from the app (its socket cut, its line
// stalled without closing, the app stopped by SIGSTOP or restarting) never reaches the car later,
// and a tap the stalled line held is said not to have been sent. The focus never falls to the
// page: Save in the setup sheet (by the mouse, the keyboard or Return) leaves it in the window,
// the notice of a link that opens in another app takes it and gives it back, it waits on the
// "Disconnected" band while the page is cut off, and the restarted app shows the tab the page
// showed, the focus back on it.
// Usage: node elantra-browser-test.js LARKSPIRE_CAR FAKE_CAR_SERVER DOVRIN_WIDGETS SCREENSHOT_PATH
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const { launch, loopbackAppArgs, ownLoopbackAddress, startProgram, cuttableSocket, holdingProxy, inputWhileBusy, clickAt, check, until,
        steady, nextFrame, decodePng, luminance, contrast, appFolders, run } = require('../../support/browser');
const { axTree } = require('../../support/accessibility');

const [appExe, fakeExe, widgetsExe, screenshot] = process.argv.slice(2);
const shot = (suffix) => screenshot.replace(/\.png$/, `-${suffix}.png`);

// The fake's own status reply, read the way the app reads it.
function status(base, token) {
  return new Promise((resolve, reject) => {
    http.get(`${base}/api/status`, { headers: { Authorization: `Bearer ${token}` } }, (res) => {
      let body = '';
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve(JSON.parse(body)));
    }).on('error', reject);
  });
}

// A map tile server on loopback: every tile is the same small grey picture.
const tile = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGM4AQAAygDJmcpdfgAAAABJRU5ErkJggg==', 'base64');
function startTiles() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': tile.length });
    res.end(tile);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Screenshots of the whole tab: the app's scroll view moved a screen at a time.
async function screens(page, name) {
  const count = await page.evaluate(() => {
    const s = [...document.querySelectorAll('#window *')].find(
      (el) => el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY));
    window.elantraScroller = s;
    return s ? Math.ceil(s.scrollHeight / (s.clientHeight * 0.9)) : 1;
  });
  for (let i = 0; i < count; i++) {
    await page.evaluate((n) => {
      const s = window.elantraScroller;
      if (s) s.scrollTop = n * s.clientHeight * 0.9;
    }, i);
    await nextFrame(page);
    await page.screenshot({ path: shot(`${name}-${i + 1}`) });
  }
  await page.evaluate(() => { if (window.elantraScroller) window.elantraScroller.scrollTop = 0; });
}

// The car server's commands, newest first, as it got them.
async function carCommands(base, token) {
  return (await status(base, token)).commands.map((c) => c.cmd);
}

const selectedTab = (page) => page.locator('nav.tabbar .tab.on .tab-title').textContent();

// The centre of a control as it shows now, where a person taps it.
async function centre(locator) {
  const handle = await locator.elementHandle();
  return steady(locator.page(), (el) => {
    const b = el.getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  }, handle);
}

// Taps made while the page shows "Disconnected", on `controls` where they show then (the band
// moves the window down), as a finger does: no actionability wait, the tap goes where the
// person aimed. The first control is scrolled to the middle of its view before, clear of the
// tab bar.
async function tapWhileCutOff(page, controls, cut, what) {
  await controls[0].evaluate((el) => el.scrollIntoView({ block: 'center' }));
  await cut();
  await page.waitForFunction(() => document.body.classList.contains('offline'));
  const places = [];
  for (const c of controls) places.push(await centre(c));
  const look = await page.evaluate(() => {
    const win = document.getElementById('window');
    const first = win.firstElementChild;
    return { inert: win.inert, opacity: first ? Number(getComputedStyle(first).opacity) : 1 };
  });
  check(look.inert && look.opacity < 0.6, `${what}, the page's controls show that they do nothing now (${JSON.stringify(look)})`);
  for (const p of places) await page.mouse.click(p.x, p.y);
  const focused = await focusedOn(page);
  check(focused === 'the band "Disconnected"', `${what}, the focus waits on what the page shows of it (${focused}), taps or not`);
}

// What has the focus: the page itself, the band the page shows while cut off, or a control by its
// name (and where it is: in the window, a sheet, a notice).
function focusedOn(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'the page itself';
    const name = (el.getAttribute('aria-label') || el.textContent || el.getAttribute('placeholder') || '').trim().slice(0, 40);
    if (!el.getClientRects().length) return `"${name}", which does not show`;
    if (el.matches('.connection-status')) return `the band "${name}"`;
    const where = el.closest('.url-notice') ? 'the notice' : el.closest('[role="dialog"]') ? 'the sheet'
      : document.getElementById('window').contains(el) ? 'the window' : 'the page';
    return `"${name}" in ${where}`;
  });
}

// Resolves to the control in the window the focus comes to after `what`.
function focusComesToTheWindow(page, what) {
  return until(async () => {
    const on = await focusedOn(page);
    return on.endsWith('in the window') && on;
  }, `the focus in the window after ${what}`, { detail: () => focusedOn(page) });
}

// Save in the setup sheet, by the keyboard and by Return in the token field (the sheet's default
// action), stores the setup, closes the sheet and leaves the focus in the window; reopened from
// the status pill, the sheet shows what was saved.
async function savesKeepTheFocus(page, token) {
  for (const how of ['the keyboard', 'Return in the token field']) {
    await page.getByRole('button', { name: 'Online' }).focus();
    await page.keyboard.press('Enter');
    const sheet = page.getByRole('dialog');
    await sheet.getByText('Elantra Setup').waitFor();
    await until(async () => (await sheet.getByPlaceholder('UI Token').inputValue()) === token, 'the sheet to show the token saved');
    if (how === 'the keyboard') {
      await sheet.getByRole('button', { name: 'Save' }).focus();
      await page.keyboard.press('Enter');
    } else {
      await sheet.getByPlaceholder('UI Token').focus();
      await page.keyboard.press('Enter');
    }
    await sheet.waitFor({ state: 'detached', timeout: 10000 }).catch(() => { throw new Error(`failed: Save by ${how} left the sheet open`); });
    const focused = await focusComesToTheWindow(page, `Save by ${how}`);
    check(true, `Save by ${how} closes the sheet and leaves the focus on ${focused}`);
  }
}

// After the page is back, a lock tapped on the Elantra tab reaches the car: the page's socket
// carries what it sends in order, so anything it kept from before would have gone first.
async function lockGoesThrough(page, base, token, before, what) {
  const since = async () => {
    const now = await carCommands(base, token);
    return now.slice(0, now.length - before.length);
  };
  try {
    await page.getByRole('button', { name: 'Lock', exact: true }).click({ timeout: 10000 });
  } catch (e) {
    throw new Error(`failed: ${what}, Lock could not be tapped: the app shows the ${await selectedTab(page)} tab, ` +
                    `the car server got ${(await since()).join(', ') || 'nothing'} (${e.message.split('\n')[0]})`);
  }
  await until(async () => (await since()).length > 0, 'the lock to reach the car server');
  const got = await since();
  check(got.length === 1 && got[0] === 'lock', `${what}, the car server got only the lock tapped after (${got.join(', ')})`);
}

// The page's socket cut for a while, the app running: a Horn and the Drive tab tapped meanwhile
// do nothing, then or later.
async function cutSocket(context, url, base, token) {
  const page = await context.newPage();
  page.setDefaultTimeout(30000);
  const socket = await cuttableSocket(page);
  try {
    await page.goto(url.href);
    await page.locator('nav.tabbar .tab', { hasText: 'Elantra' }).click();
    const horn = page.getByRole('button', { name: 'Horn', exact: true });
    await horn.waitFor();
    const before = await carCommands(base, token);
    await tapWhileCutOff(page, [horn, page.getByRole('tab', { name: 'Drive', exact: true })], () => socket.cut(), 'with its socket cut');
    await page.screenshot({ path: shot('disconnected-light') });
    await page.emulateMedia({ colorScheme: 'dark' });
    await nextFrame(page);
    await page.screenshot({ path: shot('disconnected-dark') });
    await page.emulateMedia({ colorScheme: 'light' });
    socket.restore();
    await page.waitForFunction(() => !document.body.classList.contains('offline'));
    check(await selectedTab(page) === 'Elantra', 'back on its socket, the page shows the Elantra tab it was on');
    await lockGoesThrough(page, base, token, before, 'once the socket is back');
    check(await selectedTab(page) === 'Elantra', 'the Drive tab tapped while cut off was never selected');
  } finally {
    await page.close();
  }
}

// The page's line stalls without closing (`stall`, until `resume`): a Horn tapped at once, before
// the page can tell, goes into the stalled line; the page shows within about 2 s that the app no
// longer answers, a Horn tapped then does nothing; the line moves again once the first tap is
// older than the app takes, and the page comes back live on the Elantra tab, where a lock goes
// through alone.
async function stalledLine(page, base, token, stall, resume, what) {
  await page.locator('nav.tabbar .tab', { hasText: 'Elantra' }).click();
  const horn = page.getByRole('button', { name: 'Horn', exact: true });
  await horn.waitFor();
  await horn.evaluate((el) => el.scrollIntoView({ block: 'center' }));
  const at = await centre(horn);
  const before = await carCommands(base, token);
  await stall();
  const stalledAt = Date.now();
  await page.mouse.click(at.x, at.y);
  await page.waitForFunction(() => document.body.classList.contains('offline'));
  const noticed = Date.now() - stalledAt;
  check(noticed < 5000, `${what}, the page shows within about 2 s that the app no longer answers (${noticed} ms)`);
  await tapWhileCutOff(page, [horn], async () => {}, what);
  await until(() => Date.now() - stalledAt > 2600, 'the stall to outlast the app\'s limit for the tap made in it');
  await resume();
  await page.waitForFunction(() => !document.body.classList.contains('offline'));
  check(await selectedTab(page) === 'Elantra', `${what}, the page comes back live on the Elantra tab`);
  const notice = page.locator('.url-notice');
  await notice.getByText(/^Not sent: “Horn” reached the app \d+\.\d s after it was tapped, too late to act on\.$/).waitFor();
  check(true, `${what}, the page says the Horn tapped into the stalled line was not sent`);
  await notice.getByRole('button', { name: 'OK' }).click();
  await lockGoesThrough(page, base, token, before, `${what}, once the line moves again`);
}

// A tap on Lock made while the page's own thread is busy for `busyMs`: the browser hands it over
// once the thread is free, stamped when it was made.
async function tapWhileBusy(page, base, token, busyMs) {
  const lock = page.getByRole('button', { name: 'Lock', exact: true });
  await lock.evaluate((el) => el.scrollIntoView({ block: 'center' }));
  const at = await centre(lock);
  const before = await carCommands(base, token);
  await page.evaluate(() => document.querySelector('.url-notice')?.remove());
  const held = await inputWhileBusy(page, busyMs, clickAt(at.x, at.y));
  check(held >= busyMs - 300, `the tap was made while the page's thread was busy, and handed over ${Math.round(held)} ms later`);
  return { before, held };
}

// One held past the app's limit reaches no car and the screen says it was not sent; one held a
// second goes out.
async function busyPage(page, base, token) {
  await page.locator('nav.tabbar .tab', { hasText: 'Elantra' }).click();
  await page.getByRole('button', { name: 'Lock', exact: true }).waitFor();
  const late = await tapWhileBusy(page, base, token, 3000);
  const notice = page.locator('.url-notice');
  await notice.getByText(/^Not sent: “Lock” reached the app \d+\.\d s after it was tapped, too late to act on\.$/).waitFor();
  check(true, `a Lock tapped while the page was busy for 3 s is said not to have been sent (${await notice.innerText()})`);
  await page.screenshot({ path: shot('not-sent') });
  await notice.getByRole('button', { name: 'OK' }).click();
  await lockGoesThrough(page, base, token, late.before, 'after a Lock held 3 s by the page\'s own thread');
  const { before } = await tapWhileBusy(page, base, token, 1000);
  await until(async () => (await carCommands(base, token)).length > before.length, 'the lock held a second to reach the car server');
  const got = await carCommands(base, token);
  check(got.length === before.length + 1 && got[0] === 'lock', 'a Lock held a second by the page\'s thread goes out');
  check(await page.locator('.url-notice').count() === 0, 'and the page says nothing of it');
}

async function main() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-elantra-'));
  const env = { ...process.env, ...appFolders(home) };
  const token = 'car-browser-token';
  const fake = startProgram(fakeExe, [token, ownLoopbackAddress()], { env, pattern: /^Serving (\S+)$/m, who: 'the fake car server' });
  const tiles = await startTiles();
  const tilesBase = `http://127.0.0.1:${tiles.address().port}`;
  const startApp = (port) => startProgram(appExe, ['--port', String(port), ...loopbackAppArgs, '--map-tiles', `${tilesBase}/{z}/{x}/{y}.png`],
                                          { env, pattern: /^Open (\S+)$/m, who: 'the app' });
  let app = startApp(0);
  let widgets, context;
  try {
    const base = (await fake.match)[1];
    const url = new URL((await app.match)[1]);
    context = await launch(path.join(home, 'chromium'), { width: 393, height: 852 });
    const page = context.pages()[0] || await context.newPage();
    page.setDefaultTimeout(30000);
    await page.goto(url.href);
    await page.locator('nav.tabbar .tab', { hasText: 'Elantra' }).click();
    await page.getByText('Not configured').waitFor();
    check(await page.getByRole('button', { name: 'Set up' }).isVisible(), 'the status pill asks for the setup');
    check(await page.getByText('Parked · Asleep').isVisible(), 'with no status the hero reads Parked · Asleep');
    await page.screenshot({ path: shot('unconfigured') });

    await page.getByRole('button', { name: 'Connect to your car server' }).click();
    const sheet = page.getByRole('dialog');
    await sheet.getByText('Elantra Setup').waitFor();
    check(await sheet.getByRole('button', { name: 'Save' }).isDisabled(), 'Save waits for a token');
    const cancel = await sheet.getByRole('button', { name: 'Cancel' }).evaluate((b) => getComputedStyle(b).color);
    check(cancel === 'rgb(224, 62, 126)', `the setup sheet carries the app's pink tint (Cancel is ${cancel})`);
    await sheet.getByPlaceholder('Server URL').fill(base + '/');
    await sheet.getByPlaceholder('UI Token').fill(token);
    await sheet.getByPlaceholder('Head Unit SMS Number').fill('+15550100');
    await page.screenshot({ path: shot('setup') });
    await sheet.getByRole('button', { name: 'Save' }).click();
    await sheet.waitFor({ state: 'detached' });
    // The Connect button that opened the sheet gives way to the status pill: the focus stays in
    // the window all the same.
    const focused = await focusComesToTheWindow(page, 'Save');
    check(true, `Save closes the sheet and leaves the focus on ${focused}`);

    await page.getByText(/^Awake · \d+s ago$/).waitFor();
    check(await page.getByRole('button', { name: 'Online' }).isVisible(), 'the status pill reads Online');
    const hero = page.locator('[data-ax="elantra-hero"]');
    await hero.getByText('78%').waitFor();
    check(await hero.getByText('NORMAL').isVisible(), 'the hero shows the boot mode');
    check(await hero.getByText('Unlocked').isVisible(), 'the hero shows the doors unlocked');
    const glance = page.locator('[data-ax="elantra-glance"]');
    check(await glance.getByText('12408').isVisible() && await glance.getByText('64').isVisible(),
          'the glance tiles show the odometer and the outside temperature');
    check(await page.getByText('Find My Car').isVisible(), 'the map card shows the car\'s position');
    // The map is the tile server's, as the Navigate tab's is, with the car drawn in its pin at
    // the middle of the map's 150-high box; it takes no pan.
    const map = page.locator('[data-ax="elantra-map"] .lmap');
    await map.locator('img.leaflet-tile-loaded').first().waitFor({ timeout: 30000 });
    const tileSources = await map.locator('img.leaflet-tile-loaded').evaluateAll((imgs) => imgs.map((i) => i.src));
    check(tileSources.length > 0 && tileSources.every((src) => src.startsWith(tilesBase)),
          `the Find My Car map draws the tile server's tiles (${tileSources.length})`);
    check(await map.locator('.lmap-pin svg path').count() === 1, 'the car\'s symbol is drawn in its pin');
    const centred = () => map.evaluate((host) => {
      const m = host.lmap.map;
      let at = null;
      m.eachLayer((layer) => { if (layer.getLatLng && layer.getElement && layer.getElement()) at = layer.getLatLng(); });
      const p = m.latLngToContainerPoint(at), size = m.getSize();
      return { dx: p.x - size.x / 2, dy: p.y - size.y / 2, height: host.getBoundingClientRect().height };
    });
    const marker = await centred();
    check(Math.abs(marker.dx) <= 2 && Math.abs(marker.dy) <= 2 && Math.round(marker.height) === 150,
          `the car's marker is at the centre of the map (${JSON.stringify(marker)})`);
    const mapBox = await map.boundingBox();
    await page.mouse.move(mapBox.x + mapBox.width / 2, mapBox.y + mapBox.height / 2);
    await page.mouse.down();
    await page.mouse.move(mapBox.x + mapBox.width / 2 - 80, mapBox.y + mapBox.height / 2 - 40, { steps: 6 });
    await page.mouse.up();
    const after = await centred();
    check(Math.abs(after.dx) <= 2 && Math.abs(after.dy) <= 2, `a drag leaves the map where it was (${JSON.stringify(after)})`);
    // The climate card's three buttons share a row; each title is whole, not cut short.
    const cut = await page.evaluate(() => ['Defrost', 'Seat Heat', 'Wheel Heat'].filter((title) => {
      const text = document.querySelector(`button[aria-label="${title}"] .text`);
      return !text || text.textContent !== title || text.scrollWidth > text.clientWidth + 0.5;
    }));
    check(cut.length === 0, `the climate buttons show their whole titles (cut: ${cut.join(', ')})`);

    await page.getByRole('button', { name: 'Lock', exact: true }).click();
    await page.getByText('Queued lock').waitFor();
    await hero.getByText('Locked', { exact: true }).waitFor();
    check(true, 'Lock is queued and the next status shows the doors locked');

    check(await page.getByText('72°F', { exact: true }).last().isVisible(), 'the climate target starts at 72 °F');
    // The target's buttons say what they change, to a screen reader.
    const steps = (await axTree(page)).filter((n) => n.role === 'button' && /crease|crement/.test(n.name)).map((n) => n.name);
    check(JSON.stringify(steps) === '["Decrease Temperature","Increase Temperature"]', `the climate target's buttons are heard as ${JSON.stringify(steps)}`);
    await page.getByRole('button', { name: 'Start', exact: true }).click();
    await page.getByText('Queued start').waitFor();
    await hero.getByText('Engine Running').waitFor();
    const commands = page.locator('[data-ax="elantra-commands"]');
    await commands.getByText('start', { exact: true }).waitFor();
    check(await commands.getByText('lock', { exact: true }).isVisible(), 'both commands are listed, newest first');
    const sent = (await status(base, token)).commands;
    check(sent[0].cmd === 'start' && sent[0].arg1 === '72' && sent[1].cmd === 'lock' && !('arg1' in sent[1]),
          'the car server got the start with 72 and the lock with no argument');
    // The wake links' boxes stand out from the card they sit on, light and dark: beside the
    // label, inside the box, against the card just past its edge.
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await nextFrame(page);
      for (const name of ['Wake Elantra', 'SMS Wake']) {
        const button = page.getByRole('button', { name });
        await button.scrollIntoViewIfNeeded();
        const box = await button.boundingBox();
        const pixel = decodePng(await page.screenshot({ clip: { x: box.x - 3, y: box.y, width: box.width + 6, height: box.height } }));
        const middle = Math.floor(box.height / 2);
        const ratio = contrast(luminance(pixel(9, middle)), luminance(pixel(1, middle)));
        check(ratio >= 1.1, `${name}'s box stands out from its card in ${scheme} mode (${ratio.toFixed(2)} : 1)`);
      }
    }
    await page.emulateMedia({ colorScheme: 'light' });
    await savesKeepTheFocus(page, token);
    // The wake links and the map go to the system, which here shows them; its notice takes the
    // focus and gives it back to the button once it is OK'd (by a click, Enter or Escape).
    const notice = page.locator('.url-notice');
    for (const [name, link, how] of [['SMS Wake', 'sms:+15550100&body=WAKE', 'click'], ['Wake Elantra', 'shortcuts://run-shortcut?name=', 'Enter'],
                                     ['Open in Maps', 'geo:37.7793,-122.4193?q=37.7793,-122.4193(Elantra)', 'Escape']]) {
      await page.getByRole('button', { name, exact: true }).click();
      await notice.getByText(link, { exact: false }).waitFor();
      const held = await until(async () => (await focusedOn(page)) === '"OK" in the notice', `the notice of ${name} to take the focus`,
                               { detail: () => focusedOn(page) });
      if (how === 'click') await notice.getByRole('button', { name: 'OK' }).click();
      else await page.keyboard.press(how);
      await notice.waitFor({ state: 'detached' });
      const back = await focusedOn(page);
      check(held && back === `"${name}" in the window`, `${name}'s notice takes the focus, and ${how} on it gives it back (to ${back})`);
    }
    check(true, 'the SMS wake, the shortcut and the map hand their links to the system');
    await screens(page, 'light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await nextFrame(page);
    await screens(page, 'dark');
    await page.emulateMedia({ colorScheme: 'light' });

    widgets = startProgram(widgetsExe, ['--port', '0'], { env, pattern: /^Open (\S+)$/m, who: 'the widgets' });
    const widgetsUrl = new URL((await widgets.match)[1]);
    check(widgetsUrl.hostname === '127.0.0.1' && widgetsUrl.searchParams.get('t') !== url.searchParams.get('t'),
          'the widgets serve on loopback with a token of their own');
    const board = await context.newPage();
    await board.goto(widgetsUrl.href);
    const car = board.locator('[data-ax="widget-elantra"]');
    await car.getByText('Engine Running').waitFor();
    check(await car.getByText('Locked').isVisible(), 'the widget shows the car as the app saved it');
    const activity = board.locator('[data-ax="widget-car-activity"]');
    await activity.getByText('Remote Start').waitFor();
    check(true, 'the widgets show the remote start\'s Live Activity');
    check(!(await board.content()).includes(token), 'the widgets never show the car server\'s token');

    await page.getByRole('button', { name: 'Stop', exact: true }).click();
    await page.getByText('Queued stop').waitFor();
    await activity.getByText('Ended').waitFor();
    check(true, 'a stop ends the activity, and the widgets follow within a few seconds');
    await board.screenshot({ path: shot('widgets'), fullPage: true });

    await busyPage(page, base, token);
    await cutSocket(context, url, base, token);

    // The same page through a line that stalls, then the app stopped by SIGSTOP on its own line.
    const line = await holdingProxy(Number(url.port));
    const throughLine = await context.newPage();
    try {
      throughLine.setDefaultTimeout(30000);
      await throughLine.goto(`${line.origin}/?t=${url.searchParams.get('t')}`);
      await throughLine.waitForFunction(() => document.body.dataset.shown !== undefined);
      await stalledLine(throughLine, base, token, () => line.hold(), () => line.release(), 'with its line stalled');
    } finally {
      await throughLine.close();
      line.close();
    }
    await stalledLine(page, base, token, () => app.proc.kill('SIGSTOP'), () => app.proc.kill('SIGCONT'), 'with the app stopped');

    // The app stopped and started again on its port while the page stays open on the Elantra
    // tab: a Horn and the Navigate tab tapped meanwhile were made on a render that is gone.
    await page.locator('nav.tabbar .tab', { hasText: 'Elantra' }).click();
    const horn = page.getByRole('button', { name: 'Horn', exact: true });
    await horn.waitFor();
    const before = await carCommands(base, token);
    await tapWhileCutOff(page, [horn, page.getByRole('tab', { name: 'Navigate', exact: true })], () => app.stop(),
                         'while the app is stopped');
    app = startApp(url.port);
    await app.match;
    await page.waitForFunction(() => !document.body.classList.contains('offline'));
    // The new process starts on the Drive tab; the page asks it for the Elantra tab it showed
    // and gives the focus back to the tab where it was, never leaving it on the page meanwhile.
    const waits = [];
    await until(async () => {
      waits.push(await focusedOn(page));
      return (await selectedTab(page)) === 'Elantra' && waits[waits.length - 1] === '"Elantra" in the window';
    }, 'the restarted app to show the Elantra tab, the focus on it', { detail: async () => `${await selectedTab(page)}; focus ${waits.join(', ')}` });
    check(!waits.includes('the page itself'), `after the restart the page shows the Elantra tab it showed, not the Navigate tab tapped ` +
          `while the app was away, and the focus is back on it (on the way: ${[...new Set(waits)].join(', ')})`);
    await lockGoesThrough(page, base, token, before, 'after the restart');
  } finally {
    if (context) await context.close();
    if (widgets) await widgets.stop();
    await app.stop();
    await fake.stop();
    tiles.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

run(main);
