#include "engine/board/generators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/board/placement.h"
#include "renju_oracle.h"
#include "board_fixtures.h"

namespace varnix {
namespace {

namespace oracle = renju_oracle;

#if defined(__SANITIZE_ADDRESS__)
constexpr int SAMPLE_SCALE = 6;  // sanitized builds look at fewer positions
#else
constexpr int SAMPLE_SCALE = 1;
#endif

constexpr MoveCode SIDE_COLOURS[2] = {COLOUR_X, COLOUR_O};
MoveCode exchanged(MoveCode colour) {
  return colour == COLOUR_X ? COLOUR_O : colour == COLOUR_O ? COLOUR_X : colour;
}
std::uint32_t exchange_move_colour(std::uint32_t move) {
  return (move & ~COLOUR_MASK) | exchanged(move & COLOUR_MASK);
}

// ---------------------------------------------------------------------------
// Positions and generation.

struct Stone {
  MoveCode colour;
  std::uint32_t x, y;
};

// "X: 3,7 4,7 O: 3,10 #: 0,0": stones in the order they are placed.
std::vector<Stone> parse_stones(const std::string& text) {
  std::vector<Stone> stones;
  std::istringstream in(text);
  std::string token;
  MoveCode colour = COLOUR_X;
  while (in >> token) {
    if (token == "X:") colour = COLOUR_X;
    else if (token == "O:") colour = COLOUR_O;
    else if (token == "#:") colour = CELL_BLOCKED;
    else {
      const auto comma = token.find(',');
      stones.push_back({colour, static_cast<std::uint32_t>(std::stoi(token.substr(0, comma))),
                        static_cast<std::uint32_t>(std::stoi(token.substr(comma + 1)))});
    }
  }
  return stones;
}

// Plays the stones on a fresh position bound for `bound`, X and O exchanged
// when asked.
void load(Board& board, const std::vector<Stone>& stones, MoveCode bound, bool exchange) {
  reset_board(board);
  select_table_pair(board, bound);
  for (const Stone& s : stones)
    make_move(board, cell_index(s.x, s.y) | (exchange ? exchanged(s.colour) : s.colour));
}

enum class Kind { REPLIES, ATTACKS };

// The member for `mover` and the board's bound colour, through the dispatcher.
std::vector<std::uint32_t> generate(Board& board, Kind kind, int mover) {
  board.side_to_move = mover == SIDE_X ? 1 : 0;
  MoveBuffer buffer;
  ScoredMove* end = kind == Kind::REPLIES ? generate_replies(board, buffer.data(), buffer.data() + buffer.size())
                                          : generate_attacks(board, buffer.data(), buffer.data() + buffer.size());
  std::vector<std::uint32_t> moves;
  for (ScoredMove* m = buffer.data(); m < end; ++m) moves.push_back(m->move);
  return moves;
}

// A move as text: "x,y"; "/d" for the direction of a walk cell; "/dkK" and
// "tT" for a move that carries a threat entry's fields; "!" for bit 31.
std::string move_text(std::uint32_t move) {
  std::ostringstream text;
  text << move_x(move) << "," << move_y(move);
  const std::uint32_t fields = move & 0x7FFFF000u;
  if (fields >> 14)
  {
    text << "/" << threat_direction(move) << "k" << int{threat_kind(move)};
    // Types 2 to 5 also count the twos around the cell, whose codes may lag
    // behind the board; only the others are predicted here.
    const int type = threat_cell_type(move);
    if (type == CELL_TYPE_FORBIDDEN || type >= CELL_TYPE_DOUBLE_THREE) text << "t" << type;
  }
  else if (fields)
    text << "/" << threat_direction(move);
  if (move >> 31) text << "!";
  return text.str();
}

std::vector<std::string> texts(const std::vector<std::uint32_t>& moves) {
  std::vector<std::string> out;
  for (std::uint32_t m : moves) out.push_back(move_text(m));
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::ostringstream out;
  out << "[";
  for (std::size_t i = 0; i < items.size(); ++i) out << (i ? " " : "") << items[i];
  out << "]";
  return out.str();
}

// An expected list: segments in order; a segment's units may come in any
// order, each unit (an entry and its window, say) in its own order.
using Unit = std::vector<std::string>;
using Segment = std::vector<Unit>;
using Expectation = std::vector<Segment>;

Segment ordered(Unit unit) { return {std::move(unit)}; }
Segment any_order(const Unit& items) {
  Segment segment;
  for (const std::string& s : items) segment.push_back({s});
  return segment;
}

bool matches(const std::vector<std::string>& got, const Expectation& want) {
  std::size_t pos = 0;
  for (const Segment& segment : want) {
    std::vector<bool> used(segment.size(), false);
    for (std::size_t n = 0; n < segment.size(); ++n) {
      std::optional<std::size_t> best;
      for (std::size_t u = 0; u < segment.size(); ++u) {
        const Unit& unit = segment[u];
        if (used[u] || pos + unit.size() > got.size()) continue;
        if (!std::equal(unit.begin(), unit.end(), got.begin() + static_cast<std::ptrdiff_t>(pos))) continue;
        if (!best || unit.size() > segment[*best].size()) best = u;
      }
      if (!best) return false;
      used[*best] = true;
      pos += segment[*best].size();
    }
  }
  return pos == got.size();
}

std::string describe(const Expectation& want) {
  std::string out;
  for (const Segment& segment : want) {
    out += "{";
    for (const Unit& unit : segment) out += joined(unit);
    out += "} ";
  }
  return out;
}

// The candidate cells of a position without blocks, worked out from the
// stones: every cell within two of a stone, or three away along one of its
// lines, that is empty; row by row; `drop` leaves cells out.
Unit candidate_cells(std::uint32_t width, std::uint32_t height, const std::vector<Stone>& stones,
                     const std::function<bool(int, int)>& drop = {}) {
  std::vector<std::vector<int>> near(width, std::vector<int>(height, 0));
  for (const Stone& s : stones) {
    for (int dx = -3; dx <= 3; ++dx) {
      for (int dy = -3; dy <= 3; ++dy) {
        const bool ring = std::abs(dx) <= 2 && std::abs(dy) <= 2;
        const bool line = (dx == 0 || std::abs(dx) == 3) && (dy == 0 || std::abs(dy) == 3);
        if (!(ring || line) || (dx == 0 && dy == 0)) continue;
        const int x = static_cast<int>(s.x) + dx, y = static_cast<int>(s.y) + dy;
        if (x >= 0 && y >= 0 && x < static_cast<int>(width) && y < static_cast<int>(height)) near[x][y] = 1;
      }
    }
  }
  for (const Stone& s : stones) near[s.x][s.y] = 0;
  Unit cells;
  for (int x = 0; x < static_cast<int>(width); ++x)
    for (int y = 0; y < static_cast<int>(height); ++y)
      if (near[x][y] && !(drop && drop(x, y))) cells.push_back(std::to_string(x) + "," + std::to_string(y));
  return cells;
}

oracle::Position oracle_position(std::uint32_t width, std::uint32_t height, const std::vector<Stone>& stones) {
  oracle::Position p;
  p.width = static_cast<int>(width);
  p.height = static_cast<int>(height);
  for (const Stone& s : stones)
    p.set(static_cast<int>(s.x), static_cast<int>(s.y),
          s.colour == COLOUR_X ? oracle::STONE_X : s.colour == COLOUR_O ? oracle::STONE_O : oracle::BLOCK);
  return p;
}

// Candidate cells without X's forbidden points, by the referee.
Unit candidates_without_forbidden(std::uint32_t width, std::uint32_t height, const std::vector<Stone>& stones) {
  oracle::Position p = oracle_position(width, height, stones);
  return candidate_cells(width, height, stones,
                         [&](int x, int y) { return oracle::is_forbidden(p, x, y, oracle::STONE_X); });
}

// What every generated move must be: a board cell, empty, in the mover's
// colour.
void expect_legal_cells(const Board& board, const std::vector<std::uint32_t>& moves, int mover, const std::string& what) {
  for (std::uint32_t m : moves) {
    ASSERT_LT(move_x(m), board.width) << what << " " << move_text(m);
    ASSERT_LT(move_y(m), board.height) << what << " " << move_text(m);
    ASSERT_EQ(board.cell_contents[move_cell(m)], 0u) << what << " occupied " << move_text(m);
    ASSERT_EQ(move_colour(m), SIDE_COLOURS[mover]) << what << " " << move_text(m);
  }
}

// ---------------------------------------------------------------------------
// One position per level, for X to move; each also runs with the colours
// exchanged for O to move. The renju build runs it with the mover bound by
// the rule and with the opponent bound.

struct LadderCase {
  std::string name;
  Kind kind;
  std::string stones;
  std::optional<Expectation> freestyle;
  std::optional<Expectation> bound_mover;  // renju, X bound
  std::optional<Expectation> free_mover;   // renju, O bound
  std::uint32_t width = 15, height = 15;
};

std::vector<LadderCase> ladder_cases() {
  std::vector<LadderCase> cases;
  auto all = [&](std::string name, Kind kind, std::string stones, Expectation e) {
    cases.push_back({std::move(name), kind, std::move(stones), e, e, e});
  };

  // Level 1: both colours have five points; the mover's own come first.
  all("own five before the opponent's", Kind::REPLIES, "X: 3,7 4,7 5,7 6,7 O: 3,10 4,10 5,10 6,10",
      {any_order({"2,7/0k1t9!", "7,7/0k1t9!"})});

  // Level 2: the opponent's one five point.
  all("block the opponent's five", Kind::REPLIES, "O: 3,10 4,10 5,10 6,10 X: 7,10 11,3",
      {ordered({"2,10/0k1t9!"})});

  // The opponent's five point is an overline point of X: bound, X may not
  // block it and gets the candidate cells instead; free, X makes six there.
  {
    const std::string stones = "X: 7,2 4,7 5,7 6,7 8,7 9,7 O: 7,3 7,4 7,5 7,6";
    cases.push_back({"five point on an own overline point", Kind::REPLIES, stones,
                     Expectation{ordered({"7,7/0k1t9!"})},
                     Expectation{ordered(candidates_without_forbidden(15, 15, parse_stones(stones)))},
                     Expectation{ordered({"7,7/0k1t9!"})}});
  }

  // Level 3: one own open-four cell comes with its window ...
  all("single own open four with its window", Kind::REPLIES, "X: 4,7 5,7 7,7",
      {ordered({"6,7/0k2t8", "3,7/0k2t8", "8,7/0k2t8"})});
  // ... two come alone.
  all("two own open fours alone", Kind::REPLIES, "X: 4,7 5,7 6,7", {any_order({"3,7/0k2t8", "7,7/0k2t8"})});

  // Level 4: the opponent's open four with its window, then the mover's own
  // fours as plain cells.
  all("block the opponent's open four", Kind::REPLIES, "O: 4,10 5,10 7,10 X: 3,3 4,3 5,3 O: 6,3",
      {ordered({"6,10/0k2t8", "3,10/0k2t8", "8,10/0k2t8"}), any_order({"2,3", "1,3"})});

  // Level 4 against a bound opponent: its double-four points are free for
  // the mover, once per list entry.
  {
    const std::string stones = "O: 4,10 5,10 7,10 10,2 10,3 10,4 7,5 8,5 9,5 X: 10,1 6,5";
    LadderCase c{"open four and a forbidden double four", Kind::REPLIES, stones, {}, {}, {}};
    c.free_mover = Expectation{ordered({"6,10/0k2t8", "3,10/0k2t8", "8,10/0k2t8", "10,5", "10,5"})};
    // Free, the double four is a second open-four cell: entries without windows.
    c.freestyle = c.bound_mover = Expectation{any_order({"6,10/0k2t8", "10,5/0k2t8", "10,5/1k2t8"})};
    cases.push_back(c);
  }

  // Level 5: one own four-three cell, each entry with its window.
  all("own four-three", Kind::REPLIES, "O: 3,7 X: 4,7 5,7 6,7 7,8 7,9",
      {Segment{{"7,7/0k2t7", "8,7/0k2t7"}, {"7,7/1k3t7", "7,6/1k3t7", "7,10/1k3t7"}}});

  // Level 6, no own four: the block, then the mover's threes along the lines
  // through the five point (three walk); against a bound opponent also the
  // cells that break its three line (L walk).
  {
    const Segment block{{"7,7/0k2t7", "8,7/0k2t7"}, {"7,7/1k3t7", "7,6/1k3t7", "7,10/1k3t7"}};
    const std::string stones = "X: 3,7 O: 4,7 5,7 6,7 7,8 7,9 X: 8,9 8,10";
    LadderCase c{"opponent four-three, three walk", Kind::REPLIES, stones, {}, {}, {}};
    c.freestyle = c.bound_mover = Expectation{block, ordered({"8,6/1", "8,8/1", "8,11/1"})};
    c.free_mover = Expectation{block, Segment{{"8,6/1", "8,8/1", "8,11/1"}, {"7,2", "7,10"}}};
    cases.push_back(c);
  }

  // Level 6 with an own four through the five point: the block, every own
  // entry, then every candidate cell.
  {
    const std::string stones = "X: 3,7 O: 4,7 5,7 6,7 7,8 7,9 X: 8,8 8,9 8,10 O: 8,11";
    const Segment block{{"7,7/0k2t7", "8,7/0k2t7"}, {"7,7/1k3t7", "7,6/1k3t7", "7,10/1k3t7"}};
    const auto st = parse_stones(stones);
    LadderCase c{"opponent four-three, own four at its five point", Kind::REPLIES, stones, {}, {}, {}};
    c.freestyle = c.free_mover =
        Expectation{block, any_order({"8,7", "8,6"}), ordered(candidate_cells(15, 15, st))};
    c.bound_mover =
        Expectation{block, any_order({"8,7", "8,6"}), ordered(candidates_without_forbidden(15, 15, st))};
    cases.push_back(c);
  }

  // The five point of the opponent's four is a double-four point of X. Bound,
  // X walks its four lines for the cells next to its stones; free, it simply
  // has an open four.
  {
    const std::string stones = "X: 3,7 O: 4,7 5,7 6,7 7,8 7,9 X: 8,8 8,9 8,10 9,8 10,9 11,10 O: 8,11 12,11";
    LadderCase c{"opponent four-three on an own double-four point", Kind::REPLIES, stones, {}, {}, {}};
    c.bound_mover = Expectation{Segment{{"7,7/0k2t7"}, {"7,7/1k3t7", "7,6/1k3t7", "7,10/1k3t7"}},
                                any_order({"8,6", "7,6"}), ordered({"8,6/1", "7,6/3"})};
    c.freestyle = c.free_mover =
        Expectation{Segment{{"8,7/1k2t8", "8,6/1k2t8"}, {"8,7/3k2t8", "7,6/3k2t8"}}};
    cases.push_back(c);
  }

  // Level 7: one own double-three cell with its windows. Bound, it is a
  // forbidden point, and the candidate cells come instead.
  {
    const std::string stones = "X: 7,8 7,9 8,7 9,7";
    const Expectation double_three{
        Segment{{"7,7/0k3t6", "6,7/0k3t6", "10,7/0k3t6"}, {"7,7/1k3t6", "7,6/1k3t6", "7,10/1k3t6"}}};
    cases.push_back({"own double three", Kind::REPLIES, stones, double_three,
                     Expectation{ordered(candidates_without_forbidden(15, 15, parse_stones(stones)))},
                     double_three});
  }

  // Level 8: the opponent's double three with its windows, every own entry,
  // then the candidate cells where the mover has a three. A bound opponent
  // may not play it, and a free mover has nothing to answer.
  {
    const std::string stones = "O: 7,8 7,9 8,7 9,7 X: 2,12 3,12";
    const Expectation defence{
        Segment{{"7,7/0k3t6", "6,7/0k3t6", "10,7/0k3t6"}, {"7,7/1k3t6", "7,6/1k3t6", "7,10/1k3t6"}},
        any_order({"1,12", "4,12", "5,12"}), ordered({"0,12", "1,12", "4,12", "5,12", "6,12"})};
    cases.push_back({"opponent double three", Kind::REPLIES, stones, defence, defence, Expectation{}});
  }

  // A free mover's open four through a bound opponent's double-three point:
  // the entry, its window, then the fours of the opponent that cross its
  // three lines at their four points.
  {
    const std::string stones = "X: 7,5 7,6 7,8 O: 8,8 9,9 6,8 5,9 5,10 6,10 7,10 X: 8,10";
    const Unit open_four{"7,7/1k2t8", "7,4/1k2t8", "7,9/1k2t8"};
    Unit with_shapes = open_four;
    with_shapes.push_back("3,10");
    cases.push_back({"shape cells of a bound opponent", Kind::REPLIES, stones, Expectation{ordered(open_four)},
                     Expectation{ordered(open_four)}, Expectation{ordered(with_shapes)}});
  }

  // No threat: a bound mover gets the candidate cells, or the centre of an
  // empty board; a free one gets nothing.
  {
    const std::string stones = "X: 7,7 O: 8,8";
    cases.push_back({"quiet position", Kind::REPLIES, stones, Expectation{},
                     Expectation{ordered(candidate_cells(15, 15, parse_stones(stones)))}, Expectation{}});
  }
  cases.push_back({"empty 15 x 15", Kind::REPLIES, "", Expectation{}, Expectation{ordered({"7,7"})}, Expectation{}});
  cases.push_back(
      {"empty 20 x 19", Kind::REPLIES, "", Expectation{}, Expectation{ordered({"10,9"})}, Expectation{}, 20, 19});

  // Attacks. Rule 1: the five points only.
  all("attack: five points", Kind::ATTACKS, "X: 3,7 4,7 5,7 6,7 7,9 7,10 7,11",
      {any_order({"2,7/0k1t9", "7,7/0k1t9"})});
  // Rule 2: every entry of an open-four cell, of any kind.
  all("attack: open fours", Kind::ATTACKS, "X: 4,7 5,7 6,7 7,8 7,9",
      {any_order({"3,7/0k2t8", "7,7/0k2t8", "7,7/1k3t8"})});
  // Rule 3: a four-three whose five point the opponent cannot use.
  all("attack: clear four-three", Kind::ATTACKS, "O: 3,7 X: 4,7 5,7 6,7 7,8 7,9",
      {any_order({"7,7/0k2t7", "7,7/1k3t7"})});
  // Rule 4: the opponent has a four at the five point, so the whole list.
  all("attack: four-three answered by a four", Kind::ATTACKS,
      "O: 3,7 X: 4,7 5,7 6,7 7,8 7,9 O: 8,8 8,9 8,10 X: 8,11",
      {any_order({"7,7/0k2t7", "7,7/1k3t7", "8,7/0k2", "7,6/1k3", "7,10/1k3", "7,11/1k3"})});
  all("attack: whole list", Kind::ATTACKS, "X: 2,12 3,12",
      {any_order({"1,12/0k3", "4,12/0k3", "5,12/0k3"})});

  // The opponent's four at the five point is its own forbidden double four:
  // against a bound opponent the four-three stays clear.
  {
    const std::string stones = "O: 3,7 X: 4,7 5,7 6,7 7,8 7,9 O: 8,8 8,9 8,10 9,8 10,9 11,10 X: 8,11 12,11";
    LadderCase c{"attack: four-three against a forbidden four", Kind::ATTACKS, stones, {}, {}, {}};
    c.free_mover = Expectation{any_order({"7,7/0k2t7", "7,7/1k3t7"})};
    cases.push_back(c);
  }

  // A four of the mover through the bound opponent's overline point: the
  // four's lowest key cell and nothing else.
  {
    const std::string stones = "O: 4,7 5,7 6,7 8,7 9,7 X: 7,8 7,9 7,10 O: 7,11";
    LadderCase c{"attack: four on a forbidden point", Kind::ATTACKS, stones, {}, {}, {}};
    c.free_mover = Expectation{ordered({"7,6/1"})};
    c.freestyle = Expectation{any_order({"7,7/1k2", "7,6/1k2"})};
    cases.push_back(c);
  }

  // Only a three through it: the forbidden point, the three's key cells, then
  // the whole own list.
  {
    const std::string stones = "O: 4,7 5,7 6,7 8,7 9,7 X: 7,8 7,9";
    LadderCase c{"attack: three on a forbidden point", Kind::ATTACKS, stones, {}, {}, {}};
    c.free_mover = Expectation{ordered({"7,7", "7,6/1", "7,10/1"}),
                               any_order({"7,7/1k3", "7,6/1k3", "7,10/1k3", "7,11/1k3"})};
    cases.push_back(c);
  }

  // A bound attacker drops its own overline point from the list.
  {
    const std::string stones = "X: 4,7 5,7 6,7 8,7 9,7";
    cases.push_back({"attack: own forbidden point dropped", Kind::ATTACKS, stones,
                     Expectation{ordered({"7,7/0k1t9"})}, Expectation{any_order({"2,7/0k2", "3,7/0k2"})},
                     Expectation{ordered({"7,7/0k1t9"})}});
  }
  return cases;
}

TEST(Generators, OnePositionPerLevel) {
  for (const LadderCase& c : ladder_cases()) {
    const auto stones = parse_stones(c.stones);
    BoardPtr board = make_board(c.width, c.height);
    struct Variant {
      const char* name;
      const std::optional<Expectation>* want;
      bool mover_bound;
    };
    std::vector<Variant> variants;
    if constexpr (RENJU_BUILD) {
      variants = {{"bound mover", &c.bound_mover, true}, {"free mover", &c.free_mover, false}};
    } else {
      variants = {{"freestyle", &c.freestyle, false}};
    }
    for (const Variant& v : variants) {
      if (!v.want->has_value()) continue;
      for (bool exchange : {false, true}) {
        const int mover = exchange ? SIDE_O : SIDE_X;
        const MoveCode bound = v.mover_bound ? SIDE_COLOURS[mover] : SIDE_COLOURS[1 - mover];
        load(*board, stones, bound, exchange);
        const std::string what = c.name + " (" + v.name + (exchange ? ", O to move)" : ", X to move)");
        const std::vector<std::uint32_t> moves = generate(*board, c.kind, mover);
        expect_legal_cells(*board, moves, mover, what);
        EXPECT_TRUE(matches(texts(moves), **v.want))
            << what << "\n  got  " << joined(texts(moves)) << "\n  want " << describe(**v.want);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Window expansion.

TEST(Generators, WindowExpansion) {
  // Key cells at offsets -4, +1 and +5 of (7,7) along each direction; every
  // field above the cell stays.
  const std::uint32_t keys = (1u << 1) | (1u << 6) | (1u << 10);
  struct Case {
    int direction;
    std::vector<std::pair<int, int>> cells;
  };
  const Case cases[] = {{0, {{3, 7}, {8, 7}, {12, 7}}},
                        {1, {{7, 3}, {7, 8}, {7, 12}}},
                        {2, {{3, 11}, {8, 6}, {12, 2}}},
                        {3, {{3, 3}, {8, 8}, {12, 12}}}};
  for (const Case& c : cases) {
    const LineThreat word = cell_index(7, 7) | COLOUR_O | static_cast<std::uint32_t>(c.direction) << 12 |
                            keys << 14 | 2u << 25 | 7u << 27 | MOVE_FIVE_REPLY;
    std::array<ScoredMove, 12> out{};
    std::array<std::uint32_t, THREAT_WINDOW_CELLS> compact{};
    ScoredMove* end = expand_threat_window(word, out.data(), out.data() + out.size());
    std::uint32_t* compact_end = expand_threat_window_compact(word, compact);
    ASSERT_EQ(end - out.data(), 3);
    ASSERT_EQ(compact_end - compact.data(), 3);
    for (std::size_t i = 0; i < 3; ++i) {
      const std::uint32_t expected = (word & ~CELL_MASK) | cell_index(c.cells[i].first, c.cells[i].second);
      EXPECT_EQ(out[i].move, expected) << "direction " << c.direction << " cell " << i;
      EXPECT_EQ(compact[i], expected) << "direction " << c.direction << " cell " << i;
    }
  }

  // All eleven bits give eleven cells, lowest offset first; no bits, none.
  const LineThreat full = cell_index(10, 10) | COLOUR_X | 0x7FFu << 14;
  std::array<std::uint32_t, THREAT_WINDOW_CELLS> compact{};
  ASSERT_EQ(expand_threat_window_compact(full, compact) - compact.data(), 11);
  for (int k = 0; k < 11; ++k) EXPECT_EQ(move_cell(compact[k]), cell_index(5 + k, 10));
  std::array<ScoredMove, 2> none{};
  EXPECT_EQ(expand_threat_window(cell_index(3, 3) | COLOUR_X, none.data(), none.data() + 2), none.data());

  // The writer stops at the end it is given.
  std::array<ScoredMove, 4> small{};
  for (ScoredMove& m : small) m.move = 0xDEADBEEF;
  EXPECT_EQ(expand_threat_window(full, small.data(), small.data() + 3), small.data() + 3);
  EXPECT_EQ(small[3].move, 0xDEADBEEFu);
}

// ---------------------------------------------------------------------------
// Random positions.

// The (cell, direction) pairs where a stone of the side makes five, found by
// walking the lines: exactly five in a row for the bound colour, five or more
// for a free one.
std::multiset<std::pair<std::uint32_t, int>> five_points(const Board& board, int side) {
  const bool exact = RENJU_BUILD && board.restricted_colour == SIDE_COLOURS[side];
  const int w = static_cast<int>(board.width), h = static_cast<int>(board.height);
  auto own = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < w && y < h && board.cell_contents[cell_index(x, y)] == SIDE_COLOURS[side];
  };
  std::multiset<std::pair<std::uint32_t, int>> points;
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) {
      if (board.cell_contents[cell_index(x, y)] != 0) continue;
      for (int d = 0; d < DIRECTION_COUNT; ++d) {
        int run = 1;
        for (int s = 1; own(x + s * DIRECTION_DX[d], y + s * DIRECTION_DY[d]); ++s) ++run;
        for (int s = 1; own(x - s * DIRECTION_DX[d], y - s * DIRECTION_DY[d]); ++s) ++run;
        if (exact ? run == 5 : run >= 5) points.insert({cell_index(x, y), d});
      }
    }
  }
  return points;
}

// The bound mover's fallback: the candidate cells less its forbidden points,
// or the centre of an empty board.
std::vector<std::uint32_t> fallback_cells(const Board& board, int mover) {
  std::vector<std::uint32_t> cells;
  if (board.stone_count == 0) return {cell_index(board.width / 2, board.height / 2) | SIDE_COLOURS[mover]};
  for (std::uint32_t x = 0; x < board.width; ++x)
    for (std::uint32_t y = 0; y < board.height; ++y)
      if (board.cell_contents[cell_index(x, y)] == 0 && is_candidate(board.current_ply->candidates, x, y) &&
          cell_type(board, cell_index(x, y), mover) != CELL_TYPE_FORBIDDEN)
        cells.push_back(cell_index(x, y) | SIDE_COLOURS[mover]);
  return cells;
}

struct RandomPosition {
  std::uint32_t width, height;
  MoveCode bound;
  std::vector<MoveCode> moves;
};

// A random game: mostly stones near the others, now and then a block, up to a
// random length; when `stop_at_five` it ends at the first five.
RandomPosition random_position(Random& random, bool stop_at_five) {
  RandomPosition p;
  p.width = 5 + random.below(16);
  p.height = random.percent(50) ? p.width : 5 + random.below(16);
  p.bound = random.percent(50) ? COLOUR_X : COLOUR_O;
  BoardPtr board = make_board(p.width, p.height);
  select_table_pair(*board, p.bound);
  const std::uint32_t length = random.below(p.width * p.height * 3 / 4 + 1);
  MoveCode colour = COLOUR_X;
  for (std::uint32_t i = 0; i < length; ++i) {
    std::vector<std::uint32_t> empty, near;
    for (std::uint32_t x = 0; x < p.width; ++x)
      for (std::uint32_t y = 0; y < p.height; ++y)
        if (board->cell_contents[cell_index(x, y)] == 0) {
          empty.push_back(cell_index(x, y));
          if (is_candidate(board->current_ply->candidates, x, y)) near.push_back(cell_index(x, y));
        }
    if (empty.empty()) break;
    const auto& from = near.empty() || random.percent(10) ? empty : near;
    const MoveCode move = from[random.below(static_cast<std::uint32_t>(from.size()))] |
                          (random.percent(3) ? CELL_BLOCKED : colour);
    make_move(*board, move);
    p.moves.push_back(move);
    if (move_colour(move) != CELL_BLOCKED) colour = exchanged(colour);
    const PlyState& ply = *board->current_ply;
    if (stop_at_five && (ply.type_counts[SIDE_X][CELL_TYPE_FIVE] || ply.type_counts[SIDE_O][CELL_TYPE_FIVE])) break;
  }
  return p;
}

void replay(Board& board, const RandomPosition& p, bool exchange, std::size_t moves) {
  reset_board(board);
  select_table_pair(board, exchange ? exchanged(p.bound) : p.bound);
  for (std::size_t i = 0; i < moves; ++i) make_move(board, exchange ? exchange_move_colour(p.moves[i]) : p.moves[i]);
}

// Renju: whether the member for `mover` on this board is a bound one.
bool mover_is_bound(const Board& board, int mover) {
  return RENJU_BUILD && board.restricted_colour == SIDE_COLOURS[mover];
}

void check_properties(Board& board, int mover, const std::string& what, std::size_t& longest) {
  const PlyState& ply = *board.current_ply;
  const int opponent = 1 - mover;
  const bool bound = mover_is_bound(board, mover);
  const bool fives_on_board = ply.type_counts[SIDE_X][CELL_TYPE_FIVE] || ply.type_counts[SIDE_O][CELL_TYPE_FIVE];

  for (Kind kind : {Kind::REPLIES, Kind::ATTACKS}) {
    const std::string label = what + (kind == Kind::REPLIES ? " replies" : " attacks");
    const std::vector<std::uint32_t> moves = generate(board, kind, mover);
    longest = std::max(longest, moves.size());
    ASSERT_LT(moves.size(), MOVE_LIST_CAPACITY) << label;
    expect_legal_cells(board, moves, mover, label);
    if (bound) {
      for (std::uint32_t m : moves)
        ASSERT_NE(cell_type(board, move_cell(m), mover), CELL_TYPE_FORBIDDEN) << label << " " << move_text(m);
    }

    const std::size_t flagged =
        std::count_if(moves.begin(), moves.end(), [](std::uint32_t m) { return (m & MOVE_FIVE_REPLY) != 0; });
    if (kind == Kind::ATTACKS) {
      ASSERT_EQ(flagged, 0u) << label;
      continue;
    }
    const bool own_five = ply.type_counts[mover][CELL_TYPE_FIVE_POINT] > 0;
    const bool opp_five = ply.type_counts[opponent][CELL_TYPE_FIVE_POINT] > 0;
    if (!own_five && !opp_five) {
      ASSERT_EQ(flagged, 0u) << label;
      continue;
    }
    if (fives_on_board) continue;  // a five on the board turns its line's other points off

    // Levels 1 and 2: exactly the five points of the first colour that has
    // any, each once per direction; a bound mover loses its forbidden cells
    // and falls back to the candidates when none is left.
    auto points = five_points(board, own_five ? mover : opponent);
    if (bound) {
      std::erase_if(points, [&](const auto& p) { return cell_type(board, p.first, mover) == CELL_TYPE_FORBIDDEN; });
    }
    if (points.empty()) {
      ASSERT_TRUE(bound && !own_five) << label;
      ASSERT_EQ(moves, fallback_cells(board, mover)) << label;
      continue;
    }
    std::multiset<std::pair<std::uint32_t, int>> got;
    for (std::uint32_t m : moves) {
      ASSERT_TRUE(m & MOVE_FIVE_REPLY) << label << " " << move_text(m);
      ASSERT_TRUE(is_five_point_threat(m)) << label << " " << move_text(m);
      got.insert({move_cell(m), threat_direction(m)});
    }
    ASSERT_EQ(got, points) << label;
  }
}

TEST(Generators, PropertiesOnRandomPositions) {
  Random random(0x6E6E7A);
  BoardPtr board = make_board(20, 20);
  std::size_t longest = 0;
  const int games = 240 / SAMPLE_SCALE;
  for (int g = 0; g < games; ++g) {
    const RandomPosition p = random_position(random, g % 4 != 0);
    if (board->width != p.width || board->height != p.height) board = make_board(p.width, p.height);
    // Every fourth position of the game, and its end.
    for (std::size_t n = 0; n <= p.moves.size(); ++n) {
      if (n % 4 != 0 && n != p.moves.size()) continue;
      replay(*board, p, false, n);
      for (int mover : {SIDE_X, SIDE_O}) {
        const std::string what = "game " + std::to_string(g) + " move " + std::to_string(n) +
                                 (mover == SIDE_X ? " X" : " O") + " to move";
        check_properties(*board, mover, what, longest);
        if (HasFatalFailure()) return;
      }
    }
  }
  RecordProperty("longest_list", static_cast<int>(longest));
}

// The X member on a position and the O member on its colour exchange (the
// rule binding the exchanged colour) give the same words, colour aside.
TEST(Generators, ColourExchangeMirrorsTheOutput) {
  Random random(0xC0105);
  BoardPtr board = make_board(20, 20);
  BoardPtr mirror = make_board(20, 20);
  const int games = 120 / SAMPLE_SCALE;
  for (int g = 0; g < games; ++g) {
    const RandomPosition p = random_position(random, true);
    if (board->width != p.width || board->height != p.height) {
      board = make_board(p.width, p.height);
      mirror = make_board(p.width, p.height);
    }
    for (std::size_t n = 0; n <= p.moves.size(); n += 3) {
      replay(*board, p, false, n);
      replay(*mirror, p, true, n);
      for (int mover : {SIDE_X, SIDE_O}) {
        for (Kind kind : {Kind::REPLIES, Kind::ATTACKS}) {
          std::vector<std::uint32_t> expected = generate(*board, kind, mover);
          for (std::uint32_t& m : expected) m = exchange_move_colour(m);
          ASSERT_EQ(generate(*mirror, kind, 1 - mover), expected)
              << "game " << g << " move " << n << (kind == Kind::REPLIES ? " replies" : " attacks");
        }
      }
    }
  }
}

// Writers stop at the end of the caller's buffer, whatever the list would
// hold, and touch nothing past it.
TEST(Generators, NeverWritePastTheBound) {
  Random random(0xB0B0);
  BoardPtr board = make_board(20, 20);
  constexpr std::uint32_t SENTINEL = 0xA5A5A5A5;
  const int games = 60 / SAMPLE_SCALE;
  for (int g = 0; g < games; ++g) {
    const RandomPosition p = random_position(random, g % 2 == 0);
    if (board->width != p.width || board->height != p.height) board = make_board(p.width, p.height);
    replay(*board, p, false, p.moves.size());
    for (int mover : {SIDE_X, SIDE_O}) {
      for (Kind kind : {Kind::REPLIES, Kind::ATTACKS}) {
        const std::vector<std::uint32_t> full = generate(*board, kind, mover);
        for (std::size_t room : {std::size_t{0}, std::size_t{1}, full.size() / 2, full.size() - (full.size() > 0)}) {
          std::vector<ScoredMove> buffer(room + 8, ScoredMove{SENTINEL, 0});
          board->side_to_move = mover == SIDE_X ? 1 : 0;
          ScoredMove* begin = buffer.data();
          ScoredMove* end = kind == Kind::REPLIES ? generate_replies(*board, begin, begin + room)
                                                  : generate_attacks(*board, begin, begin + room);
          ASSERT_LE(end - begin, static_cast<std::ptrdiff_t>(room)) << "game " << g;
          for (std::size_t i = room; i < buffer.size(); ++i) ASSERT_EQ(buffer[i].move, SENTINEL) << "game " << g;
          // Attacks of a mover whose cells are never dropped are cut, not changed.
          if (kind == Kind::ATTACKS && !mover_is_bound(*board, mover)) {
            for (std::ptrdiff_t i = 0; i < end - begin; ++i) ASSERT_EQ(begin[i].move, full[i]) << "game " << g;
            ASSERT_EQ(static_cast<std::size_t>(end - begin), std::min(room, full.size())) << "game " << g;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace varnix
