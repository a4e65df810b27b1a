#include "engine/frontend/bench.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/text.h"
#include "engine/board/board_ptr.h"
#include "engine/frontend/bench_positions.h"
#include "engine/frontend/board_commands.h"
#include "engine/frontend/session.h"
#include "engine/search/hash_table.h"
#include "engine/search/root_moves.h"
#include "engine/search/search_threads.h"
#include "platform/clock.h"

namespace varnix {

std::string bench_summary_text(const BenchResult& result) {
  const std::uint64_t nps = result.elapsed_ms == 0 ? 0 : result.nodes * 1000 / result.elapsed_ms;
  return "Time(ms) " + std::to_string(result.elapsed_ms) + " Nodes " + std::to_string(result.nodes) +
         " nps " + std::to_string(nps);
}

BenchResult run_bench_at_depth(std::int32_t depth) {
  LeadSearchThread& lead = lead_search_thread();
  wait_for_search_finished(lead);
  // Every run starts from the same state: empty histories and hash table.
  for (std::uint64_t i = 0; i < search_pool.worker_count; ++i) {
    SearchThread& worker = *search_pool.workers[i];
    worker.main_history.fill(0);
    worker.counter_moves.fill(0);
    for (auto& row : worker.continuation_history) row.fill(0);
  }
  lead.previous_search_score = SCORE_INFINITE;
  lead.previous_time_reduction = 1.0;
  clear_hash_table();
  wait_for_hash_table_pages();
  const std::int64_t start = platform::monotonic_millis();

  BenchResult result;
  BoardPtr board = make_board(BENCH_BOARD_SIZE, BENCH_BOARD_SIZE);
  for (std::size_t i = 0; i < BENCH_POSITION_COUNT; ++i) {
    set_up_bench_position(*board, BENCH_POSITIONS[i]);
    board->owner = &lead;
    std::fprintf(stderr, "Position: %zu/%zu\n", i + 1, BENCH_POSITION_COUNT);
    std::fflush(stderr);

    SearchLimits limits;
    limits.depth = depth;
    limits.start_time = platform::monotonic_millis();
    start_search(*board, limits, nullptr, true);
    wait_for_search_finished(lead);
    for (std::uint64_t w = 0; w < search_pool.worker_count; ++w)
      result.nodes += search_pool.workers[w]->board->node_count;
  }
  result.elapsed_ms = static_cast<std::uint64_t>(platform::monotonic_millis() - start) + 1;
  return result;
}

namespace {

void write_summary(const BenchResult& result) {
  std::fprintf(stderr, "%s\n", bench_summary_text(result).c_str());
  std::fflush(stderr);
}

}  // namespace

// The environment can lower the depth (VARNIX_BENCH_DEPTH, 1 to 16), so the
// tests can run the whole program's benchmark quickly.
std::int32_t bench_depth() {
  const char* text = std::getenv("VARNIX_BENCH_DEPTH");
  if (text == nullptr) return BENCH_DEPTH;
  const std::vector<std::int64_t> numbers = split_to_integers(text, " ");
  if (numbers.size() != 1 || numbers[0] < 1 || numbers[0] > BENCH_DEPTH) return BENCH_DEPTH;
  return static_cast<std::int32_t>(numbers[0]);
}

void run_bench() { write_summary(run_bench_at_depth(bench_depth())); }

// The pattern tables are process-wide. The game board's slots were built
// under its own pair, so selecting that pair again is all it needs; every
// later change of the game board then reads the right tables.
void handle_bench(GameSession& session, std::int32_t depth) {
  write_summary(run_bench_at_depth(depth));
  std::unique_lock lock = lock_game_board();
  select_table_pair(*session.board, session.board->restricted_colour);
}

}  // namespace varnix
