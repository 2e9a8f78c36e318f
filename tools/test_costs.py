#!/usr/bin/env python3
"""Runs a build directory's CTest entries (as ctest would: command, working
folder, environment) a few at a time and prints each one's CPU seconds (user
+ system of the whole process tree it waited for) beside its wall time, the
sums, and the entries grouped by program. For deciding where a test run's
time goes on a machine with fewer cores; the CI run itself uses ctest.

  test_costs.py build/sanitize [-j 4] [-L threads] [-R regex] [--top 30]
"""
import argparse
import collections
import json
import os
import re
import subprocess
import sys
import threading
import time


def list_tests(build, label, regex):
    cmd = ["ctest", "--test-dir", build, "--show-only=json-v1"]
    if label:
        cmd += ["-L", label]
    if regex:
        cmd += ["-R", regex]
    data = json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)
    tests = []
    for t in data["tests"]:
        if "command" not in t:
            continue  # not built in this tree
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        env = dict(os.environ)
        for item in props.get("ENVIRONMENT", []):
            key, _, value = item.partition("=")
            env[key] = value
        tests.append({
            "name": t["name"],
            "command": t["command"],
            "cwd": props.get("WORKING_DIRECTORY", build),
            "env": env,
            "timeout": float(props.get("TIMEOUT", 1500)),
        })
    return tests


def run_one(test):
    start = time.monotonic()
    proc = subprocess.Popen(test["command"], cwd=test["cwd"], env=test["env"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = status
    return time.monotonic() - start, usage.ru_utime + usage.ru_stime, status


def program_of(test):
    return os.path.basename(test["command"][0]) if test["command"] else test["name"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("-j", type=int, default=os.cpu_count())
    parser.add_argument("-L", dest="label")
    parser.add_argument("-R", dest="regex")
    parser.add_argument("--top", type=int, default=30)
    args = parser.parse_args()

    tests = list_tests(args.build, args.label, args.regex)
    queue = list(tests)
    results = {}
    lock = threading.Lock()

    def worker():
        while True:
            with lock:
                if not queue:
                    return
                test = queue.pop(0)
            results[test["name"]] = run_one(test)

    start = time.monotonic()
    threads = [threading.Thread(target=worker) for _ in range(args.j)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.monotonic() - start

    rows = sorted(((results[t["name"]][1], results[t["name"]][0], results[t["name"]][2], t["name"]) for t in tests),
                  reverse=True)
    print(f"{len(tests)} tests, {wall:.0f} s wall at -j {args.j}, {sum(r[0] for r in rows):.0f} s CPU in all")
    failed = [r for r in rows if r[2] != 0]
    for cpu, w, status, name in failed:
        print(f"FAILED ({status}): {name}")
    print(f"== {args.top} costliest entries (CPU s, wall s)")
    for cpu, w, status, name in rows[:args.top]:
        print(f"{cpu:8.1f} {w:8.1f}  {name}")
    by_program = collections.defaultdict(lambda: [0.0, 0.0, 0])
    for t in tests:
        w, cpu, _ = results[t["name"]]
        entry = by_program[program_of(t)]
        entry[0] += cpu
        entry[1] += w
        entry[2] += 1
    print(f"== programs by CPU (CPU s, summed wall s, entries)")
    for name, (cpu, w, n) in sorted(by_program.items(), key=lambda kv: -kv[1][0])[:args.top]:
        print(f"{cpu:8.1f} {w:8.1f} {n:5d}  {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
