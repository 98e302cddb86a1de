#!/usr/bin/env bash
# read_zra of a large file through the real window: the peak memory (maximum resident set) of the
# program's own process, which holds the host's copy and WebKit's copy on its way to the page,
# beside the same program reading a 1-byte file.
# Usage: bench/read_zra_memory.sh [file bytes]   (BUILD_DIR, BENCH_DIR to override folders)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=${1:-$((256 * 1024 * 1024))}
build=${BUILD_DIR:-$root/build/release}

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target host_commands_demo >/dev/null
demo="$build/tests/desktop/host_commands_demo"

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/zra-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c "$size" /dev/urandom >"$work/large.zra"
head -c 1 /dev/urandom >"$work/tiny.zra"

# Prints the peak resident KiB of one run that reads $1.
peak() {
  HOST_DEMO_LARGE="$1" HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    dbus-run-session -- xvfb-run -a bash -c '
      "$0" >"$1" 2>&1 & pid=$!
      for _ in $(seq 1200); do grep -q "HOSTTEST large-read" "$1" && break; sleep 0.1; done
      grep -q "HOSTTEST large-read" "$1" || { echo "no answer; see $1" >&2; kill $pid; exit 1; }
      awk "/VmHWM/ {print \$2}" /proc/$pid/status
      kill $pid; wait $pid 2>/dev/null || true' "$demo" "$work/log.txt" 2>/dev/null | tail -n 1
}

base=$(peak "$work/tiny.zra")
large=$(peak "$work/large.zra")
printf 'read_zra of %d bytes through the window, files in %s\n' "$size" "${BENCH_DIR:-/var/tmp}"
printf '%-22s %12s\n' "" "peak (KiB)"
printf '%-22s %12s\n' "a 1-byte file" "$base"
printf '%-22s %12s\n' "the large file" "$large"
awk -v b="$base" -v l="$large" -v s="$size" \
  'BEGIN { printf "%-22s %12d  (%.2f times the file)\n", "difference", l - b, (l - b) * 1024 / s }'
