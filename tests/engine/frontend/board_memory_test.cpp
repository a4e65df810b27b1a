// The commands that start a game or set up a position (START, RECTSTART,
// RESTART, BOARD, YXBOARD) against the memory budget: in process, no board is
// ever alive beside the game board and the worker's; in a real engine
// process, a manager's long run of such commands keeps the peak resident
// memory within INFO MAX_MEMORY.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/board/board_ptr.h"
#include "engine/board/build_params.h"
#include "engine/frontend/board_commands.h"
#include "engine/frontend/info_options.h"
#include "engine/frontend/session.h"
#include "engine/search/search_threads.h"
#include "support/engine_process.h"
#include "support/piped_session.h"
#include "support/search_tables_fixture.h"

namespace varnix {
namespace {

// A game the engine plays against itself, one move per BOARD block: the
// block shows the stones as the side to move sees them (its own 1, the
// other's 2). A five, or a full board, starts the game again.
class SelfPlay {
 public:
  // A new game on a board of that size; 0, 0 keeps the size (RESTART).
  void new_game(int width, int height) {
    if (width != 0) {
      width_ = width;
      height_ = height;
    }
    moves_.clear();
  }

  // The block's lines after its command line, DONE included.
  std::string block_lines() const {
    std::string text;
    const std::size_t mover = moves_.size() % 2;
    for (std::size_t i = 0; i < moves_.size(); ++i)
      text += std::to_string(moves_[i].first) + "," + std::to_string(moves_[i].second) + "," +
              (i % 2 == mover ? "1" : "2") + "\n";
    return text + "DONE\n";
  }

  void play(int x, int y) {
    moves_.emplace_back(x, y);
    if (five_through(x, y) || moves_.size() == static_cast<std::size_t>(width_ * height_)) moves_.clear();
  }

 private:
  bool five_through(int x, int y) const {
    std::map<std::pair<int, int>, std::size_t> colour;
    for (std::size_t i = 0; i < moves_.size(); ++i) colour[moves_[i]] = i % 2;
    const std::size_t own = colour[{x, y}];
    const int directions[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    for (const auto& d : directions) {
      int run = 1;
      for (int sign : {1, -1}) {
        for (int cx = x + sign * d[0], cy = y + sign * d[1];; cx += sign * d[0], cy += sign * d[1]) {
          const auto cell = colour.find({cx, cy});
          if (cell == colour.end() || cell->second != own) break;
          ++run;
        }
      }
      if (run >= 5) return true;
    }
    return false;
  }

  int width_ = 20, height_ = 20;
  std::vector<std::pair<int, int>> moves_;
};

// One step of a manager's session: an optional new-game command (with the
// board size it leaves; 0, 0 keeps the size), then a YXBOARD block of the
// game so far when `gui_block`, then a BOARD block answered with a move.
struct Step {
  const char* new_game;
  int width, height;
  bool gui_block;
};

// New games of every kind and size, so the worker's board changes size too.
const std::vector<Step> MIXED_STEPS = {
    {"START 15", 15, 15, false},     {"RECTSTART 20,12", 20, 12, true}, {"RESTART", 0, 0, false},
    {"START 20", 20, 20, true},      {"RECTSTART 9,16", 9, 16, false},  {nullptr, 0, 0, true},
    {"START 20", 20, 20, false},
};

std::vector<Step> repeated(std::vector<Step> steps, std::size_t times) {
  std::vector<Step> all;
  for (std::size_t i = 0; i < times; ++i) all.insert(all.end(), steps.begin(), steps.end());
  return all;
}

// ---------------------------------------------------------------------------
// In process: the board count.

class BoardCommandBoards : public testing::SearchTablesTest {
 protected:
  void TearDown() override { session_.close(); }

  // A session whose input holds `lines`, for handlers called directly.
  GameSession& open_session(const std::string& lines) { return session_.open(lines); }

