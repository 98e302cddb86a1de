#!/usr/bin/env bash
# A full spark spray over a playing track in headless Chromium: main-thread time per frame of
# sparkTick (frames with more than 3,000 live particles) beside a plain reference drawing of the
# same particles, and of the frame loop's tick. The page is assembled from page/ as it stands.
# Usage: bench/sparks.sh [sprays]   (npm ci first; ZRA_CHROMIUM to use another chromium)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -DZRA_DIST_DIR="$work" -P "$root/page/assemble.cmake"
cd "$root"
node bench/sparks-bench.js "$work" "${1:-8}"
