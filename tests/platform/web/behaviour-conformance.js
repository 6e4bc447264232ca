// Drives the behaviour gallery's cases in Chromium, each as a person would, and checks that the
// page does what the phone does.
// Usage: node behaviour-conformance.js GALLERY_EXECUTABLE [CASE_NAME_FILTER]
//
// Every case of the gallery has its steps here, under its name: an async function given
// { page, gallery } that throws (through a check or a wait that times out) when the page does not
// behave. Waits are for a condition, with the page's timeout as their deadline; none waits a
// guessed time. The accessibility engine looks at every case's window as it first shows and once
// its steps are done: a violation of impact serious or critical fails the case. Prints one line
// per case and a closing "N passed, N failed". The cases listed in
// expectedFailures are known to fail: the test passes when exactly those fail, and fails when any
// other case fails or a listed case passes (then take it off the list).
'use strict';
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const { launch, firstLine, phone, decodePng, luminance, contrast, cuttableSocket, holdingProxy, steady, inputWhileBusy, clickAt,
  typing } = require('../../support/browser');
const { giveAxe, audit, axTree, smallTargets } = require('../../support/accessibility');

const expectedFailures = new Set([]);

// How long one case's waits may take before it fails.
const CASE_TIMEOUT = 10000;

function expect(cond, what) {
  if (!cond) throw new Error(what);
}

// Waits until `fn(arg)`, evaluated in the page, is true.
function until(page, fn, arg) {
  return page.waitForFunction(fn, arg, { timeout: CASE_TIMEOUT });
}

// Starts the glide a flick leaves on the case's live map, does `during` while it glides, and once
// it has ended gives what the app then says it follows (after one ping, so that the app has
// heard whatever the glide made it do). Leaflet's inertia is this pan, made after a drag the
// page took for the person's own; a real flick's speed, and so whether Leaflet glides at all,
// depends on how fast the browser delivers the pointer's moves, and this starts one for sure.
async function glidingWhile(page, during) {
  await page.evaluate(() => {
    const state = document.querySelector('.lmap').lmap;
    window.glideEnded = false;
    state.personMoving = true;
    state.map.once('moveend', () => { window.glideEnded = true; });
    state.map.panBy([300, 300], { duration: 5, animate: true, noMoveStart: true });
  });
  await during();
  await until(page, () => window.glideEnded);
  await page.getByRole('button', { name: 'Ping' }).click();
  await page.getByText(/pings 1$/).waitFor();
  return page.getByText(/^Follows /).textContent();
}

// Notes in the page, for each press of the pointer, whether the page showed the app in reach as
// the press began; `lastPressInReach` reads it for the last one.
function notePressesInReach(page) {
  return page.evaluate(() => {
    window.pressesInReach = [];
    window.addEventListener('pointerdown', () => { window.pressesInReach.push(document.body.dataset.shown !== undefined); }, true);
  });
}
function lastPressInReach(page) {
  return page.evaluate(() => window.pressesInReach.at(-1));
}

