// A brute-force search of forced lines on a plain array, sharing nothing with
// the engine: it confirms or refutes a claim that the side to move wins, or
// loses, with a five standing on the board within a given number of plies.
//
// Rules: a five is five own stones in a row; for a free colour six or more
// count too, for the colour bound by the renju rule only exactly five, and
// the bound colour may not play its forbidden points (the renju referee of
// renju_oracle.h, in the engine's reading). Freestyle binds nobody.
//
// The defender's moves are searched exhaustively, except that when the
// attacker has a five point the defender's only moves that do not lose at
// once (blocking, or completing a five of its own first) are searched. The
// attacker needs only one winning move, so its moves are tried in an order
// that finds the usual wins quickly: fours first, then, while at least five
// plies remain, every other legal cell. Every rule used to skip a move is
// exact, so a confirmed claim is a proof and a refuted one a counterexample;
// a search that runs out of its node budget says neither.
//
// A side that has empty cells left but may play none of them (a bound colour
// facing only forbidden points) passes; a full board ends the game without a
// five.
#pragma once

#include <cstdint>
#include <vector>

#include "renju_oracle.h"

namespace varnix::forced_lines {

namespace oracle = renju_oracle;

enum class Outcome { CONFIRMED, REFUTED, UNDECIDED };

class ForcedLineSearch {
 public:
  // `bound` is STONE_X or STONE_O for a renju position, EMPTY for freestyle.
  ForcedLineSearch(const oracle::Position& position, int bound, std::uint64_t node_budget)
      : p_(position), bound_(bound), budget_(node_budget) {}

  // Whether a verdict `v` for `mover` (STONE_X or STONE_O) holds: v > 0 the
  // mover has a five on the board within v - 1 plies whatever the opponent
  // does, v < 0 the opponent has one within -v - 1 plies whatever the mover
  // does.
  Outcome check(int mover, int v) {
    exhausted_ = false;
    nodes_ = 0;
    bool holds = false;
    const int opponent = other(mover);
    if (v > 0) {
      holds = has_five(mover) || (!has_five(opponent) && attacker_wins(mover, v - 1));
    } else if (v < 0) {
      if (has_five(mover)) holds = false;
      else if (has_five(opponent)) holds = true;
      else holds = mover_loses(mover, -v - 1);
    }
    if (exhausted_) return Outcome::UNDECIDED;
    return holds ? Outcome::CONFIRMED : Outcome::REFUTED;
  }

  std::uint64_t nodes() const { return nodes_; }

 private:
  struct Cell {
    int x, y;
  };

  static int other(int colour) { return oracle::STONE_X + oracle::STONE_O - colour; }

  bool is_five_run(int run, int colour) const { return colour == bound_ ? run == 5 : run >= 5; }

  bool completes_five(int x, int y, int colour) const {
    for (int d = 0; d < 4; ++d)
      if (is_five_run(oracle::run_length(p_, x, y, d, colour), colour)) return true;
    return false;
  }

  bool has_five(int colour) const {
    for (int x = 0; x < p_.width; ++x)
      for (int y = 0; y < p_.height; ++y)
        if (p_.at(x, y) == colour && completes_five(x, y, colour)) return true;
    return false;
  }

  bool has_empty_cell() const {
    for (int x = 0; x < p_.width; ++x)
      for (int y = 0; y < p_.height; ++y)
        if (p_.at(x, y) == oracle::EMPTY) return true;
    return false;
  }

  bool legal(int x, int y, int colour) {
    if (p_.at(x, y) != oracle::EMPTY) return false;
    return colour != bound_ || !oracle::is_forbidden(p_, x, y, colour);
  }

  std::vector<Cell> five_points(int colour) const {
    std::vector<Cell> cells;
    for (int x = 0; x < p_.width; ++x)
      for (int y = 0; y < p_.height; ++y)
        if (p_.at(x, y) == oracle::EMPTY && completes_five(x, y, colour)) cells.push_back({x, y});
    return cells;
  }

