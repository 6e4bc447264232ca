// The Drives tab over 2,000 drives from the fake zavod, as a person goes through them: the list
// shows in a bounded time holding a few screens of rows, a fast step of the wheel lands on rows
// laid out ahead of it, a scroll to the middle brings the drives there, a drive opens, and Back
// (the app's, then the browser's) returns to the row the person left, the page still holding a
// bounded number of elements; a look at another tab (by a tap and by the tab bar's arrows) leaves
// the list where the wheel took it, and the row the keyboard was on, where the focus comes back
// after the app restarts. Prints the times it measured (a figure, not a check); screenshots at
// 393 and 430 wide, light and dark.
// Usage: node drives-long-list-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD SCREENSHOT_PATH
'use strict';
const { check, startFakeZavod, startApp, connectDevice, screenshots, until, steady, run } = require('../../support/browser');

const [appExe, fakeExe, screenshot] = process.argv.slice(2);
const drives = 2000;
// What a few screens of rows take, far below the ~14 elements each of 2,000 rows would.
const mostElements = 2500;

// The name of the first drive row whose middle lies below the top of the list's view.
function firstInView() {
  const list = document.querySelector('.navstack-content .list');
  if (!list) return '';
  const top = list.getBoundingClientRect().top;
  const row = [...list.querySelectorAll('.row')].find((r) => {
    const b = r.getBoundingClientRect();
    return (b.top + b.bottom) / 2 > top && /Drive \d{4}/.test(r.textContent || '');
  });
  const match = row && /Drive \d{4}/.exec(row.textContent || '');
  return match ? match[0] : '';
}

// The number of the drive whose row has the focus, or null.
function focusedDrive() {
  const row = document.activeElement?.closest('.row');
  const match = row && /Drive (\d{4})/.exec(row.textContent || '');
  return match ? Number(match[1]) : null;
}

// The list scrolled by the mouse's wheel 48,000 points down keeps its place, and the row the
// keyboard was on, across a look at another tab: chosen by a tap on the tab bar and by its
// arrows.
async function keepsItsPlaceAcrossTabs(page) {
  const list = page.locator('.navstack-content .list');
  const scrolled = () => list.evaluate((l) => Math.round(l.scrollTop));
  const box = await list.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.evaluate(() => { document.querySelector('.navstack-content .list').scrollTop = 0; });
  for (let moved = 0; moved < 48000; moved += 2400) await page.mouse.wheel(0, 2400);
  await until(async () => (await scrolled()) >= 47000 && (await page.evaluate(firstInView)),
              'the list scrolled by the wheel to 48,000 points');
  // Where it comes to rest once the rows there are laid out, and the row first in view then.
  const top = await steady(page, () => Math.round(document.querySelector('.navstack-content .list').scrollTop));
  const place = { top, name: await page.evaluate(firstInView) };
  const tab = (name) => page.locator('nav.tabbar .tab', { hasText: name });
  const backAt = async (how) => {
    await page.locator('.tab.on', { hasText: 'Drives' }).waitFor();
    const landed = await until(async () => (await page.evaluate(firstInView)) || null, `a drive row in view after ${how}`);
    const top = await scrolled();
    check(landed === place.name && Math.abs(top - place.top) <= 1,
          `after ${how} the list is at ${top} showing ${landed} first, where it was left at ${place.top} showing ${place.name}`);
  };

  await tab('Navigate').click();
  await page.locator('.tab.on', { hasText: 'Navigate' }).waitFor();
  await tab('Drives').click();
  await backAt('a look at Navigate by a tap');

  // The Drives tab has the focus: the arrows choose Tools and back.
  await page.keyboard.press('ArrowRight');
  await page.locator('.tab.on', { hasText: 'Tools' }).waitFor();
  await page.keyboard.press('ArrowLeft');
  await backAt('a look at Tools by the tab bar\'s arrows');

  // Shift+Tab from the bar goes back into the list where it shows, not to its top.
  await page.keyboard.press('Shift+Tab');
  const first = Number(place.name.slice(6));
  const entered = await page.evaluate(focusedDrive);
  check(entered !== null && Math.abs(entered - first) <= 40, `Shift+Tab from the tab bar lands on drive ${entered}, by ${place.name}`);
  // The row the keyboard is on stays its place in the tab.
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  const focused = await until(async () => {
    const n = await page.evaluate(focusedDrive);
    return n === entered + 2 && n;
  }, `the arrows on drive ${entered} to reach drive ${entered + 2}`);
  const left = await scrolled();
  await tab('Navigate').click();
  await page.locator('.tab.on', { hasText: 'Navigate' }).waitFor();
  await page.keyboard.press('ArrowRight');
  await page.locator('.tab.on', { hasText: 'Drives' }).waitFor();
  await until(async () => Math.abs((await scrolled()) - left) <= 1, `the list back at ${left} after a look at Navigate`,
              { detail: scrolled });
  await page.keyboard.press('Shift+Tab');
  const back = await page.evaluate(focusedDrive);
  check(back === focused, `Shift+Tab from the tab bar returns to drive ${focused}, the row the keyboard left (it lands on ${back})`);
}