const cases = {
  // ----- Views held by modifiers -----

  'overlay-message-goes-away': async ({ page }) => {
    // The message shows for a moment only: a loaded machine may draw and clear it between two
    // looks, so the page notes that it came.
    await page.evaluate(() => {
      window.messageCame = false;
      const seen = () => { if (document.getElementById('window').textContent.includes('Saved')) window.messageCame = true; };
      new MutationObserver(seen).observe(document.getElementById('window'), { childList: true, subtree: true, characterData: true });
    });
    await page.getByRole('button', { name: 'Save' }).click();
    await until(page, () => window.messageCame);
    await page.locator('#window').getByText('Saved', { exact: true }).waitFor({ state: 'detached' });
    // A screen reader heard it: the accessibility tree has a live status region saying it.
    const cdp = await page.context().newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const prop = (n, name) => (n.properties || []).find((p) => p.name === name)?.value?.value;
    const byId = new Map(nodes.map((n) => [n.nodeId, n]));
    const said = (n) => (n.childIds || []).map((id) => byId.get(id)).filter(Boolean)
      .map((c) => (c.role?.value === 'StaticText' ? c.name?.value : said(c))).join('');
    const live = nodes.filter((n) => n.role?.value === 'status' && prop(n, 'live') === 'polite').map(said);
    expect(live.includes('Saved'), `no live region said "Saved" (live regions: ${JSON.stringify(live)})`);
  },

  'message-leaves-a-lists-end-in-view': async ({ page }) => {
    const length = () => page.evaluate(() => document.querySelector('#window .list').scrollHeight);
    const before = await length();
    await page.getByRole('button', { name: 'Show' }).click();
    await page.getByText('Renamed', { exact: true }).waitFor();
    // Scrolled to its end, the last row and the footer stand above the message.
    const shown = await page.evaluate(() => {
      const list = document.querySelector('#window .list');
      list.scrollTop = list.scrollHeight;
      const box = (el) => el.getBoundingClientRect();
      const message = box([...document.querySelectorAll('#window [data-announce]')][0].closest('.decor'));
      const row = box([...document.querySelectorAll('#window button')].find((b) => b.textContent === 'Delete Drive').closest('.row'));
      const footer = box(document.querySelector('#window .section-footer'));
      return { message: message.top, row: row.bottom, footer: footer.bottom };
    });
    expect(shown.row <= shown.message && shown.footer <= shown.message,
           `at the list's end the message (from ${shown.message}) covers the last row (to ${shown.row}) or the footer (to ${shown.footer})`);
    // Gone, it leaves the list as long as it was.
    await page.getByRole('button', { name: 'Hide' }).click();
    await page.getByText('Renamed', { exact: true }).waitFor({ state: 'detached' });
    const after = await length();
    expect(after === before, `the list is ${after} long once the message went, where it was ${before}`);
  },

  'held-views-live': async ({ page }) => {
    for (const name of ['Header', 'Overlay', 'Background', 'Row background', 'Menu label'])
      await page.getByText(`${name} lives`, { exact: true }).waitFor({ state: 'attached' });
  },

  // ----- Controls in use -----

  // The style sheet declares the system's Inter face by face: each weight's text comes from the
  // declared face (found by its own name, which spares the browser's font service a round trip
  // for every size and weight), drawn from Inter's file of that weight.
  'text-set-in-its-own-face': async ({ page }) => {
    const weights = { ultraLight: 'Thin', thin: 'ExtraLight', light: 'Light', regular: 'Regular', medium: 'Medium',
                      semibold: 'SemiBold', bold: 'Bold', heavy: 'ExtraBold', black: 'Black' };
    await page.locator('[data-ax="black"]').waitFor();
    await page.evaluate(() => document.fonts.ready);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    for (const [name, file] of Object.entries(weights)) {
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: `[data-ax="${name}"]` });
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      const used = fonts.map((f) => f.postScriptName).join(', ');
      expect(used === `Inter-${file}`, `${name} text is drawn in ${used || 'nothing'}, not Inter-${file}`);
      const weight = await page.locator(`[data-ax="${name}"]`).evaluate((el) => getComputedStyle(el).fontWeight);
      const face = await page.evaluate((w) => [...document.fonts].find((f) => f.family === 'Text Face' && f.weight === w)?.status, weight);
      expect(face === 'loaded', `${name} text (weight ${weight}) does not come from the declared face (${face ?? 'none declared'})`);
    }
    await cdp.detach();
  },

  'press-stays-with-the-button-a-render-moves': async ({ page }) => {
    const button = page.getByRole('button', { name: 'Recalibrate' });
    const top = async () => (await button.boundingBox()).y;
    await page.getByRole('button', { name: 'Shift' }).click();
    await page.getByRole('button', { name: 'Stop' }).waitFor();
    const box = await button.boundingBox();
    const x = box.x + box.width / 2, y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    // The line above it grows or shrinks by 20 points, more than half the button's height.
    const at = box.y;
    await until(page, (t) => {
      const b = [...document.querySelectorAll('#window button')].find((el) => el.textContent === 'Recalibrate');
      return Math.abs(b.getBoundingClientRect().y - t) >= 10;
    }, at);
    await page.mouse.up();
    await page.getByText('Taps 1', { exact: true }).waitFor();
    // A press taken away from it taps nothing: once Stop's tap, which comes after, is through.
    await page.mouse.move(x, await top() + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(x + 150, y + 150, { steps: 4 });
    await page.mouse.up();
    await page.getByRole('button', { name: 'Stop' }).click();
    await page.getByRole('button', { name: 'Shift' }).waitFor();
    const taps = await page.getByText(/^Taps \d+$/).textContent();
    expect(taps === 'Taps 1', `a press taken away from the button tapped it (${taps})`);
  },

  'slider-label-follows-the-thumb': async ({ page }) => {
    const slider = page.getByRole('slider');
    const value = await slideWithoutLetting(page, slider, 0.8);
    // Still held: the app already has the value.
    await page.getByText(`Level ${value}`, { exact: true }).waitFor();
    await page.mouse.up();
  },

  'slider-held-keeps-its-value-under-renders': async ({ page }) => {
    const slider = page.getByRole('slider');
    const value = await slideWithoutLetting(page, slider, 0.8);
    await page.getByText(`Draft ${value}`, { exact: true }).waitFor();
    // A few renders later, each carrying the saved 50, the thumb is still where it was let be.
    const tick = await ticks(page);
    await until(page, (n) => +document.getElementById('window').innerText.match(/Tick (\d+)/)[1] >= n + 3, tick);
    const held = +(await slider.inputValue());
    expect(held === value, `the held slider shows ${held} after renders, not the ${value} it was slid to`);
    await page.getByText('Saved 50', { exact: true }).waitFor();
    await page.mouse.up();
    await page.getByText(`Saved ${value}`, { exact: true }).waitFor();
  },

  'slider-held-through-a-reload': async ({ page }) => {
    const slider = page.getByRole('slider');
    await slider.evaluate((el) => { el.__held = true; });
    const value = await slideWithoutLetting(page, slider, 0.8);
    // Reloads go on under the finger, each shifting the rows and carrying the saved 50.
    const reloads = async () => +(await page.getByText(/^Reloads \d+/).textContent()).match(/\d+/)[0];
    const at = await reloads();
    await until(page, (n) => +document.getElementById('window').innerText.match(/Reloads (\d+)/)[1] >= n + 4, at);
    const look = await slider.evaluate((el) => ({ same: el.__held === true, value: +el.value }));
    expect(look.same, 'a reload replaced the held slider');
    expect(look.value === value, `the held slider shows ${look.value} after reloads, not the ${value} it was slid to`);
    expect(await page.getByText(/commits 0,/).count() === 1, 'a reload ended the slide and committed it');
    await page.mouse.up();
    await page.getByText(new RegExp(`commits 1, saved ${value}$`)).waitFor();
    expect(await page.getByText(/commits 1,/).count() === 1, 'the slide was committed more than once');
  },

  'stepper-shows-its-end-disabled': async ({ page }) => {
    // Disabled as a screen reader hears it, and still a stop of Tab (a "+" that reached its end
    // keeps the focus).
    const ends = (name) => page.locator(`[data-ax="${name}"] button`).evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-disabled') === 'true' && !b.disabled));
    const want = { Low: [true, false], High: [false, true], Middle: [false, false] };
    for (const [name, [minus, plus]] of Object.entries(want)) {
      const [m, p] = await ends(name);
      expect(m === minus && p === plus, `${name}: "−" ${m ? 'disabled' : 'enabled'}, "+" ${p ? 'disabled' : 'enabled'}`);
    }
    // Away from the bound, the end is enabled again.
    await page.getByRole('button', { name: 'Increase Low', exact: true }).click();
    await page.getByText('Low 63', { exact: true }).waitFor();
    await until(page, () => !document.querySelector('[data-ax="Low"] button[aria-label="Decrease Low"]').hasAttribute('aria-disabled'));
    // Each of its buttons says what it changes, to a screen reader as to the keyboard's focus.
    const named = (await axTree(page)).filter((n) => n.role === 'button' && /^(Decrease|Increase) /.test(n.name)).map((n) => n.name);
    const heard = ['Decrease Low', 'Increase Low', 'Decrease High', 'Increase High', 'Decrease Middle', 'Increase Middle'];
    expect(JSON.stringify(named) === JSON.stringify(heard), `the steppers' buttons are heard as ${JSON.stringify(named)}`);
  },

  'choices-answer-the-arrows': async ({ page }) => {
    const focusIs = (name) => until(page, (n) => (document.activeElement?.textContent || '').trim() === n, name)
      .catch(async () => { throw new Error(`the focus is on ${await describeFocus(page)}, not on "${name}"`); });
    const shows = (text) => page.getByText(text, { exact: true }).waitFor();
    await shows('Camera Wide road');
    await page.keyboard.press('Tab');
    await focusIs('Wide road');
    for (const [key, camera] of [['ArrowRight', 'Road'], ['ArrowRight', 'Cabin'], ['ArrowLeft', 'Road'], ['Home', 'Cabin'], ['End', 'Road']]) {
      await page.keyboard.press(key);
      await shows(`Camera ${camera}`);
      await focusIs(camera);
    }
    await page.keyboard.press('Tab');
    await focusIs('After the cameras');
    await page.keyboard.press('Tab');
    await focusIs('Classic');
    await page.keyboard.press('ArrowDown');
    await shows('Pack Retro Arcade');
    await focusIs('Retro Arcade');
    await page.keyboard.press('ArrowUp');
    await shows('Pack Classic');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await focusIs('Road');
  },

  'field-keeps-its-typing-under-renders': async ({ page }) => {
    const field = page.getByPlaceholder('Name');
    await field.click();
    await page.keyboard.type('hello world', { delay: 25 });
    await page.getByText('Typed: hello world', { exact: true }).waitFor();
    const typed = await field.inputValue();
    expect(typed === 'hello world', `the field shows "${typed}"`);
  },

  'field-moved-by-the-app-keeps-its-typing': async ({ page }) => {
    // Plum's field sorts last; what is typed into it sorts it first, above the other two.
    const field = page.getByPlaceholder('Plum');
    await field.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('apricot', { delay: 25 });
    await page.getByText('Order: Plum, Kiwi, Mango', { exact: true }).waitFor();
    await page.keyboard.type(' jam', { delay: 25 });
    await until(page, () => document.activeElement && document.activeElement.placeholder === 'Plum' &&
      document.activeElement.value === 'apricot jam');
    // The caret stayed at the end: a letter typed now goes there.
    await page.keyboard.type('s');
    await until(page, () => document.activeElement.value === 'apricot jams');
  },

  // ----- Lists and grids -----

  'swipe-actions-need-a-drag': async ({ page }) => {
    const remove = page.getByRole('button', { name: 'Delete' });
    const pin = page.getByRole('button', { name: 'Pin' });
    const open = page.getByRole('button', { name: 'Open' });
    await page.getByText('Drive to work').hover();
    await open.hover();
    expect(!(await remove.isVisible()) && !(await pin.isVisible()), 'a pointer over the row shows its swipe actions');
    await open.click();
    await page.getByText('Opened 1, pinned 0', { exact: true }).waitFor();
    const row = page.locator('.row.has-swipe');
    const drag = async (from, to) => {
      const box = await row.boundingBox();
      await page.mouse.move(box.x + box.width * from, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * to, box.y + box.height / 2, { steps: 5 });
      await page.mouse.up();
    };
    // A drag toward the trailing edge brings out the leading action, at the leading edge.
    await drag(0.3, 0.8);
    expect(await pin.isVisible() && !(await remove.isVisible()), 'a drag toward the trailing edge shows the leading action alone');
    const pinBox = await pin.boundingBox(), textBox = await page.getByText('Drive to work').boundingBox();
    expect(pinBox.x + pinBox.width <= textBox.x + 1, `the leading action stands before the row's text (${pinBox.x} vs ${textBox.x})`);
    // The other way closes it; once more brings out the trailing action, at the trailing edge.
    await drag(0.8, 0.3);
    expect(!(await pin.isVisible()) && !(await remove.isVisible()), 'a drag back closes the leading action');
    await drag(0.8, 0.3);
    expect(await remove.isVisible() && !(await pin.isVisible()), 'a drag toward the leading edge shows the trailing action alone');
    const removeBox = await remove.boundingBox(), openBox = await open.boundingBox();
    expect(removeBox.x >= openBox.x + openBox.width - 1, 'the trailing action stands after the row\'s content');
    await drag(0.8, 0.3);
    expect(await remove.isVisible(), 'a second drag the same way keeps it out');
    await drag(0.3, 0.8);
    await drag(0.3, 0.8);
    await pin.click();
    await page.getByText('Opened 1, pinned 1', { exact: true }).waitFor();
    await drag(0.8, 0.3);
    await remove.click();
    await page.getByText('Deleted', { exact: true }).waitFor();
  },

  'row-is-one-target': async ({ page }) => {
    const title = (text) => until(page, (t) => [...document.querySelectorAll('.navbar-title, .large-title')].some((el) => el.textContent === t), text);
    await page.getByText('Tapped nothing', { exact: true }).waitFor();
    // The row's box, between its separators.
    const rowOf = (text) => page.locator('.row').filter({ has: page.getByText(text, { exact: true }) });
    // Two points of the row's top edge, two of its bottom one (clear of the section's rounded
    // corners), and its leading and trailing edges half-way down, each two points inside the row;
    // then its first and its last pixel rows, where the row above or below meets it.
    const edges = async (text) => {
      const b = await rowOf(text).boundingBox();
      const mid = b.y + b.height / 2, left = b.x + 12, right = b.x + b.width - 12;
      return [[left, b.y + 2], [right, b.y + 2], [left, b.y + b.height - 2], [right, b.y + b.height - 2],
              [b.x + 2, mid], [b.x + b.width - 2, mid], [left, b.y + 0.5], [right, b.y + b.height - 0.5]];
    };
    for (const [text, shown, back] of [['Drive 0007', 'Drive 7 shown', 'Rows'], ['Device & System', 'Page shown', 'Rows']]) {
      for (const [x, y] of await edges(text)) {
        await page.mouse.click(x, y);
        await page.getByText(shown, { exact: true }).waitFor({ timeout: 2000 }).catch(() => {
          throw new Error(`a tap at (${Math.round(x)}, ${Math.round(y)}) in the row "${text}" did not open it`);
        });
        await page.getByRole('button', { name: 'Back' }).click();
        await title(back);
      }
    }
    for (const [text, name] of [['Reset calibration', 'Reset'], ['Reboots the zavod at once.', 'Reboot']]) {
      let n = 0;
      for (const [x, y] of await edges(text)) {
        await page.mouse.click(x, y);
        n++;
        await page.getByText(`Tapped ${name} ${n}`, { exact: true }).waitFor({ timeout: 2000 }).catch(() => {
          throw new Error(`a tap at (${Math.round(x)}, ${Math.round(y)}) in the row "${text}" did nothing`);
        });
      }
    }
    // A switch's row flips it wherever it is tapped; a picker's opens its menu, which takes the
    // focus (the menu a headless browser would draw is only counted here).
    const shares = page.getByRole('switch', { name: 'Share location' });
    let on = false;
    for (const [x, y] of await edges('Share location')) {
      await page.mouse.click(x, y);
      on = !on;
      await until(page, (want) => [...document.querySelectorAll('label.toggle')].find((l) => l.textContent.includes('Share location'))
        ?.querySelector('input').checked === want, on).catch(() => {
        throw new Error(`a tap at (${Math.round(x)}, ${Math.round(y)}) in the switch's row did not flip it`);
      });
    }
    expect(await shares.isChecked() === on, 'the switch shows what the taps made of it');
    await page.evaluate(() => {
      window.pickersShown = 0;
      HTMLSelectElement.prototype.showPicker = function showPicker() { window.pickersShown++; };
    });
    let shown = 0;
    for (const [x, y] of await edges('Units')) {
      await page.mouse.click(x, y);
      shown++;
      await until(page, (want) => window.pickersShown === want && document.activeElement?.tagName === 'SELECT', shown).catch(async () => {
        throw new Error(`a tap at (${Math.round(x)}, ${Math.round(y)}) in the picker's row did not open it (the focus is on ${await describeFocus(page)})`);
      });
    }
    // A row of a switch and a button is neither where it holds neither: its edges do nothing, its
    // button does.
    const two = await rowOf('Play').boundingBox();
    const play = await page.getByRole('button', { name: 'Play' }).boundingBox();
    await page.mouse.click(play.x + play.width / 2, two.y + 1);
    await page.mouse.click(two.x + two.width - 2, two.y + two.height / 2);
    await page.getByRole('button', { name: 'Play' }).click();
    await page.getByText('Tapped Play 1', { exact: true }).waitFor();
    expect(!(await page.getByRole('switch', { name: 'Chime' }).isChecked()), 'a tap beside the switch flipped it');
  },

  'lazy-grid-builds-near-the-view': async ({ page }) => {
    const tiles = () => page.getByText(/^Tile \d+$/).count();
    const started = async () => +(await page.getByText(/^Started \d+$/).textContent()).slice(8);
    await page.getByText('Tile 0', { exact: true }).waitFor();
    let built = await tiles();
    // The rows in view and three screens of rows on each side, of two tiles each.
    expect(built <= 100, `the page holds ${built} of the 400 tiles with the first rows in view`);
    await page.getByText('Tile 0', { exact: true }).evaluate((el) => {
      const scroller = el.closest('.scroll');
      scroller.scrollTop = scroller.scrollHeight;
    });
    await page.getByText('Tile 399', { exact: true }).waitFor();
    await page.getByText('Tile 0', { exact: true }).waitFor({ state: 'detached' });
    built = await tiles();
    expect(built <= 100, `the page holds ${built} of the 400 tiles with the last rows in view`);
    const tasks = await started();
    expect(tasks <= 200, `${tasks} of the 400 tiles' tasks started for a look at the top and the bottom`);
  },

  // ----- Arrangements, controls and dialogs as drawn -----

  'view-that-fits-falls-back-to-a-column': async ({ page }) => {
    const shown = (name) => page.evaluate(`(${shownArrangement})(${JSON.stringify(name)})`);
    const becomes = (name, want) => until(page, `(${shownArrangement})(${JSON.stringify(name)}).kind === ${JSON.stringify(want)}`);
    await page.getByText('Wide', { exact: true }).waitFor();
    const narrow = await shown('narrow'), wide = await shown('wide');
    expect(narrow.kind === 'column', `the chips offered 150 points are in a ${narrow.kind}`);
    expect(narrow.inside, 'the chips offered 150 points stand out of their frame');
    expect(wide.kind === 'row', `the chips offered the window's width are in a ${wide.kind}`);
    // A narrower window offers less: the wide chips fall back to the column, and come back.
    await page.setViewportSize({ width: 260, height: 852 });
    await becomes('wide', 'column');
    await page.setViewportSize({ width: 393, height: 852 });
    await becomes('wide', 'row');
  },

  'linear-progress-without-a-fraction-moves': async ({ page }) => {
    const bar = page.locator('[data-ax="bar"]');
    await bar.waitFor();
    const look = await bar.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const moving = el.getAnimations({ subtree: true }).filter((a) => a.playState === 'running' &&
        a.effect.getComputedTiming().iterations === Infinity);
      return { width: r.width, height: r.height, spinner: !!el.querySelector('.spinner'), moving: moving.length,
               window: document.getElementById('window').getBoundingClientRect().width };
    });
    expect(!look.spinner, 'it is a spinner');
    expect(Math.abs(look.width - (look.window - 32)) <= 1, `the bar is ${look.width} wide, not the ${look.window - 32} offered`);
    expect(look.height <= 8, `the bar is ${look.height} high`);
    expect(look.moving > 0, 'nothing in the bar keeps moving');
  },

  'button-label-takes-its-foreground': async ({ page }) => {
    for (const name of ['filled', 'glass-filled', 'destructive', 'bordered']) {
      const button = page.locator(`[data-ax="${name}"]`);
      await button.waitFor();
      const c = await button.evaluate((el) => {
        const style = (e) => getComputedStyle(e);
        const symbol = el.querySelector('svg');
        return { button: style(el).color, background: style(el).backgroundColor,
                 symbol: style(symbol).color, title: style(el.querySelector('.title')).color };
      });
      expect(c.symbol === c.button && c.title === c.button,
             `${name}: its symbol is ${c.symbol} and its title ${c.title} on a button of ${c.button}`);
      expect(c.symbol !== c.background, `${name}: its symbol is drawn in its own background colour ${c.background}`);
    }
  },

  'dialogs-and-menus-take-the-tint': async ({ page }) => {
    const tint = await page.locator('[data-ax="ask"]').evaluate((el) => getComputedStyle(el).color);
    // The menu: its items at one leading edge, each on one line.
    await page.getByText('More', { exact: true }).click();
    const menu = page.getByRole('menu');
    await menu.waitFor();
    const items = await menu.evaluate((el) => [...el.children].map((item) => {
      // Where its content starts, and the lines its words take.
      const content = document.createRange();
      content.selectNodeContents(item);
      const words = document.createRange();
      words.selectNodeContents(item.querySelector('.title') || item);
      const tops = new Set([...words.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      const box = item.getBoundingClientRect();
      return { name: item.textContent.trim(), left: content.getBoundingClientRect().left, lines: tops.size,
               right: box.right, leftEdge: box.left };
    }));
    const width = page.viewportSize().width;
    expect(items.length === 3, `the menu holds ${items.length} items`);
    for (const item of items) {
      expect(Math.abs(item.left - items[0].left) <= 1, `"${item.name}" starts at ${item.left}, "${items[0].name}" at ${items[0].left}`);
      expect(item.lines === 1, `"${item.name}" takes ${item.lines} lines`);
      expect(item.leftEdge >= 0 && item.right <= width, `"${item.name}" lies outside the screen`);
    }
    await page.getByText('More', { exact: true }).click();
    // The dialog: its buttons in the tint, centred alike.
    await page.getByRole('button', { name: 'Ask' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.waitFor();
    const buttons = await dialog.evaluate((el) => [...el.querySelectorAll('.alert-actions > button')].map((b) => {
      const label = b.querySelector('.label') || b;
      const r = label.getBoundingClientRect(), box = b.getBoundingClientRect();
      return { name: b.textContent.trim(), color: getComputedStyle(b).color, cancel: b.classList.contains('cancel'),
               centre: r.left + r.width / 2 - (box.left + box.width / 2) };
    }));
    for (const b of buttons) {
      expect(b.color === tint, `"${b.name}" is ${b.color}, not the tint ${tint}`);
      expect(Math.abs(b.centre) <= 1, `"${b.name}" is ${b.centre} points off its button's centre`);
    }
  },

  'menu-floats-above-its-card': async ({ page }) => {
    const window = await page.locator('#window').boundingBox();
    for (const [menu, items] of [['Drive stats', ['Ignore in stats', 'Include in stats']],
                                 ['Sleep When Parked', ['Reset to default']],
                                 ['Model actions', ['Use', 'Stop Using', 'Delete']]]) {
      const opener = page.getByText(menu, { exact: true });
      await opener.scrollIntoViewIfNeeded();
      await opener.click();
      for (const item of items) {
        const button = page.getByRole('menuitem', { name: item, exact: true });
        await button.waitFor();
        const at = await button.evaluate((el) => {
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return { hit: !!hit && el.contains(hit), top: r.top, bottom: r.bottom, left: r.left, right: r.right };
        });
        expect(at.hit, `"${item}" under "${menu}" is covered at its centre`);
        expect(at.top >= window.y && at.bottom <= window.y + window.height && at.left >= window.x &&
               at.right <= window.x + window.width, `"${item}" under "${menu}" lies outside the window`);
      }
      if (menu === 'Model actions') {
        // A divider parts the menu's groups with a rule, not a row's height of nothing.
        const edge = (name, side) => page.getByRole('menuitem', { name, exact: true })
          .evaluate((el, s) => el.getBoundingClientRect()[s], side);
        const gap = (await edge('Delete', 'top')) - (await edge('Stop Using', 'bottom'));
        expect(gap <= 8, `the divider before "Delete" is a band ${gap} points tall`);
      }
      await page.getByRole('menuitem', { name: items[items.length - 1], exact: true }).click();
      await page.getByText(`Chose ${items[items.length - 1]}`, { exact: true }).waitFor();
    }
  },

  'one-menu-opens-at-a-time': async ({ page }) => {
    const open = () => page.locator('details.menu[open]').count();
    const opens = async (name) => {
      await page.getByText(name, { exact: true }).click();
      await until(page, () => document.querySelectorAll('details.menu[open]').length === 1);
    };
    await opens('Filter');
    await page.getByText('Drive stats', { exact: true }).click();
    await until(page, () => document.querySelectorAll('details.menu[open]').length === 1);
    expect(await page.getByRole('menuitem', { name: 'Ignore in stats' }).isVisible(), 'the second menu did not open');
    expect(!(await page.getByRole('menuitem', { name: 'All drives' }).isVisible()), 'the first menu stayed open beside the second');
    // A tap outside.
    await page.getByText('Stats first row', { exact: true }).click();
    await until(page, () => !document.querySelector('details.menu[open]'));
    // Escape.
    await opens('Filter');
    await page.keyboard.press('Escape');
    await until(page, () => !document.querySelector('details.menu[open]'));
    // Scrolling.
    await opens('Drive stats');
    await page.getByText('Stats first row', { exact: true }).hover();
    await page.mouse.wheel(0, 200);
    await until(page, () => !document.querySelector('details.menu[open]'));
    // A navigation: the browser's Back.
    await page.getByText('Details', { exact: true }).click();
    await page.getByText('Drive 7 shown', { exact: true }).waitFor();
    await opens('Filter');
    await page.goBack();
    await page.getByText('Stats first row', { exact: true }).waitFor();
    await until(page, () => !document.querySelector('details.menu[open]'));
    expect(await open() === 0, 'a menu stayed open');
  },

  'long-title-keeps-its-toolbar': async ({ page }) => {
    const look = await page.evaluate(() => {
      const edge = document.getElementById('window').getBoundingClientRect();
      const title = document.querySelector('.navbar-title'), star = document.querySelector('[data-ax="star"]');
      const t = title.getBoundingClientRect(), s = star.getBoundingClientRect();
      const hit = document.elementFromPoint(s.left + s.width / 2, s.top + s.height / 2);
      const label = [...document.querySelectorAll('#window *')].find((el) => el.children.length === 0 && el.textContent === 'Name');
      const l = label.getBoundingClientRect();
      return { titleRight: t.right, titleHeight: t.height, line: parseFloat(getComputedStyle(title).lineHeight) || parseFloat(getComputedStyle(title).fontSize) * 1.4,
               cut: title.scrollWidth > title.clientWidth, ellipsis: getComputedStyle(title).textOverflow,
               star: { left: s.left, right: s.right }, starHit: !!hit && star.contains(hit), edge: { left: edge.left, right: edge.right },
               labelHeight: l.height, labelWidth: l.width, labelLine: parseFloat(getComputedStyle(label).fontSize) * 1.6 };
    });
    expect(look.titleRight <= look.edge.right + 1, `the title runs to ${look.titleRight}, past the window's ${look.edge.right}`);
    expect(look.titleHeight <= look.line + 1, `the title is ${look.titleHeight} px tall, more than a line`);
    expect(look.cut && look.ellipsis === 'ellipsis', 'the title is not cut with an ellipsis');
    expect(look.star.left >= look.edge.left && look.star.right <= look.edge.right + 1, `the star lies at ${look.star.left}..${look.star.right}`);
    expect(look.starHit, 'the star is covered');
    expect(look.labelHeight <= look.labelLine, `the "Name" label is ${look.labelHeight} px tall and ${look.labelWidth} wide`);
  },

  'peer-text-keeps-to-itself': async ({ page }) => {
    // A peer's "Open" after a right-to-left override reads "Open", not "nepO".
    const open = await page.locator('[data-ax="open"]').evaluate((el) => {
      const range = document.createRange();
      const text = el.firstChild;
      const at = (i) => { range.setStart(text, i); range.setEnd(text, i + 1); return range.getBoundingClientRect().left; };
      return { o: at(text.data.indexOf('O')), n: at(text.data.indexOf('n')) };
    });
    expect(open.o < open.n, `"Open" is drawn right to left (O at ${open.o}, n at ${open.n})`);
    const box = (name) => page.locator(`[data-ax="${name}"]`).first().boundingBox();
    const window = await page.locator('#window').boundingBox();
    const hero = await box('hero'), state = await box('state'), badge = await box('badge');
    expect(hero.x + hero.width <= window.x + window.width + 1, `the card is ${hero.width} wide in a window of ${window.width}`);
    expect(badge.x + badge.width <= hero.x + hero.width + 1, 'the badge runs out of its card');
    const stateLines = await page.locator('[data-ax="state"] .title').evaluate((el) => {
      const r = document.createRange();
      r.selectNodeContents(el);
      return new Set([...r.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top))).size;
    });
    expect(stateLines === 1, `"Engine Running" takes ${stateLines} lines (${state.width} wide)`);
    const huge = await page.locator('[data-ax="huge"]').textContent();
    expect(huge.length <= 12, `1e308 is written as "${huge.slice(0, 40)}…" (${huge.length} characters)`);
  },

  'material-keeps-its-text-readable': async ({ page }) => {
    // Blurring is up to the browser: the material's tint alone must keep the message readable.
    await page.addStyleTag({ content: '* { backdrop-filter: none !important; }' });
    const toast = page.locator('[data-ax="toast"]');
    await toast.waitFor();
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      const box = await toast.boundingBox();
      const text = await page.locator('[data-ax="message"]').evaluate((el) => {
        const r = el.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, color: getComputedStyle(el).color };
      });
      const pixel = decodePng(await page.screenshot());
      // The capsule's padding above and below its text, away from its round ends.
      const lums = [];
      for (const [from, to] of [[box.y + 2, text.top - 2], [text.bottom + 2, box.y + box.height - 2]])
        for (let y = Math.ceil(from); y <= to; y++)
          for (let x = Math.ceil(box.x + box.height); x <= box.x + box.width - box.height; x++) lums.push(luminance(pixel(x, y)));
      expect(lums.length > 100, `${scheme}: only ${lums.length} pixels of the material measured`);
      const lo = Math.min(...lums), hi = Math.max(...lums);
      const showing = contrast(lo, hi), ink = luminance(text.color.match(/\d+/g).map(Number));
      expect(showing <= 1.5, `${scheme}: what is behind shows through the material at a contrast of ${showing.toFixed(2)}`);
      const worst = Math.min(contrast(ink, lo), contrast(ink, hi));
      expect(worst >= 4.5, `${scheme}: the message stands at a contrast of ${worst.toFixed(2)} on its material`);
    }
  },

  'chart-of-garbage-still-draws': async ({ page }) => {
    const errors = [];
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.reload();
    const chart = page.locator('[data-ax="chart"] svg');
    await chart.waitFor();
    const drawn = await chart.evaluate((svg) => {
      const line = svg.querySelector('polyline');
      const box = svg.getBoundingClientRect();
      return { points: line ? line.points.numberOfItems : 0, markup: svg.outerHTML,
               labels: [...svg.querySelectorAll('.tick')].map((t) => ({ text: t.textContent, width: t.getBoundingClientRect().width })),
               width: box.width };
    });
    expect(drawn.points >= 15, `the steering line has ${drawn.points} points`);
    expect(!/nan|inf/i.test(drawn.markup.replace(/class="[^"]*"/g, '')), 'the drawing holds a number that is not one');
    for (const l of drawn.labels) expect(l.width < drawn.width / 4, `the axis label "${l.text}" is ${l.width} wide`);
    expect(errors.length === 0, `the page reported ${errors.length} errors: ${errors[0]}`);
  },

  'chart-axis-marks-draw-grid-lines': async ({ page }) => {
    const chart = page.locator('[data-ax="chart"] svg');
    await chart.waitFor();
    const drawn = await chart.evaluate((svg) => {
      const vertical = [...svg.querySelectorAll('line.grid')].map((l) => l.getBoundingClientRect())
        .filter((r) => r.width < 1 && r.height > 50);
      const shown = [...svg.querySelectorAll('line.grid')].every((l) => {
        const s = getComputedStyle(l);
        return s.stroke !== 'none' && Number(s.strokeOpacity) > 0 && s.visibility !== 'hidden';
      });
      const ticks = [...svg.querySelectorAll('.tick')].map((t) => {
        const r = t.getBoundingClientRect();
        return { text: t.textContent, x: r.left + r.width / 2, top: r.top };
      });
      return { vertical, shown, ticks };
    });
    for (const label of ['-30s', '-20s', '-10s', 'now']) {
      const tick = drawn.ticks.find((t) => t.text === label);
      expect(tick, `the mark "${label}" has its label`);
      const line = drawn.vertical.find((r) => Math.abs(r.left + r.width / 2 - tick.x) < 2 && r.bottom <= tick.top + 1);
      expect(line, `the mark "${label}" has a grid line across the plot above its label`);
    }
    expect(drawn.shown, 'every grid line is drawn visibly');
  },

  // ----- The window -----

  // ----- Maps -----

  'app-camera-wins-over-a-glide': async ({ page }) => {
    await page.locator('.lmap.leaflet-container').waitFor();
    await page.getByText('Follows none, pings 0', { exact: true }).waitFor();
    const shown = await glidingWhile(page, () => page.getByRole('button', { name: 'Follow' }).click());
    expect(shown === 'Follows userLocation, pings 1', `after the app followed the user again mid-glide: "${shown}"`);
    const follow = await page.locator('.lmap').getAttribute('data-follow');
    expect(follow === 'userLocation', `the map's follow mode is ${follow}`);
  },

  'glide-wins-over-the-follow': async ({ page }) => {
    await page.locator('.lmap.leaflet-container').waitFor();
    await page.getByRole('button', { name: 'Follow' }).click();
    await page.getByText('Follows userLocation, pings 0', { exact: true }).waitFor();
    // The user's next fix comes while the person's flick glides.
    const shown = await glidingWhile(page, () => page.getByRole('button', { name: 'Step' }).click());
    expect(shown === 'Follows none, pings 1', `after the person's glide that went on past the user's next fix: "${shown}"`);
  },

  'taps-while-disconnected-do-nothing': async ({ page, address }) => {
    // A page of its own whose socket the test cuts, the case's page showing what the app did.
    const away = await page.context().newPage();
    try {
      const socket = await cuttableSocket(away);
      await away.goto(`${address.origin}${new URL(page.url()).pathname}?t=${address.searchParams.get('t')}`);
      await away.getByText('Taps 0', { exact: true }).waitFor();
      const b = await away.getByRole('button', { name: 'Count' }).boundingBox();
      await socket.cut();
      await away.waitForFunction(() => document.body.classList.contains('offline'));
      const look = await away.evaluate(() => {
        const win = document.getElementById('window');
        return { inert: win.inert, opacity: Number(getComputedStyle(win.firstElementChild).opacity) };
      });
      expect(look.inert && look.opacity < 0.6, `cut off, the window is not shown as doing nothing (${JSON.stringify(look)})`);
      const status = await away.getByRole('status').textContent();
      expect(status === 'Disconnected', `cut off, a screen reader hears "${status}"`);
      await away.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
      await away.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
      await away.keyboard.press('Tab');
      await away.keyboard.type('kept');
      const focused = await away.evaluate(() => document.activeElement?.tagName ?? '');
      expect(!['INPUT', 'BUTTON'].includes(focused), `cut off, the keyboard reaches a control (${focused})`);
      socket.restore();
      await away.waitForFunction(() => !document.body.classList.contains('offline'));
      // Once back, a tap and typing reach the app, after anything the page could have kept.
      await away.getByRole('button', { name: 'Count' }).click();
      await away.getByPlaceholder('Note').fill('after');
      await page.getByText('Note: after', { exact: true }).waitFor();
      const taps = await page.getByText(/^Taps \d+$/).textContent();
      expect(taps === 'Taps 1', `the taps made while cut off acted once it was back (${taps} after one more)`);
    } finally {
      await away.close();
    }
  },

  'taps-on-a-stalled-link-do-nothing': async ({ page, address }) => {
    // A page of its own through a line the test holds, the case's page showing what the app did.
    const line = await holdingProxy(Number(address.port));
    const away = await page.context().newPage();
    try {
      await away.goto(`${line.origin}${new URL(page.url()).pathname}?t=${address.searchParams.get('t')}`);
      await away.getByText('Taps 0', { exact: true }).waitFor();
      await away.waitForFunction(() => document.body.dataset.shown !== undefined);
      const b = await away.getByRole('button', { name: 'Count' }).boundingBox();
      const tap = () => away.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
      await notePressesInReach(away);
      // Tapped before the page can tell: the tap goes into the held line. A starved machine can
      // keep the app's answers late enough that the page shows itself cut off before the tap,
      // which then rightly goes nowhere: the line moves, and is held again once the page is back.
      let heldAt;
      for (let attempt = 1; ; attempt++) {
        await away.waitForFunction(() => document.body.dataset.shown !== undefined);
        line.hold();
        heldAt = Date.now();
        await tap();
        if (await lastPressInReach(away)) break;
        expect(attempt < 3, 'the page showed itself cut off as each tap into the held line began');
        line.release();
      }
      await away.waitForFunction(() => document.body.classList.contains('offline'));
      const noticed = Date.now() - heldAt;
      expect(noticed < 5000, `the page took ${noticed} ms to show that the app no longer answers`);
      const look = await away.evaluate(() => {
        const win = document.getElementById('window');
        return { inert: win.inert, opacity: Number(getComputedStyle(win.firstElementChild).opacity),
                 shown: document.body.dataset.shown ?? null };
      });
      expect(look.inert && look.opacity < 0.6 && look.shown === null, `stalled, the window is not shown as doing nothing (${JSON.stringify(look)})`);
      const status = await away.getByRole('status').textContent();
      expect(status === 'Disconnected', `stalled, a screen reader hears "${status}"`);
      await tap();
      await away.keyboard.type('kept');
      // The line holds on until the tap made in it is older than the app takes.
      await away.waitForFunction((at) => Date.now() - at > 2600, heldAt);
      line.release();
      await away.waitForFunction(() => !document.body.classList.contains('offline'));
      const notSent = away.locator('.url-notice');
      await notSent.getByText(/^Not sent: “Count” reached the app \d+\.\d s after it was tapped, too late to act on\.$/).waitFor();
      await notSent.getByRole('button', { name: 'OK' }).click();
      // One more tap acts, after anything the line held; a starved machine can hand it to the app
      // too late as well, which the page says, and it is made again.
      for (let attempt = 1; ; attempt++) {
        await away.getByRole('button', { name: 'Count' }).click();
        await away.getByPlaceholder('Note').fill(`after ${attempt}`);
        await page.getByText(`Note: after ${attempt}`, { exact: true }).waitFor();
        if (await notSent.count() === 0) break;
        expect(attempt < 3, `no tap once the line moved came to the app in time: ${await notSent.innerText()}`);
        await notSent.getByRole('button', { name: 'OK' }).click();
      }
      const taps = await page.getByText(/^Taps \d+$/).textContent();
      expect(taps === 'Taps 1', `a tap the stalled line held acted once it moved (${taps} after one more)`);
    } finally {
      await away.close();
      line.close();
    }
  },

  'a-press-begun-in-reach-is-finished': async ({ page, address }) => {
    // A page of its own through a line the test holds, the case's page showing what the app did.
    // The press begins while the app answers; the line stops, and the finger lets go once the
    // page shows itself cut off: the release is the person's tap, and the line moves on at once.
    const line = await holdingProxy(Number(address.port));
    const away = await page.context().newPage();
    try {
      await away.goto(`${line.origin}${new URL(page.url()).pathname}?t=${address.searchParams.get('t')}`);
      await away.getByText('Taps 0', { exact: true }).waitFor();
      await notePressesInReach(away);
      const b = await away.getByRole('button', { name: 'Count' }).boundingBox();
      const notSent = away.locator('.url-notice');
      // A starved machine can keep the app's answers late enough that the page shows itself cut
      // off before the press, or hand the release to the app too late to act on: the page then
      // rightly does nothing, or says that it was not sent, and the press is made again.
      const missed = [];
      for (;;) {
        expect(missed.length < 3, `no press begun in reach came to the app in time: ${missed.join('; ')}`);
        await away.waitForFunction(() => document.body.dataset.shown !== undefined);
        await away.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
        await away.mouse.down();
        line.hold();
        await away.waitForFunction(() => document.body.classList.contains('offline'));
        await away.mouse.up();
        line.release();
        if (!await lastPressInReach(away)) {
          missed.push('the page showed itself cut off as the press began');
          continue;
        }
        await until(away, () => document.querySelector('.url-notice') !== null ||
          [...document.querySelectorAll('#window *')].some((el) => el.textContent === 'Taps 1'));
        if (await notSent.count() === 0) break;
        missed.push(await notSent.innerText());
        await notSent.getByRole('button', { name: 'OK' }).click();
      }
      await page.getByText('Taps 1', { exact: true }).waitFor();
      // A press begun on the page cut off still does nothing. The page is back first: held again
      // while it still showed the first stall, it would come back with answers already through
      // the line, and the press then made would be one begun in reach.
      await away.waitForFunction(() => document.body.dataset.shown !== undefined);
      line.hold();
      await away.waitForFunction(() => document.body.classList.contains('offline'));
      await away.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
      line.release();
      expect(!await lastPressInReach(away), 'cut off by the held line, the page showed the app in reach as the press began');
      await away.waitForFunction(() => document.body.dataset.shown !== undefined);
      await away.getByPlaceholder('Note').fill('after');
      await page.getByText('Note: after', { exact: true }).waitFor();
      const taps = await page.getByText(/^Taps \d+$/).textContent();
      expect(taps === 'Taps 1', `a press begun on the page cut off acted once it was back (${taps})`);
    } finally {
      await away.close();
      line.close();
    }
  },

  'text-typed-into-a-line-that-is-cut-is-kept': async ({ page, address }) => {
    // A page of its own through a line the test holds, then cuts, so what was typed into it never
    // reaches the app: the page keeps it in its field and gives it to the app once it is back.
    const line = await holdingProxy(Number(address.port));
    const away = await page.context().newPage();
    try {
      await away.goto(`${line.origin}${new URL(page.url()).pathname}?t=${address.searchParams.get('t')}`);
      await away.waitForFunction(() => document.body.dataset.shown !== undefined);
      await away.getByPlaceholder('Note').click();
      line.hold();
      await away.keyboard.type('kept');
      line.cut();
      await away.waitForFunction(() => document.body.classList.contains('offline'));
      await away.waitForFunction(() => !document.body.classList.contains('offline'));
      await page.getByText('Note: kept', { exact: true }).waitFor();
      const shown = await away.getByPlaceholder('Note').inputValue();
      expect(shown === 'kept', `back on a new socket, the field shows what was typed (${JSON.stringify(shown)})`);
      await away.getByText('Note: kept', { exact: true }).waitFor();
    } finally {
      await away.close();
      line.close();
    }
  },

  'a-render-while-the-app-is-unheard-keeps-the-page-cut-off': async ({ page, address }) => {
    // A page of its own whose line loses the app's answers to its pings while it still brings
    // the app's renders (as from a busy app, which writes the renders it owes before it answers),
    // the case's page tapping meanwhile: the render that comes shows, and the page stays cut off,
    // its controls taking nothing until the answers come again.
    // The answers are held back, not lost (a socket loses nothing), and go out, in order, once
    // the app answers again.
    const away = await page.context().newPage();
    let answering = true;
    const heldAnswers = [];
    let toPage = null;
    const answerAgain = () => {
      answering = true;
      for (const m of heldAnswers.splice(0)) toPage.send(m);
    };
    await away.routeWebSocket(/\/ws\?/, (ws) => {
      const server = ws.connectToServer();
      toPage = ws;
      server.onMessage((m) => {
        if (!answering && String(m).includes('"type":"pong"')) heldAnswers.push(m);
        else ws.send(m);
      });
      ws.onMessage((m) => server.send(m));
    });
    try {
      await away.goto(`${address.origin}${new URL(page.url()).pathname}?t=${address.searchParams.get('t')}`);
      await away.getByText('Taps 0', { exact: true }).waitFor();
      await away.waitForFunction(() => document.body.dataset.shown !== undefined);
      const b = await away.getByRole('button', { name: 'Count' }).boundingBox();
      answering = false;
      await away.waitForFunction(() => document.body.classList.contains('offline'));
      await page.getByRole('button', { name: 'Count' }).click();
      await away.getByText('Taps 1', { exact: true }).waitFor();
      const look = await away.evaluate(() => {
        const win = document.getElementById('window');
        return { inert: win.inert, offline: document.body.classList.contains('offline') };
      });
      expect(look.inert && look.offline, `unheard, a render made the window take taps again (${JSON.stringify(look)})`);
      await away.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
      await away.keyboard.press('Tab');
      const focused = await away.evaluate(() => document.activeElement?.tagName ?? '');
      expect(!['INPUT', 'BUTTON'].includes(focused), `unheard, the keyboard reaches a control (${focused})`);
      answerAgain();
      await away.waitForFunction(() => !document.body.classList.contains('offline'));
      await away.getByPlaceholder('Note').fill('after');
      await page.getByText('Note: after', { exact: true }).waitFor();
      const taps = await page.getByText(/^Taps \d+$/).textContent();
      expect(taps === 'Taps 1', `a tap on the page while the app was unheard acted (${taps})`);
    } finally {
      await away.close();
    }
  },

  'a-tap-the-page-cannot-send-says-so': async ({ page, address }) => {
    // A page of its own whose socket opens and is answered, but brings no render: the window as
    // served shows, and a tap on it reaches no app, which the page says.
    const away = await page.context().newPage();
    let pinged;
    const heard = new Promise((resolve) => { pinged = resolve; });
    await away.routeWebSocket(/\/ws\?/, (ws) => {
      ws.onMessage((m) => {
        const msg = JSON.parse(String(m));
        if (msg.type !== 'ping') return;
        ws.send(JSON.stringify({ type: 'pong', id: msg.id, app: 0 }));
        pinged();
      });
    });
    try {
      await away.goto(`${address.origin}${new URL(page.url()).pathname}?t=${address.searchParams.get('t')}`);
      await heard;
      await away.getByRole('button', { name: 'Count' }).click();
      const notSent = away.locator('.url-notice');
      await notSent.getByText('Not sent: “Count” was tapped while the page could not reach the app.', { exact: true }).waitFor();
      expect(await away.evaluate(() => document.body.dataset.shown === undefined), 'the page showed a render it was never sent');
      await page.getByPlaceholder('Note').fill('after');
      await page.getByText('Note: after', { exact: true }).waitFor();
      const taps = await page.getByText(/^Taps \d+$/).textContent();
      expect(taps === 'Taps 0', `a tap on the window as served acted (${taps})`);
    } finally {
      await away.close();
    }
  },

  'text-typed-into-a-stalled-line-stays-as-typed': async ({ page, address }) => {
    // A page of its own through a line the test holds. Letters go into the held line before and
    // after one of the page's pings, so that once the line moves the app's echoes of the first
    // come before the answer that brings the page back, and those of the rest after it. The field
    // shows what was typed at every render, cut off and back, and the app has it.
    const line = await holdingProxy(Number(address.port));
    const away = await page.context().newPage();
    try {
      await away.addInitScript(() => {
        window.pingsSent = 0;
        const send = WebSocket.prototype.send;
        WebSocket.prototype.send = function (data) {
          if (typeof data === 'string' && JSON.parse(data).type === 'ping') window.pingsSent++;
          return send.call(this, data);
        };
      });
      await away.goto(`${line.origin}${new URL(page.url()).pathname}?t=${address.searchParams.get('t')}`);
      await away.waitForFunction(() => document.body.dataset.shown !== undefined);
      const field = away.getByPlaceholder('Note');
      await field.click();
      await away.evaluate(() => {
        // What was typed, and every other text the field showed once a task of the page was done.
        const field = () => document.querySelector('input[placeholder="Note"]');
        window.typed = field()?.value ?? '';
        window.shownOtherwise = [];
        document.addEventListener('input', (e) => { if (e.target === field()) window.typed = e.target.value; }, true);
        new MutationObserver(() => {
          const value = field()?.value ?? null;
          if (value !== window.typed) window.shownOtherwise.push(value);
        }).observe(document.getElementById('window'), { subtree: true, childList: true, attributes: true, characterData: true });
      });
      line.hold();
      await away.keyboard.type('ke');
      const pings = await away.evaluate(() => window.pingsSent);
      await away.waitForFunction((n) => window.pingsSent > n, pings);
      // Typed once the page shows itself cut off, these go nowhere: what was typed is then "ke".
      await away.keyboard.type('pt');
      await away.waitForFunction(() => document.body.classList.contains('offline'));
      line.release();
      await away.waitForFunction(() => !document.body.classList.contains('offline'));
      const typed = await away.evaluate(() => window.typed);
      expect(typed.startsWith('ke'), `the field took "${typed}" of the letters typed into the held line`);
      await page.getByText(`Note: ${typed}`, { exact: true }).waitFor();
      await away.getByText(`Note: ${typed}`, { exact: true }).waitFor();
      const shown = await field.inputValue();
      const otherwise = await away.evaluate(() => window.shownOtherwise);
      expect(shown === typed && otherwise.length === 0,
             `typed "${typed}" into a stalled line, the field showed ${JSON.stringify(otherwise)} and now "${shown}"`);
    } finally {
      await away.close();
      line.close();
    }
  },

  'a-page-held-up-itself-keeps-its-link': async ({ page }) => {
    // The page's own thread held (a long task, a starved machine) while the app answers on
    // time: the answers wait in the page's queue, so the page cannot tell that they were late
    // and keeps to the link, and a tap once it runs again acts.
    await page.getByText('Taps 0', { exact: true }).waitFor();
    await page.evaluate(() => {
      window.wentOffline = false;
      new MutationObserver(() => {
        if (document.body.classList.contains('offline')) window.wentOffline = true;
      }).observe(document.body, { attributes: true, attributeFilter: ['class'] });
    });
    for (let held = 0; held < 3; ++held) {
      await page.evaluate(() => {
        const until = performance.now() + 2500;
        while (performance.now() < until) { /* held */ }
      });
      await page.getByRole('button', { name: 'Count' }).click();
      await page.getByText(`Taps ${held + 1}`, { exact: true }).waitFor();
    }
    expect(!await page.evaluate(() => window.wentOffline), 'a page held up itself showed the app as no longer answering');
  },

  'a-page-held-up-itself-says-what-it-did-not-send': async ({ page }) => {
    // A tap and letters typed while the page's own thread is busy for 3 s, on a link that answers:
    // the tap comes to the app too late to act on and the page says so; the letters are what the
    // field shows, and the app takes them.
    await page.getByText('Taps 0', { exact: true }).waitFor();
    const b = await page.getByRole('button', { name: 'Count' }).boundingBox();
    const tapped = await inputWhileBusy(page, 3000, clickAt(b.x + b.width / 2, b.y + b.height / 2));
    expect(tapped >= 2700, `the tap was handed over ${Math.round(tapped)} ms after it was made`);
    const notSent = page.locator('.url-notice');
    await notSent.getByText(/^Not sent: “Count” reached the app \d+\.\d s after it was tapped, too late to act on\.$/).waitFor();
    await notSent.getByRole('button', { name: 'OK' }).click();
    await page.getByPlaceholder('Note').click();
    const typed = await inputWhileBusy(page, 3000, typing('kept'));
    expect(typed >= 2700, `the letters were handed over ${Math.round(typed)} ms after they were typed`);
    await page.getByText('Note: kept', { exact: true }).waitFor();
    expect(await page.getByText('Taps 0', { exact: true }).count() === 1, 'the tap held 3 s never acted');
    expect(await page.locator('.url-notice').count() === 0, 'the page said nothing of the letters the app took');
  },

  'browser-back-is-the-apps-back': async ({ page }) => {
    const shows = (text) => page.getByText(text, { exact: true }).waitFor();
    const title = (text) => until(page, (t) => [...document.querySelectorAll('.navbar-title, .large-title')].some((el) => el.textContent === t), text);
    const depth = () => page.evaluate(() => (history.state && history.state.depth) || 0);
    await title('Drives');
    await page.getByText('Drive 1', { exact: true }).click();
    await title('Drive 1');
    await page.getByText('Segment 1', { exact: true }).click();
    await shows('Segment 1 shown');
    expect(await depth() === 2, `two pushes make history depth ${await depth()}`);
    expect(!/[?&]t=/.test(await page.evaluate(() => location.search)), 'a pushed entry carries the token in its address');
    // Back pops, exactly as the app's Back.
    await page.goBack();
    await title('Drive 1');
    await page.goBack();
    await title('Drives');
    // Forward pushes again.
    await page.goForward();
    await title('Drive 1');
    // The app's own Back keeps the history in step: the next browser Back stays in the app.
    await page.getByRole('button', { name: 'Back' }).click();
    await title('Drives');
    await until(page, () => ((history.state && history.state.depth) || 0) === 0);
    // A sheet is an entry, and a push inside it one more.
    await page.getByRole('button', { name: 'Filters' }).click();
    await title('Filters');
    await page.getByText('Sort order', { exact: true }).click();
    await shows('Sort order shown');
    // Back pops the push inside the sheet, then closes the sheet.
    const backOutOfTheSheet = async () => {
      await page.goBack();
      await title('Filters');
      await page.goBack();
      await until(page, () => !document.querySelector('.sheet'));
      await title('Drives');
    };
    await backOutOfTheSheet();
    // Forward reopens what Back closed, as it pushes again: the sheet, then the push inside it.
    await page.goForward();
    await title('Filters');
    await page.goForward();
    await shows('Sort order shown');
    await backOutOfTheSheet();
    // Back at the root of a stack the person pushed on again stays in the app.
    await page.getByText('Drive 2', { exact: true }).click();
    await title('Drive 2');
    await page.goBack();
    await title('Drives');
    expect(new URL(page.url()).pathname.startsWith('/case/'), `Back left the app for ${page.url()}`);
  },

  'sheet-drags-down-to-close': async ({ page }) => {
    const drag = async (by, steps = 10) => {
      const g = await page.locator('.sheet .grabber').boundingBox();
      await page.mouse.move(g.x + g.width / 2, g.y + g.height / 2);
      await page.mouse.down();
      await page.mouse.move(g.x + g.width / 2, g.y + g.height / 2 + by, { steps });
      return g;
    };
    await page.getByRole('button', { name: 'Open', exact: true }).click();
    await page.getByText('Connection', { exact: true }).waitFor();
    await page.locator('.sheet').evaluate((el) => new Promise((resolve) => {
      const done = () => el.getAnimations({ subtree: false }).every((a) => a.playState !== 'running') ? resolve() : requestAnimationFrame(done);
      done();
    }));
    // A short drag follows the finger and springs back.
    const top = (await page.locator('.sheet').boundingBox()).y;
    await drag(60);
    const followed = (await page.locator('.sheet').boundingBox()).y;
    expect(followed > top + 40, `the sheet stayed at ${followed} under a drag from ${top}`);
    await page.mouse.up();
    await until(page, (t) => Math.abs(document.querySelector('.sheet').getBoundingClientRect().top - t) < 2, top);
    expect(await page.getByText('Closed 0', { exact: true }).isVisible(), 'a short drag closed the sheet');
    // A long one closes it.
    await drag(400);
    await page.mouse.up();
    await page.getByText('Closed 1', { exact: true }).waitFor();
    await until(page, () => !document.querySelector('.sheet'));
    // One whose content refuses stays.
    await page.getByRole('button', { name: 'Open locked' }).click();
    await page.getByText('Saving', { exact: true }).waitFor();
    await drag(400);
    await page.mouse.up();
    await page.getByRole('button', { name: 'Done' }).click();
    await until(page, () => !document.querySelector('.sheet'));
  },

  'map-visits-leave-nothing-behind': async ({ page }) => {
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    const cdp = await page.context().newCDPSession(page);
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      return (await cdp.send('Runtime.getHeapUsage')).usedSize;
    };
    const visit = async (n) => {
      await page.getByRole('button', { name: 'Visit' }).click();
      await page.getByText(`Visits ${n}`, { exact: true }).waitFor();
      await page.locator('.lmap.leaflet-container').waitFor();
      await page.getByRole('button', { name: 'Leave' }).click();
      await page.locator('.lmap').waitFor({ state: 'detached' });
    };
    // Past the first visits (the code's own warming up), a map that lets go of everything grows
    // the heap by a kilobyte or two a visit; one held by its listeners, by 30.
    for (let i = 1; i <= 10; i++) await visit(i);
    const before = await heap();
    for (let i = 11; i <= 50; i++) await visit(i);
    const after = await heap();
    expect(errors.length === 0, `leaving the map raised: ${errors[0]}`);
    const perVisit = (after - before) / 40;
    expect(perVisit < 8192, `the page's heap grows ${Math.round(perVisit)} bytes a visit (${before} to ${after})`);
  },

  'disconnected-covers-nothing': async ({ page }) => {
    // As the page marks itself when its socket closes.
    await page.evaluate(() => document.body.classList.add('offline'));
    const covered = await page.evaluate(() => [...document.querySelectorAll('.tab-title, .text')].filter((el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !hit || !el.closest('.tab, .text').contains(hit);
    }).map((el) => el.textContent));
    expect(covered.length === 0, `"Disconnected" covers ${covered.join(', ')}`);
    // The page also takes the cut-off window out of use (its dimmed texts are then inactive).
    await page.evaluate(() => { document.getElementById('window').inert = true; });
  },

  'window-fills-a-phone-screen': async ({ page }) => {
    const screens = [
      { width: 430, height: 932, framed: false },
      { width: 393, height: 852, framed: false },
      { width: 375, height: 667, framed: false },
      { width: 1280, height: 1000, framed: true },
    ];
    for (const s of screens) {
      await page.setViewportSize({ width: s.width, height: s.height });
      const box = await page.locator('#window').boundingBox();
      const want = s.framed ? { x: (s.width - 393) / 2, width: 393, height: 852 } : { x: 0, y: 0, width: s.width, height: s.height };
      const off = Object.keys(want).filter((k) => Math.abs(box[k] - want[k]) > 1);
      expect(!off.length, `at ${s.width} x ${s.height} the window is ${box.width} x ${box.height} at (${box.x}, ${box.y})`);
    }
  },

  // ----- The keyboard -----

  'alert-answers-the-keyboard': async ({ page }) => {
    const inAlert = () => page.evaluate(() => !!document.activeElement?.closest('[role="alertdialog"]'));
    const fieldFocused = () => until(page, () => document.activeElement?.matches('[role="alertdialog"] input[placeholder="Name"]'));
    const closedOnRename = () => until(page, () => !document.querySelector('[role="alertdialog"]') &&
      document.activeElement?.textContent?.trim() === 'Rename');
    await page.getByText(/^Name Trip, saves 0/).waitFor();
    await tabTo(page, 'Rename');
    await page.keyboard.press('Enter');
    await page.getByRole('alertdialog', { name: 'Rename drive' }).waitFor();
    await fieldFocused();
    // Tab and Shift+Tab go round inside the alert.
    for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      expect(await inAlert(), `${key} took the focus out of the alert to ${await describeFocus(page)}`);
    }
    await page.keyboard.press('Shift+Tab');
    await fieldFocused();
    // Return in the field saves.
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Coast road');
    await page.keyboard.press('Enter');
    await page.getByText(/^Name Coast road, saves 1, cancels 0/).waitFor();
    await closedOnRename();
    // Escape cancels: from the field, from Cancel, and with the focus nowhere.
    const ways = [async () => {}, async () => { await page.keyboard.press('Tab'); await page.keyboard.press('Tab'); },
                  async () => { await page.evaluate(() => /** @type {HTMLElement} */ (document.activeElement).blur()); }];
    for (const [i, before] of ways.entries()) {
      await page.keyboard.press('Enter');
      await fieldFocused();
      await before();
      await page.keyboard.press('Escape');
      await page.getByText(new RegExp(`saves 1, cancels ${i + 1}`)).waitFor();
      await closedOnRename();
    }
  },

  'busy-control-keeps-the-focus': async ({ page }) => {
    const says = (text) => page.getByText(text).first().waitFor();
    // "Finish" is clicked by script, which moves no focus.
    const finish = async () => {
      await page.getByRole('button', { name: 'Finish' }).evaluate((b) => { b.click(); });
      await says(/, idle, /);
    };
    const disabledNow = () => page.evaluate(() => document.activeElement?.getAttribute('aria-disabled') === 'true');
    await says('Saves 0, not preserved, idle, name Trip');
    await tabTo(page, 'Save');
    await page.keyboard.press('Enter');
    await says('Saves 1, not preserved, busy, name Trip');
    await focusIs(page, 'Save');
    expect(await disabledNow(), 'the busy Save does not say it is disabled');
    // Busy, it does nothing; a second Space scrolls nothing away either.
    await page.keyboard.press('Enter');
    await page.keyboard.press(' ');
    await focusIs(page, 'Save');
    await finish();
    await focusIs(page, 'Save');
    await page.keyboard.press('Enter');
    await says('Saves 2, not preserved, busy, name Trip');
    await finish();
    // The switch: Space flips it and it stays focused while busy.
    await page.keyboard.press('Tab');
    await until(page, () => document.activeElement?.matches('input[role="switch"]'));
    await page.keyboard.press(' ');
    await says('Saves 2, preserved, busy, name Trip');
    expect(await page.evaluate(() => document.activeElement?.matches('input[role="switch"]')),
           `the busy switch lost the focus to ${await describeFocus(page)}`);
    expect(await disabledNow(), 'the busy switch does not say it is disabled');
    await page.keyboard.press(' ');
    await finish();
    expect(await page.getByRole('switch').isChecked(), 'Space on the busy switch flipped it');
    // The stepper's "+" at its end keeps the focus, disabled.
    await tabTo(page, 'Increase Climate 80');
    await page.keyboard.press('Enter');
    await says('Climate 81');
    await page.keyboard.press('Enter');
    await says('Climate 82');
    await focusIs(page, 'Increase Climate 82');
    expect(await disabledNow(), '"+" at the end does not say it is disabled');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Shift+Tab');
    await focusIs(page, 'Decrease Climate 82');
    await page.keyboard.press('Enter');
    await says('Climate 81');
  },

  'alert-default-action-gives-the-focus-back': async ({ page }) => {
    const onRename = () => until(page, () => !document.querySelector('[role="alertdialog"]') && document.activeElement?.textContent?.trim() === 'Rename')
      .catch(async () => { throw new Error(`the alert closed with the focus on ${await describeFocus(page)}, not on Rename`); });
    const finish = async () => {
      await page.getByRole('button', { name: 'Finish' }).evaluate((b) => { b.click(); });
      await page.getByText(/, idle, /).waitFor();
    };
    await page.getByText(/^Saves 0/).waitFor();
    await tabTo(page, 'Rename');
    await page.keyboard.press('Enter');
    await until(page, () => document.activeElement?.matches('[role="alertdialog"] input'));
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Coast road');
    await page.keyboard.press('Enter');
    await page.getByText(/busy, name Coast road$/).waitFor();
    await onRename();
    await finish();
    await page.keyboard.press('Enter');
    await until(page, () => document.activeElement?.matches('[role="alertdialog"] input'));
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Lake');
    await page.getByRole('alertdialog').getByRole('button', { name: 'Save' }).click();
    await page.getByText(/busy, name Lake$/).waitFor();
    await onRename();
  },

  'focus-stays-in-the-screen': async ({ page }) => {
    const inView = () => page.evaluate(() => {
      const el = document.activeElement;
      return !!el && el !== document.body && !el.closest('.navbar') && !!el.closest('.navstack-content');
    });
    await page.getByText('Drive 3', { exact: true }).waitFor();
    await tabTo(page, 'Drive 3');
    await page.keyboard.press('Enter');
    await page.getByText('Play preview video', { exact: true }).waitFor();
    await tabTo(page, 'Play preview video');
    await page.keyboard.press('Enter');
    await page.getByText(/Fetching video|Stop preview/).first().waitFor();
    expect(await inView(), `once Play was taken away the focus is on ${await describeFocus(page)}, not in the screen`);
    await page.getByRole('button', { name: 'Stop preview' }).waitFor();
    await focusIs(page, 'Stop preview');
    await page.keyboard.press('Enter');
    await focusIs(page, 'Play preview video');
    // Back, the app's and the browser's, gives the focus to the row that pushed.
    for (const back of ['app', 'browser']) {
      await tabTo(page, 'Segment 2');
      await page.keyboard.press('Enter');
      await page.getByText('Segment 2 shown', { exact: true }).waitFor();
      if (back === 'app') {
        await page.keyboard.press('Shift+Tab');
        await focusIs(page, 'Back');
        await page.keyboard.press('Enter');
      } else {
        await page.goBack();
      }
      await page.getByText('Segment 1', { exact: true }).waitFor();
      await focusIs(page, 'Segment 2');
    }
  },

  'focus-comes-back-with-the-connection': async ({ page, address }) => {
    const away = await page.context().newPage();
    try {
      const socket = await cuttableSocket(away);
      await away.goto(`${address.origin}${new URL(page.url()).pathname}?t=${address.searchParams.get('t')}`);
      await away.getByText(/^Taps \d+$/).waitFor();
      await away.waitForSelector('#announcer', { state: 'attached' });
      for (const [focus, check] of [[() => away.getByRole('button', { name: 'Count' }).focus(), () => document.activeElement?.textContent === 'Count'],
                                    [() => away.getByPlaceholder('Note').focus(), () => document.activeElement?.getAttribute('placeholder') === 'Note']]) {
        await focus();
        await socket.cut();
        await away.waitForFunction(() => document.body.classList.contains('offline'));
        // Meanwhile it waits on the "Disconnected" the page shows, which a press on the inert
        // window does not take it from.
        const onBand = () => away.evaluate(() => {
          const el = document.activeElement, r = el?.getBoundingClientRect();
          return !!el && el.textContent === 'Disconnected' && r.width > 0 && r.height > 0 && !document.getElementById('window').contains(el);
        });
        await away.waitForFunction(() => document.activeElement?.textContent === 'Disconnected', null, { timeout: CASE_TIMEOUT })
          .catch(async () => { throw new Error(`cut off, the focus is on ${await describeFocus(away)}`); });
        expect(await onBand(), 'cut off, the focus is not on the "Disconnected" the page shows');
        const b = await away.getByRole('button', { name: 'Count' }).boundingBox();
        await away.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
        expect(await onBand(), `a press on the window cut off took the focus to ${await describeFocus(away)}`);
        // Nor does Tab take it off to the page, either way.
        for (const key of ['Tab', 'Shift+Tab']) {
          await away.keyboard.press(key);
          expect(await onBand(), `${key} on the page cut off took the focus to ${await describeFocus(away)}`);
        }
        socket.restore();
        await away.waitForFunction(() => !document.body.classList.contains('offline'));
        await away.waitForFunction(check, null, { timeout: CASE_TIMEOUT }).catch(async () => {
          throw new Error(`back, the focus is on ${await describeFocus(away)}`);
        });
      }
    } finally {
      await away.close();
    }
  },

  'sheet-save-keeps-the-focus-in-the-window': async ({ page }) => {
    const inWindow = () => page.evaluate(() => {
      const el = document.activeElement;
      return el && el !== document.body && document.getElementById('window').contains(el) && el.getClientRects().length > 0
        ? (el.getAttribute('aria-label') || el.textContent || '').trim() : null;
    });
    for (const how of ['mouse', 'keyboard', 'Return']) {
      await page.getByRole('button', { name: /^(Connect|Online)$/ }).click();
      const sheet = page.getByRole('dialog', { name: 'Car Setup' });
      await sheet.waitFor();
      await sheet.getByPlaceholder('UI Token').fill(`token ${how}`);
      if (how === 'mouse') {
        await sheet.getByRole('button', { name: 'Save' }).click();
      } else if (how === 'keyboard') {
        await sheet.getByRole('button', { name: 'Save' }).focus();
        await page.keyboard.press('Enter');
      } else {
        await sheet.getByPlaceholder('UI Token').press('Enter');
      }
      await sheet.waitFor({ state: 'detached' }).catch(() => { throw new Error(`Save by the ${how} left the sheet open`); });
      await page.getByText(`Saved token ${how}`, { exact: true }).waitFor();
      await until(page, () => document.activeElement && document.activeElement !== document.body).catch(async () => {
        throw new Error(`after Save by the ${how} the focus is on ${await describeFocus(page)}`);
      });
      const focused = await inWindow();
      expect(focused !== null, `after Save by the ${how} the focus is on ${await describeFocus(page)}, not in the window`);
    }
  },

  'link-notice-holds-the-focus': async ({ page }) => {
    const notice = page.locator('.url-notice');
    for (const [name, how] of [['Text the car', 'mouse'], ['Open in Maps', 'keyboard'], ['Text the car', 'Escape']]) {
      if (how === 'mouse') {
        await page.getByRole('button', { name }).click();
      } else {
        await page.getByRole('button', { name }).focus();
        await page.keyboard.press('Enter');
      }
      await notice.waitFor();
      await until(page, () => document.activeElement?.closest('.url-notice') && document.activeElement.textContent === 'OK').catch(async () => {
        throw new Error(`the notice of ${name} did not take the focus (it is on ${await describeFocus(page)})`);
      });
      const said = await page.evaluate(() => document.getElementById(document.activeElement.getAttribute('aria-describedby'))?.textContent);
      expect(/^On the phone this opens in another app: /.test(said || ''), `the notice's OK does not say what it is about ("${said}")`);
      if (how === 'mouse') await notice.getByRole('button', { name: 'OK' }).click();
      else await page.keyboard.press(how === 'Escape' ? 'Escape' : 'Enter');
      await notice.waitFor({ state: 'detached' });
      await until(page, (n) => document.activeElement?.textContent === n, name).catch(async () => {
        throw new Error(`after the notice of ${name} (${how}) the focus is on ${await describeFocus(page)}`);
      });
    }
  },

  'search-field-lets-go-before-its-sheet': async ({ page }) => {
    const field = page.getByPlaceholder('Search all settings');
    await page.getByText("Query '', closed 0", { exact: true }).waitFor();
    await tabTo(page, 'Settings');
    await page.keyboard.press('Enter');
    await page.getByRole('dialog', { name: 'Settings' }).waitFor();
    await field.focus();
    await page.keyboard.type('Pow');
    await page.getByText("Query 'Pow', closed 0", { exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByText("Query '', closed 0", { exact: true }).waitFor();
    expect(await page.getByRole('dialog', { name: 'Settings' }).isVisible(), 'the first Escape closed the sheet');
    expect(await field.inputValue() === '' && await field.evaluate((el) => el === document.activeElement),
           `the cleared field shows "${await field.inputValue()}" and the focus is on ${await describeFocus(page)}`);
    await page.getByText('Lane Centering', { exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByText("Query '', closed 1", { exact: true }).waitFor();
    await until(page, () => !document.querySelector('[role="dialog"]') && document.activeElement?.textContent?.trim() === 'Settings');
  },

  'search-fields-clear-then-leave': async ({ page }) => {
    const focusOnPage = () => page.evaluate(() => !document.activeElement || document.activeElement === document.body);
    for (const [name, shows, left] of [['Where to?', (q) => `Where to '${q}', focused`, "Where to '', left"],
                                       ['Filter processes', (q) => `Filter '${q}'`, "Filter ''"]]) {
      const field = page.getByRole('searchbox', { name });
      await field.waitFor().catch(() => { throw new Error(`"${name}" is not a searchbox to a screen reader`); });
      await field.click();
      await page.keyboard.type('ce');
      await page.getByText(shows('ce'), { exact: true }).waitFor();
      await page.keyboard.press('Escape');
      await page.getByText(shows(''), { exact: true }).waitFor();
      expect(await field.inputValue() === '' && await field.evaluate((el) => el === document.activeElement),
             `after the first Escape "${name}" shows "${await field.inputValue()}" and the focus is on ${await describeFocus(page)}`);
      await page.keyboard.press('Escape');
      await page.getByText(left, { exact: true }).waitFor();
      await until(page, (f) => {
        const el = document.activeElement;
        return el && el !== document.body && el.querySelector(`input[placeholder="${f}"]`) && el.getClientRects().length > 0;
      }, name).catch(async () => {
        throw new Error(`the second Escape in "${name}" left the focus on ${await describeFocus(page)}, not on the field's bar`);
      });
      // A render meanwhile keeps it there; Tab goes back into the field.
      await page.keyboard.type('x');
      expect(!(await focusOnPage()) && await field.inputValue() === '', `a key after leaving "${name}" typed into it or lost the focus`);
      await page.keyboard.press('Tab');
      await until(page, (f) => document.activeElement?.getAttribute('placeholder') === f, name);
      if (name === 'Where to?') await page.getByText(shows(''), { exact: true }).waitFor();
    }
  },

  'tab-bar-is-one-stop': async ({ page }) => {
    await page.getByText('Drive shown', { exact: true }).waitFor();
    await tabTo(page, 'In Drive');
    await page.keyboard.press('Tab');
    await focusIs(page, 'Drive');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('role') === 'tab'), 'Tab does not reach the tab bar on a tab');
    // One stop: Tab leaves the bar, Shift+Tab comes back to the tab shown.
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('role') !== 'tab'),
           `a second Tab stays in the tab bar, on ${await describeFocus(page)}`);
    await page.keyboard.press('Shift+Tab');
    await focusIs(page, 'Drive');
    for (const [key, tab] of [['ArrowRight', 'Elantra'], ['ArrowRight', 'Navigate'], ['ArrowLeft', 'Elantra'], ['End', 'Tools'],
                              ['ArrowRight', 'Drive'], ['ArrowLeft', 'Tools'], ['Home', 'Drive'], ['ArrowRight', 'Elantra']]) {
      await page.keyboard.press(key);
      await page.getByText(`${tab} shown`, { exact: true }).waitFor();
      await focusIs(page, tab);
    }
    const selected = await page.getByRole('tab', { selected: true }).textContent();
    expect(selected === 'Elantra', `the tab shown says "${selected}" is selected`);
    await page.keyboard.press('Shift+Tab');
    await focusIs(page, 'In Elantra');
    await page.keyboard.press('Tab');
    await focusIs(page, 'Elantra');
  },

  'tabs-keep-their-places': async ({ page }) => {
    const tab = (name) => page.locator('nav.tabbar .tab', { hasText: name });
    const shows = (name) => page.locator('nav.tabbar .tab.on', { hasText: name }).waitFor();
    // The place of what scrolls in the tab shown: its level's list, else its scroll view.
    const place = () => page.evaluate(() => Math.round(document.querySelector('.tab-content :is(.list, .scroll)').scrollTop));
    const placeIs = async (want, what) => {
      await until(page, (w) => Math.abs(document.querySelector('.tab-content :is(.list, .scroll)').scrollTop - w) <= 1, want)
        .catch(async () => { throw new Error(`${what}: the tab is at ${await place()}, not at ${want}`); });
    };
    // The first row whose middle shows below the top of the tab's list.
    const firstInView = () => page.evaluate(() => {
      const list = document.querySelector('.tab-content .list');
      const top = list.getBoundingClientRect().top;
      const row = [...list.querySelectorAll('.row')].find((r) => { const b = r.getBoundingClientRect(); return (b.top + b.bottom) / 2 > top; });
      return row ? row.querySelector('.text')?.textContent.trim() : '';
    });
    // Scrolls what the tab shows by the wheel, and resolves to where it came to rest (a lazy list
    // laying out the rows it reaches keeps them where they show, which may move its place a little).
    const wheel = async (distance) => {
      const box = await page.locator('.tab-content').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      for (let moved = 0; moved < distance; moved += 600) await page.mouse.wheel(0, Math.min(600, distance - moved));
      await until(page, (d) => document.querySelector('.tab-content :is(.list, .scroll)').scrollTop >= d - 4, distance);
      await until(page, () => {
        const list = document.querySelector('.tab-content :is(.list, .scroll)'), top = list.getBoundingClientRect().top;
        return [...list.querySelectorAll('.row, .text')].some((r) => { const b = r.getBoundingClientRect(); return b.top <= top + 1 && b.bottom > top; });
      });
      return steady(page, () => Math.round(document.querySelector('.tab-content :is(.list, .scroll)').scrollTop));
    };
    const focusedRow = () => page.evaluate(() => {
      const row = document.activeElement?.closest('.row');
      const list = row?.closest('.list')?.getBoundingClientRect(), b = row?.getBoundingClientRect();
      return row && b.top >= list.top && b.bottom <= list.bottom ? row.textContent.trim() : null;
    });

    await page.getByText('Drive 0000', { exact: true }).waitFor();
    const drives = await wheel(30000);
    const drive = await firstInView();
    expect(/^Drive \d{4}$/.test(drive) && drive !== 'Drive 0000', `30,000 points down the drives show "${drive}" first`);

    await tab('Settings').click();
    await shows('Settings');
    await placeIs(0, 'a tab shown for the first time');
    const settings = await wheel(800);
    const setting = await firstInView();
    await page.locator('.tab-content .row').filter({ has: page.getByText(setting, { exact: true }) }).click();
    await page.getByText(`${setting} line 1`, { exact: true }).waitFor();
    const opened = await wheel(600);

    await tab('Notes').click();
    await shows('Notes');
    await placeIs(0, 'a tab shown for the first time');
    const notes = await wheel(500);

    // By the tab bar's arrows (the focus is on the tab tapped): each tab as it was left.
    await page.keyboard.press('ArrowLeft');
    await shows('Settings');
    await page.getByText(`${setting} line 1`, { exact: true }).waitFor();
    await placeIs(opened, `the page the settings tab had open`);
    await page.keyboard.press('ArrowLeft');
    await shows('Drives');
    await placeIs(drives, 'the drives, back by the arrows');
    expect(await firstInView() === drive, `back by the arrows the drives show "${await firstInView()}" first, where they showed "${drive}"`);
    await tab('Notes').click();
    await placeIs(notes, 'the notes, back by a tap');
    await tab('Settings').click();
    await page.getByRole('button', { name: 'Back' }).click();
    await page.getByText(`${setting} line 1`, { exact: true }).waitFor({ state: 'detached' });
    await placeIs(settings, 'the settings list, back from its page');

    // The row the keyboard was on stays the tab's: Shift+Tab from the bar returns to it.
    await tab('Drives').click();
    await placeIs(drives, 'the drives, back by a tap');
    await page.keyboard.press('Shift+Tab');
    const entered = await focusedRow();
    expect(entered !== null, `Shift+Tab from the tab bar lands on ${await describeFocus(page)}, not a row in view`);
    await page.keyboard.press('ArrowDown');
    await until(page, (was) => {
      const row = document.activeElement?.closest('.row');
      return row && row.textContent.trim() !== was;
    }, entered);
    const left = await focusedRow();
    await tab('Notes').click();
    await shows('Notes');
    await tab('Drives').click();
    await shows('Drives');
    await page.keyboard.press('Shift+Tab');
    const back = await focusedRow();
    expect(back === left, `Shift+Tab from the tab bar lands on "${back}", where the keyboard left "${left}"`);
  },

  'sheet-holds-the-keyboard': async ({ page }) => {
    await page.getByText(/^Name Trip/).waitFor();
    await tabTo(page, 'Filters');
    await page.keyboard.press('Enter');
    await page.getByRole('dialog', { name: 'Filters' }).waitFor();
    await until(page, () => document.activeElement?.matches('[role="dialog"]'));
    // The eleven buttons behind the sheet are out of reach.
    const reached = new Set();
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      const where = await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));
      expect(where, `Tab left the sheet for ${await describeFocus(page)}`);
      reached.add(await describeFocus(page));
    }
    expect(reached.size >= 3, `Tab reached only ${[...reached].join(', ')} in the sheet`);
    await page.keyboard.press('Escape');
    await page.getByText(/filters 1$/).waitFor();
    await until(page, () => !document.querySelector('[role="dialog"]') && document.activeElement?.textContent?.trim() === 'Filters');
    // Closed from its own button, it gives the focus back too.
    await page.keyboard.press('Enter');
    await page.getByRole('dialog', { name: 'Filters' }).waitFor();
    await tabTo(page, 'Done');
    await page.keyboard.press('Enter');
    await until(page, () => !document.querySelector('[role="dialog"]') && document.activeElement?.textContent?.trim() === 'Filters');
  },

  'row-menu-gives-the-focus-back': async ({ page }) => {
    const focusIs = (name) => until(page, (n) => {
      const el = document.activeElement;
      return el && (el.getAttribute('aria-label') || el.textContent || '').trim() === n;
    }, name);
    await page.getByText('Chose nothing', { exact: true }).waitFor();
    await tabTo(page, 'More');
    await page.keyboard.press('Enter');
    await page.getByRole('menu', { name: 'More' }).waitFor();
    await focusIs('Preserve');
    expect(await page.getByRole('menuitem').count() === 2, `the menu has ${await page.getByRole('menuitem').count()} items`);
    await page.keyboard.press('ArrowDown');
    await focusIs('Delete');
    await page.keyboard.press('ArrowDown');
    await focusIs('Preserve');
    await page.keyboard.press('Escape');
    await until(page, () => !document.querySelector('details.menu[open]'));
    await focusIs('More');
    // Chosen from the keyboard, the item is done and the focus is back on the menu's button.
    await page.keyboard.press('Enter');
    await focusIs('Preserve');
    await page.keyboard.press('ArrowUp');
    await focusIs('Delete');
    await page.keyboard.press('Enter');
    await page.getByText('Chose Delete', { exact: true }).waitFor();
    await focusIs('More');
  },

  'swipe-actions-answer-the-keyboard': async ({ page }) => {
    const pin = page.getByRole('button', { name: 'Pin' });
    const remove = page.getByRole('button', { name: 'Delete' });
    const focusIs = (name) => until(page, (n) => (document.activeElement?.textContent || '').trim() === n, name)
      .catch(async () => { throw new Error(`the focus is on ${await describeFocus(page)}, not on "${name}"`); });
    await page.getByText('Opened 0, pinned 0', { exact: true }).waitFor();
    await page.keyboard.press('Tab');
    await until(page, () => document.activeElement?.matches('.row.has-swipe'))
      .catch(async () => { throw new Error(`the first Tab reached ${await describeFocus(page)}, not the row`); });
    expect(await pin.isVisible() && await remove.isVisible(), 'the row the keyboard is on shows its swipe actions');
    await page.keyboard.press('Tab');
    await focusIs('Pin');
    await page.keyboard.press('Enter');
    await page.getByText('Opened 0, pinned 1', { exact: true }).waitFor();
    await page.keyboard.press('Tab');
    await focusIs('Open');
    await page.keyboard.press('Tab');
    await focusIs('Delete');
    expect(await remove.isVisible(), 'the trailing action shows while it has the focus');
    // A press of the pointer elsewhere: the actions go, as for a row the pointer never swiped.
    await page.getByText('Opened 0, pinned 1', { exact: true }).click();
    expect(!(await pin.isVisible()) && !(await remove.isVisible()), 'a pointer press puts the swipe actions away');
    // Back into the row from below, its actions come out again.
    await page.keyboard.press('Shift+Tab');
    await focusIs('Open');
    await page.keyboard.press('Tab');
    await focusIs('Delete');
    await page.keyboard.press('Enter');
    await page.getByText('Deleted', { exact: true }).waitFor();
  },

  'reader-hears-titles-states-and-names': async ({ page }) => {
    await page.getByText('Filter All', { exact: true }).waitFor();
    const tree = await axTree(page);
    const named = (role, name) => tree.find((n) => n.role === role && n.name === name);
    // (A section's title shows in capitals, which the browser reads into its name.)
    for (const title of ['STEERING', 'DETAILS']) expect(named('heading', title), `the section title "${title}" is a heading`);
    expect(named('button', 'Edit'), 'a button in a section\'s title stays a button');
    expect(tree.some((n) => n.role === 'button' && /^Automatic\s*Selected$/.test(n.name)) && named('button', 'Force offroad'),
           `the chosen row says the symbol the app named (${tree.filter((n) => n.role === 'button').map((n) => n.name).join(', ')})`);
    const symbols = tree.filter((n) => n.role === 'image' && /magnifying|line 3|checkmark/.test(n.name));
    expect(!symbols.length, `no symbol is read by its name where text, a field or the app names it (${symbols.map((n) => n.name).join(', ')})`);
    expect(named('textbox', 'Where to?'), 'the search field is named by its placeholder');
    const filter = tree.find((n) => n.name === 'Filter' && (n.role === 'DisclosureTriangle' || n.role === 'button'));
    expect(filter, `the menu shown as a symbol is named as the app names it (${tree.filter((n) => n.role === 'DisclosureTriangle').map((n) => n.name).join(', ')})`);
    const report = named('link', 'Share');
    expect(report && report.disabled, `the share link not ready is a disabled link (${JSON.stringify(report)})`);
    const gauges = tree.filter((n) => n.name === 'Windows').map((n) => n.role);
    expect(gauges.join() === 'meter', `the named gauge is read once, as a meter (${gauges.join(', ')})`);
    const details = named('button', 'Analysis details');
    expect(details && details.expanded === false, `the closed disclosure says so (${JSON.stringify(details)})`);
    await page.getByRole('button', { name: 'Analysis details' }).focus();
    await page.keyboard.press('Enter');
    await page.getByText('Fit passed', { exact: true }).waitFor();
    const opened = (await axTree(page)).find((n) => n.role === 'button' && n.name === 'Analysis details');
    expect(opened && opened.expanded === true, `the open disclosure says so (${JSON.stringify(opened)})`);
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim() === 'Analysis details'), 'the disclosure keeps the focus');
    // A live map, a stop of Tab for its arrows, is named; its pin is read, its route line is not.
    await page.getByRole('tab', { name: 'Second' }).click();
    await page.locator('.lmap.leaflet-container path').first().waitFor();
    const onMap = await axTree(page);
    expect(onMap.some((n) => n.role === 'group' && n.name === 'Map'), 'the live map is a group named "Map"');
    expect(onMap.some((n) => n.name === 'Blue Bottle Cafe'), 'the map\'s pin is read');
    const unnamed = onMap.filter((n) => n.role === 'image' && !n.name);
    expect(!unnamed.length, `${unnamed.length} picture(s) with no name on the map (its lines)`);
  },

  'focus-stays-where-the-view-changes': async ({ page }) => {
    await page.getByText('Went 0', { exact: true }).waitFor();
    await tabTo(page, 'Blue Bottle Cafe');
    await page.keyboard.press('Enter');
    await page.getByText('Blue Bottle Cafe, 3 min', { exact: true }).waitFor();
    await focusIs(page, 'Go');
    await page.keyboard.press('Enter');
    await page.getByText('Went 1', { exact: true }).waitFor();
    await page.keyboard.press('Tab');
    await focusIs(page, 'Cancel route');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Blue Bottle Cafe' }).waitFor();
    await focusIs(page, 'Blue Bottle Cafe');
    // The second tab brings a bar above the tab bar, the first takes it away.
    await tabTo(page, 'First');
    await page.keyboard.press('ArrowRight');
    await page.getByText('Bar of the second tab', { exact: true }).waitFor();
    await focusIs(page, 'Second');
    await page.keyboard.press('ArrowLeft');
    await page.getByText('Went 1', { exact: true }).waitFor();
    await focusIs(page, 'First');
  },

  'targets-are-a-finger-wide': async ({ page }) => {
    await page.getByRole('button', { name: 'Preserve' }).waitFor();
    const small = await smallTargets(page);
    expect(small.length === 0, `targets smaller than 24 x 24: ${small.join(', ')}`);
    await page.getByText('Segment 1', { exact: true }).click();
    await page.getByText('Segment 1 shown', { exact: true }).waitFor();
    const pushed = await smallTargets(page);
    expect(pushed.length === 0, `targets smaller than 24 x 24 on the pushed level: ${pushed.join(', ')}`);
  },

  'tab-closes-a-menu': async ({ page }) => {
    const open = () => page.evaluate(() => !!document.querySelector('details.menu[open]'));
    await page.getByText('Filter All', { exact: true }).waitFor();
    await tabTo(page, 'After the menu');
    for (const [key, after] of [['Tab', 'After the menu'], ['Shift+Tab', 'Analysis details']]) {
      await page.keyboard.press('Shift+Tab');
      await until(page, () => document.activeElement?.matches('details.menu > summary'));
      await page.keyboard.press('Enter');
      await focusIs(page, 'Installed');
      await page.keyboard.press(key);
      await focusIs(page, after);
      expect(!(await open()), `${key} left the menu open`);
    }
    // A view's context menu, opened with the keyboard's menu key on the view.
    const contextOpen = () => page.evaluate(() => !!document.querySelector('details.ctx-menu[open]'));
    await tabTo(page, 'Event tile');
    for (const [key, after] of [['Escape', 'Event tile'], ['Tab', 'After the tile']]) {
      await page.keyboard.press('Shift+F10');
      await focusIs(page, 'Delete event');
      await page.keyboard.press(key);
      await focusIs(page, after);
      expect(!(await contextOpen()), `${key} left the context menu open`);
    }
    await page.keyboard.press('Shift+Tab');
    await focusIs(page, 'Event tile');
    await page.keyboard.press('ContextMenu');
    await focusIs(page, 'Delete event');
    await page.keyboard.press('Enter');
    await page.getByText('Deleted events 1', { exact: true }).waitFor();
  },

  'browser-back-answers-an-alert': async ({ page }) => {
    const title = (text) => until(page, (t) => [...document.querySelectorAll('.navbar-title, .large-title')].some((el) => el.textContent === t), text);
    await page.getByText('Details', { exact: true }).click();
    await page.getByText('Drive 3 shown', { exact: true }).waitFor();
    await page.goBack();
    await title('Trip to the lake');
    await page.getByRole('button', { name: 'Rename' }).click();
    await page.getByRole('alertdialog').waitFor();
    await page.goBack();
    await page.getByText(/saves 0, cancels 1/).waitFor();
    await until(page, () => !document.querySelector('[role="alertdialog"]'));
    expect(new URL(page.url()).pathname.startsWith('/case/'), `Back left the app for ${page.url()}`);
    // Forward still brings back what Back took away before the alert.
    await page.goForward();
    await page.getByText('Drive 3 shown', { exact: true }).waitFor();
  },

  // ----- Controls' rules -----

  'link-notices-show-one-at-a-time': async ({ page }) => {
    for (let i = 0; i < 3; i++) {
      await page.getByRole('button', { name: 'Text the car' }).click();
      // Each tap's notice arrives in its turn: it is the one not marked yet.
      await until(page, () => [...document.querySelectorAll('.url-notice')].some((n) => !n.hasAttribute('data-seen')));
      await page.evaluate(() => { for (const n of document.querySelectorAll('.url-notice')) n.setAttribute('data-seen', ''); });
      const shown = await page.locator('.url-notice').count();
      expect(shown === 1, `${shown} notices show after ${i + 1} taps`);
    }
    await page.locator('.url-notice').getByRole('button', { name: 'OK' }).click();
    expect(await page.locator('.url-notice').count() === 0, 'OK left a notice');
  },

  // ----- Long texts and long lists -----

  'narrow-figures-shrink-to-their-line': async ({ page }) => {
    await page.locator('[data-ax="segments"]').waitFor();
    await page.evaluate(() => document.fonts.ready);
    const fits = (name) => page.locator(`[data-ax="${name}"]`).evaluate((el) => {
      const texts = [...el.querySelectorAll('.text')];
      return { cut: texts.some((t) => t.scrollWidth > t.clientWidth + 1 || t.scrollHeight > t.clientHeight + 1),
               wide: el.getBoundingClientRect().width, inner: Math.max(...texts.map((t) => t.getBoundingClientRect().right)) - el.getBoundingClientRect().left };
    });
    for (const name of ['stacked', 'alone']) {
      const f = await fits(name);
      expect(!f.cut && f.inner <= f.wide + 1, `the ${name} figure is cut or overflows (${Math.round(f.inner)} of ${Math.round(f.wide)} px)`);
    }
    // The lines each segment's title takes: the distinct tops of its text's boxes.
    const lines = await page.locator('[data-ax="segments"] .segment').evaluateAll((segs) => segs.map((s) => {
      const range = document.createRange();
      range.selectNodeContents(s);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    }));
    expect(lines.length === 3 && lines.every((n) => n === 1), `the segments' titles take ${lines.join(', ')} lines`);
  },

  'long-label-and-value-keep-to-their-lines': async ({ page }) => {
    const long = page.locator('[data-ax="long"]');
    await long.waitFor();
    const measure = () => long.evaluate((el) => {
      const row = el.getBoundingClientRect(), value = el.querySelector('.value').getBoundingClientRect();
      const title = el.querySelector('.control-title');
      return { height: row.height, valueShare: value.width / row.width, titleCut: title.scrollHeight > title.clientHeight + 1 };
    });
    let m = await measure();
    expect(m.height <= 120, `the long row is ${Math.round(m.height)} px high`);
    expect(m.valueShare >= 0.4, `the value has ${Math.round(m.valueShare * 100)} % of the row`);
    expect(m.titleCut, 'the label is cut to its lines');
    const short = await page.locator('[data-ax="short"]').evaluate((el) => el.getBoundingClientRect().height);
    expect(short <= 30, `the short row is ${Math.round(short)} px high`);
    // Each one's fourth line ends with "…": its last glyph is inked only about its baseline, as
    // an ellipsis's dots are (a letter or digit reaches well above them).
    for (const part of ['.control-title', '.value > .text']) {
      const ending = await lastGlyphHeight(page, long.locator(part), 4);
      expect(ending < 0.3, `the ${part === '.control-title' ? 'label' : 'value'}'s fourth line ends in a glyph ${ending.toFixed(2)} em high, not "…"`);
    }
    // A tap shows it whole, a render keeps it so, another tap cuts it again.
    await long.click();
    await until(page, () => document.querySelector('[data-ax="long"]').getBoundingClientRect().height > 600);
    await page.getByRole('button', { name: 'Count 0' }).click();
    await page.getByRole('button', { name: 'Count 1' }).waitFor();
    m = await measure();
    expect(m.height > 600 && !m.titleCut, `after a render the opened row is ${Math.round(m.height)} px high`);
    await long.click();
    await until(page, () => document.querySelector('[data-ax="long"]').getBoundingClientRect().height <= 120);
    // From the keyboard: the cut row is a stop of Tab, a collapsed button to a screen reader;
    // Enter shows it whole, a render keeps its focus, Space cuts it again. The short row, whole
    // already, is no stop.
    await page.getByRole('button', { name: 'Count 1' }).focus();
    await page.keyboard.press('Shift+Tab');
    const stop = await page.evaluate(() => document.activeElement?.getAttribute('data-ax') || document.activeElement?.tagName);
    expect(stop === 'long', `Shift+Tab from the button below goes to ${stop}, not past the short row to the long one`);
    expect(await long.getAttribute('role') === 'button' && await long.getAttribute('aria-expanded') === 'false',
           `the cut row is a collapsed button (${await long.getAttribute('role')}, ${await long.getAttribute('aria-expanded')})`);
    await page.keyboard.press('Enter');
    await until(page, () => document.querySelector('[data-ax="long"]').getBoundingClientRect().height > 600);
    expect(await long.getAttribute('aria-expanded') === 'true', 'the row shown whole says it is expanded');
    await page.getByRole('button', { name: 'Count 1' }).evaluate((b) => { b.click(); });
    await page.getByRole('button', { name: 'Count 2' }).waitFor();
    expect(await long.evaluate((el) => document.activeElement === el), 'a render leaves the focus on the row');
    await page.keyboard.press(' ');
    await until(page, () => document.querySelector('[data-ax="long"]').getBoundingClientRect().height <= 120);
    expect(await long.getAttribute('aria-expanded') === 'false', 'the row cut again says it is collapsed');
  },

  'long-list-keeps-its-place-on-reload': async ({ page }) => {
    await page.getByText('Drive 0000', { exact: true }).waitFor();
    const left = await scrollPastTheMiddle(page);
    await page.reload();
    await until(page, () => document.body.dataset.shown !== undefined);
    await until(page, `(${firstRowInView})() === ${JSON.stringify(left)}`).catch(async () => {
      throw new Error(`the reloaded page shows ${JSON.stringify(await page.evaluate(`(${firstRowInView})()`))} first, not ${left}`);
    });
  },

  'long-list-keeps-its-place-on-back': async ({ page }) => {
    const title = (text) => until(page, (t) => [...document.querySelectorAll('.navbar-title, .large-title')].some((el) => el.textContent === t), text);
    await page.getByText('Drive 0000', { exact: true }).waitFor();
    const elements = () => page.evaluate(() => document.querySelectorAll('#window *').length);
    let held = await elements();
    expect(held < 1500, `the page holds ${held} elements for a list of 2,000 rows`);
    const left = await scrollPastTheMiddle(page);
    held = await elements();
    expect(held < 1500, `the page holds ${held} elements in the middle of the list`);
    for (const back of ['app', 'browser']) {
      await page.getByText(left, { exact: true }).click();
      await page.getByText(`${left} shown`, { exact: true }).waitFor();
      if (back === 'app') await page.getByRole('button', { name: 'Back' }).click();
      else await page.goBack();
      await title('Drives');
      await until(page, `(${firstRowInView})() === ${JSON.stringify(left)}`).catch(async () => {
        throw new Error(`${back} Back lands at ${JSON.stringify(await page.evaluate(`(${firstRowInView})()`))}, not at ${left}`);
      });
    }
    // From the keyboard: Enter on the row takes the focus into the screen it opens, and Back
    // (the app's, pressed with Enter, and the browser's) gives it back to the row.
    const focusedText = () => page.evaluate(() => {
      const el = document.activeElement;
      return el && el !== document.body ? `${el.closest('.navstack[data-depth]') ? 'pushed' : 'root'}: ${el.tagName} ${el.textContent.slice(0, 40)}` : 'nothing';
    });
    for (const back of ['app', 'browser']) {
      await page.getByText(left, { exact: true }).evaluate((el) => el.closest('a, button, [tabindex]').focus());
      await page.keyboard.press('Enter');
      await page.getByText(`${left} shown`, { exact: true }).waitFor();
      const inside = await focusedText();
      expect(inside.startsWith('pushed: '), `after Enter on the row the focus is on ${inside}, not in the screen it opened`);
      if (back === 'app') {
        await page.keyboard.press('Shift+Tab');
        expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')) === 'Back', 'Shift+Tab reaches Back');
        await page.keyboard.press('Enter');
      } else {
        await page.goBack();
      }
      await title('Drives');
      await until(page, (name) => {
        const el = document.activeElement;
        return el && el.closest('.row') && !el.querySelector('.row') && el.textContent.includes(name);
      }, left).catch(async () => {
        throw new Error(`after ${back} Back from the keyboard the focus is on ${await focusedText()}, not on ${left}`);
      });
    }
    // The end is there too.
    await page.evaluate(() => { const l = document.querySelector('.list'); l.scrollTop = l.scrollHeight; });
    await page.getByText('Drive 1999', { exact: true }).waitFor();
  },

  'row-double-clicked-opens-once': async ({ page }) => {
    const depth = () => page.evaluate(() => ({ stack: Number(document.querySelector('.navstack')?.getAttribute('data-depth') || 0),
                                               history: history.state?.depth ?? 0 }));
    await page.getByText('Drive 0003', { exact: true }).waitFor();
    for (const how of ['mouse', 'keyboard']) {
      if (how === 'mouse') {
        await page.getByText('Drive 0003', { exact: true }).dblclick();
      } else {
        await page.getByText('Drive 0003', { exact: true }).evaluate((el) => el.closest('button').focus());
        await page.keyboard.press('Enter');
        await page.keyboard.press('Enter');
      }
      await page.getByText('Drive 0003 shown', { exact: true }).waitFor();
      // Back comes after both presses on the socket: a second push would still stand above the list.
      await page.getByRole('button', { name: 'Back' }).click();
      await until(page, () => !document.querySelector('.navstack[data-depth]') && !(history.state?.depth > 0)).catch(async () => {
        throw new Error(`a double ${how === 'mouse' ? 'click' : 'Enter'} on the row pushed more than once: ${JSON.stringify(await depth())} after one Back`);
      });
      await page.getByText('Drive 0003', { exact: true }).waitFor();
    }
  },

  'scroll-reported-after-a-push-counts': async ({ page }) => {
    await page.getByText('Drive 0003', { exact: true }).waitFor();
    // The page's timers held: the scroll's report waits while a push and the Back come (the list
    // is built anew) and the list scrolls again; only then do the timers run.
    await page.evaluate(() => {
      const real = window.setTimeout, held = [];
      window.setTimeout = (fn, ms, ...args) => {
        if (!(ms > 0)) return real(fn, ms, ...args);
        held.push(() => fn(...args));
        return 1e9 + held.length;
      };
      window.releaseTimers = () => { window.setTimeout = real; for (const run of held.splice(0)) run(); };
      document.querySelector('.list').scrollTop = 3000;
    });
    await page.getByText('Drive 0003', { exact: true }).click();
    await page.getByText('Drive 0003 shown', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Back' }).click();
    await page.getByText('Drive 0003', { exact: true }).waitFor();
    await page.evaluate(() => { const l = document.querySelector('.list'); l.scrollTop = l.scrollHeight; });
    // The scroll event comes with the next frame.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await page.evaluate(() => { window.releaseTimers(); });
    await page.getByText('Drive 1999', { exact: true }).waitFor();
  },

  'long-list-walked-by-the-keyboard': async ({ page }) => {
    await walkTheList(page, 300, { tabs: 299 });
  },

  'removed-row-leaves-the-focus-in-view': async ({ page }) => {
    // Where the focus is: the drive of its row, and whether it shows inside the list's view.
    const focusNow = () => page.evaluate(() => {
      const el = document.activeElement, list = document.querySelector('.list');
      const b = el.getBoundingClientRect(), v = list.getBoundingClientRect(), y = b.top + b.height / 2;
      const drive = /Drive (\d{4})/.exec(el.closest('.row')?.textContent || '');
      return { drive: drive ? Number(drive[1]) : null, shown: list.contains(el) && b.height > 0 && y >= v.top && y <= v.bottom };
    });
    // A row in the middle, whose place the next drive takes; the last, whose place goes with it.
    for (const [share, removed, next] of [[0.5, null, 'the next'], [1, 299, 'a drive in view']]) {
      await page.evaluate((s) => { const l = document.querySelector('.list'); l.scrollTop = (l.scrollHeight - l.clientHeight) * s; }, share);
      const drive = removed ?? await until(page, () => {
        const list = document.querySelector('.list'), v = list.getBoundingClientRect();
        const row = [...list.querySelectorAll('.lazy-item')].find((r) => { const b = r.getBoundingClientRect(); return b.top > v.top + v.height / 3 && b.bottom < v.bottom; });
        const n = row && /Drive (\d{4})/.exec(row.textContent);
        return n ? Number(n[1]) : null;
      }).then((h) => h.jsonValue());
      const remove = page.getByRole('button', { name: `Remove ${String(drive).padStart(4, '0')}`, exact: true });
      await remove.focus();
      await page.keyboard.press('Enter');
      await remove.waitFor({ state: 'detached' });
      const after = await until(page, () => document.activeElement && document.activeElement !== document.body).then(focusNow);
      expect(after.shown && (removed !== null ? after.drive !== null : after.drive === drive + 1),
             `after Remove on drive ${drive} the focus is on ${after.drive === null ? await describeFocus(page) : `drive ${after.drive}`}` +
             `${after.shown ? '' : ', out of view'}, not on ${next} in view`);
    }
  },

  'longer-list-walked-by-the-keyboard': async ({ page }) => {
    await walkTheList(page, 2000, { tabs: 60, arrows: 40 });
    const held = await page.evaluate(() => document.querySelectorAll('#window *').length);
    expect(held < 1500, `walked, the page holds ${held} elements for a list of 2,000 rows`);
  },

  'pages-show-their-own-rows': async ({ page, address }) => {
    const other = await page.context().newPage();
    other.setDefaultTimeout(CASE_TIMEOUT);
    try {
      await other.goto(`${address.origin}${new URL(page.url()).pathname}?t=${address.searchParams.get('t')}`);
      await other.waitForSelector('#announcer', { state: 'attached' });
      // The drives whose rows stand in the list's view, and whether one of `numbers` is built.
      const inView = (p) => p.evaluate(() => {
        const list = document.querySelector('.list'), v = list.getBoundingClientRect();
        return [...list.querySelectorAll('.lazy-item')].filter((r) => { const b = r.getBoundingClientRect(); return b.bottom > v.top + 1 && b.top < v.bottom - 1; })
          .map((r) => +r.textContent.match(/Drive (\d{4})/)[1]);
      });
      const built = (p, re) => until(p, (source) => [...document.querySelectorAll('.lazy-item')].some((r) => new RegExp(source).test(r.textContent)), re.source)
        .catch(async () => { throw new Error(`${p === page ? 'the first' : 'the second'} page never built a row of ${re} (it shows ${(await inView(p)).join(', ')})`); });
      const scrollTo = (p, share) => p.evaluate((s) => { const l = document.querySelector('.list'); l.scrollTop = l.scrollHeight * s; }, share);
      const shows = async (p, who, low, high) => {
        const rows = await inView(p);
        expect(rows.length >= 5 && rows.every((n) => n >= low && n <= high),
               `${who} shows ${rows.length ? `drives ${rows[0]} to ${rows[rows.length - 1]}` : 'no row'} in its view, not its own place`);
      };
      await built(page, /Drive 0000/);
      await built(other, /Drive 0000/);
      // The first page in the middle of the list, the second at a place of its own.
      await scrollTo(page, 0.6);
      await built(page, /Drive 12\d\d/);
      await scrollTo(other, 0.2);
      await built(other, /Drive 04\d\d/);
      // Once the first page has the render the second one's place made, it still shows its own.
      await built(page, /Drive 04\d\d/);
      await shows(page, 'the first page', 1100, 1300);
      await shows(other, 'the second page', 300, 500);
      // The first scrolls on: once the second has the render that made, it keeps its rows.
      await page.evaluate(() => { document.querySelector('.list').scrollTop += 9000; });
      await built(page, /Drive 1[3-4]\d\d/);
      await built(other, /Drive 1[3-4]\d\d/);
      await shows(other, 'the second page', 300, 500);
      await shows(page, 'the first page', 1200, 1500);
    } finally {
      if (!other.isClosed()) await other.close();
    }
  },

  'disabled-control-does-nothing': async ({ page }) => {
    let downloads = 0;
    page.on('download', () => downloads++);
    // As a person would: each disabled control clicked (forced past the browser's own refusal
    // where it has one), then the enabled one.
    for (const name of ['Disabled button', 'Disabled share', 'Disabled menu', 'Share in a disabled stack'])
      await page.getByText(name, { exact: true }).click({ force: true });
    await page.getByText('Tap target in a disabled stack', { exact: true }).click({ force: true });
    await page.getByRole('button', { name: 'Enabled button' }).click();
    // Events reach the app in order: once the enabled tap shows, every earlier one was heard.
    await page.getByText('Enabled taps 1', { exact: true }).waitFor();
    expect(await page.getByText('Disabled taps 0', { exact: true }).isVisible(), 'a disabled control reached the app');
    expect(await page.locator('details.menu[open]').count() === 0, 'a disabled menu opened');
    expect(await page.getByText('Menu item', { exact: true }).isHidden(), 'a disabled menu shows its items');
    expect(downloads === 0, `a disabled share link handed over ${downloads} file(s)`);
    expect(await page.locator('a.share[href]').count() === 0, 'a disabled share link has an address to follow');
  },

  'failed-action-keeps-the-page': async ({ page }) => {
    let sockets = 0;
    page.on('websocket', () => sockets++);
    const toggle = page.getByRole('switch', { name: 'Throwing switch' });
    await toggle.click();
    await page.getByRole('button', { name: 'Count' }).click();
    await page.getByText('Taps 1', { exact: true }).waitFor();
    expect(!await toggle.isChecked(), 'the switch shows a value the app does not hold');
    expect(sockets === 0, `the page opened ${sockets} new socket(s) after the failed action`);
  },

  'submitted-field-shows-the-apps-value': async ({ page }) => {
    const field = page.getByPlaceholder('Port');
    await until(page, () => document.querySelector('input[placeholder="Port"]').value === '5599');
    await field.click();
    await field.press('End');
    await page.keyboard.type('abc');
    await field.press('Enter');
    // The app put the stored port back: the field shows it, though it keeps the caret.
    await until(page, () => document.querySelector('input[placeholder="Port"]').value === '5599');
    await page.getByText('Stored 5599', { exact: true }).waitFor();
    // Typing again is the person's again, under the renders it causes.
    await page.keyboard.type('1');
    await page.getByText('Stored 5599', { exact: true }).waitFor();
    await until(page, () => document.querySelector('input[placeholder="Port"]').value === '55991');
    await field.press('Enter');
    await page.getByText('Stored 55991', { exact: true }).waitFor();
  },

  'keep-screen-on-holds-the-wake-lock': async ({ page }) => {
    // The page's own requests, recorded around the browser's: the sentinels it was given.
    await page.addInitScript(() => {
      const request = navigator.wakeLock.request.bind(navigator.wakeLock);
      window.__sentinels = [];
      navigator.wakeLock.request = (type) => request(type).then((s) => { window.__sentinels.push(s); return s; });
    });
    await page.reload();
    const held = () => page.evaluate(() => document.body.getAttribute('data-wake-lock') === 'held');
    const toggle = page.getByRole('switch', { name: 'Keep Screen On' });
    await toggle.waitFor();
    expect(!(await held()), 'the screen is kept on before the app asks');
    await toggle.click();
    await until(page, () => document.body.getAttribute('data-wake-lock') === 'held');
    // The page hides: the browser lets the lock go, and the hidden page asks for none.
    const hidden = await page.evaluate(async () => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
      const asked = window.__sentinels.length;
      await window.__sentinels[asked - 1].release();
      return { asked, after: window.__sentinels.length, held: document.body.hasAttribute('data-wake-lock') };
    });
    expect(hidden.after === hidden.asked && !hidden.held, `a hidden page holds the lock (${JSON.stringify(hidden)})`);
    // It shows again: the lock is taken again.
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await until(page, (n) => window.__sentinels.length === n + 1 && document.body.getAttribute('data-wake-lock') === 'held',
                hidden.asked);
    // The app no longer keeps the screen on: the lock is let go.
    await toggle.click();
    await until(page, () => !document.body.hasAttribute('data-wake-lock') && window.__sentinels.every((s) => s.released));
  },

  'narrow-window-keeps-words-whole': async ({ page }) => {
    // Where each word of the window's texts lies, as the page draws it: a word laid on two lines
    // (not at a hyphen, and not one longer than the window's line less its margins), a word a box
    // around it clips (cut, with an ellipsis or not), a text's part that runs past the window's
    // edge (where nothing around it clips it), a text cut without an ellipsis, a text that runs
    // out of the shape drawn behind it (a pill's capsule); the smallest size a chart's text is
    // drawn at; and the wordmark's drawn size.
    const look = () => page.evaluate(() => {
      const win = document.getElementById('window'), edge = win.getBoundingClientRect().right, line = win.clientWidth - 64;
      const broken = [], cut = [], past = [], bare = [], outside = [];
      const walker = document.createTreeWalker(win, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const el = n.parentElement;
        if (!el.getClientRects().length || el.closest('svg')) continue;
        let clip = Infinity, clipBottom = Infinity;
        for (let a = el; a && a !== win; a = a.parentElement) {
          if (getComputedStyle(a).overflowX === 'visible') continue;
          clip = Math.min(clip, a.getBoundingClientRect().right);
          clipBottom = Math.min(clipBottom, a.getBoundingClientRect().bottom);
        }
        for (const word of n.textContent.matchAll(/\S+/g)) {
          const range = document.createRange();
          range.setStart(n, word.index);
          range.setEnd(n, word.index + word[0].length);
          const rects = [...range.getClientRects()].filter((r) => r.width > 0);
          const width = rects.reduce((w, r) => w + r.width, 0);
          if (new Set(rects.map((r) => Math.round(r.top))).size > 1 && !word[0].includes('-') && width <= line) broken.push(word[0]);
          else if (rects.some((r) => r.right > clip + 1 && r.top < clipBottom - 1)) cut.push(word[0]);
          if (rects.some((r) => Math.min(r.right, clip) > edge + 0.5)) past.push(word[0]);
        }
        const s = getComputedStyle(el);
        if (el.scrollWidth > el.clientWidth + 0.5 && !(s.textOverflow === 'ellipsis' && s.overflowX !== 'visible')) bare.push(n.textContent);
        const shape = el.closest('.decor'), own = el.getBoundingClientRect();
        if (shape && win.contains(shape)) {
          const r = shape.getBoundingClientRect();
          if (own.left < r.left - 0.5 || own.right > r.right + 0.5) outside.push(n.textContent);
        }
      }
      const mark = document.querySelector('[data-ax="wordmark"] img, img[src*="wordmark"]');
      const box = mark ? mark.getBoundingClientRect() : { width: 0, height: 0 };
      const drawn = [...win.querySelectorAll('svg.chart text')].map((t) => {
        const m = t.getScreenCTM();
        return parseFloat(getComputedStyle(t).fontSize) * Math.hypot(m.a, m.b);
      });
      return { broken, cut, past, bare, outside, chartText: Math.min(...drawn), mark: { width: box.width, height: box.height } };
    });
    // The command-line options of the note laid on two lines (one longer than the note's line may
    // break) when it is laid out at every width from 100 to 360 px, each with the widths it is.
    const splitOptions = () => page.evaluate(() => {
      const note = document.querySelector('[data-ax="options-note"]');
      /** @type {Map<string, number[]>} */
      const breaks = new Map();
      for (let width = 100; width <= 360; width++) {
        note.style.width = `${width}px`;
        const walker = document.createTreeWalker(note, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          for (const m of n.textContent.matchAll(/(?<=^|\s)--?[A-Za-z]\S*/g)) {
            const range = document.createRange();
            range.setStart(n, m.index);
            range.setEnd(n, m.index + m[0].length);
            const rects = [...range.getClientRects()].filter((r) => r.width > 0);
            const wide = rects.reduce((w, r) => w + r.width, 0);
            if (new Set(rects.map((r) => Math.round(r.top))).size > 1 && wide <= width) breaks.set(m[0], [...(breaks.get(m[0]) ?? []), width]);
          }
        }
      }
      note.style.width = '';
      return [...breaks].map(([option, widths]) => `${option} at ${widths.length} widths from ${widths[0]} px`);
    });
    // The texts held to a number of lines that show all their words; the search field's hint, and
    // whether the browser draws it cut without "…" (a focused field's hint is drawn clipped,
    // whatever its style says) or past the field's room.
    const wholeClamped = () => page.evaluate(() => [...document.querySelectorAll('#window [style*="line-clamp"]')]
      .filter((el) => el.scrollHeight <= el.clientHeight + 1 && el.scrollWidth <= el.clientWidth + 1).map((el) => el.textContent));
    const hint = () => page.evaluate(() => {
      const field = document.querySelector('#window input[aria-label="Search for your home address"]');
      const s = getComputedStyle(field), drawn = getComputedStyle(field, '::placeholder');
      const measure = document.createElement('canvas').getContext('2d');
      measure.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
      const room = field.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
      const over = measure.measureText(field.placeholder).width > room + 0.5;
      return { text: field.placeholder, over, clipped: over && (drawn.textOverflow !== 'ellipsis' || document.activeElement === field) };
    });
    await page.locator('img[src*="wordmark"]').waitFor();
    await page.waitForFunction(() => document.querySelector('img[src*="wordmark"]').complete);
    await page.evaluate(() => document.fonts.ready);
    const split = await splitOptions();
    expect(!split.length, `command-line options laid on two lines: ${split.join(', ')}`);
    const field = page.getByRole('searchbox', { name: 'Search for your home address' });
    // A phone's window: every short text keeps its line whole, nothing is cut.
    let h = await hint();
    expect(h.text === 'Search for your home address' && !h.over, `at the phone's width the hint reads "${h.text}"`);
    const clampedWhole = await wholeClamped();
    expect(clampedWhole.includes('Morning commute to the office'), `at the phone's width the held title is cut (${clampedWhole})`);
    let l = await look();
    expect(!l.broken.length && !l.past.length, `at the phone's width words break (${l.broken}) or run past the edge (${l.past})`);
    expect(!l.outside.length, `at the phone's width texts run out of their shapes: ${l.outside.join(', ')}`);
    const whole = await page.evaluate(() => ['Online', 'Connecting', '18°C outside', 'Unlocked', 'Stale'].filter((t) => {
      const el = [...document.querySelectorAll('#window .text')].find((e) => e.textContent === t);
      return !el || el.scrollWidth > el.clientWidth + 0.5;
    }));
    expect(!whole.length, `at the phone's width these are cut: ${whole}`);
    // 200 % of a phone's 430 points.
    await page.setViewportSize({ width: 215, height: 426 });
    await until(page, () => document.getElementById('window').getBoundingClientRect().width <= 215);
    l = await look();
    expect(!l.broken.length, `words broken inside themselves: ${l.broken.join(', ')}`);
    expect(!l.cut.length, `words cut: ${l.cut.join(', ')}`);
    expect(l.chartText >= 7, `a chart's text is drawn at ${l.chartText.toFixed(1)} px`);
    expect(!l.past.length, `texts running past the window's edge: ${l.past.join(', ')}`);
    expect(!l.bare.length, `texts cut without an ellipsis: ${l.bare.join(', ')}`);
    expect(!l.outside.length, `texts running out of their shapes: ${l.outside.join(', ')}`);
    // A short pill beside a long state keeps its word: the state has lines to give.
    const stale = await page.evaluate(() => {
      const el = [...document.querySelectorAll('#window .text')].find((e) => e.textContent === 'Stale');
      return el && el.scrollWidth <= el.clientWidth + 0.5 && el.getBoundingClientRect().width > 0;
    });
    expect(stale, 'the short pill beside a long state is cut');
    expect(l.mark.height >= 16, `the wordmark is drawn ${l.mark.width.toFixed(0)} x ${l.mark.height.toFixed(0)}, too small to read`);
    // A text held to a number of lines that the phone shows whole wraps onto more before a word
    // of it is cut: a list row's title held to one line keeps all its words.
    const stillWhole = await wholeClamped();
    const shortened = clampedWhole.filter((t) => !stillWhole.includes(t));
    expect(!shortened.length, `texts the phone shows whole lose words: ${shortened.join(', ')}`);
    // The hint too long for its field ends in "…" where it is cut, the field focused or not.
    for (const focused of [false, true]) {
      if (focused) await field.focus();
      h = await hint();
      expect(h.text.endsWith('…') && !h.over && !h.clipped, `${focused ? 'focused' : 'unfocused'}, the hint reads "${h.text}"` +
        `${h.clipped ? ', clipped without "…"' : ''}`);
    }
    // Back at a phone's width, the hint is whole again.
    await page.setViewportSize({ width: 393, height: 852 });
    await until(page, () => document.querySelector('#window input[aria-label="Search for your home address"]').placeholder ===
      'Search for your home address');
  },

  'narrow-window-keeps-the-bar-in-view': async ({ page }) => {
    const bar = () => page.evaluate(() => {
      const edge = document.getElementById('window').getBoundingClientRect().right;
      const items = [...document.querySelectorAll('.navbar-row button')].map((b) => {
        const r = b.getBoundingClientRect();
        const title = b.querySelector('.title, .text, .back > span') || b;
        return { name: b.textContent.trim(), left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width,
                 html: b.outerHTML.slice(0, 160), cut: title.scrollWidth > title.clientWidth + 0.5 };
      });
      return { edge, items, sideways: document.documentElement.scrollWidth > window.innerWidth + 1 };
    });
    await page.getByText('Logs', { exact: true }).click();
    await page.getByText('Logs shown', { exact: true }).waitFor();
    let b = await bar();
    expect(b.items.length === 4 && b.items.every((i) => !i.cut), `at the phone's width a bar item is cut: ${JSON.stringify(b.items)}`);
    // 200 % of a phone's 430 points.
    await page.setViewportSize({ width: 215, height: 426 });
    await until(page, () => document.getElementById('window').getBoundingClientRect().width <= 215);
    b = await bar();
    expect(!b.sideways, 'the page scrolls sideways');
    // The items wrap onto lines of their own where they do not fit one: none over another.
    for (const [k, one] of b.items.entries()) {
      for (const other of b.items.slice(k + 1)) {
        const apart = one.right <= other.left + 0.5 || other.right <= one.left + 0.5 || one.bottom <= other.top + 0.5 ||
          other.bottom <= one.top + 0.5;
        expect(apart, `"${one.name}" lies over "${other.name}"`);
      }
    }
    for (const i of b.items) {
      expect(i.left >= -0.5 && i.right <= b.edge + 0.5, `"${i.name}" runs past the window's edge (${i.left.toFixed(0)} to ${i.right.toFixed(0)} of ${b.edge.toFixed(0)})`);
      expect(i.width >= 24, `"${i.name}" is squeezed to ${i.width.toFixed(0)} points`);
      expect(!i.cut, `"${i.name}" is cut: ${i.html}`);
    }
    const title = await page.locator('.navbar-title').evaluate((t) => ({ text: t.textContent, cut: t.scrollWidth > t.clientWidth + 0.5 }));
    expect(title.text === 'Logs' && !title.cut, `the bar's title is cut (${JSON.stringify(title)})`);
    // By keyboard: each item is a stop of Tab, its ring inside the window.
    for (const name of ['Back', 'Close the Model Server', 'Share', 'Add Model File']) {
      await tabTo(page, name);
      const ring = await page.evaluate(() => {
        const r = document.activeElement.getBoundingClientRect();
        return { left: r.left, right: r.right, edge: document.getElementById('window').getBoundingClientRect().right };
      });
      expect(ring.left >= -0.5 && ring.right <= ring.edge + 0.5, `"${name}" has the focus outside the window (${ring.left} to ${ring.right})`);
    }
  },

  'navigation-subtitle-keeps-one-line': async ({ page }) => {
    const line = await page.locator('.navbar-subtitle').evaluate((el) => {
      const r = el.getBoundingClientRect();
      return { height: r.height, lineHeight: parseFloat(getComputedStyle(el).fontSize) * 1.6, right: r.right,
               edge: document.getElementById('window').getBoundingClientRect().right, cut: el.scrollWidth > el.clientWidth,
               ellipsis: getComputedStyle(el).textOverflow };
    });
    expect(line.height > 0 && line.height <= line.lineHeight, `the subtitle is ${line.height} px tall, more than a line`);
    expect(line.right <= line.edge + 1, `the subtitle reaches past the window (${line.right} of ${line.edge})`);
    expect(line.cut && line.ellipsis === 'ellipsis', 'the subtitle is cut with an ellipsis');
  },

  'map-without-tiles-follows-the-scheme': async ({ page }) => {
    // Leaflet's own style sheet (which comes with the page script) gives every map its light grey.
    await page.locator('.lmap.leaflet-container').waitFor();
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      // What shows through to the map's ground, from the map's element out.
      const ground = await page.locator('.lmap').evaluate((el) => {
        for (let e = el; e; e = e.parentElement) {
          const c = getComputedStyle(e).backgroundColor.match(/[\d.]+/g).map(Number);
          if (c.length < 4 || c[3] > 0) return c.slice(0, 3);
        }
        return [255, 255, 255];
      });
      const lum = luminance(ground);
      expect(scheme === 'dark' ? lum < 0.05 : lum > 0.5, `in ${scheme} mode the map's ground is rgb(${ground})`);
      const { failing } = await audit(page);
      expect(failing.length === 0, `in ${scheme} mode: ${failing.join('; ')}`);
    }
  },

  'progress-bar-keeps-its-track-in-dark-mode': async ({ page }) => {
    // The bar is drawn by the page's style, not by the browser's own control, whose track would
    // be chosen to contrast with the tint (white under red in dark mode).
    const look = () => page.locator('progress').evaluate((el) => ({
      appearance: getComputedStyle(el).appearance,
      track: getComputedStyle(el).backgroundColor,
    }));
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      const c = await look();
      expect(c.appearance === 'none', `in ${scheme} mode the browser draws the bar itself (${c.appearance})`);
      const [r, g, b, a] = c.track.match(/[\d.]+/g).map(Number);
      expect(r === 120 && g === 120 && b === 128 && a > 0 && a < 0.5, `in ${scheme} mode the track is ${c.track}, not the system fill`);
    }
  },
};

