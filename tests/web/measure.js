// Figures for the README: frames per second over ten seconds and the time
// from navigation to the first frame, for each page address given, in
// headless Chromium. Not a test: the machine's load moves them.
// Usage: node measure.js URL...
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch } = require('./browser');

async function measure(browser, url) {
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => grass.framesShown > 0, { timeout: 60000, polling: 50 });
  // A second to settle, then ten counted.
  await new Promise((r) => setTimeout(r, 1000));
  const first = await page.evaluate(() => [grass.framesShown, performance.now(),
                                           grass.firstFrameMs]);
  await new Promise((r) => setTimeout(r, 10000));
  const last = await page.evaluate(() => [grass.framesShown, performance.now()]);
  await page.close();
  const fps = (1000 * (last[0] - first[0])) / (last[1] - first[1]);
  console.log(`${url}: ${fps.toFixed(1)} fps, ` +
              `first frame ${first[2].toFixed(0)} ms after navigation`);
}

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'grass-measure-'));
  const browser = await launch(profile);
  try {
    for (const url of process.argv.slice(2)) await measure(browser, url);
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
})();
