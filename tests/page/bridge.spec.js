// The desktop bridge script with a fake host bridge object (fake-host.js): what it sends, how it
// turns a track record into the page track object, which dropped file it loads, what it says when
// a load fails, and loads that overtake each other. In a plain browser it must do nothing at all.
const { test: base, expect, media, audioTrack, pick, waitPlaying } = require('./helpers');
const { fakeHostScript, serveHostFiles, record } = require('./fake-host');

const test = base.extend({
  withHost: [true, { option: true }],
  page: async ({ page, withHost }, use) => {
    if (withHost) await page.addInitScript(fakeHostScript);
    await use(page);
  },
});

const calls = (page) => page.evaluate(() => __fakeHost.calls);
const waiting = (page, command) => page.evaluate((command) => __fakeHost.waiting(command), command);

// Answers a waiting call, then lets every reaction to it run (a timer comes after all the promise
// callbacks that the answer sets off, though not after fetches).
async function settle(page, command, ok, value, path) {
  await page.evaluate(async ({ command, ok, value, path }) => {
    __fakeHost.settle(command, ok, value, path === null ? undefined : path);
    await new Promise((resolve) => setTimeout(resolve, 0));
  }, { command, ok, value, path: path === undefined ? null : path });
}

async function waitForPrepare(page, path) {
  await page.waitForFunction((path) => __fakeHost.waiting('prepare_zr').some((a) => a.path === path), path);
}

async function emit(page, event, payload) {
  await page.evaluate(({ event, payload }) => __fakeHost.emit(event, payload), { event, payload });
}

// The player's loading is replaced by a recorder, for cases about what the bridge hands over.
async function recordInitPlayer(page) {
  await page.evaluate(() => {
    window.__inits = [];
    initPlayer = async () => { __inits.push({ zra: structuredClone(zra), fileName }); };
  });
}

// Loads a path through "open-file" and answers its prepare_zr with `answer`.
async function openFile(page, path, answer) {
  await emit(page, 'open-file', path);
  await waitForPrepare(page, path);
  await settle(page, 'prepare_zr', true, answer, path);
}

const A_MEDIA = '/tmp/zra-media-100.wav';
const B_MEDIA = '/tmp/zra-media-200.wav';

test.describe('in a plain browser', () => {
  test.use({ withHost: false });

  // Notes what the second script itself starts while it runs: requests, timers, frames and
  // handlers. With the fake host present the same recorder must see the bridge's calls.
  function recordSecondScript() {
    window.__bySecondScript = [];
    const fromSecond = () => document.currentScript && document.currentScript === document.scripts[1];
    const note = (what) => { if (fromSecond()) window.__bySecondScript.push(what); };
    for (const name of ['fetch', 'setTimeout', 'setInterval', 'requestAnimationFrame', 'queueMicrotask']) {
      const original = window[name];
      window[name] = function (...args) { note(name); return original.apply(this, args); };
    }
    const listen = EventTarget.prototype.addEventListener;
    EventTarget.prototype.addEventListener = function (type, ...rest) {
      note('addEventListener ' + type);
      return listen.call(this, type, ...rest);
    };
    const open = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (...args) { note('xhr'); return open.apply(this, args); };
    if (window.__SHELL__) {
      const shell = window.__SHELL__;
      const invoke = shell.invoke, on = shell.listen, win = shell.getCurrentWindow;
      shell.invoke = (command, args) => { note('invoke ' + command); return invoke(command, args); };
      shell.listen = (event, handler) => { note('listen ' + event); return on(event, handler); };
      shell.getCurrentWindow = () => {
        note('window');
        const w = win();
        return { ...w, onDragDropEvent: (handler) => { note('drag-drop'); return w.onDragDropEvent(handler); } };
      };
    }
  }

  const plain = ['function waPlay(', 'function waPause', 'function waSeek('];
  for (const [host, expected, operations] of [
    [false, [], plain],
    // With a host the presence pacing follows: its two timers, its unload handler and the
    // wrappers of the three playback operations.
    [true, ['invoke get_launch_file', 'listen open-file', 'window', 'drag-drop',
      'setInterval', 'setInterval', 'addEventListener beforeunload'], Array(3).fill('function (...arg')],
  ]) {
    test(`the bridge script starts ${host ? 'its work with a host' : 'nothing without a host'}`, async ({ page, player }) => {
      if (host) await page.addInitScript(fakeHostScript);
      await page.addInitScript(recordSecondScript);
      await page.reload();
      const seen = await page.evaluate(() => ({
        bySecond: __bySecondScript, hasShell: window.__SHELL__ !== undefined,
        unload: [window.onbeforeunload, window.onunload, window.onpagehide],
        operations: [waPlay, waPause, waSeek].map((f) => f.toString().slice(0, 16)),
      }));
      expect(seen.bySecond).toEqual(expected);
      expect(seen.hasShell).toBe(host);
      expect(seen.unload).toEqual([null, null, null]);
      expect(seen.operations).toEqual(operations);
    });
  }

  test('playing, pausing and seeking work as without the bridge', async ({ player }) => {
    await pick(player, audioTrack({ meta: { title: 'plain' } }), 'plain.zra');
    await waitPlaying(player);
    expect(await player.evaluate(() => [fileName, trackLabel.textContent])).toEqual(['plain.zra', 'plain']);
    await player.evaluate(() => waPause());
    expect(await player.evaluate(() => waPlaying)).toBe(false);
    await player.evaluate(() => waSeek(1.5));
    expect(await player.evaluate(() => [waPlaying, waStartOffset])).toEqual([false, 1.5]);
    await player.evaluate(() => waResume());
    await player.waitForFunction(() => waPlaying && waCurrentTime() > 1.55);
  });
});