// Walks a list of `count` drives by the keys as a person does: Tab from its first row through
// `tabs` rows, the arrows through `arrows` more, End, Home, Shift+Tab; each row the focus reaches
// is laid out, in the list's view and says where it stands among all `count`.
async function walkTheList(page, count, { tabs, arrows = 5 }) {
  await page.getByText('Drive 0000', { exact: true }).waitFor();
  const focused = () => page.evaluate(() => {
    const el = document.activeElement, row = el?.closest('.row');
    if (!row) return { where: el && el !== document.body ? el.tagName : 'the page itself' };
    const list = row.closest('.list').getBoundingClientRect(), box = row.getBoundingClientRect();
    return { at: +row.getAttribute('aria-posinset'), of: +row.getAttribute('aria-setsize'), name: row.textContent.match(/Drive \d{4}/)?.[0],
             seen: box.top >= list.top - 1 && box.bottom <= list.bottom + 1 };
  });
  // Presses `key` and waits for the focus on the row at `at`, in view.
  const press = async (key, at) => {
    await page.keyboard.press(key);
    await until(page, (want) => {
      const row = document.activeElement?.closest('.row');
      if (!row || +row.getAttribute('aria-posinset') !== want) return false;
      const list = row.closest('.list').getBoundingClientRect(), box = row.getBoundingClientRect();
      return box.top >= list.top - 1 && box.bottom <= list.bottom + 1;
    }, at).catch(async () => {
      throw new Error(`${key} toward row ${at} of ${count} left the focus on ${JSON.stringify(await focused())}`);
    });
    const f = await focused();
    expect(f.of === count && f.name === `Drive ${String(at - 1).padStart(4, '0')}`,
           `the row ${at} the focus reached says ${JSON.stringify(f)}`);
  };
  await page.keyboard.press('Tab');
  await until(page, () => document.activeElement?.closest('.row')?.getAttribute('aria-posinset') === '1');
  let at = 1;
  for (let i = 0; i < tabs; i++) await press('Tab', ++at);
  for (let i = 0; i < arrows && at < count; i++) await press('ArrowDown', ++at);
  await press('ArrowUp', --at);
  await press('End', at = count);
  await press('ArrowDown', count);
  await press('ArrowUp', at = count - 1);
  await press('Home', at = 1);
  await press('ArrowUp', 1);
  await press('End', at = count);
  for (let i = 0; i < 3; i++) await press('Shift+Tab', --at);
}

