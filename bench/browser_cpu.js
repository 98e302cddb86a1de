// Drives one headful browser for bench/browser_cpu.py: opens the page, loads the track through the file
// input, and pauses when told. Prints one line per event; reads "pause", "state", "blank" and "quit" on
// standard input.
// Usage: node bench/browser_cpu.js chromium|firefox EXECUTABLE PAGE_URL TRACK
const readline = require('readline');
const puppeteer = require('puppeteer-core');

const [kind, executablePath, url, track] = process.argv.slice(2);
const WIDTH = 1100, HEIGHT = 760;
// Nothing but loopback: the page's web font lives on a CDN, and a refused proxy fails it at once.
const DEAD_PROXY = '127.0.0.1:9';

function launchOptions() {
  const common = { executablePath, headless: false, defaultViewport: null, protocolTimeout: 60000, timeout: 60000 };
  if (kind === 'chromium') {
    return { ...common, browser: 'chrome', args: [
      '--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
      `--window-size=${WIDTH},${HEIGHT}`, `--proxy-server=${DEAD_PROXY}`] };
  }
  // Puppeteer writes a fresh profile with its automation preferences (no first-run pages, no updates).
  return { ...common, browser: 'firefox', args: [`--width=${WIDTH}`, `--height=${HEIGHT}`],
    extraPrefsFirefox: {
      'media.autoplay.default': 0,
      'network.proxy.type': 1, 'network.proxy.http': '127.0.0.1', 'network.proxy.http_port': 9,
      'network.proxy.ssl': '127.0.0.1', 'network.proxy.ssl_port': 9,
    } };
}

const say = (...words) => console.log(words.join(' '));

// How Chromium composites, as it tells over CDP (Firefox's about:support is closed to WebDriver BiDi).
async function compositing(browser) {
  if (kind !== 'chromium') return 'see its threads';
  const session = await browser.target().createCDPSession();
  const { gpu } = await session.send('SystemInfo.getInfo');
  await session.detach();
  return `gpu_compositing=${gpu.featureStatus.gpu_compositing}, GL renderer ${gpu.auxAttributes.glRenderer || 'none'}`;
}

// In the page: whether it rests, counted over a second: frames it asks for, running animations.
function restState() {
  return new Promise((resolve) => {
    let frames = 0;
    const raf = window.requestAnimationFrame;
    window.requestAnimationFrame = (cb) => { frames++; return raf(cb); };
    setTimeout(() => {
      window.requestAnimationFrame = raf;
      const running = document.getAnimations().filter((a) => a.playState === 'running').length;
      resolve(`audio context ${waCtx.state}, sparks ${sparkRunning ? 'flying' : 'at rest'}, `
        + `${frames} frames asked for in 1 s, ${running} animations running`);
    }, 1000);
  });
}

async function main() {
  const browser = await puppeteer.launch(launchOptions());
  try {
    say('browser', browser.process().pid, (await browser.version()).replace(/\s+/g, '/'));
    say('compositing', await compositing(browser).catch((e) => `unknown (${e.message})`));
    const [page] = await browser.pages();
    page.on('console', (m) => { if (m.type() === 'error') say('console-error', JSON.stringify(m.text()), JSON.stringify(m.location())); });
    page.on('pageerror', (e) => say('page-error', JSON.stringify(e.stack || e.message)));
    await page.goto(url);
    await (await page.$('#file-input')).uploadFile(track);
    await page.waitForFunction(() => waPlaying && waCurrentTime() > 0.2, { timeout: 60000 });
    say('playing', await page.evaluate(() => `${innerWidth}x${innerHeight} css px, audio context ${waCtx.state}`));
    // The loop also ends when the bench goes away and standard input closes.
    const lines = readline.createInterface({ input: process.stdin });
    for await (const line of lines) {
      if (line === 'pause') {
        // A real click on the play button, as the user pauses.
        await page.click('#btn-play');
        await page.waitForFunction(() => !waPlaying, { timeout: 10000 });
        say('paused');
      } else if (line === 'state') {
        say('state', await page.evaluate(restState));
      } else if (line === 'blank') {
        await page.goto('about:blank');
        say('blank');
      } else if (line === 'quit') {
        break;
      }
    }
  } catch (e) {
    say('driver-error', JSON.stringify(e.stack || String(e)));
  }
  await browser.close().catch(() => {});
}

main();
