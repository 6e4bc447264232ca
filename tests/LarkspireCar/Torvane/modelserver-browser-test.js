// The model server inside larkspire-car, in Chromium at phone width, against the model stores
// played on loopback by fake-model-store: the catalogue, a download with its progress, the model
// used by the server, an .onnx file uploaded and imported, a text file named .onnx refused with
// its reason, a delete after confirming, a 10 second
// benchmark and its verdict, the log growing, and the port and processor in Settings.
// Screenshots of the five screens, light and dark, go to OUT_DIR.
// Usage: node modelserver-browser-test.js LARKSPIRE_CAR FAKE_MODEL_STORE MODEL_SCRIPT OUT_DIR
'use strict';
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const { startProgram, startApp, swipeRow, screenshots, check, run } = require('../../support/browser');

const [appExe, storeExe, modelScript, outDir] = process.argv.slice(2);

// What `act` makes the page download: its file name and text.
async function download(page, act) {
  const [file] = await Promise.all([page.waitForEvent('download'), act()]);
  const saved = await file.path();
  return { name: file.suggestedFilename(), text: fs.readFileSync(saved, 'utf8') };
}

async function main() {
  const files = fs.mkdtempSync(path.join(os.tmpdir(), 'modelserver-files-'));
  let store, session;
  try {
    // A small driving model the store offers, and a full one to upload from "disk".
    const small = path.join(files, 'small.onnx');
    const upload = path.join(files, 'tuned-model.onnx');
    execFileSync('/usr/bin/python3', [modelScript, '--small', small]);
    execFileSync('/usr/bin/python3', [modelScript, upload]);

    store = startProgram(storeExe, [`Small Driving Model=${small}`], { pattern: /^(\S+) (\S+) (\S+)\n/, who: 'the model store' });
    const [, index, hub, codeHost] = await store.match;
    check(/^http:\/\/127\.0\.0\.1:\d+\//.test(index), 'the model store serves on loopback');

    // The app's configuration asks for a 10 second benchmark once a model is ready.
    const config = path.join(files, 'config');
    fs.mkdirSync(path.join(config, 'larkspire'), { recursive: true });
    fs.writeFileSync(path.join(config, 'larkspire', 'defaults.json'), JSON.stringify({ values: { benchmark: 10 }, data: {} }));
    session = await startApp(appExe, {
      name: 'modelserver',
      args: ['--torvane-index', index, '--torvane-model-hub', hub, '--torvane-code-host', codeHost],
      env: { XDG_CONFIG_HOME: config },
      timeout: 30000,
    });
    const { page } = session;
    const shoot = (name) => screenshots(page, path.join(outDir, 'modelserver.png'), name);
    // The model server's screen covers the app's tabs: look only inside it.
    const cover = page.locator('section.sheet.cover');
    const tab = (name) => cover.getByRole('tab', { name, exact: true });
    const text = (t) => cover.getByText(t, { exact: true });
    const strip = cover.locator('.tab-accessory');

    await page.getByText(/^Torvane · /).first().click();
    await tab('Status').waitFor();
    check(await tab('Settings').isVisible(), 'the model server has Status, Models, Benchmark and Settings tabs');
    check(await strip.count() === 0, 'no status strip on the Status tab');
    await shoot('status');

    // The catalogue from the store, and a download whose progress shows.
    await tab('Models').click();
    await text('Small Driving Model').waitFor({ timeout: 30000 });
    check(await strip.isVisible(), 'the status strip docks above the tab bar on Models');
    await cover.getByRole('button', { name: 'Get', exact: true }).first().click();
    await cover.getByText(/^Downloading · \d+%/).first().waitFor({ timeout: 30000 });
    check(true, 'the download shows its progress');
    // Got and prepared, it waits for the zavod; "Use" loads it here.
    const use = cover.getByRole('button', { name: 'Use', exact: true });
    await use.or(cover.getByText(/^In Use/)).first().waitFor({ timeout: 120000 });
    if (await use.count()) await use.first().click();
    await cover.getByText(/^In Use/).first().waitFor({ timeout: 120000 });
    check(true, 'the downloaded model is prepared and in use');

    // A file from disk: uploaded, staged and imported.
    await cover.getByRole('button', { name: 'Add Model File' }).click();
    await page.locator('input[type=file]').setInputFiles(upload);
    await text('tuned-model').first().waitFor({ timeout: 60000 });
    check(true, 'the uploaded file is imported and listed');
    await shoot('models');

    // Text named .onnx: refused with the reason, never listed.
    const notes = path.join(files, 'notes.onnx');
    fs.writeFileSync(notes, 'twenty bytes of text');
    await cover.getByRole('button', { name: 'Add Model File' }).click();
    await page.locator('input[type=file]').setInputFiles(notes);
    const refused = page.getByRole('alertdialog');
    await refused.getByText("Couldn't Add File").waitFor({ timeout: 30000 });
    check(await refused.getByText("This file isn't an ONNX model the server can read.").isVisible(),
          'a file the server cannot prepare is refused with the reason');
    await shoot('models-refused');
    await refused.getByRole('button', { name: 'OK' }).click();
    await refused.waitFor({ state: 'detached' });
    check(await text('notes').count() === 0, 'the refused file is not listed');

    // Deleted only after confirming.
    const row = cover.locator('.row.has-swipe', { hasText: 'tuned-model' });
    await swipeRow(page, row);
    await row.getByRole('button', { name: 'Delete' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('Delete tuned-model?').waitFor();
    check(await dialog.getByText('Torvane keeps no other copy of a file you added. To use it again, add the file again.').isVisible(),
          'the delete question of an added file says how it comes back');
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await text('tuned-model').waitFor({ state: 'detached', timeout: 30000 });
    check(true, 'a model is deleted after its confirmation');

    // The benchmark default runs 10 seconds once the screen sees the model ready.
    await tab('Benchmark').click();
    await cover.getByText(/ of 0:10$/).first().waitFor({ timeout: 30000 });
    check(true, 'a 10 second benchmark runs');
    await text('Verdict').waitFor({ timeout: 60000 });
    const verdict = await cover.getByText(/^(Fast Enough|Tight|Too Slow|No Frames)$/).first().textContent();
    check(Boolean(verdict), `the benchmark ends with its verdict (${verdict})`);
    check(await cover.getByRole('button', { name: '1 Minute' }).isEnabled(), 'the start buttons come back');
    const report = await download(page, () => cover.getByText('Share', { exact: true }).first().click());
    check(report.name === 'Torvane Benchmark.txt' && report.text.startsWith('Torvane benchmark, '),
          `the report is shared as a text named after it (${report.name})`);
    await shoot('benchmark');

    // Settings: the processor this machine runs, seven taps to the developer section, a new port.
    await tab('Settings').click();
    await text('Keep Screen On').waitFor();
    check(await text('Running').isVisible(), 'the server row reads Running');
    const processor = cover.locator('select').first();
    const offered = await processor.locator('option').allTextContents();
    check(offered.includes('CPU'), `the processor picker offers what this machine runs (${offered.join(', ')})`);
    check(await text('Chip').isVisible() && await text('unknown').count() === 0, 'the chip row names this machine\'s processor');
    // Keep Screen On, while the server serves and this page shows the app, holds the wake lock.
    const wake = () => page.evaluate(() => document.body.getAttribute('data-wake-lock') === 'held');
    await page.waitForFunction(() => document.body.getAttribute('data-wake-lock') === 'held');
    check(true, 'Keep Screen On holds the page\'s wake lock while the server serves');
    const keepOn = cover.getByRole('switch', { name: 'Keep Screen On' });
    await keepOn.click();
    await page.waitForFunction(() => !document.body.hasAttribute('data-wake-lock'));
    check(!(await wake()), 'turned off, the lock is let go at once');
    await keepOn.click();
    await page.waitForFunction(() => document.body.getAttribute('data-wake-lock') === 'held');
    check(true, 'turned on again, it is held again');
    await shoot('settings');
    // The connection help says what holds on this machine.
    await cover.getByRole('button', { name: 'Connecting the Zavod' }).click();
    await text('Ports marked SS or SS10').waitFor();
    check(await cover.getByText('Local Network').count() === 0 && await cover.getByText('Learn More').count() === 0 &&
          await cover.getByText(/iPhone/).count() === 0, 'no phone wording and no link to nowhere in the connection help');
    await shoot('connect-help');
    await cover.getByRole('button', { name: 'Back' }).click();
    for (let i = 0; i < 7; i++) await text('Version').click();
    await text('Developer').waitFor();

    // The log, pushed from Settings, shows the server's lines; a new port adds more.
    const lines = cover.getByText(/^\d\d:\d\d:\d\d\.\d\d\d [A-Z]+ /);
    const openLogs = async () => {
      await cover.getByRole('button', { name: 'Logs', exact: true }).click();
      await lines.first().waitFor({ timeout: 30000 });
    };
    await openLogs();
    const before = await lines.count();
    await cover.getByRole('button', { name: 'Back' }).click();

    const port = cover.getByRole('textbox', { name: '5599' });
    check(await port.getAttribute('inputmode') === 'numeric', 'the port field asks for the number keypad');
    await port.fill('18890');
    await cover.getByRole('button', { name: 'Use Port 18890' }).click();
    await cover.getByRole('button', { name: 'Use Port 18890' }).waitFor({ state: 'detached' });
    await text('Running').waitFor({ timeout: 30000 });
    check(true, 'a new port is stored and the server runs again');
    // What is no port, submitted with Enter, gives way to the stored port in the field.
    for (const typed of ['abc', '0', '70000', '12345678901234567890123456']) {
      await port.fill(typed);
      await port.press('Enter');
      await page.waitForFunction((el) => el.value === '18890', await port.elementHandle());
      check(true, `"${typed}" submitted shows the stored port again`);
    }
    await shoot('settings-developer');

    await openLogs();
    await lines.nth(before).waitFor({ state: 'attached', timeout: 30000 });
    check(await cover.getByText(/listening on 0\.0\.0\.0:18890$/).count() > 0,
          `the log grows with the restart on the new port (${before} lines, then ${await lines.count()})`);
    await shoot('logs');
    const shared = await download(page, () => cover.getByText('Share', { exact: true }).first().click());
    check(shared.name === 'Torvane Logs.txt' && /listening on 0\.0\.0\.0:18890/.test(shared.text),
          `the log is shared as a text named after it (${shared.name})`);
    // Cleared, there is nothing to share: the disabled Share hands over nothing.
    await cover.getByText('Clear', { exact: true }).first().click();
    await text('No Logs').waitFor();
    let downloads = 0;
    const counted = () => downloads++;
    page.on('download', counted);
    await cover.getByText('Share', { exact: true }).first().click({ force: true });
    await cover.getByText('Clear', { exact: true }).first().click({ force: true });
    await cover.getByRole('button', { name: 'Back' }).click();
    await text('Keep Screen On').waitFor();
    page.off('download', counted);
    check(downloads === 0, 'an empty log\'s Share downloads nothing');

    // A tap on the strip goes back to Status.
    await strip.click();
    await cover.locator('.tab.on', { hasText: 'Status' }).waitFor();
    check(await strip.count() === 0, 'a tap on the strip opens Status');
  } finally {
    // The page as it was at the end, to read a failure by.
    if (session) await session.page.screenshot({ path: path.join(outDir, 'modelserver-end.png') }).catch(() => {});
    if (session) await session.close();
    if (store) await store.stop();
    fs.rmSync(files, { recursive: true, force: true });
  }
}

run(main);
