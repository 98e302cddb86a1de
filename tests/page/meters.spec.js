// The spectrum meters. Byte data is fed through a stand-in analyser where a case needs exact
// numbers; the last cases listen to a real tone through the real graph.
const { test, expect, audioTrack, media, pick, waitPlaying } = require('./helpers');
const { holdFrames, waitHeld, waitPlayingHeld } = require('./frames');

// Each bar of a meter as 32 characters from the bottom cell up, read at the cells' centres:
// '#' lit, 'p' a peak cell, '.' empty, '?' anything else.
// Given a list of ids, reads all of them in one go, from the same frame.
function meterCells(page, ids) {
  return page.evaluate((ids) => [].concat(ids).map((id) => {
    const canvas = document.getElementById(id);
    const r = window.devicePixelRatio || 1;
    const w = canvas.width / r;
    const h = canvas.height / r;
    const barW = Math.max(2, (w - 38) / 20);
    const cellH = Math.max(1, (h - 62) / 32);
    const px = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const near = (a, b) => Math.abs(a - b) <= 2;
    const bars = [];
    for (let i = 0; i < 20; i++) {
      let s = '';
      for (let j = 0; j < 32; j++) {
        const x = Math.floor((i * (barW + 2) + barW / 2) * r);
        const y = Math.floor((h - (j + 1) * (cellH + 2) + cellH / 2) * r);
        const [R, G, B, A] = px.slice(4 * (y * canvas.width + x), 4 * (y * canvas.width + x) + 4);
        if (A === 0) s += '.';
        else if (A === 255 && R === 92 && G === 232 && B === 216) s += '#';
        else if (near(A, 179) && near(R, 122) && G === 255 && near(B, 240)) s += 'p';
        else s += '?';
      }
      bars.push(s);
    }
    return bars;
  })[Array.isArray(ids) ? 'slice' : 'at'](0), ids);
}

const blank = '.'.repeat(32);
const bar = (lit, peak = -1) => [...Array(32)].map((_, j) => (j < lit ? '#' : j === peak ? 'p' : '.')).join('');

// A stand-in analyser and context: each update copies `bytes_` into the page's buffer. Every
// drawing of a meter is logged with copies of its levels and peaks.
async function feedBytes(page, sampleRate = 48000) {
  await page.evaluate((sampleRate) => {
    window.bytes_ = new Uint8Array(1024);
    waCtx = { sampleRate };
    waAnalyser = { fftSize: 2048, getByteFrequencyData: (a) => a.set(bytes_) };
    window.drawn_ = [];
    const draw = drawEQSide;
    window.drawEQSide = (ctx, canvas, levels, peaks, n) => {
      drawn_.push({ side: canvas.id, levels: [...levels], peaks: [...peaks], n });
      return draw(ctx, canvas, levels, peaks, n);
    };
  }, sampleRate);
}

test('bin ranges by sample rate, computed once per rate', async ({ player }) => {
  const rows = await player.evaluate(() => {
    waAnalyser = { fftSize: 2048 };
    const out = {};
    for (const sampleRate of [48000, 44100, 8000]) {
      waCtx = { sampleRate };
      const r = getEQBinRanges();
      out[sampleRate] = { rows: [0, 1, 2, 19].map((i) => r[i]), length: r.length, cached: getEQBinRanges() === r };
    }
    return out;
  });
  expect(rows[48000]).toEqual({ length: 20, cached: true, rows: [
    { startBin: 1, endBin: 9, count: 9 }, { startBin: 9, endBin: 18, count: 10 },
    { startBin: 18, endBin: 26, count: 9 }, { startBin: 163, endBin: 172, count: 10 }] });
  expect(rows[44100]).toEqual({ length: 20, cached: true, rows: [
    { startBin: 1, endBin: 10, count: 10 }, { startBin: 10, endBin: 20, count: 11 },
    { startBin: 20, endBin: 29, count: 10 }, { startBin: 177, endBin: 187, count: 11 }] });
  // Above the Nyquist frequency the last bands end on the last bin.
  expect(rows[8000].rows[3]).toEqual({ startBin: 978, endBin: 1023, count: 46 });
  expect(await player.evaluate(() => _eqBinCacheSR)).toBe(8000);
});

