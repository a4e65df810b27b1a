#include "engine/board/pattern_generation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace varnix {

namespace {

constexpr int W = LINE_WALL_CELLS;
constexpr int N = LINE_WINDOW_CELLS;

constexpr int pow3(int n) {
  int r = 1;
  while (n-- > 0) r *= 3;
  return r;
}

// Runs body(begin, end) over [0, count) on all cores, at least `grain`
// items to a thread. Threads take small chunks as they go, so one thread that
// the system sets aside (start-up may share the machine) holds up little.
template <typename Body>
void parallel_for(std::size_t count, Body body, std::size_t grain = 4096) {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>({hardware, 16, std::max<std::size_t>(1, count / grain)});
  if (threads <= 1) {
    body(std::size_t{0}, count);
    return;
  }
  const std::size_t chunk = std::max<std::size_t>(1, std::min(grain, count / (threads * 16)));
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (;;) {
      const std::size_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
      if (begin >= count) return;
      body(begin, std::min(count, begin + chunk));
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& thread : pool) thread.join();
}

// Three-valued cells of one colour's view: a wall and an opponent stone block
// the same way in every shape rule.
enum Cell3 : std::uint8_t { EMPTY = 0, OWN = 1, BLOCK = 2 };

constexpr std::uint8_t NO_CODE_YET = 0xFF;

// Shape codes and PatternInfos of one role (free or bound by the renju rule)
// for every three-valued window of Size cells, indexed by sum cell[k] * 3^k.
template <int Size, bool Restricted>
class ShapeTable {
 public:
  static constexpr int C = Size / 2;
  static constexpr int ENTRIES = pow3(Size);
  static constexpr int KEY_BIAS = KEY_CELL_OFFSET - C;  // key bit of window cell k

  using Window = std::array<std::uint8_t, Size>;

  static constexpr std::array<int, Size + 1> POW = [] {
    std::array<int, Size + 1> p{};
    for (int k = 0; k <= Size; ++k) p[k] = pow3(k);
    return p;
  }();

  ShapeTable() : codes_(ENTRIES), infos_(ENTRIES) {}

  void generate() {
    std::vector<std::uint8_t> direct(ENTRIES);
    parallel_for(ENTRIES, [&](std::size_t begin, std::size_t end) {
      for (std::size_t t = begin; t < end; ++t) direct[t] = direct_code(decode(static_cast<int>(t)));
    });
    parallel_for(ENTRIES, [&](std::size_t begin, std::size_t end) {
      for (std::size_t t = begin; t < end; ++t)
        codes_[t] = direct[t] != NO_CODE_YET ? direct[t] : three_or_two(direct, static_cast<int>(t));
    });
    // The double-three test reads codes of windows that can never be 4, so
    // one pass over the finished codes settles it.
    std::vector<std::uint8_t> doubles(ENTRIES);
    parallel_for(ENTRIES, [&](std::size_t begin, std::size_t end) {
      for (std::size_t t = begin; t < end; ++t)
        if (codes_[t] == LINE_THREE) doubles[t] = double_three_pair(decode(static_cast<int>(t))) >= 0;
    });
    for (int t = 0; t < ENTRIES; ++t)
      if (doubles[t]) codes_[t] = LINE_DOUBLE_THREE;
    parallel_for(ENTRIES, [this](std::size_t begin, std::size_t end) {
      for (std::size_t t = begin; t < end; ++t) {
        const int code = codes_[t];
        infos_[t] = make_pattern_info(key_cells(decode(static_cast<int>(t)), code), code);
      }
    });
  }

  std::uint8_t code(int t) const { return codes_[t]; }
  PatternInfo info(int t) const { return infos_[t]; }

 private:
  std::vector<std::uint8_t> codes_;
  std::vector<PatternInfo> infos_;

  static Window decode(int t) {
    Window w{};
    for (int k = 0; k < Size; ++k, t /= 3) w[k] = static_cast<std::uint8_t>(t % 3);
    return w;
  }

