#include "engine/board/placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/board/cell_keys.h"
#include "engine/board/cell_weights.h"
#include "engine/board/forbidden.h"

namespace varnix {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int SAMPLE_SCALE = 8;  // sanitized builds play fewer games
#else
constexpr int SAMPLE_SCALE = 1;
#endif

constexpr int W = LINE_WALL_CELLS;

struct BoardFree {
  void operator()(Board* board) const {
    board->~Board();
    ::operator delete(board, std::align_val_t{alignof(Board)});
  }
};
using BoardHandle = std::unique_ptr<Board, BoardFree>;

BoardHandle new_board(std::uint32_t width, std::uint32_t height) {
  void* memory = ::operator new(sizeof(Board), std::align_val_t{alignof(Board)});
  BoardHandle board(new (memory) Board);
  init_board(*board, width, height);
  return board;
}

// SplitMix64: fixed and portable, so a seed names the same game everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  bool percent(std::uint32_t p) { return below(100) < p; }

 private:
  std::uint64_t state_;
};

int side_of(MoveCode colour) { return colour == COLOUR_O ? SIDE_O : SIDE_X; }
MoveCode other_colour(MoveCode colour) { return colour == COLOUR_X ? COLOUR_O : colour == COLOUR_O ? COLOUR_X : colour; }
int clipped(int code) { return code < LINE_THREE ? 0 : code; }

// ---------------------------------------------------------------------------
// The oracle: the position as a plain array of cells and the list of moves,
// and everything else worked out from them by walking the lines. It keeps
// only what the board cannot be asked for: the order-dependent values (key,
// positional score, candidates) per move, and the slots that stones got when
// they were placed.

constexpr int EMPTY = 0, STONE_X = 1, STONE_O = 2, WALL = 3;

struct ModelPly {
  MoveCode move;
  std::uint64_t key;
  std::int32_t score;
  std::array<std::uint32_t, CANDIDATE_WORDS> candidates;
};

class Model {
 public:
  Model(std::uint32_t width, std::uint32_t height, MoveCode bound) : width_(width), height_(height), bound_(bound) {
    compute_cell_weights(width, height, weights_);
    for (int x = 0; x < static_cast<int>(width); ++x)
      for (int y = 0; y < static_cast<int>(height); ++y)
        for (int d = 0; d < DIRECTION_COUNT; ++d) line_lengths_[x][y][d] = count_line_length(x, y, d);
    plies_.push_back(ModelPly{0, 0, 0, {}});
  }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  MoveCode bound() const { return bound_; }
  int bound_side() const { return side_of(bound_); }
  std::size_t moves() const { return plies_.size() - 1; }
  MoveCode move(std::size_t i) const { return plies_[i + 1].move; }
  MoveCode last_move() const { return plies_.back().move; }
  const ModelPly& top() const { return plies_.back(); }
  std::uint64_t key() const { return pending_ ? pending_key_ : plies_.back().key; }
  bool pending() const { return pending_; }
  std::uint64_t node_count() const { return node_count_; }
  std::uint8_t side_to_move() const { return side_to_move_; }
  std::uint32_t blocks() const {
    std::uint32_t n = 0;
    for (std::size_t i = 1; i < plies_.size(); ++i) n += move_colour(plies_[i].move) == CELL_BLOCKED;
    return n;
  }

  bool on_board(int x, int y) const {
    return x >= 0 && y >= 0 && x < static_cast<int>(width_) && y < static_cast<int>(height_);
  }
  int at(int x, int y) const { return on_board(x, y) ? cells_[x][y] : WALL; }

  // The window of (x, y) along d, walked cell by cell.
  std::uint32_t window(int x, int y, int d) const {
    std::uint32_t index = 0;
    for (int k = 0; k < LINE_WINDOW_CELLS; ++k)
      index |= static_cast<std::uint32_t>(at(x + (k - W) * DIRECTION_DX[d], y + (k - W) * DIRECTION_DY[d])) << (2 * k);
    return index;
  }
  PatternSlot fresh_slot(int x, int y, int d) const { return current_line_pattern_table[window(x, y, d)]; }

  int line_length(int x, int y, int d) const { return line_lengths_[x][y][d]; }

