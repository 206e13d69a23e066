#!/usr/bin/env python3
"""Loopback stand-in for the publishing and social-account paths of the
Quorvane service that the web UI's publishing pages call.

Under /v1/quorvane (every call needs a bearer token):
  GET  /publishing/providers                 YouTube, configured, with one text area field
  GET  /social-accounts[?platform=]          the accounts connected so far
  GET  /social-accounts/{id}/publishing-options
  POST /social-accounts/connect              {platform, returnTo}: a session whose
       authorizationUrl is this stub's /consent/{sessionId}
  DELETE /social-accounts/connect/{id}, DELETE /social-accounts/{id}
  POST /publishing/media-uploads             a signed upload to this stub's /signed/{key},
       not required again for a key whose bytes arrived
  POST /publishing/targets                   a scheduled target, once per idempotencyKey
  GET  /publishing/targets?...               filtered by sourceProjectId, timeFrom, timeTo; paged
  GET  /publishing/posts, /publishing/analytics/posts   none yet
The browser's leg and the signed upload:
  GET  /consent/{sessionId}                  connects a YouTube channel and redirects to
       returnTo?platform=youtube&connected=1&accountCount=N
  PUT  /signed/{key}                         keeps the size and SHA-256 of the bytes
What the service's other clients would do, for the test:
  GET  /state                                targets and uploads as held
  POST /targets/{id}/cancel                  the target becomes "cancelled"

Every answer allows any origin (the page calls from its own).
"""
import hashlib
import os
import sys
import threading
import time
import uuid
from urllib.parse import quote, unquote, urlencode

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stubkit  # noqa: E402

CORS = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Methods": "GET, POST, PUT, DELETE, OPTIONS",
    "Access-Control-Allow-Headers": "authorization, content-type, idempotency-key",
}
PREFIX = "/v1/quorvane"

lock = threading.Lock()
accounts = []
sessions = {}
uploads = {}  # media key -> {objectKey, sizeBytes, contentHash, received: {size, sha256} | None}
targets = []


def now_text():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def answer(value, status=200):
    return stubkit.Response.json(value, status, CORS)


def base_of(stub):
    return f"http://127.0.0.1:{stub.port}"


def connect_channel(session):
    with lock:
        n = len(accounts) + 1
        accounts.append({
            "id": f"acct-{n}", "platform": session["platform"], "externalAccountId": f"UC-stub-channel-{n}",
            "accountType": "channel", "displayName": f"Stub Channel {n}", "username": f"stubchannel{n}",
            "avatarUrl": None, "status": "connected", "scopes": ["youtube.upload"], "capabilities": {},
            "connectedAt": now_text(),
        })
        return len(accounts)


def in_window(target, query):
    at = target.get("scheduledAt") or ""
    start = query.get("timeFrom", [""])[0]
    end = query.get("timeTo", [""])[0]
    # ISO 8601 texts in UTC with the same form compare as instants.
    norm = lambda t: t.replace(".000Z", "Z")  # noqa: E731
    return (not start or norm(at) >= norm(start)) and (not end or norm(at) < norm(end))


