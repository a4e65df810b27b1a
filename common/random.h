// Marsaglia's xorshift128, one state for the whole program, drawn from the
// engine's main thread only (so it has no lock).
#pragma once

#include <cstdint>

namespace varnix {

struct RandomState {
  std::uint32_t w, x, y, z;
};

inline constexpr RandomState RANDOM_INITIAL_STATE{88675123u, 123456789u, 362436069u, 521288629u};

std::uint32_t xorshift_next();
// Advances the state by a number of steps drawn from the clock.
void seed_random();
// The number of extra steps seed_random takes for a first draw v at time s.
constexpr std::uint32_t seed_step_count(std::uint32_t v, std::uint32_t seconds) {
  return (v ^ (seconds * seconds)) & 0xFFFFu;
}
RandomState& random_state();

}  // namespace varnix
