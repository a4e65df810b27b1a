/*
 * Tests the INFO command: parse_info_key splits an argument into a key and a trimmed value, the
 * info_* helpers turn raw integers into stored values, and handle_info applies one line to a
 * GameSession and to global engine state (hash table, search pool, reduction table). Several tests
 * feed cases in order to one session and the shared globals, so a case without a usable value is
 * checked against what the case before it left. Each test that changes a global puts the default
 * back before it ends. The last test drives the built engine over standard input and output.
 */
#include "engine/frontend/info_options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "engine/board/build_params.h"
#include "engine/frontend/session.h"
#include "engine/search/hash_table.h"
#include "engine/search/search.h"
#include "engine/search/search_threads.h"
#include "support/engine_process.h"

namespace varnix {
namespace {

// Keys match as plain prefixes at the very start, checked in the table's order, so a longer word
// still matches the shorter key: "TIME_LEFTOVER 5" is TIME_LEFT with the value "OVER 5", and
// "RULES 1" is RULE with "S 1".
TEST(ParseInfoKey, PlainPrefixInTableOrder) {
  struct Case {
    std::string argument;
    InfoKey key;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"TIMEOUT_MATCH 900000", InfoKey::TIMEOUT_MATCH, "900000"},
      {"TIMEOUT_TURN 5000", InfoKey::TIMEOUT_TURN, "5000"},
      {"TIME_LEFT 60000", InfoKey::TIME_LEFT, "60000"},
      {"TIME_INCREMENT 0", InfoKey::TIME_INCREMENT, "0"},
      {"GAME_TYPE 1", InfoKey::GAME_TYPE, "1"},
      {"RULE 4", InfoKey::RULE, "4"},
      {"FOLDER C:\\TMP", InfoKey::FOLDER, "C:\\TMP"},
      {"MAX_MEMORY 367001600", InfoKey::MAX_MEMORY, "367001600"},
      {"PARAMS 1,2,3", InfoKey::PARAMS, "1,2,3"},
      {"MATCH_MODE 1", InfoKey::MATCH_MODE, "1"},
      {"GUI_MODE 1", InfoKey::GUI_MODE, "1"},
      {"MAX_DEPTH 12", InfoKey::MAX_DEPTH, "12"},
      {"MAX_NODE 100000", InfoKey::MAX_NODE, "100000"},
      {"HASH_SIZE 1024", InfoKey::HASH_SIZE, "1024"},
      {"CAUTION_FACTOR 3", InfoKey::CAUTION_FACTOR, "3"},
      {"THREAD_NUM 8", InfoKey::THREAD_NUM, "8"},
      {"SHOW_DETAIL 1", InfoKey::SHOW_DETAIL, "1"},
      {"USEDATABASE 1", InfoKey::USEDATABASE, "1"},
      // No blank is needed after the key, and the value is trimmed.
      {"MAX_DEPTH12", InfoKey::MAX_DEPTH, "12"},
      {"TIME_LEFTOVER 5", InfoKey::TIME_LEFT, "OVER 5"},
      {"RULES 1", InfoKey::RULE, "S 1"},
      {"TIMEOUT_TURN  \t 5000 \r", InfoKey::TIMEOUT_TURN, "5000"},
      {"SHOW_DETAIL", InfoKey::SHOW_DETAIL, ""},
      // Nothing matches: an unknown key, a key cut short, one not at the start.
      {"TIMEOUT 5000", InfoKey::NONE, ""},
      {"MAX_DEPT 12", InfoKey::NONE, ""},
      {" MAX_DEPTH 12", InfoKey::NONE, ""},
      {"", InfoKey::NONE, ""},
  };
  // Each failure names its argument, since the same key appears in several cases.
  for (const auto& c : cases) {
    InfoKeyValue parsed = parse_info_key(c.argument);
    EXPECT_EQ(parsed.key, c.key) << c.argument;
    EXPECT_EQ(parsed.value, c.value) << c.argument;
  }
}

// Times are clamped to 0..INT32_MAX rather than truncated: 2147483648 stores 2147483647, and -1 or
// INT64_MIN stores 0.
TEST(InfoValues, TimeHashSizeAndCautionConversions) {
  const std::vector<std::pair<std::int64_t, std::int32_t>> times = {
      {0, 0},           {5000, 5000},           {2147483647, 2147483647}, {2147483648, 2147483647},
      {-1, 0},          {INT64_MIN, 0},         {INT64_MAX, 2147483647},  {4294967296 + 5, 2147483647},
  };
  for (const auto& [value, stored] : times) EXPECT_EQ(info_time_value(value), stored) << value;

  // KiB from the low 32 bits read unsigned, kept in 256..2^26.
  const std::vector<std::pair<std::int64_t, std::uint64_t>> hash_sizes = {
      {0, 262144},          {-1, 68719476736},    {255, 262144},         {256, 262144},
      {1024, 1048576},      {67108864, 68719476736}, {67108865, 68719476736},
      {4294967296 + 1024, 1048576},  // only the low 32 bits count
      {4294967296, 262144},
  };
  // For example, -1 reads as 4294967295 KiB, which is clamped to 67108864 KiB and gives
  // 68719476736 bytes; 4294967296 has low bits 0 and rises to the 256 KiB floor.
  for (const auto& [value, bytes] : hash_sizes) EXPECT_EQ(info_hash_size_bytes(value), bytes) << value;

  // Factors 0 to 4 are kept as given, and any other value becomes 2, including 2^32, whose low 32
  // bits would be 0.
  const std::vector<std::pair<std::int64_t, int>> cautions = {
      {0, 0}, {1, 1}, {4, 4}, {5, 2}, {-1, 2}, {INT64_MIN, 2}, {4294967296, 2},
  };
  for (const auto& [value, factor] : cautions) EXPECT_EQ(info_caution_factor(value), factor) << value;
}

// The INFO values of a session, compared whole so that a key that changes a
// field it should not is caught as well.
struct InfoFields {
  // Each field has the type of the matching GameSession field, so the comparison and the printed
  // failure show the stored value exactly.
  std::int32_t timeout_turn;
  std::uint32_t timeout_match;
  std::int32_t time_left;
  std::int32_t time_increment;
  std::int32_t max_depth;
  std::uint64_t max_node;
  std::int32_t gui_mode;
  std::uint8_t show_detail;
  std::uint8_t use_database;

