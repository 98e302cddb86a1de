// The system's media controls as the page drives them: the silent element, what the Media
// Session is told at each moment of playback, and the "play" and "pause" actions. The actions
// are invoked as the browser would invoke them, through handlers recorded as the page registers
// them; mpris.spec.js sends them through the real media-player interface on a session bus.
const { test: base, expect, audioTrack, videoTrack, pick, waitPlaying } = require('./helpers');

const SILENT_LENGTH = 1764044;

const test = base.extend({
  page: async ({ page }, use) => {
    await page.addInitScript(() => {
      window.msActions_ = [];
      const setHandler = MediaSession.prototype.setActionHandler;
      MediaSession.prototype.setActionHandler = function (action, handler) {
        msActions_.push([action, handler]);
        return setHandler.call(this, action, handler);
      };
      window.msSilentUrls_ = 0;
      const createUrl = URL.createObjectURL;
      URL.createObjectURL = (blob) => {
        if (blob.size === 1764044) msSilentUrls_++;
        return createUrl(blob);
      };
    });
    await use(page);
  },
});

// What the system is told now, and whether the silent element plays.
const told = (page) => page.evaluate(() => {
  const m = navigator.mediaSession.metadata;
  return { title: m && m.title, artist: m && m.artist, state: navigator.mediaSession.playbackState,
    silent: !_msAudio.paused };
});

// Records every call of the three operations, with the engine's state at the moment of the call.
const watchCalls = (page) => page.evaluate(() => {
  window.msCalls_ = [];
  for (const name of ['_msActivate', '_msDeactivate', '_msUpdate']) {
    const op = window[name];
    window[name] = () => {
      msCalls_.push({ name, playing: waPlaying, icon: btnPlay.firstElementChild.className, offset: waStartOffset });
      return op();
    };
  }
});
const takeCalls = (page) => page.evaluate(() => msCalls_.splice(0));
const names = (calls) => calls.map((c) => c.name);

const act = (page, action) => page.evaluate((action) => {
  msActions_.find(([a]) => a === action)[1]({ action });
}, action);

test('the silent element: hidden, looping, audible, and without a source until the first start', async ({ player }) => {
  expect(await player.evaluate(() => ({
    tag: _msAudio.tagName, parent: _msAudio.parentNode === document.body, loop: _msAudio.loop,
    display: _msAudio.style.display, controls: _msAudio.controls, muted: _msAudio.muted,
    src: _msAudio.getAttribute('src'), urls: msSilentUrls_,
  }))).toEqual({ tag: 'AUDIO', parent: true, loop: true, display: 'none', controls: false, muted: false,
    src: null, urls: 0 });
  expect(await told(player)).toEqual({ title: null, artist: null, state: 'none', silent: false });
});

test('the silent track: a CD-quality WAV of 10 s of zeros with its header byte for byte', async ({ player }) => {
  await pick(player, audioTrack());
  await waitPlaying(player);
  const got = await player.evaluate(async () => {
    const res = await fetch(_msAudio.src);
    const bytes = new Uint8Array(await res.arrayBuffer());
    return { type: res.headers.get('Content-Type'), length: bytes.length,
      header: Array.from(bytes.subarray(0, 44)), nonZero: bytes.subarray(44).some((b) => b !== 0),
      duration: _msAudio.duration };
  });
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(1764036, 4);
  header.write('WAVE', 8, 'latin1');
  header.write('fmt ', 12, 'latin1');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(44100, 24);
  header.writeUInt32LE(176400, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'latin1');
  header.writeUInt32LE(1764000, 40);
  expect(Buffer.from(got.header).toString('hex')).toBe(header.toString('hex'));
  expect(got).toMatchObject({ type: 'audio/wav', length: SILENT_LENGTH, nonZero: false, duration: 10 });
});

test('one object URL serves every activation, across loads, and is never revoked', async ({ player }) => {
  await pick(player, audioTrack({ file: 'sine12.wav' }));
  await waitPlaying(player);
  const url = await player.evaluate(() => {
    window.msPlays_ = 0;
    const play = _msAudio.play.bind(_msAudio);
    _msAudio.play = () => { msPlays_++; return play(); };
    return _msAudio.src;
  });
  expect(url).toMatch(/^blob:/);
  for (let i = 0; i < 5; i++) {
    await player.click('#btn-play');
    await player.click('#btn-play');
  }
  // Activations while the element already plays: a seek, LOOP twice, the restart button.
  await player.evaluate(() => waSeek(2));
  await player.click('#btn-loop');
  await player.click('#btn-loop');
  await player.click('#btn-restart');
  expect(await player.evaluate(() => msPlays_)).toBe(5);

  await pick(player, videoTrack(), 'v.zrb');
  await player.waitForFunction(() => fileName === 'v.zrb' && waPlaying);
  await pick(player, audioTrack(), 'a.zra');
  await player.waitForFunction(() => fileName === 'a.zra' && waPlaying);
  expect(await player.evaluate(async () => ({ src: _msAudio.src, urls: msSilentUrls_,
    fetched: (await (await fetch(_msAudio.src)).arrayBuffer()).byteLength }))).toEqual({ src: url, urls: 1, fetched: SILENT_LENGTH });
  await player.waitForFunction(() => !_msAudio.paused && _msAudio.currentTime > 0);
});

