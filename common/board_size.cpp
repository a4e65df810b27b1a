/*
 * Reads START and RECTSTART arguments into a BoardSize. Each dimension must lie between
 * MIN_START_SIZE and MAX_START_SIZE. Any other count of numbers, or any value out of range, gives
 * nothing.
 */
#include "common/board_size.h"

#include <vector>

#include "common/text.h"

namespace varnix {
namespace {

bool is_start_size(std::int64_t n) { return n >= MIN_START_SIZE && n <= MAX_START_SIZE; }

}  // namespace

std::optional<BoardSize> start_size(std::string_view argument, bool gui_mode) {
  // Outside GUI mode only commas split, so "15 20" is one token that parses as 15 and gives a 15 x
  // 15 board.
  const std::vector<std::int64_t> numbers = split_to_integers(argument, gui_mode ? " ," : ",");
  if (numbers.size() == 1 && is_start_size(numbers[0])) {
    const auto n = static_cast<std::uint32_t>(numbers[0]);
    return BoardSize{n, n};
  }
  if (numbers.size() == 2 && gui_mode && is_start_size(numbers[0]) && is_start_size(numbers[1]))
    return BoardSize{static_cast<std::uint32_t>(numbers[1]), static_cast<std::uint32_t>(numbers[0])};
  return std::nullopt;
}

std::optional<BoardSize> rectstart_size(std::string_view argument) {
  const std::vector<std::int64_t> numbers = split_to_integers(argument, ",");
  if (numbers.size() != 2 || !is_start_size(numbers[0]) || !is_start_size(numbers[1])) return std::nullopt;
  return BoardSize{static_cast<std::uint32_t>(numbers[0]), static_cast<std::uint32_t>(numbers[1])};
}

}  // namespace varnix
