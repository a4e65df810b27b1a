/*
 * Checks that out_of_memory_handler exits with OUT_OF_MEMORY_EXIT_CODE and that installing it
 * makes it the new-handler.
 */
#include "common/out_of_memory.h"

#include <gtest/gtest.h>

#include <new>

namespace varnix {
namespace {

TEST(OutOfMemory, EndsAtOnceWithAFailureStatus) {
  EXPECT_EXIT(out_of_memory_handler(), ::testing::ExitedWithCode(OUT_OF_MEMORY_EXIT_CODE), "");
  install_out_of_memory_handler();
  EXPECT_EQ(std::get_new_handler(), &out_of_memory_handler);
}

}  // namespace
}  // namespace varnix