test('levels from byte data, with the boost of the low bands', async ({ player }) => {
  await feedBytes(player);
  const levelsFor = (fill) => player.evaluate((fill) => {
    bytes_.fill(fill);
    updateEQ();
    return drawn_.at(-2).levels;
  }, fill);
  const groups = (a, b, c) => [...Array(4).fill(a), ...Array(4).fill(b), ...Array(12).fill(c)];
  // 255: 41.6 and 36.8 before the cap. Around a mean of 127.5, where the plain bands give 16
  // exactly, the floor decides.
  expect(await levelsFor(255)).toEqual(groups(32, 32, 32));
  expect(await levelsFor(128)).toEqual(groups(20, 18, 16));
  expect(await levelsFor(127)).toEqual(groups(20, 18, 15));
  expect(await levelsFor(0)).toEqual(groups(0, 0, 0));
  // A mean of exactly 127.5 in bands of an even count: 0 and 255 by turns.
  const alternate = await player.evaluate(() => {
    bytes_.forEach((_, k) => { bytes_[k] = k % 2 ? 255 : 0; });
    updateEQ();
    const levels = drawn_.at(-2).levels;
    return getEQBinRanges().map((r, i) => [i, r.count % 2, levels[i]]).filter(([, odd]) => !odd);
  });
  expect(alternate.length).toBeGreaterThanOrEqual(8);
  for (const [i, , level] of alternate) expect(level).toBe(groups(20, 18, 16)[i]);
});

test('held peaks: raised by a higher level, else sinking by 0.93 a frame', async ({ player }) => {
  await feedBytes(player);
  const peaks = await player.evaluate(() => {
    const out = [];
    const frame = (fill) => { bytes_.fill(fill); updateEQ(); out.push(peakHoldL[10]); };
    frame(128); // level 16
    frame(128);
    frame(128);
    frame(255); // 32
    frame(0);
    return out;
  });
  // A steady level alternates the peak between the level and 0.93 of it.
  expect(peaks).toEqual([16, 16 * 0.93, 16, 32, 32 * 0.93]);
});

test('a fall from level 20 to silence: the peak cell steps down and is gone on the 42nd frame', async ({ player }) => {
  await feedBytes(player);
  await player.evaluate(() => { bytes_.fill(128); updateEQ(); bytes_.fill(0); });
  expect(await player.evaluate(() => peakHoldL[0])).toBe(20);
  const seen = [];
  for (let n = 1; n <= 43; n++) {
    await player.evaluate(() => updateEQ());
    const left = await meterCells(player, 'eq-left');
    seen.push(left[0].indexOf('p'));
    expect(left[0].replace('p', '.')).toBe(blank);
  }
  expect(seen.slice(0, 8)).toEqual([18, 17, 16, 14, 13, 12, 12, 11]);
  expect(seen[40]).toBe(1);
  expect(seen.slice(41)).toEqual([-1, -1]);
  for (let n = 1; n < 41; n++) expect(seen[n]).toBeLessThanOrEqual(seen[n - 1]);
});

test('the right meter is the left one mirrored: band 19 next to the record', async ({ player }) => {
  await feedBytes(player);
  await player.evaluate(() => {
    // A different level in every band, and peaks left above some of them.
    bytes_.fill(255);
    updateEQ();
    bytes_.forEach((_, k) => { bytes_[k] = Math.min(255, k); });
    updateEQ();
  });
  const [left, right] = [await meterCells(player, 'eq-left'), await meterCells(player, 'eq-right')];
  expect(new Set(left).size).toBeGreaterThan(10);
  expect(right).toEqual([...left].reverse());
  const drawn = await player.evaluate(() => drawn_.slice(-2));
  expect(drawn.map((d) => [d.side, d.n])).toEqual([['eq-left', 20], ['eq-right', 20]]);
  expect(drawn[1].levels).toEqual([...drawn[0].levels].reverse());
  expect(drawn[1].peaks).toEqual([...drawn[0].peaks].reverse());
  // Pixel for pixel, to within the edge smoothing.
  const worst = await player.evaluate(() => {
    const read = (c) => c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const [a, b] = [read(eqLeftCanvas), read(eqRightCanvas)];
    const { width, height } = eqLeftCanvas;
    let diff = 0;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        for (let c = 0; c < 4; c++) diff = Math.max(diff, Math.abs(a[4 * (y * width + x) + c] - b[4 * (y * width + width - 1 - x) + c]));
      }
    }
    return diff;
  });
  expect(worst).toBeLessThanOrEqual(2);
});

