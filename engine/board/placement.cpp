#include "engine/board/placement.h"

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/board/cell_keys.h"
#include "engine/board/forbidden.h"

namespace varnix {

namespace {

constexpr MoveCode SIDE_COLOURS[2] = {COLOUR_X, COLOUR_O};

// The fixed head of a PlyState, candidates through undo_masks.
constexpr std::size_t PLY_HEAD_BYTES = offsetof(PlyState, key);

void copy_threat_list(ThreatList& to, const ThreatList& from) {
  const std::uint64_t count = from.count;
  to.count = count;
  std::memcpy(to.entries.data(), from.entries.data(), count * sizeof(LineThreat));
}

using ThreatPlaces = std::array<std::uint16_t, THREAT_IDENTITY_MASK + 1>;

// The place of the first entry with the identity among the list's entries,
// or the list's count if there is none, comparing four identities at once.
// The last group of four may read entries past the count (never past the
// array, whose capacity is a multiple of four); hits there are not taken.
static_assert(THREAT_LIST_CAPACITY % 4 == 0);
inline std::uint64_t scan_entry(const ThreatList& list, LineThreat id) {
  const std::uint64_t count = list.count;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi32(static_cast<int>(id));
  const __m128i mask = _mm_set1_epi32(static_cast<int>(THREAT_IDENTITY_MASK));
  for (std::uint64_t i = 0; i < count; i += 4) {
    const __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list.entries.data() + i));
    const int hits = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(entries, mask), wanted)));
    if (hits == 0) continue;
    const std::uint64_t found = i + static_cast<std::uint64_t>(std::countr_zero(static_cast<unsigned>(hits)));
    return found < count ? found : count;
  }
#else
  for (std::uint64_t i = 0; i < count; ++i)
    if ((list.entries[i] & THREAT_IDENTITY_MASK) == id) return i;
#endif
  return count;
}

// The Board's hints, and the record of the entries that a placement moved.
struct ListPlaces {
  ThreatPlaces& hints;
  std::uint32_t* moved;
};

// The place of the entry with the identity, or the list's count. A list holds
// an identity at most once, so a hint that names it is the answer; without a
// good hint the list is scanned.
inline std::uint64_t find_entry(const ThreatList& list, const ThreatPlaces& hints, LineThreat identity) {
  const LineThreat id = identity & THREAT_IDENTITY_MASK;
  const std::uint64_t hint = hints[id];
  if (hint < list.count && (list.entries[hint] & THREAT_IDENTITY_MASK) == id) return hint;
  return scan_entry(list, id);
}

// remove_threat and append_threat, keeping the hints when `places` is given.
inline void remove_entry(ThreatList& list, ListPlaces* places, LineThreat identity) {
  const std::uint64_t found =
      places != nullptr ? find_entry(list, places->hints, identity) : scan_entry(list, identity & THREAT_IDENTITY_MASK);
  if (found == list.count) return;
  const std::uint64_t last = --list.count;
  const LineThreat removed = list.entries[found] & THREAT_IDENTITY_MASK;
  const LineThreat moved = list.entries[last] & THREAT_IDENTITY_MASK;
  list.entries[found] = list.entries[last];
  if (places == nullptr) return;
  places->hints[moved] = static_cast<std::uint16_t>(found);
  *places->moved++ = removed | static_cast<std::uint32_t>(found) << 16;
  *places->moved++ = moved | static_cast<std::uint32_t>(last) << 16;
}

inline void add_entry(ThreatList& list, ListPlaces* places, LineThreat threat) {
  if (list.count == THREAT_LIST_CAPACITY) return;
  if (places != nullptr) places->hints[threat & THREAT_IDENTITY_MASK] = static_cast<std::uint16_t>(list.count);
  list.entries[list.count++] = threat;
}

// After a take-back the lists are those of the entry below again. Undoing
// the popped state's moves latest first leaves each entry's hint at its place
// before the first move: its place in the restored list, if it is there.
void restore_places(ThreatPlaces& hints, const PlyState& popped) {
  for (std::uint32_t i = popped.moved_count; i-- > 0;) {
    const std::uint32_t moved = popped.moved_entries[i];
    hints[moved & THREAT_IDENTITY_MASK] = static_cast<std::uint16_t>(moved >> 16);
  }
}

