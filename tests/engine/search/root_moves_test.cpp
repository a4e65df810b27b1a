#include "engine/search/root_moves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/board/board_ptr.h"
#include "engine/board/build_params.h"
#include "engine/board/pattern_tables.h"
#include "engine/board/placement.h"
#include "engine/board/verdicts.h"
#include "engine/frontend/session.h"
#include "engine/search/hash_table.h"
#include "engine/search/search.h"
#include "engine/search/search_threads.h"
#include "engine/board/board_fixtures.h"
#include "engine/board/forced_lines_oracle.h"
#include "engine/search/search_fixture.h"

namespace varnix {
namespace {

namespace oracle = renju_oracle;
using search_testing::plain_position;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int SAMPLE_SCALE = 6;
#else
constexpr int SAMPLE_SCALE = 1;
#endif

constexpr MoveCode IDENTITY = CELL_MASK | COLOUR_MASK;

// Rows of text, row y holding the cells (0, y), (1, y), ...: 'X', 'O' and
// '#' (blocked) made row by row; the rule binds `bound`.
void set_up(Board& board, std::uint32_t width, std::uint32_t height, std::initializer_list<const char*> rows,
            bool x_to_move, MoveCode bound = COLOUR_X) {
  init_board(board, width, height);
  select_table_pair(board, bound);
  std::uint32_t y = 0;
  for (const char* row : rows) {
    for (std::uint32_t x = 0; row[x] != '\0'; ++x) {
      if (row[x] == 'X') make_move(board, make_move_code(x, y, COLOUR_X));
      if (row[x] == 'O') make_move(board, make_move_code(x, y, COLOUR_O));
      if (row[x] == '#') make_move(board, make_move_code(x, y, CELL_BLOCKED));
    }
    ++y;
  }
  board.side_to_move = x_to_move ? 1 : 0;
}

std::vector<MoveCode> root_list(const Board& board) {
  auto out = std::make_unique<RootCandidates>();
  generate_root_moves(*out, board);
  std::vector<MoveCode> moves;
  for (const ScoredMove& m : *out) moves.push_back(m.move & IDENTITY);
  return moves;
}

std::vector<MoveCode> first_moves(const std::vector<RootMove>& list) {
  std::vector<MoveCode> moves;
  for (const RootMove& m : list) moves.push_back(m.pv.front() & IDENTITY);
  return moves;
}

// The cells of a position as the test sees them: what stands where, and
// whose turn it is.
struct Snapshot {
  std::vector<MoveCode> cells;
  std::uint64_t stones, key;
  std::uint8_t side;
  bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot(const Board& board) {
  Snapshot s{{}, board.stone_count, board.current_ply->key, board.side_to_move};
  for (std::uint32_t x = 0; x < board.width; ++x)
    for (std::uint32_t y = 0; y < board.height; ++y) s.cells.push_back(board.cell_contents[cell_index(x, y)]);
  return s;
}

class RootMoves : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_pattern_tables(); }
  void SetUp() override { board = make_board(15, 15); }
  BoardPtr board;
};

TEST_F(RootMoves, EmptyBoardsGiveTheCentreCell) {
  const struct {
    std::uint32_t width, height, x, y;
  } cases[] = {{20, 20, 10, 10}, {15, 15, 7, 7}, {20, 15, 10, 7}, {15, 20, 7, 10}, {5, 5, 2, 2}};
  for (const auto& c : cases) {
    for (bool x_to_move : {true, false}) {
      set_up(*board, c.width, c.height, {}, x_to_move);
      const MoveCode colour = x_to_move ? COLOUR_X : COLOUR_O;
      EXPECT_EQ(root_list(*board), std::vector<MoveCode>{make_move_code(c.x, c.y, colour)}) << c.width << "x" << c.height;
    }
  }
}

TEST_F(RootMoves, AFiveOnTheBoardLeavesNothingToPlay) {
  for (bool x_to_move : {true, false}) {
    set_up(*board, 15, 15, {"", "", "", "", "", "", "", "   XXXXX", "   OOOO", "      O"}, x_to_move);
    EXPECT_TRUE(root_list(*board).empty());
    // No block list: no fallback either.
    const Snapshot before = snapshot(*board);
    EXPECT_TRUE(collect_root_moves(*board, *board, SearchLimits{}, nullptr).empty());
    EXPECT_EQ(snapshot(*board), before);
  }
}

// Random positions: every listed cell is an empty cell of the board, listed
// once, with the mover's colour; a bound mover never gets a forbidden point;
// the list of the mirrored position is the mirror of the list.
TEST_F(RootMoves, RandomPositionsGiveLegalDistinctCellsAndMirrorImages) {
  Random random(1301);
  auto mirrored = make_board(15, 15);
  for (int round = 0; round < 300 / SAMPLE_SCALE; ++round) {
    const MoveCode bound = random.percent(50) ? COLOUR_X : COLOUR_O;
    const int stones = 1 + static_cast<int>(random.below(round % 3 == 0 ? 120 : 40));
    init_board(*board, 15, 15);
    init_board(*mirrored, 15, 15);
    select_table_pair(*board, bound);
    select_table_pair(*mirrored, bound);
    for (int i = 0; i < stones; ++i) {
      const std::uint32_t x = random.below(15), y = random.below(15);
      if (board->cell_contents[cell_index(x, y)] != 0) continue;
      const MoveCode colour = i % 2 == 0 ? COLOUR_X : COLOUR_O;
      make_move(*board, make_move_code(x, y, colour));
      make_move(*mirrored, make_move_code(14 - x, y, colour));
    }
    const bool x_to_move = random.percent(50);
    board->side_to_move = mirrored->side_to_move = x_to_move ? 1 : 0;
    const MoveCode colour = x_to_move ? COLOUR_X : COLOUR_O;

    const std::vector<MoveCode> moves = root_list(*board);
    std::set<std::uint32_t> cells;
    oracle::Position plain = plain_position(*board);
    const int mover = x_to_move ? oracle::STONE_X : oracle::STONE_O;
    for (MoveCode m : moves) {
      ASSERT_LT(move_x(m), 15u);
      ASSERT_LT(move_y(m), 15u);
      EXPECT_EQ(board->cell_contents[move_cell(m)], 0u);
      EXPECT_EQ(move_colour(m), colour);
      EXPECT_TRUE(cells.insert(move_cell(m)).second) << "repeated cell " << m;
      if (RENJU_BUILD && bound == colour) {
        EXPECT_FALSE(oracle::is_forbidden(plain, static_cast<int>(move_x(m)), static_cast<int>(move_y(m)), mover))
            << move_x(m) << "," << move_y(m);
      }
    }
    std::set<std::uint32_t> mirrored_cells;
    for (MoveCode m : root_list(*mirrored)) mirrored_cells.insert(cell_index(14 - move_x(m), move_y(m)));
    EXPECT_EQ(mirrored_cells, cells) << "round " << round;
  }
}

TEST_F(RootMoves, FallbackListsTheOtherCandidateCellsWhenAllAreBlocked) {
  // X to move and bound must stop O's four at (7,10); (7,7) would make two
  // open threes, forbidden in renju. With the block excluded, every move
  // loses, so the filter keeps the whole fallback list.
  set_up(*board, 15, 15, {"", "", "", "", "", "       X", "       X", "     XX", "", "", "  XOOOO"}, true);
  const std::vector<MoveCode> generated = root_list(*board);
  ASSERT_FALSE(generated.empty());
  SearchLimits limits;
  for (MoveCode m : generated) limits.excluded_cells.push_back(move_cell(m));
  const Snapshot before = snapshot(*board);
  const std::vector<RootMove> fallback = collect_root_moves(*board, *board, limits, nullptr);
  EXPECT_EQ(snapshot(*board), before);

  // Expected: every empty candidate cell in row order, not excluded, and
  // for the bound mover not forbidden.
  const oracle::Position plain = plain_position(*board);
  std::vector<MoveCode> expected;
  for (std::uint32_t x = 0; x < 15; ++x)
    for (std::uint32_t y = 0; y < 15; ++y) {
      const std::uint32_t cell = cell_index(x, y);
      if (!is_candidate(board->current_ply->candidates, x, y) || board->cell_contents[cell] != 0) continue;
      if (std::count(limits.excluded_cells.begin(), limits.excluded_cells.end(), cell) != 0) continue;
      auto p = plain;
      if (RENJU_BUILD && oracle::is_forbidden(p, static_cast<int>(x), static_cast<int>(y), oracle::STONE_X)) continue;
      expected.push_back(cell | COLOUR_X);
    }
  ASSERT_GT(expected.size(), 20u);
  const std::vector<MoveCode> kept = first_moves(fallback);
  EXPECT_EQ(kept, expected);
  // The forbidden point is offered only in freestyle.
  EXPECT_EQ(std::find(kept.begin(), kept.end(), make_move_code(7, 7, COLOUR_X)) != kept.end(), !RENJU_BUILD);
}

// The blocked centre of an empty board leaves the cell next to it, the
// nearest with the smaller x.
TEST_F(RootMoves, BlockedCentreOfAnEmptyBoardGivesTheNearestCell) {
  for (std::uint32_t width : {15u, 20u}) {
    set_up(*board, width, 15, {}, true);
    SearchLimits limits;
    limits.excluded_cells = {cell_index(width / 2, 7)};
    EXPECT_EQ(first_moves(collect_root_moves(*board, *board, limits, nullptr)),
              std::vector<MoveCode>{make_move_code(width / 2 - 1, 7, COLOUR_X)});
    limits.excluded_cells = {cell_index(0, 0)};
    EXPECT_EQ(first_moves(collect_root_moves(*board, *board, limits, nullptr)),
              std::vector<MoveCode>{make_move_code(width / 2, 7, COLOUR_X)});
  }
}

// The order of the last resort, against the obvious reading of "nearest":
// every allowed cell at a smaller squared distance, or at the same distance
// with a smaller (x, y), would have been taken instead.
TEST(NearestCentreCell, TableOfBoards) {
  using Cells = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  enum Listed { REFUSED, ONLY_ALLOWED };
  const struct {
    const char* name;
    std::uint32_t width, height;
    Listed listed;
    Cells cells;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> expected;
  } cases[] = {
      {"free 15x15: the centre", 15, 15, REFUSED, {}, std::pair{7u, 7u}},
      {"free 20x20: the centre", 20, 20, REFUSED, {}, std::pair{10u, 10u}},
      {"20 wide, 15 high", 20, 15, REFUSED, {}, std::pair{10u, 7u}},
      {"centre refused: smaller x first", 15, 15, REFUSED, {{7, 7}}, std::pair{6u, 7u}},
      {"centre and left refused: smaller y next", 15, 15, REFUSED, {{7, 7}, {6, 7}}, std::pair{7u, 6u}},
      {"cross refused: the diagonal before distance 2", 15, 15, REFUSED,
       {{7, 7}, {6, 7}, {7, 6}, {7, 8}, {8, 7}}, std::pair{6u, 6u}},
      {"3x3 refused: distance 4", 15, 15, REFUSED,
       {{6, 6}, {6, 7}, {6, 8}, {7, 6}, {7, 7}, {7, 8}, {8, 6}, {8, 7}, {8, 8}}, std::pair{5u, 7u}},
      {"only a corner allowed", 5, 5, ONLY_ALLOWED, {{4, 4}}, std::pair{4u, 4u}},
      {"two corners at one distance: smaller x", 5, 5, ONLY_ALLOWED, {{4, 0}, {0, 4}}, std::pair{0u, 4u}},
      {"nothing allowed", 5, 5, ONLY_ALLOWED, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto allowed = [&c](std::uint32_t x, std::uint32_t y) {
      const bool listed = std::find(c.cells.begin(), c.cells.end(), std::pair{x, y}) != c.cells.end();
      return c.listed == ONLY_ALLOWED ? listed : !listed;
    };
    const std::optional<std::uint32_t> cell = nearest_centre_cell(c.width, c.height, allowed);
    if (c.expected) {
      EXPECT_EQ(cell, std::optional<std::uint32_t>(cell_index(c.expected->first, c.expected->second)));
    } else {
      EXPECT_FALSE(cell.has_value());
    }
    // The brute-force reading over every allowed cell.
    std::optional<std::tuple<std::int64_t, std::uint32_t, std::uint32_t>> best;
    for (std::uint32_t x = 0; x < c.width; ++x)
      for (std::uint32_t y = 0; y < c.height; ++y) {
        if (!allowed(x, y)) continue;
        const std::int64_t dx = std::int64_t{x} - c.width / 2, dy = std::int64_t{y} - c.height / 2;
        const std::tuple<std::int64_t, std::uint32_t, std::uint32_t> key{dx * dx + dy * dy, x, y};
        if (!best || key < *best) best = key;
      }
    EXPECT_EQ(cell.has_value(), best.has_value());
    if (cell && best) {
      EXPECT_EQ(*cell, cell_index(std::get<1>(*best), std::get<2>(*best)));
    }
  }
}

// The move of last resort on real boards: a legal cell of the mover while
// one exists, none once the game is over or nothing is left.
TEST_F(RootMoves, LastResortMoveIsTheMoversNearestLegalCell) {
  // X's stones make (7,7) a double three: forbidden for X in renju.
  const std::initializer_list<const char*> double_three = {"O", "", "", "", "", "       X", "       X", "     XX"};
  const struct {
    const char* name;
    std::uint32_t width;
    std::initializer_list<const char*> rows;
    bool x_to_move;
    std::vector<std::uint32_t> excluded;
    MoveCode expected;
  } cases[] = {
      {"empty board, centre excluded", 15, {}, true, {cell_index(7, 7)}, make_move_code(6, 7, COLOUR_X)},
      {"O to move takes O's colour", 15, {}, false, {}, make_move_code(7, 7, COLOUR_O)},
      {"the bound mover's forbidden point is passed over", 15, double_three, true, {},
       RENJU_BUILD ? make_move_code(7, 8, COLOUR_X) : make_move_code(7, 7, COLOUR_X)},
      {"the free mover may take it", 15, double_three, false, {}, make_move_code(7, 7, COLOUR_O)},
      {"a five on the board: the game is over", 15, {"", "", "", "", "", "", "", "   XXXXX", "   OOOO"}, false, {},
       MOVE_NONE},
      {"one empty cell left", 5, {"#####", "#####", "##.##", "#####", "#####"}, true, {}, make_move_code(2, 2, COLOUR_X)},
      {"the last empty cell excluded", 5, {"#####", "#####", "##.##", "#####", "#####"}, true, {cell_index(2, 2)},
       MOVE_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_up(*board, c.width, c.width, c.rows, c.x_to_move);
    retype_bound_colour(*board);
    EXPECT_EQ(last_resort_move(*board, c.excluded), c.expected);
  }
}

TEST_F(RootMoves, SearchMovesMatchOnCellAndColour) {
  set_up(*board, 15, 15, {}, true);
  const MoveCode centre = make_move_code(7, 7, 0);
  const struct {
    std::vector<MoveCode> search_moves;
    std::vector<MoveCode> expected;
  } cases[] = {
      {{centre | COLOUR_O}, {}},
      {{centre | COLOUR_X}, {centre | COLOUR_X}},
      {{centre | COLOUR_X | 0x5000}, {centre | COLOUR_X}},  // bits above the colour do not count
      {{make_move_code(3, 3, COLOUR_X), centre | COLOUR_O}, {}},
      {{}, {centre | COLOUR_X}},
  };
  for (const auto& c : cases) {
    SearchLimits limits;
    limits.search_moves = c.search_moves;
    EXPECT_EQ(first_moves(collect_root_moves(*board, *board, limits, nullptr)), c.expected);
  }
}

// The board's symmetric images of a cell (square board).
std::set<std::uint32_t> images(std::uint32_t x, std::uint32_t y, std::uint32_t n) {
  std::set<std::uint32_t> out;
  for (int s = 0; s < 8; ++s) {
    std::uint32_t tx = x, ty = y;
    if (s & 1) tx = n - 1 - tx;
    if (s & 2) ty = n - 1 - ty;
    if (s & 4) std::swap(tx, ty);
    out.insert(cell_index(tx, ty));
  }
  return out;
}

TEST_F(RootMoves, MirrorImagesAreMarkedAndDropped) {
  // One stone in the centre: the moves next to it fall into classes of
  // images, and only the first of each class stays.
  set_up(*board, 15, 15, {"", "", "", "", "", "", "", "       X"}, false);
  std::vector<RootMove> list;
  for (std::uint32_t x = 5; x <= 9; ++x)
    for (std::uint32_t y = 5; y <= 9; ++y)
      if (x != 7 || y != 7) emplace_root_move(list, make_move_code(x, y, COLOUR_O));
  const Snapshot before = snapshot(*board);
  filter_root_moves(*board, list, nullptr);
  EXPECT_EQ(snapshot(*board), before);

  std::set<std::uint32_t> covered;
  for (const RootMove& m : list) {
    const std::uint32_t cell = move_cell(m.pv.front());
    EXPECT_EQ(covered.count(cell), 0u) << "an image of an earlier move stayed: " << cell;
    const auto own = images(move_x(cell), move_y(cell), 15);
    covered.insert(own.begin(), own.end());
    EXPECT_EQ(m.duplicate, 0);
    EXPECT_EQ(m.score, 0);
  }
  // Five classes: (5,5) (5,6) (5,7) (6,6) (6,7).
  EXPECT_EQ(first_moves(list), (std::vector<MoveCode>{make_move_code(5, 5, COLOUR_O), make_move_code(5, 6, COLOUR_O),
                                                      make_move_code(5, 7, COLOUR_O), make_move_code(6, 6, COLOUR_O),
                                                      make_move_code(6, 7, COLOUR_O)}));
}

TEST_F(RootMoves, WhenEveryMoveLosesDuplicatesStay) {
  // X has an open four on row 7 and O is to move: every O move loses. Rows
  // 3 and 11 are images under the vertical flip.
  set_up(*board, 15, 15, {"", "", "", "", "", "", "", "     XXXX", "", "", "", "", "", "", ""}, false);
  std::vector<RootMove> list;
  for (MoveCode m : {make_move_code(7, 3, COLOUR_O), make_move_code(7, 11, COLOUR_O), make_move_code(4, 7, COLOUR_O)})
    emplace_root_move(list, m);
  filter_root_moves(*board, list, nullptr);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].duplicate, 0);
  EXPECT_EQ(list[1].duplicate, 1);
  EXPECT_EQ(list[1].score, ROOT_SCORE_NONE);  // a duplicate is not scored
  EXPECT_LT(list[0].score, -31000);
  EXPECT_LT(list[2].score, -31000);
}

TEST_F(RootMoves, AProvenWinKeepsOnlyTheBestMoves) {
  // X to move with an open three on row 7: either end makes an open four.
  set_up(*board, 15, 15, {"", "", "", "", "O", "", "", "     XXX", "", "", "O", "", "", "", ""}, true);
  std::vector<RootMove> list;
  emplace_root_move(list, make_move_code(10, 3, COLOUR_X));
  for (MoveCode m : root_list(*board)) emplace_root_move(list, m);
  emplace_root_move(list, make_move_code(6, 8, COLOUR_X));
  filter_root_moves(*board, list, nullptr);

  const std::vector<MoveCode> kept = first_moves(list);
  EXPECT_NE(std::find(kept.begin(), kept.end(), make_move_code(4, 7, COLOUR_X)), kept.end());
  EXPECT_NE(std::find(kept.begin(), kept.end(), make_move_code(8, 7, COLOUR_X)), kept.end());
  EXPECT_EQ(std::find(kept.begin(), kept.end(), make_move_code(10, 3, COLOUR_X)), kept.end());
  EXPECT_EQ(std::find(kept.begin(), kept.end(), make_move_code(6, 8, COLOUR_X)), kept.end());
  for (const RootMove& m : list) {
    EXPECT_EQ(m.score, list.front().score);
    EXPECT_GT(m.score, 31000);
    // Independent proof: after the move O loses within 32001 - score plies.
    make_move(*board, m.pv.front() & IDENTITY);
    forced_lines::ForcedLineSearch search(plain_position(*board), RENJU_BUILD ? oracle::STONE_X : oracle::EMPTY,
                                          2'000'000);
    EXPECT_EQ(search.check(oracle::STONE_O, m.score - 32001), forced_lines::Outcome::CONFIRMED)
        << move_x(m.pv.front()) << "," << move_y(m.pv.front());
    unmake_move(*board, m.pv.front() & IDENTITY);
  }
}

TEST_F(RootMoves, DecidedRootSkipsTheFilter) {
  set_up(*board, 15, 15, {"", "", "", "", "O", "", "", "     XXX", "", "", "O", "", "", "", ""}, true);
  ASSERT_NE(threat_verdict(*board), 0);
  const std::vector<MoveCode> generated = root_list(*board);
  const std::vector<RootMove> list = collect_root_moves(*board, *board, SearchLimits{}, nullptr);
  EXPECT_EQ(first_moves(list), generated);
  for (const RootMove& m : list) {
    EXPECT_EQ(m.score, ROOT_SCORE_NONE);
    EXPECT_EQ(m.duplicate, 0);
  }
}

TEST(RootMove, NewMoveHoldsOnlyItself) {
  std::vector<RootMove> list;
  emplace_root_move(list, 0x12345);
  emplace_root_move(list, 7);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].pv, std::vector<MoveCode>{0x12345});
  EXPECT_EQ(list[0].score, -32001);
  EXPECT_EQ(list[0].previous_score, -32001);
  EXPECT_EQ(list[0].last_value, -32001);
  EXPECT_EQ(list[0].duplicate, 0);
  EXPECT_EQ(list[1].pv, std::vector<MoveCode>{7});
}

