// Lays out the layout gallery's cases in Chromium and checks each named view's box against the
// geometry the phone gives it (one point of tolerance), or the case's relations for text.
// Usage: node layout-conformance.js GALLERY_EXECUTABLE [CASE_NAME_FILTER]
//
// Prints one line per case and a closing "N passed, N failed". The cases listed in
// expectedFailures are known to fail: the test passes when exactly those fail, and fails when
// any other case fails or a listed case passes (then take it off the list).
'use strict';
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const { launch, firstLine, decodePng } = require('../../support/browser');

const expectedFailures = new Set([]);

const TOLERANCE = 1;
const [galleryExe, filter] = process.argv.slice(2);

// Boxes of the named views (the first element carrying each data-ax), relative to the case's
// container; null for a view that is not there. A name followed by a selector ("row
// .control-title") is the first element inside the named view that the selector matches.
function measure({ container, names }) {
  const frame = container === 'window' ? document.getElementById('window') : document.querySelector('[data-ax="case"]');
  if (!frame) return null;
  const origin = frame.getBoundingClientRect();
  const boxes = { case: { x: 0, y: 0, width: origin.width, height: origin.height } };
  for (const name of names) {
    if (name === 'case') continue;
    const [key, ...inner] = name.split(' ');
    const named = document.querySelector(`[data-ax="${CSS.escape(key)}"]`);
    const el = named && inner.length ? named.querySelector(inner.join(' ')) : named;
    if (!el) { boxes[name] = null; continue; }
    const r = el.getBoundingClientRect();
    boxes[name] = { x: r.left - origin.left, y: r.top - origin.top, width: r.width, height: r.height };
  }
  return boxes;
}

const round = (v) => Math.round(v * 10) / 10;
const show = (b) => `(${round(b.x)}, ${round(b.y)}, ${round(b.width)} x ${round(b.height)})`;

const relations = {
  inside: (a, b) => a.x >= b.x - TOLERANCE && a.x + a.width <= b.x + b.width + TOLERANCE,
  insideBox: (a, b) => relations.inside(a, b) && a.y >= b.y - TOLERANCE && a.y + a.height <= b.y + b.height + TOLERANCE,
  leftOf: (a, b) => a.x + a.width <= b.x + TOLERANCE,
  sameHeight: (a, b) => Math.abs(a.height - b.height) <= TOLERANCE,
  taller: (a, b) => a.height >= 1.8 * b.height,
  wider: (a, b) => a.width > b.width + TOLERANCE,
  twoLines: (a, b) => Math.abs(a.height - 2 * b.height) <= 2 * TOLERANCE,
  centredOn: (a, b) => Math.abs(a.x + a.width / 2 - (b.x + b.width / 2)) <= TOLERANCE,
  centredAbove: (a, b) => a.y + a.height <= b.y + TOLERANCE && relations.centredOn(a, b),
};

// The probes whose point is not painted as the case says (red, or not red).
async function probeProblems(page, testCase) {
  if (!testCase.probes.length) return [];
  const origin = await page.evaluate((c) => {
    const frame = c === 'window' ? document.getElementById('window') : document.querySelector('[data-ax="case"]');
    const r = frame && frame.getBoundingClientRect();
    return r && { x: r.left, y: r.top };
  }, testCase.container);
  if (!origin) return [];
  const pixel = decodePng(await page.screenshot({ fullPage: false }));
  const problems = [];
  for (const p of testCase.probes) {
    const [r, g, b] = pixel(origin.x + p.x, origin.y + p.y);
    const red = r > 180 && g < 110 && b < 110;
    if (red !== p.painted) problems.push(`(${p.x}, ${p.y}) is ${red ? '' : 'not '}painted (rgb ${r}, ${g}, ${b})`);
  }
  return problems;
}

