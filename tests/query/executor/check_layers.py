#!/usr/bin/env python3
"""Keeps the executor's layers: every include between folders of
src/query/executor must follow the uses declared in its CMakeLists.txt.

A runtime folder may include the runtime folders it names as uses; an
operator family the runtime and the families it names; the planner the
runtime and every family; the executors (the files of the folder itself)
anything. Uses count with the uses of what they name. No file below a
folder may include the executors' headers, and the declared uses must not
form a cycle.

Usage: check_layers.py <executor source folder>   (exit 1 on a fault)
       check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"query/executor/([^"]+)"')
TOP = "(executors)"
PLANNER = "planner"


def read_table(cmake_text, name):
    m = re.search(r"set\(\s*" + name + r"\s+(.*?)\)", cmake_text, re.S)
    if not m:
        raise SystemExit(f"no {name} table in CMakeLists.txt")
    table = {}
    for entry in re.findall(r'"([^"]*)"', m.group(1)):
        folder, _, uses = entry.partition(":")
        table[folder] = [] if uses in ("", "-") else uses.split(",")
    return table


def closure(uses):
    """Each folder's uses with the uses of what it names; a folder reached
    from itself is a cycle."""
    full, faults = {}, []
    for start in uses:
        seen, stack = set(), list(uses[start])
        while stack:
            f = stack.pop()
            if f in seen:
                continue
            seen.add(f)
            stack.extend(uses.get(f, []))
        if start in seen:
            faults.append(f"{start}: its uses lead back to it (a cycle)")
        full[start] = seen
    return full, faults


def check(root):
    cmake = open(os.path.join(root, "CMakeLists.txt")).read()
    runtime = read_table(cmake, "TAVRISK_RUNTIME_FOLDERS")
    families = read_table(cmake, "TAVRISK_OPERATOR_FAMILIES")
    faults = []
    for folder, used in list(runtime.items()) + list(families.items()):
        for u in used:
            if u not in families and not (folder in runtime and u in runtime):
                faults.append(f"{folder}: uses '{u}', which is no "
                              f"{'runtime folder' if folder in runtime else 'family'}")
    full, cycles = closure({**runtime, **families})
    faults += cycles

    def allowed(src, dst):
        if src == dst or src == TOP:
            return True
        if dst == TOP:
            return False
        if src == PLANNER:
            return dst in runtime or dst in families
        if src in families and dst in runtime:
            return True
        return dst in full.get(src, set())

    for dirpath, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            src = rel.split(os.sep)[0] if os.sep in rel else TOP
            if src != TOP and src != PLANNER and src not in runtime and src not in families:
                continue  # the build refuses a folder in no layer
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    header = m.group(1)
                    dst = header.split("/")[0] if "/" in header else TOP
                    if not allowed(src, dst):
                        faults.append(f"{rel}:{number}: includes query/executor/{header}, "
                                      f"but {src} does not use {dst}")
    return faults


def self_test():
    """A small tree with one fault of each kind, and a clean one."""
    def tree(d, table, files):
        os.makedirs(d)
        with open(os.path.join(d, "CMakeLists.txt"), "w") as f:
            f.write('set(TAVRISK_RUNTIME_FOLDERS\n  "record:-"\n  "eval:record"\n)\n')
            f.write("set(TAVRISK_OPERATOR_FAMILIES\n" + "".join(f'  "{e}"\n' for e in table) + ")\n")
        for rel, includes in files.items():
            os.makedirs(os.path.join(d, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(d, rel), "w") as f:
                f.write("".join(f'#include "query/executor/{i}"\n' for i in includes))

    clean_files = {
        "record/value.h": [],
        "eval/eval.h": ["record/value.h"],
        "expand/expand.h": ["eval/eval.h"],
        "path/path.h": ["expand/expand.h", "record/value.h"],
        "leap/leap.h": ["path/path.h", "expand/expand.h"],
        "planner/planner.h": ["leap/leap.h", "eval/eval.h"],
        "executor.h": ["planner/planner.h"],
    }
    table = ["expand:-", "path:expand", "leap:path"]
    bad_files = dict(clean_files)
    bad_files["record/value.h"] = ["eval/eval.h"]          # runtime upwards
    bad_files["expand/expand.h"] = ["path/path.h"]         # family upwards
    bad_files["path/path.h"] = ["executor.h"]              # executors' header
    bad_files["eval/eval.h"] = ["expand/expand.h"]         # runtime into a family
    with tempfile.TemporaryDirectory() as d:
        tree(os.path.join(d, "clean"), table, clean_files)
        tree(os.path.join(d, "bad"), table, bad_files)
        tree(os.path.join(d, "cycle"), ["expand:leap", "path:expand", "leap:path", "x:nothing"], {})
        clean = check(os.path.join(d, "clean"))
        bad = check(os.path.join(d, "bad"))
        cycle = check(os.path.join(d, "cycle"))
    ok = True
    if clean:
        print("self-test: a clean tree reported", clean)
        ok = False
    for needle in ("record/value.h:1", "expand/expand.h:1", "path/path.h:1", "eval/eval.h:1"):
        if not any(f.startswith(needle) for f in bad):
            print(f"self-test: the fault in {needle} went unreported; got", bad)
            ok = False
    if len([f for f in cycle if "cycle" in f]) != 3 or not any("'nothing'" in f for f in cycle):
        print("self-test: cycle and unknown use not both reported; got", cycle)
        ok = False
    return ok


def main():
    if sys.argv[1:] == ["--self-test"]:
        return 0 if self_test() else 1
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    faults = check(sys.argv[1])
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} include(s) break the executor's layers; declare the use in "
              "src/query/executor/CMakeLists.txt, or move the shared piece down")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
