#!/usr/bin/env python3
"""Fails when the application's modules include each other in a cycle, when
their libraries link each other in a cycle, or when includes and links
together go round (a module including a header of one that links it); and
when a module declares no layer or uses one it may not (see LAYERS).

A module is a library declared by
qv_app_module(<name> LAYER <layer> SOURCES ... LIBS ...) in a CMake fragment
under the source folder. A source file belongs to the
library that lists it; a header belongs to the library of the source file of
the same name beside it, else to the library of the files beside it that
include it (the lowest one, which the others link, when there are several),
else it is a module of its own; main.cpp is the program's. Edges
come from `#include "..."` lines (read from the source folder, then from the
including file's folder) and from the LIBS lists (only names declared by
qv_app_module count).

Usage: module_cycles.py <source folder>   (exit 0: all good; 1: problems named)
"""
import os
import re
import sys
from collections import defaultdict

SOURCE_SUFFIXES = (".cpp", ".cc", ".c")
HEADER_SUFFIXES = (".h", ".hpp")
MODULE_CALL = re.compile(r"qv_app_module\s*\(([^)]*)\)", re.S)
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.M)

# The layers from the top: a module uses its own layer and the ones below,
# never one above. Command handler families stay apart (only the composition
# root joins them), and a worker reaches the dispatch core only for the events
# it sends to the windows, never the dispatcher itself.
LAYERS = {
    "root": "composition root",
    "handler": "command handlers",
    "worker": "workers",
    "dispatch": "dispatch core",
    "base": "base",
}
RANK = {layer: rank for rank, layer in enumerate(LAYERS)}
WORKER_MAY_INCLUDE = {"commands/app_events.h"}
PROGRAM = "main (the program)"


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def declared_modules(root):
    """{library: (set of source paths, [linked names])} and {library: (layer or None, fragment)}."""
    modules, layers = {}, {}
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith(".cmake"):
                continue
            text = re.sub(r"#[^\n]*", "", read(os.path.join(folder, name)))
            for call in MODULE_CALL.finditer(text):
                words = call.group(1).split()
                library, section = words[0], None
                sources, libs, layer = set(), [], None
                for word in words[1:]:
                    if word in ("SOURCES", "LIBS", "LAYER"):
                        section = word
                    elif section == "LAYER":
                        layer, section = word, None
                    elif section == "SOURCES" and word.endswith(SOURCE_SUFFIXES):
                        # ${CMAKE_CURRENT_LIST_DIR}/x.cpp or any variable naming the fragment's folder
                        sources.add(os.path.normpath(os.path.join(folder, os.path.basename(word))))
                    elif section == "LIBS":
                        libs.append(word)
                modules[library] = (sources, libs)
                layers[library] = (layer, os.path.relpath(os.path.join(folder, name), root))
    return modules, layers


def source_files(root):
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES + HEADER_SUFFIXES):
                yield os.path.normpath(os.path.join(folder, name))


def includes_of(path, root):
    """[(line number, included file)] for the includes that name files under root."""
    text = read(path)
    found = []
    for match in INCLUDE.finditer(text):
        for base in (root, os.path.dirname(path)):
            target = os.path.normpath(os.path.join(base, match.group(1)))
            if os.path.isfile(target) and target.startswith(root + os.sep):
                found.append((text.count("\n", 0, match.start()) + 1, target))
                break
    return found


def reachable(library, modules):
    """Every declared library that `library` links, directly or through others."""
    seen, todo = set(), [library]
    while todo:
        for lib in modules.get(todo.pop(), (None, []))[1]:
            if lib in modules and lib not in seen:
                seen.add(lib)
                todo.append(lib)
    return seen


def module_of_files(root, modules):
    owner = {}
    for library, (sources, _) in modules.items():
        for source in sources:
            owner[source] = library
    files = list(source_files(root))
    includes = {f: includes_of(f, root) for f in files}
    main = os.path.join(root, "main.cpp")
    if main not in owner and os.path.isfile(main):
        owner[main] = PROGRAM
    for f in files:
        if f in owner:
            continue
        stem = os.path.splitext(f)[0]
        twins = [owner[stem + s] for s in SOURCE_SUFFIXES if stem + s in owner]
        if twins:
            owner[f] = twins[0]
    # Headers without a source of their own, by their includers beside them
    # (repeated, as such a header may be included by another one).
    changed = True
    while changed:
        changed = False
        for f in files:
            if f in owner:
                continue
            beside = {owner[g] for g in files if g in owner and os.path.dirname(g) == os.path.dirname(f)
                      and any(t == f for _, t in includes[g])}
            lowest = [c for c in beside if all(c == o or c in reachable(o, modules) for o in beside)]
            if len(lowest) == 1:
                owner[f] = lowest[0]
                changed = True
    for f in files:
        owner.setdefault(f, os.path.relpath(f, root))
    return owner, includes


