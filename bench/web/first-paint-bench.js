// Where the first screen's paint goes: the app's first document (the window as the screen walk
// leaves it, its styles and the starter) taken once from the app against its fakes, then served
// as it is and in variants, each with one thing taken out or done another way, by a trivial
// loopback server, each load in a fresh page of one Chromium, interleaved with a blank one-line
// page. Prints each document's first contentful paint, p50 and p95, over the blank page's and
// over the copy's as served. A variant that changes what the page shows is a measurement, not a
// candidate: it says what that part of the document costs.
// Run by hand, never by the tests:
//   node bench/web/first-paint-bench.js [--build DIR] [--tab NAME] [--loads N] [--only a,b] [--fonts DIR]
// DIR is the build folder (default: build beside this checkout); NAME the tab whose document is
// taken (default: the one the walk leaves the app on, Elantra); N loads of each document
// (default 30); --only the variants to load (default all); --fonts a folder of the text face as
// `inter-W.woff2` for the weights W = 100 ... 900 (a subset made with fontTools, say), which the
// web-font variants serve in place of the system's Inter files.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');

const { launch } = require('../../tests/support/browser');
const { startWorld, executablesOf } = require('../../tests/support/screens');
const { option } = require('./support');

const build = path.resolve(option('--build', path.join(__dirname, '../../build')));
const loads = Number(option('--loads', 30));
const only = option('--only', '').split(',').filter(Boolean);
const fontFolder = option('--fonts', '');
const tab = option('--tab', '');
const viewport = { width: 393, height: 852 };

// ----- The document and its variants -----

const weights = { 100: 'Thin', 200: 'ExtraLight', 300: 'Light', 400: 'Regular', 500: 'Medium', 600: 'SemiBold',
                  700: 'Bold', 800: 'ExtraBold', 900: 'Black' };
const systemFace = (w) => `/usr/share/fonts/opentype/inter/Inter-${weights[w]}.otf`;
const faceFile = (w) => (fontFolder ? path.join(fontFolder, `inter-${w}.woff2`) : systemFace(w));
const faceType = () => (fontFolder ? 'woff2' : 'opentype');

