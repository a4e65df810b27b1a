/*
 * Keeps the one xorshift128 state in a function-local static and steps it. seed_random mixes one
 * draw with the squared clock seconds to skip up to 65535 further steps.
 */
#include "common/random.h"

#include "platform/clock.h"

namespace varnix {

RandomState& random_state() {
  static RandomState state = RANDOM_INITIAL_STATE;
  return state;
}

std::uint32_t xorshift_next() {
  RandomState& s = random_state();
  std::uint32_t t = s.x ^ (s.x << 11);
  s.x = s.y;
  s.y = s.z;
  s.z = s.w;
  s.w = s.w ^ (s.w >> 19) ^ t ^ (t >> 8);
  return s.w;
}

void seed_random() {
  std::uint32_t v = xorshift_next();
  auto seconds = static_cast<std::uint32_t>(platform::calendar_seconds());
  for (std::uint32_t n = seed_step_count(v, seconds); n > 0; --n) xorshift_next();
}

}  // namespace varnix
