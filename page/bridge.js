// Desktop bridge: in the desktop window it plays the file the program was started with, a file
// that a later start forwards ("open-file") and files dropped on the window. The host prepares
// each container (prepare_zr) and the player takes the media from the host's temporary file, so
// the page never holds a container's bytes. In a plain browser there is no host bridge object
// and this script does nothing at all.

// Loads may overlap: a path can arrive while an earlier load still waits for its track record.
// Each load takes a number when it sends prepare_zr, and only the newest may go on to the
// player: the host's preparation of a later file removes the earlier file's media, so an
// overtaken load must not hand that media's path to initPlayer.
let _pathLoadSeq = 0;

// The page track object for a track record of prepare_zr.
function trackFromRecord(d) {
  return {
    isVideo: d.isVideo,
    meta: d.meta || {},
    loopStart: d.loopStart,
    loopEnd: d.loopEnd,
    crossfadeMs: d.crossfadeMs,
    audioMime: d.audioMime,
    lyrics: d.lyrics ?? [],
    sparks: d.sparks ?? [],
    audioData: null,
    mediaPath: d.mediaPath,
  };
}

// The last piece of a path, cut at both kinds of separator; "track" when the path ends in one.
function fileNameFromPath(path) {
  return path.split(/[\\/]/).pop() || 'track';
}

// Of the dropped paths, the first container, else the first path.
function pickDroppedPath(paths) {
  const isContainer = (p) => {
    const lower = p.toLowerCase();
    return lower.endsWith('.zra') || lower.endsWith('.zrb');
  };
  return paths.find(isContainer) ?? paths[0];
}

function reportLoadFailure(error) {
  // One line, so that it reads whole on the program's standard error.
  console.error('prepare_zr failed: ' + String(error));
}

// Loads the container at an operating-system path. Never fails towards its caller.
async function loadFromPath(path) {
  if (typeof path !== 'string' || path === '') return;
  const seq = ++_pathLoadSeq;
  const shownBefore = zra;
  let record;
  try {
    record = await window.__SHELL__.invoke('prepare_zr', { path });
  } catch (e) {
    reportLoadFailure(e);
    return;
  }
  // Overtaken by a later path, or by a file chosen with the picker meanwhile.
  if (seq !== _pathLoadSeq || zra !== shownBefore) return;
  try {
    zra = trackFromRecord(record);
    fileName = fileNameFromPath(path);
    await initPlayer();
  } catch (e) {
    // A later load removed this file's media under the player; that load reports for itself.
    if (seq === _pathLoadSeq) reportLoadFailure(e);
  }
}

function onNativeDragDrop(event) {
  const drag = event && event.payload;
  if (!drag || drag.type !== 'drop' || !Array.isArray(drag.paths)) return;
  const paths = drag.paths.filter((p) => typeof p === 'string');
  if (paths.length > 0) loadFromPath(pickDroppedPath(paths));
}

// Start, once.
if (window.__SHELL__) {
  window.__SHELL__.invoke('get_launch_file').then(loadFromPath, () => {});
  window.__SHELL__.listen('open-file', (event) => loadFromPath(event.payload));
  try {
    window.__SHELL__.getCurrentWindow().onDragDropEvent(onNativeDragDrop).catch(() => {});
  } catch (e) {
    // No native drops in this window; the rest works without them.
  }
  // The presence pacing comes next: presence.js follows this file in the same script and sets
  // itself up there, under the same condition, before any of the loads above can answer.
}
