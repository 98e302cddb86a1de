#!/usr/bin/env bash
# The local-file server under floods from one local process that does not know the secret, each
# of its connections opened again as soon as the server ends it: how long a client with the
# secret waits for a 100-byte range on a fresh connection (median and worst of the probes), for
# this tree's server and for another revision's (BASE, default main), built from git and run in
# turns in the same run. The floods:
#   silent   connections that never send, 2000 of them;
#   drip     300 that send one "G" every 0.9 s and never end the head;
#   stream   300 that send "GET /x HTTP/1.1\r\nX: " and then one byte at a time, as fast as the
#            sockets take them, and again at 1 KB/s each;
# and, with the server's descriptor limit lowered to 60 (prlimit), 300 silent or dripping
# connections, where it also prints the descriptors the server holds. Beside each, the server's
# share of a core while the probes run, and how many connections the flood opened. Target:
# the client with the secret answered within 2 s under every flood. Latency, not CPU, is the
# point, so a loaded machine changes the figures little; its load is printed.
# Usage: bench/file_server_flood.sh [probes]   (BASE, BUILD_DIR, BENCH_DIR to override)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
probes=${1:-5}
base_rev=${BASE:-main}
build=${BUILD_DIR:-$root/build/bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target file_server_bench file_server_flood >/dev/null
ours="$build/bench/file_server_bench"
flooder="$build/bench/file_server_flood"
base_commit=$(git -C "$root" rev-parse --short "$base_rev")
base_build=$("$root/bench/build-revision.sh" "$base_rev" "$build" file_server_bench)
theirs="$base_build/bench/file_server_bench"

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/zra-flood-XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c 4096 /dev/urandom >"$work/zra-media-probe.bin"
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# run <server> <name> <shape> <count> <bytes per second or 0> <descriptor limit or 0>: one row's
# figures for one server, into $work/<name>-*.
run() {
  local server=$1 name=$2 shape=$3 count=$4 rate=$5 nofile=$6 base port spid fpid to_flood t0 t1 c0 c1
  local rate_arg=()
  ((rate)) && rate_arg=("$rate")
  coproc SERVER { exec "$server"; }
  spid=$SERVER_PID
  read -r base <&"${SERVER[0]}"
  if ((nofile)); then prlimit --pid "$spid" --nofile="$nofile:$nofile"; fi
  port=${base#http://127.0.0.1:}
  port=${port%%/*}
  rm -f "$work/flood-in"
  mkfifo "$work/flood-in"
  "$flooder" flood "$port" "$shape" "$count" "${rate_arg[@]}" <"$work/flood-in" >"$work/flood-out" &
  fpid=$!
  exec {to_flood}>"$work/flood-in"  # the flooder ends when this closes
  until grep -q '^ready' "$work/flood-out"; do sleep 0.1; done
  sleep 2  # the flood in full swing
  c0=$(cpu_ticks "$spid") t0=$(date +%s.%N)
  "$flooder" probe "$base${work#/}/zra-media-probe.bin" "$probes" >"$work/$name-latency"
  c1=$(cpu_ticks "$spid") t1=$(date +%s.%N)
  ls "/proc/$spid/fd" | wc -l >"$work/$name-fds"
  awk -v c="$((c1 - c0))" -v t0="$t0" -v t1="$t1" -v hz="$ticks" \
    'BEGIN { printf "%.0f\n", 100 * c / hz / (t1 - t0) }' >"$work/$name-cpu"
  exec {to_flood}>&-
  wait "$fpid" || true
  awk '/^opened/ { print $2 }' "$work/flood-out" >"$work/$name-opened"
  eval "exec ${SERVER[1]}>&- ${SERVER[0]}<&-"
  wait "$spid" || true
}

# p50/max of a latency file in seconds; a probe that got no answer within 60 s counts as 60.
p50() { sed 's/timeout/60/' "$1" | sort -g | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] }'; }
worst() { sed 's/timeout/60/' "$1" | sort -g | tail -1 | awk '{ printf "%.3f", $1 }'; }

rows=(
  "silent, 2000 connections|silent|2000|0|0"
  "drip (G every 0.9 s), 300|drip|300|0|0"
  "stream (as fast as it goes), 300|stream|300|0|0"
  "stream (1 KB/s each), 300|stream|300|1000|0"
  "silent, 300, server limit 60|silent|300|0|60"
  "drip, 300, server limit 60|drip|300|0|60"
)
load=$(cut -d' ' -f1-3 /proc/loadavg)
for i in "${!rows[@]}"; do
  IFS='|' read -r _ shape count rate nofile <<<"${rows[i]}"
  run "$theirs" "base-$i" "$shape" "$count" "$rate" "$nofile"
  run "$ours" "ours-$i" "$shape" "$count" "$rate" "$nofile"
done

printf 'a 100-byte range on a fresh connection under each flood, %d probes 0.5 s apart; seconds\n' "$probes"
printf 'base: %s (%s); this: the working tree; load average before %s, after %s\n' \
  "$base_rev" "$base_commit" "$load" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %9s %9s %9s %9s  %-8s %11s %11s %13s\n' "flood" "base p50" "base max" "this p50" "this max" \
  "<= 2 s" "fds b/this" "cpu% b/this" "opened b/this"
unmet=0
for i in "${!rows[@]}"; do
  IFS='|' read -r label _ _ _ nofile <<<"${rows[i]}"
  verdict=$(awk -v m="$(worst "$work/ours-$i-latency")" 'BEGIN { print (m <= 2 ? "met" : "NOT met") }')
  [[ $verdict == met ]] || unmet=$((unmet + 1))
  fds=-
  ((nofile)) && fds="$(cat "$work/base-$i-fds")/$(cat "$work/ours-$i-fds")"
  printf '%-34s %9s %9s %9s %9s  %-8s %11s %11s %13s\n' "$label" \
    "$(p50 "$work/base-$i-latency")" "$(worst "$work/base-$i-latency")" \
    "$(p50 "$work/ours-$i-latency")" "$(worst "$work/ours-$i-latency")" "$verdict" "$fds" \
    "$(cat "$work/base-$i-cpu")/$(cat "$work/ours-$i-cpu")" \
    "$(cat "$work/base-$i-opened")/$(cat "$work/ours-$i-opened")"
done
printf 'target (answered within 2 s under every flood): %s\n' "$( ((unmet)) && echo "NOT met ($unmet)" || echo met)"
