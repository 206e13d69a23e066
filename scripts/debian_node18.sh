#!/usr/bin/env bash
# Prints the path of a `node` that runs Debian 12's own Node.js 18 (what
# `apt-get install nodejs` gives on Debian 12), whatever Node.js this machine
# has installed, so the build and the tests can be run with it.
#
# usage: debian_node18.sh <folder>
# Where the machine's nodejs package is Debian's, that is its node. Otherwise
# Debian's nodejs and libnode108 packages are fetched once with
# `apt-get download` into <folder>, unpacked there (nothing is installed) and
# started through <folder>/bin/node, which points the loader at the unpacked
# library. The JavaScript parts Debian's Node.js loads from /usr/share/nodejs
# come from packages scripts/setup.sh installs.
set -euo pipefail
folder="${1:?usage: debian_node18.sh <folder>}"

for lib in acorn cjs-module-lexer undici; do
  if [ ! -d "/usr/share/nodejs/$lib" ]; then
    echo "FAIL /usr/share/nodejs/$lib is missing: run scripts/setup.sh" >&2
    exit 1
  fi
done

version="$(apt-cache show libnode108 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1)"
if [ -z "$version" ]; then
  echo "FAIL apt knows no libnode108: run apt-get update" >&2
  exit 1
fi
installed="$(dpkg-query -W -f='${Version}' nodejs 2>/dev/null || true)"
if [ "$installed" = "$version" ] && [ -x /usr/bin/node ]; then
  echo /usr/bin/node
  exit 0
fi

mkdir -p "$folder"
folder="$(cd "$folder" && pwd)"
(
  flock 9
  stamp="$folder/root/.debian-version"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$version" ]; then
    rm -rf "${folder:?}/root" "${folder:?}/bin"
    for pkg in nodejs libnode108; do
      # Only Debian's own build: a newer nodejs from another source must not be taken.
      ls "$folder/${pkg}_${version//:/%3a}_"*.deb >/dev/null 2>&1 ||
        (cd "$folder" && apt-get download -q "$pkg=$version" >&2)
      dpkg -x "$folder/${pkg}_${version//:/%3a}_"*.deb "$folder/root"
    done
    libdir="$(dirname "$(ls "$folder"/root/usr/lib/*/libnode.so.108)")"
    mkdir -p "$folder/bin"
    cat >"$folder/bin/node" <<EOF
#!/bin/sh
LD_LIBRARY_PATH="$libdir\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}" exec "$folder/root/usr/bin/node" "\$@"
EOF
    chmod +x "$folder/bin/node"
    echo "$version" >"$stamp"
  fi
) 9>"$folder/.lock"

found="$("$folder/bin/node" --version)"
case "$found" in
  v18.*) ;;
  *) echo "FAIL expected Node.js 18 from Debian's $version, got $found" >&2; exit 1 ;;
esac
echo "$folder/bin/node"
