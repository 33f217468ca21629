// Headless Chromium as the page's tests and measurements start it: the
// system's chromium (or CHROMIUM), a fresh profile in dir, and no sandbox
// only as root, where Chromium refuses to start with one.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const puppeteer = require('puppeteer-core');

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  const which = spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' });
  if (which.status !== 0) throw new Error('no chromium on PATH (set CHROMIUM)');
  return which.stdout.trim();
}

function launch(dir) {
  // A container's /dev/shm may be too small for a tab's shared memory.
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--disable-dev-shm-usage'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({
    executablePath: chromiumPath(), headless: true, args,
    userDataDir: fs.mkdtempSync(path.join(dir, 'profile-')),
  });
}

module.exports = { launch };
