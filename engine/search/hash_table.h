// The transposition table: a power-of-two array of 32-byte clusters of two
// entries each, so that a probe reads one memory block. One search worker
// uses it, and the commands that resize or clear it are refused while a
// search runs, so there is no lock: entries are plain memory.
//
// Its pages are taken ahead of the searches that use it, so that the kernel's
// page clearing stays out of timed searches. Taking the pages of a large
// table takes seconds, and a move request right behind a resize must not wait
// for it: where the system can take pages without writing them, the resize
// takes the first HASH_HEAD_BYTES and helper threads take the rest, in order,
// while the commands and searches go on. A search probes only the part whose
// pages are in (the largest power-of-two count of clusters there): a search
// that probed pages not yet in was measured at a few nodes per millisecond,
// each probe waiting for the kernel to clear a fresh huge page beside the
// helpers. The probes widen before every search and, during a search, at the
// head of each depth of its deepening, done by the search worker itself, the
// table's only prober, so no probe runs while the mask changes; an analysis
// without a time limit grows with the pages as a timed search does from move
// to move. Such a search counts its nodes at the helpers' pace, so a run that
// must repeat exactly (BENCH, a test comparing two engines) waits for the
// pages or uses a table no larger than the head. Every resize, clear and
// release stops the helpers first. Elsewhere the pages are taken and zeroed
// before the resize returns.
//
// The table sized at start-up with the default budget takes its pages just
// before the first search, because a manager's memory budget (INFO
// MAX_MEMORY) usually arrives after start-up and would otherwise find the
// default table already resident on top of it.
//
// A table above the resident share of the available memory is refused and the
// next smaller one tried, at start-up too; only the sizing at start-up may end
// the process, when even the smallest table is refused. A resize asked for by
// protocol input keeps the engine running, as a last resort with the
// minimum-size table that the object carries inside itself.
#pragma once

#include <atomic>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "engine/board/build_params.h"
#include "engine/search/score.h"
#include "platform/memory.h"

namespace varnix {

enum HashBound : std::uint8_t {
  BOUND_NONE = 0,   // the entry carries only a static evaluation
  BOUND_UPPER = 1,
  BOUND_LOWER = 2,
  BOUND_EXACT = 3,
};

// The depth field holds the search depth plus this offset, so that the leaf
// searches' depths down to -6 fit and 0 can mean "evaluation only".
inline constexpr int HASH_DEPTH_OFFSET = 6;

// The field is a signed byte and wraps: a search depth above 121 (a verdict
// depth above 115) reads back negative, and every comparison uses the value as
// read.
constexpr std::int8_t search_depth_field(int depth) {
  return static_cast<std::int8_t>(depth + HASH_DEPTH_OFFSET);
}
// A proven result of a threat verdict counts six plies deeper than the node.
constexpr std::int8_t verdict_depth_field(int depth) {
  int field = depth + HASH_DEPTH_OFFSET;
  if (field > 199) field = 199;
  return static_cast<std::int8_t>(field + HASH_DEPTH_OFFSET);
}

// The upper half of the key, while the cluster index is its low bits (at most
// 31 of them, HASH_MAX_CLUSTERS): the two share no bit, and the check does not
// depend on the table's size. So when the probes widen, an entry stored under
// the smaller mask is found only by a key with its check that lands in its
// cluster, exactly as before the widening; its own key, when its cluster
// moved, misses it: the entry is lost, never read for another position.
constexpr std::uint32_t hash_key_check(std::uint64_t key) {
  return static_cast<std::uint32_t>(key >> 32);
}

struct HashEntry {
  std::int32_t move;           // MoveCode, 0 when none
  std::uint32_t key_check;     // upper half of the key; 0 marks an empty entry
  std::int16_t value;          // ply-adjusted (value_to_hash), SCORE_NONE when none
  std::int16_t static_eval;    // SCORE_NONE when none
  std::uint16_t generation;
  std::uint8_t bound;          // HashBound
  std::int8_t depth;           // search_depth_field / verdict_depth_field; 0 with BOUND_NONE

