// The INFO command: the manager's settings for the coming searches (time,
// depth and node limits, memory, detail output, database use).
//
// A key is found by a plain prefix test in the key table's order, with no
// blank needed after it: "MAX_DEPTH12" is MAX_DEPTH with the value 12, and
// "TIME_LEFTOVER 5" is TIME_LEFT with the value "OVER 5", which holds no
// number and so changes nothing. Only the first number of the value counts.
//
// No INFO value can end the engine: the hash table is resized through the
// resize that falls back to smaller tables, and time values are stored
// clamped to 0..2^31-1, so no later sum or difference of them can overflow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnix {

struct GameSession;

enum class InfoKey : std::uint8_t {
  NONE,  // no key of the table begins the argument
  TIMEOUT_MATCH,
  TIMEOUT_TURN,
  TIME_LEFT,
  TIME_INCREMENT,
  GAME_TYPE,
  RULE,
  FOLDER,
  MAX_MEMORY,
  PARAMS,
  MATCH_MODE,
  GUI_MODE,
  MAX_DEPTH,
  MAX_NODE,
  HASH_SIZE,
  CAUTION_FACTOR,
  THREAD_NUM,
  SHOW_DETAIL,
  USEDATABASE,
};

struct InfoKeyValue {
  InfoKey key;
  std::string value;  // the rest of the argument after the key, trimmed
};

// INFO HASH_SIZE takes KiB and keeps them in this range.
inline constexpr std::uint32_t INFO_HASH_SIZE_MIN_KIB = 256;
inline constexpr std::uint32_t INFO_HASH_SIZE_MAX_KIB = 67108864;  // 2^26, as YXSHOWINFO announces

InfoKeyValue parse_info_key(std::string_view argument);

// A time value in milliseconds as it is stored: 0..2,147,483,647.
std::int32_t info_time_value(std::int64_t value);
// The byte count INFO HASH_SIZE resizes for (and answers with).
std::uint64_t info_hash_size_bytes(std::int64_t value);
// The caution factor INFO CAUTION_FACTOR hands to the search tables: the
// value read unsigned when it is at most CAUTION_FACTOR_MAX, else the default.
int info_caution_factor(std::int64_t value);

// The INFO handler; `argument` is the text after the keyword INFO. Runs on
// the main thread while no search runs (the command loop refuses INFO during
// a search).
void handle_info(GameSession& session, std::string_view argument);

}  // namespace varnix
