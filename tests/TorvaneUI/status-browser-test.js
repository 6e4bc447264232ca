// Opens the model server's Status screen in Chromium at phone width and goes through its
// situations as a person would see them: stopped, running with no zavod, serving frames (the
// figures and the history moving), the zavod's model that found no room, and failed with "Try Again"; then its logs, following the end
// through a busy log, and cleared. Screenshots of each, light and dark, go to OUT_DIR.
// Usage: node status-browser-test.js SAMPLE_EXECUTABLE OUT_DIR
'use strict';
const path = require('path');

const { startSample, screenshots, check, until, nextFrame, run } = require('../support/browser');

const [sampleExe, outDir] = process.argv.slice(2);

async function main() {
  const sample = await startSample(sampleExe, { name: 'status' });
  try {
    const { address, page, say } = sample;
    await page.goto(address);
    const show = async (situation, text) => {
      say(situation);
      await page.getByText(text, { exact: true }).first().waitFor({ timeout: 30000 });
    };
    const shoot = (name) => screenshots(page, path.join(outDir, 'status'), name, { fullPage: true });

    await show('stopped', 'No Model');
    check(await page.getByText('Stopped', { exact: true }).first().isVisible(), 'a stopped server reads Stopped in the title');
    await shoot('stopped');

    await show('waiting', 'Waiting for Zavod');
    check(await page.getByText('Plug in the zavod.').isVisible(), 'running with no zavod asks to plug it in');
    check(await page.getByText('Temperature').isVisible(), 'the phone health tiles show');
    await shoot('waiting');

    await show('serving', 'Headroom');
    await page.getByText('History', { exact: true }).waitFor({ timeout: 30000 });
    const ring = page.locator('[aria-label$="milliseconds. Good."], [aria-label$="milliseconds. Tight."], [aria-label$="milliseconds. Over Budget."]');
    const latency = page.locator('[aria-label^="Average "]');
    const history = page.locator('[aria-label^="Last two minutes:"]');
    const labels = async () => ({ latency: await latency.first().getAttribute('aria-label'),
                                  history: await history.first().getAttribute('aria-label') });
    const first = await labels();
    await ring.first().waitFor();
    // The labels once `key`'s differs from its first read.
    const moved = (key, what) => until(async () => {
      const now = await labels();
      return now[key] !== first[key] && now;
    }, what, { detail: () => first[key] });
    const later = await moved('latency', 'the latency figures to move');
    check(true, `the latency figures move (${first.latency} → ${later.latency})`);
    check(true, `the history chart moves (${(await moved('history', 'the history chart to move')).history})`);
    check(await page.locator('figure svg rect.mark.bar').count() > 0, 'the history draws its bars');
    check(await page.getByText('USB 3', { exact: true }).first().isVisible(), 'the link tile names the medium');
    check((await page.content()).includes('conic-gradient'), 'the headroom ring draws its gradient');
    await shoot('serving');
    // The lower sections: scroll the page's scroll view to its end.
    await page.evaluate(() => {
      for (const e of document.querySelectorAll('*')) if (e.scrollHeight > e.clientHeight + 10 && getComputedStyle(e).overflowY !== 'visible') e.scrollTop = e.scrollHeight;
    });
    await shoot('serving-end');

    // The zavod's model found no room on the disk: the hero says so in the app's words, and
    // offers no Try Again, which could not mend it.
    await show('no room', 'Model Failed');
    check(await page.getByText("There is no room left on this computer's disk to save the model: it needs 12.1 MB free, and 0 bytes are free.").isVisible(),
          'a zavod\'s model that found no room says so in the app\'s words');
    check(await page.getByRole('button', { name: 'Try Again' }).count() === 0, 'no Try Again for want of room');
    await shoot('no-room');

    await show('failed', 'Torvane Stopped');
    check(await page.getByText('See Logs for details.').isVisible(), 'a failed server points to the logs');
    await shoot('failed');
    await page.getByRole('button', { name: 'Try Again' }).click();
    await page.locator('.unavailable-title', { hasText: 'Waiting for Zavod' }).waitFor({ timeout: 30000 });
    check(true, 'Try Again restarts the server');

    // The logs, pushed from the toolbar: they follow the end while the person stays there.
    const line = (n) => page.getByText(new RegExp(`server: line ${n} of the sample log`)).first();
    const logScroll = page.locator('.scroll[data-geometry]').first();
    const geometry = () => logScroll.evaluate((e) => ({ top: e.scrollTop, height: e.clientHeight, content: e.scrollHeight }));
    const atEnd = (g) => g.top + g.height >= g.content - 40;
    // The page scrolls once the rows are in.
    const reachEnd = async (what) => {
      await until(async () => atEnd(await geometry()), what, { detail: async () => JSON.stringify(await geometry()) });
      check(true, what);
    };
    say('log 300');
    await page.getByText('Logs', { exact: true }).first().click();
    await line(300).waitFor({ timeout: 30000 });
    await reachEnd('the logs open at their end');
    say('log 200');
    await line(500).waitFor({ timeout: 30000 });
    await reachEnd('new lines keep the end in view while following');
    await shoot('logs');
    // A scroll reaches the app with the rows it brings into view: once the first line is built
    // there, the app knows the person left the end.
    await logScroll.evaluate((e) => { e.scrollTop = 0; });
    await line(1).waitFor({ timeout: 30000 });
    say('log 20');
    // Far from the view the new rows are not built: the list's row count tells they came. Had
    // the list followed them, it would have moved in the render that brought them.
    await page.locator('.lazy[data-count="520"]').waitFor({ state: 'attached', timeout: 30000 });
    await nextFrame(page);
    check((await geometry()).top < 40, 'scrolled up, new lines leave the view where it is');
    // Back at the end, the last line built there tells the app follows again.
    await logScroll.evaluate((e) => { e.scrollTop = e.scrollHeight; });
    await line(520).waitFor({ timeout: 30000 });
    // A busy log up to the buffer's 5000 lines: the page keeps up.
    const started = Date.now();
    say('log 4600');
    await line(5120).waitFor({ timeout: 60000 });
    const took = Date.now() - started;
    console.log(`4600 log lines reached the page in ${took} ms`);
    check(took < 60000, `a full log reaches the page in good time (${took} ms)`);
    await reachEnd('still at the end after the burst');
    // At the top, once its rows are built, stands the oldest line kept: beyond 5000 lines the
    // oldest 500 go at once, so of the 5120 written the log keeps those from line 501.
    await logScroll.evaluate((e) => { e.scrollTop = 0; });
    const topLine = async () => {
      const text = await page.getByText(/server: line \d+ of the sample log/).first().textContent();
      return Number(/line (\d+) of/.exec(text)[1]);
    };
    let firstKept;
    await until(async () => (firstKept = await topLine()) <= 501, 'the rows at the top to be built',
                { detail: () => `the log starts at line ${firstKept}` });
    check(firstKept === 501, `the oldest lines went with the trim (the log starts at line ${firstKept})`);
    await page.getByRole('button', { name: 'Clear' }).click();
    await page.getByText('No Logs', { exact: true }).waitFor({ timeout: 30000 });
    check(await page.getByRole('button', { name: 'Clear' }).isDisabled(), 'Clear is off while the log is empty');
    await shoot('logs-cleared');
  } finally {
    await sample.close();
  }
}

run(main);
