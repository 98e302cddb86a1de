#!/bin/sh
# Runs a Windows program under Wine; CTest's cross-compiling emulator for the Windows build.
# - A UTF-8 locale, or Wine mangles non-ASCII arguments, environment values and file names.
# - No display: the programs are console programs, and Wine would try to start its desktop.
# - As root, without the capabilities that override file permissions, so that a read-only
#   folder is as read-only to the program as it is to a user.
set -e
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers when a prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY
wine="${ZRA_WINE:-/usr/lib/wine/wine64}"
if [ "$(id -u)" = 0 ]; then
  exec setpriv --bounding-set=-dac_override,-dac_read_search -- "$wine" "$@"
fi
exec "$wine" "$@"