// What has the focus, as a test reads it: the drive of its row, whether it shows inside the list
// and the window, and what it is otherwise.
function focusNow() {
  const el = document.activeElement;
  if (!el || el === document.body) return { drive: null, shown: false, on: 'the page itself' };
  const row = el.closest('.row');
  const match = row && /Drive (\d{4})/.exec(row.textContent || '');
  const b = el.getBoundingClientRect(), list = el.closest('.navstack-content .list')?.getBoundingClientRect();
  const y = b.top + b.height / 2;
  const shown = b.height > 0 && y >= 0 && y <= window.innerHeight && (!list || (y >= list.top && y <= list.bottom));
  const name = (el.getAttribute('aria-label') || el.textContent || '').trim().slice(0, 30);
  return { drive: match ? Number(match[1]) : null, shown, on: `"${name}"${shown ? '' : ', out of view'}` };
}

// The app stopped and started again as a new process while the page stays open with the focus on
// a row far down the list: the new process shows the Drives tab where the list was left, builds
// the rows there, and the focus goes back to the row that held it, in view, never to the page or
// to a control scrolled away meanwhile.
async function focusComesBackAfterARestart(page, session) {
  const before = await page.evaluate(focusNow);
  check(before.drive !== null && before.drive < 1800 && before.shown, `the focus is on drive ${before.drive} far down the list, in view`);
  const top = await page.evaluate(() => Math.round(document.querySelector('.navstack-content .list').scrollTop));
  await session.restart();
  const seen = [];
  const after = await until(async () => {
    const now = await page.evaluate(focusNow);
    if (seen[seen.length - 1] !== now.on) seen.push(now.on);
    const back = await page.evaluate(() => !document.body.classList.contains('offline'));
    return back && now.drive === before.drive && now.shown && now;
  }, `the focus back on drive ${before.drive} after the restart`, { detail: () => seen.join(', ') });
  const at = await page.evaluate(() => Math.round(document.querySelector('.navstack-content .list').scrollTop));
  check(Math.abs(at - top) <= 1, `after the restart the list is where it was left (${at}, was ${top})`);
  check(!seen.includes('the page itself') && seen.every((on) => !on.endsWith('out of view')),
        `after the restart the focus is back on drive ${after.drive}, in view (on the way: ${seen.join(', ')})`);
}

// A fast step of the wheel, 2,400 points at once from the top, lands among rows laid out before
// the page could ask for them: in the first frame that shows the list there, a drive row lies
// under the list's middle, and a tap there opens that drive.
async function fastWheelLandsOnRows(page) {
  const list = page.locator('.navstack-content .list');
  await list.evaluate((l) => { l.scrollTop = 0; });
  await steady(page, () => document.querySelectorAll('.navstack-content .list .row.lazy-item').length);
  const box = await list.boundingBox();
  const middle = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  await page.mouse.move(middle.x, middle.y);
  await page.evaluate(() => {
    const l = document.querySelector('.navstack-content .list');
    window.landed = null;
    const look = () => {
      if (l.scrollTop < 2000) {
        requestAnimationFrame(look);
        return;
      }
      const r = l.getBoundingClientRect(), hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const row = hit && hit.closest('.row.lazy-item');
      const name = row && /Drive \d{4}/.exec(row.textContent || '');
      window.landed = { top: Math.round(l.scrollTop), name: name ? name[0] : null, under: hit ? hit.className : null };
    };
    requestAnimationFrame(look);
  });
  await page.mouse.wheel(0, 2400);
  const landed = await page.waitForFunction(() => window.landed).then((h) => h.jsonValue());
  check(landed.name !== null, `in the first frame at ${landed.top} points after a 2,400-point step of the wheel a drive row lies ` +
        `under the list's middle (${landed.name ?? landed.under})`);
  await until(async () => Math.abs((await list.evaluate((l) => l.scrollTop)) - 2400) <= 1, 'the wheel\'s step to end');
  const under = await page.evaluate(({ x, y }) => {
    const row = document.elementFromPoint(x, y)?.closest('.row');
    const name = row && /Drive \d{4}/.exec(row.textContent || '');
    return name ? name[0] : null;
  }, middle);
  await page.mouse.click(middle.x, middle.y);
  await page.locator('.navstack[data-depth="1"]').waitFor();
  const title = await page.locator('.navstack[data-depth="1"] .navbar-title').textContent();
  check(under !== null && title === under, `a tap there opens ${under} (${title})`);
  await page.getByRole('button', { name: 'Back' }).click();
  await page.locator('.navstack[data-depth]').waitFor({ state: 'detached' });
}

