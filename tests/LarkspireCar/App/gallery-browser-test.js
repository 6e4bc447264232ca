// The screen gallery: drives the app against the project's fakes to every screen and sheet (each
// tab, each tool, the model server's screens, the drive screens, the Navigate tab's phases, the
// car's screen at /carplay and the widgets) and writes a screenshot of each, light and dark, at
// 393 and 430 points wide, and light at 215 (the narrower phone at 200 % zoom), as
// OUT_DIR/<screen>-<light|dark>-<width>.png (the car's screen at its own 800 x 480), with
// OUT_DIR/index.html to page through them all. On every screen at all three widths the window
// fits: nothing makes it scroll sideways; at 215 no text is cut into fragments (a word cut,
// broken, or drawn too small to read); the accessibility engine finds
// no violation of impact serious or critical in it, light or dark; every control and picture a
// screen reader meets in it has a name; a screen reader hears each chart by its caption and
// each slider's value as the screen shows it, and finds the screen by a top-level heading; and
// every target in it is at least 24 points square.
// Usage: node gallery-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD FAKE_CAR_SERVER FAKE_NAVIGATION_PEERS
//        FAKE_MODEL_STORE DOVRIN_WIDGETS OUT_DIR
'use strict';
const fs = require('fs');
const path = require('path');

const { check, connectDevice, run } = require('../../support/browser');
const { giveAxe, audit, smallTargets, topHeadings, unnamed, unheard } = require('../../support/accessibility');
const { startWorld, setUpCar, connectedScreens, walk, waitShown, settled } = require('../../support/screens');

const [appExe, zavodExe, carServerExe, peersExe, modelStoreExe, widgetsExe, outDir] = process.argv.slice(2);

// The two phone sizes, in points.
const phones = [{ width: 393, height: 852 }, { width: 430, height: 932 }];
// The narrower phone at 200 % zoom, shot light only.
const zoomed = { width: 215, height: 426 };
const car = { width: 800, height: 480 };

// The screenshots written, in the order taken, for the index.
const shots = [];
// The screens whose window scrolls sideways, with the width; what the window at 215 cuts.
const sideways = [];
const fragments = [];
// What the accessibility engine found, per screen and scheme: what fails, and the low contrasts
// of texts in the colours the app's design fixes (its pink, engaged green and warning orange,
// light and dark), which are only reported.
const inaccessible = [];
const lowContrast = [];
// The controls and pictures a screen reader meets with no name, per screen; and the charts and
// sliders it hears otherwise than the screen shows them.
const nameless = [];
const misread = [];
// The screens a screen reader finds no top-level heading in, and the targets smaller than a
// finger needs, per screen.
const headless = [];
const tiny = [];
const designColours = ['#e03e7e', '#ff5c99', '#13a84b', '#2ce66b', '#df6208', '#ff7a1a'];

