#include "engine/search/hash_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>
#include <random>
#include <thread>
#include <vector>

#include "engine/board/build_params.h"
#include "engine/search/score.h"

namespace varnix {
namespace {

constexpr std::uint64_t RENJU_RESERVE = 104857600;
constexpr std::uint64_t DEFAULT_HASH_BYTES = 367001600;

// The sizing rule said the other way round: the largest power-of-two table
// strictly below the budget, never under 8 KiB, never over 64 GiB.
std::uint32_t oracle_cluster_count(std::uint64_t budget, std::uint64_t reserve) {
  if (budget > reserve) budget -= reserve;
  if (budget == 0) return 4194304;
  int k = 8;
  for (int e = 8; e <= 31; ++e)
    if ((std::uint64_t{32} << e) < budget) k = e;
  return std::uint32_t{1} << k;
}

TEST(HashSizing, ExamplesOfBothBuilds) {
  struct Case {
    std::uint64_t reserve;
    std::uint64_t budget;
    std::uint32_t clusters;
  };
  const std::vector<Case> cases = {
      {RENJU_RESERVE, 0, 4194304},
      {RENJU_RESERVE, DEFAULT_HASH_BYTES, 4194304},
      {RENJU_RESERVE, RENJU_RESERVE, 2097152},          // at the reserve: used whole
      {RENJU_RESERVE, RENJU_RESERVE + 1, 256},
      {RENJU_RESERVE, RENJU_RESERVE + 16384, 256},
      {RENJU_RESERVE, RENJU_RESERVE + 16385, 512},
      {RENJU_RESERVE, 1, 256},
      {RENJU_RESERVE, 16385, 512},
      {RENJU_RESERVE, 256 * 1024, 4096},                  // HASH_SIZE 256
      {RENJU_RESERVE, 1024 * 1024, 16384},                // HASH_SIZE 1024
      {RENJU_RESERVE, 67108864ull * 1024, 1u << 30},      // HASH_SIZE at its cap
      {0, 0, 4194304},
      {0, DEFAULT_HASH_BYTES, 8388608},
      {0, 1, 256},
      {0, 16384, 256},
      {0, 16385, 512},
      {0, 32768, 512},                                    // a power of two: the half
      {0, 256 * 1024, 4096},
      {0, 67108864ull * 1024, 1u << 30},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hash_cluster_count_for(c.budget, c.reserve), c.clusters)
        << "reserve " << c.reserve << " budget " << c.budget;
}

TEST(HashSizing, HugeBudgetsStopAtTheLargestTable) {
  for (std::uint64_t reserve : {RENJU_RESERVE, std::uint64_t{0}}) {
    EXPECT_EQ(hash_cluster_count_for((std::uint64_t{1} << 37) + reserve, reserve), HASH_MAX_CLUSTERS);
    EXPECT_EQ(hash_cluster_count_for((std::uint64_t{1} << 37) + reserve + 1, reserve), HASH_MAX_CLUSTERS);
    EXPECT_EQ(hash_cluster_count_for(UINT64_MAX, reserve), HASH_MAX_CLUSTERS);
    // A negative HASH_SIZE on the command line, read unsigned.
    EXPECT_EQ(hash_cluster_count_for(static_cast<std::uint64_t>(std::int64_t{-1} * 1024), reserve),
              HASH_MAX_CLUSTERS);
  }
}

TEST(HashSizing, AgreesWithTheRuleAtRandomBudgets) {
  std::mt19937_64 random(9);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t budget = random() >> (random() % 64);
    for (std::uint64_t reserve : {RENJU_RESERVE, std::uint64_t{0}})
      ASSERT_EQ(hash_cluster_count_for(budget, reserve), oracle_cluster_count(budget, reserve))
          << "reserve " << reserve << " budget " << budget;
  }
}

TEST(HashSizing, ThisBuildUsesItsReserve) {
  const std::uint64_t reserve = RENJU_BUILD ? RENJU_RESERVE : 0;
  for (std::uint64_t budget : {std::uint64_t{0}, DEFAULT_HASH_BYTES, RENJU_RESERVE, RENJU_RESERVE + 1})
    EXPECT_EQ(hash_cluster_count(budget), hash_cluster_count_for(budget, reserve)) << budget;
  EXPECT_EQ(hash_cluster_count(DEFAULT_HASH_BYTES), RENJU_BUILD ? 4194304u : 8388608u);
}

// The cap said plainly: the largest power-of-two count from 256 up to the
// rule's count whose table still fits beside the fixed memory; 256 when none does.
std::uint32_t oracle_count_within(std::uint64_t budget, std::uint64_t fixed, std::uint64_t reserve) {
  const std::uint32_t by_rule = oracle_cluster_count(budget, reserve);
  if (budget == 0) return by_rule;
  std::uint32_t best = 256;
  for (std::uint64_t n = 256; n <= by_rule; n *= 2)
    if (fixed + n * 32 <= budget) best = static_cast<std::uint32_t>(n);
  return best;
}

constexpr std::uint64_t MiB = 1 << 20;

TEST(HashSizing, TableGivesWayToTheFixedMemory) {
  struct Case {
    std::uint64_t budget;
    std::uint64_t fixed;
    std::uint64_t reserve;
    std::uint32_t clusters;
  };
  const std::vector<Case> cases = {
      {0, 100 * MiB, RENJU_RESERVE, 4194304},                  // no budget: the default
      {0, 24 * MiB, 0, 4194304},
      {DEFAULT_HASH_BYTES, 100 * MiB, RENJU_RESERVE, 4194304},  // room for the rule's 128 MiB
      {DEFAULT_HASH_BYTES, 24 * MiB, 0, 8388608},               // room for the rule's 256 MiB
      {DEFAULT_HASH_BYTES, 120 * MiB, 0, 4194304},              // 230 MiB left: 128 MiB
      {RENJU_RESERVE, 100 * MiB, RENJU_RESERVE, 256},           // all of it fixed
      {64 * MiB, 100 * MiB, RENJU_RESERVE, 256},                // below the fixed memory
      {1, 100 * MiB, RENJU_RESERVE, 256},
      {RENJU_RESERVE, 92 * MiB, RENJU_RESERVE, 262144},         // 8 MiB left: exactly 8 MiB
      {32 * MiB, 24 * MiB, 0, 262144},
      {32 * MiB - 1, 24 * MiB, 0, 131072},
      {24 * MiB + 8192, 24 * MiB, 0, 256},
      {24 * MiB + 16384, 24 * MiB, 0, 512},
      {100 * MiB, 24 * MiB, 0, 2097152},                        // the rule's 64 MiB fits
      {1024 * MiB, 100 * MiB, RENJU_RESERVE, 16777216},         // 512 MiB both ways
      {1024 * MiB, 24 * MiB, 0, 16777216},
      {4096 * MiB, 24 * MiB, 0, 67108864},
      {UINT64_MAX, 100 * MiB, RENJU_RESERVE, HASH_MAX_CLUSTERS},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hash_cluster_count_within(c.budget, c.fixed, c.reserve), c.clusters)
        << "budget " << c.budget << " fixed " << c.fixed << " reserve " << c.reserve;
}

TEST(HashSizing, CapAgreesWithItsStatementAndKeepsTheBudget) {
  std::mt19937_64 random(25);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t budget = random() >> (random() % 64);
    const std::uint64_t fixed = random() % (256 * MiB);
    for (std::uint64_t reserve : {RENJU_RESERVE, std::uint64_t{0}}) {
      const std::uint32_t count = hash_cluster_count_within(budget, fixed, reserve);
      ASSERT_EQ(count, oracle_count_within(budget, fixed, reserve))
          << "budget " << budget << " fixed " << fixed << " reserve " << reserve;
      ASSERT_LE(count, hash_cluster_count_for(budget, reserve));
      if (budget != 0 && budget >= fixed + 256 * 32) {
        ASSERT_LE(fixed + std::uint64_t{count} * 32, budget);
      }
    }
  }
}