for (const ratio of [1, 2]) {
  test.describe(`device pixel ratio ${ratio}`, () => {
    test.use({ deviceScaleFactor: ratio });

    test('a drawn meter, cell by cell', async ({ player }) => {
      // At 1100 px each meter is 332.5 by 320 CSS pixels.
      const size = await player.evaluate(() => {
        initEQCanvases();
        return [eqLeftCanvas.width, eqLeftCanvas.height, eqLeftCtx.getTransform().a, eqRightCtx.getTransform().d];
      });
      expect(size).toEqual([Math.floor(332.5 * ratio), 320 * ratio, ratio, ratio]);
      const cases = [
        [0, 0], [5, 9.5], [3, 3.9], [5, 4.5], [0, 0.9], [0, 1], [32, 32], [31, 40], [12, 12], [1, 0],
        [20, 31.99], [7, 7.2], [2, 2], [0, 31], [16, 20], [9, 9.4], [4, 30], [1, 1.5], [30, 30.5], [10, 0.5],
      ];
      await player.evaluate((cases) => {
        drawEQSide(eqLeftCtx, eqLeftCanvas, cases.map(([l]) => l), cases.map(([, p]) => p), 20);
      }, cases);
      expect(await meterCells(player, 'eq-left')).toEqual([
        blank, bar(5, 9), bar(3, 3), bar(5), blank, bar(0, 1), bar(32), bar(31, 31), bar(12, 12), bar(1),
        bar(20, 31), bar(7, 7), bar(2, 2), bar(0, 31), bar(16, 20), bar(9, 9), bar(4, 30), bar(1, 1), bar(30, 30), bar(10),
      ]);
      // The 2 px strip below the cells and the gaps between bars stay empty; the bars and gaps
      // fill the width exactly.
      const empty = await player.evaluate((r) => {
        const a = (x, y) => eqLeftCtx.getImageData(Math.floor(x * r), Math.floor(y * r), 1, 1).data[3];
        const barW = (eqLeftCanvas.width / r - 38) / 20;
        return { strip: a(barW * 6.5, 319), gap: a(7 * (barW + 2) - 1, 300), lastBar: a(eqLeftCanvas.width / r - 0.5, 300) };
      }, ratio);
      expect(empty).toEqual({ strip: 0, gap: 0, lastBar: 255 });
      // Sizing again starts from a clean context, not a scale on top of a scale.
      expect(await player.evaluate(() => { initEQCanvases(); initEQCanvases(); return eqLeftCtx.getTransform().a; })).toBe(ratio);
      expect(await meterCells(player, 'eq-left')).toEqual(Array(20).fill(blank));
    });
  });
}

test('narrow and low meters keep bars 2 px wide and cells 1 px high', async ({ player }) => {
  const geometry = await player.evaluate(() => {
    eqLeftCanvas.style.cssText = 'flex: none; width: 40px; height: 60px';
    initEQCanvases();
    const rects = [];
    const fill = eqLeftCtx.fillRect.bind(eqLeftCtx);
    eqLeftCtx.fillRect = (...a) => { rects.push(a); return fill(...a); };
    drawEQSide(eqLeftCtx, eqLeftCanvas, Array(20).fill(1), Array(20).fill(0), 20);
    return rects.slice(0, 2);
  });
  expect(geometry).toEqual([[0, 57, 2, 1], [4, 57, 2, 1]]);
});

test('before the first track both meters are blank, and a real tone lights its band', async ({ player }) => {
  expect(await meterCells(player, 'eq-left')).toEqual(Array(20).fill(blank));
  expect(await meterCells(player, 'eq-right')).toEqual(Array(20).fill(blank));
  // 523 Hz lies in band 2, 420 to 620 Hz.
  await pick(player, audioTrack({ file: 'sine12.wav' }));
  await waitPlaying(player);
  await player.waitForFunction(() => {
    const cells = (i) => eqLeftCtx.getImageData(Math.floor(i * 16.7 + 7), 300, 1, 1).data[3];
    return cells(2) === 255;
  });
  const [left, right] = await meterCells(player, ['eq-left', 'eq-right']);
  const lit = left.map((b) => b.split('#').length - 1);
  expect(Math.max(...lit)).toBe(lit[2]);
  expect(lit[2]).toBeGreaterThanOrEqual(10);
  expect(lit.slice(6)).toEqual(Array(14).fill(0));
  expect(right).toEqual([...left].reverse());
});

// Whether cell `cell` of the left meter's bar `band` is lit, read at its centre.
async function defineBandLit(page) {
  await page.evaluate(() => {
    window.bandLit_ = (band, cell) => {
      const w = eqLeftCanvas.width;
      const barW = (w - 38) / 20;
      const y = 320 - (cell + 1) * (258 / 32 + 2) + 4;
      return eqLeftCtx.getImageData(Math.floor(band * (barW + 2) + barW / 2), Math.floor(y), 1, 1).data[3] === 255;
    };
  });
}