// Waits for the focus on the control named `name` (its label, else its text).
function focusIs(page, name) {
  return until(page, (n) => (document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent || '').trim() === n, name)
    .catch(async () => { throw new Error(`the focus is on ${await describeFocus(page)}, not on "${name}"`); });
}

// In the page: the text of the first row of the window's list whose middle is in its view.
function firstRowInView() {
  const list = document.querySelector('.list');
  if (!list) return '';
  const top = list.getBoundingClientRect().top;
  const row = [...list.querySelectorAll('.row')].find((r) => { const b = r.getBoundingClientRect(); return (b.top + b.bottom) / 2 > top; });
  const name = row && row.querySelector('.text');
  return name ? name.textContent : '';
}

// Scrolls the window's list of 2,000 drives past its middle; resolves to the first row in view.
async function scrollPastTheMiddle(page) {
  await page.evaluate(() => { const l = document.querySelector('.list'); l.scrollTop = l.scrollHeight * 0.6; });
  await until(page, `/^Drive 1[1-3]\\d\\d$/.test((${firstRowInView})())`);
  return page.evaluate(`(${firstRowInView})()`);
}

// Presses Tab until the focus is on the control named `name` (its label, else its text).
async function tabTo(page, name) {
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate((n) => {
      const el = document.activeElement;
      return !!el && (el.getAttribute('aria-label') || el.textContent || '').trim() === n;
    }, name)) return;
  }
  throw new Error(`40 presses of Tab never reached "${name}" (the focus is on ${await describeFocus(page)})`);
}

