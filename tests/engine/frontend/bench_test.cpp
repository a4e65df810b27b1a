/*
 * Tests the bench command. They check that its summary line rounds nodes per second down, and that
 * VARNIX_BENCH_DEPTH only lowers the depth within 1 to 16. They also run it in a temporary
 * directory with one search thread, checking that it is repeatable, reports each position on
 * standard error, writes nothing to standard output and leaves a game board as it found it.
 */
#include "engine/frontend/bench.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/log.h"
#include "engine/board/placement.h"
#include "engine/frontend/bench_positions.h"
#include "engine/frontend/board_commands.h"
#include "engine/frontend/session.h"
#include "engine/search/hash_table.h"
#include "engine/search/search.h"
#include "engine/search/search_threads.h"

namespace varnix {
namespace {

// The rate is nodes times 1000 over milliseconds, rounded down. For example, 1000 nodes in 3 ms
// gives 333333.33, which becomes 333333. The last case needs 12345678901 times 1000, which still
// fits in 64 bits.
TEST(BenchSummary, NodesPerSecondRoundDown) {
  struct Case {
    BenchResult result;
    const char* text;
  };
  const Case cases[] = {
      {{1, 4}, "Time(ms) 4 Nodes 1 nps 250"},
      {{0, 1}, "Time(ms) 1 Nodes 0 nps 0"},
      {{1000, 3}, "Time(ms) 3 Nodes 1000 nps 333333"},
      {{12345678901ull, 1000}, "Time(ms) 1000 Nodes 12345678901 nps 12345678901"},
  };
  for (const Case& c : cases) EXPECT_EQ(bench_summary_text(c.result), c.text);
}

TEST(BenchDepth, EnvironmentLowersItWithinOneToSixteen) {
  struct Case {
    const char* value;  // nullptr: unset
    std::int32_t depth;
  };
  // Zero, 17, negative, non-numeric and trailing-text values all fall back to the default of 16.
  const Case cases[] = {{nullptr, 16}, {"4", 4}, {"1", 1}, {"16", 16}, {"0", 16},
                        {"17", 16}, {"-3", 16}, {"x", 16}, {"2 3", 16}};
  for (const Case& c : cases) {
    if (c.value == nullptr) ::unsetenv("VARNIX_BENCH_DEPTH");
    else ::setenv("VARNIX_BENCH_DEPTH", c.value, 1);
    EXPECT_EQ(bench_depth(), c.depth) << (c.value ? c.value : "unset");
  }
  ::unsetenv("VARNIX_BENCH_DEPTH");
}

class BenchRun : public ::testing::Test {
 protected:
  // The pattern, hash and search tables are built once for the whole suite, before any bench run.
  static void SetUpTestSuite() {
    init_pattern_tables();
    resize_hash_table(std::uint64_t{16} << 20);
    init_search_tables(CAUTION_FACTOR_DEFAULT);
  }
  // Each test runs in a fresh directory from mkdtemp, so anything written relative to the working
  // directory is removed afterwards.
  void SetUp() override {
    set_thread_count(1, 1);
    old_directory_ = std::filesystem::current_path();
    char pattern[] = "/tmp/varnix_bench_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    std::filesystem::current_path(directory_);
    log_init();
  }
  void TearDown() override {
    // Any search still running is awaited before its directory is removed.
    wait_for_search_finished();
    std::filesystem::current_path(old_directory_);
    std::filesystem::remove_all(directory_);
  }

  std::filesystem::path old_directory_;
  std::string directory_;
};

TEST_F(BenchRun, IsDeterministicSilentOnStandardOutputAndCountsEveryPosition) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Two runs at the same depth must count the same nodes. Progress goes to standard error only.
  const BenchResult first = run_bench_at_depth(3);
  const BenchResult second = run_bench_at_depth(3);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_GT(first.nodes, 0u);
  EXPECT_EQ(first.nodes, second.nodes);
  for (std::size_t i = 1; i <= BENCH_POSITION_COUNT; ++i) {
    // The total 39 is written out literally, so it must match BENCH_POSITION_COUNT.
    const std::string progress = "Position: " + std::to_string(i) + "/39\n";
    EXPECT_NE(err.find(progress), std::string::npos) << progress;
  }
  EXPECT_LT(err.find("Position: 1/39\n"), err.find("Position: 2/39\n"));
}

// A renju game with O bound; after BENCH the game board's pair is current
// again and the game goes on exactly as on a board that never saw it.
TEST_F(BenchRun, AsACommandLeavesTheGameBoardPlayable) {
  GameSession session;
  session.board = make_board(15, 15);
  select_table_pair(*session.board, COLOUR_O);
  BoardPtr reference = make_board(15, 15);
  select_table_pair(*reference, COLOUR_O);
  const std::pair<int, int> moves[] = {{7, 7}, {7, 8}, {8, 8}, {6, 6}, {8, 7}, {9, 9}, {6, 8}};
  for (std::size_t i = 0; i < std::size(moves); ++i) {
    const MoveCode colour = i % 2 == 0 ? COLOUR_O : COLOUR_X;
    if (colour == COLOUR_O) ASSERT_TRUE(play_opponent_move(session, moves[i].first, moves[i].second));
    else ASSERT_TRUE(play_own_move(session, moves[i].first, moves[i].second));
  }

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  handle_bench(session, 2);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Under a renju build, bench must leave table pair A current. Other builds compare the value
  // with itself.
  EXPECT_EQ(current_table_pair(), RENJU_BUILD ? TABLE_PAIR_A : current_table_pair());

  // A move played, taken back and replaced shows that the game board still works after bench.
  ASSERT_TRUE(play_own_move(session, 5, 9));
  ASSERT_TRUE(take_back_move(session, 5, 9, COLOUR_X, false));
  ASSERT_TRUE(play_own_move(session, 9, 6));
  for (const auto& [x, y] : moves) {
    // The reference plays O on even stone counts, matching the session's alternation that starts
    // with O.
    const MoveCode colour = reference->stone_count % 2 == 0 ? COLOUR_O : COLOUR_X;
    make_move(*reference, make_move_code(x, y, colour));
    retype_bound_colour(*reference);
  }
  make_move(*reference, make_move_code(9, 6, COLOUR_X));
  retype_bound_colour(*reference);

  const Board& game = *session.board;
  // Contents, types, key and per-side type counts together cover what a later search reads.
  EXPECT_EQ(game.cell_contents, reference->cell_contents);
  EXPECT_EQ(game.cell_types, reference->cell_types);
  EXPECT_EQ(game.current_ply->key, reference->current_ply->key);
  for (int side = 0; side < 2; ++side)
    for (std::size_t t = 0; t < CELL_TYPE_COUNT; ++t)
      EXPECT_EQ(game.current_ply->type_counts[side][t], reference->current_ply->type_counts[side][t]);
  game_session_destroy(session);
}

}  // namespace
}  // namespace varnix
