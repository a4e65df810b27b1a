// The move selector: each cell once, the groups in their order, best first
// within a group by an independently computed score, and the stage rules.
#include "engine/search/move_selector.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/board/generators.h"
#include "search_fixture.h"

namespace varnix {
namespace {

using namespace search_testing;

// The score the selector must give a move at frame f.
int expected_score(const LeadSearchThread& worker, const Board& board, const SearchFrame* f, MoveCode move) {
  const std::uint32_t slot = move & 0x7FF;
  int score = worker.main_history[slot];
  for (int back : {1, 2, 4, 6})
    if ((f - back)->cont_history != nullptr) score += (*(f - back)->cont_history)[slot];
  return score + board.weights[move & 0x3FF] / 2;
}

// The quiet cells by a plain scan of the board.
std::set<std::uint32_t> quiet_cells(const Board& board) {
  std::set<std::uint32_t> cells;
  const int side = board.side_to_move ? SIDE_X : SIDE_O;
  const MoveCode colour = board.side_to_move ? COLOUR_X : COLOUR_O;
  if (board.stone_count == 0) return {cell_index(board.width / 2, board.height / 2)};
  for (std::uint32_t x = 0; x < board.width; ++x)
    for (std::uint32_t y = 0; y < board.height; ++y) {
      const std::uint32_t cell = cell_index(x, y);
      if (board.cell_contents[cell] != 0 || !is_candidate(board.current_ply->candidates, x, y)) continue;
      const CellType type = cell_type(board, cell, side);
      if (type > CELL_TYPE_THREES) continue;
      if (RENJU_BUILD && colour == board.restricted_colour && type == CELL_TYPE_FORBIDDEN) continue;
      cells.insert(cell);
    }
  return cells;
}

bool forcing_moves_end_the_list(const Board& board) {
  const int own = board.side_to_move ? SIDE_X : SIDE_O;
  auto top = [&](int side) {
    for (int t = CELL_TYPE_FIVE; t >= CELL_TYPE_OPEN_FOUR; --t)
      if (board.current_ply->type_counts[side][t] > 0) return t;
    return 0;
  };
  return top(own) != 0 && top(own) >= top(1 - own);
}

struct Picked {
  MoveCode move;
  std::int32_t stage;  // the stage after the pick
};

std::vector<Picked> pick_all(MoveSelector& selector, bool skip_quiets = false) {
  std::vector<Picked> picked;
  while (const MoveCode m = pick_next_move(selector, skip_quiets)) picked.push_back({m, selector.stage});
  return picked;
}

// On random positions with random histories, killers and counter moves, the
// selector hands out exactly the hash move, the forcing moves, the killer and
// the counter move on empty cells and the quiet cells, each cell once, and
// within the forcing and the quiet group by falling score.
TEST(MoveSelector, EveryCellOnceInGroupOrderBestFirst) {
  SearchDriver driver;
  BoardPtr scratch = make_board(15, 15);
  Random random(5150);
  SearchStack stack;
  int stopped_after_forcing = 0, with_quiets = 0;
  for (int n = 0; n < 200; ++n) {
    const std::uint32_t size = n < 60 ? 9 : n < 130 ? 15 : 20;  // few sizes: a new size costs a new Board
    const Position p = random_position(random, size, size, static_cast<int>(random.below(40)), *scratch);
    driver.load(p);
    LeadSearchThread& worker = driver.worker();
    Board& board = driver.board();
    for (auto& h : worker.main_history) h = static_cast<std::int16_t>(random.below(2001)) - 1000;
    SearchFrame* f = stack.root() + 3;
    for (int back = 1; back <= 6; ++back)
      (f - back)->cont_history = random.below(3) == 0 ? nullptr : &worker.continuation_history[random.below(2048)];
    for (int back : {1, 2, 4, 6})
      if ((f - back)->cont_history != nullptr)
        for (auto& e : *(f - back)->cont_history) e = static_cast<std::int16_t>(random.below(601)) - 300;

    const MoveCode colour = board.side_to_move ? COLOUR_X : COLOUR_O;
    auto random_cell = [&] { return cell_index(random.below(board.width), random.below(board.height)); };
    const MoveCode killer = random.below(4) == 0 ? 0 : random_cell() | colour;
    const MoveCode counter = random.below(4) == 0 ? 0 : random_cell() | colour;
    MoveBuffer attacks;
    const ScoredMove* attacks_end = generate_attacks(board, attacks.data(), attacks.data() + attacks.size());
    MoveCode hash = 0;
    if (random.below(2) == 0) {
      const std::uint32_t cell = random_cell();
      if (board.cell_contents[cell] == 0) hash = cell | colour;
    } else if (attacks_end != attacks.data()) {
      // A hash move that is also a forcing move: still handed out once.
      hash = attacks[random.below(static_cast<std::uint32_t>(attacks_end - attacks.data()))].move & 0xFFF;
    }

    MoveSelector selector;
    init_move_selector(selector, board, f, counter, hash, killer, false);
    const std::vector<Picked> picked = pick_all(selector);
    SCOPED_TRACE(testing::Message() << "position " << n << "\n" << describe(board));

    std::set<std::uint32_t> expected;
    if (hash != 0) expected.insert(move_cell(hash));
    for (const ScoredMove* m = attacks.data(); m != attacks_end; ++m) expected.insert(move_cell(m->move));
    const bool stops = forcing_moves_end_the_list(board);
    if (stops) {
      ++stopped_after_forcing;
    } else {
      ++with_quiets;
      for (MoveCode m : {killer, counter})
        if (m != 0 && board.cell_contents[move_cell(m)] == 0) expected.insert(move_cell(m));
      for (std::uint32_t cell : quiet_cells(board)) expected.insert(cell);
    }

    std::set<std::uint32_t> handed;
    for (const Picked& p : picked) {
      EXPECT_TRUE(handed.insert(move_cell(p.move)).second) << "cell " << move_cell(p.move) << " twice";
      EXPECT_EQ(move_colour(p.move), colour);
    }
    EXPECT_EQ(handed, expected);
    if (hash != 0) {
      ASSERT_FALSE(picked.empty());
      EXPECT_EQ(picked.front().move, hash);
    }
    for (std::size_t i = 1; i < picked.size(); ++i) {
      const Picked& a = picked[i - 1];
      const Picked& b = picked[i];
      if (a.stage != b.stage || (b.stage != STAGE_FORCING && b.stage != STAGE_QUIET)) continue;
      EXPECT_GE(expected_score(worker, board, f, a.move), expected_score(worker, board, f, b.move));
    }
  }
  EXPECT_GT(stopped_after_forcing, 5);
  EXPECT_GT(with_quiets, 60);
}

// Scores 5, 5, 7 in that order come out as the third, the second, the first:
// the best goes to the front, which moves the first entry behind the second,
// and of equal scores the one nearer the front wins.
TEST(MoveSelector, BestFirstTakesTheFirstOfEqualScores) {
  SearchDriver driver;
  driver.load(from_rows(9, 9, {"", "", "", "", "....X"}, COLOUR_X, false));
  SearchStack stack;
  MoveSelector selector;
  init_move_selector(selector, driver.board(), stack.root(), 0, 0, 0, true);
  const MoveCode a = make_move_code(1, 1, COLOUR_O), b = make_move_code(2, 2, COLOUR_O), c = make_move_code(3, 3, COLOUR_O);
  selector.moves[0] = {a, 5};
  selector.moves[1] = {b, 5};
  selector.moves[2] = {c, 7};
  selector.list_cur = selector.moves.data();
  selector.list_end = selector.moves.data() + 3;
  std::fill(std::begin(selector.seen_cells), std::end(selector.seen_cells), 0u);
  selector.stage = STAGE_REPLIES;
  EXPECT_EQ(pick_next_move(selector, false), c);
  EXPECT_EQ(pick_next_move(selector, false), b);
  EXPECT_EQ(pick_next_move(selector, false), a);
  EXPECT_EQ(pick_next_move(selector, false), 0u);
}

// Stage rules on small hand-made positions.
TEST(MoveSelector, StageRules) {
  SearchDriver driver;
  SearchStack stack;
  SearchFrame* f = stack.root();

  // An empty board: the centre cell only.
  for (std::uint32_t size : {20u, 5u, 15u}) {
    driver.load(from_rows(size, size, {}, COLOUR_X, true));
    MoveSelector selector;
    init_move_selector(selector, driver.board(), f, 0, 0, 0, false);
    const std::vector<Picked> picked = pick_all(selector);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].move, make_move_code(size / 2, size / 2, COLOUR_X));
  }

