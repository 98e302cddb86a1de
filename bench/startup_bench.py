"""Launch to first sound, the player beside the floor program; see startup.sh.

Usage: startup_bench.py <zra-player> <startup_floor> <startup_floor.html> <runs>
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
import desktop  # noqa: E402

SOUND_DB = -40.0    # the tone plays at about -20 dB; silence reads far below
SILENCE_DB = -70.0


def time_to_sound(audio, args, sandbox, programs):
    """Seconds from starting `args` to its sound in the recording (which lags by the same few
    tens of milliseconds for both programs)."""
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
        return time.monotonic() - start
    finally:
        program.stop()


def bench(sandbox, programs):
    player, floor, page, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    audio = desktop.AudioServer(sandbox, programs)
    work = os.path.join(sandbox.root, "media")
    os.makedirs(work)
    results = []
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

    print("launch to first sound, median of %d runs each, taking turns" % runs)
    print("%-5s %10s %12s %12s %8s" % ("media", "MB", "player (s)", "floor (s)", "ratio"))
    for name, size, times in results:
        p, f = statistics.median(times["player"]), statistics.median(times["floor"])
        print("%-5s %10.1f %12.3f %12.3f %8.2f" % (name, size / 1e6, p, f, p / f))
    print("target: the player within 1.15 times the floor")


if __name__ == "__main__":
    sys.exit(desktop.main(bench))
