#!/usr/bin/env bash
# Installs what is missing, builds the player and opens it, with a container if one is given.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target zra-player
exec "$root/build/release/host/zra-player" "$@"