// What makes the window wider than the viewport shows (a row, a text or a card too wide): the
// element, told by its class and text; null when nothing does.
function scrollsSideways(page) {
  return page.evaluate(() => {
    const win = document.getElementById('window');
    const tell = (el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${(el.textContent || '').trim().slice(0, 40)}"`;
    const scrolls = (el) => {
      const s = getComputedStyle(el);
      return /auto|scroll/.test(s.overflowX) && el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0 &&
        !el.closest('.lmap') && !el.matches('pre, code, textarea, .log-text, [data-ax="console-text"], [data-ax="log-text"]') &&
        // A chart keeps its drawn size in a window narrower than a phone's, and scrolls within.
        !(el.matches('.chart-box') && window.innerWidth < 320);
    };
    const inside = [...win.querySelectorAll('*')];
    if (document.documentElement.scrollWidth > window.innerWidth + 1) {
      const past = inside.filter((el) => el.getBoundingClientRect().right > window.innerWidth + 1);
      return past.length ? tell(past[past.length - 1]) : 'the page';
    }
    const scroller = inside.find(scrolls);
    if (!scroller) return null;
    const right = scroller.getBoundingClientRect().right;
    const past = [...scroller.querySelectorAll('*')].filter((el) => el.getBoundingClientRect().right > right + 1);
    return `${tell(scroller)}, by ${past.length ? tell(past[past.length - 1]) : 'its content'}`;
  });
}

// Notes, at a phone's width, the texts held to a number of lines that show all their words there
// (as each reads), for cutWords at 215 to find those the zoom cuts.
function noteWholeTexts(page) {
  return page.evaluate(() => {
    window.__wholeAtPhone ??= new WeakMap();
    for (const el of document.querySelectorAll('#window *')) {
      const s = getComputedStyle(el);
      if (s.webkitLineClamp === 'none' || !el.getClientRects().length) continue;
      if (el.scrollHeight <= el.clientHeight + 1 && el.scrollWidth <= el.clientWidth + 1) window.__wholeAtPhone.set(el, el.textContent);
    }
  });
}

// What the window at 215 points cuts into fragments nobody can read: a word laid on two lines
// (not at a hyphen; one longer than a card's line may break), a word a box around it clips (cut
// with "…" or not), a text held to a number of lines that a phone shows whole but this window
// cuts short at an ellipsis (its last words dropped, though each left is whole), a separator dot
// that begins a line (torn from the word before it), a word that runs out of the shape drawn
// behind it (a card, a tile, a pill), a field's hint clipped without "…" (a focused field's hint
// is drawn clipped whatever its style says), text drawn smaller than 7 px (a chart or a framed
// page shrunk with its box, which undoes the zoom), and two texts drawn over each other (where
// they show: not under a sheet or scrolled out of their views; a message floating over a list
// aside). Each told by the text it is in.
function cutWords(page) {
  return page.evaluate(() => {
    const win = document.getElementById('window');
    const found = [];
    const tell = (what, text) => `${what} "${text.replace(/\s+/g, ' ').trim().slice(0, 48)}"`;
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden' &&
      !el.closest('.lmap, [aria-hidden="true"], .visually-hidden, .fits-choice:not(.chosen), details:not([open]) > :not(summary)');
    const clips = (el) => ['hidden', 'clip'].includes(getComputedStyle(el).overflowX);
    const ownText = (el) => [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    // A card's line in the window: the window less the page's and a card's margins.
    const line = win.clientWidth - 64;
    for (const el of win.querySelectorAll('*')) {
      if (!ownText(el) || !shown(el) || el.closest('svg')) continue;
      // What the boxes around it that clip leave of it, and the shape drawn behind it.
      let clip = null;
      for (let up = el; up && up !== win; up = up.parentElement) {
        if (!clips(up)) continue;
        const r = up.getBoundingClientRect();
        clip = clip ? { left: Math.max(clip.left, r.left), right: Math.min(clip.right, r.right), bottom: Math.min(clip.bottom, r.bottom) }
                    : { left: r.left, right: r.right, bottom: r.bottom };
      }
      const behind = el.closest('.decor');
      const shape = behind && win.contains(behind) ? behind.getBoundingClientRect() : null;
      const words = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE)
        .flatMap((node) => [...node.textContent.matchAll(/\S+/g)].map((m) => ({ node, m })));
      const rectsOf = ({ node, m }) => {
        const range = document.createRange();
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        return [...range.getClientRects()].filter((r) => r.width > 0);
      };
      for (const [k, word] of words.entries()) {
        const { node, m } = word;
        const rects = rectsOf(word);
        if (!rects.length) continue;
        const width = rects.reduce((w, r) => w + r.width, 0);
        const past = (box) => rects.some((r) => r.right > box.right + 1 || r.left < box.left - 1);
        let what = null;
        // The top of the line the word before it ends on, in the same text.
        const before = k > 0 && words[k - 1].node === node ? rectsOf(words[k - 1]).at(-1) : null;
        if (new Set(rects.map((r) => Math.round(r.top))).size > 1 && width <= line && !m[0].includes('-')) what = 'broken';
        else if (m[0] === '·' && before && Math.round(before.top) < Math.round(rects[0].top)) what = 'dot begins a line';
        else if (clip && past(clip) && rects.every((r) => r.top < clip.bottom - 1)) what = 'cut';
        else if (shape && past(shape)) what = 'out of its shape';
        if (what) {
          found.push(tell(what, el.textContent));
          break;
        }
      }
    }
    for (const el of win.querySelectorAll('*')) {
      const was = window.__wholeAtPhone?.get(el);
      if (was === undefined || was !== el.textContent || !shown(el)) continue;
      if (el.scrollHeight > el.clientHeight + 1) found.push(tell('cut short', el.textContent));
    }
    const measure = document.createElement('canvas').getContext('2d');
    for (const field of win.querySelectorAll('input[placeholder]')) {
      if (!shown(field) || field.value) continue;
      const s = getComputedStyle(field);
      measure.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
      const room = field.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
      const drawn = getComputedStyle(field, '::placeholder').textOverflow;
      if (measure.measureText(field.placeholder).width > room + 1 && (drawn !== 'ellipsis' || document.activeElement === field)) {
        found.push(tell('hint clipped', field.placeholder));
      }
    }
    const small = (size, what, text) => { if (size < 7) found.push(tell(`${what} at ${size.toFixed(1)} px`, text)); };
    for (const text of win.querySelectorAll('svg text')) {
      if (!shown(text) || !text.textContent.trim()) continue;
      const m = text.getScreenCTM();
      small(parseFloat(getComputedStyle(text).fontSize) * Math.hypot(m.a, m.b), 'drawn', text.textContent);
    }
    for (const frame of win.querySelectorAll('iframe')) {
      const doc = frame.contentDocument;
      if (!doc || !shown(frame)) continue;
      for (const el of doc.querySelectorAll('body *')) {
        if (ownText(el) && el.getClientRects().length) small(parseFloat(doc.defaultView.getComputedStyle(el).fontSize), 'framed', el.textContent);
      }
    }
    // Where each text's lines show: inside every box around it that clips or scrolls.
    const lines = [];
    const inView = (el, r) => {
      for (let a = el; a && a !== win; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
        const v = a.getBoundingClientRect();
        if (r.right <= v.left || r.left >= v.right || r.bottom <= v.top || r.top >= v.bottom) return false;
      }
      return true;
    };
    for (const el of win.querySelectorAll('*')) {
      if (!ownText(el) || !shown(el) || el.closest('svg, [inert], .tab-accessory') || Number(getComputedStyle(el).opacity) === 0) continue;
      for (const node of [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim())) {
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const r of range.getClientRects()) if (r.width > 1 && r.height > 1 && inView(el, r)) lines.push({ el, r });
      }
    }
    for (let i = 0; i < lines.length; i++) {
      for (let j = i + 1; j < lines.length; j++) {
        const [a, b] = [lines[i], lines[j]];
        if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
        const x = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
        const y = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
        if (x > 2 && y > 2) found.push(tell(`under "${b.el.textContent.trim().slice(0, 24)}"`, a.el.textContent));
      }
    }
    return [...new Set(found)];
  });
}

