// The presence pacing in real Chromium, with a fake host bridge object that records every command
// and a clock held still from the first moment of the page, so that every push has an exact time.
// The audio clock cannot be faked: tests that need a steady position hold waCurrentTime at a
// value of their choosing; the ones about real loop turns and the end of a track poll.
const { test: base, expect, audioTrack, forge, pick } = require('./helpers');
const { wav } = require('./synth');
const { TITLE_KINDS, metaWith } = require('./title_kinds');

// 2025-01-01 00:00:00.500 UTC: half a second past a whole one, so that rounding down shows.
const T0 = Date.UTC(2025, 0, 1) + 500;
const NOW = T0 / 1000;

// The host bridge object as the shell injects it, reduced to what the bridge uses. Every call
// is logged in sessionStorage, which outlives a reload; `__refuse` makes the rpc commands fail.
function fakeShell() {
  const log = (entry) => {
    const calls = JSON.parse(sessionStorage.getItem('calls') || '[]');
    calls.push(entry);
    sessionStorage.setItem('calls', JSON.stringify(calls));
  };
  window.__SHELL__ = {
    invoke(cmd, args) {
      log({ cmd, args: args === undefined ? null : args, at: Date.now() });
      if (cmd.startsWith('rpc_') && window.__refuse === 'throw') throw new Error('refused at once');
      if (cmd.startsWith('rpc_') && window.__refuse) return Promise.reject('refused');
      return Promise.resolve(null);
    },
    listen: () => Promise.resolve(() => {}),
    convertFileSrc: (path) => path,
    getCurrentWindow: () => ({ label: 'main', onDragDropEvent: () => Promise.resolve(() => {}) }),
  };
}

// Records what the page starts: interval timers and unload handlers.
function recordStarts() {
  window.__intervals = [];
  window.__unloadHandlers = 0;
  const setInterval = window.setInterval;
  window.setInterval = function (handler, ms, ...rest) {
    window.__intervals.push(ms);
    return setInterval.call(this, handler, ms, ...rest);
  };
  const addEventListener = window.addEventListener;
  window.addEventListener = function (type, ...rest) {
    if (type === 'beforeunload') window.__unloadHandlers += 1;
    return addEventListener.call(this, type, ...rest);
  };
}

const browser = base.extend({
  page: async ({ page }, use) => {
    await page.addInitScript(recordStarts);
    await use(page);
  },
});

browser('in a plain browser the presence starts nothing and replaces nothing', async ({ player }) => {
  await pick(player, audioTrack({ meta: { title: 'Song' } }));
  await player.waitForFunction(() => mediaLoaded && waPlaying);
  await player.evaluate(() => { waPause(); waResume(); waSeek(1); });
  expect(await player.evaluate(() => ({
    intervals: window.__intervals,
    unloadHandlers: window.__unloadHandlers,
    operations: [waPlay, waPause, waSeek].map((f) => f.toString().slice(0, 16)),
  }))).toEqual({
    intervals: [], unloadHandlers: 0, operations: ['function waPlay(', 'function waPause', 'function waSeek('],
  });
});

const test = base.extend({
  page: async ({ page }, use) => {
    await page.addInitScript(fakeShell);
    // Installed well before T0: on a loaded machine the page may start a while after this, and
    // the pause cannot go back in time.
    await page.clock.install({ time: T0 - 60000 });
    await page.clock.pauseAt(T0);
    await use(page);
  },
});

// The presence commands sent so far, oldest first, with their times relative to T0.
async function pushes(page) {
  const calls = await page.evaluate(() => JSON.parse(sessionStorage.getItem('calls') || '[]'));
  return calls.filter((c) => c.cmd.startsWith('rpc_')).map((c) => ({ ...c, at: c.at - T0 }));
}

async function expectPushCount(page, n) {
  await expect.poll(async () => (await pushes(page)).length, { message: `${n} pushes` }).toBe(n);
}

// Holds the playback position still for the pacing's reads (the player's own reads too).
async function holdPosition(page, pos) {
  await page.evaluate((pos) => {
    window.__pos = pos;
    window.waCurrentTime = () => window.__pos;
  }, pos);
}

// Loads through the file picker and waits for the load's own push.
async function load(page, o = {}, pushesBefore = 0) {
  await pick(page, audioTrack({ file: 'sine12.wav', meta: { title: 'Song', artist: 'Artist' }, ...o }));
  await page.waitForFunction(() => mediaLoaded && waPlaying);
  await expectPushCount(page, pushesBefore + 1);
}

const update = (at, args) => ({ cmd: 'rpc_update', at, args });

test('the first play of a load pushes at once, with the times of the track', async ({ player }) => {
  await holdPosition(player, 1.25);
  await load(player);
  const duration = await player.evaluate(() => mediaDuration());
  expect(duration).toBe(12);
  expect(await pushes(player)).toEqual([update(0, {
    title: 'Song', artist: 'Artist', playing: true,
    start: Math.floor(NOW - 1.25), end: Math.floor(NOW + 12 - 1.25),
  })]);
});

