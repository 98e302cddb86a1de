#!/usr/bin/env bash
# Installs what is missing, builds the player and opens it with the container given, or with the
# demo track when none is.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"

"$root/scripts/install-deps.sh"
# Warnings stay warnings here, also in a tree that scripts/test.sh configured: a newer compiler
# may warn where ours does not.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target zra-player demo_track
if [ $# -eq 0 ]; then
  set -- "$build/demo/demo.zra"
fi
exec "$build/host/zra-player" "$@"
