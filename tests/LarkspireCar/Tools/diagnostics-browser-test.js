// The diagnostics tools in Chromium at phone width against the fake zavod: the system monitor
// with its cores and a filtered process list, a crash report, a 70 MiB log opened for its tail
// and read to its end, and the live console following its new lines; screenshots in light and
// dark. It reports how long the log took to open (a figure, not a check).
// Usage: node diagnostics-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD SCREENSHOT_PATH
'use strict';
const { check, startFakeZavod, startApp, connectDevice, screenshots, until, run } = require('../../support/browser');

const [appExe, fakeExe, screenshot] = process.argv.slice(2);
const shots = (page, name) => screenshots(page, screenshot, name);

async function back(page) {
  await page.getByRole('button', { name: 'Back' }).click();
}

run(async () => {
  const fake = await startFakeZavod(fakeExe);
  let session;
  try {
    session = await startApp(appExe, { name: 'diagnostics' });
    const { page } = session;
    await connectDevice(page, fake.host, fake.token);

    await page.locator('nav.tabbar').getByText('Tools').click();
    await page.locator('[data-ax="tools-tile-diagnostics"]').click();
    await page.getByText('CPU 24%').waitFor();
    check(true, 'the hub shows the CPU load');
    await shots(page, 'hub');

    // System monitor: figures, cores, processes by CPU, kernel threads on request, a filter.
    await page.locator('[data-ax="diagnostics-monitor"]').click();
    await page.getByText('Processes by CPU').waitFor();
    await page.getByText('controlsd.py').waitFor();
    check(await page.getByText('cpu3', { exact: true }).isVisible(), 'the cores are listed');
    check(await page.getByText('0:1]').count() === 0, 'kernel threads are hidden at first');
    await shots(page, 'monitor');
    await page.getByPlaceholder('Filter processes').fill('model');
    await page.getByText('modeld').waitFor();
    await page.waitForFunction(() => !document.body.innerText.includes('controlsd.py'));
    check(true, 'the filter keeps only matching processes');
    await back(page);

    // A crash report with the device's truncation notice.
    await page.locator('[data-ax="diagnostics-crashes"]').click();
    await page.getByText('3 reports').waitFor();
    await page.getByText('20261217.log').click();
    await page.getByText('Thread 0 crashed:').waitFor();
    check(await page.getByText('Preview truncated. The full report is on the zavod.').isVisible(), 'the notice sits above the report');
    await shots(page, 'crash-report');
    await back(page);
    await back(page);

    // The 70 MiB log: its last 200,000 bytes, read to the end.
    await page.locator('[data-ax="diagnostics-wrenholt"]').click();
    await page.getByText('Other logs').waitFor();
    await shots(page, 'logs');
    const started = Date.now();
    await page.getByText('wrenholt.log', { exact: true }).click();
    await page.getByText('Showing the last 200 KB.').waitFor({ timeout: 150000 });
    const opened = Date.now() - started;
    const logText = page.locator('[data-ax="log-text"]');
    const tail = await logText.evaluate((el) => el.textContent);
    check(tail.length === 200000, `the log shows its last 200,000 bytes (${tail.length})`);
    check(tail.endsWith('0001146879 wrenholt: frame sent, latency 12 ms, queue 0' + ' '.repeat(8) + '\n'),
          'the log ends with the file\'s last line');
    await logText.evaluate((el) => el.scrollIntoView({ block: 'end' }));
    await page.getByText('0001146879 wrenholt').waitFor();
    check(true, `the log opens in ${opened} ms and reads to its end`);
    await shots(page, 'log');
    await back(page);
    await back(page);

    // The console follows its end while new lines come every 2 s.
    await page.locator('[data-ax="diagnostics-console"]').click();
    const console = page.locator('[data-ax="console-text"]');
    await console.waitFor();
    // How far the console's scroll view is from its end, in points.
    const fromEnd = () => page.evaluate(() => {
      const s = document.querySelector('[data-ax="console-text"]').closest('.scroll');
      return Math.round(s.scrollHeight - s.scrollTop - s.clientHeight);
    });
    const lines = async () => (await console.textContent()).split('\n').length;
    const before = await lines();
    await page.waitForFunction((n) => document.querySelector('[data-ax="console-text"]').textContent.split('\n').length > n, before);
    let gap;
    await until(async () => (gap = await fromEnd()) <= 2, 'the console to scroll to its new last line',
                { detail: () => `${gap} from the end` });
    check(true, `the console stays at its last line as lines come (${gap} from the end)`);
    check(await page.getByRole('button', { name: 'Following' }).isVisible(), 'the follow button reads Following');
    await shots(page, 'console');
    await page.getByRole('button', { name: 'Following' }).click();
    await page.getByRole('button', { name: 'Follow', exact: true }).waitFor();
    check(true, 'a tap stops following');
  } finally {
    if (session) await session.close();
    await fake.stop();
  }
});
