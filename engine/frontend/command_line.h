// The engine's command line. Arguments are never refused: unknown ones are
// skipped, a value that is not a number counts as 0, and a keyword that
// takes a value uses the next argument whatever it says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/search/hash_table.h"

namespace varnix {

inline constexpr std::uint64_t DEFAULT_HASH_BYTES = 367001600;

// When the start-up table takes its pages. The default table waits for the
// first search: a manager commonly announces a smaller budget right after
// start-up, and the default's pages would already count against it. A size
// chosen on the command line is meant, so its pages are taken from start-up
// on.
constexpr Residency start_up_residency(std::uint64_t budget) {
  return budget == DEFAULT_HASH_BYTES ? Residency::AT_FIRST_USE : Residency::NOW;
}

struct CommandLineOptions {
  std::int32_t thread_count = 1;
  std::int32_t multi_pv = 1;
  std::uint64_t hash_bytes = DEFAULT_HASH_BYTES;
  bool bench = false;
  std::string database_path;
  std::string commands_text;  // unpacked: blanks and line feeds restored
};

// The arguments after the program path.
CommandLineOptions parse_command_line(const std::vector<std::string>& arguments);
// "#" stands for a blank and "$" for a line break.
std::string unpack_commands(std::string packed);

}  // namespace varnix