// start_search on the real pool. Positions with a five on the board give an
// empty root list, so the search ends at once; the fallback list of a
// blocked board is searched, which needs the tables.
class StartSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_pattern_tables();
    resize_hash_table(std::uint64_t{1} << 20);
    init_search_tables(CAUTION_FACTOR_DEFAULT);
    set_thread_count(1, 1);
  }
  static void TearDownTestSuite() { clear_search_pool(); }
  void TearDown() override {
    wait_for_search_finished();
    stop_flag.exchange(false);
  }
};

TEST_F(StartSearch, HandsTheWorkerACopyAndEndsTheBusyState) {
  auto game = make_board(15, 12);
  set_up(*game, 15, 12, {"", "", "   XXXXX", "   OOOO", "", "", "", "", "", "", "", "       O"}, false);
  game->gui_mode = 1;
  const Snapshot before = snapshot(*game);
  LeadSearchThread& lead = lead_search_thread();
  lead.pv_index = 3;
  lead.sel_depth = 9;
  lead.root_depth = 8;
  lead.completed_depth = 7;
  GameSession session;
  session.board = make_board(15, 12);  // the sink's game board, which think plays on
  stop_flag.exchange(true);

  SearchLimits limits;
  limits.excluded_cells = {5, 6};
  limits.depth = 4;
  limits.cells = 180;
  start_search(*game, limits, &session, false);
  // The busy state holds from the start on; the worker ends it.
  wait_for_search_finished();
  EXPECT_EQ(session.search_running.load(), 0);
  EXPECT_EQ(snapshot(*game), before);

  EXPECT_EQ(lead.sink, &session);
  EXPECT_EQ(lead.report, 0);
  // The stale depths (root 8, completed 7) were reset before the search:
  // it ran its one line from depth 1 up to its limit.
  EXPECT_EQ(lead.pv_index, 1u);
  EXPECT_EQ(lead.completed_depth, 4);
  EXPECT_EQ(lead.root_depth, 5);
  EXPECT_EQ(search_limits.excluded_cells, limits.excluded_cells);
  EXPECT_EQ(search_limits.depth, 4);
  // The worker's board was remade at the game's size and holds its position.
  const Board& copy = *lead.board;
  EXPECT_EQ(copy.width, 15u);
  EXPECT_EQ(copy.height, 12u);
  EXPECT_EQ(copy.owner, &lead);
  EXPECT_EQ(copy.gui_mode, 1);
  Snapshot copied = snapshot(copy);
  copied.key = before.key;  // the copy's key takes the side to move in
  // The engine places this search's move as its own: its colour moves.
  EXPECT_EQ(copied.side, 1);
  copied.side = before.side;
  EXPECT_EQ(copied, before);
}

