// Large blocks of zeroed memory straight from the system, in huge pages when
// the system has them to give. The pattern tables fill theirs at once; the
// hash table has its pages taken ahead of the search that uses it, so that the
// kernel's page clearing (and, for transparent huge pages, its compaction)
// mostly happens outside a timed search. Taking the pages of a large block
// takes seconds, so where the system can take pages without writing them a
// helper thread does it while the engine goes on using the block.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnix::platform {

// A mapping as the system made it: the size is the whole mapped length
// (rounded up to the page or huge-page size), which is what the release needs.
struct MappedMemory {
  void* address = nullptr;
  std::size_t size = 0;
  bool huge_pages = false;
};

// Size of one huge page of the system's default huge-page pool, 0 when the
// system has none.
std::size_t huge_page_size();

// At least `bytes` bytes of zeroed, read-write memory: reserved huge pages
// when the pool can give them, otherwise ordinary pages that the kernel is
// asked to back with transparent huge pages. Pages are taken on first touch.
// Address null when the system refuses (or `bytes` is 0).
MappedMemory map_large_memory(std::size_t bytes, bool huge_pages = true);

// Memory this process may still take without swapping or meeting its
// container's limit: the smaller of the system's MemAvailable and the room
// left under the memory limit of the process's control group and of each
// group above it. 0 when neither says.
std::size_t available_memory();

// One level of a control group's memory accounting: its limit (none for
// "max"), what the group uses now, and the part of that use which is file
// cache the kernel drops on demand (inactive file pages): a long-running
// container sits near its limit with such cache, which is room all the same.
struct GroupMemory {
  std::optional<std::size_t> limit;
  std::size_t usage = 0;
  std::size_t reclaimable = 0;
};

// The smaller of `system_available` (0: the system does not say) and the room
// under each limited level; 0 only when nothing is known. A level at or over
// its limit leaves 1 byte, since 0 stands for "unknown".
std::size_t available_memory_within(std::size_t system_available, std::span<const GroupMemory> levels);

// Where the process's memory accounting is: the group's path and whether it is
// a unified (version 2) hierarchy; none when /proc/self/cgroup names neither
// a memory controller (version 1) nor a unified group.
struct GroupPlace {
  std::string path;
  bool unified = false;
};
std::optional<GroupPlace> memory_group_place(std::string_view proc_self_cgroup);

// The byte count of a limit or usage file: none for "max", an empty or
// malformed text.
std::optional<std::size_t> parse_group_bytes(std::string_view text);

// The value of the line "<name> <bytes>" of a memory.stat text, 0 when there
// is none.
std::size_t group_stat_bytes(std::string_view stat, std::string_view name);

// A resident block may take at most 1 / RESIDENT_SHARE of the memory the
// system has available: the rest of the machine (the other engine of a match,
// the manager) keeps the remainder, and a committed block beyond the machine
// would only end in the out-of-memory killer.
inline constexpr std::size_t RESIDENT_SHARE = 2;

// Whether a block of `bytes` may be made resident beside `available` bytes
// (0: unknown, which refuses nothing).
constexpr bool within_resident_share(std::size_t bytes, std::size_t available) {
  return available == 0 || bytes <= available / RESIDENT_SHARE;
}

// Takes and zeroes every page of a fresh mapping now (a few threads share the
// work for large blocks). Committing pages takes them from everything else on
// the machine, so a block above the resident share of the available memory is refused,
// as is one whose pages the system cannot supply: false, and the mapping then
// still works, its pages taken on first touch.
bool make_resident(const MappedMemory& memory);

// map_large_memory and make_resident in one; nothing stays mapped when either
// refuses. `huge_pages` false asks for ordinary pages only (benchmarks compare
// the two).
MappedMemory map_resident_memory(std::size_t bytes, bool huge_pages = true);

// Takes and zeroes every page now, without the share test: false when the
// system cannot supply them.
bool populate_now(const MappedMemory& memory);

// Whether the system can take pages of a mapping without writing them
// (MADV_POPULATE_WRITE, kernels from 5.14). Only then may a block be in use
// while its pages are being taken: a write of zeros would race with its users.
bool can_populate_without_writing();