 private:
  int count_line_length(int x, int y, int d) const {
    int n = 1;
    for (int s = 1; on_board(x + s * DIRECTION_DX[d], y + s * DIRECTION_DY[d]); ++s) ++n;
    for (int s = 1; on_board(x - s * DIRECTION_DX[d], y - s * DIRECTION_DY[d]); ++s) ++n;
    return n;
  }

 public:
  // The slot that a stone or block holds: the look-up made when it was
  // placed, or at the last reload of every slot.
  PatternSlot stone_slot(std::uint32_t cell, int d) const { return stone_slots_[cell][d]; }

  void place(MoveCode move) {
    const int x = static_cast<int>(move_x(move)), y = static_cast<int>(move_y(move));
    const MoveCode colour = move_colour(move);
    cells_[x][y] = colour == COLOUR_X ? STONE_X : colour == COLOUR_O ? STONE_O : WALL;
    ModelPly ply = plies_.back();
    ply.move = move & 0xFFF;
    ply.key ^= CELL_KEYS[move & 0x7FF];
    add_stencil(ply.candidates, x, y);
    if (colour == CELL_BLOCKED) {
      plies_.push_back(ply);
      mark_rectangle(plies_.back().candidates);
      reload_stone_slots();
    } else {
      const int side = side_of(colour);
      std::int32_t bytes = 0;
      for (int d = 0; d < DIRECTION_COUNT; ++d) {
        stone_slots_[cell_index(x, y)][d] = fresh_slot(x, y, d);
        bytes += static_cast<std::int32_t>(slot_score(fresh_slot(x, y, d), side));
      }
      const std::int32_t score = 7 * bytes + weights_[cell_index(x, y)];
      ply.score += side == SIDE_X ? score : -score;
      plies_.push_back(ply);
    }
  }

  void make(MoveCode move) {
    ++node_count_;
    place(move);
    const MoveCode colour = move_colour(move);
    side_to_move_ = colour == COLOUR_X ? 0 : 1;
  }

  void make_pending(MoveCode move) {
    ++node_count_;
    pending_ = true;
    pending_move_ = move;
    pending_key_ = plies_.back().key ^ CELL_KEYS[move & 0x7FF];
    side_to_move_ ^= 1;
  }
  void apply_pending() {
    pending_ = false;
    place(pending_move_);
  }

  void unmake() {
    side_to_move_ ^= 1;
    if (pending_) {
      pending_ = false;
      return;
    }
    const MoveCode move = plies_.back().move;
    cells_[move_x(move)][move_y(move)] = EMPTY;
    plies_.pop_back();
    if (move_colour(move) == CELL_BLOCKED) reload_stone_slots();
  }

  // copy_board: the moves replayed onto the source's candidates, the score
  // measured from there, the side to move in the key.
  Model copied(std::uint8_t side_to_move) const {
    Model copy(width_, height_, bound_);
    copy.plies_[0].candidates = plies_.back().candidates;
    for (std::size_t i = 0; i < moves(); ++i) copy.make(move(i));
    copy.plies_.back().score = 0;
    copy.side_to_move_ = side_to_move;
    if (side_to_move == 0) copy.plies_.back().key ^= SIDE_KEY;
    return copy;
  }

  Model swapped() const {
    Model swap(width_, height_, COLOUR_X);
    for (std::size_t i = 0; i < moves(); ++i)
      swap.make(move_cell(move(i)) | other_colour(move_colour(move(i))));
    swap.side_to_move_ = side_to_move_ ^ 1;
    return swap;
  }

 private:
  static void add_stencil(std::array<std::uint32_t, CANDIDATE_WORDS>& candidates, int x, int y) {
    for (int dx = -3; dx <= 3; ++dx) {
      for (int dy = -3; dy <= 3; ++dy) {
        const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
        const bool near = ax <= 2 && ay <= 2;
        const bool along = (ax == 3 || ax == 0) && (ay == 3 || ay == 0);
        if ((dx == 0 && dy == 0) || !(near || along)) continue;
        candidates[x + dx + CANDIDATE_MARGIN] |= 1u << (y + dy + CANDIDATE_MARGIN);
      }
    }
  }

