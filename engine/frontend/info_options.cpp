/*
 * Turns INFO commands into session settings: the argument's key is matched by prefix, the rest is
 * read as comma-separated integers, and only the first one is used, after clamping or mapping it
 * to the setting's range.
 */
#include "engine/frontend/info_options.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/text.h"
#include "engine/frontend/command_line.h"
#include "engine/frontend/database.h"
#include "engine/frontend/session.h"
#include "engine/search/hash_table.h"
#include "engine/search/search.h"
#include "engine/search/search_threads.h"

namespace varnix {
namespace {

struct InfoKeyName {
  const char* text;
  InfoKey key;
};

// The first key the argument begins with wins. No key is a prefix of
// another, so at most one matches.
constexpr std::array<InfoKeyName, 18> INFO_KEYS{{
    {"TIMEOUT_MATCH", InfoKey::TIMEOUT_MATCH},
    {"TIMEOUT_TURN", InfoKey::TIMEOUT_TURN},
    {"TIME_LEFT", InfoKey::TIME_LEFT},
    {"TIME_INCREMENT", InfoKey::TIME_INCREMENT},
    {"GAME_TYPE", InfoKey::GAME_TYPE},
    {"RULE", InfoKey::RULE},
    {"FOLDER", InfoKey::FOLDER},
    {"MAX_MEMORY", InfoKey::MAX_MEMORY},
    {"PARAMS", InfoKey::PARAMS},
    {"MATCH_MODE", InfoKey::MATCH_MODE},
    {"GUI_MODE", InfoKey::GUI_MODE},
    {"MAX_DEPTH", InfoKey::MAX_DEPTH},
    {"MAX_NODE", InfoKey::MAX_NODE},
    {"HASH_SIZE", InfoKey::HASH_SIZE},
    {"CAUTION_FACTOR", InfoKey::CAUTION_FACTOR},
    {"THREAD_NUM", InfoKey::THREAD_NUM},
    {"SHOW_DETAIL", InfoKey::SHOW_DETAIL},
    {"USEDATABASE", InfoKey::USEDATABASE},
}};

// Keeps only the low 32 bits, so 2^32 + 5 becomes 5.
constexpr std::int32_t low_32_bits(std::int64_t value) { return static_cast<std::int32_t>(value); }

}  // namespace

InfoKeyValue parse_info_key(std::string_view argument) {
  for (const InfoKeyName& name : INFO_KEYS) {
    std::string_view text(name.text);
    // The value is the text after the key, trimmed: "TIMEOUT_TURN 5000" gives TIMEOUT_TURN and
    // "5000".
    if (argument.starts_with(text)) return {name.key, trim_whitespace(argument.substr(text.size()))};
  }
  return {InfoKey::NONE, std::string()};
}

std::int32_t info_time_value(std::int64_t value) {
  // Negative times become 0 and anything above INT32_MAX becomes INT32_MAX.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, INT32_MAX));
}

std::uint64_t info_hash_size_bytes(std::int64_t value) {
  // The cast comes before the clamp, so -1 wraps to 0xFFFFFFFF and takes the maximum, and a value
  // above 32 bits keeps only its low bits.
  const std::uint32_t kib = std::clamp(static_cast<std::uint32_t>(value), INFO_HASH_SIZE_MIN_KIB,
                                       INFO_HASH_SIZE_MAX_KIB);
  // The setting is in KiB, so 1024 gives 1048576 bytes.
  return std::uint64_t{kib} * 1024;
}

int info_caution_factor(std::int64_t value) {
  const auto factor = static_cast<std::uint64_t>(value);
  // A negative value wraps to a huge unsigned number, so it and anything above CAUTION_FACTOR_MAX
  // fall back to the default.
  return factor <= static_cast<std::uint64_t>(CAUTION_FACTOR_MAX) ? static_cast<int>(factor) : CAUTION_FACTOR_DEFAULT;
}

void handle_info(GameSession& session, std::string_view argument) {
  const InfoKeyValue info = parse_info_key(argument);
  // Unknown keys and FOLDER change nothing.
  if (info.key == InfoKey::NONE || info.key == InfoKey::FOLDER) return;
  const std::vector<std::int64_t> numbers = split_to_integers(info.value, ",");
  // A value with no integers in it is ignored, and the switch never sees it.
  if (numbers.empty()) return;
  const std::int64_t v = numbers.front();

  switch (info.key) {
    case InfoKey::TIMEOUT_MATCH:
      session.timeout_match = static_cast<std::uint32_t>(info_time_value(v));
      break;
    case InfoKey::TIMEOUT_TURN: session.timeout_turn = info_time_value(v); break;
    case InfoKey::TIME_LEFT:
      session.time_left = info_time_value(v);
      session.time_left_given = 1;
      break;
    case InfoKey::TIME_INCREMENT: session.time_increment = info_time_value(v); break;
    case InfoKey::MAX_MEMORY:
      // Zero restores the default size, and a negative value leaves the table as it is.
      if (v == 0) resize_hash_table(DEFAULT_HASH_BYTES);
      else if (v > 0) resize_hash_table_within(static_cast<std::uint64_t>(v));
      break;
    // Only the low 32 bits are tested, so 2^32 turns the mode off.
    case InfoKey::GUI_MODE: session.board->gui_mode = low_32_bits(v) != 0 ? 1 : 0; break;
    case InfoKey::MAX_DEPTH:
      session.max_depth = low_32_bits(v);
      session.max_depth_given = 1;
      break;
    case InfoKey::MAX_NODE: session.max_node = static_cast<std::uint64_t>(v); break;
    case InfoKey::HASH_SIZE: {
      const std::uint64_t bytes = info_hash_size_bytes(v);
      resize_hash_table(bytes);
      send_hash_size(bytes);
      break;
    }
    case InfoKey::CAUTION_FACTOR: init_search_tables(info_caution_factor(v)); break;
    // The number given is not read here: the pool is set to one thread and keeps the current
    // multi_pv.
    case InfoKey::THREAD_NUM: set_thread_count(1, multi_pv.load()); break;
    case InfoKey::SHOW_DETAIL: session.show_detail = v > 0 ? 1 : 0; break;
    case InfoKey::USEDATABASE:
      session.use_database = v > 0 ? 1 : 0;
      // Turning the database off is a save point, so the results stored so far reach the file.
      if (v <= 0) save_session_database(session);
      break;
    // These keys are accepted but have no effect here.
    case InfoKey::GAME_TYPE:
    case InfoKey::RULE:
    case InfoKey::FOLDER:
    case InfoKey::PARAMS:
    case InfoKey::MATCH_MODE:
    case InfoKey::NONE: break;
  }
}

}  // namespace varnix