  static int encode(const Window& w) {
    int t = 0;
    for (int k = Size - 1; k >= 0; --k) t = t * 3 + w[k];
    return t;
  }

  static constexpr bool is_five(int length) { return Restricted ? length == 5 : length >= 5; }

  static bool own(const Window& w, int k) { return k >= 0 && k < Size && w[k] == OWN; }

  // The run of own stones through cell k (which holds one): [lo, hi].
  static std::pair<int, int> run(const Window& w, int k) {
    int lo = k, hi = k;
    while (own(w, lo - 1)) --lo;
    while (own(w, hi + 1)) ++hi;
    return {lo, hi};
  }

  static bool holds_five_or_more(const Window& w) {
    int length = 0;
    for (int k = 0; k < Size; ++k) {
      length = w[k] == OWN ? length + 1 : 0;
      if (length >= 5) return true;
    }
    return false;
  }

  // With the centre placed: the empty cells where a stone makes a five
  // through the centre (bit k for window cell k).
  static std::uint32_t five_points(Window w) {
    std::uint32_t points = 0;
    for (int e = 0; e < Size; ++e) {
      if (w[e] != EMPTY) continue;
      w[e] = OWN;
      const auto [lo, hi] = run(w, e);
      if (lo <= C && C <= hi && is_five(hi - lo + 1)) points |= 1u << e;
      w[e] = EMPTY;
    }
    return points;
  }

  // Every cell of [a, b] holds an own stone or is empty; for the bound colour
  // the cells just outside hold no own stone either.
  static bool clean(const Window& w, int a, int b) {
    for (int k = a; k <= b; ++k)
      if (w[k] == BLOCK) return false;
    return !Restricted || (!own(w, a - 1) && !own(w, b + 1));
  }

  static int own_count(const Window& w, int a, int b) {
    int count = 0;
    for (int k = a; k <= b; ++k) count += w[k] == OWN;
    return count;
  }

  static std::uint32_t own_mask(const Window& w, int a, int b) {
    std::uint32_t mask = 0;
    for (int k = a; k <= b; ++k)
      if (w[k] == OWN) mask |= 1u << k;
    return mask;
  }

  // Steps that need no code of another window: everything but the closed
  // three, the double three and the two (NO_CODE_YET then).
  static std::uint8_t direct_code(Window w) {
    if (w[C] == OWN) {
      const auto [lo, hi] = run(w, C);
      return is_five(hi - lo + 1) ? LINE_FIVE : LINE_OCCUPIED;
    }
    if (w[C] == BLOCK) return LINE_OCCUPIED;
    if (Restricted && holds_five_or_more(w)) return LINE_NONE;

    w[C] = OWN;
    const auto [lo, hi] = run(w, C);
    const int length = hi - lo + 1;
    if (is_five(length)) return LINE_FIVE_POINT;
    if (Restricted && length >= 6) return LINE_OVERLINE;

    const std::uint32_t points = five_points(w);
    if (__builtin_popcount(points) >= 2) {
      if (!Restricted) return LINE_OPEN_FOUR;
      const bool straight = length == 4 && lo > 0 && hi < Size - 1 && (points >> (lo - 1) & 1) &&
                            (points >> (hi + 1) & 1);
      return straight ? LINE_OPEN_FOUR : LINE_FOUR_FOUR;
    }
    if (points != 0) return four_three(w) ? LINE_FOUR_THREE : LINE_FOUR;

    w[C] = EMPTY;
    for (int f = 0; f < Size; ++f) {
      if (f == C || w[f] != EMPTY) continue;
      w[f] = OWN;
      w[C] = OWN;
      const bool straight = straight_four_through_centre(w);
      w[f] = EMPTY;
      if (straight) {
        const auto [lo3, hi3] = run(w, C);
        return hi3 - lo3 + 1 == 3 ? LINE_OPEN_THREE : LINE_SPLIT_THREE;
      }
    }
    return NO_CODE_YET;
  }

