/*
 * Generates candidate moves for the side to move from the current ply's threat lists
 * (`board.current_ply`), in two modes: replies and attacks. Replies (`ReplyLadder`) walk a fixed
 * ladder of levels, own threat then the opponent's at each strength, and stop at the first level
 * that writes a move. Attacks (`AttackRules`) pick the strongest own threat class, or, with a
 * bound opponent, shapes around its forbidden points. Both write through a `MoveWriter` into the
 * caller's buffer, clipped at `limit`, and return the new end. The untemplated entry points choose
 * an instantiation from the side to move and, in a `RENJU_BUILD`, from which colour is restricted.
 */
#include "engine/board/generators.h"

#include <bit>

#include "engine/board/forbidden.h"
#include "engine/board/pattern_tables.h"

namespace varnix {

namespace {

// Indexed by side: side 0 writes COLOUR_X and side 1 writes COLOUR_O.
constexpr MoveCode SIDE_COLOURS[2] = {COLOUR_X, COLOUR_O};

// Bits 25-30 (kind, then CellType) of a four-three cell's entries: its four
// line (kind 2, type 7) and its three lines (kind 3, type 7).
constexpr std::uint32_t FOUR_THREE_FOUR_LINE = 2 | 7 << 2;
constexpr std::uint32_t FOUR_THREE_THREE_LINE = 3 | 7 << 2;

// Six bits from bit 25: the low two hold the kind, the next four the cell type.
constexpr std::uint32_t kind_and_type(std::uint32_t word) { return (word >> 25) & 0x3F; }

constexpr std::uint32_t direction_bits(int direction) {
  return static_cast<std::uint32_t>(direction) << MOVE_DIRECTION_SHIFT;
}

// The cell k steps from `cell` along a direction, in cell-index arithmetic
// cut to 10 bits. For |k| <= 5 a step over an edge lands on x or y of 27 or
// more, so on_board tells it apart from every cell of a board.
constexpr std::uint32_t offset_cell(std::uint32_t cell, int k, int direction) {
  // The step is done in signed int so that negative k works, and is masked only afterwards.
  return static_cast<std::uint32_t>(static_cast<int>(cell) + k * DIRECTION_STEPS[direction]) & CELL_MASK;
}

bool on_board(const Board& board, std::uint32_t cell) {
  // Unsigned compares, so a coordinate that wrapped past an edge fails here as well.
  return move_x(cell) < board.width && move_y(cell) < board.height;
}

// Split and solid open threes both count.
bool is_open_three(LineCode code) { return code == LINE_SPLIT_THREE || code == LINE_OPEN_THREE; }

// A stone of `side` here makes two fours: a four-four line, or fours in two
// directions.
bool is_double_four_point(const Board& board, std::uint32_t cell, int side) {
  int fours = 0;
  // Returns at once on a four-four in one line. Otherwise it counts the directions whose code lies
  // in the LINE_FOUR..LINE_OPEN_FOUR range, so two separate fours also qualify.
  for (int d = 0; d < DIRECTION_COUNT; ++d) {
    const LineCode code = slot_line_code(board.pattern_slots[cell][d], side);
    if (code == LINE_FOUR_FOUR) return true;
    if (code >= LINE_FOUR && code <= LINE_OPEN_FOUR) ++fours;
  }
  return fours >= 2;
}

int open_three_directions(const Board& board, std::uint32_t cell, int side) {
  int count = 0;
  // Each direction adds 0 or 1; the result runs from 0 to DIRECTION_COUNT.
  for (int d = 0; d < DIRECTION_COUNT; ++d) count += is_open_three(slot_line_code(board.pattern_slots[cell][d], side));
  return count;
}

ThreatKind slot_kind(const Board& board, std::uint32_t cell, int direction, int side) {
  // The threat kind of `side`'s pattern in the slot of this cell and direction.
  return pattern_threat_kind(slot_pattern_info(board.pattern_slots[cell][direction], side));
}

// Writes into the caller's buffer and silently stops at its end.
struct MoveWriter {
  // Next free slot; only `move` is set, the other ScoredMove fields are left as they were.
  ScoredMove* cur;
  // One past the last usable slot. Once `cur` reaches it, further puts are dropped, and the caller
  // can tell only from `cur == limit`.
  ScoredMove* limit;

  void put(std::uint32_t move) {
    if (cur < limit) (cur++)->move = move;
  }

