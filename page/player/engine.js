// Playback engine: an audio track is decoded whole and played through one Web Audio graph that
// lives as long as the page; a video track plays in the background video element, whose own
// position is the playback position.
//
// waPlay, waPause and waSeek are always called by their global names, here too, so that a later
// script may replace them with wrappers that see every call.

// A video that never reports its metadata must not hold a load for ever.
const VIDEO_META_TIMEOUT_MS = 15000;

// Audio graph: made once, kept for the page's life.
let waCtx = null;
let waAnalyser = null;
let waGain = null;
let mediaElSource = null;
// Made per use: the playing source, and during a crossfade the incoming source and its gain.
let waSource = null;
let waNextSource = null;
let xfGain = null;

// Playback state.
let waBuffer = null;
let waPlaying = false;
let waStartOffset = 0;
let waStartCtxTime = 0;
let waLoopScheduled = false;
let waXfadeTimer = null;
let loopEnabled = true;
let mediaLoaded = false;
let isVideo = false;
let videoDirect = false;
let isSeeking = false;
let bgVideoUrl = null;
let waRafId = null;
// The context was asked to suspend; its state reads "running" until the suspension is done.
let waCtxResting = false;
// The silent source whose end, on the audio clock, lets the context suspend; none when no rest is due.
let waRestCue = null;
const waSilenceBins = new Float32Array(1024);

// Loads may overlap (a second file arrives while the first decodes); only the newest may finish.
let waLoadGen = 0;
let waCancelMetaWait = null;

// While nothing plays the context is suspended, so that no audio is processed; its clock stands
// meanwhile, which the position does not read while stopped. A suspended analyser keeps reading
// its last analysis, so it is first left to hear a window of the silence and reads it once
// unsmoothed: resting, it reads silence, as it would running.
function waRest() {
  if (!waCtx || !waAnalyser || waCtxResting || waRestCue) return;
  const cue = waCtx.createConstantSource();
  cue.offset.value = 0;
  cue.connect(waAnalyser);
  cue.onended = () => {
    cue.disconnect();
    if (waRestCue !== cue) return;
    waRestCue = null;
    const k = waAnalyser.smoothingTimeConstant;
    waAnalyser.smoothingTimeConstant = 0;
    waAnalyser.getFloatFrequencyData(waSilenceBins);
    waAnalyser.smoothingTimeConstant = k;
    waCtxResting = true;
    waCtx.suspend().catch(() => {});
  };
  cue.start();
  cue.stop(waCtx.currentTime + waAnalyser.fftSize / waCtx.sampleRate + 0.05);
  waRestCue = cue;
}

function waWake() {
  if (waRestCue) {
    waRestCue.onended = null;
    try { waRestCue.stop(); } catch (e) { /* already stopped */ }
    waRestCue.disconnect();
    waRestCue = null;
  }
  if (waCtx.state !== 'suspended' && !waCtxResting) return;
  waCtxResting = false;
  waCtx.resume().catch(() => {});
}

function waVolume() {
  return volumeEl.value / 100;
}

// Loop start, loop end and crossfade length in seconds, read afresh from the track each time.
// A loop start that is negative or not finite, and a loop end that is not finite, would be refused
// by the audio interface (and by a video's seek) and stop playback from starting: they count as
// missing, so the loop runs from 0 or to the end of the media.
function waLoopBounds() {
  const z = zra || {};
  const ls = Number.isFinite(z.loopStart) && z.loopStart > 0 ? z.loopStart : 0;
  const le = Number.isFinite(z.loopEnd) && z.loopEnd > 0 ? z.loopEnd : mediaDuration();
  const cf = z.crossfadeMs ? z.crossfadeMs / 1000 : 0;
  return { ls, le, cf };
}

function mediaDuration() {
  if (isVideo) {
    const d = bgVideo.duration;
    return d && !Number.isNaN(d) ? d : 0;
  }
  return waBuffer ? waBuffer.duration : 0;
}