  bool holds(std::uint64_t key) const { return key_check == hash_key_check(key); }
  int value_at(int ply) const { return value_from_hash(value, ply); }
  int stored_depth() const { return depth - HASH_DEPTH_OFFSET; }

  // Writes every field but the move; `node_value` is relative to the node at
  // `ply` and is kept ply-adjusted.
  void save(std::uint64_t key, int node_value, int ply, int eval, std::uint16_t table_generation,
            HashBound entry_bound, std::int8_t depth_field) {
    const int stored = value_to_hash(node_value, ply);
    assert(node_value == SCORE_NONE || (stored >= -SCORE_MATE && stored <= SCORE_MATE));
    key_check = hash_key_check(key);
    value = static_cast<std::int16_t>(stored);
    static_eval = static_cast<std::int16_t>(eval);
    generation = table_generation;
    bound = entry_bound;
    depth = depth_field;
  }
};
static_assert(sizeof(HashEntry) == 16);

struct alignas(32) HashCluster {
  HashEntry entries[2];
};
static_assert(sizeof(HashCluster) == 32);

inline constexpr std::uint32_t HASH_MIN_CLUSTERS = 256;
// The table for budget 0.
inline constexpr std::uint32_t HASH_DEFAULT_CLUSTERS = 4194304;
// Where the doubling rule stops (64 GiB): budgets beyond 128 GiB, possible
// only through INFO MAX_MEMORY, get this size instead of an overflowed count.
inline constexpr std::uint32_t HASH_MAX_CLUSTERS = 1u << 31;
static_assert(std::uint64_t{HASH_MAX_CLUSTERS} - 1 < std::uint64_t{1} << 32, "the index reaches the check's bits");
inline constexpr int HASH_ALLOCATION_EXIT_CODE = 1;
// The start of a table whose pages the resize takes itself before it
// returns, a few milliseconds of page clearing: the part that the search
// right behind a resize probes.
inline constexpr std::size_t HASH_HEAD_BYTES = std::size_t{4} << 20;

// Cluster count for a memory budget: after taking off the reserve (when the
// budget exceeds it), the largest power-of-two table strictly below the
// budget, at least HASH_MIN_CLUSTERS.
constexpr std::uint32_t hash_cluster_count_for(std::uint64_t budget, std::uint64_t reserve) {
  if (budget > reserve) budget -= reserve;
  if (budget == 0) return HASH_DEFAULT_CLUSTERS;
  std::uint32_t count = HASH_MIN_CLUSTERS;
  while (count < HASH_MAX_CLUSTERS && std::uint64_t{count} * 2 * sizeof(HashCluster) < budget) count *= 2;
  return count;
}

constexpr std::uint32_t hash_cluster_count(std::uint64_t budget) {
  return hash_cluster_count_for(budget, HASH_MEMORY_RESERVE);
}

// Peak resident memory of an engine process apart from the table, rounded up
// from measurements after long searches on 20x20 boards with the smallest
// table: the pattern tables (72 MiB renju, 2.5 MiB freestyle), the game and
// worker boards, the histories, the thread stacks as touched, the program and
// its libraries. An open position database comes on top.
inline constexpr std::uint64_t ENGINE_FIXED_MEMORY = RENJU_BUILD ? 100u << 20 : 24u << 20;

// Cluster count for a budget that the whole engine must stay within (INFO
// MAX_MEMORY): the sizing rule's count, or the largest table that fits beside
// `fixed` bytes when that is smaller, never below HASH_MIN_CLUSTERS. A budget
// at or below `fixed` cannot be kept and gets the smallest table. Budget 0
// means no budget and keeps the rule's default.
constexpr std::uint32_t hash_cluster_count_within(std::uint64_t budget, std::uint64_t fixed,
                                                  std::uint64_t reserve) {
  const std::uint32_t by_rule = hash_cluster_count_for(budget, reserve);
  if (budget == 0) return by_rule;
  const std::uint64_t room = budget > fixed ? budget - fixed : 0;
  std::uint32_t count = HASH_MIN_CLUSTERS;
  while (count < by_rule && std::uint64_t{count} * 2 * sizeof(HashCluster) <= room) count *= 2;
  return count;
}

// The clusters that a probe may reach while the pages come in: the largest
// power of two of them within the first `bytes_in` bytes (whose pages are
// in), the whole table once they all are; at least one.
constexpr std::uint32_t probed_cluster_count_for(std::size_t bytes_in, std::uint32_t clusters) {
  const std::size_t in = bytes_in / sizeof(HashCluster);
  if (in >= clusters) return clusters;
  return in == 0 ? 1 : std::bit_floor(static_cast<std::uint32_t>(in));
}

enum class Residency {
  NOW,           // pages taken from the resize on
  AT_FIRST_USE,  // pages taken by make_resident (before the first search) or a clear
};

enum class ResizeFailure {
  END_PROCESS,  // start-up: exit code HASH_ALLOCATION_EXIT_CODE when no table at all is given
  FALL_BACK,    // protocol input: the carried minimum-size table serves
};

class HashTable {
 public:
  // Hands out zeroed platform mappings whose pages come on first touch
  // (released with unmap_large_memory); tests put a refusing one in place of
  // the system's. Huge pages where the system gives them: measured faster to
  // size and to search than ordinary pages (README, notes on performance).
  using Mapper = platform::MappedMemory (*)(std::size_t bytes);
  // The memory the process may still take (platform::available_memory);
  // tests put a small machine in its place.
  using AvailableMemory = std::size_t (*)();

