#!/usr/bin/env bash
# The local-file server on a 1 GiB file, beside nginx serving the same file in the same run (as
# a web server tuned for files does it: sendfile on, tcp_nopush on) and beside curl reading it as
# a file:// URL: the time of 100-byte and 1 MiB ranges at random offsets, each series asked one
# after another on one keep-alive connection (the same offsets for every reader), throughput of
# the whole file, and the serving process's peak memory, once for the 1 GiB file and once for a
# 1 MiB one. Every reader finds the file in the page cache. A bare server that only sendfiles
# the whole file shows what HTTP over loopback allows curl at best.
# nginx is NGINX_BIN, or the one on PATH, or /usr/sbin/nginx; when there is none, its package is
# fetched with apt-get download and unpacked into the build folder (nothing is installed).
# Usage: bench/file_server.sh [file bytes] [ranges]   (BUILD_DIR, BENCH_DIR to override folders)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=${1:-$((1024 * 1024 * 1024))}
ranges=${2:-1000}
small_size=$((1024 * 1024))
mib_range=$((1024 * 1024))
build=${BUILD_DIR:-$root/build/bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target file_server_bench >/dev/null
bench="$build/bench/file_server_bench"

find_nginx() {
  local found=${NGINX_BIN:-$(command -v nginx || true)}
  [[ -z $found && -x /usr/sbin/nginx ]] && found=/usr/sbin/nginx
  if [[ -z $found ]]; then
    local unpacked="$build/nginx-package"
    if [[ ! -x $unpacked/usr/sbin/nginx ]]; then
      mkdir -p "$unpacked"
      (cd "$unpacked" && apt-get download nginx >/dev/null 2>&1 && dpkg-deb -x nginx_*.deb .) || true
    fi
    [[ -x $unpacked/usr/sbin/nginx ]] && found=$unpacked/usr/sbin/nginx
  fi
  echo "$found"
}
nginx=$(find_nginx)
[[ -n $nginx ]] || echo "nginx is missing (apt-get install nginx-light): no nginx column" >&2

work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/zra-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
big="$work/zra-media-big.bin"
small="$work/zra-media-small.bin"
head -c "$size" /dev/urandom >"$big"
head -c "$small_size" /dev/urandom >"$small"
shuf -i "0-$((size - 100))" -n "$ranges" >"$work/at-100"
shuf -i "0-$((size - mib_range))" -n "$ranges" >"$work/at-1m"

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

# nginx as the current user, from a prefix of its own, on a free loopback port, serving $work;
# one process (no master), so that its peak memory is that of the one that serves.
nginx_serve() {
  local prefix="$work/nginx" port
  mkdir -p "$prefix"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$prefix/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $prefix/nginx.pid;
error_log $prefix/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $prefix/body;
  proxy_temp_path $prefix/proxy;
  fastcgi_temp_path $prefix/fastcgi;
  uwsgi_temp_path $prefix/uwsgi;
  scgi_temp_path $prefix/scgi;
  types { }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $work;
  }
}
EOF
  "$nginx" -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/error.log" &
  NGINX_PID=$!
  nginx_base="http://127.0.0.1:$port/"
  for _ in $(seq 100); do curl -sf -o /dev/null -r 0-0 "$nginx_base${small##*/}" && return; sleep 0.05; done
  echo "nginx did not start: $(cat "$prefix/error.log")" >&2
  exit 1
}
nginx_stop() {
  peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$NGINX_PID/status")
  kill "$NGINX_PID"
  wait "$NGINX_PID" || true
}

median_ms() { sort -n | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] * 1000 }'; }
p99_ms() { sort -n | awk '{ t[NR] = $1 } END { i = int(NR * 0.99 + 0.5); if (i < 1) i = 1; printf "%.3f", t[i] * 1000 }'; }
over_20ms() { awk '$1 > 0.020 { n++ } END { printf "%d", n }'; }
mib() { awk -v r="$1" 'BEGIN { printf "%.0f", r / 1048576 }'; }

