#include "engine/search/deepening.h"

#include <cmath>

#include "engine/frontend/session.h"

namespace varnix {

double time_rule_limit(int optimum, double best_move_changes, int falling, double previous_time_reduction,
                       double reduction) {
  return optimum * OPTIMUM_SCALE * ((best_move_changes + 1) * falling) *
         (std::sqrt(previous_time_reduction) / reduction);
}

bool detail_output_wanted(const GameSession* sink, std::int32_t gui_mode) {
  return sink != nullptr && gui_mode == 1 && sink->show_detail != 0;
}

void iterative_deepening(SearchThread&) {}

}  // namespace varnix
