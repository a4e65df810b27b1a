#include "engine/frontend/swap2.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

#include "common/random.h"
#include "common/text.h"
#include "engine/board/board.h"
#include "engine/board/board_ptr.h"
#include "engine/board/build_params.h"
#include "engine/board/placement.h"
#include "engine/board/verdicts.h"
#include "engine/frontend/board_commands.h"
#include "engine/frontend/session.h"
#include "engine/search/root_moves.h"
#include "engine/search/search_threads.h"
#include "engine/search/think.h"
#include "engine/search/time_budget.h"
#include "platform/clock.h"

namespace varnix {

std::vector<BoardCell> read_opening_text(std::string_view text, std::uint32_t width, std::uint32_t height) {
  std::vector<BoardCell> stones;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto letter = static_cast<unsigned char>(text[at]);
    if (!std::isalpha(letter)) break;
    const auto y = static_cast<std::int32_t>(std::tolower(letter) - 'a');
    ++at;
    std::int32_t n = 0;
    for (int digits = 0; digits < 2 && at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]));
         ++digits, ++at) {
      n = n * 10 + (text[at] - '0');
    }
    if (y >= static_cast<std::int32_t>(height) || n < 1 || n > static_cast<std::int32_t>(width)) break;
    stones.push_back({static_cast<std::int32_t>(width) - n, y});
  }
  return stones;
}

std::string opening_reply_text(const std::vector<BoardCell>& stones) {
  std::string text;
  for (const BoardCell& stone : stones) {
    if (!text.empty()) text += ' ';
    text += std::to_string(stone.x) + "," + std::to_string(stone.y);
  }
  return text;
}

ThreeStoneDecision three_stone_decision(std::int32_t score) {
  if (score < THREE_STONE_SWAP_BELOW) return ThreeStoneDecision::SWAP;
  if (score <= THREE_STONE_BALANCE_UPPER) return ThreeStoneDecision::BALANCE;
  return ThreeStoneDecision::MOVE;
}

bool five_stone_swaps(std::int32_t score) { return score <= FIVE_STONE_SWAP_UP_TO; }

std::int32_t chebyshev_distance(BoardCell a, BoardCell b) { return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y)); }

BalancingGeometry balancing_geometry(BoardCell s1, BoardCell s2, BoardCell s3, std::uint32_t width,
                                     std::uint32_t height) {
  BalancingGeometry g;
  g.s1 = s1;
  g.s2 = s2;
  g.s3 = s3;
  g.centre = {static_cast<std::int32_t>(width / 2), static_cast<std::int32_t>(height / 2)};
  g.radius = std::max({chebyshev_distance(s1, g.centre), chebyshev_distance(s2, g.centre),
                       chebyshev_distance(s3, g.centre)});
  g.d12 = chebyshev_distance(s1, s2);
  g.d23 = chebyshev_distance(s2, s3);
  g.d13 = chebyshev_distance(s1, s3);
  g.half_span = (std::max(g.d12, g.d23) + 1) / 2;
  return g;
}

bool balancing_rule_accepts(const BalancingGeometry& geometry, BoardCell g) {
  const std::int32_t to_centre = chebyshev_distance(g, geometry.centre);
  const std::int32_t to_s1 = chebyshev_distance(g, geometry.s1);
  const std::int32_t to_s3 = chebyshev_distance(g, geometry.s3);
  const bool inside = to_centre <= geometry.radius;
  if (geometry.d13 > BALANCE_NEAR) {
    // The first player's stones apart: near the centre, or near one of them
    // and at least as far from the other as they are from each other.
    return inside || (to_s1 > BALANCE_NEAR && to_s1 >= geometry.d13 && to_s3 <= BALANCE_NEAR) ||
           (to_s1 <= BALANCE_NEAR && to_s3 >= geometry.d13);
  }
  if (geometry.d12 <= BALANCE_NEAR || geometry.d23 <= BALANCE_NEAR) {
    return to_s1 <= BALANCE_NEAR || to_s3 <= BALANCE_NEAR || inside;
  }
  // Both first-player stones close together, the second stone away from them.
  return to_s1 >= BALANCE_NEAR && to_s1 <= geometry.half_span && to_s3 >= BALANCE_NEAR &&
         to_s3 <= geometry.half_span && inside;
}

