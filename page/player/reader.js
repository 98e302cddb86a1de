// The page's own container reader and the browser's ways of loading a file.

const AUDIO_MIME = ['audio/mpeg', 'audio/ogg', 'audio/wav', 'audio/mp4'];
const VIDEO_MIME = ['video/mp4', 'video/webm'];

// The loaded track and the name drawn on the record's label.
let zra = null;
let fileName = '';

class ZRA {
  // buffer: the whole file. Every fixed-width read goes through a DataView, so a field past the
  // end of the file raises a RangeError; only the media copy and the sparks stop short silently.
  static parse(buffer) {
    const ab = ArrayBuffer.isView(buffer)
      ? buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + buffer.byteLength)
      : buffer;
    const dv = new DataView(ab);
    const size = ab.byteLength;
    const view = (start, len) => new Uint8Array(ab, start, len);
    const text = (u8) => new TextDecoder('utf-8').decode(u8);

    const magic = String.fromCharCode(dv.getUint8(0), dv.getUint8(1), dv.getUint8(2));
    if (magic !== 'ZRA' && magic !== 'ZRB') throw new Error('ZRA/ZRBファイルではありません');
    const isVideo = magic === 'ZRB';

    const version = dv.getUint8(4);
    const fmt = dv.getUint8(5);
    const loopStart = dv.getFloat64(8, true);
    const loopEnd = dv.getFloat64(16, true);
    const metaLen = dv.getUint32(24, true);
    const lyricsLen = dv.getUint32(28, true);
    const audioLen = dv.getUint32(32, true);
    const crossfadeMs = dv.getUint16(36, true);
    const sparkLen = dv.getUint32(38, true);

    let meta = JSON.parse(text(view(48, metaLen)));
    if (meta === null) meta = {};

    // Entries stay inside the lyric section, as the host reads them: a count that promises more
    // than the section holds, or an entry cut by the section's end, ends the list there. The count
    // itself is read even from a section shorter than 4 bytes, from the bytes after it.
    const lyricStart = 48 + metaLen;
    const lyricEnd = lyricStart + lyricsLen;
    const count = dv.getUint32(lyricStart, true);
    const lyrics = [];
    let pos = lyricStart + 4;
    while (lyrics.length < count && pos + 6 <= lyricEnd) {
      const n = dv.getUint16(pos + 4, true);
      if (pos + 6 + n > lyricEnd) break;
      const time = dv.getFloat32(pos, true);
      lyrics.push({ time, text: text(view(pos + 6, n)) });
      pos += 6 + n;
    }

    const mediaStart = lyricEnd;
    const mediaEnd = mediaStart + audioLen;
    const audioData = ab.slice(mediaStart, mediaEnd);

    const audioMime = isVideo ? (VIDEO_MIME[fmt] || 'video/mp4') : (AUDIO_MIME[fmt] || 'audio/mpeg');

    const sparks = [];
    if (sparkLen > 0) {
      const n = Math.floor(sparkLen / 4);
      for (let i = 0, p = mediaEnd; i < n && p + 4 <= size; i++, p += 4) sparks.push(dv.getFloat32(p, true));
    }

    return { isVideo, version, meta, loopStart, loopEnd, crossfadeMs, audioMime, lyrics, sparks, audioData };
  }
}

// Loads may overlap (a large file still being read when the next is chosen). Each load takes a
// number when it begins; a read that completes after a later load has replaced the track is
// dropped, so the track that plays is always the last one chosen that read successfully.
let _loadSeq = 0;
let _loadShown = 0;

function loadFile(file) {
  const name = file.name;
  if (!name.endsWith('.zra') && !name.endsWith('.zrb')) {
    alert('.zra/.zrb ファイルを選択してください');
    return;
  }
  const seq = ++_loadSeq;
  const reader = new FileReader();
  reader.onload = () => {
    if (seq < _loadShown) return;
    let track;
    try {
      track = ZRA.parse(reader.result);
    } catch (e) {
      alert('エラー: ' + e.message);
      return;
    }
    _loadShown = seq;
    zra = track;
    fileName = name;
    initPlayer();
  };
  reader.readAsArrayBuffer(file);
}

vinylArea.addEventListener('dragover', (e) => {
  e.preventDefault();
  vinylArea.classList.add('drag-over');
});
vinylArea.addEventListener('dragleave', () => {
  vinylArea.classList.remove('drag-over');
});
vinylArea.addEventListener('drop', (e) => {
  e.preventDefault();
  vinylArea.classList.remove('drag-over');
  const files = e.dataTransfer && e.dataTransfer.files;
  if (files && files.length > 0) loadFile(files[0]);
});

vinylDisc.addEventListener('click', () => {
  if (!mediaLoaded) fileInput.click();
});

fileInput.addEventListener('change', () => {
  if (fileInput.files && fileInput.files.length > 0) loadFile(fileInput.files[0]);
});
