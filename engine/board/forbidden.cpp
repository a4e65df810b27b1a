/*
 * Renju checks built on mutual recursion: resolve_bound_cell_type asks count_real_threes how many
 * threes are real, which puts down a temporary stone and asks is_four_point about each
 * straight-four point, which in turn counts real threes there with that stone still down.
 * Temporary stones change only cell_contents and line words, so the recursion reads shapes from
 * the line words, never from the stored pattern_slots. The forbidden-cell four tests only read the
 * current PlyState and stored slots.
 */
#include "engine/board/forbidden.h"

// The freestyle build has no forbidden points: nothing below is compiled into it.
#if VARNIX_BUILD_RULE == 4

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnix {

namespace {

constexpr MoveCode SIDE_COLOURS[2] = {COLOUR_X, COLOUR_O};

constexpr bool is_open_three(LineCode code) { return code == LINE_SPLIT_THREE || code == LINE_OPEN_THREE; }

constexpr bool is_four(PatternSlot slot, int side) {
  return pattern_threat_kind(slot_pattern_info(slot, side)) == THREAT_FOUR;
}

// The pattern entry of a cell along a direction as the line word now reads,
// temporary stones included.
PatternSlot live_slot(const Board& board, std::uint32_t cell, int direction) {
  // A stored slot would miss the temporary stones, so the entry is looked up from the line word as
  // it stands now.
  const CellLineRefs& refs = board.cell_lines[cell];
  return current_line_pattern_table[line_window_index(refs.line_refs[direction]->code,
                                                      static_cast<int>(refs.line_positions[direction]))];
}

template <int Side>
void put_temporary_stone(Board& board, std::uint32_t cell) {
  // Marking the cell occupied makes deeper levels treat it as unplayable, which is what bounds the
  // recursion.
  board.cell_contents[cell] = SIDE_COLOURS[Side];
  const CellLineRefs& refs = board.cell_lines[cell];
  for (int d = 0; d < DIRECTION_COUNT; ++d) {
    const LineCellMask& masks = LINE_CELL_MASKS[refs.line_positions[d]];
    refs.line_refs[d]->code |= Side == SIDE_X ? masks.x : masks.o;
  }
}

void remove_temporary_stone(Board& board, std::uint32_t cell) {
  board.cell_contents[cell] = 0;
  const CellLineRefs& refs = board.cell_lines[cell];
  // The clear mask drops either colour's bits, so one function takes back both sides' stones.
  for (int d = 0; d < DIRECTION_COUNT; ++d) refs.line_refs[d]->code &= LINE_CELL_MASKS[refs.line_positions[d]].clear;
}

}  // namespace

int three_four_template(std::uint32_t word, int side) {
#if defined(__SSE2__)
  // All eight templates are compared at once in 16-bit lanes; movemask yields two bits per lane,
  // so countr_zero / 2 is the lowest matching template, as in the loop below.
  const __m128i lanes = _mm_set1_epi16(static_cast<short>(word));
  const __m128i masks = _mm_load_si128(reinterpret_cast<const __m128i*>(THREE_FOUR_MASKS));
  const __m128i patterns = _mm_load_si128(reinterpret_cast<const __m128i*>(THREE_FOUR_PATTERNS[side]));
  const auto matches = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(lanes, masks), patterns)));
  return matches == 0 ? THREE_TEMPLATE_NONE : std::countr_zero(matches) / 2;
#else
  for (int t = 0; t < THREE_TEMPLATE_COUNT; ++t)
    if ((word & THREE_FOUR_MASKS[t]) == THREE_FOUR_PATTERNS[side][t]) return t;
  return THREE_TEMPLATE_NONE;
#endif
}

template <int Side>
bool is_four_point(Board& board, std::uint32_t cell, int direction) {
  if (board.cell_contents[cell] != 0) return false;
  PatternSlot slots[DIRECTION_COUNT];
  for (int d = 0; d < DIRECTION_COUNT; ++d) slots[d] = live_slot(board, cell, d);
  // Read from the live slots, so the calling level's temporary stone counts toward this four.
  if (slot_line_code(slots[direction], Side) != LINE_OPEN_FOUR) return false;
  // A stone that makes exactly five is never forbidden, whatever else it
  // makes, so such a point keeps the three real.
  for (PatternSlot slot : slots)
    if (slot_line_code(slot, Side) == LINE_FIVE_POINT) return true;
  for (PatternSlot slot : slots)
    if (slot_line_code(slot, Side) == LINE_OVERLINE) return false;
  for (int d = 0; d < DIRECTION_COUNT; ++d)
    if (d != direction && is_four(slots[d], Side)) return false;
  // The recursive step: the point is legal only if its own threes, with the caller's stone still
  // down, are not two real ones.
  return count_real_threes<Side>(board, cell) < 2;
}