// Gives a cell's entries in one colour's list the cell's new type: the cell
// has an entry for each direction whose slot shows a threat of that colour.
template <int Side>
inline void restamp_cell(ThreatList& list, ThreatPlaces& places, const PatternSlot* slots, std::uint32_t cell,
                         std::uint32_t type) {
  for (int d = 0; d < DIRECTION_COUNT; ++d) {
    if (slot_line_code(slots[d], Side) <= LINE_CODE_THREAT_ABOVE) continue;
    const std::uint64_t i = find_entry(list, places, cell | line_id(SIDE_COLOURS[Side], d));
    if (i == list.count) continue;
    list.entries[i] = (list.entries[i] & ~THREAT_CELL_TYPE_MASK) | type << THREAT_CELL_TYPE_SHIFT;
  }
}

// One colour's part of re-typing a cell: its count moves from the old type to
// the new one, and its entries (the placed cell has none left) take the new.
template <int Side>
inline void retype_side(Board& board, PlyState& ply, std::uint32_t cell, bool placed, std::uint32_t old_type,
                        std::uint32_t new_type) {
  if (old_type == new_type) return;
  --ply.type_counts[Side][old_type];
  ++ply.type_counts[Side][new_type];
  if (!placed) restamp_cell<Side>(ply.threats[Side], board.threat_places, board.pattern_slots[cell], cell, new_type);
}

// Everything a push carries over from the entry below, except the key.
void copy_ply_state(PlyState& to, const PlyState& from) {
  std::memcpy(static_cast<void*>(&to), &from, PLY_HEAD_BYTES);
  copy_threat_list(to.threats[SIDE_X], from.threats[SIDE_X]);
  copy_threat_list(to.threats[SIDE_O], from.threats[SIDE_O]);
}

// Both colours' table types of a cell from its slots as they stand, X's in
// the low byte. The two codes of a slot sit in its low two bytes and are each
// below 16, so shifting whole slots by a nibble packs both colours' table
// indexes at once.
inline std::uint16_t table_type_pair(const PatternSlot* slots) {
  const auto codes = [slots](int d) { return static_cast<std::uint32_t>(slots[d] & 0x0F0F); };
  const std::uint32_t low = codes(0) | codes(1) << 4;   // X0 X1 O0 O1, a nibble each
  const std::uint32_t high = codes(2) | codes(3) << 4;  // X2 X3 O2 O3
  const std::uint32_t x_index = (low & 0xFF) | (high & 0xFF) << 8;
  const std::uint32_t o_index = low >> 8 | (high & 0xFF00);
  return static_cast<std::uint16_t>(CELL_TYPE_TABLE[x_index] | CELL_TYPE_TABLE[o_index] << 8);
}

// Both colours' CellTypes of a cell from its table types. In the renju build
// the bound colour's double threes, four-threes and open fours are resolved
// by the forbidden-point logic, as cell_type_restricted does; this is the only
// call into it.
template <int Bound>
inline std::uint16_t resolved_types(Board& board, std::uint32_t cell, std::uint16_t table_pair) {
  if constexpr (RENJU_BUILD) {
    constexpr int shift = 8 * Bound;
    const int own = (table_pair >> shift) & 0xFF;
    if (own >= CELL_TYPE_DOUBLE_THREE && own <= CELL_TYPE_OPEN_FOUR) {
      const int resolved = resolve_bound_cell_type<Bound>(board, cell, own);
      return static_cast<std::uint16_t>((table_pair & ~(0xFF << shift)) | resolved << shift);
    }
  }
  return table_pair;
}

// Renju: a cell's share of the packed resolvable counts, by its table types.
constexpr std::array<std::uint64_t, CELL_TYPE_COUNT> RESOLVABLE_SHARES = [] {
  std::array<std::uint64_t, CELL_TYPE_COUNT> shares{};
  shares[CELL_TYPE_DOUBLE_THREE] = 1;
  shares[CELL_TYPE_FOUR_THREE] = shares[CELL_TYPE_OPEN_FOUR] = std::uint64_t{1} << 16;
  return shares;
}();