  // std::tie builds a tuple of references, so operator== compares every field in declaration
  // order.
  auto tie() const {
    return std::tie(timeout_turn, timeout_match, time_left, time_increment, max_depth, max_node, gui_mode,
                    show_detail, use_database);
  }
  bool operator==(const InfoFields& other) const { return tie() == other.tie(); }
};

// googletest finds PrintTo by argument lookup to print a failing InfoFields; the uint8_t flags are
// cast to int so they print as numbers, not characters.
void PrintTo(const InfoFields& f, std::ostream* os) {
  *os << "{turn " << f.timeout_turn << ", match " << f.timeout_match << ", left " << f.time_left << ", inc "
      << f.time_increment << ", depth " << f.max_depth << ", nodes " << f.max_node << ", gui " << f.gui_mode
      << ", detail " << int(f.show_detail) << ", db " << int(f.use_database) << "}";
}

// gui_mode lives on the board, so session.board must be set before this is called.
InfoFields fields_of(const GameSession& session) {
  return {session.timeout_turn, session.timeout_match, session.time_left, session.time_increment,
          session.max_depth,    session.max_node,      session.board->gui_mode, session.show_detail,
          session.use_database};
}

// The inverse of fields_of; the board must already exist.
void set_fields(GameSession& session, const InfoFields& f) {
  session.timeout_turn = f.timeout_turn;
  session.timeout_match = f.timeout_match;
  session.time_left = f.time_left;
  session.time_increment = f.time_increment;
  session.max_depth = f.max_depth;
  session.max_node = f.max_node;
  session.board->gui_mode = f.gui_mode;
  session.show_detail = f.show_detail;
  session.use_database = f.use_database;
}

TEST(HandleInfo, EachKeyChangesOnlyItsField) {
  // Every field starts away from its default and from 0, so that a value
  // clamped to 0 and a line that changes nothing look different.
  const InfoFields start{111, 222, 333, 444, 5, 666, 1, 1, 1};
  struct Case {
    std::string argument;
    InfoFields expected;
  };
  // Copies start and applies one change, so each expected value differs from start in one field
  // only.
  auto with = [&](auto change) {
    InfoFields f = start;
    change(f);
    return f;
  };
  // Numbers come from the value text: trailing junk and a leading comma are ignored, but a leading
  // letter or no value leaves the field alone. Out-of-range input differs by key: times clamp to
  // 0..2147483647 (TIMEOUT_MATCH too, though unsigned), MAX_DEPTH keeps the low 32 bits
  // (4294967308 = 2^32 + 12 gives 12), and MAX_NODE -1 wraps to UINT64_MAX. Flags take only some
  // values: GUI_MODE -3, SHOW_DETAIL 7 and USEDATABASE 2 change nothing, while SHOW_DETAIL -1
  // clears the flag.
  const std::vector<Case> cases = {
      {"TIMEOUT_TURN 5000", with([](InfoFields& f) { f.timeout_turn = 5000; })},
      {"TIMEOUT_TURN 5000,7", with([](InfoFields& f) { f.timeout_turn = 5000; })},
      {"TIMEOUT_TURN ,5000", with([](InfoFields& f) { f.timeout_turn = 5000; })},
      {"TIMEOUT_TURN 5000X", with([](InfoFields& f) { f.timeout_turn = 5000; })},
      {"TIMEOUT_TURN X5000", start},
      {"TIMEOUT_TURN", start},
      {"TIMEOUT_TURN 2147483648", with([](InfoFields& f) { f.timeout_turn = 2147483647; })},
      {"TIMEOUT_TURN -1", with([](InfoFields& f) { f.timeout_turn = 0; })},
      {"TIMEOUT_MATCH 900000", with([](InfoFields& f) { f.timeout_match = 900000; })},
      {"TIMEOUT_MATCH 4294967296", with([](InfoFields& f) { f.timeout_match = 2147483647; })},
      {"TIMEOUT_MATCH 99999999999999999999999", with([](InfoFields& f) { f.timeout_match = 2147483647; })},
      {"TIME_LEFT 60000", with([](InfoFields& f) { f.time_left = 60000; })},
      {"TIME_LEFT -5", with([](InfoFields& f) { f.time_left = 0; })},
      {"TIME_LEFTOVER 5", start},
      {"TIME_INCREMENT 300", with([](InfoFields& f) { f.time_increment = 300; })},
      {"MAX_DEPTH12", with([](InfoFields& f) { f.max_depth = 12; })},
      {"MAX_DEPTH 4294967308", with([](InfoFields& f) { f.max_depth = 12; })},  // its low 32 bits
      {"MAX_DEPTH -3", with([](InfoFields& f) { f.max_depth = -3; })},
      {"MAX_NODE 1000000", with([](InfoFields& f) { f.max_node = 1000000; })},
      {"MAX_NODE 0", with([](InfoFields& f) { f.max_node = 0; })},
      {"MAX_NODE -1", with([](InfoFields& f) { f.max_node = UINT64_MAX; })},
      {"GUI_MODE 0", with([](InfoFields& f) { f.gui_mode = 0; })},
      {"GUI_MODE 4294967296", with([](InfoFields& f) { f.gui_mode = 0; })},  // low 32 bits are 0
      {"GUI_MODE -3", start},
      {"SHOW_DETAIL 0", with([](InfoFields& f) { f.show_detail = 0; })},
      {"SHOW_DETAIL -1", with([](InfoFields& f) { f.show_detail = 0; })},
      {"SHOW_DETAIL 7", start},
      {"USEDATABASE 0", with([](InfoFields& f) { f.use_database = 0; })},
      {"USEDATABASE 2", start},
      {"FOLDER 5", start},
      {"GAME_TYPE 0", start},
      {"RULE 0", start},
      {"PARAMS 0,0,0", start},
      {"MATCH_MODE 0", start},
      {"NOTHING 5", start},
      {"", start},
  };
  // A fresh session and board for each case, so one case cannot see another's change.
  for (const auto& c : cases) {
    GameSession session;
    session.board = make_board(20, 20);
    set_fields(session, start);
    handle_info(session, c.argument);
    EXPECT_EQ(fields_of(session), c.expected) << c.argument;
  }

  // Values that turn flags on from their defaults.
  GameSession session;
  session.board = make_board(20, 20);
  // All three lines go to one session, so none of them may reset the others.
  for (const char* argument : {"GUI_MODE 1", "SHOW_DETAIL 1", "USEDATABASE 1"}) handle_info(session, argument);
  EXPECT_EQ(session.board->gui_mode, 1);
  EXPECT_EQ(session.show_detail, 1);
  EXPECT_EQ(session.use_database, 1);
}

TEST(HandleInfo, MemoryKeysResizeTheHashTable) {
  // The cluster counts of the hash table's own sizing rule for these budgets.
  const std::uint32_t default_clusters = RENJU_BUILD ? 4194304 : 8388608;
  struct Case {
    std::string argument;
    std::uint32_t clusters;
    std::string reply;
  };
  // The cases run in order against the one global table. A line with no usable value (MAX_MEMORY
  // -5, MAX_MEMORY X, HASH_SIZE with no value) keeps the count the case before left. Only
  // HASH_SIZE with a value replies, echoing the clamped byte size. The pairs shown give 64 bytes
  // per cluster: 262144 / 4096 and 1048576 / 16384.
  const std::vector<Case> cases = {
      {"MAX_MEMORY 0", default_clusters, ""},
      {"HASH_SIZE 256", 4096, "MESSAGE INFO HASH_SIZE 262144\n"},
      {"MAX_MEMORY -5", 4096, ""},
      {"MAX_MEMORY X", 4096, ""},
      {"MAX_MEMORY 367001600", default_clusters, ""},
      {"HASH_SIZE 0", 4096, "MESSAGE INFO HASH_SIZE 262144\n"},
      {"HASH_SIZE 1024", 16384, "MESSAGE INFO HASH_SIZE 1048576\n"},
      {"HASH_SIZE", 16384, ""},
      {"MAX_MEMORY 1", 256, ""},
      // The whole engine within the budget: the table gives way to the fixed memory.
      {"MAX_MEMORY 33554432", RENJU_BUILD ? 256u : 262144u, ""},
      {"MAX_MEMORY 104857600", RENJU_BUILD ? 256u : 2097152u, ""},
      {"MAX_MEMORY 209715200", RENJU_BUILD ? 2097152u : 4194304u, ""},
      {"MAX_MEMORY 0", default_clusters, ""},
  };
  // One session for every case; the closing MAX_MEMORY 0 puts the table back to its default size
  // for later tests.
  GameSession session;
  session.board = make_board(20, 20);
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    handle_info(session, c.argument);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.reply) << c.argument;
    EXPECT_EQ(hash_table.cluster_count(), c.clusters) << c.argument;
  }
}

