// The chorus flash: inside a chorus section of the track's metadata a white veil lights up on
// every beat and fades out over the first half of it.

const CHORUS_DEFAULT_BPM = 120;
// A beat this little before a section's start still belongs to it.
const CHORUS_START_SLACK = 0.01;

// Metadata comes from the file as it was written: a section without numeric bounds holds no time,
// and a tempo or an offset that is not a usable number counts as missing.
function chorusSectionAt(t, sections) {
  if (!Array.isArray(sections)) return null;
  return sections.find((s) => s !== null && typeof s === 'object'
    && typeof s.start === 'number' && typeof s.end === 'number'
    && s.start <= t && t <= s.end) || null;
}

function chorusFlashOpacity(t, sections) {
  // Only the first section holding t counts, even where a later one overlaps it.
  const section = chorusSectionAt(t, sections);
  if (!section) return 0;
  const bpm = Number.isFinite(section.bpm) && section.bpm > 0 ? section.bpm : CHORUS_DEFAULT_BPM;
  const beat = 60 / bpm;
  const off = Number.isFinite(section.offset) ? section.offset : 0;
  // Time since the latest beat, with beats at off + k * beat for every whole k.
  const elapsed = ((t - off) % beat + beat) % beat;
  if (t - elapsed < section.start - CHORUS_START_SLACK) return 0;
  const phase = elapsed / beat;
  return phase < 0.5 ? 1 - phase / 0.5 : 0;
}

// The opacity last written; the markup starts the overlay at 0.
let chorusFlashShown = 0;

function updateChorusFlash(t) {
  const meta = zra.meta;
  const sections = meta !== null && typeof meta === 'object' ? meta.chorusSections : undefined;
  const opacity = chorusFlashOpacity(t, sections);
  // Outside the sections the value stays 0 for minutes; writing it anew costs a style change.
  if (opacity === chorusFlashShown) return;
  chorusFlashShown = opacity;
  chorusFlash.style.opacity = String(opacity);
}
