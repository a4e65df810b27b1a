#!/usr/bin/env python3
"""Reply times of move requests that meet a hash table whose pages are being taken.

Every reply comes from a fresh engine process, in two cases:
  first BEGIN   START 15 and INFO TIMEOUT_TURN 100, a pause of 0.5 s, then
                BEGIN: the default table takes its pages with the first search.
  MAX_MEMORY n  START 15, INFO TIMEOUT_TURN 1000, INFO TIMEOUT_MATCH 180000
                and INFO TIME_LEFT 180000; once START is answered, INFO
                MAX_MEMORY n and TURN 7,7 written together: the move request
                right behind a resize to a large table.
The time runs from the request's lines written to the move read. Prints, per
engine and case, the median and slowest reply and how many went over the
turn limit.

    bench/table_pages_reply_times.py [runs] [engine ...]
    (default: 20 runs, build/varnix_r and build/varnix_f; the budgets come
    from VARNIX_BUDGETS, default 4294967296,8589934592)
"""
import os
import statistics
import sys
import tempfile
import time

import fresh_reply_times

MATCH_MS = 180000


def timed(engine, lines, turn_ms):
    start = time.monotonic()
    engine.send_lines(lines)
    while True:
        line = engine.read_line(max(turn_ms, 1000) / 1000.0 * 20)
        if fresh_reply_times.is_reply(line):
            return (time.monotonic() - start) * 1000.0
        if not line.startswith("MESSAGE"):
            print("unexpected line:", line, file=sys.stderr)


def first_begin(program):
    engine = fresh_reply_times.Engine(program, tempfile.mkdtemp())
    try:
        engine.send_lines(["START 15", "INFO TIMEOUT_TURN 100"])
        if engine.read_line(60) != "OK":
            raise RuntimeError("START not answered with OK")
        time.sleep(0.5)
        return timed(engine, ["BEGIN"], 100)
    finally:
        engine.close()


def behind_resize(program, budget):
    engine = fresh_reply_times.Engine(program, tempfile.mkdtemp())
    try:
        engine.send_lines(["START 15", "INFO TIMEOUT_TURN 1000", "INFO TIMEOUT_MATCH %d" % MATCH_MS,
                           "INFO TIME_LEFT %d" % MATCH_MS])
        if engine.read_line(60) != "OK":
            raise RuntimeError("START not answered with OK")
        return timed(engine, ["INFO MAX_MEMORY %d" % budget, "TURN 7,7"], 1000)
    finally:
        engine.close()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    programs = sys.argv[2:] or ["build/varnix_r", "build/varnix_f"]
    budgets = [int(b) for b in os.environ.get("VARNIX_BUDGETS", "4294967296,8589934592").split(",") if b]
    print("%-10s %-22s %6s %4s %8s %8s %5s" % ("engine", "case", "limit", "runs", "median", "slowest", "over"))
    for program in programs:
        path = os.path.realpath(program)
        cases = [("first BEGIN", 100, lambda: first_begin(path))]
        cases += [("MAX_MEMORY %d" % b, 1000, lambda b=b: behind_resize(path, b)) for b in budgets]
        for name, turn_ms, run in cases:
            times = [run() for _ in range(runs)]
            print("%-10s %-22s %6d %4d %8.0f %8.0f %5d" % (
                os.path.basename(path), name, turn_ms, runs, statistics.median(times), max(times),
                sum(t > turn_ms for t in times)), flush=True)


if __name__ == "__main__":
    main()
