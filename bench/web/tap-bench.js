// What a person waits for in the browser: for every screen reachable from the tabs against the
// project's fakes, the time from the tap (pointer down) to the presentation of the first frame
// that shows the new screen (its loading state counts) and of the frame that shows its content,
// p50 and p95 over the runs, and where the time of the first frame goes: from the tap to the
// event the page sends, from there to the window's message arriving (the app's handling, render,
// HTML and diff, and the socket; with the app's own timings when it reports them), the page
// applying it, and its frame's making and presentation (a frame is presented when the browser
// has it on screen, after its style, layout, paint and raster: not the frame's begin, which
// requestAnimationFrame gives and which comes before them, at times before the message even
// arrived). Then the first screen's text against a blank page's first paint in
// the same browser, interleaved, side by side.
// Run by hand, never by the tests:
//   node bench/web/tap-bench.js [--build DIR] [--against OTHER] [--runs N] [--loads N]
// DIR is the build folder (default: build beside this checkout); OTHER another build measured in
// the same run, its walks alternating with DIR's (a change against the code before it, on a
// machine whose load drifts). N walks (default 5), N page loads of each (default 15). The app
// runs with LARKSPIRE_WEB_TIMINGS set, so its window messages carry its own timings (an app
// that does not report them leaves those columns empty). Prints Markdown tables.
'use strict';
const http = require('http');
const os = require('os');
const path = require('path');

const { startWorld, executablesOf, connectedScreens, walk, showsInPage, pageSpec } = require('../../tests/support/screens');
const { option, recorderScript, presenterScript } = require('./support');

const build = path.resolve(option('--build', path.join(__dirname, '../../build')));
const against = process.argv.includes('--against') ? path.resolve(option('--against', '')) : null;
const runs = Number(option('--runs', 5));
const loads = Number(option('--loads', 15));

// ----- In the page -----

// In the page: a window message as recorded, with its size and the app's own timings when it
// carries them ("timing": {"app", "html", "diff"}, in ms); other messages are not recorded.
function readMessage(text, arrived, applied) {
  let msg = null;
  try { msg = JSON.parse(text); } catch (_) { return null; }
  if (msg.type !== 'render' && msg.type !== 'patch') return null;
  return { arrived, applied, bytes: text.length, timing: msg.timing || null };
}

