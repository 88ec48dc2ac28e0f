#!/usr/bin/env bash
# The Windows build of the device commands, cross-compiled with MinGW-w64 into
# build-windows/, and its tests run under Wine in a fresh prefix against a
# private CUPS scheduler, loopback printers and a pseudo-terminal as COM9.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install.sh"
jobs="${TARNEL_JOBS:-$(nproc)}"
out="$root/build-windows"

cmake -S "$root" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" >/dev/null
cmake --build "$out" -j "$jobs"

# The Linux side of the tests: it starts what a Windows program cannot.
host="$out/wine_test_host"
host_sources=("$root/tests/devices/wine_host/wine_test_host.cpp" "$root/tests/devices/support/private_cups.cpp"
  "$root/tests/devices/support/pty_scale.cpp" "$root/tests/devices/support/loopback.cpp")
rebuild=0
[ -x "$host" ] || rebuild=1
for source in "${host_sources[@]}" "$root"/tests/devices/support/*.h; do
  [ "$source" -nt "$host" ] && rebuild=1
done
if [ "$rebuild" = 1 ]; then
  g++ -std=c++20 -O1 -Wall -Wextra -I"$root/tests" -o "$host" "${host_sources[@]}" -lcups -pthread
fi

prefix="$(mktemp -d /tmp/tarnel-wine-XXXXXX)"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap stop_wine EXIT
# Wine's background processes keep its standard streams; they must not hold
# the caller's.
wineboot -i </dev/null >"$prefix.boot.log" 2>&1 || { cat "$prefix.boot.log"; exit 1; }
wineserver -w
rm -f "$prefix.boot.log"
wineserver -p </dev/null >/dev/null 2>&1

# A run that hangs ends here rather than holding the whole test command.
timeout --kill-after=10 600 "$host" "$prefix" wine "$out/tests/devices/windows/devices_windows_tests.exe" "$@" </dev/null
