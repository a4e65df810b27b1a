// The wrapper program driven like a manager drives it: once next to copies of
// the fake engine under every engine-build name, once next to the real
// engine builds.
#include "wrapper/wrapper_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "support/engine_process.h"
#include "support/lock_holder.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using Lines = std::vector<std::string>;

const std::string FAKE = VARNIX_FAKE_ENGINE_PATH;
const std::string REAL_WRAPPER = VARNIX_WRAPPER_PATH;
const std::string REAL_FOLDER = fs::path(REAL_WRAPPER).parent_path().string();

// Folders holding a copy of the wrapper and fake engines named for it.
class Installs {
 public:
  Installs() {
    char pattern[] = "/tmp/varnix-wrapper-XXXXXX";
    root_ = ::mkdtemp(pattern);
    install(root_ / "fakes", "varnix", "", {"_f", "_r", "_s", "_c6", "_c5"});
    install(root_ / "lone", "varnix", "", {});
    install(root_ / "with.dot", "wrap", ".bin", {"_r"});
  }
  ~Installs() { fs::remove_all(root_); }
  std::string folder(const std::string& name) const { return (root_ / name).string(); }

 private:
  void install(const fs::path& folder, const std::string& stem, const std::string& extension,
               const std::vector<std::string>& suffixes) {
    fs::create_directories(folder);
    fs::copy_file(REAL_WRAPPER, folder / (stem + extension));
    for (const std::string& suffix : suffixes) fs::copy_file(FAKE, folder / (stem + suffix + extension));
  }
  fs::path root_;
};

const Installs& installs() {
  static const Installs folders;
  return folders;
}

const std::string FAKES = installs().folder("fakes");
const std::string FAKE_WRAPPER = FAKES + "/varnix";

// Runs the wrapper with all input at once (input closed unless told not to)
// and collects its output until it exits.
struct WrapperRun {
  Lines output;
  std::optional<int> exit_code;
};

WrapperRun run_wrapper(const std::string& wrapper, const Lines& input) {
  ChildProcess process(wrapper);
  for (const std::string& line : input) process.write_line(line);
  process.close_input();
  WrapperRun run;
  while (std::optional<std::string> line = process.read_line()) run.output.push_back(*line);
  run.exit_code = process.wait_exit();
  return run;
}

bool process_exists(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// The processes whose parent is pid.
std::vector<int> children_of(int pid) {
  std::vector<int> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::string stat = testing::read_file(entry.path().string() + "/stat");
    // pid (comm) state ppid ...: the name may hold blanks, so read after ')'.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid)
      children.push_back(std::stoi(name));
  }
  return children;
}

TEST(Wrapper, AnswersStartAtOncePacksTheHandshakeAndRelaysInTheManagersCase) {
  ChildProcess wrapper(FAKE_WRAPPER);
  wrapper.write_line("start 15");
  EXPECT_EQ(wrapper.read_line(), "OK");  // before any engine exists
  wrapper.write_line("info timeout_turn 5000");
  wrapper.write_line("\tINFO  a#b$c\tx \r");
  wrapper.write_line("");
  wrapper.write_line("Info Rule 4");
  wrapper.write_line("yxSetDatabase");
  wrapper.write_line("  /tmp/Some Folder/Positions.DB \r");
  wrapper.write_line("");
  wrapper.write_line("   ");
  wrapper.write_line("end");
  wrapper.write_line("ABOUT");
  Lines expected = {
      "NAME " + FAKES + "/varnix_r",
      "ARG COMMANDS",
      "ARG WRAPPER$WSTART#15$INFO#TIMEOUT_TURN#5000$INFO##A#B$C\tX$INFO#RULE#4$",
      "GOT yxSetDatabase",
      "GOT   /tmp/Some Folder/Positions.DB ",  // as it came (the engine trims it)
      "GOT ",
      "MESSAGE END",
  };
  Lines output;
  while (std::optional<std::string> line = wrapper.read_line()) output.push_back(*line);
  EXPECT_EQ(output, expected);
  EXPECT_EQ(wrapper.wait_exit(), 0);
}