// What a screen reader is given: the browser's accessibility tree, as { role, name, expanded,
// disabled } for each node it does not leave out.
// Where the focus is, in words.
function describeFocus(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'the page itself';
    return `${el.tagName.toLowerCase()} "${(el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.textContent || '').trim().slice(0, 40)}"`;
  });
}

// Fails when the accessibility engine finds a serious or critical violation in what `page` shows.
async function accessible(page, when) {
  if (page.isClosed()) return;
  const found = (await audit(page)).failing;
  expect(found.length === 0, `${when}, the accessibility engine finds ${found.length} violation(s): ${found.slice(0, 6).join('; ')}`);
}

// Presses a slider's thumb (in the middle of its track) and slides it to `share` of the track
// without letting go; resolves to the value the slider shows.
async function slideWithoutLetting(page, slider, share) {
  const box = await slider.boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width / 2, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * share, y, { steps: 8 });
  const value = +(await slider.inputValue());
  expect(value > 60, `the slider moved under the pointer (it shows ${value})`);
  return value;
}

// Runs in the page: how the chips of the view named `name` are arranged ("row", "column" or
// what was seen), and whether they lie inside the box around the view.
function shownArrangement(name) {
  const view = document.querySelector(`[data-ax="${name}"]`);
  const chips = [...view.querySelectorAll('.label')].filter((el) => el.getClientRects().length)
    .map((el) => el.getBoundingClientRect());
  const right = view.parentElement.getBoundingClientRect().right;
  const inside = chips.every((c) => c.right <= right + 1);
  if (chips.length !== 3) return { kind: `${chips.length} chips`, inside };
  if (chips.every((c) => Math.abs(c.top - chips[0].top) <= 1)) return { kind: 'row', inside };
  if (chips.every((c) => Math.abs(c.left - chips[0].left) <= 1) && chips[1].top > chips[0].top && chips[2].top > chips[1].top)
    return { kind: 'column', inside };
  return { kind: chips.map((c) => `(${c.left}, ${c.top})`).join(' '), inside };
}

