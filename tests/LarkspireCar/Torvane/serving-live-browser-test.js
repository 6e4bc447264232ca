// The model server's tabs in Chromium at phone width while a zavod is served, over the real
// embedded server: a download that fails and the same model added by hand, a model too large to
// download, a model the engine cannot run, a switch to another model, a benchmark the zavod
// meets (coming back for its own model, not the one picked meanwhile), the zavod's model deleted
// and another one used then (for a zavod that does not upload its model again, and for one that
// does), each as the Models row, its menu, the Status hero and the status strip tell it; and, with
// the model index out of reach, what the hero says of the model the zavod switches to.
// Screenshots of each, light and dark, go to OUT_DIR.
// Usage: node serving-live-browser-test.js SAMPLE_EXECUTABLE OUT_DIR
'use strict';
const path = require('path');

const { startSample, swipeRow, screenshots, check, run } = require('../../support/browser');

const [sampleExe, outDir] = process.argv.slice(2);

async function main() {
  const sample = await startSample(sampleExe, { name: 'serving-live' });
  try {
    const { address, page, command } = sample;
    await page.goto(address);
    const shoot = (name) => screenshots(page, path.join(outDir, 'serving-live'), name, { fullPage: true });
    const tab = (name) => page.getByRole('tab', { name, exact: true });
    const row = (name) => page.locator('.row', { hasText: name }).first();
    const hero = (title, timeout = 30000) =>
      page.locator('.unavailable-title', { hasText: title }).first().waitFor({ timeout });
    const strip = page.locator('.tab-accessory');
    // The items of a row's menu (its "More" button), opened and closed again.
    const menuOf = async (name, shot) => {
      const more = row(name).locator('details.context-menu');
      await more.locator('summary').click();
      const items = (await more.locator('[data-ev]').allTextContents()).map((t) => t.trim());
      if (shot) await shoot(shot);
      await more.locator('summary').click();
      return items;
    };
    // "Use"/"Get" on a row, confirmed as the switch the zavod is told of.
    const use = async (name, pill, shot) => {
      await row(name).getByRole('button', { name: pill, exact: true }).click();
      const dialog = page.getByRole('alertdialog');
      await dialog.getByText('The zavod uses its small model while this one is prepared, then its own model again. ' +
                             'It switches to this one when it connects again.').waitFor();
      if (shot) await shoot(shot);
      await dialog.getByRole('button', { name: 'Use Model' }).click();
      await dialog.waitFor({ state: 'detached' });
    };

    await command('launch');
    await command('zavod');
    await page.getByText('Headroom', { exact: true }).waitFor({ timeout: 60000 });
    await shoot('serving');

    // A download no store can serve, then the same model added by hand.
    await tab('Models').click();
    await row('Small Driving Model').waitFor({ timeout: 30000 });
    await use('Small Driving Model', 'Get');
    await row('Small Driving Model').getByText('Failed: None of the model stores has this model.').waitFor({ timeout: 30000 });
    check(await row('Small Driving Model').getByRole('button', { name: 'Retry' }).isVisible(), 'a failed download offers Retry');
    check(await page.getByText(/RegistryError|[0-9a-f]{16}/).count() === 0, 'no class name and no checksum on the screen');
    await shoot('download-failed');
    await command('import Small Driving Model');
    await row('Small Driving Model').getByRole('button', { name: 'Use', exact: true }).waitFor({ timeout: 30000 });
    check(await row('Small Driving Model').getByText(/^Failed/).count() === 0, 'the model added by hand leaves the failure behind');
    await shoot('added-by-hand');

    // Too large for the server: said with a true figure, and no Retry.
    await use('Huge Model', 'Get');
    await row('Huge Model').getByText('Failed: This model is larger than the 2.1 GB the server takes for a model.').waitFor({ timeout: 30000 });
    check(await row('Huge Model').getByRole('button', { name: 'Retry' }).count() === 0, 'no Retry where none can succeed');
    await shoot('too-large');

    // A model the engine cannot run: the zavod's model comes back, and the row says it failed.
    await command('refuse Fused');
    await command('import Fused');
    await row('Fused').getByRole('button', { name: 'Use', exact: true }).waitFor({ timeout: 30000 });
    await use('Fused', 'Use');
    await row('Fused').getByText("Failed: The runtime here can't run this model. See Logs for details.").waitFor({ timeout: 30000 });
    check(await row('Fused').getByRole('button', { name: 'Retry' }).count() === 0, 'no Retry that the runtime would refuse again');
    await shoot('cannot-run');
    check(!(await menuOf('Fused', 'cannot-run-menu')).some((item) => item.includes('Use Model')), 'and no "Use Model" in its menu');
    check((await menuOf('Small Driving Model')).some((item) => item.includes('Use Model')), 'a model that can run offers it');
    await tab('Status').click();
    await page.getByText('Headroom', { exact: true }).waitFor({ timeout: 30000 });
    check(true, 'the zavod is served its own model again');
    await shoot('cannot-run-status');

    // A switch: the new model is prepared, and the zavod gets it when it connects again.
    await command('import Picked');
    await tab('Models').click();
    await row('Picked').getByRole('button', { name: 'Use', exact: true }).waitFor({ timeout: 30000 });
    await use('Picked', 'Use', 'switch-question');
    await row('Picked').getByText('Picked · The zavod switches to it when it connects again').waitFor({ timeout: 30000 });
    check(true, 'the picked model says when the zavod takes it');
    await shoot('switched');
    await tab('Status').click();
    await page.getByText('Headroom', { exact: true }).waitFor({ timeout: 30000 });
    await shoot('switched-status');

    // A benchmark the zavod comes back to: its frames wait, and the screens say so.
    await command('leave');
    await hero('Waiting for Zavod');
    await tab('Benchmark').click();
    await page.getByRole('button', { name: '1 Minute' }).click();
    await page.getByText(/ of 1:00$/).first().waitFor({ timeout: 30000 });
    await command('zavod');
    await strip.getByText(/^Benchmarking/).waitFor({ timeout: 60000 });
    check(await strip.getByText(/Connected/).count() === 0, 'the strip does not read Connected while the benchmark holds the engine');
    await shoot('benchmark-zavod');
    await tab('Status').click();
    await hero('Benchmark Running');
    check(await page.getByText("The zavod is connected; its frames go unanswered until the benchmark ends.").isVisible(),
          'the hero says the zavod waits for the benchmark');
    await shoot('benchmark-status');
    await tab('Benchmark').click();
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: '1 Minute' }).waitFor({ timeout: 30000 });
    await tab('Status').click();
    await page.getByText('Headroom', { exact: true }).waitFor({ timeout: 60000 });
    // Back on a new link, it heard the pick at its greeting and asked for its own model.
    await tab('Models').click();
    await row('Picked').getByText('Picked · The zavod asked for its own model when it connected again').waitFor({ timeout: 30000 });
    check(true, 'the picked row says what the zavod did when it came back');
    await shoot('picked-kept-own');

    // The zavod's model deleted while it is served: nothing answers its frames, and the hero
    // says so rather than that the zavod is waited for.
    await tab('Models').click();
    const uploaded = page.locator('.row.has-swipe', { hasText: 'Uploaded Model' }).first();
    await swipeRow(page, uploaded);
    await uploaded.getByRole('button', { name: 'Delete' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByRole('heading', { name: 'Delete Uploaded Model?' }).waitFor();
    check(true, 'the question names the model as its row does');
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('.row', { hasText: 'Uploaded Model' }).first().waitFor({ state: 'detached', timeout: 30000 });
    await tab('Status').click();
    await hero('No Model');
    check(await page.getByText('The zavod is connected, and no model answers its frames. Choose one to use.').isVisible(),
          'the hero says the connected zavod is served nothing');
    check(await page.getByText('Waiting for Zavod', { exact: true }).count() === 0, 'and not that the zavod is waited for');
    await shoot('deleted-status');

    // Another model used then: the zavod still asks for its own, which it does not upload again,
    // so nothing answers its frames; the row and the hero say that it switches to the new one
    // when it connects again, and nothing reads as served.
    await tab('Models').click();
    await row('Picked').getByRole('button', { name: 'Use', exact: true }).click();
    await row('Picked').getByText('Picked · The zavod switches to it when it connects again').waitFor({ timeout: 30000 });
    await strip.getByText(/^No Model/).waitFor({ timeout: 30000 });
    check(await strip.getByText(/Connected|Ready/).count() === 0, 'the strip does not read the zavod as served');
    await shoot('picked-unserved');
    await tab('Status').click();
    await hero('No Model');
    check(await page.getByText('The zavod is connected, and no model answers its frames. It switches to Picked when it connects again.').isVisible(),
          'the hero says which model the zavod switches to');
    check(await page.getByText(/^Ready$|Headroom/).count() === 0, 'and nothing reads as served');
    await shoot('picked-unserved-status');

    // A zavod that uploads its model again when it is asked for it: it is served that model,
    // and the model used meanwhile waits for its next greeting.
    await command('leave');
    await command('reupload');
    await command('zavod');
    await page.getByText('Headroom', { exact: true }).waitFor({ timeout: 60000 });
    await tab('Models').click();
    const uploadedAgain = page.locator('.row.has-swipe', { hasText: 'Uploaded Model' }).first();
    await swipeRow(page, uploadedAgain);
    await uploadedAgain.getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
    await strip.getByText(/^No Model/).waitFor({ timeout: 30000 });
    await row('Small Driving Model').getByRole('button', { name: 'Use', exact: true }).click();
    await row('Small Driving Model').getByText('Picked · The zavod switches to it when it connects again').waitFor({ timeout: 30000 });
    await page.locator('.row', { hasText: 'Uploaded Model' }).getByText('In Use').waitFor({ timeout: 30000 });
    await strip.getByText(/^Connected/).waitFor({ timeout: 30000 });
    await shoot('picked-reuploaded');
    await tab('Status').click();
    await page.getByText('Headroom', { exact: true }).waitFor({ timeout: 30000 });
    await shoot('picked-reuploaded-status');
    // The wider phone: the same screens.
    await page.setViewportSize({ width: 430, height: 932 });
    await shoot('deleted-status-430');
    await tab('Models').click();
    await row('Picked').waitFor();
    await shoot('models-430');
  } finally {
    await sample.page.screenshot({ path: path.join(outDir, 'serving-live-end.png') }).catch(() => {});
    await sample.close();
  }
  await withoutModelIndex();
}

