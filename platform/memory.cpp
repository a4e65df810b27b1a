/*
 * Maps large anonymous blocks, with huge pages where asked and available and ordinary pages with
 * advice otherwise, and makes them resident by faulting every page in. Faulting in and zeroing
 * split a block into at most four parts run on threads, with the calling thread taking the first.
 * available_memory takes the least of the system's MemAvailable and the room left at each memory
 * cgroup level above the process. PagePopulation faults pages in the background from a start
 * offset in POPULATION_STEP pieces dealt round its helper threads; resident_prefix reads how far
 * all of them have come while it runs, and stop or wait must be called before the object goes.
 */
#include "platform/memory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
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
  // "MemAvailable:   123456 kB" gives 123456 * 1024 = 126418944 bytes; no matching line, or no
  // file, gives 0.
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

std::optional<std::string> read_text_file(const std::string& path) {
  // nullopt when the file cannot be opened.
  std::ifstream file(path);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The memory accounting of the process's group and of every group above it,
// from the hierarchy mounted where the usual layouts put it.
std::vector<GroupMemory> read_group_levels() {
  std::vector<GroupMemory> levels;
  const std::optional<std::string> cgroup = read_text_file("/proc/self/cgroup");
  if (!cgroup) return levels;
  const std::optional<GroupPlace> place = memory_group_place(*cgroup);
  if (!place) return levels;
  // The unified hierarchy and the version 1 memory controller name their limit, usage and cache
  // counters differently.
  const std::string root = place->unified ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
  const char* limit_name = place->unified ? "/memory.max" : "/memory.limit_in_bytes";
  const char* usage_name = place->unified ? "/memory.current" : "/memory.usage_in_bytes";
  const char* cache_name = place->unified ? "inactive_file" : "total_inactive_file";
  std::string path = place->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  for (;;) {
    // The root of a unified hierarchy has no limit file: nothing to add.
    if (const std::optional<std::string> limit = read_text_file(root + path + limit_name)) {
      const std::optional<std::string> usage = read_text_file(root + path + usage_name);
      const std::optional<std::string> stat = read_text_file(root + path + "/memory.stat");
      // A limit that is not a number ("max") is kept as no limit; missing usage or stat files
      // count as 0.
      levels.push_back({parse_group_bytes(*limit), usage ? parse_group_bytes(*usage).value_or(0) : 0,
                        stat ? group_stat_bytes(*stat, cache_name) : 0});
    }
    if (path.empty()) break;
    // "/a/b" goes to "/a", then "" (the root), after which the walk ends.
    path.erase(path.rfind('/'));
  }
  return levels;
}

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// False when the rounded size would not fit in size_t.
bool round_up(std::size_t bytes, std::size_t unit, std::size_t& rounded) {
  // A size within unit - 1 of SIZE_MAX cannot be rounded up.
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
  // 200 MiB gives 3 parts, 1 GiB gives 4 (the most), and below 128 MiB a single part run on this
  // thread.
  const std::size_t parts = std::clamp<std::size_t>(size / PART_BYTES, 1, MAX_PARTS);
  if (parts == 1) return work(base, size);
  // 200 MiB over 3 parts: 66.67 MiB rounded up to 68 MiB, so parts 0-68, 68-136 and 136-200 MiB.
  const std::size_t part = (size / parts + PART_ALIGNMENT - 1) / PART_ALIGNMENT * PART_ALIGNMENT;
  // char rather than bool, so each thread writes its own byte and not bits shared in one word.
  std::vector<char> succeeded(parts, 0);
  std::vector<std::thread> helpers;
  helpers.reserve(parts - 1);
  const auto run = [&](std::size_t i) {
    // The min calls keep each part within the block, so the last part ends at size.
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
  // Every helper is joined before `succeeded` is read.
  for (std::thread& helper : helpers) helper.join();
  return std::all_of(succeeded.begin(), succeeded.end(), [](char ok) { return ok != 0; });
}

// Faults every page of the range in, writable, so that the kernel zeroes it
// now. One advice call does it on kernels from 5.14; older ones refuse the
// advice as unknown, and a write to each page does the same.
bool populate(char* begin, std::size_t size) {
  if (size == 0) return true;
  // Any failure other than EINVAL (the advice unknown) is a real one: the pages cannot be had.
  if (::madvise(begin, size, MADV_POPULATE_WRITE) == 0) return true;
  if (errno != EINVAL) return false;  // the pages cannot be had (ENOMEM and the like)
  const std::size_t page = page_size();
  // One volatile write per page, so the writes are not dropped and each page is faulted in
  // writable.
  for (std::size_t offset = 0; offset < size; offset += page) static_cast<volatile char*>(begin)[offset] = 0;
  return true;
}

}  // namespace

std::size_t huge_page_size() {
  // Read once and kept; 0 when the kernel lists no huge page size.
  static const std::size_t size = read_meminfo_bytes("Hugepagesize: %zu kB");
  return size;
}

std::size_t available_memory() {
  const std::vector<GroupMemory> levels = read_group_levels();
  return available_memory_within(read_meminfo_bytes("MemAvailable: %zu kB"), levels);
}

std::size_t available_memory_within(std::size_t system_available, std::span<const GroupMemory> levels) {
  // 0 means unknown: a system figure of 0 with no level that has a limit gives 0, otherwise the
  // least room found. With MemAvailable 8 GiB and a level of limit 1 GiB, usage 900 MiB, 300 MiB
  // reclaimable: used 600 MiB, room 424 MiB.
  bool known = system_available != 0;
  std::size_t available = known ? system_available : SIZE_MAX;
  for (const GroupMemory& level : levels) {
    if (!level.limit) continue;
    known = true;
    const std::size_t used = level.usage > level.reclaimable ? level.usage - level.reclaimable : 0;
    // A level at or over its limit gives 1, not 0, so the result is not mistaken for unknown.
    const std::size_t room = used < *level.limit ? *level.limit - used : 1;
    available = std::min(available, room);
  }
  return known ? available : 0;
}

std::size_t group_stat_bytes(std::string_view stat, std::string_view name) {
  while (!stat.empty()) {
    const std::size_t end = std::min(stat.find('\n'), stat.size());
    const std::string_view line = stat.substr(0, end);
    stat.remove_prefix(std::min(end + 1, stat.size()));
    // The name must be followed by a space, so "inactive_file" does not match "inactive_file_x"; a
    // value that does not parse gives 0.
    if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ' ')
      return parse_group_bytes(line.substr(name.size() + 1)).value_or(0);
  }
  return 0;
}