// A PNG of what the page shows, straight from the browser (a quarter of the time Playwright's
// screenshot takes, which matters at four per screen).
const devtools = new WeakMap();
async function screenshot(page, file) {
  if (!devtools.has(page)) devtools.set(page, await page.context().newCDPSession(page));
  const { data } = await devtools.get(page).send('Page.captureScreenshot', { format: 'png', optimizeForSpeed: true });
  fs.writeFileSync(path.join(outDir, file), Buffer.from(data, 'base64'));
  shots.push(file);
}

// Screenshots of what `page` shows now at each of `sizes`, light and dark; the page is left at
// the first size, light.
async function shoot(page, name, sizes = phones) {
  for (const size of sizes) {
    await page.setViewportSize(size);
    await settled(page);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await screenshot(page, `${name}-${scheme}-${size.width}.png`);
      if (size === sizes[0]) {
        const { failing, reported } = await audit(page, { fixedColours: designColours });
        for (const v of failing) inaccessible.push(`${name} (${scheme}): ${v}`);
        for (const v of reported) lowContrast.push(`${name} (${scheme}): ${v}`);
        if (scheme === 'light') {
          for (const v of await unnamed(page)) nameless.push(`${name}: a ${v}`);
          for (const v of await unheard(page)) misread.push(`${name}: ${v}`);
          if (!(await topHeadings(page)).some((h) => h.trim())) headless.push(name);
          for (const v of await smallTargets(page)) tiny.push(`${name}: ${v}`);
        }
      }
    }
    const wide = sizes === phones && await scrollsSideways(page);
    if (wide) sideways.push(`${name} at ${size.width}: ${wide}`);
    if (sizes === phones) await noteWholeTexts(page);
  }
  if (sizes === phones) {
    await page.setViewportSize(zoomed);
    await page.emulateMedia({ colorScheme: 'light' });
    await settled(page);
    await screenshot(page, `${name}-light-${zoomed.width}.png`);
    const wide = await scrollsSideways(page);
    if (wide) sideways.push(`${name} at ${zoomed.width}: ${wide}`);
    for (const cut of await cutWords(page)) fragments.push(`${name}: ${cut}`);
  }
  await page.setViewportSize(sizes[0]);
  await page.emulateMedia({ colorScheme: 'light' });
}