template <int Side>
int count_real_threes(Board& board, std::uint32_t cell) {
  const CellLineRefs& refs = board.cell_lines[cell];
  int count = 0;
  for (int d = 0; d < DIRECTION_COUNT; ++d) {
    const std::uint32_t index =
        line_window_index(refs.line_refs[d]->code, static_cast<int>(refs.line_positions[d]));
    if (!is_open_three(slot_line_code(current_line_pattern_table[index], Side))) continue;
    // The template fixes where the straight-four points lie; each offset times DIRECTION_STEPS[d]
    // turns into a cell index on this line.
    const FourPoints& points = THREE_FOUR_POINTS[three_four_template(seven_cell_word(index), Side)];
    put_temporary_stone<Side>(board, cell);
    bool real = false;
    for (int i = 0; i < points.count && !real; ++i) {
      const auto point = static_cast<std::uint32_t>(static_cast<int>(cell) + points.offsets[i] * DIRECTION_STEPS[d]);
      real = is_four_point<Side>(board, point, d);
    }
    // The stone comes off before the next direction, so each direction is judged with only this
    // level's stone added.
    remove_temporary_stone(board, cell);
    if (real) {
      // A second real three settles the result at 2, so the remaining directions are skipped.
      if (count == 1) return 2;
      count = 1;
    }
  }
  return count;
}

template <int Side>
int resolve_bound_cell_type(Board& board, std::uint32_t cell, int table_type) {
  // A table type 8 is resolved without recursion when it has two or more fours, or fewer than two
  // directions showing an open three.
  if (table_type == CELL_TYPE_OPEN_FOUR) {
    const PatternSlot* slots = board.pattern_slots[cell];
    int fours = 0, threes = 0;
    for (int d = 0; d < DIRECTION_COUNT; ++d) {
      fours += is_four(slots[d], Side);
      threes += is_open_three(slot_line_code(slots[d], Side));
    }
    if (fours >= 2) return CELL_TYPE_FORBIDDEN;
    if (threes < 2) return CELL_TYPE_OPEN_FOUR;
  }
  // Row by table type, column by real threes: a table type 6 with one real three becomes 2, and
  // any row with two becomes 1.
  return THREE_RESOLUTION[table_type - CELL_TYPE_DOUBLE_THREE][count_real_threes<Side>(board, cell)];
}

template <int Attacker>
bool four_on_forbidden_cell(const Board& board) {
  const PlyState& ply = *board.current_ply;
  // With no forbidden cell of either colour, or no strong cell of the attacker, the list is not
  // scanned.
  if (ply.type_counts[SIDE_X][CELL_TYPE_FORBIDDEN] + ply.type_counts[SIDE_O][CELL_TYPE_FORBIDDEN] == 0 ||
      !ply.strong_cells[Attacker])
    return false;
  // Forbidden cells are found in the bound colour's list, the side other than the attacker.
  const ThreatList& list = ply.threats[1 - Attacker];
  for (std::uint64_t i = 0; i < list.count; ++i) {
    const LineThreat entry = list.entries[i];
    if (threat_cell_type(entry) != CELL_TYPE_FORBIDDEN) continue;
    for (PatternSlot slot : board.pattern_slots[threat_cell(entry)])
      if (is_four(slot, Attacker)) return true;
  }
  return false;
}

template <int Attacker>
bool strict_forbidden_test(const Board& board, LineThreat entry) {
  if (threat_cell_type(entry) != CELL_TYPE_FORBIDDEN) return false;
  for (PatternSlot slot : board.pattern_slots[threat_cell(entry)])
    if (is_four(slot, Attacker) && slot_line_code(slot, 1 - Attacker) <= LINE_FOUR_FOUR) return true;
  return false;
}

template <int Attacker>
bool four_on_forbidden_cell_strict(const Board& board) {
  const PlyState& ply = *board.current_ply;
  if (ply.type_counts[SIDE_X][CELL_TYPE_FORBIDDEN] + ply.type_counts[SIDE_O][CELL_TYPE_FORBIDDEN] == 0 ||
      !ply.strong_cells[Attacker])
    return false;
  const ThreatList& list = ply.threats[1 - Attacker];
  for (std::uint64_t i = 0; i < list.count; ++i)
    if (strict_forbidden_test<Attacker>(board, list.entries[i])) return true;
  return false;
}

// Explicit instantiations for both sides, since the template definitions exist only in this file.
template bool is_four_point<SIDE_X>(Board&, std::uint32_t, int);
template bool is_four_point<SIDE_O>(Board&, std::uint32_t, int);
template int count_real_threes<SIDE_X>(Board&, std::uint32_t);
template int count_real_threes<SIDE_O>(Board&, std::uint32_t);
template int resolve_bound_cell_type<SIDE_X>(Board&, std::uint32_t, int);
template int resolve_bound_cell_type<SIDE_O>(Board&, std::uint32_t, int);
template bool four_on_forbidden_cell<SIDE_X>(const Board&);
template bool four_on_forbidden_cell<SIDE_O>(const Board&);
template bool strict_forbidden_test<SIDE_X>(const Board&, LineThreat);
template bool strict_forbidden_test<SIDE_O>(const Board&, LineThreat);
template bool four_on_forbidden_cell_strict<SIDE_X>(const Board&);
template bool four_on_forbidden_cell_strict<SIDE_O>(const Board&);

}  // namespace varnix

#endif  // VARNIX_BUILD_RULE == 4
