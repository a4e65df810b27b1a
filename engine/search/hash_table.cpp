#include "engine/search/hash_table.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace varnix {

HashTable hash_table;

std::uint32_t HashTable::resize(std::uint32_t clusters, ResizeFailure on_failure, Residency residency) {
  assert(std::has_single_bit(clusters) && clusters >= HASH_MIN_CLUSTERS);
  if (clusters == cluster_count_) {
    if (residency == Residency::NOW) make_resident();
    return cluster_count_;
  }

  // The old table goes first, so that old and new never need memory at once.
  release();
  for (std::uint32_t count = clusters; count >= HASH_MIN_CLUSTERS; count /= 2) {
    if (map_clusters(count, residency)) return cluster_count_;
    if (on_failure == ResizeFailure::END_PROCESS) std::exit(HASH_ALLOCATION_EXIT_CODE);
  }
  std::memset(spare_clusters_, 0, sizeof spare_clusters_);
  clusters_ = spare_clusters_;
  cluster_count_ = HASH_MIN_CLUSTERS;
  return cluster_count_;
}

bool HashTable::map_clusters(std::uint32_t clusters, Residency residency) {
  platform::MappedMemory memory = mapper_(std::size_t{clusters} * sizeof(HashCluster));
  if (memory.address == nullptr) return false;
  if (residency == Residency::NOW && !platform::make_resident(memory)) {
    platform::unmap_large_memory(memory);
    return false;
  }
  untouched_ = residency == Residency::AT_FIRST_USE;
  allocation_ = memory;
  clusters_ = static_cast<HashCluster*>(memory.address);
  cluster_count_ = clusters;
  return true;
}

void HashTable::make_resident() {
  if (!untouched_) return;
  untouched_ = false;
  platform::make_resident(allocation_);
}

void HashTable::clear() {
  if (clusters_ == spare_clusters_) std::memset(spare_clusters_, 0, sizeof spare_clusters_);
  else if (untouched_) make_resident();  // fresh pages are zero
  else platform::zero_large_memory(allocation_);
}

std::size_t HashTable::resident_bytes() const {
  if (clusters_ == spare_clusters_) return sizeof spare_clusters_;
  return platform::resident_bytes(allocation_);
}

void HashTable::release() {
  platform::unmap_large_memory(allocation_);
  untouched_ = false;
  clusters_ = nullptr;
  cluster_count_ = 0;
}

std::uint32_t resize_hash_table(std::uint64_t budget, ResizeFailure on_failure) {
  return hash_table.resize(hash_cluster_count(budget), on_failure);
}

std::uint32_t size_hash_table_at_start_up(std::uint64_t budget, Residency residency) {
  return hash_table.resize(hash_cluster_count(budget), ResizeFailure::END_PROCESS, residency);
}

std::uint32_t resize_hash_table_within(std::uint64_t budget) {
  return hash_table.resize(hash_cluster_count_within(budget, ENGINE_FIXED_MEMORY, HASH_MEMORY_RESERVE),
                           ResizeFailure::FALL_BACK);
}

void clear_hash_table() { hash_table.clear(); }

void free_hash_table_memory() { hash_table.release(); }

}  // namespace varnix
