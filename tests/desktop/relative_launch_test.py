"""The real zra-player under Xvfb with a private session bus and audio server, started from one
folder, and started again from another with a relative path: two folders hold a container of the
same name, each with a tone of its own, and the second start plays its own folder's file.

Usage: relative_launch_test.py <zra-player>
"""

import os
import sys

import desktop
from desktop import check

TITLE = "ZRA Player"


def folder_with_song(root, name, freq):
    folder = os.path.join(root, name)
    os.makedirs(folder)
    tone = desktop.make_tone(os.path.join(folder, "tone.wav"), freq)
    desktop.forge_container(os.path.join(folder, "song.zra"), tone, {"title": name})
    return folder


def test(sandbox, programs):
    player_path = sys.argv[1]
    audio = desktop.AudioServer(sandbox, programs)
    a = folder_with_song(sandbox.root, "A", 440)
    b = folder_with_song(sandbox.root, "B", 880)

    player = desktop.Program([player_path, "song.zra"], sandbox, cwd=a)
    programs.append(player)
    window = desktop.wait_for_window(player, TITLE)
    audio.wait_for_tone(440)

    # `cd B && zra-player song.zra`: B's song, not the running player's own A/song.zra.
    for cwd, path, freq in [(b, "song.zra", 880), (b, os.path.join("..", "A", "song.zra"), 440)]:
        done = desktop.run([player_path, path], timeout=30, env=sandbox.env, cwd=cwd)
        check(done.returncode == 0, "second start of %s in %s ended with %d: %s"
              % (path, cwd, done.returncode, done.stderr))
        audio.wait_for_tone(freq)
    check(desktop.visible_windows(TITLE) == [window], "a second start opened a window")
    check(not desktop.console_errors(player), "console errors: %s" % desktop.console_errors(player))


if __name__ == "__main__":
    sys.exit(desktop.main(test))