function waCurrentTime() {
  if (isVideo) return bgVideo.currentTime || waStartOffset || 0;
  if (!waPlaying) return waStartOffset;
  let t = waStartOffset + (waCtx.currentTime - waStartCtxTime);
  // A native loop keeps its own clock; fold the straight count back into the loop region.
  if (loopEnabled && waSource && waSource.loop) {
    const { ls, le } = waLoopBounds();
    const len = le - ls;
    if (len > 0 && t >= le) t = ls + ((t - ls) % len);
  }
  return t;
}

// Runs when a source stops by itself at the end of the decoded audio; every stop the engine makes
// removes this handler first.
function waSourceEnded() {
  if (!waPlaying) return;
  if (loopEnabled) {
    waPlay(waLoopBounds().ls);
    return;
  }
  waPlaying = false;
  showPlayIcon();
  _msDeactivate();
  _msUpdate();
  waRest();
}

function waStopSource() {
  for (const src of [waSource, waNextSource]) {
    if (!src) continue;
    src.onended = null;
    try { src.stop(); } catch (e) { /* already stopped */ }
    try { src.disconnect(); } catch (e) { /* already disconnected */ }
  }
  waSource = null;
  waNextSource = null;
  if (xfGain) {
    try { xfGain.disconnect(); } catch (e) { /* already disconnected */ }
    xfGain = null;
  }
}

function waPlay(offset) {
  // An audio load that failed after a video leaves no decoded audio: a source without a buffer
  // would end at once, and its end handler would restart it, over and over.
  if (!isVideo && !waBuffer) return;
  waWake();
  clearTimeout(waXfadeTimer);
  waXfadeTimer = null;
  waStopSource();
  waGain.gain.cancelScheduledValues(0);
  waGain.gain.value = waVolume();
  const { ls, le, cf } = waLoopBounds();
  if (isVideo) {
    bgVideo.currentTime = offset;
    const p = bgVideo.play();
    if (p) p.catch(() => {});
  } else {
    const src = waCtx.createBufferSource();
    src.buffer = waBuffer;
    src.connect(waGain);
    if (loopEnabled && cf === 0) {
      src.loop = true;
      src.loopStart = ls;
      src.loopEnd = le;
    }
    src.start(0, offset);
    src.onended = waSourceEnded;
    waSource = src;
  }
  waStartOffset = offset;
  waStartCtxTime = waCtx.currentTime;
  waPlaying = true;
  waLoopScheduled = false;
  lastPerfNow = performance.now();
  prevPlayTime = offset;
  _msActivate();
  _msUpdate();
  showPauseIcon();
  if (waRafId !== null) cancelAnimationFrame(waRafId);
  waRafId = null;
  tick();
}

function waStop() {
  waPlaying = false;
  if (waRafId !== null) cancelAnimationFrame(waRafId);
  waRafId = null;
  clearTimeout(waXfadeTimer);
  waXfadeTimer = null;
  waLoopScheduled = false;
  waStopSource();
  if (isVideo) bgVideo.pause();
}

function waPause() {
  if (!waPlaying) return;
  const pos = waCurrentTime();
  const d = mediaDuration();
  needleProgress = d > 0 ? pos / d : 0;
  waStop();
  waStartOffset = pos;
  _msDeactivate();
  drawVinyl(vinylAngle, needleProgress);
  waRest();
}

function waResume() {
  if (waPlaying) return;
  waPlay(waStartOffset);
}

function waSeek(time) {
  const wasPlaying = waPlaying;
  waStop();
  const d = mediaDuration();
  waStartOffset = Math.min(Math.max(time, 0), d);
  prevPlayTime = null;
  needleAnim = null;
  lastPerfNow = 0;
  needleProgress = d > 0 ? waStartOffset / d : 0;
  if (isVideo) bgVideo.currentTime = waStartOffset;
  if (wasPlaying) waPlay(waStartOffset);
  else drawVinyl(vinylAngle, needleProgress);
}

