#!/usr/bin/env bash
# The player's next track under floods of its local-file server from one local process that
# does not know the secret (the shapes of file_server_flood.sh, and with the player's descriptor
# limit lowered to 90 by prlimit): seconds from a second start to its track sounding, for this
# tree's player and another revision's (BASE, default main), built from git, in one run under
# Xvfb with a private session bus and audio server. Target: within 2 s under every flood.
# Usage: bench/player_flood.sh [trials]   (BASE, BUILD_DIR to override)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
trials=${1:-3}
base_rev=${BASE:-main}
build=${BUILD_DIR:-$root/build/bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target zra-player file_server_flood >/dev/null
base_build=$("$root/bench/build-revision.sh" "$base_rev" "$build" zra-player)
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/python3 \
  "$root/bench/player_flood.py" "$build/bench/file_server_flood" "$trials" \
  "base=$base_build/host/zra-player" "this=$build/host/zra-player" \
  2> >(grep -v -e dbus-daemon -e SpiRegistry >&2)
