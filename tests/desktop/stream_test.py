"""A ZRB video given to the real zra-player on its command line streams through the local-file
protocol: the server answers byte ranges of the extracted media, the file is never sent whole,
and the video's own sound is heard on the audio server. The player runs in a network namespace
of its own, so that what its local-file server sends can be counted; that needs root.

Usage: stream_test.py <zra-player>
"""

import os
import sys
import time

import desktop
from desktop import check

TITLE = "ZRA Player"


SKIPPED = 77


def test(sandbox, programs):
    player_path = sys.argv[1]
    audio = desktop.AudioServer(sandbox, programs)
    work = os.path.join(sandbox.root, "files")
    os.makedirs(work)
    # About 24 MB: large beside what the page needs to start, small enough to make at once.
    video = desktop.make_video(os.path.join(work, "v660.mp4"), 660, seconds=24, mbit_per_s=8)
    size = os.path.getsize(video)
    clip = desktop.forge_container(os.path.join(work, "clip.zrb"), video, {"title": "stream"})

    player = desktop.Program(desktop.in_own_network([player_path, clip]), sandbox)
    programs.append(player)
    desktop.wait_for_window(player, TITLE)
    audio.wait_for_tone(660)
    names = desktop.extracted_media(sandbox.tmp)
    check(len(names) == 1 and names[0].endswith(".mp4"), "extracted files: %s" % names)
    extracted = os.path.join(sandbox.tmp, names[0])
    with open(video, "rb") as f:
        body = f.read()
    with open(extracted, "rb") as f:
        check(f.read() == body, "the extracted file is not the container's video")

    # The video element streams the file, reading ahead as it likes (here about 1.3 times the
    # file over the run); a page that also fetched it whole would send it over at least twice.
    for moment in ("once the sound is heard", "three seconds on"):
        if moment != "once the sound is heard":
            time.sleep(3)
            audio.wait_for_tone(660, timeout=10)
        sent = desktop.network_bytes_sent(player.pid)
        check(sent < size * 7 // 4, "%s %d bytes had gone over the loopback for a %d-byte video"
              % (moment, sent, size))

    # Byte ranges of the very file the page plays are answered as such.
    ports = desktop.loopback_ports(player.pid)
    check(len(ports) == 1, "loopback ports: %s" % ports)
    found = desktop.find_in_memory(player.pid, rb"http://127\.0\.0\.1:%d/([0-9a-f]{64})/" % ports[0])
    check(found, "the local-file URL base is not in the program's memory")
    url = "/%s/%s" % (found.group(1).decode(), desktop.quote_all(extracted))
    for first, last in [(0, 99), (size // 2, size // 2 + 4095), (size - 10, size - 1)]:
        status, got = desktop.http_get_in_network_of(player.pid, ports[0], url,
                                                     {"Range": "bytes=%d-%d" % (first, last)})
        check((status, got) == (206, body[first:last + 1]),
              "bytes %d-%d: status %d, %d bytes" % (first, last, status, len(got)))


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("SKIPPED: a network namespace of the test's own needs root")
        sys.exit(SKIPPED)
    sys.exit(desktop.main(test))
