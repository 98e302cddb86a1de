// Shared by the page's specs: test media, a forger of ZRA/ZRB containers, and a `test` whose
// `player` fixture opens the page and fails the test on any script error it raises.
const fs = require('fs');
const path = require('path');
const base = require('@playwright/test');

function media(name) {
  return fs.readFileSync(path.join(process.env.ZRA_MEDIA_DIR, name));
}

const FMT = { // format byte for each kind of media
  'audio/mpeg': 0, 'audio/ogg': 1, 'audio/wav': 2, 'audio/mp4': 3, 'video/mp4': 0, 'video/webm': 1,
};

function asBytes(x) {
  if (x === undefined || x === null) return Buffer.alloc(0);
  if (Buffer.isBuffer(x)) return x;
  if (x instanceof Uint8Array) return Buffer.from(x);
  return Buffer.from(String(x), 'utf8');
}

function lyricBytes(lines) {
  if (!Array.isArray(lines)) return asBytes(lines);
  const parts = [Buffer.alloc(4)];
  parts[0].writeUInt32LE(lines.length, 0);
  for (const { time, text } of lines) {
    const t = asBytes(text);
    const head = Buffer.alloc(6);
    head.writeFloatLE(time, 0);
    head.writeUInt16LE(t.length, 4);
    parts.push(head, t);
  }
  return Buffer.concat(parts);
}

function sparkBytes(sparks) {
  if (!Array.isArray(sparks)) return asBytes(sparks);
  const b = Buffer.alloc(4 * sparks.length);
  sparks.forEach((v, i) => b.writeFloatLE(v, 4 * i));
  return b;
}

// Builds a container. Sections may be given as values (meta object, lyric lines, spark list) or as
// raw bytes; any header length can be overridden to point past what is really there, and `cut`
// truncates the finished file to that many bytes.
function forge(o = {}) {
  const magic = o.magic ?? (o.video ? 'ZRB' : 'ZRA');
  const meta = Buffer.isBuffer(o.meta) || typeof o.meta === 'string'
    ? asBytes(o.meta) : asBytes(JSON.stringify(o.meta ?? {}));
  const lyrics = lyricBytes(o.lyrics ?? []);
  const body = asBytes(o.media);
  const sparks = sparkBytes(o.sparks ?? []);
  const h = Buffer.alloc(48);
  h.write(magic.slice(0, 3), 0, 'latin1');
  h.writeUInt8(o.version ?? 1, 4);
  h.writeUInt8(o.fmt ?? FMT[o.mime] ?? 0, 5);
  h.writeDoubleLE(o.loopStart ?? 0, 8);
  h.writeDoubleLE(o.loopEnd ?? 0, 16);
  h.writeUInt32LE(o.metaLen ?? meta.length, 24);
  h.writeUInt32LE(o.lyricsLen ?? lyrics.length, 28);
  h.writeUInt32LE(o.audioLen ?? body.length, 32);
  h.writeUInt16LE(o.crossfadeMs ?? 0, 36);
  h.writeUInt32LE(o.sparkDataLen ?? sparks.length, 38);
  const file = Buffer.concat([h, meta, lyrics, body, sparks, asBytes(o.trailing)]);
  return o.cut === undefined ? file : file.subarray(0, o.cut);
}

// Common tracks: an audio container around a generated WAV, a video container around WebM/MP4.
function audioTrack(o = {}) {
  return forge({ media: media(o.file || 'sine3.wav'), mime: o.mime || 'audio/wav', ...o });
}
function videoTrack(o = {}) {
  const file = o.file || 'clip3.webm';
  return forge({ video: true, media: media(file), mime: file.endsWith('.mp4') ? 'video/mp4' : 'video/webm', ...o });
}

// Loads through the file picker, as a user choosing a file would.
async function pick(page, buffer, name = 'track.zra') {
  await page.setInputFiles('#file-input', { name, mimeType: 'application/octet-stream', buffer });
}

// Drops files on the record area as a synthetic drag and drop. `pad` appends that many zero
// bytes in the page, for large files that would be slow to send across.
async function drop(page, files, selector = '.vinyl-area') {
  const list = files.map(({ name, buffer, pad }) => ({ name, b64: buffer.toString('base64'), pad: pad || 0 }));
  await page.evaluate(({ list, selector }) => {
    const dt = new DataTransfer();
    for (const { name, b64, pad } of list) {
      const bin = atob(b64);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      dt.items.add(new File([bytes, new Uint8Array(pad)], name));
    }
    const target = document.querySelector(selector);
    target.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
    target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, { list, selector });
}

// Waits until the page has started playing something and its clock has moved.
async function waitPlaying(page) {
  await page.waitForFunction(() => typeof waPlaying !== 'undefined' && waPlaying && waCurrentTime() > 0.05);
}

// `allowPageErrors` (test.use) is for tests whose point is a failure the page leaves uncaught.
// The font comes from a public CDN that the test machine cannot reach; its requests are refused
// at once so that every run shows the fallback face the same way.
const test = base.test.extend({
  allowPageErrors: [false, { option: true }],
  player: async ({ page, allowPageErrors }, use) => {
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => {
      if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) errors.push(m.text());
    });
    await page.route(/\.ttf$/, (route) => route.abort());
    await page.goto(process.env.ZRA_PAGE_URL);
    page.pageErrors = errors;
    await use(page);
    if (!allowPageErrors) base.expect(errors, 'script errors on the page').toEqual([]);
  },
});

module.exports = { test, expect: base.expect, media, forge, audioTrack, videoTrack, pick, drop, waitPlaying };
