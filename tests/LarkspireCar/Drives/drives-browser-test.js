// The Drives tab in Chromium, over the fake zavod's sample drives: the list, a drive's screen,
// rename, the preserve star, a segment's screen and its preview clip playing. Screenshots at
// phone width in light and dark.
// Usage: node drives-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD SCREENSHOT_PATH
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const { startApp, startFakeZavod, connectDevice, check, until, run } = require('../../support/browser');
const { axTree } = require('../../support/accessibility');

const [appExe, fakeExe, screenshot] = process.argv.slice(2);
const shot = (name) => screenshot.replace(/\.png$/, '-' + name + '.png');

async function main() {
  // A two-second H.264 clip, made now.
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-drives-clip-'));
  const clip = path.join(work, 'clip.mp4');
  const made = spawnSync('/usr/bin/ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc=size=320x200:rate=15:duration=2', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', clip]);
  check(made.status === 0, 'ffmpeg makes a test clip');

  const fake = await startFakeZavod(fakeExe, { token: 'drives-token', env: { ...process.env, FAKE_ZAVOD_CLIP: clip } });
  let session;
  try {
    session = await startApp(appExe, { name: 'drives' });
    const { page } = session;
    await connectDevice(page, fake.host, fake.token);

    await page.locator('nav.tabbar .tab', { hasText: 'Drives' }).click();
    await page.getByText('Coast road').waitFor();
    const rows = await page.locator('#window').innerText();
    check(rows.indexOf('12.4 km') < rows.indexOf('Coast road') && rows.indexOf('Coast road') < rows.indexOf('Thu, Dec 10'),
          'the drives are listed newest first');
    check(/12\.4 km/.test(rows) && /≈ 3 min · 3 segments/.test(rows), 'a covered drive shows its statistics, the others an estimate');
    await page.screenshot({ path: shot('list') });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: shot('list-dark') });
    await page.emulateMedia({ colorScheme: 'light' });

    await page.getByText('12.4 km').first().click();
    await page.getByText('Segments (4)').waitFor();
    check(true, 'a drive opens on its screen with its four segments');
    // The sizes come with the drive's details, which may still be on their way.
    const sizes = page.getByText('Preview video: 36 MB · full cameras: 2.4 GB');
    check(await sizes.waitFor({ timeout: 30000 }).then(() => true, () => false), 'the summary reads the recording\'s sizes');
    await page.screenshot({ path: shot('drive'), fullPage: true });

    await page.getByRole('button', { name: /Name/ }).click();
    const field = page.getByPlaceholder('Name');
    await field.fill('  Morning run ');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Renamed').waitFor();
    await page.getByText('Morning run').first().waitFor();
    check(true, 'rename: the toast says so and the drive carries its new name');

    await page.getByRole('button', { name: 'Preserve', exact: true }).first().click();
    await page.getByRole('button', { name: 'Stop preserving' }).waitFor();
    check(true, 'the star preserves the drive and turns into "Stop preserving"');

    await page.getByText('Segment 1', { exact: true }).click();
    await page.getByText('Gaps in gps').waitFor();
    check(await page.getByText('Some samples were missing, so these are estimates.').isVisible(), 'the segment\'s log summary shows');
    await page.getByRole('button', { name: /Play preview video/ }).click();
    await page.getByText('Fetching video from the zavod…').waitFor();
    check(true, 'the clip is fetched while the device prepares it');
    const video = page.locator('video[data-playing]');
    await video.waitFor();
    await page.waitForFunction(() => {
      const v = document.querySelector('video[data-playing]');
      return v && v.getAttribute('data-playing') === '1' && !v.paused && v.currentTime > 0.2;
    }, null, { timeout: 30000 });
    check(true, 'the preview clip plays in the page');
    // The video stands 8 points in from its row's edges on every side.
    const insets = await video.evaluate((v) => {
      const row = v.closest('.row').getBoundingClientRect(), box = v.getBoundingClientRect();
      return [box.top - row.top, row.right - box.right, row.bottom - box.bottom, box.left - row.left].map((d) => Math.round(d * 2) / 2);
    });
    check(insets.every((d) => d === 8), `the video row has insets of 8 points (${insets.join(', ')})`);
    await page.screenshot({ path: shot('segment') });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: shot('segment-dark') });

    // Pausing in the page reaches the player: the page keeps it paused.
    await video.evaluate((v) => v.pause());
    await page.waitForFunction(() => document.querySelector('video[data-playing]').getAttribute('data-playing') === '0');
    check(true, 'pausing the video pauses the player');
    await page.emulateMedia({ colorScheme: 'light' });

    // A drive the statistics leave out has the "Drive stats" menu, whose items say which of them
    // is in effect once the device has taken one: as a screen reader hears the menu opened.
    for (let depth = 0; depth < 2; ++depth) await page.locator('header.navbar button.back').last().click();
    await page.getByText('Coast road').first().click();
    const menu = page.locator('summary', { hasText: 'Drive stats' });
    await menu.waitFor();
    const items = async () => (await axTree(page)).filter((n) => /^menuitem/.test(n.role) && / in stats$/.test(n.name))
      .map((n) => `${n.name}${n.checked === 'true' ? ' (in effect)' : ''}`).join(', ');
    await menu.click();
    check(await items() === 'Ignore in stats, Include in stats', `before any change the menu says neither is in effect (${await items()})`);
    await page.getByRole('menuitem', { name: 'Ignore in stats' }).click();
    await page.getByText('Drive excluded from stats').waitFor();
    await menu.click();
    await until(async () => await items() === 'Ignore in stats (in effect), Include in stats', 'the menu to say the drive is ignored',
                { detail: items });
    await page.screenshot({ path: shot('stats-menu') });
    await page.getByRole('menuitem', { name: 'Include in stats' }).click();
    await page.getByText('Drive included in stats').waitFor();
    await menu.click();
    await until(async () => await items() === 'Ignore in stats, Include in stats (in effect)', 'the menu to say the drive is included',
                { detail: items });
    check(true, 'the Drive stats menu says which of its choices the device took last');
  } finally {
    if (session) await session.close();
    fake.proc.kill('SIGTERM');
    fs.rmSync(work, { recursive: true, force: true });
  }
}

run(main);
