// Sparks: the cue check, the sprays and their own frame loop. Frames are stepped by the test; the
// random numbers are fixed where a case needs exact particles.
const { test, expect, audioTrack, forge, media, pick } = require('./helpers');
const { holdFrames, waitHeld, waitPlayingHeld } = require('./frames');

// Counts emissions and triggers, keeping what they do.
async function countSpray(page) {
  await page.evaluate(() => {
    window.emissions_ = 0;
    window.emitted_ = [];
    const all = emitAllEmitters;
    window.emitAllEmitters = () => { emissions_++; all(); };
    const point = emitFromPoint;
    window.emitFromPoint = (cx, cy) => { const n = sparkParticles.length; point(cx, cy); emitted_.push(sparkParticles.length - n); };
  });
}

// Runs spark frames until the loop stops by itself, at most `limit`.
function runSpray(page, limit = 1000) {
  return page.evaluate((limit) => {
    let frames = 0;
    while (sparkRunning && frames < limit) { stepFrames_(); frames++; }
    return frames;
  }, limit);
}

test('cue check: which checks fire a cue', async ({ player }) => {
  // Each row: cue list, the previous check, then the positions of the checks and how many
  // triggers each gives.
  const table = [
    ['a cue at 0 on the first check of the page', [0], -1, [[0, 1]]],
    ['inside the window, once', [1], 0.95, [[0.99, 0], [1.0, 1], [1.03, 0], [1.059, 0]]],
    ['the window ends 0.06 s after the cue', [1], 0.95, [[1.06, 0]]],
    ['a frame late enough to skip the window', [1], 0.95, [[1.07, 0]]],
    ['a seek forward across a cue', [1], 0.5, [[3, 0]]],
    ['a jump back of more than 0.5 s onto the cue', [1], -1, [[1.0, 1], [1.55, 0], [1.01, 1]]],
    ['a jump back of 0.5 s or less', [1], -1, [[1.0, 1], [1.5, 0], [1.01, 0]]],
    ['the first check after a long jump back', [1], 5, [[1.02, 1]]],
    ['two cues in one check', [2, 2.01], 1.9, [[2.02, 2]]],
    ['list order does not matter', [3, 1, 2], 0.9, [[1.0, 1], [2.0, 1], [3.05, 1]]],
    ['the same cue twice fires twice', [1, 1], 0.9, [[1.0, 2]]],
    ['cues that are not finite numbers never fire', [null, NaN, '0', Infinity, -Infinity, undefined, {}, [0], true], -1,
      [[0, 0], [0.02, 0], [1, 0]]],
    ['a good cue among bad ones', [null, 1, 'x'], 0.5, [[0, 0], [1, 1]]],
  ];
  const got = await player.evaluate((table) => {
    let fired = 0;
    window.triggerSparks = () => { fired++; };
    return table.map(([, cues, last, checks]) => {
      lastSparkCheck = last;
      return checks.map(([t]) => { fired = 0; checkAndTriggerSparks(t, cues); return [t, fired, lastSparkCheck]; });
    });
  }, table);
  table.forEach(([name, , , checks], row) => {
    expect(got[row], name).toEqual(checks.map(([t, n]) => [t, n, t]));
  });
});

test('cue check: an empty or missing list leaves the previous check alone', async ({ player }) => {
  const got = await player.evaluate(() => {
    let fired = 0;
    window.triggerSparks = () => { fired++; };
    lastSparkCheck = 7;
    return [[], null, undefined, {}, '0', 0, { length: 1, 0: 0 }].map((list) => {
      checkAndTriggerSparks(0, list);
      return [fired, lastSparkCheck];
    });
  });
  expect(got).toEqual(Array(7).fill([0, 7]));
});

