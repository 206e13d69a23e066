"""The model servers placed in the resource folder are self-contained: copied
to another folder, each runs with a bare environment, loads its own libraries
and its CPU and Vulkan back ends from beside it, and needs nothing from the
system beyond the C and C++ runtimes and, for the Vulkan back end only, the
Vulkan loader.

Usage: shipped_servers_test.py <resource folder> <temp folder>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

RESOURCE_DIR, TEMP_ROOT = sys.argv[1], sys.argv[2]
SERVERS = [
    ("whisper-runtime", "whisper-server", ["--help"]),
    ("llama-runtime", "llama-server", ["-v", "--list-devices"]),
]
# What every Linux desktop has; anything else would have to ship beside the server.
SYSTEM_LIBRARIES = {"linux-vdso.so.1", "libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1",
                    "ld-linux-x86-64.so.2", "libpthread.so.0", "libdl.so.2", "librt.so.1"}
VULKAN_MODULE = "libggml-vulkan.so"


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=120, **kwargs)


class ShippedServers(unittest.TestCase):
    def test_each_server_runs_from_a_copy_on_its_own_libraries(self):
        os.makedirs(TEMP_ROOT, exist_ok=True)
        for runtime, program, args in SERVERS:
            with self.subTest(program=program):
                source = os.path.join(RESOURCE_DIR, runtime)
                if not os.path.isfile(os.path.join(source, program)):
                    self.fail(f"{program} is missing from {source}: run scripts/setup.sh, which builds "
                              "the model servers, or configure with -DQV_MODEL_SERVERS_DIR")
                with tempfile.TemporaryDirectory(dir=TEMP_ROOT) as temp:
                    copy = os.path.join(temp, "elsewhere", runtime)
                    shutil.copytree(source, copy, symlinks=True)
                    exe = os.path.join(copy, program)

                    dynamic = run(["readelf", "-d", exe]).stdout
                    self.assertEqual(re.findall(r"\((?:RUNPATH|RPATH)\)[^\[]*\[(.*)\]", dynamic), ["$ORIGIN"])

                    self.assertTrue(os.path.isfile(os.path.join(copy, VULKAN_MODULE)))
                    modules = [f for f in sorted(os.listdir(copy)) if f.endswith(".so") or ".so." in f]
                    for file in [program, *modules]:
                        system = SYSTEM_LIBRARIES | ({"libvulkan.so.1"} if file == VULKAN_MODULE else set())
                        for line in run(["ldd", os.path.join(copy, file)]).stdout.splitlines():
                            name, _, where = line.strip().partition(" => ")
                            name = os.path.basename(name.split(" ")[0])
                            path = where.split(" (")[0]
                            self.assertNotIn("not found", line, file)
                            if name not in system:
                                self.assertEqual(os.path.dirname(path), copy, f"{file}: {line}")

                    # A working folder of its own: the back ends are looked
                    # for beside the program, not where it was started.
                    # llama-server logs from a thread of its own, which the exit
                    # after --list-devices does not wait for: on a busy machine the
                    # line can be lost, so a few runs are allowed to show it.
                    for _ in range(10):
                        started = run([exe, *args], cwd=temp, env={"PATH": "/usr/bin:/bin"})
                        output = started.stdout + started.stderr
                        self.assertEqual(started.returncode, 0, output)
                        loaded = re.findall(r"loaded CPU backend from (\S+)", output)
                        vulkan = re.findall(r"loaded Vulkan backend from (\S+)", output)
                        if loaded and vulkan:
                            break
                    self.assertEqual(len(loaded), 1, output)
                    self.assertEqual(os.path.dirname(loaded[0]), copy)
                    self.assertRegex(os.path.basename(loaded[0]), r"^libggml-cpu-[a-z0-9]+\.so$")
                    self.assertEqual(vulkan, [os.path.join(copy, VULKAN_MODULE)], output)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
