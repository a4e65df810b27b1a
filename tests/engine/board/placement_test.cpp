#include "engine/board/placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/board/cell_keys.h"
#include "engine/board/cell_weights.h"
#include "engine/board/forbidden.h"
#include "board_fixtures.h"

namespace varnix {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int SAMPLE_SCALE = 8;  // sanitized builds play fewer games
#else
constexpr int SAMPLE_SCALE = 1;
#endif

constexpr int W = LINE_WALL_CELLS;

int side_of(MoveCode colour) { return colour == COLOUR_O ? SIDE_O : SIDE_X; }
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
// of difference found (with a message), so a failing game stops early. With
// `bound_exact`, the bound colour's double threes may not lag either (after
// retype_bound_colour, a copy or a colour swap).
bool matches_model(Board& board, const Model& m, std::string& why, bool bound_exact = false) {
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
          const bool may_lag = !bound_exact && expected == CELL_TYPE_DOUBLE_THREE && bound_moved_last &&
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
void play_random_game(const GameConfig& config, BoardPtr boards[2]) {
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

  auto check = [&](const char* step, bool bound_exact = false) {
    if (!matches_model(*board, m, why, bound_exact)) {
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
      if (!check("copy", true)) return;
    } else if (roll < 39) {
      swap_stone_colours(*board);
      m = m.swapped();
      snapshots.assign(m.moves(), std::nullopt);
      floor_above_blocks();
      if (!check("colour swap", true)) return;
    } else {
      const auto cell = random_empty_cell(*board, m, random, random.percent(90));
      if (!cell) continue;
      const MoveCode move = *cell | stone_colour();
      snapshots.emplace_back(Snapshot(*board));
      make_move(*board, move);
      m.make(move);
      if (!check("move")) return;
      // As the game board does after a stone of the bound colour; a second
      // call finds nothing left to change.
      if (move_colour(move) == m.bound() && random.percent(50)) {
        retype_bound_colour(*board);
        if (!check("re-type", true)) return;
        const std::uint64_t recorded = board->current_ply->changed_count;
        retype_bound_colour(*board);
        if (board->current_ply->changed_count != recorded || !check("second re-type", true)) {
          ADD_FAILURE() << "seed " << config.seed << ": a second re-type changed the board";
          return;
        }
      }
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
  BoardPtr boards[2] = {make_board(20, 20), make_board(20, 20)};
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

// ---------------------------------------------------------------------------
// Colours exchanged: the same game with X and O swapped, on a board bound for
// the other colour, gives the mirrored state at every step.

struct MirrorView {
  std::vector<std::uint16_t> types;
  std::int16_t counts[2][CELL_TYPE_COUNT];
  std::int32_t score;
  std::uint8_t strong[2];
  std::vector<LineThreat> lists[2];
  std::array<std::uint32_t, CANDIDATE_WORDS> candidates;
  std::uint64_t changed_count;
  bool operator==(const MirrorView& other) const {
    return types == other.types && std::memcmp(counts, other.counts, sizeof counts) == 0 && score == other.score &&
           strong[0] == other.strong[0] && strong[1] == other.strong[1] && lists[0] == other.lists[0] &&
           lists[1] == other.lists[1] && candidates == other.candidates && changed_count == other.changed_count;
  }
};

// The board's state, with the colours exchanged back when `exchanged`.
MirrorView mirror_view(const Board& board, bool exchanged) {
  MirrorView view;
  const PlyState& ply = *board.current_ply;
  for (std::uint32_t x = 0; x < board.width; ++x) {
    for (std::uint32_t y = 0; y < board.height; ++y) {
      const std::uint16_t pair = board.cell_types[cell_index(x, y)];
      view.types.push_back(exchanged ? static_cast<std::uint16_t>(pair >> 8 | (pair & 0xFF) << 8) : pair);
    }
  }
  for (int side = SIDE_X; side <= SIDE_O; ++side) {
    const int from = exchanged ? 1 - side : side;
    std::memcpy(view.counts[side], ply.type_counts[from], sizeof view.counts[side]);
    view.strong[side] = ply.strong_cells[from];
    const ThreatList& list = ply.threats[from];
    for (std::uint64_t i = 0; i < list.count; ++i)
      view.lists[side].push_back(exchanged ? list.entries[i] ^ (COLOUR_X | COLOUR_O) : list.entries[i]);
  }
  view.score = exchanged ? -ply.positional_score : ply.positional_score;
  view.candidates = ply.candidates;
  view.changed_count = ply.changed_count;
  return view;
}

TEST_F(PlacementTest, ExchangedColoursGiveTheMirroredState) {
  struct Size {
    std::uint32_t width, height;
  };
  const Size sizes[] = {{15, 15}, {20, 20}, {7, 6}, {20, 5}};
  BoardPtr board = make_board(20, 20);
  std::uint64_t seed = 100000;
  for (const Size& size : sizes) {
    for (int game = 0; game < 96 / SAMPLE_SCALE; ++game) {
      Random random(++seed);
      // Moves (0: a take-back) and the views after each, played with X bound.
      init_board(*board, size.width, size.height);
      std::vector<MoveCode> actions;
      std::vector<MirrorView> views;
      const std::uint32_t length = 20 + random.below(size.width * size.height - 20);
      while (board->stone_count < length) {
        if (board->stone_count > 0 && random.percent(20)) {
          unmake_move(*board, static_cast<MoveCode>(board->history[board->stone_count - 1]));
          actions.push_back(0);
        } else {
          std::uint32_t cell;
          do {
            cell = cell_index(random.below(size.width), random.below(size.height));
          } while (board->cell_contents[cell] != 0);
          const MoveCode colour = random.percent(2) ? CELL_BLOCKED : board->side_to_move ? COLOUR_X : COLOUR_O;
          make_move(*board, cell | colour);
          actions.push_back(cell | colour);
        }
        views.push_back(mirror_view(*board, false));
      }

      init_board(*board, size.width, size.height);
      select_table_pair(*board, COLOUR_O);
      for (std::size_t i = 0; i < actions.size(); ++i) {
        if (actions[i] == 0) {
          unmake_move(*board, static_cast<MoveCode>(board->history[board->stone_count - 1]));
        } else {
          make_move(*board, move_cell(actions[i]) | other_colour(move_colour(actions[i])));
        }
        ASSERT_TRUE(mirror_view(*board, true) == views[i])
            << size.width << "x" << size.height << " seed " << seed << " step " << i;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Edge cases

std::vector<MoveCode> stones(MoveCode colour, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> cells) {
  std::vector<MoveCode> moves;
  for (auto [x, y] : cells) moves.push_back(make_move_code(x, y, colour));
  return moves;
}

bool listed(const ThreatList& list, std::uint32_t cell) {
  for (std::uint64_t i = 0; i < list.count; ++i)
    if (threat_cell(list.entries[i]) == cell) return true;
  return false;
}

// The stone that completes a line of five gets LINE_FIVE in that direction
// and CellType 10, counted but never listed. Six in a row is a five only for
// a colour the rule leaves free.
TEST_F(PlacementTest, StoneCompletingAFive) {
  struct Case {
    const char* name;
    std::vector<MoveCode> before;
    MoveCode last;
    int direction;
    bool overline;
  };
  const Case cases[] = {
      {"row, at the end", stones(COLOUR_X, {{3, 7}, {4, 7}, {5, 7}, {6, 7}}), make_move_code(7, 7, COLOUR_X), 0, false},
      {"row, in the middle", stones(COLOUR_X, {{3, 7}, {4, 7}, {6, 7}, {7, 7}}), make_move_code(5, 7, COLOUR_X), 0, false},
      {"column at the edge", stones(COLOUR_X, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}), make_move_code(0, 0, COLOUR_X), 1, false},
      {"rising diagonal", stones(COLOUR_X, {{2, 12}, {3, 11}, {5, 9}, {6, 8}}), make_move_code(4, 10, COLOUR_X), 2, false},
      {"falling diagonal to the corner", stones(COLOUR_X, {{10, 10}, {11, 11}, {12, 12}, {13, 13}}),
       make_move_code(14, 14, COLOUR_X), 3, false},
      {"six in a row", stones(COLOUR_X, {{2, 4}, {3, 4}, {4, 4}, {6, 4}, {7, 4}}), make_move_code(5, 4, COLOUR_X), 0, true},
  };
  BoardPtr board = make_board(15, 15);
  for (const Case& c : cases) {
    for (MoveCode bound : {COLOUR_X, COLOUR_O}) {
      SCOPED_TRACE(testing::Message() << c.name << ", bound " << bound);
      init_board(*board, 15, 15);
      select_table_pair(*board, bound);
      for (MoveCode move : c.before) make_move(*board, move);
      make_move(*board, c.last);
      const std::uint32_t cell = move_cell(c.last);
      const bool five = !c.overline || !RENJU_BUILD || bound == COLOUR_O;
      EXPECT_EQ(slot_line_code(board->pattern_slots[cell][c.direction], SIDE_X), five ? LINE_FIVE : LINE_OCCUPIED);
      EXPECT_EQ(cell_type(*board, cell, SIDE_X), five ? CELL_TYPE_FIVE : CELL_TYPE_NONE);
      EXPECT_EQ(cell_type(*board, cell, SIDE_O), CELL_TYPE_NONE);
      EXPECT_EQ(board->current_ply->type_counts[SIDE_X][CELL_TYPE_FIVE], five ? 1 : 0);
      EXPECT_FALSE(listed(board->current_ply->threats[SIDE_X], cell));
      EXPECT_FALSE(listed(board->current_ply->threats[SIDE_O], cell));
    }
  }
}

// An X stone beside one X stone refreshes the cells of its row that the
// change mask names, and no cell of its other lines.
TEST_F(PlacementTest, StoneBesideAStoneRefreshesItsRowByTheMask) {
  BoardPtr board = make_board(15, 15);
  make_move(*board, make_move_code(7, 7, COLOUR_X));
  make_move(*board, make_move_code(8, 7, COLOUR_X));
  const PlyState& ply = *board->current_ply;
  // The new stone is window cell W: cells W-4 .. W-2 and W+1 .. W+3 of the
  // window, x = 4, 5, 6 and 9, 10, 11.
  const auto expected_mask = static_cast<std::uint16_t>(0b111 << (W - 4) | 0b111 << (W + 1));
  EXPECT_EQ(ply.undo_masks[0], expected_mask);
  EXPECT_EQ(ply.undo_masks[1] | ply.undo_masks[2] | ply.undo_masks[3], 0);
  const std::vector<std::uint32_t> changed(ply.changed_cells.begin(),
                                           ply.changed_cells.begin() + static_cast<std::ptrdiff_t>(ply.changed_count));
  const std::vector<std::uint32_t> expected = {cell_index(4, 7),  cell_index(5, 7),  cell_index(6, 7), cell_index(9, 7),
                                               cell_index(10, 7), cell_index(11, 7), cell_index(8, 7)};
  EXPECT_EQ(changed, expected);
}

TEST_F(PlacementTest, PendingMovePoppedUnapplied) {
  BoardPtr board = make_board(15, 15);
  for (MoveCode move : {make_move_code(7, 7, COLOUR_X), make_move_code(8, 8, COLOUR_O), make_move_code(6, 8, COLOUR_X)})
    make_move(*board, move);
  const Snapshot before(*board);
  const std::uint64_t nodes = board->node_count;
  const MoveCode move = make_move_code(9, 9, COLOUR_O);
  make_deferred_move(*board, move);
  EXPECT_EQ(board->current_ply, &board->ply_stack[4]);
  EXPECT_EQ(board->current_ply->key, before.key ^ cell_key(move));
  EXPECT_EQ(board->side_to_move, 1);
  EXPECT_EQ(board->cell_contents[move_cell(move)], 0u);
  unmake_move(*board, move);
  std::string why;
  EXPECT_TRUE(before.restored(*board, why)) << why;
  EXPECT_EQ(board->node_count, nodes + 1);
  EXPECT_EQ(board->side_to_move, 0);
}

TEST_F(PlacementTest, CopyOfTenStones) {
  BoardPtr source = make_board(15, 15);
  BoardPtr copy = make_board(15, 15);
  Random random(7);
  for (int i = 0; i < 10; ++i) {
    std::uint32_t cell;
    do {
      cell = cell_index(3 + random.below(9), 3 + random.below(9));
    } while (source->cell_contents[cell] != 0);
    make_move(*source, cell | (i % 2 ? COLOUR_O : COLOUR_X));
  }
  ASSERT_NE(source->current_ply->positional_score, 0);
  for (MoveCode bound : {COLOUR_X, COLOUR_O}) {
    select_table_pair(*source, bound);
    for (std::uint8_t side : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "bound " << bound << ", side to move " << int{side});
      source->side_to_move = side;
      source->gui_mode = side;
      copy_board(*copy, *source, nullptr);
      EXPECT_EQ(copy->node_count, 10u);
      EXPECT_EQ(copy->stone_count, 10u);
      EXPECT_EQ(copy->current_ply->positional_score, 0);
      EXPECT_EQ(copy->current_ply->key, source->current_ply->key ^ (side ? 0 : SIDE_KEY));
      EXPECT_EQ(copy->side_to_move, side);
      EXPECT_EQ(copy->gui_mode, side);
      EXPECT_EQ(copy->restricted_colour, bound);
      EXPECT_EQ(copy->current_ply->candidates, source->current_ply->candidates);
    }
  }
}

// A search may start from a marked copy of the game board or from the game
// board marked in place: the worker's copy must be the same either way (the
// swap2 balancing searches rely on it). Random positions, both bound
// colours, before and after an exchange of colours.
TEST_F(PlacementTest, CopyOfAMarkedCopyIsTheCopyOfTheMarkedBoard) {
  Random random(11);
  BoardPtr game = make_board(20, 20), staging = make_board(20, 20);
  BoardPtr by_staging = make_board(20, 20), direct = make_board(20, 20);
  for (int round = 0; round < 40; ++round) {
    const std::uint32_t width = 7 + random.below(14), height = 7 + random.below(14);
    for (Board* board : {game.get(), staging.get(), by_staging.get(), direct.get()}) init_board(*board, width, height);
    select_table_pair(*game, round % 2 ? COLOUR_O : COLOUR_X);
    const std::uint32_t stones = 1 + random.below(12);
    for (std::uint32_t i = 0; i < stones; ++i) {
      std::uint32_t cell;
      do {
        cell = cell_index(random.below(width), random.below(height));
      } while (game->cell_contents[cell] != 0);
      make_move(*game, cell | (i % 2 ? COLOUR_O : COLOUR_X));
    }
    retype_bound_colour(*game);
    if (round % 4 >= 2) swap_stone_colours(*game);
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << width << "x" << height);
    copy_board(*staging, *game, nullptr);
    mark_block_area(*staging);
    copy_board(*by_staging, *staging, nullptr);
    mark_block_area(*game);
    copy_board(*direct, *game, nullptr);
    EXPECT_EQ(by_staging->stone_count, direct->stone_count);
    EXPECT_EQ(by_staging->side_to_move, direct->side_to_move);
    EXPECT_EQ(by_staging->restricted_colour, direct->restricted_colour);
    EXPECT_EQ(by_staging->cell_types, direct->cell_types);
    EXPECT_EQ(by_staging->current_ply->candidates, direct->current_ply->candidates);
    EXPECT_EQ(std::memcmp(static_cast<const void*>(by_staging->current_ply), static_cast<const void*>(direct->current_ply),
                          sizeof(PlyState)),
              0);
  }
}

TEST_F(PlacementTest, ColourSwapTwiceGivesBackThePosition) {
  BoardPtr board = make_board(20, 15);
  select_table_pair(*board, COLOUR_O);
  const MoveCode moves[] = {make_move_code(10, 7, COLOUR_X), make_move_code(11, 8, COLOUR_O),
                            make_move_code(3, 3, CELL_BLOCKED), make_move_code(9, 6, COLOUR_X),
                            make_move_code(12, 9, COLOUR_O)};
  for (MoveCode move : moves) make_move(*board, move);
  board->side_to_move = 1;
  const auto contents = board->cell_contents;

  swap_stone_colours(*board);
  EXPECT_EQ(board->restricted_colour, COLOUR_X);
  EXPECT_EQ(board->side_to_move, 0);
  EXPECT_EQ(board->stone_count, 5u);
  EXPECT_EQ(board->block_count, 1u);
  for (std::uint32_t cell = 0; cell < CELL_INDEX_RANGE; ++cell)
    EXPECT_EQ(board->cell_contents[cell], other_colour(contents[cell])) << cell;

  swap_stone_colours(*board);
  EXPECT_EQ(board->restricted_colour, COLOUR_X);
  EXPECT_EQ(board->side_to_move, 1);
  EXPECT_EQ(board->cell_contents, contents);
  for (std::size_t i = 0; i < std::size(moves); ++i) EXPECT_EQ(static_cast<MoveCode>(board->history[i]), moves[i]);
}

// Renju, X bound: a stone of either colour far from a cell can make one of
// the cell's threes real or unreal through the three's four point. After an
// O stone every X cell of table type 6 to 8 is typed again; after an X stone
// only types 7 and 8 (and the forbidden points) are.
TEST_F(PlacementTest, RenjuDoubleThreeRetypedAfterTheFreeColoursStone) {
  if constexpr (!RENJU_BUILD) GTEST_SKIP() << "the freestyle build has no forbidden points";
  BoardPtr board = make_board(15, 15);
  // c = (7, 7) has two X threes: along its row with the single four point
  // f = (6, 7), and along direction 2 with four points (6, 8) and (10, 4).
  // With c played, f also makes a split three up its column and a three
  // along direction 3, so f is a double three and the row three is not real.
  for (MoveCode move : stones(COLOUR_X, {{4, 7}, {5, 7}, {8, 6}, {9, 5}, {6, 4}, {6, 5}, {4, 5}, {5, 6}}))
    make_move(*board, move);
  const std::uint32_t c = cell_index(7, 7);
  ASSERT_EQ(table_type(board->pattern_slots[c], SIDE_X), CELL_TYPE_DOUBLE_THREE);
  EXPECT_EQ(cell_type(*board, c, SIDE_X), CELL_TYPE_THREES);
  // An O stone at (6, 3), on none of c's lines, closes f's column three: f
  // becomes a legal four point, the row three real, and c forbidden.
  make_move(*board, make_move_code(6, 3, COLOUR_O));
  EXPECT_EQ(cell_type(*board, c, SIDE_X), CELL_TYPE_FORBIDDEN);
  unmake_move(*board, make_move_code(6, 3, COLOUR_O));
  EXPECT_EQ(cell_type(*board, c, SIDE_X), CELL_TYPE_THREES);

  // A position from a random game: X's stone at (9, 5) changes the threes of
  // (8, 8) without re-typing it; the next O stone, far away, does.
  init_board(*board, 15, 15);
  const MoveCode game[] = {
      make_move_code(10, 6, COLOUR_X), make_move_code(5, 6, COLOUR_O),   make_move_code(9, 10, COLOUR_X),
      make_move_code(10, 4, COLOUR_O), make_move_code(9, 8, COLOUR_X),   make_move_code(4, 7, COLOUR_O),
      make_move_code(8, 7, COLOUR_X),  make_move_code(8, 5, COLOUR_O),   make_move_code(7, 9, COLOUR_X),
      make_move_code(6, 9, COLOUR_O),  make_move_code(7, 8, COLOUR_X),   make_move_code(4, 5, COLOUR_O),
      make_move_code(10, 7, COLOUR_X), make_move_code(10, 10, COLOUR_O), make_move_code(9, 5, COLOUR_X)};
  for (MoveCode move : game) make_move(*board, move);
  const std::uint32_t cell = cell_index(8, 8);
  ASSERT_EQ(table_type(board->pattern_slots[cell], SIDE_X), CELL_TYPE_DOUBLE_THREE);
  const int fresh = resolved_bound_type(*board, cell, SIDE_X);
  EXPECT_EQ(cell_type(*board, cell, SIDE_X), CELL_TYPE_THREES);
  EXPECT_NE(fresh, CELL_TYPE_THREES);
  make_move(*board, make_move_code(0, 14, COLOUR_O));
  EXPECT_EQ(cell_type(*board, cell, SIDE_X), fresh);
}

// Renju: a bound stone changes a far cell through a chain. X (bound) plays
// (3, 7) (6, 4) (6, 6) (7, 6) (8, 6) (8, 8), O (9, 8), then X (3, 6): now
// (5, 6) is an overline point, so (4, 6) is no longer a double four, so the
// row three through (5, 5) is real and (5, 5) a double three. The placement
// leaves (5, 5) as it was; retype_bound_colour brings it and every other cell
// up to date, and taking (3, 6) back restores the board below. Also mirrored,
// and with the colours exchanged and O bound.
TEST_F(PlacementTest, RetypeBoundColourFollowsAChainFromABoundStone) {
  if constexpr (!RENJU_BUILD) GTEST_SKIP() << "the freestyle build has no forbidden points";
  const std::pair<std::uint32_t, std::uint32_t> bound_stones[] = {{3, 7}, {6, 4}, {6, 6}, {7, 6}, {8, 6}, {8, 8}};
  BoardPtr board = make_board(15, 15);
  for (const MoveCode bound : {COLOUR_X, COLOUR_O}) {
    for (const bool mirror : {false, true}) {
      SCOPED_TRACE(testing::Message() << "bound " << bound << (mirror ? ", mirrored" : ""));
      const auto at = [mirror](std::uint32_t x, std::uint32_t y) { return cell_index(mirror ? 14 - x : x, y); };
      init_board(*board, 15, 15);
      select_table_pair(*board, bound);
      Model m(15, 15, bound);
      const auto play = [&](MoveCode move) {
        make_move(*board, move);
        m.make(move);
      };
      for (const auto& [x, y] : bound_stones) play(at(x, y) | bound);
      play(at(9, 8) | other_colour(bound));
      const std::uint32_t c = at(5, 5);
      const Snapshot before(*board);
      const int type_before = cell_type(*board, c, side_of(bound));
      EXPECT_NE(type_before, CELL_TYPE_FORBIDDEN);

      play(at(3, 6) | bound);
      std::string why;
      ASSERT_TRUE(matches_model(*board, m, why)) << why;
      EXPECT_EQ(cell_type(*board, c, side_of(bound)), type_before);  // the lag this operation exists for
      EXPECT_EQ(resolved_bound_type(*board, c, side_of(bound)), CELL_TYPE_FORBIDDEN);

      retype_bound_colour(*board);
      EXPECT_EQ(cell_type(*board, c, side_of(bound)), CELL_TYPE_FORBIDDEN);
      EXPECT_TRUE(matches_model(*board, m, why, true)) << why;

      unmake_move(*board, at(3, 6) | bound);
      m.unmake();
      EXPECT_TRUE(before.restored(*board, why)) << why;
      EXPECT_TRUE(matches_model(*board, m, why, true)) << why;
    }
  }
}

// A block taken back: nothing is read outside the lines (the block leaves
// no undo masks), and the position below is whole again.
TEST_F(PlacementTest, BlockTakenBack) {
  BoardPtr board = make_board(15, 15);
  Model m(15, 15, COLOUR_X);
  const MoveCode moves[] = {make_move_code(7, 7, COLOUR_X), make_move_code(8, 7, COLOUR_O), make_move_code(6, 7, COLOUR_X),
                            make_move_code(5, 5, COLOUR_O), make_move_code(5, 7, COLOUR_X)};
  for (MoveCode move : moves) {
    make_move(*board, move);
    m.make(move);
  }
  for (MoveCode block : {make_move_code(4, 7, CELL_BLOCKED), make_move_code(0, 0, CELL_BLOCKED)}) {
    make_move(*board, block);
    EXPECT_EQ(board->current_ply->changed_count, 0u);
    for (std::uint16_t mask : board->current_ply->undo_masks) EXPECT_EQ(mask, 0);
    m.make(block);
    std::string why;
    EXPECT_TRUE(matches_model(*board, m, why)) << why;
    unmake_move(*board, block);
    m.unmake();
    EXPECT_TRUE(matches_model(*board, m, why)) << why;
  }
}

}  // namespace
}  // namespace varnix
