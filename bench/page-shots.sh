#!/usr/bin/env bash
# Screenshots of the demo track mid-spray, in a chorus and paused, made by the page as it stands in
# page/ and by the page of an earlier commit, on fixed clocks, compared pixel by pixel.
# Usage: bench/page-shots.sh BASE_COMMIT [OUT_DIR]   (npm ci and the demo_track target first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=${1:?usage: bench/page-shots.sh BASE_COMMIT [OUT_DIR]}
out=${2:-$(mktemp -d)}
track="$root/build/release/demo/demo.zra"
[ -f "$track" ] || { echo "no $track: cmake --build build/release --target demo_track" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/base"
git -C "$root" archive "$base" page | tar -x -C "$work/base"
cmake -DZRA_DIST_DIR="$work/base-page" -P "$work/base/page/assemble.cmake"
cmake -DZRA_DIST_DIR="$work/page" -P "$root/page/assemble.cmake"
cd "$root"
node bench/page-shots.js shoot "$work/base-page" "$track" "$out/before"
node bench/page-shots.js shoot "$work/page" "$track" "$out/after"
echo "pictures in $out/before and $out/after ($(git -C "$root" rev-parse --short "$base") and page/)"
node bench/page-shots.js compare "$out/before" "$out/after"
