// Transactions and map growth of the LMDB chain database: the read scope's
// reuse of the thread's transaction, the write transaction's owner, planted
// LMDB failures (the creation gate and the thread's read record must survive
// them), page-rounded growth, the float rules of the batch estimate against
// numpy's float32, and a map grown by another process.
#include "db_lmdb_fixtures.h"

#include <cerrno>
#include <functional>
#include <future>
#include <thread>

#include "blockchain_db/lmdb/db_lmdb_resize_rules.h"
#include "log_capture.h"

namespace
{
  using namespace quillstone;
  using namespace db_lmdb_test;
  using kavrel_test::lmdb_dir;

  struct open_db
  {
    lmdb_dir tmp;
    std::string dir = tmp.sub("lmdb");
    BlockchainLMDB db;
    explicit open_db(int flags = 0)
    {
      db.open(dir, flags);
      if (!db.is_open())
        throw std::runtime_error("open failed");
    }
  };

  TEST(db_lmdb_txn, read_scopes_reuse_the_threads_transaction_and_writes_are_read_inside)
  {
    open_db o;
    BlockchainLMDB& db = o.db;
    const std::uint64_t base = mdb_txn_safe::active_txn_count();

    // Slot 27 then 28 leaves the count where it was; nested starts answer
    // false and add nothing.
    ASSERT_TRUE(db.block_rtxn_start());
    EXPECT_EQ(base + 1, mdb_txn_safe::active_txn_count());
    mdb_threadinfo* record = access::thread_record(db);
    ASSERT_NE(nullptr, record);
    MDB_txn* read_txn = record->m_read_txn;
    EXPECT_FALSE(db.block_rtxn_start());
    EXPECT_EQ(0u, db.height());  // an inner scope leaves the transaction live
    EXPECT_TRUE(record->m_read_flags.m_txn_valid);
    db.block_rtxn_stop();
    EXPECT_FALSE(record->m_read_flags.m_txn_valid);
    EXPECT_EQ(base, mdb_txn_safe::active_txn_count());

    // The next scope renews the same transaction in the same record.
    EXPECT_TRUE(db.block_rtxn_start());
    EXPECT_EQ(record, access::thread_record(db));
    EXPECT_EQ(read_txn, record->m_read_txn);
    db.block_rtxn_stop();

    // A writing thread reads inside its write transaction; its read record is
    // left alone.
    db.block_wtxn_start();
    EXPECT_EQ(std::string("Attempted to start new write txn when write txn already exists in block_wtxn_start"),
              kavrel_test::what_of<DB_ERROR_TXN_START>([&] { db.block_wtxn_start(); }));
    MDB_txn* txn;
    mdb_txn_cursors* cursors;
    EXPECT_FALSE(db.block_rtxn_start(&txn, &cursors));
    EXPECT_NE(read_txn, txn);
    EXPECT_FALSE(record->m_read_flags.m_txn_valid);
    EXPECT_NE(nullptr, access::write_cursor(db));

    // Another thread may not end it, and leaves it open.
    std::string other;
    std::thread([&] { other = kavrel_test::what_of<DB_ERROR_TXN_START>([&] { db.block_wtxn_stop(); }); }).join();
    EXPECT_EQ("Attempted to stop write txn from the wrong thread in block_wtxn_stop", other);
    db.block_wtxn_stop();
    EXPECT_EQ("Attempted to stop write txn when no such txn exists in block_wtxn_stop",
              kavrel_test::what_of<DB_ERROR_TXN_START>([&] { db.block_wtxn_stop(); }));
    EXPECT_EQ("Attempted to abort write txn when no such txn exists in block_wtxn_abort",
              kavrel_test::what_of<DB_ERROR_TXN_START>([&] { db.block_wtxn_abort(); }));
    // Without a write transaction a table write is refused before any cursor.
    EXPECT_NE("", kavrel_test::what_of<DB_ERROR>([&] { access::write_cursor(db); }));
    EXPECT_EQ(base, mdb_txn_safe::active_txn_count());

    // Close and open again on this thread: the old record went with the
    // close and a new one is made.
    db.close();
    EXPECT_EQ(nullptr, access::thread_record(db));
    db.open(o.dir, 0);
    EXPECT_EQ(0u, db.height());
    EXPECT_NE(nullptr, access::thread_record(db));
  }

