/*
 * Sets up and refreshes the board's line records and per-cell pattern data. init_board clears
 * every array and then calls reset_board. reset_board empties the board, sets each line's length,
 * colour ids and wall code, and maps every cell to its line and position in the four directions.
 * It then loads each line's pattern slots from the current table and counts the starting cell
 * types per side. reload_line writes through the slot pointer each line position holds, so
 * positions must be filled before any reload. place_block records a blocking cell, makes it a wall
 * on its four lines and reloads the long lines.
 */
#include "engine/board/board.h"

#include <algorithm>
#include <cstring>

#include "engine/board/cell_weights.h"

namespace varnix {

namespace {

// Diagonal lines from s (or t) = 4 to width + height - 6 hold five cells or
// more; shorter lines can hold no five and keep their slots as they are.
constexpr std::uint32_t FIRST_LONG_DIAGONAL = FIVE_LENGTH - 1;

// The slot for position p is looked up in the current pattern table from the line's code and p. A
// changed code or table only reaches the cells' slots through this reload.
void reload_line(LineRecord& line) {
  const PatternSlot* table = current_line_pattern_table;
  for (std::uint32_t p = 0; p < line.length; ++p)
    *line.positions[p].slot = table[line_window_index(line.code, static_cast<int>(p))];
}

// The diagonals too short for a five, looked up once on the empty board. A
// placement and its take-back look up the slots at their own cell on every
// line, short ones included; an empty cell of a short line always reads
// "nothing, no shape" there, whatever the stones, so loading the same at the
// start leaves no reader (the forbidden-point term of the evaluation reads
// the shape kinds) able to tell whether such a look-up has happened.
void load_short_diagonals(Board& board) {
  // A width x height board has width + height - 1 lines in each diagonal direction; 15 x 15 gives
  // 29.
  const std::uint32_t diagonals = board.width + board.height - 1;
  for (std::uint32_t s = 0; s < diagonals; ++s) {
    for (const std::uint32_t begin : {DIR2_LINES_BEGIN, DIR3_LINES_BEGIN}) {
      LineRecord& line = board.line_records[begin + s];
      // Lines of five or more are left to reload_patterns.
      if (line.length < FIVE_LENGTH) reload_line(line);
    }
  }
}

}  // namespace

// Clears everything, including entries beyond width and height. Cells and lines off the board
// therefore keep zeros and null slot pointers, since reset_board only fills the ones in use.
void init_board(Board& board, std::uint32_t width, std::uint32_t height) {
  init_pattern_tables();
  board.block_count = 0;
  board.last_best_move = 0;
  board.width = width;
  board.height = height;
  board.owner = nullptr;
  board.side_to_move = 1;
  board.current_ply = &board.ply_stack[0];
  board.gui_mode = 0;
  board.stone_count = 0;
  board.setup_stones = 0;

  for (PlyState& ply : board.ply_stack) ply.threats[SIDE_X].count = ply.threats[SIDE_O].count = 0;
  for (auto& slots : board.pattern_slots) std::fill(std::begin(slots), std::end(slots), PATTERN_SLOT_INITIAL);
  for (LineRecord& line : board.line_records) {
    line.code = line_wall_word(0);
    line.length = 0;
    line.id_x = COLOUR_X;
    line.id_o = COLOUR_O;
    line.positions.fill(LinePosition{0, 0, nullptr});
  }
  board.dir2_cell_refs.fill(LinePlace{0, 0});
  board.dir3_cell_refs.fill(LinePlace{0, 0});
  board.threat_places.fill(0);
  board.retype_marks.fill(0);
  board.retype_stamp = 0;
  reset_board(board);
}

// The order matters. select_table_pair makes a pattern table current before any reload.
// build_lines sets the codes before the slots are reloaded. The diagonal references are made
// before place_of reads them.
void reset_board(Board& board) {
  select_table_pair(board, COLOUR_X);
  board.stone_count = 0;
  board.setup_stones = 0;
  board.side_to_move = 1;
  board.block_count = 0;
  board.node_count = 0;
  board.owner = nullptr;

  board.current_ply = &board.ply_stack[0];
  PlyState& root = *board.current_ply;
  // Only the root ply is zeroed here; the other entries of ply_stack keep what they held.
  std::memset(static_cast<void*>(&root), 0, sizeof(PlyState));

  board.cell_types.fill(0);
  board.table_types.fill(0);
  board.cell_contents.fill(0);
  for (auto& slots : board.pattern_slots) std::fill(std::begin(slots), std::end(slots), PATTERN_SLOT_INITIAL);

  build_lines(board);

  const std::uint32_t width = board.width;
  const std::uint32_t height = board.height;
  for (std::uint32_t x = 0; x < width; ++x) {
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint32_t cell = cell_index(x, y);
      // line_place gives the absolute diagonal line index; it is stored relative to the first line
      // of its direction.
      const LinePlace dir2 = line_place(width, height, x, y, 2);
      const LinePlace dir3 = line_place(width, height, x, y, 3);
      board.dir2_cell_refs[cell] = {dir2.line - DIR2_LINES_BEGIN, dir2.position};
      board.dir3_cell_refs[cell] = {dir3.line - DIR3_LINES_BEGIN, dir3.position};
      // The reverse map, from diagonal line and position back to the cell.
      board.dir2_line_cells[dir2.line - DIR2_LINES_BEGIN][dir2.position] = cell;
      board.dir3_line_cells[dir3.line - DIR3_LINES_BEGIN][dir3.position] = cell;
    }
  }

