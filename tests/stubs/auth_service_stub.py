#!/usr/bin/env python3
"""Loopback stand-in for the hosted authentication service and the account
paths of the Quorvane service that the web UI calls.

Authentication (under /auth/v1, the hosted service's wire form):
  POST /token?grant_type=password       {email, password} of --user
  GET  /authorize?provider=..&redirect_to=..&code_challenge=..&code_challenge_method=s256
       the browser's leg of a PKCE sign-in: remembers the challenge, issues a
       one-time code and redirects to redirect_to with ?code=
  POST /token?grant_type=pkce           {auth_code, code_verifier}: the code once,
       and only with the verifier whose SHA-256 is the remembered challenge
  POST /token?grant_type=refresh_token, GET /user, POST /logout
  POST /signup                           a user awaiting e-mail confirmation
Service: GET/PATCH /auth/me, POST /auth/activity, POST /auth/email-status.

Every answer allows any origin (the page calls from its own). Scripted answers
(see stubkit) fitting a request take precedence. The request log (--log) is
how a test sees what the page sent.
"""
import base64
import hashlib
import json
import os
import sys
import threading
import time
import uuid
from urllib.parse import urlencode, urlsplit, urlunsplit, parse_qsl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stubkit  # noqa: E402

CORS = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Methods": "GET, POST, PATCH, PUT, DELETE, OPTIONS",
    "Access-Control-Allow-Headers": "authorization, apikey, content-type, x-client-info, x-supabase-api-version, cache-control",
    "Access-Control-Expose-Headers": "x-supabase-api-version",
}

lock = threading.Lock()
pending_codes = {}   # code -> (challenge, method)
tokens = {}          # access token -> user id
profile = {"displayName": "Stub Creator"}


def extra(parser):
    parser.add_argument("--user", default="player@example.com:correct-horse",
                        help="email:password of the one account")
    parser.add_argument("--user-id", default="5f0c6a52-7d2b-4d0e-9a51-3f1e2d4c5b6a")
    parser.add_argument("--google-user-id", default="9a3e1b7c-2f4d-4c6a-8b1e-0d2f3a4b5c6d",
                        help="the account a Google sign-in answers with")


def b64url(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode("ascii")


def user_id(stub, provider):
    return stub.args.google_user_id if provider == "google" else stub.args.user_id


def user_record(stub, provider):
    email = stub.args.user.split(":", 1)[0]
    return {
        "id": user_id(stub, provider), "aud": "authenticated", "role": "authenticated", "email": email,
        "app_metadata": {"provider": provider, "providers": [provider]}, "user_metadata": {},
        "identities": [{"id": user_id(stub, provider), "provider": provider}],
        "created_at": "2026-01-01T00:00:00Z", "email_confirmed_at": "2026-01-01T00:00:00Z",
    }


def session(stub, provider):
    now = int(time.time())
    claims = {"sub": user_id(stub, provider), "exp": now + 3600, "iat": now, "role": "authenticated", "jti": uuid.uuid4().hex}
    access = ".".join([b64url(b'{"alg":"HS256","typ":"JWT"}'), b64url(json.dumps(claims).encode()), b64url(b"stub")])
    with lock:
        tokens[access] = user_id(stub, provider)
    return {"access_token": access, "token_type": "bearer", "expires_in": 3600, "expires_at": now + 3600,
            "refresh_token": uuid.uuid4().hex, "user": user_record(stub, provider)}


def answer(value, status=200):
    return stubkit.Response.json(value, status, CORS)


def auth_error(status, code, message):
    return answer({"code": status, "error_code": code, "msg": message}, status)


def bearer_ok(req):
    value = req.header("Authorization", "")
    with lock:
        return value.startswith("Bearer ") and value[len("Bearer "):] in tokens


def token_grant(req, stub):
    grant = req.query.get("grant_type", [""])[0]
    body = req.json() if req.body else {}
    if grant == "password":
        email, password = stub.args.user.split(":", 1)
        if body.get("email") != email or body.get("password") != password:
            return auth_error(400, "invalid_credentials", "Invalid login credentials")
        return answer(session(stub, "email"))
    if grant == "pkce":
        with lock:
            expected = pending_codes.pop(body.get("auth_code") or "", None)
        verifier = body.get("code_verifier") or ""
        if expected is None:
            return auth_error(404, "flow_state_not_found", "invalid flow state, no valid flow state found")
        challenge, method = expected
        made = b64url(hashlib.sha256(verifier.encode()).digest()) if method == "s256" else verifier
        if not verifier or made != challenge:
            return auth_error(400, "bad_code_verifier", "code challenge does not match previously saved code verifier")
        return answer(session(stub, "google"))
    if grant == "refresh_token":
        return answer(session(stub, "email"))
    return auth_error(400, "validation_failed", "unsupported grant_type")


def authorize(req, stub):
    challenge = req.query.get("code_challenge", [""])[0]
    method = req.query.get("code_challenge_method", ["plain"])[0].lower()
    redirect = req.query.get("redirect_to", [""])[0]
    if not challenge or not redirect:
        return auth_error(400, "validation_failed", "PKCE challenge and redirect_to are required")
    code = uuid.uuid4().hex
    with lock:
        pending_codes[code] = (challenge, method)
    parts = urlsplit(redirect)
    query = parse_qsl(parts.query, keep_blank_values=True) + [("code", code)]
    location = urlunsplit((parts.scheme, parts.netloc, parts.path, urlencode(query), ""))
    return stubkit.Response(302, b"", dict(CORS, Location=location))


def handle(req, stub):
    if req.method == "OPTIONS":
        return stubkit.Response(204, b"", CORS)
    scripted = stub.script.take(req)
    if scripted is not None:
        scripted.headers = dict(CORS, **scripted.headers)
        return scripted
    path = req.path
    if path == "/auth/v1/token" and req.method == "POST":
        return token_grant(req, stub)
    if path == "/auth/v1/authorize" and req.method == "GET":
        return authorize(req, stub)
    if path == "/auth/v1/user" and req.method == "GET":
        return answer(user_record(stub, "email")) if bearer_ok(req) else auth_error(401, "bad_jwt", "invalid JWT")
    if path == "/auth/v1/signup" and req.method == "POST":
        # Confirmation required: a user without a session.
        body = req.json() or {}
        return answer(dict(user_record(stub, "email"), id=uuid.uuid4().hex, email=body.get("email"),
                           confirmation_sent_at=time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())))
    if path == "/auth/v1/logout":
        return stubkit.Response(204, b"", CORS)
    if path == "/auth/email-status" and req.method == "POST":
        email = (req.json() or {}).get("email", "")
        return answer({"registered": email == stub.args.user.split(":", 1)[0], "source": "stub"})
    if path in ("/auth/me", "/auth/activity"):
        if not bearer_ok(req):
            return answer({"detail": "Not authenticated"}, 401)
        if path == "/auth/activity":
            return stubkit.Response(204, b"", CORS)
        if req.method == "PATCH":
            with lock:
                profile["displayName"] = (req.json() or {}).get("displayName")
        with lock:
            return answer({"displayName": profile["displayName"], "email": stub.args.user.split(":", 1)[0], "avatarUrl": None})
    return answer({"detail": "not found"}, 404)


if __name__ == "__main__":
    stubkit.main(handle, extra)
