"""What a web page can send to the real model servers the build ships gains
nothing: whisper-server refuses any request with an Origin or a Host that is
not a loopback name (a page after DNS rebinding), llama-server refuses a
foreign Host on every path, /health included, and anything but /health
without its key. The application's own requests (loopback Host, no Origin,
the key) are served.

Usage: web_page_requests_test.py <resource folder> <temp folder> <tiny whisper> <tiny gemma> <tiny projector>
"""
import os
import sys
import tempfile
import unittest

import server_run

RESOURCE_DIR, TEMP_ROOT, TINY_WHISPER, TINY_GEMMA, TINY_MMPROJ = sys.argv[1:6]
KEY = "per-start-key-0123456789"
PAGE = "http://rebound.example"


class WebPageRequests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(TEMP_ROOT, exist_ok=True)
        cls.temp = tempfile.TemporaryDirectory(dir=TEMP_ROOT)
        env = server_run.bare_env(cls.temp.name)
        runtime = os.path.join(RESOURCE_DIR, "{0}-runtime", "{0}-server")
        server_run.require(runtime.format("whisper"), runtime.format("llama"), TINY_WHISPER, TINY_GEMMA, TINY_MMPROJ)
        cls.whisper = server_run.whisper(runtime.format("whisper"), TINY_WHISPER, env,
                                         os.path.join(cls.temp.name, "whisper.log"), ["--no-gpu"])
        cls.addClassCleanup(cls.whisper.stop)
        cls.llama = server_run.llama(runtime.format("llama"), TINY_GEMMA, TINY_MMPROJ, env,
                                     os.path.join(cls.temp.name, "llama.log"), KEY, ["--n-gpu-layers", "0"])
        cls.addClassCleanup(cls.llama.stop)
        cls.addClassCleanup(cls.temp.cleanup)

    def check(self, server, cases):
        for method, path, headers, expected in cases:
            with self.subTest(method=method, path=path, headers=headers):
                body = b"{}" if method == "POST" else None
                status, answer_headers, _ = server.request(method, path, body, headers)
                self.assertEqual(status, expected)
                allowed = answer_headers.get("Access-Control-Allow-Origin")
                self.assertNotIn(allowed, ("*", PAGE))

    def test_whisper_server_refuses_every_page_request(self):
        port = self.whisper.port
        self.check(self.whisper, [
            ("GET", "/v1/health", {}, 200),
            ("GET", "/v1/health", {"Host": f"localhost:{port}"}, 200),
            ("GET", "/v1/health", {"Host": f"[::1]:{port}"}, 200),
            ("GET", "/v1/health", {"Origin": PAGE}, 403),
            ("GET", "/v1/health", {"Origin": f"http://127.0.0.1:{port}"}, 403),
            ("POST", "/v1/audio/transcriptions", {"Origin": PAGE, "Content-Type": "text/plain"}, 403),
            ("POST", "/v1/load", {"Origin": "null", "Content-Type": "text/plain"}, 403),
            ("GET", "/v1/health", {"Host": f"rebound.example:{port}"}, 403),
            ("GET", "/v1/health", {"Host": f"127.0.0.1.rebound.example:{port}"}, 403),
            ("POST", "/v1/load", {"Host": "rebound.example"}, 403),
            ("OPTIONS", "/v1/audio/transcriptions", {"Origin": PAGE, "Access-Control-Request-Method": "POST"}, 403),
        ])

    def test_llama_server_refuses_foreign_hosts_and_keyless_requests(self):
        port = self.llama.port
        keyed = {"Authorization": f"Bearer {KEY}", "Content-Type": "application/json"}
        self.check(self.llama, [
            ("GET", "/health", {}, 200),
            ("GET", "/health", {"Host": f"localhost:{port}"}, 200),
            ("GET", "/health", {"Host": f"[::1]:{port}"}, 200),
            ("GET", "/v1/models", keyed, 200),
            ("GET", "/health", {"Host": f"rebound.example:{port}"}, 403),
            ("GET", "/v1/health", {"Host": f"127.0.0.1.rebound.example:{port}"}, 403),
            ("GET", "/v1/models", {**keyed, "Host": "rebound.example"}, 403),
            ("OPTIONS", "/v1/chat/completions", {"Host": "rebound.example", "Origin": PAGE}, 403),
            ("POST", "/v1/chat/completions", {"Content-Type": "application/json"}, 401),
            ("POST", "/v1/chat/completions", {"Origin": PAGE, "Content-Type": "text/plain"}, 401),
            ("POST", "/v1/chat/completions", {"Authorization": "Bearer not-the-key"}, 401),
            ("GET", "/slots", {}, 401),
        ])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
