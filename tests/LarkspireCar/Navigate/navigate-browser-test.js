// The Navigate tab in Chromium at phone width: search a place, pick it, see two route cards and
// choose between them, Go, see the turn banner and the guiding panel, End. The map is a live
// Leaflet map that survives the renders, with tiles from the loopback tile server, the routes and
// the user's dot drawn; the phone's position is replayed from a file and routing and geocoding
// are loopback fakes. Letters typed into a stalled line are kept and searched once it moves. A
// second app without a tile template shows its plain map and says so, under its raised sheet.
// Screenshots of each phase, light and dark.
// Usage: node navigate-browser-test.js LARKSPIRE_CAR FAKE_NAVIGATION_PEERS SCREENSHOT_PATH
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const { check, until, steady, appFolders, loopbackAppArgs, startProgram, startApp, screenshots, gpsdReplay, holdingProxy, run } =
  require('../../support/browser');

const [appExe, peersExe, screenshot] = process.argv.slice(2);

// Fixes driving west along Market Street from the Ferry Building, one a second, as gpsd reports
// them.
function replayFile(dir) {
  return gpsdReplay(dir, 'market-street.gpsd', 600, (i) => ({ lat: 37.79555, lon: -122.39369 - i * 0.00003, speed: 2.6, track: 270 }));
}

async function showNavigate(page) {
  await page.locator('nav.tabbar .tab', { hasText: 'Navigate' }).click();
  await page.locator('.lmap.leaflet-container').waitFor({ timeout: 30000 });
}

function shots(page, name) {
  return screenshots(page, screenshot, name);
}

// The markers on the map (the user's dot, the destination) whose anchor is more than a pixel
// away from where their coordinate lies, and how many markers there are.
async function misplacedMarkers(page) {
  return page.evaluate(() => {
    const map = document.querySelector('.lmap').lmap.map;
    const host = map.getContainer().getBoundingClientRect();
    const off = [];
    let count = 0;
    map.eachLayer((layer) => {
      if (!layer.getLatLng || !layer.getElement || !layer.getElement()) return;
      count++;
      const icon = layer.options.icon.options;
      const size = icon.iconSize, anchor = icon.iconAnchor || [size[0] / 2, size[1] / 2];
      const box = layer.getElement().getBoundingClientRect();
      const at = map.latLngToContainerPoint(layer.getLatLng());
      const dx = box.left + anchor[0] - (host.left + at.x), dy = box.top + anchor[1] - (host.top + at.y);
      if (Math.hypot(dx, dy) > 1) off.push(`${layer.getElement().className} by ${dx.toFixed(1)},${dy.toFixed(1)}`);
    });
    return { count, off };
  });
}

// Resolves once the map has come to rest: its view and its markers stand still a frame apart.
function mapAtRest(page) {
  return steady(page, () => {
    const map = document.querySelector('.lmap').lmap.map;
    const centre = map.getCenter();
    const markers = [...document.querySelectorAll('.lmap .leaflet-marker-icon')].map((m) => {
      const r = m.getBoundingClientRect();
      return [r.left, r.top];
    });
    return [centre.lat, centre.lng, map.getZoom(), markers];
  });
}

// Where the user's dot stands, as the map was last given it.
function userAt(page) {
  return page.evaluate(() => {
    const user = document.querySelector('.lmap').lmap.layers.find((l) => l.spec.kind === 'userLocation' && l.spec.at);
    return user ? user.spec.at.join(',') : null;
  });
}

// A click on the map at a coordinate, as a person's tap.
async function tapMap(page, lat, lon) {
  const at = await page.evaluate(([lat, lon]) => {
    const map = document.querySelector('.lmap').lmap.map;
    const host = map.getContainer().getBoundingClientRect();
    const p = map.latLngToContainerPoint([lat, lon]);
    return [host.left + p.x, host.top + p.y];
  }, [lat, lon]);
  await page.mouse.click(at[0], at[1]);
}

// Whether the element is on screen where a person sees it: not clipped by the sheet nor covered.
async function onScreen(locator) {
  return locator.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return box.height > 0 && hit !== null && (el === hit || el.contains(hit) || hit.contains(el));
  });
}

// Which card is selected: the route name on the selected card.
async function selectedCard(page) {
  return (await page.locator('[data-ax="route-card-selected"]').innerText()).split('\n')[0].trim();
}