test('cue check over a huge list finds the cues in range', async ({ player }) => {
  const got = await player.evaluate(() => {
    let fired = 0;
    window.triggerSparks = () => { fired++; };
    // Two million cues, every 0.05 s, in reverse order with a bad value every 1000.
    const list = Array.from({ length: 2e6 }, (_, i) => (i % 1000 === 7 ? NaN : (2e6 - 1 - i) * 0.05));
    const out = [];
    for (const [last, t] of [[-1, 0], [49999.98, 50000.001], [50000.001, 50000.03], [70000, 3.011]]) {
      lastSparkCheck = last;
      fired = 0;
      checkAndTriggerSparks(t, list);
      out.push(fired);
    }
    return out;
  });
  expect(got).toEqual([1, 1, 0, 1]);
});

test('one spray: 60 emission frames of 5 emitters x 20 particles, then the loop stops by itself', async ({ player }) => {
  await holdFrames(player);
  await countSpray(player);
  const first = await player.evaluate(() => {
    triggerSparks();
    return { running: sparkRunning, remaining: sprayRemaining, emissions: emissions_, pending: pendingFrames_() };
  });
  // The first frame runs at once, inside the trigger.
  expect(first).toEqual({ running: true, remaining: 59, emissions: 1, pending: 1 });
  const frames = await runSpray(player);
  const end = await player.evaluate(() => ({
    emissions: emissions_, perPoint: [...new Set(emitted_)], total: emitted_.reduce((a, b) => a + b, 0),
    live: sparkParticles.length, pending: pendingFrames_(), remaining: sprayRemaining,
    ink: sparkCtx.getImageData(0, 0, sparkCanvas.width, sparkCanvas.height).data.some((v) => v !== 0),
  }));
  expect(end).toEqual({ emissions: 60, perPoint: [20], total: 6000, live: 0, pending: 0, remaining: 0, ink: false });
  // Lives are 46 to 125 frames: the last particles born on frame 60 are gone by frame 185.
  expect(frames).toBeGreaterThan(60 + 45);
  expect(frames).toBeLessThanOrEqual(60 + 127);
});

test('two cues in one check make one spray of 61 emission frames; a later cue prolongs it', async ({ player }) => {
  await holdFrames(player);
  await countSpray(player);
  await player.evaluate(() => checkAndTriggerSparks(2.02, [2, 2.01]));
  await runSpray(player);
  expect(await player.evaluate(() => emissions_)).toBe(61);

  await player.evaluate(() => { emissions_ = 0; triggerSparks(); stepFrames_(29); triggerSparks(); });
  await runSpray(player);
  expect(await player.evaluate(() => emissions_)).toBe(90);
});

test('emitters on the bottom edge and the particles they make', async ({ player }) => {
  const made = (u) => player.evaluate((u) => {
    const random = Math.random;
    Math.random = () => u;
    sparkParticles = [];
    emitAllEmitters();
    Math.random = random;
    const ps = sparkParticles;
    sparkParticles = [];
    return ps;
  }, u);
  // At 1100 by 760: 8 % of the width is 88 px, and the spacing (1100 - 176) / 4 = 231 px.
  const mid = await made(0.5);
  expect(mid.length).toBe(100);
  const xs = [88, 319, 550, 781, 1012];
  mid.forEach((p, i) => {
    expect(p.x).toBeCloseTo(xs[Math.floor(i / 20)], 9);
    expect(p.vx).toBeCloseTo(0, 9);
    expect(p).toMatchObject({ y: 760, vy: -21, size: 2, color: '#FFE066', life: 1 });
    expect(p.decay).toBeCloseTo(0.015, 12);
    expect(p.gravity).toBeCloseTo(0.11, 12);
  });
  const low = (await made(0))[0];
  const angle = -Math.PI / 2 - 0.2;
  expect(low).toEqual({ x: 86, y: 760, vx: Math.cos(angle) * 12, vy: Math.sin(angle) * 12, size: 1,
    color: '#FFD700', life: 1, decay: 0.008, gravity: 0.08 });
  const high = (await made(1 - 2 ** -40))[99];
  expect(high.color).toBe('#FFB300');
  expect(high.x).toBeCloseTo(1014, 6);
  expect(high.vx).toBeCloseTo(Math.cos(-Math.PI / 2 + 0.2) * 30, 6);
  expect(high.decay).toBeCloseTo(0.022, 9);
  expect(high.gravity).toBeCloseTo(0.14, 9);

  // With the real generator every colour comes up, and every field stays in its range.
  const real = await player.evaluate(() => {
    sparkParticles = [];
    for (let n = 0; n < 50; n++) emitFromPoint(500, 700);
    const ps = sparkParticles;
    sparkParticles = [];
    const speed = (p) => Math.hypot(p.vx, p.vy);
    const range = (f) => [Math.min(...ps.map(f)), Math.max(...ps.map(f))];
    return { n: ps.length, colours: new Set(ps.map((p) => p.color)).size, x: range((p) => p.x), speed: range(speed),
      angle: range((p) => Math.atan2(p.vy, p.vx)), size: range((p) => p.size), decay: range((p) => p.decay),
      gravity: range((p) => p.gravity) };
  });
  expect(real.n).toBe(1000);
  expect(real.colours).toBe(7);
  const within = ([lo, hi], min, max) => { expect(lo).toBeGreaterThanOrEqual(min); expect(hi).toBeLessThan(max); };
  within(real.x, 498, 502);
  within(real.speed, 12 - 1e-9, 30);
  within(real.angle, -Math.PI / 2 - 0.2 - 1e-9, -Math.PI / 2 + 0.2);
  within(real.size, 1, 3);
  within(real.decay, 0.008, 0.022);
  within(real.gravity, 0.08, 0.14);
});

