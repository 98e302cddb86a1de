// The playback engine in real Chromium: positions come from the audio clock or the video element,
// which page.clock cannot fake, so these tests run in real time on short tracks and poll.
const { test, expect, forge, audioTrack, videoTrack, media, pick, waitPlaying } = require('./helpers');
const { wav, heardFrequency } = require('./synth');
const { TITLE_KINDS, metaWith } = require('./title_kinds');
const { holdFrames, waitHeld } = require('./frames');

// The analyser's bins are some 22 Hz wide. Its first reading after a quiet spell can still be
// the last sound it analysed, so it is polled.
async function expectHearing(page, freq) {
  await expect.poll(async () => Math.abs(await heardFrequency(page) - freq),
    { message: `hearing ${freq} Hz`, timeout: 3000 }).toBeLessThan(30);
}

// 62 s at 8 kHz: 0-10 s at 300 Hz, 10-40 s at 600 Hz, 40-62 s at 1200 Hz; the loop region of the
// crossfade cases is 10 s to 60 s, so each part of it can be told by ear.
const LONG = wav([{ sec: 10, freq: 300 }, { sec: 30, freq: 600 }, { sec: 22, freq: 1200 }]);
const xfadeTrack = (o = {}) => forge({ media: LONG, mime: 'audio/wav', loopStart: 10, loopEnd: 60,
  crossfadeMs: 2000, meta: { title: 'xfade' }, ...o });

// Hands containers to the page under /t/<name>, so a test can load several without the picker.
async function serve(page, files) {
  await page.route(/\/t\//, (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.slice(3));
    if (files[name]) route.fulfill({ status: 200, body: files[name], contentType: 'application/octet-stream' });
    else route.fulfill({ status: 404, body: 'no' });
  });
}

const state = (page) => page.evaluate(() => ({
  playing: waPlaying, loop: loopEnabled, offset: waStartOffset, t: waCurrentTime(), d: mediaDuration(),
  video: isVideo, hidden: bgVideo.hidden, label: trackLabel.textContent,
  loopClass: document.getElementById('btn-loop').className,
  icon: btnPlay.firstElementChild && btnPlay.firstElementChild.className,
}));

// Seeks and waits until the audio clock has really moved on from the target.
async function seekTo(page, time) {
  await page.evaluate((time) => waSeek(time), time);
  await page.waitForFunction((time) => waPlaying && waCurrentTime() > time + 0.02, time);
}

test('every load plays from 0 with loop on, whatever the track before left behind', async ({ player }) => {
  const tracks = [
    ['a.zra', audioTrack({ meta: { title: 'one' } }), 'one', false],
    ['v.zrb', videoTrack({ meta: { title: 'two' } }), 'two', true],
    ['m.zrb', videoTrack({ file: 'clip3.mp4', meta: {} }), 'トラック1', true],
    ['b.zra', audioTrack({ file: 'sine3.mp3', mime: 'audio/mpeg', meta: { title: '' } }), 'トラック1', false],
  ];
  for (const [name, buffer, label, video] of tracks) {
    // Leave the earlier track off its start, with looping off and paused.
    if (await player.evaluate(() => mediaLoaded)) {
      await player.click('#btn-loop');
      await player.evaluate(() => { waSeek(1.5); waPause(); });
      expect((await state(player)).loop).toBe(false);
    }
    await pick(player, buffer, name);
    await player.waitForFunction((name) => fileName === name && waPlaying, name);
    // From 0: where it stands by now depends only on how long the machine took to look.
    const s = await state(player);
    expect(s.offset).toBe(0);
    expect(s.loop).toBe(true);
    expect(s.loopClass).toContain('active');
    expect(s.loopClass).not.toContain('inactive');
    expect(s.label).toBe(label);
    expect(s.video).toBe(video);
    expect(s.hidden).toBe(!video);
    expect(s.icon).toBe('pause-icon');
    await waitPlaying(player);
  }
});

