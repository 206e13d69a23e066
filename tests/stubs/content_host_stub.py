#!/usr/bin/env python3
"""Loopback stand-in for the content host of the game-config tree.

Serves the files of --root under --prefix (default /game_config): version.json
and the archives the test made. Scripted answers (see stubkit), matched by
path, take precedence, so a test can answer 404, a wrong Content-Length, a
chunked body or a slow drip for one address.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stubkit  # noqa: E402


def extra(parser):
    parser.add_argument("--root", required=True)
    parser.add_argument("--prefix", default="/game_config")


def handle(req, stub):
    scripted = stub.script.take(req)
    if scripted is not None:
        return scripted
    prefix = stub.args.prefix + "/"
    if not req.path.startswith(prefix):
        return stubkit.Response(404, "not found")
    name = req.path[len(prefix):]
    from urllib.parse import unquote
    name = unquote(name)
    path = os.path.join(stub.args.root, name)
    if "/" in name or not os.path.isfile(path):
        return stubkit.Response(404, "not found")
    with open(path, "rb") as f:
        return stubkit.Response(200, f.read(), {"Content-Type": "application/octet-stream"})


if __name__ == "__main__":
    stubkit.main(handle, extra)
