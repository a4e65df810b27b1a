#include "wrapper/handshake.h"

#include <array>
#include <vector>

#include "common/board_size.h"
#include "common/line_queue.h"
#include "common/text.h"
#include "platform/process.h"

namespace varnix {
namespace {

constexpr std::string_view INFO_RULE_PREFIX = "INFO RULE";
// The rule's text starts one character after the prefix (normally a blank).
constexpr std::size_t RULE_TEXT_OFFSET = INFO_RULE_PREFIX.size() + 1;

// Commands that need an engine at once: the handshake ends with them.
constexpr std::array<std::string_view, 4> ENGINE_NEEDED_COMMANDS{"BEGIN", "TURN", "BOARD", "SWAP2BOARD"};

// The commands that switch the engine to the GUI's notation: the YX
// commands but YXRESULT.
constexpr std::array<std::string_view, 12> GUI_MODE_COMMANDS{
    "YXBLOCK",           "YXBLOCKRESET",  "YXBLOCKUNDO",  "YXBOARD",     "YXHASHCLEAR", "YXNBEST",
    "YXQUERYDATABASEALL", "YXSETDATABASE", "YXSHOWFORBID", "YXSHOWINFO", "YXSTOP",      "YXSWAP2STEP2"};
constexpr std::string_view GUI_MODE_KEY = "GUI_MODE";

// The line begins with the keyword as a whole word, as the engine reads it.
bool begins_with_word(std::string_view line, std::string_view keyword) {
  return line.starts_with(keyword) && (line.size() == keyword.size() || line[keyword.size()] == ' ');
}

// The command's argument as the engine takes it: the rest, trimmed.
std::string argument_after(std::string_view line, std::string_view keyword) {
  return trim_whitespace(line.substr(keyword.size()));
}

// The GUI's notation after the line, as the engine sets it.
bool gui_mode_after(std::string_view line, bool gui_mode) {
  for (std::string_view command : GUI_MODE_COMMANDS)
    if (begins_with_word(line, command)) return true;
  if (begins_with_word(line, "INFO")) {
    const std::string argument = argument_after(line, "INFO");
    if (!std::string_view(argument).starts_with(GUI_MODE_KEY)) return gui_mode;
    const std::vector<std::int64_t> numbers = split_to_integers(argument_after(argument, GUI_MODE_KEY), ",");
    if (!numbers.empty()) return static_cast<std::int32_t>(numbers.front()) != 0;
  }
  return gui_mode;
}

// Whether the engine takes the board size of a START or RECTSTART line.
bool size_taken(std::string_view line, bool rectangle, bool gui_mode) {
  if (rectangle) return rectstart_size(argument_after(line, "RECTSTART")).has_value();
  return start_size(argument_after(line, "START"), gui_mode).has_value();
}

}  // namespace

std::int32_t rule_from_info_line(std::string_view line) {
  if (line.size() <= RULE_TEXT_OFFSET) return 0;
  std::vector<std::int64_t> numbers = split_to_integers(trim_whitespace(line.substr(RULE_TEXT_OFFSET)), ",");
  if (numbers.size() != 1) return 0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(numbers.front()));
}

HandshakeAnswer take_handshake_line(Handshake& handshake, std::string_view raw_line) {
  // A line the engine's reader would skip is skipped here too: after
  // YXSETDATABASE the path is still to come.
  if (!reader_keeps_line(raw_line)) return HandshakeAnswer::NONE;
  std::string kept;
  for (char c : raw_line)
    if (c != '\0') kept.push_back(c);
  if (handshake.path_next) {
    // A file name, not a command: its case stays, and nothing in it ends
    // the handshake. A blank one, trimmed, is the empty path the engine
    // makes of it; it still stands between two line breaks.
    handshake.path_next = false;
    handshake.collected += trim_whitespace(kept);
    handshake.collected += '$';
    return HandshakeAnswer::NONE;
  }
  upper_case_ascii(kept);
  std::string line = trim_whitespace(kept);

  if (begins_with_word(line, "ABOUT")) return HandshakeAnswer::ABOUT;
  const bool rectangle = begins_with_word(line, "RECTSTART");
  const bool start = rectangle || begins_with_word(line, "START");
  if (start) {
    // A refused size leaves the engine's board as it is: the engine must
    // not see the line, or it would answer again.
    if (!size_taken(line, rectangle, handshake.gui_mode)) return HandshakeAnswer::SIZE_ERROR;
    handshake.collected += 'W';
  }
  handshake.gui_mode = gui_mode_after(line, handshake.gui_mode);
  handshake.path_next = announces_database_path(line);
  handshake.collected += line;
  handshake.collected += '$';

  if (line.starts_with(INFO_RULE_PREFIX)) {
    handshake.rule = rule_from_info_line(line);
    handshake.ended = true;
  } else if (line.starts_with("END")) {
    handshake.rule = 0;
    handshake.ended = true;
    handshake.end_seen = true;
  } else {
    for (std::string_view command : ENGINE_NEEDED_COMMANDS) {
      if (begins_with_word(line, command)) {
        handshake.rule = 0;
        handshake.ended = true;
      }
    }
  }
  return start ? HandshakeAnswer::OK : HandshakeAnswer::NONE;
}

std::string pack_collected_text(std::string collected) {
  for (char& c : collected)
    if (c == ' ') c = '#';
  return collected;
}

bool read_handshake_line(int fd, std::string& line) {
  line.clear();
  unsigned char byte = 0;
  for (;;) {
    if (!platform::read_byte(fd, byte)) return !line.empty();
    if (byte == '\n') return true;
    line.push_back(static_cast<char>(byte));
  }
}

}  // namespace varnix
