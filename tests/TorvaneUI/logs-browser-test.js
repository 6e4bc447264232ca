// Opens the Logs screen in Chromium at phone width over a log of 5000 lines: the end shows and
// only rows near the visible area are in the page; scrolling up brings the older lines as the
// page reaches them, a new line then leaves the list where it is; back at the bottom the list
// follows new lines again. Screenshots of the top, middle and bottom, light and dark, go to
// OUT_DIR.
// Usage: node logs-browser-test.js SAMPLE_EXECUTABLE OUT_DIR
'use strict';
const path = require('path');

const { startSample, screenshots, check, until, nextFrame, run } = require('../support/browser');

const [sampleExe, outDir] = process.argv.slice(2);

async function main() {
  const sample = await startSample(sampleExe, { name: 'logs' });
  try {
    const { address, page, say } = sample;
    const shoot = (name) => screenshots(page, path.join(outDir, 'logs'), name);
    const scroller = page.locator('.scroll').filter({ has: page.locator('.lazy') });
    // The numbers of the lines whose rows lie in the visible area.
    const visible = () => scroller.evaluate((el) => {
      const view = el.getBoundingClientRect();
      return Array.from(el.querySelectorAll('.lazy-row')).filter((r) => {
        const box = r.getBoundingClientRect();
        return box.bottom > view.top && box.top < view.bottom;
      }).map((r) => Number((/frame (\d+) /.exec(r.textContent) || [])[1]));
    });
    const waitVisible = async (what, test) => {
      let rows = [];
      return until(async () => {
        rows = await visible();
        return rows.length && test(rows) && rows;
      }, what, { detail: () => `the rows in view are ${rows.join(', ') || 'none'}` });
    };
    const scrollTo = (where) => scroller.evaluate((el, w) => {
      el.scrollTop = w === 'top' ? 0 : w === 'bottom' ? el.scrollHeight : el.scrollHeight / 2 - el.clientHeight / 2;
    }, where);
    const atBottom = () => scroller.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight < 40);

    await page.goto(address);
    await page.getByText('No Logs').waitFor({ timeout: 30000 });
    say('fill 5000');
    await waitVisible('the end of a 5000-line log shows', (rows) => rows.includes(4999));
    const rows = await page.locator('.lazy-row').count();
    check(rows > 20 && rows < 200, `only the rows near the visible area are in the page (${rows} of 5000)`);
    const height = await scroller.evaluate((el) => el.scrollHeight);
    check(height > 5000 * 16, `the scroll view keeps the height of all 5000 lines (${height} px)`);
    await shoot('bottom');

    await scrollTo('middle');
    const middle = await waitVisible('the middle of the log arrives as it is scrolled to', (r) => r[0] > 1000 && r[r.length - 1] < 4000);
    check(true, `the middle of the log arrives as it is scrolled to (lines ${middle[0]} to ${middle[middle.length - 1]})`);
    await shoot('middle');

    await scrollTo('top');
    await waitVisible('the oldest lines arrive at the top', (r) => r[0] === 0);
    check(await page.locator('.lazy-row').count() < 200, 'the rows at the end left the page');
    await shoot('top');

    // Scrolled away from the end, a new line does not move the list (the oldest 500 go with it);
    // had the list followed it, it would have moved in the render that brought it.
    say('add');
    await page.locator('.lazy[data-count="4501"]').waitFor({ state: 'attached', timeout: 30000 });
    await nextFrame(page);
    check(await scroller.evaluate((el) => el.scrollTop) < 40, 'scrolled up, a new line leaves the list where it is');

    await scrollTo('bottom');
    await waitVisible('back at the bottom, the last line shows', (r) => r.includes(5000));
    say('add');
    await waitVisible('back at the bottom, the list follows a new line', (r) => r.includes(5001));
    check(await atBottom(), 'back at the bottom, the list follows a new line to the end');
  } finally {
    await sample.close();
  }
}

run(main);
