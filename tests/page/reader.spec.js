const { test, expect, forge, audioTrack, media, pick, drop, waitPlaying } = require('./helpers');

// Runs ZRA.parse in the page and returns its result in a form that survives the trip out:
// audioData as its length and first bytes, numbers that JSON cannot carry as text.
async function parse(page, buf) {
  return page.evaluate((b64) => {
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    const num = (x) => (Number.isFinite(x) ? x : String(x));
    try {
      const z = ZRA.parse(bytes.buffer);
      const media = new Uint8Array(z.audioData);
      return {
        isVideo: z.isVideo, version: z.version, meta: z.meta, loopStart: num(z.loopStart),
        loopEnd: num(z.loopEnd), crossfadeMs: z.crossfadeMs, audioMime: z.audioMime,
        lyrics: z.lyrics.map((l) => [Math.round(l.time * 1000) / 1000, l.text]),
        sparks: z.sparks.map((s) => Math.round(s * 1000) / 1000),
        media: [media.length, [...media.slice(0, 4)]], audioDataIsBuffer: z.audioData instanceof ArrayBuffer,
      };
    } catch (e) {
      return { error: e.name, message: e.message };
    }
  }, buf.toString('base64'));
}

// Raw 32-bit little-endian values, for hand-made sections.
const u32 = (...v) => Buffer.from(new Uint32Array(v).buffer);
const u16 = (...v) => Buffer.from(new Uint16Array(v).buffer);
const f32 = (...v) => Buffer.from(new Float32Array(v).buffer);
const entry = (time, text) => { const t = Buffer.from(text); return Buffer.concat([f32(time), u16(t.length), t]); };

test('ZRA.parse: header, metadata, MIME tables and media', async ({ player }) => {
  const body = Buffer.from([1, 2, 3, 4, 5, 6]);
  const ok = await parse(player, forge({
    version: 7, fmt: 2, loopStart: 1.25, loopEnd: 2.5, crossfadeMs: 65535, media: body,
    meta: { title: 'T', artist: 'A', chorusSections: [{ start: 1, end: 2, bpm: 120, offset: 0 }] },
  }));
  expect(ok).toEqual({
    isVideo: false, version: 7, meta: { title: 'T', artist: 'A', chorusSections: [{ start: 1, end: 2, bpm: 120, offset: 0 }] },
    loopStart: 1.25, loopEnd: 2.5, crossfadeMs: 65535, audioMime: 'audio/wav', lyrics: [], sparks: [],
    media: [6, [1, 2, 3, 4]], audioDataIsBuffer: true,
  });

  const cases = [
    // [what, forge options, expected fields]
    ['ZRB with format 1', { magic: 'ZRB', fmt: 1 }, { isVideo: true, audioMime: 'video/webm' }],
    ['ZRB with format 2 takes the default', { magic: 'ZRB', fmt: 2 }, { isVideo: true, audioMime: 'video/mp4' }],
    ['ZRB with format 3 takes the default', { magic: 'ZRB', fmt: 3 }, { audioMime: 'video/mp4' }],
    ['ZRA with format 1', { fmt: 1 }, { isVideo: false, audioMime: 'audio/ogg' }],
    ['ZRA with format 3', { fmt: 3 }, { audioMime: 'audio/mp4' }],
    ['ZRA with format 9 takes the default', { fmt: 9 }, { audioMime: 'audio/mpeg' }],
    ['loop points are kept as stored', { loopStart: -3.5, loopEnd: Infinity }, { loopStart: -3.5, loopEnd: 'Infinity' }],
    ['a NaN loop end is kept', { loopEnd: NaN }, { loopEnd: 'NaN' }],
    ['metadata null counts as an empty object', { meta: 'null' }, { meta: {} }],
    ['metadata of any other JSON value', { meta: ' [1, "x"] ' }, { meta: [1, 'x'] }],
    ['a leading byte-order mark is dropped', { meta: Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('{"title":"B"}')]) }, { meta: { title: 'B' } }],
    ['invalid UTF-8 in metadata becomes U+FFFD', { meta: Buffer.from([0x22, 0xff, 0x22]) }, { meta: '\uFFFD' }],
    ['media running past the end of the file is cut there', { media: body, audioLen: 1000 }, { media: [6, [1, 2, 3, 4]] }],
    ['media starting past the end of the file is empty', { media: Buffer.alloc(0), lyrics: u32(0), lyricsLen: 5000, audioLen: 10 }, { media: [0, []] }],
    ['sparks: 10 bytes give two values', { sparks: Buffer.concat([f32(1.5, 2.5), Buffer.from([9, 9])]) }, { sparks: [1.5, 2.5] }],
    ['sparks: 3 bytes give none', { sparks: Buffer.from([1, 2, 3]) }, { sparks: [] }],
    ['sparks cut by the end of the file give the values that fit', { sparks: Buffer.concat([f32(4, 5), Buffer.from([1])]), sparkDataLen: 64 }, { sparks: [4, 5] }],
    ['sparks in stored order', { sparks: [3, 1, 2] }, { sparks: [3, 1, 2] }],
    ['bytes after the sparks are ignored', { sparks: [7], trailing: Buffer.alloc(9, 0x41) }, { sparks: [7] }],
  ];
  for (const [what, o, want] of cases) {
    const got = await parse(player, forge(o));
    expect(got.error, what).toBeUndefined();
    for (const [k, v] of Object.entries(want)) expect(got[k], `${what}: ${k}`).toEqual(v);
  }
});

