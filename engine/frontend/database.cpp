#include "engine/frontend/database.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "common/text.h"
#include "engine/board/board.h"
#include "engine/board/build_params.h"
#include "engine/board/placement.h"
#include "engine/frontend/board_commands.h"
#include "engine/frontend/session.h"
#include "engine/search/root_moves.h"
#include "engine/search/search_threads.h"
#include "platform/file_lock.h"
#include "platform/files.h"

namespace varnix {
namespace {

constexpr std::size_t LENGTH_BYTES = 2;
constexpr std::size_t COUNT_BYTES = 4;
constexpr std::size_t IMAGE_COUNT = 8;
constexpr const char* BACKUP_SUFFIX = ".bak";
constexpr const char* DAMAGED_SUFFIX = ".damaged";
// Turns of a save that lost the race to create a file that was missing to
// another engine; each turn then finds the file and merges it.
constexpr int SAVE_ATTEMPTS = 8;

std::uint16_t read_u16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

void write_u16(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

std::size_t key_length(const DatabaseRecord& record) {
  return record.block.size() < LENGTH_BYTES ? 0 : read_u16(record.block.data());
}

// The value as its bytes say, read only as far as the block holds them.
struct RecordValue {
  bool present = false;  // the block holds a value length
  std::size_t length = 0;
  std::uint8_t letter = 0;
  std::int16_t value = 0;
  std::uint16_t depth = 0;
};

RecordValue read_value(const DatabaseRecord& record) {
  RecordValue out;
  const std::size_t k = key_length(record);
  const auto& block = record.block;
  if (block.size() < LENGTH_BYTES + k + LENGTH_BYTES) return out;
  out.present = true;
  out.length = read_u16(block.data() + LENGTH_BYTES + k);
  const std::size_t start = LENGTH_BYTES + k + LENGTH_BYTES;
  const std::size_t held = std::min(out.length, block.size() - start);
  if (held >= 1) out.letter = block[start];
  if (held >= RECORD_VALUE_BYTES) {
    out.value = static_cast<std::int16_t>(read_u16(block.data() + start + 1));
    out.depth = read_u16(block.data() + start + 3);
  }
  return out;
}

bool proven(const RecordValue& value) {
  return value.length >= 1 && (value.letter == RESULT_WIN || value.letter == RESULT_LOSS);
}

// The value's absolute size as an unsigned 16-bit number (-32768 is 32768).
std::uint16_t magnitude(std::int16_t value) {
  return static_cast<std::uint16_t>(value < 0 ? -static_cast<std::int32_t>(value) : value);
}

// The merge rule of database_store for an existing record E and a new one N.
bool replaces(const DatabaseRecord& existing, const DatabaseRecord& incoming) {
  RecordValue e = read_value(existing);
  RecordValue n = read_value(incoming);
  if (!n.present || n.length == 0) return false;
  const bool n_full = n.length >= RECORD_VALUE_BYTES;
  if (proven(e)) return proven(n) && n_full && magnitude(n.value) > magnitude(e.value);
  if (proven(n)) return true;
  return n_full && n.depth > e.depth;
}

// Maps one cell by a symmetry image (see canonical_record_key). Coordinates
// are bytes; one outside the board wraps, as the key keeps it.
std::array<std::uint8_t, 2> map_cell(int image, std::uint8_t x, std::uint8_t y, std::uint8_t w, std::uint8_t h) {
  auto byte = [](int v) { return static_cast<std::uint8_t>(v); };
  switch (image) {
    case 1: return {byte(w - 1 - x), y};
    case 2: return {x, byte(h - 1 - y)};
    case 3: return {y, x};
    case 4: return {byte(w - 1 - y), byte(w - 1 - x)};
    case 5: return {byte(w - 1 - x), byte(h - 1 - y)};
    case 6: return {byte(w - 1 - y), x};
    case 7: return {y, byte(w - 1 - x)};
    default: return {x, y};
  }
}

// Sorts one group of (x, y) pairs ascending by x * 32 + y.
void sort_pairs(std::uint8_t* first, std::size_t pairs) {
  if (pairs < 2) return;
  std::vector<std::array<std::uint8_t, 2>> cells(pairs);
  std::memcpy(cells.data(), first, pairs * 2);
  std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
    return a[0] * 32 + a[1] < b[0] * 32 + b[1];
  });
  std::memcpy(first, cells.data(), pairs * 2);
}

template <typename Entry>
DatabaseRecord make_key(const Entry* first, const Entry* end, std::uint32_t width, std::uint32_t height) {
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(end - first), MAX_KEY_MOVES);
  const std::size_t first_group = (n + 1) / 2;
  const std::size_t k = KEY_HEADER_BYTES + 2 * n;
  DatabaseRecord record;
  record.block.assign(LENGTH_BYTES + k + LENGTH_BYTES + RECORD_VALUE_BYTES, 0);
  std::uint8_t* key = record.block.data() + LENGTH_BYTES;
  write_u16(record.block.data(), static_cast<std::uint16_t>(k));
  key[0] = static_cast<std::uint8_t>(BUILD_RULE);
  key[1] = static_cast<std::uint8_t>(width);
  key[2] = static_cast<std::uint8_t>(height);
  for (std::size_t i = 0; i < n; ++i) {
    // Even positions (the first mover) fill the first group, odd ones the second.
    const std::size_t slot = i % 2 == 0 ? i / 2 : first_group + i / 2;
    const auto move = static_cast<std::uint32_t>(first[i]);
    key[KEY_HEADER_BYTES + 2 * slot] = static_cast<std::uint8_t>((move >> 5) & 31);
    key[KEY_HEADER_BYTES + 2 * slot + 1] = static_cast<std::uint8_t>(move & 31);
  }
  write_u16(record.block.data() + LENGTH_BYTES + k, static_cast<std::uint16_t>(RECORD_VALUE_BYTES));
  canonical_record_key(record);
  return record;
}

