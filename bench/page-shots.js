// Screenshots of the page playing a track, made frame by frame on fixed clocks, fixed random
// numbers and a made-up spectrum, so that two builds of the page can be compared pixel for pixel.
//   node bench/page-shots.js shoot PAGE_DIR TRACK OUT_DIR   writes spray, chorus, paused-spray, paused
//   node bench/page-shots.js compare DIR_A DIR_B            counts the pixels that differ
const fs = require('fs');
const path = require('path');
const http = require('http');
const { chromium } = require('playwright-core');

const SHOTS = ['spray', 'chorus', 'paused-spray', 'paused'];

function serve(dir) {
  const server = http.createServer((req, res) => {
    if (req.url !== '/' && req.url !== '/index.html') { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(fs.readFileSync(path.join(dir, 'index.html')));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs in the page before its scripts: the page's clock, the audio clock and the animation frames
// move only when stepFrames_ says; the spectrum is a pattern that moves with the frame count.
function fixClocks() {
  let seed = 1;
  Math.random = () => { // mulberry32
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const clock = { now: 1000, audio: 0, frame: 0 };
  performance.now = () => clock.now;
  Object.defineProperty(BaseAudioContext.prototype, 'currentTime', { get: () => clock.audio });
  AnalyserNode.prototype.getByteFrequencyData = function (a) {
    for (let k = 0; k < a.length; k++) {
      a[k] = Math.max(0, Math.min(255, 150 + 90 * Math.sin(k / 9 + clock.frame / 4) - k / 3));
    }
  };
  const queue = new Map();
  let next = 1;
  window.requestAnimationFrame = (cb) => { queue.set(next, cb); return next++; };
  window.cancelAnimationFrame = (id) => { queue.delete(id); };
  window.stepFrames_ = (n = 1) => {
    for (let k = 0; k < n; k++) {
      clock.now += 1000 / 60;
      clock.audio += 1 / 60;
      clock.frame++;
      const due = [...queue.values()];
      queue.clear();
      for (const cb of due) cb(clock.now);
    }
  };
}

async function shoot(pageDir, trackPath, outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  const server = await serve(pageDir);
  const browser = await launch();
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
    await page.route(/\.ttf$/, (route) => route.abort());
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.addInitScript(fixClocks);
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.setInputFiles('#file-input', { name: path.basename(trackPath), mimeType: 'application/octet-stream',
      buffer: fs.readFileSync(trackPath) });
    await page.waitForFunction(() => typeof waPlaying !== 'undefined' && waPlaying, null, { polling: 20, timeout: 60000 });
    const snap = (name) => page.screenshot({ path: path.join(outDir, `${name}.png`) });

    // A spark cue at 8 s: from half a second before it to 25 frames into its spray.
    await page.evaluate(() => { waSeek(7.5); stepFrames_(30 + 25); });
    await snap('spray');
    // Inside the first chorus, 0.1 s after a beat, once the spray has died away.
    await page.evaluate(() => {
      for (let n = 0; sparkRunning && n < 1000; n++) stepFrames_();
      waSeek(16.9);
      stepFrames_(12);
    });
    await snap('chorus');
    // Paused in the middle of a spray (and of a flash): the sparks fly on, all else stands.
    await page.evaluate(() => { waSeek(7.9); stepFrames_(20); waPause(); stepFrames_(20); });
    await snap('paused-spray');
    await page.evaluate(() => { for (let n = 0; sparkRunning && n < 1000; n++) stepFrames_(); stepFrames_(60); });
    await snap('paused');
    if (errors.length) throw new Error(`script errors on the page: ${errors.join('; ')}`);
  } finally {
    await browser.close();
    server.close();
  }
}

// Decodes both pictures in the browser and compares them pixel by pixel.
async function compare(dirA, dirB) {
  const browser = await launch();
  let same = true;
  try {
    const page = await browser.newPage();
    for (const name of SHOTS) {
      const [a, b] = [dirA, dirB].map((d) => fs.readFileSync(path.join(d, `${name}.png`)).toString('base64'));
      const r = await page.evaluate(async ([a, b]) => {
        const pixels = async (b64) => {
          const img = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
          const c = new OffscreenCanvas(img.width, img.height);
          const ctx = c.getContext('2d');
          ctx.drawImage(img, 0, 0);
          return { w: img.width, h: img.height, d: ctx.getImageData(0, 0, img.width, img.height).data };
        };
        const [p, q] = [await pixels(a), await pixels(b)];
        if (p.w !== q.w || p.h !== q.h) return { size: false };
        let differ = 0, worst = 0, lit = 0;
        for (let i = 0; i < p.d.length; i += 4) {
          let m = 0;
          for (let c = 0; c < 4; c++) m = Math.max(m, Math.abs(p.d[i + c] - q.d[i + c]));
          if (m) differ++;
          worst = Math.max(worst, m);
          if (p.d[i] + p.d[i + 1] + p.d[i + 2] > 60) lit++;
        }
        return { size: true, pixels: p.w * p.h, differ, worst, lit };
      }, [a, b]);
      if (!r.size) { console.log(`${name.padEnd(14)} sizes differ`); same = false; continue; }
      console.log(`${name.padEnd(14)} ${r.pixels} pixels, ${r.lit} lit, ${r.differ} differ (largest channel difference ${r.worst})`);
      if (r.differ) same = false;
    }
  } finally {
    await browser.close();
  }
  console.log(same ? 'the same pictures' : 'DIFFERENT pictures');
  return same;
}

function launch() {
  return chromium.launch({
    executablePath: process.env.ZRA_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
}

const [mode, a, b, c] = process.argv.slice(2);
const run = mode === 'shoot' ? shoot(a, b, c) : mode === 'compare' ? compare(a, b).then((same) => { process.exitCode = same ? 0 : 1; })
  : Promise.reject(new Error('usage: page-shots.js shoot PAGE_DIR TRACK OUT_DIR | compare DIR_A DIR_B'));
run.catch((e) => { console.error(e); process.exit(1); });