test.describe('what the system is told of a track\'s title and artist', () => {
  const long = 'x'.repeat(5000);
  const pairAtCut = 'a'.repeat(255) + '\u{1F3B5}' + 'b'.repeat(10);
  const cases = [
    ['both given', { title: '夜の曲', artist: 'Someone' }, '夜の曲', 'Someone'],
    ['none given', {}, 'Untitled', 'Unknown'],
    ['empty texts', { title: '', artist: '' }, 'Untitled', 'Unknown'],
    ['numbers are shown as their text', { title: 1999, artist: 0 }, '1999', '0'],
    ['a number too large for a double counts as missing', '{"title":1e400,"artist":-1e400}', 'Untitled', 'Unknown'],
    ['objects, lists and truth values count as missing', { title: { a: 1 }, artist: ['x', 'y'] }, 'Untitled', 'Unknown'],
    ['null and true count as missing', { title: null, artist: true }, 'Untitled', 'Unknown'],
    ['a title of thousands of characters is cut', { title: long, artist: long }, 'x'.repeat(256) + '…', 'x'.repeat(256) + '…'],
    ['a cut never splits a surrogate pair', { title: pairAtCut }, 'a'.repeat(255) + '…', 'Unknown'],
    ['metadata that is not an object', '5', 'Untitled', 'Unknown'],
    ['metadata that is a list', '["t"]', 'Untitled', 'Unknown'],
  ];
  for (const [what, meta, title, artist] of cases) {
    test(what, async ({ player }) => {
      await pick(player, audioTrack({ meta }));
      await waitPlaying(player);
      expect(await told(player)).toEqual({ title, artist, state: 'playing', silent: true });
    });
  }
});

test('the moments of playback: each start, a pause, seeks, LOOP, the end with loop off and a load over a playing track', async ({ player }) => {
  await watchCalls(player);
  await pick(player, audioTrack({ file: 'sine12.wav', meta: { title: 'First', artist: 'One' } }), 'first.zra');
  await waitPlaying(player);
  let calls = await takeCalls(player);
  expect(names(calls)).toEqual(['_msActivate', '_msUpdate']);
  expect(calls[0].playing).toBe(true);
  expect(await told(player)).toEqual({ title: 'First', artist: 'One', state: 'playing', silent: true });

  // A pause: after playback has stopped and its position is stored.
  await player.waitForFunction(() => waCurrentTime() > 0.3);
  await player.click('#btn-play');
  calls = await takeCalls(player);
  expect(names(calls)).toEqual(['_msDeactivate', '_msUpdate']);
  expect(calls[0].playing).toBe(false);
  const pausedAt = await player.evaluate(() => waStartOffset);
  expect(calls[0].offset).toBe(pausedAt);
  expect(pausedAt).toBeGreaterThan(0.3);
  expect(await told(player)).toEqual({ title: 'First', artist: 'One', state: 'paused', silent: false });

  // A seek while paused tells nothing and leaves the element paused.
  await player.click('#btn-restart');
  expect(await takeCalls(player)).toEqual([]);
  expect(await told(player)).toMatchObject({ state: 'paused', silent: false });

  // A resume: after the playing flag is set, before the pause icon shows.
  await player.click('#btn-play');
  calls = await takeCalls(player);
  expect(names(calls)).toEqual(['_msActivate', '_msUpdate']);
  expect(calls[0]).toMatchObject({ playing: true, icon: 'play-icon' });
  expect(await told(player)).toMatchObject({ state: 'playing', silent: true });

  // A seek while playing and LOOP while playing go on through a start.
  await player.evaluate(() => waSeek(5));
  expect(names(await takeCalls(player))).toEqual(['_msActivate', '_msUpdate']);
  await player.click('#btn-loop');
  expect(names(await takeCalls(player))).toEqual(['_msActivate', '_msUpdate']);

  // The end with loop off.
  await player.evaluate(() => waSeek(mediaDuration() - 0.3));
  expect(names(await takeCalls(player))).toEqual(['_msActivate', '_msUpdate']);
  await player.waitForFunction(() => !waPlaying);
  calls = await takeCalls(player);
  expect(names(calls)).toEqual(['_msDeactivate', '_msUpdate', '_msUpdate']);
  expect(calls[0]).toMatchObject({ playing: false, icon: 'play-icon' });
  expect(await told(player)).toEqual({ title: 'First', artist: 'One', state: 'paused', silent: false });

  // A load over a playing track: while the new one decodes the system keeps the old title and
  // state and the element plays on; the new track's start tells the new title.
  await player.evaluate(() => waSeek(0));
  await player.click('#btn-play');
  await takeCalls(player);
  await player.evaluate(() => {
    const decode = waCtx.decodeAudioData.bind(waCtx);
    waCtx.decodeAudioData = (bytes) => {
      const m = navigator.mediaSession.metadata;
      window.msDuringLoad_ = { title: m.title, state: navigator.mediaSession.playbackState,
        silent: !_msAudio.paused, playing: waPlaying, calls: msCalls_.length };
      return decode(bytes);
    };
  });
  await pick(player, audioTrack({ meta: { title: 'Second' } }), 'second.zra');
  await player.waitForFunction(() => fileName === 'second.zra' && waPlaying);
  expect(await player.evaluate(() => msDuringLoad_)).toEqual({ title: 'First', state: 'playing', silent: true,
    playing: false, calls: 0 });
  expect(names(await takeCalls(player))).toEqual(['_msActivate', '_msUpdate']);
  expect(await told(player)).toEqual({ title: 'Second', artist: 'Unknown', state: 'playing', silent: true });
});

