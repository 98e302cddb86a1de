"""A ZRB video given to the real zra-player on its command line streams through the local-file
protocol: only the video element reads the extracted media, the page never fetches it, the
server answers byte ranges of the very file the page plays, and the video's own sound is heard
on the audio server. The player runs in a network namespace of its own, where its requests can
be captured; that needs root.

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

    network = desktop.OwnNetwork(sandbox, programs)
    capture = desktop.RequestCapture(network, sandbox, programs)
    player = desktop.Program(network.command([player_path, clip]), sandbox)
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

    ports = desktop.loopback_ports(player.pid)
    check(len(ports) == 1, "loopback ports: %s" % ports)
    found = desktop.find_in_memory(player.pid, rb"http://127\.0\.0\.1:%d/([0-9a-f]{64})/" % ports[0])
    check(found, "the local-file URL base is not in the program's memory")
    url = "/%s/%s" % (found.group(1).decode(), desktop.quote_all(extracted))

    # How far the web view's media stack reads ahead, and whether it starts with a request for
    # the whole file, is its own affair; what the page asks for is the player's. Every request is
    # the video element's (WebKit marks it so), for the file that plays: a fetch of the page's
    # own would send the whole file over again beside what the element reads.
    time.sleep(3)
    audio.wait_for_tone(660)
    requests = capture.stop()
    check(requests, "no request reached the local-file server")
    for target, headers in requests:
        check(target == url, "a request for %s, not the playing file %s" % (target, url))
        check(headers.get("sec-fetch-dest") == "video",
              "a request that is not the video element's: GET %s with %s" % (target, headers))

    # Byte ranges of the very file the page plays are answered as such.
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
