#include "platform/memory.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace varnix::platform {
namespace {

std::size_t read_huge_page_size() {
  std::FILE* meminfo = std::fopen("/proc/meminfo", "r");
  if (meminfo == nullptr) return 0;
  std::size_t kib = 0;
  char line[256];
  while (std::fgets(line, sizeof line, meminfo) != nullptr) {
    if (std::sscanf(line, "Hugepagesize: %zu kB", &kib) == 1) break;
  }
  std::fclose(meminfo);
  return kib * 1024;
}

// False when the rounded size would not fit in size_t.
bool round_up(std::size_t bytes, std::size_t unit, std::size_t& rounded) {
  if (bytes > SIZE_MAX - (unit - 1)) return false;
  rounded = (bytes + unit - 1) / unit * unit;
  return true;
}

void* map_anonymous(std::size_t size, int extra_flags) {
  void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | extra_flags, -1, 0);
  return address == MAP_FAILED ? nullptr : address;
}

}  // namespace

std::size_t huge_page_size() {
  static const std::size_t size = read_huge_page_size();
  return size;
}

MappedMemory map_large_memory(std::size_t bytes) {
  MappedMemory memory;
  if (bytes == 0) return memory;

  const std::size_t huge = huge_page_size();
  std::size_t size = 0;
  if (huge != 0 && round_up(bytes, huge, size)) {
    if (void* address = map_anonymous(size, MAP_HUGETLB)) return {address, size, true};
  }

  if (!round_up(bytes, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), size)) return memory;
  void* address = map_anonymous(size, 0);
  if (address == nullptr) return memory;
#ifdef MADV_HUGEPAGE
  ::madvise(address, size, MADV_HUGEPAGE);  // only advice: refusal changes nothing
#endif
  return {address, size, false};
}

void unmap_large_memory(MappedMemory& memory) {
  if (memory.address != nullptr) ::munmap(memory.address, memory.size);
  memory = MappedMemory{};
}

void zero_large_memory(const MappedMemory& memory) {
  if (memory.address == nullptr) return;
  if (memory.huge_pages || ::madvise(memory.address, memory.size, MADV_DONTNEED) != 0)
    std::memset(memory.address, 0, memory.size);
}

}  // namespace varnix::platform