  constexpr explicit HashTable(Mapper mapper = &map_huge,
                               AvailableMemory available = &platform::available_memory,
                               platform::PagePopulation::StepFunction populate = &platform::populate_without_writing)
      : mapper_(mapper), available_(available), population_(populate) {}
  ~HashTable() { release(); }
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  // `clusters` is a power of two from HASH_MIN_CLUSTERS up. The same count as
  // now keeps the contents; another count discards them. Returns the count
  // the table has afterwards, below `clusters` only after a fallback (a table
  // above the resident share of the available memory, or whose pages the
  // system will not commit, counts as refused).
  // Returns while the helper may still be taking the pages: the table is
  // usable at once.
  std::uint32_t resize(std::uint32_t clusters, ResizeFailure on_failure,
                       Residency residency = Residency::NOW);
  // Run before every search: starts taking the pages of a table sized
  // AT_FIRST_USE, and lets the search probe every cluster whose pages are in.
  // When the share refuses the pages, the table stays as mapped and takes them
  // only as the search touches them.
  void make_resident();
  // Waits until the helpers have taken every page; the whole table is probed
  // from then on (tests and benchmarks, which want the same table every run).
  void wait_for_pages();
  // Lets the probes reach every cluster whose pages the helpers have taken
  // by now, never beyond: the search worker runs it at the head of each depth
  // (no probe runs meanwhile, and no command touches the table during a
  // search). A few atomic loads; no lock.
  void widen_probes();
  // Bytes from the table's start whose pages are in (tests and benchmarks).
  std::size_t pages_in_bytes() const;

  // The entry to read, or to overwrite when `found` is false.
  HashEntry* probe(std::uint64_t key, bool& found) {
    assert(cluster_count_ != 0);
    const std::uint32_t check = hash_key_check(key);
    HashEntry* entries = clusters_[key & probe_mask_.load(std::memory_order_relaxed)].entries;
    for (int i = 0; i < 2; ++i) {
      if (entries[i].key_check == 0 || entries[i].key_check == check) {
        found = entries[i].key_check != 0;
        return &entries[i];
      }
    }
    found = false;
    return replacement_weight(entries[1]) < replacement_weight(entries[0]) ? &entries[1] : &entries[0];
  }