// Takes the pages of a range without writing it, a step of POPULATION_STEP
// at a time, and returns between steps once `stop` is set. True when every
// page was taken; false when stopped, refused by the system, or when the
// system has no such way.
bool populate_without_writing(char* begin, std::size_t size, const std::atomic<bool>& stop);

// The unit in which pages are taken in the background: one huge page, so
// that a helper holds the kernel's lock on the mappings only briefly and
// looks at its stop flag often.
inline constexpr std::size_t POPULATION_STEP = std::size_t{2} << 20;

// Takes the pages of a mapping on helper threads, in steps from its start
// onwards, while its owner goes on using the memory; the owner can ask how
// much of the start is in. The owner must stop it before it unmaps the
// memory. Only the owner's thread calls its members, but for resident_prefix,
// which another thread may call while the owner's thread calls none (the
// search worker during a search, its start ordered after the owner's).
class PagePopulation {
 public:
  // Takes the pages of one step (a range of at most POPULATION_STEP bytes).
  using StepFunction = bool (*)(char* begin, std::size_t size, const std::atomic<bool>& stop);
  enum class State : int {
    IDLE,      // never started, or stopped before every page was taken
    RUNNING,
    COMPLETE,  // every page taken
    FAILED,    // the system would not give every page
  };

  constexpr explicit PagePopulation(StepFunction step = &populate_without_writing) : step_(step) {}
  ~PagePopulation() { stop(); }
  PagePopulation(const PagePopulation&) = delete;
  PagePopulation& operator=(const PagePopulation&) = delete;

  // Starts the helpers on the pages from byte `from` on (those before it are
  // in already), stopping any that run, and returns at once. False, with
  // nothing started, when the system cannot take pages without writing them
  // or will not start a thread.
  bool start(const MappedMemory& memory, std::size_t from = 0);
  // Asks the helpers to stop after their current step and waits for them.
  // Harmless when none runs.
  void stop();
  // Waits until the helpers have taken every page (or failed).
  void wait();
  State state() const { return state_.load(std::memory_order_acquire); }
  // Bytes from the start of the mapping whose pages are all in, as far as the
  // last start knows.
  std::size_t resident_prefix() const;

 private:
  // Two helpers: the search and the rest of the machine keep the other cores.
  static constexpr std::size_t MAX_HELPERS = 2;
  static void* run(void* self);
  void join();
  void take_steps(std::size_t helper);  // steps helper, helper + helpers_, ...
  std::size_t step_count() const { return (memory_.size - from_ + POPULATION_STEP - 1) / POPULATION_STEP; }

  StepFunction step_;
  MappedMemory memory_{};
  std::size_t from_ = 0;
  std::size_t helpers_ = 1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<State> state_{State::IDLE};
  std::atomic<std::size_t> steps_done_[MAX_HELPERS]{};
  unsigned long handle_ = 0;
  bool started_ = false;
};

// Makes the whole mapping zero again by writing it, in place: pages stay
// resident, so the next use does not fault them in again.
void zero_large_memory(const MappedMemory& memory);

// Makes the whole mapping zero again by handing its pages back: nothing is
// written and nothing stays resident. False when the system will not do it
// for this mapping (the contents are then unchanged).
bool discard_large_memory(const MappedMemory& memory);

// Bytes of the mapping that are resident now (for tests and benchmarks).
std::size_t resident_bytes(const MappedMemory& memory);

// Returns the mapping to the system and empties `memory`; an empty one is
// left alone.
void unmap_large_memory(MappedMemory& memory);

// Memory for one large object that must go back to the system when it is
// freed: a mapping of its own in ordinary pages (only the pages touched are
// resident), page-aligned and zeroed. The heap would keep a freed block of
// this size for later use once its threshold for mappings has grown past it.
// Null when the system refuses.
void* map_object_memory(std::size_t bytes);
// Hands back what map_object_memory gave for the same `bytes`.
void unmap_object_memory(void* address, std::size_t bytes);

}  // namespace varnix::platform
