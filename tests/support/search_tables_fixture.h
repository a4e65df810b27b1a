// A test fixture for tests that run whole searches: the hash table (16 MiB)
// and the search tables are made once per suite, and every test starts on one
// search thread with an empty hash table, so no test sees another's entries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/search/hash_table.h"
#include "engine/search/search.h"
#include "engine/search/search_threads.h"

namespace varnix::testing {

class SearchTablesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    resize_hash_table(std::uint64_t{16} << 20);
    init_search_tables(CAUTION_FACTOR_DEFAULT);
  }
  void SetUp() override {
    set_thread_count(1, 1);
    clear_hash_table();
    wait_for_hash_table_pages();  // every test searches the whole table
  }
};

}  // namespace varnix::testing