# range_times <url> <length> <offsets file>: curl's total time of each range, one a line, all
# asked one after another on one connection.
range_times() {
  local url=$1 length=$2 offsets=$3
  awk -v url="$url" -v n="$length" '{
      if (NR > 1) print "next"
      printf "url = \"%s\"\nrange = %d-%d\noutput = /dev/null\nsilent\nfail\nwrite-out = \"%%{time_total}\\n\"\n",
        url, $1, $1 + n - 1 }' "$offsets" >"$work/curl.cfg"
  curl -K "$work/curl.cfg"
}
# whole_rate <url>: the best of three whole reads, in bytes per second.
whole_rate() {
  for _ in 1 2 3; do curl -sf -o /dev/null -w '%{speed_download}\n' "$1"; done | sort -g | tail -1
}
# measure <name> <url of the big file>...: the range series and the whole-file rate of each,
# taken in turns (each series in five parts), so that a change in the machine's load falls on
# every reader alike.
measure() {
  local names=() urls=() i part
  while (($#)); do names+=("$1") urls+=("$2"); shift 2; done
  split -n l/5 "$work/at-100" "$work/part-100-"
  split -n l/5 "$work/at-1m" "$work/part-1m-"
  for part in a b c d e; do
    for i in "${!names[@]}"; do
      range_times "${urls[i]}" 100 "$work/part-100-a$part" >>"$work/${names[i]}-100"
      range_times "${urls[i]}" "$mib_range" "$work/part-1m-a$part" >>"$work/${names[i]}-1m"
    done
  done
  for part in 1 2 3; do
    for i in "${!names[@]}"; do
      curl -sf -o /dev/null -w '%{speed_download}\n' "${urls[i]}" >>"$work/${names[i]}-rates"
    done
  done
  for i in "${!names[@]}"; do sort -g "$work/${names[i]}-rates" | tail -1 >"$work/${names[i]}-rate"; done
}
# The same work on the 1 MiB file: the server's peak memory should not follow the file's size.
small_work() {
  range_times "$1" 100 <(shuf -i "0-$((small_size - 100))" -n "$ranges") >/dev/null
  range_times "$1" "$mib_range" <(echo 0) >/dev/null
  whole_rate "$1" >/dev/null
}

cat "$big" >/dev/null  # into the page cache

serve
url="$base${big#/}"
cmp -s <(curl -sf -r 4096-4195 "$url") <(tail -c +4097 "$big" | head -c 100) ||
  { echo "the served range differs from the file" >&2; exit 1; }
readers=(http "$url" file "file://$big")
if [[ -n $nginx ]]; then
  nginx_serve
  cmp -s <(curl -sf -r 4096-4195 "$nginx_base${big##*/}") <(tail -c +4097 "$big" | head -c 100) ||
    { echo "nginx's range differs from the file" >&2; exit 1; }
  readers+=(nginx "$nginx_base${big##*/}")
fi
measure "${readers[@]}"
stop
echo "$peak" >"$work/http-peak"
if [[ -n $nginx ]]; then
  nginx_stop
  echo "$peak" >"$work/nginx-peak"
fi

serve
small_work "$base${small#/}"
stop
echo "$peak" >"$work/http-small-peak"
if [[ -n $nginx ]]; then
  nginx_serve
  small_work "$nginx_base${small##*/}"
  nginx_stop
  echo "$peak" >"$work/nginx-small-peak"
fi

serve bare "$big"
bare_rate=$(whole_rate "$base")
stop

# figure <label> <local-file> <nginx or empty> <file://> <lower is better: 1, or 0> [extra]
verdicts=0 unmet=0
figure() {
  local label=$1 ours=$2 theirs=$3 file=$4 lower=$5 extra=${6:-} verdict=""
  if [[ -n $theirs ]]; then
    verdict=$(awk -v o="$ours" -v t="$theirs" -v lower="$lower" 'BEGIN {
      if (t == 0) r = (o == 0 ? 1 : 99); else r = lower ? o / t : (o == 0 ? 99 : t / o);
      printf "%s (%.2fx)", (r <= 1.2 ? "met" : "NOT met"), r }')
    verdicts=$((verdicts + 1))
    [[ $verdict == met* ]] || unmet=$((unmet + 1))
  fi
  printf '%-32s %12s %12s %12s %14s  %s\n' "$label" "$ours" "${theirs:--}" "$file" "$extra" "$verdict"
}
of() { local suffix=$2; "$1" <"$work/$3-$suffix"; }
col() { [[ -n $nginx ]] && of "$1" "$2" nginx || true; }

printf 'file: %d bytes in %s; %d ranges of 100 bytes and %d of 1 MiB at random offsets, each\n' \
  "$size" "${BENCH_DIR:-/var/tmp}" "$ranges" "$ranges"
printf 'series on one keep-alive connection, the readers in turns; nginx: %s\n' "${nginx:-missing}"
printf '%-32s %12s %12s %12s %14s  %s\n' "" "local-file" "nginx" "file://" "bare sendfile" "within 1.2x nginx"
figure "100-byte range, median ms" "$(of median_ms 100 http)" "$(col median_ms 100)" "$(of median_ms 100 file)" 1
figure "100-byte range, p99 ms" "$(of p99_ms 100 http)" "$(col p99_ms 100)" "$(of p99_ms 100 file)" 1
figure "1 MiB range, median ms" "$(of median_ms 1m http)" "$(col median_ms 1m)" "$(of median_ms 1m file)" 1
figure "1 MiB range, p99 ms" "$(of p99_ms 1m http)" "$(col p99_ms 1m)" "$(of p99_ms 1m file)" 1
printf '%-32s %12s %12s %12s\n' "1 MiB ranges over 20 ms" "$(of over_20ms 1m http)" "$(col over_20ms 1m)" \
  "$(of over_20ms 1m file)"
http_rate=$(cat "$work/http-rate") file_rate=$(cat "$work/file-rate")
figure "whole file, MiB/s (best of 3)" "$(mib "$http_rate")" \
  "$([[ -n $nginx ]] && mib "$(cat "$work/nginx-rate")" || true)" "$(mib "$file_rate")" 0 "$(mib "$bare_rate")"
figure "peak memory, KiB (the big file)" "$(cat "$work/http-peak")" \
  "$([[ -n $nginx ]] && cat "$work/nginx-peak" || true)" "" 1
figure "peak memory, KiB (1 MiB file)" "$(cat "$work/http-small-peak")" \
  "$([[ -n $nginx ]] && cat "$work/nginx-small-peak" || true)" "" 1
awk -v h="$http_rate" -v f="$file_rate" -v m="$(of median_ms 100 http)" -v n="$verdicts" -v u="$unmet" 'BEGIN {
  printf "targets: 100-byte median <= 5 ms: %s; whole file >= half of file://: %s (%.2f)", \
    (m <= 5 ? "met" : "NOT met"), (h >= f / 2 ? "met" : "NOT met"), h / f
  if (n) printf "; every figure within 1.2x nginx: %s (%d of %d)", (u ? "NOT met" : "met"), n - u, n
  printf "\n" }'
