#!/usr/bin/env python3
"""The module cycle check on small source trees written by the test.

Usage: module_cycles_test.py <path of module_cycles.py>
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else None


def write_tree(root, files):
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


A_CMAKE = "qv_app_module(qv_a SOURCES ${CMAKE_CURRENT_LIST_DIR}/a.cpp LIBS %s)\n"
B_CMAKE = "qv_app_module(qv_b\n  SOURCES ${CMAKE_CURRENT_LIST_DIR}/b.cpp\n  LIBS %s)\n"


class ModuleCycles(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout

    def test_trees(self):
        lower = {"b/b.cmake": B_CMAKE % "qv_records", "b/b.h": "", "b/b.cpp": '#include "b/b.h"\n'}
        cases = [
            ("an upward include only", {
                **lower, "a/a.cmake": A_CMAKE % "qv_b", "a/a.h": "", "a/a.cpp": '#include "a/a.h"\n#include "b/b.h"\n',
            }, 0, ["no include or link cycle among the 2 modules"]),
            ("modules including each other", {
                **lower, "a/a.cmake": A_CMAKE % "qv_b", "a/a.h": "", "a/a.cpp": '#include "b/b.h"\n',
                "b/b.cpp": '#include "b/b.h"\n\n#include "a/a.h"\n',
            }, 1, ["include cycle among 2 modules: qv_a -> qv_b -> qv_a",
                   "  a/a.cpp:1 includes b/b.h", "  b/b.cpp:3 includes a/a.h"]),
            ("a header without a source of its own belongs to its includer", {
                **lower, "a/a.cmake": A_CMAKE % "qv_b", "a/parts.h": '#include "b/b.h"\n',
                "a/a.cpp": '#include "parts.h"\n', "b/b.cpp": '#include "a/parts.h"\n',
            }, 1, ["include cycle among 2 modules: qv_a -> qv_b -> qv_a", "  a/parts.h:1 includes b/b.h"]),
            ("libraries linking each other", {
                **lower, "b/b.cmake": B_CMAKE % "qv_a qv_records", "a/a.cmake": A_CMAKE % "qv_b", "a/a.cpp": "",
            }, 1, ["link cycle among 2 libraries: qv_a -> qv_b -> qv_a"]),
            ("a header of a library that links the includer", {
                **lower, "a/a.cmake": A_CMAKE % "qv_b", "a/a.h": "", "a/a.cpp": "", "b/b.cpp": '#include "a/a.h"\n',
            }, 1, ["include and link cycle among 2 modules: qv_a -> qv_b -> qv_a", "  qv_a links qv_b",
                   "  b/b.cpp:1 includes a/a.h"]),
            ("the program above everything", {
                **lower, "main.cpp": '#include "b/b.h"\n', "b/b.cmake": B_CMAKE % "",
            }, 0, ["no include or link cycle among the 1 modules"]),
        ]
        for name, files, code, lines in cases:
            with self.subTest(name):
                got_code, out = self.run_check(files)
                self.assertEqual(got_code, code, out)
                for line in lines:
                    self.assertIn(line + "\n", out)


if __name__ == "__main__":
    unittest.main()
