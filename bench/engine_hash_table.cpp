// Hash table costs: sizing for the default budget, a clear of the whole
// table (cold and after every page has been touched), and random
// probe+store pairs.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "engine/frontend/command_line.h"
#include "engine/search/hash_table.h"

namespace {

double millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::uint64_t next_key(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

}  // namespace

int main() {
  using namespace varnix;
  auto start = std::chrono::steady_clock::now();
  std::uint32_t clusters = resize_hash_table(DEFAULT_HASH_BYTES);
  std::printf("resize to %u clusters (%llu MiB): %.2f ms\n", clusters,
              static_cast<unsigned long long>(std::uint64_t{clusters} * sizeof(HashCluster) >> 20),
              millis_since(start));

  start = std::chrono::steady_clock::now();
  clear_hash_table();
  std::printf("clear of an untouched table: %.2f ms\n", millis_since(start));

  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const int pairs = 20000000;
  start = std::chrono::steady_clock::now();
  std::uint64_t found_count = 0;
  for (int i = 0; i < pairs; ++i) {
    std::uint64_t key = next_key(state);
    bool found = false;
    HashEntry* entry = probe_hash_table(key, found);
    found_count += found;
    entry->save(key, i & 1023, 0, 0, hash_table.generation(), BOUND_EXACT, search_depth_field(i & 15));
  }
  double elapsed = millis_since(start);
  std::printf("random probe+store: %.1f ns per pair (%llu hits)\n", elapsed * 1e6 / pairs,
              static_cast<unsigned long long>(found_count));

  start = std::chrono::steady_clock::now();
  clear_hash_table();
  std::printf("clear after use: %.2f ms\n", millis_since(start));
  free_hash_table_memory();
  return 0;
}