TEST(Wrapper, RuleAndFirstCommandPickTheEngineBuild) {
  struct Case {
    Lines handshake;
    std::string engine;
  };
  const std::vector<Case> cases = {
      {{"INFO RULE 4"}, "varnix_r"},  {{"INFO RULE 0"}, "varnix_f"},  {{"INFO RULE -1"}, "varnix_f"},
      {{"INFO RULE 7"}, "varnix_f"},  {{"INFO RULE 1"}, "varnix_s"},  {{"INFO RULE 8"}, "varnix_c6"},
      {{"INFO RULE 9"}, "varnix_c5"}, {{"INFO RULE4"}, "varnix_f"},   {{"INFO RULES 4"}, "varnix_r"},
      {{"INFO RULE 4,5"}, "varnix_f"}, {{"INFO RULE"}, "varnix_f"},   {{"info rule 4294967300"}, "varnix_r"},
      {{"BEGIN", "INFO RULE 4"}, "varnix_f"}, {{"TURN 7,7"}, "varnix_f"}, {{"BOARD"}, "varnix_f"},
      {{"SWAP2BOARD"}, "varnix_f"},
  };
  for (const Case& c : cases) {
    WrapperRun run = run_wrapper(FAKE_WRAPPER, c.handshake);
    ASSERT_FALSE(run.output.empty()) << c.handshake.front();
    EXPECT_EQ(run.output.front(), "NAME " + FAKES + "/" + c.engine) << c.handshake.front();
    EXPECT_EQ(run.exit_code, 0) << c.handshake.front();
  }
}

TEST(Wrapper, LinesArrivingDuringTheStartAreRelayedInOrder) {
  Lines input = {"START 20", "INFO RULE 0"};
  Lines expected = {"OK", "NAME " + FAKES + "/varnix_f", "ARG COMMANDS", "ARG WRAPPER$WSTART#20$INFO#RULE#0$"};
  for (int i = 0; i < 200; ++i) {
    input.push_back("line " + std::to_string(i));
    expected.push_back("GOT line " + std::to_string(i));
  }
  input.push_back("END");
  expected.push_back("MESSAGE END");
  WrapperRun run = run_wrapper(FAKE_WRAPPER, input);
  EXPECT_EQ(run.output, expected);
  EXPECT_EQ(run.exit_code, 0);
}

TEST(Wrapper, AnyLineBeginningWithEndEndsTheRelay) {
  // ENDGAME reaches the engine and ends the relay; the shut-down then sends
  // "end", and nothing after ENDGAME is passed on.
  WrapperRun run = run_wrapper(FAKE_WRAPPER, {"INFO RULE 0", "EndGame", "after"});
  EXPECT_EQ(run.output, (Lines{"NAME " + FAKES + "/varnix_f", "ARG COMMANDS", "ARG WRAPPER$INFO#RULE#0$",
                               "GOT EndGame", "MESSAGE END"}));
  EXPECT_EQ(run.exit_code, 0);
}

TEST(Wrapper, EngineOutputIsPassedOnByteForByteExceptCarriageReturnsAndEmptyLines) {
  // "A\rB\r\n", "\n", "\r\n", "A\xffB\n", "message end\n", "after\n"
  WrapperRun run = run_wrapper(FAKE_WRAPPER, {"INFO RULE 0", "print 410d420d0a0a0d0a41ff420a6d65737361676520656e640a61667465720a"});
  EXPECT_EQ(run.output, (Lines{"NAME " + FAKES + "/varnix_f", "ARG COMMANDS", "ARG WRAPPER$INFO#RULE#0$", "AB",
                               "A\xff" "B", "message end"}));
  EXPECT_EQ(run.exit_code, 0);
}

TEST(Wrapper, EndOfInputShutsTheEngineDown) {
  // In the relay the engine gets "end" and answers; in the handshake nothing
  // is started at all.
  WrapperRun relay = run_wrapper(FAKE_WRAPPER, {"INFO RULE 0", "hello"});
  EXPECT_EQ(relay.output, (Lines{"NAME " + FAKES + "/varnix_f", "ARG COMMANDS", "ARG WRAPPER$INFO#RULE#0$",
                                 "GOT hello", "MESSAGE END"}));
  EXPECT_EQ(relay.exit_code, 0);
  WrapperRun handshake = run_wrapper(FAKE_WRAPPER, {"start 15", "info timeout_turn 5000"});
  EXPECT_EQ(handshake.output, Lines{"OK"});
  EXPECT_EQ(handshake.exit_code, 0);
}

