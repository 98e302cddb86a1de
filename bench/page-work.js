// What the page does per frame while the demo track plays, and in a second and a half of pause, in headless
// Chromium: calls on 2D canvases, changes to the document, animation frames, the audio context.
// Usage: node bench/page-work.js TRACK PAGE_DIR [NAME PAGE_DIR ...]   (names label the columns)
const fs = require('fs');
const path = require('path');
const http = require('http');
const { chromium } = require('playwright-core');

function serve(dir) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(fs.readFileSync(path.join(dir, 'index.html')));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// In the page: counters of canvas calls, document changes and frame requests, read per frame of
// the frame loop.
function instrument() {
  const w = { canvas: 0, dom: 0, frames: 0, rows: [] };
  window.work_ = w;
  const proto = CanvasRenderingContext2D.prototype;
  for (const name of Object.getOwnPropertyNames(proto)) {
    const d = Object.getOwnPropertyDescriptor(proto, name);
    if (typeof d.value !== 'function' || name === 'constructor') continue;
    proto[name] = function (...a) { w.canvas++; return d.value.apply(this, a); };
  }
  const raf = window.requestAnimationFrame;
  window.requestAnimationFrame = (cb) => { w.frames++; return raf(cb); };
  const observer = new MutationObserver((records) => { w.dom += records.length; });
  observer.observe(document, { subtree: true, attributes: true, childList: true, characterData: true });
  w.take = () => { w.dom += observer.takeRecords().length; const r = { canvas: w.canvas, dom: w.dom, frames: w.frames }; w.canvas = w.dom = w.frames = 0; return r; };
  const frame = tick;
  window.tick = () => { w.take(); frame(); w.rows.push(w.take()); };
}

async function measure(browser, dir, track) {
  const server = await serve(dir);
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
    await page.route(/\.ttf$/, (route) => route.abort());
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.setInputFiles('#file-input', { name: 'demo.zra', mimeType: 'application/octet-stream', buffer: track });
    await page.waitForFunction(() => waPlaying && waCurrentTime() > 0.2);
    await page.evaluate(instrument);
    // From just before the first chorus and its spray, 4 s of playing.
    await page.evaluate(() => waSeek(11.5));
    await page.waitForTimeout(4000);
    const rows = await page.evaluate(() => work_.rows);
    // Paused: what a second and a half of rest costs, after the spray has flown out.
    await page.evaluate(() => { waPause(); });
    await page.waitForFunction(() => !sparkRunning, null, { polling: 50, timeout: 10000 });
    await page.evaluate(() => work_.take());
    await page.waitForTimeout(1500);
    const paused = await page.evaluate(() => ({ ...work_.take(), ctx: waCtx.state }));
    await page.close();
    return { rows, paused };
  } finally {
    server.close();
  }
}

const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
const mean = (a) => a.reduce((x, y) => x + y, 0) / a.length;

async function main() {
  const [trackPath, ...rest] = process.argv.slice(2);
  const pages = rest.length === 1 ? [['page', rest[0]]] : rest.reduce((a, v, i) => (i % 2 ? a[a.length - 1].push(v) : a.push([v]), a), []);
  const track = fs.readFileSync(trackPath);
  const browser = await chromium.launch({
    executablePath: process.env.ZRA_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
  let rested = true;
  try {
    console.log(`headless Chromium ${browser.version()}, the demo track from 11.5 s for 4 s (a spray and a chorus), then paused`);
    console.log(`${''.padEnd(12)}${'frames'.padStart(8)}${'canvas calls/frame'.padStart(20)}${'doc changes/frame'.padStart(19)}   paused 1.5 s: frames, canvas calls, doc changes, audio context`);
    for (const [name, dir] of pages) {
      const { rows, paused } = await measure(browser, dir, track);
      const c = rows.map((r) => r.canvas), d = rows.map((r) => r.dom);
      console.log(`${name.padEnd(12)}${String(rows.length).padStart(8)}${`${median(c)} (mean ${mean(c).toFixed(1)})`.padStart(20)}`
        + `${`${median(d)} (mean ${mean(d).toFixed(1)})`.padStart(19)}   ${paused.frames}, ${paused.canvas}, ${paused.dom}, ${paused.ctx}`);
      if (name === pages[pages.length - 1][0]) rested = paused.frames + paused.canvas + paused.dom === 0 && paused.ctx === 'suspended';
    }
  } finally {
    await browser.close();
  }
  console.log(`paused at rest (no frames, drawing or document changes, context suspended): ${rested ? 'PASS' : 'FAIL'}`);
}

main().catch((e) => { console.error(e); process.exit(1); });
