#!/usr/bin/python3
"""Loopback stand-in for whisper-server, started by the application under that
name with its real command line (--host, --port, --request-path, --model, ...);
"--help" alone prints and exits (stubkit.answer_probe).

It appends {"argv": [...], "pid": n, "env": {the environment it was started with}, "cwd": its working folder} to
QV_STUB_ARGV_LOG, writes a few output
lines (a CR inside a line, a CR LF ending, a blank line) and serves on the
given port:
  GET  <request-path>/health                 200 once ready, 503 before
  POST <request-path><inference-path>        a small transcription (extend
                                             transcription() for real forms)
Switches, from stubkit.stand_in_settings() (the environment and
<resources>/stand-ins.json):
  QV_STUB_EXIT_AT_START=N        exit with status N before serving
  QV_STUB_NEED_NO_GPU=1          exit with status 3 unless --no-gpu was given
  QV_STUB_READY_AFTER_MS=N       /health answers 503 for the first N ms
  QV_STUB_NEVER_READY=1          /health always answers 503
  QV_STUB_REQUEST_LOG=FILE       every request logged there (stubkit's --log)
  QV_STUB_GPU=NAME               without --no-gpu, reports taking that device
                                 as the real server does ("using NAME
                                 backend"); unset: "no GPU found"
  QV_STUB_GPU_FAILS=1            ... and then that its start failed (the
                                 server goes on on the CPU)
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


def option(args, name, default=None):
    return args[args.index(name) + 1] if name in args and args.index(name) + 1 < len(args) else default


def record_start(args, settings):
    log = settings.get("QV_STUB_ARGV_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"program": os.path.basename(sys.argv[0]), "argv": args, "pid": os.getpid(),
                                "env": stubkit.exec_environment(), "cwd": os.getcwd()}) + "\n")


def transcription(req):
    return stubkit.Response.json({"text": "stub transcription", "segments": []})


def main():
    args = sys.argv[1:]
    settings = stubkit.stand_in_settings()
    stubkit.answer_probe(args, settings, "--help", "usage: whisper-server [options] (stand-in)\n")
    record_start(args, settings)
    sys.stdout.write("whisper stub loading model\r50%\r100%\r\n")
    sys.stdout.write("\n")
    sys.stdout.flush()
    sys.stderr.buffer.write(b"stub stderr line \xff\n")
    sys.stderr.flush()
    if "QV_STUB_EXIT_AT_START" in settings:
        sys.exit(int(settings["QV_STUB_EXIT_AT_START"]))
    if settings.get("QV_STUB_NEED_NO_GPU") == "1" and "--no-gpu" not in args:
        sys.stderr.write("no usable GPU device\n")
        sys.exit(3)
    # The real server's backend lines, before it listens.
    gpu = settings.get("QV_STUB_GPU") if "--no-gpu" not in args else None
    if gpu:
        sys.stderr.write("whisper_backend_init_gpu: using " + gpu + " backend\n")
        if settings.get("QV_STUB_GPU_FAILS") == "1":
            sys.stderr.write("whisper_backend_init_gpu: failed to initialize " + gpu + " backend\n")
    else:
        sys.stderr.write("whisper_backend_init_gpu: no GPU found\n")
    sys.stderr.write("whisper_init_state: kv self size  =    0.13 MB\n")
    sys.stderr.flush()
    started = time.monotonic()
    ready_after = int(settings.get("QV_STUB_READY_AFTER_MS", "0")) / 1000.0
    never_ready = settings.get("QV_STUB_NEVER_READY") == "1"
    base = option(args, "--request-path", "")
    inference = base + option(args, "--inference-path", "/inference")

    def handler(req, stub):
        if req.path == base + "/health":
            ready = not never_ready and time.monotonic() - started >= ready_after
            return stubkit.Response.json({"status": "ok" if ready else "loading"}, status=200 if ready else 503)
        if req.method == "POST" and req.path == inference:
            return transcription(req)
        return stubkit.Response(404, "not found")

    stub_args = ["--port", option(args, "--port", "0")]
    if settings.get("QV_STUB_REQUEST_LOG"):
        stub_args += ["--log", settings["QV_STUB_REQUEST_LOG"]]
    stubkit.main(handler, argv=stub_args)


if __name__ == "__main__":
    main()