TEST(HashSizing, ThisBuildKeepsItsDefaultsWithinTheDefaultBudget) {
  for (std::uint64_t budget : {std::uint64_t{0}, DEFAULT_HASH_BYTES})
    EXPECT_EQ(hash_cluster_count_within(budget, ENGINE_FIXED_MEMORY, HASH_MEMORY_RESERVE),
              hash_cluster_count(budget))
        << budget;
}

TEST(HashValues, PlyAdjustmentAtTheMateBound) {
  struct Case {
    int value;
    int ply;
    int stored;
  };
  const std::vector<Case> cases = {
      {SCORE_MATE_BOUND, 5, SCORE_MATE_BOUND + 5},
      {SCORE_MATE_BOUND - 1, 5, SCORE_MATE_BOUND - 1},
      {-SCORE_MATE_BOUND, 5, -SCORE_MATE_BOUND - 5},
      {-SCORE_MATE_BOUND + 1, 5, -SCORE_MATE_BOUND + 1},
      {SCORE_MATE - 3, 3, SCORE_MATE},
      {3 - SCORE_MATE, 3, -SCORE_MATE},
      {0, 7, 0},
      {SCORE_NONE, 9, SCORE_NONE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_to_hash(c.value, c.ply), c.stored) << c.value << " at ply " << c.ply;
    EXPECT_EQ(value_from_hash(c.stored, c.ply), c.value) << c.value << " at ply " << c.ply;
  }
}

