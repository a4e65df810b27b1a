// The board commands run through the command loop of an in-process session,
// their replies and the game board they leave compared with what a manager
// expects; forbidden points compared with the brute-force renju referee.
#include "engine/frontend/board_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/board/board.h"
#include "engine/board/build_params.h"
#include "engine/board/placement.h"
#include "engine/frontend/commands.h"
#include "engine/frontend/info_options.h"
#include "engine/frontend/session.h"
#include "engine/board/renju_oracle.h"
#include "engine/search/root_moves.h"
#include "platform/clock.h"
#include "support/engine_process.h"
#include "support/search_tables_fixture.h"

namespace varnix {
namespace {

namespace oracle = renju_oracle;

// Runs the command loop over the lines (input ends after them) and returns
// what it wrote; the session stays for inspection until destroyed.
std::string run_lines(GameSession& session, const std::string& lines) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  game_session_init(session, lines, fds[0]);
  ::testing::internal::CaptureStdout();
  run_command_loop(session);
  std::string output = ::testing::internal::GetCapturedStdout();
  // Close the descriptor only once the reader has seen the end of input, so
  // a later pipe never hands its number to this reader.
  for (;;) {
    std::lock_guard lock(session.input_queue->mutex);
    if (session.input_queue->closed) break;
  }
  ::close(fds[0]);
  return output;
}

std::uint32_t content(const GameSession& session, std::uint32_t x, std::uint32_t y) {
  return session.board->cell_contents[cell_index(x, y)];
}

std::uint64_t stone_total(const Board& board) {
  std::uint64_t n = 0;
  for (std::uint32_t x = 0; x < board.width; ++x)
    for (std::uint32_t y = 0; y < board.height; ++y) n += board.cell_contents[cell_index(x, y)] != 0;
  return n;
}

// Everything a later search reads from a game board, in a comparable form.
struct BoardDigest {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint32_t> contents, types;
  std::vector<std::int16_t> counts;
  std::vector<std::vector<LineThreat>> lists;
  std::array<std::uint32_t, CANDIDATE_WORDS> candidates{};
  std::uint64_t key = 0, stones = 0, blocks = 0;
  std::uint32_t restricted = 0;

