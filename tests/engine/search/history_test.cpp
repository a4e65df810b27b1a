// History tables: the update rule as a table of cases and as a bound that
// random updates never leave, and what a reward writes where.
#include "engine/search/history.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "search_fixture.h"

namespace varnix {
namespace {

using namespace search_testing;

TEST(HistoryUpdate, RuleCases) {
  struct Case {
    int before, bonus, divisor, after;
  } cases[] = {
      {0, 4, 324, 128},           {0, -4, 324, -128},          {100, 9, 324, 100 + 288 - 2},
      {-100, 9, 324, -100 + 288 + 2}, {10368, 323, 324, 10368}, {-10368, -323, 324, -10368},
      {5000, 324, 324, 5000},     {5000, -324, 324, 5000},     {0, 323, 324, 10336},
      {29952, 289, 936, 29952},   {1000, -100, 936, 1000 - 3200 - 106}, {-7, 1, 936, 25},
  };
  for (const Case& c : cases) {
    std::int16_t entry = static_cast<std::int16_t>(c.before);
    update_history(entry, c.bonus, c.divisor);
    EXPECT_EQ(entry, c.after) << c.before << " with " << c.bonus << " / " << c.divisor;
  }
}

// Random bonuses within the limit never take an entry beyond 32 x D.
TEST(HistoryUpdate, EntriesStayWithinTheirBound) {
  Random random(99);
  for (int divisor : {324, 936}) {
    const int bound = 32 * divisor;
    std::int16_t entry = 0;
    int extreme = 0;
    for (int i = 0; i < 200000; ++i) {
      const int magnitude = static_cast<int>(random.below(18));
      const int bonus = (random.below(4) == 0 ? -1 : 1) * magnitude * magnitude;
      update_history(entry, i % 50000 < 25000 ? bonus : -bonus, divisor);
      ASSERT_LE(std::abs(entry), bound);
      extreme = std::max(extreme, std::abs(static_cast<int>(entry)));
    }
    EXPECT_GT(extreme, bound * 9 / 10);
  }
}

class HistoryRewards : public testing::Test {
 protected:
  void SetUp() override {
    driver_.load(from_rows(9, 9, {"", "", "", "...XO"}, COLOUR_X, true));
    f_ = stack_.root() + 8;
    for (int back = 1; back <= 7; ++back) (f_ - back)->cont_history = &worker().continuation_history[100 + back];
  }
  LeadSearchThread& worker() { return driver_.worker(); }
  std::int16_t row(int back, MoveCode m) { return (*(f_ - back)->cont_history)[m & 0x7FF]; }

  SearchDriver driver_;
  SearchStack stack_;
  SearchFrame* f_ = nullptr;
};

// A bonus of 324 leaves main history and the rows of f-1, f-2 and f-4 alone
// but still gives the row of f-6 half of it; f-3 and f-5 are never touched.
TEST_F(HistoryRewards, ContinuationRowsAndTheHalfBonusOfTheSixthFrameBack) {
  const MoveCode m = make_move_code(4, 4, COLOUR_X);
  reward_continuation(f_, m, 324);
  for (int back : {1, 2, 3, 4, 5}) EXPECT_EQ(row(back, m), 0) << back;
  EXPECT_EQ(row(6, m), 32 * 162);
  reward_continuation(f_, m, 9);
  EXPECT_EQ(row(1, m), 288);
  EXPECT_EQ(row(2, m), 288);
  EXPECT_EQ(row(4, m), 288);
  EXPECT_EQ(row(3, m), 0);
  EXPECT_EQ(row(6, m), 32 * 162 + 32 * 4 - 32 * 162 * 4 / 936);
  (f_ - 2)->cont_history = nullptr;  // after a pass
  reward_continuation(f_, m, 9);
  EXPECT_EQ(row(1, m), 288 + 288 - 288 * 9 / 936);
}

TEST_F(HistoryRewards, QuietMoveKillerCounterAndPenalties) {
  const MoveCode m = make_move_code(4, 4, COLOUR_X), q1 = make_move_code(5, 5, COLOUR_X);
  const MoveCode previous = make_move_code(3, 3, COLOUR_O);
  (f_ - 1)->current_move = previous;
  const MoveCode tried[] = {q1, MOVE_PASS};
  reward_quiet_move(driver_.board(), f_, m, tried, 2, 16);
  EXPECT_EQ(f_->killer, m);
  EXPECT_EQ(worker().counter_moves[previous & 0x7FF], m);
  EXPECT_EQ(worker().main_history[m & 0x7FF], 512);
  EXPECT_EQ(worker().main_history[q1 & 0x7FF], -512);
  EXPECT_EQ(worker().main_history[MOVE_PASS], -512);
  for (int back : {1, 2, 4}) {
    EXPECT_EQ(row(back, m), 512);
    EXPECT_EQ(row(back, q1), -512);
  }
  EXPECT_EQ(row(6, m), 256);
  EXPECT_EQ(row(6, q1), -256);
  EXPECT_EQ(row(1, MOVE_PASS), 0);  // the pass has no continuation entries

  // After a pass the previous move names no counter move; the killer is
  // replaced, and a pass itself is rewarded in main history only.
  (f_ - 1)->current_move = MOVE_PASS;
  reward_quiet_move(driver_.board(), f_, MOVE_PASS, nullptr, 0, 4);
  EXPECT_EQ(f_->killer, MOVE_PASS);
  EXPECT_EQ(worker().counter_moves[MOVE_PASS], 0u);
  EXPECT_EQ(worker().main_history[MOVE_PASS], -512 + 128 - (-512 * 4 / 324));
  EXPECT_EQ(row(1, MOVE_PASS), 0);
}

}  // namespace
}  // namespace varnix
