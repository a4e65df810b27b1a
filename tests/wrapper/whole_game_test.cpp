// Whole games through the wrapper: two wrapper processes, each running the
// engine build of the announced rule, play each other; the test is the
// manager and the referee (the brute-force renju referee for black's
// forbidden points under rule 4).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/engine_process.h"
#include "support/game_referee.h"

namespace varnix {
namespace {

using testing::ChildProcess;
using testing::GameEnd;

// Far above the turn limit used here: a reply that takes this long is lost.
constexpr auto REPLY_WAIT = std::chrono::seconds(20);
constexpr int BOARD_SIZE = 15;
constexpr int TURN_MILLIS = 100;

struct Cell {
  int x = -1, y = -1;
};

// "x,y" with two decimal numbers, nothing else.
std::optional<Cell> parse_move_line(const std::string& line) {
  const std::size_t comma = line.find(',');
  if (comma == std::string::npos || comma == 0 || comma > 2 || comma + 1 == line.size() || line.size() - comma > 3)
    return std::nullopt;
  for (std::size_t i = 0; i < line.size(); ++i)
    if (i != comma && (line[i] < '0' || line[i] > '9')) return std::nullopt;
  return Cell{std::stoi(line.substr(0, comma)), std::stoi(line.substr(comma + 1))};
}

// The next move line of a player's wrapper; MESSAGE lines pass, anything
// else is kept as a fault.
std::optional<Cell> await_move_of(ChildProcess& process, const std::string& name, std::vector<std::string>& faults) {
  for (;;) {
    std::optional<std::string> line = process.read_line(REPLY_WAIT);
    if (!line) {
      faults.push_back(name + ": no move reply");
      return std::nullopt;
    }
    if (std::optional<Cell> move = parse_move_line(*line)) return move;
    if (line->starts_with("MESSAGE ") && line->find("BAD COMMAND") == std::string::npos) continue;
    faults.push_back(name + ": " + *line);
  }
}

// One wrapper as a manager sees it. The handshake's START must be answered
// "OK" once (by the wrapper, the engine staying silent on it); any other line
// that is neither a MESSAGE line nor a move is kept as a fault.
class Player {
 public:
  Player(const std::string& name, int rule) : name_(name), process_(VARNIX_WRAPPER_PATH) {
    send("START " + std::to_string(BOARD_SIZE));
    if (process_.read_line(REPLY_WAIT) != std::optional<std::string>("OK")) faults.push_back(name_ + ": no OK");
    send("INFO TIMEOUT_TURN " + std::to_string(TURN_MILLIS));
    send("INFO TIMEOUT_MATCH 10000000");
    send("INFO TIME_LEFT 10000000");
    send("INFO RULE " + std::to_string(rule));
  }

  void send(const std::string& line) { process_.write_line(line); }

  std::optional<Cell> await_move() { return await_move_of(process_, name_, faults); }

  // END: the engine's "MESSAGE END" is the last line and the wrapper ends
  // with 0.
  void finish() {
    send("END");
    // The wrapper ends after END, so its output ends too.
    std::vector<std::string> rest;
    while (std::optional<std::string> line = process_.read_line(REPLY_WAIT)) rest.push_back(*line);
    if (rest.empty() || rest.back() != "MESSAGE END") faults.push_back(name_ + ": no MESSAGE END at the end");
    for (const std::string& line : rest)
      if (!line.starts_with("MESSAGE ") || line.find("BAD COMMAND") != std::string::npos)
        faults.push_back(name_ + " after the game: " + line);
    EXPECT_EQ(process_.wait_exit(), std::optional<int>(0)) << name_;
  }

  std::vector<std::string> faults;

