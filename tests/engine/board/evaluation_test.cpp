#include "engine/board/evaluation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/board/placement.h"
#include "board_fixtures.h"

namespace varnix {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int SAMPLE_SCALE = 8;
#else
constexpr int SAMPLE_SCALE = 1;
#endif

BoardPtr new_board() { return make_board(15, 15); }

void play(Board& board, std::uint32_t width, std::uint32_t height, MoveCode bound, const std::vector<MoveCode>& moves,
          bool x_to_move) {
  init_board(board, width, height);
  select_table_pair(board, bound);
  for (MoveCode m : moves) make_move(board, m);
  board.side_to_move = x_to_move ? 1 : 0;
}

std::vector<MoveCode> stones(MoveCode colour, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> cells) {
  std::vector<MoveCode> moves;
  for (auto [x, y] : cells) moves.push_back(make_move_code(x, y, colour));
  return moves;
}

// T before the division, without the forbidden-point term, from the board's
// per-cell types (not its running counts) and the weights of the tables.
std::int32_t weighted_total(const Board& board) {
  static constexpr std::int32_t OWN[10] = {0, 0, 1050, 714, 840, 1176, 1386, 1512, 1612, 2419};
  static constexpr std::int32_t OPPONENT[10] = {0, 0, 250, 170, 200, 280, 330, 360, 384, 576};
  const bool x_to_move = board.side_to_move != 0;
  std::int32_t total = board.current_ply->positional_score;
  for (std::uint32_t x = 0; x < board.width; ++x) {
    for (std::uint32_t y = 0; y < board.height; ++y) {
      const int tx = cell_type(board, cell_index(x, y), SIDE_X), to = cell_type(board, cell_index(x, y), SIDE_O);
      if (tx < 10) total += (x_to_move ? OWN : OPPONENT)[tx];
      if (to < 10) total -= (x_to_move ? OPPONENT : OWN)[to];
    }
  }
  return total;
}

int mover_view(const Board& board, std::int32_t total) {
  return board.side_to_move != 0 ? total / 8 : -(total / 8);
}

TEST(Evaluation, ForbiddenDirectionBonusReadsTwoBitsOfTheKind) {
  struct Case {
    int kind;
    LineCode code;
    std::int32_t bonus;
  } cases[] = {
      {THREAT_SETTLED, LINE_OVERLINE, 0},     {THREAT_FIVE_POINT, LINE_FIVE_POINT, 402},
      {THREAT_FOUR, LINE_FOUR, 402},          {THREAT_FOUR, LINE_OPEN_FOUR, 402},
      {THREAT_THREE, LINE_OPEN_THREE, 201},   {THREAT_THREE, LINE_SPLIT_THREE, 201},
      {THREAT_THREE, LINE_THREE, 96},         {THREAT_THREE, LINE_DOUBLE_THREE, 96},
      {THREAT_TWO, LINE_TWO, 0},              {THREAT_NOTHING, LINE_NONE, 402},
      {THREAT_NOTHING, LINE_OCCUPIED, 402},
  };
  for (const Case& c : cases) {
    const auto info = static_cast<PatternInfo>(0x155 | c.kind << 11);  // key cells do not count
    EXPECT_EQ(forbidden_direction_bonus(info, c.code), c.bonus) << "kind " << c.kind << " code " << int{c.code};
  }
}

TEST(Evaluation, OneStoneInTheCentre) {
  BoardPtr board = new_board();
  // 7 x the four score bytes (142 for a stone of the bound colour alone on
  // its lines, 140 for a free one) plus the centre's weight on 15 x 15, 806.
  const int expected = RENJU_BUILD ? (7 * 4 * 142 + 806) / 8 : (7 * 4 * 140 + 806) / 8;
  for (bool x_to_move : {false, true}) {
    play(*board, 15, 15, COLOUR_X, stones(COLOUR_X, {{7, 7}}), x_to_move);
    EXPECT_EQ(evaluate(*board), x_to_move ? expected : -expected);
  }
  EXPECT_EQ(expected, RENJU_BUILD ? 597 : 590);
}

TEST(Evaluation, PositionalScoreAloneIsDividedTowardZero) {
  BoardPtr board = new_board();
  struct Case {
    std::int32_t score;
    int x_view;
  } cases[] = {{-7, 0}, {7, 0}, {-8, -1}, {15, 1}, {-17, -2}, {0, 0}};
  for (const Case& c : cases) {
    for (bool x_to_move : {false, true}) {
      init_board(*board, 15, 15);
      board->side_to_move = x_to_move ? 1 : 0;
      board->current_ply->positional_score = c.score;
      EXPECT_EQ(evaluate(*board), x_to_move ? c.x_view : -c.x_view) << c.score;
    }
  }
}

// Random positions: the weighted types as the per-cell types give them, and
// the same value for the colour-exchanged position (forbidden-point term
// included).
TEST(Evaluation, RandomPositionsWeighTheTypesAndAgreeUnderColourExchange) {
  BoardPtr board = new_board();
  Random random(515);
  int with_term = 0;
  for (int n = 0; n < 3000 / SAMPLE_SCALE; ++n) {
    const std::uint32_t width = 7 + random.below(14), height = 7 + random.below(14);
    const MoveCode bound = random.below(2) ? COLOUR_X : COLOUR_O;
    const bool x_to_move = random.below(2) != 0;
    play(*board, width, height, bound, {}, x_to_move);
    std::vector<MoveCode> moves;
    const int count = 4 + static_cast<int>(random.below(50));
    for (int tries = 0; static_cast<int>(moves.size()) < count && tries < 2000; ++tries) {
      const std::uint32_t x = random.below(width), y = random.below(height);
      if (board->cell_contents[cell_index(x, y)] != 0) continue;
      if (!moves.empty() && !is_candidate(board->current_ply->candidates, x, y)) continue;
      const MoveCode move = cell_index(x, y) | (random.below(2) ? COLOUR_X : COLOUR_O);
      make_move(*board, move);
      moves.push_back(move);
    }
    board->side_to_move = x_to_move ? 1 : 0;
    const int value = evaluate(*board);
    const PlyState& ply = *board->current_ply;
    const bool term = RENJU_BUILD &&
                      ply.type_counts[SIDE_X][CELL_TYPE_FORBIDDEN] + ply.type_counts[SIDE_O][CELL_TYPE_FORBIDDEN] != 0 &&
                      (x_to_move ? COLOUR_X : COLOUR_O) != board->restricted_colour;
    if (term) {
      ++with_term;
    } else {
      ASSERT_EQ(value, mover_view(*board, weighted_total(*board))) << "position " << n;
    }

    for (MoveCode& m : moves) m = move_cell(m) | other_colour(move_colour(m));
    play(*board, width, height, other_colour(bound), moves, !x_to_move);
    ASSERT_EQ(evaluate(*board), value) << "position " << n << ", colours exchanged";
  }
  if (RENJU_BUILD) {
    EXPECT_GT(with_term, 30 / SAMPLE_SCALE);
  }
}

// Looks every slot of the lines of five or more cells up afresh and rebuilds
// the types, counts and lists from the slots. Codes below 3 on those lines may
// lag by design (with them whether a four is supported, and the kind of a
// shapeless direction); this takes that lag out of a comparison of two move
// orders and leaves the slots of the shorter lines as the moves left them.
void refresh_long_lines(Board& board) {
  for (const LineRecord& line : board.line_records) {
    if (line.length < 5) continue;
    for (std::uint32_t p = 0; p < line.length; ++p)
      *line.positions[p].slot = current_line_pattern_table[line_window_index(line.code, static_cast<int>(p))];
  }
  rebuild_cell_state(board);
}

// The same stones played in two orders, the second with moves made and taken
// back on the way (as a search does), evaluate the same. The positional score
// is a sum over the placements and so depends on the order; a search root
// starts it from 0 (copy_board), and so does the test. Small boards, and
// stones anywhere, so that many cells lie on diagonals too short for a five,
// whose slots must read the same whether a placement or take-back has looked
// them up or not. More stones of the bound colour, to make forbidden points.
TEST(Evaluation, SamePositionByTwoMoveOrdersEvaluatesTheSame) {
  BoardPtr first = make_board(20, 20), second = make_board(20, 20);
  Random random(4242);
  int with_term = 0, failures = 0;
  for (int n = 0; n < 3000 / SAMPLE_SCALE && failures < 5; ++n) {
    const std::uint32_t width = 5 + random.below(5), height = 5 + random.below(5);
    const MoveCode bound = random.below(2) ? COLOUR_X : COLOUR_O;
    const bool x_to_move = random.below(2) != 0;
    std::vector<MoveCode> moves;
    std::vector<bool> taken(CELL_INDEX_RANGE);
    const std::uint32_t count = 3 + random.below(width * height / 2);
    while (moves.size() < count) {
      const std::uint32_t cell = cell_index(random.below(width), random.below(height));
      if (taken[cell]) continue;
      taken[cell] = true;
      moves.push_back(cell | (random.percent(60) ? bound : other_colour(bound)));
    }
    std::vector<MoveCode> shuffled = moves;
    for (std::size_t i = shuffled.size(); i > 1; --i)
      std::swap(shuffled[i - 1], shuffled[random.below(static_cast<std::uint32_t>(i))]);
    int values[2];
    play(*first, width, height, bound, moves, x_to_move);
    play(*second, width, height, bound, {}, x_to_move);
    for (const MoveCode move : shuffled) {
      const std::uint32_t detour = cell_index(random.below(width), random.below(height));
      if (second->cell_contents[detour] == 0 && random.percent(70)) {
        const MoveCode tried = detour | (random.below(2) ? COLOUR_X : COLOUR_O);
        make_move(*second, tried);
        unmake_move(*second, tried);
      }
      make_move(*second, move);
    }
    second->side_to_move = x_to_move ? 1 : 0;
    for (int k = 0; k < 2; ++k) {
      Board& board = k == 0 ? *first : *second;
      refresh_long_lines(board);
      board.current_ply->positional_score = 0;
      values[k] = evaluate(board);
    }
    const PlyState& ply = *first->current_ply;
    const bool term = RENJU_BUILD && (x_to_move ? COLOUR_X : COLOUR_O) != bound &&
                      ply.type_counts[SIDE_X][CELL_TYPE_FORBIDDEN] + ply.type_counts[SIDE_O][CELL_TYPE_FORBIDDEN] != 0;
    with_term += term;
    bool same_slots = true;
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint32_t y = 0; y < height; ++y)
        for (int d = 0; d < DIRECTION_COUNT; ++d) {
          const std::uint32_t cell = cell_index(x, y);
          if (first->cell_contents[cell] != 0) continue;
          constexpr PatternSlot CODES_AND_INFO = 0xFFFFFFFF0000FFFFull;
          same_slots = same_slots && (first->pattern_slots[cell][d] & CODES_AND_INFO) ==
                                         (second->pattern_slots[cell][d] & CODES_AND_INFO);
        }
    if (values[0] != values[1] || !same_slots) {
      ++failures;
      ADD_FAILURE() << "position " << n << " (" << width << "x" << height << ", " << moves.size()
                    << " stones): " << values[0] << " and " << values[1] << (same_slots ? "" : ", slots differ");
    }
  }
  if (RENJU_BUILD) {
    EXPECT_GT(with_term, 100 / SAMPLE_SCALE);
  }
}

