// The parameters that tell the renju build from the freestyle build. Both
// engine programs are compiled from the same sources; CMake passes the values
// for one rule as compile definitions, and everything else reads them here.
#pragma once

#include <cstdint>

#if !defined(VARNIX_BUILD_RULE) || !defined(VARNIX_LINE_WINDOW_CELLS) || \
    !defined(VARNIX_LINE_WALL_CELLS) || !defined(VARNIX_HASH_MEMORY_RESERVE) || \
    !defined(VARNIX_PATTERN_TABLE_SETS)
#error "engine sources need the build parameters of one rule (see CMakeLists.txt)"
#endif

namespace varnix {

inline constexpr int BUILD_RULE = VARNIX_BUILD_RULE;            // 4 renju, 0 freestyle
inline constexpr bool RENJU_BUILD = BUILD_RULE == 4;
inline constexpr int LINE_WINDOW_CELLS = VARNIX_LINE_WINDOW_CELLS;  // 11 renju, 9 freestyle
inline constexpr int LINE_WALL_CELLS = VARNIX_LINE_WALL_CELLS;      // 5 renju, 4 freestyle
inline constexpr std::uint64_t HASH_MEMORY_RESERVE = VARNIX_HASH_MEMORY_RESERVE;
inline constexpr int PATTERN_TABLE_SETS = VARNIX_PATTERN_TABLE_SETS;  // 2 renju, 1 freestyle
inline constexpr const char* ABOUT_VARIANT = RENJU_BUILD ? "Renju" : "FreeStyle";

static_assert(BUILD_RULE == 4 || BUILD_RULE == 0);
static_assert(LINE_WINDOW_CELLS == 2 * LINE_WALL_CELLS + 1);

}  // namespace varnix
