// The board sizes that START and RECTSTART set up, read from the command's
// argument. The engines build their board by them; the wrapper, which
// answers these commands itself while the engine is not yet running, answers
// them by the same rule, so that its OK or ERROR is the engine's.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnix {

inline constexpr std::int64_t MIN_START_SIZE = 5;
inline constexpr std::int64_t MAX_START_SIZE = 20;
// The reply to a size the engines refuse; the board stays as it was.
inline constexpr std::string_view BOARD_SIZE_ERROR = "ERROR size of the board";

struct BoardSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const BoardSize&, const BoardSize&) = default;
};

// START n: an n x n board. In the GUI's notation (gui_mode) also two numbers,
// height first, split at blanks or commas. Nothing for a refused size.
std::optional<BoardSize> start_size(std::string_view argument, bool gui_mode);
// RECTSTART w,h: width first. Nothing for a refused size.
std::optional<BoardSize> rectstart_size(std::string_view argument);

}  // namespace varnix
