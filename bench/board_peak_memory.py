#!/usr/bin/env python3
"""Peak resident memory over a manager's board commands, against its budget.

A manager in BOARD mode sends the whole position as a BOARD block for every
move, and a new game starts with START or RESTART. Each run is one engine
process: INFO MAX_MEMORY <budget>, INFO TIMEOUT_TURN 50, START 20, then the
sequence, and the process's high-water mark (VmHWM of /proc/<pid>/status)
read before END. The blocks are a game the engine plays against itself:
block n holds the game's stones as the side to move sees them (its own 1,
the other's 2), the reply is added, and a game that reaches five in a row or
fills the board starts again from the empty board.

Sequences: "boards N" (N BOARD blocks), "starts N" (N times START 20 then a
BOARD block of the game so far).

    bench/board_peak_memory.py [runs] [build-dir]
      the table: both builds; freestyle at 28 and 32 MiB, renju at 100 MiB
      (the fixed memory it counts) and 110 MiB;
      1, 10, 40 and 150 blocks and 12 starts (default: 2 runs, build/)
    bench/board_peak_memory.py ENGINE BUDGET boards|starts N
      one run, its peak in KiB
"""
import os
import shutil
import subprocess
import sys
import tempfile

SIZE = 20
TURN_MS = 50
SEQUENCES = (("boards", 1), ("boards", 10), ("boards", 40), ("boards", 150), ("starts", 12))
BUDGETS = (("varnix_f", 28 << 20), ("varnix_f", 32 << 20), ("varnix_r", 100 << 20), ("varnix_r", 110 << 20))
DIRECTIONS = ((1, 0), (0, 1), (1, 1), (1, -1))


def five_through(stones, x, y):
    colour = stones[(x, y)]
    for dx, dy in DIRECTIONS:
        run = 1
        for sign in (1, -1):
            cx, cy = x + sign * dx, y + sign * dy
            while stones.get((cx, cy)) == colour:
                run += 1
                cx, cy = cx + sign * dx, cy + sign * dy
        if run >= 5:
            return True
    return False


def vm_hwm_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM")


class Run:
    def __init__(self, engine, budget):
        self.workdir = tempfile.mkdtemp()
        self.process = subprocess.Popen([os.path.abspath(engine)], cwd=self.workdir, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self.moves = []  # (x, y) in order; the first mover's are the even ones
        self.send("INFO MAX_MEMORY %d" % budget, "INFO TIMEOUT_TURN %d" % TURN_MS)
        self.start()

    def send(self, *lines):
        self.process.stdin.write("".join(line + "\n" for line in lines))
        self.process.stdin.flush()

    def start(self):
        self.send("START %d" % SIZE)
        while self.process.stdout.readline().strip() != "OK":
            pass

    def board_block(self):
        mover = len(self.moves) % 2
        lines = ["BOARD"] + ["%d,%d,%d" % (x, y, 1 if i % 2 == mover else 2)
                             for i, (x, y) in enumerate(self.moves)] + ["DONE"]
        self.send(*lines)
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("the engine ended")
            parts = line.strip().split(",")
            if len(parts) == 2 and all(p.isdigit() for p in parts):
                break
        move = (int(parts[0]), int(parts[1]))
        self.moves.append(move)
        stones = {m: i % 2 for i, m in enumerate(self.moves)}
        if five_through(stones, *move) or len(self.moves) == SIZE * SIZE:
            self.moves = []

    def finish(self):
        peak = vm_hwm_kib(self.process.pid)
        self.send("END")
        self.process.wait(60)
        shutil.rmtree(self.workdir, ignore_errors=True)
        return peak


def peak(engine, budget, kind, count):
    run = Run(engine, budget)
    for _ in range(count):
        if kind == "starts":
            run.start()
        run.board_block()
    return run.finish()


def main():
    if len(sys.argv) == 5:
        print(peak(sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])))
        return
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 2
    build = sys.argv[2] if len(sys.argv) > 2 else "build"
    print("| build, budget | " + " | ".join("%d %s" % (n, "BOARD" if k == "boards" else "x START 20 + BOARD")
                                           for k, n in SEQUENCES) + " |")
    print("|---" * (len(SEQUENCES) + 1) + "|")
    for name, budget in BUDGETS:
        cells = []
        for kind, count in SEQUENCES:
            peaks = sorted(peak(os.path.join(build, name), budget, kind, count) for _ in range(runs))
            cells.append("%s" % "{:,}".format(peaks[0]) if peaks[0] == peaks[-1]
                         else "{:,}-{:,}".format(peaks[0], peaks[-1]))
        print("| `%s`, %d MiB (%s KiB) | %s |" % (name, budget >> 20, "{:,}".format(budget >> 10), " | ".join(cells)),
              flush=True)


if __name__ == "__main__":
    main()
