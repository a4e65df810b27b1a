// The leaf and defence searches, and the alpha-beta node's entry rules: what
// each returns and stores on small hand-made positions, with the pending move
// that led to the node made as the parent makes it.
#include "engine/search/quiesce.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <tuple>

#include "engine/board/evaluation.h"
#include "engine/board/verdicts.h"
#include "search_fixture.h"

namespace varnix {
namespace {

using namespace search_testing;

TEST(VerdictScore, PliesFromTheRoot) {
  struct Case {
    int verdict, ply, score;
  } cases[] = {{1, 5, 31995}, {-2, 5, -31994}, {4, 5, 31992}, {1, 3, 31997}, {-1, 3, -31997}, {2, 1, 31998}};
  for (const Case& c : cases) EXPECT_EQ(verdict_score(c.verdict, c.ply), c.score) << c.verdict << " at " << c.ply;
}

class NodeFixture : public testing::Test {
 protected:
  // The position, then `move` made as a pending move from the frame before
  // the node at `ply`.
  SearchFrame* enter(const Position& p, MoveCode move, int ply) {
    driver_.load(p);
    move_ = move;
    SearchFrame* f = stack_.root() + (ply - 1);
    image_ = std::make_unique<BoardImage>(board());
    make_pending_move(board(), f - 1, move);
    return f;
  }
  // Takes the pending move back and checks the Board came back.
  void leave() {
    unmake_move(board(), move_);
    EXPECT_EQ(image_->difference(board()), "");
  }
  Board& board() { return driver_.board(); }
  bool applied() { return driver_.board().current_ply->deferred_move == 0; }
  HashEntry probe() {
    bool found = false;
    HashEntry* entry = probe_hash_table(board().current_ply->key, found);
    return found ? *entry : HashEntry{};
  }
  HashEntry& slot() {
    bool found = false;
    return *probe_hash_table(board().current_ply->key, found);
  }
  // The static evaluation of the node's position, the move applied.
  int evaluation_after_move() {
    apply_deferred_move(board());
    return evaluate(board());
  }

