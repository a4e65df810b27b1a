#!/usr/bin/env python3
"""The time END takes while another process holds the database file's lock for ever.

An engine started with DATABASE FILE stores a search's records (INFO
USEDATABASE 1, START 15, TURN 7,7); then another process takes the file's
advisory lock (flock, as `flock FILE sleep 600` would) and never lets it go,
and the engine gets END. Its save waits for the lock, gives up, answers
"MESSAGE DATABASE not saved: FILE: locked by another process", and the
engine exits. The time runs from END written to the engine's exit. Prints
every run, the median and the spread.

    bench/database_lock_wait.py [engine] [runs]
    (default: build/varnix_r 5)
"""
import fcntl
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

MOVE = re.compile(r"^\d+,\d+$")


def end_time(engine, folder):
    """Seconds from END to the engine's exit, and whether it said the file was locked."""
    path = os.path.join(folder, "games.db")
    with open(path, "wb") as empty:
        empty.write(b"\0\0\0\0")  # a database of no records
    child = subprocess.Popen([engine, "DATABASE", path], cwd=folder, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
    for line in ("INFO USEDATABASE 1", "INFO MAX_DEPTH 2", "INFO TIMEOUT_TURN 300", "START 15", "TURN 7,7"):
        child.stdin.write(line + "\n")
    child.stdin.flush()
    for line in child.stdout:
        if MOVE.match(line.strip()):
            break
    # Another process would do the same; this one holds it as long as it runs.
    holder = open(path, "rb")
    fcntl.flock(holder, fcntl.LOCK_EX)
    start = time.monotonic()
    child.stdin.write("END\n")
    child.stdin.flush()
    output = child.stdout.read()
    child.wait()
    elapsed = time.monotonic() - start
    holder.close()
    return elapsed, "locked by another process" in output


def main():
    engine = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/varnix_r")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    times = []
    for _ in range(runs):
        with tempfile.TemporaryDirectory() as folder:
            elapsed, said = end_time(engine, folder)
        times.append(elapsed)
        print("END to exit %.3f s%s" % (elapsed, "" if said else " (no 'locked by another process' answer)"))
    print("median %.3f s, fastest %.3f s, slowest %.3f s (%d runs)" % (
        statistics.median(times), min(times), max(times), runs))


if __name__ == "__main__":
    main()
