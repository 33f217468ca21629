// The page around the demo: fetches its files, loads the threaded build when
// the page is cross-origin isolated (shared memory for the GPU's workers) and
// the one-thread build otherwise, and answers what the demo asks of the page.
//
// ?start=MS&step=MS&frames=N runs the demo on a scripted clock, as
// grass-capture does, and stops it on frame N; ?threads=N sets the GPU's
// worker threads (default: one per core).
'use strict';

const params = new URLSearchParams(location.search);
const number = (name) => {
  const v = Number(params.get(name) ?? 0);
  return Number.isInteger(v) && v >= 0 ? v : 0;
};
const clock = { start: number('start'), step: number('step'), frames: number('frames') };
const threadCount = number('threads');
const threaded = self.crossOriginIsolated === true;

const $ = (id) => document.getElementById(id);
const canvas = $('canvas');
const context = canvas.getContext('2d');
const title = 'Swaying Grass';
const media = ['grass.png', 'ground.jpg', 'grass.vsh', 'grass.psh'];
const fontFile = 'LiberationSans-Bold.ttf';

// What the page tells its tests and anyone watching: frames shown, when the
// first was, the threads running, and the demo's end.
const grass = {
  framesShown: 0, firstFrameMs: null, exitCode: null, threaded, threadsRunning: 0, module: null,
};
self.grass = grass;

function say(text) { $('status').textContent = text; }
function log(text) {
  $('log').textContent += text + '\n';
  console.log(text);
}

async function fetchBytes(path) {
  const response = await fetch(path);
  if (!response.ok) throw new Error(`${path}: ${response.status} ${response.statusText}`);
  return new Uint8Array(await response.arrayBuffer());
}

function loadScript(src) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = src;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`${src} could not be loaded`));
    document.head.appendChild(script);
  });
}

let image = null;
function present(rgba, width, height, threadsRunning) {
  grass.threadsRunning = threadsRunning;
  if (!image || image.width !== width || image.height !== height) {
    canvas.width = width;
    canvas.height = height;
    image = context.createImageData(width, height);
  }
  image.data.set(rgba);
  context.putImageData(image, 0, 0);
  if (grass.framesShown++ === 0) grass.firstFrameMs = performance.now();
}

function messageBox(text, caption) {
  log(`${caption}: ${text}`);
  $('box-caption').textContent = caption;
  $('box-text').textContent = text;
  $('box').showModal();
}

function ended(code) {
  grass.exitCode = code;
  say(`The demo has ended (exit code ${code})`);
  document.title = `${title}: ended (exit code ${code})`;
}

function stopped(frame) {
  say(`Stopped at frame ${frame} of the scripted clock.`);
  document.title = `stopped at frame ${frame}`;
}

function start(module) {
  module.FS.writeFile('/media/grass.vsh', $('vsh').value);
  module.FS.writeFile('/media/grass.psh', $('psh').value);
  grass.exitCode = null;
  document.title = title;
  say(clock.frames > 0 ? `Running on a scripted clock to frame ${clock.frames}…` : 'Running.');
  module._grass_web_start(clock.start, clock.step, clock.frames, threadCount);
  canvas.focus();
}

async function main() {
  $('threads').textContent = threaded
    ? `The GPU's workers run as ${threadCount || navigator.hardwareConcurrency} threads.`
    : 'This page is not cross-origin isolated (its server sent no Cross-Origin-Opener-Policy ' +
      'and Cross-Origin-Embedder-Policy headers), so the demo runs on one thread.';
  const files = await Promise.all([...media.map((m) => fetchBytes(`media/${m}`)),
                                   fetchBytes(`fonts/${fontFile}`)]);
  const text = new TextDecoder();
  $('vsh').value = text.decode(files[2]);
  $('psh').value = text.decode(files[3]);
  await loadScript(threaded ? 'grass.js' : 'grass-single.js');
  const module = await self.Grass({
    canvas,
    print: (s) => console.log(s),
    printErr: log,
    preRun: [(m) => {
      m.FS.mkdir('/media');
      m.FS.mkdir('/fonts');
      media.forEach((name, i) => m.FS.writeFile(`/media/${name}`, files[i]));
      m.FS.writeFile(`/fonts/${fontFile}`, files[media.length]);
    }],
    grassPresent: present,
    grassMessageBox: messageBox,
    grassEnded: ended,
    grassStopped: stopped,
    onAbort: (what) => fail(new Error(`the demo stopped: ${what}`)),
  });
  grass.module = module;
  $('box').addEventListener('close', () => module._grass_web_box_closed());
  $('run').disabled = false;
  $('run').addEventListener('click', () => {
    $('log').textContent = '';
    if ($('box').open) $('box').close();
    start(module);
  });
  canvas.addEventListener('click', () => canvas.focus());
  const showVisibility = () => module._grass_web_set_visible(document.hidden ? 0 : 1);
  document.addEventListener('visibilitychange', showVisibility);
  showVisibility();
  start(module);
}

function fail(e) {
  say(`The demo could not run: ${e.message}`);
  document.title = `${title}: failed`;
  log(String(e.stack || e));
}

main().catch(fail);