TEST(Wrapper, EngineEndingBeforeEndIsReportedWithAFailureStatus) {
  ChildProcess wrapper(FAKE_WRAPPER);
  wrapper.write_line("INFO RULE 4");
  wrapper.write_line("exit 3");
  // Input stays open: the wrapper must notice the engine's end by itself.
  Lines output;
  while (std::optional<std::string> line = wrapper.read_line()) output.push_back(*line);
  EXPECT_EQ(output, (Lines{"NAME " + FAKES + "/varnix_r", "ARG COMMANDS", "ARG WRAPPER$INFO#RULE#4$",
                           "ERROR engine ended unexpectedly"}));
  EXPECT_EQ(wrapper.wait_exit(), WRAPPER_FAILURE_EXIT_CODE);
}

TEST(Wrapper, ManagerThatStopsReadingDoesNotKillTheWrapper) {
  ChildProcess wrapper(FAKE_WRAPPER);
  wrapper.write_line("INFO RULE 0");
  ASSERT_TRUE(wrapper.read_line());  // the engine runs
  wrapper.close_output();
  wrapper.write_line("hello");  // its answer meets a closed pipe
  wrapper.write_line("print " + std::string(20000, 'a') + "0a");
  wrapper.write_line("END");
  EXPECT_EQ(wrapper.wait_exit(), 0);
}

TEST(Wrapper, MissingEngineIsReportedInOneLine) {
  struct Case {
    std::string wrapper;
    std::string handshake;
    std::string engine;
  };
  const std::vector<Case> cases = {
      {installs().folder("lone") + "/varnix", "INFO RULE 4", installs().folder("lone") + "/varnix_r"},
      {installs().folder("lone") + "/varnix", "END", installs().folder("lone") + "/varnix_f"},
      {REAL_WRAPPER, "INFO RULE 1", REAL_FOLDER + "/varnix_s"},
      {REAL_WRAPPER, "INFO RULE 8", REAL_FOLDER + "/varnix_c6"},
      {REAL_WRAPPER, "INFO RULE 9", REAL_FOLDER + "/varnix_c5"},
  };
  for (const Case& c : cases) {
    WrapperRun run = run_wrapper(c.wrapper, {c.handshake, "ABOUT"});
    EXPECT_EQ(run.output, Lines{"ERROR engine not found: " + c.engine}) << c.handshake;
    EXPECT_EQ(run.exit_code, WRAPPER_FAILURE_EXIT_CODE) << c.handshake;
  }
}

TEST(Wrapper, HandshakeTooLongForACommandLineIsReported) {
  // A single argument holds at most 128 KiB on Linux.
  Lines input(1500, "INFO PARAMS " + std::string(100, '7'));
  input.push_back("INFO RULE 4");
  WrapperRun run = run_wrapper(FAKE_WRAPPER, input);
  EXPECT_EQ(run.output, Lines{"ERROR engine cannot be started: " + FAKES + "/varnix_r"});
  EXPECT_EQ(run.exit_code, WRAPPER_FAILURE_EXIT_CODE);
}

TEST(Wrapper, ExtensionComesFromTheFileNameNotTheFolder) {
  const std::string folder = installs().folder("with.dot");
  WrapperRun run = run_wrapper(folder + "/wrap.bin", {"INFO RULE 4"});
  ASSERT_FALSE(run.output.empty());
  EXPECT_EQ(run.output.front(), "NAME " + folder + "/wrap_r.bin");
  // Started through a relative path from another folder (the harness runs
  // it in a fresh folder under /tmp), it names its engine by its real place.
  const std::string relative = "../" + fs::path(folder).parent_path().filename().string() + "/with.dot/wrap.bin";
  WrapperRun moved = run_wrapper(relative, {"INFO RULE 4"});
  ASSERT_FALSE(moved.output.empty());
  EXPECT_EQ(moved.output.front(), "NAME " + folder + "/wrap_r.bin");
}

