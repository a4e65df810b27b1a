// Times the three judgements that the search makes at nearly every node
// (threat verdict, static threat test, static evaluation) on game-like
// random positions of 15 x 15: alternating stones grown next to earlier
// stones, no five on the board, either colour bound in the renju build.
// Deterministic; the sum of the verdicts, the tried moves and the
// evaluations is printed as a behaviour checksum.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "engine/board/board.h"
#include "engine/board/evaluation.h"
#include "engine/board/placement.h"
#include "engine/board/verdicts.h"
#include "engine/board/board_ptr.h"

namespace varnix {
namespace {

struct Game {
  MoveCode bound;
  std::vector<MoveCode> moves;
};

// A game of up to `stones` moves; it stops early when the side to move can
// only complete a five.
Game grow_game(Board& board, std::mt19937& rng, int stones) {
  Game game{rng() % 2 ? COLOUR_X : COLOUR_O, {}};
  init_board(board, 15, 15);
  select_table_pair(board, game.bound);
  for (int tries = 0; static_cast<int>(game.moves.size()) < stones && tries < 20000; ++tries) {
    const std::uint32_t x = rng() % 15, y = rng() % 15, cell = cell_index(x, y);
    if (board.cell_contents[cell] != 0) continue;
    if (!game.moves.empty() && !is_candidate(board.current_ply->candidates, x, y)) continue;
    const MoveCode colour = board.side_to_move ? COLOUR_X : COLOUR_O;
    const int side = colour_side(colour);
    const CellType type = cell_type(board, cell, side);
    if (type == CELL_TYPE_FIVE_POINT || (colour == game.bound && type == CELL_TYPE_FORBIDDEN)) continue;
    make_move(board, cell | colour);
    game.moves.push_back(cell | colour);
  }
  return game;
}

void replay(Board& board, const Game& game) {
  init_board(board, 15, 15);
  select_table_pair(board, game.bound);
  for (MoveCode m : game.moves) make_move(board, m);
}

int run() {
  BoardPtr board = make_board(15, 15);

  std::mt19937 rng(8);
  std::vector<Game> games;
  for (int i = 0; i < 400; ++i) games.push_back(grow_game(*board, rng, 10 + static_cast<int>(rng() % 50)));

  using Clock = std::chrono::steady_clock;
  constexpr int ROUNDS = 200;
  std::int64_t checksum = 0;
  std::uint64_t tried = 0, calls = 0;
  double verdict_ns = 0, static_ns = 0, evaluate_ns = 0;
  for (const Game& game : games) {
    replay(*board, game);
    const std::uint64_t nodes = board->node_count;
    auto start = Clock::now();
    for (int r = 0; r < ROUNDS; ++r) checksum += threat_verdict(*board);
    auto end = Clock::now();
    verdict_ns += std::chrono::duration<double, std::nano>(end - start).count();
    tried += (board->node_count - nodes) / ROUNDS;

    start = Clock::now();
    for (int r = 0; r < ROUNDS; ++r) checksum += static_threat_verdict(*board);
    end = Clock::now();
    static_ns += std::chrono::duration<double, std::nano>(end - start).count();

    start = Clock::now();
    for (int r = 0; r < ROUNDS; ++r) {
      board->side_to_move ^= 1;
      checksum += evaluate(*board);
    }
    end = Clock::now();
    evaluate_ns += std::chrono::duration<double, std::nano>(end - start).count();
    calls += ROUNDS;
  }
  std::printf("%s build, %zu positions of 15 x 15\n", RENJU_BUILD ? "renju" : "freestyle", games.size());
  std::printf("threat verdict        %8.1f ns per call, %llu moves tried per round\n", verdict_ns / calls,
              static_cast<unsigned long long>(tried));
  std::printf("static threat test    %8.1f ns per call\n", static_ns / calls);
  std::printf("evaluate              %8.1f ns per call\n", evaluate_ns / calls);
  std::printf("checksum %lld\n", static_cast<long long>(checksum));
  return 0;
}

}  // namespace
}  // namespace varnix

int main() { return varnix::run(); }
