// Synthetic WAV audio made of tone segments, so a test can tell by ear (the analyser) which part
// of a track is playing.
function wav(segments, rate = 8000) {
  const total = segments.reduce((n, s) => n + Math.round(s.sec * rate), 0);
  const b = Buffer.alloc(44 + 2 * total);
  b.write('RIFF', 0, 'latin1');
  b.writeUInt32LE(36 + 2 * total, 4);
  b.write('WAVEfmt ', 8, 'latin1');
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20); // PCM
  b.writeUInt16LE(1, 22); // mono
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(2 * rate, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36, 'latin1');
  b.writeUInt32LE(2 * total, 40);
  let i = 0;
  for (const { sec, freq } of segments) {
    const n = Math.round(sec * rate);
    for (let k = 0; k < n; k++, i++) {
      const v = freq ? Math.round(12000 * Math.sin(2 * Math.PI * freq * k / rate)) : 0;
      b.writeInt16LE(v, 44 + 2 * i);
    }
  }
  return b;
}

// The loudest frequency the page's analyser hears now, in Hz, or 0 in silence.
async function heardFrequency(page) {
  return page.evaluate(() => {
    const bins = new Float32Array(waAnalyser.frequencyBinCount);
    waAnalyser.getFloatFrequencyData(bins);
    let best = 0;
    for (let i = 1; i < bins.length; i++) if (bins[i] > bins[best]) best = i;
    return bins[best] < -70 ? 0 : best * waCtx.sampleRate / waAnalyser.fftSize;
  });
}

module.exports = { wav, heardFrequency };
