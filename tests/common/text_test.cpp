#include <gtest/gtest.h>

#include "common/text.h"

TEST(TextPlaceholder, Builds) { EXPECT_EQ(varnix::trim_whitespace(" a "), "a"); }