  void mark_rectangle(std::array<std::uint32_t, CANDIDATE_WORDS>& candidates) const {
    int low_x = static_cast<int>(width_ / 2), high_x = low_x, low_y = static_cast<int>(height_ / 2), high_y = low_y;
    for (std::size_t i = 1; i < plies_.size(); ++i) {
      low_x = std::min(low_x, static_cast<int>(move_x(plies_[i].move)));
      high_x = std::max(high_x, static_cast<int>(move_x(plies_[i].move)));
      low_y = std::min(low_y, static_cast<int>(move_y(plies_[i].move)));
      high_y = std::max(high_y, static_cast<int>(move_y(plies_[i].move)));
    }
    for (int x = low_x; x <= high_x; ++x)
      for (int y = low_y; y <= high_y; ++y) candidates[x + CANDIDATE_MARGIN] |= 1u << (y + CANDIDATE_MARGIN);
  }

  void reload_stone_slots() {
    for (int x = 0; x < static_cast<int>(width_); ++x)
      for (int y = 0; y < static_cast<int>(height_); ++y)
        for (int d = 0; d < DIRECTION_COUNT; ++d)
          if (cells_[x][y] != EMPTY && line_length(x, y, d) >= 5) stone_slots_[cell_index(x, y)][d] = fresh_slot(x, y, d);
  }

  std::uint32_t width_, height_;
  MoveCode bound_;
  std::array<std::int32_t, CELL_INDEX_RANGE> weights_{};
  std::uint8_t cells_[MAX_BOARD_SIZE][MAX_BOARD_SIZE] = {};
  std::int8_t line_lengths_[MAX_BOARD_SIZE][MAX_BOARD_SIZE][DIRECTION_COUNT] = {};
  std::vector<ModelPly> plies_;
  std::vector<std::array<PatternSlot, DIRECTION_COUNT>> stone_slots_ =
      std::vector<std::array<PatternSlot, DIRECTION_COUNT>>(1024);
  bool pending_ = false;
  MoveCode pending_move_ = 0;
  std::uint64_t pending_key_ = 0;
  std::uint64_t node_count_ = 0;
  std::uint8_t side_to_move_ = 1;
};

int table_type(const PatternSlot* slots, int side) {
  return CELL_TYPE_TABLE[cell_type_index(slot_line_code(slots[0], side), slot_line_code(slots[1], side),
                                         slot_line_code(slots[2], side), slot_line_code(slots[3], side))];
}

// The type with every code 1 or 2 of the cell read as `low` (1 or 2): of
// the two readings, the one that gives `wanted`, if either does.
int low_code_type(const PatternSlot* slots, int side, int wanted) {
  for (std::uint32_t low : {1u, 2u}) {
    std::uint32_t codes[DIRECTION_COUNT];
    for (int d = 0; d < DIRECTION_COUNT; ++d) {
      codes[d] = slot_line_code(slots[d], side);
      if (codes[d] == LINE_NONE || codes[d] == LINE_TWO) codes[d] = low;
    }
    const int type = CELL_TYPE_TABLE[cell_type_index(codes[0], codes[1], codes[2], codes[3])];
    if (type == wanted) return type;
  }
  return -1;
}

// The bound colour's resolved type of an empty cell, by the forbidden-point
// logic on the board as it stands.
int resolved_bound_type(Board& board, std::uint32_t cell, int bound_side) {
  if constexpr (RENJU_BUILD) {
    const std::uint16_t pair =
        bound_side == SIDE_X ? cell_type_x_restricted(board, cell) : cell_type_o_restricted(board, cell);
    return (pair >> (8 * bound_side)) & 0xFF;
  }
  return table_type(board.pattern_slots[cell], bound_side);
}

