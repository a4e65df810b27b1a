// Shared by the board tests: a seeded generator that names the same
// positions on every machine, and the colour exchange.
#pragma once

#include <cstdint>

#include "engine/board/board_ptr.h"

namespace varnix {

// SplitMix64.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  bool percent(std::uint32_t p) { return below(100) < p; }

 private:
  std::uint64_t state_;
};

// X for O and O for X; a blocked cell stays blocked.
inline MoveCode other_colour(MoveCode colour) {
  return colour == COLOUR_X ? COLOUR_O : colour == COLOUR_O ? COLOUR_X : colour;
}

}  // namespace varnix