  // Each cell's line and position per direction: rows and columns from the
  // coordinates, diagonals from the references just made.
  auto place_of = [&board](std::uint32_t x, std::uint32_t y, int direction) -> LinePlace {
    const std::uint32_t cell = cell_index(x, y);
    switch (direction) {
      case 0: return {ROW_LINES_BEGIN + y, x};
      case 1: return {COLUMN_LINES_BEGIN + x, y};
      case 2: return {DIR2_LINES_BEGIN + board.dir2_cell_refs[cell].line, board.dir2_cell_refs[cell].position};
      default: return {DIR3_LINES_BEGIN + board.dir3_cell_refs[cell].line, board.dir3_cell_refs[cell].position};
    }
  };
  for (std::uint32_t x = 0; x < width; ++x) {
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint32_t cell = cell_index(x, y);
      for (int d = 0; d < DIRECTION_COUNT; ++d) {
        const LinePlace place = place_of(x, y, d);
        LineRecord& line = board.line_records[place.line];
        // Each position holds the cell index combined with the line's X id and O id, and a pointer
        // to the cell's slot for direction d, which reload_line writes through.
        line.positions[place.position] = {cell | line.id_x, cell | line.id_o, &board.pattern_slots[cell][d]};
      }
    }
  }

  board.empty_rows.fill(0);
  // One bit per row in each column, all set as empty; height 15 gives 0x7FFF.
  for (std::uint32_t x = 0; x < width; ++x) board.empty_rows[x] = (std::uint32_t{1} << height) - 1;

  compute_cell_weights(board);
  // Slots are loaded only now, after every position holds its slot pointer.
  reload_patterns(board);
  load_short_diagonals(board);

  for (auto& counts : root.type_counts) std::fill(std::begin(counts), std::end(counts), 0);
  for (std::uint32_t x = 0; x < width; ++x) {
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint32_t cell = cell_index(x, y);
      const PatternSlot* slots = board.pattern_slots[cell];
      std::uint16_t pair = 0;
      for (int side = SIDE_X; side <= SIDE_O; ++side) {
        // A side's cell type comes from the four directions' line codes in the cell's slots,
        // combined into one CELL_TYPE_TABLE index.
        const std::uint8_t type = CELL_TYPE_TABLE[cell_type_index(
            slot_line_code(slots[0], side), slot_line_code(slots[1], side), slot_line_code(slots[2], side),
            slot_line_code(slots[3], side))];
        // Each side's type goes 8 * side bits up, so both sides share one 16-bit pair.
        pair |= static_cast<std::uint16_t>(type << (8 * side));
        ++root.type_counts[side][type];
      }
      board.cell_types[cell] = pair;
      // cell_types and table_types start equal.
      board.table_types[cell] = pair;
    }
  }

  // Cells off the board keep null line references after this clearing.
  for (CellLineRefs& refs : board.cell_lines) {
    refs.line_refs.fill(nullptr);
    refs.line_positions.fill(0);
  }
  for (std::uint32_t x = 0; x < width; ++x) {
    for (std::uint32_t y = 0; y < height; ++y) {
      CellLineRefs& refs = board.cell_lines[cell_index(x, y)];
      for (int d = 0; d < DIRECTION_COUNT; ++d) {
        const LinePlace place = place_of(x, y, d);
        refs.line_refs[d] = &board.line_records[place.line];
        refs.line_positions[d] = place.position;
      }
    }
  }
}