test('ZRA.parse: lyrics stay inside their section', async ({ player }) => {
  const two = Buffer.concat([u32(2), entry(1.5, 'ひとつ'), entry(3, 'two')]);
  const cases = [
    ['entries as stored', two, undefined, [[1.5, 'ひとつ'], [3, 'two']]],
    ['a count of 0', u32(0), undefined, []],
    ['a count larger than the entries ends the list', Buffer.concat([u32(5), entry(1, 'a'), entry(2, 'b')]), undefined, [[1, 'a'], [2, 'b']]],
    ['a 4-byte section holding the count 1000', u32(1000), undefined, []],
    ['an entry ending exactly at the section end is taken', two, two.length, [[1.5, 'ひとつ'], [3, 'two']]],
    ['one byte short: that entry is dropped and the list ends', two, two.length - 1, [[1.5, 'ひとつ']]],
    ['a cut entry header ends the list', Buffer.concat([u32(2), entry(1, 'a'), f32(2)]), undefined, [[1, 'a']]],
    ['a lyric length of 0 reads the count from the media, but takes no entry', Buffer.alloc(0), 0, []],
    ['a section shorter than 4 bytes', Buffer.from([1, 0]), undefined, []],
    ['invalid UTF-8 becomes U+FFFD, a leading byte-order mark is dropped',
      Buffer.concat([u32(2), f32(1), u16(3), Buffer.from([0x61, 0xc3, 0x62]), f32(2), u16(4), Buffer.from([0xef, 0xbb, 0xbf, 0x7a])]),
      undefined, [[1, 'a\uFFFDb'], [2, 'z']]],
  ];
  // The media that follows looks like more entries, so a reader that runs on past the section
  // would take them (or fail at the end of the file).
  const bait = Buffer.concat([entry(9, 'media'), entry(9, 'media')]);
  for (const [what, lyrics, lyricsLen, want] of cases) {
    const got = await parse(player, forge({ lyrics, lyricsLen, media: bait }));
    expect(got.error, what).toBeUndefined();
    expect(got.lyrics, what).toEqual(want);
    expect(got.media[0], what).toBe(bait.length);
  }
});

