// The alternative-block table over a real LMDB environment: records and
// blobs read back byte for byte, refusals that leave the stored block as it
// was, walks stopped by their callback, hand-made short values, the
// version a cache of the store is keyed by; and the data file's size seen
// from outside.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db_lmdb_fixtures.h"
#include "hex.h"
#include "log_capture.h"

namespace db_lmdb_alt_blocks_test
{
  using namespace quillstone;
  using db_lmdb_test::access;

  // Byte 31 of the hash is the most significant for the table's order.
  crypto::hash alt_hash(unsigned char last, unsigned char first = 0)
  {
    crypto::hash h;
    std::memset(&h, 0x11, sizeof(h));
    reinterpret_cast<unsigned char*>(&h)[0] = first;
    reinterpret_cast<unsigned char*>(&h)[31] = last;
    return h;
  }

  alt_block_data_t record(std::uint64_t n)
  {
    return alt_block_data_t{n, n * 1000 + 1, ~n, n << 32, 0xffffffffffffffffull - n};
  }

  bool same(const alt_block_data_t& a, const alt_block_data_t& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

  std::string message_of(const std::function<void()>& f)
  {
    try
    {
      f();
    }
    catch (const DB_ERROR& e)
    {
      return e.what();
    }
    return "(nothing thrown)";
  }

  struct alt_db
  {
    alt_db() { db.open(dir.path(), DBF_FASTEST); }
    void write(const std::function<void()>& f)
    {
      db.block_wtxn_start();
      try
      {
        f();
      }
      catch (...)
      {
        db.block_wtxn_abort();
        throw;
      }
      db.block_wtxn_stop();
    }
    kavrel_test::lmdb_dir dir;
    BlockchainLMDB db;
  };

  struct walked
  {
    crypto::hash hash;
    alt_block_data_t data;
    std::string blob;
    bool blob_pointer;
  };

  TEST(db_lmdb_alt_blocks, add_get_count_remove_and_walk)
  {
    alt_db s;
    BlockchainLMDB& db = s.db;
    // Stored out of order: the walk must follow byte 31 of the hash.
    const struct
    {
      crypto::hash hash;
      alt_block_data_t data;
      std::string blob;
    } blocks[] = {
        {alt_hash(0x30, 0xff), record(3), std::string("\x0e\x0e\x00\x01 third", 11)},
        {alt_hash(0x10, 0x00), record(1), ""},
        {alt_hash(0x20, 0x80), record(2), std::string(5000, 'b')},
    };
    EXPECT_EQ(0u, db.get_alt_block_count());
    s.write([&] {
      for (const auto& b : blocks)
        db.add_alt_block(b.hash, b.data, blobdata_ref(b.blob));
      // The writer's own transaction sees its uncommitted records.
      EXPECT_EQ(3u, db.get_alt_block_count());
    });
    EXPECT_EQ(3u, db.get_alt_block_count());

    for (const auto& b : blocks)
    {
      SCOPED_TRACE(b.data.height);
      alt_block_data_t d{};
      blobdata blob = "stale";
      ASSERT_TRUE(db.get_alt_block(b.hash, &d, &blob));
      EXPECT_TRUE(same(b.data, d));
      EXPECT_EQ(b.blob, blob);
      alt_block_data_t only{};
      ASSERT_TRUE(db.get_alt_block(b.hash, &only, nullptr));
      EXPECT_TRUE(same(b.data, only));
      blobdata only_blob;
      ASSERT_TRUE(db.get_alt_block(b.hash, nullptr, &only_blob));
      EXPECT_EQ(b.blob, only_blob);
      EXPECT_TRUE(db.get_alt_block(b.hash, nullptr, nullptr));
    }

    // An absent hash: false, outputs untouched.
    alt_block_data_t untouched = record(77);
    blobdata untouched_blob = "keep";
    EXPECT_FALSE(db.get_alt_block(alt_hash(0x99), &untouched, &untouched_blob));
    EXPECT_TRUE(same(record(77), untouched));
    EXPECT_EQ("keep", untouched_blob);
    EXPECT_FALSE(db.get_alt_block(alt_hash(0x99), nullptr, nullptr));

    // A second add of a stored hash is refused and changes nothing.
    EXPECT_EQ("Attempting to add alternate block that's already in the db", message_of([&] {
                s.write([&] { db.add_alt_block(blocks[0].hash, record(9), blobdata_ref(std::string("other"))); });
              }));
    {
      alt_block_data_t d{};
      blobdata blob;
      ASSERT_TRUE(db.get_alt_block(blocks[0].hash, &d, &blob));
      EXPECT_TRUE(same(blocks[0].data, d));
      EXPECT_EQ(blocks[0].blob, blob);
    }

    // Walks, with and without blobs, in the comparator's order.
    for (const bool with_blob : {true, false})
    {
      SCOPED_TRACE(with_blob);
      std::vector<walked> seen;
      EXPECT_TRUE(db.for_all_alt_blocks(
          [&](const crypto::hash& h, const alt_block_data_t& d, const blobdata_ref* blob) {
            seen.push_back({h, d, blob ? std::string(blob->data() ? blob->data() : "", blob->size()) : "", blob != nullptr});
            return true;
          },
          with_blob));
      ASSERT_EQ(3u, seen.size());
      const int order[] = {1, 2, 0};
      for (int i = 0; i < 3; ++i)
      {
        EXPECT_EQ(blocks[order[i]].hash, seen[i].hash);
        EXPECT_TRUE(same(blocks[order[i]].data, seen[i].data));
        EXPECT_TRUE(seen[i].blob_pointer);
        EXPECT_EQ(with_blob ? blocks[order[i]].blob : "", seen[i].blob);
      }
    }

    // A callback that stops at once, and one that throws.
    int calls = 0;
    EXPECT_FALSE(db.for_all_alt_blocks([&](const crypto::hash&, const alt_block_data_t&, const blobdata_ref*) {
      ++calls;
      return false;
    }));
    EXPECT_EQ(1, calls);
    struct stop_here : std::runtime_error
    {
      using std::runtime_error::runtime_error;
    };
    EXPECT_THROW(db.for_all_alt_blocks([](const crypto::hash&, const alt_block_data_t&, const blobdata_ref*) -> bool {
      throw stop_here("from the callback");
    }),
                 stop_here);

    // Removing: a stored hash goes, an absent one is named in the error.
    s.write([&] { db.remove_alt_block(blocks[2].hash); });
    EXPECT_EQ(2u, db.get_alt_block_count());
    EXPECT_FALSE(db.get_alt_block(blocks[2].hash, nullptr, nullptr));
    const std::string absent = message_of([&] { s.write([&] { db.remove_alt_block(alt_hash(0x99)); }); });
    EXPECT_EQ(0u, absent.rfind("Error locating alternate block " + quex::hex_of(alt_hash(0x99)) + " in the db: ", 0)) << absent;

    // Dropping empties the table and leaves it usable at once.
    db.drop_alt_blocks();
    EXPECT_EQ(0u, db.get_alt_block_count());
    EXPECT_TRUE(db.for_all_alt_blocks([](const crypto::hash&, const alt_block_data_t&, const blobdata_ref*) -> bool {
      ADD_FAILURE() << "a dropped table has no blocks";
      return true;
    }));
    s.write([&] { db.add_alt_block(blocks[0].hash, blocks[0].data, blobdata_ref(blocks[0].blob)); });
    EXPECT_EQ(1u, db.get_alt_block_count());

    // Inside a batch the drop joins it: undone with the batch.
    db.batch_start();
    db.drop_alt_blocks();
    EXPECT_EQ(0u, db.get_alt_block_count());
    db.batch_abort();
    EXPECT_EQ(1u, db.get_alt_block_count());

    db.close();
    for (const auto& f : std::vector<std::function<void()>>{
             [&] { db.get_alt_block_count(); }, [&] { db.drop_alt_blocks(); },
             [&] { db.get_alt_block(blocks[0].hash, nullptr, nullptr); },
             [&] { db.for_all_alt_blocks([](const crypto::hash&, const alt_block_data_t&, const blobdata_ref*) { return true; }); }})
      EXPECT_EQ("DB operation attempted on a not-open DB instance", message_of(f));
  }

  // Outside a batch the drop begins a write transaction of its own: from
  // inside a block write transaction of the same thread it would wait for
  // the writer lock that thread holds. It is refused at once, nothing
  // dropped, and the caller's transaction goes on and commits. Run in a
  // child with an alarm, so that a hang fails the case, not the program.
  TEST(db_lmdb_alt_blocks, a_drop_inside_a_block_write_transaction_is_refused_at_once)
  {
    kavrel_test::lmdb_dir dir;
    const int code = db_lmdb_test::run_in_child([&] {
      ::alarm(20);
      BlockchainLMDB db;
      db.open(dir.path(), DBF_FASTEST);
      int failures = 0;
      db.block_wtxn_start();
      db.add_alt_block(alt_hash(1), record(1), blobdata_ref(std::string("kept")));
      failures += message_of([&] { db.drop_alt_blocks(); }) != "dropping alternative blocks inside a write transaction";
      failures += db.get_alt_block_count() != 1;
      db.add_alt_block(alt_hash(2), record(2), blobdata_ref(std::string("also kept")));
      db.block_wtxn_stop();
      failures += db.get_alt_block_count() != 2;
      // Outside any write transaction the same call goes through.
      db.drop_alt_blocks();
      failures += db.get_alt_block_count() != 0;
      db.close();
      return failures;
    });
    EXPECT_EQ(0, code) << (code == 128 + SIGALRM ? "the drop hung" : "see the child's failures");
  }

  // Values shorter than the record are refused by the lookup and the walk,
  // never read past their end (ASan watches the copy).
  // The store's version, the key of a cache of what it holds: it moves with
  // a write to the store and again when that write's transaction ends,
  // kept or aborted; a write transaction that leaves the store alone leaves
  // it. While one thread's writes to the store are not committed another
  // thread is told no version: it reads the store as it was before them.
  TEST(db_lmdb_alt_blocks, the_version_moves_with_every_write_and_names_no_uncommitted_state_to_others)
  {
    alt_db s;
    BlockchainLMDB& db = s.db;
    const auto elsewhere = [&] { return std::async(std::launch::async, [&] { return db.alt_blocks_version(); }).get(); };
    const crypto::hash kept = alt_hash(0x40), other = alt_hash(0x41);
    const struct
    {
      const char* name;
      bool batch, abort;
      std::function<void()> write;  // empty: the store is left alone
      std::uint64_t count_after;
    } cases[] = {
        {"an add, committed", false, false, [&] { db.add_alt_block(kept, record(1), blobdata_ref("a")); }, 1},
        {"a transaction that writes no alternative block", false, false, nullptr, 1},
        {"an add and a removal in a batch, aborted", true, true,
         [&] {
           db.add_alt_block(other, record(2), blobdata_ref("b"));
           db.remove_alt_block(kept);
         },
         1},
        {"a removal, aborted", false, true, [&] { db.remove_alt_block(kept); }, 1},
        {"an add in a batch, committed", true, false, [&] { db.add_alt_block(other, record(2), blobdata_ref("b")); },
         2},
        {"a drop joining a batch, committed", true, false, [&] { db.drop_alt_blocks(); }, 0},
    };
    for (const auto& k : cases)
    {
      SCOPED_TRACE(k.name);
      const std::optional<std::uint64_t> before = db.alt_blocks_version();
      ASSERT_TRUE(before);
      if (k.batch)
        ASSERT_TRUE(db.batch_start(0, 0));
      else
        db.block_wtxn_start();
      if (k.write)
        k.write();
      const std::optional<std::uint64_t> inside = db.alt_blocks_version();
      const std::optional<std::uint64_t> outside = elsewhere();
      if (k.batch)
        k.abort ? db.batch_abort() : db.batch_stop();
      else
        k.abort ? db.block_wtxn_abort() : db.block_wtxn_stop();
      const std::optional<std::uint64_t> after = db.alt_blocks_version();
      ASSERT_TRUE(inside);
      ASSERT_TRUE(after);
      if (k.write)
      {
        EXPECT_NE(*inside, *before);
        EXPECT_FALSE(outside) << "another thread reads the store as it was";
        EXPECT_NE(*after, *inside);
        EXPECT_NE(*after, *before);
      }
      else
      {
        EXPECT_EQ(inside, before);
        EXPECT_EQ(outside, before);
        EXPECT_EQ(after, before);
      }
      EXPECT_EQ(elsewhere(), after);
      EXPECT_EQ(db.get_alt_block_count(), k.count_after);
    }

    // A drop in a transaction of its own.
    s.write([&] { db.add_alt_block(kept, record(1), blobdata_ref("a")); });
    const std::optional<std::uint64_t> before = db.alt_blocks_version();
    db.drop_alt_blocks();
    EXPECT_NE(db.alt_blocks_version(), before);
    EXPECT_EQ(elsewhere(), db.alt_blocks_version());
    EXPECT_EQ(db.get_alt_block_count(), 0u);
  }

  TEST(db_lmdb_alt_blocks, a_value_shorter_than_the_record_is_refused)
  {
    alt_db s;
    BlockchainLMDB& db = s.db;
    const crypto::hash h = alt_hash(0x42);
    for (const std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{39}})
    {
      SCOPED_TRACE(len);
      db.drop_alt_blocks();
      db.block_wtxn_start();
      std::vector<char> bytes(len, 'x');
      MDB_val k{sizeof(h), const_cast<crypto::hash*>(&h)}, v{len, bytes.data()};
      ASSERT_EQ(0, ::mdb_put(access::batch_txn(db), access::alt_blocks(db), &k, &v, 0));
      db.block_wtxn_stop();
      alt_block_data_t d{};
      EXPECT_EQ("Record size is less than expected", message_of([&] { db.get_alt_block(h, &d, nullptr); }));
      EXPECT_EQ("alt_blocks record is too small", message_of([&] {
                  db.for_all_alt_blocks([](const crypto::hash&, const alt_block_data_t&, const blobdata_ref*) { return true; });
                }));
    }
  }

