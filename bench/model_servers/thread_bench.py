#!/usr/bin/python3
"""llama-server's CPU thread settings beside two threads, in one run, on the
build's shipped server (run by hand, never as a test):

For each model (the build's tiny Gemma 4, and a random-weight one with the
real model's layer widths but few layers) and each load (the machine as it
is, then with a bounded busy load of 15 spinning jobs beside it), every
setting serves in turns, round after round: a 64-token generation and one
640 x 360 image. Reported per setting: the median of the per-round ratios to
two threads (generation speed: higher is better; image time: lower is
better), and the cores the server keeps busy in the two seconds after a
request, while it waits.

Usage: bench/model_servers/thread_bench.py <build folder> [rounds] [settings] [models]
  settings: comma-separated names from SETTINGS (default: all; "2" always)
  models: "tiny", "wide" or both, comma-separated (default: both)
"""
import base64
import json
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "model_servers"))
sys.path.insert(0, os.path.join(ROOT, "tools", "tiny_models"))
import server_run  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
RESOURCES = os.path.join(BUILD, "share", "quorvane")
SERVER = os.path.join(RESOURCES, "llama-runtime", "llama-server")
MODELS = os.path.join(BUILD, "test-models")
WIDE_DIR = os.path.join(BUILD, "bench-models")
KEY = "bench-key"
BUSY_JOBS = 15
BUSY_BOUND_S = 900  # the busy jobs end by themselves even if this script dies
CPUS = os.cpu_count()
CLK = os.sysconf("SC_CLK_TCK")
PROMPT = " ".join(f"round {i} of the match, the player takes the objective" for i in range(40))


def old_rule():
    return max(2, min(12, CPUS))


def idle_processors(window=0.25):
    """As the application measures them: idle and disk-wait time of all
    processors over a quarter second."""
    def times():
        with open("/proc/stat") as f:
            v = [int(x) for x in f.readline().split()[1:9]]
        return v[3] + v[4], sum(v)
    idle0, total0 = times()
    time.sleep(window)
    idle1, total1 = times()
    return (idle1 - idle0) / (total1 - total0) * CPUS


