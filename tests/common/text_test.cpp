/*
 * Tests the text helpers: trimming of protocol blanks, ASCII upper-casing, and splitting text into
 * 64-bit integers.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace varnix {
namespace {

TEST(TrimWhitespace, RemovesTheProtocolBlanksOnly) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Space, tab, carriage return, line feed and vertical tab are trimmed at both ends; form feeds
  // and inner blanks are kept.
  const std::vector<Case> cases = {
      {"\tEND \r", "END"},
      {"   ", ""},
      {"", ""},
      {"\v\n TURN 7,8 \n", "TURN 7,8"},
      {"\fEND\f", "\fEND\f"},          // form feeds stay
      {"A \t B", "A \t B"},            // inner blanks stay
  };
  for (const auto& c : cases) EXPECT_EQ(trim_whitespace(c.input), c.expected) << c.input;
}

TEST(UpperCaseAscii, ChangesLettersAToZOnly) {
  std::string text = "end yxBoard 7,8 \xe9\xff";
  upper_case_ascii(text);
  EXPECT_EQ(text, "END YXBOARD 7,8 \xe9\xff");
}

TEST(SplitToIntegers, TokensAndStops) {
  using V = std::vector<std::int64_t>;
  struct Case {
    std::string text;
    V expected;
  };
  // Empty tokens are skipped; a token that does not start with a number ends the split, keeping
  // the values before it; text after the digits is ignored, so 5x gives 5; and values out of range
  // saturate at the int64_t limits.
  const std::vector<Case> cases = {
      {"7,8", V{7, 8}},
      {"7,,8", V{7, 8}},
      {",7,8,", V{7, 8}},
      {"a,7", V{}},
      {"7,a,8", V{7}},
      {"5x,3", V{5, 3}},
      {"-3,+4", V{-3, 4}},
      {" 12, 13", V{12, 13}},
      {"", V{}},
      {",,,", V{}},
      {"99999999999999999999", V{std::numeric_limits<std::int64_t>::max()}},
      {"-99999999999999999999", V{std::numeric_limits<std::int64_t>::min()}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_to_integers(c.text, ","), c.expected) << c.text;
  // Each character of the second argument is a delimiter on its own, so both the blank and the
  // comma split here.
  EXPECT_EQ(split_to_integers("1 2,3", ", "), (V{1, 2, 3}));
}

}  // namespace
}  // namespace varnix
