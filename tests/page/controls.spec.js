const { test, expect, audioTrack, pick, waitPlaying } = require('./helpers');

const snap = (page) => page.evaluate(() => ({
  playing: waPlaying, pos: waCurrentTime(), offset: waStartOffset, loop: loopEnabled,
  loopClass: btnLoop.className, icon: btnPlay.firstElementChild.className, seeking: isSeeking,
  angle: vinylAngle, needle: needleProgress, arm: _lastArmAngle, rewind: !!loopRewind,
  bar: seekbar.value, progress: seekbar.style.getPropertyValue('--progress'), time: timeDisplay.textContent,
}));

async function loadLong(page, o = {}) {
  await pick(page, audioTrack({ file: 'sine12.wav', ...o }), 'long.zra');
  await waitPlaying(page);
}

test('before any load: only LOOP, the volume and the seek bar thumb move', async ({ player }) => {
  const start = await snap(player);
  expect(start).toMatchObject({ playing: false, loop: true, loopClass: 'ctrl-btn active', icon: 'pause-icon', seeking: false, time: '0:00:000/0:00:000', bar: '0', progress: '' });
  await player.click('#btn-play');
  await player.click('#btn-restart');
  await player.keyboard.press('Space');
  expect(await snap(player)).toEqual(start);

  await player.click('#btn-loop');
  expect(await snap(player)).toMatchObject({ loop: false, loopClass: 'ctrl-btn inactive' });
  await player.click('#btn-loop');
  expect(await snap(player)).toMatchObject({ loop: true, loopClass: 'ctrl-btn active' });
  await player.click('#btn-loop');

  // The seek bar's thumb moves and the drag flag follows it, but nothing is previewed or sought.
  await player.locator('#seekbar').evaluate((el) => { el.value = 4000; el.dispatchEvent(new Event('input')); });
  expect(await snap(player)).toMatchObject({ seeking: true, bar: '4000', progress: '', time: '0:00:000/0:00:000', angle: 0 });
  await player.locator('#seekbar').evaluate((el) => el.dispatchEvent(new Event('change')));
  expect((await snap(player)).seeking).toBe(false);

  // The slider moves, and the next load applies its value; that load turns LOOP back on.
  await player.locator('#volume').fill('30');
  await loadLong(player);
  expect(await player.evaluate(() => waGain.gain.value)).toBeCloseTo(0.3, 5);
  expect(await snap(player)).toMatchObject({ loop: true, loopClass: 'ctrl-btn active' });
  await player.locator('#volume').fill('65');
  expect(await player.evaluate(() => waGain.gain.value)).toBeCloseTo(0.65, 5);
});

test('play button pauses and resumes where it stopped', async ({ player }) => {
  await loadLong(player);
  await player.waitForFunction(() => waCurrentTime() > 1);
  await player.click('#btn-play');
  const paused = await snap(player);
  expect(paused).toMatchObject({ playing: false, icon: 'play-icon' });
  expect(paused.offset).toBeGreaterThan(1);
  await player.waitForTimeout(300);
  expect((await snap(player)).pos).toBe(paused.offset);
  await player.click('#btn-play');
  const resumed = await snap(player);
  expect(resumed).toMatchObject({ playing: true, icon: 'pause-icon', offset: paused.offset });
});

