#!/usr/bin/env python3
"""First move through the wrapper, each from a fresh wrapper process.

A manager's view of the first move: START 15 (answered by the wrapper itself,
before any engine runs), then at once INFO TIMEOUT_TURN, INFO TIMEOUT_MATCH
180000, INFO TIME_LEFT 180000, INFO RULE and TURN 7,7. The rule makes the
wrapper start its engine (RULE 4 the renju build, RULE 0 freestyle), so the
move request reaches an engine that is still starting up. The time runs from
the TURN line written to the move read. For each rule and turn limit (300,
1000 ms) it prints every reply time, the slowest, how many went over the
limit, the largest "tm" of the engine's reports (its own clock) and the most
a reply took beyond it: the time the engine's clock did not see, start-up
included until the engine stamped lines from its first moment.

    bench/wrapper_first_move_time.py [wrapper] [runs]
    (default: build/varnix 10)
"""
import os
import re
import sys
import tempfile
import time

from fresh_reply_times import Engine, is_reply

RULES = (("renju", 4), ("freestyle", 0))
TURN_LIMITS = (300, 1000)
MATCH_MS = 180000


def first_move(wrapper, rule, turn_ms):
    """The reply time in ms and the largest tm the engine reported."""
    with tempfile.TemporaryDirectory() as workdir:
        engine = Engine(wrapper, workdir)
        try:
            engine.send_lines(["START 15"])
            if engine.read_line(60) != "OK":
                raise RuntimeError("START not answered with OK")
            engine.send_lines(["INFO TIMEOUT_TURN %d" % turn_ms, "INFO TIMEOUT_MATCH %d" % MATCH_MS,
                               "INFO TIME_LEFT %d" % MATCH_MS, "INFO RULE %d" % rule])
            start = time.monotonic()
            engine.send_lines(["TURN 7,7"])
            reported = None
            while True:
                line = engine.read_line(max(turn_ms, 1000) / 1000.0 * 10)
                if is_reply(line):
                    return (time.monotonic() - start) * 1000.0, reported
                match = re.search(r" tm (\d+)", line)
                if match:
                    reported = max(reported or 0, int(match.group(1)))
                elif not line.startswith("MESSAGE"):
                    print("unexpected line:", line, file=sys.stderr)
        finally:
            engine.close()


def main():
    wrapper = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/varnix")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    print("load average %.1f %.1f %.1f" % os.getloadavg())
    for name, rule in RULES:
        for turn_ms in TURN_LIMITS:
            results = [first_move(wrapper, rule, turn_ms) for _ in range(runs)]
            times = [t for t, _ in results]
            reported = [tm for _, tm in results if tm is not None]
            unseen = [t - tm for t, tm in results if tm is not None]
            print("%s, rule %d (%s), TIMEOUT_TURN %d: %s ms" % (
                os.path.basename(wrapper), rule, name, turn_ms, " ".join("%.0f" % t for t in times)))
            print("  slowest %.0f ms, %d of %d over %d ms; largest tm %s, most beyond tm %s" % (
                max(times), sum(t > turn_ms for t in times), runs, turn_ms,
                max(reported) if reported else "-", "%.0f ms" % max(unseen) if unseen else "-"), flush=True)
    print("load average %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