  TEST(db_lmdb_txn, a_wrapper_aborted_after_its_commit_only_warns)
  {
    open_db o;
    const std::uint64_t base = mdb_txn_safe::active_txn_count();
    {
      mdb_txn_safe txn;
      ASSERT_EQ(0, ::mdb_txn_begin(access::env(o.db), nullptr, 0, &txn.m_txn));
      txn.commit();
      EXPECT_EQ(nullptr, txn.m_txn);
      kavrel_test::log_capture capture("blockchain.db.lmdb:WARNING");
      txn.abort();
      EXPECT_EQ(1u, capture.count("WARNING: mdb_txn_safe: abort() called, but m_txn is NULL"));
      EXPECT_EQ(base + 1, mdb_txn_safe::active_txn_count());
    }
    EXPECT_EQ(base, mdb_txn_safe::active_txn_count());
  }

  TEST(db_lmdb_txn, planted_failures_of_begin_and_commit_leave_a_usable_database)
  {
    KAVREL_NEEDS_DB_FAULTS();
    fault_scope faults;
    open_db o;
    BlockchainLMDB& db = o.db;
    const std::uint64_t base = mdb_txn_safe::active_txn_count();

    // Mend: a failed begin of the thread's first read transaction installs no
    // record, so the next read of the thread begins a real one (before, the
    // record was taken for a live transaction it never had).
    lmdb_calls::fail_call(lmdb_calls::call::txn_begin, ENOMEM);
    const std::string what = kavrel_test::what_of<DB_ERROR_TXN_START>([&] { db.height(); });
    EXPECT_EQ(std::string("Failed to create a read transaction for the db: ") + ::mdb_strerror(ENOMEM), what);
    EXPECT_EQ(nullptr, access::thread_record(db));
    EXPECT_EQ(0u, db.height());
    EXPECT_EQ(base, mdb_txn_safe::active_txn_count());

    // A failed renewal.
    lmdb_calls::fail_call(lmdb_calls::call::txn_renew, MDB_BAD_TXN);
    EXPECT_EQ(std::string("Failed to renew a read transaction for the db: ") + ::mdb_strerror(MDB_BAD_TXN),
              kavrel_test::what_of<DB_ERROR_TXN_START>([&] { db.height(); }));
    EXPECT_EQ(0u, db.height());

    // A failed write begin leaves no wrapper and gives its count back.
    lmdb_calls::fail_call(lmdb_calls::call::txn_begin, MDB_READERS_FULL);
    EXPECT_EQ(std::string("Failed to create a transaction for the db: ") + ::mdb_strerror(MDB_READERS_FULL),
              kavrel_test::what_of<DB_ERROR_TXN_START>([&] { db.block_wtxn_start(); }));
    EXPECT_EQ(base, mdb_txn_safe::active_txn_count());

    // A failed commit: the default text, then the wrapper is released by
    // abort.
    db.block_wtxn_start();
    lmdb_calls::fail_call(lmdb_calls::call::txn_commit, MDB_MAP_FULL);
    EXPECT_EQ(std::string("Failed to commit a transaction to the db: ") + ::mdb_strerror(MDB_MAP_FULL),
              kavrel_test::what_of<DB_ERROR>([&] { db.block_wtxn_stop(); }));
    db.block_wtxn_abort();
    EXPECT_EQ(base, mdb_txn_safe::active_txn_count());
    db.block_wtxn_start();
    db.block_wtxn_stop();

    // A write a full disk cut short reaches LMDB as an I/O error: its text
    // says the disk may be full, at a commit and at a begin alike; a full
    // disk LMDB saw as such says so itself.
    const struct
    {
      lmdb_calls::call where;
      int status;
      std::string what;
    } disk_cases[] = {
        {lmdb_calls::call::txn_commit, EIO,
         "Failed to commit a transaction to the db: Input/output error (the disk may be full)"},
        {lmdb_calls::call::txn_commit, ENOSPC, "Failed to commit a transaction to the db: No space left on device"},
        {lmdb_calls::call::txn_begin, EIO,
         "Failed to create a transaction for the db: Input/output error (the disk may be full)"},
    };
    for (const auto& k : disk_cases)
    {
      SCOPED_TRACE(k.what);
      const bool at_commit = k.where == lmdb_calls::call::txn_commit;
      if (at_commit)
        db.block_wtxn_start();
      lmdb_calls::fail_call(k.where, k.status);
      std::string what;
      if (at_commit)
        what = kavrel_test::what_of<DB_ERROR>([&] { db.block_wtxn_stop(); });
      else
        what = kavrel_test::what_of<DB_ERROR_TXN_START>([&] { db.block_wtxn_start(); });
      EXPECT_EQ(k.what, what);
      if (at_commit)
        db.block_wtxn_abort();
      EXPECT_EQ(base, mdb_txn_safe::active_txn_count());
    }
  }