test('restart while playing spins the record back and plays on from 0', async ({ player }) => {
  // The loop starts later than 0; restart still goes to the very start of the media.
  await loadLong(player, { loopStart: 4 });
  await player.waitForFunction(() => waCurrentTime() > 2);
  const before = await snap(player);
  // The audio clock stands still through the click, as it does on a quiet machine: a busy one may
  // render a few quanta between the start and its first frame.
  const after = await player.evaluate(() => {
    const now = waCtx.currentTime;
    Object.defineProperty(waCtx, 'currentTime', { get: () => now, configurable: true });
    btnRestart.click();
    const got = { pos: waCurrentTime(), playing: waPlaying, needle: needleProgress, spin: loopRewind && [loopRewind.durationMs, loopRewind.speed] };
    delete waCtx.currentTime;
    return got;
  });
  expect(after.playing).toBe(true);
  expect(after.pos).toBeLessThan(0.05);
  expect(after.needle).toBe(0);
  expect(after.spin).toEqual([300, 1800]);
  // Within the spin the record turns backwards, then it turns on forwards and the spin is gone.
  await player.waitForTimeout(150);
  const mid = await snap(player);
  expect(mid.angle).toBeLessThan(before.angle - 30);
  await player.waitForTimeout(250);
  const spun = await snap(player);
  expect(spun.rewind).toBe(false);
  expect(spun.angle).toBeLessThan(before.angle - 100);
  await player.waitForFunction((angle) => vinylAngle > angle, spun.angle);
  const late = await snap(player);
  // Still on the source restarted at 0, not at the loop start.
  expect(late.offset).toBe(0);
  expect(late.playing).toBe(true);
});

test('restart while paused moves only the needle', async ({ player }) => {
  await loadLong(player);
  await player.waitForFunction(() => waCurrentTime() > 2);
  await player.click('#btn-play');
  await player.waitForTimeout(100);
  const paused = await snap(player);
  expect(paused.needle).toBeGreaterThan(0.15);
  await player.click('#btn-restart');
  const after = await snap(player);
  expect(after).toMatchObject({
    playing: false, offset: 0, pos: 0, needle: 0, icon: 'play-icon',
    angle: paused.angle, bar: paused.bar, progress: paused.progress, time: paused.time,
  });
  expect(after.arm).toBeCloseTo(-0.10, 6);
  await player.waitForTimeout(400);
  expect((await snap(player)).angle).toBe(paused.angle);
  await player.click('#btn-play');
  const resumed = await snap(player);
  expect(resumed.playing).toBe(true);
  expect(resumed.offset).toBe(0);
});

test('dragging the seek bar previews the target and seeks on release', async ({ player }) => {
  await loadLong(player);
  await player.waitForFunction(() => waCurrentTime() > 1);
  const bar = await player.locator('#seekbar').boundingBox();
  const thumbAt = (v) => bar.x + 7 + (bar.width - 14) * v; // a 14 px thumb travels width - 14
  const cy = bar.y + bar.height / 2;
  const start = await snap(player);
  await player.mouse.move(thumbAt(Number(start.bar) / 10000), cy);
  await player.mouse.down();
  await player.mouse.move(thumbAt(0.25), cy, { steps: 4 });
  await player.mouse.move(thumbAt(0.5), cy, { steps: 4 });
  const held = await snap(player);
  const v = Number(held.bar);
  expect(Math.abs(v - 5000)).toBeLessThan(30);
  const target = v / 10000 * 12;
  expect(held.seeking).toBe(true);
  expect(held.progress).toBe(`${v / 100}%`);
  expect(held.time).toBe(await player.evaluate((t) => `${fmtMs(t)}/0:12:000`, target));
  expect(held.angle).toBeCloseTo(target * 60, 6);
  expect(held.needle).toBeCloseTo(v / 10000, 6);

  // While held, the sound keeps its course and the frame loop leaves the preview alone.
  await player.waitForTimeout(400);
  const still = await snap(player);
  // No seek while held: the sound plays on from where it last started.
  expect(still).toMatchObject({ playing: true, seeking: true, offset: start.offset, angle: held.angle, needle: held.needle, time: held.time, progress: held.progress });
  expect(still.pos).toBeGreaterThan(start.pos);

  await player.mouse.up();
  const released = await snap(player);
  expect(released.seeking).toBe(false);
  expect(released.offset).toBeCloseTo(target, 9);
  // Then the sound plays on from the target and the record turns on from the preview.
  await player.waitForFunction(([target, angle]) => waCurrentTime() > target && vinylAngle > angle,
    [target, held.angle]);
});

