#!/usr/bin/env python3
"""Prints the slowest tests of a ctest run, each beside its timeout, so a test
drifting toward its limit is seen before it fails CI.
Usage: slowest_tests.py <build folder> <ctest output> [count]"""
import json
import re
import subprocess
import sys

# " 12/1383 Test  #505: <name> ......   Passed    1.12 sec"; a name may hold
# blanks, so it is taken from the test's number.
RESULT = re.compile(r"^\s*\d+/\d+ Test\s+#(\d+): (.*?) \.*[^.]*?([0-9]+\.[0-9]+) sec\s*$")


def registered(build):
    """The tests in ctest's numbering (from 1): (name, timeout or None)."""
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                           capture_output=True, text=True, check=False)
    try:
        tests = json.loads(shown.stdout)["tests"]
    except (ValueError, KeyError):
        return []
    found = []
    for test in tests:
        limit = None
        for prop in test.get("properties", []):
            if prop.get("name") == "TIMEOUT":
                limit = float(prop["value"])
        found.append((test["name"], limit))
    return found


def main():
    build, log = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    tests = registered(build)
    times = []
    with open(log, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            match = RESULT.match(line)
            if not match:
                continue
            number = int(match.group(1))
            name, limit = tests[number - 1] if number <= len(tests) else (match.group(2), None)
            times.append((float(match.group(3)), name, limit))
    if not times:
        return
    times.sort(key=lambda entry: entry[0], reverse=True)
    print(f"The {min(count, len(times))} slowest tests:")
    for seconds, name, limit in times[:count]:
        share = f"{seconds / limit:4.0%} of {limit:.0f} s" if limit else "no timeout"
        print(f"  {seconds:8.2f} s  {share:>14}  {name}")


if __name__ == "__main__":
    main()
