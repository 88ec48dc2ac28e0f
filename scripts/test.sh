#!/usr/bin/env bash
# Builds everything and runs every test: C++ (CTest), front end (Vitest) and
# end to end (the real program under Xvfb).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The front end's framework sends no telemetry from any build or test here.
export NEXT_TELEMETRY_DISABLED=1
bash "$root/scripts/build.sh"
jobs="$(nproc)"
mkdir -p "$root/artifacts"
bash "$root/scripts/with-display.sh" bash -c "
  set -euo pipefail
  cd '$root'
  ctest --test-dir build --output-on-failure -j '$jobs'
  (cd web && npx vitest run)
  node --test --test-concurrency=1 e2e/
"
# The device commands built for Windows, under Wine.
bash "$root/scripts/test-windows.sh"
# The command bridge's parsers under libFuzzer, 20 seconds each.
bash "$root/scripts/fuzz.sh" 20 "$root/build/fuzz"
