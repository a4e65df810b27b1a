#include "engine/frontend/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/board/board_ptr.h"
#include "engine/board/build_params.h"
#include "engine/board/move_code.h"
#include "engine/board/pattern_tables.h"
#include "engine/board/placement.h"
#include "engine/frontend/session.h"
#include "engine/search/root_moves.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "support/engine_process.h"
#include "support/lock_holder.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Cell = std::pair<int, int>;

// ---------------------------------------------------------------------------
// Helpers

std::vector<std::uint32_t> history_of(const std::vector<Cell>& cells) {
  std::vector<std::uint32_t> moves;
  for (std::size_t i = 0; i < cells.size(); ++i)
    moves.push_back(make_move_code(cells[i].first, cells[i].second, i % 2 == 0 ? COLOUR_X : COLOUR_O));
  return moves;
}

DatabaseRecord key_of(const std::vector<Cell>& cells, int width, int height) {
  auto moves = history_of(cells);
  return make_database_key(moves.data(), moves.data() + moves.size(), width, height);
}

// The key bytes of a record (after the 16-bit key length).
Bytes key_bytes(const DatabaseRecord& record) {
  std::size_t k = record.block[0] | record.block[1] << 8;
  return Bytes(record.block.begin() + 2, record.block.begin() + 2 + static_cast<std::ptrdiff_t>(k));
}

// A record from key bytes and value bytes, as the file holds it.
DatabaseRecord raw_record(const Bytes& key, const Bytes& value) {
  DatabaseRecord record;
  auto& b = record.block;
  b.resize(key.size() + value.size() + 4);
  b[0] = static_cast<std::uint8_t>(key.size());
  b[1] = static_cast<std::uint8_t>(key.size() >> 8);
  std::copy(key.begin(), key.end(), b.begin() + 2);
  b[key.size() + 2] = static_cast<std::uint8_t>(value.size());
  b[key.size() + 3] = static_cast<std::uint8_t>(value.size() >> 8);
  std::copy(value.begin(), value.end(), b.begin() + static_cast<std::ptrdiff_t>(key.size() + 4));
  return record;
}

// A five-byte value: letter, value, depth (little-endian).
Bytes value_of(std::uint8_t letter, std::int16_t value, std::uint16_t depth) {
  auto v = static_cast<std::uint16_t>(value);
  return {letter, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(depth >> 8)};
}

DatabaseRecord result_record(const std::vector<Cell>& cells, std::uint8_t letter, std::int16_t value,
                             std::uint16_t depth, int size = 15) {
  DatabaseRecord record = key_of(cells, size, size);
  record_set_depth(record_set_value(record, value), depth);
  record_set_result(record, letter);
  return record;
}

Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes file_of(std::uint32_t count, const std::vector<DatabaseRecord>& records) {
  Bytes bytes = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
                 static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)};
  for (const auto& r : records) bytes.insert(bytes.end(), r.block.begin(), r.block.end());
  return bytes;
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "varnix-db-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path path_;
};

PositionDatabase loaded(const fs::path& path) {
  PositionDatabase database;
  database.path = path.string();
  database_load(database);
  return database;
}

std::vector<Bytes> blocks(const PositionDatabase& database) {
  std::vector<Bytes> out;
  for (const auto& r : database.records) out.push_back(r.block);
  return out;
}

// Three records of different sizes, in record_less order.
std::vector<DatabaseRecord> sample_records() {
  std::vector<DatabaseRecord> records = {
      result_record({{7, 7}}, RESULT_OPEN, -35, 6),
      result_record({{7, 7}, {8, 8}, {9, 9}}, RESULT_WIN, 31990, 11),
      result_record({{7, 7}, {7, 8}, {8, 8}, {6, 6}, {9, 9}}, RESULT_LOSS, -31980, 9),
  };
  return records;
}

// ---------------------------------------------------------------------------
// Keys