std::optional<GroupPlace> memory_group_place(std::string_view proc_self_cgroup) {
  // Lines "hierarchy:controllers:path". A version 1 memory controller holds
  // the accounting even where a unified hierarchy is mounted beside it.
  std::optional<GroupPlace> unified;
  while (!proc_self_cgroup.empty()) {
    const std::size_t end = std::min(proc_self_cgroup.find('\n'), proc_self_cgroup.size());
    const std::string_view line = proc_self_cgroup.substr(0, end);
    proc_self_cgroup.remove_prefix(std::min(end + 1, proc_self_cgroup.size()));
    const std::size_t first = line.find(':');
    const std::size_t second = first == line.npos ? line.npos : line.find(':', first + 1);
    if (second == line.npos) continue;
    const std::string_view hierarchy = line.substr(0, first);
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    // Lines whose path does not begin with "/" are skipped.
    if (path.empty() || path.front() != '/') continue;
    // "0::/user.slice" is the unified hierarchy; it is kept only while no version 1 memory line
    // turns up.
    if (hierarchy == "0" && controllers.empty()) {
      unified = GroupPlace{std::string(path), true};
      continue;
    }
    while (!controllers.empty()) {
      const std::size_t comma = std::min(controllers.find(','), controllers.size());
      // A version 1 line naming "memory" among its comma-separated controllers is taken at once.
      if (controllers.substr(0, comma) == "memory") return GroupPlace{std::string(path), false};
      controllers.remove_prefix(std::min(comma + 1, controllers.size()));
    }
  }
  return unified;
}

std::optional<std::size_t> parse_group_bytes(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    // An overflowing number saturates at SIZE_MAX.
    value = value > (SIZE_MAX - digit) / 10 ? SIZE_MAX : value * 10 + digit;
  }
  return value;
}

