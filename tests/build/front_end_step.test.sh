#!/usr/bin/env bash
# The front-end step of the build follows the service address it bakes in:
# a new NEXT_PUBLIC_TARNEL_API_URL rebuilds the front end and the executable
# that carries it, the same one rebuilds nothing. Each build goes as
# scripts/build.sh goes (configure, then build), on the stand-in project in
# front_end/, whose front end builds in an instant.
# Usage: front_end_step.test.sh <repository root>
set -euo pipefail
source_dir="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarnel-front-end-step-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp -r "$source_dir/tests/build/front_end" "$work/project"
project="$work/project"
build="$work/build"
carrier="$build/carrier"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# build <address or "-" for none>: configures and builds; the build's output
# is in $work/build.log.
build() {
  local -a env=(env -u NEXT_PUBLIC_TARNEL_API_URL -u NEXT_TELEMETRY_DISABLED)
  if [ "$1" != "-" ]; then env+=("NEXT_PUBLIC_TARNEL_API_URL=$1"); fi
  builds_before="$(front_end_builds)"
  "${env[@]}" cmake -S "$project" -B "$build" -G Ninja -DTARNEL_SOURCE_DIR="$source_dir" >/dev/null
  "${env[@]}" cmake --build "$build" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
}
front_end_builds() { if [ -f "$project/builds.log" ]; then wc -l <"$project/builds.log"; else echo 0; fi; }
# rebuilt_front_end: whether the last build() ran the front end's build.
rebuilt_front_end() { [ "$(front_end_builds)" != "$builds_before" ]; }
carries() { grep -c -F -- "$1" "$carrier" >/dev/null; }

build -
[ "$(front_end_builds)" = 1 ] || fail "the first build built the front end $(front_end_builds) times"
"$carrier" | grep -q -F 'content="[]"' || fail "the first build has an address: $("$carrier")"
"$carrier" | grep -q -F 'name="telemetry-disabled" content="[1]"' ||
  fail "the front end was built with telemetry on: $("$carrier")"

# A new address: the front end and the executable again, with it.
address="http://127.0.0.1:30655/"
before="$(stat -c %Y "$carrier")"
sleep 1  # a new modification time, even on a coarse clock
build "$address"
rebuilt_front_end || fail "a new address did not rebuild the front end"
carries "content=\"[$address]\"" || fail "the executable does not carry the new address: $("$carrier")"
[ "$(stat -c %Y "$carrier")" != "$before" ] || fail "the executable was not rebuilt for the new address"

# The same address: nothing is rebuilt.
linked="$(stat -c %Y "$carrier")"
sleep 1
build "$address"
if rebuilt_front_end; then fail "the same address built the front end again"; fi
[ "$(stat -c %Y "$carrier")" = "$linked" ] || fail "the same address rebuilt the executable"
if grep -q -e 'Building the front end' -e 'Linking' "$work/build.log"; then
  fail "the same address rebuilt something: $(cat "$work/build.log")"
fi

# No address any more is a change as well.
build -
rebuilt_front_end || fail "dropping the address did not rebuild the front end"
carries 'content="[]"' || fail "the executable still carries an address: $("$carrier")"

[ "$failures" = 0 ] || exit 1
echo "the front-end step follows the service address"
