#!/usr/bin/env bash
# Launch to first sound: zra-player started with a 3-minute WAV and a 3-minute MP3 container,
# side by side with a floor program (a bare WebKitGTK window whose page fetches the same media
# from a file, decodes it with Web Audio and plays it), runs taking turns, under Xvfb with a
# private session bus and audio server. Prints the medians (wall time, and the CPU time used by
# then), the player's ratios to the floor and the verdict against the target (1.15).
# Usage: bench/startup.sh [runs]   (BUILD_DIR to override the build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
build=${BUILD_DIR:-$root/build/bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target zra-player startup_floor >/dev/null
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/python3 \
  "$root/bench/startup_bench.py" "$build/host/zra-player" "$build/bench/startup_floor" \
  "$root/bench/startup_floor.html" "$runs" 2> >(grep -v -e dbus-daemon -e SpiRegistry >&2)
