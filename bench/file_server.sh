#!/usr/bin/env bash
# The local-file server on a 1 GiB file, beside curl reading the same file as a file:// URL in
# the same run: time of 100-byte and 1 MiB ranges at random offsets, throughput of the whole
# file, and the serving process's peak memory, once for the 1 GiB file and once for a 1 MiB one.
# Both readers find the file in the page cache. A bare server that only sendfiles the whole file
# shows what HTTP over loopback allows curl at best.
# Usage: bench/file_server.sh [file bytes] [ranges]   (BUILD_DIR, BENCH_DIR to override folders)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=${1:-$((1024 * 1024 * 1024))}
ranges=${2:-200}
small_size=$((1024 * 1024))
build=${BUILD_DIR:-$root/build/bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target file_server_bench >/dev/null
bench="$build/bench/file_server_bench"

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/zra-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
big="$work/zra-media-big.bin"
small="$work/zra-media-small.bin"
head -c "$size" /dev/urandom >"$big"
head -c "$small_size" /dev/urandom >"$small"

# Starts a server (one at a time) with these arguments: sets base (its URL base) and SERVER_PID.
serve() {
  coproc SERVER { exec "$bench" "$@"; }
  read -r base <&"${SERVER[0]}"
}
# Ends the server; sets peak to its peak resident memory in KiB.
stop() {
  local pid=$SERVER_PID
  peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  eval "exec ${SERVER[1]}>&- ${SERVER[0]}<&-"
  wait "$pid"
}

median_ms() { sort -n | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] * 1000 }'; }
p95_ms() { sort -n | awk '{ t[NR] = $1 } END { printf "%.3f", t[int(NR * 0.95 + 0.5)] * 1000 }'; }
mib() { awk -v r="$1" 'BEGIN { printf "%.0f", r / 1048576 }'; }

# range_times <url> <file size> <length> <count>: curl's total time of each range, one a line.
range_times() {
  local url=$1 file_size=$2 length=$3 count=$4
  shuf -i "0-$((file_size - length))" -n "$count" | while read -r at; do
    curl -sf -o /dev/null -r "$at-$((at + length - 1))" -w '%{time_total}\n' "$url"
  done
}
# whole_rate <url>: the best of three whole reads, in bytes per second.
whole_rate() {
  for _ in 1 2 3; do curl -sf -o /dev/null -w '%{speed_download}\n' "$1"; done | sort -g | tail -1
}

cat "$big" >/dev/null  # into the page cache

serve
url="$base${big#/}"
cmp -s <(curl -sf -r 4096-4195 "$url") <(tail -c +4097 "$big" | head -c 100) ||
  { echo "the served range differs from the file" >&2; exit 1; }
range_times "$url" "$size" 100 "$ranges" >"$work/http-100"
range_times "file://$big" "$size" 100 "$ranges" >"$work/file-100"
range_times "$url" "$size" $((1 << 20)) $((ranges / 4)) >"$work/http-1m"
range_times "file://$big" "$size" $((1 << 20)) $((ranges / 4)) >"$work/file-1m"
http_rate=$(whole_rate "$url")
file_rate=$(whole_rate "file://$big")
stop
big_peak=$peak
serve bare "$big"
bare_rate=$(whole_rate "$base")
stop

# The same work on a 1 MiB file: the server's peak memory should not follow the file's size.
serve
url="$base${small#/}"
range_times "$url" "$small_size" 100 "$ranges" >/dev/null
range_times "$url" "$small_size" $((1 << 20)) 1 >/dev/null
whole_rate "$url" >/dev/null
stop
small_peak=$peak

printf 'file: %d bytes in %s, %d ranges of 100 bytes and %d of 1 MiB at random offsets\n' \
  "$size" "${BENCH_DIR:-/var/tmp}" "$ranges" $((ranges / 4))
printf '%-28s %14s %14s %14s\n' "" "local-file" "file://" "bare sendfile"
printf '%-28s %14s %14s\n' "100-byte range, median ms" "$(median_ms <"$work/http-100")" "$(median_ms <"$work/file-100")"
printf '%-28s %14s %14s\n' "100-byte range, p95 ms" "$(p95_ms <"$work/http-100")" "$(p95_ms <"$work/file-100")"
printf '%-28s %14s %14s\n' "1 MiB range, median ms" "$(median_ms <"$work/http-1m")" "$(median_ms <"$work/file-1m")"
printf '%-28s %14s %14s %14s\n' "whole file, MiB/s (best of 3)" "$(mib "$http_rate")" "$(mib "$file_rate")" "$(mib "$bare_rate")"
printf '%-28s %14s\n' "server peak memory, KiB" "$big_peak (1 MiB file: $small_peak)"
awk -v h="$http_rate" -v f="$file_rate" -v m="$(median_ms <"$work/http-100")" 'BEGIN {
  printf "targets: 100-byte median <= 5 ms: %s; whole file >= half of file://: %s (%.2f)\n",
    (m <= 5 ? "met" : "NOT met"), (h >= f / 2 ? "met" : "NOT met"), h / f }'