TEST(HandleInfo, ThreadNumMakesOneFreshWorkerWithTheCurrentLineCount) {
  set_thread_count(1, 3);
  GameSession session;
  session.board = make_board(20, 20);
  struct Case {
    std::string argument;
    bool rebuilt;
  };
  // Any numeric value, even 0 or -1, rebuilds the pool, and it always has one worker. Only a line
  // with no number leaves the old worker in place.
  const std::vector<Case> cases = {{"THREAD_NUM 8", true}, {"THREAD_NUM 0", true}, {"THREAD_NUM -1", true},
                                   {"THREAD_NUM X", false}, {"THREAD_NUM", false}};
  for (const auto& c : cases) {
    // A mark in the old worker's mood state: a new worker starts without it.
    lead_search_thread().best_seen_score = 500;
    handle_info(session, c.argument);
    EXPECT_EQ(search_pool.worker_count, 1u) << c.argument;
    // A rebuilt worker starts with ROOT_SCORE_NONE, so the 500 survives only when nothing was
    // rebuilt; the line count set above stays 3 either way.
    EXPECT_EQ(lead_search_thread().best_seen_score, c.rebuilt ? ROOT_SCORE_NONE : 500) << c.argument;
    EXPECT_EQ(multi_pv.load(), 3u) << c.argument;
  }
  // Restores the pool and a line count of 1 for later tests.
  clear_search_pool();
  multi_pv.store(1);
}

