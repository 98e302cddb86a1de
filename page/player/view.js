// The turntable and the page's one frame loop. The record turns by wall-clock time, not by the
// playback position; the needle follows the position from the outer to the inner groove.

const CW = 340;
const CH = 340;
const CX = CW / 2;
const CY = CH / 2;
const OUTER_R = 155;
const INNER_R = 52;
const HOLE_R = 5;
const ARM_PIVOT_X = 280;
const ARM_PIVOT_Y = 40;
const ARM_LENGTH = 195;
const ARM_HEAD_W = 10;
const ARM_HEAD_H = 18;
const ARM_PIVOT_R = 5;
const ARM_SWING_OUTER = -0.10;
const ARM_SWING_INNER = 0.40;
const DEG_PER_SEC = 60;

const FRAME_DELTA_CAP = 0.1;
const LOOP_JUMP_FRACTION = 0.15;
const NEEDLE_GLIDE_MS = 250;
const REWIND_MS = 300;
const REWIND_SPEED = 1800;
const SEEK_SCALE = 10000;

// View state.
let vinylAngle = 0;
let lastPerfNow = 0;
let needleProgress = 0;
let needleAnim = null;
let loopRewind = null;
let prevPlayTime = null;
let _lastArmAngle = null;
let _domFrameSkip = 0;
// The angle the record's transform was last set to.
let _discAngleShown = null;

function strokeCircle(ctx, r, color, width) {
  ctx.beginPath();
  ctx.arc(CX, CY, r, 0, Math.PI * 2);
  ctx.strokeStyle = color;
  ctx.lineWidth = width;
  ctx.stroke();
}

// Drawn once per load; turning it is the element's CSS transform alone.
function renderDisc() {
  const c = discCtx;
  c.clearRect(0, 0, CW, CH);
  strokeCircle(c, OUTER_R, '#5ce8d8', 2.5);
  c.globalAlpha = 0.06;
  for (let r = OUTER_R - 6; r > INNER_R + 4; r -= 4) strokeCircle(c, r, '#5ce8d8', 0.5);
  c.globalAlpha = 1;
  strokeCircle(c, INNER_R, 'rgba(92,232,216,.15)', 1);
  c.save();
  c.translate(CX, CY);
  c.rotate(-55 * Math.PI / 180);
  c.font = '15px PixelMplus12, monospace';
  c.fillStyle = '#5ce8d8';
  c.textAlign = 'center';
  c.textBaseline = 'middle';
  c.globalAlpha = 0.65;
  c.fillText(fileName, 0, 0);
  c.restore();
  strokeCircle(c, HOLE_R, 'rgba(92,232,216,.4)', 1);
}

// In the arm's own frame (origin on the pivot, the arm along +y), a box around all its ink: the
// pivot circle, the line and the head, each with half its line width and a pixel to spare.
const ARM_INK_HALF_W = ARM_HEAD_W / 2 + 2;
const ARM_INK_TOP = -(ARM_PIVOT_R + 2);
const ARM_INK_BOTTOM = ARM_LENGTH + ARM_HEAD_H + 1;

// The canvas box, in whole pixels, that holds the arm's ink at a swing.
function armInkBox(swing) {
  const cos = Math.cos(swing), sin = Math.sin(swing);
  const xs = [], ys = [];
  for (const x of [-ARM_INK_HALF_W, ARM_INK_HALF_W]) {
    for (const y of [ARM_INK_TOP, ARM_INK_BOTTOM]) {
      xs.push(ARM_PIVOT_X + x * cos - y * sin);
      ys.push(ARM_PIVOT_Y + x * sin + y * cos);
    }
  }
  const x = Math.floor(Math.min(...xs)), y = Math.floor(Math.min(...ys));
  return { x, y, w: Math.ceil(Math.max(...xs)) - x, h: Math.ceil(Math.max(...ys)) - y };
}

// Where the last drawing left ink; null before the first, so that one clears the whole canvas.
let _armInk = null;

// Skips the drawing while the swing has moved less than 0.001 rad since the last one. Only the box
// of the last drawing is cleared: the canvas holds no other ink, and a page repaints what a canvas
// touches, so clearing the whole of it would repaint the record under it on every swing.
function renderArm(armProgress) {
  const p = Math.min(Math.max(armProgress, 0), 1);
  const swing = ARM_SWING_OUTER + (ARM_SWING_INNER - ARM_SWING_OUTER) * p;
  if (_lastArmAngle !== null && Math.abs(swing - _lastArmAngle) < 0.001) return;
  _lastArmAngle = swing;
  const c = armCtx;
  if (_armInk) c.clearRect(_armInk.x, _armInk.y, _armInk.w, _armInk.h);
  else c.clearRect(0, 0, CW, CH);
  _armInk = armInkBox(swing);
  c.save();
  c.translate(ARM_PIVOT_X, ARM_PIVOT_Y);
  c.rotate(swing);
  c.strokeStyle = '#5ce8d8';
  c.beginPath();
  c.arc(0, 0, ARM_PIVOT_R, 0, Math.PI * 2);
  c.lineWidth = 1.5;
  c.stroke();
  c.beginPath();
  c.moveTo(0, 0);
  c.lineTo(0, ARM_LENGTH);
  c.lineWidth = 2;
  c.lineCap = 'round';
  c.stroke();
  c.translate(0, ARM_LENGTH);
  const x0 = -ARM_HEAD_W / 2, x1 = ARM_HEAD_W / 2, y0 = -2, y1 = ARM_HEAD_H - 2, k = 2;
  c.beginPath();
  c.moveTo(x0 + k, y0);
  c.lineTo(x1 - k, y0);
  c.quadraticCurveTo(x1, y0, x1, y0 + k);
  c.lineTo(x1, y1 - k);
  c.quadraticCurveTo(x1, y1, x1 - k, y1);
  c.lineTo(x0 + k, y1);
  c.quadraticCurveTo(x0, y1, x0, y1 - k);
  c.lineTo(x0, y0 + k);
  c.quadraticCurveTo(x0, y0, x0 + k, y0);
  c.closePath();
  c.fillStyle = 'rgba(92,232,216,.25)';
  c.fill();
  c.lineWidth = 1.5;
  c.stroke();
  c.restore();
}

