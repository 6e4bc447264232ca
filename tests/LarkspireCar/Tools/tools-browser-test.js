// Opens larkspire-car's Tools tab in Chromium at phone width: the ten tiles in their order, in two
// columns, each opening its screen and coming back; screenshots in light and dark.
// Usage: node tools-browser-test.js LARKSPIRE_CAR SCREENSHOT_PATH
'use strict';
const { startApp, check, run } = require('../../support/browser');

const [appExe, screenshot] = process.argv.slice(2);

// Each tile: its id, title and subtitle, in grid order.
const tiles = [
  ['sentry', 'Sentry', 'Events & alerts'], ['software', 'Software', 'Version & updates'],
  ['models', 'Models', 'Driving model & Torvane'], ['tune', 'Your Tune', 'Auto Learn findings'],
  ['plots', 'Live Plots', 'Requested vs actual'], ['diagnostics', 'Diagnostics', 'Logs, crashes, system'],
  ['cameras', 'Cameras', 'Snapshots, PiP, V-ASM'], ['sounds', 'Sound Packs', 'Alert sounds'],
  ['networks', 'Networks', 'Wi-Fi & cellular'], ['bluetooth', 'Bluetooth', 'Paired devices'],
];

async function main() {
  const { page, close } = await startApp(appExe, { name: 'tools' });
  try {
    await page.locator('nav.tabbar').getByText('Tools').click();
    await page.locator('[data-ax="tools-tile-bluetooth"]').waitFor();

    const boxes = [];
    for (const [id, title, subtitle] of tiles) {
      const tile = page.locator(`[data-ax="tools-tile-${id}"]`);
      const text = await tile.innerText();
      check(text.includes(title) && text.includes(subtitle), `the ${title} tile reads "${title}" and "${subtitle}"`);
      boxes.push(await tile.boundingBox());
    }
    // Two columns of equal width at 393 points, in reading order, each tile at least 112 high.
    const near = (a, b) => Math.abs(a - b) <= 1.5;
    const lefts = [...new Set(boxes.map((b) => Math.round(b.x)))];
    check(lefts.length === 2, `the tiles stand in two columns (${lefts.join(', ')})`);
    check(boxes.every((b) => near(b.width, boxes[0].width)) && boxes[0].width >= 158,
          `the columns are of equal width, at least 158 (${Math.round(boxes[0].width)})`);
    check(boxes.every((b, i) => i % 2 === 0 ? b.x < boxes[i + 1].x && near(b.y, boxes[i + 1].y) : true),
          'the tiles run in reading order, two to a row');
    check(boxes.every((b) => b.height >= 111.5), 'every tile is at least 112 high');
    await page.screenshot({ path: screenshot });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: screenshot.replace(/\.png$/, '-dark.png') });
    await page.emulateMedia({ colorScheme: 'light' });

    for (const [id, title] of tiles) {
      await page.locator(`[data-ax="tools-tile-${id}"]`).click();
      await page.getByRole('heading', { name: title, exact: true }).first().waitFor();
      check(true, `the ${title} tile opens its screen`);
      if (title === 'Diagnostics') await page.screenshot({ path: screenshot.replace(/\.png$/, '-screen.png') });
      await page.getByRole('button', { name: 'Back' }).click();
      await page.locator(`[data-ax="tools-tile-${id}"]`).waitFor();
    }
  } finally {
    await close();
  }
}

run(main);