def rule():
    """The application's rule: half the processors idle at the start, 2 to 12."""
    free = min(CPUS, idle_processors())
    return ["--threads", str(max(2, min(12, int(free) // 2)))]


# name -> the server's thread options ("rule" is worked out at each start).
SETTINGS = {
    "2": ["--threads", "2"],
    "rule": rule,
    "clamp": ["--threads", str(old_rule())],
    "clamp-poll0": ["--threads", str(old_rule()), "--poll", "0"],
    "2-poll0": ["--threads", "2", "--poll", "0"],
    "4": ["--threads", "4"],
    "4-poll0": ["--threads", "4", "--poll", "0"],
    "7-poll0": ["--threads", "7", "--poll", "0"],
    "7": ["--threads", "7"],
}


def png(width, height):
    """A gradient PNG (no imaging library needed)."""
    rows = b"".join(b"\0" + bytes(v for x in range(width) for v in (x * 255 // width, y * 255 // height, (x ^ y) & 255))
                    for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


IMAGE_URL = "data:image/png;base64," + base64.b64encode(png(640, 360)).decode()


def wide_models():
    """A Gemma 4 pair at the real model's widths (language model 2560 wide,
    feed-forward 10240, 8 heads of 256, all 262,144 token rows; vision 768
    wide, feed-forward 3072, 12 heads) with few layers, written once per
    build. The vocabulary rows repeat one random block: their values don't
    matter to the speed, and drawing 671 M fresh values would need gigabytes."""
    model = os.path.join(WIDE_DIR, "gemma-4-wide.gguf")
    mmproj = os.path.join(WIDE_DIR, "mmproj-gemma-4-wide.gguf")
    if os.path.isfile(model) and os.path.isfile(mmproj):
        return model, mmproj
    import numpy as np
    import make_gemma_models as m
    sources = subprocess.run([os.path.join(ROOT, "scripts", "model_servers.sh"), "--print-sources"],
                             capture_output=True, text=True, check=True).stdout.strip()
    llama_sources = os.path.join(sources, "llama.cpp")
    m.N_EMBD, m.N_FF, m.N_HEAD, m.HEAD_DIM, m.N_LAYER = 2560, 10240, 8, 256, 4
    m.SWA_LAYERS = [True, True, True, False]
    m.V_EMBD, m.V_FF, m.V_HEAD, m.V_LAYER = 768, 3072, 12, 4

    class Tiled:
        def __init__(self, seed):
            self.pool = np.random.default_rng(seed).standard_normal(1 << 20).astype(np.float32)

        def standard_normal(self, shape):
            return np.resize(self.pool, shape)

    os.makedirs(WIDE_DIR, exist_ok=True)
    gguf = m.load_gguf(os.path.join(llama_sources, "gguf-py"))
    vocab = os.path.join(llama_sources, "models", "ggml-vocab-gemma-4.gguf")
    m.write_language_model(gguf, vocab, model + ".part", Tiled(1))
    m.write_projector(gguf, mmproj + ".part", Tiled(2))
    os.replace(model + ".part", model)
    os.replace(mmproj + ".part", mmproj)
    return model, mmproj


def cpu_seconds(pid):
    """User and system time of the process and all its threads."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK


def chat(server, content, max_tokens):
    body = json.dumps({"model": "gemma-4-e4b", "messages": [{"role": "user", "content": content}],
                       "temperature": 0, "max_tokens": max_tokens, "ignore_eos": True,
                       "cache_prompt": False}).encode()
    began = time.monotonic()
    status, _, answer = server.request("POST", "/v1/chat/completions", body,
                                       {"Content-Type": "application/json", "Authorization": f"Bearer {KEY}"})
    wall = time.monotonic() - began
    if status != 200:
        raise SystemExit(f"llama-server answered {status}: {answer[:300]!r}\n{server.log()}")
    return json.loads(answer)["timings"], wall


def one_round(server):
    """Generation tokens/s, image request seconds, cores busy while waiting."""
    timings, _ = chat(server, PROMPT, 64)
    _, image_s = chat(server, [{"type": "text", "text": "What happens in this frame?"},
                               {"type": "image_url", "image_url": {"url": IMAGE_URL}}], 1)
    time.sleep(0.3)
    before, t0 = cpu_seconds(server.proc.pid), time.monotonic()
    time.sleep(2.0)
    idle_cores = (cpu_seconds(server.proc.pid) - before) / (time.monotonic() - t0)
    return timings["predicted_per_second"], image_s, idle_cores


def busy_load():
    # Each job is the spinning process itself: it ends with this script and
    # after its bound (a wrapper such as timeout would leave it behind when
    # killed).
    spin = f"import time\nend = time.monotonic() + {BUSY_BOUND_S}\nwhile time.monotonic() < end: pass"
    return [subprocess.Popen([sys.executable, "-c", spin], preexec_fn=server_run._die_with_parent)
            for _ in range(BUSY_JOBS)]


def end(jobs):
    for job in jobs:
        job.terminate()
    for job in jobs:
        job.wait()


def phase(label, model, mmproj, settings, temp):
    env = server_run.bare_env(temp)
    servers = {}
    try:
        chosen = {}
        for name in settings:
            options = SETTINGS[name]() if callable(SETTINGS[name]) else SETTINGS[name]
            chosen[name] = " ".join(options)
            servers[name] = server_run.llama(SERVER, model, mmproj, env, os.path.join(temp, f"{name}.log"), KEY,
                                             ["--n-gpu-layers", "0", "--device", "none", "--no-mmproj-offload",
                                              *options])
            one_round(servers[name])  # warm: first request allocates
        results = {name: [] for name in settings}
        loads = []
        for r in range(ROUNDS):
            # Turns: each round starts one setting later.
            order = settings[r % len(settings):] + settings[:r % len(settings)]
            for name in order:
                results[name].append(one_round(servers[name]))
            loads.append(os.getloadavg()[0])
    finally:
        for server in servers.values():
            server.stop()
    print(f"{label}: load {min(loads):.1f}-{max(loads):.1f} on {CPUS} processors, {ROUNDS} rounds")
    base = results["2"]
    print(f"  {'setting':12} {'gen tok/s':>10} {'gen x 2thr':>10} {'image ms':>9} {'image x 2thr':>12} "
          f"{'idle cores':>10}")
    for name in settings:
        rows = results[name]
        gen = statistics.median(g for g, _, _ in rows)
        img = statistics.median(i for _, i, _ in rows)
        gen_ratio = statistics.median(a[0] / b[0] for a, b in zip(rows, base))
        img_ratio = statistics.median(a[1] / b[1] for a, b in zip(rows, base))
        idle = statistics.median(c for _, _, c in rows)
        print(f"  {name:12} {gen:10.1f} {gen_ratio:10.2f} {img * 1000:9.0f} {img_ratio:12.2f} {idle:10.2f}"
              f"   ({chosen[name]})")
    sys.stdout.flush()


def main():
    # A timeout's SIGTERM still ends the servers and removes the folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    server_run.require(SERVER, os.path.join(MODELS, "gemma-4-tiny.gguf"), os.path.join(MODELS, "mmproj-gemma-4-tiny.gguf"))
    names = sys.argv[3].split(",") if len(sys.argv) > 3 else list(SETTINGS)
    if "2" not in names:
        names.insert(0, "2")
    unknown = [n for n in names if n not in SETTINGS]
    if unknown:
        raise SystemExit(f"unknown settings {unknown}; known: {', '.join(SETTINGS)}")
    models = [("tiny", lambda: (os.path.join(MODELS, "gemma-4-tiny.gguf"),
                                os.path.join(MODELS, "mmproj-gemma-4-tiny.gguf"))),
              ("real widths", wide_models)]
    if len(sys.argv) > 4:
        wanted = sys.argv[4].split(",")
        models = [m for m, key in zip(models, ("tiny", "wide")) if key in wanted]
    temp = tempfile.mkdtemp(prefix="thread-bench-")
    try:
        for label, files in models:
            model, mmproj = files()
            phase(f"{label}, as the machine is", model, mmproj, names, temp)
            jobs = busy_load()
            try:
                phase(f"{label}, {BUSY_JOBS} busy jobs beside", model, mmproj, names, temp)
            finally:
                end(jobs)
    finally:
        shutil.rmtree(temp, ignore_errors=True)


if __name__ == "__main__":
    main()
