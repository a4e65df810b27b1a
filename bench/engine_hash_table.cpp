// Hash table costs for tables of 128 MiB, 1 GiB and 4 GiB, with huge pages
// (the engine's choice) and with ordinary pages: the resize until it returns,
// then until its helper has taken every page (together the whole price of a
// size), a clear, and random probe+store pairs.
//   engine_hash_table_r [MiB ...]      (default: 128 1024 4096)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

// Random probe+store pairs, as the search does them but without its prefetch.
double probe_store_nanos(varnix::HashTable& table) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const int pairs = 10000000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < pairs; ++i) {
    const std::uint64_t key = next_key(state);
    bool found = false;
    varnix::HashEntry* entry = table.probe(key, found);
    entry->save(key, i & 1023, 0, 0, table.generation(), varnix::BOUND_EXACT,
                varnix::search_depth_field(found ? 1 : i & 15));
  }
  return millis_since(start) * 1e6 / pairs;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varnix;
  std::vector<std::uint64_t> sizes_mib;
  for (int i = 1; i < argc; ++i) sizes_mib.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes_mib.empty()) sizes_mib = {128, 1024, 4096};

  // The engine's choice (huge pages where the system gives them) and ordinary pages, in turn.
  const HashTable::Mapper mappers[] = {
      [](std::size_t bytes) { return platform::map_large_memory(bytes, true); },
      [](std::size_t bytes) { return platform::map_large_memory(bytes, false); },
  };
  for (std::uint64_t mib : sizes_mib) {
    for (int kind = 0; kind < 2; ++kind) {
      const auto clusters = static_cast<std::uint32_t>((mib << 20) / sizeof(HashCluster));
      HashTable table(mappers[kind]);
      auto start = std::chrono::steady_clock::now();
      const std::uint32_t got = table.resize(clusters, ResizeFailure::FALL_BACK);
      const double resize_ms = millis_since(start);
      table.wait_for_pages();
      const double pages_ms = millis_since(start);
      start = std::chrono::steady_clock::now();
      table.clear();
      const double clear_ms = millis_since(start);
      std::printf("%5llu MiB, %s: resize returns %.1f ms, pages in %.1f ms, clear %.1f ms, %.1f ns per "
                  "probe+store, resident %llu MiB%s\n",
                  static_cast<unsigned long long>(mib), kind == 0 ? "huge pages    " : "ordinary pages",
                  resize_ms, pages_ms, clear_ms, probe_store_nanos(table),
                  static_cast<unsigned long long>(table.resident_bytes() >> 20),
                  got == clusters ? "" : " (refused: a smaller table)");
    }
  }
  return 0;
}