test('a spark frame moves each particle once, then drops or strokes it, the oldest on top', async ({ player }) => {
  await holdFrames(player);
  const got = await player.evaluate(() => {
    const p = (o) => ({ x: 500, y: 400, vx: 2, vy: -10, size: 3, color: '#FFD700', life: 0.9, decay: 0.1, gravity: 0.1, ...o });
    sparkParticles = [
      p({ color: '#FF8C00' }), // oldest, drawn last
      p({ life: 0.05 }), // life runs out
      p({ y: 764, vy: 1 }), // below the bottom edge by more than 5 px
      p({ x: -29, vx: -1.5 }), // more than 30 px off the left edge
      p({ x: 1129, vx: 1.5 }), // more than 30 px off the right edge
      p({ y: 763.5, vy: 1.3 }), // 764.9: still in
      p({ y: -5000 }), // far above the top: lives on, unseen, so not stroked
      p({ color: '#FFE066' }), // newest, drawn first, under the oldest
    ];
    const strokes = [];
    const stroke = sparkCtx.stroke.bind(sparkCtx);
    sparkCtx.stroke = () => { strokes.push([sparkCtx.strokeStyle, sparkCtx.globalAlpha, sparkCtx.lineWidth]); stroke(); };
    sparkRunning = true;
    sparkTick();
    const px = (x, y) => [...sparkCtx.getImageData(x, y, 1, 1).data];
    return { left: sparkParticles.map((q) => ({ ...q })), strokes, alpha: sparkCtx.globalAlpha,
      // The line runs from (502, 390.1) back to (496.012, 419.8): 3 frames of motion.
      onLine: px(499, 405), behind: px(500, 425), pending: pendingFrames_() };
  });
  const a = 0.8 * 0.8;
  expect(got.left.map((q) => q.color)).toEqual(['#FF8C00', '#FFD700', '#FFD700', '#FFE066']);
  const vy = -10 + 0.1;
  expect(got.left[0]).toEqual({ x: 502, y: 400 + vy, vx: 2 * 0.997, vy, size: 3, color: '#FF8C00', life: 0.9 - 0.1, decay: 0.1, gravity: 0.1 });
  expect(got.left[1].y).toBeCloseTo(764.9, 9);
  // One stroke per live particle on the canvas, newest first, at alpha life squared and width size
  // times that.
  expect(got.strokes.map((s) => s[0])).toEqual(['#ffe066', '#ffd700', '#ff8c00']);
  expect(got.strokes[2][1]).toBeCloseTo(a, 9);
  expect(got.strokes[2][2]).toBeCloseTo(3 * a, 6);
  expect(got.alpha).toBe(1);
  // The newest lies under the oldest, so the oldest's orange (G 140, B 0) outweighs the newest's
  // yellow (G 224, B 102) where both cross: drawn the other way round G would be near 200.
  expect(got.onLine[0]).toBe(255);
  expect(got.onLine[1]).toBeLessThan(175);
  expect(got.onLine[2]).toBeLessThan(45);
  expect(got.onLine[3]).toBeGreaterThan(100);
  expect(got.behind[3]).toBe(0);
  expect(got.pending).toBe(1);
});

