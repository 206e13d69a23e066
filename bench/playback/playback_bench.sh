#!/usr/bin/env bash
# playback_bench.sh <build dir> [pairs]: a full GET of a 1 GiB file (in the
# page cache) from the playback server against the same GET from nginx
# serving the same file with sendfile, both over loopback and both read by
# curl into /dev/null, in one run. Each pair runs the two servers in turns
# (the order alternating); the ratio reported is the median of the per-pair
# ratios (default 9 pairs). Goal: at most 1.1.
#
# For context the same run reports `cat file > /dev/null` (one copy out of
# the page cache, no socket) and the first byte of a mid-file range from each
# server (curl's time to first byte, connect included).
#
# nginx (one worker process) comes from Debian's nginx, which
# scripts/setup.sh installs; see bench_peers.sh.
set -euo pipefail
build="$1"
pairs="${2:-9}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/bench_peers.sh"

big="$work/big.mp4"
make_file big.mp4 1024 /dev/zero
start_probe "$build" "$big"

start_nginx 1
nginx_url="http://127.0.0.1:$nginx_port/media/big.mp4"

get() { curl -s -o /dev/null -w '%{time_total}' "$1"; }
check_size() {
  local got
  got="$(curl -s -o /dev/null -w '%{size_download}' "$1")"
  [ "$got" = "1073741824" ] || { echo "short GET from $1: $got bytes" >&2; exit 1; }
}
check_size "$ours_url"
check_size "$nginx_url"

ours_times=() nginx_times=() ratios=() cat_times=()
for i in $(seq "$pairs"); do
  if [ $((i % 2)) -eq 1 ]; then
    a="$(get "$ours_url")"; b="$(get "$nginx_url")"
  else
    b="$(get "$nginx_url")"; a="$(get "$ours_url")"
  fi
  s=$(date +%s.%N); cat "$big" > /dev/null; e=$(date +%s.%N)
  ours_times+=("$a"); nginx_times+=("$b"); cat_times+=("$(echo "$e - $s" | bc -l)")
  ratios+=("$(echo "$a / $b" | bc -l)")
  printf 'pair %d: playback server %.3f s, nginx %.3f s, ratio %.3f\n' "$i" "$a" "$b" "${ratios[-1]}"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
m_ours="$(median "${ours_times[@]}")"
m_nginx="$(median "${nginx_times[@]}")"
m_ratio="$(median "${ratios[@]}")"
m_cat="$(median "${cat_times[@]}")"
printf '1 GiB GET with curl, medians of %s pairs:\n' "$pairs"
printf '  playback server  %6.3f s  %5.2f GB/s\n' "$m_ours" "$(echo "1.073741824 / $m_ours" | bc -l)"
printf '  nginx sendfile   %6.3f s  %5.2f GB/s\n' "$m_nginx" "$(echo "1.073741824 / $m_nginx" | bc -l)"
printf '  cat > /dev/null  %6.3f s  (context: no socket)\n' "$m_cat"
printf 'playback server / nginx: %.3f (median of pair ratios; goal <= 1.1)\n' "$m_ratio"

first_byte() {
  local all=()
  for _ in $(seq 5); do all+=("$(curl -s -o /dev/null -r 536870912-536936447 -w '%{time_starttransfer}' "$1")"); done
  median "${all[@]}"
}
printf 'first byte of a mid-file range, median of 5: playback server %.4f s, nginx %.4f s\n' \
  "$(first_byte "$ours_url")" "$(first_byte "$nginx_url")"
