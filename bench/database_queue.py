#!/usr/bin/env python3
"""N engines ending together on one large position database.

Writes a database of 180,000 records (about 90 MB) and starts N renju
engines on it (DATABASE FILE, a small hash table). Each plays one move of
its own game on a 20x20 board, an opening no other engine's game shares
under any symmetry, so each stores one record the file does not hold. Then
every engine gets END at the same moment: their saves queue for the file's
lock, each merging what the ones before it wrote.

Prints, per run: the time from END to the last engine's exit, the times at
which the engines exited, how many answered "MESSAGE DATABASE not saved",
the record count of the file, and how many engines' records are in it.

    bench/database_queue.py [engine] [counts] [runs]
    (default: build/varnix_r 6,12,20,28,40 1)
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time

RECORDS = 180000
STONES = 245  # about 500 bytes a record
BOARD = 20
RULE = 4  # the renju build's first key byte
MOVE = re.compile(r"^(\d+),(\d+)$")


def write_database(path, count):
    """count distinct records with long random keys, in the file's order."""
    table = bytes(i % BOARD for i in range(256))
    keys = set()
    while len(keys) < count:
        keys.add(bytes([RULE, BOARD, BOARD]) + os.urandom(2 * STONES).translate(table))
    value = struct.pack("<BhH", 255, 0, 1)
    with open(path, "wb") as out:
        out.write(struct.pack("<I", count))
        for key in sorted(keys):
            out.write(struct.pack("<H", len(key)) + key + struct.pack("<H", len(value)) + value)


def map_cell(image, x, y, w, h):
    return [(x, y), (w - 1 - x, y), (x, h - 1 - y), (y, x), (w - 1 - y, w - 1 - x),
            (w - 1 - x, h - 1 - y), (w - 1 - y, x), (y, w - 1 - x)][image]


def two_stone_key(first, second):
    """The stored key of a position of two stones: the smallest symmetric image."""
    images = []
    for image in range(8):
        a = map_cell(image, first[0], first[1], BOARD, BOARD)
        b = map_cell(image, second[0], second[1], BOARD, BOARD)
        images.append(bytes([RULE, BOARD, BOARD, a[0], a[1], b[0], b[1]]))
    return min(images)


def short_keys(path):
    """The record count at the head of the file and the keys of 7 bytes in it."""
    keys = set()
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<I", data, 0)[0]
    at = 4
    for _ in range(count):
        k = struct.unpack_from("<H", data, at)[0]
        key = data[at + 2:at + 2 + k]
        v = struct.unpack_from("<H", data, at + 2 + k)[0]
        at += 4 + k + v
        if k == 7:
            keys.add(key)
    return count, keys


# Openings in distinct symmetry classes of the 20x20 board: x <= y <= 9.
OPENINGS = [(x, y) for y in range(10) for x in range(y + 1)]


def run(engine, count, folder):
    path = os.path.join(folder, "games.db")
    seed = os.path.join(folder, "seed.db")
    if not os.path.exists(seed):
        write_database(seed, RECORDS)
    with open(seed, "rb") as src, open(path, "wb") as dst:
        dst.write(src.read())
    for leftover in (path + ".bak",):
        if os.path.exists(leftover):
            os.remove(leftover)
    engines = []
    for i in range(count):
        child = subprocess.Popen([engine, "HASH_SIZE", "4096", "DATABASE", path], cwd=folder,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True, bufsize=1)
        x, y = OPENINGS[i]
        for line in ("INFO USEDATABASE 1", "INFO MAX_DEPTH 2", "INFO TIMEOUT_TURN 1000", "START %d" % BOARD,
                     "TURN %d,%d" % (x, y)):
            child.stdin.write(line + "\n")
        child.stdin.flush()
        engines.append(child)
    positions = []
    for i, child in enumerate(engines):
        for line in child.stdout:
            found = MOVE.match(line.strip())
            if found:
                positions.append(two_stone_key(OPENINGS[i], (int(found.group(1)), int(found.group(2)))))
                break
    outputs = [None] * count
    exits = [None] * count

    def finish(i, start):
        outputs[i] = engines[i].stdout.read()
        engines[i].wait()
        exits[i] = time.monotonic() - start

    start = time.monotonic()
    for child in engines:
        child.stdin.write("END\n")
        child.stdin.flush()
    readers = [threading.Thread(target=finish, args=(i, start)) for i in range(count)]
    for reader in readers:
        reader.start()
    for reader in readers:
        reader.join()
    refused = sum("not saved" in output for output in outputs)
    records, keys = short_keys(path)
    stored = sum(key in keys for key in positions)
    times = sorted(exits)
    print("%2d engines: last exit %.2f s after END (exits %s); %d answered 'not saved'; "
          "%d records in the file, %d of %d engines' records" % (
              count, times[-1], " ".join("%.1f" % t for t in times), refused, records, stored, count))
    leftovers = [name for name in os.listdir(folder) if ".tmp" in name]
    if leftovers:
        print("    temporary files left: %s" % " ".join(leftovers))


def main():
    engine = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/varnix_r")
    counts = [int(n) for n in (sys.argv[2] if len(sys.argv) > 2 else "6,12,20,28,40").split(",")]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    with tempfile.TemporaryDirectory() as folder:
        for count in counts:
            for _ in range(runs):
                run(engine, count, folder)


if __name__ == "__main__":
    main()