 private:
  testing::PipedSession session_;
};

// The engine's fixed memory has room for the game board and the worker's
// only: every new game and board block, on any size, rebuilds those in place
// or lets the old one go first. The searches are bounded by depth, so the
// same positions come every run.
TEST_F(BoardCommandBoards, NewGamesAndBoardBlocksHoldNoThirdBoard) {
  // The block lines the handlers will read, in order; the engine's replies
  // are not needed for that, so each block holds a fixed small position.
  const std::string block = "2,2,2\n3,3,1\n4,2,2\nDONE\n";
  std::string lines;
  const std::vector<Step> steps = repeated(MIXED_STEPS, 2);
  for (const Step& step : steps) lines += (step.gui_block ? block : "") + block;
  GameSession& session = open_session(lines);
  handle_info(session, "MAX_DEPTH 2");

  const std::int64_t alive = board_count.alive.load();
  board_count.most.store(alive);
  ::testing::internal::CaptureStdout();
  for (const Step& step : steps) {
    if (step.new_game != nullptr) {
      const std::string command = step.new_game;
      const std::string argument = command.substr(command.find(' ') + 1);
      if (command.starts_with("START")) handle_start(session, argument, true);
      if (command.starts_with("RECTSTART")) handle_rectstart(session, argument, true);
      if (command == "RESTART") handle_restart(session);
    }
    if (step.gui_block) {
      EXPECT_TRUE(handle_board(session, true));
    }
    EXPECT_TRUE(handle_board(session, false));
    wait_for_search_finished();
  }
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(board_count.most.load(), alive) << output;
  EXPECT_EQ(board_count.alive.load(), alive);
  EXPECT_EQ(session.board->width, 20u);
  EXPECT_EQ(lead_search_thread().board->width, 20u);
}

// ---------------------------------------------------------------------------
// A real engine process: its peak resident memory.

// The process's high-water mark of resident memory, in KiB.
std::uint64_t peak_resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  ADD_FAILURE() << "no VmHWM for process " << pid;
  return 0;
}

// The next line that is not a MESSAGE; "<no reply>" when none comes.
std::string next_reply(testing::ChildProcess& engine) {
  std::optional<std::string> line;
  do line = engine.read_line(std::chrono::seconds(60));
  while (line && line->starts_with("MESSAGE"));
  return line.value_or("<no reply>");
}

std::optional<std::pair<int, int>> parse_move(const std::string& line) {
  const std::size_t comma = line.find(',');
  if (comma == std::string::npos || comma == 0 || comma + 1 == line.size() || line.size() > 7) return std::nullopt;
  for (std::size_t i = 0; i < line.size(); ++i)
    if (i != comma && (line[i] < '0' || line[i] > '9')) return std::nullopt;
  return std::make_pair(std::stoi(line.substr(0, comma)), std::stoi(line.substr(comma + 1)));
}

// A manager in BOARD mode sends the whole position for every move, and
// starts each game anew with any of the new-game commands: however long the
// session, the engine's peak stays within the budget it was given (one the
// build's fixed memory fits in). The turn limit only makes each search short.
TEST(BoardCommandMemory, ManyBoardBlocksAndNewGamesStayWithinTheBudget) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory and quarantine inflate the resident memory";
#endif
  struct Case {
    const char* name;
    std::uint64_t budget;
    std::vector<Step> steps;
  };
  const std::uint64_t MIB = 1 << 20;
  std::vector<Case> cases;
  const Step board_only{nullptr, 0, 0, false};
  const Step start_20{"START 20", 20, 20, false};
  if (RENJU_BUILD) {
    cases.push_back({"40 BOARD blocks", 110 * MIB, std::vector<Step>(40, board_only)});
    cases.push_back({"12 START 20 and BOARD", 110 * MIB, std::vector<Step>(12, start_20)});
    cases.push_back({"mixed new games", 110 * MIB, repeated(MIXED_STEPS, 2)});
  } else {
    cases.push_back({"40 BOARD blocks", 32 * MIB, std::vector<Step>(40, board_only)});
    cases.push_back({"40 BOARD blocks", 28 * MIB, std::vector<Step>(40, board_only)});
    cases.push_back({"12 START 20 and BOARD", 32 * MIB, std::vector<Step>(12, start_20)});
    cases.push_back({"mixed new games", 28 * MIB, repeated(MIXED_STEPS, 2)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.budget / MIB) + " MiB");
    testing::ChildProcess engine(VARNIX_ENGINE_PATH);
    engine.write_line("INFO MAX_MEMORY " + std::to_string(c.budget));
    engine.write_line("INFO TIMEOUT_TURN 50");
    engine.write_line("START 20");
    ASSERT_EQ(next_reply(engine), "OK");
    SelfPlay game;
    for (const Step& step : c.steps) {
      if (step.new_game != nullptr) {
        engine.write_line(step.new_game);
        ASSERT_EQ(next_reply(engine), "OK") << step.new_game;
        game.new_game(step.width, step.height);
      }
      if (step.gui_block) engine.write_raw("YXBOARD\n" + game.block_lines());
      engine.write_raw("BOARD\n" + game.block_lines());
      const std::string reply = next_reply(engine);
      const std::optional<std::pair<int, int>> move = parse_move(reply);
      ASSERT_TRUE(move) << reply;
      game.play(move->first, move->second);
    }
    const std::uint64_t peak = peak_resident_kib(engine.pid());
    EXPECT_LE(peak, c.budget / 1024);
    engine.write_line("END");
    EXPECT_EQ(engine.wait_exit(std::chrono::seconds(60)), 0);
  }
}

}  // namespace
}  // namespace varnix