TEST(HashValues, RoundTripThroughAnEntryAndReadAtAnotherPly) {
  // No score of a node at ply p lies further from 0 than SCORE_MATE - p.
  HashEntry entry{};
  for (int ply : {1, 2, 57, 199, 200}) {
    for (int value = ply - SCORE_MATE; value <= SCORE_MATE - ply; ++value) {
      entry.save(0x1234567800000000, value, ply, 0, 1, BOUND_EXACT, search_depth_field(3));
      ASSERT_EQ(entry.value_at(ply), value) << value << " at ply " << ply;
    }
  }
  // A five 7 plies below a node at ply 3, met again at ply 5: still 7 plies away.
  entry.save(1, SCORE_MATE - 10, 3, 0, 1, BOUND_EXACT, 6);
  EXPECT_EQ(entry.value_at(5), SCORE_MATE - 12);
  entry.save(1, 10 - SCORE_MATE, 3, 0, 1, BOUND_EXACT, 6);
  EXPECT_EQ(entry.value_at(5), 12 - SCORE_MATE);
  entry.save(1, SCORE_NONE, 3, SCORE_NONE, 1, BOUND_NONE, 0);
  EXPECT_EQ(entry.value_at(150), SCORE_NONE);
  EXPECT_EQ(entry.static_eval, SCORE_NONE);
}

TEST(HashValues, DepthFieldsAsStoredAndRead) {
  struct Case {
    int field;
    int expected;
  };
  const std::vector<Case> cases = {
      {search_depth_field(0), 6},
      {search_depth_field(-6), 0},
      {search_depth_field(28), 34},
      {search_depth_field(121), 127},
      {search_depth_field(122), -128},
      {verdict_depth_field(0), 12},
      {verdict_depth_field(-1), 11},
      {verdict_depth_field(115), 127},
      {verdict_depth_field(116), -128},
      {verdict_depth_field(193), -51},  // 205
      {verdict_depth_field(194), -51},  // capped at 199 + 6
      {verdict_depth_field(1000), -51},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].field, cases[i].expected) << "case " << i;
  HashEntry entry{};
  entry.depth = verdict_depth_field(199);
  EXPECT_EQ(entry.stored_depth(), -57);
  entry.depth = search_depth_field(-1);
  EXPECT_EQ(entry.stored_depth(), -1);
}

// The probes while the pages come in, said the other way round: the largest
// power of two of clusters that fits in the bytes in, one when none does.
std::uint32_t oracle_probed_clusters(std::size_t bytes_in, std::uint32_t clusters) {
  std::uint32_t count = 1;
  for (std::uint64_t p = 1; p <= clusters; p *= 2)
    if (p * sizeof(HashCluster) <= bytes_in) count = static_cast<std::uint32_t>(p);
  return count;
}

