// The two spectrum meters beside the record: 20 bands of 200 Hz from 20 Hz, each a bar of 32 cells
// with a held peak that sinks per frame. The right meter is the left one mirrored, so on both the
// lowest band is at the outer edge.

const EQ_BARS_PER_SIDE = 20;
const EQ_CELLS = 32;
const EQ_GAP = 2;
const EQ_COLOR = '#5ce8d8';
const EQ_PEAK_COLOR = '#7afff0';
const EQ_PEAK_ALPHA = 0.7;
const EQ_FREQ_BANDS = Array.from({ length: EQ_BARS_PER_SIDE + 1 }, (_, k) => 20 + 200 * k);
const PEAK_DECAY = 0.93;

const freqData = new Uint8Array(1024);
const peakHoldL = new Array(EQ_BARS_PER_SIDE).fill(0);
let _eqBinCache = [];
let _eqBinCacheSR = 0;
// Reused by every update.
const _eqLevels = new Array(EQ_BARS_PER_SIDE).fill(0);
const _eqRightLevels = new Array(EQ_BARS_PER_SIDE).fill(0);
const _eqRightPeaks = new Array(EQ_BARS_PER_SIDE).fill(0);

function eqPixelRatio() {
  return window.devicePixelRatio || 1;
}

// The bitmap follows the layout box in device pixels so the cells stay sharp; setting its size
// resets the context, so the scale never accumulates.
function sizeEQCanvas(canvas) {
  const r = eqPixelRatio();
  const box = canvas.getBoundingClientRect();
  canvas.width = Math.floor(box.width * r);
  canvas.height = Math.floor(box.height * r);
  canvas.getContext('2d').scale(r, r);
  _eqShown.delete(canvas);
}

function initEQCanvases() {
  sizeEQCanvas(eqLeftCanvas);
  sizeEQCanvas(eqRightCanvas);
}

// The bin on the edge between two bands counts in both; bin 0 is never used.
function getEQBinRanges() {
  const sr = waCtx.sampleRate;
  if (_eqBinCache.length > 0 && _eqBinCacheSR === sr) return _eqBinCache;
  const binWidth = sr / waAnalyser.fftSize;
  const last = freqData.length - 1;
  const ranges = [];
  for (let i = 0; i < EQ_BARS_PER_SIDE; i++) {
    const startBin = Math.max(1, Math.round(EQ_FREQ_BANDS[i] / binWidth));
    const endBin = Math.min(last, Math.round(EQ_FREQ_BANDS[i + 1] / binWidth));
    ranges.push({ startBin, endBin, count: Math.max(1, endBin - startBin + 1) });
  }
  _eqBinCache = ranges;
  _eqBinCacheSR = sr;
  return ranges;
}

// The low bands are lifted: music has less energy up there than the ear hears.
function eqBoost(band) {
  if (band < 4) return 1.3;
  if (band < 8) return 1.15;
  return 1.0;
}

function updateEQ() {
  waAnalyser.getByteFrequencyData(freqData);
  const ranges = getEQBinRanges();
  const levels = _eqLevels;
  for (let i = 0; i < EQ_BARS_PER_SIDE; i++) {
    const { startBin, endBin, count } = ranges[i];
    let sum = 0;
    for (let k = startBin; k <= endBin; k++) sum += freqData[k];
    const level = Math.min(EQ_CELLS, Math.floor(sum / count / 255 * EQ_CELLS * eqBoost(i)));
    levels[i] = level;
    if (level > peakHoldL[i]) peakHoldL[i] = level;
    else peakHoldL[i] *= PEAK_DECAY;
  }
  const rightLevels = _eqRightLevels;
  const rightPeaks = _eqRightPeaks;
  for (let i = 0; i < EQ_BARS_PER_SIDE; i++) {
    rightLevels[i] = levels[EQ_BARS_PER_SIDE - 1 - i];
    rightPeaks[i] = peakHoldL[EQ_BARS_PER_SIDE - 1 - i];
  }
  drawEQSide(eqLeftCtx, eqLeftCanvas, levels, peakHoldL, EQ_BARS_PER_SIDE);
  drawEQSide(eqRightCtx, eqRightCanvas, rightLevels, rightPeaks, EQ_BARS_PER_SIDE);
}

