/*
 * Formats log entries with a local time stamp to the millisecond and a level tag, and appends each
 * entry to a file named by the current date under LOG_DIRECTORY. write_log_line and log_pair build
 * the text through format_log_line, which also sets the level's console colour as a side effect.
 * log_append_to_file then puts the normal colour back and, under one lock, picks the day's file
 * and appends.
 */
#include "common/log.h"

#include <array>
#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"

namespace varnix {
namespace {

struct LevelInfo {
  const char* name;
  unsigned colour;
};

// Indexed by the LogLevel value, so the order must follow the enum, TRACE 0 to COMMON 6; every
// name is padded to six characters.
constexpr std::array<LevelInfo, 7> LOG_LEVELS{{
    {"TRACE ", 9}, {"DEBUG ", 11}, {"INFO  ", 2}, {"WARN  ", 14},
    {"ERROR ", 12}, {"FATAL ", 13}, {"COMMON", 15},
}};

// Held from the date reading to the close, so lines of different threads
// never mix inside the file.
std::mutex log_mutex;

void log_append_to_file(const std::string& line) {
  // Undoes the colour that log_level_name set while the line was formatted.
  platform::set_console_colour(platform::CONSOLE_NORMAL_COLOUR);
  std::lock_guard lock(log_mutex);
  std::string path = log_file_path_now();
  platform::append_to_file(path.c_str(), line.data(), line.size());
}

}  // namespace

void log_init() {
  if (!platform::is_directory(LOG_DIRECTORY)) platform::make_directory(LOG_DIRECTORY);
}

const char* log_level_name(LogLevel level) {
  const LevelInfo& info = LOG_LEVELS[static_cast<unsigned>(level)];
  platform::set_console_colour(info.colour);
  return info.name;
}

std::string log_file_path_now() {
  platform::LocalTime now = platform::local_time_now();
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d", &now.fields);
  return std::string(LOG_DIRECTORY) + date + ".txt";
}

std::string format_log_line(LogLevel level, std::string_view text) {
  platform::LocalTime now = platform::local_time_now();
  char stamp[64];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &now.fields);
  char tail[32];
  // micros / 1000 gives milliseconds and % 1000 keeps three digits, so a tail reads like ".042
  // [INFO  ]: ".
  std::snprintf(tail, sizeof tail, ".%03u [%s]: ", (now.micros / 1000) % 1000, log_level_name(level));
  std::string line;
  line.reserve(n + 20 + text.size() + 1);
  line.append(stamp, n).append(tail).append(text);
  // An overlong entry is cut, but keeps its line feed so the next entry
  // starts a line of its own.
  if (line.size() > LOG_LINE_LIMIT - 1) line.resize(LOG_LINE_LIMIT - 1);
  line.push_back('\n');
  return line;
}

void write_log_line(LogLevel level, std::string_view text) {
  log_append_to_file(format_log_line(level, text));
}

void log_pair(std::string_view first, std::string_view second) {
  std::string text;
  text.reserve(first.size() + 3 + second.size());
  text.append(first).append(" : ").append(second);
  write_log_line(LogLevel::COMMON, text);
}

}  // namespace varnix
