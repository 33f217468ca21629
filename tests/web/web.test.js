// The demo's page in headless Chromium, served by scripts/serve-web.sh: the
// scripted clock's picture against grass-capture's, the threaded page's
// workers, resting while hidden, Escape, a broken shader in the editor, and
// the one-thread page.
// GRASS_CAPTURE names grass-capture; CHROMIUM the browser (default: chromium
// on PATH). Every process started here is stopped by its PID.
'use strict';

const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, after } = require('node:test');
const { PNG } = require('pngjs');
const { launch } = require('./browser');

const root = path.resolve(__dirname, '../..');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'grass-web-'));
const started = [];  // PIDs to stop when the tests end
after(() => {
  for (const pid of started) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  fs.rmSync(work, { recursive: true, force: true });
});

// The server on a free port; resolves to its address once it says it.
function serve(isolated) {
  const args = ['--port', '0', ...(isolated ? [] : ['--no-isolation'])];
  const server = spawn(path.join(root, 'scripts/serve-web.sh'), args,
                       { stdio: ['ignore', 'pipe', 'inherit'] });
  started.push(server.pid);
  return new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m) resolve({ url: m[0], stop: () => server.kill('SIGKILL') });
    });
    server.on('exit', (code) => reject(new Error(`serve-web.sh exited (${code}): ${out}`)));
  });
}

async function browse(url) {
  const browser = await launch(work);
  started.push(browser.process().pid);
  const page = await browser.newPage();
  const messages = [];
  page.on('console', (m) => messages.push(m.text()));
  page.on('pageerror', (e) => messages.push(`page error: ${e.message}`));
  await page.goto(url);
  return { browser, page, messages };
}

// A served page in a browser for one test; both stopped after it.
async function withPage(query, { isolated = true } = {}, body) {
  const server = await serve(isolated);
  const { browser, page, messages } = await browse(`${server.url}index.html${query}`);
  try {
    await body(page);
  } catch (e) {
    e.message += `\npage messages:\n${messages.join('\n')}`;
    throw e;
  } finally {
    const pid = browser.process().pid;
    await Promise.race([browser.close(), new Promise((r) => setTimeout(r, 5000))]);
    try { process.kill(pid, 'SIGKILL'); } catch { /* closed */ }
    server.stop();
  }
}

const waitForTitle = (page, part, timeout = 90000) =>
  page.waitForFunction((p) => document.title.includes(p), { timeout, polling: 100 }, part);

async function canvasPixels(page) {
  return page.evaluate(() => {
    const c = document.getElementById('canvas');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    return { width: d.width, height: d.height, data: Array.from(d.data) };
  });
}

const captured = new Map();
function captureFrame(frames) {
  if (!captured.has(frames)) captured.set(frames, runCapture(frames));
  return captured.get(frames);
}

