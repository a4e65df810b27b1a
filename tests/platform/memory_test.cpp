#include "platform/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace varnix::platform {
namespace {

bool all_zero(const unsigned char* bytes, std::size_t size) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    if (word != 0) return false;
  }
  for (; i < size; ++i)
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

// Both mappers, lazy and resident, refuse the same impossible sizes.
TEST(LargeMemory, RefusalsGiveAnEmptyMapping) {
  for (auto* map : {+[](std::size_t b) { return map_large_memory(b); },
                    +[](std::size_t b) { return map_resident_memory(b); }}) {
    for (std::size_t bytes : {std::size_t{0}, std::size_t{1} << 62, SIZE_MAX - 3}) {
      MappedMemory memory = map(bytes);
      EXPECT_EQ(memory.address, nullptr) << bytes;
      EXPECT_EQ(memory.size, 0u) << bytes;
    }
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

// Sizes below, at and across the size at which threads share the work, so
// that the joins between their parts are covered too.
constexpr std::size_t RESIDENT_SIZES[] = {1, 8192, std::size_t{3} << 20, (std::size_t{200} << 20) + 4096};

TEST(ResidentMemory, EveryPageIsResidentAndZeroWhenMapped) {
  for (std::size_t bytes : RESIDENT_SIZES) {
    MappedMemory memory = map_resident_memory(bytes);
    ASSERT_NE(memory.address, nullptr) << bytes;
    EXPECT_GE(memory.size, bytes);
    EXPECT_EQ(resident_bytes(memory), memory.size) << bytes;
    auto* data = static_cast<unsigned char*>(memory.address);
    EXPECT_TRUE(all_zero(data, memory.size)) << bytes;
    data[memory.size - 1] = 7;
    EXPECT_EQ(data[memory.size - 1], 7);
    unmap_large_memory(memory);
    EXPECT_EQ(memory.address, nullptr);
  }
}

TEST(ResidentMemory, ZeroingWritesInPlaceAndKeepsThePagesResident) {
  for (std::size_t bytes : RESIDENT_SIZES) {
    MappedMemory memory = map_resident_memory(bytes);
    ASSERT_NE(memory.address, nullptr) << bytes;
    std::memset(memory.address, 0x5A, memory.size);
    zero_large_memory(memory);
    // Before any read: a read of a page handed back maps the shared zero page, which counts as resident.
    EXPECT_EQ(resident_bytes(memory), memory.size) << bytes;
    EXPECT_TRUE(all_zero(static_cast<unsigned char*>(memory.address), memory.size)) << bytes;
    unmap_large_memory(memory);
  }
}

TEST(ResidentMemory, LazyMappingIsNotResidentUntilTouched) {
  // The counter itself must see the difference, or the tests above prove nothing.
  MappedMemory memory = map_large_memory(std::size_t{4} << 20);
  ASSERT_NE(memory.address, nullptr);
  if (!memory.huge_pages) {  // reserved huge pages may be taken at once
    EXPECT_LT(resident_bytes(memory), memory.size);
    std::memset(memory.address, 1, memory.size);
    EXPECT_EQ(resident_bytes(memory), memory.size);
  }
  unmap_large_memory(memory);
  EXPECT_EQ(resident_bytes(memory), 0u);
}

TEST(ResidentMemory, MoreThanTheResidentShareOfTheAvailableMemoryIsRefused) {
  const std::size_t available = available_memory();
  if (available == 0) GTEST_SKIP() << "the system does not report its available memory";
  MappedMemory memory = map_resident_memory(available / RESIDENT_SHARE + (std::size_t{64} << 20));
  EXPECT_EQ(memory.address, nullptr);
  EXPECT_EQ(memory.size, 0u);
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