// Rebuilds a record whose value is shorter than five bytes (or missing) with
// a five-byte value, the old value bytes in place.
void widen_value(DatabaseRecord& record) {
  RecordValue value = read_value(record);
  if (value.present && value.length >= RECORD_VALUE_BYTES &&
      record.block.size() >= LENGTH_BYTES + key_length(record) + LENGTH_BYTES + RECORD_VALUE_BYTES)
    return;
  const std::size_t k = key_length(record);
  std::vector<std::uint8_t> block(LENGTH_BYTES + k + LENGTH_BYTES + RECORD_VALUE_BYTES, 0);
  const std::size_t kept = std::min(record.block.size(), block.size());
  if (kept > 0) std::memcpy(block.data(), record.block.data(), kept);
  const std::size_t start = LENGTH_BYTES + k + LENGTH_BYTES;
  // Bytes beyond the old value length are not value bytes: zero them.
  const std::size_t old_value = value.present ? std::min(value.length, record.block.size() - start) : 0;
  std::fill(block.begin() + static_cast<std::ptrdiff_t>(start + old_value), block.end(), 0);
  write_u16(block.data() + LENGTH_BYTES + k, static_cast<std::uint16_t>(RECORD_VALUE_BYTES));
  record.block = std::move(block);
}

std::uint8_t* value_bytes(DatabaseRecord& record) {
  widen_value(record);
  return record.block.data() + LENGTH_BYTES + key_length(record) + LENGTH_BYTES;
}

}  // namespace

DatabaseRecord make_database_key(const std::int32_t* first, const std::int32_t* end,
                                 std::uint32_t width, std::uint32_t height) {
  return make_key(first, end, width, height);
}

DatabaseRecord make_database_key(const std::uint32_t* first, const std::uint32_t* end,
                                 std::uint32_t width, std::uint32_t height) {
  return make_key(first, end, width, height);
}

void canonical_record_key(DatabaseRecord& record) {
  const std::size_t k = key_length(record);
  // A key without pairs (the empty board), or one that is not a header and
  // whole pairs, stays as it is.
  if (k <= KEY_HEADER_BYTES || (k - KEY_HEADER_BYTES) % 2 != 0 || record.block.size() < LENGTH_BYTES + k) return;
  const std::size_t n = (k - KEY_HEADER_BYTES) / 2;
  const std::size_t first_group = (n + 1) / 2;
  const std::uint8_t* key = record.block.data() + LENGTH_BYTES;
  const std::uint8_t w = key[1];
  const std::uint8_t h = key[2];
  // The four images that exchange the axes apply to square boards only; on
  // other boards they are image 0 again and can never be strictly smaller.
  static constexpr int SQUARE_IMAGES[IMAGE_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7};
  static constexpr int RECTANGLE_IMAGES[] = {0, 1, 2, 5};
  const std::span<const int> rules = w == h ? std::span<const int>(SQUARE_IMAGES) : std::span<const int>(RECTANGLE_IMAGES);

  DatabaseRecord best;
  DatabaseRecord image;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    image = record;
    std::uint8_t* pairs = image.block.data() + LENGTH_BYTES + KEY_HEADER_BYTES;
    for (std::size_t p = 0; p < n; ++p) {
      auto cell = map_cell(rules[i], pairs[2 * p], pairs[2 * p + 1], w, h);
      pairs[2 * p] = cell[0];
      pairs[2 * p + 1] = cell[1];
    }
    sort_pairs(pairs, first_group);
    sort_pairs(pairs + 2 * first_group, n - first_group);
    // Equal images keep the earlier one.
    if (i == 0 || record_less(image, best)) std::swap(best, image);
  }
  record = std::move(best);
}

