#include "engine/search/time_budget.h"

namespace varnix {

TimeBudget time_budget;

}  // namespace varnix
