// Times init_pattern_tables, the pattern-table work of the engine's start-up
// (bench/startup_time.sh times the whole start-up of the engine program).
#include <chrono>
#include <cstdio>

#include "engine/board/build_params.h"
#include "engine/board/pattern_tables.h"

int main() {
  const auto begin = std::chrono::steady_clock::now();
  varnix::init_pattern_tables();
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - begin;
  std::printf("%s build: init_pattern_tables %.1f ms\n", varnix::ABOUT_VARIANT, elapsed.count());
  return 0;
}