bool record_less(const DatabaseRecord& a, const DatabaseRecord& b) {
  const std::size_t ka = key_length(a);
  const std::size_t kb = key_length(b);
  if (ka != kb) return ka < kb;
  // The lengths are equal; compare the key bytes as far as both blocks hold them.
  const std::size_t sa = std::min(a.block.size(), LENGTH_BYTES + ka);
  const std::size_t sb = std::min(b.block.size(), LENGTH_BYTES + kb);
  return std::lexicographical_compare(a.block.begin(), a.block.begin() + static_cast<std::ptrdiff_t>(sa),
                                      b.block.begin(), b.block.begin() + static_cast<std::ptrdiff_t>(sb));
}

DatabaseRecord& record_set_result(DatabaseRecord& record, std::uint8_t letter) {
  value_bytes(record)[0] = letter;
  return record;
}

DatabaseRecord& record_set_value(DatabaseRecord& record, std::int16_t value) {
  write_u16(value_bytes(record) + 1, static_cast<std::uint16_t>(value));
  return record;
}

DatabaseRecord& record_set_depth(DatabaseRecord& record, std::uint16_t depth) {
  write_u16(value_bytes(record) + 3, depth);
  return record;
}

void record_copy(DatabaseRecord& destination, const DatabaseRecord& source) {
  destination.block = source.block;
}

DatabaseVerdict database_lookup(const PositionDatabase& database, const DatabaseRecord& key) {
  if (database.records.empty()) return {};
  auto range = std::equal_range(database.records.begin(), database.records.end(), key, record_less);
  if (range.first == range.second) return {};
  RecordValue value = read_value(*range.first);
  if (!value.present || value.length == 0) return {};
  return {value.letter, value.value, value.depth};
}

void database_store(PositionDatabase& database, const DatabaseRecord& record) {
  DatabaseRecord copy;
  record_copy(copy, record);
  canonical_record_key(copy);
  auto& records = database.records;
  auto found = std::lower_bound(records.begin(), records.end(), copy, record_less);
  if (found != records.end() && !record_less(copy, *found)) {
    if (replaces(*found, copy)) *found = std::move(copy);
  } else {
    records.insert(std::upper_bound(records.begin(), records.end(), copy, record_less), std::move(copy));
    ++database.record_count;
  }
  database.dirty = 1;
}

namespace {

// Opens the database's file for reading and notes its version; false when
// there is nothing to read (then keep_file says whether a file is there).
bool open_file(PositionDatabase& database, platform::FileReader& file) {
  database.damaged_file = false;
  switch (file.open(database.path.c_str())) {
    case platform::OpenResult::MISSING:
      database.keep_file = false;
      database.file_stamp = {};
      return false;
    case platform::OpenResult::UNREADABLE:
      database.keep_file = true;
      platform::stamp_file(database.path, database.file_stamp);
      return false;
    case platform::OpenResult::OPENED:
      database.keep_file = false;
      database.file_stamp = file.stamp();
      return true;
  }
  return false;
}

// Hands each record of the opened file to take(block bytes), up to the
// first one that is cut off or does not fit RECORD_BUFFER_BYTES, then notes
// whether the file was read whole (keep_file on a read error, damaged_file
// when records or the count itself are missing).
template <typename Take>
void read_records(PositionDatabase& database, platform::FileReader& file, Take take) {
  std::uint8_t count_bytes[COUNT_BYTES];
  std::uint32_t count = 0;
  const bool counted = file.read_exact(count_bytes, COUNT_BYTES);
  if (counted) {
    count = static_cast<std::uint32_t>(count_bytes[0]) | static_cast<std::uint32_t>(count_bytes[1]) << 8 |
            static_cast<std::uint32_t>(count_bytes[2]) << 16 | static_cast<std::uint32_t>(count_bytes[3]) << 24;
  }
  // Record by record into one fixed buffer: nothing is sized from the count.
  std::array<std::uint8_t, RECORD_BUFFER_BYTES> buffer;
  std::uint32_t read = 0;
  for (; read < count; ++read) {
    if (!file.read_exact(buffer.data(), LENGTH_BYTES)) break;
    const std::size_t k = read_u16(buffer.data());
    if (k + 2 * LENGTH_BYTES > RECORD_BUFFER_BYTES) break;
    if (!file.read_exact(buffer.data() + LENGTH_BYTES, k + LENGTH_BYTES)) break;
    const std::size_t v = read_u16(buffer.data() + LENGTH_BYTES + k);
    const std::size_t size = k + v + 2 * LENGTH_BYTES;
    if (size > RECORD_BUFFER_BYTES) break;
    if (!file.read_exact(buffer.data() + LENGTH_BYTES + k + LENGTH_BYTES, v)) break;
    take(std::span<const std::uint8_t>(buffer.data(), size));
  }
  // A read error (not the end of the file) may have hidden records: the file
  // is kept as it is.
  if (file.error()) database.keep_file = true;
  // Fewer records than counted, or a few bytes that are not even a count.
  database.damaged_file = read < count || (!counted && database.file_stamp.size > 0);
}

}  // namespace