test('ZRA.parse: failures and their messages', async ({ player }) => {
  const cases = [
    ['magic in small letters', forge({ magic: 'zra' }), 'Error', 'ZRA/ZRBファイルではありません'],
    ['another magic', forge({ magic: 'ZRC' }), 'Error', 'ZRA/ZRBファイルではありません'],
    ['a file shorter than 3 bytes: the range error, not the magic message', Buffer.from('ZR'), 'RangeError'],
    ['an empty file', Buffer.alloc(0), 'RangeError'],
    ['a file ending inside the header', forge({}).subarray(0, 30), 'RangeError'],
    ['the 48-byte minimum: empty metadata is not JSON', forge({ meta: '', cut: 48 }), 'SyntaxError'],
    ['metadata that is not JSON', forge({ meta: '{title:' }), 'SyntaxError'],
    ['a JSON value followed by a second one', forge({ meta: '{"a":1} {"b":2}' }), 'SyntaxError'],
    ['metadata running past the end of the file', forge({ meta: '{}', metaLen: 0xffffffff }), 'RangeError'],
    ['a file ending before the lyric count', forge({ meta: '{}', lyrics: Buffer.alloc(0), lyricsLen: 0 }), 'RangeError'],
    ['a file ending inside a lyric entry that fits its section', forge({ lyrics: Buffer.concat([u32(1), entry(1, 'abcdef')]) }).subarray(0, 48 + 2 + 4 + 6 + 2), 'RangeError'],
  ];
  for (const [what, buf, name, message] of cases) {
    const got = await parse(player, buf);
    expect(got.error, what).toBe(name);
    if (message) expect(got.message, what).toBe(message);
    else expect(got.message, what).not.toBe('ZRA/ZRBファイルではありません');
  }
});

// Records each alert's text; alerts are answered at once.
function alerts(page) {
  const seen = [];
  page.on('dialog', (d) => { seen.push(d.message()); d.accept(); });
  return seen;
}

const state = (page) => page.evaluate(() => ({
  title: zra && zra.meta.title, fileName, label: trackLabel.textContent, playing: waPlaying,
  drag: vinylArea.classList.contains('drag-over'),
}));

test('loading: each failure\'s alert, and the playing track plays on', async ({ player }) => {
  const seen = alerts(player);
  await pick(player, audioTrack({ meta: { title: 'First' } }), 'first.zra');
  await waitPlaying(player);
  const before = await state(player);
  expect(before).toEqual({ title: 'First', fileName: 'first.zra', label: 'First', playing: true, drag: false });

  const failures = [
    ['a capital extension', audioTrack(), 'TRACK.ZRA', '.zra/.zrb ファイルを選択してください'],
    ['another extension', audioTrack(), 'track.mp3', '.zra/.zrb ファイルを選択してください'],
    ['a name that only contains the extension', audioTrack(), 'a.zra.bak', '.zra/.zrb ファイルを選択してください'],
    ['a wrong magic', forge({ magic: 'RIF' }), 'bad.zra', 'エラー: ZRA/ZRBファイルではありません'],
    ['a cut header', Buffer.from('ZRA\0\0'), 'short.zrb', /^エラー: .+/],
    ['empty metadata', forge({ meta: '' }), 'nometa.zra', /^エラー: .*JSON/],
  ];
  for (const [what, buf, name, text] of failures) {
    const n = seen.length;
    await pick(player, buf, name);
    await expect.poll(() => seen.length, what).toBe(n + 1);
    if (text instanceof RegExp) expect(seen[n], what).toMatch(text);
    else expect(seen[n], what).toBe(text);
    expect(await state(player), what).toEqual(before);
  }
  // The range error's own text follows the prefix.
  expect(seen[4]).not.toContain('ZRA/ZRBファイルではありません');
});

test('a container whose lyric count overruns its section loads and plays', async ({ player }) => {
  const seen = alerts(player);
  // Count 1000 in a 4-byte section, then a small media file: reading entries on into the media
  // would run past the end of the file.
  const wav = media('sine3.wav');
  await pick(player, forge({ lyrics: u32(1000), media: wav, mime: 'audio/wav', meta: { title: 'Lyrics' } }), 'lyrics.zra');
  await waitPlaying(player);
  expect(seen).toEqual([]);
  expect(await player.evaluate(() => [zra.lyrics.length, trackLabel.textContent])).toEqual([0, 'Lyrics']);
});

