// What the browser tests share: Chromium (Debian's) through playwright-core from the folder
// scripts/setup fills, reading what a program prints, and the test's own checks.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const cache = process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache');
const { chromium } = require(path.join(cache, 'larkspire/node/node_modules/playwright-core'));

// Every program a browser test starts may connect to loopback only (platform/DialGuard.h), run by
// ctest or by hand: they inherit this.
process.env.LARKSPIRE_LOOPBACK_ONLY = '1';

// A headless Chromium with its profile in `userDataDir`, talking to nothing but the pages the
// test opens.
function launch(userDataDir, viewport) {
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
    viewport,
  });
}

// The XDG folders of an app a test runs, all inside `home`: configuration, data, cache and the
// runtime folder (made private) where the app and the widgets meet and its Live Activities
// outlive it. An app running at the same time, or after, must not see this one's.
function appFolders(home) {
  fs.mkdirSync(path.join(home, 'run'), { recursive: true, mode: 0o700 });
  return { XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data'),
           XDG_RUNTIME_DIR: path.join(home, 'run'), XDG_CACHE_HOME: path.join(home, 'cache') };
}

// The first match of `pattern` in what a program prints on `stream`.
function printed(stream, pattern, who) {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.on('data', (chunk) => {
      text += chunk;
      const m = pattern.exec(text);
      if (m) resolve(m);
    });
    stream.on('end', () => reject(new Error(who + ' ended before printing its address')));
  });
}

// The first line a program prints.
async function firstLine(stream, who) {
  return (await printed(stream, /^(.*)\n/, who))[1].trim();
}

function check(cond, what) {
  if (!cond) throw new Error('failed: ' + what);
  console.log('ok - ' + what);
}

