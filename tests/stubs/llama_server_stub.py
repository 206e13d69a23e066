#!/usr/bin/python3
"""Loopback stand-in for llama-server, started by the application under that
name with its real command line. Its switches come from
stubkit.stand_in_settings() (the environment and <resources>/stand-ins.json):

  --list-devices   prints "Available devices:" and QV_STUB_DEVICES (lines),
                   a back end's load line on stderr, and exits; hangs
                   instead when QV_STUB_LIST_HANG=1
otherwise it appends {"argv": [...], "pid": n, "env": {the environment it was started with}, "cwd": its working folder} to
QV_STUB_ARGV_LOG and serves on --port: GET /health (200), GET /props
(QV_STUB_PROPS, a JSON text, or 404 when unset), POST /v1/chat/completions
answered like llm_stub.py from the scripted answers in QV_STUB_LLM_SCRIPT
(routing by prompt marker). Like the real server, with LLAMA_API_KEY in its
environment every request but /health needs "Authorization: Bearer <key>"
(else 401). "--version" alone prints and exits (stubkit.answer_probe);
QV_STUB_EXIT_AT_START=N exits with status N before serving;
QV_STUB_INVALID_DEVICE=1 refuses any --device but "none" as a build without
that back end does ('invalid device: <name>', status 1);
every request is logged to QV_STUB_REQUEST_LOG when set.
"""
import json
import os
import sys
import time

# Started by the application in a clean environment (no
# PYTHONDONTWRITEBYTECODE): no bytecode is written beside the sources. The
# system's interpreter by its path: a version manager's shim found on PATH
# would add variables of its own to the environment the test checks.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import stubkit  # noqa: E402
import llm_stub  # noqa: E402


def main():
    args = sys.argv[1:]
    settings = stubkit.stand_in_settings()
    stubkit.answer_probe(args, settings, "--version", "version: 1 (stand-in)\n")
    if args == ["--list-devices"]:
        if settings.get("QV_STUB_LIST_HANG") == "1":
            time.sleep(3600)
        sys.stdout.write("Available devices:\n" + settings.get("QV_STUB_DEVICES", ""))
        sys.stdout.flush()
        # What a build with loadable back ends logs on every start.
        here = os.path.dirname(os.path.abspath(sys.argv[0]))
        sys.stderr.write("load_backend: loaded CPU backend from " + here + "/libggml-cpu-haswell.so\n")
        return
    log = settings.get("QV_STUB_ARGV_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"program": os.path.basename(sys.argv[0]), "argv": args, "pid": os.getpid(),
                                "env": stubkit.exec_environment(), "cwd": os.getcwd()}) + "\n")
    if "QV_STUB_EXIT_AT_START" in settings:
        sys.exit(int(settings["QV_STUB_EXIT_AT_START"]))
    device = args[args.index("--device") + 1] if "--device" in args else None
    if settings.get("QV_STUB_INVALID_DEVICE") == "1" and device not in (None, "none"):
        sys.stderr.write('error while handling argument "--device": invalid device: ' + device + "\n")
        sys.exit(1)
    props = settings.get("QV_STUB_PROPS")
    key = os.environ.get("LLAMA_API_KEY")

    def handler(req, stub):
        if req.path in ("/health", "/v1/health"):
            return stubkit.Response.json({"status": "ok"})
        if key and req.header("Authorization") != "Bearer " + key:
            return stubkit.Response.json({"error": {"message": "Invalid API Key", "type": "authentication_error",
                                                    "code": 401}}, status=401)
        if req.path == "/props" and props is not None:
            return stubkit.Response(200, props, {"Content-Type": "application/json"})
        if req.method == "POST" and req.path == "/v1/chat/completions":
            return llm_stub.handle(req, stub)
        return stubkit.Response(404, "not found")

    port = args[args.index("--port") + 1] if "--port" in args else "0"
    stub_args = ["--port", port]
    for option, variable in (("--script", "QV_STUB_LLM_SCRIPT"), ("--log", "QV_STUB_REQUEST_LOG")):
        if settings.get(variable):
            stub_args += [option, settings[variable]]
    stubkit.main(handler, argv=stub_args)


if __name__ == "__main__":
    main()
