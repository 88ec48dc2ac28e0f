#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, and the
# front end's npm packages. Quick when everything is already there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libbrotli-dev nlohmann-json3-dev libcups2-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  cups cups-client cups-daemon
  stress-ng
  xvfb xauth openbox x11-utils xdotool wmctrl imagemagick poppler-utils libpoppler-cpp-dev
  fonts-dejavu-core
  nodejs chromium
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev googletest wine wine64
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# npm comes with the nodejs package on machines that carry a newer Node.js.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The scheduler that the cups package starts is not used: tests run their own.
if [ -d "$root/web" ]; then
  cd "$root/web"
  stamp=node_modules/.install-stamp
  if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
    npm ci --no-audit --no-fund
    touch "$stamp"
  fi
fi
