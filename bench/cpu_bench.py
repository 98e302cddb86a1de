"""What the player costs while it plays and while it is paused, beside the floor program; see
cpu.sh.

Usage: cpu_bench.py <zra-player> <demo.zra> <startup_floor> <startup_floor.html> <runs>
"""

import os
import statistics
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
import desktop  # noqa: E402
import proc_stats  # noqa: E402

TITLE = "ZRA Player"
FLOOR_TITLE = "startup floor"
WINDOW_S = 10.0
# Start-up work (decoding, the first layout) is over this long after the first sound, and a
# pause's last frames this long after it.
SETTLE_S = 3.0
# A spark spray outlives a pause by design; at a low frame rate its last particles fly for
# several seconds more, so the paused figure is taken this long after the silence.
PAUSED_SETTLE_S = 10.0
HEARD_DB = -45.0
SILENT_DB = -60.0
WEB_PROCESS = "WebKitWebProces"  # as /proc shortens it
THREADS_SHOWN = 8

PLAYING_TARGET, PLAYING_FLOOR_FACTOR, PAUSED_TARGET, MEMORY_FACTOR = 30.0, 3.0, 1.0, 1.2


def container_media(path, out_folder):
    """Writes the media inside a ZRA container to a file of its own; its path."""
    with open(path, "rb") as f:
        data = f.read()
    meta, lyrics, media = struct.unpack_from("<III", data, 24)
    ext = {v: k for k, v in desktop.AUDIO_FORMATS.items()}[data[5]]
    out = os.path.join(out_folder, "media" + ext)
    with open(out, "wb") as f:
        f.write(data[48 + meta + lyrics:48 + meta + lyrics + media])
    return out


def measure(program):
    """CPU of the program's whole process tree over the next WINDOW_S seconds."""
    window = proc_stats.Window(lambda: proc_stats.session_pids(program.pid)).start(time.monotonic)
    time.sleep(WINDOW_S)
    return window.stop(time.monotonic)


def web_memory_mb(program):
    """Resident and proportional set size of the program's web processes, in MB."""
    pids = [pid for pid in proc_stats.session_pids(program.pid)
            if proc_stats.process_name(pid) == WEB_PROCESS]
    desktop.check(pids, "no web process in the program's session")
    sizes = [proc_stats.memory_kb(pid) for pid in pids]
    return sum(s[0] for s in sizes) / 1024, sum(s[1] for s in sizes) / 1024


def start(args, title, sandbox, programs, audio):
    program = desktop.Program(args, sandbox)
    programs.append(program)
    window = desktop.wait_for_window(program, title)
    desktop.wait_for("%s to sound" % args[0], lambda: audio.level_db() > HEARD_DB, timeout=60)
    time.sleep(SETTLE_S)
    return program, window


def wait_for_silence(what, audio):
    desktop.wait_for("silence after " + what, lambda: audio.level_db() < SILENT_DB, timeout=20)
    time.sleep(PAUSED_SETTLE_S)


def run_player(path, demo, sandbox, programs, audio):
    program, _ = start([path, demo], TITLE, sandbox, programs, audio)
    playing = measure(program)
    memory = web_memory_mb(program)
    players = desktop.wait_for("the window's media player on the bus",
                               lambda: desktop.media_players_of(program), timeout=30)
    desktop.media_player_call(players[0], "Pause")
    desktop.wait_for("the bus to show Paused", lambda: desktop.playback_status(players[0]) == "Paused")
    wait_for_silence("Pause", audio)
    paused = measure(program)
    program.stop()
    return playing, paused, memory


def run_floor(path, page, media, sandbox, programs, audio):
    program, window = start([path, page, media], FLOOR_TITLE, sandbox, programs, audio)
    playing = measure(program)
    memory = web_memory_mb(program)
    x, y, width, height = desktop.window_geometry(window)
    desktop.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"])
    wait_for_silence("a click", audio)
    paused = measure(program)
    program.stop()
    return playing, paused, memory


def verdict(name, value, limit, unit):
    met = value <= limit
    print("%-34s %8.2f%s <= %.2f%s  %s" % (name, value, unit, limit, unit, "PASS" if met else "FAIL"))
    return met


def bench(sandbox, programs):
    player, demo, floor, page, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
    audio = desktop.AudioServer(sandbox, programs)
    media = container_media(demo, sandbox.root)
    load_before = proc_stats.load_average()
    figures = {"player": [], "floor": []}
    for _ in range(runs):
        figures["player"].append(run_player(player, demo, sandbox, programs, audio))
        figures["floor"].append(run_floor(floor, page, media, sandbox, programs, audio))

    def median(who, pick):
        return statistics.median(pick(run) for run in figures[who])
    p_play, f_play = (median(who, lambda r: r[0].percent) for who in ("player", "floor"))
    p_pause, f_pause = (median(who, lambda r: r[1].percent) for who in ("player", "floor"))
    p_rss, f_rss = (median(who, lambda r: r[2][0]) for who in ("player", "floor"))
    p_pss, f_pss = (median(who, lambda r: r[2][1]) for who in ("player", "floor"))

    print("CPU, %% of one core over %g s, whole process tree (user + system time), median of %d"
          % (WINDOW_S, runs))
    print("load average %s before, %s after (%d cores)"
          % (load_before, proc_stats.load_average(), os.cpu_count()))
    print("%-10s %10s %12s" % ("", "player", "bare window"))
    print("%-10s %10.1f %12.1f" % ("playing", p_play, f_play))
    print("%-10s %10.1f %12.1f" % ("paused", p_pause, f_pause))
    print("web process memory while playing, MB")
    print("%-10s %10.1f %12.1f %8.2f" % ("RSS", p_rss, f_rss, p_rss / f_rss))
    print("%-10s %10.1f %12.1f %8.2f" % ("PSS", p_pss, f_pss, p_pss / f_pss))
    first_play, first_pause, _ = figures["player"][0]
    for state, window in (("playing", first_play), ("paused", first_pause)):
        print("player's busiest threads %s (first run), %% of one core" % state)
        for label, percent in window.by_thread[:THREADS_SHOWN]:
            print("  %6.1f  %s" % (percent, label))

    playing_limit = max(PLAYING_TARGET, PLAYING_FLOOR_FACTOR * f_play)
    results = [verdict("playing (30 %, or 3 x bare window)", p_play, playing_limit, " %"),
               verdict("paused", p_pause, PAUSED_TARGET, " %"),
               verdict("web process PSS / bare window's", p_pss / f_pss, MEMORY_FACTOR, "")]
    print("verdict:", "PASS" if all(results) else "FAIL")
    return all(results)


if __name__ == "__main__":
    sys.exit(desktop.main(bench))
