#include "common/random.h"

#include <gtest/gtest.h>

namespace varnix {
namespace {

// Plain reference of the published generator, written apart from ours.
struct Reference {
  unsigned x = 123456789, y = 362436069, z = 521288629, w = 88675123;
  unsigned next() {
    unsigned t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    return w = w ^ (w >> 19) ^ (t ^ (t >> 8));
  }
};

TEST(Xorshift, MatchesThePublishedGenerator) {
  random_state() = RANDOM_INITIAL_STATE;
  EXPECT_EQ(xorshift_next(), 3701687786u);
  random_state() = RANDOM_INITIAL_STATE;
  Reference reference;
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(xorshift_next(), reference.next()) << i;
}

TEST(SeedRandom, StepCountFromFirstDrawAndTime) {
  EXPECT_EQ(seed_step_count(0, 0), 0u);
  EXPECT_EQ(seed_step_count(0x12345678u, 0), 0x5678u);
  EXPECT_EQ(seed_step_count(0, 3), 9u);
  // The square is taken modulo 2^32 before the exclusive or.
  EXPECT_EQ(seed_step_count(0, 0x10000u), 0u);
  EXPECT_EQ(seed_step_count(0xFFFF, 0x100u), 0xFFFFu);
}

TEST(SeedRandom, AdvancesTheSharedState) {
  random_state() = RANDOM_INITIAL_STATE;
  seed_random();
  RandomState after = random_state();
  // At least the first draw was taken; the state left the initial values.
  EXPECT_NE(after.w, RANDOM_INITIAL_STATE.w);
}

}  // namespace
}  // namespace varnix