// A search whose move think places as the engine's stone (one with a sink)
// is for the engine's colour, whatever the game board's flag; a silent one
// searches the side the board names. The caller's board keeps its flag, and
// the copy's key is that of the same position with the searched side to move.
TEST_F(StartSearch, ASearchWithASinkIsForTheEnginesColour) {
  for (const bool with_sink : {true, false}) {
    for (const bool x_to_move : {true, false}) {
      SCOPED_TRACE(std::string(with_sink ? "sink" : "silent") + (x_to_move ? ", X to move" : ", O to move"));
      auto game = make_board(15, 15);
      set_up(*game, 15, 15, {"", "", "", "", "", "", "     O", "      XX", "       O"}, x_to_move);
      const Snapshot before = snapshot(*game);
      GameSession session;
      session.board = make_board(15, 15);
      SearchLimits limits;
      limits.depth = 1;
      limits.cells = 225;
      start_search(*game, limits, with_sink ? &session : nullptr, false);
      wait_for_search_finished();
      EXPECT_EQ(snapshot(*game), before);

      const bool x_searched = with_sink || x_to_move;
      const Board& copy = *lead_search_thread().board;
      EXPECT_EQ(copy.side_to_move, x_searched ? 1 : 0);
      auto reference = make_board(15, 15);
      game->side_to_move = x_searched ? 1 : 0;
      copy_board(*reference, *game, nullptr);
      EXPECT_EQ(copy.current_ply->key, reference->current_ply->key);
      for (const RootMove& root_move : lead_search_thread().root_moves)
        EXPECT_EQ(move_colour(root_move.pv.front()), x_searched ? COLOUR_X : COLOUR_O);
      // The move is the engine's stone on the sink's board.
      if (with_sink) {
        ASSERT_EQ(session.board->stone_count, 1u);
        EXPECT_EQ(move_colour(static_cast<MoveCode>(session.board->history[0])), COLOUR_X);
      }
    }
  }
}