constexpr std::uint64_t resolvable_share(std::uint16_t table_pair) {
  return RESOLVABLE_SHARES[table_pair & 0xFFu] | RESOLVABLE_SHARES[table_pair >> 8] << 32;
}

// One of the packed resolvable counts: `group` 0 for type 6, 1 for 7 or 8.
constexpr int resolvable_count(std::uint64_t counts, int side, int group) {
  return static_cast<int>((counts >> (32 * side + 16 * group)) & 0xFFFF);
}

inline std::uint8_t strong_flag(const std::int16_t* counts) {
  return (counts[CELL_TYPE_FOUR] | counts[CELL_TYPE_FOUR_SUPPORTED] | counts[CELL_TYPE_FOUR_THREE] |
          counts[CELL_TYPE_OPEN_FOUR] | counts[CELL_TYPE_FIVE_POINT]) != 0;
}

inline void set_entry_types(ThreatList& list, const Board& board, int side) {
  const int shift = 8 * side;
  for (std::uint64_t i = 0; i < list.count; ++i) {
    const LineThreat entry = list.entries[i];
    const std::uint32_t type = (board.cell_types[threat_cell(entry)] >> shift) & 0xFF;
    list.entries[i] = (entry & ~THREAT_CELL_TYPE_MASK) | type << THREAT_CELL_TYPE_SHIFT;
  }
}

// Renju: the bound colour's list cells whose type may change without any of
// their slots changing, because a stone elsewhere made one of their threes
// real or unreal. Known forbidden points first, then the cells whose table
// type is resolved by real threes: four-threes and fours (7, 8) after every
// stone, double threes (6) only after a stone of the free colour.
//
// Every empty cell of either kind has an entry in the list, and the stored
// types of the cells not yet named are current, so the counts say how many
// cells each scan can still find and it stops once it has found them.
template <int Side, int Bound>
std::uint32_t* add_bound_cells(Board& board, const PlyState& ply, std::uint32_t* begin, std::uint32_t* end) {
  constexpr int shift = 8 * Bound;
  constexpr int lowest = Side == Bound ? CELL_TYPE_FOUR_THREE : CELL_TYPE_DOUBLE_THREE;
  const auto forbidden = [&board](std::uint32_t cell) {
    return ((board.cell_types[cell] >> shift) & 0xFF) == CELL_TYPE_FORBIDDEN;
  };
  const auto resolvable = [&board](std::uint32_t cell) {
    const int type = (board.table_types[cell] >> shift) & 0xFF;
    return type >= lowest && type <= CELL_TYPE_OPEN_FOUR;
  };
  int forbidden_left = ply.type_counts[Bound][CELL_TYPE_FORBIDDEN];
  int resolvable_left = resolvable_count(ply.resolvable_counts, Bound, 1) +
                        (Side == Bound ? 0 : resolvable_count(ply.resolvable_counts, Bound, 0));
  if (forbidden_left == 0 && resolvable_left == 0) return end;

  if (++board.retype_stamp == 0) {
    board.retype_marks.fill(0);
    board.retype_stamp = 1;
  }
  const std::uint32_t stamp = board.retype_stamp;
  auto& marks = board.retype_marks;
  for (const std::uint32_t* cell = begin; cell != end; ++cell) {
    marks[*cell] = stamp;
    forbidden_left -= forbidden(*cell);
    resolvable_left -= resolvable(*cell);
  }

  const ThreatList& list = ply.threats[Bound];
  for (std::uint64_t i = 0; forbidden_left > 0 && i < list.count; ++i) {
    const LineThreat entry = list.entries[i];
    const std::uint32_t cell = threat_cell(entry);
    if (threat_cell_type(entry) != CELL_TYPE_FORBIDDEN || marks[cell] == stamp) continue;
    marks[cell] = stamp;
    *end++ = cell;
    --forbidden_left;
    resolvable_left -= resolvable(cell);
  }
  for (std::uint64_t i = 0; resolvable_left > 0 && i < list.count; ++i) {
    const std::uint32_t cell = threat_cell(list.entries[i]);
    if (!resolvable(cell) || marks[cell] == stamp) continue;
    marks[cell] = stamp;
    *end++ = cell;
    --resolvable_left;
  }
  return end;
}

