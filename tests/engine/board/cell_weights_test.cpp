/*
 * Checks compute_cell_weights against fixed values for a few board sizes, and against symmetry,
 * centring and zero-off-board rules for every size from MIN_BOARD_SIZE to MAX_BOARD_SIZE.
 */
#include "engine/board/cell_weights.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/board/move_code.h"

namespace varnix {
namespace {

using Weights = std::array<std::int32_t, CELL_INDEX_RANGE>;

Weights weights_for(std::uint32_t width, std::uint32_t height) {
  Weights weights;
  // The 12345 seed makes any entry that compute_cell_weights leaves unwritten show up, since the
  // tests expect off-board cells to hold 0.
  weights.fill(12345);
  compute_cell_weights(width, height, weights);
  return weights;
}

TEST(CellWeights, KnownCells) {
  struct Case {
    std::uint32_t width, height, x, y;
    std::int32_t weight;
  };
  // Centres score high and corners low. On 20 x 20 the centre (10,10) gets 630 and the corner
  // (0,0) -806, while on 15 x 15 the centre gets 806 and the corner -630.
  const Case cases[] = {
      {20, 20, 10, 10, 630}, {20, 20, 0, 0, -806}, {15, 15, 7, 7, 806},
      {15, 15, 10, 10, 338}, {15, 15, 0, 0, -630},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(weights_for(c.width, c.height)[cell_index(c.x, c.y)], c.weight)
        << c.width << "x" << c.height << " " << c.x << "," << c.y;
  }
}

TEST(CellWeights, SevenBySixColumns) {
  const Weights weights = weights_for(7, 6);
  // Both columns read the same from top and bottom, as the mirror checks below require.
  const std::vector<std::int32_t> column0 = {-63, -31, -23, -23, -31, -63};
  const std::vector<std::int32_t> column3 = {-11, 49, 65, 65, 49, -11};
  for (std::uint32_t y = 0; y < 6; ++y) {
    EXPECT_EQ(weights[cell_index(0, y)], column0[y]) << y;
    EXPECT_EQ(weights[cell_index(3, y)], column3[y]) << y;
  }
}

TEST(CellWeights, FiveByFiveIsFlat) {
  const Weights weights = weights_for(5, 5);
  // The loop covers the whole array, so both the on-board and the off-board cells of 5 x 5 must be
  // 0.
  for (std::int32_t weight : weights) EXPECT_EQ(weight, 0);
}

// Mirrors and (between w x h and h x w) transposition keep every weight; the
// weights sum to the remainder of the integer mean; cells off the board are 0.
TEST(CellWeights, SymmetricAndCentredForEverySize) {
  for (std::uint32_t width = MIN_BOARD_SIZE; width <= MAX_BOARD_SIZE; ++width) {
    for (std::uint32_t height = MIN_BOARD_SIZE; height <= MAX_BOARD_SIZE; ++height) {
      const Weights weights = weights_for(width, height);
      const Weights transposed = weights_for(height, width);
      std::int64_t sum = 0;
      for (std::uint32_t x = 0; x < LINE_CAPACITY; ++x) {
        for (std::uint32_t y = 0; y < 32; ++y) {
          const std::int32_t weight = weights[cell_index(x, y)];
          // Cells past the width or height, up to these loop bounds, must be 0 and not the seed,
          // and they stay out of the sum.
          if (x >= width || y >= height) {
            EXPECT_EQ(weight, 0);
            continue;
          }
          sum += weight;
          EXPECT_EQ(weight, weights[cell_index(width - 1 - x, y)]);
          EXPECT_EQ(weight, weights[cell_index(x, height - 1 - y)]);
          // Reading the h x w weights at (y, x) checks that swapping width and height swaps the
          // axes.
          EXPECT_EQ(weight, transposed[cell_index(y, x)]);
        }
      }
      EXPECT_GE(sum, 0) << width << "x" << height;
      EXPECT_LT(sum, static_cast<std::int64_t>(width * height)) << width << "x" << height;
    }
  }
}

}  // namespace
}  // namespace varnix