  static bool four_three(const Window& w) {
    if (!clean(w, C - 4, C) || !clean(w, C, C + 4)) return false;
    const int left = own_count(w, C - 4, C);
    const int right = own_count(w, C, C + 4);
    if (!((left == 4 && right == 3) || (left == 3 && right == 4))) return false;
    return !Restricted || (w[C - 4] == OWN && w[C + 4] == OWN);
  }

  // The run through the centre is exactly four with both ends empty (and, for
  // the bound colour, both ends complete a five).
  static bool straight_four_through_centre(Window w) {
    const auto [lo, hi] = run(w, C);
    if (hi - lo + 1 != 4 || lo == 0 || hi == Size - 1) return false;
    if (w[lo - 1] != EMPTY || w[hi + 1] != EMPTY) return false;
    if (!Restricted) return true;
    for (const int end : {lo - 1, hi + 1}) {
      w[end] = OWN;
      const auto [a, b] = run(w, end);
      w[end] = EMPTY;
      if (b - a + 1 != 5) return false;
    }
    return true;
  }

  // Closed three, two or nothing, from the direct codes of the windows with
  // one more own stone.
  static std::uint8_t three_or_two(const std::vector<std::uint8_t>& direct, int t) {
    const Window w = decode(t);
    bool two = false;
    for (int f = 0; f < Size; ++f) {
      if (f == C || w[f] != EMPTY) continue;
      const std::uint8_t code = direct[t + POW[f]];
      if (code == LINE_FOUR_FOUR || code == LINE_FOUR || code == LINE_FOUR_THREE || code == LINE_OPEN_FOUR)
        return LINE_THREE;
      if (code == LINE_SPLIT_THREE || code == LINE_OPEN_THREE) two = true;
    }
    return two ? LINE_TWO : LINE_NONE;
  }

  struct Segment {
    int a, b;
  };
  static constexpr std::array<Segment, 2> LEFT_SEGMENTS{{{C - 4, C}, {C - 3, C + 1}}};
  static constexpr std::array<Segment, 2> RIGHT_SEGMENTS{{{C, C + 4}, {C - 1, C + 3}}};

  // The first valid segment pair of the double-three test (left * 2 + right),
  // or -1.
  int double_three_pair(Window w) const {
    Window no_right = w, no_left = w;
    for (int k = C + 1; k < Size; ++k)
      if (no_right[k] == OWN) no_right[k] = EMPTY;
    for (int k = 0; k < C; ++k)
      if (no_left[k] == OWN) no_left[k] = EMPTY;
    if (codes_[encode(no_right)] != LINE_THREE || codes_[encode(no_left)] != LINE_THREE) return -1;
    w[C] = OWN;
    for (int l = 0; l < 2; ++l) {
      const auto left = LEFT_SEGMENTS[l];
      if (!clean(w, left.a, left.b) || own_count(w, left.a, left.b) != 3) continue;
      for (int r = 0; r < 2; ++r) {
        const auto right = RIGHT_SEGMENTS[r];
        if (!clean(w, right.a, right.b) || own_count(w, right.a, right.b) != 3) continue;
        const std::uint32_t centre = 1u << C;
        if ((own_mask(w, left.a, left.b) & own_mask(w, right.a, right.b)) == centre) return l * 2 + r;
      }
    }
    return -1;
  }

  // Key cells as window-cell bits, with the centre placed.
  std::uint32_t window_key_cells(Window w, int code) const {
    switch (code) {
      case LINE_FOUR_FOUR: case LINE_FOUR: case LINE_FOUR_THREE: case LINE_OPEN_FOUR:
        w[C] = OWN;
        return five_points(w);
      case LINE_SPLIT_THREE: case LINE_OPEN_THREE: return three_key_cells(w, 3, true);
      case LINE_TWO: return three_key_cells(w, 2, false);
      case LINE_THREE: return closed_three_key_cells(w);
      case LINE_DOUBLE_THREE: return double_three_key_cells(w);
      default: return 0;
    }
  }

