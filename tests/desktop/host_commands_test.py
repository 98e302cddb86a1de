"""The host's real commands through the shell's real window and command worker, given what a
hostile file or a careless page may hand them: a read_zra of a FIFO answers an error and the
get_launch_file sent right behind it is answered; a device and an oversized argument are refused;
closing the window ends the process, with a read_zra of a FIFO sent as the page unloads and
with a command that never ends.

Usage: host_commands_test.py <host_commands_demo> <close_window>
"""

import os
import subprocess
import sys
import time

import desktop
from desktop import check

TITLE = "Host Commands"


def lines(program, marker="HOSTTEST "):
    return [l.split(marker, 1)[1] for l in program.stderr().splitlines() if marker in l]


def wait_line(program, prefix, marker="HOSTTEST ", timeout=30):
    def probe():
        found = [l for l in lines(program, marker) if l.startswith(prefix)]
        if not found and not program.alive():
            raise desktop.Failure("the program ended early (status %s)" % program.proc.returncode)
        return found
    return desktop.wait_for("a line %r" % (marker + prefix), probe, timeout)[0]


def close_and_time(program, window, close_path):
    """Asks the window to close as its close button would; gives the seconds until the process
    ended, which must be with status 0."""
    closed = subprocess.run([close_path, str(window)], capture_output=True, text=True, timeout=20)
    check(closed.returncode == 0, "close_window: %s" % closed.stderr)
    started = time.monotonic()
    desktop.wait_for("the program to end after its window closed", lambda: not program.alive(),
                     timeout=30, step=0.05)
    check(program.proc.returncode == 0, "ended with status %s" % program.proc.returncode)
    return time.monotonic() - started


def test(sandbox, programs):
    demo_path, close_path = sys.argv[1], sys.argv[2]
    fifo = os.path.join(sandbox.tmp, "x.zra")
    os.mkfifo(fifo)  # nobody ever writes to it
    launch = os.path.join(sandbox.tmp, "song.zra")
    env = {"HOST_DEMO_FIFO": fifo, "HOST_DEMO_LAUNCH_FILE": launch}
    demo = desktop.Program([demo_path], sandbox, env)
    programs.append(demo)
    window = desktop.wait_for_window(demo, TITLE)

    # Each answer comes; before, the first one never did, nor anything behind it.
    check(wait_line(demo, "launch-file") == 'launch-file resolved "%s"' % launch, "get_launch_file: %s" % lines(demo))
    wait_line(demo, "ready")
    got = lines(demo)
    expect = [
        "fifo rejected failed to read %s: not a regular file" % fifo,
        "zero rejected failed to read /dev/zero: not a regular file",
        "prepare-fifo rejected open failed: not a regular file",
        # Short, and without the argument.
        "large rejected invalid args for command `read_zra`: larger than 1048576 bytes",
    ]
    for line in expect:
        check(line in got, "missing console line %r in %s" % (line, got))

    # The page reads the FIFO again as the window closes; the process still ends.
    took = close_and_time(demo, window, close_path)
    check("unloading" in lines(demo), "the page's unload handler did not run")
    print("with a read_zra of a FIFO sent at unload, the process ended %.2f s after the close" % took)

    # A command that never ends is still running when the window closes: the exit waits for it
    # only so long, then ends without it.
    hung = desktop.Program([demo_path], sandbox, dict(env, HOST_DEMO_HANG="1"))
    programs.append(hung)
    window = desktop.wait_for_window(hung, TITLE)
    wait_line(hung, "hanging")
    wait_line(hung, "hang started", marker="HOSTDEMO ")
    took = close_and_time(hung, window, close_path)
    print("with a command that never ends, the process ended %.2f s after the close" % took)


if __name__ == "__main__":
    sys.exit(desktop.main(test))
