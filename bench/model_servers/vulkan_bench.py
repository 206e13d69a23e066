#!/usr/bin/python3
"""The model servers' Vulkan back end beside their CPU road, in one run, on
the build's shipped servers and tiny models (run by hand, never as a test):

1. llama-server's prompt and generation speed with the tiny Gemma 4 model on
   Mesa's software Vulkan device (lavapipe) against the CPU, as ratios. On
   lavapipe the "GPU" is the same processor, so the ratio says what the
   Vulkan road costs or gains without a card, not what a card gives.
2. What the Vulkan module costs a user without a card: the start-up time of
   whisper-server and llama-server (to their first /health 200) and of
   `llama-server --list-devices`, lavapipe hidden as on such a PC, from a
   copy of the runtime folder with libggml-vulkan.so and one without.

Usage: bench/model_servers/vulkan_bench.py <build folder> [rounds]
"""
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "model_servers"))
import server_run  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
RESOURCES = os.path.join(BUILD, "share", "quorvane")
MODELS = os.path.join(BUILD, "test-models")
WHISPER_MODEL = os.path.join(MODELS, "whisper-tiny.bin")
GEMMA = os.path.join(MODELS, "gemma-4-tiny.gguf")
MMPROJ = os.path.join(MODELS, "mmproj-gemma-4-tiny.gguf")
KEY = "bench-key"
PROMPT = " ".join(f"round {i} of the match, the player takes the objective" for i in range(40))


def llama_speeds(server):
    """Prompt and generation tokens per second of one request (the server's own timings)."""
    import json
    body = json.dumps({"model": "gemma-4-e4b", "messages": [{"role": "user", "content": PROMPT}],
                       "temperature": 0, "max_tokens": 64, "ignore_eos": True, "cache_prompt": False}).encode()
    status, _, answer = server.request("POST", "/v1/chat/completions", body,
                                       {"Content-Type": "application/json", "Authorization": f"Bearer {KEY}"})
    if status != 200:
        raise SystemExit(f"llama-server answered {status}: {answer[:300]!r}\n{server.log()}")
    timings = json.loads(answer)["timings"]
    return timings["prompt_per_second"], timings["predicted_per_second"]


def speed_of(env, extra, temp, name):
    with server_run.llama(os.path.join(RESOURCES, "llama-runtime", "llama-server"), GEMMA, MMPROJ, env,
                          os.path.join(temp, f"{name}.log"), KEY, extra) as server:
        llama_speeds(server)  # the first request compiles the device's pipelines
        runs = [llama_speeds(server) for _ in range(ROUNDS)]
    return statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)


def start_seconds(start):
    began = time.monotonic()
    with start():
        return time.monotonic() - began


def main():
    for path in (RESOURCES, WHISPER_MODEL, GEMMA, MMPROJ):
        if not os.path.exists(path):
            raise SystemExit(f"{path} is missing: build the targets qv_model_servers and qv_tiny_models first")
    temp = tempfile.mkdtemp(prefix="vulkan-bench-")
    try:
        hidden = server_run.bare_env(temp)
        visible = server_run.bare_env(temp, GGML_VK_VISIBLE_DEVICES="0")

        print(f"tiny Gemma 4, median of {ROUNDS} requests ({len(PROMPT.split())} words in, 64 tokens out)")
        cpu = speed_of(hidden, ["--n-gpu-layers", "0"], temp, "cpu")
        vk = speed_of(visible, ["--n-gpu-layers", "99", "--device", "Vulkan0"], temp, "vulkan")
        for label, i in (("prompt", 0), ("generation", 1)):
            print(f"  {label:10} CPU {cpu[i]:9.1f} tok/s   lavapipe {vk[i]:9.1f} tok/s   "
                  f"lavapipe/CPU {vk[i] / cpu[i]:.3g}")

        # Two copies of each runtime folder: as shipped, and without the module.
        folders = {}
        for variant in ("with", "without"):
            for runtime in ("whisper-runtime", "llama-runtime"):
                copy = os.path.join(temp, variant, runtime)
                shutil.copytree(os.path.join(RESOURCES, runtime), copy)
                if variant == "without":
                    os.remove(os.path.join(copy, "libggml-vulkan.so"))
            folders[variant] = os.path.join(temp, variant)

        def whisper(variant):
            return lambda: server_run.whisper(os.path.join(folders[variant], "whisper-runtime", "whisper-server"),
                                              WHISPER_MODEL, hidden, os.path.join(temp, "whisper-start.log"))

        def llama(variant):
            return lambda: server_run.llama(os.path.join(folders[variant], "llama-runtime", "llama-server"), GEMMA,
                                            MMPROJ, hidden, os.path.join(temp, "llama-start.log"), KEY,
                                            ["--n-gpu-layers", "auto"])

        def listing(variant):
            exe = os.path.join(folders[variant], "llama-runtime", "llama-server")

            class Run:
                def __enter__(self):
                    server_run.run_once([exe, "--list-devices"], env=hidden)

                def __exit__(self, *exc):
                    pass
            return Run

        print(f"start-up without a card, median of {ROUNDS} (rounds alternate with and without the module)")
        for name, start in (("whisper-server", whisper), ("llama-server", llama), ("--list-devices", listing)):
            times = {"with": [], "without": []}
            for _ in range(ROUNDS):
                for variant in ("with", "without"):
                    times[variant].append(start_seconds(start(variant)))
            w, wo = statistics.median(times["with"]), statistics.median(times["without"])
            print(f"  {name:15} with module {w:6.3f} s   without {wo:6.3f} s   with/without {w / wo:.2f}")
    finally:
        shutil.rmtree(temp, ignore_errors=True)


if __name__ == "__main__":
    main()
