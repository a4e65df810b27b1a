// Playing strength of the whole search (root moves, deepening, nodes, leaf
// searches): positions that a search within a modest depth must solve, each
// answer proven by the brute-force forced-line search of the board tests,
// which shares nothing with the engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../board/forced_lines_oracle.h"
#include "engine/board/board_ptr.h"
#include "engine/board/build_params.h"
#include "engine/board/placement.h"
#include "engine/search/hash_table.h"
#include "engine/search/report.h"
#include "engine/search/root_moves.h"
#include "engine/search/search.h"
#include "engine/search/search_threads.h"
#include "support/search_tables_fixture.h"

namespace varnix {
namespace {

namespace oracle = renju_oracle;
using forced_lines::ForcedLineSearch;
using forced_lines::Outcome;

constexpr std::uint64_t ORACLE_BUDGET = 20'000'000;
constexpr oracle::Rules ENGINE_READING{.five_point_makes_three_real = false};

struct Cell {
  int x, y;
  friend bool operator==(const Cell&, const Cell&) = default;
};

std::ostream& operator<<(std::ostream& out, const Cell& c) { return out << c.x << "," << c.y; }

// A position as rows of text, row y holding the cells (0, y), (1, y), ...:
// 'X' and 'O' stones, anything else empty. X is to move; `bound` is the
// colour that the renju rule binds in the renju build (ignored by the
// freestyle build).
struct Position {
  const char* name;
  std::vector<std::string> rows;
  MoveCode bound;

  int width() const { return static_cast<int>(rows.front().size()); }
  int height() const { return static_cast<int>(rows.size()); }
  char at(int x, int y) const { return rows[y][x]; }