test('a restart at the loop start after the audio has ended is a start like any other', async ({ player }) => {
  // A loop end past the end of the audio: no crossfade is ever due, the source's end restarts.
  await pick(player, audioTrack({ loopStart: 1, loopEnd: 10, crossfadeMs: 500, meta: { title: 'Loop' } }));
  await waitPlaying(player);
  await watchCalls(player);
  await player.evaluate(() => waSeek(2.7));
  await takeCalls(player);
  await player.waitForFunction(() => waStartOffset === 1 && waPlaying);
  expect(names(await takeCalls(player))).toEqual(['_msActivate', '_msUpdate']);
  expect(await told(player)).toEqual({ title: 'Loop', artist: 'Unknown', state: 'playing', silent: true });
});

test('a video that reaches its end with loop off shows "paused"', async ({ player }) => {
  await pick(player, videoTrack({ meta: { title: 'Clip', artist: 'Cam' } }), 'clip.zrb');
  await waitPlaying(player);
  await player.click('#btn-loop');
  await watchCalls(player);
  await player.evaluate(() => waSeek(mediaDuration() - 0.4));
  await takeCalls(player);
  await player.waitForFunction(() => !waPlaying);
  const calls = await takeCalls(player);
  expect(names(calls)).toEqual(['_msDeactivate', '_msUpdate', '_msUpdate']);
  expect(calls[0]).toMatchObject({ playing: false, icon: 'play-icon' });
  expect(await told(player)).toEqual({ title: 'Clip', artist: 'Cam', state: 'paused', silent: false });
});

test('"play" and "pause": registered once, nothing before a load, then by the global names', async ({ player }) => {
  expect(await player.evaluate(() => msActions_.map(([a]) => a))).toEqual(['play', 'pause']);
  await act(player, 'play');
  await act(player, 'pause');
  expect(await player.evaluate(() => ({ loaded: mediaLoaded, playing: waPlaying, icon: btnPlay.innerHTML,
    src: _msAudio.getAttribute('src') }))).toEqual({ loaded: false, playing: false,
    icon: '<div class="pause-icon"><span></span><span></span></div>', src: null });
  expect(await told(player)).toEqual({ title: null, artist: null, state: 'none', silent: false });

  await pick(player, audioTrack({ file: 'sine12.wav', meta: { title: 'Keys' } }));
  await waitPlaying(player);
  // As a later script would: replace the operations after the player script has run.
  await player.evaluate(() => {
    window.ops_ = [];
    for (const name of ['waPause', 'waResume']) {
      const op = window[name];
      window[name] = () => { ops_.push(name); return op(); };
    }
  });
  const after = () => player.evaluate(() => ({ ops: ops_.splice(0), playing: waPlaying,
    icon: btnPlay.firstElementChild.className, state: navigator.mediaSession.playbackState, silent: !_msAudio.paused }));
  const cases = [
    ['pause', { ops: ['waPause'], playing: false, icon: 'play-icon', state: 'paused', silent: false }],
    ['pause', { ops: [], playing: false, icon: 'play-icon', state: 'paused', silent: false }],
    ['play', { ops: ['waResume'], playing: true, icon: 'pause-icon', state: 'playing', silent: true }],
    ['play', { ops: [], playing: true, icon: 'pause-icon', state: 'playing', silent: true }],
  ];
  for (const [action, expected] of cases) {
    await act(player, action);
    expect(await after(), `after "${action}"`).toEqual(expected);
  }
});

test('a paused video resumes from "play" as audio does', async ({ player }) => {
  await pick(player, videoTrack({ file: 'clip3.mp4' }), 'clip.zrb');
  await waitPlaying(player);
  await act(player, 'pause');
  expect(await player.evaluate(() => [waPlaying, bgVideo.paused])).toEqual([false, true]);
  const at = await player.evaluate(() => waStartOffset);
  await act(player, 'play');
  expect(await player.evaluate(() => [waPlaying, btnPlay.firstElementChild.className])).toEqual([true, 'pause-icon']);
  await player.waitForFunction((at) => !bgVideo.paused && bgVideo.currentTime > at + 0.1, at);
  expect(await told(player)).toMatchObject({ title: 'Untitled', state: 'playing', silent: true });
});
