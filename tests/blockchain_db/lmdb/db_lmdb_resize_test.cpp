// The room of the chain database's writable map (the fastest mode): each
// growth holds the data file's disk blocks up to the new map before LMDB
// maps them, a growth the disk or the file system refuses leaves the map as
// it was with the folder named in the log, a map another process grew is
// held by the process that adopts it, and on a small file system that
// fills after the open the writes go on in the held map, then fail with a
// message, and lose nothing they committed.
#include "db_lmdb_fixtures.h"

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "blockchain_db/txpool_tx_meta.h"
#include "log_capture.h"
#include "small_file_system.h"

namespace
{
  using namespace quillstone;
  using namespace db_lmdb_test;
  using kavrel_test::lmdb_dir;

  constexpr std::uint64_t MiB = 1ull << 20;

  crypto::hash id_of(std::uint64_t n)
  {
    crypto::hash h{};
    std::memcpy(&h, &n, sizeof(n));
    return h;
  }

  // A database with the writable map over a first map of 8 MiB.
  struct held_db
  {
    first_map_scope small_map{8 * MiB};
    lmdb_dir tmp;
    const std::string dir = tmp.sub("lmdb"), data = dir + "/data.mdb";
    BlockchainLMDB db;
    held_db() { db.open(dir, DBF_FASTEST); }
  };

  // Mend: a growth checked the free space and held nothing. It holds the
  // grown map's blocks before the map takes them; a hold the disk refuses,
  // or one the file system cannot make, leaves the map as it was and says
  // so naming the folder; the next growth with room holds and grows.
  TEST(db_lmdb_resize, a_growth_whose_blocks_cannot_be_held_leaves_the_map_and_names_the_folder)
  {
    KAVREL_NEEDS_DB_FAULTS();
    KAVREL_NEEDS_WRITABLE_MAP_IN_TMPDIR();
#ifdef KAVREL_DB_FAULTS
    fault_scope faults;
    held_db h;
    BlockchainLMDB& db = h.db;
    ASSERT_EQ(8 * MiB, map_size(db));
    const struct
    {
      int status;
      const char* logged;
    } refusals[] = {
        {ENOSPC, "Insufficient free space to extend database !!: "},
        {EOPNOTSUPP, "The LMDB map was not grown: the disk blocks of "},
    };
    for (const auto& r : refusals)
    {
      SCOPED_TRACE(r.status);
      lmdb_calls::fail_call(lmdb_calls::call::hold_pages, r.status);
      kavrel_test::log_capture capture("blockchain.db.lmdb:ERROR");
      db.do_resize(8 * MiB);
      EXPECT_EQ(0u, lmdb_calls::pending_faults(lmdb_calls::call::hold_pages)) << "the growth held the map";
      EXPECT_EQ(8 * MiB, map_size(db));
      EXPECT_EQ(8 * MiB, length_of(h.data));
      EXPECT_EQ(1u, capture.count(r.logged)) << capture.all_text();
      EXPECT_EQ(1u, capture.count(h.dir)) << capture.all_text();
    }
    db.do_resize(8 * MiB);
    EXPECT_EQ(16 * MiB, map_size(db));
    EXPECT_GE(held_bytes(h.data), 16 * MiB);
#endif
  }

  // Mend (beside the growth): a process without the writable map grows the
  // map without holding it; a process with one that adopts the grown map
  // writes through it, and holds it first.
  TEST(db_lmdb_resize, a_map_another_process_grew_is_held_by_the_writable_map_that_adopts_it)
  {
    KAVREL_NEEDS_WRITABLE_MAP_IN_TMPDIR();
    held_db h;
    BlockchainLMDB& db = h.db;
    ASSERT_EQ(8 * MiB, map_size(db));
    const int code = run_in_child([&] {
      BlockchainLMDB other;
      other.open(h.dir, DBF_FAST);
      other.do_resize(24 * MiB);
      // A commit that uses pages past this process's map: its next begin
      // finds the map grown.
      other.block_wtxn_start();
      other.add_txpool_tx(id_of(1), std::string(10 * MiB, 'p'), txpool_tx_meta_t{});
      other.block_wtxn_stop();
      return 0;
    });
    ASSERT_EQ(0, code);
    EXPECT_LT(held_bytes(h.data), 32 * MiB) << "the other process held what it wrote, no more";
    EXPECT_EQ(1u, db.get_txpool_tx_count(relay_category::all));
    EXPECT_EQ(32 * MiB, map_size(db)) << "adopted";
    EXPECT_GE(held_bytes(h.data), 32 * MiB);
  }