  void prefetch(std::uint64_t key) const {
    __builtin_prefetch(&clusters_[key & probe_mask_.load(std::memory_order_relaxed)]);
  }

  void clear();
  // Returns the memory to the system; the table has no clusters afterwards.
  void release();

  // Wraps at 65,536.
  void new_generation() { ++generation_; }
  std::uint16_t generation() const { return generation_; }
  std::uint32_t cluster_count() const { return cluster_count_; }
  // The clusters a probe reaches now: all of them, or while the helpers take
  // the pages, those whose pages were in at the last widening. Other threads
  // may read it during a search (benchmarks).
  std::uint32_t probed_cluster_count() const { return probe_mask_.load(std::memory_order_relaxed) + 1; }
  bool uses_huge_pages() const { return allocation_.huge_pages; }
  // Bytes of the table's memory that the system holds resident now.
  std::size_t resident_bytes() const;

 private:
  static int replacement_weight(const HashEntry& entry) { return entry.generation + entry.depth; }
  static platform::MappedMemory map_huge(std::size_t bytes) { return platform::map_large_memory(bytes); }
  bool map_clusters(std::uint32_t clusters, Residency residency);
  // Takes the head and starts the helpers, or takes every page now where the
  // system has no way to take them without writing, or where the table is no
  // larger than the head. False when the system will not give them.
  bool take_pages();
  void set_probed_clusters(std::uint32_t count) { probe_mask_.store(count - 1, std::memory_order_relaxed); }

  enum class Pages : std::uint8_t {
    NONE,       // no clusters, or the carried minimum-size table
    UNTOUCHED,  // sized AT_FIRST_USE, no pages taken yet
    TAKING,     // the helpers take them (or have taken them)
    TAKEN,      // taken before the resize returned, or written in place by a clear
    ON_TOUCH,   // refused by the share: pages come only as the search touches them
  };

  Mapper mapper_;
  AvailableMemory available_;
  platform::PagePopulation population_;
  platform::MappedMemory allocation_{};
  HashCluster* clusters_ = nullptr;
  std::uint32_t cluster_count_ = 0;
  // Probed clusters - 1. Atomic only so that a benchmark may watch it during
  // a search: relaxed loads and stores are plain moves.
  std::atomic<std::uint32_t> probe_mask_{0};
  std::uint16_t generation_ = 0;
  Pages pages_ = Pages::NONE;
  HashCluster spare_clusters_[HASH_MIN_CLUSTERS]{};
};

// The engine's one table.
extern HashTable hash_table;

// Sizes the table for a budget in bytes (INFO HASH_SIZE, and INFO MAX_MEMORY
// 0). Returns the cluster count.
std::uint32_t resize_hash_table(std::uint64_t budget,
                                ResizeFailure on_failure = ResizeFailure::FALL_BACK);
// The start-up sizing: takes the next smaller table when one is refused, and
// ends the process only when the smallest is; a table sized AT_FIRST_USE
// leaves its pages to make_hash_table_resident.
std::uint32_t size_hash_table_at_start_up(std::uint64_t budget, Residency residency);
// Run before every search; costs a few loads.
inline void make_hash_table_resident() { hash_table.make_resident(); }
// For runs that must search the same whole table every time (BENCH).
inline void wait_for_hash_table_pages() { hash_table.wait_for_pages(); }
// Sizes the table so that the whole engine stays within `budget` bytes when
// the budget allows it (INFO MAX_MEMORY); falls back on refusal.
std::uint32_t resize_hash_table_within(std::uint64_t budget);
inline HashEntry* probe_hash_table(std::uint64_t key, bool& found) {
  return hash_table.probe(key, found);
}
void clear_hash_table();
// Exit handler: releases the table's memory (harmless when there is none).
void free_hash_table_memory();

}  // namespace varnix