// Letters typed into "Where to?" as the page's line stalls, before the page can tell: the page
// then shows itself cut off, and the line moves again only once they are older than the app's
// limit for a tap. They are what the field shows, so they are kept there and searched.
async function typedIntoAHeldLine(context, url) {
  const line = await holdingProxy(Number(url.port));
  const page = await context.newPage();
  try {
    page.setDefaultTimeout(30000);
    await page.goto(`${line.origin}/?t=${url.searchParams.get('t')}`);
    await page.waitForFunction(() => document.body.dataset.shown !== undefined);
    await showNavigate(page);
    const field = page.locator('[data-ax="nav-search"] input, input[data-ax="nav-search"]').first();
    await field.click();
    await page.waitForFunction(() => {
      const f = document.querySelector('[data-ax="nav-search"] input, input[data-ax="nav-search"]');
      return f && f.getAttribute('data-focused') === '1';
    });
    line.hold();
    const heldAt = Date.now();
    await page.keyboard.type('ferry');
    const typedIn = Date.now() - heldAt;
    await page.waitForFunction(() => document.body.classList.contains('offline'));
    check(typedIn < 1000, `"ferry" was typed into the stalled line before the page could tell (${typedIn} ms)`);
    await until(() => Date.now() - heldAt > 2600, 'the stall to outlast the app\'s limit for what was typed in it');
    line.release();
    await page.waitForFunction(() => !document.body.classList.contains('offline'));
    await page.getByText('Ferry Building', { exact: true }).first().waitFor();
    const shown = await field.inputValue();
    check(shown === 'ferry', `once the line moves, the field keeps "ferry" and the app has searched it ("${shown}")`);
    check(await page.locator('.url-notice').count() === 0, 'and nothing says it was not sent');
  } finally {
    await page.close();
    line.close();
  }
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-navigate-'));
  const peers = startProgram(peersExe, [], { pattern: /^Routing (\S+)\nGeocoder (\S+)\nTiles (\S+)$/m,
                                             who: 'the navigation peers' });
  let session, plain;
  try {
    const [, routing, geocoder, tiles] = await peers.match;
    const tilesOrigin = new URL(tiles.replace(/[{}]/g, '')).origin;
    const peerArgs = ['--routing-server', routing, '--geocoder', geocoder, '--location-replay', replayFile(scratch)];
    session = await startApp(appExe, { name: 'navigate', args: [...peerArgs, '--map-tiles', tiles] });
    const { context, page } = session;
    const elsewhere = [];
    context.on('request', (request) => {
      const host = new URL(request.url()).hostname;
      if (host !== '127.0.0.1' && host !== '[::1]' && !request.url().startsWith('data:')) elsewhere.push(request.url());
    });
    // A second app with the same peers and no tile template, in the same browser.
    const plainEnv = { ...process.env, ...appFolders(scratch) };
    plain = startProgram(appExe, ['--port', '0', ...loopbackAppArgs, ...peerArgs],
                         { env: plainEnv, pattern: /^Open (\S+)$/m, who: 'the app without tiles' });

    // With the tile server.
    await showNavigate(page);
    const tileLoads = [];
    page.on('requestfinished', (request) => { if (request.url().startsWith(tilesOrigin)) tileLoads.push(request.url()); });
    await page.evaluate(() => { document.querySelector('.lmap').survivor = true; });
    await page.locator('.lmap img.leaflet-tile-loaded').first().waitFor({ timeout: 30000 });
    await page.locator('.lmap .lmap-dot').waitFor({ timeout: 30000 });
    const drawn = await page.$$eval('.lmap img.leaflet-tile-loaded', (imgs) => imgs.map((i) => [i.src, i.naturalWidth]));
    check(drawn.length > 0 && drawn.every(([src, width]) => src.startsWith(tiles.split('{')[0]) && width === 256),
          `the map draws the tile server's tiles (${drawn.length})`);
    check(await page.getByText('No map tiles are set').count() === 0, 'with tiles there is no note');
    const field = page.locator('[data-ax="nav-search"] input, input[data-ax="nav-search"]').first();
    await field.waitFor();
    await shots(page, 'idle');

    // The person pans: the map stops following; Recentre follows again.
    const follow = () => page.locator('.lmap').getAttribute('data-follow');
    check(await follow() === 'userLocation', 'the idle map follows the user north up');
    const mapBox = await page.locator('.lmap').boundingBox();
    const pan = async () => {
      await page.mouse.move(mapBox.x + 200, mapBox.y + 300);
      await page.mouse.down();
      await page.mouse.move(mapBox.x + 120, mapBox.y + 180, { steps: 8 });
      await page.mouse.up();
    };
    const unfollowed = () => page.waitForFunction(() => document.querySelector('.lmap').getAttribute('data-follow') === 'none',
                                                  null, { timeout: 10000 }).then(() => true, () => false);
    // What the map went through during the pan, printed should it not take.
    await page.evaluate(() => {
      const s = document.querySelector('.lmap').lmap;
      window.panTrace = [];
      const note = (what) => window.panTrace.push(`${what} moving=${s.personMoving} follow=${s.follow} cam=${s.camera}`);
      for (const event of ['movestart', 'moveend', 'dragstart', 'dragend']) s.map.on(event, () => note(event));
      new MutationObserver(() => note('attrs')).observe(document.querySelector('.lmap'), { attributes: true });
    });
    // The user's fixes keep coming meanwhile, each moving the camera that follows them.
    await pan();
    const left = await unfollowed();
    if (!left) {
      console.log('# the pan left the map following:', await page.evaluate(() => {
        const s = document.querySelector('.lmap').lmap;
        return JSON.stringify({ follow: s.follow, personMoving: s.personMoving, dragging: !!(s.map.dragging && s.map.dragging.moving()),
                                zoomAnim: s.map._animatingZoom === true, trace: window.panTrace });
      }));
    }
    check(left, 'a pan by hand leaves the map where the person put it');
    await page.getByRole('button', { name: 'Recentre' }).click();
    await page.waitForFunction(() => document.querySelector('.lmap').getAttribute('data-follow') === 'userLocation');
    check(true, 'Recentre follows the user again');

    await field.click();
    const homeTile = page.getByText('Home', { exact: true }).first();
    await homeTile.waitFor();
    await until(() => onScreen(homeTile), 'the sheet to rise over its tiles');  // its rise takes a moment
    check(true, 'focusing the search field raises the sheet over its tiles');
    // A long name keeps to one line, cut, and leaves the badge and the Cancel button whole; the
    // address writes its house number with its street.
    await field.fill('hershey');
    const hershey = page.getByText('Penn State Health Milton S. Hershey Medical Center', { exact: true }).first();
    await hershey.waitFor({ timeout: 30000 });
    check(await page.getByText('500 University Drive, Hershey, Dauphin County', { exact: true }).count() === 1,
          'the address reads "500 University Drive", the number with its street');
    await hershey.click();
    const cancelRoute = page.getByRole('button', { name: 'Cancel route' });
    await cancelRoute.waitFor();
    const header = await page.evaluate(() => {
      const box = (el) => { const r = el.getBoundingClientRect(); return [Math.round(r.width), Math.round(r.height)]; };
      const flag = document.querySelector('[data-ax="sheet-header"] svg');
      const cancel = document.querySelector('[aria-label="Cancel route"]');
      const name = [...document.querySelectorAll('[data-ax="sheet-header"] .text')].find((t) => t.textContent.startsWith('Penn State'));
      let badge = flag; while (badge && badge.getBoundingClientRect().width < 30) badge = badge.parentElement;
      return { badge: box(badge), cancel: box(cancel), cut: name.scrollHeight > name.clientHeight || name.scrollWidth > name.clientWidth,
               nameHeight: name.getBoundingClientRect().height };
    });
    check(header.badge[0] === 34 && header.badge[1] === 34 && header.cancel[0] === 30 && header.cancel[1] === 30,
          `the badge stays 34 x 34 and the Cancel button 30 x 30 (${header.badge}, ${header.cancel})`);
    check(header.cut && header.nameHeight < 30, `the name keeps to one cut line (${header.nameHeight} px)`);
    await shots(page, 'long-name');
    await cancelRoute.click();
    // As a person does: a tap on the field, and typing once the sheet has risen for it (the
    // render that answers the focus may build the field anew).
    await field.click();
    await page.waitForFunction(() => {
      const f = document.querySelector('[data-ax="nav-search"] input, input[data-ax="nav-search"]');
      return f && f.getAttribute('data-focused') === '1';
    });
    await until(() => onScreen(homeTile), 'the sheet to rise over its tiles');
    await field.fill('blue');
    const result = page.getByText('Blue Bottle Cafe', { exact: true }).first();
    await result.waitFor({ timeout: 30000 });
    check(await onScreen(result), 'typing finds the place, shown in the sheet');
    check(await onScreen(page.getByRole('button', { name: 'Cancel search' })), 'nothing lies over the clear button');
    await shots(page, 'search');
    await result.click();
    await page.getByText('Alternate 1', { exact: true }).waitFor({ timeout: 30000 });
    const cards = await page.locator('[data-ax^="route-card"]').count();
    check(cards === 2, `two route cards (${cards})`);
    check(await selectedCard(page) === 'Fastest', 'the first route is selected');
    const heard = async (name) => ({ card: await page.getByRole('button', { name: new RegExp(`^${name}\\b`) }).count(),
                                     selected: await page.getByRole('button', { name: new RegExp(`^${name}\\b.*\\bSelected$`) }).count() });
    const [fastest, alternate] = [await heard('Fastest'), await heard('Alternate 1')];
    check(fastest.card === 1 && fastest.selected === 1 && alternate.card === 1 && alternate.selected === 0,
          `a screen reader hears which route is selected (${JSON.stringify({ fastest, alternate })})`);
    check(await page.getByText('Only one route', { exact: false }).count() === 0, 'no single-route note with two routes');
    const lines = await page.locator('.lmap .leaflet-overlay-pane path').count();
    check(lines === 3, `the alternate in gray and the selected route with its casing are drawn (${lines} paths)`);
    await mapAtRest(page);  // the camera's move to the routes
    const previewMarkers = await misplacedMarkers(page);
    check(previewMarkers.count === 2 && previewMarkers.off.length === 0,
          `the user's dot and the destination sit on their places (${previewMarkers.count}: ${previewMarkers.off.join('; ')})`);
    await shots(page, 'preview');

    // A tap far from both lines selects nothing: the page's events reach the app in order, so the
    // unselected card tapped after it takes the choice to the alternate only if the far tap left
    // the first route selected. Then a tap on the main route's line (south along 7th Street)
    // selects it, one on the alternate's (south along the Embarcadero) that one, and 7th Street
    // again the first.
    const selected = (name) => page.waitForFunction(
        (name) => (document.querySelector('[data-ax="route-card-selected"]')?.innerText ?? '').includes(name), name);
    await tapMap(page, 37.792, -122.3987);  // inside the block, far from both lines
    await page.locator('[data-ax="route-card"]').click();
    await selected('Alternate 1');
    check(true, 'a tap far from every line keeps the choice');
    await mapAtRest(page);
    await tapMap(page, 37.792, -122.40369);
    await selected('Fastest');
    await tapMap(page, 37.792, -122.39369);
    await selected('Alternate 1');
    check(true, 'a tap on the gray line selects its route');
    await tapMap(page, 37.792, -122.40369);
    await selected('Fastest');
    check(true, 'and a tap on the other line selects it back');

    await page.locator('[data-ax="route-card"]').click();
    await page.waitForFunction(() => /Alternate 1/.test(document.querySelector('[data-ax="route-card-selected"]')?.innerText ?? ''));
    check(await page.getByText('Drive south on Steuart Street', { exact: false }).count() > 0,
          'choosing the second card shows its steps');
    await page.locator('[data-ax="route-card"]').click();
    await page.waitForFunction(() => /Fastest/.test(document.querySelector('[data-ax="route-card-selected"]')?.innerText ?? ''));
    check(true, 'and the first card takes the choice back');

    await page.getByRole('button', { name: 'Go' }).click();
    const banner = page.locator('[data-ax="turn-banner"]');
    await banner.waitFor({ timeout: 30000 });
    check(/Market Street|Mission Street/.test(await banner.innerText()), 'Go shows the turn banner with the next street');
    await page.getByRole('button', { name: 'End route' }).waitFor();
    // Two fixes more (one a second), each moving the dot and the map with it.
    for (let fix = 0; fix < 2; ++fix) {
      const was = await userAt(page);
      await until(async () => await userAt(page) !== was, 'the next fix to move the user\'s dot', { detail: () => was });
    }
    await mapAtRest(page);
    check(await page.evaluate(() => document.querySelector('.lmap').survivor === true), 'the map element outlived every render');
    check(await page.locator('.lmap').getAttribute('data-follow') === 'userHeading',
          'guiding follows the user with heading through the moves that follow the fixes (the taps moved nothing)');
    check(await page.locator('.lmap .lmap-dot').count() === 1, 'the user\'s dot is drawn');
    const guidingMarkers = await misplacedMarkers(page);
    check(guidingMarkers.off.length === 0, `while guiding too (${guidingMarkers.off.join('; ')})`);
    check(await page.locator('.lmap .leaflet-overlay-pane path').count() === 2, 'the guided route and its casing alone are drawn');
    await shots(page, 'guiding');
    await page.locator('[data-ax="sheet-handle"]').click();
    await page.getByText('Coming up', { exact: true }).waitFor();
    check(await page.getByText('Turn left onto Mission Street', { exact: false }).count() > 0,
          'the handle raises the guiding panel with the steps coming up');
    await steady(page, () => document.querySelector('[data-ax="sheet-header"]').getBoundingClientRect().top);  // the sheet's rise
    await shots(page, 'guiding-half');
    const headerTop = () => page.evaluate(() => document.querySelector('[data-ax="sheet-header"]').getBoundingClientRect().top);
    const halfTop = await headerTop();
    await page.locator('[data-ax="sheet-handle"]').click();
    await page.waitForFunction((top) => document.querySelector('[data-ax="sheet-header"]').getBoundingClientRect().top < top - 100, halfTop);
    check(await onScreen(banner) && await onScreen(page.getByRole('button', { name: 'End route' })) &&
          await onScreen(page.getByRole('button', { name: 'Recentre' })),
          'at full the banner, the buttons and End stay in view');
    await shots(page, 'guiding-full');

    await page.getByRole('button', { name: 'End route' }).click();
    await banner.waitFor({ state: 'detached' });
    await field.waitFor();
    check(await page.locator('.lmap .leaflet-overlay-pane path').count() === 0, 'End returns to the search field and clears the route');
    check(tileLoads.length >= drawn.length, `the tiles came from the tile server (${tileLoads.length} loaded)`);
    await typedIntoAHeldLine(context, session.url);
    // Without a tile template: a plain map that says so, with the user's dot.
    const bare = await context.newPage();
    await bare.goto((await plain.match)[1]);
    await showNavigate(bare);
    await bare.locator('.lmap .lmap-dot').waitFor({ timeout: 30000 });
    check(await bare.getByText('No map tiles are set').count() === 1, 'without a tile template the map says so');
    check(await bare.locator('.lmap img.leaflet-tile').count() === 0, 'and asks for no tiles');
    await shots(bare, 'untiled');
    // The sheet raised to its tallest lies over the map, its note too.
    await bare.locator('[data-ax="nav-search"] input, input[data-ax="nav-search"]').first().click();
    await until(() => onScreen(bare.getByText('Home', { exact: true }).first()), 'the sheet to rise over its tiles');
    const sheetTop = await steady(bare, () => document.querySelector('[data-ax="sheet-header"]').getBoundingClientRect().top);
    const note = await bare.evaluate(() => {
      // What is drawn on top there, the note taking a pointer for the look.
      const el = document.querySelector('.map-note');
      el.style.pointerEvents = 'auto';
      const r = el.getBoundingClientRect(), hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      el.style.pointerEvents = '';
      return { top: Math.round(r.top), hit: hit === el ? 'the note' : hit.closest('[data-ax="nav-sheet"]') ? 'the sheet' : hit.className };
    });
    check(note.top > sheetTop && note.hit === 'the sheet',
          `the raised sheet (from ${Math.round(sheetTop)} px) covers the map's note (at ${note.top} px: ${note.hit})`);
    await bare.close();

    check(elsewhere.length === 0, `the page asked nothing of any other host (${elsewhere.join(' ')})`);
  } finally {
    if (plain) await plain.stop();
    const end = session ? await session.close() : { code: 0 };
    await peers.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
    if (end.code !== 0) throw new Error(`the app ended with ${end.code ?? end.signal}`);
  }
}

run(main);
