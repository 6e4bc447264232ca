// What the browser tests share: Chromium (Debian's) through playwright-core from the folder
// scripts/setup fills, reading what a program prints, and the test's own checks.
'use strict';
const os = require('os');
const path = require('path');

const cache = process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache');
const { chromium } = require(path.join(cache, 'larkspire/node/node_modules/playwright-core'));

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

module.exports = { launch, printed, firstLine, check };
