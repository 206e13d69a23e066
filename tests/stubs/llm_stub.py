#!/usr/bin/env python3
"""Loopback stand-in for an OpenAI-compatible chat-completions endpoint.

Every request is recorded (see stubkit). Scripted answers may carry
"content": the text the model answers, wrapped into a chat-completions body
{"choices": [{"index": 0, "message": {"role": "assistant", "content": ...}}]};
"content_json" does the same with a JSON value written as text. Other answers
(status sequences, raw bodies, delays) are stubkit's. Route by prompt marker
with {"match": {"contains": "<marker>"}}.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stubkit  # noqa: E402


def chat_body(content):
    return {
        "id": "stub",
        "object": "chat.completion",
        "choices": [{"index": 0, "message": {"role": "assistant", "content": content},
                     "finish_reason": "stop"}],
    }


def handle(req, stub):
    entry = stub.script.take_entry(req)
    if entry is None:
        return None
    if "content" in entry or "content_json" in entry:
        content = entry["content"] if "content" in entry else json.dumps(entry["content_json"])
        entry = dict(entry, body_json=chat_body(content))
    return stubkit.response_from_script(entry)


if __name__ == "__main__":
    stubkit.main(handle)
