// Opens the model server's Models and Benchmark tabs in Chromium at phone width: the
// catalogue with a download under way, a model in use and an added file; "Get" on a model and
// a file uploaded through "Add Model File" reach the server; then a benchmark started, running
// and stopped early with its verdict and results. Screenshots, light and dark, go to OUT_DIR.
// Usage: node models-browser-test.js SAMPLE_EXECUTABLE OUT_DIR
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const { launch, firstLine, printed, check } = require('../support/browser');

const [sampleExe, outDir] = process.argv.slice(2);

async function main() {
  const sample = spawn(sampleExe, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'models-browser-'));
  let context;
  try {
    const address = await firstLine(sample.stdout, 'the models sample');
    check(/^http:\/\/127\.0\.0\.1:\d+\//.test(address), 'the sample serves on loopback');
    context = await launch(profile, { width: 393, height: 852 });
    const page = await context.newPage();
    const shoot = async (name) => {
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.screenshot({ path: path.join(outDir, `models-${name}-${scheme}.png`), fullPage: true });
      }
      await page.emulateMedia({ colorScheme: 'light' });
    };

    await page.goto(address);
    await page.getByText('Add Model File').first().waitFor({ timeout: 10000 });
    await shoot('loading');
    sample.stdin.write('models\n');
    await page.getByText('Available', { exact: true }).waitFor({ timeout: 10000 });
    check(await page.getByText(/^Downloading · 42%/).isVisible(), 'a download shows its progress');
    check(await page.getByText('My tuned model').isVisible(), 'an added file stands under Added');
    check(await page.getByText(/Downloaded · .* Prepared · .* Free/).isVisible(), 'the storage line sums up the disk');
    await shoot('list');

    const sentPrepare = printed(sample.stdout, /^sent prepare/m, 'the sample');
    await page.getByRole('button', { name: 'Get' }).first().click();
    await sentPrepare;
    check(true, '"Get" asks the server to prepare the model');

    const sentImport = printed(sample.stdout, /^sent import/m, 'the sample');
    await page.getByRole('button', { name: 'Add Model File' }).click();
    const file = path.join(profile, 'my model.onnx');
    fs.writeFileSync(file, 'ONNX bytes');
    await page.locator('input[type=file]').setInputFiles(file);
    await sentImport;
    check(true, 'an uploaded file is staged and imported');

    await page.goto(address.replace(/\/(\?|$)/, '/benchmark$1'));
    await page.getByText('1 Minute').first().waitFor({ timeout: 10000 });
    check(await page.getByText('Beta', { exact: true }).isVisible(), 'the run card names the loaded model');
    await shoot('benchmark-ready');
    const sentBenchmark = printed(sample.stdout, /^sent benchmark/m, 'the sample');
    await page.getByRole('button', { name: '1 Minute' }).click();
    await sentBenchmark;
    sample.stdin.write('benchmark-running\n');
    await page.getByText('0:42 of 1:00').waitFor({ timeout: 10000 });
    await shoot('benchmark-running');
    sample.stdin.write('benchmark-done\n');
    await page.getByText('Stopped Early').waitFor({ timeout: 10000 });
    check(await page.getByText('Over Time').isVisible(), 'a stopped run shows its windows');
    await shoot('benchmark-done');
  } finally {
    if (context) await context.close();
    sample.kill('SIGTERM');
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
