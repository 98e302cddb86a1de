// The turntable and the frame loop. The record follows the page's clock, which page.clock fakes;
// positions follow the audio clock, which it does not, so loop jumps are watched in real time.
const { test, expect, forge, audioTrack, media, pick, waitPlaying } = require('./helpers');

// Logs every frame the loop runs, after it has run.
async function logFrames(page) {
  await page.evaluate(() => {
    window.log_ = [];
    const frame = tick;
    window.tick = () => {
      frame();
      log_.push({ now: lastPerfNow, t: prevPlayTime, playing: waPlaying, angle: vinylAngle,
        needle: needleProgress, anim: needleAnim && { ...needleAnim }, spin: loopRewind && { ...loopRewind },
        skip: _domFrameSkip, bar: Number(seekbar.value), progress: seekbar.style.getPropertyValue('--progress'),
        text: timeDisplay.textContent, seeking: isSeeking, d: mediaDuration() });
    };
  });
}

test('fmtMs', async ({ player }) => {
  const table = [
    [-1, '0:00:000'], [NaN, '0:00:000'], [Infinity, '0:00:000'], [-Infinity, '0:00:000'], ['12', '0:00:000'],
    [0, '0:00:000'], [0.0019, '0:00:001'], [0.999, '0:00:999'], [59.9999, '0:59:999'], [61.5, '1:01:500'],
    [125.25, '2:05:250'], [3600, '60:00:000'], [6039.5, '100:39:500'],
  ];
  const got = await player.evaluate((args) => args.map((a) => fmtMs(a)), table.map(([a]) => a));
  expect(got).toEqual(table.map(([, text]) => text));
});

test('the record turns 60 degrees per second of wall clock, by its own CSS transform only', async ({ player }) => {
  await player.clock.install();
  await pick(player, audioTrack({ file: 'sine12.wav' }));
  await waitPlaying(player);
  // A moment ahead of the page's clock, which runs on meanwhile: on a busy machine the moment may
  // be gone before the pause arrives, and then the next one is taken.
  for (;;) {
    try {
      await player.clock.pauseAt(await player.evaluate(() => Date.now() + 50));
      break;
    } catch (e) {
      if (!/fast-forward to the past/.test(e.message)) throw e;
    }
  }
  // The record is not drawn again while it turns.
  await player.evaluate(() => {
    window.discDraws_ = 0;
    for (const m of ['clearRect', 'arc', 'stroke', 'fillText']) {
      const f = discCtx[m].bind(discCtx);
      discCtx[m] = (...a) => { discDraws_++; return f(...a); };
    }
  });
  const turn = async (ms) => {
    const a = await player.evaluate(() => vinylAngle);
    await player.clock.runFor(ms);
    return (await player.evaluate(() => vinylAngle)) - a;
  };
  // The whole record turns, by the inline transform of its one canvas, at the angle of the frame.
  const shown = () => player.evaluate(() => [vinylDisc.style.transform, vinylAngle]);
  const transforms = [];
  // Within one frame (16 ms, 1 degree) of the time run, as frames need not fall on its edges.
  for (const ms of [1000, 5000, 50, 50]) {
    const deg = await turn(ms);
    if (ms > 50) expect(Math.abs(deg - ms * 0.06), `${deg} degrees in ${ms} ms`).toBeLessThan(1);
    const [transform, angle] = await shown();
    expect(transform).toMatch(/^rotate\(-?[\d.]+deg\)$/);
    expect(parseFloat(transform.slice(7))).toBeCloseTo(angle, 1);
    transforms.push(transform);
  }
  expect(new Set(transforms).size).toBe(transforms.length);
  expect(await player.evaluate(() => discDraws_)).toBe(0);

  // A long gap between two frames turns it by 6 degrees at most.
  expect(await player.evaluate(() => {
    const a = vinylAngle;
    lastPerfNow = performance.now() - 250;
    cancelAnimationFrame(waRafId);
    tick();
    return vinylAngle - a;
  })).toBeCloseTo(6, 9);

  // Stopped, it stands; the first frame of a start turns it by nothing, however long it stood;
  // a seek keeps the angle.
  const paused = await player.evaluate(() => { waPause(); return vinylAngle; });
  expect(await turn(3000)).toBe(0);
  expect(await player.evaluate(() => { const a = vinylAngle; waResume(); return vinylAngle - a; })).toBe(0);
  expect(await player.evaluate(() => { const a = vinylAngle; waSeek(1); return vinylAngle - a; })).toBe(0);
  expect(await player.evaluate(() => vinylAngle)).toBe(paused);
  expect(await turn(500)).toBeGreaterThan(28.9);
});

