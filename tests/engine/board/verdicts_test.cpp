#include "engine/board/verdicts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/board/placement.h"
#include "forced_lines_oracle.h"
#include "renju_oracle.h"
#include "board_fixtures.h"
#include "board_image.h"

namespace varnix {
namespace {

namespace oracle = renju_oracle;
using forced_lines::ForcedLineSearch;
using forced_lines::Outcome;

#if defined(__SANITIZE_ADDRESS__)
constexpr int SAMPLE_SCALE = 8;
#else
constexpr int SAMPLE_SCALE = 1;
#endif

BoardPtr new_board() { return make_board(15, 15); }

// A position: its size, its stones in the order they are made, the colour
// the renju rule binds and the side to move.
struct Position {
  std::uint32_t width = 15;
  std::uint32_t height = 15;
  std::vector<MoveCode> moves;
  MoveCode bound = COLOUR_X;
  bool x_to_move = true;

  // X and O exchanged, in stones, binding and turn.
  Position exchanged() const {
    Position p = *this;
    for (MoveCode& m : p.moves) m = move_cell(m) | other_colour(move_colour(m));
    p.bound = other_colour(bound);
    p.x_to_move = !x_to_move;
    return p;
  }
};

// Rows of text, row y holding the cells (0, y), (1, y), ...: 'X' and 'O'
// stones, anything else empty. Stones are made row by row.
Position from_rows(std::initializer_list<const char*> rows, MoveCode bound, bool x_to_move) {
  Position p;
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

void set_up(Board& board, const Position& p) {
  init_board(board, p.width, p.height);
  select_table_pair(board, p.bound);
  for (MoveCode m : p.moves) make_move(board, m);
  board.side_to_move = p.x_to_move ? 1 : 0;
}

oracle::Position plain_position(const Board& board) {
  oracle::Position p;
  p.width = static_cast<int>(board.width);
  p.height = static_cast<int>(board.height);
  for (std::uint32_t x = 0; x < board.width; ++x) {
    for (std::uint32_t y = 0; y < board.height; ++y) {
      const MoveCode c = board.cell_contents[cell_index(x, y)];
      p.set(static_cast<int>(x), static_cast<int>(y),
            c == COLOUR_X ? oracle::STONE_X : c == COLOUR_O ? oracle::STONE_O : c == 0 ? oracle::EMPTY : oracle::BLOCK);
    }
  }
  return p;
}

std::string picture(const Board& board) {
  std::string text;
  for (std::uint32_t y = 0; y < board.height; ++y) {
    for (std::uint32_t x = 0; x < board.width; ++x) {
      const MoveCode c = board.cell_contents[cell_index(x, y)];
      text += c == COLOUR_X ? 'X' : c == COLOUR_O ? 'O' : '.';
    }
    text += '\n';
  }
  return text;
}

std::string describe(const Board& board) {
  std::string text = picture(board);
  if (RENJU_BUILD) text += board.restricted_colour == COLOUR_X ? "X bound, " : "O bound, ";
  text += board.side_to_move ? "X to move\n" : "O to move\n";
  return text;
}

// The brute-force search's view of a verdict on the Board.
Outcome forced_line_check(const Board& board, int verdict, std::uint64_t budget) {
  const int bound = !RENJU_BUILD ? oracle::EMPTY
                    : board.restricted_colour == COLOUR_X ? oracle::STONE_X
                                                          : oracle::STONE_O;
  ForcedLineSearch search(plain_position(board), bound, budget);
  return search.check(board.side_to_move ? oracle::STONE_X : oracle::STONE_O, verdict);
}

// ---------------------------------------------------------------------------
// One position per rung

struct RungCase {
  const char* name;
  Position position;
  int renju;      // the verdict in the renju build
  int freestyle;  // and in the freestyle build
};

std::vector<RungCase> rung_cases() {
  const MoveCode XB = COLOUR_X, OB = COLOUR_O;
  return {
      {"own five beside the opponent's", from_rows({"XXXXX", "", "OOOOO"}, XB, true), 1, 1},
      {"opponent's five", from_rows({"OOOOO", "", "XX"}, XB, true), -1, -1},
      {"own five point beside the opponent's", from_rows({"XXXX", "", "OOOO"}, XB, true), 2, 2},
      {"two five points of the opponent", from_rows({".OOOO", "", "XX"}, XB, true), -3, -3},
      {"forced block, nothing after it", from_rows({"XOOOO."}, XB, true), 0, 0},
      {"forced block, the opponent's open three remains",
       from_rows({"XOOOO.", "", "", "..OOO.."}, XB, true), -5, -5},
      {"forced block makes an open four",
       from_rows({"", ".....X", ".....X", ".....X", "XOOOO."}, XB, true), 4, 4},
      // The five point (4,4) is a double four of X.
      {"forced block on a double four, X bound",
       from_rows({"....O", "....X", "....X", "....X", "OOOO", ".....X", "......X", ".......X", "........O"}, XB,
                 true),
       -3, 4},
      {"forced block on a double four, X free",
       from_rows({"....O", "....X", "....X", "....X", "OOOO", ".....X", "......X", ".......X", "........O"}, OB,
                 true),
       4, 4},
      {"open three", from_rows({"", "...XXX", "", "", "", "", "", "", "", "", "..........O"}, XB, true), 4, 4},
      // (3,4) would be an overline of O; X makes a four through it at (3,5).
      {"four on the bound opponent's forbidden point",
       from_rows({"...O", "...X", "...X", "...X", "OOO.OO"}, OB, true), 4, 0},
      {"two open threes of the opponent",
       from_rows({"", "..OOO", "", "", "", "..OOO", "", "", "", "", "..........X", "", "............X"}, XB, true),
       -5, -5},
      {"one open three of the opponent",
       from_rows({"", "..OOO", "", "", "", "", "", "", "", "", "..........X", "", "............X"}, XB, true), 0,
       0},
      // X's forbidden point (2,8), an overline, sends the bound X to the
      // blocks of its own rung.
      {"two open threes against a bound X with a forbidden point",
       from_rows({"", "..OOO", "", "", "", "..OOO", "", "", "XX.XXXO"}, XB, true), -5, 2},
      // O's threes cross at (7,7), a double four of O: blocking there saves X.
      {"open threes crossing at the bound opponent's double four",
       from_rows({"X", "", "", "", "", "", "", "........OOO", ".......O", ".......O", ".......O", "", "", "",
                  ".X"},
                 OB, true),
       0, 0},
      {"four-three", from_rows({"", "", "", "", "", "", "", "....OXXX", "........X", "........X"}, XB, true), 6, 6},
      {"four-three against an opponent with fours elsewhere",
       from_rows({"OOO", "", "", "", "", "", "", "....OXXX", "........X", "........X"}, XB, true), 6, 6},
      // O's block at the four's five point (9,7) makes an open four of O.
      {"four-three answered by a four",
       from_rows({"", "", "", "", "", "", "", "....OXXX", "........XO", "........XO", ".........O"}, XB, true), 0,
       0},
      // The five point (9,7) is an overline point of the bound O.
      {"four-three whose block is forbidden",
       from_rows({"", "", "", "", ".........O", ".........O", ".........O", "....OXXX..OO", "........XO",
                  "........XO", ".........O"},
                 OB, true),
       4, 0},
      {"double three, X free",
       from_rows({"O", "", "", "", "", "", "........X", "........X", "......XX", "", "", "", "", "", "..............O"},
                 OB, true),
       6, 6},
      {"double three, X bound",
       from_rows({"O", "", "", "", "", "", "........X", "........X", "......XX", "", "", "", "", "", "..............O"},
                 XB, true),
       0, 6},
      {"double three against an opponent with a four",
       from_rows({"OOO", "", "", "", "", "", "........X", "........X", "......XX", "", "", "", "", "",
                  "..............O"},
                 OB, true),
       0, 0},
  };
}

TEST(ThreatVerdicts, OnePositionPerRung) {
  BoardPtr board = new_board();
  for (const RungCase& c : rung_cases()) {
    const int expected = RENJU_BUILD ? c.renju : c.freestyle;
    for (bool exchange : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (exchange ? ", colours exchanged" : ""));
      set_up(*board, exchange ? c.position.exchanged() : c.position);
      const BoardImage image(*board);
      const int verdict = threat_verdict(*board);
      EXPECT_EQ(verdict, expected) << describe(*board);
      EXPECT_EQ(image.difference(*board), "");
      if (verdict != 0) {
        EXPECT_EQ(forced_line_check(*board, verdict, 50'000'000), Outcome::CONFIRMED) << describe(*board);
      }
    }
  }
}

// A bound mover with a forbidden point of its own tries the blocks of the
// opponent's open-four points even when there is only one; any other mover
// leaves a single one to the later rungs. The verdict is the same, the work
// (the node count) is not.
TEST(ThreatVerdicts, BoundMoverWithAForbiddenPointTriesASingleOpenFourBlock) {
  if constexpr (!RENJU_BUILD) GTEST_SKIP() << "the freestyle build has no forbidden points";
  BoardPtr board = new_board();
  struct Case {
    const char* name;
    Position position;
    std::uint64_t tries;
  } cases[] = {
      {"with an overline point", from_rows({"", ".OO.O", "", "", "", "", "", "", "XX.XXXO"}, COLOUR_X, true), 1},
      {"without", from_rows({"", ".OO.O", "", "", "", "", "", "", "X.X.X.O"}, COLOUR_X, true), 0},
  };
  for (const Case& c : cases) {
    set_up(*board, c.position);
    const std::uint64_t nodes = board->node_count;
    EXPECT_EQ(threat_verdict(*board), 0) << c.name;
    EXPECT_EQ(board->node_count - nodes, c.tries) << c.name;
  }
}

// A line deeper than the PlyState stack allows is not tried: the states above
// the position stand for null moves of a search (copies of the state below),
// and the four-three needs two more entries for its try and the block.
TEST(ThreatVerdicts, TriesStopAtTheEndOfThePlyStack) {
  BoardPtr board = new_board();
  const Position p =
      from_rows({"", "", "", "", "", "", "", "....OXXX", "........X", "........X"}, COLOUR_O, true);
  for (std::size_t top : {PLY_STACK_SIZE - 3, PLY_STACK_SIZE - 2, PLY_STACK_SIZE - 1}) {
    set_up(*board, p);
    PlyState* const position = board->current_ply;
    for (PlyState* s = position + 1; s <= &board->ply_stack[top]; ++s) *s = *position;
    board->current_ply = &board->ply_stack[top];
    const BoardImage image(*board);
    const std::uint64_t nodes = board->node_count;
    // The freestyle build judges a four-three without trying it.
    EXPECT_EQ(threat_verdict(*board), !RENJU_BUILD || top + 2 < PLY_STACK_SIZE ? 6 : 0) << "top " << top;
    EXPECT_EQ(board->node_count - nodes, RENJU_BUILD ? PLY_STACK_SIZE - 1 - top : 0) << "top " << top;
    EXPECT_EQ(image.difference(*board), "");
  }
}

// ---------------------------------------------------------------------------
// Random positions

// A random position of `stones` stones of random colour, each next to the
// stones before it where possible, none completing a five.
Position random_position(Random& random, std::uint32_t width, std::uint32_t height, int stones, Board& board) {
  Position p;
  p.width = width;
  p.height = height;
  p.bound = random.below(2) ? COLOUR_X : COLOUR_O;
  set_up(board, p);
  for (int tries = 0; static_cast<int>(p.moves.size()) < stones && tries < 40 * stones; ++tries) {
    const std::uint32_t x = random.below(width), y = random.below(height);
    const std::uint32_t cell = cell_index(x, y);
    if (board.cell_contents[cell] != 0) continue;
    if (!p.moves.empty() && !is_candidate(board.current_ply->candidates, x, y)) continue;
    const MoveCode colour = random.below(2) ? COLOUR_X : COLOUR_O;
    if (cell_type(board, cell, colour_side(colour)) == CELL_TYPE_FIVE_POINT) continue;
    make_move(board, cell | colour);
    p.moves.push_back(cell | colour);
  }
  p.x_to_move = random.below(2) != 0;
  board.side_to_move = p.x_to_move ? 1 : 0;
  return p;
}

TEST(ThreatVerdicts, RandomPositionsKeepTheBoardAndAgreeUnderColourExchange) {
  BoardPtr board = new_board();
  Random random(8080);
  std::map<int, int> verdicts;
  for (int n = 0; n < 6000 / SAMPLE_SCALE; ++n) {
    const std::uint32_t width = 7 + random.below(14), height = 7 + random.below(14);
    const int stones = 6 + static_cast<int>(random.below(std::min<std::uint32_t>(width * height / 2, 60)));
    const Position p = random_position(random, width, height, stones, *board);
    const BoardImage image(*board);
    const int verdict = threat_verdict(*board);
    ++verdicts[verdict];
    ASSERT_EQ(image.difference(*board), "") << "position " << n << "\n" << describe(*board);
    set_up(*board, p.exchanged());
    ASSERT_EQ(threat_verdict(*board), verdict) << "position " << n << ", colours exchanged\n" << describe(*board);
  }
  std::printf("verdicts:");
  for (auto [v, count] : verdicts) std::printf(" %d:%d", v, count);
  std::printf("\n");
  EXPECT_GT(verdicts.size(), 6u);
}

// Every win or loss a verdict claims on small random positions holds: the
// brute-force search finds the five within the claimed distance against every
// defence. A search that exceeds its budget proves nothing either way and is
// left out.
TEST(ThreatVerdicts, ProvenResultsHoldAgainstABruteForceSearch) {
  BoardPtr board = new_board();
  Random random(4242);
  std::map<int, int> confirmed;
  int undecided = 0, refuted = 0;
  for (int n = 0; n < 20000 / SAMPLE_SCALE && refuted < 5; ++n) {
    const std::uint32_t width = 6 + random.below(4), height = 6 + random.below(4);
    const int stones = 6 + static_cast<int>(random.below(22));
    random_position(random, width, height, stones, *board);
    const int verdict = threat_verdict(*board);
    if (verdict == 0) continue;
    const Outcome outcome = forced_line_check(*board, verdict, 2'000'000);
    if (outcome == Outcome::UNDECIDED) {
      ++undecided;
    } else if (outcome == Outcome::CONFIRMED) {
      ++confirmed[verdict];
    } else {
      ++refuted;
      ADD_FAILURE() << "position " << n << ": verdict " << verdict << " does not hold\n" << describe(*board);
    }
  }
  int total = 0;
  std::printf("confirmed verdicts:");
  for (auto [v, count] : confirmed) {
    std::printf(" %d:%d", v, count);
    total += count;
  }
  std::printf("; beyond the search's budget: %d\n", undecided);
  EXPECT_GT(total, 2000 / SAMPLE_SCALE);
}

// ---------------------------------------------------------------------------
// Static threat test

TEST(StaticThreatVerdict, DecisiveThreatsOfEitherSide) {
  struct Case {
    const char* name;
    Position position;
    bool renju;
    bool freestyle;
  } cases[] = {
      {"open threes on both sides", from_rows({"", "..XXX", "", "..OOO"}, COLOUR_X, true), false, false},
      {"only the opponent's open three", from_rows({"", "..X.X", "", "..OOO"}, COLOUR_X, true), true, true},
      {"own four-three below the opponent's open three",
       from_rows({"", "..OOO", "", "", "", "", "", "....OXXX", "........X", "........X"}, COLOUR_O, true), true,
       true},
      {"own open three above the opponent's four-three",
       from_rows({"", "..XXX", "", "", "", "", "", "....XOOO", "........O", "........O"}, COLOUR_X, true), false,
       false},
      {"own four point against the opponent's five point", from_rows({"", "XXX", "", ".OOOO"}, COLOUR_X, true),
       true, true},
      {"own double three, the opponent without fours",
       from_rows({"", "", "", "", "", "", "........X", "........X", "......XX", "", "OO"}, COLOUR_O, true), false,
       false},
      {"the opponent's double three, no fours",
       from_rows({"", "", "", "", "", "", "........O", "........O", "......OO", "", "XX"}, COLOUR_X, true), true,
       true},
      {"the opponent's double three against an own four",
       from_rows({"XXX", "", "", "", "", "", "........O", "........O", "......OO", "", "XX"}, COLOUR_X, true),
       false, false},
      // (3,4) is an overline point of the bound O and X has a four through it.
      {"own four on the bound opponent's forbidden point",
       from_rows({"...O", "...X", "...X", "...X", "OOO.OO"}, COLOUR_O, true), false, true},
      {"bound mover facing a four on its forbidden point",
       from_rows({"...O", "...X", "...X", "...X", "OOO.OO"}, COLOUR_O, false), true, false},
  };
  BoardPtr board = new_board();
  for (const Case& c : cases) {
    for (bool exchange : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (exchange ? ", colours exchanged" : ""));
      set_up(*board, exchange ? c.position.exchanged() : c.position);
      EXPECT_EQ(static_threat_verdict(*board), RENJU_BUILD ? c.renju : c.freestyle) << describe(*board);
    }
  }
}

}  // namespace
}  // namespace varnix
