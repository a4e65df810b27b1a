// A copy of a Board's observable state, for tests that check that an
// operation which makes and takes back moves gives the Board back unchanged.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/board/board.h"

namespace varnix {

// Everything a verdict or a search must leave as it was: the Board's state up
// to the top PlyState, except node_count (which counts the moves made),
// history entries beyond stone_count, and the pattern slots that stones and
// take-backs may leave stale: a slot may come back different only where both
// colours' codes are below 3 before and after, the values no change mask
// refreshes (this includes the score bytes on lines shorter than five cells).
class BoardImage {
 public:
  explicit BoardImage(const Board& board)
      : top_(board.current_ply),
        stone_count_(board.stone_count),
        block_count_(board.block_count),
        node_count_(board.node_count),
        side_to_move_(board.side_to_move),
        restricted_colour_(board.restricted_colour),
        plies_(bytes_of(board.ply_stack.data(), ply_count(board))),
        cell_contents_(board.cell_contents),
        empty_rows_(board.empty_rows),
        cell_types_(board.cell_types),
        table_types_(board.table_types),
        history_(board.history.begin(), board.history.begin() + static_cast<std::ptrdiff_t>(board.stone_count)),
        lines_(bytes_of(board.line_records.data(), board.line_records.size())),
        slots_(bytes_of(&board.pattern_slots[0][0], CELL_INDEX_RANGE * DIRECTION_COUNT)) {}

  // The first difference found, or an empty text.
  std::string difference(const Board& board) const {
    if (board.current_ply != top_) return "top PlyState";
    if (board.stone_count != stone_count_ || board.block_count != block_count_ ||
        board.side_to_move != side_to_move_ || board.restricted_colour != restricted_colour_)
      return "counters";
    if (board.node_count < node_count_) return "node count";
    if (bytes_of(board.ply_stack.data(), ply_count(board)) != plies_) return "PlyState stack";
    if (board.cell_contents != cell_contents_ || board.empty_rows != empty_rows_) return "cells";
    if (board.cell_types != cell_types_ || board.table_types != table_types_) return "cell types";
    if (!std::equal(history_.begin(), history_.end(), board.history.begin())) return "history";
    if (bytes_of(board.line_records.data(), board.line_records.size()) != lines_) return "line records";
    const auto* old_slots = reinterpret_cast<const PatternSlot*>(slots_.data());
    for (std::uint32_t x = 0; x < board.width; ++x) {
      for (std::uint32_t y = 0; y < board.height; ++y) {
        const std::uint32_t cell = cell_index(x, y);
        for (int d = 0; d < DIRECTION_COUNT; ++d) {
          const PatternSlot now = board.pattern_slots[cell][d];
          const PatternSlot old = old_slots[cell * DIRECTION_COUNT + static_cast<std::uint32_t>(d)];
          if (now == old) continue;
          if (clipped(now, SIDE_X) != clipped(old, SIDE_X) || clipped(now, SIDE_O) != clipped(old, SIDE_O)) {
            char text[128];
            std::snprintf(text, sizeof text, "pattern slot %u,%u direction %d: %016llx, was %016llx", x, y, d,
                          static_cast<unsigned long long>(now), static_cast<unsigned long long>(old));
            return text;
          }
        }
      }
    }
    return "";
  }

 private:
  static int clipped(PatternSlot slot, int side) {
    const int code = slot_line_code(slot, side);
    return code < LINE_THREE ? 0 : code;
  }
  template <typename T>
  static std::vector<unsigned char> bytes_of(const T* data, std::size_t count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(bytes, bytes + count * sizeof(T));
  }
  static std::size_t ply_count(const Board& board) {
    return static_cast<std::size_t>(board.current_ply - board.ply_stack.data()) + 1;
  }

  const PlyState* top_;
  std::uint64_t stone_count_, block_count_, node_count_;
  std::uint8_t side_to_move_;
  std::uint32_t restricted_colour_;
  std::vector<unsigned char> plies_;
  std::array<std::uint32_t, CELL_INDEX_RANGE> cell_contents_;
  std::array<std::uint32_t, 32> empty_rows_;
  std::array<std::uint16_t, CELL_TYPE_CELLS> cell_types_;
  std::array<std::uint16_t, CELL_TYPE_CELLS> table_types_;
  std::vector<std::int32_t> history_;
  std::vector<unsigned char> lines_;
  std::vector<unsigned char> slots_;
};

}  // namespace varnix