  // The same position mirrored left to right.
  Position mirrored() const {
    Position p = *this;
    for (std::string& row : p.rows) row = std::string(row.rbegin(), row.rend());
    return p;
  }
  Cell mirror(Cell c) const { return {width() - 1 - c.x, c.y}; }
};

oracle::Position plain(const Position& p) {
  oracle::Position plain;
  plain.width = p.width();
  plain.height = p.height();
  for (int x = 0; x < p.width(); ++x)
    for (int y = 0; y < p.height(); ++y)
      plain.set(x, y, p.at(x, y) == 'X' ? oracle::STONE_X : p.at(x, y) == 'O' ? oracle::STONE_O : oracle::EMPTY);
  return plain;
}

int oracle_bound(const Position& p) {
  if (!RENJU_BUILD) return oracle::EMPTY;
  return p.bound == COLOUR_X ? oracle::STONE_X : oracle::STONE_O;
}

// Whether `attacker` has a five on the board within `plies` plies after
// `mover` (the other colour, or the attacker itself) has played `move`.
// A move on an occupied cell or on a forbidden point of the bound mover is
// refuted outright.
Outcome check_after(const Position& p, int mover, Cell move, int attacker, int plies) {
  oracle::Position position = plain(p);
  if (position.at(move.x, move.y) != oracle::EMPTY) return Outcome::REFUTED;
  if (mover == oracle_bound(p) && oracle::is_forbidden(position, move.x, move.y, mover, ENGINE_READING))
    return Outcome::REFUTED;
  position.set(move.x, move.y, mover);
  ForcedLineSearch search(position, oracle_bound(p), ORACLE_BUDGET);
  const int to_move = mover == oracle::STONE_X ? oracle::STONE_O : oracle::STONE_X;
  // v > 0: the side to move wins within v - 1 plies; v < 0: it loses so.
  return search.check(to_move, to_move == attacker ? plies + 1 : -(plies + 1));
}

// The game board of the position, stones placed alternately as a game would
// have made them (the colour with more stones first), X to move.
BoardPtr game_board(const Position& p) {
  std::vector<MoveCode> xs, os;
  for (int y = 0; y < p.height(); ++y) {
    for (int x = 0; x < p.width(); ++x) {
      const auto cx = static_cast<std::uint32_t>(x), cy = static_cast<std::uint32_t>(y);
      if (p.at(x, y) == 'X') xs.push_back(make_move_code(cx, cy, COLOUR_X));
      if (p.at(x, y) == 'O') os.push_back(make_move_code(cx, cy, COLOUR_O));
    }
  }
  EXPECT_TRUE(xs.size() == os.size() || os.size() == xs.size() + 1) << p.name;
  BoardPtr board = make_board(static_cast<std::uint32_t>(p.width()), static_cast<std::uint32_t>(p.height()));
  select_table_pair(*board, p.bound);
  const bool o_first = os.size() > xs.size();
  for (std::size_t i = 0; i < xs.size() + os.size(); ++i) {
    const bool o_turn = (i % 2 == 0) == o_first;
    make_move(*board, o_turn ? os[i / 2] : xs[i / 2]);
  }
  EXPECT_NE(board->side_to_move, 0) << p.name;
  return board;
}

struct SearchResult {
  Cell move;
  std::int32_t score;
};

class SearchStrength : public testing::SearchTablesTest {
 protected:
  // A silent search of the position to a fixed depth.
  static SearchResult search(const Position& p, int depth) {
    BoardPtr board = game_board(p);
    SearchLimits limits;
    limits.depth = depth;
    limits.cells = p.width() * p.height();
    start_search(*board, limits, nullptr, true);
    wait_for_search_finished();
    const LeadSearchThread& lead = lead_search_thread();
    const MoveCode move = lead.root_moves.front().pv.front();
    return {{static_cast<int>(move_x(move)), static_cast<int>(move_y(move))}, lead.root_moves.front().score};
  }
};

// ---------------------------------------------------------------------------
// Forced wins: X to move wins; `plies` bounds the length of the proven line
// (X's moves and O's replies up to X's five).

struct ForcedWin {
  Position position;
  Cell winning_move;  // one proven winner (others may win as well)
  int plies;
  bool renju_only;
};

const std::vector<ForcedWin>& forced_wins() {
  static const std::vector<ForcedWin> table = {
      {{"open three becomes an open four",
        {"............",
         "............",
         "............",
         "............",
         "............",
         "....XXX.....",
         "....OO......",
         "............",
         "........O...",
         "............",
         "............",
         "............"},
        COLOUR_X},
       {7, 5}, 3, false},
      {{"four and open three in one move",
        {"............",
         ".........O..",
         "............",
         "..OXXX......",
         "......X.....",
         "......X.....",
         "............",
         "............",
         "............",
         ".O.......O..",
         "..........O.",
         "............"},
        COLOUR_X},
       {6, 3}, 5, false},
      {{"double four (X free)",
        {"............",
         "............",
         ".OXXX.......",
         ".....X......",
         ".....X......",
         ".....X......",
         ".....O......",
         "............",
         ".........O..",
         "..O.........",
         "..........O.",
         "....O......."},
        COLOUR_O},
       {5, 2}, 3, false},
      {{"double open three (X free)",
        {"............",
         "............",
         "............",
         "............",
         "...XX.......",
         ".....X......",
         ".....X......",
         "............",
         ".........O..",
         "..O......O..",
         "..........O.",
         "....O......."},
        COLOUR_O},
       {5, 4}, 5, false},
      {{"a four whose only block is a forbidden point of the bound O",
        {"............",
         "..........X.",
         "............",
         "............",
         "......O.....",
         "......O.....",
         "....OO......",
         "............",
         "....X.......",
         "...X........",
         "..X.........",
         ".O.........."},
        COLOUR_O},
       {5, 7}, 3, true},
      {{"the bound X extends its three away from its forbidden point",
        {"..........O.",
         "............",
         "............",
         "............",
         "............",
         "....XXX.....",
         "...X........",
         "...X........",
         "...X........",
         "...O...O....",
         "..........O.",
         ".O.......O.."},
        COLOUR_X},
       {7, 5}, 3, false},
      {{"a four first, then four and three (the bound X may not make the double four)",
        {"............",
         "............",
         "............",
         "............",
         ".....O......",
         ".....X......",
         ".....XX.....",
         "............",
         ".OXXX.......",
         "............",
         "..........O.",
         ".O.......OO."},
        COLOUR_X},
       {5, 8}, 7, false},
  };
  return table;
}

TEST_F(SearchStrength, ForcedWinsAreFoundWithAProvenScore) {
  for (const ForcedWin& win : forced_wins()) {
    if (win.renju_only && !RENJU_BUILD) continue;
    for (bool mirror : {false, true}) {
      const Position p = mirror ? win.position.mirrored() : win.position;
      const Cell expected = mirror ? p.mirror(win.winning_move) : win.winning_move;
      SCOPED_TRACE(std::string(p.name) + (mirror ? " (mirrored)" : ""));
      // The table's claim, proven.
      ASSERT_EQ(check_after(p, oracle::STONE_X, expected, oracle::STONE_X, win.plies - 1), Outcome::CONFIRMED);

      const SearchResult result = search(p, 12);
      EXPECT_EQ(score_text(result.score).substr(0, 2), "+M") << result.score;
      // The move the engine chose wins as fast as its score says: "+Mn"
      // names a line of n plies, the root move and the five included.
      const int plies = 31999 - result.score;
      EXPECT_LE(plies, win.plies) << result.move;
      EXPECT_EQ(check_after(p, oracle::STONE_X, result.move, oracle::STONE_X, plies - 1), Outcome::CONFIRMED)
          << result.move << " " << score_text(result.score);
    }
  }
}

// ---------------------------------------------------------------------------
// Defences: O threatens to win and X to move has exactly one move that holds
// for `plies` plies (O's moves and X's replies up to O's five); every other
// move loses within them.

struct OnlyDefence {
  Position position;
  Cell defence;
  int plies;
};

const std::vector<OnlyDefence>& only_defences() {
  static const std::vector<OnlyDefence> table = {
      {{"an open three whose end is also the point of a double four",
        {"X..........X",
         "............",
         "............",
         "............",
         "............",
         "....OOO.....",
         ".......O....",
         ".......O....",
         ".......O....",
         ".......X....",
         "..X.........",
         "X..........X"},
        COLOUR_X},
       {7, 5}, 3},
      {{"a four to block while an own open three tempts",
        {"............",
         "............",
         "..XOOOO.....",
         "............",
         "............",
         ".........X..",
         ".........X..",
         ".........X..",
         "............",
         "............",
         "............",
         "X..........O"},
        COLOUR_X},
       {7, 2}, 3},
  };
  return table;
}

TEST_F(SearchStrength, TheOnlyDefenceIsFound) {
  for (const OnlyDefence& d : only_defences()) {
    for (bool mirror : {false, true}) {
      const Position p = mirror ? d.position.mirrored() : d.position;
      const Cell defence = mirror ? p.mirror(d.defence) : d.defence;
      SCOPED_TRACE(std::string(p.name) + (mirror ? " (mirrored)" : ""));
      // The table's claim, proven move by move.
      for (int x = 0; x < p.width(); ++x) {
        for (int y = 0; y < p.height(); ++y) {
          if (p.at(x, y) != '.') continue;
          const Cell move{x, y};
          const Outcome lost = check_after(p, oracle::STONE_X, move, oracle::STONE_O, d.plies);
          ASSERT_EQ(lost, move == defence ? Outcome::REFUTED : Outcome::CONFIRMED) << move;
        }
      }

      const SearchResult result = search(p, 8);
      EXPECT_EQ(result.move, defence) << score_text(result.score);
      EXPECT_GT(result.score, -SCORE_MATE_BOUND);
    }
  }
}

}  // namespace
}  // namespace varnix
