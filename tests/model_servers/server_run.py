"""Starts the real model servers for the tests in this folder: each on a free
loopback port, in a bare environment with a home of its own, ended with the
test (and by the kernel if the test process dies first)."""
import ctypes
import http.client
import json
import math
import os
import signal
import socket
import struct
import subprocess
import time
import uuid
import wave

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL("libc.so.6", use_errno=True)


def _die_with_parent():
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def require(*paths):
    """Fails with what to build when a server or tiny model is missing."""
    missing = [p for p in paths if not os.path.isfile(p)]
    if missing:
        raise AssertionError("missing: " + ", ".join(missing) + " (build the targets qv_model_servers and "
                             "qv_tiny_models; scripts/setup.sh builds the servers themselves)")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def bare_env(home, **extra):
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_CACHE_HOME": os.path.join(home, ".cache"),
           "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_DATA_HOME": os.path.join(home, ".local/share")}
    env.update({k: v for k, v in extra.items() if v is not None})
    return env


def run_once(argv, env, cwd=None, timeout=120):
    return subprocess.run(argv, env=env, cwd=cwd, capture_output=True, text=True, timeout=timeout,
                          preexec_fn=_die_with_parent)


class Server:
    """One server process; its log (standard output and error together) is
    kept in a file so a failure can show it."""

    def __init__(self, argv, env, log_path, port, ready_path, headers=None):
        self.port = port
        self.log_path = log_path
        self._log = open(log_path, "w")
        self.proc = subprocess.Popen(argv, env=env, stdout=self._log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        self._wait_ready(ready_path, headers or {})

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def _wait_ready(self, path, headers):
        # Loading even a tiny model takes seconds on a busy machine; only the
        # process ending or a generous bound stops the wait.
        deadline = time.monotonic() + 240
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"server exited with {self.proc.returncode} before it was ready:\n{self.log()}")
            try:
                status, _, _ = self.request("GET", path, headers=headers)
                if status == 200:
                    return
            except OSError:
                pass
            time.sleep(0.2)
        raise AssertionError(f"server not ready after 240 s:\n{self.log()}")

    def request(self, method, path, body=None, headers=None, timeout=300):
        """One request over a fresh connection; `headers` may replace Host."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            headers = dict(headers or {})
            skip_host = "Host" in headers
            conn.putrequest(method, path, skip_host=skip_host, skip_accept_encoding=True)
            if body is not None:
                headers.setdefault("Content-Length", str(len(body)))
            for name, value in headers.items():
                conn.putheader(name, value)
            conn.endheaders(body)
            res = conn.getresponse()
            return res.status, dict(res.getheaders()), res.read()
        finally:
            conn.close()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def whisper(exe, model, env, log_path, extra=(), prefix=()):
    """`prefix` runs the server through another program (a namespace)."""
    port = free_port()
    argv = [*prefix, exe, "--host", "127.0.0.1", "--port", str(port), "--request-path", "/v1", "--inference-path",
            "/audio/transcriptions", "--model", model, "--language", "auto", *extra]
    return Server(argv, env, log_path, port, "/v1/health")


def llama(exe, model, mmproj, env, log_path, key, extra=(), prefix=()):
    port = free_port()
    argv = [*prefix, exe, "--host", "127.0.0.1", "--port", str(port), "--model", model, "--mmproj", mmproj,
            "--alias", "gemma-4-e4b", "--ctx-size", "4096", "--parallel", "1", "--threads", "2",
            "--jinja", "--reasoning", "off", *extra]
    # As the application starts it: its key, and CORS naming only itself.
    env = dict(env, LLAMA_API_KEY=key, LLAMA_ARG_CORS_ORIGINS=f"http://127.0.0.1:{port}")
    return Server(argv, env, log_path, port, "/health")


def write_tone(path, seconds=3.0, rate=16000):
    """A mono 16-bit tone: the tiny speech model ignores what it hears."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
                               for i in range(int(seconds * rate))))


def transcription_form(audio_path):
    """The form the application posts: verbose JSON with word times."""
    boundary = uuid.uuid4().hex
    parts = [("model", None, b"whisper"), ("response_format", None, b"verbose_json"),
             ("timestamp_granularities[]", None, b"segment"), ("timestamp_granularities[]", None, b"word")]
    with open(audio_path, "rb") as f:
        parts.insert(0, ("file", "audio.wav", f.read()))
    body = b""
    for name, filename, data in parts:
        body += f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"".encode()
        if filename:
            body += f"; filename=\"{filename}\"\r\nContent-Type: audio/wav".encode()
        body += b"\r\n\r\n" + data + b"\r\n"
    body += f"--{boundary}--\r\n".encode()
    return body, {"Content-Type": f"multipart/form-data; boundary={boundary}"}


def chat(server, key, content, schema=None):
    message = {"model": "gemma-4-e4b", "messages": [{"role": "user", "content": content}],
               "temperature": 0, "max_tokens": 64}
    if schema is not None:
        message["response_format"] = {"type": "json_object", "schema": schema}
    status, _, body = server.request("POST", "/v1/chat/completions", json.dumps(message).encode(),
                                     {"Content-Type": "application/json", "Authorization": f"Bearer {key}"})
    if status != 200:
        raise AssertionError(f"chat request answered {status}: {body[:500]!r}\n{server.log()}")
    return json.loads(body)["choices"][0]["message"]["content"]
