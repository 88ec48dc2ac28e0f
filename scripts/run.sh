#!/usr/bin/env bash
# Builds everything and starts the desktop program. Without a display (a
# server, CI) the program runs on a private Xvfb display.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/tarnel-dadu" "$@"
else
  echo "no display: running on a private Xvfb display" >&2
  exec bash "$root/scripts/with-display.sh" "$root/build/tarnel-dadu" "$@"
fi
