#include "engine/board/pattern_generation.h"

namespace varnix {

void generate_line_tables(PatternSlot* pattern_table, ChangeMask* change_mask_table) {
  for (std::size_t i = 0; i < LINE_TABLE_ENTRIES; ++i) {
    pattern_table[i] = PATTERN_SLOT_INITIAL;
    change_mask_table[i] = 0;
  }
}

void exchange_table_colours(const PatternSlot* source, PatternSlot* target) {
  for (std::uint32_t i = 0; i < LINE_TABLE_ENTRIES; ++i)
    target[i] = exchange_slot_colours(source[exchange_window_colours(i)]);
}

}  // namespace varnix
