// What a person waits for when they pick a destination: the time from the tap on a search result
// (pointer down) to the presentation of the frame that shows its route card (when the browser has
// it on screen), in Chromium at phone width, for routes of a few lengths (by default 100 and
// 12,000 steps, two shape points a step) from the loopback routing fake. Each length has an app
// of its own against a routing fake serving that route; their previews alternate, run after run,
// so a machine whose load drifts weighs on every column alike. Beside the card: the frames that
// show the route's line drawn whole and the first step row, the CPU time of the app over the
// preview, the route card of each app's first preview, not counted; and with --split where the
// first frame's time goes (the tap to the event the page sends, from there to the message
// bringing the routes, the page applying it, and its frame's making and presentation), the bytes
// that message and the large texts before it carry, and the page's main thread's time.
// Run by hand, never by the tests:
//   node bench/web/route-preview-bench.js [--build DIR] [--against OTHER] [--runs N] [--steps A,B,...] [--split]
// DIR is the build folder (default: build beside this checkout); OTHER another build measured in
// the same run, alternating with DIR's; N previews of each (default 15). Prints Markdown tables.
// By default the page holds nothing of the benchmark's but a listener for the tap's pointer down
// and what marks a frame's presentation: the times are a person's. `--split` adds where the time
// goes, at a cost to what it measures: the recorder of the page's messages, the app's own
// timings (LARKSPIRE_WEB_TIMINGS) and the browser's profiler domain for the page's main thread
// (the recorder and the profiler each made the 12,000-step preview read some 0.15 more times the
// 100-step one on a machine busy on every core).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const { startProgram, startApp, gpsdReplay } = require('../../tests/support/browser');
const { executablesOf } = require('../../tests/support/screens');
const { option, recorderScript, presenterScript } = require('./support');

const build = path.resolve(option('--build', path.join(__dirname, '../../build')));
const against = process.argv.includes('--against') ? path.resolve(option('--against', '')) : null;
const runs = Number(option('--runs', 15));
const lengths = option('--steps', '100,12000').split(',').map(Number);
const split = process.argv.includes('--split');

// In the page, without --split: only the taps' pointer downs, as the recorder keeps them.
function tapsOnly() {
  const rec = window.__previewBench = { downs: [], sends: [], messages: [] };
  window.addEventListener('pointerdown', (e) => rec.downs.push(e.timeStamp), true);
}

// ----- In the page -----

// In the page: a message as recorded, with its type, its size and the app's own timings when it
// carries them. The type is the last key of the app's messages (their keys come sorted): found
// without parsing the message again, which would delay the frame measured.
function readMessage(text, arrived, applied) {
  const tail = text.slice(-160);
  const type = (/"type":"(\w+)"\}$/.exec(tail) || [])[1] || '';
  const timing = /"timing":\{"app":[^,]*,"diff":([\d.e+-]+),"html":([\d.e+-]+)\}/.exec(tail);
  return { arrived, applied, type, bytes: text.length,
           diff: timing ? Number(timing[1]) : NaN, html: timing ? Number(timing[2]) : NaN };
}

