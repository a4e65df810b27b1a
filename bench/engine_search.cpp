// Fixed-depth searches of a fixed set of middle-game positions, single
// worker, fixed hash size: prints the total node count (a behaviour
// signature that changes only when the search's behaviour changes) and the
// nodes per second. The root is driven depth by depth with the full window,
// the way iterative deepening sets it up (zeroed frames before the root,
// cleared histories and table, the root moves of the position).
//
//   engine_search_r [depth]    (default 16)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/board/board_ptr.h"
#include "engine/board/pattern_tables.h"
#include "engine/board/placement.h"
#include "engine/board/verdicts.h"
#include "engine/search/hash_table.h"
#include "engine/search/root_moves.h"
#include "engine/search/search.h"
#include "engine/search/search_threads.h"
#include "engine/search/time_budget.h"

namespace varnix {
namespace {

constexpr std::uint32_t BENCH_HASH_CLUSTERS = 1u << 19;  // 16 MiB
constexpr int DEFAULT_DEPTH = 16;

struct Game {
  std::uint32_t size;
  MoveCode bound;
  std::vector<MoveCode> moves;
};

// Alternating quiet stones (no move makes an open three or more), each next
// to earlier ones, no forbidden point of the bound colour played; a game
// is kept only when neither side has a decided position at its end, so that
// the searches are of undecided middle games.
Game grow_game(Board& board, std::mt19937& rng, std::uint32_t size, int stones) {
  for (;;) {
    Game game{size, rng() % 2 ? COLOUR_X : COLOUR_O, {}};
    init_board(board, size, size);
    select_table_pair(board, game.bound);
    for (int tries = 0; static_cast<int>(game.moves.size()) < stones && tries < 20000; ++tries) {
      const std::uint32_t x = size / 2 - 3 + rng() % 7 + (game.moves.empty() ? 0 : rng() % 5 - 2);
      const std::uint32_t y = size / 2 - 3 + rng() % 7 + (game.moves.empty() ? 0 : rng() % 5 - 2);
      if (x >= size || y >= size) continue;
      const std::uint32_t cell = cell_index(x, y);
      if (board.cell_contents[cell] != 0) continue;
      if (!game.moves.empty() && !is_candidate(board.current_ply->candidates, x, y)) continue;
      const MoveCode colour = board.side_to_move ? COLOUR_X : COLOUR_O;
      const CellType type = cell_type(board, cell, colour_side(colour));
      if (type > CELL_TYPE_THREES || (colour == game.bound && type == CELL_TYPE_FORBIDDEN)) continue;
      make_move(board, cell | colour);
      game.moves.push_back(cell | colour);
    }
    if (static_cast<int>(game.moves.size()) == stones && threat_verdict(board) == 0 && !static_threat_verdict(board))
      return game;
  }
}

struct Result {
  std::uint64_t nodes;
  int score;
  MoveCode best;
  double seconds;  // the searches alone
};

Result search_position(const Game& game, int depth) {
  BoardPtr position = make_board(game.size, game.size);
  select_table_pair(*position, game.bound);
  for (MoveCode m : game.moves) make_move(*position, m);

  LeadSearchThread& worker = lead_search_thread();
  if (worker.board->width != game.size || worker.board->height != game.size)
    worker.board = make_board(game.size, game.size);
  copy_board(*worker.board, *position, &worker);
  Board& board = *worker.board;
  worker.root_moves.clear();
  RootCandidates candidates;
  generate_root_moves(candidates, board);
  for (const ScoredMove& m : candidates) emplace_root_move(worker.root_moves, m.move);
  worker.main_history.fill(0);
  worker.counter_moves.fill(0);
  for (auto& row : worker.continuation_history) row.fill(0);
  worker.sel_depth = 0;
  worker.pv_index = 0;
  worker.poll_countdown = POLL_INTERVAL_NODES;
  search_limits = SearchLimits{};
  search_limits.depth = depth;
  stop_flag.exchange(false);
  hash_table.clear();
  hash_table.wait_for_pages();  // every position searches the whole table
  hash_table.new_generation();

  Result result{0, 0, 0, 0.0};
  if (worker.root_moves.empty()) return result;
  const auto start_time = std::chrono::steady_clock::now();
  static std::array<SearchFrame, 210> frames;
  static std::array<MoveCode, PV_CAPACITY> root_pv;
  const std::uint64_t start = board.node_count;
  for (int d = 1; d <= depth; ++d) {
    frames = {};
    for (int k = 0; k < PLY_LIMIT; ++k) frames[FRAMES_BEFORE_ROOT + k].ply = k + 1;
    SearchFrame* root = &frames[FRAMES_BEFORE_ROOT];
    root->pv = root_pv.data();
    for (RootMove& rm : worker.root_moves) rm.previous_score = rm.score;
    result.score = search_pv(board, root, -SCORE_INFINITE, SCORE_INFINITE, d);
    std::stable_sort(worker.root_moves.begin(), worker.root_moves.end(), [](const RootMove& a, const RootMove& b) {
      return a.score != b.score ? a.score > b.score : a.previous_score > b.previous_score;
    });
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
  result.best = worker.root_moves.front().pv.front();
  result.nodes = board.node_count - start;
  return result;
}

int run(int depth) {
  init_pattern_tables();
  init_search_tables(CAUTION_FACTOR_DEFAULT);
  hash_table.resize(BENCH_HASH_CLUSTERS, ResizeFailure::END_PROCESS);
  set_thread_count(1, 1);

  BoardPtr scratch = make_board(20, 20);
  std::mt19937 rng(14);
  std::vector<Game> games;
  for (int i = 0; i < 8; ++i) games.push_back(grow_game(*scratch, rng, 15, 8 + static_cast<int>(rng() % 10)));
  for (int i = 0; i < 4; ++i) games.push_back(grow_game(*scratch, rng, 20, 8 + static_cast<int>(rng() % 10)));

  std::uint64_t total = 0;
  double seconds = 0.0;
  for (std::size_t i = 0; i < games.size(); ++i) {
    const Result r = search_position(games[i], depth);
    std::printf("position %2zu: %2zu stones, %ux%u, best %2u,%2u score %6d nodes %llu\n", i + 1, games[i].moves.size(),
                games[i].size, games[i].size, move_x(r.best), move_y(r.best), r.score,
                static_cast<unsigned long long>(r.nodes));
    total += r.nodes;
    seconds += r.seconds;
  }
  std::printf("%s, depth %d: total nodes %llu, %.0f nodes per second (%.2f s)\n", ABOUT_VARIANT, depth,
              static_cast<unsigned long long>(total), static_cast<double>(total) / seconds, seconds);
  clear_search_pool();
  return 0;
}

}  // namespace
}  // namespace varnix

int main(int argc, char** argv) { return varnix::run(argc > 1 ? std::atoi(argv[1]) : varnix::DEFAULT_DEPTH); }
