#!/usr/bin/env bash
# What the player costs while it plays the demo track and while it is paused (through the media
# session, as a media key pauses it), beside the floor program (a bare WebKitGTK window playing
# the same sound with Web Audio, paused by a click): CPU of the whole process tree over 10 s,
# the web process's memory, the busiest threads, and the verdict against the targets. Under
# Xvfb (software OpenGL) with a private session bus and audio server.
# Usage: bench/cpu.sh [runs]   (BUILD_DIR to override the build folder; medians of the runs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target zra-player demo_track startup_floor >/dev/null
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/python3 \
  "$root/bench/cpu_bench.py" "$build/host/zra-player" "$build/demo/demo.zra" \
  "$build/bench/startup_floor" "$root/bench/startup_floor.html" "${1:-1}" \
  2> >(grep -v -e dbus-daemon -e SpiRegistry >&2)
