"""The real zra-player under Xvfb with a private session bus and audio server: a launch file, a
second start and a drop each play in the window, as heard on the audio server's output; files that
are not containers leave the current track playing and say why on standard error.

Usage: launch_test.py <zra-player> <drag source>
"""

import os
import sys

import desktop
from desktop import check

TITLE = "ZRA Player"


def prepare_failures(player):
    return [line for line in desktop.console_errors(player) if line.startswith("prepare_zr failed")]


def wait_failure(player, count, what):
    """Waits for the `count`-th console line of a failed load and gives it."""
    def probe():
        if not player.alive():
            raise desktop.Failure("the player ended (status %s)" % player.proc.returncode)
        lines = prepare_failures(player)
        return lines[count - 1] if len(lines) >= count else None
    return desktop.wait_for("console line %d for %s" % (count, what), probe, timeout=30)


def second_start(player_path, sandbox, *args):
    """Starts the program again; it must hand over and end with status 0, opening no window."""
    done = desktop.run([player_path] + list(args), timeout=30, env=sandbox.env)
    check(done.returncode == 0, "second start %s ended with %d: %s" % (args, done.returncode, done.stderr))


def only_media(sandbox, ext, body):
    """The temporary folder holds exactly one extracted file, of this type and with these bytes."""
    names = desktop.extracted_media(sandbox.tmp)
    check(len(names) == 1 and names[0].endswith(ext), "extracted files: %s" % names)
    with open(os.path.join(sandbox.tmp, names[0]), "rb") as f:
        check(f.read() == body, "%s does not hold the container's media" % names[0])
    return names[0]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def test(sandbox, programs):
    player_path, source_path = sys.argv[1], sys.argv[2]
    audio = desktop.AudioServer(sandbox, programs)
    work = os.path.join(sandbox.root, "files")
    os.makedirs(work)
    media = {name: os.path.join(work, name) for name in ("a440.wav", "a880.wav", "v660.mp4")}
    desktop.make_tone(media["a440.wav"], 440)
    desktop.make_tone(media["a880.wav"], 880)
    desktop.make_video(media["v660.mp4"], 660)
    tone440 = desktop.forge_container(os.path.join(work, "tone440.zra"), media["a440.wav"], {"title": "A"})
    tone880 = desktop.forge_container(os.path.join(work, "tone880.zra"), media["a880.wav"], None)
    clip = desktop.forge_container(os.path.join(work, "CLIP.ZRB"), media["v660.mp4"], {"title": "V"})

    # Started with a container: it is prepared, its media extracted, and it sounds.
    player = desktop.Program([player_path, "notes.txt", tone440], sandbox)
    programs.append(player)
    window = desktop.wait_for_window(player, TITLE)
    audio.wait_for_tone(440)
    only_media(sandbox, ".wav", read(media["a440.wav"]))

    # A second start hands its container to the running window, which switches to it.
    second_start(player_path, sandbox, "notes.txt", tone880, tone440)
    audio.wait_for_tone(880)
    only_media(sandbox, ".wav", read(media["a880.wav"]))
    check(desktop.visible_windows(TITLE) == [window], "a second start opened a window")

    # A second start without a container loads nothing; nor do paths that are no container.
    # Each of those answers with a console line, in the order they were sent, so once the last
    # line is there every earlier start has been dealt with.
    playing = desktop.extracted_media(sandbox.tmp)
    second_start(player_path, sandbox)
    second_start(player_path, sandbox, "notes.txt")
    folder = os.path.join(work, "folder.zra")
    os.makedirs(folder)
    fake = os.path.join(work, "fake.zra")
    with open(fake, "w") as f:
        f.write("just some text, and long enough to fill a container's header of 48 bytes")
    short = os.path.join(work, "short.zra")
    with open(short, "wb") as f:
        f.write(b"ZRA")
    bad = [(os.path.join(work, "missing.zra"), "open failed: "),
           (folder, "Is a directory"),
           (fake, "not a ZRA/ZRB file"),
           (short, "failed to fill whole buffer")]
    if os.geteuid() != 0:  # root reads every file whatever its mode
        unreadable = os.path.join(work, "locked.zra")
        with open(unreadable, "wb") as f:
            f.write(read(tone440))
        os.chmod(unreadable, 0)
        bad.append((unreadable, "Permission denied"))
    for count, (path, reason) in enumerate(bad, start=1):
        second_start(player_path, sandbox, path)
        line = wait_failure(player, count, path)
        check(reason in line, "for %s the console says %r" % (path, line))
    check(desktop.extracted_media(sandbox.tmp) == playing, "a failed load changed the extracted media")
    audio.wait_for_tone(880)

    # Files dropped from another program: of a text file and a ".ZRB", the container is loaded.
    notes = os.path.join(work, "notes.txt")
    with open(notes, "w") as f:
        f.write("Notes, long enough to fill a container's header of 48 bytes, but not one.\n")
    source = desktop.Program([source_path, notes, clip], sandbox)
    programs.append(source)
    desktop.wait_for_window(source, "drag source")
    # The drop has arrived once the video is being extracted; it may sound a good while later.
    desktop.drop_files((1100, 150), (400, 300),
                       lambda: any(n.endswith(".mp4") for n in desktop.extracted_media(sandbox.tmp)))
    audio.wait_for_tone(660)
    only_media(sandbox, ".mp4", read(media["v660.mp4"]))

    # A text file dropped alone: the console says why, and the video plays on.
    source.stop()
    source = desktop.Program([source_path, notes], sandbox)
    programs.append(source)
    source_window = desktop.wait_for_window(source, "drag source")
    failures = len(prepare_failures(player))
    desktop.drop_files((1100, 150), (400, 300), lambda: len(prepare_failures(player)) > failures)
    line = wait_failure(player, failures + 1, notes)
    check(line == "prepare_zr failed: not a ZRA/ZRB file", "dropped text file: %r" % line)
    audio.wait_for_tone(660)

    # A second start gives the focus back to the player's window.
    focus = lambda: int(desktop.run(["xdotool", "getwindowfocus"]).stdout.split()[0])
    desktop.run(["xdotool", "windowfocus", str(source_window)])
    desktop.wait_for("the drag source to take the focus", lambda: focus() == source_window, 10)
    second_start(player_path, sandbox, tone880)
    desktop.wait_for("the focus back on the player", lambda: focus() == window, 10)
    audio.wait_for_tone(880)

    # A page reload plays the first start's launch file again.
    desktop.reload_page(window)
    audio.wait_for_tone(440)
    check(player.alive(), "the player ended")


if __name__ == "__main__":
    sys.exit(desktop.main(test))