// line_place, keeping the hints when `places` is given.
template <int Side>
inline std::uint32_t* place_on_line(LineRecord& line, std::uint32_t position, ThreatList& x_list,
                                    ThreatList& o_list, std::uint16_t& undo_mask, std::uint32_t* changed,
                                    const CellTypePairs& cell_types, ListPlaces* places) {
  const PatternSlot* table = current_line_pattern_table;
  const LineCellMask& cell_mask = LINE_CELL_MASKS[position];
  const std::uint64_t code = line.code | (Side == SIDE_X ? cell_mask.x : cell_mask.o);
  line.code = code;
  const std::uint32_t index = line_window_index(code, static_cast<int>(position));

  LinePosition& placed = line.positions[position];
  const PatternSlot old_slot = *placed.slot;
  if (slot_line_code(old_slot, SIDE_X) > LINE_CODE_THREAT_ABOVE) remove_entry(x_list, places, placed.word_x);
  if (slot_line_code(old_slot, SIDE_O) > LINE_CODE_THREAT_ABOVE) remove_entry(o_list, places, placed.word_o);
  *placed.slot = table[index];

  std::uint32_t mask = current_line_change_mask_table[index];
  undo_mask = static_cast<std::uint16_t>(mask);
  // Mask bit k is line position position + k - W; only empty board cells
  // are ever named, so the position lies on the line.
  const std::uint32_t first = position - LINE_WALL_CELLS;
  while (mask != 0) {
    const std::uint32_t q = first + static_cast<std::uint32_t>(std::countr_zero(mask));
    mask &= mask - 1;
    LinePosition& at = line.positions[q];
    const std::uint32_t cell = at.word_x & CELL_MASK;
    *changed++ = cell;
    const PatternSlot fresh = table[line_window_index(code, static_cast<int>(q))];
    const PatternSlot stale = *at.slot;
    const LineThreat types = cell_types[cell];
    if (slot_line_code(stale, SIDE_X) > LINE_CODE_THREAT_ABOVE) remove_entry(x_list, places, at.word_x);
    if (slot_line_code(fresh, SIDE_X) > LINE_CODE_THREAT_ABOVE) {
      add_entry(x_list, places, make_line_threat(at.word_x, slot_pattern_info(fresh, SIDE_X)) |
                                             (types & 0xFF) << THREAT_CELL_TYPE_SHIFT);
    }
    if (slot_line_code(stale, SIDE_O) > LINE_CODE_THREAT_ABOVE) remove_entry(o_list, places, at.word_o);
    if (slot_line_code(fresh, SIDE_O) > LINE_CODE_THREAT_ABOVE) {
      add_entry(o_list, places, make_line_threat(at.word_o, slot_pattern_info(fresh, SIDE_O)) |
                                             (types >> 8) << THREAT_CELL_TYPE_SHIFT);
    }
    *at.slot = fresh;
  }
  return changed;
}