  std::uint32_t key_cells(const Window& w, int code) const {
    const std::uint32_t cells = window_key_cells(w, code);
    return KEY_BIAS >= 0 ? cells << KEY_BIAS : cells >> -KEY_BIAS;
  }

  // Six-cell segments [s, s+5] with empty ends and `stones` own stones in
  // the middle four; for an open three the intersection over the segments
  // that share the lowest one's stones, for a two the lowest one's empties.
  static std::uint32_t three_key_cells(Window w, int stones, bool intersect) {
    w[C] = OWN;
    std::uint32_t keys = 0, first_stones = 0;
    bool found = false;
    for (int s = C - 4; s <= C - 1; ++s) {
      if (w[s] != EMPTY || w[s + 5] != EMPTY) continue;
      if (!clean(w, s + 1, s + 4) || own_count(w, s + 1, s + 4) != stones) continue;
      if (Restricted && (own(w, s - 1) || own(w, s + 6))) continue;
      const std::uint32_t stone_cells = own_mask(w, s + 1, s + 4);
      std::uint32_t empties = 0;
      for (int k = s; k <= s + 5; ++k)
        if (w[k] == EMPTY) empties |= 1u << k;
      if (!found) {
        found = true;
        first_stones = stone_cells;
        keys = empties;
        if (!intersect) break;
      } else if (stone_cells == first_stones) {
        keys &= empties;
      }
    }
    return keys;
  }

  static std::uint32_t closed_three_key_cells(Window w) {
    w[C] = OWN;
    bool reversed = false;
    if (Restricted) {
      const std::uint32_t others = own_mask(w, C - 4, C + 4) & ~(1u << C);
      const auto at = [](std::initializer_list<int> offsets) {
        std::uint32_t mask = 0;
        for (const int o : offsets) mask |= 1u << (C + o);
        return mask;
      };
      reversed = others == at({-3, -1, 2}) || others == at({-2, 1, 3});
    }
    for (int i = 0; i <= 4; ++i) {
      const int s = reversed ? C - i : C - 4 + i;
      if (!clean(w, s, s + 4) || own_count(w, s, s + 4) != 3) continue;
      std::uint32_t empties = 0;
      for (int k = s; k <= s + 4; ++k)
        if (w[k] == EMPTY) empties |= 1u << k;
      return empties;
    }
    return 0;
  }

  std::uint32_t double_three_key_cells(const Window& w) const {
    const int pair = double_three_pair(w);
    if (pair < 0) return 0;
    Window placed = w;
    placed[C] = OWN;
    if (pair == 0) {
      std::uint32_t keys = 0;
      for (int k = C - 1; k >= C - 4; --k)
        if (placed[k] == EMPTY) {
          keys |= 1u << k;
          break;
        }
      for (int k = C + 1; k <= C + 4; ++k)
        if (placed[k] == EMPTY) {
          keys |= 1u << k;
          break;
        }
      return keys;
    }
    std::uint32_t keys = 0;
    for (const auto segment : {LEFT_SEGMENTS[pair / 2], RIGHT_SEGMENTS[pair % 2]})
      for (int k = segment.a; k <= segment.b; ++k)
        if (placed[k] == EMPTY) keys |= 1u << k;
    return keys;
  }
};

using FreeShapes = ShapeTable<2 * 4 + 1, false>;       // a free colour looks at offsets -4..+4
using RestrictedShapes = ShapeTable<2 * 5 + 1, true>;  // the bound colour at -5..+5

// Converts the four-valued cells of an index to one colour's three-valued
// window, six cells at a time.
class ViewConverter {
 public:
  explicit ViewConverter(std::uint32_t own_value) {
    for (std::uint32_t bits = 0; bits < CHUNK_ENTRIES; ++bits) {
      int t = 0;
      for (int k = CHUNK_CELLS - 1; k >= 0; --k) {
        const std::uint32_t v = (bits >> (2 * k)) & 3;
        t = t * 3 + (v == LINE_CELL_EMPTY ? EMPTY : v == own_value ? OWN : BLOCK);
      }
      chunk_[bits] = static_cast<std::uint16_t>(t);
    }
  }

