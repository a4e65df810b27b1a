/*
 * Tests the log: level names padded to six characters, pair lines written to a day-named file
 * under a "log" folder relative to the working directory, cutting of overlong lines, and quiet
 * loss of entries when "log" is a regular file. The LogTest fixture moves each test into a fresh
 * temporary directory and back afterwards, so log_init creates its folder there.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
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
    // mkdtemp replaces the XXXXXX in pattern in place with a new directory name, which is then
    // stored as a string.
    directory_ = ::mkdtemp(pattern);
    std::filesystem::current_path(directory_);
  }
  void TearDown() override {
    // The old directory is restored before remove_all, so the test never stays inside a folder
    // that has been deleted.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(directory_);
  }
  // The one day file in the log folder (whatever day it was written on).
  std::string log_text() {
    std::string path;
    // Keeps the last entry found; the tests expect the folder to hold exactly one file.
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
  // Indexed by the LogLevel values 0 to 6 in order.
  const char* expected[] = {"TRACE ", "DEBUG ", "INFO  ", "WARN  ", "ERROR ", "FATAL ", "COMMON"};
  for (unsigned level = 0; level < 7; ++level)
    EXPECT_STREQ(log_level_name(static_cast<LogLevel>(level)), expected[level]);
}

// True when text matches the shape, where '9' in the shape stands for any
// digit and every other character for itself.
bool matches_shape(const std::string& text, const std::string& shape) {
  // A length mismatch fails at once, so the shape also fixes the length of each field.
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // Cast to unsigned char because std::isdigit on a negative char value is undefined.
    if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
  }
  return true;
}

TEST_F(LogTest, PairLinesGoToTheDayFile) {
  log_init();
  ASSERT_TRUE(std::filesystem::is_directory("log"));
  log_pair("->", "MESSAGE INFO MAX_THREAD_NUM 1");
  log_pair("<-", "TURN 7,8");
  // Date T time with milliseconds, then the level in brackets: pair lines are logged at level
  // COMMON.
  const std::string stamp = "9999-99-99T99:99:99.999 [COMMON]: ";
  std::istringstream lines(log_text());
  std::string first, second, rest;
  ASSERT_TRUE(std::getline(lines, first));
  ASSERT_TRUE(std::getline(lines, second));
  // Exactly the two pair lines, and nothing else, such as a start-up entry.
  EXPECT_FALSE(std::getline(lines, rest));
  EXPECT_TRUE(matches_shape(first, stamp + "-> : MESSAGE INFO MAX_THREAD_NUM 1")) << first;
  EXPECT_TRUE(matches_shape(second, stamp + "<- : TURN 7,8")) << second;
  // The day file is named by date in a relative path.
  EXPECT_TRUE(matches_shape(log_file_path_now(), "./log/9999-99-99.txt")) << log_file_path_now();
}

TEST_F(LogTest, OverlongLineIsCutButKeepsItsLineFeed) {
  log_init();
  log_pair("<-", std::string(3000, 'A'));
  log_pair("<-", "NEXT");
  std::string text = log_text();
  std::size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  // The cut line, including its kept line feed, is exactly LOG_LINE_LIMIT bytes long.
  EXPECT_EQ(first_end + 1, LOG_LINE_LIMIT);
  EXPECT_NE(text.find("[COMMON]: <- : NEXT\n", first_end), std::string::npos);
  // Trace: 1084 B's give LOG_LINE_LIMIT - 1 bytes, so 1085 fill the limit exactly and 1086 are cut
  // back to it.
  EXPECT_EQ(format_log_line(LogLevel::COMMON, std::string(1086, 'B')).size(), LOG_LINE_LIMIT);
  EXPECT_EQ(format_log_line(LogLevel::COMMON, std::string(1085, 'B')).size(), LOG_LINE_LIMIT);
  EXPECT_EQ(format_log_line(LogLevel::COMMON, std::string(1084, 'B')).size(), LOG_LINE_LIMIT - 1);
}

TEST_F(LogTest, AFileWhereTheFolderShouldBeLosesEntriesQuietly) {
  { std::ofstream blocker("log"); }
  log_init();
  log_pair("->", "lost");
  EXPECT_TRUE(std::filesystem::is_regular_file("log"));
  // The entry is lost without writing into the blocking file and without any failure reaching the
  // caller.
  EXPECT_EQ(std::filesystem::file_size("log"), 0u);
}

}  // namespace
}  // namespace varnix
