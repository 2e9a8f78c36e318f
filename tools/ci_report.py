#!/usr/bin/env python3
"""Prints what a test run spent its time on: the slowest compile units and
links of each build directory (from ninja's log) and the slowest tests (from
CTest's JUnit files).

  ci_report.py --build build/sanitize --build build/tsan --junit a.xml ...
"""
import argparse
import os
import sys
import xml.etree.ElementTree as ET


def ninja_edges(build_dir):
    """(seconds, output) of each edge ninja ran in its last build of this
    directory. The log keeps one line per run of an edge; an edge that ran
    again replaces its earlier line. Start times restart at 0 with each
    ninja invocation, so an edge's own duration is end - start."""
    path = os.path.join(build_dir, ".ninja_log")
    edges = {}
    try:
        with open(path) as log:
            for line in log:
                if line.startswith("#"):
                    continue
                parts = line.rstrip("\n").split("\t")
                if len(parts) < 4:
                    continue
                start, end, output = int(parts[0]), int(parts[1]), parts[3]
                edges[output] = (end - start) / 1000.0
    except OSError:
        return []
    return [(seconds, output) for output, seconds in edges.items()]


def is_compile(output):
    return output.endswith((".o", ".obj", ".pch", ".gch"))


def print_table(title, rows, limit):
    print(f"== {title}")
    for seconds, label in sorted(rows, reverse=True)[:limit]:
        print(f"{seconds:8.1f} s  {label}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", action="append", default=[])
    parser.add_argument("--junit", action="append", default=[])
    parser.add_argument("--limit", type=int, default=10)
    args = parser.parse_args()

    for build_dir in args.build:
        edges = ninja_edges(build_dir)
        if not edges:
            continue
        name = os.path.basename(os.path.normpath(build_dir))
        compiles = [(s, o) for s, o in edges if is_compile(o)]
        links = [(s, o) for s, o in edges if not is_compile(o) and s > 0]
        total = sum(s for s, _ in compiles)
        print(f"== {name}: {len(compiles)} compile units, {total:.0f} s of compiling in all")
        print_table(f"{name}: {args.limit} slowest compile units", compiles, args.limit)
        print_table(f"{name}: {args.limit} slowest links and other steps", links, args.limit)

    rows = []
    for path in args.junit:
        if not os.path.exists(path):
            continue
        build = os.path.splitext(os.path.basename(path))[0]
        for case in ET.parse(path).getroot().iter("testcase"):
            rows.append((float(case.get("time", 0)), f"{build:8}  {case.get('name')}"))
    if rows:
        print_table(f"{args.limit} slowest tests", rows, args.limit)
    return 0


if __name__ == "__main__":
    sys.exit(main())
