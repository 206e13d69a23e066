#!/usr/bin/env python3
"""Loopback file server for ranged downloads, with fault injection.

  --file PATH     the bytes served at every path (GET with "Range: bytes=a-b")
  --faults PATH   JSON list, one entry per request in order, then normal
                  answers: "ok", "200" (a 200 with the whole file instead of
                  206), "cut:N" (206 that stops after N body bytes), "empty"
                  (206 without a body), "stall" (206 head, then nothing for
                  30 s), "500", "500:N" (a 500 after waiting N ms), "slow:N"
                  (the normal 206 after waiting N ms, so a download stays
                  visible for a while)
Every request is logged (see stubkit --log), the Range header included.
"""
import json
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import stubkit  # noqa: E402

_lock = threading.Lock()
_taken = [0]


def extra(parser):
    parser.add_argument("--file", required=True)
    parser.add_argument("--faults")


def next_fault(args):
    if not args.faults or not os.path.exists(args.faults):
        return "ok"
    with open(args.faults, encoding="utf-8") as f:
        faults = json.load(f)
    with _lock:
        i = _taken[0]
        _taken[0] += 1
    return faults[i] if i < len(faults) else "ok"


def read(path, start=0, length=None):
    with open(path, "rb") as f:
        f.seek(start)
        return f.read() if length is None else f.read(length)


def handler(req, stub):
    size = os.path.getsize(stub.args.file)
    fault = next_fault(stub.args)
    if fault == "500" or fault.startswith("500:"):
        return stubkit.Response(500, "broken", delay_ms=int(fault[4:] or 0))
    m = re.fullmatch(r"bytes=(\d+)-(\d*)", req.header("Range", ""))
    if fault == "200" or not m:
        return stubkit.Response(200, read(stub.args.file), {"Content-Type": "application/octet-stream"})
    start = int(m.group(1))
    end = min(int(m.group(2)) if m.group(2) else size - 1, size - 1)
    if start > end:
        return stubkit.Response(416, "", {"Content-Range": "bytes */%d" % size})
    piece = read(stub.args.file, start, end - start + 1)
    headers = {"Content-Range": "bytes %d-%d/%d" % (start, end, size),
               "Content-Type": "application/octet-stream"}
    if fault == "empty":
        return stubkit.Response(206, b"", headers)
    if fault.startswith("cut:"):
        headers["Content-Length"] = str(len(piece))
        return stubkit.Response(206, piece, headers, cut_after=int(fault[4:]))
    if fault.startswith("slow:"):
        return stubkit.Response(206, piece, headers, delay_ms=int(fault[5:]))
    if fault == "stall":
        headers["Content-Length"] = str(len(piece))
        return stubkit.Response(206, piece, headers, drip_ms=30000)
    return stubkit.Response(206, piece, headers)


if __name__ == "__main__":
    stubkit.main(handler, extra_args=extra)
