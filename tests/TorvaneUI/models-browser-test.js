// Opens the model server's Models and Benchmark tabs in Chromium at phone width: the
// catalogue with a download under way, a model in use and an added file; "Get" on a model and
// a file uploaded through "Add Model File" reach the server; then a benchmark started, running
// and stopped early with its verdict and results. Screenshots, light and dark, go to OUT_DIR.
// Usage: node models-browser-test.js SAMPLE_EXECUTABLE OUT_DIR
'use strict';
const fs = require('fs');
const path = require('path');

const { startSample, screenshots, printed, check, run } = require('../support/browser');

const [sampleExe, outDir] = process.argv.slice(2);

async function main() {
  const sample = await startSample(sampleExe, { name: 'models' });
  try {
    const { address, page, say } = sample;
    const shoot = (name) => screenshots(page, path.join(outDir, 'models'), name, { fullPage: true });

    await page.goto(address);
    await page.getByText('Add Model File').first().waitFor({ timeout: 30000 });
    await shoot('loading');
    say('models');
    await page.getByText('Available', { exact: true }).waitFor({ timeout: 30000 });
    check(await page.getByText(/^Downloading · 42%/).isVisible(), 'a download shows its progress');
    check(await page.getByText('My tuned model').isVisible(), 'an added file stands under Added');
    check(await page.getByText(/Downloaded · .* Prepared · .* Free/).isVisible(), 'the storage line sums up the disk');
    await shoot('list');

    const sentPrepare = printed(sample.proc.stdout, /^sent prepare/m, 'the sample');
    await page.getByRole('button', { name: 'Get' }).first().click();
    await sentPrepare;
    check(true, '"Get" asks the server to prepare the model');

    const sentImport = printed(sample.proc.stdout, /^sent import/m, 'the sample');
    await page.getByRole('button', { name: 'Add Model File' }).click();
    const file = path.join(sample.home, 'my model.onnx');
    fs.writeFileSync(file, 'ONNX bytes');
    await page.locator('input[type=file]').setInputFiles(file);
    await sentImport;
    check(true, 'an uploaded file is staged and imported');

    await page.goto(address.replace(/\/(\?|$)/, '/benchmark$1'));
    await page.getByText('1 Minute').first().waitFor({ timeout: 30000 });
    check(await page.getByText('Beta', { exact: true }).isVisible(), 'the run card names the loaded model');
    await shoot('benchmark-ready');
    const sentBenchmark = printed(sample.proc.stdout, /^sent benchmark/m, 'the sample');
    await page.getByRole('button', { name: '1 Minute' }).click();
    await sentBenchmark;
    say('benchmark-running');
    await page.getByText('0:42 of 1:00').waitFor({ timeout: 30000 });
    await shoot('benchmark-running');
    say('benchmark-done');
    await page.getByText('Stopped Early').waitFor({ timeout: 30000 });
    check(await page.getByText('Over Time').isVisible(), 'a stopped run shows its windows');
    await shoot('benchmark-done');
  } finally {
    await sample.close();
  }
}

run(main);
