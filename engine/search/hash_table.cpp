/*
 * Sizes, fills, clears and frees the engine's one transposition table, moving it through the page
 * states that decide how its memory is committed and zeroed. resize drops the old mapping, then
 * tries map_clusters at halving counts. map_clusters, for Residency::NOW, calls take_pages, which
 * takes the head itself and leaves the rest to the population helper. widen_probes raises the
 * probe mask as that helper's resident prefix grows. The helper is stopped before any unmap or
 * discard, and the free functions at the end route start-up and protocol sizing to the global
 * table.
 */
#include "engine/search/hash_table.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace varnix {

HashTable hash_table;

std::uint32_t HashTable::resize(std::uint32_t clusters, ResizeFailure on_failure, Residency residency) {
  assert(std::has_single_bit(clusters) && clusters >= HASH_MIN_CLUSTERS);
  // An equal count keeps the mapping and its entries; only a NOW request may still need the pages
  // taken.
  if (clusters == cluster_count_) {
    if (residency == Residency::NOW) make_resident();
    return cluster_count_;
  }

  // The old table goes first, so that old and new never need memory at once.
  release();
  // A refused count is halved and retried, for example 2^20, 2^19, … down to 256; halving 256
  // gives 128, which ends the loop.
  for (std::uint32_t count = clusters; count >= HASH_MIN_CLUSTERS; count /= 2) {
    if (map_clusters(count, residency)) return cluster_count_;
  }
  if (on_failure == ResizeFailure::END_PROCESS) std::exit(HASH_ALLOCATION_EXIT_CODE);
  // Last resort: the zeroed array inside the object, with pages_ left NONE by release.
  std::memset(spare_clusters_, 0, sizeof spare_clusters_);
  clusters_ = spare_clusters_;
  cluster_count_ = HASH_MIN_CLUSTERS;
  set_probed_clusters(cluster_count_);
  return cluster_count_;
}

bool HashTable::map_clusters(std::uint32_t clusters, Residency residency) {
  const platform::MappedMemory memory = mapper_(std::size_t{clusters} * sizeof(HashCluster));
  if (memory.address == nullptr) return false;
  allocation_ = memory;
  clusters_ = static_cast<HashCluster*>(memory.address);
  cluster_count_ = clusters;
  set_probed_clusters(clusters);
  pages_ = Pages::UNTOUCHED;
  // A refused share or a failed page take unmaps the table again, so the caller's loop tries the
  // next smaller count.
  if (residency == Residency::NOW &&
      !(platform::within_resident_share(memory.size, available_()) && take_pages())) {
    release();
    return false;
  }
  return true;
}

bool HashTable::take_pages() {
  // The mask covers the whole table unless the helper starts, in which case widen_probes narrows
  // it to the resident prefix: a 4 MiB head is 131072 clusters.
  set_probed_clusters(cluster_count_);
  const std::size_t head = std::min(allocation_.size, HASH_HEAD_BYTES);
  // A table no larger than the head, or a system that can only take pages by writing, falls
  // through to populate_now over the whole mapping.
  if (head < allocation_.size && platform::can_populate_without_writing()) {
    if (!platform::populate_now({allocation_.address, head, allocation_.huge_pages})) return false;
    if (population_.start(allocation_, head)) {
      pages_ = Pages::TAKING;
      widen_probes();
      return true;
    }
  }
  pages_ = Pages::TAKEN;
  return platform::populate_now(allocation_);
}

void HashTable::widen_probes() {
  // Only while the helper runs does the mask change here.
  if (pages_ != Pages::TAKING) return;
  set_probed_clusters(probed_cluster_count_for(population_.resident_prefix(), cluster_count_));
}

std::size_t HashTable::pages_in_bytes() const {
  switch (pages_) {
    case Pages::NONE: return clusters_ == spare_clusters_ ? sizeof spare_clusters_ : 0;
    case Pages::UNTOUCHED:
    case Pages::ON_TOUCH: return 0;
    case Pages::TAKING: return std::min(population_.resident_prefix(), std::size_t{cluster_count_} * sizeof(HashCluster));
    case Pages::TAKEN: return std::size_t{cluster_count_} * sizeof(HashCluster);
  }
  return 0;
}

void HashTable::make_resident() {
  // Only an UNTOUCHED table takes pages here; a refusal leaves it ON_TOUCH and probing every
  // cluster.
  if (pages_ == Pages::UNTOUCHED &&
      (!platform::within_resident_share(allocation_.size, available_()) || !take_pages())) {
    pages_ = Pages::ON_TOUCH;
    set_probed_clusters(cluster_count_);
  }
  widen_probes();
}

void HashTable::wait_for_pages() {
  population_.wait();
  widen_probes();
}

void HashTable::clear() {
  using State = platform::PagePopulation::State;
  if (pages_ == Pages::TAKING) {
    population_.stop();
    switch (population_.state()) {
      case State::COMPLETE: pages_ = Pages::TAKEN; break;
      case State::FAILED: pages_ = Pages::ON_TOUCH; break;
      case State::IDLE:
      case State::RUNNING:
        // Stopped part way: the pages go back and the helper starts again on zero pages.
        if (platform::discard_large_memory(allocation_)) {
          if (!take_pages()) pages_ = Pages::ON_TOUCH;
          return;
        }
        pages_ = Pages::TAKEN;
        break;
    }
    // The helper has stopped, so every cluster is probed from here on.
    set_probed_clusters(cluster_count_);
  }
  switch (pages_) {
    case Pages::NONE:
      if (clusters_ == spare_clusters_) std::memset(spare_clusters_, 0, sizeof spare_clusters_);
      return;
    case Pages::UNTOUCHED:
      // Pages handed back read as zero; the search writes nothing before
      // make_resident, so there is rarely any.
      platform::discard_large_memory(allocation_);
      make_resident();
      return;
    case Pages::ON_TOUCH:
      // Refused: the pages go back rather than all be written. Only a mapping
      // the system will not take them back from (reserved huge pages on an
      // old kernel, committed when mapped) is written.
      if (!platform::discard_large_memory(allocation_)) platform::zero_large_memory(allocation_);
      return;
    case Pages::TAKING:
    case Pages::TAKEN:
      platform::zero_large_memory(allocation_);
      return;
  }
}

std::size_t HashTable::resident_bytes() const {
  if (clusters_ == spare_clusters_) return sizeof spare_clusters_;
  return platform::resident_bytes(allocation_);
}

void HashTable::release() {
  // The helper must be gone before its pages are unmapped.
  population_.stop();
  platform::unmap_large_memory(allocation_);
  pages_ = Pages::NONE;
  clusters_ = nullptr;
  cluster_count_ = 0;
  // A count of 1 keeps the mask at 0 rather than wrapping below zero.
  set_probed_clusters(1);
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
