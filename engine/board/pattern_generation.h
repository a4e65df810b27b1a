// The generation rules of the line-pattern tables: LineCodes, key cells and
// score bytes of every window, and the change masks that say which cells of a
// window must be looked up again when its centre changes.
//
// Shape codes treat an opponent stone and a wall alike, so they are worked
// out once per window of three-valued cells (own, empty, blocked) and then
// spread over the four-valued table index; only the score bytes need the
// four values. The big passes over the table run on several threads.
#pragma once

#include <cstdint>

#include "engine/board/pattern_tables.h"

namespace varnix {

// Fills the pattern table of pair A (renju: O bound by the rule; freestyle:
// the only set) and the change-mask table, LINE_TABLE_ENTRIES entries each.
void generate_line_tables(PatternSlot* pattern_table, ChangeMask* change_mask_table);

// Pair B from pair A: B[i] = exchange(A[exchange(i)]).
void exchange_table_colours(const PatternSlot* source, PatternSlot* target);

}  // namespace varnix
