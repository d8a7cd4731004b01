#!/usr/bin/env python3
"""Paired timing of two commands as whole processes, for scripts/bench.

    paired.py [--runs N] [--warmup N] [--setup CMD] --ours CMD --theirs CMD

Each command is one shell word string (split as a shell splits words, run
without a shell). The two run in turn, ours then theirs, then theirs then ours
(A B B A ...), after the warm-up pairs, so a drift of the machine's speed
touches both alike. Before every pair the --setup command (through sh -c)
runs untimed: it removes both targets, so that every run writes a new file
(and after the last pair both commands' results are there to compare).

Prints one JSON object: the medians of the wall seconds, user+system CPU
seconds and peak resident memory (KiB; from the child's rusage, which also
counts the forking Python process before the exec: an upper bound) of each, and the median of the ratios
pair by pair (theirs / ours: above 1 means ours is faster). Exit status 1 when
a timed command failed (its output is shown).
"""

import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import time


def run(argv):
    """Runs argv; (wall seconds, cpu seconds, peak KiB)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if proc.returncode != 0:
        sys.stderr.write("failed (%d): %s\n%s" % (proc.returncode, " ".join(argv), err))
        sys.exit(1)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--setup", default="")
    parser.add_argument("--ours", required=True)
    parser.add_argument("--theirs", default="")
    args = parser.parse_args()
    commands = {"ours": shlex.split(args.ours)}
    if args.theirs:
        commands["theirs"] = shlex.split(args.theirs)
    results = {name: [] for name in commands}
    for index in range(args.warmup + args.runs):
        order = list(commands) if index % 2 == 0 else list(reversed(commands))
        if args.setup:
            subprocess.run(["sh", "-c", args.setup], check=True)
        for name in order:
            figures = run(commands[name])
            if index >= args.warmup:
                results[name].append(figures)
    out = {}
    for name, runs in results.items():
        out[name] = {
            "wall": statistics.median(r[0] for r in runs),
            "cpu": statistics.median(r[1] for r in runs),
            "rss_kib": statistics.median(r[2] for r in runs),
            "wall_min": min(r[0] for r in runs),
            "wall_max": max(r[0] for r in runs),
        }
    if "theirs" in results:
        ratios = [t[0] / o[0] for o, t in zip(results["ours"], results["theirs"]) if o[0] > 0]
        out["ratio"] = statistics.median(ratios)
        out["ratio_min"] = min(ratios)
        out["ratio_max"] = max(ratios)
    out["runs"] = args.runs
    json.dump(out, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
