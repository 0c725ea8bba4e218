#!/usr/bin/env python3
"""Fails when the folders of one module include each other in a cycle.

    scripts/check-include-cycles.py src/namespace

Every folder below the module is one node (a `details/` folder belongs to
its parent). The module's own top folder is two nodes: its headers, the
base every folder may use, and its sources, which wire the folders
together. An edge A -> B is an `#include "<module>/..."` in a file of A
that names a file of B. Prints the folders of each cycle and one cycle
among them with one include per edge, and exits 1; exits 0 when the folders form no cycle.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def node_of(rel_path):
    """The node of a path relative to the module folder."""
    parts = rel_path.split("/")
    folders = [p for p in parts[:-1] if p != "details"]
    if not folders:
        return "(top headers)" if parts[-1].endswith(".h") else "(top sources)"
    return "/".join(folders)


def edges_of(module_dir):
    src_root = os.path.dirname(os.path.normpath(module_dir))
    module = os.path.basename(os.path.normpath(module_dir))
    edges = {}
    for dirpath, _, files in os.walk(module_dir):
        for name in sorted(files):
            if not name.endswith((".h", ".cc")):
                continue
            path = os.path.join(dirpath, name)
            source = node_of(os.path.relpath(path, module_dir))
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or not m.group(1).startswith(module + "/"):
                        continue
                    target_rel = m.group(1)[len(module) + 1:]
                    if not os.path.exists(os.path.join(src_root, m.group(1))):
                        continue
                    target = node_of(target_rel)
                    if target != source:
                        where = f"{os.path.relpath(path, src_root)}:{number} includes {m.group(1)}"
                        edges.setdefault(source, {}).setdefault(target, where)
    return edges


def find_cycles(edges):
    """One cycle per strongly connected component of more than one node."""
    index, low, stack, on_stack, comps = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in edges.get(v, {}):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                comps.append(set(comp))

    nodes = set(edges) | {w for targets in edges.values() for w in targets}
    for v in sorted(nodes):
        if v not in index:
            visit(v)

    cycles = []
    for comp in comps:
        start = min(comp)
        # Shortest way back to the start inside the component.
        paths = {start: [start]}
        frontier = [start]
        cycle = None
        while frontier and cycle is None:
            nxt = []
            for v in frontier:
                for w in sorted(edges.get(v, {})):
                    if w not in comp:
                        continue
                    if w == start:
                        cycle = paths[v] + [start]
                        break
                    if w not in paths:
                        paths[w] = paths[v] + [w]
                        nxt.append(w)
                if cycle:
                    break
            frontier = nxt
        cycles.append((sorted(comp), cycle))
    return cycles


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print(f"usage: {argv[0]} <module folder, e.g. src/namespace>", file=sys.stderr)
        return 2
    edges = edges_of(argv[1])
    cycles = find_cycles(edges)
    for comp, cycle in cycles:
        print("folders that include each other: " + ", ".join(comp))
        print("  for example " + " -> ".join(cycle))
        for a, b in zip(cycle, cycle[1:]):
            print(f"    {a} -> {b}: {edges[a][b]}")
    if cycles:
        return 1
    print(f"{argv[1]}: no include cycle between its folders")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
