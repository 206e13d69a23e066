#!/usr/bin/env bash
# Sets everything up and runs the tests in two builds; ends with ctest's
# summaries and fails when either run fails.
# - build/ci: every target with AddressSanitizer and UndefinedBehaviorSanitizer
#   and the test bridge; every test, the Node.js ones on Debian 12's own
#   Node.js 18 (scripts/debian_node18.sh), whatever Node.js the machine has.
# - build/ci-product: the build type scripts/run.sh and the install build
#   (RelWithDebInfo, no sanitizers, no test bridge), so faults only the
#   optimiser shows are caught; the unit and integration tests, on the
#   machine's own Node.js.
# Both run with HOME pointed at an empty folder that must still be empty at
# the end: no test may write to the user's own folders.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="${QV_BUILD_DIR:-$root/build/ci}"
product_build="${QV_PRODUCT_BUILD_DIR:-$root/build/ci-product}"
jobs="$(nproc)"

node18="$("$root/scripts/debian_node18.sh" "$build/node18")"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_TEST_BRIDGE=ON \
  -DQV_NODE="$node18"
cmake --build "$build" --parallel "$jobs"
cmake -S "$root" -B "$product_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TEST_BRIDGE=OFF \
  -DQV_BUILD_BENCHMARKS=OFF
cmake --build "$product_build" --parallel "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
# Tests never use the user's session bus: without this, every windowed test
# program would autolaunch a bus and an accessibility bus that outlive it.
# Tests that need a bus start a private one with dbus-run-session.
export DBUS_SESSION_BUS_ADDRESS="disabled:"
export NO_AT_BRIDGE=1
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Every test makes its own home; one that forgets writes here and is named below.
watched_home="$build/user-home-watch"
rm -rf "$watched_home"
mkdir -p "$watched_home"
export HOME="$watched_home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME

status=0
echo "== $build: every test (Node.js $("$node18" --version))"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600 || status=1
echo "== $product_build: unit and integration tests (Node.js $(node --version))"
# (the UI on Debian's Node.js 18 is already tested in the first build)
ctest --test-dir "$product_build" --output-on-failure --parallel "$jobs" --timeout 600 -L '^(unit|integration)$' \
  -E '^desktop_host_ui_debian_node18$' || status=1
if [ -n "$(ls -A "$watched_home")" ]; then
  echo "FAIL tests wrote to the user's home folder:" >&2
  (cd "$watched_home" && find . -mindepth 1 -maxdepth 3 | sort | head -50) >&2
  status=1
fi
exit "$status"