TEST(DatabaseKey, KnownKeys) {
  const std::uint8_t r = BUILD_RULE;
  struct Case {
    std::vector<Cell> history;
    int width, height;
    Bytes key;
  };
  const std::vector<Case> cases = {
      {{}, 15, 15, {r, 15, 15}},
      {{}, 20, 7, {r, 20, 7}},
      {{{7, 7}, {7, 8}, {8, 8}}, 15, 15, {r, 15, 15, 6, 6, 7, 7, 6, 7}},
      {{{8, 8}, {7, 8}, {7, 7}}, 15, 15, {r, 15, 15, 6, 6, 7, 7, 6, 7}},
      {{{3, 2}}, 15, 15, {r, 15, 15, 2, 3}},
      {{{3, 2}}, 20, 15, {r, 20, 15, 3, 2}},
      {{{16, 2}}, 20, 15, {r, 20, 15, 3, 2}},
      {{{2, 3}}, 20, 15, {r, 20, 15, 2, 3}},
      // Rectangle: the corner maps to its three mirror corners only.
      {{{19, 14}}, 20, 15, {r, 20, 15, 0, 0}},
      // Two groups: the first mover's cells, then the second's.
      {{{0, 0}, {1, 0}, {0, 1}}, 5, 5, {r, 5, 5, 0, 0, 0, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    DatabaseRecord record = key_of(c.history, c.width, c.height);
    EXPECT_EQ(key_bytes(record), c.key) << c.history.size() << " cells on " << c.width << "x" << c.height;
    // A zero five-byte value follows the key.
    Bytes expected = raw_record(c.key, Bytes(5, 0)).block;
    EXPECT_EQ(record.block, expected);
  }
}

TEST(DatabaseKey, ColourBitsAndFlagsAboveTheCellAreIgnored) {
  std::vector<std::uint32_t> plain = {make_move_code(3, 4, COLOUR_X), make_move_code(5, 6, COLOUR_O)};
  std::vector<std::uint32_t> flagged = {make_move_code(3, 4, CELL_BLOCKED) | 0x80000000u,
                                        make_move_code(5, 6, 0) | 0x1234000u};
  std::vector<std::int32_t> signed_history = {static_cast<std::int32_t>(plain[0]), static_cast<std::int32_t>(plain[1])};
  auto a = make_database_key(plain.data(), plain.data() + 2, 12, 12);
  auto b = make_database_key(flagged.data(), flagged.data() + 2, 12, 12);
  auto c = make_database_key(signed_history.data(), signed_history.data() + 2, 12, 12);
  EXPECT_EQ(a.block, b.block);
  EXPECT_EQ(a.block, c.block);
}

// The board's symmetries written as geometry: a quarter turn and a mirror
// generate the square's eight, the two mirrors the rectangle's four.
Cell quarter_turn(Cell c, int size) { return {size - 1 - c.second, c.first}; }
Cell mirror_x(Cell c, int width) { return {width - 1 - c.first, c.second}; }
Cell mirror_y(Cell c, int height) { return {c.first, height - 1 - c.second}; }

std::vector<std::vector<Cell>> images_of(const std::vector<Cell>& cells, int width, int height) {
  std::vector<std::vector<Cell>> images;
  auto apply = [&](auto f) {
    std::vector<Cell> out;
    for (Cell c : cells) out.push_back(f(c));
    images.push_back(out);
  };
  if (width == height) {
    for (int turns = 0; turns < 4; ++turns) {
      for (int mirrored = 0; mirrored < 2; ++mirrored) {
        apply([&](Cell c) {
          if (mirrored) c = mirror_x(c, width);
          for (int t = 0; t < turns; ++t) c = quarter_turn(c, width);
          return c;
        });
      }
    }
  } else {
    for (int mx = 0; mx < 2; ++mx)
      for (int my = 0; my < 2; ++my)
        apply([&](Cell c) {
          if (mx) c = mirror_x(c, width);
          if (my) c = mirror_y(c, height);
          return c;
        });
  }
  return images;
}

// The two movers' cell sets of a history.
std::pair<std::set<Cell>, std::set<Cell>> groups_of(const std::vector<Cell>& cells) {
  std::pair<std::set<Cell>, std::set<Cell>> groups;
  for (std::size_t i = 0; i < cells.size(); ++i) (i % 2 == 0 ? groups.first : groups.second).insert(cells[i]);
  return groups;
}

// The canonical key by brute force: the smallest of the images' keys, each
// image's groups written in (x, y) order.
Bytes oracle_key(const std::vector<Cell>& cells, int width, int height) {
  Bytes best;
  for (const auto& image : images_of(cells, width, height)) {
    auto [first, second] = groups_of(image);
    Bytes key = {static_cast<std::uint8_t>(BUILD_RULE), static_cast<std::uint8_t>(width),
                 static_cast<std::uint8_t>(height)};
    for (const auto& group : {first, second})
      for (Cell c : group) {
        key.push_back(static_cast<std::uint8_t>(c.first));
        key.push_back(static_cast<std::uint8_t>(c.second));
      }
    if (best.empty() || key < best) best = key;
  }
  return best;
}

std::vector<Cell> random_history(std::mt19937& random, int width, int height, int count) {
  std::vector<Cell> all;
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) all.push_back({x, y});
  std::shuffle(all.begin(), all.end(), random);
  all.resize(static_cast<std::size_t>(std::min<int>(count, width * height)));
  return all;
}

TEST(DatabaseKey, RandomHistoriesMatchTheBruteForceKeyAndEveryImage) {
  std::mt19937 random(18);
  for (int round = 0; round < 600; ++round) {
    int width = 5 + static_cast<int>(random() % 16);
    int height = round % 3 == 0 ? 5 + static_cast<int>(random() % 16) : width;
    int count = static_cast<int>(random() % (round % 50 == 0 ? width * height + 1 : 30));
    std::vector<Cell> cells = random_history(random, width, height, count);
    Bytes expected = oracle_key(cells, width, height);
    EXPECT_EQ(key_bytes(key_of(cells, width, height)), expected) << width << "x" << height << " " << count;

    for (auto image : images_of(cells, width, height)) {
      // The same position reached in another order within each mover's moves.
      std::vector<Cell> firsts, seconds;
      for (std::size_t i = 0; i < image.size(); ++i) (i % 2 == 0 ? firsts : seconds).push_back(image[i]);
      std::shuffle(firsts.begin(), firsts.end(), random);
      std::shuffle(seconds.begin(), seconds.end(), random);
      for (std::size_t i = 0; i < image.size(); ++i) image[i] = i % 2 == 0 ? firsts[i / 2] : seconds[i / 2];
      EXPECT_EQ(key_bytes(key_of(image, width, height)), expected);
    }
  }
}

TEST(DatabaseKey, KeysAreEqualExactlyWhenAnImageMapsOneMoverSetsOntoTheOther) {
  // Small boards and few stones, so that equal positions come up often.
  std::mt19937 random(7);
  int equal_pairs = 0;
  for (int round = 0; round < 3000; ++round) {
    int width = 5, height = round % 2 ? 5 : 6;
    int count = 1 + static_cast<int>(random() % 3);
    auto a = random_history(random, width, height, count);
    auto b = random_history(random, width, height, count);
    auto groups_b = groups_of(b);
    bool image_equal = false;
    for (const auto& image : images_of(a, width, height)) image_equal |= groups_of(image) == groups_b;
    bool keys_equal = key_of(a, width, height).block == key_of(b, width, height).block;
    EXPECT_EQ(keys_equal, image_equal) << round;
    equal_pairs += image_equal;
  }
  EXPECT_GT(equal_pairs, 50);  // the "equal" side of the check did run
}

TEST(DatabaseKey, CanonicalFormIsStable) {
  std::mt19937 random(3);
  for (int round = 0; round < 200; ++round) {
    int width = 5 + static_cast<int>(random() % 16);
    int height = round % 2 ? width : 5 + static_cast<int>(random() % 16);
    DatabaseRecord record = key_of(random_history(random, width, height, round % 40), width, height);
    record_set_depth(record_set_value(record, static_cast<std::int16_t>(round - 100)), 7);
    DatabaseRecord again = record;
    canonical_record_key(again);
    EXPECT_EQ(again.block, record.block);  // value bytes kept too
  }
}

TEST(DatabaseKey, OrderComparesLengthFirstThenKeyBytesButNeverTheValue) {
  struct Case {
    DatabaseRecord a, b;
    bool a_less, b_less;
  };
  const std::vector<Case> cases = {
      // A shorter key comes first whatever its bytes say.
      {raw_record({9, 9, 9}, {}), raw_record({0, 0, 0, 0, 0}, {}), true, false},
      {raw_record({0, 1, 2, 3, 4}, {}), raw_record({0, 1, 2, 3, 5}, {}), true, false},
      {raw_record({4, 15, 15, 200, 0}, {}), raw_record({4, 15, 15, 3, 255}, {}), false, true},
      // Equal keys: the value takes no part.
      {raw_record({4, 15, 15, 7, 7}, value_of(RESULT_WIN, 5, 5)), raw_record({4, 15, 15, 7, 7}, {1}), false, false},
      // Key length 256 against 1: the numbers, not their low bytes, are compared.
      {raw_record(Bytes(256, 0), {}), raw_record({0}, {}), false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_less(c.a, c.b), c.a_less);
    EXPECT_EQ(record_less(c.b, c.a), c.b_less);
  }
}

TEST(DatabaseRecord, SettersWidenShortValuesAndKeepTheirBytes) {
  struct Case {
    Bytes value;
    Bytes after;  // value bytes after setting the depth to 0x0102
  };
  const std::vector<Case> cases = {
      {{}, {0, 0, 0, 2, 1}},
      {{RESULT_WIN}, {RESULT_WIN, 0, 0, 2, 1}},
      {{RESULT_LOSS, 0x34, 0x12}, {RESULT_LOSS, 0x34, 0x12, 2, 1}},
      {{1, 2, 3, 4, 5}, {1, 2, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    DatabaseRecord record = raw_record({4, 9, 9, 1, 2}, c.value);
    record_set_depth(record, 0x0102);
    EXPECT_EQ(record.block, raw_record({4, 9, 9, 1, 2}, c.after).block);
  }
  // A block without any value length.
  DatabaseRecord bare;
  bare.block = {3, 0, 4, 9, 9};
  record_set_result(bare, RESULT_OPEN);
  EXPECT_EQ(bare.block, raw_record({4, 9, 9}, {RESULT_OPEN, 0, 0, 0, 0}).block);

  DatabaseRecord chained = key_of({{1, 1}}, 9, 9);
  record_set_result(record_set_depth(record_set_value(chained, -2), 65535), RESULT_OPEN);
  EXPECT_EQ(chained.block, raw_record(key_bytes(chained), {RESULT_OPEN, 0xFE, 0xFF, 0xFF, 0xFF}).block);

  DatabaseRecord copy;
  record_copy(copy, chained);
  record_set_value(chained, 1);
  EXPECT_NE(copy.block, chained.block);  // deep
}

// ---------------------------------------------------------------------------
// Look-up and store

TEST(DatabaseLookup, VerdictByValueLength) {
  const Bytes key = {4, 15, 15, 7, 7};
  struct Case {
    Bytes value;
    DatabaseVerdict verdict;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{RESULT_WIN}, {RESULT_WIN, 0, 0}},
      {{RESULT_LOSS, 9, 9, 9}, {RESULT_LOSS, 0, 0}},
      {value_of(RESULT_OPEN, -300, 12), {RESULT_OPEN, -300, 12}},
      {{RESULT_WIN, 0x30, 0x7D, 5, 0, 99, 99}, {RESULT_WIN, 32048, 5}},
  };
  for (const auto& c : cases) {
    PositionDatabase database;
    database.records = {raw_record({4, 15, 14, 7, 7}, value_of(RESULT_WIN, 1, 1)), raw_record(key, c.value),
                        raw_record({4, 15, 15, 7, 8}, value_of(RESULT_WIN, 1, 1))};
    database.record_count = 3;
    EXPECT_EQ(database_lookup(database, raw_record(key, {})), c.verdict) << c.value.size();
  }
  PositionDatabase empty;
  EXPECT_EQ(database_lookup(empty, raw_record(key, {})), DatabaseVerdict{});
  PositionDatabase other;
  other.records = {raw_record({4, 15, 15, 7, 6}, value_of(RESULT_WIN, 1, 1))};
  EXPECT_EQ(database_lookup(other, raw_record(key, {})), DatabaseVerdict{});
  // A block that ends before its value length.
  other.records = {raw_record(key, {})};
  other.records[0].block.resize(7);
  EXPECT_EQ(database_lookup(other, raw_record(key, {})), DatabaseVerdict{});
}

TEST(DatabaseStore, MergeRules) {
  const Bytes key = {static_cast<std::uint8_t>(BUILD_RULE), 15, 15, 7, 7};
  const std::uint8_t W = RESULT_WIN, L = RESULT_LOSS, O = RESULT_OPEN;
  struct Case {
    const char* what;
    Bytes existing, incoming;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"open never replaces proven", value_of(W, 31700, 3), value_of(O, 31900, 40), false},
      {"proven replaces open", value_of(O, 50, 40), value_of(L, -31650, 2), true},
      {"proven of larger size replaces proven", value_of(W, 31700, 9), value_of(L, -31800, 1), true},
      {"proven of smaller size stays out", value_of(L, -31800, 1), value_of(W, 31700, 9), false},
      {"proven of equal size keeps the old", value_of(W, 31700, 1), value_of(L, -31700, 9), false},
      {"-32768 is the largest size", value_of(W, 32767, 1), value_of(L, -32768, 1), true},
      {"deeper open replaces open", value_of(O, 10, 5), value_of(O, -20, 6), true},
      {"shallower open stays out", value_of(O, 10, 6), value_of(O, -20, 5), false},
      {"equal depth keeps the old", value_of(O, 10, 6), value_of(O, -20, 6), false},
      {"empty value is ignored", value_of(O, 10, 0), {}, false},
      {"short proven value replaces open", value_of(O, 10, 30), {W}, true},
      {"short proven value never replaces proven", value_of(L, -10, 1), {W, 1, 2}, false},
      {"short open value has depth 0", {O}, {O, 1, 2, 3}, false},
      {"any full value deeper than a short one", {O}, value_of(O, 0, 1), true},
      {"a zero letter is not proven", value_of(0, 0, 0), value_of(O, 0, 1), true},
  };
  for (const auto& c : cases) {
    PositionDatabase database;
    database_store(database, raw_record(key, c.existing));
    database.dirty = 0;
    database_store(database, raw_record(key, c.incoming));
    ASSERT_EQ(database.records.size(), 1u) << c.what;
    EXPECT_EQ(database.record_count, 1u) << c.what;
    EXPECT_EQ(database.dirty, 1) << c.what;
    EXPECT_EQ(database.records[0].block, raw_record(key, c.replaced ? c.incoming : c.existing).block) << c.what;
  }
}

TEST(DatabaseStore, RecordsStaySortedUniqueAndFoundUnderEveryImage) {
  // Open results only: the deepest one (the first of equal depths) stays.
  std::mt19937 random(11);
  PositionDatabase database;
  // Key bytes (as a string) to depth and value.
  std::map<std::string, std::pair<std::uint16_t, std::int16_t>> oracle;
  for (int round = 0; round < 2000; ++round) {
    int size = round % 2 ? 5 : 6;
    auto cells = random_history(random, size, size + round % 3 / 2, static_cast<int>(random() % 4));
    int height = size + round % 3 / 2;
    auto depth = static_cast<std::uint16_t>(1 + random() % 20);
    auto value = static_cast<std::int16_t>(static_cast<int>(random() % 2000) - 1000);
    // Stored under a random image, in a random order within each group.
    auto images = images_of(cells, size, height);
    auto image = images[random() % images.size()];
    DatabaseRecord record = key_of(image, size, height);
    record_set_result(record_set_depth(record_set_value(record, value), depth), RESULT_OPEN);
    database_store(database, record);
    Bytes key_bytes = oracle_key(cells, size, height);
    std::string key(key_bytes.begin(), key_bytes.end());
    auto found = oracle.find(key);
    if (found == oracle.end() || depth > found->second.first) oracle[key] = {depth, value};
  }
  ASSERT_EQ(database.records.size(), oracle.size());
  EXPECT_EQ(database.record_count, oracle.size());
  for (std::size_t i = 1; i < database.records.size(); ++i)
    EXPECT_TRUE(record_less(database.records[i - 1], database.records[i]));
  for (const auto& [key, result] : oracle) {
    DatabaseVerdict verdict = database_lookup(database, raw_record(Bytes(key.begin(), key.end()), {}));
    EXPECT_EQ(verdict, (DatabaseVerdict{RESULT_OPEN, result.second, result.first}));
  }
}

TEST(DatabaseStore, CanonicalisesWhatItIsGiven) {
  // A key written in history order, not canonical: (8,8) before (6,6).
  const std::uint8_t r = BUILD_RULE;
  PositionDatabase database;
  database_store(database, raw_record({r, 15, 15, 8, 8, 6, 6, 7, 8}, value_of(RESULT_OPEN, 3, 4)));
  EXPECT_EQ(key_bytes(database.records[0]), (Bytes{r, 15, 15, 6, 6, 8, 8, 6, 7}));
  EXPECT_EQ(database_lookup(database, key_of({{6, 6}, {7, 6}, {8, 8}}, 15, 15)),
            (DatabaseVerdict{RESULT_OPEN, 3, 4}));
}

// ---------------------------------------------------------------------------
// The search's records and look-ups

// The verdict a record carries, read back through a look-up.
DatabaseVerdict verdict_of(const DatabaseRecord& record) {
  PositionDatabase one;
  one.records = {record};
  one.record_count = 1;
  return database_lookup(one, record);
}

// A 15 x 15 board with X on 7,7 and O to move.
BoardPtr board_with_centre_stone() {
  init_pattern_tables();
  BoardPtr board = make_board(15, 15);
  make_move(*board, make_move_code(7, 7, COLOUR_X));
  return board;
}

RootMove root_move(Cell cell, std::int32_t score, std::int32_t previous_score) {
  RootMove m;
  m.pv = {make_move_code(cell.first, cell.second, COLOUR_O), make_move_code(1, 1, COLOUR_X)};
  m.score = score;
  m.previous_score = previous_score;
  return m;
}

TEST(DatabaseRecording, RecordsOfASearchByLineAndDepth) {
  // X stands on 7,7 and O was to move; the root moves are O's.
  BoardPtr board = board_with_centre_stone();
  const std::vector<RootMove> moves = {root_move({6, 6}, 40, 10), root_move({8, 6}, -31700, 5),
                                       root_move({9, 9}, 32000, -12), root_move({3, 3}, -32001, 7)};
  struct Expected {
    std::vector<Cell> history;
    DatabaseVerdict verdict;
  };
  struct Case {
    std::uint64_t multi_pv, pv_index;
    std::int32_t depth;
    std::vector<Expected> records;
  };
  const std::uint8_t W = RESULT_WIN, L = RESULT_LOSS, O = RESULT_OPEN;
  const std::vector<Case> cases = {
      // Lines up to pv_index at the full depth with their scores, the rest
      // one shallower with their previous scores.
      {3, 1, 5, {{{{7, 7}, {6, 6}}, {O, -40, 5}}, {{{7, 7}, {8, 6}}, {L, 31700, 5}}, {{{7, 7}, {9, 9}}, {O, 12, 4}}}},
      {3, 1, 1, {{{{7, 7}, {6, 6}}, {O, -40, 1}}, {{{7, 7}, {8, 6}}, {L, 31700, 1}}}},
      {1, 0, 9, {{{{7, 7}, {6, 6}}, {O, -40, 9}}}},
      {3, 2, 4, {{{{7, 7}, {6, 6}}, {O, -40, 4}}, {{{7, 7}, {8, 6}}, {L, 31700, 4}}, {{{7, 7}, {9, 9}}, {W, -32000, 4}}}},
      // A move never scored (-32001) gives no record; previous_score 7 does.
      {4, 2, 6, {{{{7, 7}, {6, 6}}, {O, -40, 6}}, {{{7, 7}, {8, 6}}, {L, 31700, 6}}, {{{7, 7}, {9, 9}}, {W, -32000, 6}},
                 {{{7, 7}, {3, 3}}, {O, -7, 5}}}},
      {4, 3, 6, {{{{7, 7}, {6, 6}}, {O, -40, 6}}, {{{7, 7}, {8, 6}}, {L, 31700, 6}}, {{{7, 7}, {9, 9}}, {W, -32000, 6}}}},
      // More lines than root moves.
      {9, 0, 2, {{{{7, 7}, {6, 6}}, {O, -40, 2}}, {{{7, 7}, {8, 6}}, {O, -5, 1}}, {{{7, 7}, {9, 9}}, {O, 12, 1}},
                 {{{7, 7}, {3, 3}}, {O, -7, 1}}}},
  };
  for (const auto& c : cases) {
    auto records = search_result_records(*board, moves, c.multi_pv, c.pv_index, c.depth, false);
    ASSERT_EQ(records.size(), c.records.size()) << c.multi_pv << " " << c.pv_index << " " << c.depth;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(key_bytes(records[i]), key_bytes(key_of(c.records[i].history, 15, 15))) << i;
      EXPECT_EQ(verdict_of(records[i]), c.records[i].verdict) << c.depth << " " << i;
    }
    EXPECT_EQ(board->stone_count, 1u);  // the board is left as it was
  }
}

TEST(DatabaseRecording, TheSearchedPositionItselfOnlyForASetProvenScore) {
  BoardPtr board = board_with_centre_stone();
  struct Case {
    std::int32_t score;
    bool own_record;
    DatabaseVerdict verdict;  // of the searched position, value ~score, depth + 1
  };
  const std::vector<Case> cases = {
      {31600, true, {RESULT_LOSS, -31601, 4}},
      {-31700, true, {RESULT_WIN, 31699, 4}},
      {-31600, true, {RESULT_OPEN, 31599, 4}},
      {32000, true, {RESULT_LOSS, -32001, 4}},
      {31599, false, {}},
      {0, false, {}},
      // Never scored: its complement would be stored as a proven win.
      {-32001, false, {}},
  };
  for (const auto& c : cases) {
    const std::size_t move_records = c.score >= -32000 && c.score <= 32000 ? 1 : 0;
    auto records = search_result_records(*board, {root_move({6, 6}, c.score, 0)}, 1, 0, 3, false);
    ASSERT_EQ(records.size(), (c.own_record ? 1u : 0u) + move_records) << c.score;
    // A restricted root scored only the moves it was allowed: the records of
    // the moves stay, the position's own never comes.
    auto restricted = search_result_records(*board, {root_move({6, 6}, c.score, 0)}, 1, 0, 3, true);
    ASSERT_EQ(restricted.size(), move_records) << c.score;
    if (move_records != 0) {
      EXPECT_EQ(restricted.back().block, records.back().block) << c.score;
    }
    if (!c.own_record) continue;
    EXPECT_EQ(key_bytes(records[0]), key_bytes(key_of({{7, 7}}, 15, 15)));
    EXPECT_EQ(verdict_of(records[0]), c.verdict) << c.score;
  }
  for (const bool restricted : {false, true}) EXPECT_TRUE(search_result_records(*board, {}, 1, 0, 3, restricted).empty());
}