 private:
  std::string name_;
  ChildProcess process_;
};

GameEnd play_game(int rule, std::string& record, std::vector<std::string>& faults) {
  Player black("black", rule), white("white", rule);
  return testing::referee_game(black, white, BOARD_SIZE, rule == 4, record, faults);
}

// One wrapper driven the way a common match runner drives an engine: ABOUT
// at load (answered before anything else is sent), START and its OK, the
// INFO lines with the rule last, then the games, each opened by START again
// after the first. The wrapper must answer ABOUT and START itself, since the
// engine only starts once the rule is known.
class RunnerPlayer {
 public:
  RunnerPlayer(const std::string& name, int rule, int games)
      : name_(name), rule_(rule), games_left_(games), process_(VARNIX_WRAPPER_PATH) {
    send("ABOUT");
    const std::optional<std::string> about = process_.read_line(REPLY_WAIT);
    if (!about || !about->starts_with("name=\"Varnix\", ")) faults.push_back(name_ + ": no ABOUT answer");
    wrapper_about = about.value_or("");
    start_game();
    send("INFO timeout_turn " + std::to_string(TURN_MILLIS));
    send("INFO timeout_match 10000000");
    send("INFO time_left 10000000");
    send("INFO max_memory 367001600");
    send("INFO rule " + std::to_string(rule_));
    // The engine's own ABOUT line, for comparing with the wrapper's.
    send("ABOUT");
    engine_about = process_.read_line(REPLY_WAIT).value_or("");
  }

  void send(const std::string& line) { process_.write_line(line); }

  std::optional<Cell> await_move() { return await_move_of(process_, name_, faults); }

  // The end of a game: the next one starts in the same process, or after the
  // last one END ends the wrapper with the engine's "MESSAGE END" last.
  void finish() {
    if (--games_left_ > 0) {
      start_game();
      return;
    }
    send("END");
    std::vector<std::string> rest;
    while (std::optional<std::string> line = process_.read_line(REPLY_WAIT)) rest.push_back(*line);
    if (rest.empty() || rest.back() != "MESSAGE END") faults.push_back(name_ + ": no MESSAGE END at the end");
    EXPECT_EQ(process_.wait_exit(), std::optional<int>(0)) << name_;
  }

  std::vector<std::string> faults;
  std::string wrapper_about;
  std::string engine_about;

 private:
  // START and exactly its OK, with only MESSAGE lines before it.
  void start_game() {
    send("START " + std::to_string(BOARD_SIZE));
    for (;;) {
      std::optional<std::string> line = process_.read_line(REPLY_WAIT);
      if (line == std::optional<std::string>("OK")) return;
      if (line && line->starts_with("MESSAGE ")) continue;
      faults.push_back(name_ + ": no OK to START, got " + line.value_or("nothing"));
      return;
    }
  }

  std::string name_;
  int rule_;
  int games_left_;
  ChildProcess process_;
};

TEST(WrapperWholeGame, MatchRunnerHandshakeThenTwoGamesInOneProcess) {
  constexpr int GAMES = 2;
  for (int rule : {4, 0}) {
    RunnerPlayer first("first", rule, GAMES), second("second", rule, GAMES);
    // The wrapper's ABOUT is the engine's without the variant, which only the
    // engine build knows.
    const std::string variant = rule == 4 ? ", variant=\"Renju\"" : ", variant=\"FreeStyle\"";
    for (const RunnerPlayer* player : {&first, &second}) {
      std::string expected = player->engine_about;
      const std::size_t at = expected.find(variant);
      ASSERT_NE(at, std::string::npos) << "rule " << rule << ": " << expected;
      expected.erase(at, variant.size());
      EXPECT_EQ(player->wrapper_about, expected) << "rule " << rule;
    }
    for (int game = 0; game < GAMES; ++game) {
      // The players change colours from one game to the next.
      RunnerPlayer& black = game % 2 == 0 ? first : second;
      RunnerPlayer& white = game % 2 == 0 ? second : first;
      std::string record;
      std::vector<std::string> faults;
      const GameEnd end = testing::referee_game(black, white, BOARD_SIZE, rule == 4, record, faults);
      EXPECT_NE(end, GameEnd::FAULT) << "rule " << rule << ", game " << game << ": " << record;
      for (const std::string& fault : faults)
        ADD_FAILURE() << "rule " << rule << ", game " << game << ": " << fault << "\n" << record;
      first.faults.clear();
      second.faults.clear();
    }
  }
}

TEST(WrapperWholeGame, EachRulePlaysToTheEnd) {
  for (int rule : {4, 0}) {
    std::string record;
    std::vector<std::string> faults;
    const GameEnd end = play_game(rule, record, faults);
    EXPECT_NE(end, GameEnd::FAULT) << "rule " << rule << ": " << record;
    for (const std::string& fault : faults) ADD_FAILURE() << "rule " << rule << ": " << fault << "\n" << record;
  }
}

}  // namespace
}  // namespace varnix
