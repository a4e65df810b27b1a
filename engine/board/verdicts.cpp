#include "engine/board/verdicts.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/board/forbidden.h"
#include "engine/board/generators.h"
#include "engine/board/placement.h"

namespace varnix {

namespace {

constexpr MoveCode SIDE_COLOURS[2] = {COLOUR_X, COLOUR_O};

// Bits 25-30 (kind and CellType) of the four line of a four-three cell.
constexpr std::uint32_t FOUR_THREE_FOUR_LINE = 0x1E;

constexpr std::uint32_t kind_and_type(LineThreat entry) { return (entry >> 25) & 0x3F; }

// Kinds 0, 1 and 2: a settled line, a five point or a four.
constexpr bool is_four_or_more(ThreatKind kind) { return kind <= THREAT_FOUR; }

bool on_board(const Board& board, std::uint32_t cell) {
  return move_x(cell) < board.width && move_y(cell) < board.height;
}

bool has_ply_room(const Board& board) {
  return static_cast<std::size_t>(board.current_ply - board.ply_stack.data()) + 1 < PLY_STACK_SIZE;
}

// The verdict from `Side`'s view of the value the opponent's verdict gave
// after `Side`'s stone: one ply further out, sign turned.
constexpr int one_ply_back(int r) { return r > 0 ? -r - 1 : r < 0 ? -r + 1 : 0; }

template <int Side>
class VerdictRules {
 public:
  explicit VerdictRules(Board& board)
      : board_(board),
        ply_(*board.current_ply),
        own_(ply_.type_counts[OWN]),
        opp_(ply_.type_counts[OPP]),
        own_list_(ply_.threats[OWN]),
        opp_list_(ply_.threats[OPP]),
        own_flag_(ply_.strong_cells[OWN] != 0),
        opp_flag_(ply_.strong_cells[OPP] != 0),
        own_bound_(RENJU_BUILD && board.restricted_colour == SIDE_COLOURS[OWN]),
        opp_bound_(RENJU_BUILD && board.restricted_colour == SIDE_COLOURS[OPP]) {}

  int run() {
    if (own_[CELL_TYPE_FIVE] > 0) return 1;
    if (opp_[CELL_TYPE_FIVE] > 0) return -1;
    if (own_[CELL_TYPE_FIVE_POINT] > 0) return 2;
    if (opp_[CELL_TYPE_FIVE_POINT] >= 2) return -3;
    if (opp_[CELL_TYPE_FIVE_POINT] == 1) {
      for (std::uint64_t i = 0; i < opp_list_.count; ++i) {
        const LineThreat entry = opp_list_.entries[i];
        if (!is_five_point_threat(entry)) continue;
        const std::uint32_t cell = threat_cell(entry);
        if (own_bound_ && cell_type(board_, cell, OWN) == CELL_TYPE_FORBIDDEN) return -3;
        return one_ply_back(try_stone(cell));
      }
    }
    if (own_[CELL_TYPE_OPEN_FOUR] > 0) return 4;
    if constexpr (RENJU_BUILD) {
      if (opp_bound_ && four_on_forbidden_cell_strict<OWN>(board_)) return 4;
    }
    int verdict = 0;
    if (open_four_blocks(verdict)) return verdict;
    if (own_[CELL_TYPE_FOUR_THREE] > 0) {
      if constexpr (RENJU_BUILD) {
        if (opp_flag_ && four_three_answered()) return 0;
        for (std::uint64_t i = 0; i < own_list_.count; ++i) {
          const LineThreat entry = own_list_.entries[i];
          if (threat_cell_type(entry) != CELL_TYPE_FOUR_THREE || !is_four_or_more(threat_kind(entry))) continue;
          const int r = try_stone(threat_cell(entry));
          if (r < 0) return 1 - r;
        }
      } else {
        return opp_flag_ && four_three_answered() ? 0 : 6;
      }
    }
    if (own_[CELL_TYPE_DOUBLE_THREE] > 0 && !opp_flag_) return 6;
    return 0;
  }

 private:
  static constexpr int OWN = Side;
  static constexpr int OPP = 1 - Side;

  // The opponent's verdict after an own stone on the empty cell.
  int try_stone(std::uint32_t cell) {
    if (!has_ply_room(board_)) return 0;
    const MoveCode move = cell | SIDE_COLOURS[OWN];
    make_move(board_, move);
    const int r = threat_verdict<OPP>(board_);
    unmake_move(board_, move);
    return r;
  }