TEST(HashProbes, ReachThePagesInAndNoFurther) {
  constexpr std::size_t MIB = std::size_t{1} << 20;
  struct Case {
    std::size_t bytes_in;
    std::uint32_t clusters;
    std::uint32_t probed;
  };
  const std::vector<Case> cases = {
      {HASH_HEAD_BYTES, 1u << 19, 1u << 17},                    // the head alone
      {HASH_HEAD_BYTES + platform::POPULATION_STEP, 1u << 19, 1u << 17},  // 6 MiB: not yet the next power of two
      {8 * MIB - 1, 1u << 19, 1u << 17},
      {8 * MIB, 1u << 19, 1u << 18},
      {16 * MIB, 1u << 19, 1u << 19},
      {18 * MIB, 1u << 19, 1u << 19},  // a mapping rounded up to its huge pages
      {std::size_t{64} << 30, HASH_MAX_CLUSTERS, HASH_MAX_CLUSTERS},
      {(std::size_t{64} << 30) - 1, HASH_MAX_CLUSTERS, HASH_MAX_CLUSTERS / 2},
      {0, 256, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(probed_cluster_count_for(c.bytes_in, c.clusters), c.probed) << c.bytes_in << " " << c.clusters;
  std::mt19937_64 random(5);
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t clusters = std::uint32_t{1} << (8 + random() % 24);
    const std::size_t bytes_in = random() % (std::size_t{clusters} * sizeof(HashCluster) * 2 + 1);
    const std::uint32_t probed = probed_cluster_count_for(bytes_in, clusters);
    ASSERT_EQ(probed, oracle_probed_clusters(bytes_in, clusters)) << bytes_in << " " << clusters;
    ASSERT_TRUE(probed == 1 || std::size_t{probed} * sizeof(HashCluster) <= bytes_in);
  }
}

// Mappings are counted so that a test can see whether a resize touched memory.
int mapping_count = 0;
std::size_t mapping_limit = SIZE_MAX;

platform::MappedMemory counting_mapper(std::size_t bytes) {
  if (bytes > mapping_limit) return {};
  ++mapping_count;
  return platform::map_large_memory(bytes);
}

class HashTableTest : public testing::Test {
 protected:
  void SetUp() override {
    mapping_count = 0;
    mapping_limit = SIZE_MAX;
  }

  // Keys of one cluster (its index in the low bits) told apart by their upper halves.
  static std::uint64_t key_in_cluster(std::uint64_t cluster, std::uint32_t check) {
    return (std::uint64_t{check} << 32) | cluster;
  }

  static void store(HashTable& table, std::uint64_t key, int value, int depth) {
    bool found = false;
    HashEntry* entry = table.probe(key, found);
    if (!found) entry->move = 0;
    entry->save(key, value, 1, 0, table.generation(), BOUND_EXACT, search_depth_field(depth));
  }

  static bool finds(HashTable& table, std::uint64_t key) {
    bool found = true;
    table.probe(key, found);
    return found;
  }
};

TEST_F(HashTableTest, StoredPositionsAreFoundInTheirCluster) {
  HashTable table(counting_mapper);
  ASSERT_EQ(table.resize(256, ResizeFailure::FALL_BACK), 256u);
  const std::uint64_t a = key_in_cluster(17, 0xA);
  const std::uint64_t b = key_in_cluster(17, 0xB);

  bool found = true;
  HashEntry* first = table.probe(a, found);
  EXPECT_FALSE(found);
  first->move = 0x123;
  first->save(a, -40, 1, 25, table.generation(), BOUND_LOWER, search_depth_field(4));
  EXPECT_EQ(table.probe(a, found), first);
  EXPECT_TRUE(found);
  EXPECT_EQ(first->move, 0x123);
  EXPECT_EQ(first->value_at(1), -40);
  EXPECT_EQ(first->static_eval, 25);
  EXPECT_EQ(first->bound, BOUND_LOWER);
  EXPECT_EQ(first->stored_depth(), 4);

  HashEntry* second = table.probe(b, found);
  EXPECT_FALSE(found);
  EXPECT_EQ(second, first + 1);
  store(table, b, 7, 2);
  EXPECT_TRUE(finds(table, a));
  EXPECT_TRUE(finds(table, b));
  // Another cluster is apart; bits between the index and the check are not compared.
  EXPECT_FALSE(finds(table, key_in_cluster(18, 0xA)));
  EXPECT_TRUE(finds(table, key_in_cluster(17 + 256, 0xA)));
}

TEST_F(HashTableTest, KeyWithZeroUpperHalfIsNeverFound) {
  HashTable table(counting_mapper);
  table.resize(256, ResizeFailure::FALL_BACK);
  const std::uint64_t key = 0x0000000000000042;
  store(table, key, 5, 3);
  EXPECT_FALSE(finds(table, key));
  store(table, key_in_cluster(0x42, 7), 5, 3);
  store(table, key, 5, 3);
  EXPECT_FALSE(finds(table, key));
}

TEST_F(HashTableTest, FullClusterGivesUpTheSmallerGenerationPlusDepth) {
  struct Case {
    int generation0, depth_field0, generation1, depth_field1;
    int replaced;
  };
  const std::vector<Case> cases = {
      {3, 10, 5, 6, 1},     // 13 against 11
      {5, 6, 3, 10, 0},     // 11 against 13
      {4, 9, 6, 7, 0},      // a tie goes to the first
      {60, -51, 1, 10, 0},  // a wrapped depth counts negative: 9 against 11
      {1, 10, 60, -51, 1},
      {65535, 0, 2, 100, 1},
      {0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    HashTable table(counting_mapper);
    table.resize(256, ResizeFailure::FALL_BACK);
    bool found = false;
    HashEntry* entries = table.probe(key_in_cluster(3, 1), found);
    entries[0] = HashEntry{0, 1, 0, 0, static_cast<std::uint16_t>(c.generation0), BOUND_EXACT,
                           static_cast<std::int8_t>(c.depth_field0)};
    entries[1] = HashEntry{0, 2, 0, 0, static_cast<std::uint16_t>(c.generation1), BOUND_EXACT,
                           static_cast<std::int8_t>(c.depth_field1)};
    HashEntry* victim = table.probe(key_in_cluster(3, 9), found);
    EXPECT_FALSE(found);
    EXPECT_EQ(victim, &entries[c.replaced])
        << c.generation0 << "+" << c.depth_field0 << " against " << c.generation1 << "+" << c.depth_field1;
  }
}

TEST_F(HashTableTest, ClearEmptiesEveryClusterAndKeepsSizeAndGeneration) {
  HashTable table(counting_mapper);
  table.resize(512, ResizeFailure::FALL_BACK);
  table.new_generation();
  table.new_generation();
  std::mt19937_64 random(3);
  std::vector<std::uint64_t> keys;
  for (int i = 0; i < 600; ++i) {
    keys.push_back(random() | (std::uint64_t{1} << 63));
    store(table, keys.back(), i, 1);
  }
  EXPECT_TRUE(finds(table, keys.back()));
  table.clear();
  for (std::uint64_t key : keys) ASSERT_FALSE(finds(table, key));
  EXPECT_EQ(table.cluster_count(), 512u);
  EXPECT_EQ(table.generation(), 2);
}

TEST_F(HashTableTest, MemoryIsResidentOnceSizedAndStaysResidentThroughClears) {
  HashTable table;
  for (std::uint32_t clusters : {256u, 65536u, 1u << 18}) {
    ASSERT_EQ(table.resize(clusters, ResizeFailure::FALL_BACK), clusters);
    const std::size_t bytes = std::size_t{clusters} * sizeof(HashCluster);
    table.wait_for_pages();
    EXPECT_GE(table.resident_bytes(), bytes) << clusters;
    const std::uint64_t key = key_in_cluster(clusters - 1, 0x99);
    store(table, key, 4, 4);
    table.clear();
    EXPECT_GE(table.resident_bytes(), bytes) << clusters;  // before a read maps any page again
    EXPECT_FALSE(finds(table, key));
    EXPECT_EQ(table.cluster_count(), clusters);
  }
}

TEST_F(HashTableTest, TableSizedForFirstUseTakesItsPagesWhenAskedOrCleared) {
  const std::uint32_t clusters = 1u << 18;
  const std::size_t bytes = std::size_t{clusters} * sizeof(HashCluster);
  struct Case {
    const char* name;
    void (*first_use)(HashTable&);
  };
  const Case cases[] = {
      {"make_resident", [](HashTable& table) { table.make_resident(); }},
      {"clear", [](HashTable& table) { table.clear(); }},
      {"resize to the same count", [](HashTable& table) { table.resize(1u << 18, ResizeFailure::FALL_BACK); }},
  };
  for (const Case& c : cases) {
    HashTable table;
    ASSERT_EQ(table.resize(clusters, ResizeFailure::END_PROCESS, Residency::AT_FIRST_USE), clusters);
    EXPECT_LT(table.resident_bytes(), bytes) << c.name;
    c.first_use(table);
    table.wait_for_pages();
    EXPECT_GE(table.resident_bytes(), bytes) << c.name;
    EXPECT_EQ(table.cluster_count(), clusters) << c.name;
    const std::uint64_t key = key_in_cluster(clusters - 1, 0x31);
    EXPECT_FALSE(finds(table, key)) << c.name;
    store(table, key, 2, 2);
    table.make_resident();  // once resident, nothing more happens: the entry stays
    EXPECT_TRUE(finds(table, key)) << c.name;
  }
}

TEST_F(HashTableTest, GenerationWraps) {
  HashTable table;
  for (int i = 0; i < 65535; ++i) table.new_generation();
  EXPECT_EQ(table.generation(), 65535);
  table.new_generation();
  EXPECT_EQ(table.generation(), 0);
}

TEST_F(HashTableTest, SameCountKeepsContentsAnotherCountStartsEmpty) {
  HashTable table(counting_mapper);
  EXPECT_EQ(table.cluster_count(), 0u);
  ASSERT_EQ(hash_cluster_count_for(20000, 0), hash_cluster_count_for(30000, 0));
  table.resize(hash_cluster_count_for(20000, 0), ResizeFailure::FALL_BACK);
  const std::uint64_t key = key_in_cluster(100, 0x77);
  store(table, key, 3, 5);
  EXPECT_EQ(mapping_count, 1);

  EXPECT_EQ(table.resize(hash_cluster_count_for(30000, 0), ResizeFailure::FALL_BACK), 512u);
  EXPECT_EQ(mapping_count, 1);
  EXPECT_TRUE(finds(table, key));

  EXPECT_EQ(table.resize(1024, ResizeFailure::FALL_BACK), 1024u);
  EXPECT_EQ(mapping_count, 2);
  EXPECT_FALSE(finds(table, key));
  store(table, key, 3, 5);
  EXPECT_EQ(table.resize(512, ResizeFailure::FALL_BACK), 512u);
  EXPECT_FALSE(finds(table, key));

  table.release();
  EXPECT_EQ(table.cluster_count(), 0u);
}

TEST_F(HashTableTest, RefusedMemoryFallsBackToATableThatWorks) {
  HashTable table(counting_mapper);
  table.resize(256, ResizeFailure::FALL_BACK);
  mapping_limit = 1024 * sizeof(HashCluster);
  EXPECT_EQ(table.resize(1u << 20, ResizeFailure::FALL_BACK), 1024u);
  EXPECT_EQ(table.cluster_count(), 1024u);
  const std::uint64_t key = key_in_cluster(1000, 5);
  store(table, key, 11, 2);
  EXPECT_TRUE(finds(table, key));

  // Nothing at all from the system: the table carried by the object serves.
  mapping_limit = 0;
  EXPECT_EQ(table.resize(4096, ResizeFailure::FALL_BACK), 256u);
  EXPECT_FALSE(finds(table, key));
  store(table, key, 11, 2);
  EXPECT_TRUE(finds(table, key));
  table.clear();
  EXPECT_FALSE(finds(table, key));
  store(table, key, 11, 2);
  EXPECT_EQ(table.resize(256, ResizeFailure::FALL_BACK), 256u);
  EXPECT_TRUE(finds(table, key));

  // Memory is back: the next change of size gets it, and the carried table is left clean.
  mapping_limit = SIZE_MAX;
  EXPECT_EQ(table.resize(2048, ResizeFailure::FALL_BACK), 2048u);
  EXPECT_FALSE(finds(table, key));
  mapping_limit = 0;
  EXPECT_EQ(table.resize(512, ResizeFailure::FALL_BACK), 256u);
  EXPECT_FALSE(finds(table, key));
}

TEST_F(HashTableTest, AtStartUpOnlyARefusalOfTheSmallestTableEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        mapping_limit = 0;
        HashTable table(counting_mapper);
        table.resize(2048, ResizeFailure::END_PROCESS);
      },
      testing::ExitedWithCode(HASH_ALLOCATION_EXIT_CODE), "");
  EXPECT_EXIT(
      {
        HashTable table(counting_mapper, [] { return std::size_t{1}; });
        table.resize(2048, ResizeFailure::END_PROCESS);
      },
      testing::ExitedWithCode(HASH_ALLOCATION_EXIT_CODE), "");
  mapping_limit = 1024 * sizeof(HashCluster);
  HashTable table(counting_mapper);
  EXPECT_EQ(table.resize(2048, ResizeFailure::END_PROCESS), 1024u);
  const std::uint64_t key = key_in_cluster(1000, 5);
  store(table, key, 11, 2);
  EXPECT_TRUE(finds(table, key));
}