std::vector<LineThreat> sorted(const ThreatList& list) {
  std::vector<LineThreat> entries(list.entries.begin(), list.entries.begin() + static_cast<std::ptrdiff_t>(list.count));
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Compares the whole board with the oracle. Returns false on the first kind
// of difference found (with a message), so a failing game stops early.
bool matches_model(Board& board, const Model& m, std::string& why) {
  auto fail = [&why](const std::string& text) {
    why = text;
    return false;
  };
  const std::size_t depth = m.moves() + (m.pending() ? 1 : 0);
  if (board.current_ply != &board.ply_stack[depth]) return fail("stack depth");
  if (board.stone_count != m.moves()) return fail("stone count");
  if (board.block_count != m.blocks()) return fail("block count");
  if (board.side_to_move != m.side_to_move()) return fail("side to move");
  if (board.node_count != m.node_count()) return fail("node count");
  if (board.restricted_colour != m.bound()) return fail("restricted colour");
  for (std::size_t i = 0; i < m.moves(); ++i)
    if (static_cast<MoveCode>(board.history[i]) != m.move(i)) return fail("history " + std::to_string(i));
  if (board.current_ply->key != m.key()) return fail("key");
  if (m.pending() && board.current_ply->deferred_move == 0) return fail("pending move lost");

  const PlyState& ply = board.ply_stack[m.moves()];
  if (!m.pending() && ply.deferred_move != 0) return fail("deferred move left");
  if (ply.candidates != m.top().candidates) return fail("candidates");
  if (ply.positional_score != m.top().score)
    return fail("positional score " + std::to_string(ply.positional_score) + " vs " + std::to_string(m.top().score));

  const int bound = m.bound_side();
  const MoveCode last = m.last_move();
  const bool bound_moved_last = RENJU_BUILD && m.moves() > 0 && move_colour(last) == m.bound();
  std::int16_t counts[2][CELL_TYPE_COUNT] = {};
  std::vector<LineThreat> expected_lists[2];
  const int w = static_cast<int>(m.width()), h = static_cast<int>(m.height());

  // Every line's word, built from the cells from its first cell on, and the
  // fresh look-up of each of its cells.
  static std::array<std::array<PatternSlot, DIRECTION_COUNT>, CELL_INDEX_RANGE> fresh_slots;
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) {
      for (int d = 0; d < DIRECTION_COUNT; ++d) {
        if (m.on_board(x - DIRECTION_DX[d], y - DIRECTION_DY[d])) continue;
        const int length = m.line_length(x, y, d);
        std::uint64_t word = line_wall_word(static_cast<std::uint32_t>(length));
        for (int s = 0; s < length; ++s)
          word |= static_cast<std::uint64_t>(m.at(x + s * DIRECTION_DX[d], y + s * DIRECTION_DY[d])) << (2 * (s + W));
        if (board.cell_lines[cell_index(x, y)].line_refs[d]->code != word)
          return fail("line word at " + std::to_string(x) + "," + std::to_string(y) + " d" + std::to_string(d));
        for (int s = 0; s < length; ++s) {
          const std::uint32_t cell = cell_index(x + s * DIRECTION_DX[d], y + s * DIRECTION_DY[d]);
          fresh_slots[cell][d] = current_line_pattern_table[line_window_index(word, s)];
        }
      }
    }
  }

  for (int x = 0; x < w; ++x) {
    std::uint32_t empty_row = 0;
    for (int y = 0; y < h; ++y) {
      const std::uint32_t cell = cell_index(x, y);
      const auto where = [x, y] { return " at " + std::to_string(x) + "," + std::to_string(y); };
      const int value = m.at(x, y);
      const std::uint32_t contents = value == STONE_X ? COLOUR_X : value == STONE_O ? COLOUR_O : value == WALL ? CELL_BLOCKED : 0;
      if (board.cell_contents[cell] != contents) return fail("cell contents" + where());
      if (value == EMPTY) empty_row |= 1u << y;

      const PatternSlot* slots = board.pattern_slots[cell];
      for (int d = 0; d < DIRECTION_COUNT; ++d) {
        const auto at_d = [&where, d] { return where() + " d" + std::to_string(d); };
        const PatternSlot fresh = fresh_slots[cell][d];
        const bool long_line = m.line_length(x, y, d) >= 5;
        if (value != EMPTY && long_line) {
          if (slots[d] != m.stone_slot(cell, d)) return fail("slot of a stone" + at_d());
          continue;
        }
        for (int side = SIDE_X; side <= SIDE_O; ++side) {
          const int code = slot_line_code(fresh, side);
          if (clipped(slot_line_code(slots[d], side)) != clipped(code))
            return fail("slot code " + std::to_string(slot_line_code(slots[d], side)) + " vs " + std::to_string(code) +
                        " side " + std::to_string(side) + at_d());
          if (value == EMPTY && code > LINE_CODE_THREAT_ABOVE) {
            if (slot_pattern_info(slots[d], side) != slot_pattern_info(fresh, side))
              return fail("pattern info side " + std::to_string(side) + at_d());
            const std::uint32_t id = cell | (side == SIDE_X ? COLOUR_X : COLOUR_O) | static_cast<std::uint32_t>(d) << 12;
            const LineThreat entry = make_line_threat(id, slot_pattern_info(fresh, side)) |
                                     static_cast<LineThreat>(cell_type(board, cell, side)) << THREAT_CELL_TYPE_SHIFT;
            expected_lists[side].push_back(entry);
          }
        }
      }

      for (int side = SIDE_X; side <= SIDE_O; ++side) {
        const int stored = cell_type(board, cell, side);
        int expected = table_type(slots, side);
        // Codes 1 and 2 of an empty cell may lag; they tell a four from a
        // supported four and nothing else.
        if (value == EMPTY && stored != expected && stored == low_code_type(slots, side, stored)) expected = stored;
        if (RENJU_BUILD && value == EMPTY && side == bound && expected >= CELL_TYPE_DOUBLE_THREE &&
            expected <= CELL_TYPE_OPEN_FOUR) {
          const int resolved = resolved_bound_type(board, cell, bound);
          // A double three keeps its resolution across the bound colour's own
          // stones until a stone of the free colour is placed.
          const bool may_lag = expected == CELL_TYPE_DOUBLE_THREE && bound_moved_last &&
                               (stored == CELL_TYPE_NONE || stored == CELL_TYPE_THREES);
          expected = may_lag ? stored : resolved;
        }
        if (stored != expected)
          return fail("cell type " + std::to_string(stored) + " vs " + std::to_string(expected) + " side " +
                      std::to_string(side) + where());
        ++counts[side][stored];
      }
    }
    if (board.empty_rows[x] != empty_row) return fail("empty row " + std::to_string(x));
  }
  for (int side = SIDE_X; side <= SIDE_O; ++side) {
    for (int t = 0; t < CELL_TYPE_COUNT; ++t)
      if (ply.type_counts[side][t] != counts[side][t]) return fail("type count " + std::to_string(t));
    const bool strong = counts[side][4] + counts[side][5] + counts[side][7] + counts[side][8] + counts[side][9] > 0;
    if ((ply.strong_cells[side] != 0) != strong) return fail("strong flag");
    std::sort(expected_lists[side].begin(), expected_lists[side].end());
    if (sorted(ply.threats[side]) != expected_lists[side])
      return fail("threat list side " + std::to_string(side) + ": " + std::to_string(ply.threats[side].count) +
                  " entries, expected " + std::to_string(expected_lists[side].size()));
  }
  return true;
}