// What each meter canvas shows: its geometry and, per bar, the lit cells and the peak cell (-1 for
// none). Sizing a canvas clears it, so its record goes with it.
const _eqShown = new WeakMap();

// The peak cell a bar shows: a held peak inside the lit part of its bar, or below 1, is not drawn.
function eqPeakCell(level, peak) {
  const p = Math.min(EQ_CELLS - 1, Math.floor(peak));
  return p > 0 && p >= level ? p : -1;
}

// The cells a level lights; those above the top one lie outside the canvas.
function litCells(level) {
  return level > 0 ? Math.min(EQ_CELLS, Math.ceil(level)) : 0;
}

// Cell 0 is the lowest; the top cell pokes 2 px above the canvas and is cut there. Only the cells
// that change are drawn again: cells and bars stand 2 px apart, so a cell cleared with a margin of
// 1 px takes none of its neighbours' ink, and the picture is the one a whole redrawing makes.
function drawEQSide(ctx, canvas, levels, peaks, barCount) {
  const r = eqPixelRatio();
  const w = canvas.width / r;
  const h = canvas.height / r;
  const barW = Math.max(2, (w - EQ_GAP * (barCount - 1)) / barCount);
  const cellH = Math.max(1, (h - EQ_GAP * (EQ_CELLS - 1)) / EQ_CELLS);
  const pitch = cellH + EQ_GAP;
  let shown = _eqShown.get(canvas);
  // Below one device pixel per CSS pixel the margin would reach into the neighbours' edges.
  if (!shown || shown.w !== w || shown.h !== h || shown.r !== r || shown.bars !== barCount || r < 1) {
    ctx.clearRect(0, 0, w, h);
    shown = { w, h, r, bars: barCount, levels: new Int8Array(barCount), peakCells: new Int8Array(barCount).fill(-1),
      newPeak: new Int8Array(barCount) };
    _eqShown.set(canvas, shown);
  }
  const half = EQ_GAP / 2;
  const clearCell = (x, j) => ctx.clearRect(x - half, h - (j + 1) * pitch - half, barW + EQ_GAP, pitch);
  let peaksToDraw = false;
  ctx.fillStyle = EQ_COLOR;
  for (let i = 0; i < barCount; i++) {
    const was = shown.levels[i], now = litCells(levels[i]);
    const wasPeak = shown.peakCells[i], nowPeak = eqPeakCell(levels[i], peaks[i]);
    shown.newPeak[i] = 0;
    if (was === now && wasPeak === nowPeak) continue;
    const x = i * (barW + EQ_GAP);
    for (let j = now; j < was; j++) clearCell(x, j);
    if (wasPeak >= 0 && wasPeak !== nowPeak && wasPeak >= now) clearCell(x, wasPeak);
    for (let j = was; j < now; j++) {
      // The old peak cell under the new bar is cleared first, or its ink would show at the edges.
      if (j === wasPeak) clearCell(x, j);
      ctx.fillRect(x, h - (j + 1) * pitch, barW, cellH);
    }
    // A peak cell that stays put is left alone: it stands above the cells cleared here.
    if (nowPeak >= 0 && nowPeak !== wasPeak) {
      shown.newPeak[i] = 1;
      peaksToDraw = true;
    }
    shown.levels[i] = now;
    shown.peakCells[i] = nowPeak;
  }
  if (!peaksToDraw) return;
  ctx.fillStyle = EQ_PEAK_COLOR;
  ctx.globalAlpha = EQ_PEAK_ALPHA;
  for (let i = 0; i < barCount; i++) {
    if (shown.newPeak[i]) ctx.fillRect(i * (barW + EQ_GAP), h - (shown.peakCells[i] + 1) * pitch, barW, cellH);
  }
  ctx.globalAlpha = 1;
}

initEQCanvases();
window.addEventListener('resize', initEQCanvases);
