#include "wrapper/handshake.h"

#include <array>

#include "common/text.h"
#include "platform/process.h"

namespace varnix {
namespace {

constexpr std::string_view INFO_RULE_PREFIX = "INFO RULE";
// The rule's text starts one character after the prefix (normally a blank).
constexpr std::size_t RULE_TEXT_OFFSET = INFO_RULE_PREFIX.size() + 1;

// Commands that need an engine at once: the handshake ends with them.
constexpr std::array<std::string_view, 4> ENGINE_NEEDED_COMMANDS{"BEGIN", "TURN", "BOARD", "SWAP2BOARD"};

// The line begins with the keyword as a whole word, as the engine reads it.
bool begins_with_word(std::string_view line, std::string_view keyword) {
  return line.starts_with(keyword) && (line.size() == keyword.size() || line[keyword.size()] == ' ');
}

}  // namespace

std::int32_t rule_from_info_line(std::string_view line) {
  if (line.size() <= RULE_TEXT_OFFSET) return 0;
  std::vector<std::int64_t> numbers = split_to_integers(trim_whitespace(line.substr(RULE_TEXT_OFFSET)), ",");
  if (numbers.size() != 1) return 0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(numbers.front()));
}

HandshakeAnswer take_handshake_line(Handshake& handshake, std::string_view raw_line) {
  std::string upper;
  for (char c : raw_line)
    if (c != '\0') upper.push_back(c);
  upper_case_ascii(upper);
  std::string line = trim_whitespace(upper);

  if (begins_with_word(line, "ABOUT")) return HandshakeAnswer::ABOUT;
  const bool start = line.starts_with("START") || begins_with_word(line, "RECTSTART");
  if (start) handshake.collected += 'W';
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
