// A changed connection in Chromium, from the fake zavods' bytes to the page: each save in the
// connection sheet starts the device's screens afresh at once, not at each card's next poll.
//  - The first save finds the route: the sheet's Route row and the Drive tab's status line name
//    it without "Find best route".
//  - A wrong token mended: This Week, Last Drive and Software show the device's figures in place
//    of "The zavod answered 401." (their own polls come only every 30 and 60 s).
//  - Another zavod: the dashboard, the settings home, the Drives tab and the Tools tab show the
//    second zavod's, none of the first one's, and no screen pushed for the first stays.
// Each runs in an app of its own; the test fails at the end when any of them did.
// Usage: node connection-change-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD
'use strict';
const { check, until, startApp, startFakeZavod, connectDevice, run } = require('../../support/browser');

const [appExe, fakeExe] = process.argv.slice(2);

// What "at once" is given on a loaded machine: far less than the 30 s and 60 s of the polls.
const atOnce = { timeout: 15000 };
const unauthorized = 'The zavod answered 401.';

// The text of the dashboard card titled `title`.
function cardText(page, title) {
  return page.locator('#window').evaluate((root, wanted) => {
    const heading = [...root.querySelectorAll('*')].find((el) => el.children.length === 0 && el.textContent.trim() === wanted);
    if (!heading) return '';
    // The card: the nearest box that holds more than its title.
    for (let el = heading.parentElement; el && el !== root; el = el.parentElement)
      if (el.innerText.trim() !== wanted) return el.innerText;
    return '';
  }, title);
}

async function cardShows(page, title, text, what) {
  let last = '';
  await until(async () => (last = await cardText(page, title)).includes(text), what,
              { ...atOnce, detail: () => `${title} reads: ${JSON.stringify(last.slice(0, 200))}` });
  check(true, what);
}

async function tab(page, name) {
  await page.locator('nav.tabbar .tab').filter({ has: page.locator('.tab-title', { hasText: new RegExp(`^${name}$`) }) }).click();
}

// Saves an address and token in the connection sheet; the sheet stays open.
async function save(page, host, token) {
  await page.getByRole('button', { name: /^Connection: / }).click();
  const sheet = page.getByRole('dialog');
  await sheet.getByPlaceholder('NetBird or hotspot IP').fill(host);
  await sheet.getByPlaceholder(/^API token/).fill(token);
  await sheet.getByRole('button', { name: 'Save' }).click();
  await sheet.getByPlaceholder('API token (saved)').waitFor();
  return sheet;
}

async function close(sheet) {
  await sheet.getByRole('button', { name: 'Done' }).click();
  await sheet.waitFor({ state: 'detached' });
}