test('drop on the record area', async ({ player }) => {
  const seen = alerts(player);
  // A drag that carries no files still lights the record; leaving puts it out.
  await player.evaluate(() => vinylArea.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true })));
  expect((await state(player)).drag).toBe(true);
  await player.evaluate(() => vinylArea.dispatchEvent(new DragEvent('dragleave', { bubbles: true })));
  expect((await state(player)).drag).toBe(false);

  // Only the first file counts: a non-container first gives the name alert, though the second is one.
  await drop(player, [{ name: 'cover.png', buffer: Buffer.from('png') }, { name: 'b.zra', buffer: audioTrack() }]);
  await expect.poll(() => seen.length).toBe(1);
  expect(seen[0]).toBe('.zra/.zrb ファイルを選択してください');
  expect(await state(player)).toEqual({ title: null, fileName: '', label: 'トラック1', playing: false, drag: false });
  expect(await player.evaluate(() => zra)).toBeNull();

  // The default action is prevented, so the browser does not open the file itself.
  const prevented = await player.evaluate(() => {
    const dt = new DataTransfer();
    const ev = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt });
    vinylArea.dispatchEvent(ev);
    return ev.defaultPrevented;
  });
  expect(prevented).toBe(true);

  await drop(player, [{ name: 'dropped.zrb', buffer: audioTrack({ meta: { title: 'Dropped' } }) }, { name: 'x.txt', buffer: Buffer.from('x') }]);
  await waitPlaying(player);
  expect(await state(player)).toEqual({ title: 'Dropped', fileName: 'dropped.zrb', label: 'Dropped', playing: true, drag: false });
  expect(seen).toHaveLength(1);
});

test('a click on the empty record opens the picker; after a load it does nothing', async ({ player }) => {
  const chooser = player.waitForEvent('filechooser');
  await player.click('#vinyl-disc');
  const fc = await chooser;
  expect(fc.isMultiple()).toBe(false);
  expect(await fc.element().evaluate((el) => el.id)).toBe('file-input');
  await fc.setFiles({ name: 'chosen.zra', mimeType: 'application/octet-stream', buffer: audioTrack() });
  await waitPlaying(player);
  expect(await player.evaluate(() => fileName)).toBe('chosen.zra');

  // The turning record never holds still for Playwright's click, so click where it is.
  await player.evaluate(() => { window.__opened = 0; fileInput.click = () => { window.__opened++; }; });
  const r = await player.locator('.vinyl-area').boundingBox();
  await player.mouse.click(r.x + 170, r.y + 170);
  await player.mouse.click(r.x + 300, r.y + 230);
  expect(await player.evaluate(() => window.__opened)).toBe(0);
});

test('overlapping loads end with the last track chosen', async ({ player }) => {
  // A large first file is still being read when a small second one arrives, and the other way round.
  const big = (title) => ({ buffer: audioTrack({ file: 'sine12.wav', meta: { title }, loopEnd: 7 }), pad: 200 << 20 });
  const small = (title) => ({ buffer: audioTrack({ file: 'sine3.wav', meta: { title }, loopEnd: 2 }) });
  for (const [first, second, want] of [
    [big('Big'), small('Small'), { title: 'Small', d: 3, le: 2, name: 'second.zra' }],
    [small('Small'), big('Big'), { title: 'Big', d: 12, le: 7, name: 'second.zra' }],
  ]) {
    await player.reload();
    await drop(player, [{ name: 'first.zra', ...first }]);
    await drop(player, [{ name: 'second.zra', ...second }]);
    // The last track can take a while to read on a busy machine; once it plays, any straggling
    // read or decode of the other one gets time to land before judging.
    await player.waitForFunction((name) => fileName === name && waPlaying, want.name, { timeout: 60000 });
    await waitPlaying(player);
    await player.waitForTimeout(1500);
    const got = await player.evaluate(() => ({
      title: zra.meta.title, d: Math.round(mediaDuration()), le: zra.loopEnd, name: fileName,
      label: trackLabel.textContent, playing: waPlaying,
    }));
    expect(got).toEqual({ ...want, label: want.title, playing: true });
  }
});