BalanceWindow balance_window(std::int32_t depth) {
  return {BALANCE_TARGET - BALANCE_WINDOW_SPAN / depth, BALANCE_TARGET + BALANCE_WINDOW_SPAN / depth};
}

bool outside_closed_range(std::int32_t lo, std::int32_t hi, const RootMove& entry) {
  return entry.score < lo || entry.score > hi;
}

Swap2Deadlines swap2_deadlines(std::int32_t maximum, bool balancing) {
  Swap2Deadlines deadlines;
  const std::int64_t whole = std::max(maximum, 0);
  deadlines.evaluation = static_cast<std::int32_t>(balancing ? whole / 2 : whole);
  const std::int64_t rest = whole - deadlines.evaluation;
  for (int i = 0; i < BALANCE_TRIALS; ++i) {
    deadlines.trials[static_cast<std::size_t>(i)] =
        static_cast<std::int32_t>(deadlines.evaluation + rest * (i + 1) / BALANCE_TRIALS - BALANCE_CAP_MARGIN_MS);
  }
  return deadlines;
}

std::int64_t closest_to_balance(const std::vector<RootMove>& entries) {
  std::int64_t best = -1;
  std::int64_t best_distance = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::int64_t distance = std::abs(std::int64_t{entries[i].score} - BALANCE_TARGET);
    if (best < 0 || distance < best_distance) {
      best = static_cast<std::int64_t>(i);
      best_distance = distance;
    }
  }
  return best;
}

namespace {

constexpr const char* BLOCK_ERROR = "ERROR x,y or DONE expected after SWAP2BOARD";
constexpr std::size_t TRIED_ROWS = 20;

// A search's answer: the score of the move it chose, when it chose one.
struct SearchOutcome {
  bool found = false;
  std::int32_t score = 0;
  MoveCode move = MOVE_NONE;
};

// multi_pv as it was, put back however the scope is left.
class MultiPvGuard {
 public:
  MultiPvGuard() : saved_(multi_pv.load()) {}
  ~MultiPvGuard() { multi_pv.store(saved_); }
  MultiPvGuard(const MultiPvGuard&) = delete;
  MultiPvGuard& operator=(const MultiPvGuard&) = delete;

 private:
  std::uint64_t saved_;
};

void mark_game_board_area(GameSession& session) {
  std::unique_lock lock = lock_game_board();
  mark_block_area(*session.board);
}

void swap_game_board_colours(GameSession& session) {
  std::unique_lock lock = lock_game_board();
  swap_stone_colours(*session.board);
}

// The limits of this command's searches: the session's times counted from
// the command's arrival, no increment, and no depth or node limit, so that
// the time budget alone bounds them.
SearchLimits swap2_limits(const GameSession& session) {
  SearchLimits limits = thinking_limits(session);
  limits.increment = 0;
  limits.moves_to_go = 0;
  limits.depth = 0;
  limits.move_time = 0;
  limits.node_limit = 0;
  limits.infinite = 0;
  return limits;
}

// The command's deadlines, from the budget that the evaluation search of the
// game board would have on its own.
Swap2Deadlines command_deadlines(const GameSession& session, bool balancing) {
  SearchLimits limits = swap2_limits(session);
  const Board& board = *session.board;
  limits.moves_to_go = moves_to_go_for(limits.cells, board.stone_count);
  TimeBudget budget;
  allocate_time(budget, limits, board.stone_count, board.setup_stones);
  return swap2_deadlines(budget.maximum, balancing);
}

// Milliseconds since the command arrived.
std::int32_t command_elapsed(const GameSession& session) {
  const std::int64_t elapsed = platform::monotonic_millis() - session.command_arrival;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(elapsed, INT32_MIN, INT32_MAX));
}

