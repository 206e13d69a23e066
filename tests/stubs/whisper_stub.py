#!/usr/bin/env python3
"""Loopback stand-in for the speech-recognition server (see stubkit).

POST .../audio/transcriptions and .../inference take a multipart form. Each
form is parsed and appended, as one JSON line, to --forms FILE:
  {"path", "fields": [{"name", "filename", "content_type", "size", "value"}...]}
in the order the parts arrived ("value" only for text parts).

A scripted answer that fits the request wins (status codes, delays, job
answers: see stubkit). Without one, a transcription is answered from the
uploaded WAV: text "speech <ms>ms" where <ms> is the audio's length, with one
segment from 0 to that length and one word, times relative to the upload.
GET /health answers {"status": "ok"}.
"""
import json
import os
import sys
import threading
from email.parser import BytesParser
from email.policy import HTTP

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stubkit  # noqa: E402

_forms_lock = threading.Lock()


def parse_form(req):
    content_type = req.header("Content-Type", "")
    if not content_type.startswith("multipart/form-data"):
        return []
    message = BytesParser(policy=HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + req.body)
    fields = []
    for part in message.iter_parts():
        data = part.get_payload(decode=True) or b""
        field = {
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "content_type": part.get_content_type() if part.get("Content-Type") else None,
            "size": len(data),
        }
        if field["filename"] is None:
            field["value"] = data.decode("utf-8", errors="replace")
        else:
            field["data"] = data
        fields.append(field)
    return fields


def default_answer(fields):
    audio = next((f["data"] for f in fields if f["name"] == "file" and "data" in f), b"")
    seconds = max(0, len(audio) - 44) / 32000.0
    text = "speech %dms" % round(seconds * 1000)
    return {
        "duration": seconds,
        "language": "en",
        "segments": [{"id": 0, "start": 0.0, "end": seconds, "text": text,
                      "words": [{"word": "speech", "start": 0.0, "end": seconds, "probability": 0.9}]}],
        "text": text,
    }


def handle(req, stub):
    if req.method == "GET" and req.path == "/health":
        return stubkit.Response.json({"status": "ok"})
    is_transcription = req.method == "POST" and (
        req.path.endswith("/audio/transcriptions") or req.path.endswith("/inference"))
    fields = parse_form(req) if req.method == "POST" else []
    if fields and stub.args.forms:
        line = {"path": req.path,
                "fields": [{k: v for k, v in f.items() if k != "data"} for f in fields]}
        with _forms_lock:
            with open(stub.args.forms, "a", encoding="utf-8") as f:
                f.write(json.dumps(line) + "\n")
    scripted = stub.script.take(req)
    if scripted is not None:
        return scripted
    if is_transcription:
        return stubkit.Response.json(default_answer(fields))
    return None


def extra(parser):
    parser.add_argument("--forms")


if __name__ == "__main__":
    stubkit.main(handle, extra)