  // The three-valued index of the low `cells` cells of `bits`.
  int operator()(std::uint32_t bits, int cells) const {
    int t = 0, scale = 1;
    for (int done = 0; done < cells; done += CHUNK_CELLS) {
      const int take = std::min(CHUNK_CELLS, cells - done);
      t += chunk_[bits & ((1u << (2 * take)) - 1)] * scale;
      bits >>= 2 * CHUNK_CELLS;
      scale *= pow3(CHUNK_CELLS);
    }
    return t;
  }

 private:
  static constexpr int CHUNK_CELLS = 6;
  static constexpr std::uint32_t CHUNK_ENTRIES = 1u << (2 * CHUNK_CELLS);
  std::array<std::uint16_t, CHUNK_ENTRIES> chunk_{};
};

struct NoShapes {
  void generate() {}
  std::uint8_t code(int) const { return 0; }
  PatternInfo info(int) const { return 0; }
};

// The shape roles of this build: free, and in the renju build also bound.
struct Roles {
  FreeShapes free;
  std::conditional_t<RENJU_BUILD, RestrictedShapes, NoShapes> restricted;

  // Code of a three-valued line window (N cells) in a role; the free role
  // reads only the nine cells around the centre.
  std::uint8_t code(bool bound, int t) const {
    if (bound) return restricted.code(t);
    return free.code((t / pow3(W - 4)) % FreeShapes::ENTRIES);
  }
};

inline constexpr std::array<int, 5> LINE_SCORE_OWN{28, 23, 24, 25, 28};       // by own stones; 0: empty
inline constexpr std::array<int, 5> LINE_SCORE_OPPONENT{28, 15, 16, 17, 18};  // by opponent stones

// Score bytes, for a window whose centre holds an own stone, seen from that
// colour (cell values: own 1, opponent 2, wall 3).
//
// Each of the five 5-cell segments through the centre is valued from its
// cells and its two neighbours (seven cells, one look-up per segment); the
// whole-window corrections of the renju build follow from the segment with
// the highest start that is live. A renju total below 0 (a stone boxed in by
// opponent stones and walls takes the -3 with nothing to take it from) is
// stored as 0 rather than wrapping round the byte.
class ScoreRule {
 public:
  ScoreRule() {
    for (const bool bound : {false, true})
      for (int j = 0; j < 5; ++j)
        for (std::uint32_t cells = 0; cells < SEGMENT_KEYS; ++cells)
          segments_[bound][j][cells] = segment_value(cells, j, bound);
  }

  // `view`: the window index with own stones as 1 and opponent stones as 2.
  std::uint8_t score(std::uint32_t view, bool bound) const {
    const std::uint64_t padded = std::uint64_t{view} << 2;  // cell k at bits 2(k+1): room for s - 1
    int score = 0;
    int rightmost_live = -1;
    for (int j = 0; j < 5; ++j) {
      const int s = W - 4 + j;
      const std::uint8_t value = segments_[bound][j][(padded >> (2 * s)) & (SEGMENT_KEYS - 1)];
      score += value & 0x7F;
      if (value & LIVE) rightmost_live = s;
    }
    if constexpr (RENJU_BUILD) {
      const auto stops = [&](int k) { return window_cell(view, k) >= LINE_CELL_O; };
      if (rightmost_live >= 0 && (stops(rightmost_live + 5) || (rightmost_live == W && stops(W - 1))))
        score -= 3;
      if (bound) {
        constexpr std::uint32_t five_cells = 0x3FF;
        score += ((view & five_cells) == 0) + (((view >> (2 * (W + 1))) & five_cells) == 0);
      }
    }
    return static_cast<std::uint8_t>(score < 0 ? 0 : score);
  }

