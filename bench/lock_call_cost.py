#!/usr/bin/env python3
"""What engines waiting for a database file's lock cost another program's locks.

Another program takes and drops an advisory lock (flock) on a file of its
own, over and over, and the mean time of one lock and unlock is measured:
first with no engine running, then while N engines wait behind a lock that
nobody lets go of. Each engine stored a search's records in one shared
database (INFO USEDATABASE 1, START 15, a TURN); this script then holds
the file's lock and sends every engine END, so all of them wait (about 5 s)
before they give up. The measure runs from 0.5 s to 4 s after END.

Run it under bench/other_locks.py to have other programs hold many locks
meanwhile, as on a busy machine.

    bench/lock_call_cost.py [engine] [engines] [runs]
    (default: build/varnix_r 20 3)
"""
import fcntl
import os
import re
import subprocess
import sys
import tempfile
import time

MOVE = re.compile(r"^\d+,\d+$")
START_AFTER_END = 0.5
STOP_AFTER_END = 4.0


def lock_cycles(path, seconds):
    """Mean microseconds of one lock and unlock over `seconds`, and the count."""
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
    count = 0
    start = time.perf_counter()
    end = start + seconds
    now = start
    while now < end:
        for _ in range(100):
            fcntl.flock(fd, fcntl.LOCK_EX)
            fcntl.flock(fd, fcntl.LOCK_UN)
        count += 100
        now = time.perf_counter()
    os.close(fd)
    return (now - start) * 1e6 / count, count


def start_engines(engine, count, folder, path):
    engines = []
    for _ in range(count):
        child = subprocess.Popen([engine, "HASH_SIZE", "4096", "DATABASE", path], cwd=folder,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True, bufsize=1)
        for line in ("INFO USEDATABASE 1", "INFO MAX_DEPTH 2", "INFO TIMEOUT_TURN 1000", "START 15", "TURN 7,7"):
            child.stdin.write(line + "\n")
        child.stdin.flush()
        engines.append(child)
    for child in engines:
        for line in child.stdout:
            if MOVE.match(line.strip()):
                break
    return engines


def run(engine, count, folder):
    mine = os.path.join(folder, "mine.lock")
    alone, _ = lock_cycles(mine, STOP_AFTER_END - START_AFTER_END)
    path = os.path.join(folder, "games.db")
    with open(path, "wb") as empty:
        empty.write(b"\0\0\0\0")
    engines = start_engines(engine, count, folder, path)
    holder = open(path, "rb")
    fcntl.flock(holder, fcntl.LOCK_EX)
    end_sent = time.monotonic()
    for child in engines:
        child.stdin.write("END\n")
        child.stdin.flush()
    time.sleep(START_AFTER_END)
    waiting, cycles = lock_cycles(mine, STOP_AFTER_END - START_AFTER_END)
    outputs = [child.stdout.read() for child in engines]
    for child in engines:
        child.wait()
    last_exit = time.monotonic() - end_sent
    holder.close()
    refused = sum("locked by another process" in output for output in outputs)
    print("alone %.2f us a lock and unlock; while %d engines wait %.2f us (%.1f times, %d cycles); "
          "last engine exit %.2f s after END, %d said locked" % (
              alone, count, waiting, waiting / alone, cycles, last_exit, refused), flush=True)


def main():
    engine = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/varnix_r")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    for _ in range(runs):
        with tempfile.TemporaryDirectory() as folder:
            run(engine, count, folder)


if __name__ == "__main__":
    main()