// A manager that waits for each answer before it sends the next line.
TEST(Wrapper, AboutInTheHandshakeIsAnsweredAtOnceAndNotPacked) {
  ChildProcess wrapper(FAKE_WRAPPER);
  wrapper.write_line("about");
  const std::optional<std::string> about = wrapper.read_line();  // before any engine exists
  ASSERT_TRUE(about);
  EXPECT_TRUE(about->starts_with("name=\"Varnix\", version=\"")) << *about;
  EXPECT_EQ(about->find("variant="), std::string::npos) << *about;
  wrapper.write_line("START 15");
  EXPECT_EQ(wrapper.read_line(), "OK");
  wrapper.write_line("INFO RULE 4");
  wrapper.write_line("ABOUT");  // the engine's own answer from now on
  wrapper.write_line("END");
  Lines output;
  while (std::optional<std::string> line = wrapper.read_line()) output.push_back(*line);
  EXPECT_EQ(output, (Lines{"NAME " + FAKES + "/varnix_r", "ARG COMMANDS", "ARG WRAPPER$WSTART#15$INFO#RULE#4$",
                           "GOT ABOUT", "MESSAGE END"}));
  EXPECT_EQ(wrapper.wait_exit(), 0);
}

TEST(Wrapper, RectstartInTheHandshakeIsAnsweredOnceAndReachesTheEngineSilently) {
  ChildProcess wrapper(FAKE_WRAPPER);
  wrapper.write_line("rectstart 15,20");
  EXPECT_EQ(wrapper.read_line(), "OK");  // before any engine exists
  // Only the keyword itself is answered.
  wrapper.write_line("RECTSTARTX 15,20");
  wrapper.write_line("INFO RULE 0");
  wrapper.write_line("END");
  Lines output;
  while (std::optional<std::string> line = wrapper.read_line()) output.push_back(*line);
  EXPECT_EQ(output, (Lines{"NAME " + FAKES + "/varnix_f", "ARG COMMANDS",
                           "ARG WRAPPER$WRECTSTART#15,20$RECTSTARTX#15,20$INFO#RULE#0$", "MESSAGE END"}));
  EXPECT_EQ(wrapper.wait_exit(), 0);
}

TEST(Wrapper, NulBytesInTheHandshakeLoseNoLaterLine) {
  WrapperRun run = run_wrapper(FAKE_WRAPPER, {"START 15", std::string("INFO GAME_TYPE 1\0", 17),
                                              std::string("INFO\0 TIMEOUT_TURN 500", 22), "INFO RULE 4"});
  EXPECT_EQ(run.output, (Lines{"OK", "NAME " + FAKES + "/varnix_r", "ARG COMMANDS",
                               "ARG WRAPPER$WSTART#15$INFO#GAME_TYPE#1$INFO#TIMEOUT_TURN#500$INFO#RULE#4$",
                               "MESSAGE END"}));
  EXPECT_EQ(run.exit_code, 0);
}

TEST(Wrapper, EnginesMessageEndDoesNotEndTheRelay) {
  // The engine says MESSAGE END and keeps running: the manager's later lines
  // still reach it (its answers are no longer passed on, so it notes them in
  // a file), until the manager's END.
  char pattern[] = "/tmp/varnix-notes-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  const std::string notes = (folder / "notes").string();
  ChildProcess wrapper(FAKE_WRAPPER);
  wrapper.write_line("INFO RULE 0");
  wrapper.write_line("print 4d45535341474520454e440a");  // "MESSAGE END\n"
  Lines output;
  while (std::optional<std::string> line = wrapper.read_line()) {
    output.push_back(*line);
    if (*line == "MESSAGE END") break;
  }
  EXPECT_EQ(output.back(), "MESSAGE END");
  wrapper.write_line("note " + notes + " after MESSAGE END");
  wrapper.write_line("hello");
  wrapper.write_line("END");
  EXPECT_EQ(wrapper.read_line(), std::nullopt);  // nothing more is passed on
  EXPECT_EQ(wrapper.wait_exit(), 0);
  EXPECT_EQ(testing::read_file(notes), "after MESSAGE END\n");
  fs::remove_all(folder);
}

