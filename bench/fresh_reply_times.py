#!/usr/bin/env python3
"""Reply times of fresh engine processes, by the command that asks for the reply.

Each reply comes from a new process of the engine, as a manager that starts
the engine per game sees its first move: INFO TIMEOUT_TURN, INFO
TIMEOUT_MATCH 180000 and INFO TIME_LEFT 180000, START, then one request. The
time runs from the first line of the request written (the TURN line, the
BOARD line, the SWAP2BOARD line) to the reply read. For every engine, board
size (15x15, 20x20), request (TURN, BOARD with three stones, SWAP2BOARD with
three stones) and turn limit (300, 1000, 5000 ms) it prints the median and
the slowest reply and how many went over the limit.

    bench/fresh_reply_times.py [runs] [engine ...]
    (default: 5 runs per case, build/varnix_r and build/varnix_f)
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import reply_times

TURN_LIMITS = (300, 1000, 5000)
SIZES = (15, 20)
MATCH_MS = 180000
# Three-stone openings around the centre (offsets from it), first player's
# stones first and third.
OPENINGS = (
    ((0, 0), (1, 1), (0, 2)),
    ((0, 0), (1, 0), (2, 1)),
    ((0, 0), (-1, 1), (1, 1)),
    ((0, 0), (0, 1), (2, 2)),
    ((0, 0), (1, -1), (-1, 2)),
)


class Engine(reply_times.Engine):
    """The reply-time harness's engine, writing a request's lines in one go."""

    def send_lines(self, lines):
        self.process.stdin.write("".join(line + "\n" for line in lines).encode())
        self.process.stdin.flush()


def is_reply(line):
    """A move, two balancing stones or SWAP; not a MESSAGE or an error."""
    if line == "SWAP":
        return True
    cells = line.split(" ")
    return 1 <= len(cells) <= 2 and all(
        len(c.split(",")) == 2 and all(p.isdigit() for p in c.split(",")) for c in cells)


def request_lines(kind, size, rng):
    centre = size // 2
    stones = [(centre + dx, centre + dy) for dx, dy in rng.choice(OPENINGS)]
    if kind == "TURN":
        return ["TURN %d,%d" % stones[0]]
    if kind == "BOARD":
        # The manager's stones first and third, the engine's second.
        return ["BOARD"] + ["%d,%d,%d" % (x, y, 2 if i % 2 == 0 else 1)
                            for i, (x, y) in enumerate(stones)] + ["DONE"]
    return ["SWAP2BOARD"] + ["%d,%d" % s for s in stones] + ["DONE"]


def timed_reply(program, size, turn_ms, kind, rng):
    workdir = tempfile.mkdtemp()
    engine = Engine(program, workdir)
    try:
        engine.send_lines(["INFO TIMEOUT_TURN %d" % turn_ms, "INFO TIMEOUT_MATCH %d" % MATCH_MS,
                     "INFO TIME_LEFT %d" % MATCH_MS, "START %d" % size])
        # Start-up is over once START is answered; only the reply is timed.
        if engine.read_line(60) != "OK":
            raise RuntimeError("START not answered with OK")
        lines = request_lines(kind, size, rng)
        start = time.monotonic()
        engine.send_lines(lines)
        while True:
            line = engine.read_line(max(turn_ms, 1000) / 1000.0 * 10)
            if is_reply(line):
                return (time.monotonic() - start) * 1000.0
            if not line.startswith("MESSAGE"):
                print("unexpected line:", line, file=sys.stderr)
    finally:
        engine.close()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    programs = sys.argv[2:] or ["build/varnix_r", "build/varnix_f"]
    rng = random.Random(24)
    print("%-10s %5s %-10s %6s %4s %8s %8s %5s" % ("engine", "size", "request", "limit", "runs", "median", "slowest",
                                                   "over"))
    for program in programs:
        path = os.path.realpath(program)
        for size in SIZES:
            for kind in ("TURN", "BOARD", "SWAP2BOARD"):
                for turn_ms in TURN_LIMITS:
                    times = [timed_reply(path, size, turn_ms, kind, rng) for _ in range(runs)]
                    print("%-10s %5s %-10s %6d %4d %8.0f %8.0f %5d" % (
                        os.path.basename(path), "%dx%d" % (size, size), kind, turn_ms, runs,
                        statistics.median(times), max(times), sum(t > turn_ms for t in times)), flush=True)


if __name__ == "__main__":
    main()
