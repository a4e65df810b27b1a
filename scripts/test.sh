#!/usr/bin/env bash
# Sets up, builds and runs every test: first the Release build, then the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, then the tests
# of the threads (search worker and pool, search start, command loop, reply
# writers, line queue, log, the hash table's page helper and a search widening
# its probes as the helper takes the pages) under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

scripts/build.sh release
ctest --test-dir build --output-on-failure -j "$jobs"

if [ "${VARNIX_SKIP_SANITIZE:-0}" != 1 ]; then
  scripts/build.sh sanitize
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
fi

if [ "${VARNIX_SKIP_TSAN:-0}" != 1 ]; then
  scripts/build.sh tsan
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  for variant in r f; do
    build-tsan/tests/engine_tests_$variant \
      --gtest_filter='SearchWorker*:SearchPoolTest*:StartSearch*:PollTimeLimits*:CommandLoop*:ReplyWriters*:HashTablePopulation*:DeepeningWithPages*'
  done
  build-tsan/tests/common_tests --gtest_filter='LineQueue*:LogTest*:PagePopulation*'
fi
