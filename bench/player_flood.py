"""The player's next track under floods of its local-file server; see player_flood.sh.

Usage: player_flood.py <flooder> <trials> <name>=<zra-player>...
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
import desktop  # noqa: E402

TITLE = "ZRA Player"
TONES = (440, 660, 880)
TARGET_S = 2.0
TIMEOUT_S = 40.0
# (label, flood shape or None, connections, bytes a second, descriptor limit of the player);
# the lowered limits come last, as the player keeps them.
ROWS = [
    ("no flood", None, 0, 0, 0),
    ("silent, 2000 connections", "silent", 2000, 0, 0),
    ("drip (G every 0.9 s), 300", "drip", 300, 0, 0),
    ("stream (as fast as it goes), 300", "stream", 300, 0, 0),
    ("stream (1 KB/s each), 300", "stream", 300, 1000, 0),
    ("silent, 300, player limit 90", "silent", 300, 0, 90),
    ("drip, 300, player limit 90", "drip", 300, 0, 90),
]


def sounds(audio, freq):
    return audio.level_db(0.1) > -50 and abs(audio.pitch(0.1) - freq) < 15


def next_track(player_path, sandbox, audio, container, freq, timeout=TIMEOUT_S):
    """Seconds from a second start with `container` to its tone being what sounds, or None."""
    start = time.monotonic()
    done = desktop.run([player_path, container], timeout=30, env=sandbox.env)
    desktop.check(done.returncode == 0, "second start ended with %d: %s" % (done.returncode, done.stderr))
    while not sounds(audio, freq):
        if time.monotonic() - start > timeout:
            return None
        time.sleep(0.02)
    return time.monotonic() - start


def flood(flooder, port, shape, count, rate):
    args = [flooder, "flood", str(port), shape, str(count)] + ([str(rate)] if rate else [])
    process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    desktop.check(process.stdout.readline().strip() == "ready", "the flood did not start")
    return process


def bench(sandbox, programs):
    flooder, trials = sys.argv[1], int(sys.argv[2])
    players = [arg.split("=", 1) for arg in sys.argv[3:]]
    audio = desktop.AudioServer(sandbox, programs)
    work = os.path.join(sandbox.root, "files")
    os.makedirs(work)
    containers = {}
    for freq in TONES:
        tone = desktop.make_tone(os.path.join(work, "t%d.wav" % freq), freq, seconds=60)
        containers[freq] = desktop.forge_container(os.path.join(work, "t%d.zra" % freq), tone, {"title": str(freq)})
    results = {}  # (row, name) -> seconds of each trial (None: not within 60 s)
    for name, player_path in players:
        player = desktop.Program([player_path, containers[TONES[0]]], sandbox)
        programs.append(player)
        desktop.wait_for_window(player, TITLE)
        audio.wait_for_tone(TONES[0])
        playing, failed = TONES[0], None
        port = desktop.loopback_ports(player.pid)[0]
        for label, shape, count, rate, nofile in ROWS:
            if nofile:
                desktop.run(["prlimit", "--pid", str(player.pid), "--nofile=%d:%d" % (nofile, nofile)])
            flooding = flood(flooder, port, shape, count, rate) if shape else None
            try:
                if flooding:
                    time.sleep(2)  # the flood in full swing
                times = []
                for _ in range(trials):
                    # A track that did not sound in time may still come: the next differs from it
                    # as well as from the one that plays.
                    freq = next(f for f in TONES if f not in (playing, failed))
                    times.append(next_track(player_path, sandbox, audio, containers[freq], freq))
                    if times[-1] is None:
                        failed = freq
                    else:
                        playing, failed = freq, None
                results[(label, name)] = times
            finally:
                if flooding:
                    flooding.stdin.close()
                    flooding.wait(timeout=30)
        player.stop()
        desktop.wait_for("the player to go", lambda: not desktop.visible_windows(TITLE), timeout=30)

    def show(times):
        got = [t for t in times if t is not None]
        worst = max(got) if len(got) == len(times) else None
        median = statistics.median(t if t is not None else TIMEOUT_S for t in times)
        return "%9.2f %9s" % (median, "%.2f" % worst if worst is not None else ">%.0f" % TIMEOUT_S)

    print("a second start's track sounding under each flood of the player's local-file server, "
          "%d trials; seconds" % trials)
    print("(a flood's first trial needs a new connection; later ones may reuse one the web view kept, "
          "so the max is the telling figure)")
    print("%-34s" % "flood" + "".join(" %9s %9s" % (name + " p50", name + " max") for name, _ in players)
          + "  %s within %.0f s" % (players[-1][0], TARGET_S))
    unmet = 0
    for label, *_ in ROWS:
        line = "%-34s" % label + "".join(" " + show(results[(label, name)]) for name, _ in players)
        last = results[(label, players[-1][0])]
        met = all(t is not None and t <= TARGET_S for t in last)
        unmet += not met
        print(line + "  " + ("met" if met else "NOT met"))
    print("target (%s: the next track within %.0f s under every flood): %s"
          % (players[-1][0], TARGET_S, "met" if not unmet else "NOT met (%d)" % unmet))
    return not unmet


if __name__ == "__main__":
    sys.exit(desktop.main(bench))
