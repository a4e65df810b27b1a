/*
 * Weights come from two passes: each board cell first gets the number of six-cell stretches
 * through it that fit, then its weight is four times the sum of those counts over its 7 x 7
 * neighbourhood clipped to the board, less the mean over board cells.
 */
#include "engine/board/cell_weights.h"

#include <algorithm>

#include "engine/board/move_code.h"

namespace varnix {

namespace {

bool on_board(int width, int height, int x, int y) {
  return x >= 0 && y >= 0 && x < width && y < height;
}

// The six-cell stretches (offsets -4..+1 and -1..+4 in each direction) of a
// cell that fit on the board: 0 to 8.
int stretch_count(int width, int height, int x, int y) {
  int count = 0;
  for (int d = 0; d < DIRECTION_COUNT; ++d) {
    const int dx = DIRECTION_DX[d];
    const int dy = DIRECTION_DY[d];
    // Only a stretch's two end cells are tested, since the cells between lie on the straight
    // segment joining them and so fit as well.
    if (on_board(width, height, x - 4 * dx, y - 4 * dy) && on_board(width, height, x + dx, y + dy))
      ++count;
    if (on_board(width, height, x - dx, y - dy) && on_board(width, height, x + 4 * dx, y + 4 * dy))
      ++count;
  }
  return count;
}

}  // namespace

void compute_cell_weights(std::uint32_t width, std::uint32_t height,
                          std::span<std::int32_t, CELL_INDEX_RANGE> weights) {
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  int stretches[MAX_BOARD_SIZE][MAX_BOARD_SIZE];
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) stretches[x][y] = stretch_count(w, h, x, y);

  // Zeroing first leaves off-board indices at 0, because the mean is later taken off board cells
  // only.
  std::fill(weights.begin(), weights.end(), 0);
  std::int64_t total = 0;
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) {
      int sum = 0;
      // Clipping at the edges makes a corner cell sum only a 4 x 4 block.
      for (int nx = std::max(0, x - 3); nx <= std::min(x + 3, w - 1); ++nx)
        for (int ny = std::max(0, y - 3); ny <= std::min(y + 3, h - 1); ++ny) sum += stretches[nx][ny];
      weights[cell_index(x, y)] = 4 * sum;
      total += 4 * sum;
    }
  }
  // Integer division truncates, so the centred weights sum to the leftover remainder rather than
  // exactly zero.
  const auto mean = static_cast<std::int32_t>(total / (w * h));
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) weights[cell_index(x, y)] -= mean;
}

}  // namespace varnix