// A car without internet: the model index cannot be reached, the zavod's model is deleted while
// it is served and another model used; the hero says both that the models could not be loaded
// and which model the zavod switches to when it connects again.
async function withoutModelIndex() {
  const sample = await startSample(sampleExe, { name: 'serving-live-offline' });
  try {
    const { address, page, command } = sample;
    await page.goto(address);
    const shoot = (name) => screenshots(page, path.join(outDir, 'serving-live'), name, { fullPage: true });
    const tab = (name) => page.getByRole('tab', { name, exact: true });
    const row = (name) => page.locator('.row', { hasText: name }).first();
    await command('offline');
    await command('launch');
    await command('zavod');
    await page.getByText('Headroom', { exact: true }).waitFor({ timeout: 60000 });
    await command('import Picked');
    await tab('Models').click();
    const uploaded = page.locator('.row.has-swipe', { hasText: 'Uploaded Model' }).first();
    await swipeRow(page, uploaded);
    await uploaded.getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
    await row('Picked').getByRole('button', { name: 'Use', exact: true }).click();
    await row('Picked').getByText('Picked · The zavod switches to it when it connects again').waitFor({ timeout: 30000 });
    await tab('Status').click();
    await page.getByText('Couldn\'t load models. Check your connection.', { exact: false }).waitFor({ timeout: 30000 });
    check(await page.getByText('It switches to Picked when it connects again.', { exact: false }).isVisible(),
          'the hero says both that the models could not be loaded and which model the zavod switches to');
    check(await page.getByRole('button', { name: 'Try Again' }).isVisible(), 'and offers to load them again');
    await shoot('offline-picked-status');
  } finally {
    await sample.close();
  }
}

run(main);
