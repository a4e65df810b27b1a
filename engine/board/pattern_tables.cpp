/*
 * Allocates one mapping that holds every line-pattern set and the shared change-mask table, and
 * generates them once under a once-flag. Pair A is generated first; when two sets exist, pair B is
 * derived from it by colour exchange. The CellType folding table is built next, and pair B is then
 * published through the two process-wide pointers. Selecting a pair only repoints those pointers,
 * so it must follow init_pattern_tables.
 */
#include "engine/board/pattern_tables.h"

#include <mutex>

#include "common/out_of_memory.h"
#include "engine/board/pattern_generation.h"
#include "platform/memory.h"

namespace varnix {

namespace {

// One mapping for every table, in huge pages where the system gives them:
// it is written once at start-up, and 4 KiB pages would cost a fault each.
struct TableMemory {
  // patterns[s] is set s: set 0 is pair A, and set 1 (renju only) is pair B.
  PatternSlot (*patterns)[LINE_TABLE_ENTRIES] = nullptr;
  ChangeMask* masks = nullptr;
};
TableMemory tables;
TablePair current_pair = TABLE_PAIR_A;
std::once_flag tables_ready;

// In freestyle both pairs map to set 0, which is the only set allocated.
constexpr int set_of_pair(TablePair pair) { return RENJU_BUILD ? static_cast<int>(pair) : 0; }

}  // namespace

const PatternSlot* current_line_pattern_table = nullptr;
const ChangeMask* current_line_change_mask_table = nullptr;
std::array<std::uint8_t, CELL_TYPE_TABLE_SIZE> CELL_TYPE_TABLE{};

void make_table_pair_current(TablePair pair) {
  current_pair = pair;
  current_line_pattern_table = tables.patterns[set_of_pair(pair)];
  current_line_change_mask_table = tables.masks;
}

TablePair current_table_pair() { return current_pair; }

const PatternSlot* line_pattern_table(TablePair pair) { return tables.patterns[set_of_pair(pair)]; }

const ChangeMask* line_change_mask_table(TablePair) { return tables.masks; }

void init_pattern_tables() {
  std::call_once(tables_ready, [] {
    constexpr std::size_t pattern_bytes = sizeof(PatternSlot) * LINE_TABLE_ENTRIES * PATTERN_TABLE_SETS;
    constexpr std::size_t mask_bytes = sizeof(ChangeMask) * LINE_TABLE_ENTRIES;
    // The pattern sets come first and the masks start pattern_bytes in, so one mapping serves
    // both.
    const platform::MappedMemory memory = platform::map_large_memory(pattern_bytes + mask_bytes);
    if (memory.address == nullptr) out_of_memory_handler();
    auto* bytes = static_cast<unsigned char*>(memory.address);
    tables.patterns = reinterpret_cast<PatternSlot(*)[LINE_TABLE_ENTRIES]>(bytes);
    tables.masks = reinterpret_cast<ChangeMask*>(bytes + pattern_bytes);

    generate_line_tables(tables.patterns[0], tables.masks);
    // Pair B is read out of pair A, so pair A must already be generated.
    if constexpr (PATTERN_TABLE_SETS == 2) exchange_table_colours(tables.patterns[0], tables.patterns[1]);
    build_cell_type_table();
    // Starts with the pair that binds X current in renju.
    make_table_pair_current(TABLE_PAIR_B);
  });
}

CellType cell_type_of_codes(std::uint32_t code0, std::uint32_t code1, std::uint32_t code2,
                            std::uint32_t code3) {
  // Codes fit in four bits, so 16 counters cover any index value.
  int count[16] = {};
  ++count[code0];
  ++count[code1];
  ++count[code2];
  ++count[code3];
  const int fours = count[LINE_FOUR] + count[LINE_FOUR_THREE];
  const int open_threes = count[LINE_SPLIT_THREE] + count[LINE_OPEN_THREE];
  const int weak = count[LINE_TWO] + count[LINE_THREE] + count[LINE_DOUBLE_THREE];

  // Checks run by priority: a five with a four-four still gives FIVE.
  if (count[LINE_FIVE] >= 1) return CELL_TYPE_FIVE;
  if (count[LINE_FIVE_POINT] >= 1) return CELL_TYPE_FIVE_POINT;
  if (count[LINE_OVERLINE] + count[LINE_FOUR_FOUR] >= 1) return CELL_TYPE_FORBIDDEN;
  if (count[LINE_OPEN_FOUR] >= 1) return CELL_TYPE_OPEN_FOUR;
  // Two fours in different directions, for example FOUR, FOUR, NONE, NONE, count as an open four.
  if (fours >= 2) return CELL_TYPE_OPEN_FOUR;
  if (fours == 1 && open_threes >= 1) return CELL_TYPE_FOUR_THREE;
  if (fours == 0 && open_threes >= 2) return CELL_TYPE_DOUBLE_THREE;
  // With no two or three alongside, a lone FOUR_THREE gives FOUR_SUPPORTED and a lone FOUR gives
  // FOUR.
  if (weak == 0) {
    if (count[LINE_FOUR_THREE] >= 1) return CELL_TYPE_FOUR_SUPPORTED;
    if (count[LINE_FOUR] == 1) return CELL_TYPE_FOUR;
    if (open_threes == 1) return CELL_TYPE_OPEN_THREE;
    return CELL_TYPE_NONE;
  }
  // Any weak code beside a single four makes it FOUR_SUPPORTED.
  if (fours >= 1) return CELL_TYPE_FOUR_SUPPORTED;
  if (count[LINE_THREE] >= 1) {
    // THREE with OPEN_THREE gives THREES; a THREE alone gives NONE.
    const bool several = count[LINE_THREE] >= 2 || count[LINE_DOUBLE_THREE] >= 1 || open_threes == 1;
    return several ? CELL_TYPE_THREES : CELL_TYPE_NONE;
  }
  if (count[LINE_DOUBLE_THREE] >= 1) return CELL_TYPE_THREES;
  if (open_threes == 1) return CELL_TYPE_OPEN_THREE;
  return CELL_TYPE_NONE;
}

void build_cell_type_table() {
  // c0 is innermost, so writes move up through each group of 16 entries in order.
  for (std::uint32_t c3 = 0; c3 < LINE_CODE_COUNT; ++c3)
    for (std::uint32_t c2 = 0; c2 < LINE_CODE_COUNT; ++c2)
      for (std::uint32_t c1 = 0; c1 < LINE_CODE_COUNT; ++c1)
        for (std::uint32_t c0 = 0; c0 < LINE_CODE_COUNT; ++c0)
          CELL_TYPE_TABLE[cell_type_index(c0, c1, c2, c3)] = cell_type_of_codes(c0, c1, c2, c3);
}

}  // namespace varnix