const scenarios = {
  async 'the first save finds the route'(page, [zavod]) {
    const sheet = await save(page, zavod.host, zavod.token);
    await sheet.locator('.row', { hasText: 'Route' }).getByText('NetBird', { exact: true }).waitFor(atOnce);
    check(true, 'the sheet\'s Route row names the route found, with no "Find best route"');
    await close(sheet);
    await page.getByText('Live \u00b7 driving \u00b7 NetBird').waitFor(atOnce);
    check(true, 'the status line names the route of the live feed');
  },

  async 'a mended token shows the figures at once'(page, [zavod]) {
    await close(await save(page, zavod.host, 'not-the-token'));
    for (const card of ['This Week', 'Last Drive', 'Software'])
      await cardShows(page, card, unauthorized, `with a wrong token ${card} reads "${unauthorized}"`);
    await close(await save(page, zavod.host, zavod.token));
    await cardShows(page, 'This Week', '31.2 km', 'once the token is mended This Week shows the week\'s distance');
    await cardShows(page, 'Last Drive', '12.4 km', 'Last Drive shows the drive\'s distance');
    await cardShows(page, 'Software', '0.9.8', 'Software shows the installed version');
    check(!(await page.locator('#window').innerText()).includes(unauthorized), `no card reads "${unauthorized}" any more`);
  },

  async 'another zavod replaces the first one\'s screens'(page, [first, second]) {
    await connectDevice(page, first.host, first.token);
    await cardShows(page, 'This Week', '31.2 km', 'the first zavod\'s week shows');

    // The first zavod's settings home, its drives with one drive open, and one of its tools.
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const settings = page.getByRole('dialog').first();
    await settings.getByText('Steering', { exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'detached' });
    await tab(page, 'Drives');
    await page.getByText('Coast road', { exact: true }).click();
    await page.getByRole('button', { name: 'Back' }).waitFor();
    await tab(page, 'Tools');
    await page.locator('[data-ax="tools-tile-sentry"]').click();
    await page.locator('[data-ax="sentry-event-evt-alarm-2"]').waitFor();
    await tab(page, 'Drive');

    await connectDevice(page, second.host, second.token);
    await cardShows(page, 'This Week', '45.6 km', 'the second zavod\'s week shows at once');
    await cardShows(page, 'Software', '1.2.3', 'and its software');

    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await settings.getByText('Second Zavod Wheel', { exact: true }).waitFor(atOnce);
    check(await settings.getByText('Steering', { exact: true }).count() === 0,
          'the settings home shows the second zavod\'s sections, not the first one\'s');
    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'detached' });

    await tab(page, 'Drives');
    await page.getByText('Drive 0001', { exact: true }).waitFor(atOnce);
    const drives = await page.locator('#window').innerText();
    check(!drives.includes('Coast road') && await page.getByRole('button', { name: 'Back' }).count() === 0,
          'the Drives tab lists the second zavod\'s drives, back at its list');

    await tab(page, 'Tools');
    await page.locator('[data-ax="tools-tile-sentry"]').waitFor(atOnce);
    check(await page.locator('[data-ax^="sentry-event-"]').count() === 0, 'the Tools tab is back at its tools');
  },
};

run(async () => {
  // The second zavod differs in every screen the test reads.
  const secondStats = JSON.stringify({ isMetric: true, week: { distanceMeters: 45600, durationSeconds: 3600, engagedPercent: 70, drives: 2 },
                                       lastDrive: { routeId: 'second-1', startTime: 1797400800, distanceMeters: 9100, durationSeconds: 900 } });
  const secondSoftware = JSON.stringify({ installed: { version: '1.2.3-release', displayVersion: '1.2.3', branch: 'release', commit: 'a1b2c3d4e5' },
                                          updater: { state: 'idle', finalizedUpdateReady: false } });
  const secondHub = JSON.stringify({ page: 'hub', title: 'Settings', view: 'hub', rows: [],
                                     sections: [{ id: 'wheel', title: 'Second Zavod Wheel', pages: [{ id: 'power', title: 'Power' }] }] });
  const first = await startFakeZavod(fakeExe, { token: 'first-token', env: { ...process.env, FAKE_ZAVOD_LIVE: '2' } });
  const second = await startFakeZavod(fakeExe, { token: 'second-token', env: { ...process.env, FAKE_ZAVOD_DRIVES: '2' },
                                                  args: ['drives/stats', secondStats, 'software/status', secondSoftware,
                                                         'settings/pages/hub', secondHub] });
  const failed = [];
  try {
    for (const [name, scenario] of Object.entries(scenarios)) {
      console.log(`# ${name}`);
      const session = await startApp(appExe, { name: 'connection-change' });
      try {
        await scenario(session.page, [first, second]);
      } catch (e) {
        console.log(`not ok - ${name}: ${e.message.split('\n')[0]}`);
        failed.push(name);
      } finally {
        const end = await session.close();
        if (end.code !== 0) failed.push(`${name} (the app ended with ${end.code ?? end.signal})`);
      }
    }
  } finally {
    await Promise.all([first.stop(), second.stop()]);
  }
  if (failed.length) throw new Error(`failed: ${failed.join('; ')}`);
});