MappedMemory map_large_memory(std::size_t bytes, bool huge_pages) {
  MappedMemory memory;
  // Zero bytes maps nothing and returns an empty block.
  if (bytes == 0) return memory;

  const std::size_t huge = huge_pages ? huge_page_size() : 0;
  std::size_t size = 0;
  // Huge pages: the size is rounded to the huge page size and mapped with MAP_HUGETLB; a refusal
  // falls back to ordinary pages.
  if (huge != 0 && round_up(bytes, huge, size)) {
    if (void* address = map_anonymous(size, MAP_HUGETLB)) return {address, size, true};
  }

  // Ordinary pages, rounded to the page size; an overflowing size maps nothing.
  if (!round_up(bytes, page_size(), size)) return memory;
  void* address = map_anonymous(size, 0);
  if (address == nullptr) return memory;
  // Only advice: refusal changes nothing.
  ::madvise(address, size, huge_pages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  return {address, size, false};
}

bool make_resident(const MappedMemory& memory) {
  if (memory.address == nullptr) return false;
  // The block is populated only when within_resident_share accepts its size against
  // available_memory().
  if (!within_resident_share(memory.size, available_memory())) return false;
  return populate_now(memory);
}

bool populate_now(const MappedMemory& memory) {
  if (memory.address == nullptr) return false;
  return for_each_part(memory.address, memory.size, populate);
}

bool can_populate_without_writing() {
  // Probed once, on a single page mapped for the purpose and unmapped afterwards, and the answer
  // is kept.
  static const bool can = [] {
    const std::size_t page = page_size();
    void* address = map_anonymous(page, 0);
    if (address == nullptr) return false;
    const bool done = ::madvise(address, page, MADV_POPULATE_WRITE) == 0;
    ::munmap(address, page);
    return done;
  }();
  return can;
}

bool populate_without_writing(char* begin, std::size_t size, const std::atomic<bool>& stop) {
  // stop is checked before each step, so a stop takes effect within one POPULATION_STEP; an
  // interrupted step is tried again from the same offset.
  for (std::size_t offset = 0; offset < size;) {
    if (stop.load(std::memory_order_relaxed)) return false;
    const std::size_t step = std::min(POPULATION_STEP, size - offset);
    if (::madvise(begin + offset, step, MADV_POPULATE_WRITE) != 0) {
      if (errno == EINTR) continue;
      return false;
    }
    offset += step;
  }
  return true;
}

bool PagePopulation::start(const MappedMemory& memory, std::size_t from) {
  // A population still running is stopped and joined before its fields are reset.
  stop();
  if (memory.address == nullptr || !can_populate_without_writing()) return false;
  memory_ = memory;
  from_ = std::min(from, memory.size);
  // One helper per PART_BYTES of the block, at least 1 and at most MAX_HELPERS.
  helpers_ = std::clamp<std::size_t>(memory.size / PART_BYTES, 1, MAX_HELPERS);
  for (std::atomic<std::size_t>& done : steps_done_) done.store(0, std::memory_order_relaxed);
  stop_.store(false, std::memory_order_relaxed);
  failed_.store(false, std::memory_order_relaxed);
  // Stored before the thread exists, so the thread's final state can never be overwritten by
  // RUNNING.
  state_.store(State::RUNNING, std::memory_order_release);
  pthread_t handle;
  if (pthread_create(&handle, nullptr, &PagePopulation::run, this) != 0) {
    state_.store(State::IDLE, std::memory_order_release);
    return false;
  }
  // handle_ holds the pthread_t as an unsigned long, which the assertion makes wide enough.
  static_assert(sizeof(unsigned long) >= sizeof(pthread_t));
  handle_ = static_cast<unsigned long>(handle);
  started_ = true;
  return true;
}

void PagePopulation::take_steps(std::size_t helper) {
  auto* base = static_cast<char*>(memory_.address);
  // Helper h takes steps h, h + helpers_, h + 2 * helpers_ and so on, in order.
  for (std::size_t step = helper; step < step_count(); step += helpers_) {
    if (stop_.load(std::memory_order_relaxed) || failed_.load(std::memory_order_relaxed)) return;
    const std::size_t begin = from_ + step * POPULATION_STEP;
    if (!step_(base + begin, std::min(POPULATION_STEP, memory_.size - begin), stop_)) {
      // A step cut short by stop is not a failure.
      if (!stop_.load(std::memory_order_relaxed)) failed_.store(true, std::memory_order_relaxed);
      return;
    }
    // Released so that resident_prefix, reading with acquire, sees the pages of every counted
    // step.
    steps_done_[helper].fetch_add(1, std::memory_order_release);
  }
}

void* PagePopulation::run(void* self) {
  auto& population = *static_cast<PagePopulation*>(self);
  std::vector<std::thread> others;
  // Helpers 1 and up get threads; this thread takes helper 0's steps, and any helper whose thread
  // cannot be made, itself.
  for (std::size_t helper = 1; helper < population.helpers_; ++helper) {
    // A thread the system will not give: this one takes those steps too.
    try {
      others.emplace_back(&PagePopulation::take_steps, &population, helper);
    } catch (const std::system_error&) {
      population.take_steps(helper);
    }
  }
  population.take_steps(0);
  for (std::thread& other : others) other.join();
  State end = State::COMPLETE;
  // FAILED when any step failed; IDLE when stopped short of the end; COMPLETE otherwise, also when
  // stopped after the last step.
  if (population.failed_.load(std::memory_order_relaxed)) end = State::FAILED;
  else if (population.stop_.load(std::memory_order_relaxed) && population.resident_prefix() < population.memory_.size)
    end = State::IDLE;
  population.state_.store(end, std::memory_order_release);
  return nullptr;
}

std::size_t PagePopulation::resident_prefix() const {
  if (memory_.address == nullptr) return 0;
  // Helper h has taken steps h, h + helpers_, ... in order: the first step
  // any of them still lacks ends the prefix.
  std::size_t steps = SIZE_MAX;
  for (std::size_t helper = 0; helper < helpers_; ++helper)
    steps = std::min(steps, helper + steps_done_[helper].load(std::memory_order_acquire) * helpers_);
  if (steps >= step_count()) return memory_.size;
  return from_ + steps * POPULATION_STEP;
}

void PagePopulation::stop() {
  if (!started_) return;
  // take_steps and populate_without_writing check the flag between steps, so the join waits at
  // most for the steps in progress.
  stop_.store(true, std::memory_order_relaxed);
  join();
}

void PagePopulation::wait() {
  if (started_) join();
}

void PagePopulation::join() {
  // A failed join leaves the thread state unknown, and the process is ended.
  if (pthread_join(static_cast<pthread_t>(handle_), nullptr) != 0) std::abort();
  started_ = false;
}

MappedMemory map_resident_memory(std::size_t bytes, bool huge_pages) {
  MappedMemory memory = map_large_memory(bytes, huge_pages);
  // A block that cannot be made resident is unmapped, so the caller gets an empty block.
  if (memory.address != nullptr && !make_resident(memory)) unmap_large_memory(memory);
  return memory;
}

void unmap_large_memory(MappedMemory& memory) {
  if (memory.address != nullptr) ::munmap(memory.address, memory.size);
  memory = MappedMemory{};
}

void* map_object_memory(std::size_t bytes) { return map_large_memory(bytes, false).address; }

// Rounded as map_object_memory rounded it, so the same byte count unmaps the whole mapping.
void unmap_object_memory(void* address, std::size_t bytes) {
  std::size_t size = 0;
  if (address != nullptr && round_up(bytes, page_size(), size)) ::munmap(address, size);
}

void zero_large_memory(const MappedMemory& memory) {
  if (memory.address == nullptr) return;
  // Zeroed in the same parts and threads as population.
  for_each_part(memory.address, memory.size, [](char* begin, std::size_t size) {
    std::memset(begin, 0, size);
    return true;
  });
}

bool discard_large_memory(const MappedMemory& memory) {
  if (memory.address == nullptr) return true;
  // MADV_DONTNEED frees a private anonymous block's pages, which read back as zero afterwards.
  return ::madvise(memory.address, memory.size, MADV_DONTNEED) == 0;
}

std::size_t resident_bytes(const MappedMemory& memory) {
  if (memory.address == nullptr) return 0;
  const std::size_t page = page_size();
  std::vector<unsigned char> pages((memory.size + page - 1) / page);
  if (::mincore(memory.address, memory.size, pages.data()) != 0) return 0;
  // The low bit of each mincore byte marks a resident page; a failed mincore gives 0.
  const auto resident = std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
  return static_cast<std::size_t>(resident) * page;
}

}  // namespace varnix::platform