TEST(Wrapper, EngineEndingAfterItsMessageEndEndsTheWrapper) {
  ChildProcess wrapper(FAKE_WRAPPER);
  wrapper.write_line("INFO RULE 0");
  wrapper.write_line("print 4d45535341474520454e440a");  // "MESSAGE END\n"
  wrapper.write_line("exit 0");
  // Input stays open: the end of the engine's output ends the relay.
  Lines output;
  while (std::optional<std::string> line = wrapper.read_line()) output.push_back(*line);
  EXPECT_EQ(output, (Lines{"NAME " + FAKES + "/varnix_f", "ARG COMMANDS", "ARG WRAPPER$INFO#RULE#0$", "MESSAGE END"}));
  EXPECT_EQ(wrapper.wait_exit(), 0);
}

// The path after YXSETDATABASE is a file name, during the handshake and
// after it: it reaches the engine in its own case, and one that begins with
// END ends neither the handshake nor the relay.
TEST(Wrapper, DatabasePathIsPassedOnAsItWasSent) {
  const Lines input = {"YXSETDATABASE", "  Games/End Game.db ", "start 15", "Info Rule 0",
                       "yxsetdatabase", "endgames/Main.db", "hello", "END", "ABOUT"};
  const WrapperRun run = run_wrapper(FAKE_WRAPPER, input);
  EXPECT_EQ(run.output, (Lines{"OK", "NAME " + FAKES + "/varnix_f", "ARG COMMANDS",
                               "ARG WRAPPER$YXSETDATABASE$Games/End#Game.db$WSTART#15$INFO#RULE#0$",
                               "GOT yxsetdatabase", "GOT endgames/Main.db", "GOT hello", "MESSAGE END"}));
  EXPECT_EQ(run.exit_code, 0);
}

// The real engine builds behind the real wrapper.

TEST(WrapperWithEngines, RulePicksTheBuildThatAnswersAbout) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"INFO RULE 4", "Renju"}, {"info rule 0", "FreeStyle"}, {"INFO RULE -1", "FreeStyle"},
      {"INFO RULE 7", "FreeStyle"}, {"INFO RULE4", "FreeStyle"},
  };
  for (const auto& [rule_line, variant] : cases) {
    WrapperRun run = run_wrapper(REAL_WRAPPER, {"start 15", rule_line, "about", "END"});
    ASSERT_GE(run.output.size(), 3u) << rule_line;
    EXPECT_EQ(run.output.front(), "OK") << rule_line;
    EXPECT_EQ(run.output.back(), "MESSAGE END") << rule_line;
    const std::string about = "name=\"Varnix\", ";
    auto line = std::find_if(run.output.begin(), run.output.end(),
                             [&](const std::string& l) { return l.starts_with(about); });
    ASSERT_NE(line, run.output.end()) << rule_line;
    EXPECT_NE(line->find("variant=\"" + variant + "\""), std::string::npos) << *line;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), "OK"), 1) << rule_line;
    EXPECT_EQ(run.exit_code, 0) << rule_line;
  }
}

TEST(WrapperWithEngines, RelaysBothWays) {
  WrapperRun run = run_wrapper(REAL_WRAPPER, {"INFO RULE 0", "yxshowinfo", "  hello World\r", "", "yxresult", "end"});
  const Lines expected = {"MESSAGE INFO MAX_THREAD_NUM 1", "MESSAGE INFO MAX_HASH_SIZE 26", "UNKNOWN HELLO WORLD",
                          "MESSAGE RESULT NONE", "MESSAGE END"};
  // The engine's answers in order (lines about the handshake may come first).
  ASSERT_GE(run.output.size(), expected.size());
  EXPECT_EQ(Lines(run.output.end() - static_cast<std::ptrdiff_t>(expected.size()), run.output.end()), expected);
  EXPECT_EQ(run.exit_code, 0);
}

