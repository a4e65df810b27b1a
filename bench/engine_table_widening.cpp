// An analysis without a time limit started right after a resize, as a GUI
// does it: the table is sized for a memory budget (INFO MAX_MEMORY), the
// search starts at once, while the helpers still take the table's pages, and
// runs until it is stopped. Prints, as they change, the part of the table
// that the search probes and the part whose pages are in, then the depth
// reached and the nodes.
//   engine_table_widening_f [budget bytes] [seconds] [bench position 1-39]
//   (default: 4294967296 30 1)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/board/board_ptr.h"
#include "engine/board/pattern_tables.h"
#include "engine/frontend/bench_positions.h"
#include "engine/search/hash_table.h"
#include "engine/search/root_moves.h"
#include "engine/search/search.h"
#include "engine/search/search_threads.h"
#include "platform/clock.h"

namespace varnix {
namespace {

int run(std::uint64_t budget, double seconds, std::size_t position) {
  init_pattern_tables();
  init_search_tables(CAUTION_FACTOR_DEFAULT);
  set_thread_count(1, 1);
  BoardPtr board = make_board(BENCH_BOARD_SIZE, BENCH_BOARD_SIZE);
  set_up_bench_position(*board, BENCH_POSITIONS[position - 1]);
  LeadSearchThread& lead = lead_search_thread();
  board->owner = &lead;

  const auto start = std::chrono::steady_clock::now();
  const std::uint32_t clusters = resize_hash_table_within(budget);
  SearchLimits limits;
  limits.infinite = 1;
  limits.start_time = platform::monotonic_millis();
  start_search(*board, limits, nullptr, false);

  const auto elapsed = [&start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::printf("budget %llu bytes: table %u MiB, position %zu\n", static_cast<unsigned long long>(budget),
              static_cast<unsigned>(std::uint64_t{clusters} * sizeof(HashCluster) >> 20), position);
  std::uint32_t shown_probed = 0;
  std::size_t shown_in = SIZE_MAX;
  for (;;) {
    const double t = elapsed();
    const std::uint32_t probed = hash_table.probed_cluster_count();
    const std::size_t in = hash_table.pages_in_bytes();
    if (probed != shown_probed || (in != shown_in && in >= std::size_t{clusters} * sizeof(HashCluster))) {
      std::printf("%7.2f s: probed %5llu MiB, pages in %5llu MiB\n", t,
                  static_cast<unsigned long long>(std::uint64_t{probed} * sizeof(HashCluster) >> 20),
                  static_cast<unsigned long long>(in >> 20));
      std::fflush(stdout);
      shown_probed = probed;
      shown_in = in;
    }
    if (t >= seconds) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop_flag.exchange(true);
  wait_for_search_finished(lead);
  std::printf("%7.2f s: stopped at depth %d, %llu nodes\n", elapsed(), lead.completed_depth,
              static_cast<unsigned long long>(lead.board->node_count));
  return 0;
}

}  // namespace
}  // namespace varnix

int main(int argc, char** argv) {
  const std::uint64_t budget = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : std::uint64_t{4} << 30;
  const double seconds = argc > 2 ? std::strtod(argv[2], nullptr) : 30.0;
  std::size_t position = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  if (position < 1 || position > varnix::BENCH_POSITION_COUNT) position = 1;
  return varnix::run(budget, seconds, position);
}
