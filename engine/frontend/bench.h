// The benchmark: the 39 fixed positions searched one after another to a fixed
// depth on the search worker, with progress lines and a summary of time,
// nodes and nodes per second on standard error. Its node total is the
// engine's behaviour signature: it moves only when the search or the board
// behaves differently.
#pragma once

#include <cstdint>
#include <string>

namespace varnix {

inline constexpr std::int32_t BENCH_DEPTH = 16;

struct BenchResult {
  std::uint64_t nodes = 0;
  std::uint64_t elapsed_ms = 0;  // the whole run, board set-up included, plus 1
};

// The summary line: "Time(ms) <t> Nodes <n> nps <n * 1000 / t>".
std::string bench_summary_text(const BenchResult& result);

// Runs every position to `depth` (BENCH_DEPTH for the real benchmark) on a
// board of its own; the game board is left alone. Writes nothing to standard
// output. Needs the pattern tables, search tables, hash table and the lead
// worker set up.
BenchResult run_bench_at_depth(std::int32_t depth);
// The benchmark of the BENCH keyword: BENCH_DEPTH unless the environment
// variable VARNIX_BENCH_DEPTH gives a depth from 1 to 16.
std::int32_t bench_depth();
void run_bench();

struct GameSession;
// BENCH as a protocol command: the benchmark, then the game board's own
// pattern tables made current again (the benchmark's boards bind X).
void handle_bench(GameSession& session, std::int32_t depth);

}  // namespace varnix