TEST(DatabaseRecording, StoredOnlyWhenTheSessionUsesAnOpenDatabase) {
  BoardPtr board = board_with_centre_stone();
  const std::vector<RootMove> moves = {root_move({6, 6}, 31800, 0)};
  for (int use : {0, 1}) {
    for (bool open : {false, true}) {
      GameSession session;
      session.use_database = static_cast<std::uint8_t>(use);
      if (open) session.database = std::make_unique<PositionDatabase>();
      record_search_results(session, *board, moves, 1, 0, 7, false);
      if (!open) continue;
      EXPECT_EQ(session.database->records.size(), use ? 2u : 0u);
      EXPECT_EQ(session.database->dirty, use);
      if (use) {
        EXPECT_EQ(database_lookup(*session.database, key_of({{7, 7}, {6, 6}}, 15, 15)),
                  (DatabaseVerdict{RESULT_WIN, -31800, 7}));
      }
    }
  }
}

TEST(DatabaseRecording, RootFilterTakesStoredResultsUnderAnyImage) {
  // X on 7,7, O to move: the three O moves are undecided by the verdicts.
  const Cell a{6, 7}, b{8, 8}, c{5, 5};
  struct Case {
    const char* what;
    bool use;
    std::vector<Cell> stored;  // the position stored, some image of one after a move
    std::uint8_t letter;
    std::int16_t value;
    std::vector<Cell> kept;
    std::int32_t best_score;
  };
  const std::vector<Case> cases = {
      {"no record", true, {}, 0, 0, {a, b, c}, 0},
      {"a win raises the move's score", true, {{7, 7}, {6, 6}}, RESULT_WIN, -700, {b}, 700},
      {"a loss drops the move", true, {{7, 7}, {7, 8}}, RESULT_LOSS, 500, {b, c}, 0},
      {"a win below the verdict's score changes nothing", true, {{7, 7}, {9, 9}}, RESULT_WIN, 700, {a, b, c}, 0},
      {"an open result changes nothing", true, {{7, 7}, {8, 6}}, RESULT_OPEN, -900, {a, b, c}, 0},
      {"not in use", false, {{7, 7}, {6, 6}}, RESULT_WIN, -700, {a, b, c}, 0},
  };
  for (const auto& t : cases) {
    BoardPtr board = board_with_centre_stone();
    GameSession session;
    session.use_database = t.use;
    session.database = std::make_unique<PositionDatabase>();
    if (!t.stored.empty()) database_store(*session.database, result_record(t.stored, t.letter, t.value, 4));
    std::vector<RootMove> list;
    for (Cell cell : {a, b, c}) emplace_root_move(list, make_move_code(cell.first, cell.second, COLOUR_O));
    filter_root_moves(*board, list, &session);
    std::vector<Cell> kept;
    for (const auto& m : list) kept.push_back({static_cast<int>(move_x(m.pv.front())), static_cast<int>(move_y(m.pv.front()))});
    EXPECT_EQ(kept, t.kept) << t.what;
    std::int32_t best = ROOT_SCORE_NONE;
    for (const auto& m : list) best = std::max(best, m.score);
    EXPECT_EQ(best, t.best_score) << t.what;
    EXPECT_EQ(board->stone_count, 1u);
  }
}

// ---------------------------------------------------------------------------
// The file

TEST(DatabaseFile, SavedBytesAreExactAndLoadBack) {
  TempFolder folder;
  PositionDatabase database;
  database.path = (folder / "positions.db").string();
  database_store(database, result_record({{7, 7}, {7, 8}}, RESULT_WIN, 31990, 11));
  database_store(database, result_record({}, RESULT_OPEN, -12, 3));
  ASSERT_TRUE(database_save_if_valid(database));
  EXPECT_EQ(database.dirty, 0);
  const std::uint8_t r = BUILD_RULE;
  const Bytes expected = {
      2, 0, 0, 0,                                       // two records
      3, 0, r, 15, 15, 5, 0, 255, 0xF4, 0xFF, 3, 0,     // empty board: open, -12, depth 3
      7, 0, r, 15, 15, 7, 7, 6, 7, 5, 0, 119, 0xF6, 0x7C, 11, 0,  // win 31990, depth 11
  };
  EXPECT_EQ(file_bytes(database.path), expected);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"positions.db"});

  PositionDatabase again = loaded(database.path);
  EXPECT_EQ(blocks(again), blocks(database));
  EXPECT_EQ(again.record_count, 2u);
  EXPECT_EQ(again.dirty, 0);
  // A store makes the next save keep the former file as the backup.
  database_store(again, result_record({{1, 1}}, RESULT_LOSS, -31800, 2));
  ASSERT_TRUE(database_save_if_valid(again));
  EXPECT_EQ(file_bytes(database.path + ".bak"), expected);
  EXPECT_EQ(loaded(database.path).record_count, 3u);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"positions.db", "positions.db.bak"}));
}

TEST(DatabaseFile, SavePointsWriteOnlyWhatChangedAndOnlyValidLists) {
  TempFolder folder;
  const std::string path = (folder / "d").string();
  auto records = sample_records();
  write_bytes(path, file_of(3, records));

  PositionDatabase database = loaded(path);
  ASSERT_EQ(database.records.size(), 3u);
  // Unchanged: nothing is written, no backup appears.
  EXPECT_TRUE(database_save_if_valid(database));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"d"});

  // Out of order, or a count that is wrong: never written.
  PositionDatabase swapped = database;
  std::swap(swapped.records[0], swapped.records[2]);
  swapped.dirty = 1;
  EXPECT_FALSE(database_save_if_valid(swapped));
  PositionDatabase miscounted = database;
  miscounted.record_count = 4;
  miscounted.dirty = 1;
  EXPECT_FALSE(database_save_if_valid(miscounted));
  // No path: never written.
  PositionDatabase pathless = database;
  pathless.path.clear();
  pathless.dirty = 1;
  EXPECT_FALSE(database_save_if_valid(pathless));
  // Equal neighbours are allowed.
  PositionDatabase doubled = database;
  doubled.records = {records[0], records[1], records[1], records[2]};
  doubled.record_count = 4;
  doubled.dirty = 1;
  EXPECT_TRUE(database_save_if_valid(doubled));
  EXPECT_EQ(file_bytes(path), file_of(4, {records[0], records[1], records[1], records[2]}));
  EXPECT_EQ(file_bytes(path + ".bak"), file_of(3, records));
}

TEST(DatabaseFile, CountOfThreeWithTwoRecords) {
  TempFolder folder;
  const std::string path = (folder / "short.db").string();
  auto records = sample_records();
  const Bytes damaged = file_of(3, {records[0], records[1]});
  write_bytes(path, damaged);
  PositionDatabase database = loaded(path);
  EXPECT_EQ(blocks(database), (std::vector<Bytes>{records[0].block, records[1].block}));
  EXPECT_EQ(database.record_count, 2u);
  database_store(database, records[2]);
  ASSERT_TRUE(database_save_if_valid(database));
  EXPECT_EQ(file_bytes(path), file_of(3, records));
  EXPECT_EQ(file_bytes(path + ".bak"), damaged);
}

// The records a damaged file should give: every whole record up to the
// count, up to the first one that is cut off or does not fit the buffer.
std::vector<Bytes> expected_records(const Bytes& file) {
  std::vector<Bytes> out;
  if (file.size() < 4) return out;
  std::uint32_t count = file[0] | file[1] << 8 | file[2] << 16 | static_cast<std::uint32_t>(file[3]) << 24;
  std::size_t at = 4;
  while (out.size() < count && at + 2 <= file.size()) {
    std::size_t k = file[at] | file[at + 1] << 8;
    if (k + 4 > RECORD_BUFFER_BYTES || at + 2 + k + 2 > file.size()) break;
    std::size_t v = file[at + 2 + k] | file[at + 3 + k] << 8;
    if (k + v + 4 > RECORD_BUFFER_BYTES || at + k + v + 4 > file.size()) break;
    out.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(at + k + v + 4));
    at += k + v + 4;
  }
  return out;
}

TEST(DatabaseFile, EveryTruncationKeepsTheWholeRecordsBeforeTheCut) {
  TempFolder folder;
  const std::string path = (folder / "cut.db").string();
  auto records = sample_records();
  const Bytes whole = file_of(3, records);
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    write_bytes(path, cut);
    PositionDatabase database = loaded(path);
    std::size_t expected = 0, end = 4;
    for (const auto& r : records) {
      end += r.block.size();
      if (end <= length) ++expected;
    }
    ASSERT_EQ(database.records.size(), expected) << length;
    EXPECT_EQ(database.record_count, expected);
    for (std::size_t i = 0; i < expected; ++i) EXPECT_EQ(database.records[i].block, records[i].block);
    EXPECT_EQ(database.dirty, 0);
    EXPECT_FALSE(database.keep_file);
  }
}

TEST(DatabaseFile, RandomBytesHugeCountsAndOversizedRecords) {
  TempFolder folder;
  const std::string path = (folder / "noise.db").string();
  std::mt19937 random(5);
  std::vector<Bytes> files;
  for (int i = 0; i < 300; ++i) {
    Bytes bytes(random() % 3000);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    // Small lengths now and then, so that some records load.
    if (i % 2 && bytes.size() > 8) {
      bytes[4] = static_cast<std::uint8_t>(random() % 40);
      bytes[5] = 0;
    }
    files.push_back(bytes);
  }
  auto records = sample_records();
  files.push_back(file_of(0xFFFFFFFFu, records));  // a count no memory could hold
  files.push_back(file_of(0x7FFFFFFFu, {}));
  // Records at and just past the buffer's size, by key and by value.
  files.push_back(file_of(2, {raw_record(Bytes(1020, 1), {}), records[0]}));
  files.push_back(file_of(2, {raw_record(Bytes(1021, 1), {}), records[0]}));
  files.push_back(file_of(2, {raw_record(Bytes(10, 1), Bytes(1010, 2)), records[0]}));
  files.push_back(file_of(2, {raw_record(Bytes(10, 1), Bytes(1011, 2)), records[0]}));
  files.push_back(file_of(1, {raw_record(Bytes(0xFFFF, 1), {})}));
  for (const auto& bytes : files) {
    write_bytes(path, bytes);
    PositionDatabase database = loaded(path);
    EXPECT_EQ(blocks(database), expected_records(bytes)) << bytes.size();
    EXPECT_EQ(database.record_count, database.records.size());
  }
  EXPECT_EQ(loaded(path).records.size(), 0u);  // the 0xFFFF key is never read
  write_bytes(path, files[files.size() - 7]);
  EXPECT_EQ(loaded(path).records.size(), 3u);
  write_bytes(path, files[files.size() - 5]);
  EXPECT_EQ(loaded(path).records.size(), 2u);  // exactly 1,024 bytes fits
  write_bytes(path, files[files.size() - 4]);
  EXPECT_EQ(loaded(path).records.size(), 0u);
}

TEST(DatabaseFile, MissingFileGivesAnEmptyDatabaseAndTheFirstSaveCreatesIt) {
  TempFolder folder;
  PositionDatabase database = loaded(folder / "new.db");
  EXPECT_TRUE(database.records.empty());
  EXPECT_FALSE(database.keep_file);
  EXPECT_TRUE(database_save_if_valid(database));  // nothing changed: nothing written
  EXPECT_TRUE(folder.names().empty());
  database_store(database, sample_records()[0]);
  EXPECT_TRUE(database_save_if_valid(database));
  EXPECT_EQ(file_bytes(folder / "new.db"), file_of(1, {sample_records()[0]}));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"new.db"});
}

TEST(DatabaseFile, WhatIsNotARegularFileIsNeitherReadNorWritten) {
  TempFolder folder;
  fs::create_directory(folder / "folder.db");
  fs::create_directory(folder / "full");
  write_bytes(folder / "full" / "inside", {1, 2, 3});
  ASSERT_EQ(::mkfifo((folder / "pipe.db").c_str(), 0600), 0);
  for (const char* name : {"folder.db", "pipe.db", "full"}) {
    // Loading a FIFO with no writer must not wait for one.
    PositionDatabase database = loaded(folder / name);
    EXPECT_TRUE(database.records.empty()) << name;
    EXPECT_TRUE(database.keep_file) << name;
    database_store(database, sample_records()[0]);
    EXPECT_FALSE(database_save_if_valid(database)) << name;
    EXPECT_EQ(database.dirty, 1) << name;
    // The same even when the refusal is not remembered from the load.
    database.keep_file = false;
    EXPECT_FALSE(database_save_if_valid(database)) << name;
  }
  EXPECT_TRUE(fs::is_fifo(folder / "pipe.db"));
  EXPECT_TRUE(fs::is_directory(folder / "folder.db"));
  EXPECT_EQ(file_bytes(folder / "full" / "inside"), (Bytes{1, 2, 3}));
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"folder.db", "full", "pipe.db"}));
}

