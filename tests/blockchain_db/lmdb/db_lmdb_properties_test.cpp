// The largest block size the chain reported, kept under "max_block_size" in
// "properties": absent reads as 2^64 - 1, raises only, needs the caller's
// write transaction, commits with it, and a damaged value is refused by
// both operations without a write. The stored bytes are read back with
// Python's lmdb module.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "db_lmdb_fixtures.h"
#include "test_support.h"

namespace db_lmdb_properties_test
{
  using namespace quillstone;
  using db_lmdb_test::access;

  // Reads the file from a separate Python process, so it sees only what was committed, not what
  // the database object holds in memory. The tests close the database first. The stored key
  // includes its terminating NUL, hence the `\0` in the lookup; a missing record gives "absent",
  // which differs from a stored zero.
  std::string stored_max_block_size_hex(const std::string& dir)
  {
    const auto r = kavrel_test::run_python(
        "import lmdb,sys\n"
        "env=lmdb.open(sys.argv[1],max_dbs=32,readonly=True,lock=False)\n"
        "db=env.open_db(b'properties',create=False)\n"
        "with env.begin() as t:\n"
        "  v=t.get(b'max_block_size\\0',db=db)\n"
        "  print(v.hex() if v is not None else 'absent')\n",
        {}, {dir});
    EXPECT_EQ(r.exit_code, 0);
    // Drops the newline that Python's print adds. If the script failed and printed nothing, this
    // returns an empty string, which matches no expected value.
    return r.out.substr(0, r.out.find('\n'));
  }

  TEST(max_block_size, raises_only_and_commits_with_the_callers_transaction)
  {
    kavrel_test::lmdb_dir dir;
    BlockchainLMDB db;
    db.open(dir.path(), 0);
    EXPECT_EQ(db.get_max_block_size(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_THROW(db.add_max_block_size(600), DB_ERROR) << "no write transaction of the caller";

    const struct
    {
      // 500 after 600 must leave 600, and the second 700 covers adding a value equal to the stored
      // one.
      std::uint64_t add, stored;
    } steps[] = {{600, 600}, {500, 600}, {700, 700}, {700, 700}};
    for (const auto& s : steps)
    {
      db.block_wtxn_start();
      db.add_max_block_size(s.add);
      db.block_wtxn_stop();
      EXPECT_EQ(db.get_max_block_size(), s.stored) << "after adding " << s.add;
    }
    db.block_wtxn_start();
    db.add_max_block_size(900);
    db.block_wtxn_abort();
    EXPECT_EQ(db.get_max_block_size(), 700u) << "an aborted raise is not kept";
    db.close();
    // 700 is 0x2bc, stored as eight little-endian bytes, so the aborted 900 did not reach the disk
    // either.
    EXPECT_EQ(stored_max_block_size_hex(dir.path()), "bc02000000000000");
  }

  // Absent reads as the largest 64-bit value, so a raise that compared against that reading would
  // store nothing. Zero is the smallest value that must still create the record.
  TEST(max_block_size, zero_on_an_empty_database_is_stored)
  {
    kavrel_test::lmdb_dir dir;
    BlockchainLMDB db;
    db.open(dir.path(), 0);
    db.block_wtxn_start();
    db.add_max_block_size(0);
    db.block_wtxn_stop();
    EXPECT_EQ(db.get_max_block_size(), 0u);
    db.close();
    EXPECT_EQ(stored_max_block_size_hex(dir.path()), "0000000000000000");
  }

  TEST(max_block_size, a_value_of_the_wrong_size_is_refused_without_a_write)
  {
    kavrel_test::lmdb_dir dir;
    {
      // This first open creates the "properties" table, which the script below opens with
      // create=False.
      BlockchainLMDB db;
      db.open(dir.path(), 0);
      db.close();
    }
    ASSERT_EQ(kavrel_test::run_python("import lmdb,sys\n"
                                      "env=lmdb.open(sys.argv[1],max_dbs=32)\n"
                                      "db=env.open_db(b'properties',create=False)\n"
                                      "with env.begin(write=True) as t:\n"
                                      "  t.put(b'max_block_size\\0',b'\\x01\\x02\\x03\\x04',db=db)\n",
                                      {}, {dir.path()})
                  .exit_code,
              0);
    BlockchainLMDB db;
    db.open(dir.path(), 0);
    const std::string damaged = "Failed to retrieve or create max block size: unexpected value size";
    EXPECT_EQ(kavrel_test::what_of([&] { db.get_max_block_size(); }), damaged);
    db.block_wtxn_start();
    EXPECT_EQ(kavrel_test::what_of([&] { db.add_max_block_size(5); }), damaged);
    // Committing instead of aborting lets a write made before the refusal reach the disk, where
    // the last check would see it.
    db.block_wtxn_stop();
    db.close();
    EXPECT_EQ(stored_max_block_size_hex(dir.path()), "01020304");
  }
}