run(async () => {
  const fake = await startFakeZavod(fakeExe, { token: 'long-list-token', env: { ...process.env, FAKE_ZAVOD_DRIVES: String(drives) } });
  let session;
  try {
    session = await startApp(appExe, { name: 'long-list' });
    const { page } = session;
    await connectDevice(page, fake.host, fake.token);
    // The app as a person runs it, the device set on an earlier run: a run numbers the device
    // settings it sees from its start and names the Drives tab's views by that number, so the run
    // that saved the device names them apart from every run after it.
    await session.restart();
    await page.waitForFunction(() => !document.body.classList.contains('offline'));
    const elements = () => page.evaluate(() => document.querySelectorAll('#window *').length);
    const times = [];
    const timed = async (what, work) => {
      const started = Date.now();
      await work();
      times.push(`${what} ${Date.now() - started} ms`);
    };

    await timed('list shown', async () => {
      await page.locator('nav.tabbar .tab', { hasText: 'Drives' }).click();
      await page.getByText(`Drive ${String(drives - 1).padStart(4, '0')}`, { exact: true }).waitFor();
    });
    let held = await elements();
    check(held < mostElements, `the list of ${drives} drives holds ${held} elements`);
    await screenshots(page, screenshot, 'top');
    await fastWheelLandsOnRows(page);

    await page.evaluate(() => { const l = document.querySelector('.navstack-content .list'); l.scrollTop = l.scrollHeight * 0.6; });
    const left = await until(async () => {
      const name = await page.evaluate(firstInView);
      return /^Drive (0[6-9]|1[0-2])\d\d$/.test(name) ? name : null;
    }, 'the drives in the middle of the list');
    held = await elements();
    check(held < mostElements, `in the middle of the list the page holds ${held} elements (first in view: ${left})`);
    for (const width of [393, 430]) {
      await page.setViewportSize({ width, height: width === 393 ? 852 : 932 });
      await screenshots(page, screenshot, `middle-${width}`);
    }
    await page.setViewportSize({ width: 393, height: 852 });
    await page.emulateMedia({ colorScheme: 'light' });
    const place = await page.evaluate(firstInView);

    for (const back of ['the app\'s', 'the browser\'s']) {
      await timed(`open from ${back === 'the app\'s' ? 'the list' : 'the list again'}`, async () => {
        await page.getByText(place, { exact: true }).click();
        await page.locator('.navstack[data-depth="1"]').waitFor();
      });
      await timed(`${back} Back`, async () => {
        if (back === 'the app\'s') await page.getByRole('button', { name: 'Back' }).click();
        else await page.goBack();
        await page.locator('.navstack[data-depth]').waitFor({ state: 'detached' });
      });
      const landed = await until(async () => {
        const name = await page.evaluate(firstInView);
        return name || null;
      }, 'a drive row in view after Back');
      check(landed === place, `${back} Back returns to ${place} (it shows ${landed} first)`);
      held = await elements();
      check(held < mostElements, `after ${back} Back the page holds ${held} elements`);
    }

    await keepsItsPlaceAcrossTabs(page);
    await focusComesBackAfterARestart(page, session);

    await page.evaluate(() => { const l = document.querySelector('.navstack-content .list'); l.scrollTop = l.scrollHeight; });
    await page.getByText('Drive 0000', { exact: true }).waitFor();
    check(true, 'the oldest drive is at the end of the list');
    console.log(`# times: ${times.join(', ')}`);
  } finally {
    if (session) await session.close();
    await fake.stop();
  }
});
