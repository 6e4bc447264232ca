// The Skelvane page on its own in Chromium: what its speed and set speed read for the live
// feed's numbers, a device's garbage included. A finite speed prints as a short number; one past
// any number prints "–".
// Usage: node skelvane-numbers-browser-test.js SKELVANE_HTML
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const { launch, check, run } = require('../../support/browser');

const [pagePath] = process.argv.slice(2);

run(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'skelvane-numbers-'));
  const context = await launch(profile, { width: 393, height: 300 });
  try {
    const page = await context.newPage();
    // Nothing but the page itself: no request leaves the browser.
    await page.route('**/*', (route) => route.abort());
    await page.setContent(fs.readFileSync(pagePath, 'utf8'));
    const shown = (line) => page.evaluate((l) => {
      window.skelvane.push(l);
      return [document.getElementById('speed').textContent, document.getElementById('set').textContent];
    }, line);
    const cases = [
      { line: { v: 10, set: 20 }, speed: '22', set: 'SET 45' },
      { line: { v: -3 }, speed: '0', set: '' },
      { line: { v: 1.234e29, set: 1e300 }, speed: '2.76E29', set: 'SET 2.24E300' },
      { line: { v: 1e308, set: 1.7e308 }, speed: '–', set: '' },
      { line: { v: 'fast' }, speed: '–', set: '' },
    ];
    for (const c of cases) {
      const [speed, set] = await shown(c.line);
      check(speed === c.speed && set === c.set,
            `speed ${JSON.stringify(c.line)} reads "${c.speed}" and "${c.set}" (read "${speed}", "${set}")`);
    }
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
});
