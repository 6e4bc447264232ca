// Two apps of this project side by side in one Chromium: the app and the widgets, each with a
// token of its own that its page keeps in its own origin's storage (no cookie, which a browser
// would send to every port). Each is restarted on its port while both pages stay open, and each
// page comes back by itself, without a reload, while the other goes on.
// Usage: node two-apps-browser-test.js LARKSPIRE_CAR DOVRIN_WIDGETS SCREENSHOT_PATH
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const { launch, appFolders, check, loopbackAppArgs, startProgram, run } = require('../../support/browser');

const [appExe, widgetsExe, screenshot] = process.argv.slice(2);

// The page's connection as the page itself shows it: the body is marked offline while its socket
// is closed.
const offline = (page) => page.evaluate(() => document.body.classList.contains('offline'));
const waitOffline = (page, is) =>
  page.waitForFunction((want) => document.body.classList.contains('offline') === want, is, { timeout: 30000 });

// Resolves when a socket the page opens from now on brings it a whole window.
function nextWindow(page, who) {
  let timer;
  const arrived = new Promise((resolve) => {
    const onSocket = (ws) => ws.on('framereceived', (f) => {
      if (JSON.parse(f.payload).type !== 'render') return;
      page.off('websocket', onSocket);
      resolve();
    });
    page.on('websocket', onSocket);
  });
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`the ${who} page got no window within 60 s`)), 60000);
  });
  return Promise.race([arrived, late]).finally(() => clearTimeout(timer));
}

async function main() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-two-apps-'));
  const env = { ...process.env, ...appFolders(home), TMPDIR: home };
  const programs = {
    app: (port) => startProgram(appExe, ['--port', String(port), ...loopbackAppArgs], { env, pattern: /^Open (\S+)$/m, who: 'the app' }),
    widgets: (port) => startProgram(widgetsExe, ['--port', String(port)], { env, pattern: /^Open (\S+)$/m, who: 'the widgets' }),
  };
  const who = { app: 'the app', widgets: 'the widgets process' };
  const running = {};
  let context;
  try {
    const urls = {};
    for (const name of Object.keys(programs)) {
      running[name] = programs[name](0);
      urls[name] = new URL((await running[name].match)[1]);
      check(urls[name].hostname === '127.0.0.1', `${who[name]} serves on loopback`);
    }
    check(urls.app.searchParams.get('t') !== urls.widgets.searchParams.get('t'), 'each has a token of its own');
    context = await launch(path.join(home, 'chromium'), { width: 393, height: 852 });
    const pages = { app: context.pages()[0] || await context.newPage(), widgets: await context.newPage() };
    for (const name of Object.keys(pages)) {
      pages[name].setDefaultTimeout(30000);
      await pages[name].goto(urls[name].href);
      await waitOffline(pages[name], false);
    }
    for (const name of Object.keys(pages)) {
      const kept = await pages[name].evaluate(() => [sessionStorage.getItem('larkspire-token'), location.href]);
      check(kept[0] === urls[name].searchParams.get('t') && !kept[1].includes(kept[0]),
            `the ${name} page keeps its own token, out of its address`);
    }
    const cookies = await context.cookies();
    check(cookies.length === 0, 'the browser keeps no cookie: ' + cookies.map((c) => c.name).join(', '));

    for (const name of Object.keys(programs)) {
      const other = name === 'app' ? 'widgets' : 'app';
      const window = nextWindow(pages[name], name);
      await running[name].stop();
      await waitOffline(pages[name], true);
      check(!(await offline(pages[other])), `the ${other} page stays connected while ${who[name]} is away`);
      running[name] = programs[name](urls[name].port);
      const again = new URL((await running[name].match)[1]);
      check(again.port === urls[name].port && again.searchParams.get('t') === urls[name].searchParams.get('t'),
            `${who[name]} is back on its port with its token`);
      await window;
      await waitOffline(pages[name], false);
      check(true, `the ${name} page reconnected by itself and got its window again`);
    }
    for (const name of Object.keys(pages)) check(!(await offline(pages[name])), `the ${name} page is connected at the end`);
    await pages.widgets.screenshot({ path: screenshot });
  } finally {
    if (context) await context.close();
    for (const program of Object.values(running)) await program.stop().catch((e) => console.error(e));
    fs.rmSync(home, { recursive: true, force: true });
  }
}

run(main);