TEST(WrapperWithEngines, RectstartInTheHandshakeSetsUpTheEnginesBoard) {
  for (const std::string rule : {"4", "0"}) {
    ChildProcess wrapper(REAL_WRAPPER);
    wrapper.write_line("RECTSTART 15,20");
    EXPECT_EQ(wrapper.read_line(), "OK") << rule;
    wrapper.write_line("INFO RULE " + rule);
    // Width 15, height 20: 19,0 is off the board, 14,19 on it.
    for (const char* line : {"PLAY 19,0", "PLAY 14,19", "YXRESULT", "END"}) wrapper.write_line(line);
    Lines output;
    while (std::optional<std::string> line = wrapper.read_line()) output.push_back(*line);
    EXPECT_EQ(output, (Lines{"ERROR bad coordinates", "MESSAGE RESULT NONE", "MESSAGE END"})) << rule;
    EXPECT_EQ(wrapper.wait_exit(), 0) << rule;
  }
}

// The same lines through the wrapper and to the engine build alone give the
// same answers: each START or RECTSTART of the handshake answered once, OK or
// the size error, and afterwards the board the engine alone would have (the
// moves that fall off it refused).
TEST(WrapperWithEngines, HandshakeBoardSizesAnsweredAsTheEngineAnswersThem) {
  const Lines handshakes[] = {
      {"RECTSTART 30,30"},
      {"START 30"},
      {"START 4"},
      {"START 15", "START 30", "RECTSTART 4,9"},
      {"START 10,15"},
      {"YXSHOWINFO", "START 10,15"},
      {"INFO GUI_MODE 1", "START 12 8", "INFO GUI_MODE 0", "START 14,9"},
      {"RECTSTART 12,9", "rectstart"},
      {"start", "STARTX 15"},  // STARTX is answered by the engine, once it runs
  };
  // Cells that tell the sizes apart (the last three beyond 20 x 20 only on
  // a board that kept its default size).
  const Lines probes = {"PLAY 7,11", "PLAY 11,7", "PLAY 14,9", "PLAY 9,14", "PLAY 19,19", "END"};
  int index = 0;
  for (const Lines& handshake : handshakes) {
    const std::string rule = index++ % 2 == 0 ? "0" : "4";
    SCOPED_TRACE(handshake.front() + ", rule " + rule);
    Lines input = handshake;
    input.push_back("INFO RULE " + rule);
    input.insert(input.end(), probes.begin(), probes.end());
    const auto answers = [](const Lines& output) {
      Lines kept;
      for (const std::string& line : output)
        if (!line.starts_with("MESSAGE")) kept.push_back(line);
      return kept;
    };
    const WrapperRun through_wrapper = run_wrapper(REAL_WRAPPER, input);
    const WrapperRun alone = run_wrapper(REAL_FOLDER + (rule == "4" ? "/varnix_r" : "/varnix_f"), input);
    EXPECT_EQ(answers(through_wrapper.output), answers(alone.output));
    EXPECT_EQ(through_wrapper.exit_code, 0);
  }
}

// The database path given during the handshake reaches the engine in its own
// case: the engine saves the position it was told to record under exactly
// that name.
TEST(WrapperWithEngines, HandshakeDatabasePathKeepsItsCase) {
  char pattern[] = "/tmp/varnix-Base-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  const std::string path = (folder / "Games" / "Main.db").string();
  fs::create_directories(folder / "Games");
  ChildProcess wrapper(REAL_WRAPPER);
  for (const std::string& line : {std::string("START 15"), std::string("YXSETDATABASE"), path,
                                  std::string("INFO RULE 0"), std::string("INFO TIMEOUT_TURN 200"),
                                  std::string("INFO USEDATABASE 1"), std::string("TURN 7,7")})
    wrapper.write_line(line);
  // END only after the move: it would stop the search.
  std::optional<std::string> line;
  while ((line = wrapper.read_line()) && (line->empty() || !std::isdigit(static_cast<unsigned char>(line->front())))) {}
  ASSERT_TRUE(line) << "no move";
  wrapper.write_line("END");
  while (wrapper.read_line()) {}
  EXPECT_EQ(wrapper.wait_exit(), 0);
  EXPECT_TRUE(fs::exists(path)) << path;
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(fs::exists(upper)) << upper;
  fs::remove_all(folder);
}

