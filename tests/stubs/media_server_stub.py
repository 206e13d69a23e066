#!/usr/bin/env python3
"""Loopback media-server stub for the media core's server calls.

Holds uploads in memory (and writes each completed one to --store DIR/<name>),
answers the upload status, chunk and complete requests, the analysis-job start
and the manifest download (--manifest FILE, with byte ranges). Scripted answers
(see stubkit) take precedence over this logic, so a test can script failures.
Extra switches:
  --cut-put N       the Nth chunk request (1-based) gets its connection closed
                    without an answer, and its bytes are not kept
  --stall           chunk answers never advance received_bytes
"""
import os
import re
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stubkit  # noqa: E402

LOCK = threading.Lock()
UPLOADS = {}  # id -> {"data": bytearray, "total": n, "name": text}
COUNTS = {"put": 0, "ids": 0}


def extra(parser):
    parser.add_argument("--store")
    parser.add_argument("--manifest")
    parser.add_argument("--cut-put", type=int, default=0)
    parser.add_argument("--stall", action="store_true")


def answer(req, stub):
    scripted = stub.script.take(req)
    if scripted is not None:
        return scripted
    args = stub.args
    path = req.path
    with LOCK:
        if req.method == "POST" and path == "/api/uploads":
            body = req.json()
            COUNTS["ids"] += 1
            uid = "up-%d" % COUNTS["ids"]
            UPLOADS[uid] = {"data": bytearray(), "total": body["total_size"], "name": body["filename"]}
            return stubkit.Response.json({"upload_id": uid, "received_bytes": 0, "total_size": body["total_size"]})
        m = re.fullmatch(r"/api/uploads/([^/]+)(/complete)?", path)
        if m:
            up = UPLOADS.get(m.group(1))
            if up is None:
                return stubkit.Response.json({"error": "unknown upload"}, status=404)
            if m.group(2):
                name = "stored-" + up["name"]
                if args.store:
                    with open(os.path.join(args.store, name), "wb") as f:
                        f.write(up["data"])
                return stubkit.Response.json({"fileName": name})
            if req.method == "GET":
                return stubkit.Response.json({"received_bytes": len(up["data"]), "total_size": up["total"]})
            if req.method == "PUT":
                COUNTS["put"] += 1
                if args.cut_put and COUNTS["put"] == args.cut_put:
                    return stubkit.Response(200, b"", cut_after=0, close=True, headers={"Content-Length": "50"})
                r = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+)", req.header("Content-Range", ""))
                if r is None or int(r.group(1)) != len(up["data"]):
                    return stubkit.Response.json({"error": "bad range"}, status=416)
                if not args.stall:
                    up["data"] += req.body
                done = len(up["data"]) >= up["total"]
                return stubkit.Response.json({"received_bytes": len(up["data"]), "total_size": up["total"],
                                              "complete": done})
        if req.method == "POST" and path == "/v1/quorvane/StartHighlightAnalysisJob":
            return stubkit.Response.json({"jobid": "job-1"})
        m = re.fullmatch(r"/api/jobs/(.+)/manifest", path)
        if m and req.method == "GET" and args.manifest:
            with open(args.manifest, "rb") as f:
                data = f.read()
            rng = re.fullmatch(r"bytes=(\d+)-", req.header("Range", "") or "")
            if rng:
                start = int(rng.group(1))
                if start >= len(data):
                    return stubkit.Response(416, b"", headers={"Content-Range": "bytes */%d" % len(data)})
                return stubkit.Response(206, data[start:], headers={
                    "Content-Range": "bytes %d-%d/%d" % (start, len(data) - 1, len(data))})
            return stubkit.Response(200, data)
    return None


if __name__ == "__main__":
    stubkit.main(answer, extra)