// A machine with 64 MiB available: tables above 32 MiB exceed the share.
std::size_t small_machine() { return std::size_t{64} << 20; }

TEST_F(HashTableTest, TableAboveTheShareGivesWayToASmallerOneAtStartUpAndLater) {
  const std::uint32_t share_clusters = (std::uint32_t{32} << 20) / sizeof(HashCluster);
  for (ResizeFailure on_failure : {ResizeFailure::END_PROCESS, ResizeFailure::FALL_BACK}) {
    HashTable table(counting_mapper, small_machine);
    EXPECT_EQ(table.resize(share_clusters * 8, on_failure), share_clusters);
    EXPECT_EQ(table.cluster_count(), share_clusters);
    const std::uint64_t key = key_in_cluster(share_clusters - 1, 0x44);
    store(table, key, 6, 3);
    EXPECT_TRUE(finds(table, key));
    EXPECT_EQ(table.resize(share_clusters / 2, on_failure), share_clusters / 2);
  }
  // Nothing fits at all: protocol input keeps the carried table.
  HashTable table(counting_mapper, [] { return std::size_t{1}; });
  EXPECT_EQ(table.resize(2048, ResizeFailure::FALL_BACK), HASH_MIN_CLUSTERS);
}

// A table the share refused takes pages only where the search touches it; a
// clear hands them back instead of writing the whole table.
TEST_F(HashTableTest, RefusedTableIsNeverWrittenWhole) {
  const std::uint32_t clusters = (std::uint32_t{64} << 20) / sizeof(HashCluster);
  const std::size_t bytes = std::size_t{clusters} * sizeof(HashCluster);
  struct Case {
    const char* name;
    bool resident_first;  // make_resident before the clear (the first search)
    int clears;
  };
  const Case cases[] = {{"clear first", false, 1}, {"search first", true, 1}, {"cleared twice", true, 2}};
  for (const Case& c : cases) {
    HashTable table(counting_mapper, small_machine);
    ASSERT_EQ(table.resize(clusters, ResizeFailure::END_PROCESS, Residency::AT_FIRST_USE), clusters) << c.name;
    if (c.resident_first) table.make_resident();
    const std::uint64_t key = key_in_cluster(clusters / 3, 0x21);
    store(table, key, 1, 1);
    for (int i = 0; i < c.clears; ++i) {
      table.clear();
      table.wait_for_pages();
      EXPECT_LT(table.resident_bytes(), bytes / 2) << c.name;
      EXPECT_FALSE(finds(table, key)) << c.name;
      store(table, key, 1, 1);
      EXPECT_TRUE(finds(table, key)) << c.name;
    }
    EXPECT_EQ(table.cluster_count(), clusters) << c.name;
  }
}

