// Transport controls. waPlay, waPause and waSeek are looked up by name at each call, so wrappers
// put in their place later see every call made from here.

function showLoopState() {
  btnLoop.classList.toggle('active', loopEnabled);
  btnLoop.classList.toggle('inactive', !loopEnabled);
}

btnPlay.addEventListener('click', () => {
  if (!mediaLoaded) return;
  if (waPlaying) {
    waPause();
    showPlayIcon();
  } else {
    waResume();
    showPauseIcon();
  }
});

btnRestart.addEventListener('click', () => {
  if (!mediaLoaded) return;
  // To the very start of the media, not the loop start; the spin shows only while playing.
  loopRewind = { startMs: performance.now(), durationMs: REWIND_MS, speed: REWIND_SPEED };
  waSeek(0);
});

btnLoop.addEventListener('click', () => {
  const playing = waPlaying;
  const p = playing ? waCurrentTime() : 0;
  loopEnabled = !loopEnabled;
  showLoopState();
  // Restarting at the position heard rebuilds the source with or without its native loop.
  if (playing) waPlay(p);
});

volumeEl.addEventListener('input', () => {
  const v = volumeEl.value / 100;
  if (waGain) waGain.gain.value = v;
  if (videoDirect) bgVideo.volume = v;
});

document.addEventListener('keydown', (e) => {
  if (e.code !== 'Space') return;
  const t = e.target;
  if (t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement) return;
  // Also keeps a focused button from taking the key as a second click.
  e.preventDefault();
  btnPlay.click();
});

// While the bar is held the frame loop leaves position, record, arm, bar and time to this preview;
// the sound plays on from where it was until the bar is let go.
seekbar.addEventListener('input', () => {
  isSeeking = true;
  if (!mediaLoaded) return;
  const d = mediaDuration();
  const target = seekbar.value / SEEK_SCALE * d;
  const progress = d > 0 ? target / d : 0;
  seekbar.style.setProperty('--progress', progress * 100 + '%');
  timeDisplay.textContent = fmtMs(target) + '/' + fmtMs(d);
  vinylAngle = target * DEG_PER_SEC;
  needleProgress = progress;
  needleAnim = null;
  drawVinyl(vinylAngle, progress);
});

seekbar.addEventListener('change', () => {
  if (mediaLoaded) waSeek(seekbar.value / SEEK_SCALE * mediaDuration());
  isSeeking = false;
});
