// The device settings in Chromium, as a person uses them: from the Drive tab's settings button
// to a page of the fake zavod's settings, a toggle and a slider changed through the device's
// preview and confirm, an action confirmed in its dialog, the saved notice, the change in the
// list of settings changed from their defaults, a reset to the default, and a change the device
// refuses. Screenshots at phone width in light and dark.
// Usage: node settings-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD SCREENSHOT_PATH
'use strict';
const { startApp, startFakeZavod, connectDevice, screenshots: both, check, run } = require('../../support/browser');

const [appExe, fakeExe, screenshot] = process.argv.slice(2);
const screenshots = (page, name) => both(page, screenshot, name);

// Whether the app's background shows beside the refresh control at the top of the screen, as
// under the rows, rather than the sheet's plain colour.
function refreshOverBackground(page) {
  return page.evaluate(() => {
    const control = document.querySelector('[role=dialog] .refresh-control');
    if (!control) return false;
    const box = control.getBoundingClientRect();
    const x = box.left / 2, y = box.top + box.height / 2;
    return [...document.querySelectorAll('[role=dialog] *')].some((el) => {
      const r = el.getBoundingClientRect();
      return r.left <= x && r.right >= x && r.top <= y && r.bottom >= y && /gradient/.test(getComputedStyle(el).backgroundImage);
    });
  });
}

async function main() {
  const fake = await startFakeZavod(fakeExe, { token: 'settings-token' });
  let session;
  try {
    session = await startApp(appExe, { name: 'settings' });
    const { page } = session;
    await connectDevice(page, fake.host, fake.token);

    // The settings home, from the Drive tab's settings button.
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const settings = page.getByRole('dialog').first();
    await settings.getByText('Lane Centering').waitFor();
    check(await settings.getByText('Changed from default').isVisible(), 'the settings home opens from the Drive tab');
    check(await settings.getByText('Steering', { exact: true }).isVisible() && await settings.getByText('Developer', { exact: true }).count() > 0,
          'it lists the device\'s sections and the built-in ones');
    check(await refreshOverBackground(page), 'the refresh control sits on the settings\' background');
    await screenshots(page, 'home');

    // Search reaches pages never opened.
    await settings.locator('input[type=search]').fill('torque');
    await settings.getByText('Wheel Torque Limit').waitFor();
    check(await settings.getByText('Advanced Centering · 1.5').isVisible(), 'search finds a setting on a page reached only through another');
    await screenshots(page, 'search');
    await settings.locator('input[type=search]').fill('');

    // A page.
    await settings.getByText('Lane Centering', { exact: true }).first().click();
    await settings.getByText('Centering Strength').waitFor();
    check(await settings.getByText('How the car keeps to its lane.').isVisible(), 'the page shows its subtitle');
    check(await settings.getByText('50 %').isVisible(), 'the slider shows its value with the unit');
    check(await refreshOverBackground(page), 'and on a page too');
    const back = await settings.getByRole('button', { name: 'Back' }).evaluate((b) => getComputedStyle(b).color);
    check(back === 'rgb(224, 62, 126)', `the sheet carries the app's pink tint (Back is ${back})`);
    await screenshots(page, 'page');

    // A toggle, through the device's preview and confirm.
    const toggle = settings.locator('input[role=switch]').first();
    check(await toggle.isChecked(), 'Lane Centering starts on');
    await toggle.click();
    await settings.getByText('Saved', { exact: true }).waitFor();
    await page.waitForFunction(() => {
      const el = document.querySelector('[role=dialog] input[role=switch]');
      return el && !el.checked;
    });
    check(true, 'switching it off is saved and the page shows the device\'s new value');

    // A slider: one change, when let go.
    await settings.locator('input[type=range]').first().fill('65');
    await settings.getByText('65 %').waitFor();
    check(true, 'the slider\'s new value is saved and shown');

    // An action asks first.
    await settings.getByRole('button', { name: 'Recalibrate Lane Camera' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('Recalibrate the lane camera? It takes effect on the next drive.').waitFor();
    await screenshots(page, 'question');
    await dialog.getByRole('button', { name: 'Confirm' }).click();
    await settings.getByText('Saved. Recalibrate the lane camera. It takes effect on the next drive.').waitFor();
    check(true, 'the action runs after Confirm and the notice says when it takes effect');
    await screenshots(page, 'saved');

    // The changes list shows both changes.
    await settings.getByRole('button', { name: 'Back' }).click();
    await settings.getByText('Changed from default').first().click();
    await settings.getByText('65 · default 50').waitFor();
    check(await settings.getByText('Off · default On').isVisible(), 'the changes list shows the toggle and the slider with their defaults');
    await screenshots(page, 'changes');

    // Back on the page, the slider goes back to its default from its context menu.
    await settings.getByText('Centering Strength').click();
    await settings.getByText('65 %').waitFor();
    const row = settings.locator('.row', { hasText: 'Centering Strength' }).first();
    await row.locator('summary[aria-label=More]').click();
    await row.getByRole('menuitem', { name: 'Reset to default (50)' }).click();
    await settings.getByText('50 %').waitFor();
    check(true, 'reset to default brings the slider back to 50 %');

    // A change the device refuses says why on its own page, and only there, until the page loads again.
    const refusal = 'Hug Lane Edge can only change while parked.';
    await settings.getByText('Advanced', { exact: true }).click();
    await settings.getByText('Hug Lane Edge', { exact: true }).waitFor();
    await settings.locator('.row', { hasText: 'Hug Lane Edge' }).locator('input[role=switch]').click();
    await settings.getByText(refusal).waitFor();
    check(await settings.getByText('Wheel Torque Limit').isVisible(), 'a refused change shows the device\'s text above the page\'s rows');
    await screenshots(page, 'refused');
    await settings.getByRole('button', { name: 'Back' }).click();
    await settings.getByText('Centering Strength').waitFor();
    check(!(await settings.getByText(refusal).isVisible()), 'the page the person goes back to does not show it');
    await settings.getByText('Advanced', { exact: true }).click();
    await settings.getByText('Hug Lane Edge', { exact: true }).waitFor();
    await settings.getByText(refusal).waitFor({ state: 'detached' });
    check(true, 'opened again, the page loads afresh and the text is gone');
  } finally {
    fake.proc.kill('SIGTERM');
    const end = session && await session.close();
    if (end && end.code !== 0) throw new Error(`the app ended with ${end.code ?? end.signal}`);
  }
}

run(main);
