#!/usr/bin/env python3
"""One https stand-in for both hosts the web UI calls, for tests where the
page cannot be routed by path (the real window): the publishing and
social-account paths, the consent leg, the signed uploads and the test's
/state and /targets/{id}/cancel go to the publishing stand-in; everything else
(authentication and the account paths) to the authentication stand-in.

--public-base is the address the service gives out for its consent pages and
signed uploads (the service host as the page and the back end reach it).
Takes the options of both stand-ins (see their scripts).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import auth_service_stub  # noqa: E402
import publishing_service_stub  # noqa: E402
import stubkit  # noqa: E402

PUBLISHING_PREFIXES = (publishing_service_stub.PREFIX + "/", "/consent/", "/signed/", "/targets/")


def extra(parser):
    auth_service_stub.extra(parser)
    parser.add_argument("--public-base", required=True, help="e.g. https://api.example.test")


def handle(req, stub):
    if req.path.startswith(PUBLISHING_PREFIXES) or req.path == "/state":
        return publishing_service_stub.handle(req, stub)
    return auth_service_stub.handle(req, stub)


if __name__ == "__main__":
    # The stand-in's own addresses are its loopback port; behind the shared
    # host name they are the public base.
    publishing_service_stub.base_of = lambda stub: stub.args.public_base.rstrip("/")
    stubkit.main(handle, extra)
