"""The real zra-player's media session on a private session bus: with a track playing, the
window's media player shows up as MPRIS with the track's title and artist, and what a media key
or a sound menu sends there pauses and resumes what the audio server hears and turns the play
button's face.

Usage: media_keys_test.py <zra-player> <screenshot folder>
"""

import os
import re
import sys

import desktop
import player_face
from desktop import check

TITLE = "ZRA Player"
TONE_HZ = 440
SILENT_DB = -60.0


def title_and_artist(name):
    out = desktop.player_property(name, "Metadata")
    title = re.search(r'string "xesam:title"\s+variant\s+string "([^"]*)"', out)
    artist = re.search(r'string "xesam:artist"\s+variant\s+array \[\s+string "([^"]*)"', out)
    return (title and title.group(1), artist and artist.group(1))


def playback_status(name):
    return re.search(r'string "(\w+)"', player_property(name, "PlaybackStatus")).group(1)


def test(sandbox, programs):
    player_path, shots = sys.argv[1], sys.argv[2]
    os.makedirs(shots, exist_ok=True)
    audio = desktop.AudioServer(sandbox, programs)
    tone = desktop.make_tone(os.path.join(sandbox.root, "tone.wav"), TONE_HZ, seconds=6)
    track = desktop.forge_container(os.path.join(sandbox.root, "keys.zra"), tone,
                                    meta={"title": "Media key title", "artist": "Media key artist"})

    player = desktop.Program([player_path, track], sandbox)
    programs.append(player)
    region = desktop.window_geometry(desktop.wait_for_window(player, TITLE))
    audio.wait_for_tone(TONE_HZ)

    players = desktop.wait_for("the window's media player on the bus",
                               lambda: desktop.media_players_of(player), timeout=30)
    check(len(players) == 1, "the window has %d media players on the bus: %s" % (len(players), players))
    name = players[0]
    desktop.wait_for("the track's title and artist on the bus",
                     lambda: title_and_artist(name) == ("Media key title", "Media key artist"), timeout=20)
    desktop.wait_for("the bus to show Playing", lambda: desktop.playback_status(name) == "Playing", timeout=20)

    shot = os.path.join(shots, "media-keys.png")

    def face(expected):
        def probe():
            return player_face.faces(region, shot) == [expected]
        desktop.wait_for("the play button to show its %s face (see %s)" % (expected, shot), probe,
                         timeout=20, step=0.5)

    face("pause")
    steps = [("Pause", "Paused", "play", False), ("Play", "Playing", "pause", True),
             # What a media key sends.
             ("PlayPause", "Paused", "play", False), ("PlayPause", "Playing", "pause", True)]
    for method, status, expected_face, sounding in steps:
        desktop.media_player_call(name, method)
        if sounding:
            audio.wait_for_tone(TONE_HZ, timeout=20)
        else:
            desktop.wait_for("silence after %s" % method, lambda: audio.level_db() < SILENT_DB, timeout=20,
                             step=0.25)
        face(expected_face)
        desktop.wait_for("the bus to show %s after %s" % (status, method),
                         lambda: desktop.playback_status(name) == status, timeout=20)


if __name__ == "__main__":
    sys.exit(desktop.main(test))
