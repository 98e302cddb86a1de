"""Launch to first sound, the player beside the floor program; see startup.sh.

Usage: startup_bench.py <zra-player> <startup_floor> <startup_floor.html> <runs>
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
import desktop  # noqa: E402
import proc_stats  # noqa: E402

SOUND_DB = -40.0    # the tone plays at about -20 dB; silence reads far below
SILENCE_DB = -70.0
TARGET_RATIO = 1.15


def time_to_sound(audio, args, sandbox, programs):
    """Seconds from starting `args` to its sound in the recording (which lags by the same few
    tens of milliseconds for both programs), and the CPU seconds its processes had used by then."""
    desktop.wait_for("silence before the start", lambda: audio.level_db(0.1) < SILENCE_DB, timeout=30)
    start = time.monotonic()
    program = desktop.Program(args, sandbox)
    programs.append(program)
    try:
        while audio.level_db(0.02) < SOUND_DB:
            if not program.alive():
                raise desktop.Failure("%s ended:\n%s" % (args[0], program.stderr()))
            if time.monotonic() - start > 60:
                raise desktop.Failure("no sound from %s within 60 s:\n%s" % (args[0], program.stderr()))
            time.sleep(0.005)
        heard = time.monotonic() - start
        return heard, sum(proc_stats.cpu_seconds(proc_stats.session_pids(program.pid)).values())
    finally:
        program.stop()


def bench(sandbox, programs):
    player, floor, page, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    audio = desktop.AudioServer(sandbox, programs)
    work = os.path.join(sandbox.root, "media")
    os.makedirs(work)
    results = []
    load_before = proc_stats.load_average()
    for ext in (".wav", ".mp3"):
        media = os.path.join(work, "three-minutes" + ext)
        desktop.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
                     "-i", "sine=frequency=440:sample_rate=44100:duration=180", "-ac", "2", media],
                    timeout=300, check=True)
        container = desktop.forge_container(os.path.join(work, "three-minutes" + ext + ".zra"), media,
                                            {"title": "bench"})
        times = {"player": [], "floor": []}
        for _ in range(runs):
            times["player"].append(time_to_sound(audio, [player, container], sandbox, programs))
            times["floor"].append(time_to_sound(audio, [floor, page, media], sandbox, programs))
        results.append((ext[1:].upper(), os.path.getsize(media), times))

    print("launch to first sound, median of %d runs each, taking turns; load average %s before, "
          "%s after (%d cores)" % (runs, load_before, proc_stats.load_average(), os.cpu_count()))
    print("%-5s %6s %11s %10s %6s %16s %15s %6s" % ("media", "MB", "player (s)", "floor (s)", "ratio",
                                                    "player CPU (s)", "floor CPU (s)", "ratio"))
    ratios = []
    for name, size, times in results:
        p, f = (statistics.median(t[0] for t in times[who]) for who in ("player", "floor"))
        pc, fc = (statistics.median(t[1] for t in times[who]) for who in ("player", "floor"))
        print("%-5s %6.1f %11.3f %10.3f %6.2f %16.3f %15.3f %6.2f" % (name, size / 1e6, p, f, p / f, pc, fc,
                                                                      pc / fc))
        ratios.append((name, p / f))
    print("each run, player / floor (s):")
    for name, _, times in results:
        print("  %s  %s" % (name, "  ".join("%.2f/%.2f" % (pl[0], fl[0])
                                            for pl, fl in zip(times["player"], times["floor"]))))
    met = True
    for name, ratio in ratios:
        print("%s: launch to first sound %.2f times the floor's, target at most %.2f  %s"
              % (name, ratio, TARGET_RATIO, "PASS" if ratio <= TARGET_RATIO else "FAIL"))
        met = met and ratio <= TARGET_RATIO
    print("verdict:", "PASS" if met else "FAIL")
    return met


if __name__ == "__main__":
    sys.exit(desktop.main(bench))
