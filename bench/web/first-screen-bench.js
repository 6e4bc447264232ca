// When the app's first screen shows settled, against the first paint of a static copy of that
// same settled screen served the same way. The app runs with no device set up (the Drive tab a
// new install opens on). The copy is the screen as a page of the app shows it once settled: its
// document's elements and styles as they stand then, without a script (neither the starter nor
// the page's script, so the copy is what the browser must draw and no more), with the app's
// response headers, served by a loopback server that passes every other request (the live
// preview's frame, the wordmark) on to the app. Each load is a fresh page of one Chromium, the app's and the copy's interleaved; an
// app page is closed, and its socket with it, before the next load. For the app it times the
// first contentful paint and the settled screen: its first paint when that already holds the
// settled window, else the first frame after the window came to hold it (the second animation
// frame after, so a frame's render is never left out). Prints p50 and p95 and the settled
// screen over the copy's paint (the ratio of the medians), and how many first paints of the app
// were already settled.
// Run by hand, never by the tests:
//   node bench/web/first-screen-bench.js [--build DIR] [--loads N] [--apart S]
// DIR is the build folder (default: build beside this checkout); N loads of each (default 30);
// S seconds between an app page's close and the next app load (default none), for an app whose
// live preview nothing has held for that long.
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const { launch, appFolders, loopbackAppArgs, startProgram } = require('../../tests/support/browser');
const { option } = require('./support');

const build = path.resolve(option('--build', path.join(__dirname, '../../build')));
const loads = Number(option('--loads', 30));
const apart = Number(option('--apart', 0));
const viewport = { width: 393, height: 852 };

function quantile(values, q) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
}

// In every page, from its start: when its window's text first reads `target`, and the frame
// after. The text is compared with its white space collapsed.
function watcher(target) {
  const norm = (s) => s.replace(/\s+/g, ' ').trim();
  const state = window.__firstScreen = { matchedAt: null, frameAfter: null };
  const look = () => {
    const win = document.getElementById('window');
    if (state.matchedAt !== null || !win || norm(win.textContent) !== target) return;
    state.matchedAt = performance.now();
    requestAnimationFrame(() => requestAnimationFrame((t) => { state.frameAfter = t; }));
  };
  new MutationObserver(look).observe(document, { childList: true, subtree: true, characterData: true });
}

// The first contentful paint of `url` in a fresh page, and when its window first held the
// settled text and the frame after that (null for a page that never held it within 10 s).
async function load(context, url) {
  const page = await context.newPage();
  try {
    await page.goto(url, { waitUntil: 'load' });
    return await page.evaluate(async () => {
      const paint = await new Promise((resolve) => {
        const found = () => performance.getEntriesByName('first-contentful-paint')[0];
        if (found()) return resolve(found().startTime);
        new PerformanceObserver(() => found() && resolve(found().startTime)).observe({ type: 'paint', buffered: true });
      });
      const until = performance.now() + 10000;
      const s = window.__firstScreen;
      while ((s.matchedAt === null || (s.matchedAt > paint && s.frameAfter === null)) && performance.now() < until)
        await new Promise((resolve) => setTimeout(resolve, 20));
      if (s.matchedAt === null) return { paint, settled: null, atFirstPaint: false };
      const atFirstPaint = s.matchedAt <= paint;
      return { paint, settled: atFirstPaint ? paint : s.frameAfter, atFirstPaint };
    });
  } finally {
    await page.close();
  }
}

async function main() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'first-screen-bench-'));
  const env = { ...process.env, ...appFolders(home), TMPDIR: home };
  const app = startProgram(path.join(build, 'src/apps/larkspire-car'), ['--port', '0', ...loopbackAppArgs],
                           { env, pattern: /^Open (\S+)$/m, who: 'the app' });
  let context, server;
  try {
    const url = new URL((await app.match)[1]);
    context = await launch(path.join(home, 'chromium'), viewport);

    // The settled screen: a page of the app left until its window has not changed for a second,
    // then the app's document as it serves it now.
    const first = await context.newPage();
    await first.goto(url.href);
    await first.waitForFunction(() => document.body.dataset.shown !== undefined);
    await first.evaluate(() => new Promise((resolve) => {
      let timer = setTimeout(resolve, 1000);
      new MutationObserver(() => { clearTimeout(timer); timer = setTimeout(resolve, 1000); })
        .observe(document.getElementById('window'), { childList: true, subtree: true, characterData: true, attributes: true });
    }));
    const target = (await first.locator('#window').evaluate((w) => w.textContent)).replace(/\s+/g, ' ').trim();
    // The settled screen's elements and styles, without its scripts.
    const copy = await first.evaluate(() => {
      const doc = document.documentElement.cloneNode(true);
      for (const script of doc.querySelectorAll('script, link[rel="modulepreload"], link[rel="preload"][as="script"]')) script.remove();
      return `<!DOCTYPE html>\n${doc.outerHTML}`;
    });
    const served = await context.request.get(url.href);
    const headers = { ...served.headers() };
    for (const name of ['content-length', 'date', 'connection', 'keep-alive', 'transfer-encoding']) delete headers[name];
    await first.close();
    await context.addInitScript(watcher, target);

    server = http.createServer((req, res) => {
      if (req.url === '/copy') {
        res.writeHead(200, headers);
        return res.end(copy);
      }
      const upstream = http.request({ host: '127.0.0.1', port: url.port, path: req.url, method: req.method,
                                      headers: { ...req.headers, host: url.host } }, (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      });
      upstream.on('error', () => res.destroy());
      req.pipe(upstream);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const copyUrl = `http://127.0.0.1:${server.address().port}/copy`;

    const rows = { copy: [], paint: [], settled: [] };
    let settledFirst = 0, neverSettled = 0;
    for (let i = 0; i < loads; i++) {
      rows.copy.push((await load(context, copyUrl)).paint);
      if (apart) await new Promise((resolve) => setTimeout(resolve, apart * 1000));
      const a = await load(context, url.href);
      rows.paint.push(a.paint);
      if (a.settled === null) neverSettled++;
      else rows.settled.push(a.settled);
      if (a.atFirstPaint) settledFirst++;
    }
    const ms = (v) => (v === undefined ? '–' : Math.round(v));
    const copyP50 = quantile(rows.copy, 0.5);
    console.log(`\nThe first screen, ${loads} loads of each interleaved, ${viewport.width} x ${viewport.height}, ms after navigation start\n`);
    console.log('| page | p50 | p95 | over the copy\'s paint |\n|---|---|---|---|');
    console.log(`| the static copy of the settled screen, first contentful paint | ${ms(copyP50)} | ${ms(quantile(rows.copy, 0.95))} | 1.00 |`);
    for (const [name, values] of [['the app, first contentful paint', rows.paint], ['the app, its settled screen', rows.settled]]) {
      const p50 = quantile(values, 0.5);
      console.log(`| ${name} | ${ms(p50)} | ${ms(quantile(values, 0.95))} | ${values.length ? (p50 / copyP50).toFixed(2) : '–'} |`);
    }
    console.log(`\nThe app's first paint was already the settled screen in ${settledFirst} of ${loads} loads` +
                (neverSettled ? `; ${neverSettled} never settled within 10 s` : '') + '.');
  } finally {
    if (context) await context.close();
    if (server) server.close();
    await app.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