test('paused: frozen with their peaks; a resize blanks them until playback resumes', async ({ player }) => {
  await holdFrames(player);
  await defineBandLit(player);
  await pick(player, audioTrack({ file: 'sine12.wav' }));
  await waitPlayingHeld(player);
  // Frames until the tone shows, then a pause while it sounds.
  await waitHeld(player, () => { stepFrames_(); return bandLit_(2, 8); });
  const before = await player.evaluate(() => { waPause(); stepFrames_(10); return [...peakHoldL]; });
  const frozen = await meterCells(player, 'eq-left');
  expect(frozen[2]).toMatch(/^#{9}/);
  await player.evaluate(() => stepFrames_(10));
  expect(await player.evaluate(() => [...peakHoldL])).toEqual(before);
  expect(await meterCells(player, 'eq-left')).toEqual(frozen);

  await player.setViewportSize({ width: 1000, height: 760 });
  await waitHeld(player, () => eqLeftCanvas.width === 285);
  await player.evaluate(() => stepFrames_(10));
  expect(await meterCells(player, 'eq-left')).toEqual(Array(20).fill(blank));
  expect(await meterCells(player, 'eq-right')).toEqual(Array(20).fill(blank));

  // The first update after the resume goes on from the held peaks.
  const resumed = await player.evaluate((before) => {
    waResume();
    return peakHoldL.map((p, i) => [p, before[i]]);
  }, before);
  for (const [p, held] of resumed) expect(p === held * 0.93 || p > held).toBe(true);
  await waitHeld(player, () => { stepFrames_(); return bandLit_(2, 8); });
});

test('while the seek bar is dragged the meters go on; a drag while paused draws nothing', async ({ player }) => {
  await holdFrames(player);
  await pick(player, audioTrack({ file: 'sine12.wav' }));
  await waitPlayingHeld(player);
  await player.evaluate(() => {
    window.updates_ = 0;
    const update = updateEQ;
    window.updateEQ = () => { updates_++; update(); };
  });
  const drag = () => player.evaluate(() => {
    updates_ = 0;
    seekbar.value = 5000;
    seekbar.dispatchEvent(new Event('input'));
    stepFrames_(5);
    const n = updates_;
    seekbar.dispatchEvent(new Event('change'));
    return n;
  });
  expect(await drag()).toBe(5);
  await player.evaluate(() => waPause());
  expect(await drag()).toBe(0);
});

test('a video playing its own sound: the meters are redrawn, go out and their peaks sink', async ({ player }) => {
  await holdFrames(player);
  await defineBandLit(player);
  await pick(player, audioTrack({ file: 'sine12.wav' }));
  await waitPlayingHeld(player);
  await waitHeld(player, () => { stepFrames_(); return bandLit_(2, 8); });
  // As the host hands it over: streamed from its own origin, its sound straight from the element.
  await player.route(/\/t\//, (route) => route.fulfill({ status: 200, body: media('clip3.webm'), contentType: 'video/webm' }));
  await player.evaluate(() => {
    window.__SHELL__ = { convertFileSrc: (p) => '/t/' + p.split('/').pop() };
    zra = { isVideo: true, audioMime: 'video/webm', mediaPath: '/tmp/zra-media-1.webm', meta: {}, loopStart: 0,
      loopEnd: 0, crossfadeMs: 0, lyrics: [], sparks: [], audioData: null };
    return initPlayer();
  });
  await waitHeld(player, () => waPlaying && videoDirect && bgVideo.currentTime > 0.1);
  const held = await player.evaluate(() => peakHoldL[2]);
  await waitHeld(player, () => { stepFrames_(); return !bandLit_(2, 0); });
  const after = await player.evaluate(() => { const a = peakHoldL[2]; stepFrames_(); return [a, peakHoldL[2]]; });
  expect(after[0]).toBeLessThan(held);
  expect(after[1]).toBe(after[0] * 0.93);
  const left = await meterCells(player, 'eq-left');
  expect(left.every((b) => !b.includes('#'))).toBe(true);
});

test('screenshot with lit meters', async ({ player }, info) => {
  await player.evaluate(() => document.fonts.ready);
  await feedBytes(player, 44100);
  await player.evaluate(() => {
    // A falling slope with a bump, and peaks left above it by a louder frame.
    const slope = (k) => Math.max(0, Math.min(255, 240 - k * 1.1 + 60 * Math.exp(-(((k - 60) / 12) ** 2))));
    bytes_.forEach((_, k) => { bytes_[k] = Math.min(255, slope(k) + 30); });
    updateEQ();
    for (let n = 0; n < 6; n++) {
      bytes_.forEach((_, k) => { bytes_[k] = slope(k); });
      updateEQ();
    }
  });
  await player.screenshot({ path: info.outputPath('meters.png') });
  const left = await meterCells(player, 'eq-left');
  expect(left.filter((b) => b.includes('p')).length).toBeGreaterThan(5);
  expect(left.every((b) => !b.includes('?'))).toBe(true);
});