test('the track label shows the title as text whatever its kind, else its markup text', async ({ player }) => {
  for (const [i, [what, value, text]] of TITLE_KINDS.entries()) {
    const name = `kind${i}.zra`;
    // Paused first, so that playing again tells that this load is done, its label written.
    await player.evaluate(() => { if (mediaLoaded) waPause(); });
    await pick(player, audioTrack({ meta: metaWith(value) }), name);
    await player.waitForFunction((name) => fileName === name && waPlaying, name);
    expect(await player.evaluate(() => trackLabel.textContent), what).toBe(text ?? 'トラック1');
  }
});

test('native loop: the position wraps within [ls, le) and the loop region is what sounds', async ({ player }) => {
  const track = forge({ media: wav([{ sec: 1, freq: 300 }, { sec: 1, freq: 600 }, { sec: 2, freq: 1200 }]),
    mime: 'audio/wav', loopStart: 1, loopEnd: 2 });
  await pick(player, track);
  await waitPlaying(player);
  expect(await player.evaluate(() => [waSource.loop, waSource.loopStart, waSource.loopEnd])).toEqual([true, 1, 2]);
  await player.waitForFunction(() => waCtx.currentTime - waStartCtxTime > 2.2);
  for (let i = 0; i < 12; i++) {
    const t = await player.evaluate(() => waCurrentTime());
    expect(t).toBeGreaterThanOrEqual(1);
    expect(t).toBeLessThan(2);
    await expectHearing(player, 600);
    await player.waitForTimeout(70);
  }

  // A pause keeps the wrapped position; resuming starts a new looping source from there.
  const paused = await player.evaluate(() => { waPause(); return waStartOffset; });
  expect(paused).toBeGreaterThanOrEqual(1);
  expect(paused).toBeLessThan(2);
  const resumed = await player.evaluate(() => { waResume(); return [waSource.loop, waStartOffset]; });
  expect(resumed).toEqual([true, paused]);
});