// X bound with an overline point at (2,8) and no O stone near it: every
// direction there is shapeless for O (kind 5) and counts 402, for the one
// listed entry of the point, in O's favour when O is to move. An O two in
// one direction (kind 4) takes that direction's share away.
TEST(Evaluation, ForbiddenPointTerm) {
  if constexpr (!RENJU_BUILD) GTEST_SKIP() << "the freestyle build has no forbidden points";
  BoardPtr board = new_board();
  const std::vector<MoveCode> overline = stones(COLOUR_X, {{0, 8}, {1, 8}, {3, 8}, {4, 8}, {5, 8}});
  std::vector<MoveCode> with_two = overline;
  with_two.push_back(make_move_code(2, 6, COLOUR_O));
  struct Case {
    const char* name;
    const std::vector<MoveCode>& moves;
    bool x_to_move;
    std::int32_t term;  // in X's view
  } cases[] = {
      {"O to move", overline, false, -4 * 402},
      {"X, the bound colour, to move", overline, true, 0},
      {"an O two through the point", with_two, false, -3 * 402},
  };
  for (const Case& c : cases) {
    play(*board, 15, 15, COLOUR_X, c.moves, c.x_to_move);
    // Every slot fresh, so the O two shows in its slot.
    reload_patterns(*board);
    rebuild_cell_state(*board);
    ASSERT_EQ(cell_type(*board, cell_index(2, 8), SIDE_X), CELL_TYPE_FORBIDDEN) << c.name;
    EXPECT_EQ(evaluate(*board), mover_view(*board, weighted_total(*board) + c.term)) << c.name;
  }
}

}  // namespace
}  // namespace varnix