 private:
  static constexpr std::uint32_t SEGMENT_KEYS = 1u << 14;  // cells s-1 .. s+5
  static constexpr std::uint8_t LIVE = 0x80;

  // Segment [s, s+4] with s = c - 4 + j, from cells s-1 .. s+5 (bits 2m of
  // `cells` hold cell s - 1 + m; the centre is m = 5 - j).
  static std::uint8_t segment_value(std::uint32_t cells, int j, bool bound) {
    const auto at = [&](int m) { return (cells >> (2 * m)) & 3; };
    int own = 0, opponent = 0, walls = 0;
    for (int m = 1; m <= 5; ++m) {
      if (m == 5 - j) continue;
      own += at(m) == 1;
      opponent += at(m) == 2;
      walls += at(m) == 3;
    }
    // A segment holding a wall counts 0 but is no opponent's: in the renju
    // build it is live, or counts 6 beside an own stone, like any other
    // segment without opponent stones.
    if (opponent > 0) return static_cast<std::uint8_t>(own == 0 && walls == 0 ? LINE_SCORE_OPPONENT[opponent] : 0);
    if (RENJU_BUILD && bound && (at(0) == 1 || at(6) == 1)) return own == 0 ? 6 : 0;
    return static_cast<std::uint8_t>((walls > 0 ? 0 : LINE_SCORE_OWN[own]) | LIVE);
  }

  std::array<std::array<std::array<std::uint8_t, SEGMENT_KEYS>, 5>, 2> segments_{};
};

// Change masks.
//
// For a refreshed cell d at offset o from the centre, d's window reaches |o|
// cells beyond window i. Whether some content there makes the clipped code
// of d differ with and without the centre stone depends only on the cells
// of d's window inside window i, seen three-valued per colour and role; that
// answer is worked out per offset once and then spread over the four-valued
// contents of the shared cells.
class ChangeMaskRule {
 public:
  explicit ChangeMaskRule(const Roles& roles) {
    const ViewConverter view_x(LINE_CELL_X), view_o(LINE_CELL_O);
    parallel_for(
        2 * W + 1,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t k = begin; k < end; ++k) {
            const int o = static_cast<int>(k) - W;
            if (o == 0) continue;
            for (const bool bound : {false, true})
              if (!bound || RENJU_BUILD) differs_[slot(o)][bound] = differs_beyond(roles, o, bound);
            refresh_[slot(o)] = spread(o, view_x, view_o);
          }
        },
        1);
  }

  ChangeMask mask(std::uint32_t index) const {
    ChangeMask mask = 0;
    for (int o = -W; o <= W; ++o) {
      if (o == 0 || window_cell(index, W + o) != LINE_CELL_EMPTY) continue;
      const int lo = std::max(0, o);
      const std::uint32_t sub = (index >> (2 * lo)) & ((1u << (2 * (N - std::abs(o)))) - 1);
      if (refresh_[slot(o)][sub / 64] >> (sub % 64) & 1) mask |= static_cast<ChangeMask>(1u << (W + o));
    }
    return mask;
  }

 private:
  static int slot(int o) { return o + W; }

  static int clip(int code) { return code < LINE_THREE ? 0 : code; }

  // Indexed by the three-valued cells of window i from max(0, o) to
  // min(N-1, N-1+o): whether some content beyond changes d's clipped code.
  static std::vector<std::uint8_t> differs_beyond(const Roles& roles, int o, bool bound) {
    const int shared = N - std::abs(o);
    const int beyond = std::abs(o);
    const int lo = std::max(0, o);
    const int centre = W - lo, refreshed = W + o - lo;  // positions within the shared cells
    const int centre_in_d = W - o;                         // the centre's cell in d's window
    std::vector<std::uint8_t> differs(pow3(shared));
    for (int s = 0; s < pow3(shared); ++s) {
      const int centre_value = (s / pow3(centre)) % 3;
      if ((s / pow3(refreshed)) % 3 != EMPTY || centre_value == EMPTY) continue;
      for (int u = 0; u < pow3(beyond) && !differs[s]; ++u) {
        const int t = o > 0 ? s + u * pow3(shared) : u + s * pow3(beyond);
        const int t_without = t - centre_value * pow3(centre_in_d);
        differs[s] = clip(roles.code(bound, t)) != clip(roles.code(bound, t_without));
      }
    }
    return differs;
  }

  // A bit per four-valued content of the shared cells: small enough to stay
  // in cache while every window of the table is masked.
  std::vector<std::uint64_t> spread(int o, const ViewConverter& view_x, const ViewConverter& view_o) const {
    const int shared = N - std::abs(o);
    const int lo = std::max(0, o);
    const int centre = W - lo, refreshed = W + o - lo;
    const std::uint32_t contents = 1u << (2 * shared);
    std::vector<std::uint64_t> refresh((contents + 63) / 64);
    for (std::uint32_t sub = 0; sub < contents; ++sub) {
      const std::uint32_t centre_value = window_cell(sub, centre);
      if (window_cell(sub, refreshed) != LINE_CELL_EMPTY) continue;
      if (centre_value != LINE_CELL_X && centre_value != LINE_CELL_O) continue;
      bool any = false;
      for (const bool bound : {false, true}) {
        if (bound && !RENJU_BUILD) continue;
        const auto& differs = differs_[slot(o)][bound];
        any = any || differs[view_x(sub, shared)] || differs[view_o(sub, shared)];
      }
      if (any) refresh[sub / 64] |= std::uint64_t{1} << (sub % 64);
    }
    return refresh;
  }

  std::array<std::array<std::vector<std::uint8_t>, 2>, 2 * W + 1> differs_;
  std::array<std::vector<std::uint64_t>, 2 * W + 1> refresh_;
};

}  // namespace