// Runs a silent search of `board` and takes back the move that think placed
// on the game board; the outcome names it, when there was one.
SearchOutcome run_silent_search(GameSession& session, Board& board, const SearchLimits& limits) {
  const std::uint64_t stones_before = session.board->stone_count;
  start_search(board, limits, &session, false);
  wait_for_search_finished();
  LeadSearchThread& lead = lead_search_thread();
  SearchOutcome outcome;
  if (session.board->stone_count == stones_before + 1) {
    const auto placed = static_cast<MoveCode>(session.board->history[stones_before]);
    take_back_move(session, static_cast<std::int32_t>(move_x(placed)), static_cast<std::int32_t>(move_y(placed)),
                   move_colour(placed), false);
    outcome.found = true;
    outcome.score = lead.previous_search_score;
    outcome.move = placed;
  }
  return outcome;
}

// The search ends by `deadline` ms after the command arrived.
SearchOutcome evaluate_by_search(GameSession& session, std::int32_t deadline) {
  mark_game_board_area(session);
  SearchLimits limits = swap2_limits(session);
  limits.turn_time = std::min(limits.turn_time, deadline);
  return run_silent_search(session, *session.board, limits);
}

// The first moves of the root candidates of the game board, thinned as the
// search's root list is when the position is undecided.
std::vector<MoveCode> balance_candidates(GameSession& session) {
  Board& board = *session.board;
  auto generated = std::make_unique<RootCandidates>();
  generate_root_moves(*generated, board);
  std::vector<RootMove> entries;
  for (const ScoredMove& scored : *generated) emplace_root_move(entries, scored.move);
  if (!entries.empty() && threat_verdict(board) == 0) filter_root_moves(board, entries, &session);
  std::vector<MoveCode> moves;
  for (const RootMove& entry : entries) moves.push_back(entry.pv.front());
  return moves;
}

// Each depth starts only before `deadline` (ms after the command arrived)
// and is cut off by it; a depth cut short is dropped, and the list of the
// depth before it stands. The searches start from the game board itself,
// its area marked for them and put back after: a board of their own would
// be memory the budget does not leave room for.
MoveCode find_balanced_move(GameSession& session, std::int32_t deadline) {
  std::vector<MoveCode> candidates = balance_candidates(session);
  const MultiPvGuard keep_multi_pv;
  LeadSearchThread& lead = lead_search_thread();
  const auto area = session.board->current_ply->candidates;

  SearchLimits limits = swap2_limits(session);
  // The move time below is the one clock of these searches, so that a depth
  // ends early only at the deadline.
  limits.timed = 0;
  // Before any search of this call, the list the previous search left.
  std::vector<RootMove> standing = lead.root_moves;

  for (std::int32_t depth = BALANCE_FIRST_DEPTH; !candidates.empty(); ++depth) {
    const std::int32_t elapsed = command_elapsed(session);
    if (elapsed >= deadline) break;
    multi_pv.store(candidates.size());
    limits.search_moves = candidates;
    limits.depth = depth;
    limits.move_time = deadline - elapsed;
    limits.start_time = platform::monotonic_millis();
    mark_game_board_area(session);
    run_silent_search(session, *session.board, limits);
    // Cut off by the deadline: the depth's scores are partial.
    if (lead.completed_depth < depth && command_elapsed(session) >= deadline) break;
    standing = lead.root_moves;

    std::vector<RootMove> kept = standing;
    const BalanceWindow window = balance_window(depth);
    std::erase_if(kept, [&window](const RootMove& entry) { return outside_closed_range(window.lo, window.hi, entry); });
    if (kept.empty() || kept.front().score < BALANCE_LOW_MARK || kept.back().score > BALANCE_HIGH_MARK) return 0;
    candidates.clear();
    for (const RootMove& entry : kept) candidates.push_back(entry.pv.front());
  }

  {
    std::unique_lock lock = lock_game_board();
    session.board->current_ply->candidates = area;
  }
  const std::int64_t pick = closest_to_balance(standing);
  return pick < 0 ? MOVE_NONE : standing[static_cast<std::size_t>(pick)].pv.front();
}

