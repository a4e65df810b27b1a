// The day-by-day log: every line an engine receives and sends, and each move
// it chooses, appended to "./log/<date>.txt". Each entry opens, appends and
// closes the file, so the file is complete at every moment and never kept
// open across days. Nothing of the log reaches the console.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnix {

enum class LogLevel : unsigned { TRACE, DEBUG, INFO, WARN, ERROR, FATAL, COMMON };

inline constexpr const char* LOG_DIRECTORY = "./log/";
// Longest entry in the file, line feed included.
inline constexpr std::size_t LOG_LINE_LIMIT = 1120;

// Makes sure the log folder exists (one level; failures are silent).
void log_init();
// The level's six-character name; sets the level's console colour.
const char* log_level_name(LogLevel level);
// The entry as it goes to the file: time stamp, level, text, line feed.
std::string format_log_line(LogLevel level, std::string_view text);
void write_log_line(LogLevel level, std::string_view text);
// first + " : " + second at level COMMON.
void log_pair(std::string_view first, std::string_view second);
// The file an entry appended now goes to.
std::string log_file_path_now();

}  // namespace varnix
