#!/usr/bin/env python3
"""Fails when docs/map.md no longer tells the truth about the tree:

- a file or folder it names in backticks is not in the repository (a name
  with a slash or a file suffix; placeholders such as `<module>` and globs
  are skipped). A name matches any path that ends with it at a folder
  boundary, so `task_store/app_folders.h` and `app_folders.h` both count;
- an application module (`qv_app_module(<name> LAYER <layer> ...)`) is not
  named in the layer list, or is named under another layer than the one its
  fragment declares, or the list names a `qv_` library no fragment declares
  (the top-level `qv_*` names of the other folders are left alone);
- one of the short "Where ... goes" paragraphs a newcomer needs is missing.

Usage: map_check.py <repository root>   (exit 0: true; 1: each fault named)
"""
import os
import re
import sys

SKIP_DIRS = {".git", "node_modules", "dist", "ui-dist", "__pycache__"}
SUFFIXES = (".h", ".cpp", ".c", ".mjs", ".mts", ".ts", ".tsx", ".py", ".sh", ".md", ".cmake", ".json", ".txt")
PARAGRAPHS = ("Where a command goes", "Where an effect goes", "Where a setting goes", "Where a timed field goes")
# The numbered layer list, in the map's order, and the LAYER word of each.
LAYER_HEADINGS = (("Composition root", "root"), ("Command handlers", "handler"), ("Workers", "worker"),
                  ("Dispatch core", "dispatch"), ("Base", "base"))
MODULE_CALL = re.compile(r"qv_app_module\(\s*([A-Za-z0-9_]+)\s+LAYER\s+([a-z]+)")


def repository_paths(root):
    paths = set()
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root).replace(os.sep, "/")
        # Build folders sit at the top (build/, build-*); a source folder named build is kept.
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not (rel == "." and d.startswith("build"))]
        if rel != ".":
            paths.add(rel)
        for name in files:
            paths.add(name if rel == "." else f"{rel}/{name}")
    return paths


def named_paths(text):
    for token in re.findall(r"`([^`\n]+)`", text):
        token = token.strip().rstrip("/")
        if any(c in token for c in "<>*|{}$ ()=,:\"'") or token.startswith(("-", "plugin")):
            continue
        if "/" in token or (token.endswith(SUFFIXES) and not token.endswith(".json")):
            yield token


def path_exists(token, paths, suffix_index):
    token = token.removeprefix("./")
    return any(t in paths or t in suffix_index for t in (token, token + ".in"))


def suffix_index_of(paths):
    index = set()
    for p in paths:
        parts = p.split("/")
        for i in range(1, len(parts)):
            index.add("/".join(parts[i:]))
    return index


def declared_modules(root):
    modules = {}
    src = os.path.join(root, "quorvane_app", "src")
    for folder, _, files in os.walk(src):
        for name in files:
            if name.endswith(".cmake"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    for lib, layer in MODULE_CALL.findall(f.read()):
                        modules[lib] = layer
    return modules


def layer_list(text):
    """{library: layer} as the map's numbered layer list places them."""
    placed = {}
    for line in text.splitlines():
        m = re.match(r"\d+\.\s+\*\*([^*]+)\*\*", line)
        if not m:
            continue
        layer = next((word for heading, word in LAYER_HEADINGS if m.group(1).startswith(heading)), None)
        if layer is None:
            continue
        for lib in re.findall(r"`(qv_[a-z0-9_]+)`", line):
            placed.setdefault(lib, layer)
    return placed


def check(root):
    with open(os.path.join(root, "docs", "map.md"), encoding="utf-8") as f:
        text = f.read()
    faults = []
    paths = repository_paths(root)
    suffixes = suffix_index_of(paths)
    for token in sorted(set(named_paths(text))):
        if not path_exists(token, paths, suffixes):
            faults.append(f"docs/map.md names `{token}`, which is not in the repository")
    modules = declared_modules(root)
    placed = layer_list(text)
    for lib, layer in sorted(modules.items()):
        if lib not in placed:
            faults.append(f"module {lib} (LAYER {layer}) is not in the map's layer list")
        elif placed[lib] != layer:
            faults.append(f"the map lists {lib} as {placed[lib]}, its fragment declares LAYER {layer}")
    for lib in sorted(set(placed) - set(modules)):
        faults.append(f"the map's layer list names {lib}, which no module fragment declares")
    for heading in PARAGRAPHS:
        if not re.search(r"^#+\s+" + re.escape(heading) + r"\s*$", text, re.M):
            faults.append(f'docs/map.md has no "{heading}" paragraph')
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    faults = check(sys.argv[1])
    for fault in faults:
        print(fault)
    if not faults:
        print("docs/map.md: every name it gives exists and every module sits in its declared layer")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
