// The Models and Live Plots tools in Chromium at phone width over the fake zavod: a driving
// model chosen through its question, the catalog's search, and both plots moving with the
// device's live sample. Screenshots of both screens in light and dark.
// Usage: node drivingmodels-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD SCREENSHOT_PATH
'use strict';
const { startApp, startFakeZavod, connectDevice, screenshots, check, nextFrame, run } = require('../../support/browser');

const [appExe, fakeExe, screenshot] = process.argv.slice(2);

// The points of every plotted line on the page, as text.
function linePoints(page) {
  return page.locator('svg polyline.mark.line').evaluateAll((lines) => lines.map((l) => l.getAttribute('points')).join('|'));
}

async function main() {
  const fake = await startFakeZavod(fakeExe, { token: 'models-token' });
  let session;
  try {
    session = await startApp(appExe, { name: 'models' });
    const { page } = session;
    await connectDevice(page, fake.host, fake.token);

    // The Models tool: the active models, Torvane and the catalog.
    await page.locator('nav.tabbar .tab', { hasText: 'Tools' }).click();
    await page.locator('[data-ax="tools-tile-models"]').click();
    await page.getByText('Catalog', { exact: true }).waitFor();
    const text = await page.locator('#window').innerText();
    check(/Driving model\s+Cedar/.test(text), 'the active driving model is Cedar');
    check(/Big model\s+None/.test(text) && text.includes('of 6'), 'no big model runs; 3 of 6 installed');
    check(text.includes('Torvane runs the big model on a phone or computer plugged into the zavod.'), 'the Torvane section');
    const cedar = page.locator('[data-ax="model-cedar-v3"]');
    check((await cedar.locator('summary').innerText()).includes('In use'), 'Cedar\'s row says it is in use');
    await screenshots(page, screenshot, 'models');

    // Search narrows the catalog; clearing it brings every model back.
    const search = page.getByPlaceholder('Search models');
    await search.fill('xl');
    await page.locator('[data-ax="model-birch-v1"]').waitFor({ state: 'detached' });
    check(await page.locator('[data-ax="model-sequoia-xl"]').isVisible(), 'a search for "xl" keeps Sequoia XL');
    await search.fill('');
    await page.locator('[data-ax="model-birch-v1"]').waitFor();

    // Juniper as the driving model, through its question.
    const juniper = page.locator('[data-ax="model-juniper-v1"]');
    await juniper.locator('summary').click();
    await juniper.getByRole('menuitem', { name: 'Use as driving model' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('Use Juniper?').waitFor();
    check(await dialog.getByText('It becomes the driving model the next time the model starts.').isVisible(),
          'the question says what the choice does');
    await screenshots(page, screenshot, 'models-confirm');
    await dialog.getByRole('button', { name: 'Use Juniper' }).click();
    await page.getByText('Juniper selected. It loads the next time the model starts.').waitFor();
    check(true, 'the toast confirms the choice');
    await juniper.locator('summary').getByText('In use').waitFor();
    check(!(await cedar.locator('summary').innerText()).includes('In use'), 'Juniper is now in use and Cedar no longer');

    // Live Plots: both cards, the terms, and lines that move with the device's samples.
    await page.getByRole('button', { name: 'Back' }).click();
    await page.locator('[data-ax="tools-tile-plots"]').click();
    await page.getByText('Controller terms').waitFor();
    check(await page.getByText('Speed control').isVisible() && await page.getByText('Steering').first().isVisible(),
          'the steering and speed-control cards');
    check(/\d+ mph/.test(await page.locator('#window').innerText()), 'the terms card shows the speed in mph');
    const before = await linePoints(page);
    await page.waitForFunction((was) => [...document.querySelectorAll('svg polyline.mark.line')]
      .map((l) => l.getAttribute('points')).join('|') !== was, before);
    check(before.length > 0, 'the plotted lines move with new samples');
    await page.waitForFunction(() => /samples · error/.test(document.getElementById('window').innerText), null, { timeout: 30000 });
    check(true, 'the grades count their driving samples');
    await screenshots(page, screenshot, 'plots');

    await page.getByRole('button', { name: 'Pause' }).click();
    await page.getByRole('button', { name: 'Resume' }).waitFor();
    // A poll already on its way at the tap is still drawn: the plots may move once more, then
    // stand still through what would have been several polls (one each 0.75 s). Nothing tells
    // that a poll was left out, so they are watched for a while.
    const drawn = new Set([await linePoints(page)]);
    for (const end = Date.now() + 3000; Date.now() < end;) {
      await nextFrame(page);
      drawn.add(await linePoints(page));
    }
    check(drawn.size <= 2, `paused, the plots stand still (they moved ${drawn.size - 1} times in 3 s)`);
  } finally {
    if (session) await session.close();
    fake.proc.kill('SIGTERM');
  }
}

run(main);
