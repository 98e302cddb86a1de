#!/usr/bin/env bash
# prepare_zr on a container with a 1 GiB media section, side by side with cp of the same bytes:
# wall time and peak memory (maximum resident set) of each, best of a few runs.
# Usage: bench/prepare_zr.sh [media bytes] [runs]   (BUILD_DIR, BENCH_DIR to override folders)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=${1:-$((1024 * 1024 * 1024))}
runs=${2:-3}
build=${BUILD_DIR:-$root/build/bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target prepare_zr_bench >/dev/null
bench="$build/bench/prepare_zr_bench"

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/zra-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/temp" "$work/cp"
"$bench" forge "$work/track.zra" "$work/media.mp3" "$size"

# Prints "<seconds> <peak KiB>" for one run of the command.
measure() { /usr/bin/time -f '%e %M' -o "$work/time" "$@" 2>/dev/null && cat "$work/time"; }
best() { sort -n | head -1; }

: >"$work/prep" ; : >"$work/copy"
# Each run starts with no earlier copy (its removal would be timed too) and no dirty pages.
for _ in $(seq "$runs"); do
  rm -f "$work/cp/media.mp3" "$work/temp"/zra-media-*; sync
  measure cp "$work/media.mp3" "$work/cp/media.mp3" >>"$work/copy"
  rm -f "$work/cp/media.mp3" "$work/temp"/zra-media-*; sync
  TMPDIR="$work/temp" measure "$bench" prepare "$work/track.zra" >>"$work/prep"
done
cmp -s "$work/media.mp3" "$work/temp"/zra-media-*.mp3 || { echo "extracted file differs" >&2; exit 1; }

read -r prep_s _ < <(best <"$work/prep")
read -r copy_s _ < <(best <"$work/copy")
prep_kib=$(sort -k2 -n "$work/prep" | tail -1 | cut -d' ' -f2)
copy_kib=$(sort -k2 -n "$work/copy" | tail -1 | cut -d' ' -f2)
printf 'media section: %d bytes, best of %d runs, files in %s\n' "$size" "$runs" "${BENCH_DIR:-/var/tmp}"
printf '%-12s %10s %16s\n' "" "time (s)" "peak memory (KiB)"
printf '%-12s %10s %16s\n' "prepare_zr" "$prep_s" "$prep_kib"
printf '%-12s %10s %16s\n' "cp" "$copy_s" "$copy_kib"
