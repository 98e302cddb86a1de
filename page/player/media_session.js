// The system's media controls (media keys, headset buttons, the sound menu) through the Media
// Session interface. The track's sound goes through Web Audio, which gives the page no media
// session of its own, so a hidden element plays digital silence exactly while the player plays.

// CD quality: a low rate or one channel makes Bluetooth earphones fall back to their hands-free
// profile, which sounds poor.
const MS_SILENCE_RATE = 44100;
const MS_SILENCE_CHANNELS = 2;
const MS_SILENCE_FRAMES = 10 * MS_SILENCE_RATE;
const MS_WAV_HEADER_BYTES = 44;
// A sound menu shows a line or two; a title of thousands of characters is cut to this many.
const MS_TEXT_MAX = 256;

const _msAudio = document.createElement('audio');
_msAudio.loop = true;
_msAudio.style.display = 'none';
document.body.appendChild(_msAudio);

// The silence as a WAV file behind an object URL.
function _msSilenceUrl() {
  const blockAlign = MS_SILENCE_CHANNELS * 2;
  const dataBytes = MS_SILENCE_FRAMES * blockAlign;
  // A fresh buffer is zero-filled, so the samples are already silence.
  const buf = new ArrayBuffer(MS_WAV_HEADER_BYTES + dataBytes);
  const dv = new DataView(buf);
  const ascii = (at, text) => {
    for (let i = 0; i < text.length; i++) dv.setUint8(at + i, text.charCodeAt(i));
  };
  ascii(0, 'RIFF');
  dv.setUint32(4, 36 + dataBytes, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  dv.setUint32(16, 16, true);
  dv.setUint16(20, 1, true); // PCM
  dv.setUint16(22, MS_SILENCE_CHANNELS, true);
  dv.setUint32(24, MS_SILENCE_RATE, true);
  dv.setUint32(28, MS_SILENCE_RATE * blockAlign, true);
  dv.setUint16(32, blockAlign, true);
  dv.setUint16(34, 16, true);
  ascii(36, 'data');
  dv.setUint32(40, dataBytes, true);
  return URL.createObjectURL(new Blob([buf], { type: 'audio/wav' }));
}

// Made once and kept for the page's life: one Blob, one object URL.
let _msSilence = null;

// Each load makes the silence ahead of its start, if it is not made yet: building it takes tens of
// milliseconds on a busy machine, and done at the start it would hold the first frame back until
// the track had played past a cue at its beginning.
function _msPrepare() {
  if (!_msSilence) _msSilence = _msSilenceUrl();
}

function _msActivate() {
  if (!_msAudio.src) {
    _msPrepare();
    _msAudio.src = _msSilence;
  }
  if (!_msAudio.paused) return;
  // Refused without a user gesture in some browsers; the next activation tries again.
  _msAudio.play().catch(() => {});
}

function _msDeactivate() {
  _msAudio.pause();
  _msUpdate();
}

// The track's text, cut to a sensible length, never inside a surrogate pair.
function _msText(value, fallback) {
  const text = trackText(value, fallback);
  if (text.length <= MS_TEXT_MAX) return text;
  const last = text.charCodeAt(MS_TEXT_MAX - 1);
  const cut = last >= 0xd800 && last <= 0xdbff ? MS_TEXT_MAX - 1 : MS_TEXT_MAX;
  return text.slice(0, cut) + '…';
}

function _msUpdate() {
  if (!('mediaSession' in navigator) || !zra) return;
  const meta = zra.meta && typeof zra.meta === 'object' ? zra.meta : {};
  navigator.mediaSession.metadata = new MediaMetadata({
    title: _msText(meta.title, 'Untitled'),
    artist: _msText(meta.artist, 'Unknown'),
  });
  navigator.mediaSession.playbackState = waPlaying ? 'playing' : 'paused';
}

// waResume and waPause are looked up by name at each call, so wrappers put in their place later
// see these calls too.
if ('mediaSession' in navigator) {
  navigator.mediaSession.setActionHandler('play', () => {
    if (!mediaLoaded || waPlaying) return;
    waResume();
    showPauseIcon();
    _msUpdate();
  });
  navigator.mediaSession.setActionHandler('pause', () => {
    if (!waPlaying) return;
    waPause();
    showPlayIcon();
    _msUpdate();
  });
}