// The line after YXSETDATABASE reaches the engine as it does when sent to it
// directly, in the handshake and in the relay: a blank one is the empty path
// (no database), an empty one is skipped and the next line is the path. A
// path line lost on the way would make the engine take the next command as
// the path, and that command's answer would be missing. The engine's answers
// are the same either way; only the wrapper's "MESSAGE END" is added.
TEST(WrapperWithEngines, DatabasePathLineReachesTheEngineAsWhenSentDirectly) {
  const Lines paths[] = {{"   "}, {"\r"}, {"", "base.db"}, {" base.db\t"}};
  for (const Lines& path : paths) {
    for (const bool in_handshake : {true, false}) {
      SCOPED_TRACE("path line \"" + path.front() + "\" in the " + (in_handshake ? "handshake" : "relay"));
      Lines input;
      if (!in_handshake) input.push_back("INFO RULE 0");
      input.push_back("YXSETDATABASE");
      input.insert(input.end(), path.begin(), path.end());
      // START is answered by the wrapper itself during the handshake.
      input.push_back(in_handshake ? "YXRESULT" : "START 15");
      if (in_handshake) input.push_back("INFO RULE 0");
      input.push_back("END");
      const WrapperRun alone = run_wrapper(REAL_FOLDER + "/varnix_f", input);
      ASSERT_EQ(alone.output.size(), 1u) << "the command after the path is answered";
      WrapperRun through_wrapper = run_wrapper(REAL_WRAPPER, input);
      ASSERT_FALSE(through_wrapper.output.empty());
      EXPECT_EQ(through_wrapper.output.back(), "MESSAGE END");
      through_wrapper.output.pop_back();
      EXPECT_EQ(through_wrapper.output, alone.output);
      EXPECT_EQ(through_wrapper.exit_code, 0);
    }
  }
  // An empty line elsewhere in the handshake is skipped as the engine skips it.
  const WrapperRun empty = run_wrapper(REAL_WRAPPER, {"START 15", "", "INFO RULE 0", "END"});
  EXPECT_EQ(empty.output, (Lines{"OK", "MESSAGE END"}));
}

// At END the engine saves its database, and that save may have to wait for
// the file's lock while another engine saves: the wrapper waits for it, so
// the records this game stored reach the file.
TEST(WrapperWithEngines, EndWaitsForTheEnginesSaveBehindAHeldLock) {
  char pattern[] = "/tmp/varnix-end-save-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  const std::string path = (folder / "games.db").string();
  // One game's move, stored in the database; END once the move has come.
  const auto play = [&](const std::string& move, const std::function<void()>& before_end) {
    ChildProcess wrapper(REAL_WRAPPER);
    for (const std::string& line : {std::string("INFO RULE 0"), std::string("YXSETDATABASE"), path,
                                    std::string("INFO TIMEOUT_TURN 200"), std::string("INFO USEDATABASE 1"),
                                    std::string("START 15"), "TURN " + move})
      wrapper.write_line(line);
    std::optional<std::string> line;
    while ((line = wrapper.read_line()) && (line->empty() || !std::isdigit(static_cast<unsigned char>(line->front())))) {}
    ASSERT_TRUE(line) << "no move";
    wrapper.write_line("END");
    before_end();
    Lines rest;
    while ((line = wrapper.read_line())) rest.push_back(*line);
    EXPECT_EQ(rest, Lines{"MESSAGE END"});
    EXPECT_EQ(wrapper.wait_exit(), 0);
  };
  play("7,7", [] {});
  const std::string first_game = testing::read_file(path);
  ASSERT_FALSE(first_game.empty());
  // Another process holds the file's lock past END for longer than the
  // wrapper used to wait, and shorter than a save waits for a lock.
  const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  play("3,3", [holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ::close(holder);
  });
  const std::string both_games = testing::read_file(path);
  EXPECT_GT(both_games.size(), first_game.size()) << "the second game's records are missing";
  fs::remove_all(folder);
}

