// The referee of a whole game between two players over the protocol, shared
// by the engine's and the wrapper's whole-game tests: every move must land on
// an empty cell, black must not play a forbidden point under renju (the
// brute-force renju referee decides), a five or a full board ends the game,
// and otherwise the other player gets the move as TURN the instant it has
// arrived.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/board/renju_oracle.h"

namespace varnix::testing {

enum class GameEnd { FIVE, FULL_BOARD, FAULT };

// Player needs send(line), await_move() -> an optional cell with x and y (no
// value once the player has failed), finish() and a `faults` list. Black is
// sent BEGIN; when the game is over both players are finished and their
// faults added to `faults`. Any fault makes the result FAULT.
template <typename Player>
GameEnd referee_game(Player& black, Player& white, int size, bool renju, std::string& record,
                     std::vector<std::string>& faults) {
  namespace oracle = renju_oracle;
  oracle::Position board;
  board.width = board.height = size;
  black.send("BEGIN");
  Player* mover = &black;
  int colour = oracle::STONE_X;  // black
  GameEnd end = GameEnd::FAULT;
  for (int moves = 0;; ++moves) {
    const auto move = mover->await_move();
    if (!move) break;
    record += std::to_string(move->x) + "," + std::to_string(move->y) + " ";
    if (!board.on_board(move->x, move->y) || board.at(move->x, move->y) != oracle::EMPTY) {
      faults.push_back("move " + std::to_string(moves) + " not on an empty cell");
      break;
    }
    if (renju && colour == oracle::STONE_X && oracle::is_forbidden(board, move->x, move->y, colour)) {
      faults.push_back("move " + std::to_string(moves) + ": black played a forbidden point");
      break;
    }
    board.set(move->x, move->y, colour);
    bool five = false;
    for (int d = 0; d < 4; ++d) five |= oracle::run_length(board, move->x, move->y, d, colour) >= 5;
    if (five) {
      end = GameEnd::FIVE;
      break;
    }
    if (moves + 1 == size * size) {
      end = GameEnd::FULL_BOARD;
      break;
    }
    // The next command goes out the instant the move has arrived.
    mover = mover == &black ? &white : &black;
    colour = oracle::STONE_X + oracle::STONE_O - colour;
    mover->send("TURN " + std::to_string(move->x) + "," + std::to_string(move->y));
  }
  black.finish();
  white.finish();
  for (Player* p : {&black, &white}) faults.insert(faults.end(), p->faults.begin(), p->faults.end());
  return faults.empty() ? end : GameEnd::FAULT;
}

}  // namespace varnix::testing
