// Main-thread time per frame of the spark loop and of the frame loop, while a track plays in headless
// Chromium: sparkTick on frames with more than 3,000 live particles, beside a plain drawing of the
// same particles written here, and tick. Usage: node bench/sparks-bench.js PAGE_DIR [SPRAYS]
const fs = require('fs');
const path = require('path');
const http = require('http');
const { chromium } = require('playwright-core');
const { forge } = require('../tests/page/helpers');

const pageDir = path.resolve(process.argv[2] || path.join(__dirname, '..', 'dist'));
const sprays = Number(process.argv[3] || 8);
const CUE = 1.0;
const MIN_LIVE = 3000;

// 20 s of four tones spread over the meters' range, so that most of their cells are lit.
function toneWav(sec = 20, rate = 44100) {
  const n = sec * rate;
  const b = Buffer.alloc(44 + 2 * n);
  b.write('RIFF', 0, 'latin1'); b.writeUInt32LE(36 + 2 * n, 4); b.write('WAVEfmt ', 8, 'latin1');
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(2 * rate, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34);
  b.write('data', 36, 'latin1'); b.writeUInt32LE(2 * n, 40);
  for (let k = 0; k < n; k++) {
    const v = [300, 900, 1700, 2900].reduce((s, f) => s + Math.sin(2 * Math.PI * f * k / rate), 0);
    b.writeInt16LE(Math.round(6000 * v), 44 + 2 * k);
  }
  return b;
}

