#include "engine/board/forbidden.h"
#include "engine/board/placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "forbidden_cases.h"
#include "renju_oracle.h"
#include "board_fixtures.h"

namespace varnix {
namespace {

#if VARNIX_BUILD_RULE == 4

namespace oracle = renju_oracle;

BoardPtr new_board() { return make_board(15, 15); }

int side_of(MoveCode colour) { return colour == COLOUR_X ? SIDE_X : SIDE_O; }

std::uint16_t bound_cell_types(Board& board, std::uint32_t cell) {
  return board.restricted_colour == COLOUR_X ? cell_type_x_restricted(board, cell)
                                             : cell_type_o_restricted(board, cell);
}

int bound_real_threes(Board& board, std::uint32_t cell) {
  return board.restricted_colour == COLOUR_X ? count_real_threes_x(board, cell) : count_real_threes_o(board, cell);
}

std::uint16_t table_cell_types(const Board& board, std::uint32_t cell) {
  const PatternSlot* slots = board.pattern_slots[cell];
  std::uint16_t pair = 0;
  for (int side = SIDE_X; side <= SIDE_O; ++side) {
    pair |= static_cast<std::uint16_t>(
        CELL_TYPE_TABLE[cell_type_index(slot_line_code(slots[0], side), slot_line_code(slots[1], side),
                                        slot_line_code(slots[2], side), slot_line_code(slots[3], side))]
        << (8 * side));
  }
  return pair;
}

// Lays a position out on a fresh board bound for `bound`: the stones are
// written into the cells and line words, every slot is reloaded, and the
// types, counts, flags and both threat lists are rebuilt from the slots.
void set_position(Board& board, const oracle::Position& p, MoveCode bound) {
  init_board(board, static_cast<std::uint32_t>(p.width), static_cast<std::uint32_t>(p.height));
  select_table_pair(board, bound);
  for (int x = 0; x < p.width; ++x) {
    for (int y = 0; y < p.height; ++y) {
      const int v = p.at(x, y);
      if (v == oracle::EMPTY) continue;
      const std::uint32_t cell = cell_index(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      const MoveCode colour = v == oracle::STONE_X ? COLOUR_X : v == oracle::STONE_O ? COLOUR_O : CELL_BLOCKED;
      board.cell_contents[cell] = colour;
      board.empty_rows[x] &= ~(std::uint32_t{1} << y);
      board.history[board.stone_count++] = static_cast<std::int32_t>(cell | colour);
      const CellLineRefs& refs = board.cell_lines[cell];
      for (int d = 0; d < DIRECTION_COUNT; ++d) {
        const LineCellMask& masks = LINE_CELL_MASKS[refs.line_positions[d]];
        refs.line_refs[d]->code |= colour == COLOUR_X ? masks.x : colour == COLOUR_O ? masks.o : masks.wall;
      }
    }
  }
  reload_patterns(board);
  rebuild_cell_state(board);
}

// The parts of a board that temporary stones touch.
struct StoneState {
  std::vector<std::uint32_t> contents;
  std::vector<std::uint64_t> codes;

  explicit StoneState(const Board& board) : contents(board.cell_contents.begin(), board.cell_contents.end()) {
    for (const LineRecord& line : board.line_records) codes.push_back(line.code);
  }
  bool operator==(const StoneState&) const = default;
};

// The whole Board, byte for byte, in a buffer kept across positions.
class BoardSnapshot {
 public:
  void take(const Board& board) { std::memcpy(bytes_.data(), static_cast<const void*>(&board), sizeof(Board)); }
  bool matches(const Board& board) const {
    return std::memcmp(bytes_.data(), static_cast<const void*>(&board), sizeof(Board)) == 0;
  }

 private:
  std::vector<unsigned char> bytes_ = std::vector<unsigned char>(sizeof(Board));
};

// ---------------------------------------------------------------------------
// Templates

std::uint32_t word_of(const std::string& cells, int side) {
  // Seven cells from offset -3: 'S' a stone of the side, 'T' one of the other
  // colour, '#' a wall, anything else empty.
  std::uint32_t word = 0;
  for (int k = 0; k < 7; ++k) {
    const char ch = cells[k];
    const auto own = static_cast<std::uint32_t>(LINE_CELL_X + side);
    const std::uint32_t v = ch == 'S' ? own : ch == 'T' ? LINE_CELL_X + LINE_CELL_O - own : ch == '#' ? 3u : 0u;
    word |= v << (2 * k);
  }
  return word;
}

TEST(ThreeTemplates, EachShapeFindsItsTemplateAndTheLowestWins) {
  struct Case {
    const char* cells;  // offsets -3 .. +3; 'T' a stone of the other colour
    int template_number;
  } cases[] = {
      {"SS.c...", 0}, {"S.Sc...", 1}, {".SSc.T.", 2}, {"#S.cS..", 3}, {"..Sc.S.", 4},
      {"..TcSS.", 8},  // the cell left of c must be empty for template 5
      {"..#.SS.", 8},  {"...c.SS", 7}, {"...cS.S", 6}, {"...c.SS", 7}, {"..ScS..", 8},
      {"SS.cSS.", 0},  // several match: the lowest wins
      {"..Sc.SS", 4},  {".SScSS.", 8},
  };
  for (int side = SIDE_X; side <= SIDE_O; ++side)
    for (const Case& c : cases)
      EXPECT_EQ(three_four_template(word_of(c.cells, side), side), c.template_number) << c.cells << " side " << side;
}

TEST(ThreeTemplates, VectorMatchEqualsTheRuleOnEveryWord) {
  for (int side = SIDE_X; side <= SIDE_O; ++side) {
    for (std::uint32_t word = 0; word < (1u << 14); ++word) {
      int expected = THREE_TEMPLATE_NONE;
      for (int t = THREE_TEMPLATE_COUNT - 1; t >= 0; --t)
        if ((word & THREE_FOUR_MASKS[t]) == THREE_FOUR_PATTERNS[side][t]) expected = t;
      ASSERT_EQ(three_four_template(word, side), expected) << word << " side " << side;
    }
  }
}

// The recursion steps onto the four points without looking: every open three
// of the bound colour must give four points that are empty cells of the line.
TEST(ThreeTemplates, OpenThreesOfTheBoundColourGiveEmptyFourPoints) {
  init_pattern_tables();
  for (TablePair pair : {TABLE_PAIR_A, TABLE_PAIR_B}) {
    const int side = pair == TABLE_PAIR_B ? SIDE_X : SIDE_O;
    const PatternSlot* table = line_pattern_table(pair);
    std::size_t threes = 0;
    for (std::uint32_t index = 0; index < LINE_TABLE_ENTRIES; ++index) {
      const LineCode code = slot_line_code(table[index], side);
      if (code != LINE_SPLIT_THREE && code != LINE_OPEN_THREE) continue;
      ++threes;
      const int t = three_four_template(seven_cell_word(index), side);
      const FourPoints& points = THREE_FOUR_POINTS[t];
      for (int i = 0; i < points.count; ++i)
        ASSERT_EQ(window_cell(index, LINE_WINDOW_CENTRE + points.offsets[i]), LINE_CELL_EMPTY) << index;
      if (t == THREE_TEMPLATE_NONE) {
        const std::uint32_t own = LINE_CELL_X + static_cast<std::uint32_t>(side);
        ASSERT_EQ(window_cell(index, LINE_WINDOW_CENTRE - 1), own) << index;
        ASSERT_EQ(window_cell(index, LINE_WINDOW_CENTRE + 1), own) << index;
      }
    }
    EXPECT_GT(threes, 0u);
  }
}

// ---------------------------------------------------------------------------
// Hand-made positions

TEST(ForbiddenPoints, HandMadeCasesUnderEverySymmetryAndBinding) {
  BoardPtr board = new_board();
  BoardSnapshot before;
  for (const oracle::ForbiddenCase& c : oracle::forbidden_cases()) {
    const oracle::PlacedCase placed = oracle::place_case(c);
    for (int symmetry = 0; symmetry < 8; ++symmetry) {
      for (bool exchange : {false, true}) {
        int x = placed.x, y = placed.y;
        const oracle::Position p = oracle::transformed(placed.position, symmetry, exchange, x, y);
        const MoveCode bound = exchange ? COLOUR_O : COLOUR_X;
        SCOPED_TRACE(testing::Message() << c.name << ", symmetry " << symmetry << (exchange ? ", O bound" : ""));
        set_position(*board, p, bound);
        const std::uint32_t cell = cell_index(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        before.take(*board);
        const std::uint16_t types = bound_cell_types(*board, cell);
        const int real = bound_real_threes(*board, cell);
        EXPECT_EQ((types >> (8 * side_of(bound))) & 0xFF, c.cell_type);
        EXPECT_EQ(real, c.real_threes);
        const int free_side = 1 - side_of(bound);
        EXPECT_EQ((types >> (8 * free_side)) & 0xFF, (table_cell_types(*board, cell) >> (8 * free_side)) & 0xFF);
        EXPECT_TRUE(before.matches(*board));
      }
    }
  }
}

// A game with no four on the board where the rule's recursion runs two
// levels deep. With (9, 7) played, (9, 8) would turn its column three into a
// straight four; with (9, 8) played too, (10, 9) would make two real threes,
// one of them real only because its four point (9, 10) makes exactly five.
// So (10, 9) is forbidden, the three of (9, 8) along direction 3 is false,
// (9, 8) is legal, the column three through (9, 7) is real, and (9, 7) is a
// double three. Played move by move (also mirrored, and with the colours
// exchanged and O bound), the types the placement keeps must say so.
TEST(ForbiddenPoints, ExactFivePointKeepsAThreeRealTwoLevelsDown) {
  const int moves[][2] = {{9, 6},  {0, 0}, {9, 9},   {2, 0}, {7, 8},  {4, 0}, {10, 8}, {6, 0}, {11, 9},
                          {1, 2},  {11, 10}, {3, 2}, {12, 11}, {5, 2}, {8, 11}, {0, 4}, {7, 12}, {2, 4}};
  BoardPtr board = new_board();
  for (const bool exchange : {false, true}) {
    for (const bool mirror : {false, true}) {
      SCOPED_TRACE(testing::Message() << (exchange ? "O bound" : "X bound") << (mirror ? ", mirrored" : ""));
      const MoveCode first = exchange ? COLOUR_O : COLOUR_X;
      const auto place = [mirror](int x) { return mirror ? 14 - x : x; };
      init_board(*board, 15, 15);
      select_table_pair(*board, first);
      oracle::Position p;
      for (std::size_t i = 0; i < std::size(moves); ++i) {
        const int x = place(moves[i][0]), y = moves[i][1];
        const MoveCode colour = i % 2 == 0 ? first : other_colour(first);
        make_move(*board, make_move_code(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), colour));
        p.set(x, y, colour == COLOUR_X ? oracle::STONE_X : oracle::STONE_O);
      }
      const int own = exchange ? oracle::STONE_O : oracle::STONE_X;
      const int x = place(9), y = 7;
      const std::uint32_t cell = cell_index(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      EXPECT_TRUE(oracle::is_forbidden(p, x, y, own));
      EXPECT_FALSE(oracle::is_forbidden(p, x, y, own, oracle::Rules{.five_point_makes_three_real = false}));
      EXPECT_EQ(cell_type(*board, cell, side_of(first)), CELL_TYPE_FORBIDDEN);
      EXPECT_EQ((bound_cell_types(*board, cell) >> (8 * side_of(first))) & 0xFF, CELL_TYPE_FORBIDDEN);
      EXPECT_EQ(bound_real_threes(*board, cell), 2);
    }
  }
}

struct PredicateCase {
  const char* name;
  std::vector<oracle::LineStones> lines;  // 'X' the bound colour, 'O' the attacker
  bool plain;
  bool strict;
};

// The attacker's four runs through a forbidden point of the bound colour.
TEST(ForbiddenPoints, FoursOnForbiddenPoints) {
  const PredicateCase cases[] = {
      {"four through a double-three point", {{0, 0, 1, "..XX*.."}, {0, 0, 3, "..XX*.."}, {0, 0, 0, "XOOO*."}},
       true, true},
      {"the four's line holds a three of the bound colour",
       {{0, 0, 1, "..XX*.."}, {0, 0, 0, "OOO.*XX..."}},
       true, false},
      {"four through a four-three-three point",
       {{0, 0, 1, "..XX*.."}, {0, 0, 3, "..XX*.."}, {0, 0, 0, "OXXX*."}, {0, 0, 2, "XOOO*."}},
       true, true},
      {"the four passes a legal point", {{0, 0, 1, "..XX*.."}, {0, 0, 0, "XOOO*."}}, false, false},
      {"forbidden point but no four through it", {{0, 0, 1, "..XX*.."}, {0, 0, 3, "..XX*.."}, {0, 0, 0, "X.OO*."}},
       false, false},
      {"forbidden point and a four elsewhere",
       {{0, 0, 1, "..XX*.."}, {0, 0, 3, "..XX*.."}, {0, 4, 0, "XOOO*."}},
       false, false},
      {"a three closed at both ends makes no double three",
       {{0, 0, 1, "..XX*.."}, {0, 0, 3, "O.XX*.O"}, {0, 0, 0, "XOOO*."}},
       false, false},
  };
  BoardPtr board = new_board();
  for (const PredicateCase& c : cases) {
    for (bool exchange : {false, true}) {
      const oracle::ForbiddenCase layout{c.name, c.lines, {}, 0, 0};
      oracle::PlacedCase placed = oracle::place_case(layout);
      int x = placed.x, y = placed.y;
      const oracle::Position p = oracle::transformed(placed.position, 0, exchange, x, y);
      const MoveCode bound = exchange ? COLOUR_O : COLOUR_X;
      SCOPED_TRACE(testing::Message() << c.name << (exchange ? ", O bound" : ", X bound"));
      set_position(*board, p, bound);
      // The twin that attacks the bound colour sees the case; the other finds
      // nothing, as the free colour has no forbidden points.
      const bool x_attacks = bound == COLOUR_O;
      EXPECT_EQ(x_attacks ? x_four_on_forbidden_cell(*board) : o_four_on_forbidden_cell(*board), c.plain);
      EXPECT_EQ(x_attacks ? x_four_on_forbidden_cell_strict(*board) : o_four_on_forbidden_cell_strict(*board),
                c.strict);
      EXPECT_FALSE(x_attacks ? o_four_on_forbidden_cell(*board) : x_four_on_forbidden_cell(*board));
      EXPECT_FALSE(x_attacks ? o_four_on_forbidden_cell_strict(*board) : x_four_on_forbidden_cell_strict(*board));
    }
  }
}

// Without a forbidden cell on the board or a strong cell of the attacker, the
// predicates answer from the counts alone, whatever the lists hold.
TEST(ForbiddenPoints, PredicatesStopAtTheCountsAndFlags) {
  BoardPtr board = new_board();
  const oracle::ForbiddenCase layout{
      "four through a double-three point", {{0, 0, 1, "..XX*.."}, {0, 0, 3, "..XX*.."}, {0, 0, 0, "XOOO*."}}, {}, 0, 0};
  const oracle::PlacedCase placed = oracle::place_case(layout);
  set_position(*board, placed.position, COLOUR_X);
  ASSERT_TRUE(o_four_on_forbidden_cell(*board));
  PlyState& ply = *board->current_ply;
  const auto forbidden_x = ply.type_counts[SIDE_X][CELL_TYPE_FORBIDDEN];
  ply.type_counts[SIDE_X][CELL_TYPE_FORBIDDEN] = 0;
  EXPECT_FALSE(o_four_on_forbidden_cell(*board));
  EXPECT_FALSE(o_four_on_forbidden_cell_strict(*board));
  ply.type_counts[SIDE_X][CELL_TYPE_FORBIDDEN] = forbidden_x;
  ply.strong_cells[SIDE_O] = 0;
  EXPECT_FALSE(o_four_on_forbidden_cell(*board));
  EXPECT_FALSE(o_four_on_forbidden_cell_strict(*board));
}

// ---------------------------------------------------------------------------
// Random positions against the referee

// Stones of both colours (more of the bound one, to make threes) in a random
// part of a random board, now and then a blocked cell; no five or longer row
// of either colour, as on a board from play.
oracle::Position random_position(std::mt19937& rng, int bound_stone) {
  auto uniform = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  oracle::Position p;
  p.width = uniform(0, 3) == 0 ? uniform(5, 20) : 15;
  p.height = uniform(0, 3) == 0 ? uniform(5, 20) : p.width;
  const int area_width = uniform(std::min(p.width, 5), p.width);
  const int area_height = uniform(std::min(p.height, 5), p.height);
  const int left = uniform(0, p.width - area_width), top = uniform(0, p.height - area_height);
  const int stones = area_width * area_height * uniform(15, 55) / 100;
  const int bound_share = uniform(50, 70);
  const int blocks = uniform(0, 3) == 0 ? uniform(1, 3) : 0;
  for (int i = 0; i < stones + blocks; ++i) {
    const int x = left + uniform(0, area_width - 1), y = top + uniform(0, area_height - 1);
    if (p.at(x, y) != oracle::EMPTY) continue;
    const int v = i >= stones ? oracle::BLOCK
                  : uniform(1, 100) <= bound_share ? bound_stone
                                                   : oracle::STONE_X + oracle::STONE_O - bound_stone;
    p.set(x, y, v);
    if (v == oracle::BLOCK) continue;
    for (int d = 0; d < 4; ++d)
      if (oracle::run_length(p, x, y, d, v) >= 5) p.set(x, y, oracle::EMPTY);
  }
  return p;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int RANDOM_POSITIONS = 1500;
#else
constexpr int RANDOM_POSITIONS = 6000;
#endif

TEST(ForbiddenPoints, AgreeWithTheRefereeOnRandomPositions) {
  BoardPtr board = new_board();
  BoardSnapshot before;
  std::mt19937 rng(20261214);
  int forbidden_cells = 0, resolved_cells = 0, plain_hits = 0, strict_hits = 0, failures = 0;
  for (int n = 0; n < RANDOM_POSITIONS && failures < 10; ++n) {
    const MoveCode bound = n % 2 == 0 ? COLOUR_X : COLOUR_O;
    const int own = bound == COLOUR_X ? oracle::STONE_X : oracle::STONE_O;
    const int attacker = oracle::STONE_X + oracle::STONE_O - own;
    const int bound_side = side_of(bound), free_side = 1 - bound_side;
    oracle::Position p = random_position(rng, own);
    set_position(*board, p, bound);
    const bool whole_board = n % 16 == 0;
    if (whole_board) before.take(*board);
    const StoneState stones(*board);
    bool plain = false, strict = false;
    for (int x = 0; x < p.width; ++x) {
      for (int y = 0; y < p.height; ++y) {
        if (p.at(x, y) != oracle::EMPTY) continue;
        const std::uint32_t cell = cell_index(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        const std::uint16_t table = table_cell_types(*board, cell);
        const std::uint16_t types = bound_cell_types(*board, cell);
        const int real = bound_real_threes(*board, cell);
        const int type = (types >> (8 * bound_side)) & 0xFF;
        const bool forbidden = oracle::is_forbidden(p, x, y, own);
        const bool five = oracle::makes_five(p, x, y, own);
        const int expected_real = std::min(oracle::real_threes(p, x, y, own), 2);
        forbidden_cells += forbidden;
        resolved_cells += type != ((table >> (8 * bound_side)) & 0xFF);
        const bool agree = (type == CELL_TYPE_FORBIDDEN) == forbidden && (type == CELL_TYPE_FIVE_POINT) == five &&
                           (five || real == expected_real) &&
                           ((types >> (8 * free_side)) & 0xFF) == ((table >> (8 * free_side)) & 0xFF) &&
                           StoneState(*board) == stones;
        if (!agree) {
          ++failures;
          ADD_FAILURE() << "position " << n << " (" << p.width << "x" << p.height << ", "
                        << (bound == COLOUR_X ? "X" : "O") << " bound) cell " << x << "," << y << ": type " << type
                        << " real threes " << real << "; referee forbidden " << forbidden << " five " << five
                        << " real threes " << expected_real;
        }
        if (forbidden) {
          for (int d = 0; d < 4; ++d) {
            if (!oracle::makes_four_in(p, x, y, d, attacker)) continue;
            plain = true;
            const oracle::Shape shape = oracle::shape_in(p, x, y, d, own, true);
            if (shape == oracle::Shape::NOTHING || shape == oracle::Shape::OVERLINE ||
                shape == oracle::Shape::DOUBLE_FOUR)
              strict = true;
          }
        }
      }
    }
    plain_hits += plain;
    strict_hits += strict;
    const bool x_attacks = bound == COLOUR_O;
    EXPECT_EQ(x_attacks ? x_four_on_forbidden_cell(*board) : o_four_on_forbidden_cell(*board), plain)
        << "position " << n;
    EXPECT_EQ(x_attacks ? x_four_on_forbidden_cell_strict(*board) : o_four_on_forbidden_cell_strict(*board), strict)
        << "position " << n;
    if (whole_board) {
      EXPECT_TRUE(before.matches(*board)) << "position " << n;
    }
  }
  // The sample must reach the cases that matter, or agreeing proves little.
  EXPECT_GT(forbidden_cells, RANDOM_POSITIONS / 10);
  EXPECT_GT(resolved_cells, RANDOM_POSITIONS / 10);
  EXPECT_GT(strict_hits, 0);
  EXPECT_GE(plain_hits, strict_hits);
  std::printf("forbidden cells %d, re-typed cells %d, positions with a four on a forbidden point %d (strict %d)\n",
              forbidden_cells, resolved_cells, plain_hits, strict_hits);
}

#else

TEST(ForbiddenPoints, FreestyleHasNone) { GTEST_SKIP() << "the freestyle build has no forbidden points"; }

#endif

}  // namespace
}  // namespace varnix