  // The size of "data.mdb" as the file system reports it, also once the
  // database is closed; 0 where there is no such file.
  TEST(db_lmdb_size, the_data_file_size_is_the_file_systems)
  {
    alt_db s;
    BlockchainLMDB& db = s.db;
    const std::string file = s.dir.path() + "/data.mdb";
    struct stat st;
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), db.get_database_size());
    db.close();
    ASSERT_EQ(0, ::stat(file.c_str(), &st));
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), db.get_database_size());
    ASSERT_EQ(0, std::remove(file.c_str()));
    EXPECT_EQ(0u, db.get_database_size());
    EXPECT_EQ(0u, BlockchainLMDB().get_database_size());
  }

  // The backend adds its trace line and nothing else: a read-only database
  // is left alone, and whatever the base's batch raises reaches the caller
  // as the base raised it.
  TEST(db_lmdb_size, fixup_is_the_bases_with_a_trace_line)
  {
    kavrel_test::lmdb_dir dir;
    {
      BlockchainLMDB db;
      db.open(dir.path(), DBF_FASTEST);
      db.close();
    }
    {
      BlockchainLMDB db;
      db.open(dir.path(), DBF_RDONLY);
      kavrel_test::log_capture logs("*:TRACE");
      db.fixup();
      EXPECT_TRUE(logs.has("BlockchainLMDB::fixup"));
      EXPECT_TRUE(logs.has("Database is opened read only - skipping fixup check"));
    }
#ifdef KAVREL_DB_FAULTS
    BlockchainLMDB db;
    db.open(dir.path(), DBF_FASTEST);
    db_lmdb_test::fault_scope faults;
    const auto failure_of = [&](const std::function<void()>& f) -> std::string {
      lmdb_calls::fail_call(lmdb_calls::call::txn_begin, MDB_PANIC);
      try
      {
        f();
      }
      catch (const DB_EXCEPTION& e)
      {
        return std::string(typeid(e).name()) + ": " + e.what();
      }
      return "(nothing thrown)";
    };
    const std::string base = failure_of([&] { db.BlockchainDB::fixup(); });
    EXPECT_NE("(nothing thrown)", base);
    if (access::batch_active(db))
      db.batch_abort();
    EXPECT_EQ(base, failure_of([&] { db.fixup(); }));
#endif
  }
}
