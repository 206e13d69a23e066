#!/usr/bin/env bash
# Builds the web UI and runs its unit tests once more with Debian 12's own
# Node.js 18 (the version `apt-get install nodejs` gives), so build tools that
# need a newer Node.js are caught whichever Node.js the build itself uses.
#
# usage: ui_with_debian_node18.sh <ui folder with node_modules> <node 18 folder> <temp base>
# The node 18 folder is scripts/debian_node18.sh's (fetched once, reused).
set -euo pipefail
ui_dir="$1"
node18_dir="$2"
temp_base="$3"

node18="$("$(dirname "${BASH_SOURCE[0]}")/../../../scripts/debian_node18.sh" "$node18_dir")"
mkdir -p "$temp_base"
work="$(mktemp -d "$temp_base/node18.XXXXXX")"
trap 'rm -rf "$work"' EXIT
node() { "$node18" "$@"; }

found="$(node --version)"
echo "Debian Node.js $found"

cd "$ui_dir"
node node_modules/typescript/bin/tsc --noEmit -p .
node node_modules/vite/bin/vite.js build --logLevel warn --outDir "$work/dist" --emptyOutDir
test -f "$work/dist/index.html"
node node_modules/vitest/vitest.mjs run --root "$ui_dir"
echo "UI build and unit tests pass on $found"
