// The model server's Status screen in Chromium over the real embedded server, at phone width:
// stopped, running with no zavod, a zavod that dials in and is served frames (the latency
// figures and the history moving), the zavod gone again, and a server that fails to start and
// comes back with "Try Again". Screenshots of each, light and dark, go to OUT_DIR.
// Usage: node status-live-browser-test.js SAMPLE_EXECUTABLE OUT_DIR
'use strict';
const path = require('path');

const { startSample, screenshots, check, until, run } = require('../../support/browser');

const [sampleExe, outDir] = process.argv.slice(2);

async function main() {
  const sample = await startSample(sampleExe, { name: 'status-live' });
  try {
    const { address, page, say, command: run } = sample;
    await page.goto(address);
    const hero = (title, timeout = 15000) =>
      page.locator('.unavailable-title', { hasText: title }).first().waitFor({ timeout });
    const shoot = (name) => screenshots(page, path.join(outDir, 'status-live'), name, { fullPage: true });

    // Not launched: the server is stopped and there is no model on the phone.
    await hero('No Model');
    check(await page.getByText('Stopped', { exact: true }).first().isVisible(), 'a stopped server reads Stopped under the title');
    check(await page.getByRole('button', { name: 'Close Torvane' }).isVisible(), 'the close button shows');
    await shoot('stopped');

    // Running, dialling a zavod that refuses: still no model, and the link waits.
    say('launch');
    await page.getByText('Waiting for Zavod', { exact: true }).first().waitFor({ timeout: 30000 });
    check(await page.locator('.unavailable-title', { hasText: 'No Model' }).count() === 1, 'no model on the phone yet');
    check(await page.getByText('None', { exact: true }).first().isVisible(), 'no link medium while no zavod answers');
    check(await page.getByText('Connecting', { exact: true }).first().isVisible(),
          'the link tile reads Connecting while the zavod is dialled, as over the cable');
    check(await page.getByText('Computer', { exact: true }).first().isVisible(), 'the machine\'s section is headed Computer');
    await shoot('running');

    // The zavod answers: its model is uploaded and prepared, then frames are served.
    say('zavod');
    await page.getByText('Headroom', { exact: true }).waitFor({ timeout: 60000 });
    await page.getByText('History', { exact: true }).waitFor({ timeout: 30000 });
    const latency = page.locator('[aria-label^="Average "]');
    const history = page.locator('[aria-label^="Last two minutes:"]');
    const first = { latency: await latency.first().getAttribute('aria-label'), history: await history.first().getAttribute('aria-label') };
    // The history counts five-second spans: wait for the next one.
    const later = await until(async () => {
      const now = { latency: await latency.first().getAttribute('aria-label'), history: await history.first().getAttribute('aria-label') };
      return now.history !== first.history && now;
    }, 'the history chart to move', { detail: () => first.history });
    check(true, `the history chart moves (${first.history} → ${later.history})`);
    check(await page.locator('figure svg rect.mark.bar').count() > 0, 'the history draws its bars');
    check(await page.getByText('USB 3', { exact: true }).first().isVisible(), 'the link tile names the medium the zavod gave');
    check(await page.getByText('Connected', { exact: true }).first().isVisible(), 'the link reads Connected');
    check(later.latency !== null, `the latency card reads out (${later.latency})`);
    await shoot('serving');
    await page.evaluate(() => {
      for (const e of document.querySelectorAll('*')) if (e.scrollHeight > e.clientHeight + 10 && getComputedStyle(e).overflowY !== 'visible') e.scrollTop = e.scrollHeight;
    });
    await shoot('serving-end');
    await page.evaluate(() => {
      for (const e of document.querySelectorAll('*')) if (e.scrollHeight > e.clientHeight + 10) e.scrollTop = 0;
    });

    // The zavod hangs up: the prepared model waits for it.
    say('leave');
    await hero('Waiting for Zavod');
    // Dialled on another link than the cable, it is shown as the cable link is: connecting.
    check(await page.getByText(/^Connecting to 127\.0\.0\.1:\d+\.$/).isVisible(), 'a dialled zavod reads Connecting to its address');
    check(await page.getByText('Plug in the zavod.').count() === 0, 'a dialled zavod is not asked to be plugged in');
    await page.getByText('Headroom', { exact: true }).waitFor({ state: 'detached', timeout: 30000 });
    await shoot('waiting');

    // A start that fails: the hero says so and "Try Again" restarts the server.
    say('fail');
    await hero('Torvane Stopped');
    check(await page.getByText('See Logs for details.').isVisible(), 'a failed server points to the logs');
    check(await page.getByText('Stopped', { exact: true }).first().isVisible(), 'the subtitle reads Stopped');
    await shoot('failed');
    // A start that fails draws the same hero again: the server's log tells that the tap was
    // handled, as the sample counts the failed starts in it.
    let printedSoFar = '';
    sample.proc.stdout.on('data', (chunk) => { printedSoFar += chunk; });
    // The failed starts the app has heard to their end: the log tells of one before the server's
    // stream ends, and only a server the app holds as failed is restarted by a tap.
    const failures = async () => {
      await run('failures');
      const counts = [...printedSoFar.matchAll(/^failures (\d+) (failed|not-failed)$/gm)];
      const last = counts[counts.length - 1];
      return last && last[2] === 'failed' ? Number(last[1]) : -1;
    };
    const failedBefore = await failures();
    await page.getByRole('button', { name: 'Try Again' }).click();
    for (const end = Date.now() + 15000; (await failures()) <= failedBefore;) {
      if (Date.now() > end) throw new Error('Try Again while the port is held made no start that failed');
    }
    check(await page.locator('.unavailable-title', { hasText: 'Torvane Stopped' }).count() === 1, 'the port is still held: Try Again fails again');
    await run('free');
    await page.getByRole('button', { name: 'Try Again' }).click();
    await hero('Waiting for Zavod');
    check(true, 'Try Again restarts the server once the port is free');
  } finally {
    await sample.close();
  }
}

run(main);