test.describe('crossfade, loop 10 s to 60 s with 2000 ms', () => {
  for (const [from, fadeStart] of [[57.5, 58], [59, 59]]) {
    test(`started at ${from}: the hand-over lands at 12 and counts on`, async ({ player }) => {
      await pick(player, xfadeTrack());
      await waitPlaying(player);
      // Watch the trigger: the t of every frame, whether that frame scheduled the crossfade, and
      // the two gains it saw while one was scheduled.
      await player.evaluate(() => {
        window.frames_ = [];
        const duty = waCrossfadeFrameDuty;
        window.waCrossfadeFrameDuty = (t) => {
          const before = waLoopScheduled;
          duty(t);
          frames_.push({ t, scheduled: !before && waLoopScheduled, pending: waLoopScheduled,
            out: waGain.gain.value, in: xfGain ? xfGain.gain.value : null });
        };
      });
      await seekTo(player, from);
      expect(await player.evaluate(() => waSource.loop)).toBe(false);
      if (from < 57.7) {
        await player.waitForFunction(() => waCurrentTime() > 57.7);
        await expectHearing(player, 1200);
      }

      await player.waitForFunction(() => waLoopScheduled);
      const frames = await player.evaluate(() => frames_.filter((f) => f.t >= 57));
      const at = frames.findIndex((f) => f.scheduled);
      expect(frames[at].t).toBeGreaterThanOrEqual(57.9);
      if (at > 0) expect(frames[at - 1].t).toBeLessThan(57.9);
      expect(frames.filter((f) => f.scheduled)).toHaveLength(1);

      // The main gain holds until the fade begins, then falls linearly to 0 at 60 while the
      // incoming gain rises to the volume: as every frame saw it, up to the hand-over.
      await player.waitForFunction(() => !waLoopScheduled);
      const samples = await player.evaluate(() => frames_.filter((f) => f.pending));
      const span = 60 - fadeStart;
      for (const s of samples.filter((s) => s.t < 59.9 && s.in !== null)) {
        const share = Math.min(1, Math.max(0, (60 - s.t) / span));
        expect(Math.abs(s.out - 0.8 * share), `out at ${s.t}`).toBeLessThan(0.12);
        expect(Math.abs(s.in - 0.8 * (1 - share)), `in at ${s.t}`).toBeLessThan(0.12);
      }
      expect(samples.some((s) => s.t > fadeStart + 0.3 && s.out < 0.7)).toBe(true);

      const after = await player.evaluate(() => ({ offset: waStartOffset, t: waCurrentTime(),
        gain: waGain.gain.value, next: waNextSource, sched: waLoopScheduled }));
      expect(after.offset).toBe(12);
      expect(after.t).toBeGreaterThanOrEqual(12);
      expect(after.gain).toBeCloseTo(0.8, 5);
      expect(after.next).toBeNull();
      // The retired source's stop must not restart playback at the loop start.
      await player.waitForTimeout(300);
      expect(await player.evaluate(() => [waStartOffset, waCurrentTime() > 12.2])).toEqual([12, true]);
      await expectHearing(player, 600);
    });
  }

  test('pause, resume, seek and LOOP between trigger and hand-over drop the hand-over', async ({ player }) => {
    await pick(player, xfadeTrack());
    await waitPlaying(player);
    // Each hand-over is counted with the page's clock when it came.
    await player.evaluate(() => {
      window.handOvers_ = 0;
      window.handOverAt_ = [];
      const h = waHandOver;
      window.waHandOver = () => { handOvers_++; handOverAt_.push(performance.now()); h(); };
    });
    // Arms the crossfade and does `action`, if any, in the very frame that sees it armed, however
    // slow the machine: the hand-over is due two seconds later.
    const arm = async (action) => {
      await seekTo(player, 57.8);
      await player.evaluate((action) => new Promise((resolve) => {
        const look = () => {
          if (!(waLoopScheduled && waNextSource)) return requestAnimationFrame(look);
          if (action === 'pause') waPause();
          else if (action === 'seek') waSeek(30);
          else if (action === 'loop') btnLoop.click();
          resolve();
        };
        look();
      }), action);
    };
    const dropped = () => player.evaluate(() => ({ sched: waLoopScheduled, timer: waXfadeTimer,
      next: waNextSource, fade: xfGain, handOvers: handOvers_ }));
    const none = { sched: false, timer: null, next: null, fade: null, handOvers: 0 };

    // Pause: nothing sounds, neither the outgoing nor the incoming source.
    await arm('pause');
    expect(await dropped()).toEqual(none);
    await player.waitForTimeout(2500);
    await expect.poll(() => heardFrequency(player), { timeout: 3000 }).toBe(0);
    expect(await player.evaluate(() => handOvers_)).toBe(0);

    // Resume: a new crossfade from the paused position, with its own hand-over when the rest of
    // the loop has played, not earlier. Its timer runs on the page's clock, counted from a
    // position on the audio clock, which may run ahead by its output buffer; a late timer only
    // adds to the wait.
    const [resumedAt, pausedAt] = await player.evaluate(() => [performance.now(), waStartOffset, waResume()]);
    expect(await player.evaluate(() => waGain.gain.value)).toBeCloseTo(0.8, 5);
    await player.waitForFunction(() => handOvers_ === 1 && waStartOffset === 12);
    const handedOverAt = await player.evaluate(() => handOverAt_[0]);
    expect(handedOverAt - resumedAt).toBeGreaterThanOrEqual((60 - pausedAt) * 1000 - 250);
    await player.evaluate(() => { handOvers_ = 0; });

    // Seek: plays on cleanly from the target.
    await arm('seek');
    expect(await dropped()).toEqual(none);
    expect(await player.evaluate(() => waGain.gain.value)).toBeCloseTo(0.8, 5);
    await player.waitForTimeout(2500);
    expect(await player.evaluate(() => [handOvers_, waStartOffset])).toEqual([0, 30]);
    expect(await player.evaluate(() => waCurrentTime())).toBeGreaterThan(32);
    await expectHearing(player, 600);

    // LOOP off: the track plays on through the loop end to the end of the audio and stops there.
    await arm('loop');
    expect(await dropped()).toEqual(none);
    await player.waitForFunction(() => !waPlaying, null, { timeout: 8000 });
    expect(await player.evaluate(() => handOvers_)).toBe(0);
    expect((await state(player)).icon).toBe('play-icon');

    // A new load: its first step drops the crossfade.
    await player.click('#btn-play');
    await player.click('#btn-loop');
    await arm();
    await pick(player, audioTrack({ file: 'sine12.wav' }), 'next.zra');
    await player.waitForFunction(() => fileName === 'next.zra' && waPlaying);
    expect(await dropped()).toEqual(none);
    await player.waitForTimeout(2500);
    expect(await player.evaluate(() => [handOvers_, waStartOffset])).toEqual([0, 0]);
    await expectHearing(player, 523);
  });
});

