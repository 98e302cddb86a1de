// Presence pacing, the second half of the desktop bridge: keeps the user's Discord activity in
// step with playback through rpc_update and rpc_clear. Discord keeps only the newest of rapid
// updates, so at most one push begins every 2 s, with one trailing push so that the newest state
// is always the last one sent. Without the host bridge object it does nothing at all.
(() => {
  'use strict';
  const shell = window.__SHELL__;
  if (!shell) return;

  const PUSH_INTERVAL_MS = 2000;
  const REWIND_CHECK_MS = 1000;
  const REFRESH_MS = 15000;
  // A position that goes back by more than this between two checks is a loop turn.
  const REWIND_SEC = 0.6;

  let _lastPush = 0;
  let _pushTimer = null;
  let _lastPos = -1;

  // Sends a command without waiting; the page has nothing to do with its outcome.
  function send(command, args) {
    try {
      Promise.resolve(shell.invoke(command, args)).catch(() => {});
    } catch (e) { /* ignored like a failed answer */ }
  }

  // A zero counts as missing here as well; the track label and the media controls show it as "0".
  function presenceText(value, fallback) {
    return value === 0 ? fallback : trackText(value, fallback);
  }

  function _doPush() {
    _lastPush = Date.now();
    // Forgotten, not cancelled: a trailing push that fires late still pushes again.
    _pushTimer = null;
    if (!zra || !mediaLoaded) {
      send('rpc_clear');
      return;
    }
    const playing = !!waPlaying;
    const dur = mediaDuration();
    const pos = Math.min(Math.max(waCurrentTime(), 0), dur);
    const now = Date.now() / 1000;
    const meta = zra.meta;
    // Text, as the host takes nothing else; it fits the length to what Discord takes.
    send('rpc_update', {
      title: presenceText(meta && meta.title, 'Untitled'),
      artist: presenceText(meta && meta.artist, 'Unknown'),
      playing,
      // The second the track would have begun had it played without a break, and the one at
      // which it will end.
      start: playing ? Math.floor(now - pos) : null,
      end: playing ? Math.floor(now + (dur - pos)) : null,
    });
  }

  function pushPresence() {
    const since = Date.now() - _lastPush;
    if (since >= PUSH_INTERVAL_MS) {
      _doPush();
    } else if (!_pushTimer) {
      // The trailing push reads the state when it runs, so it sends the newest one.
      _pushTimer = setTimeout(_doPush, PUSH_INTERVAL_MS - since);
    }
  }

  for (const name of ['waPlay', 'waPause', 'waSeek']) {
    const operation = window[name];
    if (typeof operation !== 'function') continue;
    window[name] = function (...args) {
      const result = operation.apply(this, args);
      try {
        pushPresence();
      } catch (e) { /* the player's operation must never be disturbed by the presence */ }
      return result;
    };
  }

  // Loop turns pass no wrapper: a native loop, a crossfade hand-over, a video's jump back.
  setInterval(() => {
    if (!waPlaying || !mediaLoaded) {
      _lastPos = -1;
      return;
    }
    const pos = waCurrentTime();
    if (_lastPos >= 0 && pos + REWIND_SEC < _lastPos) pushPresence();
    _lastPos = pos;
  }, REWIND_CHECK_MS);

  // Repairs a push that went missing.
  setInterval(() => {
    if (waPlaying) pushPresence();
  }, REFRESH_MS);

  window.addEventListener('beforeunload', () => send('rpc_clear'));
})();
