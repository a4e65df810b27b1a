/*
 * Checks that the compile-time parameters agree with the one rule a build uses: under RENJU_BUILD
 * each takes its Renju value, otherwise its FreeStyle value.
 */
#include <gtest/gtest.h>

#include "engine/board/build_params.h"

namespace varnix {

TEST(BuildParams, OneRuleConsistently) {
  if (RENJU_BUILD) {
    EXPECT_EQ(LINE_WINDOW_CELLS, 11);
    EXPECT_EQ(HASH_MEMORY_RESERVE, 104857600u);
    EXPECT_EQ(PATTERN_TABLE_SETS, 2);
    EXPECT_STREQ(ABOUT_VARIANT, "Renju");
  } else {
    EXPECT_EQ(LINE_WINDOW_CELLS, 9);
    EXPECT_EQ(HASH_MEMORY_RESERVE, 0u);
    EXPECT_EQ(PATTERN_TABLE_SETS, 1);
    EXPECT_STREQ(ABOUT_VARIANT, "FreeStyle");
  }
}

}  // namespace varnix
