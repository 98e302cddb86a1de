// The kinds of JSON value that a container's metadata may hold as a track's title or artist, as
// metadata text, with the text the player shows for each (the track label, the media controls)
// and the text the presence sends; null where the place's own fallback stands. JSON has no NaN;
// a number too large for a double is the one that reads as not finite.
const TITLE_KINDS = [
  ['text', '"Night Drive"', 'Night Drive', 'Night Drive'],
  ['spaces', '"  "', '  ', '  '],
  ['empty text', '""', null, null],
  ['a number', '1999', '1999', '1999'],
  ['zero', '0', '0', null],
  ['zero with a minus sign', '-0', '0', null],
  ['a fraction below zero', '-2.5', '-2.5', '-2.5'],
  ['a number too large for a double', '1e400', null, null],
  ['a list', '["a","b"]', null, null],
  ['an object', '{"name":"x"}', null, null],
  ['true', 'true', null, null],
  ['false', 'false', null, null],
  ['null', 'null', null, null],
  ['missing', undefined, null, null],
];

// Metadata text with the value as both title and artist.
function metaWith(value) {
  return value === undefined ? '{}' : `{"title":${value},"artist":${value}}`;
}

module.exports = { TITLE_KINDS, metaWith };