TEST(DatabaseFile, FailedRenamesAndMissingFoldersLeaveTheFileAlone) {
  TempFolder folder;
  auto records = sample_records();
  const std::string path = (folder / "d").string();
  write_bytes(path, file_of(2, {records[0], records[1]}));
  PositionDatabase database = loaded(path);
  database_store(database, records[2]);
  // The backup's name is taken by a folder that is not empty.
  fs::create_directory(path + ".bak");
  write_bytes(path + ".bak/x", {9});
  EXPECT_FALSE(database_save_if_valid(database));
  EXPECT_EQ(database.dirty, 1);
  EXPECT_EQ(file_bytes(path), file_of(2, {records[0], records[1]}));
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"d", "d.bak"}));
  // Once the name is free the next save point succeeds.
  fs::remove_all(path + ".bak");
  EXPECT_TRUE(database_save_if_valid(database));
  EXPECT_EQ(file_bytes(path), file_of(3, records));

  PositionDatabase nowhere;
  nowhere.path = (folder / "no" / "such" / "d").string();
  database_store(nowhere, records[0]);
  EXPECT_FALSE(database_save(nowhere));
  EXPECT_EQ(nowhere.dirty, 1);
}

// Runs body in a child process that may write at most limit bytes to any
// file; beyond it a write fails (crash false) or the child is killed by
// the signal for files too large (crash true). The child's exit code.
template <typename Body>
int with_file_size_limit(std::size_t limit, bool crash, Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, crash ? SIG_DFL : SIG_IGN);
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    rlimit size{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &size);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(DatabaseFile, ASaveCutShortAtAnyByteLosesNothingThatWasSaved) {
  TempFolder folder;
  auto records = sample_records();
  const std::string path = (folder / "d").string();
  const Bytes old_file = file_of(2, {records[0], records[1]});
  const Bytes old_backup = {7, 7, 7};
  const Bytes new_file = file_of(3, records);
  for (bool crash : {false, true}) {
    for (std::size_t limit = 0; limit <= new_file.size(); ++limit) {
      write_bytes(path, old_file);
      write_bytes(path + ".bak", old_backup);
      PositionDatabase database = loaded(path);
      database_store(database, records[2]);
      int code = with_file_size_limit(limit, crash, [&] { return database_save_if_valid(database); });
      if (limit == new_file.size()) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(file_bytes(path), new_file);
        EXPECT_EQ(file_bytes(path + ".bak"), old_file);
        continue;
      }
      // A failed write is reported as a failure, or the process died.
      EXPECT_EQ(code, crash ? 128 + SIGXFSZ : 1) << limit;
      EXPECT_EQ(file_bytes(path), old_file) << limit;
      EXPECT_EQ(file_bytes(path + ".bak"), old_backup) << limit;
      // A failure cleans up its temporary file; a crash may leave it behind,
      // never under the database's name.
      auto names = folder.names();
      if (!crash) {
        EXPECT_EQ(names, (std::vector<std::string>{"d", "d.bak"})) << limit;
      }
      for (const auto& name : names) {
        if (name == "d" || name == "d.bak") continue;
        EXPECT_EQ(name.rfind("d.tmp", 0), 0u) << name;
        fs::remove(folder / name);
      }
    }
  }
  // In this process the failure leaves dirty set, so a later save point retries.
  write_bytes(path, old_file);
  PositionDatabase database = loaded(path);
  database_store(database, records[2]);
  EXPECT_EQ(with_file_size_limit(new_file.size(), false, [&] { return database_save(database); }), 0);
  EXPECT_EQ(database.dirty, 1);  // the child saved; this copy still knows only its own state
}

TEST(DatabaseFile, AKilledSaveLeavesAWholeDatabaseAtThePathOrItsBackup) {
  // A database large enough for the kill to land inside the save at times.
  TempFolder folder;
  const std::string path = (folder / "big.db").string();
  std::mt19937 random(9);
  PositionDatabase database;
  database.path = path;
  for (int i = 0; i < 8000; ++i) {
    auto cells = random_history(random, 15, 15, 1 + static_cast<int>(random() % 40));
    database_store(database, result_record(cells, RESULT_OPEN, static_cast<std::int16_t>(i % 1000), 3));
  }
  ASSERT_TRUE(database_save(database));
  for (int round = 0; round < 12; ++round) {
    database_store(database, result_record(random_history(random, 15, 15, 41), RESULT_OPEN, 1, 1));
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(database_save(database) ? 0 : 1);
    // Kill at a point that moves through the save from round to round.
    ::usleep(static_cast<useconds_t>(round * 700));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Whatever happened, one of the two names holds a complete file that has
    // every record saved before, and a new load sees a whole database.
    bool whole = false;
    for (const std::string& name : {path, path + ".bak"}) {
      if (!fs::exists(name)) continue;
      Bytes bytes = file_bytes(name);
      PositionDatabase copy = loaded(name);
      const std::uint32_t count = bytes.size() < 4 ? 0 : bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
      bool complete = bytes.size() >= 4 && copy.record_count == count &&
                      file_of(copy.record_count, copy.records) == bytes;
      whole |= complete && copy.records.size() + 1 >= database.records.size();
    }
    EXPECT_TRUE(whole) << round;
    if (fs::exists(path)) {
      PositionDatabase at_path = loaded(path);
      EXPECT_EQ(file_of(at_path.record_count, at_path.records), file_bytes(path)) << round;
    }
    ASSERT_TRUE(database_save(database));  // put the next round on a clean start
    database.dirty = 0;
    for (const auto& name : folder.names())
      if (name.find(".tmp") != std::string::npos) fs::remove(folder / name);
  }
}

// ---------------------------------------------------------------------------
// Several writers, damaged files, interrupted and failed saves

// The verdicts a database file holds for the given positions (15 x 15).
std::vector<DatabaseVerdict> verdicts_in(const std::string& path, const std::vector<std::vector<Cell>>& positions) {
  PositionDatabase database = loaded(path);
  std::vector<DatabaseVerdict> out;
  for (const auto& cells : positions) out.push_back(database_lookup(database, key_of(cells, 15, 15)));
  return out;
}

// Whether the bytes are one whole database file: a count and exactly that
// many records.
bool whole_file(const Bytes& bytes) {
  if (bytes.size() < 4) return false;
  const std::uint32_t count = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  std::vector<DatabaseRecord> records;
  for (const Bytes& block : expected_records(bytes)) records.push_back({block});
  return records.size() == count && file_of(count, records) == bytes;
}

TEST(DatabaseSharing, TwoWritersOfOneFileKeepBothSetsInEitherOrder) {
  const std::vector<Cell> common = {{7, 7}}, mine = {{7, 7}, {8, 8}}, theirs = {{7, 7}, {9, 6}},
                          shared = {{7, 7}, {7, 8}};
  const DatabaseVerdict common_verdict{RESULT_OPEN, -35, 6};
  struct Case {
    const char* what;
    bool file_at_start;
    bool mine_first;
    bool in_place;  // the other writer rewrites the file's bytes (same inode), as a copy over it does
  };
  const std::vector<Case> cases = {
      {"other saves last", true, true, false},
      {"mine saves last", true, false, false},
      {"no file yet, other saves last", false, true, false},
      {"no file yet, mine saves last", false, false, false},
      {"the file copied over in place", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string path = (folder / "shared.db").string();
    if (c.file_at_start) write_bytes(path, file_of(1, {result_record(common, RESULT_OPEN, -35, 6)}));
    PositionDatabase a = loaded(path);
    PositionDatabase b = loaded(path);
    database_store(a, result_record(mine, RESULT_WIN, 31990, 11));
    database_store(b, result_record(theirs, RESULT_OPEN, 12, 4));
    // Both found the same position: the deeper result stays, whoever saves last.
    database_store(a, result_record(shared, RESULT_OPEN, 40, 9));
    database_store(b, result_record(shared, RESULT_OPEN, -40, 3));
    auto save_other = [&] {
      if (!c.in_place) return database_save_if_valid(b);
      Bytes bytes = file_of(b.record_count, b.records);
      write_bytes(path, bytes);
      return true;
    };
    if (c.mine_first) {
      ASSERT_TRUE(database_save_if_valid(a));
      ASSERT_TRUE(save_other());
    } else {
      ASSERT_TRUE(save_other());
      ASSERT_TRUE(database_save_if_valid(a));
    }
    const PositionDatabase& last = c.mine_first ? b : a;
    const std::vector<DatabaseVerdict> expected = {
        c.file_at_start ? common_verdict : DatabaseVerdict{}, {RESULT_WIN, 31990, 11}, {RESULT_OPEN, 12, 4},
        {RESULT_OPEN, 40, 9}};
    EXPECT_EQ(verdicts_in(path, {common, mine, theirs, shared}), expected);
    // The last writer holds the merged records in memory too, in order.
    EXPECT_EQ(file_bytes(path), file_of(last.record_count, last.records));
    EXPECT_EQ(last.record_count, c.file_at_start ? 4u : 3u);
  }
}

// What another engine wrote is merged as if each of its records were
// stored in the file's order: compared with doing exactly that, over random
// records that share keys, with the file in order (as saves write it),
// shuffled, and holding one key several times.
TEST(DatabaseSharing, MergingAChangedFileIsStoringItsRecordsInOrder) {
  std::mt19937 random(23);
  const std::uint8_t letters[] = {RESULT_OPEN, RESULT_OPEN, RESULT_WIN, RESULT_LOSS};
  auto random_result = [&] {
    // Few stones on a small board: many keys meet.
    DatabaseRecord record = key_of(random_history(random, 5, 5, static_cast<int>(random() % 3)), 5, 5);
    record_set_depth(record_set_value(record, static_cast<std::int16_t>(31600 + random() % 5) *
                                                  (random() % 2 ? 1 : -1)),
                     static_cast<std::uint16_t>(random() % 4));
    return record_set_result(record, letters[random() % 4]);
  };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    TempFolder folder;
    const std::string path = (folder / "d.db").string();
    PositionDatabase mine = loaded(path);
    for (int i = 0; i < 12; ++i) database_store(mine, random_result());
    std::vector<DatabaseRecord> theirs;
    if (round % 3 == 0) {
      PositionDatabase saved;  // as another engine's save writes it
      for (int i = 0; i < 12; ++i) database_store(saved, random_result());
      theirs = saved.records;
    } else {
      for (int i = 0; i < 12; ++i) theirs.push_back(random_result());
      if (round % 3 == 1) theirs.push_back(theirs[random() % theirs.size()]);
      std::shuffle(theirs.begin(), theirs.end(), random);
    }
    write_bytes(path, file_of(static_cast<std::uint32_t>(theirs.size()), theirs));
    PositionDatabase oracle = mine;
    for (const DatabaseRecord& record : theirs) database_store(oracle, record);
    ASSERT_TRUE(database_save_if_valid(mine));
    EXPECT_EQ(blocks(mine), blocks(oracle));
    EXPECT_EQ(mine.record_count, oracle.records.size());
    EXPECT_EQ(file_bytes(path), file_of(oracle.record_count, oracle.records));
  }
}

// A file of six records whose fourth has a value length no record can have.
Bytes damaged_file(int seed) {
  std::mt19937 random(static_cast<unsigned>(seed));
  PositionDatabase database;
  while (database.records.size() < 6)
    database_store(database, result_record(random_history(random, 15, 15, 3), RESULT_OPEN, 5, 2));
  Bytes bytes = file_of(6, database.records);
  std::size_t at = 4;
  for (int i = 0; i < 3; ++i) at += database.records[static_cast<std::size_t>(i)].block.size();
  const std::size_t k = bytes[at] | bytes[at + 1] << 8;
  bytes[at + 2 + k + 1] = 0x7F;  // the value length's high byte
  return bytes;
}

bool refuse_links(platform::FileChange change, const std::string&) { return change != platform::FileChange::LINK; }

TEST(DatabaseSharing, ADamagedFileIsKeptWholeUnderItsOwnName) {
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "hard links" : "no hard links: copies");
    platform::set_file_change_hook(links ? nullptr : refuse_links);
    TempFolder folder;
    const std::string path = (folder / "games.db").string();
    const Bytes original = damaged_file(1);
    write_bytes(path, original);
    PositionDatabase database = loaded(path);
    ASSERT_EQ(database.records.size(), 3u);
    const auto added = result_record({{1, 1}, {2, 2}}, RESULT_OPEN, 1, 1);
    database_store(database, added);
    ASSERT_TRUE(database_save_if_valid(database));
    // The kept records with the stored one; the damaged file is the backup and stays aside.
    EXPECT_EQ(loaded(path).records.size(), 4u);
    EXPECT_EQ(file_bytes(path + ".bak"), original);
    EXPECT_EQ(file_bytes(path + ".damaged"), original);
    // A later save replaces the backup, never the damaged file.
    const Bytes first_save = file_bytes(path);
    database_store(database, result_record({{1, 1}, {2, 3}}, RESULT_OPEN, 1, 1));
    ASSERT_TRUE(database_save_if_valid(database));
    EXPECT_EQ(file_bytes(path + ".bak"), first_save);
    EXPECT_EQ(file_bytes(path + ".damaged"), original);
    // Another damaged file at the path: numbered beside the first, found
    // by the save (the file changed since this database wrote it).
    const Bytes second = damaged_file(2);
    write_bytes(path, second);
    database_store(database, result_record({{1, 1}, {2, 4}}, RESULT_OPEN, 1, 1));
    ASSERT_TRUE(database_save_if_valid(database));
    EXPECT_EQ(file_bytes(path + ".damaged"), original);
    EXPECT_EQ(file_bytes(path + ".damaged.1"), second);
    EXPECT_EQ(database_lookup(loaded(path), added), verdict_of(added));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"games.db", "games.db.bak", "games.db.damaged",
                                                        "games.db.damaged.1"}));
    platform::set_file_change_hook(nullptr);
  }
}

