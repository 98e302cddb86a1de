// Gold sparks sprayed up from the bottom edge at the track's cue times. They run on an animation-
// frame loop of their own, so a spray plays to its end whatever playback does. Motion is counted
// per frame.

const SPARK_WINDOW = 0.06;
const SPRAY_FRAMES = 60;
const EMITTER_COUNT = 5;
const SPARKS_PER_EMISSION = 20;
const SPARK_COLORS = ['#FFD700', '#FFAA00', '#FF8C00', '#FFE066', '#FFC800', '#FFDD44', '#FFB300'];
// A jump back by more than this lets a cue fire again at once when it lands in the cue's window.
const SPARK_REWIND = 0.5;

let sparkParticles = [];
let sprayRemaining = 0;
let sparkRunning = false;
let lastSparkCheck = -1;
// The canvas box that holds all the ink drawn since the last clear, in whole pixels; null when
// there is none. Only that box is cleared: the page repaints what the canvas touches, and once the
// sparks have flown off the top there is nothing left to repaint.
let sparkInk = null;

// The cue times of the last list checked, finite numbers only, sorted, so a long list costs a
// search per frame rather than a walk. A cue that is not a finite number never fires.
let _cueList = null;
let _cueTimes = new Float64Array(0);

function sparkCueTimes(sparks) {
  if (sparks !== _cueList) {
    _cueList = sparks;
    _cueTimes = Float64Array.from(sparks.filter(Number.isFinite)).sort();
  }
  return _cueTimes;
}

// First index whose cue time is at least `from`.
function firstCueFrom(times, from) {
  let lo = 0, hi = times.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (times[mid] < from) lo = mid + 1; else hi = mid;
  }
  return lo;
}

function checkAndTriggerSparks(t, sparks) {
  if (!Array.isArray(sparks) || sparks.length === 0) return;
  const times = sparkCueTimes(sparks);
  // Every cue whose window holds t lies in [t - window, t]; the margin keeps rounding out of it.
  for (let i = firstCueFrom(times, t - 2 * SPARK_WINDOW); i < times.length && times[i] <= t; i++) {
    const s = times[i];
    if (t < s + SPARK_WINDOW && (lastSparkCheck < s || lastSparkCheck > t + SPARK_REWIND)) triggerSparks();
  }
  lastSparkCheck = t;
}

// A trigger during a spray only restarts its count, so close cues make one longer spray.
function triggerSparks() {
  sprayRemaining = SPRAY_FRAMES;
  if (sparkRunning) return;
  sparkRunning = true;
  sparkTick();
}

function sparkTick() {
  const ctx = sparkCtx;
  const w = sparkCanvas.width;
  const h = sparkCanvas.height;
  if (sparkInk) ctx.clearRect(sparkInk.x0, sparkInk.y0, sparkInk.x1 - sparkInk.x0, sparkInk.y1 - sparkInk.y0);
  let x0 = w, y0 = h, x1 = 0, y1 = 0;
  if (sprayRemaining > 0) {
    emitAllEmitters();
    sprayRemaining--;
  }
  // Newest first, so the oldest are drawn last, on top. Survivors are packed towards the end of
  // the list as the walk goes, keeping their order; the dead are cut off the front in one go.
  const ps = sparkParticles;
  let keep = ps.length;
  for (let i = ps.length - 1; i >= 0; i--) {
    const p = ps[i];
    p.vy += p.gravity;
    p.x += p.vx;
    p.y += p.vy;
    p.vx *= 0.997;
    p.life -= p.decay;
    if (p.life <= 0 || p.y > h + 5 || p.x < -30 || p.x > w + 30) continue;
    ps[--keep] = p;
    const a = p.life * p.life;
    const width = p.size * a;
    const tailX = p.x - 3 * p.vx, tailY = p.y - 3 * p.vy;
    // The stroke's box, with half its width and a pixel of anti-aliasing; a spark wholly off the
    // canvas draws nothing.
    const reach = width / 2 + 1;
    const sx0 = Math.max(0, Math.floor(Math.min(p.x, tailX) - reach));
    const sy0 = Math.max(0, Math.floor(Math.min(p.y, tailY) - reach));
    const sx1 = Math.min(w, Math.ceil(Math.max(p.x, tailX) + reach));
    const sy1 = Math.min(h, Math.ceil(Math.max(p.y, tailY) + reach));
    if (sx0 >= sx1 || sy0 >= sy1) continue;
    x0 = Math.min(x0, sx0); y0 = Math.min(y0, sy0); x1 = Math.max(x1, sx1); y1 = Math.max(y1, sy1);
    ctx.globalAlpha = a;
    ctx.strokeStyle = p.color;
    ctx.lineWidth = width;
    ctx.beginPath();
    ctx.moveTo(p.x, p.y);
    ctx.lineTo(tailX, tailY);
    ctx.stroke();
  }
  const living = ps.length - keep;
  ps.splice(0, keep);
  ctx.globalAlpha = 1;
  sparkInk = x0 < x1 ? { x0, y0, x1, y1 } : null;
  if (living > 0 || sprayRemaining > 0) {
    requestAnimationFrame(sparkTick);
    return;
  }
  sparkRunning = false;
}

// Five points on the bottom edge, at 8 %, 29 %, 50 %, 71 % and 92 % of the width.
function emitAllEmitters() {
  const w = sparkCanvas.width;
  const h = sparkCanvas.height;
  const margin = 0.08 * w;
  const spacing = (w - 2 * margin) / (EMITTER_COUNT - 1);
  for (let e = 0; e < EMITTER_COUNT; e++) emitFromPoint(margin + e * spacing, h);
}

function emitFromPoint(cx, cy) {
  for (let n = 0; n < SPARKS_PER_EMISSION; n++) {
    const angle = -Math.PI / 2 + (Math.random() - 0.5) * 0.4;
    const speed = 12 + 18 * Math.random();
    sparkParticles.push({
      x: cx + (Math.random() - 0.5) * 4,
      y: cy,
      vx: Math.cos(angle) * speed,
      vy: Math.sin(angle) * speed,
      size: 1 + 2 * Math.random(),
      color: SPARK_COLORS[Math.floor(SPARK_COLORS.length * Math.random())],
      life: 1,
      decay: 0.008 + 0.014 * Math.random(),
      gravity: 0.08 + 0.06 * Math.random(),
    });
  }
}

// One bitmap pixel per CSS pixel. Resizing clears the canvas; the live particles show again on
// the next spark frame.
function resizeSparkCanvas() {
  sparkCanvas.width = window.innerWidth;
  sparkCanvas.height = window.innerHeight;
  sparkInk = null;
}

resizeSparkCanvas();
window.addEventListener('resize', resizeSparkCanvas);