  // A five point of the mover (the opponent has no more than an open four):
  // the forcing moves only, no killer, counter move or quiet cell.
  driver.load(from_rows(12, 12, {"", "", ".XXXX", "", "", "..OO.O"}, COLOUR_O, true));
  {
    MoveSelector selector;
    const MoveCode killer = make_move_code(8, 8, COLOUR_X), counter = make_move_code(9, 9, COLOUR_X);
    init_move_selector(selector, driver.board(), f, counter, 0, killer, false);
    const std::vector<Picked> picked = pick_all(selector);
    std::set<std::uint32_t> cells;
    for (const Picked& p : picked) cells.insert(move_cell(p.move));
    EXPECT_EQ(cells, (std::set<std::uint32_t>{cell_index(0, 2), cell_index(5, 2)}));
  }

  // Killer on an occupied cell, counter move on the hash move's cell: both
  // skipped; with skip_quiets nothing follows the forcing moves.
  driver.load(from_rows(12, 12, {"", "", "", "...XO", "...OX"}, COLOUR_X, true));
  {
    const MoveCode hash = make_move_code(5, 5, COLOUR_X);
    MoveSelector selector;
    init_move_selector(selector, driver.board(), f, make_move_code(5, 5, COLOUR_X), hash,
                       make_move_code(3, 3, COLOUR_X), false);
    const std::vector<Picked> picked = pick_all(selector);
    ASSERT_FALSE(picked.empty());
    EXPECT_EQ(picked[0].move, hash);
    for (std::size_t i = 1; i < picked.size(); ++i) EXPECT_NE(move_cell(picked[i].move), move_cell(hash));
    EXPECT_EQ(std::count_if(picked.begin(), picked.end(), [](const Picked& p) { return move_cell(p.move) == cell_index(3, 3); }), 0);

    MoveSelector skipping;
    init_move_selector(skipping, driver.board(), f, 0, 0, 0, false);
    std::set<std::uint32_t> forcing, handed;
    MoveBuffer attacks;
    Board& board = driver.board();
    for (const ScoredMove* m = attacks.data(); m != generate_attacks(board, attacks.data(), attacks.data() + attacks.size()); ++m)
      forcing.insert(move_cell(m->move));
    for (const Picked& p : pick_all(skipping, true)) handed.insert(move_cell(p.move));
    EXPECT_EQ(handed, forcing);
    EXPECT_LT(forcing.size(), quiet_cells(board).size());
  }

