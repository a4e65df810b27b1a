// The protocol keyword table, the match rule and the command loop.
// A keyword matches when the upper-cased line begins with it and the line
// ends there or goes on with a blank; no keyword is a word prefix of
// another, so at most one matches and the table's order changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnix {

struct GameSession;

enum class CommandId : std::uint8_t {
  ABOUT = 0, BEGIN = 1, BOARD = 2, END = 3, EVAL = 4, INFO = 5, PARAMS = 6, PLAY = 7,
  RECTSTART = 8, RESTART = 9, START = 10, WSTART = 11, WRAPPER = 12, SWAP2BOARD = 13,
  TAKEBACK = 14, TURN = 15, UNKNOWN = 16, BENCH = 17, YXRESULT = 18, YXBLOCK = 19,
  YXBLOCKRESET = 20, YXBLOCKUNDO = 21, YXBOARD = 22, YXHASHCLEAR = 23, YXNBEST = 24,
  YXQUERYDATABASEALL = 25, YXSETDATABASE = 26, YXSHOWFORBID = 27, YXSHOWINFO = 28,
  YXSTOP = 29, YXSWAP2STEP2 = 30,
  // RECTSTART without the reply, for the wrapper that has answered it.
  WRECTSTART = 31,
};

struct ParsedCommand {
  CommandId id;
  std::string argument;  // the rest of the line after the keyword, trimmed
};

bool starts_with_word(std::string_view line, std::string_view keyword);
ParsedCommand parse_command(std::string_view line);
// True for the commands a running search lets through.
bool allowed_during_search(CommandId id);

// The ABOUT line of this build.
std::string about_text();
// The YXRESULT answer after "MESSAGE " for a board's counters.
std::string game_result_text(bool five_on_board, std::uint64_t stone_count,
                             std::uint64_t block_count, std::uint64_t cell_count);

// Runs lines until END, or until input ends (handled as END).
void run_command_loop(GameSession& session);

}  // namespace varnix