void generate_line_tables(PatternSlot* pattern_table, ChangeMask* change_mask_table) {
  auto roles = std::make_unique<Roles>();
  roles->free.generate();
  roles->restricted.generate();
  const auto masks = std::make_unique<ChangeMaskRule>(*roles);
  const auto scores = std::make_unique<ScoreRule>();
  const ViewConverter view_x(LINE_CELL_X), view_o(LINE_CELL_O);
  constexpr int free_shift = 2 * (W - 4);  // the free colour reads offsets -4..+4

  // Pair A: X is free; O is bound in the renju build, free in freestyle.
  const auto side_o = [&](std::uint32_t index) -> SidePattern {
    if constexpr (RENJU_BUILD) {
      const int t = view_o(index, N);
      return {static_cast<LineCode>(roles->restricted.code(t)), 0, roles->restricted.info(t)};
    }
    const int t = view_o(index >> free_shift, 9);
    return {static_cast<LineCode>(roles->free.code(t)), 0, roles->free.info(t)};
  };
  parallel_for(LINE_TABLE_ENTRIES, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto index = static_cast<std::uint32_t>(i);
      const int tx = view_x(index >> free_shift, 9);
      SidePattern x{static_cast<LineCode>(roles->free.code(tx)), 0, roles->free.info(tx)};
      SidePattern o = side_o(index);
      switch (window_cell(index, W)) {
        case LINE_CELL_X:
          x.score = scores->score(index, false);
          change_mask_table[i] = masks->mask(index);
          break;
        case LINE_CELL_O:
          o.score = scores->score(exchange_window_colours(index), RENJU_BUILD);
          change_mask_table[i] = masks->mask(index);
          break;
        default:
          change_mask_table[i] = 0;
      }
      pattern_table[i] = make_pattern_slot(x, o);
    }
  });
}

void exchange_table_colours(const PatternSlot* source, PatternSlot* target) {
  parallel_for(LINE_TABLE_ENTRIES, [=](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      target[i] = exchange_slot_colours(source[exchange_window_colours(static_cast<std::uint32_t>(i))]);
  });
}

}  // namespace varnix
