#include "engine/search/search_threads.h"

#include <algorithm>

namespace varnix {

SearchPool search_pool;

// search_thread_init: the thread starts "searching" and the constructor
// returns once it has gone idle.
SearchThread::SearchThread() : index(search_pool.worker_count), board(make_board(20, 20)) {
  std::unique_lock<std::mutex> guard(lock);
  thread.start(WORKER_STACK_BYTES, [this] { idle_loop(); });
  wake_condition.wait(guard, [this] { return !searching; });
}

SearchThread::~SearchThread() { end_thread(); }

void SearchThread::end_thread() {
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(lock);
    exit_requested = true;
    wake_condition.notify_one();
  }
  thread.join();
}

void SearchThread::search() { iterative_deepening(*this); }

void SearchThread::idle_loop() {
  std::unique_lock<std::mutex> guard(lock);
  while (!exit_requested) {
    searching = false;
    // The notification before every wait releases a waiting
    // wait_for_search_finished (or the constructor), also after a spurious
    // wake-up.
    while (!searching && !exit_requested) {
      wake_condition.notify_one();
      wake_condition.wait(guard);
    }
    if (exit_requested) break;
    guard.unlock();
    search();
    guard.lock();
  }
}

LeadSearchThread::~LeadSearchThread() { end_thread(); }

void LeadSearchThread::search() { think(*this); }

void clear_search_pool() {
  for (std::size_t slot = search_pool.workers.size(); slot-- > 0;) {
    SearchThread* worker = search_pool.workers[slot];
    if (worker == nullptr) continue;
    search_pool.worker_count = worker->index;
    search_pool.workers[slot] = nullptr;
    delete worker;
  }
  search_pool.worker_count = 0;
}

void set_thread_count(std::uint64_t count, std::uint64_t multi_pv_lines) {
  clear_search_pool();
  // A fresh lead worker starts with the lead fields' initial values:
  // report on, no sink, no mood state.
  auto* lead = new LeadSearchThread;
  search_pool.workers[0] = lead;
  if (std::min<std::uint64_t>(count, MAX_SEARCH_WORKERS) == 0) {
    search_pool.workers[0] = nullptr;
    delete lead;
    search_pool.worker_count = 0;
  } else {
    search_pool.worker_count = 1;
  }
  search_pool.multi_pv.store(multi_pv_lines);
}

LeadSearchThread& lead_search_thread() { return *static_cast<LeadSearchThread*>(search_pool.workers[0]); }

void wait_for_search_finished(SearchThread& worker) {
  std::unique_lock<std::mutex> guard(worker.lock);
  worker.wake_condition.wait(guard, [&worker] { return !worker.searching; });
}

void wait_for_search_finished() {
  if (search_pool.workers[0] != nullptr) wait_for_search_finished(*search_pool.workers[0]);
}

void wake_worker(SearchThread& worker) {
  std::lock_guard<std::mutex> guard(worker.lock);
  worker.searching = true;
  worker.wake_condition.notify_one();
}

}  // namespace varnix
