// Shared by the search tests: positions on a plain list of stones, a fixed-
// depth root driver that sets the search up as iterative deepening does (a
// stack of frames with zeroed frames before the root, the worker's root
// moves, cleared histories), and a picture of everything a search must give
// back to the Board.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/board/board_ptr.h"
#include "engine/board/pattern_tables.h"
#include "engine/board/placement.h"
#include "engine/search/hash_table.h"
#include "engine/search/root_moves.h"
#include "engine/search/search.h"
#include "engine/search/search_threads.h"
#include "engine/search/time_budget.h"
#include "../board/board_fixtures.h"
#include "../board/board_image.h"
#include "../board/forced_lines_oracle.h"
#include "../board/renju_oracle.h"

namespace varnix::search_testing {

namespace oracle = renju_oracle;

#if defined(__SANITIZE_ADDRESS__)
inline constexpr int SAMPLE_SCALE = 8;
#else
inline constexpr int SAMPLE_SCALE = 1;
#endif

// Stones in the order made, the colour the renju rule binds, the side to move.
struct Position {
  std::uint32_t width = 15;
  std::uint32_t height = 15;
  std::vector<MoveCode> moves;
  MoveCode bound = COLOUR_X;
  bool x_to_move = true;

  Position exchanged() const {
    Position p = *this;
    for (MoveCode& m : p.moves) m = move_cell(m) | other_colour(move_colour(m));
    p.bound = other_colour(bound);
    p.x_to_move = !x_to_move;
    return p;
  }
  // Reflected x -> width - 1 - x.
  Position mirrored() const {
    Position p = *this;
    for (MoveCode& m : p.moves) m = make_move_code(width - 1 - move_x(m), move_y(m), move_colour(m));
    return p;
  }
};

// Rows of text, row y holding the cells (0, y), (1, y), ...: 'X' and 'O'
// stones, anything else empty.
inline Position from_rows(std::uint32_t width, std::uint32_t height, std::initializer_list<const char*> rows,
                          MoveCode bound, bool x_to_move) {
  Position p;
  p.width = width;
  p.height = height;
  p.bound = bound;
  p.x_to_move = x_to_move;
  std::uint32_t y = 0;
  for (const char* row : rows) {
    for (std::uint32_t x = 0; row[x] != '\0'; ++x) {
      if (row[x] == 'X') p.moves.push_back(make_move_code(x, y, COLOUR_X));
      if (row[x] == 'O') p.moves.push_back(make_move_code(x, y, COLOUR_O));
    }
    ++y;
  }
  return p;
}

inline void set_up(Board& board, const Position& p) {
  init_board(board, p.width, p.height);
  select_table_pair(board, p.bound);
  for (MoveCode m : p.moves) make_move(board, m);
  board.side_to_move = p.x_to_move ? 1 : 0;
}

// A random position of up to `stones` stones of random colour, each next to
// the stones before it, none completing a five.
inline Position random_position(Random& random, std::uint32_t width, std::uint32_t height, int stones,
                                Board& scratch) {
  Position p;
  p.width = width;
  p.height = height;
  p.bound = random.below(2) ? COLOUR_X : COLOUR_O;
  set_up(scratch, p);
  for (int tries = 0; static_cast<int>(p.moves.size()) < stones && tries < 40 * stones; ++tries) {
    const std::uint32_t x = random.below(width), y = random.below(height);
    const std::uint32_t cell = cell_index(x, y);
    if (scratch.cell_contents[cell] != 0) continue;
    if (!p.moves.empty() && !is_candidate(scratch.current_ply->candidates, x, y)) continue;
    const MoveCode colour = random.below(2) ? COLOUR_X : COLOUR_O;
    if (cell_type(scratch, cell, colour_side(colour)) >= CELL_TYPE_FIVE_POINT) continue;
    make_move(scratch, cell | colour);
    p.moves.push_back(cell | colour);
  }
  p.x_to_move = random.below(2) != 0;
  return p;
}

inline oracle::Position plain_position(const Board& board) {
  oracle::Position p;
  p.width = static_cast<int>(board.width);
  p.height = static_cast<int>(board.height);
  for (std::uint32_t x = 0; x < board.width; ++x)
    for (std::uint32_t y = 0; y < board.height; ++y) {
      const MoveCode c = board.cell_contents[cell_index(x, y)];
      p.set(static_cast<int>(x), static_cast<int>(y),
            c == COLOUR_X ? oracle::STONE_X : c == COLOUR_O ? oracle::STONE_O : c == 0 ? oracle::EMPTY : oracle::BLOCK);
    }
  return p;
}

inline std::string describe(const Board& board) {
  std::string text;
  for (std::uint32_t y = 0; y < board.height; ++y) {
    for (std::uint32_t x = 0; x < board.width; ++x) {
      const MoveCode c = board.cell_contents[cell_index(x, y)];
      text += c == COLOUR_X ? 'X' : c == COLOUR_O ? 'O' : '.';
    }
    text += '\n';
  }
  if (RENJU_BUILD) text += board.restricted_colour == COLOUR_X ? "X bound, " : "O bound, ";
  text += board.side_to_move ? "X to move\n" : "O to move\n";
  return text;
}

// The brute force's view of a proven score s of the side to move at ply
// `ply`: a win with a five standing at ply 32000 - s (from the root, ply 1),
// a loss with the opponent's five at ply 32000 + s.
inline forced_lines::Outcome check_proven_score(const Board& board, int score, int ply,
                                                std::uint64_t budget = 2'000'000) {
  const int bound = !RENJU_BUILD ? oracle::EMPTY
                    : board.restricted_colour == COLOUR_X ? oracle::STONE_X
                                                          : oracle::STONE_O;
  forced_lines::ForcedLineSearch search(plain_position(board), bound, budget);
  const int five_ply = score > 0 ? SCORE_MATE - score : SCORE_MATE + score;
  const int verdict = five_ply - ply + 1;  // plies from this position, plus one
  return search.check(board.side_to_move ? oracle::STONE_X : oracle::STONE_O, score > 0 ? verdict : -verdict);
}

// The stack of frames of one search, numbered as iterative deepening does:
// seven zeroed frames before the root, the root with ply 1.
struct SearchStack {
  static constexpr int FRAMES = 210;
  std::array<SearchFrame, FRAMES> frames{};
  std::array<MoveCode, PV_CAPACITY> root_pv{};

