// The sentry and camera tools in Chromium over the fake zavod: the events grid with its figures
// and thumbnails, an event's three stills and its deletion through the confirmation (the grid
// then goes without it), a tile deleted from its context menu, the notification channels, and a
// camera snapshot taken and shared.
// Screenshots at phone width in light and dark.
// Usage: node sentry-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD SCREENSHOT_PATH
'use strict';
const { check, printed, startFakeZavod, startApp, connectDevice, screenshots, run } = require('../../support/browser');

const [appExe, fakeExe, screenshot] = process.argv.slice(2);
const both = (page, name, fullPage = false) => screenshots(page, screenshot, name, { fullPage });

// Whether every picture inside `locator` has been drawn with its pixels.
async function picturesDrawn(locator) {
  return locator.locator('img').evaluateAll((imgs) => imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0));
}

run(async () => {
  const fake = await startFakeZavod(fakeExe, { token: 'sentry-token' });
  let session;
  try {
    session = await startApp(appExe, { name: 'sentry' });
    const { page } = session;
    const outside = [];
    page.on('request', (r) => {
      const host = new URL(r.url()).hostname;
      if (host !== '127.0.0.1' && !r.url().startsWith('data:')) outside.push(r.url());
    });
    await connectDevice(page, fake.host, fake.token);

    // The events grid.
    await page.locator('nav.tabbar .tab', { hasText: 'Tools' }).click();
    await page.locator('[data-ax="tools-tile-sentry"]').click();
    const alarm = page.locator('[data-ax="sentry-event-evt-alarm-2"]');
    await alarm.waitFor();
    const grid = await page.locator('#window').innerText();
    check(/Events\s*3\s*of 50/.test(grid), 'the figures read 3 events of 50');
    check(grid.includes('1.5 GB'), 'the storage figure reads 1.5 GB');
    check(grid.indexOf('Alarm') < grid.indexOf('Bump') && grid.indexOf('Bump') < grid.indexOf('Unknown time'),
          'the tiles run newest first, the undated event last');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-ax^="sentry-event-"] img')]
      .filter((i) => i.complete && i.naturalWidth > 0).length >= 2);
    check(true, 'the two events with stills show their thumbnails');
    const tiles = await page.locator('[data-ax^="sentry-event-"]').evaluateAll((els) => els.map((e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x, w: r.width };
    }));
    check(tiles.length === 3 && new Set(tiles.map((t) => Math.round(t.x))).size === 2 && tiles.every((t) => t.w >= 160),
          `the tiles stand two to a row, each at least 160 wide (${tiles.map((t) => Math.round(t.w)).join(', ')})`);
    await both(page, 'events');

    // The notification channels.
    await page.getByText('Notifications', { exact: true }).click();
    await page.getByText('HTTP 502 from ntfy.sh').waitFor();
    const channels = await page.locator('#window').innerText();
    check(channels.includes('On · last delivered') && channels.includes('2 pending') && channels.includes('Not set up'),
          'the channels show their states and backlog');
    check(channels.includes("Mara's phone") && channels.includes('Not enrolled'), 'the subscribed phone and the relay show');
    await both(page, 'notifications', true);
    await page.getByRole('button', { name: 'Back' }).click();
    await alarm.waitFor();

    // One event: its three stills, then its deletion.
    await alarm.click();
    await page.getByText('Road (wide)').waitFor();
    const photos = page.locator('#window');
    await page.waitForFunction(() => [...document.querySelectorAll('#window img')].filter((i) => i.complete && i.naturalWidth > 0).length >= 3);
    check(await picturesDrawn(photos), 'the event shows the stills of its three cameras');
    const shares = page.locator('a.share');
    check(await shares.count() >= 3, 'each loaded still can be shared');
    const download = page.waitForEvent('download');
    await shares.first().click();
    const file = await download;
    check(/^Sentry evt-alarm-2 cabin\.jpg$/.test(file.suggestedFilename()), `a still is shared as a JPEG file (${file.suggestedFilename()})`);
    await both(page, 'event', true);

    await page.getByRole('button', { name: 'Delete' }).first().click();
    const confirm = page.getByRole('alertdialog');
    await confirm.getByText('Delete this event?').waitFor();
    await confirm.getByText("The event and its photos are removed from the zavod. This can't be undone.").waitFor();
    await both(page, 'event-confirm');
    const deletedAlarm = printed(fake.proc.stdout, /^Deleted sentry evt-alarm-2$/m, 'the fake zavod');
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await deletedAlarm;
    await page.locator('[data-ax="sentry-event-evt-bump-1"]').waitFor();
    await alarm.waitFor({ state: 'detached' });
    check(true, 'a confirmed deletion goes back to the grid without the event');
    await page.getByText('Event deleted').waitFor();
    check(/Events\s*2\s*of 50/.test(await page.locator('#window').innerText()), 'the figures count 2 events');
    await both(page, 'events-after-delete');

    // A tile's context menu (a right click here) deletes its event after the same confirmation.
    const bump = page.locator('[data-ax="sentry-event-evt-bump-1"]');
    check(await picturesDrawn(bump), 'the bump tile shows its thumbnail');
    await bump.click({ button: 'right' });
    const menu = page.locator('details.ctx-menu[open]');
    const menuDelete = menu.getByText('Delete', { exact: true });
    await menuDelete.waitFor();
    await both(page, 'tile-menu');
    await menuDelete.click();
    await confirm.getByText('Delete this event?').waitFor();
    const deletedBump = printed(fake.proc.stdout, /^Deleted sentry evt-bump-1$/m, 'the fake zavod');
    await confirm.getByRole('button', { name: 'Delete' }).click();
    await deletedBump;
    check(true, 'the device deletes the event of the tile whose menu was used');
    await bump.waitFor({ state: 'detached' });
    await page.waitForFunction(() => /Events\s*1\s*of 50/.test(document.querySelector('#window').innerText));
    check(true, 'the grid goes without the tile and counts 1 event');
    check(await page.locator('[data-ax^="sentry-event-"]').count() === 1, 'the undated event stays');

    // A camera snapshot.
    await page.getByRole('button', { name: 'Back' }).click();
    await page.locator('[data-ax="tools-tile-cameras"]').click();
    await page.getByText('No snapshot yet').waitFor();
    await both(page, 'cameras-empty');
    await page.locator('[data-ax="take-snapshot"]').click();
    await page.getByText(/^Taken /).waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('#window img')].some((i) => i.complete && i.naturalWidth >= 400));
    check(true, 'a snapshot of the wide road camera shows with when it was taken');
    const snapshotDownload = page.waitForEvent('download');
    await page.locator('[data-ax="share-snapshot"]').click();
    check((await snapshotDownload).suggestedFilename() === 'Wide road snapshot.jpg', 'the snapshot is shared as a JPEG file');
    await both(page, 'cameras');
    await page.getByRole('radio', { name: 'Cabin' }).click();
    await page.getByText('No snapshot yet').waitFor();
    await page.getByRole('radio', { name: 'Wide road' }).click();
    await page.getByText(/^Taken /).waitFor();
    check(true, 'each camera keeps its own snapshot');
    check(outside.length === 0, `nothing was fetched from outside loopback (${outside.join(', ')})`);
  } finally {
    if (session) await session.close();
    await fake.stop();
  }
});
