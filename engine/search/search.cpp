#include "engine/search/search.h"

#include <algorithm>
#include <cmath>

namespace varnix {

std::int32_t REDUCTION_TABLE[NODE_KINDS][2][REDUCTION_DEPTHS][REDUCTION_MOVES];
std::int32_t PRUNE_MOVE_COUNTS[2][PRUNE_DEPTHS];

void init_search_tables(int caution) {
  const double divisor = reduction_divisor(caution);
  for (int d = 1; d < REDUCTION_DEPTHS; ++d) {
    REDUCTION_TABLE[0][0][d][1] = 1;
    REDUCTION_TABLE[0][1][d][1] = 0;
    REDUCTION_TABLE[1][0][d][1] = 0;
    REDUCTION_TABLE[1][1][d][1] = 0;
    for (int m = 2; m < REDUCTION_MOVES; ++m) {
      // std::lround takes halves away from zero.
      const auto r = static_cast<std::int32_t>(std::lround(std::log(d) * std::log(m) / divisor));
      REDUCTION_TABLE[0][0][d][m] = r + 1;
      REDUCTION_TABLE[0][1][d][m] = r;
      REDUCTION_TABLE[1][0][d][m] = std::max(r - 2, 0);
      REDUCTION_TABLE[1][1][d][m] = std::max(r - 2, 0);
    }
  }
  for (int i = 0; i < 2; ++i)
    for (int d = 0; d < PRUNE_DEPTHS; ++d) PRUNE_MOVE_COUNTS[i][d] = PRUNE_MOVE_COUNT_VALUES[i][d];
}

}  // namespace varnix