// Resolves to the first truthy value `probe()` gives, asked again every 50 ms; fails once
// `timeout` ms have passed, saying `what` and, when given, `detail()` (what stands instead). A
// page or a peer takes its own time, far longer on a loaded machine: wait for what it brings
// about, never for a guessed time.
async function until(probe, what, { timeout = 30000, detail } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) {
      throw new Error(`waited ${timeout / 1000} s for: ${what}` + (detail ? ` (${await detail()})` : ''));
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Resolves once the page has drawn a frame after everything it was given so far.
function nextFrame(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// Resolves to what `read(arg)`, run in the page, gives once two reads a frame apart agree:
// geometry that has come to rest (a camera's move, a sheet's rise) before it is measured or shot.
async function steady(page, read, arg, { timeout = 30000 } = {}) {
  const reading = async () => JSON.stringify(await page.evaluate(read, arg)) ?? 'null';
  let last = await reading();
  return JSON.parse(await until(async () => {
    await nextFrame(page);
    const now = await reading();
    const still = now === last;
    last = now;
    return still && now;
  }, 'the page to come to rest', { timeout, detail: () => last }));
}

// A phone's screen, in points.
const phone = { width: 393, height: 852 };

// The app's flags that keep its default peers on loopback: the device's two routes, the zavod the
// model server dials when a cable address shows, and the model store, at a closed port (its
// catalogue fetch fails at once instead of dialling out).
const loopbackAppArgs = ['--cable-address', '127.0.0.2', '--hotspot-address', '127.0.0.3', '--torvane-cable-dial', '127.0.0.1:9',
  '--torvane-index', 'http://127.0.0.1:9/index.json', '--torvane-model-hub', 'http://127.0.0.1:9',
  '--torvane-code-host', 'http://127.0.0.1:9'];

// A loopback address of its own (127.x.y.z), for a peer that must listen on a fixed port (the
// device's 8781), so that two runs at once don't collide.
function ownLoopbackAddress() {
  const byte = (from, to) => from + Math.floor(Math.random() * (to - from + 1));
  return `127.${byte(1, 254)}.${byte(0, 255)}.${byte(2, 254)}`;
}

// Starts a program whose stdout announces what the test needs: `match` resolves to the first
// match of `pattern`, `exited` to how it ended; `stop()` ends it and fails unless it ended well.
function startProgram(exe, args, { env = process.env, pattern, who = path.basename(exe), stdin = 'ignore' } = {}) {
  const proc = spawn(exe, args, { stdio: [stdin, 'pipe', 'inherit'], env });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const match = pattern ? printed(proc.stdout, pattern, who) : Promise.resolve(null);
  match.catch(() => {});
  async function stop() {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
    const end = await exited;
    if (end.code !== 0 && end.signal !== 'SIGTERM') throw new Error(`${who} ended with ${end.code ?? end.signal}`);
  }
  return { proc, exited, match, stop };
}

// The fake zavod on a loopback address of its own at the device's port; `args` after the port
// are its "path file" overrides. Resolves to { ...program, host, token }.
async function startFakeZavod(fakeExe, { token = 'browser-token', args = [], env = process.env } = {}) {
  const fake = startProgram(fakeExe, [token, ownLoopbackAddress(), '8781', ...args],
                            { env, pattern: /^Serving (\S+):(\d+)$/m, who: 'the fake zavod' });
  const [, host] = await fake.match;
  return { ...fake, host, token };
}

// larkspire-car serving on loopback (a test fails when its address is not 127.0.0.1) with a
// home folder of its own (config, data, runtime, cache, temporary files and the browser's
// profile), opened in Chromium. `args` are added to the app's flags, `env` to its environment;
// `prepare(context)` runs on the browser's context before the page opens.
// Resolves to { home, env, url, app, context, page, restart(), close() }; restart() stops the app
// and starts it again as a new process on its port with its folders, the page left open, and
// resolves once it serves (`app` is then the new one); close() ends the browser and the app,
// removes the home folder and resolves to how the app ended ({ code, signal }; signal "timeout"
// when it was still running 5 s after SIGTERM).
async function startApp(appExe, { name = 'app', args = [], env = {}, viewport = phone, timeout = 30000, prepare } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `larkspire-${name}-`));
  const appEnv = { ...process.env, ...appFolders(home), TMPDIR: home, ...env };
  const serve = (port) => startProgram(appExe, ['--port', String(port), ...loopbackAppArgs, ...args],
                                       { env: appEnv, pattern: /^Open (\S+)$/m, who: 'the app' });
  let app = serve(0);
  let context;
  async function close() {
    if (context) await context.close().catch(() => {});
    if (app.proc.exitCode === null && app.proc.signalCode === null) app.proc.kill('SIGTERM');
    const end = await Promise.race([app.exited,
      new Promise((resolve) => setTimeout(() => resolve({ code: null, signal: 'timeout' }), 5000).unref())]);
    fs.rmSync(home, { recursive: true, force: true });
    return end;
  }
  try {
    const url = new URL((await app.match)[1]);
    check(url.hostname === '127.0.0.1', 'the app serves on loopback');
    context = await launch(path.join(home, 'chromium'), viewport);
    if (prepare) await prepare(context);
    const page = context.pages()[0] || await context.newPage();
    page.setDefaultTimeout(timeout);
    await page.goto(url.href);
    // A tap reaches the app once the page shows a render its socket brought; one on the window
    // as it was served, before that, is not sent.
    await page.waitForFunction(() => document.body.dataset.shown !== undefined);
    const session = { home, env: appEnv, url, app, context, page, close, restart: async () => {
      await app.stop();
      app = serve(url.port);
      session.app = app;
      await app.match;
    } };
    return session;
  } catch (e) {
    await close();
    throw e;
  }
}