  explicit BoardDigest(const Board& board) : width(board.width), height(board.height) {
    for (std::uint32_t x = 0; x < board.width; ++x) {
      for (std::uint32_t y = 0; y < board.height; ++y) {
        const std::uint32_t cell = cell_index(x, y);
        contents.push_back(board.cell_contents[cell]);
        types.push_back(board.cell_contents[cell] == 0 ? board.cell_types[cell] : 0);
      }
    }
    const PlyState& ply = *board.current_ply;
    for (const auto& side : ply.type_counts) counts.insert(counts.end(), side, side + CELL_TYPE_COUNT);
    for (const ThreatList& list : ply.threats) {
      std::vector<LineThreat> entries(list.entries.begin(), list.entries.begin() + list.count);
      std::sort(entries.begin(), entries.end());
      lists.push_back(entries);
    }
    candidates = ply.candidates;
    key = ply.key;
    stones = board.stone_count;
    blocks = board.block_count;
    restricted = board.restricted_colour;
  }
  bool operator==(const BoardDigest&) const = default;
};

// A move as the game board makes it, its bound colour's types brought up to date.
void play_on(Board& board, MoveCode move) {
  make_move(board, move);
  retype_bound_colour(board);
}

// A board made straight from the moves, the reference for rebuilt boards.
BoardDigest digest_of_moves(std::uint32_t width, std::uint32_t height, MoveCode bound,
                            const std::vector<MoveCode>& moves) {
  BoardPtr board = make_board(width, height);
  select_table_pair(*board, bound);
  for (MoveCode move : moves) play_on(*board, move);
  return BoardDigest(*board);
}

struct SessionCase {
  const char* name;
  const char* lines;
  const char* output;
  std::function<void(const GameSession&)> check;
};

TEST(BoardCommands, RepliesAndBoardsLeft) {
  const MoveCode X77 = make_move_code(7, 7, COLOUR_X), O77 = make_move_code(7, 7, COLOUR_O);
  const MoveCode X88 = make_move_code(8, 8, COLOUR_X), B33 = make_move_code(3, 3, CELL_BLOCKED);
  const SessionCase cases[] = {
      {"START makes an empty square board", "PLAY 3,3\nSTART 15", "OK\n",
       [](const GameSession& s) {
         EXPECT_EQ(s.board->width, 15u);
         EXPECT_EQ(s.board->height, 15u);
         EXPECT_EQ(s.board_width, 15u);
         EXPECT_EQ(s.board_height, 15u);
         EXPECT_EQ(stone_total(*s.board), 0u);
         EXPECT_EQ(s.board->side_to_move, 1);
       }},
      {"WSTART answers nothing", "WSTART 15", "", [](const GameSession& s) { EXPECT_EQ(s.board->width, 15u); }},
      {"sizes out of range keep the board", "START 15\nPLAY 1,1\nSTART 4\nSTART 21\nSTART\nSTART 10,15\nWSTART 4",
       "OK\nERROR size of the board\nERROR size of the board\nERROR size of the board\n"
       "ERROR size of the board\nERROR size of the board\n",
       [](const GameSession& s) {
         EXPECT_EQ(s.board->width, 15u);
         EXPECT_EQ(content(s, 1, 1), COLOUR_X);
       }},
      {"gui START takes height then width", "YXBLOCKRESET\nSTART 10,15\nPLAY 14,9\nPLAY 9,14", "OK\nERROR bad coordinates\n",
       [](const GameSession& s) {
         EXPECT_EQ(s.board->width, 15u);
         EXPECT_EQ(s.board->height, 10u);
         EXPECT_EQ(s.board->gui_mode, 1);
         EXPECT_EQ(content(s, 14, 9), COLOUR_X);
       }},
      {"gui START also splits at blanks", "YXBLOCKRESET\nSTART 12 8\nSTART 5,21\nSTART 5,6,7", "OK\n"
       "ERROR size of the board\nERROR size of the board\n",
       [](const GameSession& s) {
         EXPECT_EQ(s.board_width, 8u);
         EXPECT_EQ(s.board_height, 12u);
       }},
      {"RECTSTART takes width then height", "RECTSTART 10,15\nPLAY 9,14\nRECTSTART 10\nRECTSTART 4,15\nRECTSTART 5,6,7",
       "OK\nERROR size of the board\nERROR size of the board\nERROR size of the board\n",
       [](const GameSession& s) {
         EXPECT_EQ(s.board->width, 10u);
         EXPECT_EQ(s.board->height, 15u);
         EXPECT_EQ(s.board->gui_mode, 0);
         EXPECT_EQ(content(s, 9, 14), COLOUR_X);
       }},
      {"WRECTSTART is RECTSTART without the OK", "WRECTSTART 15,20\nPLAY 14,19\nWRECTSTART 4,15\nWRECTSTART 15",
       "ERROR size of the board\nERROR size of the board\n",
       [](const GameSession& s) {
         EXPECT_EQ(s.board->width, 15u);
         EXPECT_EQ(s.board->height, 20u);
         EXPECT_EQ(s.board_width, 15u);
         EXPECT_EQ(s.board_height, 20u);
         EXPECT_EQ(s.board->gui_mode, 0);
         EXPECT_EQ(content(s, 14, 19), COLOUR_X);
       }},
      {"RECTSTART keeps gui notation", "YXBLOCKRESET\nRECTSTART 6,7", "OK\n",
       [](const GameSession& s) { EXPECT_EQ(s.board->gui_mode, 1); }},
      {"RESTART empties the board and keeps size and notation",
       "YXBOARD\n7,7,2\n8,8,1\nDONE\nRECTSTART 9,11\nYXBOARD\n1,1,2\n2,2,1\nDONE\nRESTART", "OK\nOK\n",
       [](const GameSession& s) {
         EXPECT_EQ(s.board->width, 9u);
         EXPECT_EQ(s.board->height, 11u);
         EXPECT_EQ(stone_total(*s.board), 0u);
         EXPECT_EQ(s.board->stone_count, 0u);
         EXPECT_EQ(s.board->gui_mode, 1);
         EXPECT_EQ(s.board->restricted_colour, COLOUR_X);
         EXPECT_EQ(s.board->side_to_move, 1);
       }},
      {"PLAY refuses occupied and outside cells", "PLAY 7,7\nPLAY 7,7\nPLAY 25,3\nPLAY 7\nPLAY 1,2,3\nPLAY -1,3\nPLAY 19,19",
       "ERROR my move [7,7]\nERROR bad coordinates\nERROR bad coordinates\nERROR bad coordinates\n"
       "ERROR bad coordinates\n",
       [](const GameSession& s) {
         EXPECT_EQ(s.board->stone_count, 2u);
         EXPECT_EQ(content(s, 19, 19), COLOUR_X);
       }},
      {"TAKEBACK of the last stone keeps the side to move", "PLAY 7,7\nTAKEBACK 7,7", "OK\n",
       [](const GameSession& s) {
         EXPECT_EQ(content(s, 7, 7), 0u);
         EXPECT_EQ(s.board->stone_count, 0u);
         EXPECT_EQ(s.board->side_to_move, 0);  // as PLAY left it
       }},
      {"TAKEBACK of an opponent stone", "YXBOARD\n8,8,1\n7,7,2\nDONE\nTAKEBACK 7,7", "OK\n",
       [X88](const GameSession& s) {
         EXPECT_EQ(BoardDigest(*s.board), digest_of_moves(20, 20, COLOUR_X, {X88}));
         EXPECT_EQ(s.board->side_to_move, 1);
       }},
      {"TAKEBACK refuses empty cells, outside cells and stones below the last",
       "TAKEBACK 7,7\nPLAY 7,7\nPLAY 8,8\nTAKEBACK 7,7\nTAKEBACK 20,1\nTAKEBACK 1",
       "ERROR takeback move [7,7] = 0\nERROR takeback move [7,7] = 1024\nERROR bad coordinates\n"
       "ERROR bad coordinates\n",
       [X77, X88](const GameSession& s) {
         EXPECT_EQ(BoardDigest(*s.board), digest_of_moves(20, 20, COLOUR_X, {X77, X88}));
       }},
      {"TAKEBACK of a blocked cell rebuilds the board without it",
       "YXBOARD\n7,7,1\n3,3,3\nDONE\nTAKEBACK 3,3\nPLAY 8,8", "OK\n",
       [X77, X88](const GameSession& s) {
         BoardPtr reference = make_board(20, 20);
         play_on(*reference, X77);
         mark_block_area(*reference);
         play_on(*reference, X88);
         EXPECT_EQ(BoardDigest(*s.board), BoardDigest(*reference));
         EXPECT_EQ(s.board->block_count, 0u);
       }},
      {"a board block binds the colour of its first stone",
       "YXBOARD\n7,7,2\n8,8,1\nDONE", "",
       [O77, X88](const GameSession& s) {
         BoardPtr reference = make_board(20, 20);
         select_table_pair(*reference, COLOUR_O);
         play_on(*reference, O77);
         play_on(*reference, X88);
         mark_block_area(*reference);
         EXPECT_EQ(BoardDigest(*s.board), BoardDigest(*reference));
         EXPECT_EQ(s.board->restricted_colour, COLOUR_O);
         EXPECT_EQ(s.board->side_to_move, 1);
         EXPECT_EQ(s.board->setup_stones, 0u);
         EXPECT_EQ(s.board->gui_mode, 1);
       }},
      {"blocked cells before the first stone follow its binding", "YXBOARD\n3,3,3\n5,5,3\n7,7,2\n6,8,1\nDONE", "",
       [O77](const GameSession& s) {
         BoardPtr reference = make_board(20, 20);
         select_table_pair(*reference, COLOUR_O);
         for (MoveCode move : {make_move_code(3, 3, CELL_BLOCKED), make_move_code(5, 5, CELL_BLOCKED), O77,
                               make_move_code(6, 8, COLOUR_X)})
           play_on(*reference, move);
         mark_block_area(*reference);
         EXPECT_EQ(BoardDigest(*s.board), BoardDigest(*reference));
         EXPECT_EQ(s.board->setup_stones, 0u);
       }},
      {"a block of blocked cells only binds X and counts them as set up",
       "YXBOARD\n3,3,3\nDONE", "",
       [B33](const GameSession& s) {
         EXPECT_EQ(BoardDigest(*s.board), digest_of_moves(20, 20, COLOUR_X, {B33}));
         EXPECT_EQ(s.board->setup_stones, 1u);
         EXPECT_EQ(s.board->side_to_move, 1);
       }},
      {"a board block is as large as the last START", "START 15\nYXBOARD\n14,14,1\n15,1,2\nDONE",
       "OK\nERROR opponent's move [15,1]\n",
       [](const GameSession& s) {
         EXPECT_EQ(s.board->width, 15u);
         EXPECT_EQ(content(s, 14, 14), COLOUR_X);
       }},
      {"refused stones leave the block going on",
       "YXBOARD\n7,7,1\n7,7,2\n25,3,1\n7,7,3\n-1,99999999999,3\n6,6,2\nDONE",
       "ERROR opponent's move [7,7]\nERROR my move [25,3]\nERROR blocking move [7,7]\n"
       "ERROR blocking move [-1,99999999999]\n",
       [X77](const GameSession& s) {
         BoardPtr reference = make_board(20, 20);
         play_on(*reference, X77);
         play_on(*reference, make_move_code(6, 6, COLOUR_O));
         mark_block_area(*reference);
         EXPECT_EQ(BoardDigest(*s.board), BoardDigest(*reference));
         EXPECT_EQ(s.board->side_to_move, 1);
       }},
      {"an unknown owner ends the block; its lines become commands",
       "YXBOARD\n7,7,2\n7,8,4\n8,8,1\nDONE", "UNKNOWN 8,8,1\nUNKNOWN DONE\n",
       [](const GameSession& s) {
         EXPECT_EQ(s.board->stone_count, 1u);
         EXPECT_EQ(s.board->restricted_colour, COLOUR_O);
         EXPECT_EQ(s.board->side_to_move, 1);  // as the O stone left it
         EXPECT_EQ(s.board->setup_stones, 0u);
       }},
      {"a bad block line ends the block with a reply", "YXBOARD\n7,7,1\n8,8\n9,9,2\nDONE",
       "ERROR x,y,who or DONE expected after BOARD\nUNKNOWN 9,9,2\nUNKNOWN DONE\n",
       [](const GameSession& s) {
         EXPECT_EQ(s.board->stone_count, 1u);
         EXPECT_EQ(s.board->setup_stones, 1u);
         EXPECT_EQ(s.board->side_to_move, 0);  // as the X stone left it
       }},
      {"any line holding DONE ends a block", "YXBOARD\n7,7,1\n8,8,2,DONE\n9,9,2", "UNKNOWN 9,9,2\n",
       [](const GameSession& s) {
         EXPECT_EQ(s.board->stone_count, 1u);
         EXPECT_EQ(s.board->side_to_move, 1);
       }},
      {"a block cut off by the end of input keeps its stones and ends the session",
       "WRAPPER\nYXBOARD\n7,7,2\n8,8,1", "MESSAGE END\n",
       [](const GameSession& s) {
         EXPECT_EQ(s.board->stone_count, 2u);
         EXPECT_EQ(s.board->restricted_colour, COLOUR_O);
       }},
      {"a repeated block cell is removed with every copy", "YXBLOCK\n5,5\n5,5\n2,3\nDONE\nYXBLOCKUNDO\n5,5\n9,9\nDONE", "",
       [](const GameSession& s) { EXPECT_EQ(s.block_list, (std::vector<std::uint32_t>{2 << 5 | 3})); }},
      {"block cells beyond 31 are skipped, others kept unchecked", "YXBLOCK\n1,2\n40,1\n1,-1\n25,31\nDONE", "",
       [](const GameSession& s) {
         EXPECT_EQ(s.block_list, (std::vector<std::uint32_t>{1 << 5 | 2, 25 << 5 | 31}));
       }},
      {"a bad block-list line stops the reading", "YXBLOCK\n1,2\n3\n4,4\nDONE\nYXBLOCKUNDO\n1,2,3\nDONE",
       "ERROR x,y or DONE expected after YXBLOCK\nUNKNOWN 4,4\nUNKNOWN DONE\n"
       "ERROR x,y or DONE expected after YXBLOCK\nUNKNOWN DONE\n",
       [](const GameSession& s) { EXPECT_EQ(s.block_list, (std::vector<std::uint32_t>{1 << 5 | 2})); }},
      {"the block list outlives board commands until reset",
       "YXBLOCK\n1,2\nDONE\nSTART 15\nRESTART\nYXBOARD\nDONE\nYXBLOCK\n3,4\nDONE", "OK\nOK\n",
       [](const GameSession& s) {
         EXPECT_EQ(s.block_list, (std::vector<std::uint32_t>{1 << 5 | 2, 3 << 5 | 4}));
       }},
      {"YXBLOCKRESET empties the list", "YXBLOCK\n1,2\nDONE\nYXBLOCKRESET", "",
       [](const GameSession& s) { EXPECT_TRUE(s.block_list.empty()); }},
      {"a block-list block cut off by the end of input ends the session", "WRAPPER\nYXBLOCK\n1,1", "MESSAGE END\n",
       [](const GameSession& s) { EXPECT_EQ(s.block_list, (std::vector<std::uint32_t>{1 << 5 | 1})); }},
      {"YXSHOWFORBID on a board without forbidden points", "YXSHOWFORBID\nPLAY 7,7\nYXSHOWFORBID",
       "FORBID .\nFORBID .\n", [](const GameSession& s) { EXPECT_EQ(s.board->gui_mode, 1); }},
  };
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.name);
    GameSession session;
    EXPECT_EQ(run_lines(session, c.lines), c.output);
    c.check(session);
    game_session_destroy(session);
  }
}

