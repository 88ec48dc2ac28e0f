#!/usr/bin/env bash
# Builds the desktop program (and the front end it embeds; no test, no
# benchmark) and starts it. Without a display (a server, CI) the program runs
# on a private Xvfb display.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" tarnel-dadu
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/tarnel-dadu" "$@"
else
  echo "no display: running on a private Xvfb display" >&2
  exec bash "$root/scripts/with-display.sh" "$root/build/tarnel-dadu" "$@"
fi
