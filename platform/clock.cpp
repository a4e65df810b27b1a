/*
 * Reads the wall clock once and splits it into broken-down local time plus microseconds, while
 * monotonic_millis uses the steady clock, which wall-clock changes cannot move.
 */
#include "platform/clock.h"

#include <chrono>

namespace varnix::platform {

LocalTime local_time_now() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto micros = duration_cast<microseconds>(now.time_since_epoch()).count();
  // Both fields come from one microsecond count, so they match the same instant: 2,500,000 gives 2
  // seconds and 500000 micros.
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  LocalTime result{};
  localtime_r(&seconds, &result.fields);
  result.micros = static_cast<std::uint32_t>(micros % 1000000);
  return result;
}

std::int64_t calendar_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::int64_t monotonic_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace varnix::platform
