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
  const levels = new Array(EQ_BARS_PER_SIDE);
  for (let i = 0; i < EQ_BARS_PER_SIDE; i++) {
    const { startBin, endBin, count } = ranges[i];
    let sum = 0;
    for (let k = startBin; k <= endBin; k++) sum += freqData[k];
    const level = Math.min(EQ_CELLS, Math.floor(sum / count / 255 * EQ_CELLS * eqBoost(i)));
    levels[i] = level;
    if (level > peakHoldL[i]) peakHoldL[i] = level;
    else peakHoldL[i] *= PEAK_DECAY;
  }
  const rightLevels = levels.slice().reverse();
  const rightPeaks = peakHoldL.slice().reverse();
  drawEQSide(eqLeftCtx, eqLeftCanvas, levels, peakHoldL, EQ_BARS_PER_SIDE);
  drawEQSide(eqRightCtx, eqRightCanvas, rightLevels, rightPeaks, EQ_BARS_PER_SIDE);
}

// Cell 0 is the lowest; the top cell pokes 2 px above the canvas and is cut there.
function drawEQSide(ctx, canvas, levels, peaks, barCount) {
  const r = eqPixelRatio();
  const w = canvas.width / r;
  const h = canvas.height / r;
  ctx.clearRect(0, 0, w, h);
  const barW = Math.max(2, (w - EQ_GAP * (barCount - 1)) / barCount);
  const cellH = Math.max(1, (h - EQ_GAP * (EQ_CELLS - 1)) / EQ_CELLS);
  const cellTop = (j) => h - (j + 1) * (cellH + EQ_GAP);
  ctx.fillStyle = EQ_COLOR;
  for (let i = 0; i < barCount; i++) {
    const x = i * (barW + EQ_GAP);
    for (let j = 0; j < levels[i]; j++) ctx.fillRect(x, cellTop(j), barW, cellH);
  }
  // A held peak inside the lit part of its bar, or below 1, is not drawn.
  ctx.fillStyle = EQ_PEAK_COLOR;
  ctx.globalAlpha = EQ_PEAK_ALPHA;
  for (let i = 0; i < barCount; i++) {
    const p = Math.min(EQ_CELLS - 1, Math.floor(peaks[i]));
    if (p > 0 && p >= levels[i]) ctx.fillRect(i * (barW + EQ_GAP), cellTop(p), barW, cellH);
  }
  ctx.globalAlpha = 1;
}

initEQCanvases();
window.addEventListener('resize', initEQCanvases);
