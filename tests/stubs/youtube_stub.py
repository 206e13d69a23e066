#!/usr/bin/env python3
"""Loopback stand-in for Google's token endpoint, the YouTube Data API and
resumable uploads, and the Quorvane service's publishing records.

  POST /token                            authorization_code or refresh_token grant:
                                         {access_token, expires_in, scope[, refresh_token]}
  GET  /youtube/v3/channels              one channel (--channel-id, --channel-title)
  GET  /youtube/v3/videos?id=a,b         items for the ids, privacyStatus from
                                         --video-states (JSON file {id: {privacyStatus,
                                         publishedAt, snippet, status}}), else "private";
                                         snippet and status, when given, are the item's
  PUT  /youtube/v3/videos                echoes the body
  POST /upload/youtube/v3/videos         opens a session: 200 with Location
  PUT  /upload/session/<n>               one chunk (Content-Range); 308 until the last,
                                         then 200 {"id": "video-<n>"}; the bytes land in
                                         --upload-dir/video-<n>.bin
  POST /v1/quorvane/publishing/posts     200 {}
  PUT  /upload/raw                       the whole body to --upload-dir/raw.bin (a plain
                                         upload to compare with, e.g. curl -T)

--cut-at F: the first session whose received bytes pass the fraction F of its
size has its connection closed without an answer (a dropped upload).
--keep-first N: the first chunk of each session keeps only its first N bytes
and is answered 308 with that Range (N = 0: without a Range).
Scripted answers (see stubkit) that fit a request take precedence.
"""
import json
import os
import re
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stubkit  # noqa: E402

lock = threading.Lock()
sessions = {}  # n -> {"size": int, "received": int, "path": str}
counter = [0]
cut_done = [False]
RANGE = re.compile(r"bytes (\d+)-(\d+)/(\d+)")


def extra(parser):
    parser.add_argument("--channel-id", default="UC-stub-channel")
    parser.add_argument("--channel-title", default="Stub Channel")
    parser.add_argument("--video-states")
    parser.add_argument("--upload-dir")
    parser.add_argument("--cut-at", type=float)
    parser.add_argument("--keep-first", type=int)


def token_answer(req, stub):
    form = dict((k, v[0]) for k, v in req.query.items())
    from urllib.parse import parse_qs
    body = dict((k, v[0]) for k, v in parse_qs(req.text(), keep_blank_values=True).items())
    form.update(body)
    with lock:
        counter[0] += 1
        n = counter[0]
    answer = {"access_token": "ya29.stub-%d" % n, "expires_in": 3599,
              "scope": "https://www.googleapis.com/auth/youtube.upload https://www.googleapis.com/auth/youtube.readonly"}
    if form.get("grant_type") == "authorization_code":
        answer["refresh_token"] = "1//stub-refresh"
    return stubkit.Response.json(answer)


def video_states(stub):
    if not stub.args.video_states or not os.path.exists(stub.args.video_states):
        return {}
    with open(stub.args.video_states, encoding="utf-8") as f:
        return json.load(f)


def open_session(req, stub):
    size = int(req.header("X-Upload-Content-Length", "0"))
    with lock:
        counter[0] += 1
        n = counter[0]
        path = os.path.join(stub.args.upload_dir or ".", "video-%d.bin" % n)
        sessions[n] = {"size": size, "received": 0, "path": path, "chunks": 0}
    open(path, "wb").close()
    # As YouTube does, the session is named by a query that lets its holder upload.
    location = "http://127.0.0.1:%d/upload/session/%d?upload_id=session-secret-%d" % (stub.port, n, n)
    return stubkit.Response.json({}, headers={"Location": location})


def take_chunk(req, stub, n):
    session = sessions.get(n)
    if session is None:
        return stubkit.Response(404, "no such session")
    m = RANGE.match(req.header("Content-Range", ""))
    if not m:
        return stubkit.Response(400, "bad Content-Range")
    first, last, total = int(m.group(1)), int(m.group(2)), int(m.group(3))
    if first != session["received"] or last - first + 1 != len(req.body) or total != session["size"]:
        return stubkit.Response(400, "chunk does not continue the upload")
    if stub.args.cut_at is not None and not cut_done[0] and last + 1 > stub.args.cut_at * total:
        cut_done[0] = True
        keep = int(stub.args.cut_at * total) - first
        with open(session["path"], "ab") as f:
            f.write(req.body[:max(keep, 0)])
        return stubkit.Response(drop=True)
    session["chunks"] += 1
    keep = stub.args.keep_first
    if keep is not None and session["chunks"] == 1 and keep < len(req.body):
        with open(session["path"], "ab") as f:
            f.write(req.body[:keep])
        session["received"] = first + keep
        return stubkit.Response(308, b"", {"Range": "bytes=0-%d" % (first + keep - 1)} if keep else {})
    with open(session["path"], "ab") as f:
        f.write(req.body)
    session["received"] = last + 1
    if session["received"] < total:
        return stubkit.Response(308, b"", {"Range": "bytes=0-%d" % last})
    return stubkit.Response.json({"id": "video-%d" % n, "kind": "youtube#video"})


def handle(req, stub):
    scripted = stub.script.take(req)
    if scripted is not None:
        return scripted
    if req.method == "POST" and req.path == "/token":
        return token_answer(req, stub)
    if req.method == "GET" and req.path == "/youtube/v3/channels":
        return stubkit.Response.json({"items": [{
            "id": stub.args.channel_id,
            "snippet": {"title": stub.args.channel_title,
                        "thumbnails": {"default": {"url": "https://yt3.example/stub.jpg"}}}}]})
    if req.method == "GET" and req.path == "/youtube/v3/videos":
        ids = [i for i in ",".join(req.query.get("id", [""])).split(",") if i]
        states = video_states(stub)
        items = []
        for vid in ids:
            state = states.get(vid, {"privacyStatus": "private"})
            item = {"id": vid, "status": {"privacyStatus": state.get("privacyStatus", "private")}, "snippet": {}}
            if "publishedAt" in state:
                item["snippet"]["publishedAt"] = state["publishedAt"]
            for part in ("snippet", "status"):
                if part in state:
                    item[part] = state[part]
            items.append(item)
        return stubkit.Response.json({"items": items})
    if req.method == "PUT" and req.path == "/youtube/v3/videos":
        return stubkit.Response(200, req.body, {"Content-Type": "application/json"})
    if req.method == "POST" and req.path == "/upload/youtube/v3/videos":
        return open_session(req, stub)
    if req.method == "PUT" and req.path.startswith("/upload/session/"):
        return take_chunk(req, stub, int(req.path.rsplit("/", 1)[1]))
    if req.method == "PUT" and req.path == "/upload/raw":
        with open(os.path.join(stub.args.upload_dir or ".", "raw.bin"), "wb") as f:
            f.write(req.body)
        return stubkit.Response.json({})
    if req.method == "POST" and req.path == "/v1/quorvane/publishing/posts":
        return stubkit.Response.json({})
    return None


if __name__ == "__main__":
    stubkit.main(handle, extra)