// The Navigate tab's phases: search, the route previews, guiding and its steps.
async function navigate(page) {
  await page.locator('nav.tabbar').getByRole('tab', { name: 'Navigate', exact: true }).click();
  const field = page.locator('[data-ax="nav-search"] input, input[data-ax="nav-search"]').first();
  await field.click();
  // The sheet raised by the field's focus, its hint showing.
  await page.getByRole('button', { name: 'Cancel search' }).waitFor();
  await shoot(page, 'navigate-where-to');
  await field.fill('blue');
  const result = page.getByText('Blue Bottle Cafe', { exact: true }).first();
  await result.waitFor();
  await shoot(page, 'navigate-search');
  await result.click();
  await page.getByText('Alternate 1', { exact: true }).waitFor();
  await shoot(page, 'navigate-preview');
  await page.getByRole('button', { name: 'Go' }).click();
  await page.locator('[data-ax="turn-banner"]').waitFor();
  await shoot(page, 'navigate-guiding');
  await page.locator('[data-ax="sheet-handle"]').click();
  await page.getByText('Coming up', { exact: true }).waitFor();
  await shoot(page, 'navigate-guiding-steps');
  await page.getByRole('button', { name: 'End route' }).click();
  await page.locator('[data-ax="turn-banner"]').waitFor({ state: 'detached' });
  check(true, 'the Navigate tab searches, previews, guides and ends');
}

// The car's screen: not connected, the map, "Where to?", a route's preview and guiding.
async function carPlay(context, url) {
  const page = await context.newPage();
  page.setDefaultTimeout(30000);
  // The page's speech, said to nobody.
  await page.addInitScript(() => {
    Object.defineProperty(window, 'speechSynthesis', { configurable: true, value: {
      speak(u) { setTimeout(() => u.onend && u.onend(), 0); },
    } });
  });
  await page.setViewportSize(car);
  await page.goto(new URL('/carplay?' + url.searchParams.toString(), url).href);
  await page.getByText('CarPlay is not connected').waitFor();
  await shoot(page, 'carplay-disconnected', [car]);
  await page.getByRole('button', { name: 'Connect CarPlay' }).click();
  const overlay = page.locator('[data-ax="car-map-overlay"]');
  await overlay.waitFor();
  // The full-screen page has drawn.
  const frame = await (await page.waitForSelector('iframe.webview')).contentFrame();
  await frame.waitForFunction(() => document.body && document.body.className !== '');
  await shoot(page, 'carplay-map', [car]);
  await overlay.locator('button').first().click();
  await page.getByText('Where to?').waitFor();
  await shoot(page, 'carplay-destinations', [car]);
  await page.locator('[data-ax="car-list-template"]').getByText('Search', { exact: true }).click();
  const field = page.locator('[data-ax="car-search-template"] input');
  await field.fill('ferry');
  const result = page.locator('[data-ax="car-search-template"]').getByText('Ferry Building', { exact: true });
  await result.waitFor();
  await shoot(page, 'carplay-search', [car]);
  await result.click();
  const previews = page.locator('[data-ax="car-trip-previews"]');
  await previews.waitFor();
  await shoot(page, 'carplay-preview', [car]);
  await previews.getByRole('button', { name: 'Go' }).click();
  await page.locator('[data-ax="car-maneuver"]').waitFor();
  await shoot(page, 'carplay-guiding', [car]);
  await overlay.getByRole('button', { name: 'End' }).click();
  await page.getByRole('button', { name: 'Disconnect CarPlay' }).click();
  await page.getByText('CarPlay is not connected').waitFor();
  check(true, 'the car\'s screen connects, searches, previews, guides and disconnects');
  await page.close();
}

