// The search workers. The search runs on a worker thread of its own so that
// the main thread keeps reading commands (YXSTOP above all) while the engine
// thinks. The pool keeps the shape of a pool, but holds at most one worker,
// always a LeadSearchThread, whose search operation is `think`.
//
// Hand-over: the worker parks in its idle loop on `wake_condition`. The main
// thread writes the worker's board, root moves, the search limits and the
// lead fields only while the worker is idle, then sets `searching` under the
// lock and notifies; the lock orders those writes before the worker reads
// them. `searching` and `exit_requested` are only touched under the lock;
// `stop_flag` is the one flag shared while a search runs, and it is atomic.
//
// The worker thread has a large stack of its own: the search recursion (200
// plies, each with a move selector, plus the verdict recursion under them)
// must never run out of stack, whatever the board.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/board/board_ptr.h"
#include "engine/board/move_code.h"
#include "engine/search/root_moves.h"
#include "platform/thread.h"

namespace varnix {

struct GameSession;

// Tables indexed by a move use its low 11 bits (cell and the X/O bit).
inline constexpr std::size_t HISTORY_MOVE_SLOTS = 2048;
inline constexpr std::uint32_t HISTORY_INDEX_MASK = HISTORY_MOVE_SLOTS - 1;

inline constexpr std::size_t WORKER_STACK_BYTES = std::size_t{64} << 20;

struct SearchThread {
  // Starts the thread and returns once it is idle (search_thread_init).
  SearchThread();
  // Ends the thread: waits for a running search to end, then joins
  // (search_thread_destroy). A derived worker whose search operation reads
  // its own fields calls end_thread() first in its own destructor.
  virtual ~SearchThread();
  SearchThread(const SearchThread&) = delete;
  SearchThread& operator=(const SearchThread&) = delete;

  // The search operation, run on the worker's thread after each wake-up.
  virtual void search();

  // Asks the thread to end and joins it; a running search is not stopped but
  // waited for. Further calls do nothing.
  void end_thread();
  // The body of the worker's thread.
  void idle_loop();

  platform::Thread thread;
  std::mutex lock;                          // guards exit_requested and searching
  std::condition_variable wake_condition;   // waited on with lock held
  bool exit_requested = false;
  bool searching = true;                    // work to do, or still starting up
  std::uint64_t index = 0;                  // worker_count when the worker was made
  std::uint64_t pv_index = 0;               // the principal-variation line being searched
  std::int32_t sel_depth = 0;
  BoardPtr board;                           // 20 x 20 when made; resized by start_search
  std::vector<RootMove> root_moves;
  std::int32_t root_depth = 0;
  std::int32_t completed_depth = 0;
  std::array<std::int16_t, HISTORY_MOVE_SLOTS> main_history;
  std::array<MoveCode, HISTORY_MOVE_SLOTS> counter_moves;
  std::array<std::array<std::int16_t, HISTORY_MOVE_SLOTS>, HISTORY_MOVE_SLOTS> continuation_history;
};

struct LeadSearchThread : SearchThread {
  LeadSearchThread() = default;
  ~LeadSearchThread() override;
  // Runs think.
  void search() override;

  std::uint8_t failed_low = 0;
  std::uint8_t report = 1;                  // write the final report and the move reply
  double best_move_changes = 0.0;
  double previous_time_reduction = 1.0;
  std::int32_t previous_search_score = 0;
  std::uint8_t decisive_seen = 0;           // mood state of think, kept across searches
  std::int32_t best_seen_score = ROOT_SCORE_NONE;
  std::int32_t last_reported_score = ROOT_SCORE_NONE;
  GameSession* sink = nullptr;              // null: a silent search
  std::int32_t poll_countdown = 0;          // nodes left until the next poll_time_limits
};

// The search operation of a plain worker and the lead's, defined by the
// deepening and think sources.
void iterative_deepening(SearchThread& worker);
void think(LeadSearchThread& lead);

inline constexpr std::size_t MAX_SEARCH_WORKERS = 1;

struct SearchPool {
  std::atomic<bool> stop_flag{false};       // 1 asks every running search to stop
  std::atomic<std::uint64_t> multi_pv{1};   // principal-variation lines to search and report
  std::uint64_t worker_count = 0;
  std::array<SearchThread*, MAX_SEARCH_WORKERS> workers{};
};

extern SearchPool search_pool;

// The pool's shared flag and line count under their own names. Writes of
// stop_flag are exchanges; reads are plain loads.
inline std::atomic<bool>& stop_flag = search_pool.stop_flag;
inline std::atomic<std::uint64_t>& multi_pv = search_pool.multi_pv;

// Rebuilds the pool with min(count, 1) workers (a new LeadSearchThread with
// fresh lead fields) and stores multi_pv.
void set_thread_count(std::uint64_t count, std::uint64_t multi_pv_lines);
// Deletes every worker, last slot first (the exit path).
void clear_search_pool();

// The lead worker (slot 0); the pool must hold it.
LeadSearchThread& lead_search_thread();

// Blocks until the worker is idle.
void wait_for_search_finished(SearchThread& worker);
// The same for the lead worker; returns at once when the pool is empty.
void wait_for_search_finished();

// Sets `searching` under the lock and wakes the worker (the last step of
// start_search).
void wake_worker(SearchThread& worker);

}  // namespace varnix
