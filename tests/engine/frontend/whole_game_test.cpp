// Whole games over the protocol: two engine processes of this build play each
// other through the harness, the test acting as the manager and as the
// referee (the brute-force renju referee for black's forbidden points).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/board/renju_oracle.h"
#include "support/engine_process.h"
#include "support/game_referee.h"

namespace varnix {
namespace {

namespace oracle = renju_oracle;
using testing::ChildProcess;
using testing::GameEnd;

constexpr bool RENJU = VARNIX_BUILD_RULE == 4;
// Far above any turn limit used here: a reply that takes this long is lost.
constexpr auto REPLY_WAIT = std::chrono::seconds(20);

struct Cell {
  int x = -1, y = -1;
};

// "x,y" with two decimal numbers, nothing else.
std::optional<Cell> parse_move_line(const std::string& line) {
  Cell cell;
  std::size_t comma = line.find(',');
  if (comma == std::string::npos || comma == 0 || comma + 1 == line.size()) return std::nullopt;
  for (std::size_t i = 0; i < line.size(); ++i)
    if (i != comma && (line[i] < '0' || line[i] > '9')) return std::nullopt;
  if (comma > 3 || line.size() - comma - 1 > 3) return std::nullopt;
  cell.x = std::stoi(line.substr(0, comma));
  cell.y = std::stoi(line.substr(comma + 1));
  return cell;
}

// One engine as a manager sees it: lines in, the move reply out, anything
// that is neither a MESSAGE line nor the move kept as a fault.
class Player {
 public:
  explicit Player(const std::string& name) : name_(name), process_(VARNIX_ENGINE_PATH) {}

  void send(const std::string& line) { process_.write_line(line); }

  // Reads up to the next move reply; lines that no manager expects are
  // collected in faults.
  std::optional<Cell> await_move() {
    for (;;) {
      std::optional<std::string> line = process_.read_line(REPLY_WAIT);
      if (!line) {
        faults.push_back(name_ + ": no move reply");
        return std::nullopt;
      }
      if (std::optional<Cell> move = parse_move_line(*line)) return move;
      if (*line == "OK") continue;  // START and TAKEBACK answer so
      if (line->rfind("MESSAGE ", 0) == 0 && line->find("BAD COMMAND") == std::string::npos) continue;
      faults.push_back(name_ + ": " + *line);
    }
  }

  // Ends the session; any line still written is a fault.
  void finish() {
    send("END");
    for (const std::string& line : process_.read_available(std::chrono::milliseconds(200))) {
      if (line.rfind("MESSAGE ", 0) != 0 || line.find("BAD COMMAND") != std::string::npos)
        faults.push_back(name_ + " after the game: " + line);
    }
    EXPECT_EQ(process_.wait_exit(), std::optional<int>(0)) << name_;
  }

  std::vector<std::string> faults;

 private:
  std::string name_;
  ChildProcess process_;
};

// Plays one game on a size x size board: black moves first (BEGIN). Every
// move is checked as a referee would; returns how it ended.
GameEnd play_game(int size, int turn_millis, std::string& record, std::vector<std::string>& faults) {
  Player black("black"), white("white");
  for (Player* p : {&black, &white}) {
    p->send("START " + std::to_string(size));
    p->send("INFO TIMEOUT_TURN " + std::to_string(turn_millis));
    p->send("INFO TIMEOUT_MATCH 10000000");
    p->send("INFO TIME_LEFT 10000000");
  }
  return testing::referee_game(black, white, size, RENJU, record, faults);
}

TEST(WholeGame, EnginesPlayEachOtherToTheEnd) {
  struct Case {
    int size, turn_millis;
  };
  for (const Case c : {Case{15, 100}, Case{20, 150}}) {
    std::string record;
    std::vector<std::string> faults;
    const GameEnd end = play_game(c.size, c.turn_millis, record, faults);
    EXPECT_NE(end, GameEnd::FAULT) << c.size << "x" << c.size << ": " << record;
    for (const std::string& fault : faults) ADD_FAILURE() << c.size << "x" << c.size << ": " << fault << "\n" << record;
  }
}

// A manager that fires its next command the instant each reply arrives, many
// times over: the engine must never be caught still busy after its move.
TEST(WholeGame, InstantNextCommandIsNeverRefused) {
  Player engine("engine");
  engine.send("START 15");
  engine.send("INFO MAX_DEPTH 1");
  oracle::Position board;
  board.width = board.height = 15;
  constexpr int ROUNDS = 60;
  engine.send("BEGIN");
  for (int round = 0; round < ROUNDS; ++round) {
    std::optional<Cell> move = engine.await_move();
    if (!move) break;
    ASSERT_TRUE(board.on_board(move->x, move->y) && board.at(move->x, move->y) == oracle::EMPTY) << round;
    if (round + 1 == ROUNDS) break;
    // Right away: the same question again after taking the move back, so the
    // game never fills up or ends.
    engine.send("TAKEBACK " + std::to_string(move->x) + "," + std::to_string(move->y));
    engine.send("BEGIN");
  }
  engine.finish();
  for (const std::string& fault : engine.faults) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace varnix