test('the launch file is prepared by the host and plays from its temporary file', async ({ player }) => {
  await serveHostFiles(player, { [A_MEDIA]: media('sine3.wav') });
  expect(await calls(player)).toEqual([['get_launch_file', null]]);
  expect(await player.evaluate(() => [__fakeHost.listening('open-file'), __fakeHost.listening('drag-drop')]))
    .toEqual([1, 1]);
  await settle(player, 'get_launch_file', true, '/music/Song.zra');
  expect(await waiting(player, 'prepare_zr')).toEqual([{ path: '/music/Song.zra' }]);
  await settle(player, 'prepare_zr', true, record(A_MEDIA, { meta: { title: 'Hello' } }));
  await waitPlaying(player);
  const s = await player.evaluate(() => ({
    fileName, label: trackLabel.textContent, audioData: zra.audioData, mediaPath: zra.mediaPath,
    converted: __fakeHost.converted, duration: Math.round(mediaDuration()),
  }));
  expect(s).toEqual({ fileName: 'Song.zra', label: 'Hello', audioData: null, mediaPath: A_MEDIA,
    converted: [A_MEDIA], duration: 3 });
});

for (const [what, ok, value] of [
  ['answers null', true, null],
  ['answers an empty text', true, ''],
  ['fails', false, 'state not managed for command `get_launch_file`'],
]) {
  test(`nothing is loaded when get_launch_file ${what}`, async ({ player }) => {
    await settle(player, 'get_launch_file', ok, value);
    expect(await calls(player)).toEqual([['get_launch_file', null]]);
    expect(await player.evaluate(() => [zra, fileName, mediaLoaded])).toEqual([null, '', false]);
  });
}

test('the page track object is built from the track record', async ({ player }) => {
  await recordInitPlayer(player);
  const full = {
    isVideo: true, audioMime: 'video/webm', loopStart: 1.25, loopEnd: 9.5, crossfadeMs: 300,
    meta: { title: 'T', chorusSections: [{ start: 1, end: 2, bpm: 120, offset: 0 }] },
    lyrics: [{ time: 1.5, text: 'a' }], sparks: [1, 2.5], mediaPath: '/tmp/zra-media-7.webm',
  };
  const cases = [
    ['every field as it comes', full, { ...full, audioData: null }],
    ['null metadata', { ...full, meta: null }, { ...full, meta: {}, audioData: null }],
    ['false metadata', { ...full, meta: false }, { ...full, meta: {}, audioData: null }],
    ['zero metadata', { ...full, meta: 0 }, { ...full, meta: {}, audioData: null }],
    ['empty text metadata', { ...full, meta: '' }, { ...full, meta: {}, audioData: null }],
    ['list metadata', { ...full, meta: [1] }, { ...full, meta: [1], audioData: null }],
    ['null lyrics and sparks', { ...full, lyrics: null, sparks: null },
      { ...full, lyrics: [], sparks: [], audioData: null }],
    ['a null loop start stays null', { ...full, loopStart: null, loopEnd: null },
      { ...full, loopStart: null, loopEnd: null, audioData: null }],
  ];
  const { meta, lyrics, sparks, ...rest } = full;
  cases.push(['no metadata, lyrics or sparks', rest, { ...rest, meta: {}, lyrics: [], sparks: [], audioData: null }]);
  for (const [what, answer, expected] of cases) {
    await openFile(player, '/m/' + what + '.zrb', answer);
    const seen = await player.evaluate(() => __inits.at(-1));
    expect(seen.zra, what).toEqual(expected);
    expect(Object.keys(seen.zra).sort(), what).toEqual(Object.keys(expected).sort());
    expect(seen.fileName, what).toBe(what + '.zrb');
  }
  expect(await player.evaluate(() => __inits.length)).toBe(cases.length);
});

