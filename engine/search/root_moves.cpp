#include "engine/search/root_moves.h"

namespace varnix {

SearchLimits search_limits;

void emplace_root_move(std::vector<RootMove>& list, MoveCode move) {
  RootMove& root_move = list.emplace_back();
  root_move.pv.push_back(move);
}

}  // namespace varnix
