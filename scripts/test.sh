#!/usr/bin/env bash
# Sets everything up, builds every target with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test; ends with ctest's summary.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="${QV_BUILD_DIR:-$root/build/ci}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_TEST_BRIDGE=ON
cmake --build "$build" --parallel "$(nproc)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
# Tests never use the user's session bus: without this, every windowed test
# program would autolaunch a bus and an accessibility bus that outlive it.
# Tests that need a bus start a private one with dbus-run-session.
export DBUS_SESSION_BUS_ADDRESS="disabled:"
export NO_AT_BRIDGE=1
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
exec ctest --output-on-failure --parallel "$(nproc)" --timeout 600