  // The rung of the opponent's open fours: blocks are tried, and a block
  // after which the opponent's verdict is not a win saves the position.
  // Returns whether the rung decided, with the verdict in `verdict`.
  bool open_four_blocks(int& verdict) {
    const int opp_open_fours = opp_[CELL_TYPE_OPEN_FOUR];
    if (own_flag_ || opp_open_fours == 0) return false;
    int best = -5;
    bool saved = false;
    auto block = [&](std::uint32_t cell) {
      const int r = try_stone(cell);
      if (r <= 0) {
        saved = true;
      } else {
        best = std::min(best, -r - 1);
      }
      return saved;
    };
    if (own_bound_ && own_[CELL_TYPE_FORBIDDEN] > 0) {
      for (std::uint64_t i = 0; i < opp_list_.count && !saved; ++i)
        if (threat_cell_type(opp_list_.entries[i]) == CELL_TYPE_OPEN_FOUR) block(threat_cell(opp_list_.entries[i]));
      if (saved) verdict = 0;
      else if (opp_open_fours >= 2) verdict = best;
      return saved || opp_open_fours >= 2;
    }
    if (opp_open_fours < 2) return false;
    for (std::uint64_t i = 0; i < opp_list_.count && !saved; ++i) {
      const LineThreat entry = opp_list_.entries[i];
      const CellType type = threat_cell_type(entry);
      if (type == CELL_TYPE_OPEN_FOUR || (RENJU_BUILD && type == CELL_TYPE_FORBIDDEN && opp_double_four(entry)))
        block(threat_cell(entry));
    }
    verdict = saved ? 0 : best;
    return true;
  }

  // The opponent's forbidden point is one of its double fours: a four-four
  // line, or fours in two directions.
  bool opp_double_four(LineThreat entry) const {
    const PatternSlot* slots = board_.pattern_slots[threat_cell(entry)];
    int fours = 0;
    for (int d = 0; d < DIRECTION_COUNT; ++d) {
      const LineCode code = slot_line_code(slots[d], OPP);
      if (code == LINE_FOUR_FOUR) return true;
      fours += code >= LINE_FOUR && code <= LINE_OPEN_FOUR;
    }
    return fours >= 2;
  }

  // Some own four-three has a five point at which the opponent's stone would
  // make a four or five of its own (a point forbidden for a bound opponent
  // does not count).
  bool four_three_answered() const {
    for (std::uint64_t i = 0; i < own_list_.count; ++i) {
      const LineThreat entry = own_list_.entries[i];
      if (kind_and_type(entry) != FOUR_THREE_FOUR_LINE) continue;
      std::array<std::uint32_t, THREAT_WINDOW_CELLS> window;
      const std::uint32_t* end = expand_threat_window_compact(entry, window);
      for (const std::uint32_t* w = window.data(); w < end; ++w) {
        const std::uint32_t cell = *w & CELL_MASK;
        if (!on_board(board_, cell)) continue;
        if (opp_bound_ && cell_type(board_, cell, OPP) == CELL_TYPE_FORBIDDEN) continue;
        if (opp_has_four_at(cell)) return true;
      }
    }
    return false;
  }

  bool opp_has_four_at(std::uint32_t cell) const {
    for (std::uint64_t i = 0; i < opp_list_.count; ++i) {
      const LineThreat entry = opp_list_.entries[i];
      if (threat_cell(entry) == cell && is_four_or_more(threat_kind(entry))) return true;
    }
    return false;
  }

  Board& board_;
  const PlyState& ply_;
  const std::int16_t* own_;
  const std::int16_t* opp_;
  const ThreatList& own_list_;
  const ThreatList& opp_list_;
  const bool own_flag_;
  const bool opp_flag_;
  const bool own_bound_;
  const bool opp_bound_;
};

// The highest of the types 7 to 10 that a colour holds, 0 for none.
int top_threat(const std::int16_t* counts) {
  for (int type = CELL_TYPE_FIVE; type >= CELL_TYPE_FOUR_THREE; --type)
    if (counts[type] > 0) return type;
  return 0;
}

template <int Side>
bool static_threat_verdict_of(const Board& board) {
  constexpr int OWN = Side;
  constexpr int OPP = 1 - Side;
  const PlyState& ply = *board.current_ply;
  const std::int16_t* own = ply.type_counts[OWN];
  const std::int16_t* opp = ply.type_counts[OPP];
  const int own_top = top_threat(own);
  const int opp_top = top_threat(opp);
  if (own_top != 0 && opp_top <= own_top) return false;
  if (opp_top != 0) return true;
  if (own[CELL_TYPE_DOUBLE_THREE] > 0 && !ply.strong_cells[OPP]) return false;
  if constexpr (RENJU_BUILD) {
    if (board.restricted_colour == SIDE_COLOURS[OPP] && four_on_forbidden_cell<OWN>(board)) return false;
  }
  if (opp[CELL_TYPE_DOUBLE_THREE] > 0 && !ply.strong_cells[OWN] && own[CELL_TYPE_DOUBLE_THREE] == 0) return true;
  if constexpr (RENJU_BUILD) {
    if (board.restricted_colour == SIDE_COLOURS[OWN]) return four_on_forbidden_cell<OPP>(board);
  }
  return false;
}

}  // namespace

template <int Side>
int threat_verdict(Board& board) {
  return VerdictRules<Side>(board).run();
}

bool static_threat_verdict(const Board& board) {
  return board.side_to_move != 0 ? static_threat_verdict_of<SIDE_X>(board) : static_threat_verdict_of<SIDE_O>(board);
}

template int threat_verdict<SIDE_X>(Board&);
template int threat_verdict<SIDE_O>(Board&);

}  // namespace varnix
