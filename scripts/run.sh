#!/usr/bin/env bash
# Sets everything up, builds the application and starts it. Without a display
# (a bare server) it starts under a virtual X server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="${QV_BUILD_DIR:-$root/build/release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCHMARKS=OFF
# The program does not depend on the renderer runtime it starts, so that is named too.
cmake --build "$build" --parallel "$(nproc)" --target quorvane_app quorvane_update_helper quorvane_core qv_renderer_runtime
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$build/bin/quorvane_app" "$@"
fi
exec "$build/bin/quorvane_app" "$@"