// Cross-origin isolation gives the page's clock a fine resolution (5 us rather than 100 us).
function serve(dir) {
  const server = http.createServer((req, res) => {
    if (req.url !== '/' && req.url !== '/index.html') { res.writeHead(404); res.end(); return; }
    res.writeHead(200, {
      'Content-Type': 'text/html; charset=utf-8',
      'Cross-Origin-Opener-Policy': 'same-origin',
      'Cross-Origin-Embedder-Policy': 'require-corp',
    });
    res.end(fs.readFileSync(path.join(dir, 'index.html')));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs in the page: timing wrappers around the page's two loops, a seeded random generator and
// the reference spray. Both loops look themselves up by their global names, so the wrappers see
// every frame.
function instrument() {
  const generator = () => { // mulberry32
    let seed = 0;
    const next = () => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    next.reseed = (s) => { seed = s; };
    return next;
  };
  Math.random = generator();
  const refRandom = generator();
  window.bench = { spark: [], ref: [], tick: [], nested: 0, round: 0 };
  bench.reseed = (s) => { Math.random.reseed(s); refRandom.reseed(s); };

  const spark = sparkTick;
  window.sparkTick = () => {
    const t0 = performance.now();
    spark();
    const dt = performance.now() - t0;
    bench.nested += dt;
    bench.spark.push([dt, sparkParticles.length]);
  };
  const frame = tick;
  window.tick = () => {
    bench.nested = 0;
    const t0 = performance.now();
    frame();
    bench.tick.push(performance.now() - t0 - bench.nested);
  };

  // The reference: the same physics and one stroke per particle, written plainly (state set for
  // every particle, each dead one spliced out where it is found).
  // It draws on a canvas of its own, under the page's, so that both sprays run in the same frames.
  const refCanvas = document.createElement('canvas');
  refCanvas.style.cssText = 'position:fixed;top:0;left:0;width:100vw;height:100vh;pointer-events:none;z-index:199';
  refCanvas.width = sparkCanvas.width;
  refCanvas.height = sparkCanvas.height;
  document.body.appendChild(refCanvas);
  const refCtx = refCanvas.getContext('2d');
  const ref = { ps: [], remaining: 0, running: false };
  function refEmit() {
    const w = refCanvas.width, h = refCanvas.height, margin = 0.08 * w, spacing = (w - 2 * margin) / 4;
    const U = refRandom;
    for (let e = 0; e < 5; e++) {
      for (let n = 0; n < 20; n++) {
        const angle = -Math.PI / 2 + (U() - 0.5) * 0.4;
        const speed = 12 + 18 * U();
        ref.ps.push({ x: margin + e * spacing + (U() - 0.5) * 4, y: h, vx: Math.cos(angle) * speed,
          vy: Math.sin(angle) * speed, size: 1 + 2 * U(), color: SPARK_COLORS[Math.floor(7 * U())],
          life: 1, decay: 0.008 + 0.014 * U(), gravity: 0.08 + 0.06 * U() });
      }
    }
  }
  function refFrame() {
    const ctx = refCtx, w = refCanvas.width, h = refCanvas.height;
    ctx.clearRect(0, 0, w, h);
    if (ref.remaining > 0) { refEmit(); ref.remaining--; }
    for (let i = ref.ps.length - 1; i >= 0; i--) {
      const p = ref.ps[i];
      p.vy += p.gravity; p.x += p.vx; p.y += p.vy; p.vx *= 0.997; p.life -= p.decay;
      if (p.life <= 0 || p.y > h + 5 || p.x < -30 || p.x > w + 30) { ref.ps.splice(i, 1); continue; }
      const a = p.life * p.life;
      ctx.globalAlpha = a;
      ctx.strokeStyle = p.color;
      ctx.lineWidth = p.size * a;
      ctx.beginPath();
      ctx.moveTo(p.x, p.y);
      ctx.lineTo(p.x - 3 * p.vx, p.y - 3 * p.vy);
      ctx.stroke();
    }
    ctx.globalAlpha = 1;
  }
  function refTick() {
    const t0 = performance.now();
    refFrame();
    bench.ref.push([performance.now() - t0, ref.ps.length]);
    if (ref.ps.length > 0 || ref.remaining > 0) requestAnimationFrame(refTick);
    else ref.running = false;
  }
  bench.refRunning = () => ref.running;
  // The reference spray starts with the page's, in the same frame; which of the two runs first in
  // each frame changes from one round to the next.
  const trigger = triggerSparks;
  window.triggerSparks = () => {
    const starting = !sparkRunning;
    const startRef = () => { ref.remaining = 60; ref.running = true; refTick(); };
    if (starting && bench.round % 2) startRef();
    trigger();
    if (starting && !(bench.round % 2)) startRef();
  };

  // For the check of the drawing: one spray's canvas after n frames, page or reference.
  bench.canvasAfter = (which, n, seedValue) => {
    bench.reseed(seedValue);
    const strokes = [];
    const stroke = sparkCtx.stroke;
    let count = 0;
    sparkCtx.stroke = function () { count++; return stroke.call(this); };
    if (which === 'page') {
      sparkParticles = [];
      sprayRemaining = SPRAY_FRAMES;
      // A spark whose stroke lies wholly off the canvas is not drawn.
      const w = sparkCanvas.width, h = sparkCanvas.height;
      const onCanvas = (p) => {
        const reach = p.size * p.life * p.life / 2 + 1, tx = p.x - 3 * p.vx, ty = p.y - 3 * p.vy;
        return Math.max(p.x, tx) + reach > 0 && Math.min(p.x, tx) - reach < w
          && Math.max(p.y, ty) + reach > 0 && Math.min(p.y, ty) - reach < h;
      };
      for (let f = 0; f < n; f++) {
        count = 0;
        spark();
        strokes.push([count, sparkParticles.filter(onCanvas).length]);
      }
      sparkParticles = [];
      sprayRemaining = 0;
    } else {
      ref.ps = [];
      ref.remaining = 60;
      for (let f = 0; f < n; f++) refFrame();
      ref.ps = [];
      ref.remaining = 0;
    }
    sparkCtx.stroke = stroke;
    const ctx = which === 'page' ? sparkCtx : refCtx;
    const px = ctx.getImageData(0, 0, sparkCanvas.width, sparkCanvas.height).data;
    let hash = 0;
    for (let i = 0; i < px.length; i++) hash = (Math.imul(hash, 31) + px[i]) | 0;
    return { hash, strokes };
  };
}

const median = (a) => quantile(a, 0.5);
function quantile(a, q) {
  const s = [...a].sort((x, y) => x - y);
  const i = Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1));
  return s[i];
}

async function main() {
  const server = await serve(pageDir);
  const browser = await chromium.launch({
    executablePath: process.env.ZRA_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
    await page.route(/\.ttf$/, (route) => route.abort());
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    const isolated = await page.evaluate(() => crossOriginIsolated);
    await page.evaluate(instrument);

    const track = forge({ media: toneWav(), mime: 'audio/wav', sparks: [CUE] });
    await page.setInputFiles('#file-input', { name: 'bench.zra', mimeType: 'application/octet-stream', buffer: track });
    await page.waitForFunction(() => waPlaying && waCurrentTime() > 0.2);

    // Sprays over the playing track, each fired by the track's cue after a seek back before it,
    // with the reference's spray of the same random numbers beside it.
    const idle = { polling: 50, timeout: 60000 };
    for (let round = 0; round < sprays; round++) {
      await page.evaluate(([cue, round]) => { bench.round = round; bench.reseed(12345 + round); waSeek(cue - 0.3); }, [CUE, round]);
      await page.waitForFunction(() => sparkRunning, null, idle);
      await page.waitForFunction(() => !sparkRunning && !bench.refRunning(), null, idle);
    }
    const got = await page.evaluate(() => ({ spark: bench.spark, ref: bench.ref, tick: bench.tick }));

    // The drawing itself: the same spray drawn by both, compared pixel for pixel.
    await page.evaluate(() => waPause());
    const mine = await page.evaluate(() => bench.canvasAfter('page', 45, 777));
    const theirs = await page.evaluate(() => bench.canvasAfter('ref', 45, 777));
    const version = browser.version();
    if (errors.length) throw new Error(`script errors on the page: ${errors.join('; ')}`);

    const busy = (rows) => rows.filter(([, live]) => live > MIN_LIVE).map(([dt]) => dt);
    const rows = [
      ['sparkTick, > 3,000 live', busy(got.spark)],
      ['reference, > 3,000 live', busy(got.ref)],
      ['tick (without sparkTick)', got.tick],
    ];
    console.log(`headless Chromium ${version}, ${sprays} sprays each over a playing track, 1100 x 760,`
      + ` clock ${isolated ? 'cross-origin isolated (5 us steps)' : 'not isolated (100 us steps)'}`);
    console.log(`${''.padEnd(26)}${'frames'.padStart(8)}${'median ms'.padStart(11)}${'p95 ms'.padStart(9)}`);
    for (const [name, a] of rows) {
      console.log(`${name.padEnd(26)}${String(a.length).padStart(8)}${median(a).toFixed(3).padStart(11)}${quantile(a, 0.95).toFixed(3).padStart(9)}`);
    }
    const ratio = median(rows[0][1]) / median(rows[1][1]);
    const ratio95 = quantile(rows[0][1], 0.95) / quantile(rows[1][1], 0.95);
    const everyStroke = mine.strokes.every(([strokes, live]) => strokes === live);
    console.log(`sparkTick / reference: ${ratio.toFixed(2)} median, ${ratio95.toFixed(2)} p95 (target: at most 1.2)`);
    console.log(`tick median: ${median(got.tick).toFixed(3)} ms (target: at most 0.3)`);
    console.log(`drawing: one stroke per live particle on the canvas on each of ${mine.strokes.length} frames: ${everyStroke ? 'yes' : 'NO'};`
      + ` canvas after 45 frames ${mine.hash === theirs.hash ? 'identical to' : 'DIFFERENT from'} the reference's`);
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
