// A hostile device's texts and numbers, from the fake zavod's replies to what the page shows: a
// settings row of a 3,000-character label and a 500-character value (and its search hit) keeps
// to a few lines and shows whole on a tap; an event a thousand years past the end of time, a
// log modified "at -1", a monitor of 1e308 GiB and -1e300 V, counts and sizes below zero and a
// controller term of 1e60 show the missing mark, never a unit alone or a run of digits; an Auto
// Learn report of suggestions no parameter can be ("1e-298%"), a fit of "nan" and counts below
// zero show the mark too, and its stale pill stays whole in its card beside a long status, at a
// phone's width and in a window narrower than any phone's. Screenshots at 393 and 430 wide,
// light and dark.
// Usage: node hostile-device-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD SCREENSHOT_PATH
'use strict';
const { check, startFakeZavod, startApp, connectDevice, screenshots, run } = require('../../support/browser');

const [appExe, fakeExe, screenshot] = process.argv.slice(2);
const dash = '\u2013';

// Every screen shown at both phone widths, light and dark.
async function shots(page, name) {
  for (const width of [393, 430]) {
    await page.setViewportSize({ width, height: width === 393 ? 852 : 932 });
    await screenshots(page, screenshot, `${name}-${width}`);
  }
  await page.setViewportSize({ width: 393, height: 852 });
  await page.emulateMedia({ colorScheme: 'light' });
}

// What no screen may show of a device's garbage: a unit beside the mark, a date before 1970, a
// number written in scientific notation or as a long run of digits, a count below zero.
function checkNothingAbsurd(text, where) {
  const found = [
    [new RegExp(`${dash}\\s*(%|GB|MB|V|bytes?)(?![A-Za-z])`), 'a unit beside the missing mark'],
    [/1969|1970/, 'a date of 1970'],
    [/\d[.,]?\d*E[+-]?\d/, 'a number in scientific notation'],
    [/\d{16,}/, 'a run of digits'],
    [/of\s+-\d|-\d[\d.,]*\s*(bytes?|KB|MB|GB)\b/, 'a count or size below zero'],
  ].filter(([pattern]) => pattern.test(text)).map(([, what]) => what);
  check(found.length === 0, `${where} shows nothing absurd${found.length ? ` (found ${found.join(', ')}: ${text.slice(0, 600)})` : ''}`);
}

const windowText = (page) => page.locator('#window').innerText();

