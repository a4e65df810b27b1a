#include "platform/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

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

// A large object's memory: page-aligned, zeroed, only the pages written
// resident (no huge page rounds them up), and none once it is handed back
// (the heap could keep a freed block resident for ever).
TEST(ObjectMemory, OnlyWrittenPagesAreResidentAndNoneAfterTheRelease) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t bytes = (std::size_t{11} << 19) + 100;  // a board's size, no whole number of pages
  void* address = map_object_memory(bytes);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(address) % page, 0u);
  const MappedMemory view{address, (bytes + page - 1) / page * page, false};
  EXPECT_EQ(resident_bytes(view), 0u);
  auto* data = static_cast<unsigned char*>(address);
  const std::size_t written = bytes / 2 / page * page;
  std::memset(data, 0x5A, written);
  EXPECT_EQ(resident_bytes(view), written);
  EXPECT_TRUE(all_zero(data + written, bytes - written));
  unmap_object_memory(address, bytes);
  EXPECT_EQ(resident_bytes(view), 0u);  // nothing is mapped there any more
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

// The accounting the available memory is taken from: a table over the text of
// /proc/self/cgroup and the limit files, then the rule over the parsed values.
TEST(AvailableMemory, FindsTheProcesssMemoryGroup) {
  struct Case {
    const char* text;
    bool found;
    const char* path;
    bool unified;
  };
  const Case cases[] = {
      {"0::/user.slice/session-2.scope\n", true, "/user.slice/session-2.scope", true},
      {"0::/\n", true, "/", true},
      // Hybrid: the version 1 memory controller holds the accounting.
      {"9:name=systemd:/\n4:memory:/jobs/7f3a\n1:cpu:/\n0::/\n", true, "/jobs/7f3a", false},
      {"0::/\n6:cpu,memory,pids:/box\n", true, "/box", false},
      {"5:memory.pressure:/other\n0::/app\n", true, "/app", true},  // a name that only begins with memory
      {"3:cpuset:/\n2:cpuacct:/\n", false, "", false},
      {"", false, "", false},
      {"garbage\n0:/nopath\n", false, "", false},
      {"4:memory:/last", true, "/last", false},  // no final line break
  };
  for (const Case& c : cases) {
    const std::optional<GroupPlace> place = memory_group_place(c.text);
    ASSERT_EQ(place.has_value(), c.found) << c.text;
    if (!place) continue;
    EXPECT_EQ(place->path, c.path) << c.text;
    EXPECT_EQ(place->unified, c.unified) << c.text;
  }
}