TEST(HandleInfo, CautionFactorRefillsTheReductions) {
  // The zero-window reduction at depth 63 and move 63 is
  // round(ln 63 * ln 63 * 75 / (298 - 62 c)) + 1 for the caution factor c.
  struct Case {
    std::string argument;
    std::int32_t reduction;
  };
  // Checked with the formula above, where ln 63 squared times 75 is about 1287.4. A factor of 0
  // gives 1287.4 / 298 = 4.3, so 5; a factor of 4 gives 1287.4 / 50 = 25.7, so 27; a factor of 3
  // gives 1287.4 / 112 = 11.5, so 12. Values 5, -1 and the huge number fall back to factor 2:
  // 1287.4 / 174 = 7.4, so 8. X and a missing value keep the previous factor.
  const std::vector<Case> cases = {
      {"CAUTION_FACTOR 0", 5},  {"CAUTION_FACTOR X", 5}, {"CAUTION_FACTOR 4", 27},
      {"CAUTION_FACTOR 5", 8},  {"CAUTION_FACTOR 0", 5}, {"CAUTION_FACTOR -1", 8},
      {"CAUTION_FACTOR 3", 12}, {"CAUTION_FACTOR", 12},  {"CAUTION_FACTOR 99999999999999999999", 8},
  };
  GameSession session;
  session.board = make_board(20, 20);
  for (const auto& c : cases) {
    handle_info(session, c.argument);
    EXPECT_EQ(REDUCTION_TABLE[0][0][63][63], c.reduction) << c.argument;
  }
  // Puts the default reductions back, since the table is global.
  init_search_tables(CAUTION_FACTOR_DEFAULT);
}

