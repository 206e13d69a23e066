#!/usr/bin/env bash
# Builds the web UI and runs its unit tests once more with Debian 12's own
# Node.js 18 (the version `apt-get install nodejs` gives), unpacked into a
# temporary folder, so build tools that need a newer Node.js are caught.
#
# usage: ui_with_debian_node18.sh <ui folder with node_modules> <deb cache folder> <temp base>
# The two .deb files are fetched once with `apt-get download` into the cache
# folder and reused; the JavaScript parts Debian's Node.js loads from
# /usr/share/nodejs come from packages scripts/setup.sh installs.
set -euo pipefail
ui_dir="$1"
cache="$2"
temp_base="$3"

for lib in acorn cjs-module-lexer undici; do
  if [ ! -d "/usr/share/nodejs/$lib" ]; then
    echo "FAIL /usr/share/nodejs/$lib is missing: run scripts/setup.sh" >&2
    exit 1
  fi
done

mkdir -p "$cache" "$temp_base"
version="$(apt-cache show libnode108 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1)"
if [ -z "$version" ]; then
  echo "FAIL apt knows no libnode108: run apt-get update" >&2
  exit 1
fi
(
  flock 9
  cd "$cache"
  for pkg in nodejs libnode108; do
    # Only Debian's own build: a newer nodejs from another source must not be taken.
    ls "${pkg}_${version//:/%3a}_"*.deb >/dev/null 2>&1 || apt-get download -q "$pkg=$version"
  done
) 9>"$cache/.lock"

work="$(mktemp -d "$temp_base/node18.XXXXXX")"
trap 'rm -rf "$work"' EXIT
for deb in "$cache"/nodejs_"${version//:/%3a}"_*.deb "$cache"/libnode108_"${version//:/%3a}"_*.deb; do
  dpkg -x "$deb" "$work/root"
done
node() { LD_LIBRARY_PATH="$work/root/usr/lib/x86_64-linux-gnu" "$work/root/usr/bin/node" "$@"; }

found="$(node --version)"
echo "Debian Node.js $found"
case "$found" in v18.*) ;; *) echo "FAIL expected Node.js 18, got $found" >&2; exit 1 ;; esac

cd "$ui_dir"
node node_modules/typescript/bin/tsc --noEmit -p .
node node_modules/vite/bin/vite.js build --logLevel warn --outDir "$work/dist" --emptyOutDir
test -f "$work/dist/index.html"
node node_modules/vitest/vitest.mjs run --root "$ui_dir"
echo "UI build and unit tests pass on $found"