// Everything that a take-back must give back, as it was before the move.
struct Snapshot {
  std::vector<std::uint32_t> contents;
  std::array<std::uint32_t, 32> empty_rows;
  std::vector<std::uint64_t> line_words;
  std::vector<PatternSlot> slots;
  std::array<std::uint16_t, CELL_TYPE_CELLS> cell_types;
  std::vector<std::int32_t> history;
  std::uint64_t block_count;
  std::uint8_t side_to_move;
  const PlyState* current;
  std::vector<unsigned char> head;  // candidates through undo_masks
  std::uint64_t key;
  std::vector<LineThreat> lists[2];

  explicit Snapshot(const Board& board)
      : contents(board.cell_contents.begin(), board.cell_contents.end()),
        empty_rows(board.empty_rows),
        slots(&board.pattern_slots[0][0], &board.pattern_slots[0][0] + CELL_INDEX_RANGE * DIRECTION_COUNT),
        cell_types(board.cell_types),
        history(board.history.begin(), board.history.begin() + static_cast<std::ptrdiff_t>(board.stone_count)),
        block_count(board.block_count),
        side_to_move(board.side_to_move),
        current(board.current_ply),
        head(reinterpret_cast<const unsigned char*>(board.current_ply),
             reinterpret_cast<const unsigned char*>(board.current_ply) + offsetof(PlyState, key)),
        key(board.current_ply->key) {
    for (const LineRecord& line : board.line_records) line_words.push_back(line.code);
    for (int side = SIDE_X; side <= SIDE_O; ++side) {
      const ThreatList& list = board.current_ply->threats[side];
      lists[side].assign(list.entries.begin(), list.entries.begin() + static_cast<std::ptrdiff_t>(list.count));
    }
  }

