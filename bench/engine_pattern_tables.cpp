// Times the start-up work of the pattern tables: init_pattern_tables as the
// engine's main function calls it, measured from process start (so program
// loading counts) and around the call itself.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "engine/board/build_params.h"
#include "engine/board/pattern_tables.h"

namespace {

double process_seconds_since_start() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // /proc/self/stat field 22 is the start time in clock ticks since boot.
  std::FILE* stat = std::fopen("/proc/self/stat", "r");
  unsigned long long start_ticks = 0;
  if (stat != nullptr) {
    char buffer[1024] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
    std::fclose(stat);
    buffer[n] = 0;
    const char* p = buffer;
    for (const char* q = buffer; *q; ++q)
      if (*q == ')') p = q;  // the command name may hold blanks
    int field = 2;
    for (; *p && field < 22; ++p)
      if (*p == ' ') ++field;
    std::sscanf(p, "%llu", &start_ticks);
  }
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return now.tv_sec + now.tv_nsec * 1e-9 - static_cast<double>(start_ticks) / ticks;
}

}  // namespace

int main() {
  using clock = std::chrono::steady_clock;
  const auto begin = clock::now();
  varnix::init_pattern_tables();
  const double init = std::chrono::duration<double>(clock::now() - begin).count();
  std::printf("%s build: init_pattern_tables %.1f ms, process start to ready %.0f ms (clock-tick resolution)\n",
              varnix::ABOUT_VARIANT, init * 1e3, process_seconds_since_start() * 1e3);
  return 0;
}
