#include "engine/frontend/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/frontend/commands.h"
#include "support/engine_process.h"

namespace varnix {
namespace {

using Lines = std::vector<std::string>;

TEST(CommandLine, KeywordsValuesAndDefaults) {
  CommandLineOptions none = parse_command_line({});
  EXPECT_EQ(none.thread_count, 1);
  EXPECT_EQ(none.multi_pv, 1);
  EXPECT_EQ(none.hash_bytes, DEFAULT_HASH_BYTES);
  EXPECT_FALSE(none.bench);

  EXPECT_EQ(parse_command_line({"HASH_SIZE", "1024"}).hash_bytes, 1048576u);
  EXPECT_EQ(parse_command_line({"hash_size", "1024"}).hash_bytes, 1048576u);
  EXPECT_EQ(parse_command_line({"HASH_SIZE", "0"}).hash_bytes, DEFAULT_HASH_BYTES);
  EXPECT_EQ(parse_command_line({"HASH_SIZE", "2048", "HASH_SIZE"}).hash_bytes, 2097152u);
  // A negative size is handed on as the unsigned reading of its product.
  EXPECT_EQ(parse_command_line({"HASH_SIZE", "-1"}).hash_bytes, static_cast<std::uint64_t>(-1024));

  // Out-of-range numbers saturate instead of wrapping.
  EXPECT_EQ(parse_command_line({"THREADS", "4294967297"}).thread_count, INT32_MAX);
  EXPECT_EQ(parse_command_line({"HASH_SIZE", "4294967552"}).hash_bytes, std::uint64_t{INT32_MAX} * 1024);

  CommandLineOptions threads_bench = parse_command_line({"THREADS", "BENCH"});
  EXPECT_FALSE(threads_bench.bench);
  EXPECT_EQ(threads_bench.thread_count, 1);

  CommandLineOptions mixed = parse_command_line({"debug", "bench", "multipv", "3", "junk", "DATABASE", "a b.db"});
  EXPECT_TRUE(mixed.bench);
  EXPECT_EQ(mixed.multi_pv, 3);
  EXPECT_EQ(mixed.database_path, "a b.db");
  EXPECT_EQ(parse_command_line({"DATABASE"}).database_path, "");
}

TEST(CommandLine, CommandsTextIsUnpacked) {
  EXPECT_EQ(parse_command_line({"COMMANDS", "START#15$INFO#TIMEOUT_TURN#5000"}).commands_text,
            "START 15\nINFO TIMEOUT_TURN 5000");
  EXPECT_EQ(parse_command_line({"COMMANDS"}).commands_text, "");
}

// The engine program started with the arguments: what it answers to the
// input lines (input then ends), and its exit code.
Lines run_engine(const std::vector<std::string>& arguments, const Lines& input, int& exit_code) {
  testing::ChildProcess engine(VARNIX_ENGINE_PATH, arguments);
  for (const auto& line : input) engine.write_line(line);
  engine.close_input();
  Lines output;
  while (auto line = engine.read_line()) output.push_back(*line);
  exit_code = engine.wait_exit().value_or(-1);
  return output;
}

TEST(CommandLine, EngineProgramReadsItsArguments) {
  // The benchmark cases below only check that no protocol runs: keep them short.
  ::setenv("VARNIX_BENCH_DEPTH", "2", 1);
  const std::string about = about_text();
  const Lines show_info = {"MESSAGE INFO MAX_THREAD_NUM 1", "MESSAGE INFO MAX_HASH_SIZE 26"};
  struct Case {
    std::vector<std::string> arguments;
    Lines expected;  // the answer to the input line ABOUT included
  };
  const std::vector<Case> cases = {
      {{}, {about}},
      // A value is the next argument whatever it says: no benchmark here.
      {{"THREADS", "BENCH"}, {about}},
      {{"HASH_SIZE", "COMMANDS", "COMMANDS", "yxshowinfo"}, {show_info[0], show_info[1], about}},
      {{"COMMANDS", "COMMANDS"}, {"UNKNOWN COMMANDS", about}},
      // The benchmark runs instead of the protocol: no COMMANDS line, no input line.
      {{"bench"}, {}},
      {{"BENCH", "COMMANDS", "ABOUT"}, {}},
      {{"COMMANDS", "ABOUT", "Bench"}, {}},
      // Level names, unknown words and odd numbers are accepted silently.
      {{"Trace", "DEBUG", "info", "WARN", "error", "junk", "MULTIPV", "0", "THREADS", "-3", "hash_size", "1024"},
       {about}},
      {{"HASH_SIZE", "1"}, {about}},
      {{"THREADS"}, {about}},
      {{"HASH_SIZE"}, {about}},
      {{"DATABASE"}, {about}},
      // The later of two COMMANDS texts counts; packed blanks and breaks come back.
      {{"COMMANDS", "ABOUT", "commands", "info#hash_size#1024$yxshowinfo"},
       {"MESSAGE INFO HASH_SIZE 1048576", show_info[0], show_info[1], about}},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& argument : c.arguments) label += argument + " ";
    int exit_code = -1;
    EXPECT_EQ(run_engine(c.arguments, {"ABOUT"}, exit_code), c.expected) << label;
    EXPECT_EQ(exit_code, 0) << label;
  }
}

// Only the default table waits for the first search; a size given on the
// command line takes its pages at start-up.
TEST(HashStartUp, OnlyTheDefaultTableWaitsForItsPages) {
  EXPECT_EQ(start_up_residency(DEFAULT_HASH_BYTES), Residency::AT_FIRST_USE);
  for (std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{1} << 20, DEFAULT_HASH_BYTES + 1, std::uint64_t{1} << 32})
    EXPECT_EQ(start_up_residency(budget), Residency::NOW) << budget;
}

}  // namespace
}  // namespace varnix