test('ended state with loop off: stopped at the end, showing the position it last started from', async ({ player }) => {
  await pick(player, audioTrack());
  await waitPlaying(player);
  await player.click('#btn-loop');
  for (const [target, start] of [[2.0, 2.0], [99, 3]]) {
    await player.evaluate((t) => { if (!waPlaying) waResume(); waSeek(t); }, target);
    await player.waitForFunction(() => !waPlaying);
    await player.waitForTimeout(200); // a few frames of the loop that runs on
    const s = await player.evaluate(() => ({ offset: waStartOffset, raf: waRafId !== null,
      bar: Number(seekbar.value), text: timeDisplay.textContent, needle: needleProgress,
      icon: btnPlay.firstElementChild.className }));
    expect(s.offset).toBe(start);
    expect(s.raf).toBe(true);
    expect(s.icon).toBe('play-icon');
    expect(s.bar).toBe(Math.round(start / 3 * 10000));
    expect(s.text).toBe(`0:0${start}:000/0:03:000`);
    expect(s.needle).toBeCloseTo(start / 3, 5);
  }
  // Play resumes from the last start position.
  await player.evaluate(() => waSeek(2.0));
  await player.click('#btn-play');
  await player.waitForFunction(() => !waPlaying);
  await player.click('#btn-play');
  expect(await player.evaluate(() => [waPlaying, waStartOffset])).toEqual([true, 2]);
});

test.describe('video loop and end rule', () => {
  for (const file of ['clip3.webm', 'clip3.mp4']) {
    test(`${file}: loop on jumps back to ls near le, loop off stops near the end`, async ({ player }) => {
      await pick(player, videoTrack({ file, loopStart: 0.5, loopEnd: 1.5, crossfadeMs: 500 }), 'v.zrb');
      await player.waitForFunction(() => waPlaying && bgVideo.currentTime > 0.2);
      expect(await player.evaluate(() => [bgVideo.loop, bgVideo.muted, bgVideo.hidden])).toEqual([false, false, false]);
      // A video the page read itself is heard through the graph, where the meters see it.
      await expectHearing(player, 330);
      let wrapped = false;
      let last = 0;
      const until = Date.now() + 2500;
      while (Date.now() < until) {
        const t = await player.evaluate(() => bgVideo.currentTime);
        expect(t).toBeLessThan(1.6);
        if (t < last - 0.5) wrapped = true;
        last = t;
        await player.waitForTimeout(50);
      }
      expect(wrapped).toBe(true);
      expect(last).toBeGreaterThanOrEqual(0.5);
      // No crossfade for a video, whatever the container asks.
      expect(await player.evaluate(() => [waLoopScheduled, waSource])).toEqual([false, null]);

      await player.click('#btn-loop');
      await player.waitForFunction(() => !waPlaying, null, { timeout: 6000 });
      const s = await player.evaluate(() => ({ t: bgVideo.currentTime, paused: bgVideo.paused,
        ended: bgVideo.ended, offset: waStartOffset, raf: waRafId !== null,
        icon: btnPlay.firstElementChild.className }));
      expect(s.t).toBeGreaterThanOrEqual(2.96 - 0.1);
      expect(s.paused).toBe(true);
      expect(s.icon).toBe('play-icon');
      expect(s.raf).toBe(true);
    });
  }

  test('a video that reaches its end between two frames plays on from the loop start', async ({ player }) => {
    // With the frames held no frame ever sees the video near its end, as on a machine too busy
    // to draw: the element ends by itself.
    await holdFrames(player);
    await player.evaluate(() => { window.endedCount_ = 0; bgVideo.addEventListener('ended', () => endedCount_++); });
    await pick(player, videoTrack({ loopStart: 1 }), 'v.zrb');
    await waitHeld(player, () => endedCount_ > 0);
    await waitHeld(player, () => waPlaying && !bgVideo.paused && bgVideo.currentTime > 1.1 && bgVideo.currentTime < 2.5);
  });

  test('a paused video that is sought shows the picture at the target', async ({ player }) => {
    await pick(player, videoTrack(), 'v.zrb');
    await player.waitForFunction(() => waPlaying && bgVideo.currentTime > 0.2);
    await player.evaluate(() => { waPause(); waSeek(2.25); });
    await player.waitForFunction(() => !bgVideo.seeking);
    expect(await player.evaluate(() => [waPlaying, bgVideo.paused, bgVideo.currentTime, waCurrentTime()]))
      .toEqual([false, true, 2.25, 2.25]);
  });
});