test('the position is taken within the track when it reads outside it', async ({ player }) => {
  await holdPosition(player, 30);
  await load(player);
  await player.evaluate(() => { window.__pos = -4; });
  await player.clock.runFor(2000);
  await player.evaluate(() => waSeek(3));
  await expectPushCount(player, 2);
  const [beyond, before] = (await pushes(player)).map((p) => [p.args.start, p.args.end]);
  expect(beyond).toEqual([Math.floor(NOW - 12), Math.floor(NOW)]);
  expect(before).toEqual([Math.floor(NOW + 2), Math.floor(NOW + 2 + 12)]);
});

const kindCases = [
  ...TITLE_KINDS.map(([what, value, , sent]) => [what, metaWith(value), sent ?? 'Untitled', sent ?? 'Unknown']),
  ['metadata that is null', 'null', 'Untitled', 'Unknown'],
  ['metadata that is a number', '5', 'Untitled', 'Unknown'],
  ['a title of one kind beside an artist of another', '{"title":7,"artist":{"a":1}}', '7', 'Unknown'],
  ['a zero title beside a text artist', '{"title":0,"artist":"Band"}', 'Untitled', 'Band'],
];
// Six loads 2 s apart at most, so that the 15 s refresh never pushes between them.
for (let from = 0; from < kindCases.length; from += 6) {
  const cases = kindCases.slice(from, from + 6);
  test(`titles and artists go as text whatever their kind: ${cases.map((c) => c[0]).join(', ')}`, async ({ player }) => {
    await holdPosition(player, 0);
    for (const [i, [what, meta, title, artist]] of cases.entries()) {
      await player.clock.runFor(2000);
      await load(player, { meta }, i);
      const last = (await pushes(player)).at(-1);
      expect([last.args.title, last.args.artist], what).toEqual([title, artist]);
    }
  });
}

test('a pause then a resume within a second: the pause at once, the resume 2 s after it', async ({ player }) => {
  await holdPosition(player, 2);
  await load(player);
  await player.clock.runFor(5000);
  await player.evaluate(() => waPause());
  await player.clock.runFor(500);
  await player.evaluate(() => waResume());
  await player.clock.runFor(1499);
  const paused = update(5000, { title: 'Song', artist: 'Artist', playing: false, start: null, end: null });
  expect((await pushes(player)).slice(1)).toEqual([paused]);
  await player.clock.runFor(1);
  expect((await pushes(player)).slice(1)).toEqual([paused, update(7000, {
    title: 'Song', artist: 'Artist', playing: true,
    start: Math.floor(NOW + 7 - 2), end: Math.floor(NOW + 7 + 10),
  })]);
});

test('asks within 2 s make one trailing push, which carries the newest state', async ({ player }) => {
  await holdPosition(player, 1);
  await load(player);
  for (const step of ['waPause()', 'waResume()', 'waSeek(4)', 'waPause()']) {
    await player.clock.runFor(400);
    await player.evaluate(step);
  }
  await player.clock.runFor(399);
  expect(await pushes(player)).toHaveLength(1);
  await player.clock.runFor(1);
  const all = await pushes(player);
  expect(all.slice(1)).toEqual([update(2000, { title: 'Song', artist: 'Artist', playing: false, start: null, end: null })]);
  await player.clock.runFor(10000);
  expect(await pushes(player)).toHaveLength(2);
});

test('a seek while playing asks twice: one push now and one 2 s later', async ({ player }) => {
  await holdPosition(player, 3);
  await load(player);
  await player.clock.runFor(3000);
  await player.evaluate(() => { window.__pos = 6; waSeek(6); });
  expect((await pushes(player)).map((p) => p.at)).toEqual([0, 3000]);
  await player.clock.runFor(1999);
  expect(await pushes(player)).toHaveLength(2);
  await player.clock.runFor(1);
  expect((await pushes(player)).map((p) => p.at)).toEqual([0, 3000, 5000]);
  await player.clock.runFor(9000);
  expect(await pushes(player)).toHaveLength(3);
});

test('the rewind check: exactly 0.6 s back pushes nothing, more pushes', async ({ player }) => {
  await holdPosition(player, 2.5);
  await load(player);
  await player.clock.runFor(3000);
  await player.evaluate(() => { window.__pos = 1.9; });
  await player.clock.runFor(1000);
  expect(await pushes(player)).toHaveLength(1);
  await player.evaluate(() => { window.__pos = 1.29; });
  await player.clock.runFor(1000);
  expect((await pushes(player)).map((p) => p.at)).toEqual([0, 5000]);

  // Not playing forgets the last position: a resume further back is not a rewind.
  await player.evaluate(() => { window.__pos = 5; });
  await player.clock.runFor(3000);
  await player.evaluate(() => waPause());
  await player.clock.runFor(3000);
  await player.evaluate(() => { window.__pos = 1; waResume(); });
  await player.clock.runFor(3000);
  expect((await pushes(player)).map((p) => p.at)).toEqual([0, 5000, 8000, 11000]);
});