void database_load(PositionDatabase& database) {
  platform::FileReader file;
  if (!open_file(database, file)) return;
  database.records.clear();
  database.record_count = 0;
  read_records(database, file, [&](std::span<const std::uint8_t> block) {
    database.records.push_back({std::vector<std::uint8_t>(block.begin(), block.end())});
    ++database.record_count;
  });
  database.dirty = 0;
}

namespace {

enum class SaveStep { DONE, FAILED, AGAIN };

SaveStep save_failed(PositionDatabase& database, std::string reason) {
  database.save_error = std::move(reason);
  return SaveStep::FAILED;
}

SaveStep save_failed(PositionDatabase& database, int error) {
  return save_failed(database, platform::error_text(error));
}

// Merges a file's records by the rule of database_store, as if each were
// stored in its order, without the cost of an insertion apiece: sorted
// (equal keys keeping their order), then merged with the database's in one
// pass. Their keys stay as the file has them, as a load keeps them (every
// file this program writes holds canonical keys; making a large file's keys
// canonical again would take seconds).
void merge_records(PositionDatabase& database, std::vector<DatabaseRecord> incoming) {
  auto& records = database.records;
  if (!std::is_sorted(records.begin(), records.end(), record_less)) {
    for (const DatabaseRecord& record : incoming) database_store(database, record);
    return;
  }
  std::stable_sort(incoming.begin(), incoming.end(), record_less);
  std::vector<DatabaseRecord> merged;
  merged.reserve(records.size() + incoming.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (j < incoming.size()) {
    if (i < records.size() && record_less(records[i], incoming[j])) {
      merged.push_back(std::move(records[i++]));
      continue;
    }
    // A key of the incoming records: the database's first record with it
    // (when there is one) meets each of them in turn.
    const bool present = i < records.size() && !record_less(incoming[j], records[i]);
    DatabaseRecord kept = present ? std::move(records[i++]) : std::move(incoming[j++]);
    while (j < incoming.size() && !record_less(kept, incoming[j])) {
      if (replaces(kept, incoming[j])) kept = std::move(incoming[j]);
      ++j;
    }
    merged.push_back(std::move(kept));
  }
  while (i < records.size()) merged.push_back(std::move(records[i++]));
  records = std::move(merged);
  database.record_count = static_cast<std::uint32_t>(records.size());
  database.dirty = 1;
}

// Merges the records of the file at the database's path into it, as
// merge_records would. A file this program wrote is in order: one pass
// makes sure of that, and a second merges each record in passing through
// one buffer, copying only a record new to this database (a large file
// would otherwise cost its size in fresh memory, slow to come by). Any
// other file is read whole and goes through merge_records. False on a read
// error.
bool merge_file(PositionDatabase& database) {
  auto& records = database.records;
  PositionDatabase file_state;
  file_state.path = database.path;
  bool in_order = std::is_sorted(records.begin(), records.end(), record_less);
  {
    platform::FileReader file;
    if (!open_file(file_state, file)) return !file_state.keep_file;
    DatabaseRecord incoming;
    DatabaseRecord previous;
    read_records(file_state, file, [&](std::span<const std::uint8_t> block) {
      if (!in_order) return;
      incoming.block.assign(block.begin(), block.end());
      in_order = previous.block.empty() || !record_less(incoming, previous);
      std::swap(incoming, previous);
    });
    if (file_state.keep_file) return false;
  }
  platform::FileReader file;
  if (!open_file(file_state, file)) return !file_state.keep_file;
  if (!in_order) {
    std::vector<DatabaseRecord> all;
    read_records(file_state, file, [&](std::span<const std::uint8_t> block) {
      all.push_back({std::vector<std::uint8_t>(block.begin(), block.end())});
    });
    if (file_state.keep_file) return false;
    merge_records(database, std::move(all));
    database.damaged_file = file_state.damaged_file;
    return true;
  }
  std::vector<DatabaseRecord> merged;
  merged.reserve(records.size());
  // Only when the file changed between the two passes.
  std::vector<DatabaseRecord> late;
  std::size_t i = 0;
  // The merged record that the file's records of its key meet: the
  // database's first record of that key, or the first such file record.
  std::size_t target = SIZE_MAX;
  DatabaseRecord incoming;
  read_records(file_state, file, [&](std::span<const std::uint8_t> block) {
    incoming.block.assign(block.begin(), block.end());
    if (target != SIZE_MAX && record_less(incoming, merged[target])) {
      late.push_back(incoming);
      return;
    }
    while (i < records.size() && record_less(records[i], incoming)) merged.push_back(std::move(records[i++]));
    if (target == SIZE_MAX || record_less(merged[target], incoming)) {
      const bool present = i < records.size() && !record_less(incoming, records[i]);
      merged.push_back(present ? std::move(records[i++]) : incoming);
      target = merged.size() - 1;
      if (!present) return;
    }
    if (replaces(merged[target], incoming)) merged[target].block.assign(block.begin(), block.end());
  });
  while (i < records.size()) merged.push_back(std::move(records[i++]));
  records = std::move(merged);
  database.record_count = static_cast<std::uint32_t>(records.size());
  database.dirty = 1;
  if (!late.empty()) merge_records(database, std::move(late));
  database.damaged_file = file_state.damaged_file;
  return !file_state.keep_file;
}

// One save, with the file's lock taken (which holds off the next engine
// until this file is in place).
SaveStep try_save(PositionDatabase& database, const platform::FileLock& lock) {
  const std::string& path = database.path;
  if (database.keep_file) return save_failed(database, "the file could not be read, so it is kept as it is");
  const platform::FileStamp& current = lock.stamp();
  if (current.exists && !platform::may_replace_file(path, current)) return save_failed(database, "the file is read-only");

  // 0. What saves killed part way left beside the file. Only the lock's
  // holder removes them, so never a file that a running save is writing.
  if (lock.held()) {
    platform::remove_temporaries_beside(path);
    platform::remove_temporaries_beside(path + BACKUP_SUFFIX);
  }

  // 1. What another process wrote since this one last read or wrote the file.
  if (!current.same_version(database.file_stamp)) {
    database.damaged_file = false;
    if (current.exists && !merge_file(database))
      return save_failed(database, "the file changed and could not be read again");
    database.file_stamp = current;
  }
  // 2. A damaged file stays whole under a name no save writes.
  if (current.exists && database.damaged_file) {
    std::string kept;
    if (const int error = platform::copy_to_new_name(path, path + DAMAGED_SUFFIX, kept); error != 0)
      return save_failed(database, "the damaged file could not be kept aside: " + platform::error_text(error));
    database.damaged_file = false;
  }
  // 3. The new file, whole on the disk before anything else moves.
  platform::TemporaryFileWriter out;
  if (!out.create_beside(path, current.exists ? static_cast<int>(current.permissions) : -1))
    return save_failed(database, out.error());
  const std::uint32_t count = database.record_count;
  const std::uint8_t count_bytes[COUNT_BYTES] = {
      static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
      static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)};
  bool ok = out.write(count_bytes, COUNT_BYTES);
  for (const DatabaseRecord& record : database.records) {
    if (!ok) break;
    ok = out.write(record.block.data(), record.block.size());
  }
  if (!ok || !out.finish()) return save_failed(database, out.error());
  // 4. The backup, made without taking the file from its path.
  if (current.exists) {
    if (const int error = platform::copy_replacing(path, path + BACKUP_SUFFIX); error != 0)
      return save_failed(database, "no backup could be made: " + platform::error_text(error));
  }
  // 5. One rename puts the new file in place; where no file was, it goes in
  // only while none has appeared.
  if (!(current.exists ? out.commit(path) : out.commit_new(path))) {
    if (out.target_taken()) return SaveStep::AGAIN;
    return save_failed(database, out.error());
  }
  database.file_stamp = out.stamp();
  database.dirty = 0;
  return SaveStep::DONE;
}

// The records are in order and counted right; a changed database that is
// not says so in save_error.
bool consistent(PositionDatabase& database) {
  const auto& records = database.records;
  bool ok = database.record_count == records.size();
  for (std::size_t i = 1; ok && i < records.size(); ++i) ok = !record_less(records[i], records[i - 1]);
  if (!ok && database.dirty) database.save_error = "its records are out of order";
  return ok;
}

// A save that waits for its file's lock, asked for again at each round.
struct PendingSave {
  PendingSave(PositionDatabase& database, std::size_t index, platform::LockClock::time_point start)
      : database(&database), index(index), wait(database.lock_wait, database.lock_limit, start) {}
  PositionDatabase* database;
  std::size_t index;
  platform::FileLock lock;
  platform::LockWait wait;
  int turns = 0;
  bool finished = false;
};

// One ask for the pending save's lock and, once it is taken, the save. True
// when the save is finished with (saved[index] says how); `saving` gets
// the time a save took.
bool advance(PendingSave& pending, std::vector<bool>& saved, platform::LockClock::duration& saving) {
  PositionDatabase& database = *pending.database;
  int error = 0;
  if (!platform::ask_for_lock(pending.lock, database.path, pending.wait, error)) return false;
  if (error != 0) {
    save_failed(database, error);
    return true;
  }
  const platform::LockClock::time_point start = platform::lock_wait_now();
  const SaveStep step = try_save(database, pending.lock);
  pending.lock.unlock();
  saving += platform::lock_wait_now() - start;
  if (step == SaveStep::AGAIN && ++pending.turns < SAVE_ATTEMPTS) return false;
  if (step == SaveStep::AGAIN) save_failed(database, "other engines kept writing the file");
  saved[pending.index] = step == SaveStep::DONE;
  return true;
}

std::vector<bool> save_all(std::span<PositionDatabase* const> databases, bool check_consistent) {
  std::vector<bool> saved(databases.size(), false);
  std::vector<PendingSave> pending;
  pending.reserve(databases.size());
  const platform::LockClock::time_point start = platform::lock_wait_now();
  for (std::size_t i = 0; i < databases.size(); ++i) {
    PositionDatabase& database = *databases[i];
    database.save_error.clear();
    if (check_consistent && (database.path.empty() || !consistent(database))) continue;
    saved[i] = !database.dirty;
    if (database.dirty && !database.path.empty()) pending.emplace_back(database, i, start);
  }
  // Round by round: every file's lock is asked for, each save whose lock
  // is free runs at once, and the rest wait one pause (less when a wait is
  // about to give up) for the next round. The time a save takes counts
  // against no wait, from the moment it ends, so a file asked for later in
  // the same round is not given up for it: files behind held locks give up
  // together, one wait after the save point began, besides what writing
  // the others cost.
  while (!pending.empty()) {
    for (PendingSave& save : pending) {
      platform::LockClock::duration saving{};
      save.finished = advance(save, saved, saving);
      if (saving > platform::LockClock::duration::zero())
        for (PendingSave& other : pending) other.wait.discount(saving);
    }
    std::erase_if(pending, [](const PendingSave& save) { return save.finished; });
    if (pending.empty()) break;
    platform::LockClock::time_point next = platform::LockClock::time_point::max();
    for (const PendingSave& save : pending) next = std::min(next, save.wait.deadline());
    const platform::LockClock::duration left = next - platform::lock_wait_now();
    platform::lock_wait_pause(std::clamp<platform::LockClock::duration>(left, {}, platform::LOCK_POLL_PAUSE));
  }
  return saved;
}

}  // namespace

