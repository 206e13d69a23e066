#!/usr/bin/env python3
"""Stand-in for a program the application starts and does not talk to (for
example xdg-open): appends its argv as one JSON line to $QV_ARGV_LOG and exits
with status 0. Tests link it under the program's name into
a folder they put first on PATH."""
import json
import os
import sys

log = os.environ.get("QV_ARGV_LOG")
if log:
    with open(log, "a", encoding="utf-8") as f:
        f.write(json.dumps({"argv0": os.path.basename(sys.argv[0]), "args": sys.argv[1:]}) + "\n")
