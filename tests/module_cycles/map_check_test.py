#!/usr/bin/env python3
"""The map check on small trees written by the test.

Usage: map_check_test.py <path of map_check.py>
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else None

PARAGRAPHS = "".join(f"### Where {w} goes\n\ntext\n\n" for w in ("a command", "an effect", "a setting", "a timed field"))
GOOD_MAP = ("# Map\n\n1. **Composition root** — `qv_root` (`root/root.cpp`).\n"
            "3. **Workers** — `qv_work` (`work.cpp`), written at run time: `state.json`.\n\n" + PARAGRAPHS)
FILES = {
    "quorvane_app/src/root/root.cmake": "qv_app_module(qv_root LAYER root SOURCES a.cpp)\n",
    "quorvane_app/src/root/root.cpp": "",
    "quorvane_app/src/work/work.cmake": "qv_app_module(qv_work\n  LAYER worker\n  SOURCES work.cpp)\n",
    "quorvane_app/src/work/work.cpp": "",
}


def run(map_text, files=FILES):
    with tempfile.TemporaryDirectory() as root:
        for name, text in {**files, "docs/map.md": map_text}.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class MapCheck(unittest.TestCase):
    def test_a_true_map_passes(self):
        code, out = run(GOOD_MAP)
        self.assertEqual(code, 0, out)

    def test_each_untruth_is_named(self):
        cases = [
            (GOOD_MAP.replace("`work.cpp`", "`work/gone.cpp`"), "names `work/gone.cpp`, which is not in the repository"),
            (GOOD_MAP.replace("`qv_work` ", ""), "module qv_work (LAYER worker) is not in the map's layer list"),
            (GOOD_MAP.replace("3. **Workers**", "5. **Base**"), "the map lists qv_work as base, its fragment declares LAYER worker"),
            (GOOD_MAP.replace("`qv_root`", "`qv_root`, `qv_ghost`"), "names qv_ghost, which no module fragment declares"),
            (GOOD_MAP.replace("### Where a timed field goes", "### Timed fields"), 'no "Where a timed field goes" paragraph'),
        ]
        for text, fault in cases:
            with self.subTest(fault=fault):
                code, out = run(text)
                self.assertEqual(code, 1)
                self.assertIn(fault, out)
                self.assertEqual(len(out.strip().splitlines()), 1, out)


if __name__ == "__main__":
    unittest.main()
