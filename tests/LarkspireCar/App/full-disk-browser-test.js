// larkspire-car on a full disk, in Chromium against the fakes: set up with room (the device
// connected, the car server set up), then the disk fills and every screen that saves is used:
// the connection sheet, the Navigation sheet, Home on Navigate, the Elantra setup sheet, the
// model server's settings, an import and a model's Get. Each says, where it was asked, that
// nothing was saved (in the app's words), and shows nothing as saved that was not.
// The app's folders lie on a small tmpfs mounted in a mount namespace of the test's own (root,
// as in CI); without one the test says why and passes as skipped. Screenshots, light and dark,
// go to OUT_DIR.
// Usage: node full-disk-browser-test.js LARKSPIRE_CAR FAKE_ZAVOD FAKE_CAR_SERVER NAV_PEERS MODEL_STORE WIDGETS OUT_DIR
'use strict';
const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const { check, run, screenshots, until } = require('../../support/browser');
const { startWorld } = require('../../support/screens');

const [appExe, zavodExe, carServerExe, peersExe, modelStoreExe, widgetsExe, outDir] = process.argv.slice(2);

// Runs this script again in a mount namespace of its own, where it may mount a file system that
// nothing outside sees; none when the machine does not allow it.
function inOwnMountNamespace() {
  if (process.env.LARKSPIRE_FULL_DISK_INNER) return true;
  const probe = spawnSync('unshare', ['-m', 'true']);
  if (probe.status !== 0) {
    console.log('skipped: no mount namespace of its own here (needs root): ' + String(probe.stderr).trim());
    process.exit(0);
  }
  const inner = spawnSync('unshare', ['-m', '--propagation', 'private', process.execPath, __filename, ...process.argv.slice(2)],
                          { stdio: 'inherit', env: { ...process.env, LARKSPIRE_FULL_DISK_INNER: '1' } });
  process.exit(inner.status ?? 1);
}

// Takes all the room left on the file system of `folder`.
function fill(folder) {
  const fd = fs.openSync(path.join(folder, '.filler'), 'a');
  for (const size of [1 << 20, 4096, 1]) {
    const block = Buffer.alloc(size, 120);
    for (;;) {
      try {
        fs.writeSync(fd, block);
      } catch (e) {
        if (e.code !== 'ENOSPC') throw e;
        break;
      }
    }
  }
  fs.closeSync(fd);
}

const noRoom = /^There is no room left on this computer's disk to save /;

async function main() {
  inOwnMountNamespace();
  fs.mkdirSync(outDir, { recursive: true });
  for (const width of [393, 430]) {
    console.log(`# ${width} points wide`);
    if (!await useScreens(width)) return;
  }
}

