// The time a position database save takes with a large file (about 90 MB
// by default): the usual save, where only this engine wrote the file since
// it was loaded, and the save after another engine has written the file
// meanwhile (its records are read and merged first). Each save follows one
// stored record, as at the end of a game.
//
//   engine_database_save_r [folder] [records] [rounds]
//     (default: the system's temporary folder, 180000 records, 5 rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/board/move_code.h"
#include "engine/frontend/database.h"

namespace varnix {
namespace {

constexpr int BOARD = 20;
// About 500 bytes per record: 90 MB in 180,000 records.
constexpr int STONES = 245;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

DatabaseRecord random_record(std::mt19937& random, int stones) {
  std::vector<std::uint32_t> cells(BOARD * BOARD);
  for (int i = 0; i < BOARD * BOARD; ++i) cells[i] = make_move_code(i / BOARD, i % BOARD, COLOUR_X);
  std::shuffle(cells.begin(), cells.end(), random);
  DatabaseRecord record = make_database_key(cells.data(), cells.data() + stones, BOARD, BOARD);
  record_set_depth(record_set_value(record, static_cast<std::int16_t>(random() % 2000) - 1000), 1 + random() % 20);
  return record_set_result(record, RESULT_OPEN);
}

PositionDatabase loaded(const std::string& path) {
  PositionDatabase database;
  database.path = path;
  database_load(database);
  return database;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int run(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  const int count = argc > 2 ? std::atoi(argv[2]) : 180000;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const std::string path = (folder / "varnix-bench-save.db").string();
  std::mt19937 random(17);

  {
    PositionDatabase database;
    database.path = path;
    for (int i = 0; i < count; ++i) database.records.push_back(random_record(random, STONES));
    std::sort(database.records.begin(), database.records.end(), record_less);
    database.records.erase(std::unique(database.records.begin(), database.records.end(),
                                       [](const auto& a, const auto& b) { return !record_less(a, b) && !record_less(b, a); }),
                           database.records.end());
    database.record_count = static_cast<std::uint32_t>(database.records.size());
    database.dirty = 1;
    if (!database_save(database)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  std::printf("file: %s, %.1f MB\n", path.c_str(), std::filesystem::file_size(path) / 1e6);

  std::vector<double> load_times, own_times, merged_times;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    PositionDatabase mine = loaded(path);
    load_times.push_back(seconds_since(start));

    // Nobody else wrote the file.
    database_store(mine, random_record(random, 10));
    start = std::chrono::steady_clock::now();
    const bool own_ok = database_save(mine);
    own_times.push_back(seconds_since(start));

    // Another engine saves between this one's load and save.
    PositionDatabase other = loaded(path);
    database_store(other, random_record(random, 10));
    database_save(other);
    database_store(mine, random_record(random, 10));
    start = std::chrono::steady_clock::now();
    const bool merged_ok = database_save(mine);
    merged_times.push_back(seconds_since(start));
    if (!own_ok || !merged_ok) std::fprintf(stderr, "a save failed in round %d\n", round);
  }
  std::printf("load %.3f s, save %.3f s, save after another engine's save %.3f s (medians of %d; best %.3f / %.3f)\n",
              median(load_times), median(own_times), median(merged_times), rounds,
              *std::min_element(own_times.begin(), own_times.end()),
              *std::min_element(merged_times.begin(), merged_times.end()));
  std::filesystem::remove(path);
  std::filesystem::remove(path + ".bak");
  return 0;
}

}  // namespace
}  // namespace varnix

int main(int argc, char** argv) { return varnix::run(argc, argv); }