template <int Side, int Bound>
void place_stone_bound(Board& board, MoveCode move) {
  const std::uint32_t cell = move_cell(move);
  board.history[board.stone_count++] = static_cast<std::int32_t>(move & 0xFFF);
  board.cell_contents[cell] = SIDE_COLOURS[Side];
  board.empty_rows[move_x(move)] &= ~(std::uint32_t{1} << move_y(move));

  PlyState& ply = *board.current_ply;
  const CellLineRefs& refs = board.cell_lines[cell];
  std::uint32_t* const changed = ply.changed_cells.data();
  std::uint32_t* end = changed;
  ListPlaces places{board.threat_places, ply.moved_entries.data()};
  for (int d = 0; d < DIRECTION_COUNT; ++d) {
    end = place_on_line<Side>(*refs.line_refs[d], static_cast<std::uint32_t>(refs.line_positions[d]),
                              ply.threats[SIDE_X], ply.threats[SIDE_O], ply.undo_masks[d], end, board.cell_types,
                              &places);
  }
  ply.moved_count = static_cast<std::uint32_t>(places.moved - ply.moved_entries.data());
  *end++ = cell;
  if constexpr (RENJU_BUILD) end = add_bound_cells<Side, Bound>(board, ply, changed, end);

  // List entries carry their cell's type as it stood; only the entries of a
  // cell whose type changes need restamping (the placed cell has none left).
  const auto count = static_cast<std::size_t>(end - changed);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t c = changed[i];
    const std::uint16_t table_pair = table_type_pair(board.pattern_slots[c]);
    if constexpr (RENJU_BUILD) {
      const std::uint16_t old_table_pair = board.table_types[c];
      ply.old_table_types[i] = old_table_pair;
      if (table_pair != old_table_pair) {
        board.table_types[c] = table_pair;
        ply.resolvable_counts += resolvable_share(table_pair) - resolvable_share(old_table_pair);
      }
    }
    const std::uint16_t old_pair = board.cell_types[c];
    const std::uint16_t new_pair = resolved_types<Bound>(board, c, table_pair);
    ply.old_types[i] = old_pair;
    if (new_pair == old_pair) continue;
    board.cell_types[c] = new_pair;
    retype_side<SIDE_X>(board, ply, c, c == cell, old_pair & 0xFFu, new_pair & 0xFFu);
    retype_side<SIDE_O>(board, ply, c, c == cell, old_pair >> 8, new_pair >> 8);
  }
  ply.changed_count = count;

  const PatternSlot* slots = board.pattern_slots[cell];
  const auto line_score = static_cast<std::int32_t>(slot_score(slots[0], Side) + slot_score(slots[1], Side) +
                                                    slot_score(slots[2], Side) + slot_score(slots[3], Side));
  const std::int32_t score = 7 * line_score + board.weights[cell];
  ply.positional_score += Side == SIDE_X ? score : -score;

  ply.strong_cells[SIDE_X] = strong_flag(ply.type_counts[SIDE_X]);
  ply.strong_cells[SIDE_O] = strong_flag(ply.type_counts[SIDE_O]);

  add_candidate_stencil(ply.candidates, move_x(move), move_y(move));
  ply.deferred_move = 0;
}

template <int Bound>
void rebuild_cell_state_bound(Board& board) {
  PlyState& ply = *board.current_ply;
  for (auto& counts : ply.type_counts)
    for (std::int16_t& count : counts) count = 0;
  ply.resolvable_counts = 0;
  for (std::uint32_t x = 0; x < board.width; ++x) {
    for (std::uint32_t y = 0; y < board.height; ++y) {
      const std::uint32_t cell = cell_index(x, y);
      const std::uint16_t table_pair = table_type_pair(board.pattern_slots[cell]);
      const std::uint16_t pair = resolved_types<Bound>(board, cell, table_pair);
      board.table_types[cell] = table_pair;
      ply.resolvable_counts += resolvable_share(table_pair);
      board.cell_types[cell] = pair;
      ++ply.type_counts[SIDE_X][pair & 0xFF];
      ++ply.type_counts[SIDE_O][pair >> 8];
    }
  }
  for (int side = SIDE_X; side <= SIDE_O; ++side) {
    ThreatList& list = ply.threats[side];
    list.count = 0;
    for (std::uint32_t x = 0; x < board.width; ++x) {
      for (std::uint32_t y = 0; y < board.height; ++y) {
        const std::uint32_t cell = cell_index(x, y);
        if (board.cell_contents[cell] != 0) continue;
        const CellLineRefs& refs = board.cell_lines[cell];
        for (int d = 0; d < DIRECTION_COUNT; ++d) {
          const PatternSlot slot = board.pattern_slots[cell][d];
          if (slot_line_code(slot, side) <= LINE_CODE_THREAT_ABOVE) continue;
          const LinePosition& at = refs.line_refs[d]->positions[refs.line_positions[d]];
          append_threat(list, make_line_threat(side == SIDE_X ? at.word_x : at.word_o, slot_pattern_info(slot, side)));
        }
      }
    }
    set_entry_types(list, board, side);
    ply.strong_cells[side] = strong_flag(ply.type_counts[side]);
  }
}

