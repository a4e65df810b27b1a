#!/usr/bin/env python3
"""Reply time of the first search of a fresh engine process, and its node rate.

Each run starts the engine anew, announces the limits (and, when given, INFO
MAX_MEMORY) before START, waits for START's OK so that start-up and the
announcements are behind it, then times the BOARD command of a four-stone
position on 20x20 up to the move line. Prints every reply time with the node
rate (n/ms) of the search's last report line, then the median and slowest
reply against the turn limit and the median node rate.

    bench/first_move_time.py [engine] [runs] [turn ms] [budget bytes|none] [size] [pause s]
    (default: build/varnix_r 20 300 none 20 0; a pause after START's OK
    lets a large table take its pages before the search)
"""
import os
import re
import select
import statistics
import subprocess
import sys
import tempfile
import time


def read_line(process, pending, deadline):
    while b"\n" not in pending[0]:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("no reply")
        ready, _, _ = select.select([process.stdout], [], [], left)
        if ready:
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                raise EOFError("engine ended")
            pending[0] += chunk
    line, pending[0] = pending[0].split(b"\n", 1)
    return line.decode().strip()


def one_run(program, turn_ms, budget, size, workdir, pause_s=0.0):
    process = subprocess.Popen([program], cwd=workdir, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, bufsize=0)
    pending = [b""]

    def send(text):
        process.stdin.write((text + "\n").encode())
        process.stdin.flush()

    send(f"INFO TIMEOUT_TURN {turn_ms}")
    send("INFO TIMEOUT_MATCH 100000000")
    send("INFO TIME_LEFT 100000000")
    if budget != "none":
        send(f"INFO MAX_MEMORY {budget}")
    send(f"START {size}")
    deadline = time.monotonic() + 60
    while read_line(process, pending, deadline) != "OK":
        pass
    time.sleep(pause_s)
    centre = size // 2
    stones = [(centre - 1, centre - 1, 1), (centre, centre, 2), (centre - 1, centre, 1), (centre, centre - 1, 2)]
    start = time.monotonic()
    send("BOARD")
    for x, y, who in stones:
        send(f"{x},{y},{who}")
    send("DONE")
    rate = None
    while True:
        line = read_line(process, pending, start + 60)
        match = re.search(r" n/ms (\d+)", line)
        if match:
            rate = int(match.group(1))
        if re.fullmatch(r"\d+,\d+", line):
            break
    elapsed_ms = (time.monotonic() - start) * 1000
    send("END")
    process.wait(timeout=10)
    return elapsed_ms, rate


def main():
    program = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/varnix_r")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    turn_ms = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    budget = sys.argv[4] if len(sys.argv) > 4 else "none"
    size = int(sys.argv[5]) if len(sys.argv) > 5 else 20
    pause_s = float(sys.argv[6]) if len(sys.argv) > 6 else 0.0
    times, rates = [], []
    with tempfile.TemporaryDirectory() as workdir:
        for _ in range(runs):
            elapsed_ms, rate = one_run(program, turn_ms, budget, size, workdir, pause_s)
            times.append(elapsed_ms)
            if rate is not None:
                rates.append(rate)
            print(f"{elapsed_ms:.0f} ms, {rate} n/ms", flush=True)
    over = sum(1 for t in times if t > turn_ms)
    print(f"{os.path.basename(program)}, budget {budget}: median {statistics.median(times):.0f} ms, "
          f"slowest {max(times):.0f} ms, {over} of {runs} over {turn_ms} ms; "
          f"median {statistics.median(rates) if rates else 0:.0f} n/ms")


if __name__ == "__main__":
    main()