// The step of a save at which the child below stops, and whether links fail.
int stop_at_change = 0;
int changes_seen = 0;
bool links_refused = false;

bool stop_at_step(platform::FileChange change, const std::string&) {
  if (changes_seen++ == stop_at_change) ::_exit(0);  // killed before this change
  return !(links_refused && change == platform::FileChange::LINK);
}

TEST(DatabaseSharing, AFileLiesAtThePathAtEveryStepOfASave) {
  auto records = sample_records();
  const auto added = result_record({{3, 3}}, RESULT_OPEN, 9, 9);
  struct Case {
    const char* what;
    Bytes at_start;  // empty: no file
    bool refuse_links;
  };
  const std::vector<Case> cases = {
      {"whole file", file_of(3, records), false},
      {"whole file, no links", file_of(3, records), true},
      {"damaged file", damaged_file(3), false},
      {"damaged file, no links", damaged_file(3), true},
      {"no file", {}, false},
      {"no file, no links", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool finished = false;
    for (int step = 0; step < 20 && !finished; ++step) {
      TempFolder folder;
      const std::string path = (folder / "d.db").string();
      if (!c.at_start.empty()) write_bytes(path, c.at_start);
      PositionDatabase database = loaded(path);
      const std::vector<Bytes> before = blocks(database);
      database_store(database, added);
      pid_t pid = ::fork();
      if (pid == 0) {
        stop_at_change = step;
        links_refused = c.refuse_links;
        platform::set_file_change_hook(stop_at_step);
        ::_exit(database_save_if_valid(database) ? 2 : 3);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      finished = WEXITSTATUS(status) == 2;
      ASSERT_TRUE(finished || WEXITSTATUS(status) == 0) << step;
      if (c.at_start.empty() && !fs::exists(path)) continue;  // a missing file is still an empty database
      // The path holds the old file or the new one, whole.
      const Bytes now = file_bytes(path);
      EXPECT_TRUE(now == c.at_start || whole_file(now)) << step;
      std::vector<Bytes> kept = blocks(loaded(path));
      for (const Bytes& record : before)
        EXPECT_NE(std::find(kept.begin(), kept.end(), record), kept.end()) << step;
      if (finished) {
        EXPECT_EQ(database_lookup(loaded(path), added), verdict_of(added));
      }
      // The damaged file's later records are never lost: at the path still, or aside.
      if (!c.at_start.empty() && !whole_file(c.at_start)) {
        EXPECT_TRUE(now == c.at_start || file_bytes(path + ".damaged") == c.at_start) << step;
      }
    }
    EXPECT_TRUE(finished);
  }
}

TEST(DatabaseSharing, AFailedSaveSaysWhyAndChangesNothing) {
  TempFolder folder;
  auto records = sample_records();
  fs::create_directory(folder / "folder.db");
  write_bytes(folder / "read-only.db", file_of(1, {records[0]}));
  fs::permissions(folder / "read-only.db", fs::perms(0444));
  write_bytes(folder / "large.db", file_of(1, {records[0]}));
  const std::vector<std::string> names_before = folder.names();
  struct Case {
    const char* name;
    std::size_t size_limit;  // 0: none
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"missing/d.db", 0, "No such file or directory"},
      {"folder.db", 0, "Is a directory"},
      {"read-only.db", 0, "the file is read-only"},
      // A write that fails part way, as on a full disk.
      {"large.db", 30, "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (folder / c.name).string();
    const Bytes bytes_before = fs::is_regular_file(path) ? file_bytes(path) : Bytes{};
    PositionDatabase database = loaded(path);
    database_store(database, records[1]);
    database_store(database, records[2]);
    if (c.size_limit == 0) {
      EXPECT_FALSE(database_save_if_valid(database));
      EXPECT_EQ(database.save_error, c.reason);
      EXPECT_EQ(database.dirty, 1);
    } else {
      EXPECT_EQ(with_file_size_limit(c.size_limit, false, [&] {
                  return !database_save_if_valid(database) && database.save_error == c.reason && database.dirty;
                }),
                0);
    }
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(file_bytes(path), bytes_before);
    }
    EXPECT_EQ(folder.names(), names_before);
  }
}

// Another engine holds the file's lock, in the middle of its save or stopped
// there: a save waits for it only so long, then fails and leaves its records
// and everything on disk as they were; the next save point writes them. A
// line of other engines' saves that each finish is waited for, however
// long the line.
TEST(DatabaseSharing, ASaveWaitsForAnotherEnginesLockOnlySoLong) {
  using std::chrono::milliseconds;
  auto records = sample_records();
  const Bytes before = file_of(2, {records[0], records[1]});
  enum class Holder { STAYS, LETS_GO, REPLACES };
  const struct {
    const char* what;
    milliseconds wait;
    Holder holder;
    milliseconds every;  // LETS_GO: after this; REPLACES: every this
    milliseconds span;   // REPLACES: for this long
    bool saved;
  } cases[] = {
      {"held past the wait", milliseconds(200), Holder::STAYS, {}, {}, false},
      // Lets go a moment after the save began, as another save ends.
      {"held shorter than the wait", std::chrono::minutes(2), Holder::LETS_GO, milliseconds(100), {}, true},
      // Saves of other engines, one after another, never leave the file's
      // lock free for longer than the wait, but go on for longer than that.
      {"replaced by others' saves past the wait", milliseconds(1000), Holder::REPLACES, milliseconds(100),
       milliseconds(2500), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string path = (folder / "games.db").string();
    write_bytes(path, before);
    PositionDatabase database = loaded(path);
    database_store(database, records[2]);
    database.lock_wait = c.wait;
    testing::LockHolder holder(path);
    ASSERT_TRUE(holder.holding());
    if (c.holder == Holder::LETS_GO) holder.let_go_after(c.every);
    if (c.holder == Holder::REPLACES) holder.keep_replacing(c.every, c.span);
    EXPECT_EQ(database_save_if_valid(database), c.saved);
    if (!c.saved) {
      EXPECT_EQ(database.save_error, "locked by another process");
      EXPECT_EQ(database.dirty, 1);
      EXPECT_EQ(file_bytes(path), before);
      EXPECT_EQ(folder.names(), std::vector<std::string>{"games.db"});
      holder.let_go();
      EXPECT_TRUE(database_save_if_valid(database));
    }
    EXPECT_EQ(file_bytes(path), file_of(3, records));
    EXPECT_EQ(file_bytes(path + ".bak"), before);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"games.db", "games.db.bak"}));
  }
}

// A clock for lock waits on which the pause between two asks passes at
// once, so a wait of seconds costs next to nothing.
struct InstantLockClock {
  static inline platform::LockClock::time_point now_value{};
  static platform::LockClock::time_point now() { return now_value; }
  static void pause(platform::LockClock::duration length) { now_value += length; }
};

// A save point saves the open database and every one set aside by a failed
// switch. Their files' locks are asked for side by side: a free file is
// saved at once, and the files behind locks that nobody lets go of give up
// together after one wait, whatever their number, each with its line.
TEST(DatabaseSharing, ASavePointWaitsOnceForAllItsFilesBehindHeldLocks) {
  auto records = sample_records();
  const Bytes before = file_of(1, {records[0]});
  TempFolder folder;
  const std::vector<std::string> names = {"open.db", "held-1.db", "free.db", "held-2.db"};
  std::vector<std::unique_ptr<PositionDatabase>> databases;
  std::vector<std::unique_ptr<testing::LockHolder>> holders;
  for (const std::string& name : names) {
    const std::string path = (folder / name).string();
    write_bytes(path, before);
    databases.push_back(std::make_unique<PositionDatabase>(loaded(path)));
    database_store(*databases.back(), records[1]);
    if (name == "free.db") continue;
    holders.push_back(std::make_unique<testing::LockHolder>(path));
    ASSERT_TRUE(holders.back()->holding());
  }
  GameSession session;
  session.database = std::move(databases[0]);
  for (std::size_t i = 1; i < databases.size(); ++i) session.unsaved_databases.push_back(std::move(databases[i]));

  const platform::LockWaitClock clock{&InstantLockClock::now, &InstantLockClock::pause};
  platform::set_lock_wait_clock(&clock);
  const platform::LockClock::time_point start = InstantLockClock::now();
  ::testing::internal::CaptureStdout();
  save_session_database(session);
  const std::string output = ::testing::internal::GetCapturedStdout();
  const platform::LockClock::duration waited = InstantLockClock::now() - start;
  platform::set_lock_wait_clock(nullptr);

  std::string expected;
  for (const char* name : {"open.db", "held-1.db", "held-2.db"})
    expected += "MESSAGE DATABASE not saved: " + (folder / name).string() + ": locked by another process\n";
  EXPECT_EQ(output, expected);
  EXPECT_GE(waited, DATABASE_LOCK_WAIT);
  EXPECT_LT(waited, DATABASE_LOCK_WAIT + std::chrono::milliseconds(100)) << "one wait per file";
  // The free file was written and its database freed; the others keep their records.
  EXPECT_EQ(file_bytes(folder / "free.db"), file_of(2, {records[0], records[1]}));
  ASSERT_EQ(session.unsaved_databases.size(), 2u);
  for (const auto& database : session.unsaved_databases) EXPECT_EQ(database->records.size(), 2u);
  EXPECT_EQ(session.database->dirty, 1);
  for (const char* name : {"open.db", "held-1.db", "held-2.db"}) EXPECT_EQ(file_bytes(folder / name), before);
}

// While one file of a save point is written, the others' waits stand
// still: a file whose lock comes free a moment after a long save of another
// file is saved, however long that save took, whether its lock was first
// asked for before that save or after it.
struct SlowSaveClock {
  static inline std::string slow_path;
  static inline testing::LockHolder* holder = nullptr;
  static inline int pauses = 0;
  // The slow file's save takes two waits' time.
  static bool hook(platform::FileChange change, const std::string& name) {
    if (change == platform::FileChange::CREATE && name.rfind(slow_path, 0) == 0)
      InstantLockClock::now_value += 2 * DATABASE_LOCK_WAIT;
    return true;
  }
  // The other file's holder lets go three pauses after that.
  static void pause(platform::LockClock::duration length) {
    InstantLockClock::pause(length);
    if (++pauses == 3 && holder != nullptr) holder->let_go();
  }
};

TEST(DatabaseSharing, ALongSaveOfAnotherFileCountsAgainstNoWait) {
  auto records = sample_records();
  const Bytes before = file_of(1, {records[0]});
  for (const bool slow_first : {false, true}) {
    SCOPED_TRACE(slow_first ? "the slow file saved before the held one is asked for" : "the held file asked for first");
    TempFolder folder;
    const std::string held = (folder / "held.db").string();
    const std::string slow = (folder / "slow.db").string();
    GameSession session;
    // The open database is asked for first, those set aside after it.
    for (const std::string& path : {held, slow}) {
      write_bytes(path, before);
      auto database = std::make_unique<PositionDatabase>(loaded(path));
      database_store(*database, records[1]);
      if ((path == slow) == slow_first) {
        session.database = std::move(database);
      } else {
        session.unsaved_databases.push_back(std::move(database));
      }
    }
    testing::LockHolder holder(held);
    ASSERT_TRUE(holder.holding());
    SlowSaveClock::slow_path = slow;
    SlowSaveClock::holder = &holder;
    SlowSaveClock::pauses = 0;
    const platform::LockWaitClock clock{&InstantLockClock::now, &SlowSaveClock::pause};
    platform::set_lock_wait_clock(&clock);
    platform::set_file_change_hook(&SlowSaveClock::hook);
    ::testing::internal::CaptureStdout();
    save_session_database(session);
    const std::string output = ::testing::internal::GetCapturedStdout();
    platform::set_file_change_hook(nullptr);
    platform::set_lock_wait_clock(nullptr);
    SlowSaveClock::holder = nullptr;

    EXPECT_EQ(output, "");
    EXPECT_TRUE(session.unsaved_databases.empty());
    EXPECT_EQ(session.database->dirty, 0);
    for (const std::string& path : {held, slow})
      EXPECT_EQ(file_bytes(path), file_of(2, {records[0], records[1]})) << path;
  }
}

// A save that fails (refused) or dies at the rename to one name.
struct RenameStop {
  std::string target;
  bool kill = false;
  bool refuse_links = false;
};
RenameStop rename_stop;

bool stop_at_rename(platform::FileChange change, const std::string& name) {
  if (rename_stop.refuse_links && change == platform::FileChange::LINK) return false;
  if (change != platform::FileChange::RENAME || name != rename_stop.target) return true;
  if (rename_stop.kill) ::_exit(0);
  return false;
}