TEST(InfoProtocol, OnlyHashSizeAnswersAndNoValueEndsTheEngine) {
  testing::ChildProcess engine(VARNIX_ENGINE_PATH);
  // Keys are matched without regard to case, so the lowercase line answers too, with the largest
  // size. "HASH_SIZEX 5" parses as HASH_SIZE with the value "X 5", which has no number and gets no
  // answer.
  const std::vector<std::string> input = {
      "INFO HASH_SIZE 0",
      "info hash_size -1",
      "INFO HASH_SIZE 1024",
      "INFO HASH_SIZE",
      "INFO HASH_SIZEX 5",
      // No answer to any of these, and none of them ends the engine.
      "INFO MAX_MEMORY 9223372036854775807",
      "INFO MAX_MEMORY 0",
      "INFO MAX_MEMORY -5",
      "INFO MAX_MEMORY 1",
      "INFO TIMEOUT_TURN 2147483648",
      "INFO TIMEOUT_MATCH -1",
      "INFO TIME_LEFT 99999999999999999999",
      "INFO TIME_INCREMENT -7",
      "INFO MAX_DEPTH12",
      "INFO MAX_NODE -1",
      "INFO TIME_LEFTOVER 5",
      "INFO TIMEOUT_TURN ,5000",
      "INFO CAUTION_FACTOR 5",
      "INFO CAUTION_FACTOR -1",
      "INFO CAUTION_FACTOR 0",
      "INFO THREAD_NUM 8",
      "INFO GUI_MODE 1",
      "INFO SHOW_DETAIL 1",
      "INFO USEDATABASE 0",
      "INFO FOLDER C:\\TMP",
      "INFO RULE 4",
      "INFO GAME_TYPE 1",
      "INFO PARAMS 1,2,3",
      "INFO MATCH_MODE 1",
      "INFO NOTHING 1",
      "INFO",
      "YXSHOWINFO",
      "END",
  };
  // Every line is sent before anything is read, so the engine must survive all of them and still
  // reach END.
  for (const auto& line : input) engine.write_line(line);
  const std::vector<std::string> expected = {
      "MESSAGE INFO HASH_SIZE 262144",   "MESSAGE INFO HASH_SIZE 68719476736",
      "MESSAGE INFO HASH_SIZE 1048576",  "MESSAGE INFO MAX_THREAD_NUM 1",
      "MESSAGE INFO MAX_HASH_SIZE 26",
  };
  std::vector<std::string> output;
  // The huge budgets size the largest table the machine will commit, and its
  // pages are taken at once: on a loaded machine that takes seconds.
  while (auto line = engine.read_line(std::chrono::seconds(60))) output.push_back(*line);
  // Compared whole, so an extra reply or an early exit before YXSHOWINFO fails.
  EXPECT_EQ(output, expected);
  EXPECT_EQ(engine.wait_exit(), std::optional<int>(0));
}

}  // namespace
}  // namespace varnix
