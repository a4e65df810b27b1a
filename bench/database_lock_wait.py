#!/usr/bin/env python3
"""The time END takes while other processes hold the database files' locks.

An engine stores a search's records in each of FILES databases (INFO
USEDATABASE 1, START 15, a TURN each): YXSETDATABASE opens the first file
(so the wrapper, which takes no command line, passes it on too) and moves
the engine on to the next while the files are
read-only, so each switch fails to save and sets the old database aside.
Then the files are made writable again, another process takes every file's
advisory lock (flock, as `flock FILE sleep 600` would) and never lets go,
and the engine gets END. Its save point waits for the locks, gives up,
answers "MESSAGE DATABASE not saved: FILE: locked by another process" for
each file, then MESSAGE END, and the engine exits. The time runs from END written to the
engine's exit. Prints every run, the median and the spread.

With a fourth argument EVERY:SPAN (seconds) the holder is a line of other
saves instead: every EVERY seconds it replaces each file by a copy of
itself, locked before it appears (so the file's lock is never free), for
SPAN seconds, and then lets go. The engine's save waits its turn and writes
its records; the run says how many records each file then holds.

    bench/database_lock_wait.py [engine] [runs] [files] [every:span]
    (default: build/varnix_r 5 1, a holder that never lets go)
"""
import fcntl
import os
import re
import statistics
import subprocess
import sys
import struct
import tempfile
import threading
import time

MOVE = re.compile(r"^\d+,\d+$")
# The opponent's stones, far from each other and from the engine's replies.
TURNS = ["7,7", "0,0", "14,14", "0,14", "14,0", "0,7", "14,7", "7,0"]


def read_move(child):
    for line in child.stdout:
        if MOVE.match(line.strip()):
            return
    raise RuntimeError("no move")


def replace_locked(path, holder):
    """Puts a copy of the file in its place, locked first; returns the new holder."""
    with open(path, "rb") as current:
        data = current.read()
    with open(path + ".next", "wb") as out:
        out.write(data)
    locked = open(path + ".next", "rb")
    fcntl.flock(locked, fcntl.LOCK_EX)
    os.rename(path + ".next", path)
    holder.close()
    return locked


def keep_replacing(paths, holders, every, span):
    end = time.monotonic() + span
    while time.monotonic() < end:
        time.sleep(every)
        for i, path in enumerate(paths):
            holders[i] = replace_locked(path, holders[i])
    for holder in holders:
        holder.close()


def record_count(path):
    with open(path, "rb") as f:
        head = f.read(4)
    return struct.unpack("<I", head)[0] if len(head) == 4 else 0


def end_time(engine, folder, files, replacing):
    """Seconds from END to the engine's exit, how many files it said were locked, and the records in each."""
    paths = [os.path.join(folder, "games%d.db" % i) for i in range(files)]
    for path in paths:
        with open(path, "wb") as empty:
            empty.write(b"\0\0\0\0")  # a database of no records
        os.chmod(path, 0o444)
    child = subprocess.Popen([engine], cwd=folder, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
    for line in ("INFO USEDATABASE 1", "INFO MAX_DEPTH 2", "INFO TIMEOUT_TURN 300", "START 15"):
        child.stdin.write(line + "\n")
    for i, path in enumerate(paths):
        child.stdin.write("YXSETDATABASE\n%s\n" % path)
        child.stdin.write("TURN %s\n" % TURNS[i])
        child.stdin.flush()
        read_move(child)
    # Another process would do the same; this one holds them as long as it runs.
    holders = []
    for path in paths:
        os.chmod(path, 0o644)
        holder = open(path, "rb")
        fcntl.flock(holder, fcntl.LOCK_EX)
        holders.append(holder)
    line = None
    if replacing:
        line = threading.Thread(target=keep_replacing, args=(paths, holders, replacing[0], replacing[1]))
        line.start()
    start = time.monotonic()
    child.stdin.write("END\n")
    child.stdin.flush()
    output = child.stdout.read()
    child.wait()
    elapsed = time.monotonic() - start
    if line:
        line.join()
    for holder in holders:
        holder.close()
    said = output.count("locked by another process")
    return elapsed, said, "MESSAGE END" in output, [record_count(path) for path in paths]


def main():
    engine = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/varnix_r")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    files = max(1, min(len(TURNS), int(sys.argv[3]) if len(sys.argv) > 3 else 1))
    replacing = [float(n) for n in sys.argv[4].split(":")] if len(sys.argv) > 4 else None
    times = []
    for _ in range(runs):
        with tempfile.TemporaryDirectory() as folder:
            elapsed, said, ended, records = end_time(engine, folder, files, replacing)
        times.append(elapsed)
        print("END to exit %.3f s, %d of %d files said locked, %s, records in the files: %s" % (
            elapsed, said, files, "MESSAGE END" if ended else "no MESSAGE END", " ".join(str(n) for n in records)),
            flush=True)
    print("median %.3f s, fastest %.3f s, slowest %.3f s (%d runs, %d files)" % (
        statistics.median(times), min(times), max(times), runs, files))


if __name__ == "__main__":
    main()
