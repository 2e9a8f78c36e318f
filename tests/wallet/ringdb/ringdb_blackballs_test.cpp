// The blackballs table of the ring database: each output stored once, marks
// removed and queried one transaction per call (a failing call undoes all it
// did), the queries' limits, clearing, the worker's codes, and the stored
// order of amounts and indices as mdb_dump shows it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "ringdb_fixtures.h"
#include "test_support.h"
#include "wallet/ringdb/ringdb.h"
#include "wallet/errors/wallet_errors.h"

using namespace ringdb_test;
using kavrel_test::log_capture;
using kavrel_test::temp_dir;
using kavrel_test::what_of;
using output = std::pair<std::uint64_t, std::uint64_t>;

namespace
{
  std::uint64_t native_u64(const std::string& bytes)
  {
    std::uint64_t v = 0;
    EXPECT_EQ(bytes.size(), sizeof(v));
    std::memcpy(&v, bytes.data(), sizeof(v));
    return v;
  }

  // The stored (amount, index) pairs in stored order.
  std::vector<output> stored(const std::string& dir)
  {
    std::vector<output> pairs;
    for (const auto& r : kavrel_test::lmdb_dump(dir, blackballs_table).records)
      pairs.emplace_back(native_u64(r.first), native_u64(r.second));
    return pairs;
  }
}

TEST(ringdb_blackballs, marks_are_stored_once_in_integer_order)
{
  temp_dir dir;
  tools::ringdb db(dir.path(), genesis);
  const std::uint64_t big = std::uint64_t(1) << 63;
  {
    log_capture logs("wallet.ringdb:DEBUG");
    ASSERT_TRUE(db.blackball(std::vector<output>{{0, 5}, {0, big}, {1099511627776, 3}, {0, 1}, {7, 300}, {0, 300}}));
    EXPECT_TRUE(logs.has("Marking output 1099511627776/3 as spent")) << logs.all_text();
  }
  ASSERT_TRUE(db.blackball(output{0, 5}));
  ASSERT_TRUE(db.blackball(std::vector<output>{{0, 5}, {7, 300}}));
  EXPECT_EQ(stored(dir.path()),
            (std::vector<output>{{0, 1}, {0, 5}, {0, 300}, {0, big}, {7, 300}, {1099511627776, 3}}));
  EXPECT_EQ(kavrel_test::lmdb_tables(dir.path())[blackballs_table], 6u);
}

TEST(ringdb_blackballs, queries_unmarking_and_clearing)
{
  temp_dir dir;
  tools::ringdb db(dir.path(), genesis);
  ASSERT_TRUE(db.blackball(std::vector<output>{{0, 1}, {0, 2}, {5, 1}}));

  struct
  {
    output o;
    bool marked;
  } cases[] = {{{0, 1}, true}, {{0, 2}, true}, {{0, 3}, false}, {{5, 1}, true}, {{5, 2}, false}, {{6, 1}, false}};
  for (const auto& c : cases)
    EXPECT_EQ(db.is_blackballed(c.o), c.marked) << c.o.first << "/" << c.o.second;

  {
    log_capture logs("wallet.ringdb:DEBUG");
    EXPECT_TRUE(db.unblackball({0, 2}));
    EXPECT_TRUE(logs.has("Marking output 0/2 as unspent")) << logs.all_text();
  }
  EXPECT_FALSE(db.is_blackballed({0, 2}));
  EXPECT_TRUE(db.is_blackballed({0, 1}));

  // An output that is not marked cannot be unmarked, and the call's other
  // removals are undone with it.
  {
    log_capture logs("wallet.ringdb:ERROR");
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>(
                [&] { db.blackball_worker({{0, 1}, {0, 2}}, tools::ringdb::BLACKBALL_REMOVE); }),
              "Failed to query blackballs table: MDB_NOTFOUND: No matching key/data pair found");
    EXPECT_TRUE(logs.has("dbr. THROW EXCEPTION: tools::error::wallet_internal_error")) << logs.all_text();
  }
  EXPECT_TRUE(db.is_blackballed({0, 1}));

  EXPECT_TRUE(db.clear_blackballs());
  for (const auto& c : cases)
    EXPECT_FALSE(db.is_blackballed(c.o));
  EXPECT_EQ(kavrel_test::lmdb_tables(dir.path())[blackballs_table], 0u);
  // The table stays open and usable.
  EXPECT_TRUE(db.blackball({9, 9}));
  EXPECT_TRUE(db.is_blackballed({9, 9}));
}

TEST(ringdb_blackballs, worker_codes_and_query_limits)
{
  temp_dir dir;
  tools::ringdb db(dir.path(), genesis);
  ASSERT_TRUE(db.blackball({0, 1}));

  EXPECT_TRUE(db.blackball_worker({}, tools::ringdb::BLACKBALL_QUERY));
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>(
              [&] { db.blackball_worker({{0, 1}, {0, 2}}, tools::ringdb::BLACKBALL_QUERY); }),
            "Blackball query only makes sense for a single output");
  for (int op : {4, -1})
  {
    log_capture logs("wallet.ringdb:ERROR");
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { db.blackball_worker({{0, 2}}, op); }),
              "Invalid blackball op");
    EXPECT_TRUE(logs.has("THROW EXCEPTION: tools::error::wallet_internal_error")) << logs.all_text();
    EXPECT_TRUE(db.blackball_worker({}, op));
  }
  EXPECT_EQ(stored(dir.path()), (std::vector<output>{{0, 1}}));

  // The query's limit is checked before the store is touched: a closed
  // store would fail otherwise.
  db.close();
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>(
              [&] { db.blackball_worker({{0, 1}, {0, 2}}, tools::ringdb::BLACKBALL_QUERY); }),
            "Blackball query only makes sense for a single output");
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { db.is_blackballed({0, 1}); }),
            "Failed to set env map size: Invalid argument");
}
