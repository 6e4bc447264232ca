// The Drive tab's charts as the browser draws them, at phone width in light and dark: the
// recorded-models ring fills its 96-point frame with inset, rounded sectors; the week's bars are
// 140 points tall across the card with 4-point corners and a gradient; the y labels are whole
// numbers in the locale (the process's, as every other number the app prints). Then against a
// hostile device (absurd figures, names of 10,000 characters) nothing on the tab reaches past the
// window, the pills keep to one line and no card keeps loading. Screenshots go beside
// SCREENSHOT_PREFIX.
// Usage: node charts-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD SCREENSHOT_PREFIX
'use strict';
const { startApp, startFakeZavod, connectDevice, check, run } = require('../../support/browser');

const [appExe, fakeExe, prefix] = process.argv.slice(2);

const day = (date, km) => ({ date, distanceMeters: km * 1000 });
const stats = JSON.stringify({
  isMetric: true,
  totals: { distanceMeters: 120500, durationSeconds: 7200, engagedSeconds: 5400, drives: 4 },
  week: {
    days: [day('2026-12-14', 12.5), day('2026-12-15', 0), day('2026-12-16', 1480), day('2026-12-17', 3.2)],
    distanceMeters: 1496200, durationSeconds: 40000, engagedPercent: 81, drives: 9, timezone: 'Etc/GMT+5', aolPercent: 12,
  },
  models: [
    { name: 'North Star', distanceMeters: 60000, drives: 5 },
    { name: 'Dakota', distanceMeters: 30000, drives: 2 },
    { name: 'Larch', distanceMeters: 15000, drives: 1 },
  ],
});

// A hostile device's dashboard: absurd figures, names of 10,000 characters, a week of 400 days.
const long = 'W'.repeat(10000);
const hostile = {
  'drives/stats': JSON.stringify({
    isMetric: false,
    totals: { distanceMeters: 1e308, durationSeconds: -7200, engagedSeconds: 1e300, drives: -4 },
    week: { days: Array.from({ length: 400 }, (_, i) => ({ date: i === 5 ? long : `2026-12-${i}`, distanceMeters: i % 2 ? -1e300 : 1e300 })),
            distanceMeters: -1e308, durationSeconds: 1e300, engagedPercent: -40, drives: -3, timezone: long, aolPercent: 1e9 },
    lastDrive: { routeId: long, startTime: -1e300, distanceMeters: 1e300, durationSeconds: -1, engagedPercent: 1e300, aolPercent: -5,
                 complete: false, reason: long, model: long, distractedMoments: -1000000000000000000,
                 unresponsiveMoments: 9007199254740991 },
    models: [{ name: long, distanceMeters: 1e300, drives: -1 }, { name: 'x', distanceMeters: -1e300, drives: 2 }],
  }),
  weather: JSON.stringify({ status: 'ok', temperatureC: 1e300 }),
  'device/state': JSON.stringify({ state: long }),
  'models/status': JSON.stringify({ catalog: [{ id: 'm1', name: long }], requestedId: 'm1', loadedId: 'm1', health: long }),
  'system/monitor': JSON.stringify({ cpuPercent: -1e300, memory: { percent: 1e300 }, batteryVoltage: -12.6,
                                     storage: { usedGiB: 1e300, totalGiB: -1, freeGiB: 1e300 }, uptimeSeconds: -1e300 }),
};

// The elements of the window that reach past its right edge.
function pastTheEdge(page) {
  return page.evaluate(() => [...document.querySelectorAll('#window *')]
    .filter((el) => el.getClientRects().length > 0 && !el.closest('.scroll-h') && el.getBoundingClientRect().right > window.innerWidth + 1)
    .slice(0, 5).map((el) => `${el.className}: ${el.textContent.slice(0, 30)}`));
}

