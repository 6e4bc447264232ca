// The Drives tab over 2,000 drives from the fake zavod, as a person goes through them: the list
// shows in a bounded time holding a few screens of rows, a scroll to the middle brings the drives
// there, a drive opens, and Back (the app's, then the browser's) returns to the row the person
// left, the page still holding a bounded number of elements. Prints the times it measured (a
// figure, not a check); screenshots at 393 and 430 wide, light and dark.
// Usage: node drives-long-list-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD SCREENSHOT_PATH
'use strict';
const { check, startFakeZavod, startApp, connectDevice, screenshots, until, run } = require('../../support/browser');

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

run(async () => {
  const fake = await startFakeZavod(fakeExe, { token: 'long-list-token', env: { ...process.env, FAKE_ZAVOD_DRIVES: String(drives) } });
  let session;
  try {
    session = await startApp(appExe, { name: 'long-list' });
    const { page } = session;
    await connectDevice(page, fake.host, fake.token);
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

    await page.evaluate(() => { const l = document.querySelector('.navstack-content .list'); l.scrollTop = l.scrollHeight; });
    await page.getByText('Drive 0000', { exact: true }).waitFor();
    check(true, 'the oldest drive is at the end of the list');
    console.log(`# times: ${times.join(', ')}`);
  } finally {
    if (session) await session.close();
    await fake.stop();
  }
});