function runCapture(frames) {
  const capture = process.env.GRASS_CAPTURE;
  assert.ok(capture, 'GRASS_CAPTURE names grass-capture');
  const out = fs.mkdtempSync(path.join(work, 'capture-'));
  const run = spawnSync(capture, ['--media', path.join(root, 'media'), '--frames', `${frames}`,
                                  '--step', '16', '--start', '1000', '--png', out,
                                  '--only', `${frames}`, '--vectors', 'sse2'],
                        { encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(run.status, 0, run.stderr);
  const name = `frame-${String(frames).padStart(4, '0')}.png`;
  return PNG.sync.read(fs.readFileSync(path.join(out, name)));
}

// Both pictures' RGB channels: the same bits outside the overlay's text box
// (its font comes from the system natively, and may differ), and nearly
// everywhere within 2/255 with the text.
function assertSamePicture(canvas, expected) {
  assert.deepStrictEqual([canvas.width, canvas.height], [expected.width, expected.height]);
  let outsideText = 0;
  let beyondTwo = 0;
  for (let y = 0; y < canvas.height; y++) {
    for (let x = 0; x < canvas.width; x++) {
      const i = (y * canvas.width + x) * 4;
      let d = 0;
      for (let c = 0; c < 3; c++) {
        d = Math.max(d, Math.abs(canvas.data[i + c] - expected.data[i + c]));
      }
      if (d > 0 && (x >= 200 || y >= 200)) outsideText++;
      if (d > 2) beyondTwo++;
    }
  }
  assert.strictEqual(outsideText, 0, 'pixels differing outside the text');
  assert.ok(beyondTwo <= canvas.width * canvas.height / 1000, `${beyondTwo} pixels beyond 2/255`);
}

const scripted = '?start=1000&step=16&frames=150';

test('the threaded page draws grass-capture\'s frame 150 on its workers', { timeout: 180000 },
  async () => {
    const expected = captureFrame(150);
    // Three workers whatever the machine: the demo's thread and two more.
    await withPage(`${scripted}&threads=3`, {}, async (page) => {
      await waitForTitle(page, 'stopped at frame 150');
      const state = await page.evaluate(() => ({
        isolated: crossOriginIsolated, threaded: grass.threaded, threads: grass.threadsRunning,
        frames: grass.framesShown,
      }));
      assert.strictEqual(state.isolated, true);
      assert.strictEqual(state.threaded, true);
      assert.strictEqual(state.threads, 3, 'threads running');
      assert.strictEqual(state.frames, 150);
      assertSamePicture(await canvasPixels(page), expected);
    });
  });

test('the page without the isolation headers runs one thread and says so', { timeout: 180000 },
  async () => {
    const expected = captureFrame(150);
    await withPage(scripted, { isolated: false }, async (page) => {
      await waitForTitle(page, 'stopped at frame 150');
      const state = await page.evaluate(() => ({
        isolated: crossOriginIsolated, threaded: grass.threaded,
        note: document.getElementById('threads').textContent,
      }));
      assert.strictEqual(state.isolated, false);
      assert.strictEqual(state.threaded, false);
      assert.match(state.note, /runs on one thread/);
      assertSamePicture(await canvasPixels(page), expected);
    });
  });

// Both builds: the one-thread build waits and yields on the page's thread.
const builds = [{ name: 'threaded', isolated: true }, { name: 'one-thread', isolated: false }];

for (const { name, isolated } of builds) {
  test(`${name}: the demo rests while the page is hidden, and Escape ends it`, { timeout: 120000 },
    async () => {
      await withPage('', { isolated }, async (page) => {
        await page.waitForFunction(() => grass.framesShown > 5, { timeout: 60000, polling: 100 });
        const other = await page.browser().newPage();
        await other.bringToFront();
        await page.waitForFunction(() => document.hidden, { timeout: 10000 });
        await new Promise((r) => setTimeout(r, 300));  // the frame in hand is shown
        const hidden = await page.evaluate(() => grass.framesShown);
        await new Promise((r) => setTimeout(r, 1000));
        assert.strictEqual(await page.evaluate(() => grass.framesShown), hidden);
        await page.bringToFront();
        await page.waitForFunction((n) => grass.framesShown > n + 2,
                                   { timeout: 30000, polling: 50 }, hidden);

        assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'canvas');
        // Held over a few frames, as a person's press is: the demo reads the key's state.
        await page.keyboard.down('Escape');
        const shown = await page.evaluate(() => grass.framesShown);
        await page.waitForFunction((n) => grass.framesShown >= n + 2 || grass.exitCode !== null,
                                   { timeout: 30000, polling: 20 }, shown);
        await page.keyboard.up('Escape');
        await waitForTitle(page, 'ended', 30000);
        const status = await page.$eval('#status', (e) => e.textContent);
        assert.strictEqual(status, 'The demo has ended (exit code 0)');
      });
    });

  test(`${name}: a broken shader shows the located error and the box, and the page runs again`,
    { timeout: 120000 }, async () => {
      await withPage('', { isolated }, async (page) => {
        await page.waitForFunction(() => grass.framesShown > 5, { timeout: 60000, polling: 100 });
        const good = await page.$eval('#vsh', (e) => e.value);
        // Typed into the editor as a person would: a misspelt instruction on line 1.
        await page.$eval('#vsh', (e) => { e.value = ''; });
        await page.type('#vsh', 'vs.1.1\nmovv oPos, v0\n');
        await page.click('#run');
        await page.waitForSelector('#box[open]', { timeout: 30000 });
        assert.match(await page.$eval('#box-text', (e) => e.textContent),
                     /Error Setting Up Vertex-Pixel Shaders/);
        assert.match(await page.$eval('#log', (e) => e.textContent), /grass\.vsh\(2\): error: /);
        // The demo waits on its box.
        await new Promise((r) => setTimeout(r, 300));
        assert.strictEqual(await page.evaluate(() => grass.exitCode), null);
        await page.click('#box button');
        await waitForTitle(page, 'ended', 30000);
        assert.strictEqual(await page.$eval('#status', (e) => e.textContent),
                           'The demo has ended (exit code 1)');

        await page.$eval('#vsh', (e, text) => { e.value = text; }, good);
        const before = await page.evaluate(() => grass.framesShown);
        await page.click('#run');
        await page.waitForFunction((n) => grass.framesShown > n + 5,
                                   { timeout: 60000, polling: 100 }, before);
        assert.strictEqual(await page.evaluate(() => grass.exitCode), null);
      });
    });
}
