// Positional weights. A cell weighs more the more six-cell stretches through
// it and its neighbourhood fit on the board; the weights are centred on their
// mean so that an average cell adds nothing to the positional score.
#pragma once

#include <cstdint>
#include <span>

#include "engine/board/lines.h"

namespace varnix {

// Fills `weights` by cell index for a board of the given size; cells off the
// board get 0.
void compute_cell_weights(std::uint32_t width, std::uint32_t height,
                          std::span<std::int32_t, CELL_INDEX_RANGE> weights);

}  // namespace varnix