test.describe('failures', () => {
  test.use({ allowPageErrors: true });

  test('a failed decode leaves the engine stopped with the earlier audio in place', async ({ player }) => {
    await pick(player, audioTrack({ meta: { title: 'first' } }), 'first.zra');
    await waitPlaying(player);
    const garbage = Buffer.alloc(5000, 0x5a);
    await pick(player, forge({ media: garbage, mime: 'audio/wav', meta: { title: 'broken' } }), 'broken.zra');
    await expect.poll(() => player.pageErrors.length).toBeGreaterThan(0);
    const s = await player.evaluate(() => ({ playing: waPlaying, raf: waRafId, d: waBuffer.duration,
      label: trackLabel.textContent, kept: zra.audioData && zra.audioData.byteLength, loaded: mediaLoaded,
      hidden: bgVideo.hidden, src: bgVideo.getAttribute('src') }));
    expect(s).toEqual({ playing: false, raf: null, d: 3, label: 'first', kept: 5000, loaded: true,
      hidden: true, src: null });
    await player.click('#btn-play');
    await waitPlaying(player);
    await expectHearing(player, 440);
  });

  test('play after a failed audio load that followed a video does not spin restarting', async ({ player }) => {
    await pick(player, videoTrack(), 'v.zrb');
    await waitPlaying(player);
    await pick(player, forge({ media: Buffer.alloc(3000, 1), mime: 'audio/wav' }), 'bad.zra');
    await expect.poll(() => player.pageErrors.length).toBeGreaterThan(0);
    await player.evaluate(() => {
      window.starts_ = 0;
      const play = waPlay;
      window.waPlay = (o) => { starts_++; play(o); };
    });
    await player.click('#btn-play');
    await player.waitForTimeout(500);
    expect(await player.evaluate(() => [starts_, waPlaying, waSource, isVideo])).toEqual([1, false, null, false]);
  });

  test('a video whose metadata never comes gives up instead of waiting for ever', async ({ player }) => {
    await player.route(/\/never\//, () => {}); // the request is left unanswered
    await player.clock.install();
    const outcome = player.evaluate(() => {
      window.__SHELL__ = { convertFileSrc: (p) => '/never/' + p };
      zra = { isVideo: true, meta: {}, loopStart: 0, loopEnd: 0, crossfadeMs: 0, audioMime: 'video/mp4',
        lyrics: [], sparks: [], audioData: null, mediaPath: 'zra-media-1.mp4' };
      return initPlayer().then(() => 'played', (e) => 'failed: ' + e.message);
    });
    await player.clock.runFor(10000);
    expect(await player.evaluate(() => waPlaying)).toBe(false);
    await player.clock.runFor(6000);
    expect(await outcome).toMatch(/^failed: /);
    expect(await player.evaluate(() => [waPlaying, bgVideo.crossOrigin])).toEqual([false, 'anonymous']);
  });

  test('a video that cannot be decoded fails the load', async ({ player }) => {
    const outcome = await player.evaluate(() => {
      zra = { isVideo: true, meta: {}, loopStart: 0, loopEnd: 0, crossfadeMs: 0, audioMime: 'video/webm',
        lyrics: [], sparks: [], audioData: new Uint8Array(3000).fill(7) };
      return initPlayer().then(() => 'played', (e) => 'failed: ' + e.message);
    });
    expect(outcome).toMatch(/^failed: /);
    expect(await player.evaluate(() => waPlaying)).toBe(false);
  });
});

test('loop points the audio interface would refuse still let playback start and loop', async ({ player }) => {
  const cases = [
    // [loopStart, loopEnd, crossfadeMs, where the loop starts, where a hand-over lands]
    [-5, Infinity, 0, 0, null],
    [NaN, -1, 0, 0, null],
    [-1, 2, 300, 0, 0.3],
    [Infinity, 2.5, 0, 0, null],
  ];
  for (const [ls, le, cf, start, landing] of cases) {
    await pick(player, audioTrack({ loopStart: ls, loopEnd: le, crossfadeMs: cf }), `c${ls}.zra`);
    await player.waitForFunction((n) => fileName === n && waPlaying, `c${ls}.zra`);
    await waitPlaying(player);
    await player.evaluate(() => waSeek(2.7));
    // Past the loop end (or the end of the audio) it comes back to the loop start and plays on.
    await player.waitForFunction(() => waCurrentTime() < 1, null, { timeout: 4000 });
    const s = await player.evaluate(() => ({ playing: waPlaying, t: waCurrentTime(), offset: waStartOffset }));
    expect(s.playing).toBe(true);
    expect(s.t).toBeGreaterThanOrEqual(start);
    if (landing !== null) expect(s.offset).toBeCloseTo(landing, 5);
  }
});

test('overlapping loads end with the last track, its media, metadata and loop points', async ({ player }) => {
  await serve(player, {
    'long.zra': xfadeTrack({ meta: { title: 'long' } }),
    'short.zra': audioTrack({ meta: { title: 'short' }, loopStart: 0.5, loopEnd: 2.5 }),
    'clip.zrb': videoTrack({ meta: { title: 'clip' }, loopStart: 1, loopEnd: 2 }),
  });
  const pairs = [['long.zra', 'short.zra'], ['short.zra', 'long.zra'], ['clip.zrb', 'short.zra'],
    ['short.zra', 'clip.zrb'], ['clip.zrb', 'long.zra']];
  const expected = {
    'long.zra': { title: 'long', d: 62, video: false, ls: 10, le: 60 },
    'short.zra': { title: 'short', d: 3, video: false, ls: 0.5, le: 2.5 },
    'clip.zrb': { title: 'clip', d: 3, video: true, ls: 1, le: 2 },
  };
  for (const [first, second] of pairs) {
    const results = await player.evaluate(async ([a, b]) => {
      const read = async (n) => ZRA.parse(await (await fetch('/t/' + n)).arrayBuffer());
      const [ta, tb] = await Promise.all([read(a), read(b)]);
      zra = ta; fileName = a;
      const pa = initPlayer();
      zra = tb; fileName = b;
      const pb = initPlayer();
      return Promise.all([pa, pb]).then(() => 'ok', (e) => String(e));
    }, [first, second]);
    expect(results, `${first} then ${second}`).toBe('ok');
    await player.waitForTimeout(300); // anything the first load might still do
    const e = expected[second];
    const s = await player.evaluate(() => ({ title: trackLabel.textContent, d: mediaDuration(), video: isVideo,
      hidden: bgVideo.hidden, playing: waPlaying, name: fileName, bounds: waLoopBounds(),
      buffer: waBuffer && waBuffer.duration, offset: waStartOffset }));
    expect(s.title).toBe(e.title);
    expect(s.name).toBe(second);
    expect(s.video).toBe(e.video);
    expect(s.hidden).toBe(!e.video);
    expect(Math.round(s.d)).toBe(e.d);
    expect(s.buffer === null ? null : Math.round(s.buffer)).toBe(e.video ? null : e.d);
    expect([s.bounds.ls, s.bounds.le]).toEqual([e.ls, e.le]);
    expect(s.playing).toBe(true);
    // Playing the second track from its start, however long the look took.
    expect(s.offset).toBe(0);
  }
});

test('media from the host: audio fetched whole, video streamed with CORS and its own sound', async ({ player }) => {
  await serve(player, { 'zra-media-1.wav': media('sine3.wav'), 'zra-media-2.webm': media('clip3.webm') });
  const base = { meta: {}, loopStart: 0, loopEnd: 0, crossfadeMs: 0, lyrics: [], sparks: [], audioData: null };
  await player.evaluate((base) => {
    window.__SHELL__ = { convertFileSrc: (p) => '/t/' + p.split('/').pop() };
    zra = { ...base, isVideo: false, audioMime: 'audio/wav', mediaPath: '/tmp/zra-media-1.wav' };
    fileName = 'a.zra';
    return initPlayer();
  }, base);
  await waitPlaying(player);
  expect(await player.evaluate(() => [waBuffer.duration, videoDirect])).toEqual([3, false]);

  await player.evaluate(() => { volumeEl.value = 40; });
  await player.evaluate((base) => {
    zra = { ...base, isVideo: true, audioMime: 'video/webm', mediaPath: '/tmp/zra-media-2.webm' };
    return initPlayer();
  }, base);
  await player.waitForFunction(() => waPlaying && bgVideo.currentTime > 0.2);
  const s = await player.evaluate(() => ({ direct: videoDirect, cors: bgVideo.crossOrigin, src: bgVideo.src,
    url: bgVideoUrl, volume: bgVideo.volume, graph: mediaElSource }));
  expect(s).toEqual({ direct: true, cors: 'anonymous', src: expect.stringMatching(/\/t\/zra-media-2\.webm$/),
    url: null, volume: 0.4, graph: null });
});

test('waPlay, waPause and waSeek are reached through their global names, the engine\'s own calls too', async ({ player }) => {
  // As a later script would: replace the three after the player script has run. Each call is
  // kept with its arguments exactly; `taken` hands over those made since the last look.
  await player.evaluate(() => {
    window.calls_ = [];
    for (const name of ['waPlay', 'waPause', 'waSeek']) {
      const f = window[name];
      window[name] = (...a) => { calls_.push([name, ...a]); return f(...a); };
    }
  });
  const taken = () => player.evaluate(() => calls_.splice(0));

  // A loop end past the end of the audio: no crossfade is ever due, so the source's end restarts
  // playback at the loop start (the fallback restart).
  await pick(player, audioTrack({ loopStart: 1, loopEnd: 10, crossfadeMs: 500 }));
  await player.waitForFunction(() => calls_.some(([name, at]) => name === 'waPlay' && at === 1), null, { timeout: 6000 });
  expect(await player.evaluate(() => [waPlaying, waStartOffset, waSource.loop])).toEqual([true, 1, false]);
  await player.evaluate(() => waPause());
  expect((await taken()).slice(0, 2)).toEqual([['waPlay', 0], ['waPlay', 1]]);

  // The controls, on a track long enough that it never ends by itself meanwhile. Each position
  // a control plays from is the engine's own, read back after the click, so no test of the time
  // that passed between two clicks is needed.
  await pick(player, forge({ media: LONG, mime: 'audio/wav', loopStart: 10, loopEnd: 60 }), 'long.zra');
  await player.waitForFunction(() => fileName === 'long.zra' && waPlaying);
  expect(await taken()).toEqual([['waPlay', 0]]);
  await player.click('#btn-play');
  const pausedAt = await player.evaluate(() => waStartOffset);
  await player.click('#btn-play');
  expect(await taken()).toEqual([['waPause'], ['waPlay', pausedAt]]);
  await player.click('#btn-restart');
  expect(await taken()).toEqual([['waSeek', 0], ['waPlay', 0]]);
  await player.click('#btn-loop');
  const [loopFrom, heardAfter] = await player.evaluate(() => [waStartOffset, waCurrentTime()]);
  expect(await taken()).toEqual([['waPlay', loopFrom]]);
  expect(loopFrom).toBeGreaterThanOrEqual(0);
  expect(loopFrom).toBeLessThanOrEqual(heardAfter);
  const target = await player.evaluate(() => {
    seekbar.value = 5000;
    seekbar.dispatchEvent(new Event('input'));
    seekbar.dispatchEvent(new Event('change'));
    return 5000 / SEEK_SCALE * mediaDuration();
  });
  expect(await taken()).toEqual([['waSeek', target], ['waPlay', target]]);
});
