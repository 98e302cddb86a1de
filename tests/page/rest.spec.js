// What the page leaves undone: nothing at all while paused, the spark canvas once its particles
// have gone, the flash's opacity while it stays the same, the meter cells that stay as they were.
const { test, expect, audioTrack, pick, waitPlaying } = require('./helpers');
const { holdFrames, waitPlayingHeld } = require('./frames');

// Counts, from now on, every call on a 2D canvas context, every change to the document and every
// animation frame asked for.
function countWork(page) {
  return page.evaluate(() => {
    window.work_ = { canvas: 0, dom: 0, frames: 0 };
    const proto = CanvasRenderingContext2D.prototype;
    for (const name of Object.getOwnPropertyNames(proto)) {
      const d = Object.getOwnPropertyDescriptor(proto, name);
      if (typeof d.value !== 'function' || name === 'constructor') continue;
      proto[name] = function (...a) { work_.canvas++; return d.value.apply(this, a); };
    }
    const raf = window.requestAnimationFrame;
    window.requestAnimationFrame = (cb) => { work_.frames++; return raf(cb); };
    window.observer_ = new MutationObserver((records) => { work_.dom += records.length; });
    observer_.observe(document, { subtree: true, attributes: true, childList: true, characterData: true });
  });
}

const worked = (page) => page.evaluate(() => ({ ...work_, dom: work_.dom + observer_.takeRecords().length }));

test.describe('paused: a second without frames, drawing or document changes, the audio context suspended', () => {
  // Each row: how the player comes to rest.
  const table = [
    ['paused while playing', () => waPause()],
    ['paused in a flash, in a spray that flies on to its end', () => { triggerSparks(); waPause(); }],
    ['paused, then sought back to the start', () => { waPause(); waSeek(0); }],
  ];
  for (const [name, rest] of table) {
    test(name, async ({ player }) => {
      // The page's clock stands from the start; frames come only as the test runs it.
      await player.clock.install({ time: 1e12 });
      await player.clock.pauseAt(1e12 + 1000);
      await pick(player, audioTrack({ file: 'sine12.wav', meta: { chorusSections: [{ start: 0, end: 12 }] } }));
      await player.waitForFunction(() => waPlaying && waCurrentTime() > 0.05, null, { polling: 20 });
      await player.clock.runFor(500);
      const pos = await player.evaluate(`(${rest})(), waStartOffset`);
      // Long enough for any spray to die away.
      await player.clock.runFor(4000);
      await countWork(player);
      await player.clock.runFor(1000);
      expect(await worked(player)).toEqual({ canvas: 0, dom: 0, frames: 0 });
      await player.waitForFunction(() => waCtx.state === 'suspended', null, { polling: 20 });
      // The audio clock is a real one: it stands while the context rests.
      const before = await player.evaluate(() => waCtx.currentTime);
      await player.waitForTimeout(200);
      expect(await player.evaluate(() => [waCtx.currentTime, waCurrentTime()])).toEqual([before, pos]);

      // Resumed, the context runs again and the position counts on from where it stood.
      await player.evaluate(() => waResume());
      await player.waitForFunction(() => waCtx.state === 'running' && waCurrentTime() > waStartOffset, null, { polling: 20 });
      const after = await player.evaluate(() => [waPlaying, waStartOffset, waCurrentTime() - waStartOffset]);
      expect(after.slice(0, 2)).toEqual([true, pos]);
      expect(after[2]).toBeLessThan(0.5);
    });
  }
});

test('a pause and a resume in one go leave the audio context running', async ({ player }) => {
  await pick(player, audioTrack({ file: 'sine12.wav' }));
  await waitPlaying(player);
  await player.evaluate(() => { waPause(); waResume(); });
  const t0 = await player.evaluate(() => waCurrentTime());
  await player.waitForFunction((t0) => waCurrentTime() > t0 + 0.2, t0);
  expect(await player.evaluate(() => waCtx.state)).toBe('running');
});

// Runs spark frames until the spark loop stops by itself.
const runSpray = (page) => page.evaluate(() => { for (let n = 0; sparkRunning && n < 1000; n++) stepFrames_(); });

test('the spark canvas is left alone once the last particle has gone, and shows the next spray, its attributes as they were', async ({ player }) => {
  await holdFrames(player);
  await pick(player, audioTrack({ file: 'sine12.wav' }));
  await waitPlayingHeld(player);
  await player.evaluate(() => {
    window.sparkCalls_ = 0;
    for (const m of ['clearRect', 'beginPath', 'moveTo', 'lineTo', 'stroke']) {
      const f = sparkCtx[m].bind(sparkCtx);
      sparkCtx[m] = (...a) => { sparkCalls_++; return f(...a); };
    }
    triggerSparks();
  });
  const attributes = ['id', 'width', 'height'];
  const mid = await player.evaluate(() => { stepFrames_(10); return sparkCanvas.getAttributeNames(); });
  expect(mid).toEqual(attributes);
  await runSpray(player);
  // 200 frames of the playing track after the spray: the frame loop alone runs, and the canvas
  // stays in the page as it was.
  const idle = await player.evaluate(() => {
    sparkCalls_ = 0;
    stepFrames_(200);
    return { calls: sparkCalls_, pending: pendingFrames_(), running: sparkRunning,
      display: getComputedStyle(sparkCanvas).display, attributes: sparkCanvas.getAttributeNames() };
  });
  expect(idle).toEqual({ calls: 0, pending: 1, running: false, display: 'block', attributes });
  const next = await player.evaluate(() => {
    triggerSparks();
    stepFrames_(3);
    return { attributes: sparkCanvas.getAttributeNames(),
      ink: sparkCtx.getImageData(0, 0, sparkCanvas.width, sparkCanvas.height).data.some((v) => v) };
  });
  expect(next).toEqual({ attributes, ink: true });
});