test('the record is drawn once per load, with the whole file name on its label', async ({ player }) => {
  // Alpha of the record between two radii, on either side of the line across the name's middle:
  // the name runs at -55 degrees, so its two halves fall one on each side.
  const ink = (r0, r1) => player.evaluate(([r0, r1]) => {
    const px = discCtx.getImageData(0, 0, CW, CH).data;
    const dx = Math.cos(-55 * Math.PI / 180), dy = Math.sin(-55 * Math.PI / 180);
    const halves = [0, 0];
    for (let y = 0; y < CH; y++) {
      for (let x = 0; x < CW; x++) {
        const r = Math.hypot(x + 0.5 - CX, y + 0.5 - CY);
        if (r > r0 && r < r1) halves[(x + 0.5 - CX) * dx + (y + 0.5 - CY) * dy > 0 ? 1 : 0] += px[4 * (CW * y + x) + 3];
      }
    }
    return halves;
  }, [r0, r1]);
  // Inside the label ring, outside the hole: nothing before a load. Across the grooves: theirs.
  expect(await ink(8, 45)).toEqual([0, 0]);
  const grooves = await ink(60, 140);
  await player.evaluate(() => {
    window.disc_ = { clearRect: 0, arc: 0, fillText: [] };
    for (const m of ['clearRect', 'arc', 'fillText']) {
      const f = discCtx[m].bind(discCtx);
      discCtx[m] = (...a) => { if (m === 'fillText') disc_.fillText.push(a[0]); else disc_[m]++; return f(...a); };
    }
  });
  const name = 'a-rather-long-name-for-a-track.zra';
  await pick(player, audioTrack(), name);
  await waitPlaying(player);
  // Frames go by, a pause, a seek and a resume: none of them draws the record.
  const from = await player.evaluate(() => lastPerfNow);
  await player.waitForFunction((from) => lastPerfNow > from + 300, from);
  const again = await player.evaluate(() => { waPause(); waSeek(1); waResume(); return lastPerfNow; });
  await player.waitForFunction((from) => waPlaying && lastPerfNow > from + 100, again);
  // Rim, 24 grooves, label ring and hole, drawn once; the whole name, not the title.
  expect(await player.evaluate(() => disc_)).toEqual({ clearRect: 1, arc: 27, fillText: [name] });
  const label = await ink(8, 45);
  expect(label.every((v) => v > 0)).toBe(true);
  // The long name reaches out across the grooves at both its ends.
  const across = await ink(60, 140);
  expect(across.map((v, i) => v > grooves[i])).toEqual([true, true]);
});

test('tone arm: from the outer groove to the inner one, drawn again only when it swings', async ({ player }) => {
  const alphaAt = (x, y) => player.evaluate(([x, y]) => armCtx.getImageData(x, y, 1, 1).data[3], [x, y]);
  await player.evaluate(() => { _lastArmAngle = null; renderArm(0); });
  // Just inside the head, beyond the arm's end: (299.5, 234.0) at 0, (204.1, 219.6) at 1.
  expect(await alphaAt(301, 240)).toBeGreaterThan(0);
  expect(await alphaAt(202, 226)).toBe(0);
  await player.evaluate(() => renderArm(1));
  expect(await alphaAt(202, 226)).toBeGreaterThan(0);
  expect(await alphaAt(301, 240)).toBe(0);

  const draws = await player.evaluate(() => {
    let n = 0;
    const f = armCtx.clearRect.bind(armCtx);
    armCtx.clearRect = (...a) => { n++; return f(...a); };
    const out = [];
    for (const p of [1.5, 0.5, 0.5019, 0.5021, -3, 0]) { const b = n; renderArm(p); out.push(n - b); }
    return out;
  });
  // 0.002 of progress is 0.001 rad of swing; outside 0..1 the arm stays at its end.
  expect(draws).toEqual([0, 1, 0, 1, 1, 0]);

  // Each drawing clears only the box of the one before: after any run of swings the canvas is
  // what clearing all of it and drawing the last swing gives.
  const same = await player.evaluate(() => {
    const pixels = () => Array.from(armCtx.getImageData(0, 0, CW, CH).data);
    const out = [];
    for (const p of [0, 0.37, 1, 0.52, 0.08, 0.9, 0]) {
      renderArm(p);
      const stepped = pixels();
      _lastArmAngle = null;
      armCtx.clearRect(0, 0, CW, CH);
      renderArm(p);
      const fresh = pixels();
      out.push(stepped.every((v, i) => v === fresh[i]));
    }
    return out;
  });
  expect(same).toEqual(Array(7).fill(true));
});