def cycles(edges):
    """The strongly connected components of more than one node, each as one cycle."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def strongconnect(v):
        # Iterative Tarjan, so deep graphs do not hit the recursion limit.
        work = [(v, iter(sorted(edges.get(v, ()))))]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    component.append(w)
                    if w == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))

    for v in sorted(edges):
        if v not in index:
            strongconnect(v)
    return [(component, one_cycle(component, edges)) for component in found]


def one_cycle(component, edges):
    """A shortest path from the component's first node back to itself."""
    members, start = set(component), component[0]
    previous, frontier = {start: None}, [start]
    while frontier:
        following = []
        for v in frontier:
            for w in sorted(edges.get(v, ())):
                if w == start:
                    path = [v]
                    while previous[path[-1]] is not None:
                        path.append(previous[path[-1]])
                    return list(reversed(path)) + [start]
                if w in members and w not in previous:
                    previous[w] = v
                    following.append(w)
        frontier = following
    return [start]


def refused(a, b, layer_of, header=None):
    """Why module a may not use module b (None when it may)."""
    la, lb = layer_of.get(a), layer_of.get(b)
    if la not in RANK or lb not in RANK:
        return None  # named already as a module without a layer
    if RANK[lb] < RANK[la]:
        return "points up a layer"
    if la == lb == "handler":
        return "goes sideways between command handler families"
    if la == "worker" and lb == "dispatch" and header not in WORKER_MAY_INCLUDE:
        return "reaches the dispatcher from a worker (only " + ", ".join(sorted(WORKER_MAY_INCLUDE)) + " is open to workers)"
    return None


def layer_problems(root, modules, layers, owner, includes):
    problems = []
    for library, (layer, fragment) in sorted(layers.items()):
        if layer not in RANK:
            got = f"an unknown layer '{layer}'" if layer else "no layer"
            problems.append(f"{library} ({fragment}) declares {got}: give its qv_app_module LAYER "
                            + " | ".join(LAYERS))
    layer_of = {library: layer for library, (layer, _) in layers.items()}
    layer_of[PROGRAM] = "root"

    def named(module):
        return f"{module} ({LAYERS[layer_of[module]]})"

    seen = set()
    for f in sorted(includes):
        for line, target in includes[f]:
            a, b = owner[f], owner[target]
            header = os.path.relpath(target, root)
            reason = refused(a, b, layer_of, header) if a != b else None
            if reason and (a, b) not in seen:
                seen.add((a, b))
                problems.append(f"include {named(a)} -> {named(b)} {reason}: "
                                f"{os.path.relpath(f, root)}:{line} includes {header}")
    for library, (_, libs) in sorted(modules.items()):
        for lib in libs:
            reason = refused(library, lib, layer_of) if lib in modules and lib != library else None
            if reason:
                problems.append(f"link {named(library)} -> {named(lib)} {reason}: {library} links {lib}")
    return problems


def check(root):
    root = os.path.normpath(os.path.abspath(root))
    modules, layers = declared_modules(root)
    owner, includes = module_of_files(root, modules)
    include_edges, why = defaultdict(set), {}
    for f, targets in includes.items():
        for line, target in targets:
            a, b = owner[f], owner[target]
            if a != b:
                include_edges[a].add(b)
                why.setdefault((a, b), f"{os.path.relpath(f, root)}:{line} includes {os.path.relpath(target, root)}")
    link_edges = defaultdict(set)
    for library, (_, libs) in modules.items():
        for lib in libs:
            if lib in modules and lib != library:
                link_edges[library].add(lib)

    problems = []
    for component, cycle in cycles(include_edges):
        problems.append(f"include cycle among {len(component)} modules: " + " -> ".join(cycle))
        problems.extend(f"  {why[(a, b)]}" for a, b in zip(cycle, cycle[1:]))
    for component, cycle in cycles(link_edges):
        problems.append(f"link cycle among {len(component)} libraries: " + " -> ".join(cycle))
    if not problems:
        use_edges = defaultdict(set)
        for graph in (include_edges, link_edges):
            for a, targets in graph.items():
                use_edges[a] |= targets
        for component, cycle in cycles(use_edges):
            problems.append(f"include and link cycle among {len(component)} modules: " + " -> ".join(cycle))
            problems.extend(f"  {why.get((a, b), f'{a} links {b}')}" for a, b in zip(cycle, cycle[1:]))
    problems.extend(layer_problems(root, modules, layers, owner, includes))
    return problems, len(modules)


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems, count = check(argv[1])
    for line in problems:
        print(line)
    if not problems:
        print(f"no include or link cycle among the {count} modules, and none uses a layer above its own")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