// A save that failed or was killed at one of its renames: once the next save
// is through (a failed one at once), the folder holds the database and its
// backup and nothing else of theirs. Names that only resemble a save's
// temporary files stay, as does a folder under such a name.
TEST(DatabaseSharing, NoTemporaryFileOutlivesTheNextSave) {
  auto records = sample_records();
  const auto added = result_record({{3, 3}}, RESULT_OPEN, 9, 9);
  const auto later = result_record({{4, 4}}, RESULT_OPEN, 8, 8);
  const std::vector<std::string> look_alikes = {
      "d.db.tmp",     "d.db.tmp12",      "d.db.tmp1-",          "d.db.tmp-1",          "d.db.tmp1-2x",
      "d.db.tmpx1-2", "d.db.tmp1_2",     "d.db.bak.tmp1",       "d.db.tmp1-2.bak",     "d.db.damaged.tmp1-2",
      "xd.db.tmp1-2", "d.dbx.tmp1-2",    "e.db.tmp1-2",         "d.db.bak.bak.tmp1-2", "d.db.1.tmp1-2"};
  const std::string look_alike_folder = "d.db.tmp5-6";
  struct Case {
    const char* what;
    const char* at;  // the rename's target
    bool kill;
    bool refuse_links;
  };
  const std::vector<Case> cases = {
      {"failed at the last rename", "d.db", false, false},
      {"failed at the last rename, no links", "d.db", false, true},
      {"failed at the backup's rename", "d.db.bak", false, false},
      {"killed at the last rename", "d.db", true, false},
      {"killed at the last rename, no links", "d.db", true, true},
      {"killed at the backup's rename", "d.db.bak", true, false},
      {"killed at the backup's rename, no links", "d.db.bak", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string path = (folder / "d.db").string();
    write_bytes(path, file_of(3, records));
    for (const auto& name : look_alikes) write_bytes(folder / name, {1});
    fs::create_directory(folder / look_alike_folder);
    std::vector<std::string> expected = look_alikes;
    expected.insert(expected.end(), {look_alike_folder, "d.db", "d.db.bak"});
    std::sort(expected.begin(), expected.end());

    PositionDatabase database = loaded(path);
    database_store(database, added);
    rename_stop = {(folder / c.at).string(), c.kill, c.refuse_links};
    if (c.kill) {
      pid_t pid = ::fork();
      if (pid == 0) {
        platform::set_file_change_hook(stop_at_rename);
        ::_exit(database_save_if_valid(database) ? 2 : 3);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_GT(folder.names().size(), expected.size());  // it left temporary files behind
    } else {
      platform::set_file_change_hook(stop_at_rename);
      EXPECT_FALSE(database_save_if_valid(database));
      EXPECT_EQ(database.dirty, 1);
      platform::set_file_change_hook(nullptr);
      // No backup when making it failed.
      std::vector<std::string> now = expected;
      if (c.at == std::string("d.db.bak")) now.erase(std::find(now.begin(), now.end(), "d.db.bak"));
      EXPECT_EQ(folder.names(), now);
    }
    // The next save, and the one after it (whose backup is the file the first wrote).
    platform::set_file_change_hook(c.refuse_links ? refuse_links : nullptr);
    ASSERT_TRUE(database_save_if_valid(database));
    EXPECT_EQ(folder.names(), expected);
    database_store(database, later);
    ASSERT_TRUE(database_save_if_valid(database));
    EXPECT_EQ(folder.names(), expected);
    platform::set_file_change_hook(nullptr);
    const PositionDatabase saved = loaded(path);
    EXPECT_EQ(saved.records.size(), 5u);
    EXPECT_EQ(database_lookup(saved, later), verdict_of(later));
    EXPECT_EQ(loaded(path + ".bak").records.size(), 4u);
    for (const auto& name : look_alikes) EXPECT_EQ(file_bytes(folder / name), Bytes{1}) << name;
  }
}

// Another engine's database, saved from inside this one's save.
PositionDatabase* other_engine = nullptr;
DatabaseRecord other_engine_later;
bool other_engine_saving = false;
bool links_refused_now = false;

// At this save's first change that names the database itself: the other
// engine makes the file, stores another record and saves again.
bool other_engine_saves_meanwhile(platform::FileChange change, const std::string& name) {
  if (other_engine != nullptr && !other_engine_saving && name == other_engine->path) {
    other_engine_saving = true;
    EXPECT_TRUE(database_save_if_valid(*other_engine));
    database_store(*other_engine, other_engine_later);
    EXPECT_TRUE(database_save_if_valid(*other_engine));
    other_engine = nullptr;
    other_engine_saving = false;
  }
  return !(links_refused_now && change == platform::FileChange::LINK);
}

// The first file of a path is written without a lock (there is no file to
// lock yet). Another engine that makes the file meanwhile and saves again
// under its lock removes that new file with the other leftovers; the first
// save then finds the file at the path and merges it, as when it loses the
// race outright, so no engine's records are lost.
TEST(DatabaseSharing, AFirstFileTakenAwayByAnotherEnginesSaveIsMergedAgain) {
  auto records = sample_records();
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "hard links" : "no hard links");
    TempFolder folder;
    const std::string path = (folder / "d.db").string();
    PositionDatabase mine = loaded(path);
    PositionDatabase theirs = loaded(path);
    database_store(mine, records[0]);
    database_store(theirs, records[1]);
    other_engine = &theirs;
    other_engine_later = records[2];
    links_refused_now = !links;
    platform::set_file_change_hook(other_engine_saves_meanwhile);
    EXPECT_TRUE(database_save_if_valid(mine));
    platform::set_file_change_hook(nullptr);
    EXPECT_EQ(other_engine, nullptr);  // the other engine did save meanwhile
    EXPECT_EQ(file_bytes(path), file_of(3, records));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"d.db", "d.db.bak"}));
  }
}

TEST(DatabaseSharing, TheNewFileKeepsTheOldFilesPermissions) {
  const ::mode_t old_mask = ::umask(022);
  struct Case {
    int mode;  // -1: no file yet
    ::mode_t mask;
    int expected;
  };
  const std::vector<Case> cases = {
      {0600, 022, 0600}, {0640, 022, 0640}, {0644, 077, 0644}, {0666, 022, 0666},
      {-1, 022, 0644},   {-1, 077, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempFolder folder;
    const std::string path = (folder / "d.db").string();
    if (c.mode >= 0) {
      write_bytes(path, file_of(1, {sample_records()[0]}));
      fs::permissions(path, static_cast<fs::perms>(c.mode));
    }
    ::umask(c.mask);
    PositionDatabase database = loaded(path);
    database_store(database, sample_records()[1]);
    EXPECT_TRUE(database_save_if_valid(database));
    EXPECT_EQ(static_cast<int>(fs::status(path).permissions() & fs::perms::all), c.expected);
    EXPECT_EQ(loaded(path).records.size(), c.mode >= 0 ? 2u : 1u);
  }
  ::umask(old_mask);
}

// ---------------------------------------------------------------------------
// Through the engine program

using Lines = std::vector<std::string>;

// Sends every line, closes input and collects everything until exit.
Lines run_engine(const Lines& input, const Lines& arguments = {}) {
  testing::ChildProcess engine(VARNIX_ENGINE_PATH, arguments);
  for (const auto& line : input) engine.write_line(line);
  engine.close_input();
  Lines output;
  while (auto line = engine.read_line()) output.push_back(*line);
  EXPECT_TRUE(engine.wait_exit().has_value()) << "engine did not exit";
  return output;
}

bool is_move_line(const std::string& line) {
  auto numbers = line.find(',');
  return numbers != std::string::npos && numbers > 0 && numbers + 1 < line.size() &&
         line.find_first_not_of("0123456789,") == std::string::npos;
}

// Reads until the engine's move; the lines before it go to `seen`.
std::string read_move(testing::ChildProcess& engine, Lines* seen = nullptr) {
  while (auto line = engine.read_line(std::chrono::seconds(20))) {
    if (is_move_line(*line)) return *line;
    if (seen) seen->push_back(*line);
  }
  ADD_FAILURE() << "no move";
  return "";
}

// Sends ABOUT and reads up to its reply: every earlier command is done then.
Lines settle(testing::ChildProcess& engine) {
  engine.write_line("ABOUT");
  Lines lines;
  while (auto line = engine.read_line()) {
    if (line->rfind("name=", 0) == 0) return lines;
    lines.push_back(*line);
  }
  ADD_FAILURE() << "no ABOUT reply";
  return lines;
}

const std::string QUERY_ERROR = "ERROR x,y or DONE expected after YXQUERYDATABASEALL";

TEST(DatabaseProtocol, QueryBlockReplies) {
  struct Case {
    Lines input;
    Lines expected;
  };
  Lines twenty_six = {"START 5", "INFO USEDATABASE 1", "YXQUERYDATABASEALL"};
  for (int i = 0; i < 26; ++i) twenty_six.push_back(std::to_string(i % 5) + "," + std::to_string(i / 5 % 5));
  twenty_six.push_back("DONE");
  Lines twenty_five = twenty_six;
  twenty_five.erase(twenty_five.end() - 2);
  const std::vector<Case> cases = {
      // No database open.
      {{"INFO USEDATABASE 1", "YXQUERYDATABASEALL", "3,4", "DONE"},
       {"MESSAGE DATABASE REFRESH", "MESSAGE DATABASE DONE"}},
      // Not in use: the block is read, nothing is sent.
      {{"YXQUERYDATABASEALL", "3,4", "DONE", "YXRESULT"}, {"MESSAGE RESULT NONE"}},
      {{"INFO USEDATABASE 0", "YXQUERYDATABASEALL", "DONE"}, {}},
      // DONE anywhere in a line ends the block.
      {{"INFO USEDATABASE 1", "YXQUERYDATABASEALL", "1,1", "xdonex"},
       {"MESSAGE DATABASE REFRESH", "MESSAGE DATABASE DONE"}},
      // A line of the wrong form ends the block; its further lines are commands.
      {{"INFO USEDATABASE 1", "YXQUERYDATABASEALL", "1,1", "7,8,9", "DONE"}, {QUERY_ERROR, "UNKNOWN DONE"}},
      {{"INFO USEDATABASE 1", "YXQUERYDATABASEALL", "7", "DONE"}, {QUERY_ERROR, "UNKNOWN DONE"}},
      {{"YXQUERYDATABASEALL", "a,b", "DONE"}, {QUERY_ERROR, "UNKNOWN DONE"}},
      // At most one cell per board cell.
      {twenty_five, {"OK", "MESSAGE DATABASE REFRESH", "MESSAGE DATABASE DONE"}},
      {twenty_six, {"OK", QUERY_ERROR, "UNKNOWN DONE"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_engine(c.input), c.expected) << c.input[1];
}

// A database file with results for positions on a 15 x 15 board.
struct StoredResult {
  std::vector<Cell> history;
  std::uint8_t letter;
  std::int16_t value;
  std::uint16_t depth;
  std::uint8_t rule = BUILD_RULE;
};

void write_database(const std::string& path, const std::vector<StoredResult>& results) {
  PositionDatabase database;
  database.path = path;
  for (const auto& r : results) {
    DatabaseRecord record = result_record(r.history, r.letter, r.value, r.depth);
    record.block[2] = r.rule;
    database_store(database, record);
  }
  ASSERT_TRUE(database_save(database));
}

TEST(DatabaseProtocol, QueryListsTheStoredResultOfEachCandidate) {
  TempFolder folder;
  // The path keeps its case: only this spelling of the name exists.
  const std::string path = (folder / "Mixed Case.Db").string();
  const std::uint8_t other_rule = BUILD_RULE == 4 ? 0 : 4;
  write_database(path, {
                           {{{7, 7}}, RESULT_OPEN, -40, 3},             // the empty board's centre
                           {{{3, 4}, {7, 7}}, RESULT_WIN, -31950, 12},  // after a query cell
                           {{{2, 4}, {7, 7}}, RESULT_LOSS, 31900, 0},   // depth 0: never listed
                           {{{2, 2}, {7, 7}}, RESULT_WIN, 5, 5, other_rule},
                       });
  const Lines listed_centre = {"MESSAGE DATABASE REFRESH", "MESSAGE DATABASE 7 7 255 -40 3", "MESSAGE DATABASE DONE"};
  const Lines listed_after = {"MESSAGE DATABASE REFRESH", "MESSAGE DATABASE 7 7 119 -31950 12",
                              "MESSAGE DATABASE DONE"};
  const Lines nothing = {"MESSAGE DATABASE REFRESH", "MESSAGE DATABASE DONE"};
  const Lines start = {"START 15", "INFO USEDATABASE 1", "YXQUERYDATABASEALL"};
  auto query = [&](Lines cells) {
    Lines input = start;
    input.insert(input.end(), cells.begin(), cells.end());
    input.push_back("DONE");
    return input;
  };
  auto with_ok = [](Lines lines) {
    lines.insert(lines.begin(), "OK");
    return lines;
  };
  // Opened by the command line keyword.
  EXPECT_EQ(run_engine(query({}), {"DATABASE", path}), with_ok(listed_centre));
  EXPECT_EQ(run_engine(query({"3,4"}), {"DATABASE", path}), with_ok(listed_after));
  // Images of the stored position match too; the query's own order counts.
  EXPECT_EQ(run_engine(query({"11,10"}), {"DATABASE", path}), with_ok(listed_after));
  EXPECT_EQ(run_engine(query({"4,3"}), {"DATABASE", path}), with_ok(listed_after));
  EXPECT_EQ(run_engine(query({"2,4"}), {"DATABASE", path}), with_ok(nothing));
  EXPECT_EQ(run_engine(query({"2,2"}), {"DATABASE", path}), with_ok(nothing));
  // Opened by YXSETDATABASE, the path's case kept; also from COMMANDS.
  Lines by_command = {"YXSETDATABASE", path};
  Lines q = query({"3,4"});
  by_command.insert(by_command.end(), q.begin(), q.end());
  EXPECT_EQ(run_engine(by_command), with_ok(listed_after));
  EXPECT_EQ(run_engine(query({"3,4"}), {"COMMANDS", "YXSETDATABASE$" + path}), with_ok(listed_after));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"Mixed Case.Db"});
}

// A query cell off the board is refused like a stone off the board in a
// BOARD block, and the query lists nothing: packed without a check, 7,40
// and -25,8 would both read as 7,8, and the results stored for that other
// position would be listed. The rest of the block is still read as the
// query's.
TEST(DatabaseProtocol, QueryCellsOffTheBoardAreRefusedAndListNothing) {
  TempFolder folder;
  const std::string path = (folder / "aliases.db").string();
  // The empty board's one candidate is its centre, 7,7.
  write_database(path, {
                           {{{8, 8}, {7, 7}}, RESULT_WIN, -31950, 12},
                           {{{7, 8}, {7, 7}}, RESULT_LOSS, 31900, 7},
                           {{{6, 6}, {8, 8}, {7, 7}}, RESULT_OPEN, 25, 4},
                           {{{6, 6}, {7, 8}, {7, 7}}, RESULT_OPEN, -25, 4},
                       });
  struct Case {
    Lines cells;
    Lines expected;  // after START's OK
  };
  const std::vector<Case> cases = {
      // Cells on the board: the stored results are found.
      {{"8,8"}, {"MESSAGE DATABASE REFRESH", "MESSAGE DATABASE 7 7 119 -31950 12", "MESSAGE DATABASE DONE"}},
      {{"6,6", "7,8"}, {"MESSAGE DATABASE REFRESH", "MESSAGE DATABASE 7 7 255 -25 4", "MESSAGE DATABASE DONE"}},
      // Off the board on either side, or past the 32-cell packing.
      {{"7,40"}, {"ERROR query move [7,40]"}},
      {{"-25,8"}, {"ERROR query move [-25,8]"}},
      {{"15,0"}, {"ERROR query move [15,0]"}},
      {{"0,15"}, {"ERROR query move [0,15]"}},
      {{"-1,99999999999"}, {"ERROR query move [-1,99999999999]"}},
      {{"6,6", "7,40"}, {"ERROR query move [7,40]"}},
      {{"-25,8", "6,6"}, {"ERROR query move [-25,8]"}},
      {{"6,6", "15,8", "8,-1"}, {"ERROR query move [15,8]", "ERROR query move [8,-1]"}},
  };
  for (const auto& c : cases) {
    Lines input = {"START 15", "INFO USEDATABASE 1", "YXQUERYDATABASEALL"};
    input.insert(input.end(), c.cells.begin(), c.cells.end());
    input.push_back("DONE");
    Lines expected = c.expected;
    expected.insert(expected.begin(), "OK");
    EXPECT_EQ(run_engine(input, {"DATABASE", path}), expected) << c.cells.back();
  }
  // Refused also while the database is not in use, as a line of the wrong
  // form is.
  EXPECT_EQ(run_engine({"START 15", "YXQUERYDATABASEALL", "7,40", "DONE"}, {"DATABASE", path}),
            (Lines{"OK", "ERROR query move [7,40]"}));
}

// The verdict stored in a database file for a position.
DatabaseVerdict stored_verdict(const std::string& path, const std::vector<Cell>& history) {
  return database_lookup(loaded(path), key_of(history, 15, 15));
}

Cell cell_of(const std::string& move_line) {
  auto comma = move_line.find(',');
  return {std::stoi(move_line.substr(0, comma)), std::stoi(move_line.substr(comma + 1))};
}

TEST(DatabaseProtocol, ASearchStoresItsResultsAndAnotherEngineFindsThem) {
  TempFolder folder;
  const std::string path = (folder / "games.db").string();
  Cell played;
  {
    testing::ChildProcess engine(VARNIX_ENGINE_PATH, {"DATABASE", path});
    for (const char* line : {"INFO USEDATABASE 1", "INFO MAX_DEPTH 2", "INFO TIMEOUT_TURN 300", "START 15", "TURN 7,7"})
      engine.write_line(line);
    played = cell_of(read_move(engine));
    engine.write_line("END");
    EXPECT_EQ(engine.wait_exit(), 0);
  }
  // Saved at the end of the session: the position after the engine's move.
  const DatabaseVerdict verdict = stored_verdict(path, {{7, 7}, played});
  ASSERT_NE(verdict.depth, 0);
  // A second engine on the same file lists it for that position.
  Lines output = run_engine({"INFO USEDATABASE 1", "START 15", "YXBOARD", "7,7,2", "DONE", "YXQUERYDATABASEALL",
                             "7,7", "DONE"},
                            {"DATABASE", path});
  const std::string line = "MESSAGE DATABASE " + std::to_string(played.first) + " " +
                           std::to_string(played.second) + " " + std::to_string(verdict.result) + " " +
                           std::to_string(verdict.value) + " " + std::to_string(verdict.depth);
  EXPECT_NE(std::find(output.begin(), output.end(), line), output.end()) << line;
}

// A database path that is a symbolic link: the saves go to the file it
// leads to, with the backup beside that file, and the link stays a link.
// Once with a target that holds records, once with one not made yet.
TEST(DatabaseProtocol, ASaveThroughALinkWritesTheLinksTarget) {
  for (const bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "target with records" : "target not made yet");
    TempFolder folder;
    fs::create_directory(folder / "store");
    const std::string target = (folder / "store" / "target.db").string();
    const std::string link = (folder / "link.db").string();
    if (target_exists) write_database(target, {{{{7, 7}, {8, 8}}, RESULT_OPEN, -40, 3}});
    const Bytes original = file_bytes(target);
    fs::create_symlink("store/target.db", link);

    testing::ChildProcess engine(VARNIX_ENGINE_PATH, {"DATABASE", link});
    for (const char* line : {"INFO USEDATABASE 1", "INFO MAX_DEPTH 2", "INFO TIMEOUT_TURN 300", "START 15", "TURN 7,7"})
      engine.write_line(line);
    const Cell played = cell_of(read_move(engine));
    engine.write_line("END");
    EXPECT_EQ(engine.wait_exit(), 0);

    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("store/target.db"));
    EXPECT_NE(stored_verdict(target, {{7, 7}, played}).depth, 0);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"link.db", "store"}));
    std::vector<std::string> beside_target;
    for (const auto& entry : fs::directory_iterator(folder / "store"))
      beside_target.push_back(entry.path().filename().string());
    std::sort(beside_target.begin(), beside_target.end());
    if (target_exists) {
      EXPECT_EQ(beside_target, (std::vector<std::string>{"target.db", "target.db.bak"}));
      EXPECT_EQ(file_bytes(target + ".bak"), original);
      EXPECT_NE(stored_verdict(target, {{7, 7}, {8, 8}}).depth, 0);  // the old records kept
    } else {
      EXPECT_EQ(beside_target, std::vector<std::string>{"target.db"});
    }
  }
}

