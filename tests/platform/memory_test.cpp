#include "platform/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace varnix::platform {
namespace {

bool all_zero(const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

TEST(LargeMemory, MapsZeroedWritablePagesAndReleasesThem) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (std::size_t bytes : {std::size_t{1}, std::size_t{8192}, page + 1, std::size_t{3} << 20}) {
    MappedMemory memory = map_large_memory(bytes);
    ASSERT_NE(memory.address, nullptr) << bytes;
    EXPECT_GE(memory.size, bytes);
    const std::size_t unit = memory.huge_pages ? huge_page_size() : page;
    EXPECT_EQ(memory.size % unit, 0u) << bytes;
    EXPECT_LT(memory.size - bytes, unit) << bytes;
    auto* data = static_cast<unsigned char*>(memory.address);
    EXPECT_TRUE(all_zero(data, memory.size)) << bytes;
    std::memset(data, 0xA5, memory.size);
    EXPECT_EQ(data[memory.size - 1], 0xA5);
    unmap_large_memory(memory);
    EXPECT_EQ(memory.address, nullptr);
    EXPECT_EQ(memory.size, 0u);
    unmap_large_memory(memory);  // an empty mapping is left alone
  }
}

TEST(LargeMemory, RefusalsGiveAnEmptyMapping) {
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1} << 62, SIZE_MAX - 3}) {
    MappedMemory memory = map_large_memory(bytes);
    EXPECT_EQ(memory.address, nullptr) << bytes;
    EXPECT_EQ(memory.size, 0u) << bytes;
  }
}

TEST(LargeMemory, ZeroingClearsEveryByteAndKeepsTheMapping) {
  const std::size_t bytes = std::size_t{6} << 20;
  MappedMemory memory = map_large_memory(bytes);
  ASSERT_NE(memory.address, nullptr);
  auto* data = static_cast<unsigned char*>(memory.address);
  for (std::size_t i = 0; i < bytes; i += 4093) data[i] = static_cast<unsigned char>(i | 1);
  data[bytes - 1] = 0xFF;
  zero_large_memory(memory);
  for (std::size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(data[i], 0) << i;
  EXPECT_EQ(data[bytes - 1], 0);
  data[17] = 5;  // still mapped and writable
  EXPECT_EQ(data[17], 5);
  unmap_large_memory(memory);
}

TEST(LargeMemory, HugePageSizeIsAPowerOfTwoOrNone) {
  const std::size_t size = huge_page_size();
  if (size != 0) {
    EXPECT_TRUE(std::has_single_bit(size));
    EXPECT_GT(size, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  }
}

}  // namespace
}  // namespace varnix::platform