// The usual case: the searched board is the session's own game board, on
// which think places the engine's stone; the flag the search start set for
// the engine is put back before the worker runs, and the stone then gives
// the opponent the move.
TEST_F(StartSearch, TheGameBoardsFlagFollowsTheEnginesStone) {
  for (const bool x_to_move : {true, false}) {
    SCOPED_TRACE(x_to_move ? "X to move" : "O to move");
    GameSession session;
    session.board = make_board(15, 15);
    set_up(*session.board, 15, 15, {"", "", "", "", "", "", "     O", "      XX", "       O"}, x_to_move);
    SearchLimits limits;
    limits.depth = 1;
    limits.cells = 225;
    start_search(*session.board, limits, &session, false);
    wait_for_search_finished();
    ASSERT_EQ(session.board->stone_count, 5u);
    EXPECT_EQ(move_colour(static_cast<MoveCode>(session.board->history[4])), COLOUR_X);
    EXPECT_EQ(session.board->side_to_move, 0);  // the opponent's turn after the engine's stone
  }
}

TEST_F(StartSearch, SilentSearchHasNoSinkAndReports) {
  auto game = make_board(15, 15);
  set_up(*game, 15, 15, {"", "", "   XXXXX", "   OOOO"}, false);
  GameSession session;
  start_search(*game, SearchLimits{}, nullptr, true);
  wait_for_search_finished();
  EXPECT_EQ(session.search_running.load(), 0);
  EXPECT_EQ(lead_search_thread().sink, nullptr);
  EXPECT_EQ(lead_search_thread().report, 1);
  EXPECT_EQ(lead_search_thread().poll_countdown, 1024);
}

TEST_F(StartSearch, TableSizedAtStartUpTakesItsPagesBeforeTheSearch) {
  // 2 MiB gives a 1 MiB table in both builds.
  ASSERT_EQ(size_hash_table_at_start_up(std::uint64_t{2} << 20, Residency::AT_FIRST_USE), 32768u);
  EXPECT_LT(hash_table.resident_bytes(), std::size_t{1} << 20);
  auto game = make_board(15, 15);
  set_up(*game, 15, 15, {"", "", "   XXXXX", "   OOOO"}, false);
  start_search(*game, SearchLimits{}, nullptr, true);
  wait_for_search_finished();
  hash_table.wait_for_pages();
  EXPECT_GE(hash_table.resident_bytes(), std::size_t{1} << 20);
  resize_hash_table(std::uint64_t{1} << 20);
}

}  // namespace
}  // namespace varnix