def service_call(req, stub, path):
    if path == "/publishing/providers":
        return answer({"providers": [{"id": "youtube", "configured": True, "connection_status": "available",
                                      "capabilities": {"analytics": "full"},
                                      "fields": [{"key": "pinnedComment", "label": "Pinned comment",
                                                  "type": "textarea", "maxLength": 500}]}]})
    if path == "/social-accounts" and req.method == "GET":
        platform = req.query.get("platform", [""])[0]
        with lock:
            return answer({"accounts": [a for a in accounts if not platform or a["platform"] == platform]})
    if path.startswith("/social-accounts/") and path.endswith("/publishing-options"):
        return answer({"constraints": {"maxVideoDurationSeconds": 180},
                       "fieldOptions": {"visibility": [{"value": "private", "label": "Private"},
                                                       {"value": "public", "label": "Public"}]}})
    if path == "/social-accounts/connect" and req.method == "POST":
        body = req.json()
        sid = uuid.uuid4().hex
        with lock:
            sessions[sid] = {"platform": body.get("platform"), "returnTo": body.get("returnTo")}
        return answer({"sessionId": sid, "authorizationUrl": f"{base_of(stub)}/consent/{sid}"})
    if path.startswith("/social-accounts/") and req.method == "DELETE":
        rest = path[len("/social-accounts/"):]
        with lock:
            if rest.startswith("connect/"):
                sessions.pop(rest[len("connect/"):], None)
            else:
                accounts[:] = [a for a in accounts if a["id"] != rest]
        return stubkit.Response(204, b"", CORS)
    if path == "/publishing/media-uploads" and req.method == "POST":
        body = req.json()
        key = body["idempotencyKey"]
        with lock:
            held = uploads.setdefault(key, {"objectKey": f"media/{uuid.uuid4().hex}.mp4", "sizeBytes": body.get("sizeBytes"),
                                            "contentHash": body.get("contentHash"), "received": None})
            required = held["received"] is None
        return answer({"uploadRequired": required, "objectKey": held["objectKey"],
                       "url": f"{base_of(stub)}/signed/{quote(key, safe='')}", "method": "PUT",
                       "headers": {"Content-Type": "video/mp4"}})
    if path == "/publishing/targets" and req.method == "POST":
        body = req.json()
        with lock:
            if not any(t["idempotencyKey"] == body["idempotencyKey"] for t in targets):
                account = next((a for a in accounts if a["id"] == body.get("socialAccountId")), {})
                targets.append({
                    "id": f"target-{len(targets) + 1}", "idempotencyKey": body["idempotencyKey"],
                    "socialAccountId": body.get("socialAccountId"), "platform": account.get("platform", "youtube"),
                    "status": "scheduled", "title": (body.get("content") or {}).get("title"),
                    "sourceProjectId": body.get("sourceProjectId"), "sourceClipId": body.get("sourceClipId"),
                    "mediaObjectKey": body.get("mediaObjectKey"), "externalPostId": None,
                    "scheduledAt": body.get("scheduledAt"), "publishedAt": None, "updatedAt": now_text(),
                })
        return answer({"ok": True}, 201)
    if path == "/publishing/targets" and req.method == "GET":
        project = req.query.get("sourceProjectId", [""])[0]
        limit = int(req.query.get("limit", ["100"])[0])
        offset = int(req.query.get("offset", ["0"])[0])
        with lock:
            fit = [t for t in targets if (not project or t["sourceProjectId"] == project) and in_window(t, req.query)]
        return answer({"targets": fit[offset:offset + limit], "total": len(fit)})
    if path in ("/publishing/posts", "/publishing/analytics/posts"):
        return answer({"posts": [], "generatedAt": now_text()})
    if path in ("/publishing/analytics/refresh", "/publishing/metrics/refresh"):
        return stubkit.Response(204, b"", CORS)
    return answer({"detail": "not found"}, 404)


def handle(req, stub):
    path = req.path
    if req.method == "OPTIONS":
        return stubkit.Response(204, b"", CORS)
    if path.startswith(PREFIX + "/"):
        if not (req.header("Authorization") or "").startswith("Bearer ") or len(req.header("Authorization")) <= 7:
            return answer({"detail": "Not authenticated"}, 401)
        return service_call(req, stub, path[len(PREFIX):])
    if path.startswith("/consent/"):
        with lock:
            session = sessions.pop(path[len("/consent/"):], None)
        if not session:
            return answer({"detail": "unknown session"}, 404)
        count = connect_channel(session)
        query = urlencode({"platform": session["platform"], "connected": "1", "accountCount": str(count)})
        return stubkit.Response(302, b"", {"Location": f"{session['returnTo']}?{query}"})
    if path.startswith("/signed/") and req.method == "PUT":
        key = unquote(path[len("/signed/"):])
        with lock:
            held = uploads.get(key)
            if held is None:
                return answer({"detail": "no such upload"}, 404)
            held["received"] = {"size": len(req.body), "sha256": hashlib.sha256(req.body).hexdigest(),
                                "contentType": req.header("Content-Type")}
        return stubkit.Response(200, b"", CORS)
    if path == "/state":
        with lock:
            return answer({"targets": targets, "uploads": uploads, "accounts": accounts})
    if path.startswith("/targets/") and path.endswith("/cancel") and req.method == "POST":
        tid = path[len("/targets/"):-len("/cancel")]
        with lock:
            for t in targets:
                if t["id"] == tid:
                    t["status"] = "cancelled"
                    t["updatedAt"] = now_text()
                    return answer(t)
        return answer({"detail": "no such target"}, 404)
    return None


if __name__ == "__main__":
    stubkit.main(handle)