test('the file name is the last piece of the path, cut at either separator', async ({ player }) => {
  await recordInitPlayer(player);
  const cases = [
    ['C:\\Music\\song.zra', 'song.zra'],
    ['C:/Music/song.zra', 'song.zra'],
    ['/home/u/My Song.zrb', 'My Song.zrb'],
    ['a/b\\c.zra', 'c.zra'],
    ['song.zra', 'song.zra'],
    ['C:\\Music\\', 'track'],
    ['/music/', 'track'],
    ['/', 'track'],
    ['../曲.zra', '曲.zra'],
  ];
  for (const [path, expected] of cases) {
    await openFile(player, path, record(A_MEDIA));
    expect(await player.evaluate(() => __inits.at(-1).fileName), path).toBe(expected);
  }
});

test('a drop loads its first container, else its first file; nothing else starts a load', async ({ player }) => {
  await recordInitPlayer(player);
  const drop = (type, paths) => emit(player, 'drag-drop', { type, paths, position: { x: 10, y: 10 } });
  for (const type of ['enter', 'over', 'leave']) await drop(type, ['/m/a.zra']);
  await drop('drop', []);
  await player.evaluate(() => __fakeHost.emit('drag-drop', { type: 'drop' }));
  expect(await waiting(player, 'prepare_zr')).toEqual([]);

  const cases = [
    [['/m/notes.txt', '/m/B.ZRB'], '/m/B.ZRB'],
    [['/m/a.zra', '/m/b.zrb'], '/m/a.zra'],
    [['/m/x.txt', '/m/y.Zrb', '/m/z.zra'], '/m/y.Zrb'],
    [['C:\\M\\Q.zRa'], 'C:\\M\\Q.zRa'],
    [['/m/notes.txt', '/m/other.txt'], '/m/notes.txt'],
    [['/m/song.zra.txt', '/m/zra'], '/m/song.zra.txt'],
  ];
  for (const [paths, expected] of cases) {
    await drop('drop', paths);
    expect(await waiting(player, 'prepare_zr'), paths.join(' ')).toEqual([{ path: expected }]);
    await settle(player, 'prepare_zr', true, record(A_MEDIA), expected);
  }
  expect(await player.evaluate(() => __inits.map((i) => i.fileName)))
    .toEqual(['B.ZRB', 'a.zra', 'y.Zrb', 'Q.zRa', 'notes.txt', 'song.zra.txt']);
});

test.describe('failed loads', () => {
  test.use({ allowPageErrors: true });

  const consoleErrors = (page) => page.pageErrors.filter((e) => !e.startsWith('Failed to load resource'));

  test('a file the host refuses writes the console line and the current track plays on', async ({ player }) => {
    await serveHostFiles(player, { [A_MEDIA]: media('sine3.wav') });
    await openFile(player, '/m/good.zra', record(A_MEDIA));
    await waitPlaying(player);
    const before = await player.evaluate(() => ({ zra: structuredClone(zra), fileName }));

    await emit(player, 'drag-drop', { type: 'drop', paths: ['/m/notes.txt'] });
    await waitForPrepare(player, '/m/notes.txt');
    await settle(player, 'prepare_zr', false, 'not a ZRA/ZRB file');
    await expect.poll(() => consoleErrors(player)).toEqual(['prepare_zr failed: not a ZRA/ZRB file']);
    const after = await player.evaluate(() => ({ zra: structuredClone(zra), fileName }));
    expect(after).toEqual(before);
    // Played on: the time since it started, which a native loop does not fold back.
    const t = await player.evaluate(() => waCtx.currentTime - waStartCtxTime);
    await player.waitForFunction((t) => waPlaying && waCtx.currentTime - waStartCtxTime > t + 0.05, t);
  });

  test('media the player cannot decode writes the console line and leaves the new track stopped', async ({ player }) => {
    await serveHostFiles(player, { [A_MEDIA]: media('sine3.wav'), [B_MEDIA]: Buffer.from('no audio here') });
    await openFile(player, '/m/good.zra', record(A_MEDIA));
    await waitPlaying(player);
    await openFile(player, '/m/bad.zra', record(B_MEDIA));
    await expect.poll(() => consoleErrors(player)).toHaveLength(1);
    expect(consoleErrors(player)[0]).toMatch(/^prepare_zr failed: \S+/);
    expect(await player.evaluate(() => [zra.mediaPath, fileName, waPlaying])).toEqual([B_MEDIA, 'bad.zra', false]);
  });
});

