/*
 * Turns the engine's argument list into options: each argument is upper-cased and matched as a
 * keyword, a keyword taking a value consumes the argument after it, and zero thread or PV counts
 * become 1 at the end.
 */
#include "engine/frontend/command_line.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "common/text.h"

namespace varnix {
namespace {

// The C library's decimal conversion to a signed 32-bit value, saturating at
// its limits; no number at all gives 0.
std::int32_t to_int32(const std::string& text) {
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

std::string unpack_commands(std::string packed) {
  for (char& c : packed) {
    // For example "START#15$BEGIN" becomes the two lines "START 15" and "BEGIN".
    if (c == '#') c = ' ';
    else if (c == '$') c = '\n';
  }
  return packed;
}

CommandLineOptions parse_command_line(const std::vector<std::string>& arguments) {
  CommandLineOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string keyword = arguments[i];
    upper_case_ascii(keyword);
    const bool has_value = i + 1 < arguments.size();
    if (keyword == "BENCH") {
      options.bench = true;
    } else if (keyword == "THREADS") {
      // The ++i consumes the value, so it is never read as a keyword; a keyword that is the last
      // argument is ignored.
      if (has_value) options.thread_count = to_int32(arguments[++i]);
    } else if (keyword == "MULTIPV") {
      if (has_value) options.multi_pv = to_int32(arguments[++i]);
    } else if (keyword == "HASH_SIZE") {
      if (has_value) {
        std::int64_t kib = to_int32(arguments[++i]);
        // The value is in KiB and is multiplied in 64 bits, so 1024 gives 1048576 bytes; 0 keeps
        // the default.
        options.hash_bytes = kib == 0 ? DEFAULT_HASH_BYTES : static_cast<std::uint64_t>(kib * 1024);
      }
    } else if (keyword == "DATABASE") {
      if (has_value) options.database_path = arguments[++i];
    } else if (keyword == "COMMANDS") {
      if (has_value) options.commands_text = unpack_commands(arguments[++i]);
    }
    // TRACE, DEBUG, INFO, WARN, ERROR and anything unknown: no effect.
  }
  // A value of 0, including a value that was not a number, falls back to 1.
  if (options.thread_count == 0) options.thread_count = 1;
  if (options.multi_pv == 0) options.multi_pv = 1;
  return options;
}

}  // namespace varnix