  SearchStack() {
    for (int k = 0; k < PLY_LIMIT; ++k) frames[FRAMES_BEFORE_ROOT + k].ply = k + 1;
    root()->pv = root_pv.data();
  }
  SearchFrame* root() { return &frames[FRAMES_BEFORE_ROOT]; }
};

struct RootResult {
  int depth = 0;       // the last depth finished
  int score = 0;       // its root value
  MoveCode best = 0;   // the first root move after the sort
  std::vector<RootMove> root_moves;
  std::uint64_t nodes = 0;
};

// Drives search_pv at the root of the pool's lead worker, depth by depth with
// the full window, sorting the root moves after each depth.
class SearchDriver {
 public:
  SearchDriver() {
    init_pattern_tables();
    init_search_tables(CAUTION_FACTOR_DEFAULT);
    if (hash_table.cluster_count() != HASH_CLUSTERS) hash_table.resize(HASH_CLUSTERS, ResizeFailure::FALL_BACK);
    if (search_pool.worker_count == 0) set_thread_count(1, 1);
    game_ = make_board(15, 15);
  }

  LeadSearchThread& worker() { return lead_search_thread(); }
  Board& board() { return *worker().board; }
  Board& game() { return *game_; }

  // The position on the game board and, as start_search does, on the
  // worker's board with its root moves, histories cleared, a fresh table.
  void load(const Position& p) {
    set_up(*game_, p);
    LeadSearchThread& w = worker();
    wait_for_search_finished(w);
    if (w.board->width != p.width || w.board->height != p.height) w.board = make_board(p.width, p.height);
    copy_board(*w.board, *game_, &w);
    w.root_moves.clear();
    RootCandidates candidates;
    generate_root_moves(candidates, *w.board);
    for (const ScoredMove& m : candidates) emplace_root_move(w.root_moves, m.move);
    w.main_history.fill(0);
    w.counter_moves.fill(0);
    for (auto& row : w.continuation_history) row.fill(0);
    w.sel_depth = 0;
    w.pv_index = 0;
    w.best_move_changes = 0.0;
    // Not pure time mode, so that a node that polls the clock goes on.
    search_limits = SearchLimits{};
    search_limits.depth = PLY_LIMIT;
    w.poll_countdown = POLL_INTERVAL_NODES;
    stop_flag.exchange(false);
    hash_table.clear();
    hash_table.new_generation();
  }

  // Depths 1 .. max_depth; stops early when stop_flag is raised (a node
  // limit) and then reports the last finished depth.
  RootResult search(int max_depth, std::uint64_t node_limit = 0) {
    LeadSearchThread& w = worker();
    RootResult result;
    search_limits = SearchLimits{};
    search_limits.depth = max_depth;
    search_limits.node_limit = node_limit;
    w.poll_countdown = poll_interval(node_limit);
    stop_flag.exchange(false);
    const std::uint64_t start_nodes = w.board->node_count;
    if (w.root_moves.empty()) return result;
    for (int depth = 1; depth <= max_depth; ++depth) {
      for (RootMove& rm : w.root_moves) rm.previous_score = rm.score;
      stack_ = SearchStack{};
      const int value = search_pv(*w.board, stack_.root(), -SCORE_INFINITE, SCORE_INFINITE, depth);
      std::stable_sort(w.root_moves.begin(), w.root_moves.end(), [](const RootMove& a, const RootMove& b) {
        return a.score != b.score ? a.score > b.score : a.previous_score > b.previous_score;
      });
      if (stop_flag.load()) break;
      result.depth = depth;
      result.score = value;
      result.best = w.root_moves.front().pv.front();
      result.root_moves = w.root_moves;
    }
    result.nodes = w.board->node_count - start_nodes;
    stop_flag.exchange(false);
    return result;
  }

 private:
  static constexpr std::uint32_t HASH_CLUSTERS = 1u << 16;
  BoardPtr game_;
  SearchStack stack_;
};

}  // namespace varnix::search_testing