test('a real loop turn is pushed by the next rewind check', async ({ player }) => {
  // The loop region 1 s to 3 s turns every 2 s of the audio clock, so a turn seen by checks
  // even 1.4 s apart still goes back by more than 0.6 s.
  await pick(player, forge({ media: wav([{ sec: 4, freq: 440 }]), mime: 'audio/wav', loopStart: 1, loopEnd: 3 }));
  await player.waitForFunction(() => mediaLoaded && waPlaying);
  await expectPushCount(player, 1);
  // Each check sees the position as the audio clock has it; the refresh is 15 s away.
  for (let checks = 0; checks < 14 && (await pushes(player)).length === 1; checks++) {
    await player.clock.runFor(1000);
    await player.waitForTimeout(400);
  }
  const all = await pushes(player);
  expect(all.length, 'a push from a rewind check before the refresh').toBeGreaterThan(1);
  expect(all[1].at).toBeLessThan(15000);
  expect(all[1].args.playing).toBe(true);
});

test('the refresh pushes every 15 s while playing and stays silent otherwise', async ({ player }) => {
  await holdPosition(player, 1);
  await load(player);
  await player.clock.runFor(30000);
  expect((await pushes(player)).map((p) => p.at)).toEqual([0, 15000, 30000]);
  // The pause comes right after the refresh's push, so it trails by 2 s.
  await player.evaluate(() => waPause());
  await player.clock.runFor(45000);
  const all = await pushes(player);
  expect(all.map((p) => p.at)).toEqual([0, 15000, 30000, 32000]);
  expect(all[3].args.playing).toBe(false);
});

test('the end of the track with looping off pushes nothing', async ({ player }) => {
  await load(player, { file: 'sine3.wav' });
  await player.evaluate(() => { btnLoop.click(); waSeek(1.5); });
  await player.clock.runFor(2000);
  const before = await pushes(player);
  expect(before.map((p) => p.at)).toEqual([0, 2000]);
  // The source ends by itself on the audio clock, past every wrapper.
  await player.waitForFunction(() => !waPlaying, null, { timeout: 15000 });
  await player.clock.runFor(31000);
  expect(await pushes(player)).toEqual(before);
});

test('a push with nothing loaded clears, and counts for the pacing', async ({ player }) => {
  await player.evaluate(() => waSeek(0));
  expect(await pushes(player)).toEqual([{ cmd: 'rpc_clear', args: null, at: 0 }]);
  await holdPosition(player, 0);
  await pick(player, audioTrack({ file: 'sine12.wav', meta: { title: 'Song', artist: 'Artist' } }));
  await player.waitForFunction(() => mediaLoaded && waPlaying);
  await player.clock.runFor(1999);
  expect(await pushes(player)).toHaveLength(1);
  await player.clock.runFor(1);
  expect((await pushes(player)).map((p) => [p.cmd, p.at])).toEqual([['rpc_clear', 0], ['rpc_update', 2000]]);
});

test('leaving the page clears at once, without pacing', async ({ player }) => {
  await holdPosition(player, 0);
  await load(player);
  await player.clock.runFor(500);
  await player.reload();
  const all = await pushes(player);
  expect(all.map((p) => [p.cmd, p.at])).toEqual([['rpc_update', 0], ['rpc_clear', 500]]);
});

test('failing commands and a failing push never disturb the player', async ({ player }) => {
  await player.evaluate(() => { window.__refuse = true; });
  await holdPosition(player, 0);
  await load(player);
  await player.evaluate(() => { window.__refuse = 'throw'; });
  await player.clock.runFor(2000);
  expect(await player.evaluate(() => { waPause(); return waPlaying; })).toBe(false);
  await player.clock.runFor(2000);
  expect(await player.evaluate(() => { waResume(); return waPlaying; })).toBe(true);
  expect(await pushes(player)).toHaveLength(3);

  // A push that raises inside a wrapper is dropped; the operation still does its work. The
  // pacing's clock is the one thing the push reads and the player does not.
  await player.clock.runFor(2000);
  expect(await player.evaluate(() => {
    const now = Date.now;
    Date.now = () => { throw new Error('no clock'); };
    try {
      waPause();
    } finally {
      Date.now = now;
    }
    return waPlaying;
  })).toBe(false);
  expect(await pushes(player)).toHaveLength(3);
});

test('an operation that fails passes its error on and asks for no push', async ({ player }) => {
  await holdPosition(player, 0);
  await load(player);
  await player.clock.runFor(3000);
  const error = await player.evaluate(() => {
    window.waStop = () => { throw new Error('the engine failed'); };
    try {
      waSeek(1);
      return null;
    } catch (e) {
      return e.message;
    }
  });
  expect(error).toBe('the engine failed');
  await player.clock.runFor(3000);
  expect(await pushes(player)).toHaveLength(1);
});
