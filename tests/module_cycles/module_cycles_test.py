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


A_CMAKE = "qv_app_module(qv_a LAYER worker SOURCES ${CMAKE_CURRENT_LIST_DIR}/a.cpp LIBS %s)\n"
B_CMAKE = "qv_app_module(qv_b\n  LAYER worker\n  SOURCES ${CMAKE_CURRENT_LIST_DIR}/b.cpp\n  LIBS %s)\n"
ALL_GOOD = "no include or link cycle among the %d modules, and none uses a layer above its own"


def module(name, layer, libs=""):
    """A one-file module <name>/<name>.cpp with its header, in the given layer."""
    return {f"{name}/{name}.cmake": f"qv_app_module(qv_{name} LAYER {layer} SOURCES ${{CMAKE_CURRENT_LIST_DIR}}/{name}.cpp LIBS {libs})\n",
            f"{name}/{name}.h": "", f"{name}/{name}.cpp": f'#include "{name}/{name}.h"\n'}


class ModuleCycles(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout

    def test_trees(self):
        lower = {"b/b.cmake": B_CMAKE % "qv_records", "b/b.h": "", "b/b.cpp": '#include "b/b.h"\n'}
        cases = [
            ("one module including a lower one", {
                **lower, "a/a.cmake": A_CMAKE % "qv_b", "a/a.h": "", "a/a.cpp": '#include "a/a.h"\n#include "b/b.h"\n',
            }, 0, [ALL_GOOD % 2]),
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
            }, 0, [ALL_GOOD % 1]),
        ]
        for name, files, code, lines in cases:
            with self.subTest(name):
                got_code, out = self.run_check(files)
                self.assertEqual(got_code, code, out)
                for line in lines:
                    self.assertIn(line + "\n", out)

    def test_layers(self):
        cases = [
            ("a handler including and linking a worker and the dispatch core", {
                **module("work", "worker", "qv_base"), **module("core", "dispatch", "qv_base"), **module("base", "base"),
                **module("handle", "handler", "qv_work qv_core"),
                "handle/handle.cpp": '#include "work/work.h"\n#include "core/core.h"\n',
            }, 0, [ALL_GOOD % 4], []),
            ("an include up a layer", {
                **module("work", "worker"), **module("handle", "handler"), "work/work.cpp": '\n#include "handle/handle.h"\n',
            }, 1, ["include qv_work (workers) -> qv_handle (command handlers) points up a layer: "
                   "work/work.cpp:2 includes handle/handle.h"], ["link"]),
            ("a link up a layer", {
                **module("base", "base", "qv_work"), **module("work", "worker"),
            }, 1, ["link qv_base (base) -> qv_work (workers) points up a layer: qv_base links qv_work"], ["include"]),
            ("a module without a layer, and one with a made-up layer", {
                **module("work", "worker"), "x/x.cmake": "qv_app_module(qv_x SOURCES x.cpp)\n",
                "y/y.cmake": "qv_app_module(qv_y LAYER middle SOURCES y.cpp)\n",
            }, 1, ["qv_x (x/x.cmake) declares no layer: give its qv_app_module LAYER root | handler | worker | dispatch | base",
                   "qv_y (y/y.cmake) declares an unknown layer 'middle': give its qv_app_module LAYER root"], ["qv_work"]),
            ("one handler family using another", {
                **module("one", "handler", "qv_two"), **module("two", "handler"), "one/one.cpp": '#include "two/two.h"\n',
            }, 1, ["include qv_one (command handlers) -> qv_two (command handlers) goes sideways between command handler "
                   "families: one/one.cpp:1 includes two/two.h",
                   "link qv_one (command handlers) -> qv_two (command handlers) goes sideways"], []),
            ("a worker reaching the dispatcher, beside one telling the windows", {
                "commands/commands.cmake": "qv_app_module(qv_dispatcher LAYER dispatch SOURCES dispatcher.cpp)\n",
                "commands/dispatcher.h": "", "commands/app_events.h": "",
                "commands/dispatcher.cpp": '#include "commands/dispatcher.h"\n#include "commands/app_events.h"\n',
                **module("tell", "worker"), "tell/tell.cpp": '#include "commands/app_events.h"\n',
                **module("work", "worker"), "work/work.cpp": '#include "commands/dispatcher.h"\n',
            }, 1, ["include qv_work (workers) -> qv_dispatcher (dispatch core) reaches the dispatcher from a worker "
                   "(only commands/app_events.h is open to workers): work/work.cpp:1 includes commands/dispatcher.h"],
             ["qv_tell"]),
        ]
        for name, files, code, lines, absent in cases:
            with self.subTest(name):
                got_code, out = self.run_check(files)
                self.assertEqual(got_code, code, out)
                for line in lines:
                    self.assertIn(line, out)
                for word in absent:
                    self.assertNotIn(word, out)


if __name__ == "__main__":
    unittest.main()