// Renju: every empty cell whose table type for the bound colour is 6 to 8
// typed again, each change recorded in the current PlyState like a
// placement's own, so that taking the state's move back restores it.
template <int Bound>
void retype_bound_cells(Board& board) {
  constexpr int shift = 8 * Bound;
  PlyState& ply = *board.current_ply;
  if (++board.retype_stamp == 0) {
    board.retype_marks.fill(0);
    board.retype_stamp = 1;
  }
  const std::uint32_t stamp = board.retype_stamp;
  // A cell already recorded keeps its oldest types there.
  for (std::uint64_t i = 0; i < ply.changed_count; ++i) board.retype_marks[ply.changed_cells[i]] = stamp;
  for (std::uint32_t x = 0; x < board.width; ++x) {
    for (std::uint32_t y = 0; y < board.height; ++y) {
      const std::uint32_t cell = cell_index(x, y);
      const int table_type = (board.table_types[cell] >> shift) & 0xFF;
      if (board.cell_contents[cell] != 0 || table_type < CELL_TYPE_DOUBLE_THREE || table_type > CELL_TYPE_OPEN_FOUR)
        continue;
      const std::uint16_t old_pair = board.cell_types[cell];
      const auto old_type = static_cast<std::uint32_t>((old_pair >> shift) & 0xFF);
      const auto new_type = static_cast<std::uint32_t>(resolve_bound_cell_type<Bound>(board, cell, table_type));
      if (new_type == old_type) continue;
      if (board.retype_marks[cell] != stamp && ply.changed_count < CHANGED_CELLS_CAPACITY) {
        board.retype_marks[cell] = stamp;
        ply.changed_cells[ply.changed_count] = cell;
        ply.old_types[ply.changed_count] = old_pair;
        ply.old_table_types[ply.changed_count] = board.table_types[cell];
        ++ply.changed_count;
      }
      board.cell_types[cell] = static_cast<std::uint16_t>((old_pair & ~(0xFF << shift)) | new_type << shift);
      retype_side<Bound>(board, ply, cell, false, old_type, new_type);
    }
  }
  ply.strong_cells[Bound] = strong_flag(ply.type_counts[Bound]);
}

}  // namespace

template <int Side>
std::uint32_t* line_place(LineRecord& line, std::uint32_t position, ThreatList& x_list, ThreatList& o_list,
                          std::uint16_t& undo_mask, std::uint32_t* changed, const CellTypePairs& cell_types) {
  return place_on_line<Side>(line, position, x_list, o_list, undo_mask, changed, cell_types, nullptr);
}

template <int Side>
void place_stone(Board& board, MoveCode move) {
  if constexpr (RENJU_BUILD) {
    if (board.restricted_colour == COLOUR_O) {
      place_stone_bound<Side, SIDE_O>(board, move);
      return;
    }
  }
  place_stone_bound<Side, SIDE_X>(board, move);
}

template std::uint32_t* line_place<SIDE_X>(LineRecord&, std::uint32_t, ThreatList&, ThreatList&, std::uint16_t&,
                                           std::uint32_t*, const CellTypePairs&);
template std::uint32_t* line_place<SIDE_O>(LineRecord&, std::uint32_t, ThreatList&, ThreatList&, std::uint16_t&,
                                           std::uint32_t*, const CellTypePairs&);
template void place_stone<SIDE_X>(Board&, MoveCode);
template void place_stone<SIDE_O>(Board&, MoveCode);

void rebuild_cell_state(Board& board) {
  if constexpr (RENJU_BUILD) {
    if (board.restricted_colour == COLOUR_O) {
      rebuild_cell_state_bound<SIDE_O>(board);
      return;
    }
  }
  rebuild_cell_state_bound<SIDE_X>(board);
}

void retype_bound_colour(Board& board) {
  if constexpr (RENJU_BUILD) {
    if (board.current_ply->deferred_move != 0) return;
    if (board.restricted_colour == COLOUR_O) retype_bound_cells<SIDE_O>(board);
    else if (board.restricted_colour == COLOUR_X) retype_bound_cells<SIDE_X>(board);
  }
}

void make_move(Board& board, MoveCode move) {
  ++board.node_count;
  PlyState& below = *board.current_ply;
  PlyState& ply = *(board.current_ply + 1);
  copy_ply_state(ply, below);
  ply.key = below.key ^ cell_key(move);
  board.current_ply = &ply;
  switch (move_colour(move)) {
    case CELL_BLOCKED:
      place_block(board, move);
      ++board.block_count;
      mark_block_area(board);
      rebuild_cell_state(board);
      board.side_to_move = 1;
      break;
    case COLOUR_X:
      place_stone<SIDE_X>(board, move);
      board.side_to_move = 0;
      break;
    default:
      place_stone<SIDE_O>(board, move);
      board.side_to_move = 1;
      break;
  }
}

