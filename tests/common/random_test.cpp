#include "common/random.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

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

TEST(SeedRandom, TakesOneDrawThenTheClockDrivenSteps) {
  // The clock may tick during the call: accept the step count of either second.
  const auto before = static_cast<std::uint32_t>(platform::calendar_seconds());
  random_state() = RANDOM_INITIAL_STATE;
  seed_random();
  const RandomState seeded = random_state();
  const auto after = static_cast<std::uint32_t>(platform::calendar_seconds());

  bool matched = false;
  for (std::uint32_t seconds : {before, after}) {
    Reference reference;
    std::uint32_t steps = seed_step_count(reference.next(), seconds);
    for (std::uint32_t i = 0; i < steps; ++i) reference.next();
    matched = matched || (reference.w == seeded.w && reference.x == seeded.x && reference.y == seeded.y &&
                          reference.z == seeded.z);
  }
  EXPECT_TRUE(matched);
}

}  // namespace
}  // namespace varnix
