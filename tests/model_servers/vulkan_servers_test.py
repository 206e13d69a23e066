"""The shipped servers' Vulkan back end on Mesa's software device (lavapipe),
and their CPU road where a user's PC has no Vulkan device or no Vulkan loader.

ggml hides CPU-type Vulkan devices, so lavapipe counts only with the
test-only GGML_VK_VISIBLE_DEVICES=0; without it the servers see what a PC
without a graphics card sees. "No loader" runs the server in a private mount
namespace where the system's libvulkan.so.1 is /dev/null, so the Vulkan
module cannot load, as on a system without libvulkan1.

Usage: vulkan_servers_test.py <resource folder> <temp folder> <tiny whisper> <tiny gemma> <tiny projector>
"""
import json
import os
import re
import sys
import tempfile
import unittest

import server_run

RESOURCE_DIR, TEMP_ROOT, TINY_WHISPER, TINY_GEMMA, TINY_MMPROJ = sys.argv[1:6]
WHISPER = os.path.join(RESOURCE_DIR, "whisper-runtime", "whisper-server")
LLAMA = os.path.join(RESOURCE_DIR, "llama-runtime", "llama-server")
KEY = "per-start-key-0123456789"
SCHEMA = {"type": "object", "properties": {"highlight": {"type": "boolean"}, "score": {"type": "number"},
                                           "reason": {"type": "string"}},
          "required": ["highlight", "score", "reason"]}
DEVICE_LINE = re.compile(r"^  Vulkan0: llvmpipe \(.*\) \((\d+) MiB, (\d+) MiB free\)$", re.M)


def system_vulkan_loader():
    """Where the Vulkan module finds libvulkan.so.1 on this system."""
    module = os.path.join(RESOURCE_DIR, "llama-runtime", "libggml-vulkan.so")
    found = re.search(r"libvulkan\.so\.1 => (\S+)", server_run.run_once(["ldd", module], env={}).stdout)
    if not found:
        raise AssertionError(f"{module} does not resolve libvulkan.so.1: install libvulkan1")
    return os.path.realpath(found.group(1))


def without_loader():
    """A prefix that runs a program where libvulkan.so.1 cannot be loaded."""
    return ["unshare", "--map-root-user", "--mount", "sh", "-c", 'mount --bind /dev/null "$0" && exec "$@"',
            system_vulkan_loader()]


class VulkanServers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        server_run.require(WHISPER, LLAMA, TINY_WHISPER, TINY_GEMMA, TINY_MMPROJ)
        os.makedirs(TEMP_ROOT, exist_ok=True)
        cls.temp = tempfile.TemporaryDirectory(dir=TEMP_ROOT)
        cls.addClassCleanup(cls.temp.cleanup)
        cls.audio = os.path.join(cls.temp.name, "tone.wav")
        server_run.write_tone(cls.audio)
        cls.hidden = server_run.bare_env(cls.temp.name)
        cls.visible = server_run.bare_env(cls.temp.name, GGML_VK_VISIBLE_DEVICES="0")
        # The CPU build's answers: what every other road must give.
        with cls.whisper(cls.hidden, ["--no-gpu"], "cpu") as server:
            cls.cpu_transcript = cls.transcribe(server)
        with cls.llama(cls.hidden, ["--n-gpu-layers", "0"], "cpu") as server:
            cls.cpu_answer = server_run.chat(server, KEY, "Is this a highlight?", SCHEMA)

    @classmethod
    def whisper(cls, env, extra, name, prefix=()):
        log = os.path.join(cls.temp.name, f"whisper-{name}.log")
        return server_run.whisper(WHISPER, TINY_WHISPER, env, log, extra, prefix)

    @classmethod
    def llama(cls, env, extra, name, prefix=()):
        log = os.path.join(cls.temp.name, f"llama-{name}.log")
        return server_run.llama(LLAMA, TINY_GEMMA, TINY_MMPROJ, env, log, KEY, extra, prefix)

    @classmethod
    def transcribe(cls, server):
        body, headers = server_run.transcription_form(cls.audio)
        status, _, answer = server.request("POST", "/v1/audio/transcriptions", body, headers)
        if status != 200:
            raise AssertionError(f"transcription answered {status}: {answer[:500]!r}\n{server.log()}")
        answer = json.loads(answer)
        words = [(w["word"], w["start"], w["end"]) for s in answer["segments"] for w in s["words"]]
        return answer["text"], words

    def list_devices(self, env, prefix=()):
        listed = server_run.run_once([*prefix, LLAMA, "--list-devices"], env=env, cwd=self.temp.name)
        self.assertEqual(listed.returncode, 0, listed.stdout + listed.stderr)
        return listed.stdout + listed.stderr

    def test_device_listing_names_lavapipe_only_when_made_visible(self):
        listing = self.list_devices(self.visible)
        found = DEVICE_LINE.search(listing)
        self.assertIsNotNone(found, listing)
        self.assertGreater(int(found.group(1)), 0)
        self.assertLessEqual(int(found.group(2)), int(found.group(1)))
        for name, env, prefix in [("hidden", self.hidden, ()), ("no loader", self.visible, without_loader())]:
            with self.subTest(name):
                listing = self.list_devices(env, prefix)
                self.assertRegex(listing, r"Available devices:\n\s*\(none\)", listing)
                self.assertNotIn("Vulkan0", listing)

    def test_whisper_on_vulkan_gives_the_cpu_text_and_word_times(self):
        with self.whisper(self.visible, [], "vulkan") as server:
            transcript = self.transcribe(server)
            self.assertIn("whisper_backend_init_gpu: using Vulkan0 backend", server.log())
        self.assertEqual(transcript, self.cpu_transcript)
        self.assertGreater(len(transcript[1]), 1)

    def test_both_servers_answer_on_the_cpu_without_a_device_or_loader(self):
        for name, env, prefix in [("hidden", self.hidden, ()), ("no loader", self.visible, without_loader())]:
            with self.subTest(name):
                # As the application starts them on a PC without a card: whisper
                # may try the GPU, llama takes what its listing offers (none).
                with self.whisper(env, [], name.replace(" ", "-"), prefix) as server:
                    self.assertEqual(self.transcribe(server), self.cpu_transcript)
                    self.assertIn("whisper_backend_init_gpu: no GPU found", server.log())
                with self.llama(env, ["--n-gpu-layers", "auto"], name.replace(" ", "-"), prefix) as server:
                    self.assertEqual(server_run.chat(server, KEY, "Is this a highlight?", SCHEMA), self.cpu_answer)
                    self.assertIn("no usable GPU found", server.log())
                    self.assertNotIn("Vulkan0", server.log())

    def test_llama_answers_with_a_schema_on_the_device(self):
        # Log level 4 shows where the layers went.
        with self.llama(self.visible, ["--n-gpu-layers", "99", "--device", "Vulkan0", "--main-gpu", "0", "-lv", "4"],
                        "vulkan") as server:
            answer = server_run.chat(server, KEY, "Is this a highlight?", SCHEMA)
            log = server.log()
        self.assertIn("using device Vulkan0", log)
        self.assertRegex(log, r"offloaded (\d+)/\1 layers to GPU")
        self.assertEqual(answer, self.cpu_answer)
        self.assertEqual(set(json.loads(answer)), set(SCHEMA["required"]))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
