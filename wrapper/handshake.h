// The wrapper's side of the handshake: it reads the first protocol lines
// itself, answers START at once and collects every line for the engine, until
// the rule is known. The engine is only started then, because the rule picks
// the engine build. A manager that asks for a move before it names a rule
// gets the freestyle build rather than an endless wait.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnix {

struct Handshake {
  // Every line upper-cased and trimmed, each followed by "$"; START lines
  // carry a "W" in front (the engine sets up its board like START without
  // answering, since the wrapper has answered).
  std::string collected;
  std::int32_t rule = 0;
  bool ended = false;
  // The handshake ended with END: the engine gets END among its lines and
  // the wrapper reads no further input.
  bool end_seen = false;
};

// Takes one line as read (without its line feed); true when the line must be
// answered "OK".
bool take_handshake_line(Handshake& handshake, std::string_view raw_line);

// The rule of an upper-cased, trimmed line that begins with "INFO RULE": the
// one number in the text after "INFO RULE" and one more character, split at
// ","; 0 unless there is exactly one. Its low 32 bits count.
std::int32_t rule_from_info_line(std::string_view line);

// The collected lines as one command-line word: every blank becomes "#".
std::string pack_collected_text(std::string collected);

// Reads one handshake line from the descriptor a byte at a time, so that
// nothing after its line feed is taken from the reader that follows. False
// at the end of input when nothing was read.
bool read_handshake_line(int fd, std::string& line);

}  // namespace varnix
