// The swap2 opening rule (SWAP2BOARD): the engine proposes an opening, or
// judges three or five stones by searching them and answers "SWAP", a move,
// or two balancing stones that leave the choice of colour to the opponent.
//
// The decisions and the geometry of the balancing draws are pure functions
// below; the handler runs the searches on the search worker and waits for
// each, so the game board only ever changes on one thread at a time.
//
// A balancing trial exchanges the colours of the game board, which binds the
// renju rule (and the process-wide pattern tables) to the other colour; each
// trial binds the block's colour again before anything else reads the board,
// so the forbidden points stay the first player's and the draws that follow
// still skip them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/board/move_code.h"

namespace varnix {

struct GameSession;
struct RootMove;

// The five openings the engine proposes: a letter for the row, then the
// column counted from the right edge (1 is the last column).
inline constexpr std::array<const char*, 5> SWAP2_OPENINGS{"h1h15i1", "g3h3i3", "h8h5h3", "n8o5n2", "h15i14i9"};

// Three stones: below this score the engine takes the other colour, above
// BALANCE_UPPER it plays the fourth stone, in between it balances.
inline constexpr std::int32_t THREE_STONE_SWAP_BELOW = -420;
inline constexpr std::int32_t THREE_STONE_BALANCE_UPPER = 780;
// Five stones, or three without a balancing pair: this score or less swaps.
inline constexpr std::int32_t FIVE_STONE_SWAP_UP_TO = 179;
// The score a balanced position aims at, and the window around it at depth
// d: BALANCE_TARGET +- BALANCE_WINDOW_SPAN / d.
inline constexpr std::int32_t BALANCE_TARGET = 180;
inline constexpr std::int32_t BALANCE_WINDOW_SPAN = 4000;
// Kept entries that all score below the low or above the high mark end the
// deepening without a move.
inline constexpr std::int32_t BALANCE_LOW_MARK = 140;
inline constexpr std::int32_t BALANCE_HIGH_MARK = 220;
inline constexpr std::int32_t BALANCE_FIRST_DEPTH = 6;
// A balancing trial ends this long before its share of the turn runs out,
// for the take-backs and the reply.
inline constexpr std::int32_t BALANCE_CAP_MARGIN_MS = 10;
inline constexpr int BALANCE_TRIALS = 2;
inline constexpr int BALANCE_DRAWS_PER_SERIES = 10000;
// The cells near a stone, by Chebyshev distance.
inline constexpr std::int32_t BALANCE_NEAR = 2;

struct BoardCell {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const BoardCell&, const BoardCell&) = default;
};

// The stones of an opening text, read until the text ends, a character is
// not a letter, or a stone falls off the board (its row at or past the
// height, or its column count outside 1..width).
std::vector<BoardCell> read_opening_text(std::string_view text, std::uint32_t width, std::uint32_t height);
// The reply line: "x,y" per stone, separated by single blanks.
std::string opening_reply_text(const std::vector<BoardCell>& stones);

enum class ThreeStoneDecision { SWAP, BALANCE, MOVE };
ThreeStoneDecision three_stone_decision(std::int32_t score);
bool five_stone_swaps(std::int32_t score);

std::int32_t chebyshev_distance(BoardCell a, BoardCell b);

// What the balancing draws accept, from the first three stones s1, s2, s3.
struct BalancingGeometry {
  BoardCell s1, s2, s3;
  BoardCell centre;
  std::int32_t radius = 0;
  std::int32_t d12 = 0, d23 = 0, d13 = 0;
  std::int32_t half_span = 0;
};
BalancingGeometry balancing_geometry(BoardCell s1, BoardCell s2, BoardCell s3, std::uint32_t width,
                                     std::uint32_t height);
// Whether the position's rule accepts g as the fourth stone.
bool balancing_rule_accepts(const BalancingGeometry& geometry, BoardCell g);

// The window of the deepening at depth d.
struct BalanceWindow {
  std::int32_t lo = 0;
  std::int32_t hi = 0;
};
BalanceWindow balance_window(std::int32_t depth);
bool outside_closed_range(std::int32_t lo, std::int32_t hi, const RootMove& entry);
// How one SWAP2BOARD command shares the turn's maximum budget among its
// searches: the deadlines, in ms after the command arrived, by which the
// evaluation and each balancing trial end. When balancing may follow, the
// evaluation takes half and the trials share the rest, each starting a depth
// only before its deadline; otherwise the evaluation has it all. A tiny
// budget (no time information) leaves the trials nothing.
struct Swap2Deadlines {
  std::int32_t evaluation = 0;
  std::array<std::int32_t, BALANCE_TRIALS> trials{};
};
Swap2Deadlines swap2_deadlines(std::int32_t maximum, bool balancing);
// The index of the entry whose score lies closest to the target, the first
// on a tie; -1 for an empty list.
std::int64_t closest_to_balance(const std::vector<RootMove>& entries);

// The SWAP2BOARD handler. Returns false when input ended inside the block.
bool handle_swap2board(GameSession& session);

}  // namespace varnix
