#!/usr/bin/env python3
"""Loopback stand-in for a forward proxy: records every request it gets, the
CONNECT of a tunnel included, and answers from its script (see stubkit)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stubkit  # noqa: E402

_plain_handler_class = stubkit._make_handler_class


def _with_connect(stub):
    cls = _plain_handler_class(stub)
    cls.do_CONNECT = cls._serve
    return cls


stubkit._make_handler_class = _with_connect

if __name__ == "__main__":
    stubkit.main()