  // The window cells of a word: one per key-cell bit, lowest first.
  void put_window(LineThreat word) {
    // Key-cell bit i stands for the cell i - KEY_CELL_OFFSET steps along the word's direction. The
    // written word keeps every non-cell bit of `word` (colour, direction, kind, type) and swaps in
    // that cell.
    const int direction = threat_direction(word);
    const std::uint32_t cell = threat_cell(word);
    // `mask &= mask - 1` clears the lowest set bit, so each key cell is visited once, in rising
    // bit order.
    for (std::uint32_t mask = threat_key_cells(word); mask != 0; mask &= mask - 1)
      put((word & ~CELL_MASK) | offset_cell(cell, std::countr_zero(mask) - KEY_CELL_OFFSET, direction));
  }

  // Every key cell of `side`'s pattern at a cell along a direction, with the
  // given colour and the direction.
  void put_key_cells(const Board& board, std::uint32_t cell, int direction, int side, MoveCode colour) {
    // Unlike put_window, each written move carries only cell, colour and direction bits, with no
    // kind or type.
    const PatternInfo info = slot_pattern_info(board.pattern_slots[cell][direction], side);
    for (std::uint32_t mask = pattern_key_cells(info); mask != 0; mask &= mask - 1)
      put(offset_cell(cell, std::countr_zero(mask) - KEY_CELL_OFFSET, direction) | colour | direction_bits(direction));
  }
};

template <int Side>
void put_candidate_cells(MoveWriter& writer, const Board& board, auto keep) {
  // Both the candidate array and its bit rows are padded by CANDIDATE_MARGIN, hence the index
  // offset and the shift. ANDing with `empty_rows[x]` keeps only empty cells.
  const PlyState& ply = *board.current_ply;
  for (std::uint32_t x = 0; x < board.width; ++x) {
    std::uint32_t row = (ply.candidates[x + CANDIDATE_MARGIN] >> CANDIDATE_MARGIN) & board.empty_rows[x];
    for (; row != 0; row &= row - 1) {
      // Cells come column by column, with the lowest y first within a column.
      const std::uint32_t cell = cell_index(x, static_cast<std::uint32_t>(std::countr_zero(row)));
      if (keep(cell)) writer.put(cell | SIDE_COLOURS[Side]);
    }
  }
}

// Candidate cells, or the centre cell while the board holds nothing.
template <int Side>
void put_candidates_or_centre(MoveWriter& writer, const Board& board, auto keep) {
  // An empty board yields only the centre. `keep` is not applied to it; for example, width 15 and
  // height 15 give cell (7, 7).
  if (board.stone_count == 0)
    writer.put(cell_index(board.width / 2, board.height / 2) | SIDE_COLOURS[Side]);
  else
    put_candidate_cells<Side>(writer, board, keep);
}

// Drops the moves from `begin` on whose cell is forbidden for `side`, keeping
// the order of the rest.
void drop_forbidden(MoveWriter& writer, const Board& board, ScoredMove* begin, int side) {
  // Stable in-place compaction of [begin, cur). Moves before `begin` are untouched and only the
  // `move` field is copied down.
  ScoredMove* kept = begin;
  for (ScoredMove* move = begin; move < writer.cur; ++move)
    if (cell_type(board, move->move & CELL_MASK, side) != CELL_TYPE_FORBIDDEN) (kept++)->move = move->move;
  writer.cur = kept;
}

bool has_entry_of_kind_up_to_four(const ThreatList& list, std::uint32_t cell, bool skip_forbidden) {
  for (std::uint64_t i = 0; i < list.count; ++i) {
    const LineThreat entry = list.entries[i];
    // Kinds up to THREAT_FOUR are five points and fours, since the kind order puts
    // THREAT_FIVE_POINT below it. The scan is linear over the whole list.
    if (threat_cell(entry) != cell || threat_kind(entry) > THREAT_FOUR) continue;
    if (skip_forbidden && threat_cell_type(entry) == CELL_TYPE_FORBIDDEN) continue;
    // The first match decides. When `skip_forbidden` is set, entries at the side's forbidden cells
    // never match.
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Replies.

template <int Side, RuleBinding Binding>
class ReplyLadder {
 public:
  // Holds references into `board.current_ply`, so the board and its ply must outlive the ladder.
  ReplyLadder(const Board& board, ScoredMove* out, ScoredMove* limit)
      : board_(board),
        ply_(*board.current_ply),
        own_(ply_.threats[OWN]),
        opp_(ply_.threats[OPP]),
        writer_{out, limit} {}

  ScoredMove* run() {
    ScoredMove* const begin = writer_.cur;
    // Everything the ladder writes lands after `begin`; only that range is filtered below.
    const bool wrote = ladder();
    if constexpr (MOVER_BOUND) {
      if (wrote) drop_forbidden(writer_, board_, begin, OWN);
      // This fallback fires when the ladder wrote nothing or when every written move was
      // forbidden. Without a bound mover, an empty ladder returns `begin` unchanged.
      if (writer_.cur == begin) {
        put_candidates_or_centre<Side>(writer_, board_, [this](std::uint32_t cell) { return !forbidden(cell); });
      }
    }
    return writer_.cur;
  }

 private:
  static constexpr int OWN = Side;
  static constexpr int OPP = 1 - Side;
  static constexpr MoveCode COLOUR = SIDE_COLOURS[Side];
  // Both flags are false outside a RENJU_BUILD, so every `if constexpr` on them compiles away
  // there.
  static constexpr bool MOVER_BOUND = RENJU_BUILD && Binding == BINDS_MOVER;
  static constexpr bool OPPONENT_BOUND = RENJU_BUILD && Binding == BINDS_OPPONENT;

  int own_count(int type) const { return ply_.type_counts[OWN][type]; }
  int opp_count(int type) const { return ply_.type_counts[OPP][type]; }
  bool forbidden(std::uint32_t cell) const { return cell_type(board_, cell, OWN) == CELL_TYPE_FORBIDDEN; }
  // Replaces only the colour bits, so an opponent entry becomes the mover's move on the same cell
  // with the same direction and kind.
  static LineThreat recoloured(LineThreat entry) { return (entry & ~COLOUR_MASK) | COLOUR; }

  // A bare cell with the mover's colour, with no direction or kind bits.
  void put_plain(std::uint32_t cell) { writer_.put(cell | COLOUR); }

  // The re-coloured entry, its window when asked, and (free mover against a
  // bound opponent) the answers to the opponent's threes through its cell.
  void put_entry(LineThreat entry, bool with_window) {
    const LineThreat move = recoloured(entry);
    writer_.put(move);
    if (with_window) writer_.put_window(move);
    if constexpr (OPPONENT_BOUND) {
      // Only cells where the opponent has open threes in two or more directions get the extra
      // answers. add_shape_cells returns its own end, which becomes the writer's cursor.
      if (open_three_directions(board_, threat_cell(entry), OPP) >= 2)
        writer_.cur = add_shape_cells<OPP>(board_, entry, writer_.cur, writer_.limit);
    }
  }

  // Levels in order; true once one of them has written a move.
  bool ladder() {
    ScoredMove* const begin = writer_.cur;
    auto wrote = [&] { return writer_.cur != begin; };
    // The levels run in order of strength: own five, block five, own open four, open-four defence,
    // own four-three, four-three defence, own double three, double-three defence. Each runs only
    // when its count is positive.
    if (own_count(CELL_TYPE_FIVE_POINT) > 0) {
      put_fives(own_);
      if (wrote()) return true;
    }
    if (opp_count(CELL_TYPE_FIVE_POINT) > 0) {
      put_fives(opp_);
      if (wrote()) return true;
    }
    if (own_count(CELL_TYPE_OPEN_FOUR) > 0) {
      // The window is added only for a single open-four cell. With a count of 2 just the entries
      // are written. The THREAT_FOUR filter takes only the four-line entry of each such cell.
      const bool with_window = own_count(CELL_TYPE_OPEN_FOUR) == 1;
      for (std::uint64_t i = 0; i < own_.count; ++i) {
        const LineThreat entry = own_.entries[i];
        if (threat_cell_type(entry) == CELL_TYPE_OPEN_FOUR && threat_kind(entry) == THREAT_FOUR)
          put_entry(entry, with_window);
      }
      if (wrote()) return true;
    }
    if (opp_count(CELL_TYPE_OPEN_FOUR) > 0) {
      open_four_defence();
      if (wrote()) return true;
    }
    if (own_count(CELL_TYPE_FOUR_THREE) > 0) {
      put_own_of_type(CELL_TYPE_FOUR_THREE);
      if (wrote()) return true;
    }
    if (opp_count(CELL_TYPE_FOUR_THREE) > 0) {
      four_three_defence();
      if (wrote()) return true;
    }
    if (own_count(CELL_TYPE_DOUBLE_THREE) > 0) {
      put_own_of_type(CELL_TYPE_DOUBLE_THREE);
      if (wrote()) return true;
    }
    // This level is skipped entirely when the mover has strong cells, and the ladder then reports
    // that nothing was written.
    if (!ply_.strong_cells[OWN] && opp_count(CELL_TYPE_DOUBLE_THREE) > 0) {
      double_three_defence();
      if (wrote()) return true;
    }
    return false;
  }

  void put_fives(const ThreatList& list) {
    for (std::uint64_t i = 0; i < list.count; ++i)
      if (is_five_point_threat(list.entries[i])) writer_.put(recoloured(list.entries[i]) | MOVE_FIVE_REPLY);
  }

  // Every own entry of the type, with its window when the type has one cell.
  void put_own_of_type(CellType type) {
    const bool with_window = own_count(type) == 1;
    for (std::uint64_t i = 0; i < own_.count; ++i)
      if (threat_cell_type(own_.entries[i]) == type) put_entry(own_.entries[i], with_window);
  }

  void put_own_fours_as_plain() {
    for (std::uint64_t i = 0; i < own_.count; ++i)
      if (threat_kind(own_.entries[i]) <= THREAT_FOUR) put_plain(threat_cell(own_.entries[i]));
  }

  void open_four_defence() {
    // Blocks come first: each opponent open-four cell, with its window when it is the only one.
    // Then come the mover's own fours as counter-threats.
    const bool with_window = opp_count(CELL_TYPE_OPEN_FOUR) == 1;
    for (std::uint64_t i = 0; i < opp_.count; ++i) {
      const LineThreat entry = opp_.entries[i];
      if (threat_cell_type(entry) == CELL_TYPE_OPEN_FOUR && threat_kind(entry) == THREAT_FOUR)
        put_entry(entry, with_window);
    }
    put_own_fours_as_plain();
    if constexpr (OPPONENT_BOUND) {
      // The opponent's double-four points are forbidden to it: they stay
      // open for the mover.
      for (std::uint64_t i = 0; i < opp_.count; ++i) {
        const LineThreat entry = opp_.entries[i];
        if (threat_cell_type(entry) == CELL_TYPE_FORBIDDEN && is_double_four_point(board_, threat_cell(entry), OPP))
          put_plain(threat_cell(entry));
      }
    }
  }

  void four_three_defence() {
    // [block_begin, block_end) holds everything put_entry wrote here: entries, windows and any
    // shape cells. The checks below pick words out of it by their kind and type bits.
    ScoredMove* const block_begin = writer_.cur;
    for (std::uint64_t i = 0; i < opp_.count; ++i)
      if (threat_cell_type(opp_.entries[i]) == CELL_TYPE_FOUR_THREE) put_entry(opp_.entries[i], true);
    ScoredMove* const block_end = writer_.cur;

    // With a four of its own at the five point of the opponent's four, the
    // mover may counter anywhere.
    if (ply_.strong_cells[OWN] && counter_four_at_block(block_begin, block_end)) {
      for (std::uint64_t i = 0; i < own_.count; ++i) put_plain(threat_cell(own_.entries[i]));
      put_candidates_or_centre<Side>(writer_, board_, [this](std::uint32_t cell) {
        // For a bound mover, forbidden candidates are left out; otherwise every candidate is kept.
        if constexpr (MOVER_BOUND) return !forbidden(cell);
        return true;
      });
      return;
    }

    put_own_fours_as_plain();
    for (const ScoredMove* word = block_begin; word < block_end; ++word) {
      const std::uint32_t bits = kind_and_type(word->move);
      if (bits == FOUR_THREE_FOUR_LINE) {
        // Left uninitialised; only [data, end) is ever read.
        std::array<std::uint32_t, THREAT_WINDOW_CELLS> window;
        const std::uint32_t* end = expand_threat_window_compact(word->move, window);
        for (const std::uint32_t* w = window.data(); w < end; ++w) {
          const std::uint32_t v = *w & CELL_MASK;
          if (!on_board(board_, v)) continue;
          if constexpr (MOVER_BOUND) {
            // A window cell that is forbidden to the bound mover and is one of its double-four
            // points gets the extra walk; three_walk runs for every on-board window cell.
            if (forbidden(v) && is_double_four_point(board_, v, OWN)) double_four_walk(v);
          }
          three_walk(v);
        }
      } else if constexpr (OPPONENT_BOUND) {
        // A three line of the opponent's four-three cell, which only a bound opponent checks.
        if (bits == FOUR_THREE_THREE_LINE) l_walk(word->move);
      }
    }
  }

  bool counter_four_at_block(const ScoredMove* begin, const ScoredMove* end) const {
    for (const ScoredMove* word = begin; word < end; ++word) {
      if (kind_and_type(word->move) != FOUR_THREE_FOUR_LINE) continue;
      std::array<std::uint32_t, THREAT_WINDOW_CELLS> window;
      const std::uint32_t* window_end = expand_threat_window_compact(word->move, window);
      for (const std::uint32_t* w = window.data(); w < window_end; ++w) {
        const std::uint32_t v = *w & CELL_MASK;
        // The check asks whether the mover has a five point or four on a window cell of an
        // opponent four line, not forbidden when the mover is bound. `!MOVER_BOUND` is a constant,
        // so without a bound mover that last test vanishes.
        if (on_board(board_, v) && has_entry_of_kind_up_to_four(own_, v, false) && (!MOVER_BOUND || !forbidden(v)))
          return true;
      }
    }
    return false;
  }

  // From a double-four point of the bound mover along each of its four
  // lines: the empty cells next to own stones on either side, which turn the
  // forbidden point's fours into something the mover can use.
  void double_four_walk(std::uint32_t v) {
    for (int d = 0; d < DIRECTION_COUNT; ++d) {
      if (slot_kind(board_, v, d, OWN) != THREAT_FOUR) continue;
      for (int sign : {-1, 1}) {
        // The walk starts armed. An empty cell is written only while armed and then disarms it; an
        // own stone re-arms it. For example, from v the cells empty, own, empty, empty write steps
        // 1 and 3, then stop at step 4.
        bool armed = true;
        for (int k = 1; k <= 5; ++k) {
          const std::uint32_t cell = offset_cell(v, sign * k, d);
          // The walk stops at an edge or an opponent stone, and goes at most 5 steps per side.
          if (!on_board(board_, cell)) break;
          const MoveCode contents = board_.cell_contents[cell];
          if (contents == SIDE_COLOURS[OPP]) break;
          if (contents == COLOUR) {
            armed = true;
          } else if (contents == 0) {
            if (!armed) break;
            writer_.put(cell | COLOUR | direction_bits(d));
            armed = false;
          }
        }
      }
    }
  }

  // From the five point of the opponent's four along every line: the empty
  // cells where the mover has a three in that line, past own stones.
  void three_walk(std::uint32_t v) {
    for (int d = 0; d < DIRECTION_COUNT; ++d) {
      for (int sign : {-1, 1}) {
        // The walk goes up to 4 steps per side. It passes over own stones and also keeps going
        // past empty cells, stopping only at an edge or an opponent stone. Each empty cell where
        // the mover has a three in this direction is written.
        for (int k = 1; k <= 4; ++k) {
          const std::uint32_t cell = offset_cell(v, sign * k, d);
          if (!on_board(board_, cell)) break;
          const MoveCode contents = board_.cell_contents[cell];
          if (contents == COLOUR) continue;
          if (contents != 0) break;
          if (slot_kind(board_, cell, d, OWN) == THREAT_THREE) writer_.put(cell | COLOUR | direction_bits(d));
        }
      }
    }
  }

  // Along a three line of the opponent's four-three cell u: a four point of
  // the opponent at u + L steps makes the cell at u + (2L - 6 sign L) steps
  // a point that breaks the shape.
  void l_walk(LineThreat word) {
    const std::uint32_t u = threat_cell(word);
    const int d = threat_direction(word);
    // Probes must be empty and be a four-type cell of the opponent (four, supported four,
    // four-three or open four).
    for (int l : {-3, -2, -1, 1, 2, 3}) {
      const std::uint32_t probe = offset_cell(u, l, d);
      if (!on_board(board_, probe) || board_.cell_contents[probe] != 0) continue;
      const CellType type = cell_type(board_, probe, OPP);
      if (type != CELL_TYPE_FOUR && type != CELL_TYPE_FOUR_SUPPORTED && type != CELL_TYPE_FOUR_THREE &&
          type != CELL_TYPE_OPEN_FOUR)
        continue;
      // The target lies on the mirrored side of u: l = 1 gives -4, l = 2 gives -2 and l = -1 gives
      // 4. For l = ±3 the target is u itself, which is written if empty.
      const std::uint32_t target = offset_cell(u, 2 * l - (l > 0 ? 6 : -6), d);
      if (on_board(board_, target) && board_.cell_contents[target] == 0) put_plain(target);
    }
  }

  void double_three_defence() {
    for (std::uint64_t i = 0; i < opp_.count; ++i)
      if (threat_cell_type(opp_.entries[i]) == CELL_TYPE_DOUBLE_THREE) put_entry(opp_.entries[i], true);
    for (std::uint64_t i = 0; i < own_.count; ++i) put_plain(threat_cell(own_.entries[i]));
    put_candidate_cells<Side>(writer_, board_, [this](std::uint32_t cell) {
      for (int d = 0; d < DIRECTION_COUNT; ++d)
        if (slot_kind(board_, cell, d, OWN) == THREAT_THREE) return true;
      return false;
    });
  }

  // References into the board and its current ply; none are owned.
  const Board& board_;
  const PlyState& ply_;
  const ThreatList& own_;
  const ThreatList& opp_;
  MoveWriter writer_;
};

// ---------------------------------------------------------------------------
// Attacks.

template <int Side, RuleBinding Binding>
class AttackRules {
 public:
  AttackRules(const Board& board, ScoredMove* out, ScoredMove* limit)
      : board_(board),
        ply_(*board.current_ply),
        own_(ply_.threats[OWN]),
        opp_(ply_.threats[OPP]),
        writer_{out, limit} {}

  // Unlike the reply ladder there is no fallback, so a bound mover whose every move is forbidden
  // gets an empty list.
  ScoredMove* run() {
    ScoredMove* const begin = writer_.cur;
    rules();
    if constexpr (MOVER_BOUND) drop_forbidden(writer_, board_, begin, OWN);
    return writer_.cur;
  }

 private:
  static constexpr int OWN = Side;
  static constexpr int OPP = 1 - Side;
  static constexpr MoveCode COLOUR = SIDE_COLOURS[Side];
  static constexpr bool MOVER_BOUND = RENJU_BUILD && Binding == BINDS_MOVER;
  static constexpr bool OPPONENT_BOUND = RENJU_BUILD && Binding == BINDS_OPPONENT;

  int own_count(int type) const { return ply_.type_counts[OWN][type]; }

  void put_own_if(auto keep) {
    for (std::uint64_t i = 0; i < own_.count; ++i)
      if (keep(own_.entries[i])) writer_.put(own_.entries[i]);
  }

  void rules() {
    // Five points, open fours and an unanswerable four-three each return at once, so later rules
    // never add to them.
    if (own_count(CELL_TYPE_FIVE_POINT) > 0) {
      put_own_if([](LineThreat entry) { return is_five_point_threat(entry); });
      return;
    }
    if (own_count(CELL_TYPE_OPEN_FOUR) > 0) {
      put_own_if([](LineThreat entry) { return threat_cell_type(entry) == CELL_TYPE_OPEN_FOUR; });
      return;
    }
    if (own_count(CELL_TYPE_FOUR_THREE) > 0 && has_clear_four_three()) {
      put_own_if([](LineThreat entry) { return threat_cell_type(entry) == CELL_TYPE_FOUR_THREE; });
      return;
    }
    if constexpr (OPPONENT_BOUND) {
      // When the strict check holds, only fours through the opponent's forbidden points are
      // written.
      if (four_on_forbidden_cell_strict<Side>(board_)) {
        put_fours_on_forbidden_points();
        return;
      }
      // This runs if either side has forbidden cells, but only the opponent's forbidden entries
      // are scanned. The shapes are written ahead of all own entries, which follow below.
      if (ply_.type_counts[SIDE_X][CELL_TYPE_FORBIDDEN] != 0 || ply_.type_counts[SIDE_O][CELL_TYPE_FORBIDDEN] != 0)
        put_shapes_on_forbidden_points();
    }
    put_own_if([](LineThreat) { return true; });
  }

  // A four-three whose five point the opponent cannot answer with a four or
  // five of its own there.
  bool has_clear_four_three() const {
    for (std::uint64_t i = 0; i < own_.count; ++i) {
      const LineThreat entry = own_.entries[i];
      if (kind_and_type(entry) != FOUR_THREE_FOUR_LINE) continue;
      std::array<std::uint32_t, THREAT_WINDOW_CELLS> window;
      const std::uint32_t* end = expand_threat_window_compact(entry, window);
      bool clear = true;
      for (const std::uint32_t* w = window.data(); w < end && clear; ++w)
        clear = !has_entry_of_kind_up_to_four(opp_, *w & CELL_MASK, OPPONENT_BOUND);
      if (clear) return true;
    }
    return false;
  }

  // For each forbidden point of the opponent and each own four through it,
  // the four's lowest key cell.
  void put_fours_on_forbidden_points() {
    for (std::uint64_t i = 0; i < opp_.count; ++i) {
      const LineThreat entry = opp_.entries[i];
      if (threat_cell_type(entry) != CELL_TYPE_FORBIDDEN) continue;
      const std::uint32_t cell = threat_cell(entry);
      for (int d = 0; d < DIRECTION_COUNT; ++d) {
        const PatternInfo info = slot_pattern_info(board_.pattern_slots[cell][d], OWN);
        // Directions with no key-cell bits are skipped, since countr_zero of 0 would give an
        // offset past every key cell.
        if (pattern_threat_kind(info) != THREAT_FOUR || pattern_key_cells(info) == 0) continue;
        const int lowest = std::countr_zero(pattern_key_cells(info));
        writer_.put(offset_cell(cell, lowest - KEY_CELL_OFFSET, d) | COLOUR | direction_bits(d));
      }
    }
  }

  // Each forbidden point of the opponent, followed by the key cells of the
  // own five points, fours and threes through it.
  void put_shapes_on_forbidden_points() {
    for (std::uint64_t i = 0; i < opp_.count; ++i) {
      const LineThreat entry = opp_.entries[i];
      if (threat_cell_type(entry) != CELL_TYPE_FORBIDDEN) continue;
      const std::uint32_t cell = threat_cell(entry);
      // The forbidden point itself comes first, then for each direction with an own kind from five
      // point through three, every key cell of that pattern.
      writer_.put(cell | COLOUR);
      for (int d = 0; d < DIRECTION_COUNT; ++d) {
        const ThreatKind kind = slot_kind(board_, cell, d, OWN);
        if (kind >= THREAT_FIVE_POINT && kind <= THREAT_THREE) writer_.put_key_cells(board_, cell, d, OWN, COLOUR);
      }
    }
  }

  const Board& board_;
  const PlyState& ply_;
  const ThreatList& own_;
  const ThreatList& opp_;
  MoveWriter writer_;
};

}  // namespace

// ---------------------------------------------------------------------------

ScoredMove* expand_threat_window(LineThreat word, ScoredMove* out, ScoredMove* limit) {
  MoveWriter writer{out, limit};
  // Same output as put_window; it stops silently at `limit`.
  writer.put_window(word);
  return writer.cur;
}

std::uint32_t* expand_threat_window_compact(LineThreat word, std::array<std::uint32_t, THREAT_WINDOW_CELLS>& out) {
  const int direction = threat_direction(word);
  const std::uint32_t cell = threat_cell(word);
  std::uint32_t* end = out.data();
  // No bound check: the number of key-cell bits of `word` must not exceed THREAT_WINDOW_CELLS.
  // Each word keeps the entry's non-cell bits.
  for (std::uint32_t mask = threat_key_cells(word); mask != 0; mask &= mask - 1)
    *end++ = (word & ~CELL_MASK) | offset_cell(cell, std::countr_zero(mask) - KEY_CELL_OFFSET, direction);
  return end;
}

template <int Side, RuleBinding Binding>
ScoredMove* generate_replies(const Board& board, ScoredMove* out, ScoredMove* limit) {
  // Builds a one-shot ladder over the caller's buffer and returns the new end.
  return ReplyLadder<Side, Binding>(board, out, limit).run();
}

template <int Side, RuleBinding Binding>
ScoredMove* generate_attacks(const Board& board, ScoredMove* out, ScoredMove* limit) {
  return AttackRules<Side, Binding>(board, out, limit).run();
}

ScoredMove* generate_replies(const Board& board, ScoredMove* out, ScoredMove* limit) {
  // A nonzero side_to_move means X moves. In a RENJU_BUILD, X moving with X restricted picks the
  // restricted-X version, and with O restricted the free-X version. O moving with X restricted
  // picks the free-O version, and otherwise the restricted-O version.
  const bool x_to_move = board.side_to_move != 0;
  if constexpr (RENJU_BUILD) {
    const bool x_bound = board.restricted_colour == COLOUR_X;
    if (x_to_move)
      return x_bound ? generate_replies_restricted_x(board, out, limit) : generate_replies_free_x(board, out, limit);
    return x_bound ? generate_replies_free_o(board, out, limit) : generate_replies_restricted_o(board, out, limit);
  }
  return x_to_move ? generate_replies_x(board, out, limit) : generate_replies_o(board, out, limit);
}

ScoredMove* generate_attacks(const Board& board, ScoredMove* out, ScoredMove* limit) {
  const bool x_to_move = board.side_to_move != 0;
  // The attack side dispatches by the same rule as generate_replies.
  if constexpr (RENJU_BUILD) {
    const bool x_bound = board.restricted_colour == COLOUR_X;
    if (x_to_move)
      return x_bound ? generate_attacks_restricted_x(board, out, limit) : generate_attacks_free_x(board, out, limit);
    return x_bound ? generate_attacks_free_o(board, out, limit) : generate_attacks_restricted_o(board, out, limit);
  }
  return x_to_move ? generate_attacks_x(board, out, limit) : generate_attacks_o(board, out, limit);
}

template <int Side>
ScoredMove* add_shape_cells(const Board& board, LineThreat entry, ScoredMove* out, ScoredMove* limit) {
  // Outside a RENJU_BUILD this returns `out` unchanged.
  if constexpr (RENJU_BUILD) {
    const std::uint32_t cell = threat_cell(entry);
    for (int d = 0; d < DIRECTION_COUNT; ++d) {
      if (!is_open_three(slot_line_code(board.pattern_slots[cell][d], Side))) continue;
      const CellLineRefs& refs = board.cell_lines[cell];
      // The cell's position within its line picks a seven-cell word. That word selects a template
      // whose offsets name the four points along direction d.
      const std::uint32_t index =
          line_window_index(refs.line_refs[d]->code, static_cast<int>(refs.line_positions[d]));
      const FourPoints& points = THREE_FOUR_POINTS[three_four_template(seven_cell_word(index), Side)];
      for (int i = 0; i < points.count; ++i) {
        const std::uint32_t four_point = offset_cell(cell, points.offsets[i], d);
        // Each on-board four point chains its output into `out`, so the writes of successive calls
        // follow one another.
        if (on_board(board, four_point)) out = add_cross_threat_cells<Side>(board, four_point, d, out, limit);
      }
    }
  }
  return out;
}

template <int Side>
ScoredMove* add_cross_threat_cells(const Board& board, std::uint32_t cell, int direction, ScoredMove* out,
                                   ScoredMove* limit) {
  MoveWriter writer{out, limit};
  if constexpr (RENJU_BUILD) {
    // Cells are read for `Side` but written in the other side's colour, as moves for the player
    // answering `Side`.
    constexpr MoveCode MOVER = SIDE_COLOURS[1 - Side];
    // Nothing is written unless `Side` has an open three here along `direction`.
    if (!is_open_three(slot_line_code(board.pattern_slots[cell][direction], Side))) return out;
    for (int i = 0; i < DIRECTION_COUNT; ++i)
      if (i != direction && slot_kind(board, cell, i, Side) == THREAT_FOUR)
        writer.put_key_cells(board, cell, i, Side, MOVER);
    // At a cell forbidden to `Side`, the key cells of its open threes in the other directions are
    // added as well.
    if (cell_type(board, cell, Side) == CELL_TYPE_FORBIDDEN) {
      for (int i = 0; i < DIRECTION_COUNT; ++i)
        if (i != direction && is_open_three(slot_line_code(board.pattern_slots[cell][i], Side)))
          writer.put_key_cells(board, cell, i, Side, MOVER);
    }
  }
  return writer.cur;
}

// Explicit instantiations of every side and binding pair, for callers of the templated forms.
template ScoredMove* generate_replies<SIDE_X, BINDS_NEITHER>(const Board&, ScoredMove*, ScoredMove*);
template ScoredMove* generate_replies<SIDE_O, BINDS_NEITHER>(const Board&, ScoredMove*, ScoredMove*);
template ScoredMove* generate_replies<SIDE_X, BINDS_MOVER>(const Board&, ScoredMove*, ScoredMove*);
template ScoredMove* generate_replies<SIDE_O, BINDS_MOVER>(const Board&, ScoredMove*, ScoredMove*);
template ScoredMove* generate_replies<SIDE_X, BINDS_OPPONENT>(const Board&, ScoredMove*, ScoredMove*);
template ScoredMove* generate_replies<SIDE_O, BINDS_OPPONENT>(const Board&, ScoredMove*, ScoredMove*);
template ScoredMove* generate_attacks<SIDE_X, BINDS_NEITHER>(const Board&, ScoredMove*, ScoredMove*);
template ScoredMove* generate_attacks<SIDE_O, BINDS_NEITHER>(const Board&, ScoredMove*, ScoredMove*);
template ScoredMove* generate_attacks<SIDE_X, BINDS_MOVER>(const Board&, ScoredMove*, ScoredMove*);
template ScoredMove* generate_attacks<SIDE_O, BINDS_MOVER>(const Board&, ScoredMove*, ScoredMove*);
template ScoredMove* generate_attacks<SIDE_X, BINDS_OPPONENT>(const Board&, ScoredMove*, ScoredMove*);
template ScoredMove* generate_attacks<SIDE_O, BINDS_OPPONENT>(const Board&, ScoredMove*, ScoredMove*);
template ScoredMove* add_shape_cells<SIDE_X>(const Board&, LineThreat, ScoredMove*, ScoredMove*);
template ScoredMove* add_shape_cells<SIDE_O>(const Board&, LineThreat, ScoredMove*, ScoredMove*);
template ScoredMove* add_cross_threat_cells<SIDE_X>(const Board&, std::uint32_t, int, ScoredMove*, ScoredMove*);
template ScoredMove* add_cross_threat_cells<SIDE_O>(const Board&, std::uint32_t, int, ScoredMove*, ScoredMove*);

}  // namespace varnix