test('the seek bar at its end seeks to the end; with loop off playback ends', async ({ player }) => {
  await loadLong(player);
  await player.click('#btn-loop');
  await player.locator('#seekbar').evaluate((el) => {
    el.value = 10000;
    el.dispatchEvent(new Event('input'));
    el.dispatchEvent(new Event('change'));
  });
  await player.waitForFunction(() => !waPlaying);
  expect(await snap(player)).toMatchObject({ offset: 12, icon: 'play-icon', seeking: false });
});

test('Space toggles playback except in inputs, and never twice', async ({ player }) => {
  await loadLong(player);
  const playing = () => player.evaluate(() => waPlaying);
  await player.locator('body').click({ position: { x: 5, y: 5 } });
  await player.keyboard.press('Space');
  expect(await playing()).toBe(false);
  await player.keyboard.press('Space');
  expect(await playing()).toBe(true);

  for (const sel of ['#seekbar', '#volume']) {
    await player.focus(sel);
    await player.keyboard.press('Space');
    expect(await playing(), sel).toBe(true);
  }
  // A focused button would take Space as a click of its own; the page's handler keeps it to one toggle.
  await player.focus('#btn-play');
  await player.keyboard.press('Space');
  expect(await playing()).toBe(false);
  await player.focus('#btn-loop');
  await player.keyboard.press('Space');
  expect(await playing()).toBe(true);
  expect((await snap(player)).loop).toBe(true);
});

test('LOOP while playing restarts at the heard position in the new mode; while paused only flips', async ({ player }) => {
  // A native loop over [1, 3): once it has wrapped, switching it off plays on from the position
  // heard and runs to the end of the media.
  await loadLong(player, { loopStart: 1, loopEnd: 3 });
  await player.waitForFunction(() => waCurrentTime() < 2.5 && performance.now() > 0 && waSource && waSource.loop && waCtx.currentTime - waStartCtxTime > 3.2);
  const r = await player.evaluate(() => {
    const p = waCurrentTime();
    btnLoop.click();
    return { p, now: waCurrentTime(), offset: waStartOffset, loop: loopEnabled, native: waSource.loop, cls: btnLoop.className };
  });
  expect(r.p).toBeGreaterThanOrEqual(1);
  expect(r.p).toBeLessThan(3);
  expect(r).toMatchObject({ loop: false, native: false, cls: 'ctrl-btn inactive' });
  // The audio clock may move on by a few render quanta between the two readings.
  expect(Math.abs(r.offset - r.p)).toBeLessThan(0.05);
  await player.waitForFunction(() => waCurrentTime() > 3.3);

  await player.click('#btn-play');
  await player.click('#btn-loop');
  expect(await snap(player)).toMatchObject({ playing: false, loop: true, loopClass: 'ctrl-btn active', icon: 'play-icon' });
  await player.click('#btn-play');
  expect(await player.evaluate(() => waSource.loop)).toBe(true);
});

test('the volume slider sets a video\'s own volume when it plays its own sound', async ({ player }) => {
  // A video opened through the host streams from a URL and plays through the element itself.
  await player.evaluate(async () => {
    window.__SHELL__ = { convertFileSrc: (p) => '/media/' + p };
    zra = { isVideo: true, mediaPath: 'clip3.webm', meta: {}, loopStart: 0, loopEnd: 0, crossfadeMs: 0,
      audioMime: 'video/webm', lyrics: [], sparks: [] };
    fileName = 'clip3.zrb';
    await initPlayer();
  });
  await player.locator('#volume').fill('40');
  const [direct, element, gain] = await player.evaluate(() => [videoDirect, bgVideo.volume, waGain.gain.value]);
  expect([direct, element]).toEqual([true, 0.4]);
  expect(gain).toBeCloseTo(0.4, 6);
});
