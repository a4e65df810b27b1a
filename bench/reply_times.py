#!/usr/bin/env python3
"""Reply times of an engine program under a turn and a match limit.

Two processes of the engine play each other as a manager would run them:
each gets INFO TIMEOUT_TURN, INFO TIMEOUT_MATCH and, before every move, INFO
TIME_LEFT with what is left of its match time. Each reply time runs from the
command written to the move line read. Prints, per engine, the slowest and
median reply against the turn limit and the time used in the whole game
against the match limit; games are replayed until N moves have been timed.

    bench/reply_times.py [engine] [moves] [turn ms] [match ms] [size]
    (default: build/varnix_r 200 1000 180000 15)
"""
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time


class Engine:
    def __init__(self, program, workdir):
        self.process = subprocess.Popen([program], cwd=workdir, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, bufsize=0)
        self.pending = b""
        self.used_ms = 0.0

    def send(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def read_line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no reply")
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    raise EOFError("engine ended")
                self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode(errors="replace").strip()

    def timed_move(self, command, timeout):
        """Writes the command; returns the move and the reply time in ms."""
        start = time.monotonic()
        self.send(command)
        while True:
            line = self.read_line(timeout)
            parts = line.split(",")
            if len(parts) == 2 and all(p.isdigit() for p in parts):
                elapsed = (time.monotonic() - start) * 1000.0
                self.used_ms += elapsed
                return (int(parts[0]), int(parts[1])), elapsed
            if not line.startswith("MESSAGE"):
                print("unexpected line:", line, file=sys.stderr)

    def close(self):
        try:
            self.send("END")
            self.process.wait(timeout=10)
        except (BrokenPipeError, subprocess.TimeoutExpired):
            self.process.kill()


def five_at(stones, move, size):
    x, y = move
    colour = stones[move]
    for dx, dy in ((1, 0), (0, 1), (1, -1), (1, 1)):
        run = 1
        for sign in (1, -1):
            k = 1
            while stones.get((x + sign * k * dx, y + sign * k * dy)) == colour:
                run += 1
                k += 1
        if run >= 5:
            return True
    return False


def play_game(program, size, turn_ms, match_ms, times, wanted):
    workdir = tempfile.mkdtemp()
    engines = [Engine(program, workdir), Engine(program, workdir)]
    for e in engines:
        e.send("INFO TIMEOUT_TURN %d" % turn_ms)
        e.send("INFO TIMEOUT_MATCH %d" % match_ms)
        e.send("START %d" % size)
        # Start-up is over once START is answered; only replies are timed.
        if e.read_line(30) != "OK":
            raise RuntimeError("START not answered with OK")
    stones = {}
    last = None
    mover = 0
    timeout = max(turn_ms, 1000) / 1000.0 * 5
    try:
        while len(times) < wanted and len(stones) < size * size:
            engine = engines[mover]
            left = max(int(match_ms - engine.used_ms), 1)
            engine.send("INFO TIME_LEFT %d" % left)
            command = "BEGIN" if last is None else "TURN %d,%d" % last
            move, elapsed = engine.timed_move(command, timeout)
            times.append(elapsed)
            if move in stones:
                print("move on an occupied cell:", move, file=sys.stderr)
                break
            stones[move] = mover
            last = move
            if five_at(stones, move, size):
                break
            mover ^= 1
    finally:
        for e in engines:
            e.close()
    return [e.used_ms for e in engines], len(stones)


def main():
    program = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/varnix_r")
    wanted = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    turn_ms = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    match_ms = int(sys.argv[4]) if len(sys.argv) > 4 else 180000
    size = int(sys.argv[5]) if len(sys.argv) > 5 else 15
    times = []
    game_totals = []
    games = 0
    while len(times) < wanted:
        used, stones = play_game(program, size, turn_ms, match_ms, times, wanted)
        games += 1
        game_totals.extend(used)
        print("game %d: %d moves, time used per engine %.0f / %.0f ms" % (games, stones, used[0], used[1]))
    print("%s, %dx%d, TIMEOUT_TURN %d ms, TIMEOUT_MATCH %d ms, %d replies"
          % (os.path.basename(program), size, size, turn_ms, match_ms, len(times)))
    print("reply time: median %.0f ms, slowest %.0f ms (limit %d ms), over the limit: %d"
          % (statistics.median(times), max(times), turn_ms, sum(t > turn_ms for t in times)))
    print("whole game per engine: most %.0f ms of %d ms match time" % (max(game_totals), match_ms))


if __name__ == "__main__":
    main()