// Uses every saving screen at `width` on a disk of its own; false when no disk can be mounted.
async function useScreens(width) {
  const disk = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-full-disk-'));
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64m,mode=0700', 'tmpfs', disk]);
  } catch (e) {
    console.log('skipped: cannot mount a small file system to fill: ' + e.message.split('\n')[0]);
    return false;
  }
  fs.mkdirSync(path.join(disk, 'tmp'));
  // The app's folders and its temporary files on the small disk; the browser's profile elsewhere.
  const env = { XDG_CONFIG_HOME: path.join(disk, 'config'), XDG_DATA_HOME: path.join(disk, 'data'),
                XDG_CACHE_HOME: path.join(disk, 'cache'), TMPDIR: path.join(disk, 'tmp') };
  const exes = { app: appExe, zavod: zavodExe, carServer: carServerExe, peers: peersExe, modelStore: modelStoreExe, widgets: widgetsExe };
  const world = await startWorld(exes, { viewport: { width, height: 852 }, name: 'full-disk', env });
  try {
    const { page } = world;
    const shoot = (name) => screenshots(page, path.join(outDir, `full-disk-${width}.png`), name);
    const dialog = page.getByRole('dialog');
    const alert = page.getByRole('alertdialog');
    // An alert titled `title` says `sentence`; shot as `shot`, then let go.
    const alertSays = async (title, sentence, shot) => {
      await alert.getByText(title, { exact: true }).waitFor();
      check(await alert.getByText(sentence, { exact: true }).isVisible(), `"${title}" says: ${sentence}`);
      await shoot(shot);
      await alert.getByRole('button', { name: 'OK' }).click();
      await alert.waitFor({ state: 'detached' });
    };
    fill(disk);
    check(fs.statfsSync(disk).bavail === 0, 'the disk is full');

    // The connection sheet: a new token is not kept, and the sheet says so.
    await page.locator('nav.tabbar').getByRole('tab', { name: 'Drive', exact: true }).click();
    await page.getByRole('button', { name: /^Connection: / }).click();
    await dialog.getByPlaceholder('API token (saved)').fill('a-new-token');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.getByText('There is no room left on this computer\'s disk to save the connection.', { exact: true }).waitFor();
    check(await dialog.getByPlaceholder('API token (saved)').inputValue() === 'a-new-token',
          'the token that was not kept stays in its field');
    await shoot('connection');
    await dialog.getByRole('button', { name: 'Done' }).click();
    await dialog.waitFor({ state: 'detached' });

    // Share phone location: a switch that was not kept flips back, an alert says why.
    const share = page.getByRole('switch', { name: /Share phone location/ });
    await share.click();
    await alertSays('Couldn\'t Save Setting',
                    'There is no room left on this computer\'s disk to save the Share phone location setting.', 'share-location');
    await until(async () => !(await share.isChecked()), 'Share phone location is back off');

    // The Navigation sheet: neither the address nor the relay token shows as saved.
    await page.locator('nav.tabbar').getByRole('tab', { name: 'Navigate', exact: true }).click();
    await page.getByRole('button', { name: 'Routing settings' }).click();
    await dialog.getByText('Routing server').waitFor();
    await dialog.getByPlaceholder('Relay token').fill('relay-secret');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.getByText(noRoom).waitFor();
    check(await dialog.getByPlaceholder('Relay token (saved)').count() === 0, 'the relay token does not show as saved');
    check(await dialog.getByText('Saved', { exact: true }).count() === 0, 'the sheet does not say Saved');
    // Spoken directions: the switch stays as it was and the sheet says why.
    const spoken = dialog.getByRole('switch', { name: 'Spoken directions' });
    const spokenBefore = await spoken.isChecked();
    await spoken.click();
    await dialog.getByText('There is no room left on this computer\'s disk to save the spoken directions setting.',
                           { exact: true }).waitFor();
    await until(async () => await spoken.isChecked() === spokenBefore, 'spoken directions stay as they were');
    await shoot('navigation-sheet');
    await dialog.getByRole('button', { name: 'Done' }).click();
    await dialog.waitFor({ state: 'detached' });

    // Home on Navigate: the place is not set, an alert says why.
    await page.getByRole('button', { name: /^Home/ }).first().click();
    await page.getByPlaceholder('Search for your Home address').fill('Ferry');
    await page.getByText('Ferry Building', { exact: true }).first().click();
    await alertSays('Couldn\'t Save', 'There is no room left on this computer\'s disk to save your Home place.', 'saved-place');
    check(await page.getByRole('button', { name: /^Home/ }).first().getByText('Set', { exact: true }).isVisible(),
          'Home still reads Set');

    // The Elantra setup sheet stays open and says why.
    await page.locator('nav.tabbar').getByRole('tab', { name: 'Elantra', exact: true }).click();
    await page.locator('[data-ax="elantra-status-pill"]').click();
    await dialog.getByText('Elantra Setup').waitFor();
    await dialog.getByPlaceholder('Head Unit SMS Number').fill('+1 555 0199');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.getByText('There is no room left on this computer\'s disk to save the car server\'s setup.').waitFor();
    check(await dialog.getByText('Elantra Setup').isVisible(), 'the setup sheet stays open');
    await shoot('elantra-setup');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });

    // The model server's settings: a switch that was not kept flips back, an alert says why.
    await page.locator('nav.tabbar').getByRole('tab', { name: 'Drive', exact: true }).click();
    await page.getByText(/^Torvane · /).first().click();
    const cover = page.locator('section.sheet.cover');
    await cover.getByRole('tab', { name: 'Settings', exact: true }).click();
    const keepScreenOn = cover.getByRole('switch', { name: 'Keep Screen On' });
    const before = await keepScreenOn.isChecked();
    await keepScreenOn.click();
    await alertSays('Couldn\'t Save Setting', 'There is no room left on this computer\'s disk to save the Keep Screen On setting.',
                    'modelserver-settings');
    await until(async () => await keepScreenOn.isChecked() === before, 'the switch is back as it was');
    const available = await cover.getByText('Available', { exact: true }).locator('..').textContent();
    check(/0 bytes/.test(available), 'the storage shows 0 bytes available: ' + available);

    // An import: the file is not added, and the alert says why in the app's words.
    await cover.getByRole('tab', { name: 'Models', exact: true }).click();
    await cover.getByText(/ Free$/).waitFor();
    check(/· 0 bytes Free$/.test(await cover.getByText(/ Free$/).textContent()), 'the models list shows 0 bytes free');
    const picked = fs.mkdtempSync(path.join(os.tmpdir(), 'larkspire-full-disk-model-'));
    fs.writeFileSync(path.join(picked, 'tuned.onnx'), Buffer.alloc(256 * 1024, 1));
    await cover.getByRole('button', { name: 'Add Model File' }).click();
    await page.locator('input[type=file]').setInputFiles(path.join(picked, 'tuned.onnx'));
    await alertSays('Couldn\'t Add File', 'There is no room left on this computer\'s disk to save the file.', 'import');
    fs.rmSync(picked, { recursive: true, force: true });

    // A Get finds no room for its model: the row says so with the free space the list's foot
    // gives, one figure on the screen, and offers no Retry while the model does not fit.
    await cover.getByRole('button', { name: 'Get', exact: true }).first().click();
    const failed = cover.locator('.row', { hasText: ' are free.' }).first();
    await failed.waitFor({ timeout: 30000 });
    const onRow = /, and (.+?) are free\./.exec(await failed.textContent())?.[1];
    const onFoot = /Prepared · (.+) Free$/.exec(await cover.getByText(/ Free$/).textContent())?.[1];
    check(onRow !== undefined && onRow === onFoot, `one free space on the screen: the row's ${onRow}, the foot's ${onFoot}`);
    check(await failed.getByRole('button', { name: 'Retry' }).count() === 0, 'no Retry while the model does not fit');
    await shoot('get-no-room');
  } finally {
    await world.close();
    spawnSync('umount', ['-l', disk]);
    fs.rmSync(disk, { recursive: true, force: true });
  }
  return true;
}

run(main);
