// The chorus flash. The opacity is read from the overlay after frames of the real frame loop, with
// the position given by the test in place of the audio clock.
const { test, expect, audioTrack, pick } = require('./helpers');
const { holdFrames, waitPlayingHeld } = require('./frames');

const section = (o) => ({ start: 10, end: 20, bpm: 120, offset: 0, ...o });

// Loads a track with the given metadata, then holds its position at whatever `at_` says.
async function loadAt(page, meta) {
  await holdFrames(page);
  await pick(page, audioTrack({ file: 'sine12.wav', meta }));
  await waitPlayingHeld(page);
  await page.evaluate(() => { window.at_ = 0; window.waCurrentTime = () => at_; });
}

function opacityAt(page, ts) {
  return page.evaluate((ts) => ts.map((t) => {
    at_ = t;
    stepFrames_();
    return Number(chorusFlash.style.opacity);
  }), ts);
}

test('the flash on each beat of a section, and its fade over half a beat', async ({ player }) => {
  await loadAt(player, { chorusSections: [section()] });
  const table = [
    [9.99, 0], [10.0, 1], [10.1, 0.6], [10.125, 0.5], [10.25, 0], [10.4, 0], [10.5, 1], [19.75, 0],
    [20.0, 1], [20.01, 0], [21, 0],
  ];
  const got = await opacityAt(player, table.map(([t]) => t));
  table.forEach(([t, want], i) => expect(got[i], `t = ${t}`).toBeCloseTo(want, 9));
});

test('a section starting between beats flashes first on the next beat; 0.01 s of slack', async ({ player }) => {
  await loadAt(player, { chorusSections: [section({ start: 10.2 })] });
  const got = await opacityAt(player, [10.2, 10.3, 10.49, 10.5]);
  expect(got.map((o) => Math.round(o * 1e9) / 1e9)).toEqual([0, 0, 0, 1]);
  // A beat up to 0.01 s before the start belongs to the section.
  const slack = await player.evaluate(() => [
    chorusFlashOpacity(10.008, [{ start: 10.005, end: 20 }]),
    chorusFlashOpacity(10.02, [{ start: 10.015, end: 20 }]),
  ]);
  expect(slack[0]).toBeCloseTo(1 - 0.008 / 0.25, 9);
  expect(slack[1]).toBe(0);
});

test('tempo and offset: beats at offset + k beats, before the offset too', async ({ player }) => {
  const got = await player.evaluate(() => [
    chorusFlashOpacity(10.1, [{ start: 10, end: 20, bpm: 120, offset: 0.1 }]),
    chorusFlashOpacity(10.6, [{ start: 10, end: 20, bpm: 60, offset: 0.1 }]),
    chorusFlashOpacity(10.35, [{ start: 10, end: 20, bpm: 60, offset: 0.1 }]),
    chorusFlashOpacity(10.3, [{ start: 10, end: 20, offset: 30.3 }]),
    chorusFlashOpacity(10.0, [{ start: 10, end: 20 }]),
  ]);
  expect(got.map((o) => Math.round(o * 1e9) / 1e9)).toEqual([1, 0, 0.5, 1, 1]);
});

test('overlapping sections: only the first that holds the position counts', async ({ player }) => {
  await loadAt(player, { chorusSections: [section({ bpm: 60 }), section({ start: 5, end: 30 })] });
  // At 10.6 the first is between flashes (0.6 of its beat) while the second would show 0.6.
  const got = await opacityAt(player, [10.0, 10.6, 25.0, 25.1]);
  expect(got.map((o) => Math.round(o * 1e9) / 1e9)).toEqual([1, 0, 1, 0.6]);
});

test('the overlay keeps its opacity while paused; a track without sections sets it to 0', async ({ player }) => {
  await loadAt(player, { chorusSections: [section()] });
  expect(await opacityAt(player, [10.1])).toEqual([expect.closeTo(0.6, 9)]);
  expect(await player.evaluate(() => { waPause(); at_ = 10; stepFrames_(5); return Number(chorusFlash.style.opacity); }))
    .toBeCloseTo(0.6, 9);
  await pick(player, audioTrack({ meta: { title: 'no chorus' } }));
  await waitPlayingHeld(player);
  expect(await opacityAt(player, [10])).toEqual([0]);
});

test('metadata of the wrong shape: no flash where a section cannot hold the position', async ({ player }) => {
  // Each row: the sections, and the opacity at 10 s (a beat at 120 bpm).
  const table = [
    ['not a list: an object', { 0: section() }, 0],
    ['not a list: a text', 'chorus', 0],
    ['not a list: a number', 10, 0],
    ['null', null, 0],
    ['an entry that is not an object', [null, 5, 'x', true, [10, 20]], 0],
    ['no start', [{ end: 20 }], 0],
    ['no end', [{ start: 10 }], 0],
    ['bounds that are texts', [{ start: '10', end: '20' }], 0],
    ['bounds that are NaN', [{ start: NaN, end: 20 }], 0],
    ['a bad entry before a good one', [{ start: 10 }, section()], 1],
    ['bpm 0 means 120', [section({ bpm: 0 })], 1],
    ['negative bpm counts as 120', [section({ bpm: -60 })], 1],
    ['bpm a text counts as 120', [section({ bpm: 'fast' })], 1],
    ['bpm NaN counts as 120', [section({ bpm: NaN })], 1],
    ['bpm infinite counts as 120', [section({ bpm: Infinity })], 1],
    ['offset a text counts as 0', [section({ offset: '0.1' })], 1],
    ['offset null counts as 0', [section({ offset: null })], 1],
    ['offset infinite counts as 0', [section({ offset: -Infinity })], 1],
  ];
  const got = await player.evaluate((table) => table.map(([, sections]) => chorusFlashOpacity(10, sections)), table);
  table.forEach(([name, , want], i) => expect(got[i], name).toBe(want));
  // Where bpm 120 would flash at 10.25 and a negative or slower tempo would not.
  expect(await player.evaluate(() => [chorusFlashOpacity(10.25, [{ start: 10, end: 20, bpm: -60 }]),
    chorusFlashOpacity(10.5, [{ start: 10, end: 20, bpm: -60 }])])).toEqual([0, 1]);
});

test('sections of every wrong shape in a file: the frame loop runs on and the track plays', async ({ player }) => {
  const meta = { chorusSections: [null, 1, { start: 'a' }, { start: 10, end: 20, bpm: -5, offset: 'x' }] };
  await holdFrames(player);
  await pick(player, audioTrack({ file: 'sine12.wav', meta }));
  await waitPlayingHeld(player);
  const got = await player.evaluate(() => {
    stepFrames_(3);
    return [waPlaying, zra.meta, chorusFlash.style.opacity, pendingFrames_()];
  });
  expect(got).toEqual([true, meta, '0', 1]);
  // A track object whose metadata is no object at all, as a host could hand over.
  const shapes = await player.evaluate(() => [null, undefined, [1, 2], 5, 'text'].map((m) => {
    zra.meta = m;
    stepFrames_(2);
    return [waPlaying, chorusFlash.style.opacity, pendingFrames_()];
  }));
  expect(shapes).toEqual(Array(5).fill([true, '0', 1]));
});
