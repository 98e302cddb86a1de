"""Closing the window as a window manager's close button does, with the shell's demo program:
the page's unload handler runs, the command it sends finishes before the process ends, and a
page that does not answer is closed all the same.

Usage: close_test.py <shell_demo> <close_window>
"""

import subprocess
import sys

import desktop
from desktop import check

TITLE = "Shell Demo"


def console(program):
    return [l.split("SHELLTEST ", 1)[1] for l in program.stderr().splitlines() if "SHELLTEST " in l]


def wait_line(program, line, timeout=60):
    return desktop.wait_for("the console line %r" % line, lambda: line in console(program), timeout)


def close_and_wait(program, window, closer, timeout=30):
    desktop.run([closer, str(window)])
    try:
        return program.proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise desktop.Failure("the program still runs %d s after its window was asked to close" % timeout)


def test(sandbox, programs):
    demo_path, closer = sys.argv[1], sys.argv[2]

    demo = desktop.Program([demo_path], sandbox)
    programs.append(demo)
    window = desktop.wait_for_window(demo, TITLE)
    wait_line(demo, "ready")
    status = close_and_wait(demo, window, closer)
    check(status == 0, "the program ended with status %d" % status)
    check("unloading" in console(demo), "the page's unload handler did not run")
    check("shell demo: farewell finished" in demo.stderr(),
          "the command sent while unloading did not finish:\n" + demo.stderr())

    # A page that never answers: the window goes after a grace period, and so does the process.
    hung = desktop.Program([demo_path], sandbox)
    programs.append(hung)
    window = desktop.wait_for_window(hung, TITLE)
    wait_line(hung, "ready")
    second = desktop.run([demo_path, "hang"], timeout=30, env=sandbox.env)
    check(second.returncode == 0, "second launch ended with %d" % second.returncode)
    wait_line(hung, "hanging")
    status = close_and_wait(hung, window, closer)
    check(status == 0, "the program with a hung page ended with status %d" % status)
    check("unloading" not in console(hung), "a hung page ran its unload handler")


if __name__ == "__main__":
    sys.exit(desktop.main(test))