async function main() {
  const fake = await startFakeZavod(fakeExe, { token: 'charts-token', args: ['drives/stats', stats] });
  let session, hostileFake;
  try {
    session = await startApp(appExe, { name: 'charts' });
    const { page } = session;
    await connectDevice(page, fake.host, fake.token);
    await page.getByText('Recorded Models').waitFor();
    await page.locator('svg.chart rect.mark.bar').first().waitFor();

    const measured = await page.evaluate(() => {
      const charts = [...document.querySelectorAll('svg.chart')];
      const ring = charts.find((svg) => svg.querySelector('.sector'));
      const bars = charts.find((svg) => svg.querySelector('.bar'));
      const box = (el) => { const r = el.getBoundingClientRect(); return { width: r.width, height: r.height }; };
      const scale = (svg) => svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
      const card = bars && bars.closest('.chart-box').parentElement.parentElement;
      const tallest = bars && [...bars.querySelectorAll('.bar')]
        .reduce((a, b) => (Number(b.getAttribute('height')) > Number(a.getAttribute('height')) ? b : a));
      return {
        ring: ring && { box: box(ring), sectors: ring.querySelectorAll('.sector').length,
                        stroke: ring.querySelector('.sector').getAttribute('stroke-width'), scale: scale(ring) },
        bars: bars && { box: box(bars), card: box(card), scale: scale(bars), count: bars.querySelectorAll('.bar').length,
                        rx: Number(tallest.getAttribute('rx')), fill: tallest.getAttribute('fill'),
                        gradient: !!bars.querySelector('linearGradient'),
                        ticks: [...bars.querySelectorAll('.tick')].map((t) => t.textContent) },
      };
    });
    const { ring, bars } = measured;
    check(ring && Math.abs(ring.box.width - 96) < 1 && Math.abs(ring.box.height - 96) < 1,
          `the ring fills its 96 x 96 frame (${ring && ring.box.width} x ${ring && ring.box.height})`);
    check(ring.sectors === 3 && ring.stroke === '6.0', 'three sectors, each with 3-point rounded corners');
    check(bars && Math.abs(bars.box.height - 140) < 1, `the week chart is 140 tall (${bars && bars.box.height})`);
    check(Math.abs(bars.rx * bars.scale - 4) < 0.5, `bars have 4-point corners on screen (${(bars.rx * bars.scale).toFixed(2)})`);
    check(bars.gradient && /^url\(#/.test(bars.fill), 'bars are filled with their gradient');
    const numbers = bars.ticks.filter((t) => /\d/.test(t));
    check(numbers.length >= 3 && numbers.every((t) => /^\d{1,3}([,.\u00a0\u202f]?\d{3})*$/.test(t)) &&
          (numbers.includes('1,000') || numbers.includes('1000')),
          'y labels are whole numbers in the locale: ' + numbers.join(' '));
    check(bars.box.width >= bars.card.width - 40, `the week chart takes the card's width (${bars.box.width} of ${bars.card.width})`);

    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const [title, name] of [['This Week', 'week'], ['Recorded Models', 'models']]) {
        const card = page.locator('section, div').filter({ has: page.getByText(title, { exact: true }) })
          .filter({ has: page.locator('svg.chart') }).last();
        await card.scrollIntoViewIfNeeded();
        await card.screenshot({ path: `${prefix}-${name}-${scheme}.png` });
      }
    }
    check(true, 'screenshots of both cards in light and dark');

    // Against a hostile device the Drive tab keeps its shape: every card within the window, the
    // pills on one line, the week card out of its loading state.
    hostileFake = await startFakeZavod(fakeExe, { token: 'hostile-token', args: Object.entries(hostile).flat() });
    await page.evaluate(() => { for (const el of document.querySelectorAll('#window *')) el.scrollTop = 0; });
    await connectDevice(page, hostileFake.host, hostileFake.token);
    // Back on the tab, the dashboard reads everything again, from the new device.
    const tab = (name) => page.locator('nav.tabbar').getByRole('tab', { name, exact: true });
    await tab('Elantra').click();
    await tab('Drive').click();
    // Both pills (the device's state and the model's health) come from replies of their own.
    await page.waitForFunction(() => {
      const texts = [...document.querySelectorAll('.text')];
      return texts.some((t) => t.textContent.startsWith('W'.repeat(100))) && texts.some((t) => t.textContent === 'No drives this week.' ||
        /^-?\d+ drives? \u00b7 /.test(t.textContent)) && !texts.some((t) => t.textContent === 'Loading\u2026') &&
        texts.filter((t) => t.textContent === 'W' + 'w'.repeat(9999)).length >= 2;
    }, null, { timeout: 20000 });
    const lines = await page.evaluate(() => [...document.querySelectorAll('.text')]
      .filter((t) => t.textContent === 'W' + 'w'.repeat(9999))  // the device's state and the model's health
      .map((t) => Math.round(t.getBoundingClientRect().height)));
    check(lines.length >= 2 && lines.every((h) => h > 0 && h < 40), `the state and health pills keep to one line (${lines.join(', ')} px)`);
    const past = await pastTheEdge(page);
    check(past.length === 0, `nothing reaches past the window's edge (${past.join(' | ')})`);
    await page.screenshot({ path: `${prefix}-hostile.png` });
  } finally {
    if (session) await session.close();
    fake.proc.kill('SIGTERM');
    if (hostileFake) hostileFake.proc.kill('SIGTERM');
  }
}

run(main);
