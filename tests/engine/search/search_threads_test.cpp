#include "engine/search/search_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/board/pattern_tables.h"
#include "engine/board/placement.h"
#include "engine/frontend/session.h"

namespace varnix {
namespace {

// A gate that a test opens once; waits until it is open.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
    condition_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> guard(mutex_);
    condition_.wait(guard, [this] { return open_; });
  }
  bool is_open() {
    std::lock_guard<std::mutex> guard(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool open_ = false;
};

// A worker whose search operation says that it started, waits for its gate
// (when it has one) and then counts itself finished, in its own count and in
// an outside one that outlives it. Its own fields are read by the search, so
// it ends the thread before they go.
struct GatedWorker : SearchThread {
  explicit GatedWorker(std::atomic<int>* outside_count = nullptr) : outside(outside_count) {}
  ~GatedWorker() override { end_thread(); }
  void search() override {
    started.open();
    if (gate != nullptr) gate->wait();
    finished.fetch_add(1);
    if (outside != nullptr) outside->fetch_add(1);
  }
  Gate started;
  Gate* gate = nullptr;
  std::atomic<int> finished{0};
  std::atomic<int>* outside;
};

bool is_searching(SearchThread& worker) {
  std::lock_guard<std::mutex> guard(worker.lock);
  return worker.searching;
}

class SearchWorker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_pattern_tables(); }
};

// Workers hold megabytes of history tables, so they live on the heap.
TEST_F(SearchWorker, MadeIdleOnItsOwnBoard) {
  auto owned = std::make_unique<GatedWorker>();
  GatedWorker& worker = *owned;
  EXPECT_FALSE(is_searching(worker));
  wait_for_search_finished(worker);  // returns at once
  EXPECT_EQ(worker.finished.load(), 0);
  ASSERT_NE(worker.board, nullptr);
  EXPECT_EQ(worker.board->width, 20u);
  EXPECT_EQ(worker.board->height, 20u);
  EXPECT_TRUE(worker.root_moves.empty());
  EXPECT_EQ(worker.pv_index, 0u);
  EXPECT_EQ(worker.sel_depth, 0);
}

TEST_F(SearchWorker, WakeUpRunsTheSearchOnceAndTheWaitOutlastsIt) {
  auto owned = std::make_unique<GatedWorker>();
  GatedWorker& worker = *owned;
  Gate gate;
  worker.gate = &gate;
  wake_worker(worker);
  worker.started.wait();
  EXPECT_TRUE(is_searching(worker));

  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    wait_for_search_finished(worker);
    // The search has returned before the wait does.
    EXPECT_EQ(worker.finished.load(), 1);
    EXPECT_TRUE(gate.is_open());
    waited = true;
  });
  gate.open();
  waiter.join();
  EXPECT_TRUE(waited.load());
  EXPECT_FALSE(is_searching(worker));
  EXPECT_EQ(worker.finished.load(), 1);
}

TEST_F(SearchWorker, EveryWakeUpRunsExactlyOneSearch) {
  auto owned = std::make_unique<GatedWorker>();
  GatedWorker& worker = *owned;
  for (int round = 1; round <= 200; ++round) {
    wake_worker(worker);
    wait_for_search_finished(worker);
    ASSERT_EQ(worker.finished.load(), round);
  }
}

TEST_F(SearchWorker, DeletedWhileIdleRunsNoSearch) {
  std::atomic<int> searches{0};
  auto* worker = new GatedWorker(&searches);
  delete worker;
  EXPECT_EQ(searches.load(), 0);
}

TEST_F(SearchWorker, DeletedWhileSearchingWaitsForTheSearch) {
  std::atomic<int> searches{0};
  Gate gate;
  auto* worker = new GatedWorker(&searches);
  worker->gate = &gate;
  wake_worker(*worker);
  worker->started.wait();

  std::atomic<int> searches_when_deleted{-1};
  std::thread deleter([&] {
    delete worker;  // joins: the search finishes first
    searches_when_deleted = searches.load();
  });
  gate.open();
  deleter.join();
  EXPECT_EQ(searches_when_deleted.load(), 1);
}