bool database_save(PositionDatabase& database) {
  PositionDatabase* one[] = {&database};
  return save_all(one, false)[0];
}

bool database_save_if_valid(PositionDatabase& database) {
  PositionDatabase* one[] = {&database};
  return save_all(one, true)[0];
}

std::vector<bool> database_save_all(std::span<PositionDatabase* const> databases) {
  return save_all(databases, true);
}

}  // namespace varnix

// ---------------------------------------------------------------------------
// The session's database

namespace varnix {
namespace {

constexpr const char* QUERY_ERROR = "ERROR x,y or DONE expected after YXQUERYDATABASEALL";
constexpr const char* QUERY_CELL_ERROR = "ERROR query move [";
constexpr const char* QUERY_END = "DONE";
// A score at or beyond this size is a proven result.
constexpr std::int32_t PROVEN_SCORE = 31600;
// The scores a search sets; -32001 marks a root move never scored.
constexpr std::int32_t SET_SCORE_LIMIT = 32000;

std::uint8_t result_letter(std::int32_t score) {
  if (score >= PROVEN_SCORE) return RESULT_WIN;
  if (score <= -PROVEN_SCORE) return RESULT_LOSS;
  return RESULT_OPEN;
}

DatabaseRecord result_record(const Board& board, std::int32_t value, std::int32_t depth, std::uint8_t letter) {
  const std::int32_t* history = board.history.data();
  DatabaseRecord record = make_database_key(history, history + board.stone_count, board.width, board.height);
  record_set_depth(record_set_value(record, static_cast<std::int16_t>(value)), static_cast<std::uint16_t>(depth));
  return record_set_result(record, letter);
}

// think stores a search's results after its reply, while the command loop
// already takes the next command. A command that uses the database outside
// a search first lets those stores finish, so it sees (and saves) them;
// during a search (only the query runs then) it must not wait.
void settle_finished_search(GameSession& session) {
  if (!session.search_running.load()) wait_for_search_finished();
}

void send_report(const std::string& report) {
  if (!report.empty()) send_message(report);
}

// A database whose file could not be read never writes it, so its records
// would wait for ever: when the file can be read now, they join the file's
// in a database read afresh, by the store rules.
void read_again_if_unreadable(std::unique_ptr<PositionDatabase>& database) {
  if (!database->keep_file) return;
  auto fresh = std::make_unique<PositionDatabase>();
  fresh->path = database->path;
  database_load(*fresh);
  if (fresh->keep_file) return;
  for (const DatabaseRecord& record : database->records) database_store(*fresh, record);
  database = std::move(fresh);
}

// One save point: the open database (`open`, when there is one) and every
// database set aside, each read again first when its file could not be
// read but now can, saved together (database_save_all). Those set aside
// that are written are freed. Adds the reply line of each that wrote
// nothing although it changed, the open one's first; true when the open
// one has none.
bool save_point(GameSession& session, std::unique_ptr<PositionDatabase>* open, std::vector<std::string>& reports) {
  auto& set_aside = session.unsaved_databases;
  std::vector<std::unique_ptr<PositionDatabase>*> owners;
  if (open != nullptr && *open) owners.push_back(open);
  for (auto& database : set_aside) owners.push_back(&database);
  std::vector<PositionDatabase*> databases;
  for (auto* owner : owners) {
    read_again_if_unreadable(*owner);
    databases.push_back(owner->get());
  }
  const std::vector<bool> saved = database_save_all(databases);
  bool open_reported = false;
  for (std::size_t i = 0; i < databases.size(); ++i) {
    if (saved[i] || databases[i]->save_error.empty()) {
      if (owners[i] != open) owners[i]->reset();
      continue;
    }
    reports.push_back("DATABASE not saved: " + databases[i]->path + ": " + databases[i]->save_error);
    open_reported = open_reported || owners[i] == open;
  }
  std::erase_if(set_aside, [](const std::unique_ptr<PositionDatabase>& database) { return !database; });
  return !open_reported;
}

// The database set aside for the file, taken out of the list; none when
// there is none.
std::unique_ptr<PositionDatabase> take_set_aside(GameSession& session, const std::string& file) {
  auto& set_aside = session.unsaved_databases;
  auto found = std::find_if(set_aside.begin(), set_aside.end(),
                            [&](const std::unique_ptr<PositionDatabase>& database) { return database->path == file; });
  if (found == set_aside.end()) return nullptr;
  std::unique_ptr<PositionDatabase> database = std::move(*found);
  set_aside.erase(found);
  return database;
}

}  // namespace

void open_database(GameSession& session, const std::string& path) {
  settle_finished_search(session);
  std::vector<std::string> reports;
  {
    std::lock_guard lock(session.database_mutex);
    session.database_path = path;
    // A link is followed once, here: the saves then write, back up and rename
    // beside the file it leads to, so the link stays a link. Files are told
    // apart by that name.
    const std::string file = platform::resolve_links(path);
    std::unique_ptr<PositionDatabase> replaced = std::move(session.database);
    if (!save_point(session, &replaced, reports)) {
      // The records the file lacks exist only here: the same file's
      // database stays open rather than the file being read back, another
      // file's waits for a later save point.
      if (replaced->path == file) {
        session.database = std::move(replaced);
      } else {
        session.unsaved_databases.push_back(std::move(replaced));
      }
    }
    // A database kept or taken back here has just been read again by the
    // save point, when its file could not be read before.
    if (!session.database) session.database = take_set_aside(session, file);
    if (!session.database) {
      session.database = std::make_unique<PositionDatabase>();
      session.database->path = file;
      database_load(*session.database);
    }
  }
  for (const std::string& report : reports) send_report(report);
}

void save_session_database(GameSession& session) {
  settle_finished_search(session);
  std::vector<std::string> reports;
  {
    std::lock_guard lock(session.database_mutex);
    save_point(session, &session.database, reports);
  }
  for (const std::string& report : reports) send_report(report);
}

void close_session_database(GameSession& session) {
  settle_finished_search(session);
  std::vector<std::string> reports;
  {
    std::lock_guard lock(session.database_mutex);
    save_point(session, &session.database, reports);
    session.database.reset();
    session.unsaved_databases.clear();
  }
  for (const std::string& report : reports) send_report(report);
}

bool handle_yxsetdatabase(GameSession& session) {
  std::optional<std::string> path = next_raw_input_line(session);
  if (!path) return false;
  open_database(session, *path);
  return true;
}

bool query_database_all(GameSession& session) {
  // 1-2. The position's moves, in the order given. The list stays within
  // the board's cells, so a key's length always fits its 16 bits. A cell off
  // the board would pack into some other cell, and the query would list the
  // results of another position: it is refused as a BOARD block refuses a
  // stone off the board, the rest of the block is read, and nothing is listed.
  session.query_list.clear();
  const std::uint32_t width = session.board->width;
  const std::uint32_t height = session.board->height;
  const std::uint64_t cell_limit = std::uint64_t{width} * height;
  bool refused = false;
  for (;;) {
    std::optional<std::string> line = next_input_line(session);
    if (!line) return false;
    if (line->find(QUERY_END) != std::string::npos) break;
    std::vector<std::int64_t> numbers = split_to_integers(*line, ",");
    if (numbers.size() != 2 || session.query_list.size() >= cell_limit) {
      send_plain(QUERY_ERROR);
      return true;
    }
    const std::int64_t x = numbers[0], y = numbers[1];
    if (x < 0 || y < 0 || x >= width || y >= height) {
      send_plain(QUERY_CELL_ERROR + std::to_string(x) + "," + std::to_string(y) + "]");
      refused = true;
      continue;
    }
    session.query_list.push_back(static_cast<std::uint32_t>(x) << 5 | static_cast<std::uint32_t>(y));
  }
  // 3-4.
  if (refused || !session.use_database) return true;
  settle_finished_search(session);
  send_message("DATABASE REFRESH");
  // 5. Every candidate with a stored result.
  std::vector<std::string> replies;
  {
    auto board_lock = lock_game_board();
    std::lock_guard database_lock(session.database_mutex);
    if (session.database) {
      const Board& board = *session.board;
      RootCandidates candidates;
      generate_root_moves(candidates, board);
      auto& cells = session.query_list;
      for (const ScoredMove& candidate : candidates) {
        const MoveCode c = candidate.move;
        cells.push_back(c);
        DatabaseRecord key = make_database_key(cells.data(), cells.data() + cells.size(), board.width, board.height);
        DatabaseVerdict verdict = database_lookup(*session.database, key);
        cells.pop_back();
        if (verdict.depth == 0) continue;
        replies.push_back("DATABASE " + std::to_string(move_x(c)) + " " + std::to_string(move_y(c)) + " " +
                          std::to_string(verdict.result) + " " + std::to_string(verdict.value) + " " +
                          std::to_string(verdict.depth));
      }
    }
  }
  for (const std::string& reply : replies) send_message(reply);
  // 6.
  send_message("DATABASE DONE");
  return true;
}

DatabaseVerdict session_database_lookup(GameSession* sink, const DatabaseRecord& key) {
  if (sink == nullptr || !sink->use_database) return {};
  std::lock_guard lock(sink->database_mutex);
  if (!sink->database) return {};
  return database_lookup(*sink->database, key);
}

std::vector<DatabaseRecord> search_result_records(Board& board, const std::vector<RootMove>& root_moves,
                                                  std::uint64_t multi_pv, std::uint64_t pv_index,
                                                  std::int32_t root_depth, bool root_restricted) {
  std::vector<DatabaseRecord> records;
  if (root_moves.empty()) return records;
  // 1. The searched position itself, for a proven score that was set over
  // all its moves. Its value is the complement of the score (-S - 1).
  const std::int32_t s = root_moves.front().score;
  if (!root_restricted && std::abs(s) >= PROVEN_SCORE && std::abs(s) <= SET_SCORE_LIMIT) {
    const std::int32_t value = ~s;
    records.push_back(result_record(board, value, root_depth + 1, result_letter(value)));
  }
  // 2. The position after each root move of a searched line.
  const std::uint64_t lines = std::min<std::uint64_t>(multi_pv, root_moves.size());
  for (std::uint64_t i = 0; i < lines; ++i) {
    if (i > pv_index && root_depth == 1) continue;
    const RootMove& root_move = root_moves[i];
    const bool searched_now = i <= pv_index;
    const std::int32_t score = searched_now ? root_move.score : root_move.previous_score;
    const std::int32_t depth = searched_now ? root_depth : root_depth - 1;
    if (score < -SET_SCORE_LIMIT || score > SET_SCORE_LIMIT) continue;
    const MoveCode move = root_move.pv.front() & (CELL_MASK | COLOUR_MASK);
    make_move(board, move);
    records.push_back(result_record(board, -score, depth, result_letter(score)));
    unmake_move(board, move);
  }
  return records;
}

void record_search_results(GameSession& sink, Board& board, const std::vector<RootMove>& root_moves,
                           std::uint64_t multi_pv, std::uint64_t pv_index, std::int32_t root_depth,
                           bool root_restricted) {
  if (!sink.use_database) return;
  {
    std::lock_guard lock(sink.database_mutex);
    if (!sink.database) return;
  }
  // Built on the worker's own board, outside the lock.
  std::vector<DatabaseRecord> records = search_result_records(board, root_moves, multi_pv, pv_index, root_depth, root_restricted);
  std::lock_guard lock(sink.database_mutex);
  if (!sink.database) return;
  for (const DatabaseRecord& record : records) database_store(*sink.database, record);
}

}  // namespace varnix