// The helper taking the pages in the background, held by the test: a part
// takes nothing until the test lets it or the table stops it. These run
// under ThreadSanitizer too.
std::atomic<bool> parts_may_go{false};
std::atomic<int> parts_begun{0};
std::atomic<int> parts_ended{0};

bool held_part(char* begin, std::size_t size, const std::atomic<bool>& stop) {
  parts_begun.fetch_add(1);
  while (!parts_may_go.load() && !stop.load()) std::this_thread::yield();
  const bool complete = platform::populate_without_writing(begin, size, stop);
  // Still mapped: a table that unmapped before the helper ended would fault here.
  static_cast<void>(*static_cast<volatile char*>(begin + size - 1));
  parts_ended.fetch_add(1);
  return complete;
}

std::size_t large_machine() { return std::size_t{64} << 30; }

class HashTablePopulation : public HashTableTest {
 protected:
  void SetUp() override {
    HashTableTest::SetUp();
    if (!platform::can_populate_without_writing()) GTEST_SKIP() << "the system cannot take pages without writing them";
    parts_may_go = false;
    parts_begun = 0;
    parts_ended = 0;
  }
  // 8 MiB: the head and two steps, one helper.
  static constexpr std::uint32_t CLUSTERS = 1u << 18;
  static constexpr std::size_t BYTES = std::size_t{CLUSTERS} * sizeof(HashCluster);
};

