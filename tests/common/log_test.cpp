#include "common/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace varnix {
namespace {

// Each test runs in a fresh working directory, since the log folder is
// relative to it.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    char pattern[] = "/tmp/varnix-log-XXXXXX";
    directory_ = ::mkdtemp(pattern);
    std::filesystem::current_path(directory_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(directory_);
  }
  // The one day file in the log folder (whatever day it was written on).
  std::string log_text() {
    std::string path;
    for (const auto& entry : std::filesystem::directory_iterator("log")) path = entry.path().string();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  std::filesystem::path previous_;
  std::string directory_;
};

TEST_F(LogTest, LevelNamesAreSixCharacters) {
  const char* expected[] = {"TRACE ", "DEBUG ", "INFO  ", "WARN  ", "ERROR ", "FATAL ", "COMMON"};
  for (unsigned level = 0; level < 7; ++level)
    EXPECT_STREQ(log_level_name(static_cast<LogLevel>(level)), expected[level]);
}

TEST_F(LogTest, PairLinesGoToTheDayFile) {
  log_init();
  ASSERT_TRUE(std::filesystem::is_directory("log"));
  log_pair("->", "MESSAGE INFO MAX_THREAD_NUM 1");
  log_pair("<-", "TURN 7,8");
  const std::regex expected(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} \[COMMON\]: -> : MESSAGE INFO MAX_THREAD_NUM 1
\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} \[COMMON\]: <- : TURN 7,8
)");
  EXPECT_TRUE(std::regex_match(log_text(), expected)) << log_text();
  EXPECT_TRUE(std::regex_match(log_file_path_now(), std::regex(R"(\./log/\d{4}-\d\d-\d\d\.txt)")));
}

TEST_F(LogTest, OverlongLineIsCutButKeepsItsLineFeed) {
  log_init();
  log_pair("<-", std::string(3000, 'A'));
  log_pair("<-", "NEXT");
  std::string text = log_text();
  std::size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_EQ(first_end + 1, LOG_LINE_LIMIT);
  EXPECT_NE(text.find("[COMMON]: <- : NEXT\n", first_end), std::string::npos);
  EXPECT_EQ(format_log_line(LogLevel::COMMON, std::string(1086, 'B')).size(), LOG_LINE_LIMIT);
  EXPECT_EQ(format_log_line(LogLevel::COMMON, std::string(1085, 'B')).size(), LOG_LINE_LIMIT);
  EXPECT_EQ(format_log_line(LogLevel::COMMON, std::string(1084, 'B')).size(), LOG_LINE_LIMIT - 1);
}

TEST_F(LogTest, AFileWhereTheFolderShouldBeLosesEntriesQuietly) {
  { std::ofstream blocker("log"); }
  log_init();
  log_pair("->", "lost");
  EXPECT_TRUE(std::filesystem::is_regular_file("log"));
  EXPECT_EQ(std::filesystem::file_size("log"), 0u);
}

}  // namespace
}  // namespace varnix
