#!/usr/bin/env bash
# Canvas calls and document changes per frame while the demo track plays, and what a second and a half of
# pause costs, for the page in page/ and, given a commit, for that commit's page beside it.
# Usage: bench/page-work.sh [BASE_COMMIT]   (npm ci and the demo_track target first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
track="$root/build/release/demo/demo.zra"
[ -f "$track" ] || { echo "no $track: cmake --build build/release --target demo_track" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pages=()
if [ $# -gt 0 ]; then
  mkdir -p "$work/base"
  git -C "$root" archive "$1" page | tar -x -C "$work/base"
  cmake -DZRA_DIST_DIR="$work/base-page" -P "$work/base/page/assemble.cmake"
  pages+=("$(git -C "$root" rev-parse --short "$1")" "$work/base-page")
fi
cmake -DZRA_DIST_DIR="$work/page" -P "$root/page/assemble.cmake"
pages+=(page/ "$work/page")
cd "$root"
node bench/page-work.js "$track" "${pages[@]}"