TEST_F(HashTablePopulation, ResizeReturnsBeforeThePagesAndTheTableServesAtOnce) {
  const std::uint32_t head_clusters = HASH_HEAD_BYTES / sizeof(HashCluster);
  for (Residency residency : {Residency::NOW, Residency::AT_FIRST_USE}) {
    parts_may_go = false;
    HashTable table(counting_mapper, large_machine, held_part);
    ASSERT_EQ(table.resize(CLUSTERS, ResizeFailure::END_PROCESS, residency), CLUSTERS);
    table.make_resident();  // the first search
    EXPECT_LT(table.resident_bytes(), BYTES);
    EXPECT_GE(table.resident_bytes(), HASH_HEAD_BYTES);
    // Probes reach only the head, whose pages are in, whatever the key.
    EXPECT_EQ(table.cluster_count(), CLUSTERS);
    EXPECT_EQ(table.probed_cluster_count(), head_clusters);
    std::mt19937_64 random(11);
    std::vector<std::pair<HashEntry*, HashEntry>> stored;
    for (int i = 0; i < 2000; ++i) {
      const std::uint64_t key = random() | (std::uint64_t{1} << 63);
      store(table, key, i, 1);
      bool found = false;
      HashEntry* entry = table.probe(key, found);
      ASSERT_TRUE(found);
      ASSERT_LT(reinterpret_cast<char*>(entry) - reinterpret_cast<char*>(table.probe(0, found)),
                static_cast<std::ptrdiff_t>(HASH_HEAD_BYTES));
      stored.emplace_back(entry, *entry);
    }
    table.make_resident();  // another search before the helper took a step: no change
    EXPECT_EQ(table.probed_cluster_count(), head_clusters);
    parts_may_go = true;
    table.wait_for_pages();
    EXPECT_EQ(table.resident_bytes(), BYTES);
    EXPECT_EQ(table.probed_cluster_count(), CLUSTERS);
    // The helper wrote nothing: every entry is as the table's user left it.
    for (const auto& [entry, copy] : stored) ASSERT_EQ(std::memcmp(entry, &copy, sizeof copy), 0);
    const std::uint64_t last = key_in_cluster(CLUSTERS - 1, 0x77);
    store(table, last, 1, 1);
    bool found = false;
    EXPECT_EQ(table.probe(last, found) - table.probe(key_in_cluster(0, 0x77), found), std::ptrdiff_t{CLUSTERS - 1} * 2);
  }
}

// Entries stored while only the head is probed, then the probes widen to the
// whole table: each probe finds exactly what the bits it compares (its cluster
// and the upper half) say, so an entry whose key now lands elsewhere is lost,
// and no entry is read for a key with another upper half.
TEST_F(HashTablePopulation, EntriesStoredBeforeTheProbesWidenAreFoundOrLostNeverMisread) {
  constexpr std::uint64_t HEAD = HASH_HEAD_BYTES / sizeof(HashCluster);
  HashTable table(counting_mapper, large_machine, held_part);
  ASSERT_EQ(table.resize(CLUSTERS, ResizeFailure::FALL_BACK), CLUSTERS);
  ASSERT_EQ(table.probed_cluster_count(), HEAD) << "no helper takes the pages";
  const std::vector<std::uint64_t> stored = {
      key_in_cluster(5, 0xA1),                    // its cluster stays
      key_in_cluster(5 + HEAD, 0xB2),             // its cluster moves to 5 + HEAD
      key_in_cluster(9 + HEAD + CLUSTERS, 0xC3),  // moves to 9 + HEAD
      key_in_cluster(9 + CLUSTERS, 0xD4),         // stays: the bit is above the whole table's index too
      key_in_cluster(HEAD - 1, 0xE5),
      key_in_cluster(2 * HEAD - 1, 0xF6),  // moves to the last cluster
  };
  for (std::size_t i = 0; i < stored.size(); ++i) store(table, stored[i], 100 + static_cast<int>(i), 1);
  parts_may_go = true;
  table.wait_for_pages();
  ASSERT_EQ(table.probed_cluster_count(), CLUSTERS);

  // Where each entry is now: the cluster it was stored in, under the head's mask.
  auto entry_value = [&](std::uint64_t probe) -> int {
    for (std::size_t i = 0; i < stored.size(); ++i)
      if (stored[i] % HEAD == probe % CLUSTERS && hash_key_check(stored[i]) == hash_key_check(probe))
        return 100 + static_cast<int>(i);
    return -1;
  };
  std::vector<std::uint64_t> probes = stored;
  for (std::uint64_t cluster : {std::uint64_t{5}, 5 + HEAD, std::uint64_t{9}, 9 + HEAD, HEAD - 1, 2 * HEAD - 1})
    for (std::uint32_t check : {0xA1u, 0xB2u, 0xC3u, 0xD4u, 0xE5u, 0xF6u, 0x77u})
      probes.push_back(key_in_cluster(cluster, check));
  for (std::uint64_t key : probes) {
    bool found = false;
    const HashEntry* entry = table.probe(key, found);
    const int expected = entry_value(key);
    EXPECT_EQ(found, expected >= 0) << std::hex << key;
    if (found) {
      EXPECT_EQ(entry->key_check, hash_key_check(key)) << std::hex << key;
      EXPECT_EQ(entry->value_at(1), expected) << std::hex << key;
    }
  }
  // The three whose cluster moved are lost; the others are found.
  std::vector<bool> kept;
  for (std::uint64_t key : stored) kept.push_back(finds(table, key));
  EXPECT_EQ(kept, (std::vector<bool>{true, false, false, true, true, false}));
}