run(async () => {
  const fake = await startFakeZavod(fakeExe, { token: 'hostile-token', env: { ...process.env, FAKE_ZAVOD_HOSTILE: '1' } });
  let session;
  try {
    session = await startApp(appExe, { name: 'hostile' });
    const { page } = session;
    await connectDevice(page, fake.host, fake.token);

    // The settings row of a huge label and value, on its page and as a search hit.
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    const settings = page.getByRole('dialog').first();
    await settings.getByText('Huge', { exact: true }).click();
    await settings.getByText('Short', { exact: true }).waitFor();
    const huge = settings.locator('.labeled', { hasText: 'Hostile label 0' });
    const measure = () => huge.evaluate((el) => {
      const row = el.getBoundingClientRect(), value = el.querySelector('.value').getBoundingClientRect();
      return { height: Math.round(row.height), valueShare: value.width / row.width, bottom: row.bottom };
    });
    let m = await measure();
    check(m.height <= 120, `the huge row keeps to a few lines (${m.height} px high)`);
    check(m.valueShare >= 0.4, `its value has ${Math.round(m.valueShare * 100)} % of the row`);
    check(await settings.getByText('Short', { exact: true }).isVisible(), 'the next row is in view');
    await shots(page, 'settings-row');
    await huge.click();
    await page.waitForFunction(() => [...document.querySelectorAll('.labeled')].some((el) => el.getBoundingClientRect().height > 600));
    check(true, 'a tap on the row shows it whole');
    await huge.click();
    m = await measure();
    check(m.height <= 120, 'another tap cuts it again');
    await page.getByRole('button', { name: 'Back' }).click();
    await settings.locator('input[type=search]').fill('hostile label 1');
    const hit = settings.locator('.row', { hasText: 'Huge · value0' });
    await hit.waitFor();
    const hitHeight = await hit.evaluate((el) => Math.round(el.getBoundingClientRect().height));
    check(hitHeight <= 160, `the search hit keeps to a few lines (${hitHeight} px high)`);
    await shots(page, 'settings-hit');
    await settings.locator('input[type=search]').fill('');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    // Sentry: an event past the year 9999, a storage and a capacity below zero.
    await page.locator('nav.tabbar').getByText('Tools').click();
    await page.locator('[data-ax="tools-tile-sentry"]').click();
    await page.locator('[data-ax="sentry-event-evt-far"]').waitFor();
    const sentry = await windowText(page);
    check(new RegExp(`Latest\\s*${dash}`).test(sentry), 'the latest event of no writable date reads the mark');
    check(/Events\s*1\s*\n/.test(sentry + '\n') && !/of -5/.test(sentry), 'a capacity below zero names no capacity');
    check(new RegExp(`Storage\\s*${dash}`).test(sentry), 'a storage below zero reads the mark');
    checkNothingAbsurd(sentry, 'Sentry');
    await shots(page, 'sentry');
    await page.getByRole('button', { name: 'Back' }).click();

    // Diagnostics: the Wrenholt logs and the system monitor.
    await page.locator('[data-ax="tools-tile-diagnostics"]').click();
    await page.locator('[data-ax="diagnostics-wrenholt"]').click();
    await page.getByText('Other logs').waitFor();
    const logs = await windowText(page);
    check(logs.includes('Projected'), 'the session is listed');
    checkNothingAbsurd(logs, 'the Wrenholt logs');
    await shots(page, 'wrenholt-logs');
    await page.getByRole('button', { name: 'Back' }).click();
    await page.locator('[data-ax="diagnostics-monitor"]').click();
    await page.getByText('Processes by CPU').waitFor();
    const monitor = await windowText(page);
    for (const tile of ['CPU', 'Memory', 'Free disk', 'Battery', 'Uptime', 'Processes'])
      check(new RegExp(`${tile}\\s*${dash}(?!\\s*(%|GB|V)(\\s|$))`).test(monitor), `the ${tile} tile reads the mark alone`);
    checkNothingAbsurd(monitor, 'the system monitor');
    await shots(page, 'system-monitor');
    await page.getByRole('button', { name: 'Back' }).click();
    await page.getByRole('button', { name: 'Back' }).click();

    // Models: a summary of -1 installed of -3.
    await page.locator('[data-ax="tools-tile-models"]').click();
    await page.locator('.text', { hasText: /^Installed$/ }).waitFor();
    const modelsText = await windowText(page);
    const installed = /Installed[^]{0,40}/.exec(modelsText);
    check(new RegExp(`Installed\\s*${dash}\\s*\\n`).test(modelsText) && !/of -3/.test(modelsText),
          `the count below zero reads the mark alone (${installed && JSON.stringify(installed[0])})`);
    checkNothingAbsurd(modelsText, 'Models');
    await shots(page, 'models');
    await page.getByRole('button', { name: 'Back' }).click();

    // Live Plots: controller terms of 1e60 and -1e300.
    await page.locator('[data-ax="tools-tile-plots"]').click();
    await page.getByText('Controller terms').waitFor();
    await page.getByText('0.125', { exact: true }).waitFor();
    const plots = await windowText(page);
    check(plots.split(dash).length - 1 >= 4, 'the terms no term can be read the mark');
    checkNothingAbsurd(plots, 'Live Plots');
    await shots(page, 'plots');
    await page.getByRole('button', { name: 'Back' }).click();

    // Your Tune: targets of 1e-300 and baselines of 1e300, a fit of "nan" and 1e300, counts below
    // zero, and a stale report of a long status.
    await page.locator('[data-ax="tools-tile-tune"]').click();
    await page.getByText('Steering response in right turns').waitFor();
    const tune = await windowText(page);
    checkNothingAbsurd(tune, 'Your Tune');
    const found = [/\d[.,]?\d*e[+-]?\d/, /\bnan\b/i, /\binf/i, /-\d/].filter((p) => p.test(tune));
    check(found.length === 0, `Your Tune shows no exponent, nan, infinity or count below zero (${found.join(', ')})`);
    check(new RegExp(`Suggested\\s*${dash}`).test(tune) && new RegExp(`Max error\\s*${dash}`).test(tune),
          'a suggestion and a fit no field can mean read the mark');
    const stale = page.getByText('Stale', { exact: true });
    for (const width of [393, 215]) {
      await page.setViewportSize({ width, height: 852 });
      await page.waitForFunction((w) => document.getElementById('window').getBoundingClientRect().width <= w, width);
      const m = await stale.evaluate((el) => {
        const card = el.closest('.row'), pill = el.closest('.decor');
        const [t, p, c] = [el, pill, card].map((e) => e.getBoundingClientRect());
        return { cut: el.scrollWidth > el.clientWidth + 0.5, inPill: t.left >= p.left - 0.5 && t.right <= p.right + 0.5,
                 inCard: p.left >= c.left - 0.5 && p.right <= c.right + 0.5, width: t.width };
      });
      check(!m.cut && m.width > 0 && m.inPill && m.inCard,
            `at ${width} wide the stale pill is whole in its card (${JSON.stringify(m)})`);
    }
    await page.setViewportSize({ width: 215, height: 852 });
    await screenshots(page, screenshot, 'tune-215');
    await shots(page, 'tune');
  } finally {
    if (session) await session.close();
    await fake.stop();
  }
});
