"""Shared base of the loopback stub servers that tests start.

A stub script imports this module and calls ``main(handler)``. Every stub then
takes the same command line:

  --port N      port on 127.0.0.1 (0: any free port; the default)
  --log FILE    one JSON line per request, written before the answer is sent
  --script FILE JSON list of scripted answers (re-read when the file changes)
  --tls-cert FILE, --tls-key FILE  answer https instead of http

and prints ``PORT <n>`` on stdout once it listens. It ends when its parent
process ends, so a test that dies never leaves a stub behind.

A scripted answer is an object:
  status (200), reason, headers {name: value}, body (text) | body_json | body_b64 | body_file (a path,
  streamed from disk as it is answered),
  delay_ms (before the head), drip_ms (between 1-byte writes of the body),
  cut_after (send only this many body bytes, then close), close (close after answering),
  drop (close the connection without any answer),
  chunked (send the body with chunked transfer encoding),
  match {method, path, path_prefix, contains} (only requests that fit it),
  repeat (true: never consumed).
Answers without ``match`` are used in order; those with it are taken by the
first request they fit. With no answer left the stub answers 599 with the text
"no scripted answer", so a test sees an unexpected request at once.

The handler gets (request, stub) and returns a Response, or None to fall back to
the script. It runs on the request's own thread.
"""

import argparse
import base64
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs


def stand_in_settings():
    """The switches of a model-server stand-in: its environment with the
    object in <resources>/stand-ins.json laid over it, the resource folder
    being two levels above the stand-in's link (<resources>/<runtime>/<name>).
    The application starts its servers in a clean environment, so a test
    steers them through that file."""
    settings = dict(os.environ)
    resources = os.path.dirname(os.path.dirname(os.path.abspath(sys.argv[0])))
    try:
        with open(os.path.join(resources, "stand-ins.json"), encoding="utf-8") as f:
            settings.update(json.load(f))
    except FileNotFoundError:
        pass
    return settings


def answer_probe(args, settings, switch, text):
    """A model server's print-and-exit switch, which the application runs to
    see that the program and its libraries load: prints `text` and exits 0;
    with QV_STUB_PROBE_EXIT=N it says what the loader says of a missing
    library and exits N. Returns when `args` is not that switch alone."""
    if args != [switch]:
        return
    code = int(settings.get("QV_STUB_PROBE_EXIT", "0"))
    if code:
        sys.stderr.write(os.path.basename(sys.argv[0]) + ": error while loading shared libraries: libggml.so.0: "
                         "cannot open shared object file: No such file or directory\n")
    else:
        sys.stdout.write(text)
    sys.stdout.flush()
    sys.exit(code)


def exec_environment():
    """The environment exactly as this process was started with it: the
    interpreter adds to os.environ (LC_CTYPE under a C locale)."""
    with open("/proc/self/environ", "rb") as f:
        entries = f.read().split(b"\0")
    return dict(e.decode("utf-8", "replace").split("=", 1) for e in entries if b"=" in e)


class Request:
    def __init__(self, method, target, headers, body):
        parts = urlsplit(target)
        self.method = method
        self.target = target
        self.path = parts.path
        self.query = parse_qs(parts.query, keep_blank_values=True)
        self.raw_query = parts.query
        self.headers = headers  # list of (name, value), names as sent
        self.body = body
        self._text = None

    def header(self, name, default=None):
        lower = name.lower()
        for key, value in self.headers:
            if key.lower() == lower:
                return value
        return default

    def text(self):
        # Decoded once: request bodies with images run to megabytes.
        if self._text is None:
            self._text = self.body.decode("utf-8", errors="replace")
        return self._text

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def record(self, body_max=None):
        entry = {
            "method": self.method,
            "target": self.target,
            "path": self.path,
            "query": self.raw_query,
            "headers": [[k, v] for k, v in self.headers],
            "time": time.time(),
        }
        if body_max is not None and len(self.body) > body_max:
            entry["body_size"] = len(self.body)
            return entry
        try:
            entry["body"] = self.body.decode("utf-8")
        except UnicodeDecodeError:
            entry["body_b64"] = base64.b64encode(self.body).decode("ascii")
        return entry


