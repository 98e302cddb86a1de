"""The real zra-player under Xvfb with a private session bus and audio server, started from one
folder, and started again from another with a relative path: two folders hold a container of the
same name, each with a tone of its own, and the second start plays its own folder's file. A second
start from a folder that was removed, or whose path is not valid UTF-8, opens no file and says
so on its standard error, as does one that skips an argument that is not valid UTF-8.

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

    # `mkdir g && cd g && rmdir ../g && zra-player <C/song.zra relative to />`: that start cannot
    # read its folder, so it must not open what the path names from "/", where GLib places it.
    c = folder_with_song(sandbox.root, "C", 660)
    from_root = os.path.relpath(os.path.join(c, "song.zra"), "/")
    gone = os.path.join(sandbox.root, "gone")
    os.makedirs(gone)
    latin1 = os.path.join(os.fsencode(sandbox.root), b"caf\xe9")
    os.makedirs(latin1)
    desktop.forge_container(os.path.join(latin1, b"song.zra"), os.path.join(c, "tone.wav"))
    playing = desktop.extracted_media(sandbox.tmp)
    for what, cwd, args, line in [
            ("a removed folder", gone, [from_root],
             '"%s" not opened: the working directory could not be read' % from_root),
            ("a folder that is not valid UTF-8", latin1, ["song.zra"],
             '"song.zra" not opened: the working directory "%s/caf\\xE9" is not valid UTF-8' % sandbox.root),
            ("an argument that is not valid UTF-8", c, [b"caf\xe9.zra"],
             'argument "caf\\xE9.zra" skipped: not valid UTF-8')]:
        removed = (lambda: os.rmdir(gone)) if cwd == gone else None
        done = desktop.run([player_path] + args, timeout=30, env=sandbox.env, cwd=cwd, preexec_fn=removed)
        check(done.returncode == 0, "second start from %s ended with %d: %s" % (what, done.returncode, done.stderr))
        check(line in done.stderr.splitlines(), "second start from %s: its standard error is %r" % (what, done.stderr))

    # Starts are dealt with, and their files prepared, in the order they came: once this one's
    # load has failed, every start above has been dealt with. None prepared a file, and the same
    # tone plays on.
    missing = os.path.join(sandbox.root, "missing.zra")
    done = desktop.run([player_path, missing], timeout=30, env=sandbox.env)
    check(done.returncode == 0, "second start of %s ended with %d: %s" % (missing, done.returncode, done.stderr))
    def failed():
        check(player.alive(), "the player ended (status %s)" % player.proc.returncode)
        return desktop.console_errors(player)
    errors = desktop.wait_for("the load of %s to fail" % missing, failed)
    check(len(errors) == 1 and errors[0].startswith("prepare_zr failed: open failed: "), "console errors: %s" % errors)
    check(desktop.extracted_media(sandbox.tmp) == playing,
          "a start that opens no file prepared one: %s" % desktop.extracted_media(sandbox.tmp))
    audio.wait_for_tone(440)


if __name__ == "__main__":
    sys.exit(desktop.main(test))
