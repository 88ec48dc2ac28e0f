#!/usr/bin/env bash
# Builds the libFuzzer targets of the bridge's parsers (clang, with
# AddressSanitizer) and runs each for a bounded time.
#   bash scripts/fuzz.sh [seconds per target, default 20] [build folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
mkdir -p "${2:-$root/build/fuzz}"
out="$(cd "${2:-$root/build/fuzz}" && pwd)"
cxx="$(command -v clang++-14 || command -v clang++)"

build() {  # name, sources…
  local name="$1"
  shift
  local binary="$out/$name"
  local newest
  newest="$(ls -t "$root/fuzz/$name.fuzz.cpp" "$@" "$root"/src/shell/bridge_*.h "$root/src/shell/command_request.h" "$root/src/shell/args_reader.h" "$root/src/shell/utf8.h" | head -1)"
  if [ ! -x "$binary" ] || [ "$newest" -nt "$binary" ]; then
    "$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
      -I "$root/src" "$root/fuzz/$name.fuzz.cpp" "$@" -o "$binary"
  fi
}

reader=("$root/src/shell/args_reader.cpp" "$root/src/shell/utf8.cpp")
build bridge_request "$root/src/shell/bridge_request.cpp" "${reader[@]}"
build bridge_message "$root/src/shell/bridge_message.cpp" "$root/src/shell/bridge_request.cpp" "${reader[@]}"
build args_reader "${reader[@]}"

status=0
for name in bridge_request bridge_message args_reader; do
  corpus="$out/corpus-$name"
  mkdir -p "$corpus"
  echo "fuzzing $name for ${seconds}s"
  if ! (cd "$out" && "$out/$name" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=1024 \
        -print_final_stats=0 "$corpus" "$root/fuzz/corpus/$name" >"$out/$name.log" 2>&1); then
    echo "fuzz target $name failed; the end of its log ($out/$name.log):" >&2
    tail -40 "$out/$name.log" >&2
    status=1
  else
    tail -1 "$out/$name.log"
  fi
done
exit "$status"