// An unchanged transform is not written again: each write costs the page a style change.
function turnDisc(angle) {
  if (angle === _discAngleShown) return;
  _discAngleShown = angle;
  vinylDisc.style.transform = 'rotate(' + angle + 'deg)';
}

function drawVinyl(angle, armProgress) {
  turnDisc(angle);
  renderArm(armProgress);
}

// One frame; it runs from each waPlay until the next waStop and re-arms itself.
function tick() {
  const now = performance.now();
  const delta = lastPerfNow > 0 ? Math.min((now - lastPerfNow) / 1000, FRAME_DELTA_CAP) : 0;
  lastPerfNow = now;

  // While the seek bar is held it owns the disc, the needle and the position display; the meters
  // go on showing the sound, which plays on.
  if (isSeeking) {
    if (waPlaying && waAnalyser) updateEQ();
    waRafId = requestAnimationFrame(tick);
    return;
  }

  const t = waPlaying ? waCurrentTime() : waStartOffset;
  const d = mediaDuration();
  const progress = d > 0 ? t / d : 0;

  waVideoFrameDuty(d);

  if (waPlaying) {
    if (loopRewind) {
      const elapsed = now - loopRewind.startMs;
      if (elapsed >= loopRewind.durationMs) loopRewind = null;
      else vinylAngle -= (1 - elapsed / loopRewind.durationMs) * loopRewind.speed * delta;
    } else {
      vinylAngle += delta * DEG_PER_SEC;
    }
  }

  // A step back by more than a fair part of the track is a loop: glide the needle, spin the record.
  if (waPlaying && prevPlayTime !== null && prevPlayTime - t > LOOP_JUMP_FRACTION * d) {
    needleAnim = { from: prevPlayTime / d, to: progress, startMs: now, durationMs: NEEDLE_GLIDE_MS };
    loopRewind = { startMs: now, durationMs: REWIND_MS, speed: REWIND_SPEED };
  }
  prevPlayTime = waPlaying ? t : null;

  if (needleAnim) {
    const elapsed = now - needleAnim.startMs;
    if (elapsed >= needleAnim.durationMs) {
      needleProgress = progress;
      needleAnim = null;
    } else {
      const e = elapsed / needleAnim.durationMs;
      needleProgress = needleAnim.from + (needleAnim.to - needleAnim.from) * e * (2 - e);
    }
  } else {
    needleProgress = progress;
  }

  turnDisc(vinylAngle);
  renderArm(needleProgress);

  waCrossfadeFrameDuty(t);

  _domFrameSkip = (_domFrameSkip + 1) % 4;
  if (_domFrameSkip === 0) showPosition(progress, t, d);

  if (waPlaying && waAnalyser) updateEQ();
  // The stage effects follow the position shown, also in the ended state.
  if (zra && Array.isArray(zra.sparks)) checkAndTriggerSparks(t, zra.sparks);
  if (zra) updateChorusFlash(t);

  waRafId = requestAnimationFrame(tick);
}

// The seek bar and the time display, each written only when it would change. The bar's value and
// its --progress are always set together (here and by the drag preview), so one tells for both.
function showPosition(progress, t, d) {
  const fill = progress * 100 + '%';
  if (seekbar.style.getPropertyValue('--progress') !== fill) {
    seekbar.value = progress * SEEK_SCALE;
    seekbar.style.setProperty('--progress', fill);
  }
  const text = fmtMs(t) + '/' + fmtMs(d);
  if (timeDisplay.textContent !== text) timeDisplay.textContent = text;
}

// m:ss:mmm, milliseconds truncated; anything not a finite, non-negative number shows as zero.
function fmtMs(sec) {
  if (!Number.isFinite(sec) || sec < 0) return '0:00:000';
  const m = Math.floor(sec / 60);
  const s = Math.floor(sec % 60);
  const ms = Math.floor((sec % 1) * 1000);
  return m + ':' + String(s).padStart(2, '0') + ':' + String(ms).padStart(3, '0');
}

renderDisc();
drawVinyl(0, 0);