// Fades the playing source out into loopEnd while a second source fades in from the loop start,
// all on the audio clock; a timer hands over to the incoming source at loopEnd.
function scheduleXfadeLoop(loopEnd, cfSec) {
  waLoopScheduled = true;
  const until = loopEnd - waCurrentTime();
  const now = waCtx.currentTime;
  const crossStart = now + Math.max(0, until - cfSec);
  const crossEnd = now + Math.max(0, until);
  const g = waGain.gain;
  g.setValueAtTime(g.value, crossStart);
  g.linearRampToValueAtTime(0, crossEnd);
  xfGain = waCtx.createGain();
  xfGain.gain.value = 0;
  xfGain.gain.setValueAtTime(0, crossStart);
  xfGain.gain.linearRampToValueAtTime(waVolume(), crossEnd);
  xfGain.connect(waAnalyser);
  waNextSource = waCtx.createBufferSource();
  waNextSource.buffer = waBuffer;
  waNextSource.connect(xfGain);
  waNextSource.start(crossStart, waLoopBounds().ls);
  waXfadeTimer = setTimeout(waHandOver, Math.max(0, until) * 1000);
}

function waHandOver() {
  waXfadeTimer = null;
  if (!waPlaying) return;
  const old = waSource;
  if (old) {
    old.onended = null;
    try { old.stop(); } catch (e) { /* already stopped */ }
    try { old.disconnect(); } catch (e) { /* already disconnected */ }
  }
  waSource = waNextSource;
  waNextSource = null;
  if (xfGain) {
    try { xfGain.disconnect(); } catch (e) { /* already disconnected */ }
    xfGain = null;
  }
  waSource.disconnect();
  waSource.connect(waGain);
  waGain.gain.cancelScheduledValues(0);
  waGain.gain.value = waVolume();
  // The incoming source started at the loop start and has played the crossfade's length since.
  const { ls, cf } = waLoopBounds();
  waStartOffset = ls + cf;
  waStartCtxTime = waCtx.currentTime;
  waLoopScheduled = false;
  waSource.onended = waSourceEnded;
}

// Per-frame duty: a video jumps back to the loop start near the loop end, or stops near its end
// when looping is off. It reads the element's own position.
function waVideoFrameDuty(d) {
  if (!isVideo || !waPlaying) return;
  const { ls, le } = waLoopBounds();
  const pos = bgVideo.currentTime;
  if (loopEnabled) {
    if (d > 0 && pos >= le - 0.04) bgVideo.currentTime = ls;
  } else if (d > 0 && pos >= d - 0.04) {
    waPlaying = false;
    bgVideo.pause();
    showPlayIcon();
    _msDeactivate();
    _msUpdate();
    waRest();
  }
}

// A video that reached its end before any frame came near the loop end (a busy machine draws
// few frames) has stopped by itself; with looping on it plays on from the loop start.
bgVideo.addEventListener('ended', () => {
  if (isVideo && waPlaying && loopEnabled) waPlay(waLoopBounds().ls);
});

// Per-frame duty: schedules the crossfade 0.1 s before it has to begin.
function waCrossfadeFrameDuty(t) {
  if (!waPlaying || !loopEnabled || !waSource || waSource.loop || waLoopScheduled) return;
  const { le, cf } = waLoopBounds();
  if (cf > 0 && t >= le - cf - 0.1) scheduleXfadeLoop(le, cf);
}

function waWaitVideoMetadata() {
  if (bgVideo.readyState >= 1 && bgVideo.duration) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const finish = (settle, arg) => {
      clearTimeout(timer);
      bgVideo.removeEventListener('loadedmetadata', onMeta);
      bgVideo.removeEventListener('error', onError);
      waCancelMetaWait = null;
      settle(arg);
    };
    const onMeta = () => finish(resolve);
    const onError = () => finish(reject, new Error('the video cannot be played'));
    const timer = setTimeout(() => finish(reject, new Error('the video gave no metadata in time')),
      VIDEO_META_TIMEOUT_MS);
    bgVideo.addEventListener('loadedmetadata', onMeta);
    bgVideo.addEventListener('error', onError);
    // A newer load ends this wait; the load that waited then sees it is out of date.
    waCancelMetaWait = () => finish(resolve);
  });
}

