// Large blocks of zeroed memory straight from the system, in huge pages when
// the system has them to give. The pattern tables fill theirs at once; the
// hash table asks for its block resident, so that the kernel's page clearing
// (and, for transparent huge pages, its compaction) happens while the table is
// sized and never in the middle of a timed search.
#pragma once

#include <cstddef>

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

// Memory the system reports available to new allocations without swapping
// (MemAvailable), 0 when it does not say.
std::size_t available_memory();

// A resident block may take at most 1 / RESIDENT_SHARE of the memory the
// system has available: the rest of the machine (the other engine of a match,
// the manager) keeps the remainder, and a committed block beyond the machine
// would only end in the out-of-memory killer.
inline constexpr std::size_t RESIDENT_SHARE = 2;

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

// Makes the whole mapping zero again by writing it, in place: pages stay
// resident, so the next use does not fault them in again.
void zero_large_memory(const MappedMemory& memory);

// Bytes of the mapping that are resident now (for tests and benchmarks).
std::size_t resident_bytes(const MappedMemory& memory);

// Returns the mapping to the system and empties `memory`; an empty one is
// left alone.
void unmap_large_memory(MappedMemory& memory);

}  // namespace varnix::platform