class Response:
    def __init__(self, status=200, body=b"", headers=None, reason=None, delay_ms=0,
                 drip_ms=0, cut_after=None, close=False, chunked=False, drop=False, body_file=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        # A file is streamed only when it is sent as it stands.
        if body_file is not None and (drip_ms or chunked or cut_after is not None):
            with open(body_file, "rb") as f:
                body = f.read()
            body_file = None
        self.body_file = body_file
        self.status = status
        self.body = body
        self.headers = dict(headers or {})
        self.reason = reason
        self.delay_ms = delay_ms
        self.drip_ms = drip_ms
        self.cut_after = cut_after
        self.close = close
        self.chunked = chunked
        self.drop = drop

    @staticmethod
    def json(value, status=200, headers=None, **kw):
        merged = {"Content-Type": "application/json"}
        merged.update(headers or {})
        return Response(status, json.dumps(value), merged, **kw)


def response_from_script(entry):
    if "body_json" in entry:
        body = json.dumps(entry["body_json"]).encode("utf-8")
        headers = {"Content-Type": "application/json"}
    elif "body_b64" in entry:
        body = base64.b64decode(entry["body_b64"])
        headers = {}
    else:
        body = entry.get("body", "").encode("utf-8")
        headers = {}
    headers.update(entry.get("headers", {}))
    return Response(entry.get("status", 200), body, headers, entry.get("reason"),
                    entry.get("delay_ms", 0), entry.get("drip_ms", 0),
                    entry.get("cut_after"), entry.get("close", False), entry.get("chunked", False),
                    entry.get("drop", False), entry.get("body_file"))


class Script:
    """Scripted answers from a file, re-read whenever the file changes."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.stamp = None
        self.entries = []

    def _reload(self):
        if not self.path:
            return
        try:
            st = os.stat(self.path)
        except FileNotFoundError:
            return
        stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
        if stamp != self.stamp:
            with open(self.path, "rb") as f:
                self.entries = [dict(e, used=False) for e in json.load(f)]
            self.stamp = stamp

    @staticmethod
    def _fits(match, req):
        if "method" in match and match["method"] != req.method:
            return False
        if "path" in match and match["path"] != req.path:
            return False
        if "path_prefix" in match and not req.path.startswith(match["path_prefix"]):
            return False
        # The marker's UTF-8 bytes in the body's bytes: the same match as in
        # the decoded text, without decoding megabytes of images per request.
        if "contains" in match and match["contains"].encode("utf-8") not in req.body:
            return False
        return True

    def take_entry(self, req):
        """The next scripted answer that fits the request, as its raw object."""
        with self.lock:
            self._reload()
            for entry in self.entries:
                if entry["used"]:
                    continue
                if "match" in entry and not self._fits(entry["match"], req):
                    continue
                if not entry.get("repeat"):
                    entry["used"] = True
                return entry
        return None

    def take(self, req):
        entry = self.take_entry(req)
        return None if entry is None else response_from_script(entry)


class Stub:
    def __init__(self, handler, args):
        self.handler = handler
        self.args = args
        self.script = Script(args.script)
        self.log_lock = threading.Lock()

    def log(self, req):
        if not self.args.log:
            return
        line = json.dumps(req.record(self.args.log_body_max)) + "\n"
        with self.log_lock:
            with open(self.args.log, "a", encoding="utf-8") as f:
                f.write(line)
                f.flush()


def _read_body(handler):
    if handler.headers.get("Transfer-Encoding", "").lower() == "chunked":
        chunks = []
        while True:
            size_line = handler.rfile.readline()
            size = int(size_line.split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while handler.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                break
            chunks.append(handler.rfile.read(size))
            handler.rfile.readline()
        return b"".join(chunks)
    length = int(handler.headers.get("Content-Length") or 0)
    return handler.rfile.read(length) if length else b""


def _make_handler_class(stub):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "stub"
        sys_version = ""

        def log_message(self, fmt, *a):  # quiet
            pass

        def _serve(self):
            body = _read_body(self)
            req = Request(self.command, self.path, list(self.headers.items()), body)
            stub.log(req)
            resp = None
            if stub.handler is not None:
                resp = stub.handler(req, stub)
            if resp is None:
                resp = stub.script.take(req)
            if resp is None:
                resp = Response(599, "no scripted answer", {"Content-Type": "text/plain"})
            self._send(resp)

        def _send(self, resp):
            if resp.drop:
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            if resp.delay_ms:
                time.sleep(resp.delay_ms / 1000.0)
            self.send_response(resp.status, resp.reason)
            names = {k.lower() for k in resp.headers}
            for name, value in resp.headers.items():
                self.send_header(name, value)
            if resp.chunked:
                self.send_header("Transfer-Encoding", "chunked")
            elif "content-length" not in names and "transfer-encoding" not in names:
                size = os.path.getsize(resp.body_file) if resp.body_file else len(resp.body)
                self.send_header("Content-Length", str(size))
            if resp.close or resp.cut_after is not None:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            if self.command == "HEAD":
                return
            body = resp.body if resp.cut_after is None else resp.body[: resp.cut_after]
            try:
                if resp.body_file:
                    with open(resp.body_file, "rb") as f:
                        while True:
                            piece = f.read(1 << 20)
                            if not piece:
                                break
                            self.wfile.write(piece)
                elif resp.chunked:
                    for i in range(0, len(body), 4096):
                        piece = body[i:i + 4096]
                        self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                    self.wfile.write(b"0\r\n\r\n")
                elif resp.drip_ms:
                    for i in range(len(body)):
                        self.wfile.write(body[i:i + 1])
                        self.wfile.flush()
                        time.sleep(resp.drip_ms / 1000.0)
                else:
                    self.wfile.write(body)
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True

        do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = _serve

    return Handler


class _Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that refuses the test certificate gets one line, not a trace.
        error = sys.exc_info()[1]
        if isinstance(error, ssl.SSLError):
            sys.stderr.write("stub: TLS handshake with %s:%d failed: %s\n" % (client_address + (error.reason,)))
            return
        super().handle_error(request, client_address)


def _watch_parent():
    parent = os.getppid()
    while True:
        time.sleep(0.5)
        if os.getppid() != parent:
            os._exit(0)


def parse_args(extra=None, argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    parser.add_argument("--script")
    parser.add_argument("--log-body-max", type=int, help="log longer bodies by their size only")
    parser.add_argument("--tls-cert", help="answer over TLS with this certificate (PEM)")
    parser.add_argument("--tls-key", help="the certificate's private key (PEM)")
    if extra is not None:
        extra(parser)
    return parser.parse_args(argv)


def main(handler=None, extra_args=None, argv=None):
    """Serves until the parent ends. handler(req, stub) -> Response | None."""
    args = parse_args(extra_args, argv)
    stub = Stub(handler, args)
    ThreadingHTTPServer.daemon_threads = True
    ThreadingHTTPServer.allow_reuse_address = True
    # The real model servers bind their fixed ports with SO_REUSEPORT alone:
    # a connection this stand-in closed, waiting out TIME_WAIT there, would
    # keep the next real server from binding for a minute without it.
    ThreadingHTTPServer.allow_reuse_port = True
    server = _Server(("127.0.0.1", args.port), _make_handler_class(stub))
    server.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if args.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key)
        # The handshake runs in the connection's thread, not in the accept loop.
        server.socket = tls.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    stub.port = server.server_address[1]
    threading.Thread(target=_watch_parent, daemon=True).start()
    sys.stdout.write("PORT %d\n" % stub.port)
    sys.stdout.flush()
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    return stub
