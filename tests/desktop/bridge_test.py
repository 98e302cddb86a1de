"""The shell's bridge in a real window: commands, errors, raw bytes, events from a second
launch, native file drops, no frames, no navigation away and no zoom, with the shell's small
demo program and its test page (which reports on the console, written to standard error).

Usage: bridge_test.py <shell_demo> <drag_source>
"""

import os
import re
import subprocess
import sys
import time
import wave

import desktop
from desktop import check

TITLE = "Shell Demo"


def lines(program):
    return [l.split("SHELLTEST ", 1)[1] for l in program.stderr().splitlines() if "SHELLTEST " in l]


def wait_line(program, prefix, timeout=20):
    def probe():
        if not program.alive():
            raise desktop.Failure("the program ended early")
        return [l for l in lines(program) if l.startswith(prefix)]
    return desktop.wait_for("a console line %r" % prefix, probe, timeout)


def test(sandbox, programs):
    demo_path, source_path = sys.argv[1], sys.argv[2]
    media = os.path.join(sandbox.tmp, "demo-media-1.txt")
    with open(media, "w") as f:
        f.write("media-bytes")
    audio = os.path.join(sandbox.tmp, "dir with space", "demo-media-2.wav")
    os.makedirs(os.path.dirname(audio))
    with wave.open(audio, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\0\0" * 16000)  # two seconds of silence
    demo = desktop.Program([demo_path], sandbox, {"SHELL_DEMO_MEDIA": media, "SHELL_DEMO_AUDIO": audio})
    programs.append(demo)
    window = desktop.wait_for_window(demo, TITLE)
    wait_line(demo, "ready", timeout=60)
    got = lines(demo)
    expect = [
        "bridge function function function main",
        'echo {"text":"héllo","offMainThread":true}',  # a host command runs off the UI thread
        "unknown command no_such_command not found",
        "missing invalid args `text` for command `echo`: missing key",
        "bytes true 0,1,2,254,255",
        'slow "done"',
        "media 200 media-bytes",
        "audio 2.0",
        "frame about:blank no-bridge",
        "version 1.2.3",
    ]
    for line in expect:
        check(line in got, "missing console line %r in %s" % (line, got))
    width = [l for l in got if l.startswith("width ")]
    check(width == ["width 800"], "page width lines: %s" % width)

    # Zoom keys and ctrl+wheel leave the page's size alone.
    desktop.run(["xdotool", "mousemove", "400", "300", "key", "ctrl+plus", "ctrl+equal", "ctrl+minus"])
    desktop.run(["xdotool", "keydown", "ctrl", "click", "4", "click", "4", "keyup", "ctrl"])
    time.sleep(1)
    width = [l for l in lines(demo) if l.startswith("width ")]
    check(width == ["width 800"], "zoomed: %s" % width)

    # A second launch is an event to every listener, with its arguments and folder, and what the
    # callback tells goes to that launch's standard error.
    second = desktop.run([demo_path, "first.zra", "second"], timeout=30, env=sandbox.env, cwd=sandbox.tmp)
    check(second.returncode == 0, "second launch ended with %d" % second.returncode)
    check("ping sent" in second.stderr.splitlines(), "second launch's standard error: %r" % second.stderr)
    event = wait_line(demo, "event ping")[0]
    check('"args":["%s","first.zra","second"]' % demo_path in event and '"cwd":"%s"' % sandbox.tmp in event,
          "event payload: %s" % event)
    check(desktop.visible_windows(TITLE) == [window], "a second window opened")
    # From a folder removed under it, it has no folder (GLib would say "/").
    gone = os.path.join(sandbox.root, "gone")
    os.makedirs(gone)
    second = desktop.run([demo_path, "third"], timeout=30, env=sandbox.env, cwd=gone,
                         preexec_fn=lambda: os.rmdir(gone))
    check(second.returncode == 0, "second launch from a removed folder ended with %d" % second.returncode)
    event = wait_line(demo, 'event ping {"args":["%s","third"]' % demo_path)[0]
    check('"cwd":null' in event, "event payload: %s" % event)

    # Native drops: two files dragged in from another program reach the drag-drop listener
    # with their paths, and the page sees no HTML drag events.
    files = [os.path.join(sandbox.tmp, n) for n in ("notes.txt", "B.ZRB")]
    for path in files:
        open(path, "w").close()
    source = desktop.Program([source_path] + files, sandbox)
    programs.append(source)
    source_window = desktop.wait_for_window(source, "drag source")
    # In, then out again without dropping. A shown window may not take a drag yet: try again.
    for attempt in range(3):
        desktop.drag((1100, 150), (400, 300), release=False)
        try:
            wait_line(demo, "drop enter", timeout=10)
            break
        except desktop.Failure:
            # Let go over the source, where a drag that did start drops nothing on the demo.
            desktop.run(["xdotool", "mousemove", "1100", "150", "mouseup", "1"])
            if attempt == 2:
                raise
            time.sleep(1.5)
    wait_line(demo, "drop over")
    for i in range(1, 11):
        desktop.run(["xdotool", "mousemove", str(400 + 70 * i), "150"])
        time.sleep(0.05)
    desktop.run(["xdotool", "mouseup", "1"])
    wait_line(demo, "drop leave")
    # GTK may still be winding the cancelled drag down; a drag that starts meanwhile is lost,
    # so try a few times.
    for attempt in range(3):
        time.sleep(1.5)
        desktop.drag((1100, 150), (400, 300))
        try:
            dropped = wait_line(demo, "drop drop", timeout=15)
            break
        except desktop.Failure:
            if attempt == 2:
                raise
    check(dropped == ["drop drop " + '["%s","%s"]' % tuple(files)], "drop lines: %s" % dropped)
    check(not any(l.startswith("html-drop") for l in lines(demo)), "the page saw an HTML drop")

    # A second launch asks for the focus of the window "main" (the demo's callback does), and
    # the view stays on its page when the page tries to leave it.
    focus = lambda: int(desktop.run(["xdotool", "getwindowfocus"]).stdout.split()[0])
    desktop.run(["xdotool", "windowfocus", str(source_window)])
    desktop.wait_for("the drag source to take the focus", lambda: focus() == source_window, 10)
    desktop.run([demo_path, "navigate"], timeout=30, env=sandbox.env)
    desktop.wait_for("the focus back on the demo's window", lambda: focus() == window, 10)
    still = wait_line(demo, "still-here")
    check(still == ["still-here app://localhost/index.html"], "after navigating away: %s" % still)

    # Web data is kept in a folder named after the identifier and is there on the next run.
    check("stored null" in lines(demo), "a first run found stored data")
    demo.stop()
    check(os.path.isdir(os.path.join(sandbox.env["XDG_DATA_HOME"], "org.example.ShellDemo")),
          "no data folder named after the identifier")
    again = desktop.Program([demo_path], sandbox, {"SHELL_DEMO_MEDIA": media})
    programs.append(again)
    wait_line(again, "ready", timeout=60)
    check("stored kept" in lines(again), "the next run lost the page's data: %s" % lines(again))
    again.stop()

    # Without the grant for its window, the page is refused the shell's own commands but may
    # still call the program's.
    refused = desktop.Program([demo_path], sandbox, {"SHELL_DEMO_MEDIA": media, "SHELL_DEMO_NO_GRANT": "1",
                                                    "SHELL_DEMO_ID": "org.example.ShellDemoNoGrant"})
    programs.append(refused)
    wait_line(refused, "ready", timeout=60)
    got = lines(refused)
    for line in ["version-refused shell:app|version not allowed on window main: the permission "
                 "core:app:allow-version is not granted",
                 "listen-refused shell:event|listen not allowed on window main: the permission "
                 "core:event:allow-listen is not granted",
                 'echo {"text":"héllo","offMainThread":true}']:
        check(line in got, "missing console line %r in %s" % (line, got))


if __name__ == "__main__":
    sys.exit(desktop.main(test))