// Resolves with the frames in which the page first showed `shown` and then `content`: when each
// was presented, and the time once the check (which lays the page out) was done; null when
// `shown` shows already.
function watch([shown, content]) {
  if (window.__shows(shown)) return Promise.resolve(null);
  return new Promise((resolve) => {
    const r = {};
    const started = performance.now();
    const seen = (what) => {
      const id = `${what}-${started}`;
      window.__presentMark(id);
      return { id, laid: performance.now() };
    };
    const done = async () => {
      // A frame the browser never says it presented (within 10 s) counts as none.
      const within = (id) => Promise.race([window.__presented(id), new Promise((r) => setTimeout(() => r(NaN), 10000))]);
      for (const f of [r.shown, r.content]) if (f) f.presented = await within(f.id);
      resolve(r);
    };
    const tick = () => {
      if (!r.shown && window.__shows(shown)) r.shown = seen('shown');
      if (r.shown && !r.content && window.__shows(content)) r.content = seen('content');
      if (r.content || performance.now() - started > 30000) done();
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

// ----- Figures -----

function quantile(values, q) {
  if (!values.length) return NaN;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
}
const ms = (v) => (Number.isFinite(v) ? String(Math.round(v)) : '–');
const median = (values) => quantile(values, 0.5);

// One tap's figures from what the page recorded since `mark` (the record lengths before it).
function figures(rec, mark, seen) {
  const down = rec.downs[rec.downs.length - 1];
  const sent = rec.sends.slice(mark.sends).find((t) => t >= down);
  const messages = rec.messages.slice(mark.messages);
  // The message that brought the first frame: the last one applied before that frame's check.
  const showing = messages.filter((m) => m.applied <= seen.shown.laid).pop();
  const f = { first: seen.shown.presented - down, content: seen.content ? seen.content.presented - down : NaN };
  if (showing && sent !== undefined) {
    f.input = sent - down;
    f.wire = showing.arrived - sent;
    f.apply = showing.applied - showing.arrived;
    f.layout = seen.shown.presented - showing.applied;
    f.bytes = showing.bytes;
    if (showing.timing) Object.assign(f, { app: showing.timing.app, html: showing.timing.html, diff: showing.timing.diff });
  }
  return f;
}

// ----- The first screen against a blank page -----

// A one-line page on loopback: what the browser needs at least to paint text.
function blankServer() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end('<!doctype html><meta charset="utf-8"><title>blank</title><p>Connect to your zavod</p>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The first contentful paint of a page at `url` opened in a new tab, and, for the app, the
// frame in which its window first shows text (ms after the navigation started).
async function firstPaint(context, url, app) {
  const page = await context.newPage();
  try {
    if (app) {
      await page.addInitScript(() => {
        window.__firstText = new Promise((resolve) => {
          const look = () => {
            const win = document.getElementById('window');
            if (win && win.textContent.trim()) requestAnimationFrame(() => resolve(performance.now()));
            else requestAnimationFrame(look);
          };
          requestAnimationFrame(look);
        });
      });
    }
    await page.goto(url, { waitUntil: 'load' });
    return await page.evaluate(async (app) => {
      const paint = await new Promise((resolve) => {
        const found = () => performance.getEntriesByName('first-contentful-paint')[0];
        if (found()) return resolve(found().startTime);
        new PerformanceObserver(() => found() && resolve(found().startTime)).observe({ type: 'paint', buffered: true });
      });
      return { paint, text: app ? await window.__firstText : paint };
    }, app);
  } finally {
    await page.close();
  }
}

async function firstScreen(worlds) {
  const server = await blankServer();
  const blank = `http://127.0.0.1:${server.address().port}/`;
  const rows = { blank: [] };
  for (const w of worlds) rows[w.label] = { paint: [], text: [] };
  try {
    for (let i = 0; i < loads; i++) {
      rows.blank.push((await firstPaint(worlds[0].context, blank, false)).paint);
      for (const w of worlds) {
        const a = await firstPaint(w.context, w.session.url.href, true);
        rows[w.label].paint.push(a.paint);
        rows[w.label].text.push(a.text);
      }
    }
  } finally {
    server.close();
  }
  console.log(`\n### First screen, ${loads} loads of each, interleaved (ms after navigation start)\n`);
  console.log('| page | p50 | p95 |\n|---|---|---|');
  console.log(`| blank one-line page, first contentful paint | ${ms(median(rows.blank))} | ${ms(quantile(rows.blank, 0.95))} |`);
  for (const w of worlds) {
    const r = rows[w.label];
    console.log(`| app (${w.label}), first contentful paint | ${ms(median(r.paint))} | ${ms(quantile(r.paint, 0.95))} |`);
    console.log(`| app (${w.label}), the Drive tab's text in the page, next frame | ${ms(median(r.text))} | ${ms(quantile(r.text, 0.95))} |`);
    console.log(`\nthe app's (${w.label}) first contentful paint over the blank page's (p50): ${(median(r.paint) / median(rows.blank)).toFixed(2)}\n`);
  }
}

// ----- The walk -----

// The app of `build` against its own fakes, in a Chromium of its own, recording.
async function prepare(build, label) {
  const world = await startWorld(executablesOf(build), { viewport: { width: 393, height: 852 }, name: `tap-bench-${label}`,
                                                      env: { LARKSPIRE_WEB_TIMINGS: '1' } });
  const { page, context } = world;
  await context.addInitScript(recorderScript('__tapBench', readMessage));
  await context.addInitScript(presenterScript);
  await context.addInitScript(`window.__shows = ${showsInPage.toString()};`);
  // The page opened before the recorder was in: loaded again, its socket is recorded.
  await page.reload();
  await page.waitForFunction(() => window.__tapBench && document.getElementById('window').textContent.trim());
  return { ...world, label, results: new Map(), skipped: new Set() };
}

// One walk through every screen, timing each tap.
async function timedWalk(world) {
  const { page, results, skipped } = world;
  await walk(page, connectedScreens(), async (screen, open) => {
    if (screen.measure === false || !screen.tap) return open();
    const mark = await page.evaluate(() => ({ sends: window.__tapBench.sends.length, messages: window.__tapBench.messages.length }));
    const seen = page.evaluate(watch, [pageSpec(screen.shown), pageSpec(screen.content)]);
    await page.evaluate(() => 0);  // the watcher is in place before the tap
    await open();
    const got = await seen;
    if (!got || !got.shown) { skipped.add(screen.name); return; }
    const rec = await page.evaluate(() => window.__tapBench);
    if (!results.has(screen.name)) results.set(screen.name, []);
    results.get(screen.name).push(figures(rec, mark, got));
  });
}

function printWalk(world) {
  console.log(`\n### Tap to screen (${world.label}), ${runs} runs (ms to the frame's presentation; the breakdown: medians of the first frame's parts)\n`);
  console.log('| screen | first frame p50 | p95 | content p50 | p95 | tap → event sent | → message (app + socket) | app | HTML | diff | page apply | frame made and presented | bytes |');
  console.log('|---|---|---|---|---|---|---|---|---|---|---|---|---|');
  const all = [];
  for (const [name, rows] of world.results) {
    const col = (k) => rows.map((r) => r[k]).filter(Number.isFinite);
    all.push(...col('first'));
    console.log(`| ${name} | ${ms(median(col('first')))} | ${ms(quantile(col('first'), 0.95))} | ` +
                `${ms(median(col('content')))} | ${ms(quantile(col('content'), 0.95))} | ${ms(median(col('input')))} | ` +
                `${ms(median(col('wire')))} | ${ms(median(col('app')))} | ${ms(median(col('html')))} | ${ms(median(col('diff')))} | ` +
                `${ms(median(col('apply')))} | ${ms(median(col('layout')))} | ${ms(median(col('bytes')))} |`);
  }
  console.log(`\nall taps (${world.label}): first frame p50 ${ms(median(all))}, p95 ${ms(quantile(all, 0.95))} ms`);
  if (world.skipped.size) console.log(`(not timed, their first frame showed before the tap: ${[...world.skipped].join(', ')})`);
}

// The two builds side by side, screen by screen.
function printComparison([a, b]) {
  console.log(`\n### ${a.label} against ${b.label}, walks alternating (first frame and content, p50 / p95 ms)\n`);
  console.log(`| screen | first frame, ${b.label} | first frame, ${a.label} | content, ${b.label} | content, ${a.label} |`);
  console.log('|---|---|---|---|---|');
  const cell = (w, name, k) => {
    const v = (w.results.get(name) || []).map((r) => r[k]).filter(Number.isFinite);
    return `${ms(median(v))} / ${ms(quantile(v, 0.95))}`;
  };
  for (const name of a.results.keys()) {
    console.log(`| ${name} | ${cell(b, name, 'first')} | ${cell(a, name, 'first')} | ${cell(b, name, 'content')} | ${cell(a, name, 'content')} |`);
  }
}

async function main() {
  const worlds = [];
  try {
    worlds.push(await prepare(build, 'this build'));
    if (against) worlds.push(await prepare(against, 'the other build'));
    for (let run = 0; run < runs; run++) {
      for (const w of worlds) await timedWalk(w);
      process.stderr.write(`run ${run + 1} of ${runs} done\n`);
    }
    printWalk(worlds[0]);
    if (against) printComparison(worlds);
    await firstScreen(worlds);
    console.log(`\nmachine: ${os.cpus().length} × ${os.cpus()[0].model}, load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  } finally {
    for (const w of worlds) await w.close();
  }
}

main().then(() => process.exit(0), (e) => {
  console.error(e);
  process.exit(1);
});
