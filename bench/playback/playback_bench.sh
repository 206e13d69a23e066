#!/usr/bin/env bash
# playback_bench.sh <build dir> [runs]: a full GET of a 2 GiB file (in the page
# cache) from the playback server, against `cat file > /dev/null`, in one run.
#
# What the ratio to cat means: cat reads the page cache into its buffer and
# hands it to /dev/null, which takes it without a copy: one copy in all. A
# GET must cross a loopback TCP connection: the kernel copies the pages into
# socket buffers (sendfile spares only the copy through the server) and the
# client copies them out again, and the TCP stack runs for every segment. So
# the same run also reports, for context:
#   - `cat file | cat > /dev/null`: the bytes cross one pipe;
#   - the loopback ceiling: one process sendfile()s the file into a loopback
#     socket that another drains with 1 MiB reads (no HTTP, no server of ours);
#   - the GET read by curl (to /dev/null) and by a plain socket reader with
#     1 MiB reads (the client side's own cost left out as far as possible).
# Each figure is the best of [runs] (default 3), taken in turns. Then the first
# byte of a mid-file range (curl's time to first byte, connect included).
set -euo pipefail
build="$1"
runs="${2:-3}"
work="$(mktemp -d)"
probe_pid=""
trap 'rm -rf "$work"; [ -z "$probe_pid" ] || kill "$probe_pid" 2>/dev/null || true' EXIT
big="$work/big.mp4"
dd if=/dev/zero of="$big" bs=1M count=2048 status=none
cat "$big" > /dev/null

# A raw HTTP GET (mode get) or the ceiling (mode ceiling), read with 1 MiB
# reads; prints the seconds from the request to the last byte.
cat > "$work/reader.py" <<'PY'
import os, socket, sys, time, urllib.parse
mode, target = sys.argv[1], sys.argv[2]
buf = memoryview(bytearray(1 << 20))
def drain(s, start):
    total = 0
    while (n := s.recv_into(buf)):
        total += n
    return total, time.perf_counter() - start
if mode == "get":
    u = urllib.parse.urlparse(target)
    s = socket.create_connection((u.hostname, u.port))
    start = time.perf_counter()
    s.sendall(f"GET {u.path} HTTP/1.1\r\nHost: {u.netloc}\r\n\r\n".encode())
    total, seconds = drain(s, start)
    expected = os.path.getsize(sys.argv[3])
else:
    listener = socket.create_server(("127.0.0.1", 0))
    start = time.perf_counter()
    if os.fork() == 0:
        c, _ = listener.accept()
        with open(target, "rb") as f:
            c.sendfile(f)
        c.close()
        os._exit(0)
    s = socket.create_connection(listener.getsockname())
    total, seconds = drain(s, start)
    os.wait()
    expected = os.path.getsize(target)
if total < expected:
    sys.exit(f"short read: {total} of {expected} bytes")
print(f"{seconds:.4f}")
PY

coproc PROBE { "$build/bin/playback_probe" "$big"; }
probe_pid=$PROBE_PID
read -r url <&"${PROBE[0]}"

elapsed() { local s e; s=$(date +%s.%N); "$@" > /dev/null; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
min() { echo "if ($1 < $2) $1 else $2" | bc -l; }
b_cat=999 b_pipe=999 b_ceiling=999 b_curl=999 b_raw=999
for _ in $(seq "$runs"); do
  b_cat=$(min "$b_cat" "$(elapsed sh -c "cat '$big' > /dev/null")")
  b_pipe=$(min "$b_pipe" "$(elapsed sh -c "cat '$big' | cat > /dev/null")")
  b_ceiling=$(min "$b_ceiling" "$(python3 "$work/reader.py" ceiling "$big")")
  b_curl=$(min "$b_curl" "$(elapsed curl -s -o /dev/null "$url")")
  b_raw=$(min "$b_raw" "$(python3 "$work/reader.py" get "$url" "$big")")
done
rate() { echo "2.147483648 / $1" | bc -l | cut -c1-5; }
ratio() { echo "$1 / $2" | bc -l | cut -c1-5; }
printf '2 GiB, best of %s:\n' "$runs"
printf '  cat > /dev/null            %6.3f s  %s GB/s\n' "$b_cat" "$(rate "$b_cat")"
printf '  cat | cat > /dev/null      %6.3f s  %s GB/s\n' "$b_pipe" "$(rate "$b_pipe")"
printf '  loopback sendfile ceiling  %6.3f s  %s GB/s\n' "$b_ceiling" "$(rate "$b_ceiling")"
printf '  GET, curl -o /dev/null     %6.3f s  %s GB/s\n' "$b_curl" "$(rate "$b_curl")"
printf '  GET, socket reader         %6.3f s  %s GB/s\n' "$b_raw" "$(rate "$b_raw")"
best_get=$(min "$b_curl" "$b_raw")
printf 'GET / cat: %s (target <= 1.5); GET / cat|cat: %s; GET / loopback ceiling: %s; GET rate %s GB/s (target >= 1)\n' \
  "$(ratio "$best_get" "$b_cat")" "$(ratio "$best_get" "$b_pipe")" "$(ratio "$best_get" "$b_ceiling")" "$(rate "$best_get")"
first=999
for _ in $(seq 5); do
  first=$(min "$first" "$(curl -s -o /dev/null -r 1073741824-1073807359 -w '%{time_starttransfer}' "$url")")
done
printf 'first byte of a mid-file range, best of 5: %.4f s (target < 0.002 s)\n' "$first"