// The style sheet's top-level rules, comments left out, and the document with `keep` of them.
function styleRules(doc, keep) {
  const block = doc.match(/<style>([\s\S]*?)<\/style>/);
  const css = block[1].replace(/\/\*[\s\S]*?\*\//g, '');
  const rules = [];
  for (let i = 0, depth = 0, start = 0; i < css.length; i++) {
    if (css[i] === '{') depth++;
    else if (css[i] === '}' && --depth === 0) {
      rules.push(css.slice(start, i + 1).trim());
      start = i + 1;
    }
  }
  return doc.replace(block[0], `<style>${rules.filter(keep).join('\n')}</style>`);
}
const inBody = (doc, edit) => {
  const at = doc.indexOf('<body');
  return doc.slice(0, at) + edit(doc.slice(at));
};
const addRule = (doc, rule) => doc.replace('</style>', `${rule}</style>`);
const textFirst = (doc, family) => doc.replace(/--font: [^;]*"Inter",/, `--font: ${family}, "Inter",`);

// The text face as web fonts of a family of their own, first in the stack: fetched (preloaded
// for the weights the first screen sets) or inline as data.
function webFonts(doc, inline) {
  const used = [400, 500, 600, 700];
  let faces = '';
  for (const w of Object.keys(weights).map(Number)) {
    const type = faceType();
    const src = inline && used.includes(w)
      ? `data:font/${type === 'woff2' ? 'woff2' : 'otf'};base64,${fs.readFileSync(faceFile(w)).toString('base64')}`
      : `/face/${w}`;
    faces += `@font-face{font-family:"Text Face";src:url(${src}) format("${type}");font-weight:${w};font-display:block}\n`;
  }
  const preload = inline ? '' : used.map((w) => `<link rel="preload" as="font" crossorigin href="/face/${w}">`).join('');
  return textFirst(doc.replace('<style>', `${preload}<style>${faces}`), '"Text Face"');
}

const variants = {
  'as served': (d) => d,
  'no style sheet': (d) => d.replace(/<style>[\s\S]*?<\/style>/, ''),
  'the first frame\'s deferrals left out': (d) => styleRules(d, (r) => !r.startsWith('html:not(.painted)')),
  'no -apple-system before Inter': (d) => d.replace(/--font: -apple-system, /, '--font: '),
  'no Apple-only families (-apple-system, ui-*, SF Pro Rounded)':
    (d) => d.replace(/(-apple-system|ui-rounded|"SF Pro Rounded"|ui-monospace|ui-serif), /g, ''),
  'no family the machine lacks': (d) => d.replace(/(-apple-system|ui-rounded|"SF Pro Rounded"|"Nunito"|ui-monospace|ui-serif), /g, ''),
  'web fonts, fetched and preloaded': (d) => webFonts(d, false),
  'web fonts inline': (d) => webFonts(d, true),
  'no starter (no page scripts)': (d) => d.replace(/<script data-src[\s\S]*?<\/script>/, ''),
  'content-visibility: auto on the scroll\'s sections':
    (d) => addRule(d, '.scroll-content > .pad > .vstack > * { content-visibility: auto; contain-intrinsic-size: auto 250px; }'),
  'sections below the fold hidden': (d) => addRule(d, '.scroll-content > .pad > .vstack > :nth-child(n+5) { display: none; }'),
  'no inline styles': (d) => inBody(d, (b) => b.replace(/ style="[^"]*"/g, '')),
  'no symbols (inline SVG)': (d) => inBody(d, (b) => b.replace(/<svg[\s\S]*?<\/svg>/g, '')),
  'solid strokes as borders, without a mask': (d) => addRule(inBody(d, (b) => b.replace(
    /(class="[^"]*\bstroke\b[^"]*")([^>]*?style="[^"]*?)padding:([0-9.]+px);background:((?:(?!gradient)[^;"])*);/g,
    '$1 data-solid$2border:$3 solid $4;')), '[data-solid] { mask: none !important; }'),
  'one-cell grids as flex columns': (d) => addRule(d, '.cell { display: flex !important; flex-direction: column; }'),
  'one size and weight of text': (d) => d.replace(/font-size: *[0-9.]+(px|em)/g, 'font-size:17px').replace(/font-weight: *[0-9]+/g, 'font-weight:400'),
};

// ----- Figures -----

function quantile(values, q) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
}

async function firstPaint(context, url) {
  const page = await context.newPage();
  try {
    await page.goto(url, { waitUntil: 'load' });
    return await page.evaluate(() => new Promise((resolve) => {
      const found = () => performance.getEntriesByName('first-contentful-paint')[0];
      if (found()) return resolve(found().startTime);
      new PerformanceObserver(() => found() && resolve(found().startTime)).observe({ type: 'paint', buffered: true });
    }));
  } finally {
    await page.close();
  }
}

async function main() {
  const world = await startWorld(executablesOf(build), { viewport, name: 'first-paint-bench' });
  let doc;
  try {
    if (tab) {
      await world.page.locator('nav.tabbar').getByRole('tab', { name: tab, exact: true }).click();
      await world.page.waitForFunction((t) => document.querySelector('nav.tabbar [aria-selected="true"]')?.textContent.includes(t), tab);
    }
    doc = await (await world.context.request.get(world.session.url.href)).text();
  } finally {
    await world.close();
  }
  const names = Object.keys(variants).filter((n) => n === 'as served' || !only.length || only.some((o) => n.includes(o)));
  const documents = new Map(names.map((n, i) => [`/${i}`, variants[n](doc)]));
  const server = http.createServer((req, res) => {
    const face = req.url.match(/^\/face\/(\d00)$/);
    if (face && weights[face[1]]) {
      res.writeHead(200, { 'Content-Type': faceType() === 'woff2' ? 'font/woff2' : 'font/otf', 'Cache-Control': 'no-store' });
      return res.end(fs.readFileSync(faceFile(face[1])));
    }
    const body = req.url === '/blank'
      ? '<!doctype html><meta charset="utf-8"><title>blank</title><p>Connect to your zavod</p>'
      : documents.get(req.url);
    if (body === undefined) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  const profile = fs.mkdtempSync(path.join(require('os').tmpdir(), 'first-paint-bench-'));
  const context = await launch(profile, viewport);
  const rows = { blank: [], ...Object.fromEntries(names.map((n) => [n, []])) };
  try {
    for (let i = 0; i < loads; i++) {
      rows.blank.push(await firstPaint(context, `${base}/blank`));
      for (const [n, at] of names.map((n, k) => [n, `/${k}`])) rows[n].push(await firstPaint(context, base + at));
    }
  } finally {
    await context.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  const blank = quantile(rows.blank, 0.5);
  const served = quantile(rows['as served'], 0.5);
  console.log(`\nFirst contentful paint, ${loads} loads of each interleaved, ${viewport.width} x ${viewport.height}, ms after navigation start\n`);
  console.log('| document | p50 | p95 | over the blank page | over the copy as served |\n|---|---|---|---|---|');
  for (const n of ['blank', ...names]) {
    const p50 = quantile(rows[n], 0.5);
    console.log(`| ${n === 'blank' ? 'blank one-line page' : n} | ${Math.round(p50)} | ${Math.round(quantile(rows[n], 0.95))} | `
                + `${(p50 / blank).toFixed(2)} | ${n === 'blank' ? '' : (p50 / served).toFixed(2)} |`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