// The differences between what the phone gives and what the page shows, as text.
function compare(testCase, boxes) {
  if (!boxes) return ['the container is missing'];
  const problems = [];
  const expected = [...testCase.expected];
  if (testCase.container === 'box' && !expected.some((g) => g.view === 'case'))
    expected.unshift({ view: 'case', x: null, y: null, width: 300, height: 200 });
  if (testCase.container === 'window')
    expected.unshift({ view: 'case', x: null, y: null, width: 393, height: 852 });
  for (const g of expected) {
    const box = boxes[g.view];
    if (!box) { problems.push(`${g.view} is missing`); continue; }
    const off = ['x', 'y', 'width', 'height'].filter((k) => g[k] !== null && Math.abs(box[k] - g[k]) > TOLERANCE);
    if (off.length) {
      const want = { x: g.x ?? box.x, y: g.y ?? box.y, width: g.width ?? box.width, height: g.height ?? box.height };
      problems.push(`${g.view} expected ${show(want)} measured ${show(box)} (${off.join(', ')} off)`);
    }
  }
  for (const r of testCase.relations) {
    const a = boxes[r.a], b = boxes[r.b];
    if (!a || !b) { problems.push(`${!a ? r.a : r.b} is missing`); continue; }
    if (!relations[r.kind](a, b)) problems.push(`${r.a} ${show(a)} is not ${r.kind} ${r.b} ${show(b)}`);
  }
  return [...new Set(problems)];
}

async function main() {
  let cases = JSON.parse(execFileSync(galleryExe, ['--cases'], { encoding: 'utf8' }));
  if (filter) cases = cases.filter((c) => c.name.includes(filter));
  const unknown = [...expectedFailures].filter((name) => !cases.some((c) => c.name === name));
  const gallery = spawn(galleryExe, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => gallery.on('exit', (code, signal) => resolve({ code, signal })));
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-chromium-'));
  let context;
  const unexpected = [];
  let passed = 0, failed = 0;
  try {
    const address = new URL(await firstLine(gallery.stdout, 'the gallery'));
    if (address.hostname !== '127.0.0.1') throw new Error(`the gallery is not on loopback: ${address}`);
    context = await launch(userDataDir, { width: 393, height: 852 });
    const page = context.pages()[0] || await context.newPage();
    page.setDefaultTimeout(30000);
    for (const testCase of cases) {
      await page.goto(`${address.origin}${testCase.path}?t=${address.searchParams.get('t')}`);
      await page.waitForSelector('#window > *', { state: 'attached' });
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const names = [...new Set([...testCase.expected.map((g) => g.view),
                                 ...testCase.relations.flatMap((r) => [r.a, r.b])])];
      const boxes = await page.evaluate(measure, { container: testCase.container, names }).catch(() => null);
      const problems = [...compare(testCase, boxes), ...await probeProblems(page, testCase)];
      const known = expectedFailures.has(testCase.name);
      if (problems.length === 0) {
        passed++;
        if (known) {
          unexpected.push(`${testCase.name} passes now: take it off expectedFailures`);
          console.log(`pass  ${testCase.name} (listed as an expected failure)`);
        } else {
          console.log(`pass  ${testCase.name}`);
        }
      } else {
        failed++;
        console.log(`${known ? 'xfail' : 'FAIL '} ${testCase.name}: ${problems.join('; ')}`);
        if (!known) unexpected.push(`${testCase.name}: ${problems.join('; ')}`);
      }
    }
  } finally {
    if (context) await context.close();
    gallery.kill('SIGTERM');
    await exited;
    fs.rmSync(userDataDir, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  if (!filter)
    for (const name of unknown) unexpected.push(`${name} is listed in expectedFailures but is no case`);
  if (unexpected.length) {
    console.log(`\nunexpected results (${unexpected.length}):`);
    for (const line of unexpected) console.log(`  ${line}`);
    return 1;
  }
  return 0;
}

main().then((code) => process.exit(code), (err) => {
  console.error(err);
  process.exit(1);
});
