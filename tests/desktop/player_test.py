"""The real zra-player under Xvfb with a session bus: window, page, single instance and the
local-file server as a user's machine meets them.

Usage: player_test.py <zra-player> <screenshot folder>
"""

import os
import re
import sys
import time

import desktop
from desktop import check

TITLE = "ZRA Player"
BACKGROUND = "#0A0C12"


def test(sandbox, programs):
    player_path, shots = sys.argv[1], sys.argv[2]
    os.makedirs(shots, exist_ok=True)
    player = desktop.Program([player_path], sandbox)
    programs.append(player)

    window = desktop.wait_for_window(player, TITLE)
    x, y, width, height = desktop.window_geometry(window)
    check((width, height) == (1100, 720), "client area is %dx%d, not 1100x720" % (width, height))
    check(desktop.min_size_hint(window) == (720, 480),
          "minimum-size hint is %s, not 720x480" % (desktop.min_size_hint(window),))

    # The embedded page is shown: most of the window is the page's background (an empty web
    # view would be white).
    shot = os.path.join(shots, "player.png")
    def page_shown():
        best = desktop.dominant_colour((x, y, width, height), shot)
        return best if best and best[1] == BACKGROUND and best[0] * 2 > best[2] else None
    desktop.wait_for("the page's background %s to fill the window (see %s)" % (BACKGROUND, shot),
                     page_shown, timeout=30, step=0.5)

    # A second start hands over its arguments and ends with status 0, opening no window.
    second = desktop.run([player_path, os.path.join(sandbox.tmp, "other.zra")], timeout=30,
                         env=sandbox.env)
    check(second.returncode == 0, "second start ended with %d: %s" % (second.returncode, second.stderr))
    time.sleep(1)
    windows = desktop.visible_windows(TITLE)
    check(windows == [window], "after a second start the windows are %s" % windows)
    check(player.alive(), "the first instance ended after the second start")

    # The local-file server: find it, then try it without and with the secret.
    ports = desktop.wait_for("a loopback listening port", lambda: desktop.loopback_ports(player.pid))
    check(len(ports) == 1, "expected one loopback port, found %s" % ports)
    port = ports[0]
    inside = os.path.join(sandbox.tmp, "zra-media-1.mp3")
    outside = os.path.join(sandbox.tmp, "song.mp3")
    folder = os.path.join(sandbox.tmp, "zra-media-folder")
    os.makedirs(folder)
    for path, text in [(inside, b"in scope"), (outside, b"out of scope"),
                       (os.path.join(folder, "inner.mp3"), b"in a folder")]:
        with open(path, "wb") as f:
            f.write(text)

    status, body = desktop.http_get(port, "/" + desktop.quote_all(inside))
    check(status == 403 and b"scope" not in body, "without the secret: %d %r" % (status, body))

    # The secret lives only in the program (and in the page's bridge); read it from its memory.
    found = desktop.find_in_memory(player.pid, rb"http://127\.0\.0\.1:%d/([0-9a-f]{64})/" % port)
    check(found, "the local-file URL base is not in the program's memory")
    secret = found.group(1).decode()

    status, body = desktop.http_get(port, "/%s/%s" % (secret, desktop.quote_all(inside)))
    check((status, body) == (200, b"in scope"), "inside the scope: %d %r" % (status, body))
    status, body = desktop.http_get(port, "/%s/%s" % (secret, desktop.quote_all(inside)),
                                    headers={"Range": "bytes=3-7"})
    check((status, body) == (206, b"scope"), "a byte range: %d %r" % (status, body))
    status, body = desktop.http_get(port, "/%s/%s" % (secret, desktop.quote_all(inside)),
                                    headers={"Range": "bytes=3-999"})
    check((status, body) == (206, b"scope"), "a range past the end: %d %r" % (status, body))
    status, body = desktop.http_get(port, "/%s/%s" % (secret, desktop.quote_all(inside)),
                                    headers={"Range": "bytes=" + ",".join(["0-"] * 50)})
    check((status, body) == (200, b"in scope"), "many ranges: %d %r" % (status, body))
    # A link named like a media file, and (when the test may give files away) another user's
    # file, are refused like a file outside the scope.
    refused = [outside, os.path.join(folder, "inner.mp3"), "/etc/passwd",
               os.path.join(sandbox.tmp, "zra-media-link.mp3")]
    os.symlink(outside, refused[-1])
    if os.geteuid() == 0:
        refused.append(os.path.join(sandbox.tmp, "zra-media-theirs.mp3"))
        with open(refused[-1], "wb") as f:
            f.write(b"their scope")
        os.chown(refused[-1], 65534, 65534)
    for path in refused:
        status, body = desktop.http_get(port, "/%s/%s" % (secret, desktop.quote_all(path)))
        check(status == 403 and b"scope" not in body and b"root" not in body,
              "outside the scope (%s): %d %r" % (path, status, body))
    status, _ = desktop.http_get(port, "/%s/%s" % (secret, desktop.quote_all(inside)),
                                 host="localhost:%d" % port)
    check(status == 403, "another Host header: %d" % status)


if __name__ == "__main__":
    sys.exit(desktop.main(test))