// A sample program serving one screen on loopback (the first line it prints is the address; a
// test fails when it is not 127.0.0.1) that the test steers with commands on its stdin, and a
// Chromium at `viewport`; both get a folder of their own (`home`, which also holds the
// browser's profile). Resolves to { ...program, home, address, context, page, say(command),
// command(line), close() }: command() says the line and resolves once the sample prints "done
// LINE" (for a sample that prints it after each). The page is blank until the test opens the
// address. close() ends the browser and the sample, removes the folder and fails unless the
// sample ended well.
async function startSample(exe, { name = path.basename(exe), viewport = phone } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `larkspire-${name}-`));
  const sample = startProgram(exe, [], { pattern: /^(.*)\n/, who: `the ${name} sample`, stdin: 'pipe' });
  let context;
  async function close() {
    if (context) await context.close().catch(() => {});
    try {
      await sample.stop();
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  }
  try {
    const address = (await sample.match)[1].trim();
    check(/^http:\/\/127\.0\.0\.1:\d+\//.test(address), `the ${name} sample serves on loopback`);
    context = await launch(path.join(home, 'chromium'), viewport);
    const page = context.pages()[0] || await context.newPage();
    const say = (command) => sample.proc.stdin.write(command + '\n');
    const command = (line) => {
      const done = printed(sample.proc.stdout, new RegExp(`^done ${line}$`, 'm'), `the ${name} sample`);
      say(line);
      return done;
    };
    return { ...sample, home, address, context, page, say, command, close };
  } catch (e) {
    await close().catch(() => {});
    throw e;
  }
}

// The page's socket to its app, passed through the test so the test can cut it: cut() closes
// the open one (both ends) and refuses new ones until restore(). Set before the page is opened.
async function cuttableSocket(page) {
  let refusing = false, open = null;
  await page.routeWebSocket(/\/ws\?/, (ws) => {
    if (refusing) {
      ws.close();
      return;
    }
    open = { ws, server: ws.connectToServer() };
  });
  return {
    async cut() {
      refusing = true;
      if (open) {
        await open.ws.close();
        await open.server.close();
        open = null;
      }
    },
    restore() { refusing = false; },
  };
}

// A loopback line to a server on 127.0.0.1:`port`: a proxy on [::1] at the same port, so a page
// opened through it names the server's port in its Host and Origin, as the server's own pages do
// (the server is reached by that name too). `join(client, upstream)` passes what each side sends
// to the other. Resolves to { origin, server }.
async function sameServerLine(port, join) {
  const net = require('net');
  const server = net.createServer((client) => join(client, net.connect(port, '127.0.0.1')));
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '::1', resolve);
  });
  return { origin: `http://[::1]:${port}`, server };
}

// A line to a server on 127.0.0.1:`port` that a test can stall (see sameServerLine). hold() stops
// all traffic both ways, every connection's and new ones', without closing anything, as a stalled
// tunnel or link does; release() lets what it held go on, in order; cut() closes every
// connection, what it held lost, and lets new ones through.
// Resolves to { origin, hold(), release(), cut(), close() }.
async function holdingProxy(port) {
  let held = false;
  const lines = new Set();
  // One direction of one connection: what it carries waits while the line is held.
  const direction = (from, to) => {
    const waiting = [];
    const pass = (chunk) => (chunk === null ? to.end() : to.write(chunk));
    from.on('data', (chunk) => (held ? waiting.push(chunk) : pass(chunk)));
    from.on('end', () => (held ? waiting.push(null) : pass(null)));
    return () => { for (const chunk of waiting.splice(0)) pass(chunk); };
  };
  const { origin, server } = await sameServerLine(port, (client, upstream) => {
    const line = { sockets: [client, upstream], flush: [direction(client, upstream), direction(upstream, client)] };
    lines.add(line);
    const end = () => {
      lines.delete(line);
      client.destroy();
      upstream.destroy();
    };
    for (const s of line.sockets) s.on('error', end).on('close', end);
  });
  return {
    origin,
    hold() { held = true; },
    release() {
      held = false;
      for (const line of lines) for (const flush of line.flush) flush();
    },
    cut() {
      held = false;
      for (const line of lines) for (const s of line.sockets) s.destroy();
    },
    close() {
      for (const line of lines) for (const s of line.sockets) s.destroy();
      server.close();
    },
  };
}

