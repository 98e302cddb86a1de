#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test the player.
# Safe to run again: apt and npm skip what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

build_packages=(
  build-essential cmake ninja-build pkg-config git
  libwebkit2gtk-4.1-dev libsoup-3.0-dev nlohmann-json3-dev libbrotli-dev libegl-dev
  googletest libgtest-dev libgmock-dev python3 libx11-dev
)
# WebKitGTK only recommends these, but media playback and text need them.
run_packages=(
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav gstreamer1.0-gl libgl1-mesa-dri fonts-dejavu-core
  # the page's texts are Japanese; without the web font they need a local face
  fonts-vlgothic
)
test_packages=(
  xvfb xauth dbus dbus-x11 at-spi2-core pulseaudio pulseaudio-utils sox imagemagick
  xdotool x11-utils ffmpeg chromium clang-16 libclang-rt-16-dev curl
  icoutils binutils-mingw-w64-x86-64 nodejs npm python3 time
  # the desktop tests analyse the recorded sound, and watch one program's requests on the
  # loopback in a network namespace of its own (ip brings its loopback up, tcpdump captures)
  python3-numpy iproute2 tcpdump
  # the host's core cross-built for Windows and tested under Wine
  g++-mingw-w64-x86-64-posix wine64
  # bench/browser-cpu.sh measures the plain page in a real Firefox beside Chromium
  firefox-esr
)

want=("${build_packages[@]}" "${run_packages[@]}")
[ "${1:-}" = "--with-tests" ] && want+=("${test_packages[@]}")

missing=()
for p in "${want[@]}"; do
  # Node may come from outside Debian's archive; any working node and npm will do.
  if [ "$p" = nodejs ] || [ "$p" = npm ]; then command -v "${p/js/}" >/dev/null && continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = "--with-tests" ]; then
  # Playwright and Puppeteer drive Debian's browsers; neither may download a browser of its own.
  export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PUPPETEER_SKIP_DOWNLOAD=1
  npm ci --no-audit --no-fund --loglevel=error
fi
