// Times the bound colour's cell typing, the call that stone placement makes
// for every cell it re-types, on game-like random positions: stones of both
// colours grown next to earlier stones, no five on the board. Deterministic.
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "engine/board/board.h"
#include "engine/board/build_params.h"
#include "engine/board/forbidden.h"
#include "engine/board/board_ptr.h"

namespace varnix {
namespace {

// Writes a stone into the cell and its line words; the caller reloads the slots.
void put_stone(Board& board, std::uint32_t cell, MoveCode colour) {
  // Sets the cell's contents, then ORs this colour's bit mask into each of the cell's direction
  // line words, picked by the cell's position in that line. Pattern slots are not refreshed here,
  // so callers must call reload_patterns once all stones are down.
  board.cell_contents[cell] = colour;
  const CellLineRefs& refs = board.cell_lines[cell];
  for (int d = 0; d < DIRECTION_COUNT; ++d) {
    const LineCellMask& masks = LINE_CELL_MASKS[refs.line_positions[d]];
    refs.line_refs[d]->code |= colour == COLOUR_X ? masks.x : masks.o;
  }
}

// Counts the stones of `colour` in a straight line through (x, y), with the empty cell itself
// counted as 1. In each direction it walks both ways until it reaches the edge or a cell holding
// anything else. Four X stones directly to the left give a run of 5, so the result is true.
bool makes_long_row(const Board& board, int x, int y, MoveCode colour) {
  for (int d = 0; d < DIRECTION_COUNT; ++d) {
    int run = 1;
    for (int sign : {-1, 1}) {
      for (int s = 1;; ++s) {
        const int cx = x + sign * s * DIRECTION_DX[d], cy = y + sign * s * DIRECTION_DY[d];
        // The bounds are fixed at 15, the size grow_position builds.
        if (cx < 0 || cy < 0 || cx >= 15 || cy >= 15) break;
        if (board.cell_contents[cell_index(cx, cy)] != colour) break;
        ++run;
      }
    }
    if (run >= 5) return true;
  }
  return false;
}

// Starts with X in the centre, then alternates O and X. A random cell is taken only if it is
// empty, has a stone within two cells in both x and y, and makes no row of five or more. Attempts
// stop at 10000, so fewer than `stones` may be placed.
void grow_position(Board& board, std::mt19937& rng, int stones) {
  init_board(board, 15, 15);
  // X is bound here, matching cell_type_x_restricted, the call being timed.
  select_table_pair(board, COLOUR_X);
  put_stone(board, cell_index(7, 7), COLOUR_X);
  MoveCode colour = COLOUR_O;
  for (int placed = 1, tries = 0; placed < stones && tries < 10000; ++tries) {
    const int x = static_cast<int>(rng() % 15), y = static_cast<int>(rng() % 15);
    const std::uint32_t cell = cell_index(x, y);
    if (board.cell_contents[cell] != 0) continue;
    bool near = false;
    for (int dx = -2; dx <= 2; ++dx)
      for (int dy = -2; dy <= 2; ++dy)
        if (x + dx >= 0 && y + dy >= 0 && x + dx < 15 && y + dy < 15 && board.cell_contents[cell_index(x + dx, y + dy)])
          near = true;
    if (!near || makes_long_row(board, x, y, colour)) continue;
    put_stone(board, cell, colour);
    colour = colour == COLOUR_X ? COLOUR_O : COLOUR_X;
    ++placed;
  }
  // The slots are rebuilt once from the line words written by put_stone.
  reload_patterns(board);
}

int run() {
  // Non-renju builds have nothing to time, so they print a line and return 0.
  if constexpr (!RENJU_BUILD) {
    std::printf("%s build: no forbidden points\n", ABOUT_VARIANT);
    return 0;
  } else {
    BoardPtr board = make_board(15, 15);
    std::mt19937 rng(1);
    constexpr int POSITIONS = 400;
    constexpr int ROUNDS = 50;
    double all_ns = 0, resolved_ns = 0;
    long all_calls = 0, resolved_calls = 0, forbidden = 0;
    std::uint64_t signature = 0;  // the sum of every computed type pair: changes only with behaviour
    for (int n = 0; n < POSITIONS; ++n) {
      // Stone counts cycle through 20 to 79 as n rises.
      grow_position(*board, rng, 20 + n % 60);
      std::vector<std::uint32_t> empty, resolved;
      for (std::uint32_t x = 0; x < 15; ++x) {
        for (std::uint32_t y = 0; y < 15; ++y) {
          const std::uint32_t cell = cell_index(x, y);
          if (board->cell_contents[cell] != 0) continue;
          empty.push_back(cell);
          const PatternSlot* slots = board->pattern_slots[cell];
          const int type =
              CELL_TYPE_TABLE[cell_type_index(slot_line_code(slots[0], SIDE_X), slot_line_code(slots[1], SIDE_X),
                                              slot_line_code(slots[2], SIDE_X), slot_line_code(slots[3], SIDE_X))];
          // Cells whose X-side table type lies from CELL_TYPE_DOUBLE_THREE to CELL_TYPE_OPEN_FOUR
          // form a second timed set. These cells also stay in `empty`.
          if (type >= CELL_TYPE_DOUBLE_THREE && type <= CELL_TYPE_OPEN_FOUR) resolved.push_back(cell);
          // Only the low byte of the restricted result holds the type. This count is taken outside
          // the timed loops.
          forbidden += (cell_type_x_restricted(*board, cell) & 0xFF) == CELL_TYPE_FORBIDDEN;
        }
      }
      // Each result is added into `signature`, so the calls cannot be dropped and the sum follows
      // behaviour. For example, 150 cells give 150 × 50 = 7500 calls for this position.
      auto time_cells = [&](const std::vector<std::uint32_t>& cells, double& total_ns, long& calls) {
        const auto begin = std::chrono::steady_clock::now();
        for (int r = 0; r < ROUNDS; ++r)
          for (std::uint32_t cell : cells) signature += cell_type_x_restricted(*board, cell);
        total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
        calls += static_cast<long>(cells.size()) * ROUNDS;
      };
      time_cells(empty, all_ns, all_calls);
      time_cells(resolved, resolved_ns, resolved_calls);
    }
    std::printf("%s build: cell_type_x_restricted %.1f ns per empty cell (%ld calls), "
                "%.1f ns per cell of table type 6-8 (%ld calls); %ld forbidden points in %d positions; "
                "type signature %llu\n",
                ABOUT_VARIANT, all_ns / static_cast<double>(all_calls), all_calls,
                resolved_ns / static_cast<double>(resolved_calls), resolved_calls, forbidden, POSITIONS,
                static_cast<unsigned long long>(signature));
    return 0;
  }
}

}  // namespace
}  // namespace varnix

int main() { return varnix::run(); }