  // Mend: a resize that throws while it holds the creation gate opens it
  // again; before, every later transaction of the process spun forever.
  TEST(db_lmdb_txn, a_failed_resize_lets_the_next_read_scope_begin_at_once)
  {
    KAVREL_NEEDS_DB_FAULTS();
    fault_scope faults;
    open_db o;
    lmdb_calls::fail_call(lmdb_calls::call::env_set_mapsize, EINVAL);
    EXPECT_EQ(std::string("Failed to set new mapsize: ") + ::mdb_strerror(EINVAL),
              kavrel_test::what_of<DB_ERROR>([&] { o.db.do_resize(); }));
    EXPECT_EQ(1ull << 30, map_size(o.db));
    auto reader = std::async(std::launch::async, [&] { return o.db.height(); });
    const bool done = reader.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!done)
      mdb_txn_safe::allow_new_txns();  // lets the stuck reader end
    EXPECT_TRUE(done) << "the creation gate stayed closed";
    EXPECT_EQ(0u, reader.get());
  }

  // Mend: a thread that meets MDB_MAP_RESIZED inside its own outer read
  // scope adopts the grown map; before, it waited for its outer scope's count
  // for good. The map moves under its read transaction, which is ended first
  // and renewed by the scope's next read.
  TEST(db_lmdb_txn, a_write_begun_inside_the_threads_read_scope_adopts_a_grown_map)
  {
    KAVREL_NEEDS_DB_FAULTS();
    fault_scope faults;
    open_db o;
    BlockchainLMDB& db = o.db;
    struct beginner
    {
      const char* name;
      std::function<void()> write;
    };
    const beginner beginners[] = {
      {"block write transaction", [&] { db.block_wtxn_start(); db.block_wtxn_stop(); }},
      {"a fork version's own transaction", [&] { db.set_hard_fork_version(0, 1); }},
    };
    for (const beginner& b : beginners)
    {
      const std::uint64_t base = mdb_txn_safe::active_txn_count();
      within_deadline(b.name, [&] {
        ASSERT_TRUE(db.block_rtxn_start());
        EXPECT_EQ(0u, db.height());
        lmdb_calls::fail_call(lmdb_calls::call::txn_begin, MDB_MAP_RESIZED);
        b.write();
        EXPECT_FALSE(access::thread_record(db)->m_read_flags.m_txn_valid) << b.name;
        EXPECT_EQ(0u, db.height()) << b.name;
        db.block_rtxn_stop();
      });
      EXPECT_EQ(0u, lmdb_calls::pending_faults(lmdb_calls::call::txn_begin)) << b.name;
      EXPECT_EQ(base, mdb_txn_safe::active_txn_count()) << b.name;
      EXPECT_EQ(0, mdb_txn_safe::held_by_this_thread()) << b.name;
    }
    EXPECT_EQ(1, db.get_hard_fork_version(0));
  }

  // Mend: a resize asked for inside the calling thread's own read scope
  // would wait for that scope for good: it is refused, and the map grows
  // once the scope is over.
  TEST(db_lmdb_txn, a_resize_inside_the_threads_own_read_scope_is_refused)
  {
    open_db o;
    const std::uint64_t before = map_size(o.db);
    std::string what;
    within_deadline("resize inside a read scope", [&] {
      ASSERT_TRUE(o.db.block_rtxn_start());
      what = kavrel_test::what_of<DB_ERROR>([&] { o.db.do_resize(1ull << 20); });
      o.db.block_rtxn_stop();
    });
    EXPECT_EQ("Cannot grow the map inside a transaction of the same thread", what);
    EXPECT_EQ(before, map_size(o.db));
    o.db.do_resize(1ull << 20);
    EXPECT_GE(map_size(o.db), before + (1ull << 20));
  }

  // Mend: the grown map is a whole number of pages, whatever the increase.
  TEST(db_lmdb_txn, growth_rounds_the_map_up_to_whole_pages)
  {
    open_db o;
    MDB_stat st;
    ::mdb_env_stat(access::env(o.db), &st);
    const std::uint64_t page = st.ms_psize;
    const std::uint64_t before = map_size(o.db);
    for (const std::uint64_t increase : {std::uint64_t(1) << 20, (std::uint64_t(1) << 20) + 1, std::uint64_t(12345)})
    {
      const std::uint64_t old = map_size(o.db);
      o.db.do_resize(increase);
      const std::uint64_t now = map_size(o.db);
      EXPECT_EQ(0u, now % page) << increase;
      EXPECT_GE(now, old + increase);
      EXPECT_LT(now, old + increase + page);
    }
    EXPECT_GT(map_size(o.db), before);
  }

  // Mend: a growth asks the file system for room for the growth itself;
  // before, it asked for 1 GiB whatever the increase, so a 1 MiB growth was
  // refused with 512 MiB free. Mend: only a writable map (the fastest mode,
  // where LMDB lengthens the file to the map at once and a page the disk
  // cannot hold is a SIGBUS) asks for the whole growth; elsewhere a full
  // disk fails a commit with an error, and a batch's generous estimate
  // asks for at most the 1 GiB step, so the map still grows with 1.5 GiB
  // free before a 2 GiB batch estimate.
  TEST(db_lmdb_txn, a_growth_needs_free_space_for_what_the_map_will_take)
  {
    KAVREL_NEEDS_DB_FAULTS();
#ifdef KAVREL_DB_FAULTS
    fault_scope faults;
    constexpr std::uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
    struct growth
    {
      bool writable_map;
      std::uint64_t increase;  // 0: the default step, 1 GiB
      std::uint64_t available;
      const char* refusal;  // the insufficient-space line's figures, or null when it grows
    };
    const growth growths[] = {
      {false, 0, GiB - 1, "1023 MB available, 1024 MB needed"},
      {false, 0, GiB, nullptr},
      {false, 2 * GiB, GiB + GiB / 2, nullptr},
      {false, 2 * GiB, GiB - 1, "1023 MB available, 1024 MB needed"},
      {false, MiB, 512 * MiB, nullptr},
      {false, MiB, MiB - 1, "0 MB available, 1 MB needed"},
      {true, 0, GiB - 1, "1023 MB available, 1024 MB needed"},
      {true, 2 * GiB, GiB + GiB / 2, "1536 MB available, 2048 MB needed"},
      {true, 2 * GiB, 2 * GiB, nullptr},
      {true, MiB, MiB - 1, "0 MB available, 1 MB needed"},
    };
    const std::string no_writable_map = why_no_writable_map_in_tmpdir();
    if (!no_writable_map.empty())
      std::fprintf(stderr, "the growths of the writable map are skipped: %s\n", no_writable_map.c_str());
    for (const bool writable_map : {false, true})
    {
      if (writable_map && !no_writable_map.empty())
        continue;
      // The open reads the free space too: the last figure planted is not
      // the disk's.
      lmdb_calls::clear_faults();
      open_db o(writable_map ? DBF_FASTEST : 0);
      for (const growth& g : growths)
      {
        if (g.writable_map != writable_map)
          continue;
        const std::string what = std::string(writable_map ? "writable map: " : "") + std::to_string(g.increase) +
                                 " with " + std::to_string(g.available) + " free";
        lmdb_calls::plant_available_space(g.available);
        const std::uint64_t before = map_size(o.db);
        kavrel_test::log_capture capture("blockchain.db.lmdb:ERROR");
        o.db.do_resize(g.increase);
        if (g.refusal)
        {
          EXPECT_EQ(before, map_size(o.db)) << what;
          EXPECT_EQ(1u, capture.count(std::string("!! WARNING: Insufficient free space to extend database !!: ") +
                                      g.refusal))
              << what << "\n" << capture.all_text();
        }
        else
        {
          EXPECT_EQ(before + (g.increase ? g.increase : GiB), map_size(o.db)) << what;
          EXPECT_EQ(0u, capture.count("Insufficient free space")) << what;
        }
      }
    }
#endif
  }

  TEST(db_lmdb_txn, need_resize_compares_the_remaining_space_with_the_threshold)
  {
    open_db o;
    MDB_envinfo mei;
    MDB_stat st;
    ::mdb_env_info(access::env(o.db), &mei);
    ::mdb_env_stat(access::env(o.db), &st);
    const std::uint64_t remaining = mei.me_mapsize - std::uint64_t(st.ms_psize) * mei.me_last_pgno;
    EXPECT_FALSE(o.db.need_resize(remaining));
    EXPECT_TRUE(o.db.need_resize(remaining + 1));
    EXPECT_FALSE(o.db.need_resize()) << "a fresh map is far below 90 percent";
  }

  // The single-precision rules against numpy's float32.
  TEST(db_lmdb_txn, the_float_rules_match_numpy_float32)
  {
    static const char script[] = R"(
import numpy as np
f = np.float32
print(repr(float(f(0.9))))
def est(blocks, avg):
    factor = f(1.7) * f(blocks)
    if factor < f(5000): factor = f(5000)
    return int(f(factor * f(f(avg) * f(4.5))))
print(est(1000, 4096), est(10, 1000000), est(3000, 4096), est(10000, 123457))
)";
    const kavrel_test::command_result r = kavrel_test::run_python(script);
    ASSERT_EQ(0, r.exit_code);
    std::istringstream out(r.out);
    std::string widened;
    std::uint64_t a, b, c, d;
    out >> widened >> a >> b >> c >> d;
    EXPECT_EQ("0.8999999761581421", widened);
    char ours[32];
    std::snprintf(ours, sizeof(ours), "%.16g", static_cast<double>(lmdb_detail::resize_percent));
    EXPECT_EQ(widened, ours);
    // The known answers, and numpy's own.
    EXPECT_EQ(92160000u, lmdb_detail::estimated_batch_bytes(1000, 0));
    EXPECT_EQ(22499999744u, lmdb_detail::estimated_batch_bytes(10, 10000000 / 10));
    EXPECT_EQ(94003200u, lmdb_detail::estimated_batch_bytes(3000, 0));
    EXPECT_EQ(a, lmdb_detail::estimated_batch_bytes(1000, 4096));
    EXPECT_EQ(b, lmdb_detail::estimated_batch_bytes(10, 1000000));
    EXPECT_EQ(c, lmdb_detail::estimated_batch_bytes(3000, 4096));
    EXPECT_EQ(d, lmdb_detail::estimated_batch_bytes(10000, 123457));
    EXPECT_EQ(MDB_MAP_RESIZED, -30785);

    // Through the object: an empty chain and no byte count.
    open_db o;
    EXPECT_EQ(92160000u, o.db.get_estimated_batch_size(1000, 0));
    EXPECT_EQ(22499999744u, o.db.get_estimated_batch_size(10, 10000000));
  }

  // Mend: a batch's estimate makes room for thousands of blocks like the
  // batch's, so one block carrying 30 MB (a peer's transactions up to the
  // node's ceiling) asked for some 675 GB of map, more address space than
  // a process on a 64-bit ARM kernel may have. The room a batch keeps free
  // stops at a cap; below it the estimate stands.
  TEST(db_lmdb_txn, a_batch_grows_the_map_by_its_estimate_up_to_a_cap)
  {
    constexpr std::uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
    ASSERT_EQ(8 * GiB, lmdb_detail::max_batch_growth);
    const std::uint64_t mid = lmdb_detail::estimated_batch_bytes(1, 100000);
    ASSERT_GT(mid, 512 * MiB);
    ASSERT_LT(mid, 8 * GiB);
    const struct
    {
      const char* name;
      std::uint64_t blocks, bytes;
      std::uint64_t growth;  // 0: the fresh map has room enough
    } cases[] = {
        {"one block of 30 MB", 1, 30000000, 8 * GiB},
        {"ten blocks of 10 MB in all", 10, 10000000, 8 * GiB},
        {"one block of 100 kB", 1, 100000, mid},
        {"1000 blocks of no known size", 1000, 0, 0},
    };
    for (const auto& k : cases)
    {
      SCOPED_TRACE(k.name);
      open_db o;
      MDB_stat st;
      ::mdb_env_stat(access::env(o.db), &st);
      const std::uint64_t before = map_size(o.db);
      ASSERT_TRUE(o.db.batch_start(k.blocks, k.bytes));
      o.db.batch_abort();
      const std::uint64_t grown = map_size(o.db) - before;
      EXPECT_GE(grown, k.growth);
      EXPECT_LT(grown, k.growth + st.ms_psize);
    }
  }

  // Another process grows the map and fills it past this process's map; this
  // process's next read adopts the new size (MDB_MAP_RESIZED) and goes on.
  TEST(db_lmdb_txn, a_map_grown_by_another_process_is_adopted_at_the_next_begin)
  {
    open_db o;
    EXPECT_EQ(0u, o.db.height());  // this thread's read transaction exists and is reset
    const std::uint64_t ours = map_size(o.db);
    const int code = run_in_child([&] {
      BlockchainLMDB db;
      // A writable map: the reserved value is never written (its disk
      // blocks are held, not filled).
      db.open(o.dir, DBF_FASTEST);
      db.do_resize(1ull << 30);
      db.block_wtxn_start();
      MDB_txn* txn;
      mdb_txn_cursors* cursors;
      db.block_rtxn_start(&txn, &cursors);
      const std::uint64_t id = 0;
      MDB_val key{sizeof(id), const_cast<std::uint64_t*>(&id)};
      MDB_val val{(1ull << 30) + (1ull << 20), nullptr};
      if (::mdb_put(txn, access::txs(db), &key, &val, MDB_RESERVE))
        return 1;
      db.block_wtxn_stop();
      return 0;
    });
    ASSERT_EQ(0, code);
    kavrel_test::log_capture capture("global:INFO");
    EXPECT_EQ(0u, o.db.height());
    EXPECT_EQ(1u, capture.count("LMDB map resize detected."));
    EXPECT_GT(map_size(o.db), ours);
    EXPECT_EQ(map_size(o.db), kavrel_test::lmdb_env_value(o.dir, "Map size"));
  }
}