// A line to a server on 127.0.0.1:`port` (see sameServerLine) that hands what the server sends
// over `piece` bytes at a time, `every` ms apart, as a slow network does: about a frame apart, the
// browser gets a document in pieces and may draw what it has read before the rest has come.
// Resolves to { origin, close() }.
async function tricklingLine(port, { piece = 1024, every = 16 } = {}) {
  const sockets = new Set();
  const { origin, server } = await sameServerLine(port, (client, upstream) => {
    const waiting = [];
    let ended = false, timer = null;
    const next = () => {
      timer = null;
      if (waiting.length) {
        client.write(waiting.shift());
        timer = setTimeout(next, every);
      } else if (ended) {
        client.end();
      }
    };
    upstream.on('data', (chunk) => {
      for (let at = 0; at < chunk.length; at += piece) waiting.push(chunk.subarray(at, at + piece));
      if (!timer) next();
    });
    upstream.on('end', () => {
      ended = true;
      if (!timer) next();
    });
    client.on('data', (chunk) => upstream.write(chunk));
    client.on('end', () => upstream.end());
    // What the server sent before it closed still goes out; a page that leaves ends both.
    client.on('close', () => {
      clearTimeout(timer);
      upstream.destroy();
    });
    for (const s of [client, upstream]) {
      sockets.add(s);
      s.on('error', () => client.destroy()).on('close', () => sockets.delete(s));
    }
  });
  return {
    origin,
    close() {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

// Input a person gives a page whose own thread is busy for `ms` (a long task of its own, a starved
// machine): an input of the test's holds the thread, and `input` (commands of the browser's Input
// domain, [method, params]) follows it, so it is made while the thread is held and handed over,
// stamped when it was made, once the thread is free. The browser holds a key back until the page
// has taken the key before (and a click likewise), so the thread is held by a press of the other
// kind: a click by the key F13, a key by a press on the window's corner, which the page never
// sees. Resolves to how long after it was made the page got the first of `input`, in ms.
async function inputWhileBusy(page, ms, input) {
  const byKey = input.every(([method]) => method === 'Input.dispatchMouseEvent');
  await page.evaluate(([ms, byKey]) => {
    window.heldInput = null;
    const hold = (e) => {
      if (byKey ? e.key !== 'F13' : !e.isPrimary) return;
      e.stopImmediatePropagation();
      window.removeEventListener(e.type, hold, true);
      const start = performance.now();
      while (performance.now() - start < ms) { /* the page's thread, held */ }
      const first = (event) => { window.heldInput ??= performance.now() - event.timeStamp; };
      for (const type of ['pointerdown', 'keydown']) document.addEventListener(type, first, { once: true, capture: true });
    };
    window.addEventListener(byKey ? 'keydown' : 'pointerdown', hold, true);
    if (!byKey) {
      // The press's own events do nothing: no focus moves, no tap.
      const swallow = (e) => { e.stopImmediatePropagation(); e.preventDefault(); };
      for (const type of ['mousedown', 'pointerup', 'mouseup', 'click']) window.addEventListener(type, swallow, { capture: true, once: true });
    }
  }, [ms, byKey]);
  const devtools = await page.context().newCDPSession(page);
  const [before, after] = byKey
    ? ['keyDown', 'keyUp'].map((type) => ['Input.dispatchKeyEvent', { type, key: 'F13', code: 'F13', windowsVirtualKeyCode: 124 }])
    : ['mousePressed', 'mouseReleased'].map((type) => ['Input.dispatchMouseEvent', { type, x: 0, y: 0, button: 'left', clickCount: 1 }]);
  try {
    await Promise.all([before, ...input, after].map(([method, params]) => devtools.send(method, params)));
  } finally {
    await devtools.detach();
  }
  return (await page.waitForFunction(() => window.heldInput).then((h) => h.jsonValue()));
}

// A click at (x, y) and the letters of `text` typed, as commands for inputWhileBusy().
const clickAt = (x, y) => ['mousePressed', 'mouseReleased'].map((type) =>
  ['Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 }]);
const typing = (text) => [...text].flatMap((key) => [['Input.dispatchKeyEvent', { type: 'keyDown', key, text: key }],
                                                      ['Input.dispatchKeyEvent', { type: 'keyUp', key }]]);

// Points the app at a device through the Drive tab's connection sheet.
async function connectDevice(page, host, token) {
  await page.getByRole('button', { name: /^Connection: / }).click();
  const sheet = page.getByRole('dialog');
  await sheet.getByPlaceholder('NetBird or hotspot IP').fill(host);
  await sheet.getByPlaceholder('API token').fill(token);
  // A Save the page could not hand over in time (a starved machine holds the page or the app past
  // the limit) is said not to have been sent, its fields kept: as a person would, the test reads
  // that, closes the notice and saves again.
  const saved = sheet.getByPlaceholder('API token (saved)');
  const notSent = page.locator('.url-notice').filter({ hasText: /^Not sent: “Save”/ });
  for (let attempt = 1; ; ++attempt) {
    await sheet.getByRole('button', { name: 'Save' }).click();
    const outcome = await Promise.race([saved.waitFor().then(() => 'saved'), notSent.first().waitFor().then(() => 'not sent')]);
    if (outcome === 'saved') break;
    if (attempt === 3) throw new Error('failed: the connection sheet\'s Save was not sent three times');
    console.log(`# the page said the Save was not sent (${await notSent.first().locator('span').first().textContent()}): saving again`);
    await notSent.first().getByRole('button', { name: 'OK' }).click();
    await notSent.first().waitFor({ state: 'detached' });
  }
  await sheet.getByRole('button', { name: 'Done' }).click();
  await sheet.waitFor({ state: 'detached' });
}

// Brings out a list row's swipe actions as a person does: drags the row toward its leading edge
// for its trailing actions, toward its trailing edge for its leading ones (`edge` 'leading').
// The row is aimed at once it stands still: a render that moves it (a row added above) between
// the aim and the drag would swipe the row now under the pointer, or none.
async function swipeRow(page, row, edge = 'trailing') {
  const handle = await row.elementHandle();
  await steady(page, (el) => { const r = el.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; }, handle);
  const box = await row.boundingBox();
  const y = box.y + box.height / 2;
  const [from, to] = edge === 'leading' ? [0.3, 0.8] : [0.8, 0.3];
  await page.mouse.move(box.x + box.width * from, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * to, y, { steps: 5 });
  await page.mouse.up();
}

// Screenshots of what the page shows now in both appearances: `${prefix}-${name}-light.png`
// and `-dark.png` (`prefix` is the test's screenshot path without ".png").
async function screenshots(page, prefix, name, options = {}) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.screenshot({ path: `${prefix.replace(/\.png$/, '')}-${name}-${scheme}.png`, ...options });
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

// The relative luminance of an sRGB colour [r, g, b], and the contrast of two luminances.
function luminance([r, g, b]) {
  const lin = (c) => { c /= 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
function contrast(a, b) {
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

// The pixels of a PNG screenshot (8-bit RGB or RGBA, not interlaced): [r, g, b] at (x, y).
function decodePng(png) {
  let offset = 8, width = 0, height = 0, channels = 0;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset), type = png.toString('latin1', offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 2 && body[9] !== 6)) throw new Error('unexpected PNG format');
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      data.push(body);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels, pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i++) {
      const v = raw[y * (stride + 1) + 1 + i];
      const a = i >= channels ? pixels[y * stride + i - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const c = i >= channels && y > 0 ? pixels[(y - 1) * stride + i - channels] : 0;
      let pred = 0;
      if (filter === 1) pred = a;
      else if (filter === 2) pred = b;
      else if (filter === 3) pred = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + i] = (v + pred) & 0xff;
    }
  }
  return (x, y) => {
    const i = (Math.round(y) * width + Math.round(x)) * channels;
    return [pixels[i], pixels[i + 1], pixels[i + 2]];
  };
}

// A file `name` in `dir` of fixes as gpsd reports them, one a second from 08:00 UTC on
// 2026-12-17 for `seconds`, for the app's --location-replay: `fix(i)` gives the i-th one's
// { lat, lon, speed, track }. Returns its path.
function gpsdReplay(dir, name, seconds, fix) {
  const start = Date.UTC(2026, 11, 17, 8, 0, 0);
  const lines = [];
  for (let i = 0; i < seconds; i++) {
    const time = new Date(start + i * 1000).toISOString().replace(/\.\d+Z$/, 'Z');
    const { lat, lon, speed, track } = fix(i);
    lines.push(JSON.stringify({ class: 'TPV', mode: 3, time, lat, lon, eph: 5, speed, track }));
  }
  const file = path.join(dir, name);
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return file;
}

// Runs a test's main and sets the exit status.
function run(main) {
  main().then(() => process.exit(0), (e) => {
    console.error(e);
    process.exit(1);
  });
}

module.exports = { launch, appFolders, printed, firstLine, check, until, nextFrame, steady, phone, loopbackAppArgs, ownLoopbackAddress,
                   startProgram, startFakeZavod, startApp, startSample, cuttableSocket, holdingProxy, tricklingLine, inputWhileBusy, clickAt, typing, connectDevice, swipeRow, screenshots, decodePng,
                   luminance, contrast, gpsdReplay, run };
