// Element handles, looked up once: this script stands after the markup, so every element exists.
const fileInput = document.getElementById('file-input');
const vinylArea = document.querySelector('.vinyl-area');
const vinylDisc = document.getElementById('vinyl-disc');
const vinylArm = document.getElementById('vinyl-arm');
const discCtx = vinylDisc.getContext('2d');
const armCtx = vinylArm.getContext('2d');
const seekbar = document.getElementById('seekbar');
const timeDisplay = document.getElementById('time-display');
const btnPlay = document.getElementById('btn-play');
const btnRestart = document.getElementById('btn-restart');
const btnLoop = document.getElementById('btn-loop');
const bgVideo = document.getElementById('bg-video');
const trackLabel = document.getElementById('track-label');
const volumeEl = document.getElementById('volume');
const eqLeftCanvas = document.getElementById('eq-left');
const eqRightCanvas = document.getElementById('eq-right');
const eqLeftCtx = eqLeftCanvas.getContext('2d');
const eqRightCtx = eqRightCanvas.getContext('2d');
const sparkCanvas = document.getElementById('spark-canvas');
const sparkCtx = sparkCanvas.getContext('2d');
const chorusFlash = document.getElementById('chorus-flash');

// The play button's two faces; each replaces the button's whole content.
const PAUSE_ICON_HTML = '<div class="pause-icon"><span></span><span></span></div>';
const PLAY_ICON_HTML = '<div class="play-icon"></div>';

function showPauseIcon() {
  btnPlay.innerHTML = PAUSE_ICON_HTML;
}

function showPlayIcon() {
  btnPlay.innerHTML = PLAY_ICON_HTML;
}