TEST(DatabaseProtocol, TheRootFilterPlaysAStoredWin) {
  TempFolder folder;
  const std::string path = (folder / "book.db").string();
  // A far corner of the candidate area, which no search would choose: stored
  // under its mirror image as a proven win for the engine.
  write_database(path, {{{{7, 7}, {10, 10}}, RESULT_WIN, -31900, 9}});
  for (int use : {1, 0}) {
    testing::ChildProcess engine(VARNIX_ENGINE_PATH, {"DATABASE", path});
    for (std::string line : {"INFO USEDATABASE " + std::to_string(use), std::string("INFO MAX_DEPTH 2"), std::string("INFO TIMEOUT_TURN 200"),
                             std::string("START 15"), std::string("TURN 7,7")})
      engine.write_line(line);
    const std::string move = read_move(engine);
    if (use) {
      EXPECT_EQ(move, "4,4");
    } else {
      EXPECT_NE(move, "4,4");
    }
    engine.write_line("END");
    EXPECT_EQ(engine.wait_exit(), 0);
  }
}

// X (the engine) to move wins at once with 6,2; any other move loses to O's
// open four on row 11. With 6,2 blocked every move left loses, which says
// nothing of the position itself: the file gets the record of the move
// played, and none for the position. Without the block the position's own
// record is there.
TEST(DatabaseProtocol, ABlockedRootStoresNoResultForThePositionItself) {
  const std::vector<Cell> xs = {{2, 2}, {3, 2}, {4, 2}, {5, 2}, {12, 5}};
  const std::vector<Cell> os = {{1, 2}, {7, 11}, {8, 11}, {9, 11}, {10, 11}};
  std::vector<Cell> history;
  for (std::size_t i = 0; i < xs.size(); ++i) history.insert(history.end(), {xs[i], os[i]});
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "6,2 blocked" : "no block");
    TempFolder folder;
    const std::string path = (folder / "games.db").string();
    testing::ChildProcess engine(VARNIX_ENGINE_PATH, {"DATABASE", path});
    Lines input = {"INFO USEDATABASE 1", "INFO MAX_DEPTH 3", "INFO TIMEOUT_TURN 5000", "START 15"};
    if (blocked) input.insert(input.end(), {"YXBLOCK", "6,2", "DONE"});
    input.push_back("BOARD");
    for (std::size_t i = 0; i < history.size(); ++i)
      input.push_back(std::to_string(history[i].first) + "," + std::to_string(history[i].second) + "," +
                      (i % 2 == 0 ? "1" : "2"));
    input.push_back("DONE");
    for (const auto& line : input) engine.write_line(line);
    const std::string move = read_move(engine);
    engine.write_line("END");
    EXPECT_EQ(engine.wait_exit(), 0);

    std::vector<Cell> after_move = history;
    after_move.push_back(cell_of(move));
    const DatabaseVerdict own = stored_verdict(path, history);
    const DatabaseVerdict of_move = stored_verdict(path, after_move);
    if (blocked) {
      EXPECT_NE(move, "6,2");
      EXPECT_EQ(own, DatabaseVerdict{});
      EXPECT_EQ(of_move.result, RESULT_LOSS);  // for X: O makes five next
    } else {
      EXPECT_EQ(move, "6,2");
      EXPECT_EQ(own.result, RESULT_LOSS);  // for O, who moved last
      EXPECT_EQ(of_move.result, RESULT_WIN);
    }
    EXPECT_NE(of_move.depth, 0);
  }
}

TEST(DatabaseProtocol, SavePointsWriteOnlyAChangedDatabase) {
  TempFolder folder;
  const std::string path = (folder / "d.db").string();
  write_database(path, {{{{7, 7}}, RESULT_OPEN, -40, 3}});
  const Bytes original = file_bytes(path);
  testing::ChildProcess engine(VARNIX_ENGINE_PATH, {"DATABASE", path});
  // Unchanged since it was loaded: INFO USEDATABASE 0 writes nothing.
  engine.write_line("INFO USEDATABASE 0");
  settle(engine);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"d.db"});
  // A search stores results; INFO USEDATABASE 1 saves nothing, 0 saves.
  for (const char* line : {"INFO USEDATABASE 1", "INFO MAX_DEPTH 2", "INFO TIMEOUT_TURN 200", "START 15", "TURN 7,7"})
    engine.write_line(line);
  const Cell played = cell_of(read_move(engine));
  engine.write_line("INFO USEDATABASE 1");
  settle(engine);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"d.db"});
  engine.write_line("INFO USEDATABASE 0");
  settle(engine);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"d.db", "d.db.bak"}));
  EXPECT_EQ(file_bytes(path + ".bak"), original);
  EXPECT_NE(stored_verdict(path, {{7, 7}, played}).depth, 0);
  // Saved: the end of the session writes nothing more.
  const Bytes saved = file_bytes(path);
  engine.write_line("END");
  EXPECT_EQ(engine.wait_exit(), 0);
  EXPECT_EQ(file_bytes(path), saved);
  EXPECT_EQ(file_bytes(path + ".bak"), original);
}

TEST(DatabaseProtocol, SettingTheSamePathSavesAndReadsTheFileBack) {
  TempFolder folder;
  const std::string path = (folder / "Same.db").string();
  testing::ChildProcess engine(VARNIX_ENGINE_PATH);
  for (std::string line : {std::string("YXSETDATABASE"), path, std::string("INFO USEDATABASE 1"),
                           std::string("INFO MAX_DEPTH 2"), std::string("INFO TIMEOUT_TURN 200"), std::string("START 15"), std::string("TURN 7,7")})
    engine.write_line(line);
  const Cell played = cell_of(read_move(engine));
  EXPECT_TRUE(folder.names().empty());  // nothing saved yet
  engine.write_line("YXSETDATABASE");
  engine.write_line(path);
  // What the query lists now comes from the file just written.
  for (const char* line : {"YXBOARD", "7,7,2", "DONE", "YXQUERYDATABASEALL", "7,7", "DONE"}) engine.write_line(line);
  Lines lines = settle(engine);
  const DatabaseVerdict verdict = stored_verdict(path, {{7, 7}, played});
  ASSERT_NE(verdict.depth, 0);
  const std::string line = "MESSAGE DATABASE " + std::to_string(played.first) + " " +
                           std::to_string(played.second) + " " + std::to_string(verdict.result) + " " +
                           std::to_string(verdict.value) + " " + std::to_string(verdict.depth);
  EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  engine.write_line("END");
  EXPECT_EQ(engine.wait_exit(), 0);
}

