// The page's media session seen through the desktop's media-player interface: Chromium exports it
// as MPRIS on the session bus while something plays, and what a media key or a sound menu sends
// there reaches the page's action handlers. Needs a private session bus: CTest runs this file
// under dbus-run-session.
const { execFileSync } = require('child_process');
const { test, expect, audioTrack, pick, waitPlaying } = require('./helpers');

const PLAYER = 'org.mpris.MediaPlayer2.Player';

function dbus(dest, ...args) {
  return execFileSync('dbus-send', ['--session', '--print-reply', `--dest=${dest}`, ...args],
    { encoding: 'utf8', timeout: 10_000 });
}

// The well-known names of the media players on the bus.
function players() {
  const out = dbus('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames');
  return out.match(/org\.mpris\.MediaPlayer2\.[^"]+/g) || [];
}

function property(name, prop) {
  return dbus(name, '/org/mpris/MediaPlayer2', 'org.freedesktop.DBus.Properties.Get',
    `string:${PLAYER}`, `string:${prop}`);
}

// Title and artist from the Metadata property, as dbus-send prints them.
function metadata(name) {
  const out = property(name, 'Metadata');
  const title = out.match(/string "xesam:title"\s+variant\s+string "([^"]*)"/);
  const artist = out.match(/string "xesam:artist"\s+variant\s+array \[\s+string "([^"]*)"/);
  return { title: title && title[1], artist: artist && artist[1] };
}

// The page's browser on the bus, once it has shown up there.
async function busPlayer() {
  let name;
  await expect.poll(() => (name = players().find((n) => n.startsWith('org.mpris.MediaPlayer2.chromium'))),
    { message: 'a media player on the bus', timeout: 20_000 }).toBeTruthy();
  return name;
}

const status = (name) => property(name, 'PlaybackStatus').match(/string "(\w+)"/)[1];
const send = (name, method) => dbus(name, '/org/mpris/MediaPlayer2', `${PLAYER}.${method}`);

const page = (player) => player.evaluate(() => ({ playing: waPlaying,
  icon: btnPlay.firstElementChild.className, silent: !_msAudio.paused }));

test.beforeAll(() => {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error('no session bus: run this under dbus-run-session');
});

test('the bus shows the track and its state; Pause, Play and PlayPause reach the player', async ({ player }) => {
  await pick(player, audioTrack({ file: 'sine12.wav', meta: { title: 'Bus title', artist: 'Bus artist' } }));
  await waitPlaying(player);
  const name = await busPlayer();
  await expect.poll(() => metadata(name), { timeout: 10_000 }).toEqual({ title: 'Bus title', artist: 'Bus artist' });
  await expect.poll(() => status(name)).toBe('Playing');

  const steps = [
    ['Pause', { playing: false, icon: 'play-icon', silent: false }, 'Paused'],
    ['Play', { playing: true, icon: 'pause-icon', silent: true }, 'Playing'],
    // What a media key sends.
    ['PlayPause', { playing: false, icon: 'play-icon', silent: false }, 'Paused'],
    ['PlayPause', { playing: true, icon: 'pause-icon', silent: true }, 'Playing'],
  ];
  for (const [method, expected, shown] of steps) {
    send(name, method);
    await expect.poll(() => page(player), { message: `the page after ${method}`, timeout: 10_000 }).toEqual(expected);
    await expect.poll(() => status(name), { message: `the bus after ${method}`, timeout: 10_000 }).toBe(shown);
  }
});

test('the bus gets sensible text from a numeric artist and a title of thousands of characters', async ({ player }) => {
  await pick(player, audioTrack({ file: 'sine12.wav', meta: { title: 'y'.repeat(6000), artist: 42 } }));
  await waitPlaying(player);
  const name = await busPlayer();
  await expect.poll(() => metadata(name), { timeout: 10_000 }).toEqual({ title: 'y'.repeat(256) + '…', artist: '42' });
});