// After END a block that is still reading must not wait for a line that the
// stopped reader will never deliver.
TEST(BoardCommands, BlockThatSwallowsEndDoesNotWait) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string input = "WRAPPER\nYXBOARD\n7,7,1\nEND\n";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  GameSession session;
  game_session_init(session, "", fds[0]);
  ::testing::internal::CaptureStdout();
  run_command_loop(session);
  // END is no block line: it ends the block with the usual reply.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "ERROR x,y,who or DONE expected after BOARD\nMESSAGE END\n");
  EXPECT_EQ(session.board->stone_count, 1u);
  game_session_destroy(session);
  ::close(fds[1]);  // the reader stopped after END and no longer reads
  ::close(fds[0]);
}

#if VARNIX_BUILD_RULE == 4

// The FORBID reply the referee expects for the bound colour.
std::string referee_forbid_line(oracle::Position p, int own) {
  std::string line = "FORBID ";
  for (int x = 0; x < p.width; ++x) {
    for (int y = 0; y < p.height; ++y) {
      if (p.at(x, y) != oracle::EMPTY || !oracle::is_forbidden(p, x, y, own)) continue;
      char digits[24];
      std::snprintf(digits, sizeof digits, "%02d%02d", x, y);
      line += digits;
    }
  }
  return line + ".";
}