void make_deferred_move(Board& board, MoveCode move) {
  ++board.node_count;
  PlyState& ply = *(board.current_ply + 1);
  ply.key = board.current_ply->key ^ cell_key(move);
  ply.deferred_move = static_cast<std::int32_t>(move);
  board.current_ply = &ply;
  board.side_to_move ^= 1;
}

void apply_deferred_move(Board& board) {
  PlyState& ply = *board.current_ply;
  const auto move = static_cast<MoveCode>(ply.deferred_move);
  if ((move & 0xFFF) == 0) return;
  copy_ply_state(ply, *(board.current_ply - 1));
  if (move_colour(move) == COLOUR_X) place_stone<SIDE_X>(board, move);
  else place_stone<SIDE_O>(board, move);
}

void unmake_move(Board& board, MoveCode move) {
  board.side_to_move ^= 1;
  PlyState& ply = *board.current_ply;
  if (ply.deferred_move != 0) {
    board.current_ply = &ply - 1;
    return;
  }
  const std::uint32_t cell = move_cell(move);
  const bool block = board.cell_contents[cell] == CELL_BLOCKED;
  board.cell_contents[cell] = 0;
  board.empty_rows[move_x(move)] |= std::uint32_t{1} << move_y(move);

  const PatternSlot* table = current_line_pattern_table;
  const CellLineRefs& refs = board.cell_lines[cell];
  for (int d = 0; d < DIRECTION_COUNT; ++d) {
    LineRecord& line = *refs.line_refs[d];
    const auto position = static_cast<std::uint32_t>(refs.line_positions[d]);
    const std::uint64_t code = line.code & LINE_CELL_MASKS[position].clear;
    line.code = code;
    *line.positions[position].slot = table[line_window_index(code, static_cast<int>(position))];
    const std::uint32_t first = position - LINE_WALL_CELLS;
    for (std::uint32_t mask = ply.undo_masks[d]; mask != 0; mask &= mask - 1) {
      const std::uint32_t q = first + static_cast<std::uint32_t>(std::countr_zero(mask));
      *line.positions[q].slot = table[line_window_index(code, static_cast<int>(q))];
    }
  }
  --board.stone_count;
  for (std::size_t i = ply.changed_count; i-- > 0;) {
    board.cell_types[ply.changed_cells[i]] = ply.old_types[i];
    if constexpr (RENJU_BUILD) board.table_types[ply.changed_cells[i]] = ply.old_table_types[i];
  }
  board.current_ply = &ply - 1;
  if (!block) restore_places(board.threat_places, ply);

  if (block) {
    --board.block_count;
    reload_patterns(board);
    rebuild_cell_state(board);
  }
}

void copy_board(Board& destination, const Board& source, SearchThread* worker) {
  reset_board(destination);
  select_table_pair(destination, source.restricted_colour);
  destination.ply_stack[0].candidates = source.current_ply->candidates;
  for (std::uint64_t i = 0; i < source.stone_count; ++i)
    make_move(destination, static_cast<MoveCode>(source.history[i]));
  destination.owner = worker;
  destination.gui_mode = source.gui_mode;
  destination.side_to_move = source.side_to_move;
  destination.current_ply->positional_score = 0;
  if (destination.side_to_move == 0) destination.current_ply->key ^= SIDE_KEY;
  retype_bound_colour(destination);
}

void swap_stone_colours(Board& board) {
  std::array<std::int32_t, HISTORY_CAPACITY> moves;
  const std::uint64_t count = board.stone_count;
  std::memcpy(moves.data(), board.history.data(), count * sizeof(std::int32_t));
  const std::uint8_t side_to_move = board.side_to_move;
  reset_board(board);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto move = static_cast<MoveCode>(moves[i]);
    MoveCode colour = move_colour(move);
    if (colour == COLOUR_X) colour = COLOUR_O;
    else if (colour == COLOUR_O) colour = COLOUR_X;
    make_move(board, move_cell(move) | colour);
  }
  board.side_to_move = side_to_move ^ 1;
  retype_bound_colour(board);
}

}  // namespace varnix