// Resolves with when the page first showed the route card, the route's line drawn with all its
// points, and the first step row: for each, when the frame that shows it was presented, and the
// time in that frame once the check (which lays the page out) was done (`checked`).
function watch(steps) {
  const points = 2 * steps - 1;
  const boxed = (el) => el && el.getClientRects().length > 0;
  const texts = (want) => {
    const walker = document.createTreeWalker(document.getElementById('window'), NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode())
      if (n.textContent.trim() === want && boxed(n.parentElement)) return true;
    return false;
  };
  const shows = {
    card: () => texts('Fastest'),
    line: () => {
      const map = document.querySelector('.lmap');
      const layers = map && map.lmap ? map.lmap.layers : [];
      return layers.some((l) => l.spec.kind === 'polyline' && l.layer && l.layer.getLatLngs().length === points);
    },
    step: () => texts('Turn left onto Road 0'),
  };
  return new Promise((resolve) => {
    const r = { checked: {} }, marks = {};
    const started = performance.now();
    // A frame the browser never says it presented (within 10 s) counts as none.
    const within = (id) => Promise.race([window.__presented(id), new Promise((done) => setTimeout(() => done(NaN), 10000))]);
    const done = async () => {
      for (const [what, id] of Object.entries(marks)) r[what] = await within(id);
      resolve(r);
    };
    const tick = () => {
      for (const [what, test] of Object.entries(shows)) {
        if (marks[what] || !test()) continue;
        marks[what] = `${what}-${started}`;
        window.__presentMark(marks[what]);
        r.checked[what] = performance.now();
      }
      if (Object.keys(shows).every((what) => marks[what]) || performance.now() - started > 60000) done();
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

// ----- The app -----

// The CPU time (ms) the threads of process `pid` have used so far, as the scheduler counts it.
function cpuMs(pid) {
  let ns = 0;
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      ns += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
    } catch (_) {
      // a thread that ended meanwhile
    }
  }
  return ns / 1e6;
}

// A replayed position at the long routes' start, one fix a second for an hour.
function replayFile(dir) {
  return gpsdReplay(dir, 'standing.gpsd', 3600, () => ({ lat: 37.79555, lon: -122.39369, speed: 0, track: 90 }));
}

// An app of `build` against a routing fake serving a route of `steps` steps, on its Navigate tab.
async function prepare(build, steps, label, scratch) {
  const exes = executablesOf(build);
  const peers = startProgram(exes.peers, ['--long-route', String(steps)],
                             { pattern: /^Routing (\S+)\nGeocoder (\S+)\nTiles (\S+)$/m, who: 'the navigation peers' });
  let session;
  try {
    const [, routing, geocoder, tiles] = await peers.match;
    session = await startApp(exes.app, {
      name: `route-preview-${steps}`,
      args: ['--routing-server', routing, '--geocoder', geocoder, '--map-tiles', tiles, '--location-replay', replayFile(scratch)],
      env: split ? { LARKSPIRE_WEB_TIMINGS: '1' } : {},
      prepare: async (context) => {
        await context.addInitScript(split ? recorderScript('__previewBench', readMessage) : tapsOnly);
        await context.addInitScript(presenterScript);
      },
    });
    const { page } = session;
    await page.locator('nav.tabbar .tab', { hasText: 'Navigate' }).click();
    await page.locator('.lmap').waitFor({ timeout: 30000 });
    // For a profiler to attach to (perf record -p PID).
    process.stderr.write(`${label}, ${steps} steps: the app is process ${session.app.proc.pid}\n`);
    // With --split, the page's main thread: the time its tasks took, as Chromium counts it.
    const cdp = split ? await page.context().newCDPSession(page) : null;
    if (cdp) await cdp.send('Performance.enable');
    const pageMs = async () => {
      if (!cdp) return NaN;
      const { metrics } = await cdp.send('Performance.getMetrics');
      return 1000 * metrics.find((m) => m.name === 'TaskDuration').value;
    };
    return { label, steps, page, pageMs, pid: session.app.proc.pid, rows: [],
             close: async () => { await session.close(); await peers.stop(); } };
  } catch (e) {
    if (session) await session.close();
    await peers.stop().catch(() => {});
    throw e;
  }
}

// One preview: search, tap the result, wait for the card and the rest, note the figures, cancel.
async function preview(world) {
  const { page, steps } = world;
  const field = page.locator('[data-ax="nav-search"] input, input[data-ax="nav-search"]').first();
  await field.click();
  await field.fill('blue');
  const result = page.getByText('Blue Bottle Cafe', { exact: true }).first();
  await result.waitFor({ timeout: 30000 });
  const mark = await page.evaluate(() => ({ sends: window.__previewBench.sends.length,
                                             messages: window.__previewBench.messages.length }));
  const seen = page.evaluate(watch, steps);
  await page.evaluate(() => 0);  // the watcher is in place before the tap
  const cpuBefore = cpuMs(world.pid), pageBefore = await world.pageMs();
  await result.click();
  const got = await seen;
  const cpu = cpuMs(world.pid) - cpuBefore, pageCpu = await world.pageMs() - pageBefore;
  if (!got.card || !got.line || !got.step) throw new Error(`the preview of ${steps} steps did not show: ${JSON.stringify(got)}`);
  const rec = await page.evaluate(() => window.__previewBench);
  const down = rec.downs[rec.downs.length - 1];
  const sent = split ? rec.sends.slice(mark.sends).find((t) => t >= down) : NaN;
  const messages = rec.messages.slice(mark.messages).filter((m) => m.arrived >= down);
  // The window message that brought the card: the last one applied before that frame's check.
  const windows = messages.filter((m) => m.type === 'render' || m.type === 'patch');
  const showing = windows.filter((m) => m.applied <= got.checked.card).pop();
  const before = showing ? messages.filter((m) => m.arrived <= showing.arrived) : [];
  world.rows.push({
    card: got.card - down, line: got.line - down, step: got.step - down, cpu, pageCpu,
    input: sent - down, wire: showing ? showing.arrived - sent : NaN,
    apply: showing ? showing.applied - showing.arrived : NaN, layout: showing ? got.card - showing.applied : NaN,
    bytes: showing ? showing.bytes : NaN, html: showing ? showing.html : NaN, diff: showing ? showing.diff : NaN,
    texts: showing ? before.filter((m) => m.type === 'texts').reduce((sum, m) => sum + m.bytes, 0) : NaN,
  });
  await page.getByRole('button', { name: 'Cancel route' }).click();
  await field.waitFor({ timeout: 30000 });
}

// ----- Figures -----

function quantile(values, q) {
  if (!values.length) return NaN;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
}
const median = (values) => quantile(values, 0.5);
const ms = (v) => (Number.isFinite(v) ? String(Math.round(v)) : '–');
const kb = (v) => (Number.isFinite(v) ? (v / 1024).toFixed(1) : '–');

// One table row of figures: the medians of `rows`, and the least and most route card.
function row(label, steps, rows) {
  const col = (k) => rows.map((r) => r[k]).filter(Number.isFinite);
  const cells = [label, steps, ms(median(col('card'))), ms(Math.min(...col('card'))), ms(Math.max(...col('card'))),
                 ms(median(col('line'))), ms(median(col('step'))), ms(median(col('input'))), ms(median(col('wire'))),
                 ms(median(col('html'))), ms(median(col('diff'))), ms(median(col('apply'))), ms(median(col('layout'))),
                 kb(median(col('bytes'))), kb(median(col('texts'))), ms(median(col('cpu'))), ms(median(col('pageCpu')))];
  return `| ${cells.join(' | ')} |`;
}

function print(worlds) {
  const head = '| build | steps | route card p50 | min | max | line drawn p50 | first step p50 | tap → event | → message | ' +
               'HTML | diff | page apply | frame made and presented | message KB | texts KB | app CPU ms | page main thread ms |\n' +
               '|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|';
  console.log(`\n### A route's preview from the tap on the search result, ${runs} previews of each, interleaved (ms)\n`);
  console.log(head);
  for (const w of worlds) console.log(row(w.label, w.steps, w.rows));
  const byLabel = new Map();
  for (const w of worlds) {
    if (!byLabel.has(w.label)) byLabel.set(w.label, []);
    byLabel.get(w.label).push(w);
  }
  for (const [label, ws] of byLabel) {
    const shortest = ws[0], longest = ws[ws.length - 1];
    if (shortest === longest) continue;
    const card = (w) => median(w.rows.map((r) => r.card));
    console.log(`\n${label}: ${longest.steps} steps over ${shortest.steps}, route card p50: ${(card(longest) / card(shortest)).toFixed(2)}`);
  }
  console.log('\n### The first preview of each app, not counted above (ms)\n');
  console.log(head);
  for (const w of worlds) console.log(row(w.label, w.steps, [w.first]));
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-route-preview-'));
  const worlds = [];
  try {
    const builds = [[build, 'this build']];
    if (against) builds.push([against, 'the other build']);
    for (const [dir, label] of builds)
      for (const steps of lengths) worlds.push(await prepare(dir, steps, label, scratch));
    // A first preview of each, kept apart: the pages and the app then run their code for the
    // first time.
    for (const w of worlds) {
      await preview(w);
      w.first = w.rows.pop();
    }
    for (let run = 0; run < runs; run++) {
      // Each run in another order, so no column always follows the same one.
      const order = worlds.map((w, i) => worlds[(i + run) % worlds.length]);
      for (const w of order) await preview(w);
      process.stderr.write(`run ${run + 1} of ${runs} done\n`);
    }
    print(worlds);
    console.log(`\nmachine: ${os.cpus().length} × ${os.cpus()[0].model}, load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  } finally {
    for (const w of worlds) await w.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), (e) => {
  console.error(e);
  process.exit(1);
});
