#!/usr/bin/env bash
# Times the StoreData round trip (read, then pretty write) of 1,000 tasks in
# python3's json module on the document records_bench writes, then runs
# records_bench on the same document; both report the median of five runs
# (compare the "_median" line). Use a Release build for the figures:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/release --target records_bench
#   bench/records/compare_python.sh build/release/bin/records_bench
set -euo pipefail
bench="${1:?usage: compare_python.sh <path to records_bench>}"
state="$(mktemp)"
trap 'rm -f "$state"' EXIT
"$bench" --write-state "$state"
echo "state.json: $(wc -c <"$state") bytes"
python3 - "$state" <<'PY'
import json, statistics, sys, timeit
path = sys.argv[1]
def round_trip():
    json.dumps(json.load(open(path)), indent=2)
n = 20
middle = statistics.median(timeit.repeat(round_trip, number=n, repeat=5)) / n
print(f"python3 json load + dumps(indent=2): {middle * 1000:.2f} ms per round trip (median of 5)")
PY
"$bench" --benchmark_filter=BM_ReadAndWritePretty --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
