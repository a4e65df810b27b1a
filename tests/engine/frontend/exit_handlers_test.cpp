#include "engine/frontend/exit_handlers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "engine/search/hash_table.h"
#include "engine/search/root_moves.h"
#include "engine/search/search_threads.h"
#include "stop_waiting_worker.h"

namespace varnix {
namespace {

// An exit while a search runs: the handlers stop the worker and join it
// before the hash table goes. Were the table released first, the worker's
// next store would hit unmapped memory and the process would die of a
// signal; were the worker not told to stop, it would never see the flag.
TEST(ExitHandlersDeathTest, ExitDuringASearchStopsAndJoinsTheWorkerFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        main_static_init();
        resize_hash_table(1 << 20);
        testing::StopWaitingWorker& worker = testing::install_stop_waiting_worker();
        worker.on_finish = [](testing::StopWaitingWorker& w) {
          if (w.stopped_by_flag.load()) std::fputs("worker stopped by the flag\n", stderr);
        };
        testing::start_stop_waiting_search(worker);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "worker stopped by the flag");
}

TEST(ExitHandlers, RunInTurnOnAnIdlePool) {
  set_thread_count(1, 1);
  resize_hash_table(1 << 20);
  search_limits.search_moves.assign(3, MoveCode{5});
  search_limits.excluded_cells.assign(2, 33u);

  stop_flag.store(false);
  stop_and_delete_search_threads();
  EXPECT_TRUE(stop_flag.load());
  EXPECT_EQ(search_pool.worker_count, 0u);
  EXPECT_EQ(search_pool.workers[0], nullptr);
  free_search_limits_copy();
  EXPECT_EQ(search_limits.search_moves.capacity(), 0u);
  EXPECT_EQ(search_limits.excluded_cells.capacity(), 0u);
  // Harmless when there is nothing left to release.
  stop_and_delete_search_threads();
  free_search_limits_copy();
  stop_flag.store(false);
}

}  // namespace
}  // namespace varnix
