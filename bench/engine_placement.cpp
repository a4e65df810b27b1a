// Times make_move + unmake_move pairs (and the search's pending-move path) on
// random mid-game positions, and prints a checksum of a fixed random-game
// replay: every key, score, count, flag, threat-list entry (in list order)
// and re-typed cell along the way. The checksum is the placement code's
// behaviour signature; a change that should not alter behaviour must leave it
// as it was. `engine_placement_r checksum` prints the checksum alone and
// `engine_placement_r timing` the timings alone (for instruction counts under
// callgrind, collected in make_move, unmake_move and the pending-move calls).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/board/board_ptr.h"
#include "engine/board/placement.h"
// The seeded generator of the board tests, so the replay is the same everywhere.
#include "tests/engine/board/board_fixtures.h"

namespace {

using namespace varnix;

MoveCode colour_to_move(const Board& board) { return board.side_to_move ? COLOUR_X : COLOUR_O; }

// The empty candidate cells (the centre on an empty board).
std::vector<std::uint32_t> candidate_cells(const Board& board) {
  std::vector<std::uint32_t> cells;
  for (std::uint32_t x = 0; x < board.width; ++x)
    for (std::uint32_t y = 0; y < board.height; ++y)
      if (board.cell_contents[cell_index(x, y)] == 0 && is_candidate(board.current_ply->candidates, x, y))
        cells.push_back(cell_index(x, y));
  if (cells.empty() && board.cell_contents[cell_index(board.width / 2, board.height / 2)] == 0)
    cells.push_back(cell_index(board.width / 2, board.height / 2));
  return cells;
}

// Plays `stones` random moves among the candidates, alternating colours.
void play_random_opening(Board& board, Random& random, std::uint32_t stones) {
  for (std::uint32_t i = 0; i < stones; ++i) {
    const std::vector<std::uint32_t> cells = candidate_cells(board);
    if (cells.empty()) return;
    make_move(board, cells[random.below(static_cast<std::uint32_t>(cells.size()))] | colour_to_move(board));
  }
}

struct Timing {
  double make_unmake_ns;
  double pending_ns;
  std::uint64_t pairs;
};

Timing time_pairs(MoveCode bound) {
  using clock = std::chrono::steady_clock;
  constexpr int POSITIONS = 200;
  constexpr int REPETITIONS = 20;
  BoardPtr board = make_board(20, 20);
  Random random(0x5EED);
  std::uint64_t sink = 0, pairs = 0;
  clock::duration make_time{}, pending_time{};
  for (int p = 0; p < POSITIONS; ++p) {
    reset_board(*board);
    select_table_pair(*board, bound);
    play_random_opening(*board, random, 30 + random.below(51));
    const MoveCode colour = colour_to_move(*board);
    std::vector<MoveCode> moves;
    for (std::uint32_t cell : candidate_cells(*board)) moves.push_back(cell | colour);

    auto start = clock::now();
    for (int r = 0; r < REPETITIONS; ++r) {
      for (MoveCode move : moves) {
        make_move(*board, move);
        sink += board->current_ply->key;
        unmake_move(*board, move);
      }
    }
    make_time += clock::now() - start;
    start = clock::now();
    for (int r = 0; r < REPETITIONS; ++r) {
      for (MoveCode move : moves) {
        make_deferred_move(*board, move);
        apply_deferred_move(*board);
        sink += board->current_ply->key;
        unmake_move(*board, move);
      }
    }
    pending_time += clock::now() - start;
    pairs += moves.size() * REPETITIONS;
  }
  if (sink == 42) std::puts("");
  const auto ns = [pairs](clock::duration d) {
    return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(pairs);
  };
  return {ns(make_time), ns(pending_time), pairs};
}

// FNV-1a over 64-bit words.
class Checksum {
 public:
  void add(std::uint64_t word) {
    for (int i = 0; i < 8; ++i) {
      hash_ ^= (word >> (8 * i)) & 0xFF;
      hash_ *= 0x100000001B3ull;
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

void add_state(Checksum& sum, const Board& board) {
  const PlyState& ply = *board.current_ply;
  sum.add(ply.key);
  sum.add(static_cast<std::uint64_t>(static_cast<std::int64_t>(ply.positional_score)));
  sum.add(board.side_to_move | std::uint64_t{ply.strong_cells[0]} << 8 | std::uint64_t{ply.strong_cells[1]} << 16);
  for (const auto& counts : ply.type_counts)
    for (std::int16_t count : counts) sum.add(static_cast<std::uint16_t>(count));
  for (const ThreatList& list : ply.threats) {
    sum.add(list.count);
    for (std::uint64_t i = 0; i < list.count; ++i) sum.add(list.entries[i]);
  }
  for (std::uint32_t word : ply.candidates) sum.add(word);
  if (ply.deferred_move == 0) {
    sum.add(ply.changed_count);
    for (std::uint64_t i = 0; i < ply.changed_count; ++i)
      sum.add(ply.changed_cells[i] | std::uint64_t{board.cell_types[ply.changed_cells[i]]} << 32);
  }
}

struct Replay {
  std::uint64_t checksum;
  std::uint64_t games;
  std::uint64_t steps;
};

// A fixed replay of random games: moves, take-backs, pending moves applied or
// popped, blocks, copies and colour swaps, on several sizes and bindings; some
// of the bound colour's moves are followed by a re-type of its cells.
Replay replay_checksum() {
  struct Size {
    std::uint32_t width, height;
  };
  const Size sizes[] = {{15, 15}, {20, 20}, {7, 6}, {20, 5}};
  BoardPtr boards[2] = {make_board(20, 20), make_board(20, 20)};
  Checksum sum;
  Replay replay{0, 0, 0};
  std::uint64_t seed = 1;
  for (const Size& size : sizes) {
    for (MoveCode bound : {COLOUR_X, COLOUR_O}) {
      for (int game = 0; game < 25; ++game, ++replay.games) {
        Random random(seed++);
        int active = 0;
        Board* board = boards[active].get();
        init_board(*board, size.width, size.height);
        select_table_pair(*board, bound);
        std::uint64_t floor = 0;  // blocks are not taken back
        const std::uint32_t cells = size.width * size.height;
        for (std::uint32_t step = 0; step < cells && board->stone_count < cells - 1; ++step, ++replay.steps) {
          const std::uint32_t roll = random.below(100);
          const std::vector<std::uint32_t> free_cells = candidate_cells(*board);
          if (roll < 25 && board->stone_count > floor) {
            unmake_move(*board, static_cast<MoveCode>(board->history[board->stone_count - 1]));
          } else if (free_cells.empty()) {
            break;
          } else if (roll < 40) {
            const MoveCode move = free_cells[random.below(static_cast<std::uint32_t>(free_cells.size()))] |
                                  colour_to_move(*board);
            make_deferred_move(*board, move);
            add_state(sum, *board);
            if (random.below(2)) apply_deferred_move(*board);
            else unmake_move(*board, move);
          } else if (roll < 42) {
            make_move(*board, free_cells[random.below(static_cast<std::uint32_t>(free_cells.size()))] | CELL_BLOCKED);
            floor = board->stone_count;
          } else if (roll < 44) {
            Board& target = *boards[1 - active];
            if (target.width != board->width || target.height != board->height)
              init_board(target, board->width, board->height);
            copy_board(target, *board, nullptr);
            active = 1 - active;
            board = &target;
          } else if (roll < 45) {
            swap_stone_colours(*board);
          } else {
            const MoveCode colour = colour_to_move(*board);
            make_move(*board, free_cells[random.below(static_cast<std::uint32_t>(free_cells.size()))] | colour);
            // Every other step, as the game board does after a bound stone.
            if (colour == board->restricted_colour && step % 2 == 0) retype_bound_colour(*board);
          }
          add_state(sum, *board);
        }
      }
    }
  }
  replay.checksum = sum.value();
  return replay;
}

}  // namespace

int main(int argc, char** argv) {
  init_pattern_tables();
  const bool checksum_only = argc > 1 && std::strcmp(argv[1], "checksum") == 0;
  const bool timing_only = argc > 1 && std::strcmp(argv[1], "timing") == 0;
  if (!timing_only) {
    const Replay replay = replay_checksum();
    std::printf("%s build: behaviour checksum %016llx (%llu games, %llu steps)\n", ABOUT_VARIANT,
                static_cast<unsigned long long>(replay.checksum), static_cast<unsigned long long>(replay.games),
                static_cast<unsigned long long>(replay.steps));
  }
  if (checksum_only) return 0;
  for (MoveCode bound : {COLOUR_X, COLOUR_O}) {
    if (!RENJU_BUILD && bound == COLOUR_O) break;
    const Timing timing = time_pairs(bound);
    std::printf("%s build%s: %.1f ns per make+unmake pair, %.1f ns per pending+apply+unmake "
                "(%llu pairs, 200 positions of 30-80 stones on 20x20)\n",
                ABOUT_VARIANT, RENJU_BUILD ? (bound == COLOUR_X ? ", X bound" : ", O bound") : "",
                timing.make_unmake_ns, timing.pending_ns, static_cast<unsigned long long>(timing.pairs));
  }
  return 0;
}