// How high (in ems of its font) the ink of the last glyph on line `line` of the text `locator`
// holds is: the rightmost run of inked columns (the last half em of ink) in that line's band of a
// screenshot, measured from its lowest to its highest inked row.
async function lastGlyphHeight(page, locator, line) {
  const band = await locator.evaluate((el, n) => {
    const r = el.getBoundingClientRect(), s = getComputedStyle(el);
    const height = parseFloat(s.lineHeight) || parseFloat(s.fontSize) * 1.3;
    return { x: r.left, y: r.top + (n - 1) * height, width: r.width, height, em: parseFloat(s.fontSize) };
  }, line);
  const pixel = decodePng(await page.screenshot({ clip: band }));
  const w = Math.floor(band.width), h = Math.floor(band.height);
  const ground = luminance(pixel(0, 0));
  const inked = (x, y) => Math.abs(luminance(pixel(x, y)) - ground) > 0.15;
  let right = -1;
  for (let x = w - 1; x >= 0 && right < 0; x--) for (let y = 0; y < h; y++) if (inked(x, y)) { right = x; break; }
  if (right < 0) return 0;
  let top = h, bottom = -1;
  for (let x = Math.max(0, Math.round(right - band.em / 2)); x <= right; x++)
    for (let y = 0; y < h; y++) if (inked(x, y)) { top = Math.min(top, y); bottom = Math.max(bottom, y); }
  return (bottom - top + 1) / band.em;
}