test('each spark frame clears only the box of the ink before it, and all of that ink', async ({ player }) => {
  await holdFrames(player);
  await pick(player, audioTrack({ file: 'sine12.wav' }));
  await waitPlayingHeld(player);
  const frames = await player.evaluate(() => {
    const w = sparkCanvas.width, h = sparkCanvas.height;
    const clear = sparkCtx.clearRect.bind(sparkCtx);
    const out = [];
    sparkCtx.clearRect = (...a) => {
      clear(...a);
      const px = sparkCtx.getImageData(0, 0, w, h).data;
      let left = 0;
      for (let i = 3; i < px.length; i += 4) left += px[i] > 0;
      out.push({ area: a[2] * a[3] / (w * h), left });
    };
    triggerSparks();
    for (let n = 0; sparkRunning && n < 1000; n++) stepFrames_();
    return out;
  });
  // No ink survives a clear; late in the spray, with the sparks high up or gone, the cleared box
  // is a small part of the window, and once all have left it nothing is cleared at all.
  expect(frames.length).toBeGreaterThan(60);
  expect(frames.filter((f) => f.left > 0)).toEqual([]);
  expect(Math.min(...frames.map((f) => f.area))).toBeLessThan(0.5);
  expect(frames.every((f) => f.area > 0)).toBe(true);
});

test('the flash changes only its opacity, and writes it only when it changes', async ({ player }) => {
  const table = [[9, '0', 0], [9.5, '0', 0], [10.0, '1', 1], [10.1, '0.6', 1], [10.25, '0', 1], [10.4, '0', 0],
    [10.5, '1', 1], [20.01, '0', 1]];
  const got = await player.evaluate((ts) => {
    // The inline declarations other than the opacity.
    const others = (el) => Object.fromEntries([...el.style].filter((p) => p !== 'opacity').map((p) => [p, el.style.getPropertyValue(p)]));
    const markup = document.createElement('div');
    markup.setAttribute('style', chorusFlash.getAttribute('style'));
    zra = { meta: { chorusSections: [{ start: 10, end: 20 }] } };
    const observer = new MutationObserver(() => {});
    observer.observe(chorusFlash, { attributes: true });
    return ts.map((t) => {
      updateChorusFlash(t);
      return [t, chorusFlash.style.opacity, observer.takeRecords().length, getComputedStyle(chorusFlash).display,
        chorusFlash.getAttributeNames(), JSON.stringify(others(chorusFlash)) === JSON.stringify(others(markup))];
    });
  }, table.map(([t]) => t));
  expect(got).toEqual(table.map(([t, opacity, writes]) => [t, opacity, writes, 'block', ['id', 'style'], true]));
});

for (const ratio of [1, 1.5, 2]) {
  test.describe(`device pixel ratio ${ratio}`, () => {
    test.use({ deviceScaleFactor: ratio });
    test('meters drawn cell by cell as they change look as a whole drawing does', async ({ player }) => {
      const result = await player.evaluate(() => {
        let seed = 7;
        const random = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
        const fresh = () => {
          const c = document.createElement('canvas');
          c.width = eqLeftCanvas.width;
          c.height = eqLeftCanvas.height;
          const ctx = c.getContext('2d');
          ctx.scale(devicePixelRatio, devicePixelRatio);
          return [ctx, c];
        };
        const levels = Array(20).fill(0);
        const peaks = Array(20).fill(0);
        let differ = 0;
        let unchangedCalls = 0;
        for (let frame = 0; frame < 80; frame++) {
          for (let i = 0; i < 20; i++) {
            // Small steps, jumps to the top and to silence, and peaks that sink, rise or jump.
            const u = random();
            const level = u < 0.1 ? 32 : u < 0.2 ? 0 : Math.max(0, Math.min(32, levels[i] + Math.round((random() - 0.5) * 8)));
            peaks[i] = level > peaks[i] ? level : random() < 0.1 ? random() * 40 : peaks[i] * 0.93;
            levels[i] = level;
          }
          drawEQSide(eqLeftCtx, eqLeftCanvas, levels, peaks, 20);
          const [ctx, canvas] = fresh();
          drawEQSide(ctx, canvas, levels, peaks, 20);
          const a = eqLeftCtx.getImageData(0, 0, canvas.width, canvas.height).data;
          const b = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
          for (let k = 0; k < a.length; k++) if (a[k] !== b[k]) differ++;
          // The same values again: nothing to draw.
          const calls = [];
          for (const m of ['clearRect', 'fillRect']) {
            const f = eqLeftCtx[m];
            eqLeftCtx[m] = (...args) => { calls.push(m); return f.apply(eqLeftCtx, args); };
          }
          drawEQSide(eqLeftCtx, eqLeftCanvas, levels, peaks, 20);
          delete eqLeftCtx.clearRect;
          delete eqLeftCtx.fillRect;
          unchangedCalls += calls.length;
        }
        return { differ, unchangedCalls };
      });
      expect(result).toEqual({ differ: 0, unchangedCalls: 0 });
    });
  });
}
