#!/usr/bin/env bash
# playback_bench.sh <build dir>: serves a 2 GiB file (in the page cache) through
# the playback server and compares a full GET (curl to /dev/null) with
# `cat file > /dev/null`, then times the first byte of a mid-file range.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"; kill $probe_pid 2>/dev/null || true' EXIT
dd if=/dev/zero of="$work/big.mp4" bs=1M count=2048 status=none
cat "$work/big.mp4" > /dev/null
coproc PROBE { "$build/bin/playback_probe" "$work/big.mp4"; }
probe_pid=$PROBE_PID
read -r url <&"${PROBE[0]}"
best() { local best=999; for _ in 1 2 3; do local s=$(date +%s.%N); "$@"; local e=$(date +%s.%N); best=$(echo "if ($e-$s < $best) $e-$s else $best" | bc -l); done; echo "$best"; }
t_cat=$(best sh -c "cat '$work/big.mp4' > /dev/null")
t_get=$(best curl -s -o /dev/null "$url")
echo "2 GiB: playback GET ${t_get}s ($(echo "2.147483648/$t_get" | bc -l | cut -c1-5) GB/s), cat ${t_cat}s, ratio $(echo "$t_get/$t_cat" | bc -l | cut -c1-5)"
first=$(curl -s -o /dev/null -r 1073741824-1073807359 -w '%{time_starttransfer}' "$url")
echo "first byte of a mid-file range: ${first}s"