// The tick a window that renders again and again shows now.
async function ticks(page) {
  return +(await page.getByText(/^Tick \d+$/).textContent()).slice(5);
}

async function main() {
  const [galleryExe, filter] = process.argv.slice(2);
  let all = JSON.parse(execFileSync(galleryExe, ['--cases'], { encoding: 'utf8' }));
  const unexpected = [];
  if (!filter) {
    for (const c of all) if (!cases[c.name]) unexpected.push(`${c.name} has no steps in behaviour-conformance.js`);
    for (const name of Object.keys(cases))
      if (!all.some((c) => c.name === name)) unexpected.push(`${name} has steps but is no case of the gallery`);
    for (const name of expectedFailures)
      if (!all.some((c) => c.name === name)) unexpected.push(`${name} is listed in expectedFailures but is no case`);
  }
  if (filter) all = all.filter((c) => c.name.includes(filter));
  const gallery = spawn(galleryExe, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => gallery.on('exit', (code, signal) => resolve({ code, signal })));
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-chromium-'));
  let context;
  let passed = 0, failed = 0;
  try {
    const address = new URL(await firstLine(gallery.stdout, 'the gallery'));
    if (address.hostname !== '127.0.0.1') throw new Error(`the gallery is not on loopback: ${address}`);
    context = await launch(userDataDir, phone);
    await giveAxe(context);
    for (const testCase of all) {
      const steps = cases[testCase.name];
      if (!steps) continue;
      // A page of its own per case, at the phone's size, so no case sees another's state.
      const page = await context.newPage();
      page.setDefaultTimeout(CASE_TIMEOUT);
      let problem = null;
      try {
        await page.goto(`${address.origin}${testCase.path}?t=${address.searchParams.get('t')}`);
        await page.waitForSelector('#window > *', { state: 'attached' });
        // A tap counts once the page shows a render of its socket (the first one makes the page's
        // live region); one made on the window the page was served with is dropped.
        await page.waitForSelector('#announcer', { state: 'attached' });
        await accessible(page, 'as it first shows');
        await steps({ page, address });
        await accessible(page, 'after its steps');
      } catch (e) {
        // The error's first line, and for a wait that timed out what it waited for.
        const lines = (e && e.message ? e.message : String(e)).replace(/\u001b\[\d+m/g, '').split('\n');
        const waited = lines.find((l) => /^\s*- waiting for /.test(l));
        problem = lines[0] + (waited ? ` (${waited.trim().slice(2)})` : '');
      } finally {
        await page.close();
      }
      const known = expectedFailures.has(testCase.name);
      if (!problem) {
        passed++;
        if (known) {
          unexpected.push(`${testCase.name} passes now: take it off expectedFailures`);
          console.log(`pass  ${testCase.name} (listed as an expected failure)`);
        } else {
          console.log(`pass  ${testCase.name}`);
        }
      } else {
        failed++;
        console.log(`${known ? 'xfail' : 'FAIL '} ${testCase.name} (${testCase.does}): ${problem}`);
        if (!known) unexpected.push(`${testCase.name}: ${problem}`);
      }
    }
  } finally {
    if (context) await context.close();
    gallery.kill('SIGTERM');
    await exited;
    fs.rmSync(userDataDir, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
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