  SearchDriver driver_;
  SearchStack stack_;
  MoveCode move_ = 0;
  std::unique_ptr<BoardImage> image_;
};

// O to move after X's quiet move with an O five point: verdict 2.
const Position O_FIVE_POINT = from_rows(12, 12, {"", "", "..OOOO", "..XXX", "", "", "", "", "X"}, COLOUR_X, true);
const MoveCode QUIET_X = make_move_code(10, 10, COLOUR_X);

TEST_F(NodeFixture, VerdictIsStoredPlyAdjustedAndCutsOffWithoutApplyingTheMove) {
  for (int depth : {0, -3}) {
    SearchFrame* f = enter(O_FIVE_POINT, QUIET_X, 5);
    EXPECT_EQ(quiesce_leaf_pv(board(), f, 100, depth), 31994);
    const HashEntry entry = probe();
    EXPECT_EQ(entry.value, 31999);
    EXPECT_EQ(entry.bound, BOUND_EXACT);
    EXPECT_EQ(entry.static_eval, SCORE_NONE);
    EXPECT_EQ(entry.depth, depth + 12);
    EXPECT_EQ(entry.move, 0);
    leave();

    // The same position again: the zero-window forms return the entry.
    make_pending_move(board(), f - 1, QUIET_X);
    EXPECT_EQ(quiesce_leaf(board(), f, 100, 0), 31994);
    EXPECT_FALSE(applied());
    EXPECT_EQ(quiesce_defence(board(), f, 99, 100, 0), 31994);
    EXPECT_FALSE(applied());
    leave();
  }
  // An open four of the side to move: verdict 4, at ply 5 the score 31992,
  // stored as 31997.
  {
    const Position open_four = from_rows(12, 12, {"", "", "...OOO", "", "", "XX.X", "", "", "X"}, COLOUR_X, true);
    SearchFrame* f = enter(open_four, QUIET_X, 5);
    EXPECT_EQ(search_zero_window(board(), f, 0, 1, 4, false), 31992);
    EXPECT_EQ(probe().value, 31997);
    EXPECT_EQ(probe().bound, BOUND_EXACT);
    EXPECT_EQ(probe().depth, 4 + 12);
    leave();
  }
  // The alpha-beta node: verdict 2 at ply 5, depth 200 gives the field
  // 199 + 6, which reads back negative and never cuts off.
  SearchFrame* f = enter(O_FIVE_POINT, QUIET_X, 5);
  EXPECT_EQ(search_zero_window(board(), f, 0, 1, 200, false), 31994);
  EXPECT_EQ(probe().depth, -51);
  EXPECT_EQ(probe().value, 31999);
  leave();
  make_pending_move(board(), f - 1, QUIET_X);
  EXPECT_EQ(search_zero_window(board(), f, 0, 1, 3, false), 31994);
  EXPECT_TRUE(applied());
  EXPECT_EQ(probe().depth, 3 + 12);
  leave();
}

TEST_F(NodeFixture, LeafStandPatAndItsStores) {
  const Position quiet = from_rows(12, 12, {"", "", "", "....XO", "....O"}, COLOUR_X, true);
  const MoveCode m = make_move_code(6, 6, COLOUR_X);

  // Without an entry: the evaluation, stored as an upper bound (depth 0: field
  // 6; negative depth: 5) below beta, as a lower bound at or above it.
  SearchFrame* f = enter(quiet, m, 3);
  const int eval = [&] {
    const int e = evaluation_after_move();
    return e;
  }();
  leave();
  for (int depth : {0, -1}) {
    enter(quiet, m, 3);
    EXPECT_EQ(quiesce_leaf(board(), f, eval + 1, depth), eval);
    EXPECT_EQ(f->static_eval, eval);
    const HashEntry upper = probe();
    EXPECT_EQ(upper.bound, BOUND_UPPER);
    EXPECT_EQ(upper.depth, depth == 0 ? 6 : 5);
    EXPECT_EQ(upper.value, eval);
    leave();
  }
  enter(quiet, m, 3);
  EXPECT_EQ(quiesce_leaf(board(), f, eval, 0), eval);
  EXPECT_EQ(probe().bound, BOUND_LOWER);
  EXPECT_EQ(probe().depth, 0);
  leave();

  // An entry of the key with field 4 keeps its place against a lower bound;
  // one with field 9 against an upper bound at depth -1.
  for (auto [field, beta, depth] : {std::tuple{4, eval, 0}, std::tuple{9, eval + 1000, -1}}) {
    enter(quiet, m, 3);
    make_move(driver_.game(), m);
    unmake_move(driver_.game(), m);
    HashEntry& entry = slot();
    entry.save(board().current_ply->key, SCORE_NONE, 3, eval, hash_table.generation(), BOUND_NONE,
               static_cast<std::int8_t>(field));
    entry.move = 77;
    const HashEntry before = entry;
    quiesce_leaf(board(), f, beta, depth);
    const HashEntry after = slot();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "field " << field;
    leave();
  }

  // After a pass, without an entry: 352 less the parent's evaluation.
  enter(quiet, m, 3);
  (f - 1)->current_move = MOVE_PASS;
  (f - 1)->static_eval = 100;
  EXPECT_EQ(quiesce_leaf(board(), f, 1000, 0), 252);
  leave();

  // An entry without an evaluation: the leaf evaluates; a deep enough upper
  // bound below the evaluation is the stand-pat value.
  enter(quiet, m, 3);
  slot().save(board().current_ply->key, eval - 50, 3, SCORE_NONE, hash_table.generation(), BOUND_UPPER, 6);
  EXPECT_EQ(quiesce_leaf_pv(board(), f, 30000, 0), eval - 50);
  EXPECT_EQ(f->static_eval, eval);
  leave();
}

TEST_F(NodeFixture, PlyLimitAndMateDistance) {
  const Position quiet = from_rows(12, 12, {"", "", "", "....XO", "....O"}, COLOUR_X, true);
  const MoveCode m = make_move_code(6, 6, COLOUR_X);
  SearchFrame* f = enter(quiet, m, PLY_LIMIT);
  const int eval = evaluation_after_move();
  leave();
  enter(quiet, m, PLY_LIMIT);
  EXPECT_EQ(quiesce_leaf(board(), f, -30000, 0), eval);
  leave();
  enter(quiet, m, PLY_LIMIT);
  EXPECT_EQ(quiesce_defence(board(), f, -30001, -30000, 0), 0);
  leave();
  enter(quiet, m, PLY_LIMIT);
  EXPECT_EQ(search_zero_window(board(), f, -30001, -30000, 5, false), eval);
  EXPECT_TRUE(applied());
  leave();

  // At ply p no score can reach 31999 - p: alpha there returns at once.
  f = enter(quiet, m, 7);
  EXPECT_EQ(search_zero_window(board(), f, 31992, 31993, 5, false), 31992);
  EXPECT_FALSE(applied());
  EXPECT_EQ(probe().key_check, 0u);
  leave();
}

// A hash entry's move is used only where it can be played: on the board, on
// an empty cell that is not the pending move's, in the side to move's colour.
TEST_F(NodeFixture, HashMoveOnlyWhenPlayable) {
  const Position p = from_rows(12, 12, {"", "", "", "....XO", "....O"}, COLOUR_X, true);
  const MoveCode m = make_move_code(6, 6, COLOUR_X);
  enter(p, m, 3);  // O to move, X's stone at 6,6 still pending
  struct Case {
    MoveCode move;
    bool playable;
  } cases[] = {
      {make_move_code(7, 7, COLOUR_O), true},
      {make_move_code(7, 7, COLOUR_O) | MOVE_FIVE_REPLY | 0x12345000u, true},
      {make_move_code(7, 7, COLOUR_X), false},        // the other colour
      {make_move_code(4, 3, COLOUR_O), false},        // occupied
      {make_move_code(6, 6, COLOUR_O), false},        // the pending move's cell
      {make_move_code(12, 3, COLOUR_O), false},       // beyond the board's width
      {make_move_code(3, 15, COLOUR_O), false},       // beyond its height
      {make_move_code(0, 0, 0), false},
      {MOVE_PASS, false},
      {make_move_code(0, 0, CELL_BLOCKED), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(playable_hash_move(board(), static_cast<std::int32_t>(c.move)), c.playable ? c.move : 0u) << c.move;
  apply_deferred_move(board());
  EXPECT_EQ(playable_hash_move(board(), static_cast<std::int32_t>(make_move_code(6, 6, COLOUR_O))), 0u);
  leave();
}

// A full board is a draw for every search below the root.
TEST_F(NodeFixture, FullBoardIsADraw) {
  const Position full = from_rows(5, 5, {"XXOOX", "OOXXO", "XXOOX", "OOXXO", "XXOOX"}, COLOUR_O, true);
  driver_.load(full);
  ASSERT_EQ(board().stone_count, 25u);
  SearchFrame* f = stack_.root() + 2;
  EXPECT_EQ(search_zero_window(board(), f, -5, -4, 3, false), 0);
  EXPECT_EQ(search_pv(board(), f, -500, 500, 3), 0);
  EXPECT_EQ(quiesce_leaf(board(), f, 5, 0), 0);
  EXPECT_EQ(quiesce_defence_pv(board(), f, -5, 5, 0), 0);
  EXPECT_EQ(probe().key_check, 0u);
}

TEST_F(NodeFixture, DefenceSearches) {
  // A free mover without any threat has no reply: lost.
  const Position calm = from_rows(12, 12, {"", "", "", "....X", "", "......O"}, COLOUR_X, true);
  const MoveCode m = make_move_code(9, 9, COLOUR_X);
  SearchFrame* f = enter(calm, m, 4);
  if (RENJU_BUILD) {
    EXPECT_EQ(quiesce_defence(board(), f, -100, -99, 0), 4 - SCORE_MATE);
  } else {
    EXPECT_EQ(quiesce_defence_pv(board(), f, -100, 100, 0), 4 - SCORE_MATE);
  }
  EXPECT_EQ(probe().key_check, 0u);
  leave();

  // O must block X's four: the block is the only reply; a hash move on an
  // occupied cell changes nothing.
  const Position four = from_rows(12, 12, {"", "", "", "..OXXX", "...O", "....O"}, COLOUR_O, true);
  const MoveCode x_four = make_move_code(6, 3, COLOUR_X);
  f = enter(four, x_four, 3);
  std::array<MoveCode, PV_CAPACITY> line{};
  f->pv = line.data();
  const int plain = quiesce_defence_pv(board(), f, -SCORE_INFINITE, SCORE_INFINITE, 0);
  EXPECT_EQ(f->pv[0] & 0xFFF, make_move_code(7, 3, COLOUR_O));
  leave();
  f = enter(four, x_four, 3);
  slot().save(board().current_ply->key, SCORE_NONE, 3, 0, hash_table.generation(), BOUND_NONE, 0);
  slot().move = static_cast<std::int32_t>(make_move_code(3, 3, COLOUR_O));
  EXPECT_EQ(quiesce_defence_pv(board(), f, -SCORE_INFINITE, SCORE_INFINITE, 0), plain);
  EXPECT_EQ(probe().move & 0xFFF, static_cast<std::int32_t>(make_move_code(7, 3, COLOUR_O)));
  EXPECT_EQ(probe().bound, BOUND_EXACT);
  leave();

  // A zero-window cut: a lower bound at depth 6 with the block as its move;
  // an entry of the key deeper than 9 keeps its value and takes the move.
  f = enter(four, x_four, 3);
  const int cut = quiesce_defence(board(), f, -30001, -30000, 0);
  EXPECT_GE(cut, -30000);
  EXPECT_EQ(probe().bound, BOUND_LOWER);
  EXPECT_EQ(probe().depth, 6);
  EXPECT_EQ(probe().value, cut);
  EXPECT_EQ(probe().move & 0xFFF, static_cast<std::int32_t>(make_move_code(7, 3, COLOUR_O)));
  leave();
  f = enter(four, x_four, 3);
  slot().save(board().current_ply->key, 55, 3, SCORE_NONE, hash_table.generation(), BOUND_UPPER, 10);
  EXPECT_EQ(quiesce_defence(board(), f, -30001, -30000, 0), cut);
  EXPECT_EQ(probe().value, 55);
  EXPECT_EQ(probe().depth, 10);
  EXPECT_EQ(probe().move & 0xFFF, static_cast<std::int32_t>(make_move_code(7, 3, COLOUR_O)));
  leave();
}

}  // namespace
}  // namespace varnix
