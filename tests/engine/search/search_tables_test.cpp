// The pruning tables as pure functions of the caution factor: worked values,
// the unwritten edges, and a second fill that fully replaces the first.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/search/search.h"

namespace varnix {
namespace {

// One hand-worked row: the caution factor and the depth and move indices to look up, with the
// expected base reduction.
struct ReductionCase {
  int caution, depth, moves;
  int r;  // ln(depth) x ln(moves) / divisor, rounded, worked out by hand
};

// The cases run from caution 0 to 4. Each r is the base value: the test derives all four table
// kinds from it.
constexpr ReductionCase REDUCTION_CASES[] = {
    {0, 8, 8, 1},  {0, 63, 63, 4},  {0, 20, 30, 3}, {1, 63, 63, 5},  {2, 8, 8, 2},  {2, 63, 63, 7},
    {2, 2, 2, 0},  {2, 20, 30, 4},  {2, 4, 10, 1},  {3, 8, 8, 3},    {3, 63, 63, 11}, {4, 8, 8, 6},
    {4, 63, 63, 26}, {4, 2, 2, 1},  {4, 63, 2, 4},  {4, 4, 10, 5},
};

TEST(SearchTables, ReductionsFollowTheLogarithmRuleForEveryKind) {
  for (const ReductionCase& c : REDUCTION_CASES) {
    init_search_tables(c.caution);
    SCOPED_TRACE(testing::Message() << "caution " << c.caution << " d " << c.depth << " m " << c.moves);
    // With kind 0, the non-improving entry is one more than the improving one. With kind 1, both
    // entries take r minus 2, floored at zero.
    EXPECT_EQ(REDUCTION_TABLE[0][0][c.depth][c.moves], c.r + 1);
    EXPECT_EQ(REDUCTION_TABLE[0][1][c.depth][c.moves], c.r);
    EXPECT_EQ(REDUCTION_TABLE[1][0][c.depth][c.moves], std::max(c.r - 2, 0));
    EXPECT_EQ(REDUCTION_TABLE[1][1][c.depth][c.moves], std::max(c.r - 2, 0));
  }
  // The tables are global, so each test that refills them restores the default caution for the
  // tests after it.
  init_search_tables(CAUTION_FACTOR_DEFAULT);
}

TEST(SearchTables, DefaultCautionWorkedExamples) {
  init_search_tables(2);
  EXPECT_EQ(REDUCTION_TABLE[0][0][8][8], 3);
  EXPECT_EQ(REDUCTION_TABLE[0][1][8][8], 2);
  EXPECT_EQ(REDUCTION_TABLE[1][0][8][8], 0);
  EXPECT_EQ(REDUCTION_TABLE[1][1][8][8], 0);
  EXPECT_EQ(REDUCTION_TABLE[0][1][63][63], 7);
  // Worked at caution 2: ln 8 is about 2.079, squared about 4.32, divided by 2.32 about 1.86,
  // which rounds to 2. For 63,63: 17.17 / 2.32 is about 7.40, giving 7.
  EXPECT_DOUBLE_EQ(reduction_divisor(2), 2.32);
}

TEST(SearchTables, FirstMoveAndUnwrittenEdges) {
  for (int caution = 0; caution <= CAUTION_FACTOR_MAX; ++caution) {
    init_search_tables(caution);
    for (int d = 1; d < REDUCTION_DEPTHS; ++d) {
      // With one move ln(1) is 0, so r is 0 and only the kind-0 non-improving entry carries its
      // +1.
      EXPECT_EQ(REDUCTION_TABLE[0][0][d][1], 1);
      EXPECT_EQ(REDUCTION_TABLE[0][1][d][1], 0);
      EXPECT_EQ(REDUCTION_TABLE[1][0][d][1], 0);
      EXPECT_EQ(REDUCTION_TABLE[1][1][d][1], 0);
    }
    for (int kind = 0; kind < NODE_KINDS; ++kind)
      for (int improving = 0; improving < 2; ++improving)
        for (int i = 0; i < REDUCTION_DEPTHS; ++i) {
          // Row 0 and column 0 are never written and must stay zero for every caution.
          EXPECT_EQ(REDUCTION_TABLE[kind][improving][0][i], 0);
          EXPECT_EQ(REDUCTION_TABLE[kind][improving][i][0], 0);
        }
  }
  init_search_tables(CAUTION_FACTOR_DEFAULT);
}

TEST(SearchTables, ReductionsGrowWithDepthMovesAndCaution) {
  int previous_total = -1;
  for (int caution = 0; caution <= CAUTION_FACTOR_MAX; ++caution) {
    init_search_tables(caution);
    int total = 0;
    for (int d = 1; d < REDUCTION_DEPTHS; ++d)
      for (int m = 2; m < REDUCTION_MOVES; ++m) {
        total += REDUCTION_TABLE[0][1][d][m];
        if (d > 1) {
          EXPECT_GE(REDUCTION_TABLE[0][1][d][m], REDUCTION_TABLE[0][1][d - 1][m]);
        }
        if (m > 2) {
          EXPECT_GE(REDUCTION_TABLE[0][1][d][m], REDUCTION_TABLE[0][1][d][m - 1]);
        }
      }
    // The total must rise strictly from each caution level to the next.
    EXPECT_GT(total, previous_total) << "caution " << caution;
    previous_total = total;
  }
  init_search_tables(CAUTION_FACTOR_DEFAULT);
}

TEST(SearchTables, SecondFillReplacesTheFirstAndPruneCountsStayConstant) {
  init_search_tables(2);
  // This copies the whole table as 32-bit entries.
  std::vector<std::int32_t> first(&REDUCTION_TABLE[0][0][0][0], &REDUCTION_TABLE[0][0][0][0] + sizeof REDUCTION_TABLE / 4);
  init_search_tables(4);
  // Clobbering a prune count and filling at another caution first shows that a refill writes every
  // entry and ignores what was there before.
  PRUNE_MOVE_COUNTS[1][5] = 0;
  init_search_tables(2);
  std::vector<std::int32_t> again(&REDUCTION_TABLE[0][0][0][0], &REDUCTION_TABLE[0][0][0][0] + sizeof REDUCTION_TABLE / 4);
  EXPECT_EQ(first, again);
  // The prune counts come back with these values whatever the caution filled before.
  constexpr std::int32_t EXPECTED[2][PRUNE_DEPTHS] = {{0, 1, 2, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 15, 16, 18},
                                                      {1, 1, 3, 4, 6, 9, 11, 14, 17, 20, 23, 27, 30, 34, 38, 42}};
  for (int i = 0; i < 2; ++i)
    for (int d = 0; d < PRUNE_DEPTHS; ++d) EXPECT_EQ(PRUNE_MOVE_COUNTS[i][d], EXPECTED[i][d]);
}

}  // namespace
}  // namespace varnix
