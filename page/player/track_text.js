// The text that stands for a track's title or artist wherever the player shows or sends one.
// The metadata is the container's own JSON, so either may be any JSON value: text is taken as it
// is, a number as its decimal text; anything else, and empty text, counts as missing.
function trackText(value, fallback) {
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : fallback;
  return typeof value === 'string' && value !== '' ? value : fallback;
}
