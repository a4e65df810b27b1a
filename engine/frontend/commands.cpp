#include "engine/frontend/commands.h"

#include <array>

#include "common/about.h"
#include "common/text.h"
#include "engine/board/build_params.h"
#include "engine/frontend/bench.h"
#include "engine/frontend/board_commands.h"
#include "engine/frontend/database.h"
#include "engine/frontend/info_options.h"
#include "engine/frontend/session.h"
#include "engine/frontend/swap2.h"
#include "engine/search/hash_table.h"
#include "engine/search/search_threads.h"
#include "engine/search/time_budget.h"

namespace varnix {
namespace {

struct Keyword {
  const char* text;
  CommandId id;
};

constexpr std::array<Keyword, 31> KEYWORDS{{
    {"ABOUT", CommandId::ABOUT}, {"BEGIN", CommandId::BEGIN}, {"BENCH", CommandId::BENCH},
    {"END", CommandId::END}, {"EVAL", CommandId::EVAL}, {"TURN", CommandId::TURN},
    {"TAKEBACK", CommandId::TAKEBACK}, {"BOARD", CommandId::BOARD}, {"PLAY", CommandId::PLAY},
    {"WSTART", CommandId::WSTART}, {"WRAPPER", CommandId::WRAPPER}, {"START", CommandId::START},
    {"RECTSTART", CommandId::RECTSTART}, {"RESTART", CommandId::RESTART}, {"INFO", CommandId::INFO},
    {"PARAMS", CommandId::PARAMS}, {"SWAP2BOARD", CommandId::SWAP2BOARD},
    {"YXBLOCK", CommandId::YXBLOCK}, {"YXBLOCKRESET", CommandId::YXBLOCKRESET},
    {"YXBLOCKUNDO", CommandId::YXBLOCKUNDO}, {"YXBOARD", CommandId::YXBOARD},
    {"YXHASHCLEAR", CommandId::YXHASHCLEAR}, {"YXNBEST", CommandId::YXNBEST},
    {"YXQUERYDATABASEALL", CommandId::YXQUERYDATABASEALL}, {"YXRESULT", CommandId::YXRESULT},
    {"YXSETDATABASE", CommandId::YXSETDATABASE}, {"YXSHOWFORBID", CommandId::YXSHOWFORBID},
    {"YXSHOWINFO", CommandId::YXSHOWINFO}, {"YXSTOP", CommandId::YXSTOP},
    {"YXSWAP2STEP2", CommandId::YXSWAP2STEP2}, {"WRECTSTART", CommandId::WRECTSTART},
}};

// The YX commands other than YXRESULT switch the board to the letter-and-
// number notation; WRECTSTART, numbered after them, does not.
bool sets_gui_mode(CommandId id) { return id >= CommandId::YXBLOCK && id <= CommandId::YXSWAP2STEP2; }

// END means finish now: a running search is told to stop, and its move
// still comes before the END reply. The database is saved before that
// reply too, so a failed save's message still reaches the manager (the
// wrapper passes on nothing after MESSAGE END).
void handle_end(GameSession& session, bool stop_search) {
  if (stop_search) stop_flag.exchange(true);
  wait_for_search_finished();
  close_session_database(session);
  if (session.wrapper_mode) send_message("END");
}

// At the end of input a running search with a clock finishes by it, so a
// piped game still gets its move in time; one without a clock would run on
// with no YXSTOP able to reach it, so it is stopped now and still answers.
void handle_end_of_input(GameSession& session) {
  // The main thread wrote these limits when it started the search.
  handle_end(session, !time_bounded(search_limits));
}

void handle_yxresult(GameSession& session) {
  // May run while the search thread plays its move on the game board.
  std::unique_lock lock = lock_game_board();
  const Board& board = *session.board;
  const PlyState& ply = *board.current_ply;
  bool five = ply.type_counts[0][10] > 0 || ply.type_counts[1][10] > 0;
  const std::string text = game_result_text(five, board.stone_count, board.block_count,
                                            std::uint64_t{board.width} * board.height);
  lock.unlock();
  send_message(text);
}

void handle_yxshowinfo() {
  send_message("INFO MAX_THREAD_NUM 1");
  send_message("INFO MAX_HASH_SIZE 26");
}

// A block that ran into the end of input ends the session as END does.
bool finish_block(GameSession& session, bool input_left) {
  if (!input_left) handle_end_of_input(session);
  return input_left;
}

// Runs one parsed line; returns false when the loop must end.
bool dispatch(GameSession& session, const std::string& line, const ParsedCommand& command) {
  switch (command.id) {
    case CommandId::ABOUT: send_plain(about_text()); return true;
    case CommandId::END: handle_end(session, true); return false;
    case CommandId::INFO: handle_info(session, command.argument); return true;
    case CommandId::EVAL:
    case CommandId::PARAMS:
    case CommandId::YXSWAP2STEP2: return true;
    case CommandId::WRAPPER: session.wrapper_mode = 1; return true;
    case CommandId::UNKNOWN: send_prefixed("UNKNOWN ", line); return true;
    case CommandId::YXRESULT: handle_yxresult(session); return true;
    case CommandId::YXHASHCLEAR: clear_hash_table(); return true;
    case CommandId::YXSHOWINFO: handle_yxshowinfo(); return true;
    case CommandId::YXSTOP: stop_flag.exchange(true); return true;
    case CommandId::YXSETDATABASE: return finish_block(session, handle_yxsetdatabase(session));
    case CommandId::YXQUERYDATABASEALL: return finish_block(session, query_database_all(session));
    case CommandId::START: handle_start(session, command.argument, true); return true;
    case CommandId::WSTART: handle_start(session, command.argument, false); return true;
    case CommandId::RECTSTART: handle_rectstart(session, command.argument, true); return true;
    case CommandId::WRECTSTART: handle_rectstart(session, command.argument, false); return true;
    case CommandId::RESTART: handle_restart(session); return true;
    case CommandId::PLAY: handle_play(session, command.argument); return true;
    case CommandId::TAKEBACK: handle_takeback(session, command.argument); return true;
    case CommandId::BEGIN: handle_begin(session); return true;
    case CommandId::TURN: handle_turn(session, command.argument); return true;
    case CommandId::BOARD: return finish_block(session, handle_board(session, false));
    case CommandId::YXBOARD: return finish_block(session, handle_board(session, true));
    case CommandId::YXNBEST: handle_yxnbest(session, command.argument); return true;
    case CommandId::YXBLOCK: return finish_block(session, handle_yxblock(session, true));
    case CommandId::YXBLOCKUNDO: return finish_block(session, handle_yxblock(session, false));
    case CommandId::YXBLOCKRESET: handle_yxblockreset(session); return true;
    case CommandId::YXSHOWFORBID: handle_yxshowforbid(session); return true;
    case CommandId::BENCH: handle_bench(session, bench_depth()); return true;
    case CommandId::SWAP2BOARD: return finish_block(session, handle_swap2board(session));
    default:
      send_plain("ERROR command not available in this build: " + line);
      return true;
  }
}

}  // namespace

bool starts_with_word(std::string_view line, std::string_view keyword) {
  if (!line.starts_with(keyword)) return false;
  return line.size() == keyword.size() || line[keyword.size()] == ' ';
}

ParsedCommand parse_command(std::string_view line) {
  for (const Keyword& keyword : KEYWORDS) {
    std::string_view text(keyword.text);
    if (starts_with_word(line, text)) return {keyword.id, trim_whitespace(line.substr(text.size()))};
  }
  return {CommandId::UNKNOWN, std::string()};
}

bool allowed_during_search(CommandId id) {
  return id == CommandId::END || id == CommandId::YXRESULT ||
         id == CommandId::YXQUERYDATABASEALL || id == CommandId::YXSTOP;
}

std::string about_text() { return about_line(ABOUT_VARIANT); }

std::string game_result_text(bool five_on_board, std::uint64_t stone_count,
                             std::uint64_t block_count, std::uint64_t cell_count) {
  // stone_count counts blocked cells too: the sum is odd exactly when the
  // number of real stones is odd, that is when black made the last move.
  if (five_on_board) return (stone_count + block_count) % 2 == 1 ? "RESULT BLACK" : "RESULT WHITE";
  return stone_count == cell_count ? "RESULT DRAW" : "RESULT NONE";
}

void run_command_loop(GameSession& session) {
  for (;;) {
    std::optional<std::string> input = next_command_line(session);
    if (!input) {
      handle_end_of_input(session);
      return;
    }
    std::string line = std::move(*input);
    upper_case_ascii(line);
    ParsedCommand command = parse_command(line);
    if (session.search_running.load() && !allowed_during_search(command.id)) {
      send_prefixed("MESSAGE ", ": BAD COMMAND " + line + " IN SEARCH MODE");
      continue;
    }
    // A search that has answered may still be finishing (its database
    // records); a command that touches the game board, the database or the
    // line count waits for it, so the two never overlap.
    if (!allowed_during_search(command.id)) wait_for_search_finished();
    if (sets_gui_mode(command.id)) session.board->gui_mode = 1;
    if (!dispatch(session, line, command)) return;
  }
}

}  // namespace varnix