// Drawn cells of one balancing: bit y of row x.
struct TriedSet {
  std::array<std::uint32_t, TRIED_ROWS> rows{};
  bool has(BoardCell c) const { return (rows[static_cast<std::size_t>(c.x)] >> c.y) & 1; }
  void add(BoardCell c) { rows[static_cast<std::size_t>(c.x)] |= std::uint32_t{1} << c.y; }
};

// An empty cell, and in the renju build, while the first player is bound,
// not forbidden for it.
bool allowed_cell(const Board& board, BoardCell c) {
  const std::uint32_t cell = cell_index(static_cast<std::uint32_t>(c.x), static_cast<std::uint32_t>(c.y));
  if (board.cell_contents[cell] != 0) return false;
  if (RENJU_BUILD && board.restricted_colour == COLOUR_O) return cell_type(board, cell, SIDE_O) != CELL_TYPE_FORBIDDEN;
  return true;
}

bool any_allowed_untried(const Board& board, const TriedSet& tried) {
  for (std::int32_t x = 0; x < static_cast<std::int32_t>(board.width); ++x)
    for (std::int32_t y = 0; y < static_cast<std::int32_t>(board.height); ++y)
      if (allowed_cell(board, {x, y}) && !tried.has({x, y})) return true;
  return false;
}

BoardCell cell_of(MoveCode move) {
  return {static_cast<std::int32_t>(move_x(move)), static_cast<std::int32_t>(move_y(move))};
}

// One series of draws: the cell it accepts (there is always one while an
// allowed cell exists).
BoardCell draw_series(const Board& board, const BalancingGeometry& geometry) {
  for (int counted = 1;; ++counted) {
    BoardCell g;
    do {
      g.y = static_cast<std::int32_t>(xorshift_next() % board.height);
      g.x = static_cast<std::int32_t>(xorshift_next() % board.width);
    } while (!allowed_cell(board, g));
    if (counted >= BALANCE_DRAWS_PER_SERIES || balancing_rule_accepts(geometry, g)) return g;
  }
}

// The move reply when no pair was found.
void answer_without_pair(GameSession& session, const SearchOutcome& outcome) {
  if (five_stone_swaps(outcome.score)) {
    send_plain("SWAP");
    return;
  }
  play_own_move(session, static_cast<std::int32_t>(move_x(outcome.move)), static_cast<std::int32_t>(move_y(outcome.move)));
  send_move(static_cast<std::int32_t>(move_x(outcome.move)), static_cast<std::int32_t>(move_y(outcome.move)));
}

void place_balancing_stones(GameSession& session, const SearchOutcome& outcome, const Swap2Deadlines& deadlines) {
  if (session.board->stone_count < 3) {
    answer_without_pair(session, outcome);
    return;
  }
  const MoveCode bound_colour = session.board->restricted_colour;
  const BalancingGeometry geometry =
      balancing_geometry(cell_of(static_cast<MoveCode>(session.board->history[0])),
                         cell_of(static_cast<MoveCode>(session.board->history[1])),
                         cell_of(static_cast<MoveCode>(session.board->history[2])), session.board->width,
                         session.board->height);
  TriedSet tried;
  mark_game_board_area(session);

  int trials_left = BALANCE_TRIALS;
  while (trials_left > 0 && any_allowed_untried(*session.board, tried)) {
    const BoardCell g = draw_series(*session.board, geometry);
    if (tried.has(g)) continue;
    tried.add(g);
    if (!is_candidate(session.board->current_ply->candidates, static_cast<std::uint32_t>(g.x),
                      static_cast<std::uint32_t>(g.y)))
      continue;

    // The trial: g as the engine's colour's fourth stone, then the first
    // player to move with the colours exchanged, looking for its fifth.
    play_own_move(session, g.x, g.y);
    swap_game_board_colours(session);
    const MoveCode k =
        find_balanced_move(session, deadlines.trials[static_cast<std::size_t>(BALANCE_TRIALS - trials_left)]);
    // Only an empty cell other than g makes a pair: a pick from an earlier
    // search's list may name any cell.
    bool pair = false;
    BoardCell k_cell{};
    if (k != MOVE_NONE) {
      k_cell = cell_of(k);
      pair = k_cell.x < static_cast<std::int32_t>(session.board->width) &&
             k_cell.y < static_cast<std::int32_t>(session.board->height) && !(k_cell == g) &&
             session.board->cell_contents[cell_index(static_cast<std::uint32_t>(k_cell.x),
                                                     static_cast<std::uint32_t>(k_cell.y))] == 0;
    }
    swap_game_board_colours(session);
    take_back_move(session, g.x, g.y, COLOUR_X, false);
    // The exchanges bound the rule to the other colour; bind it back.
    bind_game_rule(session, bound_colour);

    if (pair) {
      // The block's own colours: the fourth stone the engine's, the fifth
      // the first player's.
      play_own_move(session, g.x, g.y);
      play_opponent_move(session, k_cell.x, k_cell.y);
      send_plain(opening_reply_text({g, k_cell}));
      return;
    }
    --trials_left;
  }
  answer_without_pair(session, outcome);
}

