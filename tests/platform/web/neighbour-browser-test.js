// A neighbour on 127.0.0.1 gets nothing from the app's and the widgets' pages in one Chromium.
// The neighbour is a local HTTP server that records every request it receives: the app draws its
// map tiles from it, and the browser also visits its own page, which then tries the app's socket.
// None of its requests carries a token, a cookie or a page's address; with everything it caught
// it still opens neither the window nor the socket. The app's address drops its token once the
// page holds it, and a reload and a new tab from the printed address still show the window.
// Usage: node neighbour-browser-test.js LARKSPIRE_CAR DOVRIN_WIDGETS SCREENSHOT_PATH
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const { launch, appFolders, check, until, loopbackAppArgs, startProgram, run } = require('../../support/browser');

const [appExe, widgetsExe, screenshot] = process.argv.slice(2);

const tile = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGM4AQAAygDJmcpdfgAAAABJRU5ErkJggg==', 'base64');

// The neighbour: map tiles at /{z}/{x}/{y}.png, its own page at /, and /report, where its page
// says what its tries at the app came to. Every request is kept as it came. Its page is given the
// app's port in its address (/?port=P).
function startNeighbour() {
  const requests = [];
  let reported;
  const report = new Promise((resolve) => { reported = resolve; });
  const page = `<!doctype html><title>Neighbour</title><script>
    const port = new URLSearchParams(location.search).get('port');
    const results = {};
    const done = () => { if ('socket' in results && 'socketWithProtocol' in results)
      fetch('/report', { method: 'POST', body: JSON.stringify(results) }); };
    const attempt = (name, protocols) => {
      const address = 'ws://127.0.0.1:' + port + '/ws?page=%2F';
      const ws = protocols ? new WebSocket(address, protocols) : new WebSocket(address);
      ws.onopen = () => { results[name] = 'opened'; ws.close(); done(); };
      ws.onclose = () => { if (!(name in results)) { results[name] = 'refused'; done(); } };
    };
    attempt('socket');
    attempt('socketWithProtocol', ['larkspire']);
  </script>`;
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers });
      if (req.url === '/report') {
        reported(JSON.parse(body));
        res.end();
      } else if (/^\/\d+\/\d+\/\d+\.png$/.test(req.url)) {
        res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': tile.length });
        res.end(tile);
      } else {
        res.writeHead(200, { 'Content-Type': 'text/html' });
        res.end(page);
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, requests, report })));
}