// END saves the open database and every one set aside by a failed switch
// (here the files were read-only at the switches). With all four files
// behind locks that nobody lets go of, END gives up on them together after
// one wait, so the engine's line for each file and its MESSAGE END come
// through the wrapper well before the wrapper stops waiting for them.
TEST(WrapperWithEngines, EndGivesUpOnEveryFileBehindAHeldLockInOneWait) {
  char pattern[] = "/tmp/varnix-end-locks-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  const std::vector<std::string> paths = {(folder / "a.db").string(), (folder / "b.db").string(),
                                          (folder / "c.db").string(), (folder / "d.db").string()};
  for (const std::string& path : paths) {
    std::ofstream(path, std::ios::binary).write("\0\0\0\0", 4);  // no records
    fs::permissions(path, fs::perms(0444));
  }
  ChildProcess wrapper(REAL_WRAPPER);
  for (const char* line : {"INFO RULE 0", "INFO TIMEOUT_TURN 200", "INFO USEDATABASE 1", "START 15"})
    wrapper.write_line(line);
  // Each database stores a move's records, then the switch to the next fails to save it.
  const char* moves[] = {"0,0", "14,14", "0,14", "14,0"};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    wrapper.write_line("YXSETDATABASE");
    wrapper.write_line(paths[i]);
    wrapper.write_line(std::string("TURN ") + moves[i]);
    std::optional<std::string> line;
    while ((line = wrapper.read_line(std::chrono::seconds(30))) &&
           (line->empty() || !std::isdigit(static_cast<unsigned char>(line->front())))) {}
    ASSERT_TRUE(line) << "no move";
  }
  std::vector<std::unique_ptr<testing::LockHolder>> holders;
  for (const std::string& path : paths) {
    fs::permissions(path, fs::perms(0644));
    holders.push_back(std::make_unique<testing::LockHolder>(path));
    ASSERT_TRUE(holders.back()->holding());
  }
  wrapper.write_line("END");
  Lines rest;
  while (std::optional<std::string> line = wrapper.read_line(std::chrono::seconds(30))) rest.push_back(*line);
  Lines expected;
  // The open database first, then those set aside, in the order they were.
  for (const std::string& path : {paths[3], paths[0], paths[1], paths[2]})
    expected.push_back("MESSAGE DATABASE not saved: " + path + ": locked by another process");
  expected.push_back("MESSAGE END");
  EXPECT_EQ(rest, expected);
  EXPECT_EQ(wrapper.wait_exit(), 0);
  holders.clear();
  fs::remove_all(folder);
}

TEST(WrapperWithEngines, EndInTheHandshakeStillReachesTheEngine) {
  for (const std::string end : {"end", "END NOW"}) {
    ChildProcess wrapper(REAL_WRAPPER);
    wrapper.write_line("start 15");
    wrapper.write_line(end);
    // Input stays open: the wrapper ends without waiting for more.
    Lines output;
    while (std::optional<std::string> line = wrapper.read_line()) output.push_back(*line);
    ASSERT_GE(output.size(), 2u) << end;
    EXPECT_EQ(output.front(), "OK");
    EXPECT_EQ(output.back(), "MESSAGE END");
    EXPECT_EQ(wrapper.wait_exit(), 0);
  }
}

TEST(WrapperWithEngines, EngineKilledMidGameIsReportedAndNotWaitedFor) {
  ChildProcess wrapper(REAL_WRAPPER);
  for (const char* line : {"START 15", "INFO TIMEOUT_TURN 100", "INFO RULE 4", "BEGIN"}) wrapper.write_line(line);
  std::optional<std::string> line;
  while ((line = wrapper.read_line()) && (line->empty() || !std::isdigit(static_cast<unsigned char>(line->front())))) {}
  ASSERT_TRUE(line) << "no first move";
  std::vector<int> engines = children_of(wrapper.pid());
  ASSERT_EQ(engines.size(), 1u);
  ASSERT_EQ(::kill(engines.front(), SIGKILL), 0);
  wrapper.write_line("TURN 8,8");
  Lines rest;
  while ((line = wrapper.read_line())) rest.push_back(*line);
  EXPECT_EQ(rest, Lines{"ERROR engine ended unexpectedly"});
  EXPECT_EQ(wrapper.wait_exit(), WRAPPER_FAILURE_EXIT_CODE);
  EXPECT_FALSE(process_exists(engines.front()));
}

}  // namespace
}  // namespace varnix