void propose_swap2_opening(GameSession& session) {
  const std::uint32_t v = xorshift_next();
  const char* text = SWAP2_OPENINGS[v % SWAP2_OPENINGS.size()];
  send_plain(opening_reply_text(read_opening_text(text, session.board->width, session.board->height)));
}

}  // namespace

bool handle_swap2board(GameSession& session) {
  bool first_stone = true;
  int stone_lines = 0;
  for (;;) {
    const std::optional<std::string> line = next_input_line(session);
    if (!line) return false;
    if (line->find("DONE") != std::string::npos) break;
    const std::vector<std::int64_t> numbers = split_to_integers(*line, ",");
    if (numbers.size() != 2) {
      send_plain(BLOCK_ERROR);
      session.board->setup_stones = session.board->stone_count;
      forget_previous_search();
      return true;
    }
    ++stone_lines;
    if (first_stone) {
      bind_game_rule(session, COLOUR_O);
      first_stone = false;
    }
    // Coordinates beyond 32 bits are off the board all the same.
    const auto clamp = [](std::int64_t n) {
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX));
    };
    if (session.board->stone_count % 2 == 1)
      play_own_move(session, clamp(numbers[0]), clamp(numbers[1]));
    else
      play_opponent_move(session, clamp(numbers[0]), clamp(numbers[1]));
  }

  forget_previous_search();
  if (stone_lines == 0) {
    bind_game_rule(session, COLOUR_X);
    session.board->setup_stones = session.board->stone_count;
    propose_swap2_opening(session);
    return true;
  }
  if (stone_lines != 3 && stone_lines != 5) return true;

  // The whole command answers within the turn: its searches share it.
  const Swap2Deadlines deadlines = command_deadlines(session, stone_lines == 3);
  const SearchOutcome outcome = evaluate_by_search(session, deadlines.evaluation);
  // No move to search at all: nothing to judge the colours by, so take the
  // other colour.
  if (!outcome.found) {
    send_plain("SWAP");
    return true;
  }
  if (stone_lines == 5) {
    answer_without_pair(session, outcome);
    return true;
  }
  switch (three_stone_decision(outcome.score)) {
    case ThreeStoneDecision::SWAP: send_plain("SWAP"); break;
    case ThreeStoneDecision::BALANCE: place_balancing_stones(session, outcome, deadlines); break;
    case ThreeStoneDecision::MOVE:
      play_own_move(session, static_cast<std::int32_t>(move_x(outcome.move)),
                    static_cast<std::int32_t>(move_y(outcome.move)));
      send_move(static_cast<std::int32_t>(move_x(outcome.move)), static_cast<std::int32_t>(move_y(outcome.move)));
      break;
  }
  return true;
}

}  // namespace varnix