  // A slot may differ only below the codes that count: an empty cell's codes
  // under 3 can lag, and other moves' take-backs may have looked them up
  // afresh meanwhile. Stones keep their slots exactly.
  bool restored(const Board& board, std::string& why) const {
    const Snapshot now(board);
    if (now.contents != contents) return why = "cell contents", false;
    if (now.empty_rows != empty_rows) return why = "empty rows", false;
    if (now.line_words != line_words) return why = "line words", false;
    if (now.cell_types != cell_types) return why = "cell types", false;
    if (now.history != history) return why = "history", false;
    if (now.block_count != block_count || now.side_to_move != side_to_move) return why = "counters", false;
    if (now.current != current) return why = "stack", false;
    if (now.head != head) return why = "ply state head", false;
    if (now.key != key) return why = "key", false;
    if (now.lists[0] != lists[0] || now.lists[1] != lists[1]) return why = "threat lists", false;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (now.slots[i] == slots[i]) continue;
      const auto cell = static_cast<std::uint32_t>(i / DIRECTION_COUNT);
      bool lagging = board.cell_contents[cell] == 0;
      for (int side = SIDE_X; side <= SIDE_O; ++side) {
        const int code = slot_line_code(slots[i], side);
        lagging = lagging && clipped(slot_line_code(now.slots[i], side)) == clipped(code) &&
                  (code <= LINE_CODE_THREAT_ABOVE || slot_pattern_info(now.slots[i], side) == slot_pattern_info(slots[i], side));
      }
      if (!lagging) {
        char text[120];
        std::snprintf(text, sizeof text, "slot of cell %u d%zu: %016llx before, %016llx now", cell, i % DIRECTION_COUNT,
                      static_cast<unsigned long long>(slots[i]), static_cast<unsigned long long>(now.slots[i]));
        return why = text, false;
      }
    }
    return true;
  }
};

// ---------------------------------------------------------------------------
// The random-game harness.

struct GameConfig {
  std::uint32_t width, height;
  MoveCode bound;
  std::uint64_t seed;
};

// An empty cell, drawn among the candidates when asked and there are any.
std::optional<std::uint32_t> random_empty_cell(const Board& board, const Model& m, Random& random, bool near_stones) {
  std::vector<std::uint32_t> cells;
  const PlyState& ply = board.ply_stack[m.moves()];
  for (std::uint32_t x = 0; x < m.width(); ++x)
    for (std::uint32_t y = 0; y < m.height(); ++y)
      if (m.at(static_cast<int>(x), static_cast<int>(y)) == EMPTY && (!near_stones || is_candidate(ply.candidates, x, y)))
        cells.push_back(cell_index(x, y));
  if (cells.empty()) return near_stones ? random_empty_cell(board, m, random, false) : std::nullopt;
  return cells[random.below(static_cast<std::uint32_t>(cells.size()))];
}

