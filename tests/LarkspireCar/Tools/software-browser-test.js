// The software and tune screens in Chromium over the fake zavod's updater and Auto Learn report:
// check for an update, download it, install it through the confirmation and follow the zavod's
// restart until it is back on the new version; then review the tune findings, read the steering
// chart and accept a finding. Screenshots at phone width in light and dark.
// Usage: node software-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD SCREENSHOT_PATH
'use strict';
const { startApp, startFakeZavod, connectDevice, screenshots, check, run } = require('../../support/browser');

const [appExe, fakeExe, screenshot] = process.argv.slice(2);

async function main() {
  const fake = await startFakeZavod(fakeExe, { env: { ...process.env, FAKE_ZAVOD_SOFTWARE: '1' } });
  const { page, close } = await startApp(appExe, { name: 'software' });
  try {
    await connectDevice(page, fake.host, fake.token);
    await page.locator('nav.tabbar').getByText('Tools').click();
    await page.locator('[data-ax="tools-tile-software"]').click();
    await page.getByText('v0.9.4').waitFor();
    const hero = await page.locator('#window').innerText();
    check(/Parked/.test(hero) && /release/.test(hero) && /Daily at 03:00 UTC/.test(hero),
          'the software screen shows the version, parked, the branch and the schedule');
    // The hero card spans the sections' width: its row has no side insets.
    const card = await page.getByText('v0.9.4').locator('xpath=ancestor::div[contains(concat(" ", @class, " "), " row ")][1]').boundingBox();
    const section = await page.getByText('Updater', { exact: true }).locator('xpath=ancestor::section[1]').boundingBox();
    check(Math.abs(card.x - section.x) <= 1 && Math.abs(card.width - section.width) <= 1,
          `the hero row is as wide as the sections (${Math.round(card.width)} and ${Math.round(section.width)})`);
    await screenshots(page, screenshot, 'software');

    await page.getByRole('button', { name: 'Check for updates' }).click();
    await page.getByText('A newer version is available').waitFor();
    check(true, 'a check finds a newer version');
    await page.getByRole('button', { name: 'Download update' }).click();
    await page.getByText('An update is downloaded and ready to install').waitFor();
    check(true, 'the download leaves the update ready to install');

    await page.getByRole('button', { name: 'Install & restart' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('Install the update and restart?').waitFor();
    await screenshots(page, screenshot, 'install-question');
    await dialog.getByRole('button', { name: 'Restart & install' }).click();
    await page.getByText('Restarting into the new version. This screen updates when the zavod is back.').waitFor();
    check(true, 'the install asks first, then the screen follows the restart');
    await screenshots(page, screenshot, 'restarting');
    await page.getByText('The zavod is back on v0.9.5').waitFor({ timeout: 30000 });
    check(await page.getByText('v0.9.5', { exact: true }).isVisible() &&
          !(await page.getByText('Restarting into the new version').isVisible()),
          'the zavod is back on the new version, the toast says so and the restart notice is gone');

    await page.getByRole('button', { name: 'Back' }).click();
    await page.locator('[data-ax="tools-tile-tune"]').click();
    await page.getByText('Steering response in left turns').waitFor();
    const tune = await page.locator('#window').innerText();
    check(/Suggestions from your drive/i.test(tune) && /How your car followed steering/i.test(tune),
          'the tune screen shows the findings and the steering chart');
    const chart = page.locator('svg').filter({ has: page.locator('text.axis-title', { hasText: 'seconds' }) });
    check(await chart.count() === 1, 'the steering chart names its x axis "seconds"');
    const lines = await chart.locator('polyline').evaluateAll((ps) => ps.map((p) => p.getAttribute('points').split(' ').length));
    check(lines.length === 2 && lines.every((n) => n <= 360), `both series are drawn thinned (${lines.join(', ')} points)`);
    await screenshots(page, screenshot, 'tune');
    await chart.scrollIntoViewIfNeeded();
    await screenshots(page, screenshot, 'tune-chart');

    await page.locator('[data-ax="accept-ff_gain_left"]').click();
    const ask = page.getByRole('alertdialog');
    await ask.getByText('Accept this finding?').waitFor();
    await ask.getByRole('button', { name: 'Accept finding' }).click();
    await page.getByText('Accepted for next drive').first().waitFor();
    check(true, 'a finding is accepted after its confirmation');
    await screenshots(page, screenshot, 'tune-accepted');
  } finally {
    await close();
    await fake.stop();
  }
}

run(main);
