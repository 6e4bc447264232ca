// The sound packs, networks and Bluetooth screens in Chromium over the fake zavod: a sound pack
// downloaded while the screen follows its progress to the end, the networks and the Bluetooth
// adapter with its devices. Screenshots at phone width in light and dark.
// Usage: node status-tools-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD SCREENSHOT_PATH
'use strict';
const { startApp, startFakeZavod, connectDevice, screenshots, check, run } = require('../../support/browser');

const [appExe, fakeExe, screenshot] = process.argv.slice(2);

async function main() {
  const fake = await startFakeZavod(fakeExe);
  const { page, close } = await startApp(appExe, { name: 'status-tools' });
  try {
    await connectDevice(page, fake.host, fake.token);
    await page.locator('nav.tabbar').getByText('Tools').click();
    const open = async (tile) => {
      await page.locator(`[data-ax="tools-tile-${tile}"]`).click();
    };
    const back = async () => page.getByRole('button', { name: 'Back' }).click();

    await open('sounds');
    await page.getByText('Retro Arcade').waitFor();
    const packs = await page.locator('#window').innerText();
    check(/Classic/.test(packs) && /Installed/.test(packs) && /Pick the active pack on the Sounds settings page\./.test(packs),
          'the packs are listed with the installed one marked');
    await screenshots(page, screenshot, 'sounds');
    await page.locator('[data-ax="download-retro"]').click();
    await page.getByText('Downloading Retro Arcade').waitFor();
    await page.getByText(/ of 3\.2 MB$/).waitFor();
    check(await page.locator('[data-ax="download-chime"]').isDisabled(), 'no other download starts while one runs');
    await screenshots(page, screenshot, 'sounds-downloading');
    await page.getByText('Retro Arcade installed').waitFor({ timeout: 30000 });
    check(true, 'the screen follows the download to its end');
    check(await page.locator('[data-ax="download-retro"]').count() === 0, 'the downloaded pack is marked installed');
    await back();

    await open('networks');
    await page.getByText('Saved Wi-Fi').waitFor();
    const networks = await page.locator('#window').innerText();
    check(/Online via/.test(networks) && /Tele2/.test(networks) && /LTE/.test(networks) &&
          /Auto-join · While driving · Metered: yes/.test(networks) && /Cafe guest/.test(networks),
          'the networks screen shows the link, the modem, the saved and the nearby networks');
    await screenshots(page, screenshot, 'networks');
    await page.getByText('view-only here for now').scrollIntoViewIfNeeded();
    await screenshots(page, screenshot, 'networks-nearby');
    await back();

    await open('bluetooth');
    await page.getByText('Elantra Audio').waitFor();
    const bluetooth = await page.locator('#window').innerText();
    check(/zavod-hci0/.test(bluetooth) && /Scanning…/.test(bluetooth) && /Paired/.test(bluetooth),
          'the Bluetooth screen shows the adapter and its devices');
    await screenshots(page, screenshot, 'bluetooth');
  } finally {
    await close();
    await fake.stop();
  }
}

run(main);