// The widget pages: the app's Live Activities and notifications, and the widget extension's.
async function widgets(world, url) {
  const page = await world.context.newPage();
  page.setDefaultTimeout(30000);
  await page.setViewportSize(phones[0]);
  await page.goto(new URL('/widgets?' + url.searchParams.toString(), url).href);
  await page.waitForFunction(() => !document.body.classList.contains('offline') && document.getElementById('window').children.length > 0);
  await shoot(page, 'widgets-app');
  await page.goto(await world.widgetsUrl());
  await page.locator('[data-ax="widget-elantra"]').waitFor();
  await shoot(page, 'widgets');
  check(true, 'the widget pages show');
  await page.close();
}

function writeIndex() {
  const rows = shots.map((f) => `<figure><img src="${f}" loading="lazy"><figcaption>${f}</figcaption></figure>`);
  fs.writeFileSync(path.join(outDir, 'index.html'), `<!doctype html><meta charset="utf-8"><title>Screen gallery</title>
<style>body{font:13px system-ui;display:flex;flex-wrap:wrap;gap:12px}figure{margin:0}img{width:215px;border:1px solid #ccc}</style>
${rows.join('\n')}\n`);
}

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  for (const f of fs.readdirSync(outDir)) if (f.endsWith('.png')) fs.rmSync(path.join(outDir, f));
  const started = Date.now();
  const world = await startWorld({ app: appExe, zavod: zavodExe, carServer: carServerExe, peers: peersExe,
                                   modelStore: modelStoreExe, widgets: widgetsExe },
                                 { viewport: phones[0], connect: false, name: 'gallery', prepare: giveAxe });
  try {
    const { page } = world;
    // Before the device and the car are set up.
    await page.getByText('Connect to your zavod').waitFor();
    await shoot(page, 'drive-unconfigured');
    await page.getByRole('button', { name: /^Connection: / }).click();
    await page.getByRole('dialog').getByPlaceholder('NetBird or hotspot IP').waitFor();
    await shoot(page, 'drive-connection-new');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await connectDevice(page, world.zavod.host, world.zavod.token);
    await page.locator('nav.tabbar').getByRole('tab', { name: 'Elantra', exact: true }).click();
    await page.getByText('Not configured').waitFor();
    await shoot(page, 'elantra-unconfigured');
    await setUpCar(page, world.carServer, () => shoot(page, 'elantra-setup'));

    // Every screen reached from the tabs.
    let screens = 0;
    await walk(page, connectedScreens(), async (screen, open) => {
      await open();
      await shoot(page, screen.name);
      ++screens;
    });
    console.log(`# ${screens} screens reached from the tabs`);

    await navigate(page);
    await carPlay(world.context, world.session.url);
    await widgets(world, world.session.url);
  } finally {
    writeIndex();
    await world.close();
  }
  console.log(`# ${shots.length} screenshots in ${outDir} (index.html) in ${Math.round((Date.now() - started) / 1000)} s`);
  check(sideways.length === 0, `no window scrolls sideways (${sideways.join(', ')})`);
  for (const line of fragments) console.log(`# cut at ${zoomed.width}: ${line}`);
  check(fragments.length === 0, `at ${zoomed.width} points no text is cut into fragments (${fragments.length} cut)`);
  for (const line of lowContrast) console.log(`# reported: ${line}`);
  for (const line of inaccessible) console.log(`# ${line}`);
  check(inaccessible.length === 0, `the accessibility engine finds no serious or critical violation (${inaccessible.length} found)`);
  for (const line of nameless) console.log(`# no name: ${line}`);
  check(nameless.length === 0, `every control and picture has a name for a screen reader (${nameless.length} without)`);
  for (const line of misread) console.log(`# misread: ${line}`);
  check(misread.length === 0, `a screen reader hears each chart by its caption and each slider's value as shown (${misread.length} otherwise)`);
  check(headless.length === 0, `a screen reader finds every screen by a top-level heading (none in ${headless.join(', ')})`);
  for (const line of tiny) console.log(`# small target: ${line}`);
  check(tiny.length === 0, `every target is at least 24 points square (${tiny.length} smaller)`);
}

run(main);
