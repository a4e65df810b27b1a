// Wall-clock and monotonic time in the forms the engine uses.
#pragma once

#include <cstdint>
#include <ctime>

namespace varnix::platform {

struct LocalTime {
  std::tm fields;          // broken-down local time
  std::uint32_t micros;    // microseconds within the second
};

LocalTime local_time_now();
std::int64_t calendar_seconds();
// Monotonic clock in whole milliseconds, for search timing.
std::int64_t monotonic_millis();

}  // namespace varnix::platform
