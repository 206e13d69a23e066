#!/usr/bin/env bash
# range_bench.sh <build dir> [pairs] [requests]: what a seeking player asks
# of the playback server against nginx serving the same file with sendfile:
# 64 KiB ranges at random offsets of a 256 MiB file (in the page cache), one
# request per connection on both sides, from range_load (bench/playback),
# with 1 and with 16 clients at once. nginx runs with one worker process and
# again with four (as many as the server's pool). Each pair runs the two
# servers in turns (the order alternating) on the same ranges; reported are
# the medians of the replies per second and of the 99th percentile latency,
# and the median of the pairs' rate ratios (default 9 pairs, 20,000 requests
# a run, a quarter of that with one client). Goal: rate at least 0.8 of
# nginx's, 99th percentile under 20 ms.
set -euo pipefail
build="$1"
pairs="${2:-9}"
requests="${3:-20000}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/bench_peers.sh"

size=$((256 << 20))
make_file big.mp4 256 /dev/urandom
start_probe "$build" "$work/big.mp4"
ours_port="$(echo "$ours_url" | sed -E 's|http://127.0.0.1:([0-9]+)/.*|\1|')"
ours_path="/${ours_url#http://127.0.0.1:"$ours_port"/}"
load="$build/bin/playback_range_load"

# One run: "<rate> <p99 ms>".
run() {
  local line
  line="$("$load" "$1" "$2" "$size" "$3" "$4")" || { echo "failed replies from port $1: $line" >&2; exit 1; }
  echo "$line" | awk '{print $6, $10}'
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for workers in 1 4; do
  start_nginx "$workers"
  for clients in 1 16; do
    n="$requests"
    [ "$clients" -gt 1 ] || n=$((requests / 4))
    run "$ours_port" "$ours_path" "$clients" 200 > /dev/null  # warm both up
    run "$nginx_port" /media/big.mp4 "$clients" 200 > /dev/null
    ours_rate=() ours_p99=() nginx_rate=() nginx_p99=() ratios=()
    for i in $(seq "$pairs"); do
      if [ $((i % 2)) -eq 1 ]; then
        a="$(run "$ours_port" "$ours_path" "$clients" "$n")"; b="$(run "$nginx_port" /media/big.mp4 "$clients" "$n")"
      else
        b="$(run "$nginx_port" /media/big.mp4 "$clients" "$n")"; a="$(run "$ours_port" "$ours_path" "$clients" "$n")"
      fi
      read -r ar ap <<< "$a"
      read -r br bp <<< "$b"
      ours_rate+=("$ar") ours_p99+=("$ap") nginx_rate+=("$br") nginx_p99+=("$bp")
      ratios+=("$(echo "$ar / $br" | bc -l)")
      printf 'nginx %d worker(s), %2d clients, pair %d: playback server %8.0f/s p99 %6.2f ms, nginx %8.0f/s p99 %6.2f ms, rate ratio %.3f\n' \
        "$workers" "$clients" "$i" "$ar" "$ap" "$br" "$bp" "${ratios[-1]}"
    done
    printf 'MEDIANS nginx %d worker(s), %2d clients: playback server %8.0f/s p99 %6.2f ms; nginx %8.0f/s p99 %6.2f ms; rate ratio %.3f (goal >= 0.8; p99 goal < 20 ms)\n' \
      "$workers" "$clients" "$(median "${ours_rate[@]}")" "$(median "${ours_p99[@]}")" \
      "$(median "${nginx_rate[@]}")" "$(median "${nginx_p99[@]}")" "$(median "${ratios[@]}")"
  done
  stop_nginx
done
