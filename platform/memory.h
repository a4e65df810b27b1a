// Large blocks of zeroed memory straight from the system, in huge pages when
// the system has them to give. The hash table is the only user: it is the one
// allocation big enough for the page size to matter, and it is released and
// mapped anew only when its size changes.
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
// asked to back with transparent huge pages. Address null when the system
// refuses (or `bytes` is 0).
MappedMemory map_large_memory(std::size_t bytes);

// Makes the whole mapping zero again. Ordinary pages are handed back to the
// system and come back zeroed on first touch, so clearing a large table
// neither takes time nor commits memory that was never used.
void zero_large_memory(const MappedMemory& memory);

// Returns the mapping to the system and empties `memory`; an empty one is
// left alone.
void unmap_large_memory(MappedMemory& memory);

}  // namespace varnix::platform
