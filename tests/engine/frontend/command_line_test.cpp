#include "engine/frontend/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace varnix {
namespace {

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

}  // namespace
}  // namespace varnix
