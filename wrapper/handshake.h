// The wrapper's side of the handshake: it reads the first protocol lines
// itself, answers ABOUT, START and RECTSTART at once and collects the lines
// for the engine, until the rule is known. The engine is only started then,
// because the rule picks the engine build. Managers commonly wait for each
// of those answers before they send the rule, so none of them may wait for
// the engine. A manager that asks for a move before it names a rule gets the
// freestyle build rather than an endless wait.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnix {

struct Handshake {
  // Every line but ABOUT, a refused START or RECTSTART and an empty line
  // (the engine's reader skips those), NUL bytes dropped, upper-cased and
  // trimmed, each followed by "$"; the path line after YXSETDATABASE keeps
  // its case (a file name). START and RECTSTART lines carry a "W" in front
  // (the engine sets up its board without answering, since the wrapper has
  // answered). A NUL byte would end the command-line word it is packed into.
  std::string collected;
  std::int32_t rule = 0;
  bool ended = false;
  // The handshake ended with END: the engine gets END among its lines and
  // the wrapper reads no further input.
  bool end_seen = false;
  // The GUI's notation, as the engine will have it at this point: a YX
  // command or INFO GUI_MODE sets it, and START then also takes two sizes.
  bool gui_mode = false;
  // The next line is YXSETDATABASE's path.
  bool path_next = false;
};

// What the wrapper itself answers a handshake line with: nothing, "OK", the
// engines' refusal of a board size (BOARD_SIZE_ERROR; the engine keeps its
// board and never sees the line), or the ABOUT line (without a variant: no
// engine build is chosen yet).
enum class HandshakeAnswer { NONE, OK, SIZE_ERROR, ABOUT };

// Takes one line as read (without its line feed).
HandshakeAnswer take_handshake_line(Handshake& handshake, std::string_view raw_line);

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
