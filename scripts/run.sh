#!/usr/bin/env bash
# Installs what is missing, builds the player and opens it with the container given, or with the
# demo track when none is.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target zra-player demo_track
if [ $# -eq 0 ]; then
  set -- "$build/demo/demo.zra"
fi
exec "$build/host/zra-player" "$@"