// The search's recursion runs on the worker's own large stack: tens of
// megabytes of frames would overflow a default thread stack.
struct DeepWorker : SearchThread {
  ~DeepWorker() override { end_thread(); }
  static std::uint64_t descend(int depth) {
    volatile std::uint8_t frame[64 * 1024];
    frame[0] = static_cast<std::uint8_t>(depth);
    frame[sizeof(frame) - 1] = static_cast<std::uint8_t>(depth >> 8);
    if (depth == 0) return frame[0];
    return descend(depth - 1) + frame[0] + frame[sizeof(frame) - 1];
  }
  void search() override { result = descend(400); }  // about 25 MiB of frames
  std::uint64_t result = 0;
};

TEST_F(SearchWorker, SearchRecursionHasRoomOnTheWorkerStack) {
  auto owned = std::make_unique<DeepWorker>();
  DeepWorker& worker = *owned;
  wake_worker(worker);
  wait_for_search_finished(worker);
  std::uint64_t expected = 0;
  for (int depth = 1; depth <= 400; ++depth) expected += (depth & 0xFF) + ((depth >> 8) & 0xFF);
  EXPECT_EQ(worker.result, expected);
}

class SearchPoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_pattern_tables(); }
  void TearDown() override { set_thread_count(1, 1); }
};

TEST_F(SearchPoolTest, OneLeadWorkerWhateverTheCount) {
  set_thread_count(4, 1);
  EXPECT_EQ(search_pool.worker_count, 1u);
  ASSERT_NE(search_pool.workers[0], nullptr);
  EXPECT_EQ(search_pool.workers[0]->index, 0u);
  EXPECT_EQ(&lead_search_thread(), search_pool.workers[0]);
  EXPECT_NE(dynamic_cast<LeadSearchThread*>(search_pool.workers[0]), nullptr);
  EXPECT_EQ(multi_pv.load(), 1u);

  set_thread_count(1, 3);
  EXPECT_EQ(search_pool.worker_count, 1u);
  EXPECT_EQ(multi_pv.load(), 3u);

  set_thread_count(0, 1);
  EXPECT_EQ(search_pool.worker_count, 0u);
  EXPECT_EQ(search_pool.workers[0], nullptr);
  wait_for_search_finished();  // an empty pool has nothing to wait for
}

TEST_F(SearchPoolTest, RebuiltLeadStartsAfresh) {
  set_thread_count(1, 2);
  LeadSearchThread& lead = lead_search_thread();
  GameSession session;
  lead.report = 0;
  lead.sink = &session;
  lead.decisive_seen = 1;
  lead.best_seen_score = 500;
  lead.last_reported_score = 400;
  lead.board = make_board(15, 15);

  set_thread_count(1, multi_pv.load());
  const LeadSearchThread& rebuilt = lead_search_thread();
  EXPECT_FALSE(is_searching(*search_pool.workers[0]));
  EXPECT_EQ(rebuilt.report, 1);
  EXPECT_EQ(rebuilt.sink, nullptr);
  EXPECT_EQ(rebuilt.decisive_seen, 0);
  EXPECT_EQ(rebuilt.best_seen_score, -32001);
  EXPECT_EQ(rebuilt.last_reported_score, -32001);
  EXPECT_EQ(rebuilt.board->width, 20u);
  EXPECT_EQ(rebuilt.board->height, 20u);
  EXPECT_EQ(multi_pv.load(), 2u);
}

TEST_F(SearchPoolTest, StopFlagAndLineCountAreSharedAtomics) {
  set_thread_count(1, 1);
  stop_flag.exchange(false);
  std::thread other([] {
    stop_flag.exchange(true);
    multi_pv.store(4);
  });
  other.join();
  EXPECT_TRUE(search_pool.stop_flag.load());
  EXPECT_EQ(search_pool.multi_pv.load(), 4u);
  stop_flag.exchange(false);
}

}  // namespace
}  // namespace varnix
