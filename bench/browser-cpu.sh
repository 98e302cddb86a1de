#!/usr/bin/env bash
# What the plain page (dist/index.html, no desktop program) costs in a real browser window while it
# plays the demo track and while it is paused, Chromium beside Firefox: CPU of each browser's whole
# process tree over 10 s, its busiest processes and threads, the same browser on a blank tab as the
# yardstick, and the page's own processes while paused against the player's target.
# Under Xvfb (no GPU) with a private session bus and audio server, so the sound really plays.
# Usage: bench/browser-cpu.sh [runs]   (npm ci, scripts/install-deps.sh --with-tests and the
# demo_track target first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
track="$root/build/release/demo/demo.zra"
[ -f "$track" ] || { echo "no $track: cmake --build build/release --target demo_track" >&2; exit 1; }
for browser in /usr/bin/chromium /usr/bin/firefox-esr; do
  [ -x "$browser" ] || { echo "no $browser: scripts/install-deps.sh --with-tests" >&2; exit 1; }
done
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/python3 \
  "$root/bench/browser_cpu.py" "$root/dist/index.html" "$track" "${1:-1}" \
  2> >(grep -v -e dbus-daemon -e SpiRegistry >&2)