// What a program answered at `port` for a request with `headers`: { status, body }, status 101
// for an accepted WebSocket.
function ask(port, target, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: target, headers });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve({ status: 101, body: '' }); });
    req.on('response', (res) => {
      let body = '';
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

const socketHeaders = { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
                        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' };

async function main() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-neighbour-'));
  const env = { ...process.env, ...appFolders(home), TMPDIR: home };
  const neighbour = await startNeighbour();
  const tiles = `http://127.0.0.1:${neighbour.server.address().port}`;
  const app = startProgram(appExe, ['--port', '0', ...loopbackAppArgs, '--map-tiles', `${tiles}/{z}/{x}/{y}.png`],
                           { env, pattern: /^Open (\S+)$/m, who: 'the app' });
  const widgets = startProgram(widgetsExe, ['--port', '0'], { env, pattern: /^Open (\S+)$/m, who: 'the widgets' });
  let context;
  try {
    const url = new URL((await app.match)[1]);
    const widgetsUrl = new URL((await widgets.match)[1]);
    const tokens = [url.searchParams.get('t'), widgetsUrl.searchParams.get('t')];
    check(tokens.every((t) => /^[0-9a-f]{32,}$/.test(t)), 'the app and the widgets print their addresses with their tokens');
    context = await launch(path.join(home, 'chromium'), { width: 393, height: 852 });
    const page = context.pages()[0] || await context.newPage();
    page.setDefaultTimeout(30000);
    const tabs = page.locator('nav.tabbar .tab');

    await page.goto(url.href);
    await tabs.first().waitFor();
    await page.waitForFunction(() => !location.search.includes('t='));
    check(new URL(page.url()).pathname === '/' && !page.url().includes(tokens[0]), 'once the page holds the token, the address drops it: ' + page.url());
    const widgetsPage = await context.newPage();
    await widgetsPage.goto(widgetsUrl.href);
    await widgetsPage.waitForFunction(() => !document.body.classList.contains('offline') && !location.search.includes('t='));
    check(!widgetsPage.url().includes(tokens[1]), 'so does the widgets\' page, open beside it');

    await tabs.filter({ hasText: 'Navigate' }).click();
    await until(() => neighbour.requests.filter((r) => r.url.endsWith('.png')).length >= 4, 'the map to ask the neighbour for tiles',
                { detail: () => `${neighbour.requests.length} requests` });
    await page.screenshot({ path: screenshot });

    // The browser visits the neighbour's own page, which tries the app's socket.
    const visit = await context.newPage();
    await visit.goto(`${tiles}/?port=${url.port}`);
    const tried = await neighbour.report;
    check(tried.socket === 'refused' && tried.socketWithProtocol === 'refused',
          'the neighbour\'s page opens no socket of the app: ' + JSON.stringify(tried));
    await visit.close();

    // A reload, and a new tab opened from the printed address, show the window again.
    await page.reload();
    await tabs.first().waitFor();
    await page.waitForFunction(() => !document.body.classList.contains('offline'));
    check(!page.url().includes('t='), 'a reload brings the window back, the address still without the token');
    const again = await context.newPage();
    await again.goto(url.href);
    await again.locator('nav.tabbar .tab').first().waitFor();
    await again.waitForFunction(() => !location.search.includes('t='));
    check(true, 'a new tab opened from the printed address shows the window and drops the token');
    await again.close();
    await tabs.filter({ hasText: 'Navigate' }).click();

    // Everything the neighbour received: no token, no cookie, no page's address.
    const received = neighbour.requests.slice();
    const tileCount = received.filter((r) => r.url.endsWith('.png')).length;
    const leaks = received.filter((r) => tokens.some((t) => JSON.stringify(r).includes(t)));
    check(leaks.length === 0, `none of the neighbour's ${received.length} requests (${tileCount} tiles) carries a token`);
    const cookies = received.filter((r) => 'cookie' in r.headers);
    check(cookies.length === 0, 'none carries a cookie: ' + JSON.stringify(cookies.slice(0, 2)));
    // (Its own page's report names that page, which is its own.)
    const referrers = received.filter((r) => 'referer' in r.headers && !r.headers.referer.startsWith(tiles + '/'));
    check(referrers.length === 0, 'none names the app\'s page it came from: ' + JSON.stringify(referrers.slice(0, 2).map((r) => r.headers.referer)));
    check((await context.cookies()).length === 0, 'the browser keeps no cookie for the app or the widgets');

    // The neighbour as a program, with whatever it caught: every header value it received, and
    // every long hex string in them, as a token of any kind.
    const caught = new Set();
    for (const r of received)
      for (const text of [r.url, ...Object.values(r.headers).flat()])
        for (const hex of String(text).match(/[0-9a-f]{32,}/g) || []) caught.add(hex);
    const forwarded = {};
    for (const r of received) for (const name of ['cookie', 'referer', 'authorization']) if (r.headers[name]) forwarded[name] = r.headers[name];
    const appPort = Number(url.port);
    const host = { Host: `127.0.0.1:${appPort}` };
    const windowPage = await ask(appPort, '/', { ...host, ...forwarded });
    check(windowPage.status === 200 && windowPage.body.includes('<main id="window"></main>'),
          'the app\'s page asked for with what the neighbour caught comes without the window');
    const tries = [{ ...host, ...socketHeaders, ...forwarded }];
    for (const hex of caught) {
      tries.push({ ...host, ...socketHeaders, 'Sec-WebSocket-Protocol': `larkspire, larkspire-token.${hex}` });
      tries.push({ ...host, ...socketHeaders, Authorization: `Bearer ${hex}` });
    }
    for (const headers of tries) {
      const answer = await ask(appPort, '/ws?page=%2F', headers);
      check(answer.status === 403, `the app's socket, tried with ${Object.keys(headers).filter((k) => !(k in socketHeaders)).join(', ')}, is refused`);
    }
    for (const hex of caught) check((await ask(appPort, `/ws?page=%2F&t=${hex}`, { ...host, ...socketHeaders })).status === 403,
                                   'a caught hex string is no token');
  } finally {
    if (context) await context.close();
    neighbour.server.close();
    for (const program of [app, widgets]) await program.stop().catch((e) => console.error(e));
    fs.rmSync(home, { recursive: true, force: true });
  }
}

run(main);
