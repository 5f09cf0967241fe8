#!/usr/bin/env python3
"""Prints the slowest tests of a ctest run, each beside its timeout, so a test
drifting toward its limit is seen before it fails CI.
Usage: slowest_tests.py <build folder> <ctest output> [count]"""
import json
import re
import subprocess
import sys

RESULT = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) .*?([0-9]+\.[0-9]+) sec\s*$")


def timeouts(build):
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                           capture_output=True, text=True, check=False)
    try:
        tests = json.loads(shown.stdout)["tests"]
    except (ValueError, KeyError):
        return {}
    limits = {}
    for test in tests:
        for prop in test.get("properties", []):
            if prop.get("name") == "TIMEOUT":
                limits[test["name"]] = float(prop["value"])
    return limits


def main():
    build, log = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    times = []
    with open(log, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            match = RESULT.match(line)
            if match:
                times.append((float(match.group(2)), match.group(1)))
    if not times:
        return
    times.sort(reverse=True)
    limits = timeouts(build)
    print(f"The {min(count, len(times))} slowest tests:")
    for seconds, name in times[:count]:
        limit = limits.get(name)
        share = f"{seconds / limit:4.0%} of {limit:.0f} s" if limit else "no timeout"
        print(f"  {seconds:8.2f} s  {share:>14}  {name}")


if __name__ == "__main__":
    main()