  // Mend: with the writable map the open only checked the room, so a disk
  // another file filled after the open ended the node with SIGBUS at its
  // next write, without a log line. On a small file system of its own, a
  // database is opened, writes, and then a file takes the rest of the disk: a
  // hundred readers side by side take their slots in the held lock file,
  // the writes go on in the held map, the growth the map then needs is refused
  // naming the folder, the write that finds the map full fails with a
  // message, and the database opens again on the full disk with every
  // record it committed.
  TEST(db_lmdb_resize, on_a_disk_filled_after_the_open_writes_use_the_held_map_then_fail_and_lose_nothing)
  {
    bool ran = false;
    for (const kavrel_test::small_fs_kind kind : {kavrel_test::small_fs_kind::tmpfs, kavrel_test::small_fs_kind::ext4})
    {
      SCOPED_TRACE(kavrel_test::name_of(kind));
      lmdb_dir tmp;
      const std::string mount_point = tmp.sub("disk");
      const int code = kavrel_test::run_on_small_file_system(kind, 24 * MiB, mount_point, [&] {
        const std::string dir = mount_point + "/lmdb", data = dir + "/data.mdb";
        child_checks check;
        quillstone::lmdb_calls::plant_first_map_size(8 * MiB);
        std::uint64_t committed = 0, after_fill = 0;
        {
          kavrel_test::log_capture capture("blockchain.db.lmdb:ERROR");
          BlockchainLMDB db;
          db.open(dir, DBF_FASTEST);
          check(held_bytes(data) >= 8 * MiB, "the map is held: " + std::to_string(held_bytes(data)));
          record_writer writer{db};
          for (int i = 0; i < 4; ++i)
            check(writer.write_one(), "a write before the disk filled: " + writer.failure);
          check(kavrel_test::fill_disk_leaving(mount_point + "/filler", 0), "the disk filled");
          // Readers side by side, past the lock file's first page of slots.
          check(read_side_by_side(db, 100).refused == 0, "every reader reads");
          while (after_fill < 64 && writer.write_one())
            ++after_fill;
          committed = writer.committed;
          const std::string& failure = writer.failure;
          check(after_fill > 0, "writes go on in the held map after the disk filled");
          check(after_fill < 64, "a write fails once the map is full");
          check(failure.find("MDB_MAP_FULL") != std::string::npos, "the failed write says the map is full: " + failure);
          check(failure.find("disk") != std::string::npos, "the failed write tells of the disk: " + failure);
          check(capture.count("Insufficient free space to extend database !!: ") >= 1 && capture.count(dir) >= 1,
                "the refused growth names the folder: " + capture.all_text());
        }
        BlockchainLMDB again;
        again.open(dir, DBF_FASTEST);
        check(again.is_open(), "it opens again on the full disk");
        check(again.get_txpool_tx_count(relay_category::all) == committed,
              "every committed record is there: " + std::to_string(again.get_txpool_tx_count(relay_category::all)) +
                  " of " + std::to_string(committed));
        return check.failures;
      });
      if (code == kavrel_test::small_fs_unavailable)
      {
        std::fprintf(stderr, "skipped on %s: this machine mounts no small file system for a test\n",
                     kavrel_test::name_of(kind));
        continue;
      }
      ran = true;
      EXPECT_EQ(0, code) << "the count of failed checks, or 128 + a signal: 135 for SIGBUS (134 under "
                            "AddressSanitizer, which reports it as BUS and aborts)";
    }
    if (!ran)
      GTEST_SKIP() << "this machine mounts no small file system for a test (it needs root and a mount namespace)";
  }
}
