#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12 (run as root).
# Idempotent: packages already present are left alone, npm ci runs from the
# committed lock files only when node_modules is missing or older than the lock,
# and the model servers are built only when their cache lacks them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # toolchain and test frameworks (clang 19 only builds the libFuzzer target: older clang lacks std::expected)
  build-essential cmake ninja-build pkg-config git ca-certificates clang-19 libclang-rt-19-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # shared libraries of the three deliverables
  nlohmann-json3-dev libsqlite3-dev libcurl4-openssl-dev libssl-dev libbrotli-dev brotli
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libavfilter-dev libswresample-dev libva-dev
  libicu-dev libvulkan-dev libzip-dev libpng-dev libjpeg62-turbo-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libsecret-1-dev libayatana-appindicator3-dev
  # programs the application and its tests start
  ffmpeg xdg-utils
  # the display-adapter facts of the render log line
  pciutils
  # the font the sample project generator draws its text with
  fonts-dejavu-core
  # Chinese, Japanese and Korean glyphs for captions in those languages (the demo project's are Chinese)
  fonts-wqy-microhei
  # test-only helpers: virtual display, clock faking, browser for the web UI tests
  xvfb xauth faketime dbus-x11 chromium python3 python3-onnx python3-numpy
  # llama.cpp's gguf-py, which writes the tiny models of the tests on the real model servers
  python3-yaml
  # the model servers' Vulkan back end: its shader compiler and SPIR-V headers (libvulkan-dev above)
  glslc spirv-headers
  # a Vulkan device on the processor (lavapipe), for the tests of the servers' GPU paths
  mesa-vulkan-drivers
  # the H.264 decoder the WebKitGTK window's video element plays MP4 fixtures with
  gstreamer1.0-libav
  # speech for the voice-activity tests
  espeak-ng
  # a window manager on the virtual display, for window state tests (maximise, minimise)
  openbox
  # clicks and keys sent to the real window through XTest; a private loopback for its https stand-in
  xdotool iproute2
  # the asset store test checks script hashes with the openssl command line
  openssl
  # the diagnostics test reads the uploaded archive back with another ZIP reader than the product's
  unzip
  nodejs
  # the JavaScript parts Debian's Node.js 18 loads from /usr/share/nodejs: the UI is
  # also built and tested with it, whichever Node.js runs the build
  node-acorn node-cjs-module-lexer node-undici
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v npm >/dev/null 2>&1; then
  apt-get install -y -qq --no-install-recommends npm
fi

# npm packages, one committed lock per package folder.
for dir in "$root/quorvane_app/ui" "$root/quorvane_app/renderer-runtime" "$root/tools/npm"; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.quorvane-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$stamp"
  fi
done

# The two model servers the application starts, built once per pinned
# version into a cache outside the checkout.
"$root/scripts/model_servers.sh"