TEST_F(HashTablePopulation, ResizeClearAndReleaseStopTheHelperFirst) {
  struct Case {
    const char* name;
    void (*act)(HashTable&);
    std::uint32_t clusters_after;
    bool key_kept;
    bool stops;  // the helper is stopped by the call
  };
  const Case cases[] = {
      {"resize to another count", [](HashTable& t) { t.resize(CLUSTERS * 2, ResizeFailure::FALL_BACK); },
       CLUSTERS * 2, false, true},
      {"resize to the same count", [](HashTable& t) { t.resize(CLUSTERS, ResizeFailure::FALL_BACK); }, CLUSTERS,
       true, false},
      {"clear", [](HashTable& t) { t.clear(); }, CLUSTERS, false, true},
      {"release", [](HashTable& t) { t.release(); }, 0, false, true},
  };
  for (const Case& c : cases) {
    parts_may_go = false;
    parts_begun = 0;
    parts_ended = 0;
    HashTable table(counting_mapper, large_machine, held_part);
    ASSERT_EQ(table.resize(CLUSTERS, ResizeFailure::FALL_BACK), CLUSTERS);
    ASSERT_LT(table.probed_cluster_count(), CLUSTERS) << "no helper takes the pages";
    while (parts_begun.load() == 0) std::this_thread::yield();  // the helper is inside its first step
    const std::uint64_t key = key_in_cluster(CLUSTERS - 7, 0x5151);
    store(table, key, 9, 9);
    c.act(table);
    EXPECT_EQ(table.cluster_count(), c.clusters_after) << c.name;
    if (c.clusters_after != 0) {
      EXPECT_EQ(finds(table, key), c.key_kept) << c.name;
      store(table, key, 9, 9);
      EXPECT_TRUE(finds(table, key)) << c.name;
    }
    // A stopped helper had ended its step before the call returned; one left running had not.
    EXPECT_EQ(parts_ended.load() >= 1, c.stops) << c.name;
    parts_may_go = true;
    table.wait_for_pages();
    EXPECT_EQ(parts_ended.load(), parts_begun.load()) << c.name;
    EXPECT_EQ(table.resident_bytes(), std::size_t{c.clusters_after} * sizeof(HashCluster)) << c.name;
  }
  // A table destroyed while its helper runs stops it too.
  parts_may_go = false;
  parts_begun = 0;
  parts_ended = 0;
  {
    HashTable table(counting_mapper, large_machine, held_part);
    table.resize(CLUSTERS, ResizeFailure::FALL_BACK);
    ASSERT_LT(table.probed_cluster_count(), CLUSTERS) << "no helper takes the pages";
    while (parts_begun.load() == 0) std::this_thread::yield();
  }
  EXPECT_EQ(parts_ended.load(), 1);
}

TEST(EngineHashTable, SizedClearedAndReleasedThroughTheEngineCalls) {
  EXPECT_EQ(resize_hash_table(16384, ResizeFailure::END_PROCESS), 256u);
  EXPECT_EQ(hash_table.cluster_count(), 256u);
  const std::uint64_t key = 0x9E3779B97F4A7C15;
  bool found = true;
  HashEntry* entry = probe_hash_table(key, found);
  EXPECT_FALSE(found);
  entry->save(key, 1, 1, 1, hash_table.generation(), BOUND_UPPER, search_depth_field(1));
  EXPECT_EQ(resize_hash_table(10000), 256u);
  EXPECT_EQ(probe_hash_table(key, found), entry);
  EXPECT_TRUE(found);
  clear_hash_table();
  probe_hash_table(key, found);
  EXPECT_FALSE(found);
  EXPECT_EQ(resize_hash_table(100000), 2048u);
  // The capped sizing keeps the contents too when the count stays.
  const std::uint64_t budget = ENGINE_FIXED_MEMORY + 5 * 65536;
  ASSERT_EQ(resize_hash_table_within(budget), 8192u);
  probe_hash_table(key, found)->save(key, 1, 1, 1, hash_table.generation(), BOUND_UPPER, search_depth_field(1));
  EXPECT_EQ(resize_hash_table_within(budget + 65535), 8192u);
  probe_hash_table(key, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(resize_hash_table_within(budget - 65537), 4096u);
  probe_hash_table(key, found);
  EXPECT_FALSE(found);
  free_hash_table_memory();
  EXPECT_EQ(hash_table.cluster_count(), 0u);
  free_hash_table_memory();
}

}  // namespace
}  // namespace varnix