// Indices whose line_length is zero for this board size are skipped and keep the values init_board
// gave them.
void build_lines(Board& board) {
  for (std::uint32_t index = 0; index < LINE_RECORD_COUNT; ++index) {
    const std::uint32_t length = line_length(board.width, board.height, index);
    if (length == 0) continue;
    LineRecord& line = board.line_records[index];
    const int direction = line_direction(index);
    line.length = length;
    line.id_x = line_id(COLOUR_X, direction);
    line.id_o = line_id(COLOUR_O, direction);
    // The code starts as the empty line of this length, before any stone or block is added.
    line.code = line_wall_word(length);
  }
}

void compute_cell_weights(Board& board) {
  compute_cell_weights(board.width, board.height, board.weights);
}

// For 15 x 15 this reloads 15 rows, 15 columns and diagonals s from 4 to 24, 21 per diagonal
// direction.
void reload_patterns(Board& board) {
  for (std::uint32_t x = 0; x < board.width; ++x) reload_line(board.line_records[COLUMN_LINES_BEGIN + x]);
  for (std::uint32_t y = 0; y < board.height; ++y) reload_line(board.line_records[ROW_LINES_BEGIN + y]);
  const std::uint32_t last_long_diagonal = board.width + board.height - 1 - FIVE_LENGTH;
  for (std::uint32_t s = FIRST_LONG_DIAGONAL; s <= last_long_diagonal; ++s) {
    reload_line(board.line_records[DIR2_LINES_BEGIN + s]);
    reload_line(board.line_records[DIR3_LINES_BEGIN + s]);
  }
}

// Records the restricted colour. Only in RENJU_BUILD does it switch tables: X makes pair B current
// and O pair A, and any other colour leaves the tables as they are.
void select_table_pair(Board& board, MoveCode colour) {
  board.restricted_colour = colour;
  if constexpr (RENJU_BUILD) {
    if (colour == COLOUR_X) make_table_pair_current(TABLE_PAIR_B);
    else if (colour == COLOUR_O) make_table_pair_current(TABLE_PAIR_A);
  }
}

// Marks as candidates the bounding box of all placed cells, grown to take in the centre. On 15 x
// 15, with the centre at (7,7) and cells at y 5 and 9, rows 5 to 9 are set, shifted by
// CANDIDATE_MARGIN. With no cells the candidates stay untouched.
void mark_block_area(Board& board) {
  if (board.stone_count == 0) return;
  std::uint32_t low_x = board.width / 2, high_x = low_x;
  std::uint32_t low_y = board.height / 2, high_y = low_y;
  for (std::uint64_t i = 0; i < board.stone_count; ++i) {
    const auto move = static_cast<MoveCode>(board.history[i]);
    low_x = std::min(low_x, move_x(move));
    high_x = std::max(high_x, move_x(move));
    low_y = std::min(low_y, move_y(move));
    high_y = std::max(high_y, move_y(move));
  }
  // high_y - low_y + 1 rows of ones, moved up by low_y plus the margin.
  const std::uint32_t rows = ((std::uint32_t{1} << (high_y - low_y + 1)) - 1) << (low_y + CANDIDATE_MARGIN);
  for (std::uint32_t x = low_x; x <= high_x; ++x) board.current_ply->candidates[x + CANDIDATE_MARGIN] |= rows;
}

void place_block(Board& board, MoveCode move) {
  const std::uint32_t cell = move_cell(move);
  const std::uint32_t x = move_x(move);
  const std::uint32_t y = move_y(move);
  // Only the low 12 bits of the move go into history.
  board.history[board.stone_count++] = static_cast<std::int32_t>(move & 0xFFF);
  // Clears the cell's row bit in its column's empty mask.
  board.empty_rows[x] &= ~(std::uint32_t{1} << y);
  board.cell_contents[cell] = CELL_BLOCKED;
  const CellLineRefs& refs = board.cell_lines[cell];
  for (int d = 0; d < DIRECTION_COUNT; ++d)
    refs.line_refs[d]->code |= LINE_CELL_MASKS[refs.line_positions[d]].wall;
  PlyState& ply = *board.current_ply;
  add_candidate_stencil(ply.candidates, x, y);
  ply.deferred_move = 0;
  ply.changed_count = 0;
  // A take-back reloads the slots its undo masks name around the cell; the
  // masks copied from the entry below belong to another cell.
  std::fill(std::begin(ply.undo_masks), std::end(ply.undo_masks), std::uint16_t{0});
  // Reloads rows, columns and long diagonals only; short diagonals keep the slots
  // load_short_diagonals gave them.
  reload_patterns(board);
}

}  // namespace varnix
