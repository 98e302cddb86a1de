"""The real zra-player started with a FIFO named like a container as its launch file: its
prepare_zr is refused at once, the next file, from a second start, plays, and closing the window
ends the program.

Usage: fifo_launch_test.py <zra-player> <close_window>
"""

import os
import subprocess
import sys

import desktop
from desktop import check

TITLE = "ZRA Player"


def test(sandbox, programs):
    player_path, close_path = sys.argv[1], sys.argv[2]
    fifo = os.path.join(sandbox.tmp, "x.zra")
    os.mkfifo(fifo)  # nobody ever writes to it
    work = os.path.join(sandbox.root, "files")
    os.makedirs(work)
    tone = desktop.make_tone(os.path.join(work, "a440.wav"), 440, seconds=1)
    track = desktop.forge_container(os.path.join(work, "tone.zra"), tone, {"title": "A"})

    player = desktop.Program([player_path, fifo], sandbox)
    programs.append(player)
    window = desktop.wait_for_window(player, TITLE)
    failures = lambda: [l for l in desktop.console_errors(player) if l.startswith("prepare_zr failed")]
    line = desktop.wait_for("the launch file's prepare_zr to fail", failures)[0]
    check(line == "prepare_zr failed: open failed: not a regular file", "console: %r" % line)

    # The command worker is free: a container from a second start is prepared.
    done = desktop.run([player_path, track], timeout=30, env=sandbox.env)
    check(done.returncode == 0, "second start ended with %d: %s" % (done.returncode, done.stderr))
    def extracted():
        names = desktop.extracted_media(sandbox.tmp)
        return names if names and os.path.getsize(os.path.join(sandbox.tmp, names[0])) == os.path.getsize(tone) else None
    names = desktop.wait_for("the second start's media to be extracted", extracted)
    with open(os.path.join(sandbox.tmp, names[0]), "rb") as f, open(tone, "rb") as g:
        check(f.read() == g.read(), "the extracted media differs from the container's")

    closed = subprocess.run([close_path, str(window)], capture_output=True, text=True, timeout=20)
    check(closed.returncode == 0, "close_window: %s" % closed.stderr)
    desktop.wait_for("the player to end after its window closed", lambda: not player.alive(), timeout=30)
    check(player.proc.returncode == 0, "the player ended with status %s" % player.proc.returncode)


if __name__ == "__main__":
    sys.exit(desktop.main(test))
