// A search worker for tests: its search stores into the hash table round
// after round, without a pause, until the stop flag is raised; a table
// released under it is hit at once. So that a missing stop cannot hang a
// test, it also gives up after MAX_ROUNDS rounds (some seconds), and then
// reports that the flag never came.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "engine/search/hash_table.h"
#include "engine/search/search_threads.h"

namespace varnix::testing {

struct StopWaitingWorker : SearchThread {
  static constexpr std::uint64_t MAX_ROUNDS = std::uint64_t{1} << 31;

  ~StopWaitingWorker() override { end_thread(); }

  void search() override {
    started.store(true);
    for (std::uint64_t round = 0; round < MAX_ROUNDS && !stop_flag.load(); ++round) {
      const std::uint64_t key = (std::uint64_t{0x9E3779B9} << 32) + round * 0x9E3779B97F4A7C15ull;
      bool found = false;
      HashEntry* entry = probe_hash_table(key, found);
      entry->save(key, static_cast<int>(round % 100), 0, 0, 0, BOUND_EXACT, search_depth_field(1));
    }
    stopped_by_flag.store(stop_flag.load());
    if (on_finish) on_finish(*this);
  }

  std::atomic<bool> started{false};
  std::atomic<bool> stopped_by_flag{false};
  std::function<void(StopWaitingWorker&)> on_finish;  // runs on the worker's thread
};

// Puts a new StopWaitingWorker in the pool's lead slot, in place of the pool's
// workers.
inline StopWaitingWorker& install_stop_waiting_worker() {
  clear_search_pool();
  auto* worker = new StopWaitingWorker;
  search_pool.workers[0] = worker;
  search_pool.worker_count = 1;
  return *worker;
}

// Wakes the worker with the stop flag down and returns once its search runs.
inline void start_stop_waiting_search(StopWaitingWorker& worker) {
  stop_flag.store(false);
  wake_worker(worker);
  while (!worker.started.load()) std::this_thread::yield();
}

}  // namespace varnix::testing
