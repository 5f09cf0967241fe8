#!/usr/bin/env python3
"""Pairs "<row>/ours" with "<row>/peer" from Google Benchmark JSON and prints one table,
headed by the processor's features, with the path each of our rows ran. A second file,
the same rows run without AVX-512 on both sides, adds its figures beside the first.

Each side shows its fastest repetition: a busy machine only ever slows a repetition
down, so the fastest is the one nearest the code's own cost, and it moves far less
from run to run than the median does on a shared machine."""
import json
import re
import sys


def figure(b):
    # Memory rows: what one component (or request) holds, the less the better.
    if "kB_per_component" in b:
        return b["kB_per_component"], "kB", False
    if "bytes_per_second" in b:
        return b["bytes_per_second"] / 1e6, "MB/s", True
    if "items_per_second" in b:
        return b["items_per_second"], "op/s", True
    return b["real_time"], b.get("time_unit", "ns"), False


def load(path):
    with open(path) as f:
        data = json.load(f)
    rows = {}
    paths = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        name = b.get("run_name", b["name"])
        # Rows timed by the wall clock (network rows), or by a time of their
        # own (process CPU time), carry these suffixes.
        name = name.removesuffix("/real_time").removesuffix("/manual_time")
        # Rows run a fixed number of times (a run of a thousand requests) say so.
        name = re.sub(r"/iterations:\d+$", "", name)
        row, _, side = name.rpartition("/")
        if side not in ("ours", "peer"):
            continue
        if side == "ours" and b.get("label"):
            paths[row] = b["label"]
        if b.get("error_occurred"):
            # A failed repetition has no figure worth showing (its time is the
            # part that ran, or none): the side is marked failed, whatever its
            # other repetitions did.
            rows.setdefault(row, {})[side] = (None, b.get("error_message") or "failed", False)
            continue
        value = figure(b)
        best = rows.setdefault(row, {}).get(side)
        if best is not None and best[0] is None:
            continue
        if best is None or (value[0] > best[0] if value[2] else value[0] < best[0]):
            rows[row][side] = value
    features = data.get("context", {}).get("cpu_features")
    return rows, paths, features if features else "unknown"


def failed(side):
    return side is not None and side[0] is None


def cells(sides):
    ours, peer = sides.get("ours"), sides.get("peer")
    o = "FAILED" if failed(ours) else f"{ours[0]:.1f} {ours[1]}"
    p = "-" if not peer else "FAILED" if failed(peer) else f"{peer[0]:.1f} {peer[1]}"
    ratio = "-"
    if peer and not failed(ours) and not failed(peer) and ours[0] and peer[0]:
        # ratio > 1 means ours is slower than the peer
        ratio = f"{(peer[0] / ours[0]) if ours[2] else (ours[0] / peer[0]):.2f}x"
    return f"{o:>14} {p:>14} {ratio:>8}"


def main(paths):
    passes = [load(p) for p in paths]
    print(f"processor features: {passes[0][2]}")
    if len(passes) > 1:
        print(f"second pass, without AVX-512 on both sides: {passes[1][2]}")
    head = f"{'measured':44} {'ours':>14} {'peer':>14} {'ratio':>8}"
    if len(passes) > 1:
        head += f" {'ours -512':>14} {'peer -512':>14} {'ratio':>8}"
    print(head + "  path" + (" (without AVX-512)" if len(passes) > 1 else ""))
    rows, labels, _ = passes[0]
    failures = []
    for number, (pass_rows, _, _) in enumerate(passes):
        for row, sides in sorted(pass_rows.items()):
            for side in ("ours", "peer"):
                if failed(sides.get(side)):
                    where = " (without AVX-512)" if number else ""
                    failures.append(f"{row}/{side}{where}: {sides[side][1]}")
    # Repetitions run in random order, so the rows are listed by name.
    for row, sides in sorted(rows.items()):
        if sides.get("ours") is None:
            continue
        line = f"{row:44} {cells(sides)}"
        label = labels.get(row, "-")
        if len(passes) > 1:
            other = passes[1][0].get(row, {})
            line += f" {cells(other)}" if other.get("ours") else f" {'-':>14} {'-':>14} {'-':>8}"
            narrow = passes[1][1].get(row, "-")
            if narrow != label:
                label += f" ({narrow})"
        print(f"{line}  {label}")
    print("ratio: ours' cost over the peer's (1.00x = as fast, below 1 = faster)")
    if failures:
        print(f"{len(failures)} failed (FAILED above):")
        for failure in failures:
            print(f"  {failure}")


if __name__ == "__main__":
    main(sys.argv[1:])
