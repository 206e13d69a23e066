#!/usr/bin/env python3
"""Generic loopback HTTP stub: answers only from its script (see stubkit)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stubkit  # noqa: E402

if __name__ == "__main__":
    stubkit.main()