test.describe('overlapping loads', () => {
  // A: 3 s of 440 Hz; B: 12 s of 523 Hz. The host's preparation of a later file removes the
  // earlier file's media, which the tests do by taking it out of the served files.
  let files;
  test.beforeEach(async ({ player }) => {
    files = { [A_MEDIA]: media('sine3.wav'), [B_MEDIA]: media('sine12.wav') };
    await serveHostFiles(player, files);
  });

  const shown = (page) => page.evaluate(() => ({
    fileName, mediaPath: zra && zra.mediaPath, duration: Math.round(mediaDuration()),
    converted: __fakeHost.converted,
  }));
  const B_SHOWN = { fileName: 'b.zra', mediaPath: B_MEDIA, duration: 12, converted: [B_MEDIA] };

  for (const order of ['the earlier answering last', 'the earlier answering first']) {
    test(`a later path supersedes an earlier one still waiting, ${order}`, async ({ player }) => {
      await emit(player, 'open-file', '/m/a.zra');
      await waitForPrepare(player, '/m/a.zra');
      await emit(player, 'drag-drop', { type: 'drop', paths: ['/m/b.zra'] });
      await waitForPrepare(player, '/m/b.zra');
      delete files[A_MEDIA];
      if (order.endsWith('first')) await settle(player, 'prepare_zr', true, record(A_MEDIA), '/m/a.zra');
      await settle(player, 'prepare_zr', true, record(B_MEDIA), '/m/b.zra');
      await player.waitForFunction(() => fileName === 'b.zra' && waPlaying);
      if (order.endsWith('last')) await settle(player, 'prepare_zr', true, record(A_MEDIA), '/m/a.zra');
      await waitPlaying(player);
      expect(await shown(player)).toEqual(B_SHOWN);
    });
  }

  test('a later path overtakes an earlier load that is already reading its media', async ({ player }) => {
    let held;
    await player.route(/zra-media-100/, (route) => { held = route; });
    await player.evaluate(() => {
      window.__outcomes = [];
      const load = initPlayer;
      initPlayer = () => {
        const loading = load();
        loading.then(() => __outcomes.push('done'), () => __outcomes.push('failed'));
        return loading;
      };
    });
    await openFile(player, '/m/a.zra', record(A_MEDIA));
    await expect.poll(() => held !== undefined).toBe(true);
    await emit(player, 'open-file', '/m/b.zra');
    await waitForPrepare(player, '/m/b.zra');
    // As the host does it: B's preparation removes A's media, so A's read fails before B's
    // record arrives. That failure is B's doing and no reason for a console line.
    delete files[A_MEDIA];
    await held.fulfill({ status: 404, body: 'refused' });
    await player.waitForFunction(() => __outcomes.includes('failed'));
    await settle(player, 'prepare_zr', true, record(B_MEDIA), '/m/b.zra');
    await waitPlaying(player);
    const s = await shown(player);
    expect(s).toEqual({ ...B_SHOWN, converted: [A_MEDIA, B_MEDIA] });
  });

  test('a file chosen with the picker supersedes a path still waiting', async ({ player }) => {
    await emit(player, 'open-file', '/m/a.zra');
    await waitForPrepare(player, '/m/a.zra');
    await pick(player, audioTrack({ file: 'sine12.wav' }), 'picked.zra');
    await player.waitForFunction(() => fileName === 'picked.zra' && waPlaying);
    await settle(player, 'prepare_zr', true, record(A_MEDIA), '/m/a.zra');
    await waitPlaying(player);
    expect(await shown(player)).toEqual({ fileName: 'picked.zra', mediaPath: undefined, duration: 12, converted: [] });
  });
});