TEST(AvailableMemory, ReadsLimitFiles) {
  struct Case {
    const char* text;
    std::optional<std::size_t> bytes;
  };
  const Case cases[] = {
      {"max\n", std::nullopt},
      {"1073741824\n", std::size_t{1} << 30},
      {"0", 0},
      {"9223372036854771712\n", std::size_t{9223372036854771712u}},  // version 1 without a limit
      {"99999999999999999999999", SIZE_MAX},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"12k\n", std::nullopt},
      {"-5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_group_bytes(c.text), c.bytes) << c.text;
}

TEST(AvailableMemory, StatLinesGiveTheirBytes) {
  const char* stat = "anon 1048576\nfile 3221225472\ninactive_file 2147483648\ntotal_inactive_file 4096\n";
  struct Case {
    const char* name;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"inactive_file", std::size_t{2147483648u}},
      {"total_inactive_file", 4096},
      {"anon", 1048576},
      {"inactive", 0},  // a prefix of a name is not the name
      {"active_file", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(group_stat_bytes(stat, c.name), c.bytes) << c.name;
  EXPECT_EQ(group_stat_bytes("", "inactive_file"), 0u);
  EXPECT_EQ(group_stat_bytes("inactive_file", "inactive_file"), 0u);
}

TEST(AvailableMemory, TheSmallestRoomCounts) {
  constexpr std::size_t GIB = std::size_t{1} << 30;
  struct Case {
    const char* name;
    std::size_t system;
    std::vector<GroupMemory> levels;
    std::size_t available;
  };
  const std::vector<Case> cases = {
      {"no group", 21 * GIB, {}, 21 * GIB},
      {"no limit (max)", 21 * GIB, {{std::nullopt, 3 * GIB}}, 21 * GIB},
      {"the group's room is smaller", 21 * GIB, {{8 * GIB, 3 * GIB}}, 5 * GIB},
      {"the system is smaller", 2 * GIB, {{8 * GIB, 3 * GIB}}, 2 * GIB},
      {"a group above is tighter", 21 * GIB, {{8 * GIB, 1 * GIB}, {std::nullopt, 0}, {4 * GIB, 3 * GIB}}, 1 * GIB},
      {"limit reached", 21 * GIB, {{8 * GIB, 8 * GIB}}, 1},
      {"usage over the limit", 21 * GIB, {{8 * GIB, 9 * GIB}}, 1},
      {"the system does not say", 0, {{8 * GIB, 3 * GIB}}, 5 * GIB},
      {"nothing known", 0, {{std::nullopt, 3 * GIB}}, 0},
      {"version 1 without a limit", 21 * GIB, {{std::size_t{9223372036854771712u}, 3 * GIB}}, 21 * GIB},
      {"file cache near the limit is room", 21 * GIB, {{4 * GIB, 4 * GIB, 3 * GIB}}, 3 * GIB},
      {"cache larger than the usage read", 21 * GIB, {{4 * GIB, 1 * GIB, 2 * GIB}}, 4 * GIB},
  };
  for (const Case& c : cases) EXPECT_EQ(available_memory_within(c.system, c.levels), c.available) << c.name;
}

TEST(AvailableMemory, TheShareRule) {
  struct Case {
    std::size_t bytes, available;
    bool within;
  };
  const Case cases[] = {
      {100, 200, true}, {101, 200, false}, {100, 201, true}, {1, 1, false}, {0, 1, true}, {SIZE_MAX, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(within_resident_share(c.bytes, c.available), c.within) << c.bytes << " of " << c.available;
}

TEST(LargeMemory, DiscardingHandsThePagesBackAsZeros) {
  MappedMemory memory = map_resident_memory(std::size_t{8} << 20);
  ASSERT_NE(memory.address, nullptr);
  auto* data = static_cast<unsigned char*>(memory.address);
  std::memset(data, 0x3C, memory.size);
  ASSERT_TRUE(discard_large_memory(memory));
  EXPECT_LT(resident_bytes(memory), memory.size);
  EXPECT_TRUE(all_zero(data, memory.size));
  data[5] = 1;  // still mapped and writable
  EXPECT_EQ(data[5], 1);
  unmap_large_memory(memory);
}

// The helper that takes pages in the background. These run under
// ThreadSanitizer too: the owner writes the block while the helper runs.
class PagePopulationTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!can_populate_without_writing()) GTEST_SKIP() << "the system cannot take pages without writing them";
  }
};

TEST_F(PagePopulationTest, TakesEveryPageWithoutChangingWhatTheOwnerWrites) {
  // Above the size at which several threads share the work.
  MappedMemory memory = map_large_memory((std::size_t{200} << 20) + 4096);
  ASSERT_NE(memory.address, nullptr);
  auto* data = static_cast<unsigned char*>(memory.address);
  const std::size_t stride = 4093 * 7;
  data[0] = 0x11;
  PagePopulation population;
  ASSERT_TRUE(population.start(memory));
  // The owner writes while the helper runs: nothing it writes is lost or zeroed.
  for (std::size_t i = 1; i < memory.size; i += stride) data[i] = static_cast<unsigned char>(i | 1);
  population.wait();
  EXPECT_EQ(population.state(), PagePopulation::State::COMPLETE);
  EXPECT_EQ(resident_bytes(memory), memory.size);
  EXPECT_EQ(data[0], 0x11);
  for (std::size_t i = 1; i < memory.size; i += stride) ASSERT_EQ(data[i], static_cast<unsigned char>(i | 1)) << i;
  population.stop();  // after the end: nothing to stop
  EXPECT_EQ(population.state(), PagePopulation::State::COMPLETE);
  unmap_large_memory(memory);
}

// A part that takes nothing until the test lets it or the owner stops it.
std::atomic<bool> parts_may_go{false};
std::atomic<int> parts_begun{0};
bool held_part(char* begin, std::size_t size, const std::atomic<bool>& stop) {
  parts_begun.fetch_add(1);
  while (!parts_may_go.load() && !stop.load()) std::this_thread::yield();
  return populate_without_writing(begin, size, stop);
}

TEST_F(PagePopulationTest, StopWaitsForTheHelperWhichTakesNoFurtherStep) {
  parts_may_go = false;
  parts_begun = 0;
  MappedMemory memory = map_large_memory(std::size_t{64} << 20);  // one helper
  ASSERT_NE(memory.address, nullptr);
  PagePopulation population(held_part);
  ASSERT_TRUE(population.start(memory));
  EXPECT_EQ(population.state(), PagePopulation::State::RUNNING);
  static_cast<unsigned char*>(memory.address)[4096] = 9;
  // The helper is inside its first step when the owner stops it.
  while (parts_begun.load() == 0) std::this_thread::yield();
  population.stop();
  EXPECT_EQ(parts_begun.load(), 1);
  EXPECT_EQ(population.state(), PagePopulation::State::IDLE);
  EXPECT_EQ(population.resident_prefix(), 0u);
  EXPECT_LT(resident_bytes(memory), memory.size);
  // Started again, it goes to the end.
  parts_may_go = true;
  ASSERT_TRUE(population.start(memory));
  population.wait();
  EXPECT_EQ(population.state(), PagePopulation::State::COMPLETE);
  EXPECT_EQ(population.resident_prefix(), memory.size);
  EXPECT_EQ(resident_bytes(memory), memory.size);
  EXPECT_EQ(static_cast<unsigned char*>(memory.address)[4096], 9);
  unmap_large_memory(memory);
}

// Two helpers share a large block, taking every other step; a step counts in
// the prefix only once every step before it is done. The steps let through
// are those below `steps_below` and the one numbered `odd_step` (numbered
// from the start of the mapping).
std::atomic<std::size_t> steps_below{0};
std::atomic<std::size_t> odd_step{SIZE_MAX};
std::atomic<int> steps_taken{0};
char* step_base = nullptr;
bool numbered_step(char* begin, std::size_t size, const std::atomic<bool>& stop) {
  const auto index = static_cast<std::size_t>(begin - step_base) / POPULATION_STEP;
  while (index >= steps_below.load() && index != odd_step.load() && !stop.load()) std::this_thread::yield();
  if (stop.load()) return false;
  const bool done = populate_without_writing(begin, size, stop);
  steps_taken.fetch_add(1);
  return done;
}

TEST_F(PagePopulationTest, ThePrefixCountsOnlyStepsDoneInARow) {
  const std::size_t size = std::size_t{256} << 20;  // two helpers
  const std::size_t from = 2 * POPULATION_STEP;     // steps 0 and 1 are in already
  MappedMemory memory = map_large_memory(size);
  ASSERT_NE(memory.address, nullptr);
  step_base = static_cast<char*>(memory.address);
  struct Case {
    std::size_t below, odd;
    int taken;
    std::size_t prefix;
  };
  const Case cases[] = {
      {0, 3, 1, from},                         // the second helper's first step alone: a gap before it
      {3, SIZE_MAX, 1, from + POPULATION_STEP},  // the first helper's first step
      {4, SIZE_MAX, 2, from + 2 * POPULATION_STEP},
      {4, 5, 3, from + 2 * POPULATION_STEP},   // step 4 missing
  };
  for (const Case& c : cases) {
    // Every step is held until the prefix at the start is seen.
    steps_below = 0;
    odd_step = SIZE_MAX;
    steps_taken = 0;
    PagePopulation population(numbered_step);
    ASSERT_TRUE(population.start(memory, from));
    EXPECT_EQ(population.resident_prefix(), from);
    steps_below = c.below;
    odd_step = c.odd;
    while (steps_taken.load() < c.taken) std::this_thread::yield();
    population.stop();
    EXPECT_EQ(population.state(), PagePopulation::State::IDLE);
    EXPECT_EQ(population.resident_prefix(), c.prefix) << c.below << " " << c.odd;
  }
  steps_below = SIZE_MAX;
  PagePopulation population(numbered_step);
  ASSERT_TRUE(population.start(memory, from));
  population.wait();
  EXPECT_EQ(population.state(), PagePopulation::State::COMPLETE);
  EXPECT_EQ(population.resident_prefix(), size);
  EXPECT_GE(resident_bytes(memory) + from, size);
  EXPECT_LT(resident_bytes(memory), size);  // the steps before `from` were left to the owner
  unmap_large_memory(memory);
}

TEST_F(PagePopulationTest, APartTheSystemRefusesEndsInFailure) {
  MappedMemory memory = map_large_memory(std::size_t{4} << 20);
  ASSERT_NE(memory.address, nullptr);
  PagePopulation population(+[](char*, std::size_t, const std::atomic<bool>&) { return false; });
  ASSERT_TRUE(population.start(memory));
  population.wait();
  EXPECT_EQ(population.state(), PagePopulation::State::FAILED);
  unmap_large_memory(memory);
  PagePopulation idle;
  EXPECT_FALSE(idle.start(MappedMemory{}));
  idle.stop();
  idle.wait();
  EXPECT_EQ(idle.state(), PagePopulation::State::IDLE);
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