  // A killer and a counter move of the other side (left below a null move)
  // are never made as the mover's stones of the wrong colour: every move
  // handed out is the mover's, and their cells still come, with its colour.
  driver.load(from_rows(12, 12, {"", "", "", "...XO", "...OX"}, COLOUR_X, true));
  {
    MoveSelector selector;
    init_move_selector(selector, driver.board(), f, make_move_code(6, 6, COLOUR_O), 0,
                       make_move_code(5, 5, COLOUR_O), false);
    const std::vector<Picked> picked = pick_all(selector);
    std::set<std::uint32_t> cells;
    for (const Picked& p : picked) {
      EXPECT_EQ(move_colour(p.move), COLOUR_X);
      cells.insert(move_cell(p.move));
    }
    EXPECT_EQ(cells.count(cell_index(5, 5)), 1u);
    EXPECT_EQ(cells.count(cell_index(6, 6)), 1u);
  }

  // Under threat without a hash move: the block at (0, 0) is handed out, so
  // the empty hash move marked no cell.
  driver.load(from_rows(9, 9, {".OOOOX", "", "", "", "XX"}, COLOUR_O, true));
  {
    MoveSelector selector;
    init_move_selector(selector, driver.board(), f, 0, 0, 0, true);
    const std::vector<Picked> picked = pick_all(selector);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(move_cell(picked[0].move), cell_index(0, 0));
    EXPECT_EQ(move_colour(picked[0].move), COLOUR_X);
    EXPECT_NE(picked[0].move & MOVE_FIVE_REPLY, 0u);
  }
}

}  // namespace
}  // namespace varnix