  // A stone of `colour` on the empty cell leaves it a five point: some line
  // through the cell has, within four cells, room for a five with one more
  // stone.
  bool makes_four(int x, int y, int colour) {
    bool four = false;
    p_.set(x, y, colour);
    for (int d = 0; d < 4 && !four; ++d) {
      for (int k = -4; k <= 4 && !four; ++k) {
        const int ex = x + k * oracle::DX[d], ey = y + k * oracle::DY[d];
        if (k == 0 || p_.at(ex, ey) != oracle::EMPTY) continue;
        four = completes_five(ex, ey, colour);
      }
    }
    p_.set(x, y, oracle::EMPTY);
    return four;
  }

  bool spend() {
    if (++nodes_ > budget_) exhausted_ = true;
    return !exhausted_;
  }

  // `attacker` to move, no five on the board: can it make one within `plies`?
  bool attacker_wins(int attacker, int plies) {
    if (!spend() || plies < 1) return false;
    if (!five_points(attacker).empty()) return true;
    if (plies < 3) return false;
    const int defender = other(attacker);
    std::vector<Cell> moves;
    const std::vector<Cell> blocks = five_points(defender);
    if (!blocks.empty()) {
      for (const Cell& c : blocks)
        if (legal(c.x, c.y, attacker)) moves.push_back(c);
    } else {
      std::vector<Cell> quiet;
      for (int x = 0; x < p_.width; ++x) {
        for (int y = 0; y < p_.height; ++y) {
          if (!legal(x, y, attacker)) continue;
          if (makes_four(x, y, attacker)) moves.push_back({x, y});
          else if (plies >= 5) quiet.push_back({x, y});
        }
      }
      moves.insert(moves.end(), quiet.begin(), quiet.end());
    }
    for (const Cell& m : moves) {
      p_.set(m.x, m.y, attacker);
      const bool wins = defender_loses(defender, attacker, plies - 1);
      p_.set(m.x, m.y, oracle::EMPTY);
      if (wins) return true;
      if (exhausted_) return false;
    }
    return false;
  }

  // `defender` to move after the attacker's stone, no five on the board: does
  // every reply leave the attacker a five within `plies` (this reply counted)?
  bool defender_loses(int defender, int attacker, int plies) {
    if (!spend()) return false;
    if (!five_points(defender).empty()) return false;
    const std::vector<Cell> threats = five_points(attacker);
    std::vector<Cell> replies;
    if (!threats.empty()) {
      if (plies < 2) return false;
      for (const Cell& c : threats)
        if (legal(c.x, c.y, defender)) replies.push_back(c);
    } else {
      if (plies < 4) return false;
      for (int x = 0; x < p_.width; ++x)
        for (int y = 0; y < p_.height; ++y)
          if (legal(x, y, defender)) replies.push_back({x, y});
      if (replies.empty()) return has_empty_cell() && attacker_wins(attacker, plies - 1);
    }
    for (const Cell& r : replies) {
      p_.set(r.x, r.y, defender);
      const bool lost = attacker_wins(attacker, plies - 1);
      p_.set(r.x, r.y, oracle::EMPTY);
      if (!lost) return false;
    }
    return true;
  }

  // `mover` to move, no five on the board: does every move leave the
  // opponent a five within `plies` (the move counted)?
  bool mover_loses(int mover, int plies) {
    if (!five_points(mover).empty()) return false;
    std::vector<Cell> moves;
    for (int x = 0; x < p_.width; ++x)
      for (int y = 0; y < p_.height; ++y)
        if (legal(x, y, mover)) moves.push_back({x, y});
    if (moves.empty()) return has_empty_cell() && attacker_wins(other(mover), plies - 1);
    for (const Cell& m : moves) {
      p_.set(m.x, m.y, mover);
      const bool lost = attacker_wins(other(mover), plies - 1);
      p_.set(m.x, m.y, oracle::EMPTY);
      if (!lost) return false;
    }
    return true;
  }

  oracle::Position p_;
  int bound_;
  std::uint64_t budget_;
  std::uint64_t nodes_ = 0;
  bool exhausted_ = false;
};

}  // namespace varnix::forced_lines