TEST(DatabaseProtocol, AnEngineKilledWhileSavingLeavesAWholeDatabase) {
  TempFolder folder;
  const std::string path = (folder / "big.db").string();
  // Big enough that a save takes a while.
  PositionDatabase database;
  database.path = path;
  std::mt19937 random(4);
  for (int i = 0; i < 15000; ++i) {
    auto cells = random_history(random, 15, 15, 2 + static_cast<int>(random() % 60));
    database_store(database, result_record(cells, RESULT_OPEN, static_cast<std::int16_t>(i % 900), 2));
  }
  ASSERT_TRUE(database_save(database));
  const std::size_t saved_records = database.records.size();
  for (int round = 0; round < 6; ++round) {
    {
      testing::ChildProcess engine(VARNIX_ENGINE_PATH, {"DATABASE", path});
      for (const char* line : {"INFO USEDATABASE 1", "INFO MAX_DEPTH 2", "INFO TIMEOUT_TURN 100", "START 15", "TURN 7,7"})
        engine.write_line(line);
      read_move(engine);
      engine.write_line("INFO USEDATABASE 0");
      // The kill lands somewhere in or around the save; the destructor kills.
      ::usleep(static_cast<useconds_t>(round * 2000));
    }
    bool whole = false;
    for (const std::string& name : {path, path + ".bak"}) {
      if (!fs::exists(name)) continue;
      const Bytes bytes = file_bytes(name);
      PositionDatabase copy = loaded(name);
      whole |= bytes.size() >= 4 && file_of(copy.record_count, copy.records) == bytes &&
               copy.records.size() >= saved_records;
    }
    EXPECT_TRUE(whole) << round;
    // The next engine starts from whatever the path holds now.
    if (!fs::exists(path)) fs::rename(path + ".bak", path);
  }
}

// Two engines on one file, as a GUI running one against the other gives
// both its database: each records its own search, and whichever ends first,
// the file keeps both.
TEST(DatabaseProtocol, TwoEnginesOnOneFileKeepEachOthersRecords) {
  for (const bool first_ends_first : {true, false}) {
    SCOPED_TRACE(first_ends_first ? "first engine ends first" : "second engine ends first");
    TempFolder folder;
    const std::string path = (folder / "match.db").string();
    std::vector<std::unique_ptr<testing::ChildProcess>> engines;
    std::vector<std::vector<Cell>> stored;
    for (const std::string opening : {"7,7", "3,3"}) {
      engines.push_back(std::make_unique<testing::ChildProcess>(VARNIX_ENGINE_PATH, Lines{"DATABASE", path}));
      for (const std::string line : {"INFO USEDATABASE 1", "INFO MAX_DEPTH 2", "INFO TIMEOUT_TURN 300", "START 15"})
        engines.back()->write_line(line);
      engines.back()->write_line("TURN " + opening);
      stored.push_back({cell_of(opening), cell_of(read_move(*engines.back()))});
    }
    if (!first_ends_first) std::swap(engines[0], engines[1]);
    for (auto& engine : engines) {
      engine->write_line("END");
      EXPECT_EQ(engine->wait_exit(), 0);
    }
    EXPECT_NE(stored_verdict(path, stored[0]).depth, 0);
    EXPECT_NE(stored_verdict(path, stored[1]).depth, 0);
  }
}

// A save point that cannot write answers why, before END's own reply (the
// wrapper passes nothing on after it); the session otherwise goes on as
// before, and the next save point tries again.
TEST(DatabaseProtocol, AFailedSaveAnswersWhyBeforeTheEndReply) {
  TempFolder folder;
  fs::create_directory(folder / "folder.db");
  const std::string read_only = (folder / "read-only.db").string();
  write_database(read_only, {{{{7, 7}, {8, 8}}, RESULT_OPEN, -40, 3}});
  fs::permissions(read_only, fs::perms(0444));
  const Bytes read_only_bytes = file_bytes(read_only);
  const std::string missing = (folder / "missing" / "d.db").string();
  const std::string folder_path = (folder / "folder.db").string();
  // Another engine keeps its lock for longer than a save waits.
  const std::string locked = (folder / "locked.db").string();
  write_database(locked, {{{{7, 7}, {8, 8}}, RESULT_OPEN, -40, 3}});
  const Bytes locked_bytes = file_bytes(locked);
  testing::LockHolder holder(locked);
  ASSERT_TRUE(holder.holding());
  auto refused = [](const std::string& path, const std::string& reason) {
    return "MESSAGE DATABASE not saved: " + path + ": " + reason;
  };
  struct Case {
    std::string path;
    Lines after_move;  // sent before END
    Lines expected;    // every line after the move
  };
  const std::vector<Case> cases = {
      {locked, {}, {refused(locked, "locked by another process"), "MESSAGE END"}},
      {missing, {}, {refused(missing, "No such file or directory"), "MESSAGE END"}},
      {folder_path, {}, {refused(folder_path, "Is a directory"), "MESSAGE END"}},
      {read_only, {}, {refused(read_only, "the file is read-only"), "MESSAGE END"}},
      {read_only,
       {"INFO USEDATABASE 0"},
       {refused(read_only, "the file is read-only"), refused(read_only, "the file is read-only"), "MESSAGE END"}},
      // The switch keeps the records it could not write, and END tries them again.
      {read_only,
       {"YXSETDATABASE", missing + "x"},
       {refused(read_only, "the file is read-only"), refused(read_only, "the file is read-only"), "MESSAGE END"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.after_move.empty() ? "" : " then " + c.after_move[0]));
    testing::ChildProcess engine(VARNIX_ENGINE_PATH, {"COMMANDS", "WRAPPER", "DATABASE", c.path});
    for (const char* line : {"INFO USEDATABASE 1", "INFO MAX_DEPTH 2", "INFO TIMEOUT_TURN 300", "START 15", "TURN 7,7"})
      engine.write_line(line);
    Lines before;
    read_move(engine, &before);
    for (const auto& line : c.after_move) engine.write_line(line);
    engine.write_line("END");
    Lines after;
    while (auto line = engine.read_line()) after.push_back(*line);
    EXPECT_EQ(engine.wait_exit(), 0);
    EXPECT_EQ(after, c.expected);
  }
  EXPECT_EQ(file_bytes(read_only), read_only_bytes);
  EXPECT_EQ(file_bytes(locked), locked_bytes);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"folder.db", "locked.db", "read-only.db"}));
}

// A switch of database whose save fails loses nothing: to the same file
// (under any name that leads to it) the unsaved records stay open rather
// than the file being read back, to another file they wait beside it, and
// the first save point that can write puts them in the file. In the names,
// FILE is the path the engine was given, TARGET the file it leads to
// (the same without a link), OTHER another database.
TEST(DatabaseProtocol, ASwitchWhoseSaveFailsKeepsTheRecordsForALaterSavePoint) {
  struct Case {
    const char* name;
    bool through_link;
    Lines switches;       // sent while the file is read-only
    int refusals;         // the "not saved" answers they get
    bool listed;          // the open database then holds the search's records
    Lines save_point;     // sent once the file is writable again, before END
  };
  const std::vector<Case> cases = {
      {"same path, END", false, {"YXSETDATABASE", "FILE"}, 1, true, {}},
      {"same path, INFO USEDATABASE 0", false, {"YXSETDATABASE", "FILE"}, 1, true, {"INFO USEDATABASE 0"}},
      {"another path, END", false, {"YXSETDATABASE", "OTHER"}, 1, false, {}},
      {"another path, INFO USEDATABASE 0", false, {"YXSETDATABASE", "OTHER"}, 1, false, {"INFO USEDATABASE 0"}},
      {"another path, a later switch", false, {"YXSETDATABASE", "OTHER"}, 1, false, {"YXSETDATABASE", "OTHER"}},
      {"another path and back", false, {"YXSETDATABASE", "OTHER", "YXSETDATABASE", "FILE"}, 2, true, {}},
      {"a link, then the link again", true, {"YXSETDATABASE", "FILE"}, 1, true, {}},
      {"a link, then its target by name", true, {"YXSETDATABASE", "TARGET"}, 1, true, {}},
      {"a link, another path and its target", true, {"YXSETDATABASE", "OTHER", "YXSETDATABASE", "TARGET"}, 2, true,
       {"INFO USEDATABASE 0"}},
  };
  const std::vector<Cell> kept = {{0, 0}, {14, 14}};  // the file's own record, far from any search
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string target = (folder / "games.db").string();
    const std::string file = c.through_link ? (folder / "link.db").string() : target;
    if (c.through_link) fs::create_symlink("games.db", file);
    const std::map<std::string, std::string> names = {
        {"FILE", file}, {"TARGET", target}, {"OTHER", (folder / "other.db").string()}};
    auto named = [&](Lines lines) {
      for (auto& line : lines) {
        if (auto found = names.find(line); found != names.end()) line = found->second;
      }
      return lines;
    };
    write_database(target, {{kept, RESULT_OPEN, -40, 3}});

    testing::ChildProcess engine(VARNIX_ENGINE_PATH, {"DATABASE", file});
    for (const char* line : {"INFO USEDATABASE 1", "INFO MAX_DEPTH 2", "INFO TIMEOUT_TURN 300", "START 15", "TURN 7,7"})
      engine.write_line(line);
    const Cell played = cell_of(read_move(engine));
    const std::string record_line = "MESSAGE DATABASE " + std::to_string(played.first) + " " +
                                    std::to_string(played.second) + " ";

    fs::permissions(target, fs::perms(0444));
    for (const auto& line : named(c.switches)) engine.write_line(line);
    for (int i = 0; i < c.refusals; ++i)
      EXPECT_EQ(engine.read_line(), "MESSAGE DATABASE not saved: " + target + ": the file is read-only") << i;
    for (const char* line : {"YXBOARD", "7,7,2", "DONE", "YXQUERYDATABASEALL", "7,7", "DONE"}) engine.write_line(line);
    Lines listing;
    while (auto line = engine.read_line()) {
      if (*line == "MESSAGE DATABASE DONE") break;
      listing.push_back(*line);
    }
    const bool listed = std::any_of(listing.begin(), listing.end(),
                                    [&](const std::string& line) { return line.rfind(record_line, 0) == 0; });
    EXPECT_EQ(listed, c.listed);

    fs::permissions(target, fs::perms(0644));
    for (const auto& line : named(c.save_point)) engine.write_line(line);
    EXPECT_EQ(settle(engine), Lines{});  // no refusal
    if (!c.save_point.empty()) {
      EXPECT_NE(stored_verdict(target, {{7, 7}, played}).depth, 0) << "not written at the save point";
    }
    engine.write_line("END");
    EXPECT_EQ(engine.wait_exit(), 0);
    EXPECT_NE(stored_verdict(target, {{7, 7}, played}).depth, 0);
    EXPECT_NE(stored_verdict(target, kept).depth, 0);
    if (c.through_link) {
      EXPECT_TRUE(fs::is_symlink(file));
    }
  }
}

// A file that could not be read is never written, so a database that met
// one would keep its records for ever: once the path holds a file that can
// be read (here a FIFO is replaced by a database file), every save point
// reads it first and writes the records of both, saying nothing, as nothing
// failed: setting the same path again, setting another path (the old
// database set aside at the first switch is tried again), or END.
TEST(DatabaseProtocol, AFileThatCouldNotBeReadIsReadOnceItCanBe) {
  struct Case {
    const char* name;
    Lines first_switch;   // while the FIFO is there
    Lines save_point;     // once the file is there
  };
  const std::vector<Case> cases = {
      {"same path", {"YXSETDATABASE", "FILE"}, {"YXSETDATABASE", "FILE"}},
      {"another path", {"YXSETDATABASE", "OTHER"}, {"YXSETDATABASE", "OTHER"}},
      {"END", {}, {}},
  };
  const std::vector<Cell> kept = {{0, 0}, {14, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = (folder / "games.db").string();
    const std::map<std::string, std::string> names = {{"FILE", path}, {"OTHER", (folder / "other.db").string()}};
    auto named = [&](Lines lines) {
      for (auto& line : lines) {
        if (auto found = names.find(line); found != names.end()) line = found->second;
      }
      return lines;
    };
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    testing::ChildProcess engine(VARNIX_ENGINE_PATH, {"DATABASE", path});
    for (const char* line : {"INFO USEDATABASE 1", "INFO MAX_DEPTH 2", "INFO TIMEOUT_TURN 300", "START 15", "TURN 7,7"})
      engine.write_line(line);
    const Cell played = cell_of(read_move(engine));
    const std::string refusal = "MESSAGE DATABASE not saved: " + path + ": ";
    for (const auto& line : named(c.first_switch)) engine.write_line(line);
    const Lines first_answers = settle(engine);
    ASSERT_EQ(first_answers.size(), c.first_switch.empty() ? 0u : 1u);
    for (const auto& line : first_answers) EXPECT_EQ(line.rfind(refusal, 0), 0u) << line;

    fs::remove(path);
    write_database(path, {{kept, RESULT_OPEN, -40, 3}});
    for (const auto& line : named(c.save_point)) engine.write_line(line);
    EXPECT_EQ(settle(engine), Lines{});
    if (!c.save_point.empty()) {
      EXPECT_NE(stored_verdict(path, {{7, 7}, played}).depth, 0) << "not written at the save point";
    }
    engine.write_line("END");
    Lines last;
    while (auto line = engine.read_line()) last.push_back(*line);
    EXPECT_EQ(last, Lines{});
    EXPECT_EQ(engine.wait_exit(), 0);
    EXPECT_NE(stored_verdict(path, {{7, 7}, played}).depth, 0);
    EXPECT_NE(stored_verdict(path, kept).depth, 0);
  }
}

}  // namespace
}  // namespace varnix
