// The Drive tab's first screen says nothing the app then takes back: the window a page is served
// with (its first paint), its socket's first render and the screen once it has settled give the
// same link words (the pill and the line under the live preview) for an app with no device set
// up, on a fresh load and on a reload (whose page comes without the window, so the socket's first
// render is its first screen), and that screen says how to connect once; a document handed over
// in pieces is painted whole from its first paint. Set up against the fake
// zavod and started again, a fresh load's first paint says no state the feed has already left
// (idle), only "Connecting" or what the feed brought.
// Usage: node first-screen-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const { launch, appFolders, loopbackAppArgs, startProgram, startFakeZavod, connectDevice, tricklingLine, check, until, run } =
  require('../../support/browser');

const [appExe, fakeExe] = process.argv.slice(2);

// The link's words in a window's HTML: the pill's (its label "Connection: …") and the status
// line's (the label before the frame rate).
function linkWords(html) {
  const pill = /aria-label="Connection: ([^"]*)"/.exec(html);
  const line = /<span class="title">([^<]*)<\/span><\/span><div class="spacer"><\/div><span[^>]*>\d+ fps</.exec(html);
  return pill && line ? `${pill[1]} · ${line[1].replace(/&amp;/g, '&')}` : null;
}

// Loads the app's page in `page` (`open` navigates it) and resolves to the link words of the
// window it was served with (null for a page served without it), of its new socket's first
// render and of the window once the page shows that render.
async function load(page, open) {
  let seen;
  const firstRender = new Promise((resolve, reject) => {
    seen = (ws) => ws.on('framereceived', ({ payload }) => {
      const msg = JSON.parse(String(payload));
      if (msg.type === 'render') resolve(msg.html);
    });
    page.on('websocket', seen);
    setTimeout(() => reject(new Error('no render came over the page\'s socket within 30 s')), 30000).unref();
  });
  try {
    const response = await open();
    const served = linkWords(await response.text());
    const rendered = linkWords(await firstRender);
    await page.waitForFunction(() => document.body.dataset.shown !== undefined);
    const shown = linkWords(await page.locator('#window').innerHTML());
    return { served, rendered, shown };
  } finally {
    page.off('websocket', seen);
  }
}

async function newPage(context) {
  const page = await context.newPage();
  page.setDefaultTimeout(30000);
  return page;
}

async function main() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-first-screen-'));
  const env = { ...process.env, ...appFolders(home), TMPDIR: home };
  const startApp = (port) => startProgram(appExe, ['--port', String(port), ...loopbackAppArgs],
                                          { env, pattern: /^Open (\S+)$/m, who: 'the app' });
  let app = startApp(0);
  let fake, context;
  try {
    const url = new URL((await app.match)[1]);
    context = await launch(path.join(home, 'chromium'), { width: 393, height: 852 });
    const settled = 'Offline · Set the zavod address and token in the app';

    const tab = await newPage(context);
    const fresh = await load(tab, () => tab.goto(url.href));
    check(fresh.served === settled, `a fresh load's first paint says "${settled}" (${fresh.served})`);
    check(fresh.rendered === settled && fresh.shown === settled,
          `its socket's first render and its settled screen say the same (${fresh.rendered}; ${fresh.shown})`);
    const text = await tab.locator('#window').innerText();
    check((text.match(/Set the zavod address and token/g) || []).length === 1,
          'the screen says once how to connect (beside its "Connect to your zavod" button)');

    // Its document handed over about a frame's worth at a time, the window's first paint holds it
    // whole: the browser's own timing of each element's first paint puts the tab bar's labels and
    // the state's reason in the frame of the first text painted, and no frame began with the window
    // in part (an empty one is no paint of it).
    const line = await tricklingLine(Number(url.port));
    const slow = await newPage(context);
    try {
      await slow.addInitScript((reason) => {
        const paints = window.elementPaints = [];
        const frames = window.windowFrames = [];
        new MutationObserver((records) => {
          for (const { addedNodes } of records) {
            for (const node of addedNodes) {
              if (node.nodeType !== Node.ELEMENT_NODE) continue;
              for (const el of [node, ...node.querySelectorAll('*')]) el.setAttribute('elementtiming', '');
            }
          }
        }).observe(document, { childList: true, subtree: true });
        new PerformanceObserver((list) => {
          for (const { renderTime, element } of list.getEntries()) {
            paints.push({ at: renderTime, bar: !!element?.closest('nav.tabbar'), reason: !!element?.textContent.includes(reason) });
          }
        }).observe({ type: 'element', buffered: true });
        const frame = () => {
          const win = document.getElementById('window');
          const whole = !!win?.querySelector('nav.tabbar') && win.textContent.includes(reason);
          frames.push(!win || !win.hasChildNodes() ? 'empty' : whole ? 'whole' : 'in part');
          if (!whole) requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }, 'Set the zavod address and token in the app');
      await slow.goto(`${line.origin}/?t=${url.searchParams.get('t')}`);
      const { paints, frames } = await slow.waitForFunction(() => {
        const paints = window.elementPaints;
        return paints.some((p) => p.bar) && paints.some((p) => p.reason) && { paints, frames: window.windowFrames };
      }).then((h) => h.jsonValue());
      const first = Math.min(...paints.map((p) => p.at));
      const at = (which) => Math.min(...paints.filter((p) => p[which]).map((p) => p.at));
      check(at('bar') === first && at('reason') === first,
            `served in pieces, the window's first paint holds the tab bar and the state's reason (painted at ${first}, ` +
            `${at('bar')} and ${at('reason')} ms)`);
      check(!frames.includes('in part'), `no frame began with the window in part (${frames.join(', ')})`);
    } finally {
      await slow.close();
      line.close();
    }

    const reloaded = await load(tab, () => tab.reload());
    check(reloaded.served === null, 'a reload\'s page comes without the window');
    check(reloaded.rendered === settled && reloaded.shown === settled,
          `a reload's first screen, its socket's first render, says "${settled}" (${reloaded.rendered}; ${reloaded.shown})`);
    await tab.close();

    fake = await startFakeZavod(fakeExe, { env: { ...env, FAKE_ZAVOD_LIVE: '5' } });
    const page = await context.newPage();
    await page.goto(url.href);
    await connectDevice(page, fake.host, fake.token);
    await page.getByText(/^Live · driving/).waitFor();
    await page.close();
    await app.stop();
    app = startApp(url.port);
    await app.match;
    const again = await newPage(context);
    const configured = await load(again, () => again.goto(url.href));
    check(configured.served !== null && /^(Connecting · Connecting…|Live · Live · driving.*)$/.test(configured.served),
          `set up, a fresh load's first paint says the feed's state (${configured.served})`);
    await again.getByText(/^Live · driving/).waitFor();
    check(true, 'and the feed comes in');
  } finally {
    if (context) await context.close();
    await app.stop();
    if (fake) await fake.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

run(main);