// Loads the track object `zra` and plays it from 0 with looping on. Resolves once playback has
// started; rejects when the media cannot be read or decoded. A load overtaken by a newer one
// stops at its next step and resolves without touching anything the newer one owns.
async function initPlayer() {
  const gen = ++waLoadGen;
  const track = zra;
  if (waCancelMetaWait) waCancelMetaWait();
  waStop();
  if (!waCtx) waCtx = new AudioContext();
  _msPrepare();
  isVideo = !!track.isVideo;
  const streamUrl = track.mediaPath && window.__SHELL__
    ? window.__SHELL__.convertFileSrc(track.mediaPath) : null;

  try {
    if (isVideo) {
      if (bgVideoUrl) {
        URL.revokeObjectURL(bgVideoUrl);
        bgVideoUrl = null;
      }
      if (streamUrl) {
        // The host's file server is another origin; with CORS the graph may still hear it.
        bgVideo.crossOrigin = 'anonymous';
        bgVideo.src = streamUrl;
      } else {
        bgVideo.removeAttribute('crossorigin');
        bgVideoUrl = URL.createObjectURL(new Blob([track.audioData], { type: track.audioMime }));
        bgVideo.src = bgVideoUrl;
      }
      track.audioData = null;
      bgVideo.hidden = false;
      bgVideo.muted = false;
      bgVideo.loop = false;
      waBuffer = null;
      await waWaitVideoMetadata();
      if (gen !== waLoadGen) return;
    } else {
      bgVideo.hidden = true;
      bgVideo.pause();
      bgVideo.removeAttribute('src');
      bgVideo.load();
      let bytes;
      if (streamUrl) {
        bytes = await (await fetch(streamUrl)).arrayBuffer();
        if (gen !== waLoadGen) return;
      } else {
        // The decoder takes its input away; a copy leaves the track's bytes whole if it fails.
        const data = track.audioData;
        bytes = data instanceof ArrayBuffer ? data.slice(0)
          : data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength);
      }
      const buffer = await waCtx.decodeAudioData(bytes);
      if (gen !== waLoadGen) return;
      waBuffer = buffer;
      track.audioData = null;
    }
  } catch (e) {
    if (gen !== waLoadGen) return;
    throw e;
  }

  if (!waAnalyser) {
    waAnalyser = waCtx.createAnalyser();
    waAnalyser.fftSize = 2048;
    waAnalyser.smoothingTimeConstant = 0.4;
    waAnalyser.minDecibels = -85;
    waAnalyser.maxDecibels = -18;
    waAnalyser.connect(waCtx.destination);
  }
  if (!waGain) {
    waGain = waCtx.createGain();
    waGain.connect(waAnalyser);
  }
  waGain.gain.value = waVolume();
  videoDirect = isVideo && !!streamUrl;
  if (videoDirect) {
    bgVideo.volume = waVolume();
  } else if (isVideo && !mediaElSource) {
    // Only one such source can ever be made for the element; from now on its sound goes
    // through the graph, where the meters see it.
    mediaElSource = waCtx.createMediaElementSource(bgVideo);
    mediaElSource.connect(waGain);
  }
  const label = trackText(track.meta && track.meta.title, 'トラック1');
  if (trackLabel.textContent !== label) trackLabel.textContent = label;
  renderDisc();
  _lastArmAngle = null;
  renderArm(0);
  vinylAngle = 0;
  lastPerfNow = 0;
  needleProgress = 0;
  needleAnim = null;
  prevPlayTime = null;
  loopEnabled = true;
  showLoopState();
  mediaLoaded = true;
  drawVinyl(0, 0);
  waPlay(0);
}
