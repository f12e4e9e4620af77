#!/usr/bin/env python3
"""Checks the includes of the source tree against cmake/layers.txt.

Every quoted include of a file of a layer names a header of that layer or of
a layer it declares; every layer it declares is included by one of its files;
a header in a detail/ folder is included only from its own layer (and from
tests/<layer>/); and, given the file of the targets' links that the build
writes (layer_links.txt), each layer's target links the targets of exactly
the layers it declares. Prints each fault with file and line; exits 1 if
there is one.

Usage: check_layers.py <source dir> [<layer_links.txt>]
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
LINE = re.compile(r"^([a-z_]+) +([A-Za-z_-]+) +([^:]*):(.*)$")
SOURCES = {".h", ".cpp"}
# Folders whose files are checked for the detail/ rule only: tests of a layer
# may include any layer, and their own layer's detail/ headers.
FREE = ("tests", "bench", "fuzz")


class Layer:
    def __init__(self, name, target, paths, deps, line):
        self.name, self.target, self.paths, self.deps, self.line = name, target, paths, deps, line


def read_table(path):
    layers = {}
    for number, text in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not text.strip() or text.startswith("#"):
            continue
        m = LINE.match(text)
        if not m:
            raise SystemExit(f"{path}:{number}: cannot read the line {text!r}")
        name, target, paths, deps = m.group(1), m.group(2), m.group(3).split(), m.group(4).split()
        if name in layers:
            raise SystemExit(f"{path}:{number}: layer {name} named twice")
        layers[name] = Layer(name, target, paths, deps, number)
    for layer in layers.values():
        for dep in layer.deps:
            if dep not in layers:
                raise SystemExit(f"{path}:{layer.line}: {layer.name} includes the unknown layer {dep}")
            if dep == layer.name:
                raise SystemExit(f"{path}:{layer.line}: {layer.name} names itself")
    return layers


def owner(layers, relative):
    """The layer whose path is the longest match of relative (a path from the
    source root), or None."""
    best, length = None, -1
    for layer in layers.values():
        for p in layer.paths:
            if (relative == p or relative.startswith(p + "/")) and len(p) > length:
                best, length = layer, len(p)
    return best


def layer_roots(layers):
    return {p.split("/")[0] for layer in layers.values() for p in layer.paths}


def check_includes(root, layers, faults):
    roots = layer_roots(layers)
    used = {name: set() for name in layers}
    for top in sorted(roots | set(FREE)):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            relative = path.relative_to(root).as_posix()
            if relative.startswith("fuzz/") and "/corpus/" in relative:
                continue
            mine = owner(layers, relative) if top in roots else None
            for number, text in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
                m = INCLUDE.match(text)
                if not m:
                    continue
                included = m.group(1)
                if included.split("/")[0] not in roots:
                    continue
                theirs = owner(layers, included)
                where = f"{relative}:{number}"
                if theirs is None:
                    faults.append(f"{where}: {included} belongs to no layer of cmake/layers.txt")
                    continue
                if "/detail/" in included:
                    tests_of = relative.split("/")[1] if relative.startswith("tests/") else None
                    if theirs is not mine and tests_of != theirs.name:
                        faults.append(f"{where}: {included} is a detail of the layer {theirs.name}, "
                                      f"included from {mine.name if mine else top + '/'}")
                if mine is None or theirs is mine:
                    continue
                if theirs.name not in mine.deps:
                    faults.append(f"{where}: the layer {mine.name} includes {included} of the layer "
                                  f"{theirs.name}, which cmake/layers.txt does not give it")
                else:
                    used[mine.name].add(theirs.name)
    for layer in layers.values():
        for dep in layer.deps:
            if dep not in used[layer.name]:
                faults.append(f"cmake/layers.txt:{layer.line}: the layer {layer.name} names {dep}, "
                              f"but none of its files includes a header of it")


def check_links(links_file, layers, faults):
    by_target = {layer.target: layer.name for layer in layers.values()}
    aliases = {f"gaplimit::{name}": name for name in layers}
    aliases["gaplimit::gaplimit"] = "the library gaplimit"
    for number, text in enumerate(links_file.read_text(encoding="utf-8").splitlines(), 1):
        if not text.strip():
            continue
        name, _, libs = text.partition(":")
        if name not in layers:
            continue
        linked = set()
        for lib in filter(None, libs.split(";")):
            other = by_target.get(lib) or aliases.get(lib)
            if other is not None:
                linked.add(other)
        want = set(layers[name].deps)
        for extra in sorted(linked - want):
            faults.append(f"{links_file}:{number}: the target {layers[name].target} of {name} links "
                          f"{extra}, which cmake/layers.txt does not give it")
        for missing in sorted(want - linked):
            faults.append(f"{links_file}:{number}: the target {layers[name].target} of {name} does "
                          f"not link {missing}")


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = Path(argv[1]).resolve()
    layers = read_table(root / "cmake" / "layers.txt")
    faults = []
    check_includes(root, layers, faults)
    if len(argv) == 3:
        check_links(Path(argv[2]), layers, faults)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