test.describe('loop jumps', () => {
  // 12 s track: 15 % of it is 1.8 s.
  const track = (loopEnd) => audioTrack({ file: 'sine12.wav', loopStart: 1, loopEnd });

  test('a jump back of more than 15 % glides the needle and spins the record back', async ({ player }) => {
    await pick(player, track(3.5));
    await waitPlaying(player);
    await logFrames(player);
    await player.evaluate(() => waSeek(3.2));
    await player.waitForFunction(() => log_.some((f) => f.anim) && performance.now() - log_.find((f) => f.anim).now > 600);
    const log = await player.evaluate(() => log_);
    const at = log.findIndex((f) => f.anim);
    const jump = log[at];
    expect(log[at - 1].t).toBeGreaterThan(3.3);
    expect(jump.t).toBeLessThan(1.3);
    expect(jump.anim).toEqual({ from: log[at - 1].t / jump.d, to: jump.t / jump.d, startMs: jump.now, durationMs: 250 });
    expect(jump.spin).toEqual({ startMs: jump.now, durationMs: 300, speed: 1800 });

    const spin = log.slice(at + 1).filter((f) => f.now - jump.now < 300);
    let prev = jump.angle;
    for (const f of spin) { expect(f.angle).toBeLessThan(prev); prev = f.angle; }
    const back = jump.angle - prev;
    // 270 degrees for a continuous spin; 255 at a steady 60 frames a second.
    expect(back).toBeGreaterThan(220);
    expect(back).toBeLessThan(275);
    const end = log[at + 1 + spin.length];
    expect(end.angle).toBe(prev);
    expect(end.spin).toBeNull();
    expect(log[at + 2 + spin.length].angle).toBeGreaterThan(end.angle);

    // The needle eases from the old position towards the new one, then follows the live one.
    const glide = log.slice(at + 1).filter((f) => f.now - jump.now < 250);
    for (const f of glide) {
      expect(f.needle).toBeLessThan(jump.anim.from);
      expect(f.needle).toBeGreaterThan(jump.anim.to);
    }
    const after = log[at + 1 + glide.length];
    expect(after.anim).toBeNull();
    expect(after.needle).toBeCloseTo(after.t / after.d, 9);
  });

  test('a jump back of 15 % or less moves the needle at once and turns the record on', async ({ player }) => {
    await pick(player, track(2.5));
    await waitPlaying(player);
    await logFrames(player);
    await player.evaluate(() => waSeek(2.2));
    await player.waitForFunction(() => log_.some((f, i) => i > 0 && f.t < log_[i - 1].t - 1));
    await player.waitForTimeout(300);
    const log = await player.evaluate(() => log_.slice(1));
    const at = log.findIndex((f, i) => i > 0 && f.t < log[i - 1].t - 1);
    expect(log[at - 1].t - log[at].t).toBeLessThan(1.8);
    expect(log.every((f) => f.anim === null && f.spin === null)).toBe(true);
    expect(log[at].needle).toBeCloseTo(log[at].t / log[at].d, 9);
    for (let i = 1; i < log.length; i++) expect(log[i].angle).toBeGreaterThanOrEqual(log[i - 1].angle);
  });

  test('the threshold is 15 % of the whole track', async ({ player }) => {
    await pick(player, track(0));
    await waitPlaying(player);
    const detected = await player.evaluate(() => [1.75, 1.85].map((back) => {
      needleAnim = null;
      loopRewind = null;
      prevPlayTime = waCurrentTime() + back;
      cancelAnimationFrame(waRafId);
      tick();
      return needleAnim !== null && loopRewind !== null;
    }));
    expect(detected).toEqual([false, true]);
  });
});

test('seek bar and time display every 4th frame; drag frames leave them to the preview', async ({ player }) => {
  await pick(player, audioTrack({ file: 'sine12.wav' }));
  await waitPlaying(player);
  await logFrames(player);
  await player.waitForFunction(() => log_.length > 24);
  let log = await player.evaluate(() => log_);
  const writes = log.filter((f) => f.skip === 0);
  expect(writes.length).toBeGreaterThanOrEqual(5);
  for (const f of writes) {
    const fmt = await player.evaluate((f) => fmtMs(f.t) + '/' + fmtMs(f.d), f);
    expect(f.text).toBe(fmt);
    expect(f.bar).toBe(Math.round(f.t / f.d * 10000));
    expect(f.progress).toBe(`${f.t / f.d * 100}%`);
  }
  for (let i = 1; i < log.length; i++) {
    expect(log[i].skip).toBe((log[i - 1].skip + 1) % 4);
    if (log[i].skip !== 0) expect([log[i].text, log[i].bar]).toEqual([log[i - 1].text, log[i - 1].bar]);
  }

  // Held seek bar: nothing of the frame runs but the request of the next one.
  await player.evaluate(() => {
    seekbar.value = 7500;
    seekbar.dispatchEvent(new Event('input'));
    log_ = [];
  });
  await player.waitForFunction(() => log_.length > 12);
  log = await player.evaluate(() => log_);
  for (const f of log) {
    expect(f).toMatchObject({ seeking: true, skip: log[0].skip, text: '0:09:000/0:12:000', angle: 9 * 60,
      progress: '75%', needle: 0.75 });
  }
  await player.evaluate(() => seekbar.dispatchEvent(new Event('change')));
  await player.waitForFunction(() => log_.at(-1).seeking === false && log_.at(-1).angle > 540);
  expect(await player.evaluate(() => waStartOffset)).toBe(9);
});