struct Stone {
  int x, y, who;  // who as in a board block: 1 X, 2 O, 3 blocked
};

std::string board_block(const std::vector<Stone>& stones) {
  std::string text = "YXBOARD\n";
  for (const Stone& s : stones) text += std::to_string(s.x) + "," + std::to_string(s.y) + "," + std::to_string(s.who) + "\n";
  return text + "DONE\n";
}

TEST(ForbiddenPointReply, KnownShapes) {
  struct Case {
    const char* name;
    std::vector<Stone> stones;
    const char* reply;
  };
  const Case cases[] = {
      // Two open twos crossing at 7,7.
      {"double three", {{5, 7, 1}, {6, 7, 1}, {7, 5, 1}, {7, 6, 1}, {0, 0, 2}}, "FORBID 0707."},
      // Two split fours crossing at 7,7.
      {"double four", {{4, 7, 1}, {5, 7, 1}, {6, 7, 1}, {7, 4, 1}, {7, 5, 1}, {7, 6, 1},
                       {3, 7, 2}, {7, 3, 2}, {0, 0, 2}}, "FORBID 0707."},
      // Five in a row with a gap filled at 9,7 gives six.
      {"overline", {{5, 7, 1}, {6, 7, 1}, {7, 7, 1}, {8, 7, 1}, {10, 7, 1}, {0, 0, 2}, {0, 2, 2}}, "FORBID 0907."},
      // At 7,7 the vertical three can become a straight four only through
      // 7,4 (7,9 is O's), and 7,4 is a double-three point itself: the three
      // is not real, so 7,7 is legal and only 7,4 is forbidden.
      {"false three makes the point legal",
       {{5, 7, 1}, {6, 7, 1}, {7, 5, 1}, {7, 6, 1}, {8, 4, 1}, {9, 4, 1}, {8, 3, 1}, {9, 2, 1},
        {7, 9, 2}, {0, 0, 2}}, "FORBID 0704."},
      {"O bound sees its own points", {{5, 7, 2}, {6, 7, 2}, {7, 5, 2}, {7, 6, 2}, {0, 0, 1}}, "FORBID 0707."},
      {"X free when O is bound", {{0, 0, 2}, {5, 7, 1}, {6, 7, 1}, {7, 5, 1}, {7, 6, 1}}, "FORBID ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oracle::Position p;
    p.width = p.height = 15;
    for (const Stone& s : c.stones) p.set(s.x, s.y, s.who);
    const int own = c.stones.front().who;
    EXPECT_EQ(referee_forbid_line(p, own), c.reply);  // the shape is what its name says
    GameSession session;
    EXPECT_EQ(run_lines(session, "START 15\n" + board_block(c.stones) + "YXSHOWFORBID"), std::string("OK\n") + c.reply + "\n");
    game_session_destroy(session);
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int RANDOM_GAMES = 40;
#else
constexpr int RANDOM_GAMES = 200;
#endif

// Random games set up by board blocks, then played on and taken back with
// PLAY and TAKEBACK; every FORBID reply is checked against the referee.
TEST(ForbiddenPointReply, AgreesWithTheRefereeAlongRandomGames) {
  std::mt19937 rng(1214);
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int game = 0; game < RANDOM_GAMES; ++game) {
    oracle::Position p;
    p.width = p.height = uniform(0, 1) ? 15 : 20;
    const int area = uniform(7, 11);
    const int left = uniform(0, p.width - area), top = uniform(0, p.height - area);
    const int first = uniform(1, 2);  // the bound colour
    std::vector<Stone> stones;
    for (int i = 0, tries = 0; i < uniform(10, 40) && tries < 400; ++tries) {
      const int x = left + uniform(0, area - 1), y = top + uniform(0, area - 1);
      const int who = uniform(0, 30) == 0 ? 3 : (i % 2 == 0 ? first : 3 - first);
      if (p.at(x, y) != oracle::EMPTY) continue;
      p.set(x, y, who);
      bool five = false;
      for (int d = 0; d < 4; ++d) five |= who != 3 && oracle::run_length(p, x, y, d, who) >= 5;
      if (five) {
        p.set(x, y, oracle::EMPTY);
        continue;
      }
      stones.push_back({x, y, who});
      if (who != 3) ++i;
    }
    std::string lines = "START " + std::to_string(p.width) + "\n" + board_block(stones) + "YXSHOWFORBID\n";
    std::string expected = "OK\n" + referee_forbid_line(p, first) + "\n";
    // X stones played on and taken back again, last first.
    std::vector<std::pair<int, int>> played;
    for (int tries = 0; played.size() < 8 && tries < 80; ++tries) {
      const int x = left + uniform(0, area - 1), y = top + uniform(0, area - 1);
      if (p.at(x, y) != oracle::EMPTY) continue;
      if (first == oracle::STONE_X && oracle::is_forbidden(p, x, y, first)) continue;
      p.set(x, y, oracle::STONE_X);
      if (oracle::makes_five(p, x, y, oracle::STONE_X)) {
        p.set(x, y, oracle::EMPTY);
        continue;
      }
      played.emplace_back(x, y);
      lines += "PLAY " + std::to_string(x) + "," + std::to_string(y) + "\nYXSHOWFORBID\n";
      expected += referee_forbid_line(p, first) + "\n";
    }
    while (!played.empty()) {
      const auto [x, y] = played.back();
      played.pop_back();
      p.set(x, y, oracle::EMPTY);
      lines += "TAKEBACK " + std::to_string(x) + "," + std::to_string(y) + "\nYXSHOWFORBID\n";
      expected += "OK\n" + referee_forbid_line(p, first) + "\n";
    }
    GameSession session;
    EXPECT_EQ(run_lines(session, lines), expected) << "game " << game << "\n" << lines;
    game_session_destroy(session);
  }
}

#else

TEST(ForbiddenPointReply, FreestyleHasNone) {
  GameSession session;
  EXPECT_EQ(run_lines(session, "YXBOARD\n5,7,1\n6,7,1\n7,5,1\n7,6,1\n0,0,2\nDONE\nYXSHOWFORBID\n"
                               "YXBOARD\n5,7,1\n6,7,1\n7,7,1\n8,7,1\n10,7,1\nDONE\nYXSHOWFORBID"),
            "FORBID .\nFORBID .\n");
  game_session_destroy(session);
}

#endif

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

TEST(ThinkingLimits, FollowTheSessionsInfoValues) {
  struct Case {
    std::int32_t time_left, timeout_turn, increment;
    std::uint32_t timeout_match;
    std::int32_t max_depth;
    std::uint64_t max_node;
    SearchLimits expected;
  };
  auto limits = [](std::int32_t time_left, std::int32_t increment, std::int32_t depth, std::int32_t turn_time,
                   std::int32_t overhead, std::uint64_t nodes) {
    SearchLimits l;
    l.time_left = time_left;
    l.increment = increment;
    l.depth = depth;
    l.turn_time = turn_time;
    l.overhead = overhead;
    l.node_limit = nodes;
    return l;
  };
  const Case cases[] = {
      // No match clock: the depth limit ends the search.
      {0, 0, 0, 0, 28, 0, limits(0, 0, 28, 0, 0, 0)},
      // A match clock run out: the smallest budget, never the depth limit
      // alone (it still ends the search sooner when reached first).
      {10, 5000, 0, 60000, 12, 0, limits(0, 0, 12, 4990, 58, 0)},
      // A turn limit in a match without a time limit: the turn limit ends it.
      {0, 5000, 0, 0, 12, 0, limits(INT32_MAX, 0, 12, 4990, 0, 0)},
      {10, 1000, 0, 0, 28, 0, limits(INT32_MAX, 0, 28, 990, 0, 0)},
      {0, 10, 0, 0, 28, 0, limits(0, 0, 28, 0, 0, 0)},
      {11, 10, 0, 0, 12, 0, limits(1, 0, 12, 0, 0, 0)},
      {180000, 5000, 300, 180000, 28, 1000000, limits(179990, 300, 28, 4990, 175, 1000000)},
      // Extreme values neither wrap nor go negative.
      {INT32_MIN, INT32_MIN, -5, UINT32_MAX, 3, UINT64_MAX, limits(0, -5, 3, 0, 4194303, UINT64_MAX)},
      {INT32_MAX, INT32_MAX, 0, 1023, 28, 0, limits(INT32_MAX - 10, 0, 28, INT32_MAX - 10, 0, 0)},
  };
  for (const Case& c : cases) {
    GameSession session;
    session.board = make_board(15, 20);
    session.block_list = {5 << 5 | 6, 40};
    session.time_left = c.time_left;
    session.time_left_given = 1;
    session.max_depth_given = 1;  // the manager sent MAX_DEPTH: it bounds every search
    session.command_arrival = 123456789;
    session.timeout_turn = c.timeout_turn;
    session.time_increment = c.increment;
    session.timeout_match = c.timeout_match;
    session.max_depth = c.max_depth;
    session.max_node = c.max_node;
    const SearchLimits l = thinking_limits(session);
    const SearchLimits& e = c.expected;
    SCOPED_TRACE("time_left " + std::to_string(c.time_left) + " turn " + std::to_string(c.timeout_turn));
    EXPECT_EQ(l.time_left, e.time_left);
    EXPECT_EQ(l.increment, e.increment);
    EXPECT_EQ(l.depth, e.depth);
    EXPECT_EQ(l.turn_time, e.turn_time);
    EXPECT_EQ(l.overhead, e.overhead);
    EXPECT_EQ(l.node_limit, e.node_limit);
    EXPECT_EQ(l.cells, 300);
    EXPECT_EQ(l.excluded_cells, session.block_list);
    EXPECT_TRUE(l.search_moves.empty());
    EXPECT_EQ(l.moves_to_go, 0);
    EXPECT_EQ(l.move_time, 0);
    EXPECT_EQ(l.infinite, 0);
    // The clock runs from the command's arrival.
    EXPECT_EQ(l.start_time, 123456789);
    // Only a request without any time limit is left to its depth.
    const bool no_time_limit = c.timeout_turn <= 10 && c.timeout_match == 0;
    EXPECT_EQ(l.timed, no_time_limit ? 0 : 1);
  }
}

// A new game starts with its match clock whole: the TIME_LEFT that ended the
// last game (a few ms) must not give every move of the next a 1 ms budget.
TEST(ThinkingLimits, ANewGameForgetsTheLastGamesTimeLeft) {
  const std::vector<std::string> new_games = {"START 15", "WSTART 15", "RECTSTART 15,15", "RESTART"};
  for (const std::string& new_game : new_games) {
    SCOPED_TRACE(new_game);
    GameSession session;
    session.board = make_board(15, 15);
    handle_info(session, "TIMEOUT_TURN 1000");
    handle_info(session, "TIMEOUT_MATCH 60000");
    handle_info(session, "TIME_LEFT 5");
    EXPECT_EQ(thinking_limits(session).time_left, 0);
    ::testing::internal::CaptureStdout();
    const std::size_t blank = new_game.find(' ');
    const std::string argument = blank == std::string::npos ? "" : new_game.substr(blank + 1);
    if (new_game.starts_with("START")) handle_start(session, argument, true);
    if (new_game.starts_with("WSTART")) handle_start(session, argument, false);
    if (new_game.starts_with("RECTSTART")) handle_rectstart(session, argument, true);
    if (new_game == "RESTART") handle_restart(session);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(thinking_limits(session).time_left, 59990);
    handle_info(session, "TIME_LEFT 30000");
    EXPECT_EQ(thinking_limits(session).time_left, 29990);
  }
}

using ThinkingClock = testing::SearchTablesTest;

// A BOARD search counts its time from the BOARD line: the board set-up and
// any wait for the block's lines are part of the turn.
TEST_F(ThinkingClock, BoardSearchRunsFromTheBoardLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  GameSession session;
  // The block's first lines are queued at once; DONE comes later on input.
  game_session_init(session, "START 15\nBOARD\n7,7,2", fds[0]);
  search_limits = SearchLimits{};
  std::int64_t before_done = 0;
  std::thread manager([&session, &before_done, fds] {
    // Once the loop has taken every line so far, the block waits for DONE.
    for (bool taken = false; !taken; std::this_thread::yield()) {
      std::lock_guard lock(session.input_queue->mutex);
      taken = session.input_queue->lines.empty();
    }
    before_done = platform::monotonic_millis();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::write(fds[1], "DONE\n", 5), 5);
    ::close(fds[1]);
  });
  ::testing::internal::CaptureStdout();
  run_command_loop(session);  // the end of input ends the search and the loop
  const std::string output = ::testing::internal::GetCapturedStdout();
  manager.join();
  EXPECT_EQ(output.substr(0, 3), "OK\n");
  EXPECT_EQ(search_limits.start_time, session.command_arrival);
  EXPECT_LE(search_limits.start_time, before_done);
  for (;;) {
    std::lock_guard lock(session.input_queue->mutex);
    if (session.input_queue->closed) break;
  }
  ::close(fds[0]);
  game_session_destroy(session);
}

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

// One step of a protocol exchange: a line sent and the replies it must get,
// search reports (MESSAGE lines) aside. "<move>" stands for a move reply on
// an empty cell of the board; "<move:a,b|c,d>" for one of the cells named.
struct Step {
  std::string line;
  std::vector<std::string> replies;
};

struct ProtocolCase {
  const char* name;
  std::vector<Step> steps;
};

// Runs the steps against the engine program, with a shallow search so that
// every move comes at once; returns the faults found.
std::vector<std::string> run_protocol_case(const ProtocolCase& c) {
  std::vector<std::string> faults;
  testing::ChildProcess engine(VARNIX_ENGINE_PATH);
  engine.write_line("INFO MAX_DEPTH 2");
  int width = 20, height = 20;
  std::vector<std::pair<int, int>> occupied;
  auto note_stone = [&occupied](const std::string& text) {
    int x = 0, y = 0;
    if (std::sscanf(text.c_str(), "%d,%d", &x, &y) == 2) occupied.emplace_back(x, y);
  };
  std::string last_move;
  for (const Step& given : c.steps) {
    // "<last>" in a line stands for the engine's last move.
    Step step = given;
    if (const std::size_t at = step.line.find("<last>"); at != std::string::npos) {
      step.line.replace(at, 6, last_move);
      occupied.erase(std::remove(occupied.begin(), occupied.end(), occupied.back()), occupied.end());
    }
    engine.write_line(step.line);
    if (step.line.rfind("START ", 0) == 0) width = height = std::stoi(step.line.substr(6));
    // Cells the move must avoid: the opponent's, those of block lines.
    if (step.line.rfind("TURN ", 0) == 0) note_stone(step.line.substr(5));
    if (!step.line.empty() && std::isdigit(static_cast<unsigned char>(step.line[0]))) note_stone(step.line);
    for (const std::string& expected : step.replies) {
      std::optional<std::string> reply;
      do reply = engine.read_line(std::chrono::seconds(30));
      while (reply && reply->rfind("MESSAGE ", 0) == 0);
      if (!reply) {
        faults.push_back("no reply to " + step.line + ", expected " + expected);
        return faults;
      }
      if (expected.rfind("<move", 0) != 0) {
        if (*reply != expected) faults.push_back(step.line + ": got " + *reply + ", expected " + expected);
        continue;
      }
      int x = -1, y = -1;
      const bool parsed = std::sscanf(reply->c_str(), "%d,%d", &x, &y) == 2 && *reply == std::to_string(x) + "," + std::to_string(y);
      const bool empty = std::find(occupied.begin(), occupied.end(), std::make_pair(x, y)) == occupied.end();
      const std::string choices = expected.size() > 6 ? expected.substr(6, expected.size() - 7) : "";
      const bool named = choices.empty() || ("|" + choices + "|").find("|" + *reply + "|") != std::string::npos;
      if (!parsed || x >= width || y >= height || !empty || !named)
        faults.push_back(step.line + ": move " + *reply + " where " + expected + " was expected");
      occupied.emplace_back(x, y);
      last_move = *reply;
    }
  }
  engine.close_input();
  for (const std::string& line : engine.read_available(std::chrono::milliseconds(300)))
    if (line.rfind("MESSAGE ", 0) != 0) faults.push_back("unexpected " + line);
  if (engine.wait_exit() != std::optional<int>(0)) faults.push_back("no clean exit");
  return faults;
}

TEST(BoardCommandsProtocol, ThinkingCommandsAlwaysAnswerWithAMove) {
  const ProtocolCase cases[] = {
      {"TURN on an occupied cell still moves",
       {{"START 15", {"OK"}}, {"TURN 7,7", {"<move>"}}, {"TURN 7,7", {"ERROR opponent's move [7,7]", "<move>"}}}},
      {"TURN outside the board still moves", {{"TURN 25,3", {"ERROR bad coordinates", "<move>"}}}},
      {"TURN without two numbers still moves", {{"TURN 7", {"ERROR bad coordinates", "<move>"}}}},
      {"BEGIN on an empty board takes the centre", {{"START 15", {"OK"}}, {"BEGIN", {"<move:7,7>"}}}},
      {"BEGIN keeps the stones on the board",
       {{"YXBOARD", {}}, {"10,10,1", {}}, {"9,9,2", {}}, {"DONE", {}}, {"BEGIN", {"<move>"}}}},
      {"BOARD searches the position it was given",
       {{"START 15", {"OK"}}, {"BOARD", {}}, {"3,7,1", {}}, {"4,7,1", {}}, {"5,7,1", {}}, {"6,7,1", {}},
        {"3,8,2", {}}, {"4,8,2", {}}, {"5,8,2", {}}, {"DONE", {"<move:2,7|7,7>"}}}},
      {"BOARD with an error line still moves",
       {{"BOARD", {}}, {"7,7,1", {}}, {"8", {"ERROR x,y,who or DONE expected after BOARD", "<move>"}},
        {"DONE", {"UNKNOWN DONE"}}}},
      {"BOARD with an unknown owner still moves",
       {{"BOARD", {}}, {"7,7,2", {}}, {"8,8,5", {"<move>"}}, {"DONE", {"UNKNOWN DONE"}}}},
      {"BOARD avoids the block list",
       {{"START 15", {"OK"}}, {"YXBLOCK", {}}, {"7,7", {}}, {"DONE", {}}, {"BOARD", {}}, {"7,6,2", {}},
        {"DONE", {"<move>"}}}},
      {"YXNBEST 0 is refused and the engine still moves",
       {{"YXNBEST 0", {"ERROR bad PV count", "<move>"}}, {"YXNBEST 2", {"<move>"}}, {"YXNBEST 1,2", {"ERROR bad PV count", "<move>"}}}},
  };
  for (const ProtocolCase& c : cases) {
    for (const std::string& fault : run_protocol_case(c)) ADD_FAILURE() << c.name << ": " << fault;
  }
}

// A move request is answered while the engine has a legal cell, also when
// the block list leaves no candidate cell: the free cell nearest the centre.
TEST(BoardCommandsProtocol, BlockedCandidatesStillGetTheNearestFreeCell) {
  // Every candidate cell of a lone stone at 7,7 (the 5 x 5 square and the
  // lines three cells out) is on the block list.
  std::vector<Step> fenced = {{"START 15", {"OK"}}, {"YXBLOCK", {}}};
  for (int x = 4; x <= 10; ++x)
    for (int y = 4; y <= 10; ++y) {
      const int dx = std::abs(x - 7), dy = std::abs(y - 7);
      const bool square = dx <= 2 && dy <= 2, line = (dx == 3 || dy == 3) && (dx == 0 || dy == 0 || dx == dy);
      if ((square || line) && !(dx == 0 && dy == 0)) fenced.push_back({std::to_string(x) + "," + std::to_string(y), {}});
    }
  fenced.push_back({"DONE", {}});
  fenced.push_back({"BOARD", {}});
  fenced.push_back({"7,7,2", {}});
  fenced.push_back({"DONE", {"<move:4,6>"}});
  const ProtocolCase cases[] = {
      {"BEGIN with the centre blocked takes the cell beside it",
       {{"START 15", {"OK"}}, {"YXBLOCK", {}}, {"7,7", {}}, {"DONE", {}}, {"BEGIN", {"<move:6,7>"}}}},
      {"BOARD with a lone stone fenced by the block list", fenced},
  };
  for (const ProtocolCase& c : cases) {
    for (const std::string& fault : run_protocol_case(c)) ADD_FAILURE() << c.name << ": " << fault;
  }
}

#if VARNIX_BUILD_RULE == 4

// The colour bound by the rule is black's: the first stone's, whichever
// command places it. Each move of the engine is taken back again, so that
// only the manager's stones shape the forbidden points shown.
TEST(BoardCommandsProtocol, RuleBindsTheColourThatOpens) {
  const ProtocolCase cases[] = {
      {"the opponent opens with TURN: its double three is forbidden",
       {{"START 15", {"OK"}}, {"TURN 5,7", {"<move>"}}, {"TAKEBACK <last>", {"OK"}}, {"TURN 6,7", {"<move>"}},
        {"TAKEBACK <last>", {"OK"}}, {"TURN 7,5", {"<move>"}}, {"TAKEBACK <last>", {"OK"}},
        {"TURN 7,6", {"<move>"}}, {"TAKEBACK <last>", {"OK"}}, {"YXSHOWFORBID", {"FORBID 0707."}}}},
      {"the engine opens with PLAY: the opponent's double three is free",
       {{"START 15", {"OK"}}, {"PLAY 0,0", {}}, {"TURN 5,7", {"<move>"}}, {"TAKEBACK <last>", {"OK"}},
        {"TURN 6,7", {"<move>"}}, {"TAKEBACK <last>", {"OK"}}, {"TURN 7,5", {"<move>"}}, {"TAKEBACK <last>", {"OK"}},
        {"TURN 7,6", {"<move>"}}, {"TAKEBACK <last>", {"OK"}}, {"YXSHOWFORBID", {"FORBID ."}}}},
      {"BEGIN binds the engine's colour under stones already set",
       {{"YXBOARD", {}}, {"0,0,2", {}}, {"5,7,1", {}}, {"6,7,1", {}}, {"7,5,1", {}}, {"7,6,1", {}}, {"DONE", {}},
        {"YXSHOWFORBID", {"FORBID ."}}, {"BEGIN", {"<move>"}}, {"TAKEBACK <last>", {"OK"}},
        {"YXSHOWFORBID", {"FORBID 0707."}}}},
  };
  for (const ProtocolCase& c : cases) {
    for (const std::string& fault : run_protocol_case(c)) ADD_FAILURE() << c.name << ": " << fault;
  }
}

#endif

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

// A scripted exchange with an engine: each line and the number of replies
// (search reports aside) it must get. The last move request's answer is
// kept: its report line and its move.
struct ScriptLine {
  std::string line;
  int replies = 0;
};

struct Answer {
  std::vector<std::string> replies;  // every reply, reports aside
  std::string report;                // the last report line, timings cut off
  std::string move;                  // the last reply
};

// The report without the fields that depend on the clock.
std::string timeless_report(const std::string& line) {
  const std::size_t rate = line.find(" n/ms ");
  const std::size_t pv = line.find(" pv");
  if (rate == std::string::npos || pv == std::string::npos) return line;
  return line.substr(0, rate) + line.substr(pv);
}

// The first cell of a report's principal variation.
std::string first_pv_move(const std::string& report) {
  const std::size_t pv = report.find(" pv ");
  if (pv == std::string::npos) return "";
  const std::size_t end = report.find(' ', pv + 4);
  return report.substr(pv + 4, end == std::string::npos ? std::string::npos : end - pv - 4);
}

Answer run_script(const std::vector<ScriptLine>& script) {
  testing::ChildProcess engine(VARNIX_ENGINE_PATH);
  Answer answer;
  for (const ScriptLine& step : script) {
    engine.write_line(step.line);
    for (int i = 0; i < step.replies; ++i) {
      std::optional<std::string> reply;
      for (;;) {
        reply = engine.read_line(std::chrono::seconds(30));
        if (!reply || reply->rfind("MESSAGE ", 0) != 0) break;
        if (reply->rfind("MESSAGE depth ", 0) == 0) answer.report = timeless_report(*reply);
      }
      if (!reply) {
        ADD_FAILURE() << "no reply to " << step.line;
        return answer;
      }
      answer.replies.push_back(*reply);
      answer.move = *reply;
    }
  }
  engine.write_line("END");
  EXPECT_EQ(engine.wait_exit(), std::optional<int>(0));
  return answer;
}

// The stone lines of a position, with x mirrored on a 15 x 15 board when asked.
std::vector<ScriptLine> stone_lines(const std::vector<std::array<int, 3>>& stones, bool mirrored) {
  std::vector<ScriptLine> lines;
  for (const auto& [x, y, who] : stones)
    lines.push_back({std::to_string(mirrored ? 14 - x : x) + "," + std::to_string(y) + "," + std::to_string(who)});
  return lines;
}

std::vector<ScriptLine> joined(std::initializer_list<std::vector<ScriptLine>> parts) {
  std::vector<ScriptLine> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// After the engine's own move (here taken back), after PLAY, the game
// board's flag names the opponent; a search that the engine answers with
// its own stone must still be a search for the engine. Each script is
// compared with a fresh engine given the same position with its colour to
// move, mirrored too.
TEST(BoardCommandsProtocol, EverySearchIsForTheEnginesOwnColour) {
  const std::vector<std::array<int, 3>> forbidden_centre = {
      {4, 4, 1}, {9, 6, 2}, {9, 7, 1}, {8, 10, 2}, {5, 5, 1}, {9, 8, 2},
      {6, 5, 1}, {8, 6, 2}, {4, 9, 1}, {7, 5, 2}, {8, 7, 1}, {6, 9, 2}};
  const std::vector<std::array<int, 3>> before_play = {
      {7, 4, 1}, {10, 10, 2}, {5, 5, 1}, {6, 10, 2}, {6, 5, 1}, {9, 8, 2},
      {10, 4, 1}, {4, 7, 2}, {10, 7, 1}, {9, 4, 2}};
  // A 4 MiB table, whole before the resize returns: the probes of a search on
  // a table whose pages are still coming in widen at a depth that the page
  // helpers' pace decides, and two engines would not count the same nodes.
  const std::vector<ScriptLine> head = {{"START 15", 1}, {"INFO HASH_SIZE 8192"}, {"INFO MAX_DEPTH 4"}, {"YXBOARD"}};
  for (const bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "as found");
    const int m = mirrored ? 14 : 0;
    auto cell = [m](int x, int y) { return std::to_string(m == 0 ? x : m - x) + "," + std::to_string(y); };

    // The engine's move taken back: the flag stays with the opponent.
    const Answer first = run_script(joined({head, stone_lines(forbidden_centre, mirrored), {{"DONE"}, {"YXNBEST 1", 1}}}));
    const Answer retaken = run_script(joined({head, stone_lines(forbidden_centre, mirrored),
                                              {{"DONE"}, {"YXNBEST 1", 1}, {"TAKEBACK " + first.move, 1},
                                               {"YXSHOWFORBID", 1}, {"YXHASHCLEAR"}, {"YXNBEST 1", 1}}}));
    ASSERT_EQ(retaken.replies.size(), 5u);
    EXPECT_EQ(retaken.replies[2], "OK");
    EXPECT_EQ(retaken.replies[3], RENJU_BUILD ? "FORBID 0707." : "FORBID .");
    if (RENJU_BUILD) {
      EXPECT_NE(retaken.move, cell(7, 7));  // the engine's own forbidden point
    }
    EXPECT_EQ(retaken.move, first.move);
    EXPECT_EQ(retaken.report, first.report);

    // PLAY places the engine's stone: the flag names the opponent.
    const Answer played = run_script(joined({head, stone_lines(before_play, mirrored), {{"DONE"}, {"PLAY " + cell(5, 7)}, {"BEGIN", 1}}}));
    const Answer given = run_script(joined({head, stone_lines(before_play, mirrored), {{cell(5, 7) + ",1"}, {"DONE"}, {"BEGIN", 1}}}));
    EXPECT_EQ(played.move, given.move);
    EXPECT_EQ(played.report, given.report);
  }
}

// Outside the GUI mode the report names each stone's colour: the line of a
// search after a taken-back move starts with the engine's stone, and the
// move is that stone's cell.
TEST(BoardCommandsProtocol, ReportLineStartsWithTheEnginesStone) {
  std::vector<ScriptLine> script = {{"START 15", 1}, {"INFO MAX_DEPTH 4"}, {"BOARD"}};
  for (const char* stone : {"4,4,1", "9,6,2", "9,7,1", "8,10,2", "5,5,1", "9,8,2", "6,5,1", "8,6,2", "4,9,1",
                            "7,5,2", "8,7,1", "6,9,2"})
    script.push_back({stone});
  script.push_back({"DONE", 1});
  const Answer first = run_script(script);
  ASSERT_FALSE(first.move.empty());
  script.push_back({"TAKEBACK " + first.move, 1});
  script.push_back({"BEGIN", 1});
  const Answer again = run_script(script);
  const std::string lead = first_pv_move(again.report);
  ASSERT_FALSE(lead.empty()) << again.report;
  EXPECT_EQ(lead[0], 'X') << again.report;
  // Board columns are letters from 'a', rows numbers from 0.
  int x = -1, y = -1;
  ASSERT_EQ(std::sscanf(again.move.c_str(), "%d,%d", &x, &y), 2);
  EXPECT_EQ(lead.substr(1), std::string(1, static_cast<char>('a' + x)) + std::to_string(y)) << again.report;
  if (RENJU_BUILD) {
    EXPECT_NE(again.move, "7,7");  // the engine's own forbidden point
  }
}

}  // namespace
}  // namespace varnix
