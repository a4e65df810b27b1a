#include "platform/memory.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

namespace varnix::platform {
namespace {

// A block is split into parts of at least this size, at most MAX_PARTS of
// them, each on its own thread: faulting pages in and filling them scale with
// the threads up to about four on the development machine, and a smaller block
// is not worth a thread's start. Parts begin on 2 MiB boundaries, so that no
// huge page is shared between threads.
constexpr std::size_t PART_BYTES = std::size_t{64} << 20;
constexpr std::size_t PART_ALIGNMENT = std::size_t{2} << 20;
constexpr std::size_t MAX_PARTS = 4;

// One "<name>: <n> kB" line of /proc/meminfo in bytes, 0 when it is missing.
std::size_t read_meminfo_bytes(const char* format) {
  std::FILE* meminfo = std::fopen("/proc/meminfo", "r");
  if (meminfo == nullptr) return 0;
  std::size_t kib = 0;
  char line[256];
  while (std::fgets(line, sizeof line, meminfo) != nullptr) {
    if (std::sscanf(line, format, &kib) == 1) break;
  }
  std::fclose(meminfo);
  return kib * 1024;
}

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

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

// Runs work(begin, size) over the parts of the block and tells whether every
// part succeeded.
template <typename Work>
bool for_each_part(void* address, std::size_t size, Work work) {
  auto* base = static_cast<char*>(address);
  const std::size_t parts = std::clamp<std::size_t>(size / PART_BYTES, 1, MAX_PARTS);
  if (parts == 1) return work(base, size);
  const std::size_t part = (size / parts + PART_ALIGNMENT - 1) / PART_ALIGNMENT * PART_ALIGNMENT;
  std::vector<char> succeeded(parts, 0);
  std::vector<std::thread> helpers;
  helpers.reserve(parts - 1);
  const auto run = [&](std::size_t i) {
    const std::size_t begin = std::min(size, i * part);
    succeeded[i] = work(base + begin, std::min(size, begin + part) - begin);
  };
  for (std::size_t i = 1; i < parts; ++i) {
    // A thread the system will not give: this thread does that part itself.
    try {
      helpers.emplace_back(run, i);
    } catch (const std::system_error&) {
      run(i);
    }
  }
  run(0);
  for (std::thread& helper : helpers) helper.join();
  return std::all_of(succeeded.begin(), succeeded.end(), [](char ok) { return ok != 0; });
}

// Faults every page of the range in, writable, so that the kernel zeroes it
// now. One advice call does it on kernels from 5.14; older ones refuse the
// advice as unknown, and a write to each page does the same.
bool populate(char* begin, std::size_t size) {
  if (size == 0) return true;
  if (::madvise(begin, size, MADV_POPULATE_WRITE) == 0) return true;
  if (errno != EINVAL) return false;  // the pages cannot be had (ENOMEM and the like)
  const std::size_t page = page_size();
  for (std::size_t offset = 0; offset < size; offset += page) static_cast<volatile char*>(begin)[offset] = 0;
  return true;
}

}  // namespace

std::size_t huge_page_size() {
  static const std::size_t size = read_meminfo_bytes("Hugepagesize: %zu kB");
  return size;
}

std::size_t available_memory() { return read_meminfo_bytes("MemAvailable: %zu kB"); }

MappedMemory map_large_memory(std::size_t bytes, bool huge_pages) {
  MappedMemory memory;
  if (bytes == 0) return memory;

  const std::size_t huge = huge_pages ? huge_page_size() : 0;
  std::size_t size = 0;
  if (huge != 0 && round_up(bytes, huge, size)) {
    if (void* address = map_anonymous(size, MAP_HUGETLB)) return {address, size, true};
  }

  if (!round_up(bytes, page_size(), size)) return memory;
  void* address = map_anonymous(size, 0);
  if (address == nullptr) return memory;
  // Only advice: refusal changes nothing.
  ::madvise(address, size, huge_pages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  return {address, size, false};
}

bool make_resident(const MappedMemory& memory) {
  if (memory.address == nullptr) return false;
  const std::size_t available = available_memory();
  if (available != 0 && memory.size > available / RESIDENT_SHARE) return false;
  return for_each_part(memory.address, memory.size, populate);
}

MappedMemory map_resident_memory(std::size_t bytes, bool huge_pages) {
  MappedMemory memory = map_large_memory(bytes, huge_pages);
  if (memory.address != nullptr && !make_resident(memory)) unmap_large_memory(memory);
  return memory;
}

void unmap_large_memory(MappedMemory& memory) {
  if (memory.address != nullptr) ::munmap(memory.address, memory.size);
  memory = MappedMemory{};
}

void zero_large_memory(const MappedMemory& memory) {
  if (memory.address == nullptr) return;
  for_each_part(memory.address, memory.size, [](char* begin, std::size_t size) {
    std::memset(begin, 0, size);
    return true;
  });
}

std::size_t resident_bytes(const MappedMemory& memory) {
  if (memory.address == nullptr) return 0;
  const std::size_t page = page_size();
  std::vector<unsigned char> pages((memory.size + page - 1) / page);
  if (::mincore(memory.address, memory.size, pages.data()) != 0) return 0;
  const auto resident = std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
  return static_cast<std::size_t>(resident) * page;
}

}  // namespace varnix::platform