test('the spark canvas follows the window; particles live through a resize', async ({ player }) => {
  await holdFrames(player);
  expect(await player.evaluate(() => [sparkCanvas.width, sparkCanvas.height])).toEqual([1100, 760]);
  await player.evaluate(() => { triggerSparks(); stepFrames_(5); });
  const live = await player.evaluate(() => sparkParticles.length);
  await player.setViewportSize({ width: 800, height: 600 });
  await waitHeld(player, () => sparkCanvas.width === 800 && sparkCanvas.height === 600);
  expect(await player.evaluate(() => sparkParticles.length)).toBe(live);
  const after = await player.evaluate(() => {
    stepFrames_();
    return sparkParticles.slice(-100).map((p) => p.y);
  });
  // The newest emission stands on the new bottom edge, moved by one frame.
  for (const y of after) expect(y).toBeLessThan(600);
  expect(Math.max(...after)).toBeGreaterThan(600 - 31);
});

test('a spray outlives a pause and a load; a cue at 0 fires on the first frame', async ({ player }) => {
  await holdFrames(player);
  await countSpray(player);
  await pick(player, audioTrack({ file: 'sine12.wav', sparks: [0] }));
  await waitPlayingHeld(player);
  // The load's first frame, at 0, already emitted. That frame runs inside the start of playback,
  // while the audio clock goes on: its position can be a few render quanta past 0.
  const [emitted, running, checkedAt] = await player.evaluate(() => [emissions_, sparkRunning, lastSparkCheck]);
  expect([emitted, running]).toEqual([1, true]);
  expect(checkedAt).toBeGreaterThanOrEqual(0);
  expect(checkedAt).toBeLessThan(0.05);
  await player.evaluate(() => { stepFrames_(10); waPause(); stepFrames_(10); });
  expect(await player.evaluate(() => [emissions_, sparkRunning, waPlaying])).toEqual([21, true, false]);
  await pick(player, audioTrack({ sparks: [] }));
  await waitPlayingHeld(player);
  await player.evaluate(() => stepFrames_(10));
  expect(await player.evaluate(() => [emissions_, sparkRunning])).toEqual([31, true]);
  await runSpray(player);
  expect(await player.evaluate(() => [emissions_, sparkRunning, sparkParticles.length])).toEqual([60, false, 0]);
  // The track's own loop goes on.
  expect(await player.evaluate(() => [waPlaying, pendingFrames_()])).toEqual([true, 1]);
});

test('a container with a huge cue list and bad values plays on', async ({ player }) => {
  const cues = Array.from({ length: 500000 }, (_, i) => (i % 3 ? NaN : 1e30 + i));
  cues.push(0.2);
  await pick(player, forge({ media: media('sine3.wav'), mime: 'audio/wav', sparks: cues }));
  await player.waitForFunction(() => waPlaying && waCurrentTime() > 0.8 && lastSparkCheck > 0.5);
  expect(await player.evaluate(() => zra.sparks.length)).toBe(500001);
});

test('screenshot mid-spray over a playing track', async ({ player }, info) => {
  await player.evaluate(() => document.fonts.ready);
  await holdFrames(player);
  await pick(player, audioTrack({ file: 'sine12.wav', meta: { title: 'Sparks' }, sparks: [0] }), 'sparks.zra');
  await waitPlayingHeld(player);
  await player.evaluate(() => stepFrames_(45));
  expect(await player.evaluate(() => sparkParticles.length)).toBeGreaterThan(3000);
  await player.screenshot({ path: info.outputPath('spray.png') });
});