// Plays one random game of moves, take-backs, pending moves (applied or
// popped), blocks, copies and colour swaps, checking the board against the
// oracle after every step and against its snapshot after every take-back.
void play_random_game(const GameConfig& config, BoardHandle boards[2]) {
  Random random(config.seed);
  int active = 0;
  Board* board = boards[active].get();
  init_board(*board, config.width, config.height);
  select_table_pair(*board, config.bound);
  Model m(config.width, config.height, config.bound);
  std::vector<std::optional<Snapshot>> snapshots;  // one per move on the stack, when it can be restored exactly
  // Moves below the floor are not taken back: a block's take-back rebuilds
  // the position below it but not the ones further down.
  std::size_t floor = 0;
  auto floor_above_blocks = [&] {
    for (std::size_t i = 0; i < m.moves(); ++i)
      if (move_colour(m.move(i)) == CELL_BLOCKED) floor = std::max(floor, i + 1);
  };
  const std::uint32_t cells = config.width * config.height;
  const std::uint32_t length = 8 + random.below(cells);
  std::string why;

  auto check = [&](const char* step) {
    if (!matches_model(*board, m, why)) {
      ADD_FAILURE() << config.width << "x" << config.height << " bound " << config.bound << " seed " << config.seed
                    << " after " << step << " at move " << m.moves() << ": " << why;
      return false;
    }
    return true;
  };
  auto stone_colour = [&] { return m.side_to_move() ? COLOUR_X : COLOUR_O; };

  for (std::uint32_t step = 0; step < 3 * length && m.moves() < cells; ++step) {
    const std::uint32_t roll = random.below(100);
    if (roll < 22 && m.moves() > floor) {
      const MoveCode last = m.last_move();
      unmake_move(*board, last | (random.next() & ~0xFFFull & 0x7FFFFFFF));  // high bits are ignored
      m.unmake();
      if (!check("take-back")) return;
      if (snapshots.back() && !snapshots.back()->restored(*board, why)) {
        ADD_FAILURE() << "seed " << config.seed << " take-back of move " << m.moves() << ": " << why;
        return;
      }
      snapshots.pop_back();
      if (move_colour(last) == CELL_BLOCKED) floor = m.moves();
    } else if (roll < 34) {
      const auto cell = random_empty_cell(*board, m, random, random.percent(85));
      if (!cell) continue;
      const MoveCode move = *cell | stone_colour();
      Snapshot before(*board);
      make_deferred_move(*board, move);
      m.make_pending(move);
      if (!check("pending move")) return;
      if (random.percent(50)) {
        apply_deferred_move(*board);
        m.apply_pending();
        if (!check("applied pending move")) return;
        apply_deferred_move(*board);  // a second call does nothing
        if (!check("second apply")) return;
        snapshots.emplace_back(std::move(before));
      } else {
        unmake_move(*board, move);
        m.unmake();
        if (!check("popped pending move")) return;
        if (!before.restored(*board, why)) {
          ADD_FAILURE() << "seed " << config.seed << " popped pending move: " << why;
          return;
        }
      }
    } else if (roll < 36) {
      const auto cell = random_empty_cell(*board, m, random, random.percent(50));
      if (!cell) continue;
      make_move(*board, *cell | CELL_BLOCKED);
      m.make(*cell | CELL_BLOCKED);
      snapshots.emplace_back();  // taking a block back rebuilds the lists in cell order
      if (!check("block")) return;
    } else if (roll < 38) {
      Board& target = *boards[1 - active];
      if (target.width != board->width || target.height != board->height)
        init_board(target, board->width, board->height);
      target.gui_mode = 7;  // overwritten by the source's
      board->gui_mode = static_cast<std::int32_t>(random.below(2));
      copy_board(target, *board, nullptr);
      if (target.gui_mode != board->gui_mode || target.owner != nullptr) {
        ADD_FAILURE() << "copy_board: gui_mode or owner";
        return;
      }
      m = m.copied(board->side_to_move);
      active = 1 - active;
      board = &target;
      snapshots.assign(m.moves(), std::nullopt);
      floor_above_blocks();
      if (!check("copy")) return;
    } else if (roll < 39) {
      swap_stone_colours(*board);
      m = m.swapped();
      snapshots.assign(m.moves(), std::nullopt);
      floor_above_blocks();
      if (!check("colour swap")) return;
    } else {
      const auto cell = random_empty_cell(*board, m, random, random.percent(90));
      if (!cell) continue;
      const MoveCode move = *cell | stone_colour();
      snapshots.emplace_back(Snapshot(*board));
      make_move(*board, move);
      m.make(move);
      if (!check("move")) return;
    }
  }
}

class PlacementTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { init_pattern_tables(); }
};

TEST_F(PlacementTest, RandomGamesMatchTheOracle) {
  struct Size {
    std::uint32_t width, height;
    int games;
  };
  const Size sizes[] = {{5, 5, 400}, {5, 20, 200}, {20, 5, 200}, {7, 6, 400}, {15, 15, 120}, {20, 20, 60}};
  BoardHandle boards[2] = {new_board(20, 20), new_board(20, 20)};
  std::uint64_t seed = 1;
  for (const Size& size : sizes) {
    for (MoveCode bound : {COLOUR_X, COLOUR_O}) {
      for (int game = 0; game < size.games / SAMPLE_SCALE; ++game) {
        play_random_game({size.width, size.height, bound, seed++}, boards);
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace varnix
