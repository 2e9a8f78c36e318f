// Batches, maintenance and teardown of the LMDB chain database on one
// thread: the batch's states and refusals, the owner's per-block write
// transactions joining it, a failed commit, growth before a batch, the
// correction of cumulative difficulties, reset and the environment's small
// operations, close and the destructor; the pool's batch guard.
#include "db_lmdb_fixtures.h"

#include <functional>

#include "blockchain_db/locked_txn.h"
#include "chain_records.h"
#include "log_capture.h"

namespace
{
  using namespace quillstone;
  using namespace db_lmdb_test;
  using kavrel_test::lmdb_dir;
  using kavrel_test::lmdb_dump;
  using kavrel_test::lmdb_dump_result;
  using kavrel_test::lmdb_tables;
  using kavrel_test::what_of;
  namespace cr = kavrel_test::chain_records;

  struct batch_db
  {
    lmdb_dir tmp;
    std::string dir = tmp.sub("lmdb");
    BlockchainLMDB db;
    explicit batch_db(bool batches = true, int flags = 0) : db(batches)
    {
      db.open(dir, flags);
      if (!db.is_open())
        throw std::runtime_error("open failed");
    }
  };

  // Writes `n` blocks from height `from` through the transaction the calling
  // thread's batch holds.
  void write_blocks_in_batch(BlockchainLMDB& db, std::uint64_t from, std::uint64_t n)
  {
    cr::chain_writer w(access::batch_txn(db));
    for (std::uint64_t h = from; h < from + n; ++h)
    {
      cr::block_record b = cr::make_block(h, 1000 + h, crypto::hash{});
      b.difficulty_low = h + 1;
      b.weight = 100 + h;
      w.add_block(h, b);
    }
  }

  TEST(db_lmdb_batch, states_and_refusals_follow_the_batch)
  {
    {
      BlockchainLMDB off(false);
      // Refused before any other check, also before open.
      EXPECT_EQ("batch transactions not enabled", what_of<DB_ERROR>([&] { off.batch_start(); }));
      EXPECT_EQ("batch transactions not enabled", what_of<DB_ERROR>([&] { off.batch_stop(); }));
      EXPECT_EQ("batch transactions not enabled", what_of<DB_ERROR>([&] { off.batch_abort(); }));
      off.set_batch_transactions(true);
      EXPECT_EQ("DB operation attempted on a not-open DB instance", what_of<DB_ERROR>([&] { off.batch_start(); }));
    }
    batch_db o;
    BlockchainLMDB& db = o.db;
    EXPECT_EQ("batch transaction not in progress", what_of<DB_ERROR>([&] { db.batch_stop(); }));
    EXPECT_EQ("batch transaction not in progress", what_of<DB_ERROR>([&] { db.batch_abort(); }));

    ASSERT_TRUE(db.batch_start());
    EXPECT_FALSE(db.batch_start()) << "a second batch is refused, not an error";
    // The owner's per-block write transactions join the batch and do nothing.
    db.block_wtxn_start();
    write_blocks_in_batch(db, 0, 3);
    db.block_wtxn_stop();
    EXPECT_TRUE(access::batch_active(db));
    db.block_wtxn_start();
    db.block_wtxn_abort();
    EXPECT_TRUE(access::batch_active(db));
    EXPECT_EQ(3u, db.height()) << "the owner reads inside its batch";
    db.batch_abort();
    EXPECT_EQ(0u, db.height()) << "an aborted batch leaves nothing";
    EXPECT_FALSE(access::has_write_txn(db));
    EXPECT_EQ("batch transaction not in progress", what_of<DB_ERROR>([&] { db.batch_abort(); }));

    // A read transaction live before the batch is renewed after it.
    EXPECT_EQ(0u, db.height());
    ASSERT_TRUE(db.batch_start());
    write_blocks_in_batch(db, 0, 2);
    db.batch_stop();
    EXPECT_EQ(2u, db.height());
    EXPECT_EQ(2u, lmdb_tables(o.dir).at("blocks"));

    // Committed, still flagged: no new batch, and stop refuses.
    ASSERT_TRUE(db.batch_start());
    write_blocks_in_batch(db, 2, 1);
    db.batch_commit();
    EXPECT_EQ(3u, db.height());
    EXPECT_FALSE(db.batch_start());
    EXPECT_EQ("batch transaction not in progress", what_of<DB_ERROR>([&] { db.batch_stop(); }));
    // Mend: that state still closes; before, close's abort refused and the
    // environment could never be closed.
    db.close();
    EXPECT_FALSE(db.is_open());
    EXPECT_EQ(3u, lmdb_tables(o.dir).at("blocks"));
  }

  // Kept: a batch whose commit fails leaves the object idle and rethrows.
  TEST(db_lmdb_batch, a_failed_commit_leaves_the_object_idle)
  {
    KAVREL_NEEDS_DB_FAULTS();
    fault_scope faults;
    batch_db o;
    ASSERT_TRUE(o.db.batch_start());
    write_blocks_in_batch(o.db, 0, 2);
    lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
    EXPECT_EQ(std::string("Failed to commit a transaction to the db: ") + ::mdb_strerror(EIO) +
                  " (the disk may be full)",
              what_of<DB_ERROR>([&] { o.db.batch_stop(); }));
    EXPECT_FALSE(access::batch_active(o.db));
    EXPECT_FALSE(access::has_write_txn(o.db));
    EXPECT_EQ(0u, o.db.height());
    ASSERT_TRUE(o.db.batch_start());
    o.db.batch_stop();
  }

  // The pool's batch guard over a real database: rolled back unless
  // committed, a nested guard leaves the batch to its opener, and a failed
  // commit says so (the caller undoes its memory) and leaves nothing open.
  TEST(db_lmdb_batch, the_batch_guard_commits_rolls_back_and_reports_a_failed_commit)
  {
    batch_db o;
    BlockchainLMDB& db = o.db;
    {
      LockedTXN guard(db);
      write_blocks_in_batch(db, 0, 2);
    }
    EXPECT_EQ(0u, db.height()) << "a guard left without commit rolls back";
    EXPECT_FALSE(access::batch_active(db));
    {
      kavrel_test::log_capture log("serialization:WARNING");
      LockedTXN guard(db);
      write_blocks_in_batch(db, 0, 2);
      EXPECT_TRUE(guard.commit());
      EXPECT_TRUE(guard.commit()) << "a second commit does nothing";
      EXPECT_TRUE(log.empty()) << log.all_text();
    }
    EXPECT_EQ(2u, db.height()) << "destroyed after commit: kept";
    {
      LockedTXN outer(db);
      write_blocks_in_batch(db, 2, 1);
      {
        LockedTXN inner(db);
        write_blocks_in_batch(db, 3, 1);
        EXPECT_TRUE(inner.commit());
        EXPECT_TRUE(access::batch_active(db)) << "the inner guard's commit leaves the batch open";
      }
      EXPECT_TRUE(access::batch_active(db)) << "and so does its destruction";
      EXPECT_TRUE(outer.commit());
    }
    EXPECT_EQ(4u, db.height());
    EXPECT_EQ(4u, lmdb_tables(o.dir).at("blocks"));

    {
      BlockchainLMDB off(false);
      EXPECT_THROW(LockedTXN guard(off), DB_ERROR) << "a refused batch start reaches the opener";
    }
  }

  TEST(db_lmdb_batch, a_guard_whose_commit_fails_answers_false_and_leaves_nothing)
  {
    KAVREL_NEEDS_DB_FAULTS();
    fault_scope faults;
    batch_db o;
    kavrel_test::log_capture log("serialization:WARNING");
    {
      LockedTXN guard(o.db);
      write_blocks_in_batch(o.db, 0, 2);
      lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
      EXPECT_FALSE(guard.commit());
      EXPECT_EQ(1u, log.count("LockedTXN::commit filtering exception: Failed to commit a transaction to the db"))
          << log.all_text();
    }
    EXPECT_EQ(0u, o.db.height());
    EXPECT_FALSE(access::batch_active(o.db));
    EXPECT_FALSE(access::has_write_txn(o.db));
    {
      LockedTXN again(o.db);
      write_blocks_in_batch(o.db, 0, 1);
      EXPECT_TRUE(again.commit());
    }
    EXPECT_EQ(1u, o.db.height());
  }

  TEST(db_lmdb_batch, a_batch_over_a_map_ninety_percent_full_grows_it_first)
  {
    batch_db o;
    ASSERT_TRUE(o.db.batch_start());
    write_blocks_in_batch(o.db, 0, 300);
    o.db.batch_stop();
    MDB_env* env = access::env(o.db);
    MDB_envinfo mei;
    MDB_stat st;
    ::mdb_env_info(env, &mei);
    ::mdb_env_stat(env, &st);
    // Shrunk to just over what is used: far beyond 90 percent.
    const std::uint64_t used = std::uint64_t(st.ms_psize) * (mei.me_last_pgno + 1);
    ASSERT_EQ(0, ::mdb_env_set_mapsize(env, used));
    const std::uint64_t small = map_size(o.db);
    ASSERT_TRUE(o.db.need_resize());
    ASSERT_TRUE(o.db.batch_start(0, 0));
    EXPECT_EQ(small + (1ull << 30), map_size(o.db));
    o.db.batch_abort();
    // Below 90 percent a batch begins at once.
    ASSERT_TRUE(o.db.batch_start(0, 0));
    EXPECT_EQ(small + (1ull << 30), map_size(o.db));
    o.db.batch_stop();
  }

  TEST(db_lmdb_batch, cumulative_difficulties_are_corrected_in_two_halves)
  {
    batch_db o;
    ASSERT_TRUE(o.db.batch_start());
    write_blocks_in_batch(o.db, 0, 4);
    o.db.batch_stop();
    const difficulty_type two64 = difficulty_type(1) << 64;
    EXPECT_EQ("Incorrect new_cumulative_difficulties size",
              what_of<DB_ERROR>([&] { o.db.correct_block_cumulative_difficulties(1, {1, 2}); }));
    EXPECT_FALSE(access::has_write_txn(o.db));
    o.db.correct_block_cumulative_difficulties(4, {});
    o.db.correct_block_cumulative_difficulties(2, {two64 - 1, two64 + 1});
    EXPECT_EQ(1u, o.db.get_block_cumulative_difficulty(0));
    EXPECT_EQ(two64 + 1, o.db.get_block_cumulative_difficulty(3));
    EXPECT_EQ(2u, o.db.get_block_difficulty(3)) << "the low halves wrap";
    EXPECT_EQ(102u, o.db.get_block_weight(2)) << "other fields keep their values";
    o.db.correct_block_cumulative_difficulties(3, {two64 + 5});
    o.db.close();
    // Stored as low 5, high 1, as LMDB's own tool shows the record.
    const lmdb_dump_result dump = lmdb_dump(o.dir, "block_info");
    ASSERT_EQ(4u, dump.records.size());
    const std::string& rec = dump.records[3].second;
    EXPECT_EQ(5u, cr::get_u64(rec.data() + 32));
    EXPECT_EQ(1u, cr::get_u64(rec.data() + 40));
  }

  // Mend: a correction that fails part-way leaves no write transaction
  // behind; before, a failing height read left it open and every later
  // batch was refused.
  TEST(db_lmdb_batch, a_failed_correction_leaves_no_write_transaction)
  {
    KAVREL_NEEDS_DB_FAULTS();
    fault_scope faults;
    batch_db o;
    ASSERT_TRUE(o.db.batch_start());
    write_blocks_in_batch(o.db, 0, 3);
    o.db.batch_stop();
    for (const lmdb_calls::call c : {lmdb_calls::call::stat, lmdb_calls::call::cursor_get, lmdb_calls::call::cursor_put})
    {
      lmdb_calls::fail_call(c, EIO);
      EXPECT_ANY_THROW(o.db.correct_block_cumulative_difficulties(0, {7, 8, 9}));
      lmdb_calls::clear_faults();
      EXPECT_FALSE(access::has_write_txn(o.db)) << static_cast<unsigned>(c);
      ASSERT_TRUE(o.db.batch_start()) << static_cast<unsigned>(c);
      o.db.batch_stop();
    }
    EXPECT_EQ(3u, o.db.get_block_cumulative_difficulty(2)) << "nothing of the failed corrections stays";
  }

  TEST(db_lmdb_maintenance, the_environments_small_operations)
  {
    BlockchainLMDB closed;
    // Before open: the placeholder directory; no environment to look at.
    EXPECT_EQ((std::vector<std::string>{"thishsouldnotexistbecauseitisgibberish/data.mdb",
                                        "thishsouldnotexistbecauseitisgibberish/lock.mdb"}),
              closed.get_filenames());
    EXPECT_EQ("lmdb", closed.get_db_name());
    // Mend: before open these used a null environment.
    EXPECT_FALSE(closed.is_read_only());
    EXPECT_EQ("DB operation attempted on a not-open DB instance", what_of<DB_ERROR>([&] { closed.safesyncmode(true); }));
    for (const std::function<void()>& f : std::vector<std::function<void()>>{
             [&] { closed.sync(); }, [&] { closed.reset(); }, [&] { closed.lock(); }, [&] { closed.unlock(); }})
      EXPECT_EQ("DB operation attempted on a not-open DB instance", what_of<DB_ERROR>(f));

    batch_db o;
    EXPECT_EQ((std::vector<std::string>{o.dir + "/data.mdb", o.dir + "/lock.mdb"}), o.db.get_filenames());
    EXPECT_FALSE(o.db.lock());
    o.db.unlock();
    EXPECT_FALSE(o.db.is_read_only());
    o.db.sync();
    lmdb_dir empty;
    EXPECT_TRUE(o.db.remove_data_file(empty.path())) << "no data.mdb is no failure";

    kavrel_test::log_capture logs("blockchain.db.lmdb:INFO");
    unsigned flags = 0;
    o.db.safesyncmode(false);
    ::mdb_env_get_flags(access::env(o.db), &flags);
    EXPECT_EQ(unsigned(MDB_NOSYNC | MDB_MAPASYNC), flags & (MDB_NOSYNC | MDB_MAPASYNC));
    o.db.safesyncmode(true);
    ::mdb_env_get_flags(access::env(o.db), &flags);
    EXPECT_EQ(0u, flags & (MDB_NOSYNC | MDB_MAPASYNC));
    EXPECT_TRUE(logs.has("switching safe mode off"));
    EXPECT_TRUE(logs.has("switching safe mode on"));
  }

  TEST(db_lmdb_maintenance, reset_empties_the_chain_and_keeps_the_pool_and_alternative_blocks)
  {
    batch_db o;
    ASSERT_TRUE(o.db.batch_start());
    write_blocks_in_batch(o.db, 0, 5);
    {
      // A pool and an alternative-block record, raw.
      MDB_txn* txn = access::batch_txn(o.db);
      MDB_dbi pool, alt;
      ASSERT_EQ(0, ::mdb_dbi_open(txn, "txpool_blob", 0, &pool));
      ASSERT_EQ(0, ::mdb_dbi_open(txn, "alt_blocks", 0, &alt));
      crypto::hash k = crypto::qs_fast_hash("k", 1);
      MDB_val key{32, &k}, val{3, const_cast<char*>("abc")};
      ASSERT_EQ(0, ::mdb_put(txn, pool, &key, &val, 0));
      ASSERT_EQ(0, ::mdb_put(txn, alt, &key, &val, 0));
    }
    o.db.batch_stop();
    o.db.reset();
    EXPECT_EQ(0u, o.db.height());
    o.db.close();
    const auto tables = lmdb_tables(o.dir);
    for (const char* t : {"blocks", "block_info", "block_heights"})
      EXPECT_EQ(0u, tables.at(t)) << t;
    EXPECT_EQ(1u, tables.at("txpool_blob"));
    EXPECT_EQ(1u, tables.at("alt_blocks"));
    const lmdb_dump_result props = lmdb_dump(o.dir, "properties");
    ASSERT_EQ(1u, props.records.size());
    EXPECT_EQ(std::string("version", 8), props.records[0].first);
    EXPECT_EQ(std::string("\x05\0\0\0", 4), props.records[0].second);
  }

  TEST(db_lmdb_teardown, close_aborts_a_batch_refuses_twice_and_the_destructor_never_throws)
  {
    batch_db o;
    ASSERT_TRUE(o.db.batch_start());
    write_blocks_in_batch(o.db, 0, 4);
    o.db.close();
    EXPECT_FALSE(o.db.is_open());
    EXPECT_FALSE(access::batch_active(o.db));
    EXPECT_EQ("DB operation attempted on a not-open DB instance", what_of<DB_ERROR>([&] { o.db.close(); }));
    EXPECT_EQ(0u, lmdb_tables(o.dir).at("blocks")) << "the batch was discarded, not committed";

    // The destructor aborts its own thread's batch and closes.
    {
      BlockchainLMDB db;
      db.open(o.dir, 0);
      ASSERT_TRUE(db.batch_start());
      write_blocks_in_batch(db, 0, 4);
    }
    EXPECT_EQ(0u, lmdb_tables(o.dir).at("blocks"));

    // A batch another thread owns cannot be aborted here: the destructor
    // swallows both refusals. In a child, which leaves that thread's batch
    // to its exit.
    const int code = run_in_child([&] {
      auto* db = new BlockchainLMDB;
      db->open(o.dir, 0);
      std::atomic<int> step{0};
      std::thread owner([&] {
        db->batch_start();
        step = 1;
        while (step.load() != 2)
          std::this_thread::yield();
      });
      while (step.load() != 1)
        std::this_thread::yield();
      try
      {
        delete db;
      }
      catch (...)
      {
        return 3;
      }
      ::_exit(0);
      return 0;
    });
    EXPECT_EQ(0, code);
  }
}

namespace
{
  using namespace quillstone;
  using namespace db_lmdb_test;
  using kavrel_test::lmdb_dir;
  using kavrel_test::lmdb_tables;

  // A child that commits 10 blocks, then writes 500 more in one batch and
  // tells its progress on a pipe (one byte per 50 blocks, then 'w' when all
  // are written, 's' once batch_stop returned when asked to stop), and
  // waits to be killed.
  pid_t start_batch_child(const std::string& dir, int flags, bool stop, int& progress_fd)
  {
    int fds[2];
    if (::pipe(fds) != 0)
      throw std::runtime_error("pipe");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
      throw std::runtime_error("fork");
    if (pid == 0)
    {
      ::close(fds[0]);
      try
      {
        BlockchainLMDB db;
        db.open(dir, flags);
        // Linked blocks: an open checks the top ones.
        crypto::hash prev{};
        const auto next_block = [&](std::uint64_t h) {
          const kavrel_test::chain_records::block_record b = kavrel_test::chain_records::make_block(h, h, prev);
          prev = b.hash;
          return b;
        };
        db.batch_start();
        {
          kavrel_test::chain_records::chain_writer w(access::batch_txn(db));
          for (std::uint64_t h = 0; h < 10; ++h)
            w.add_block(h, next_block(h));
        }
        db.batch_stop();
        db.batch_start(500, 500 * 200);
        kavrel_test::chain_records::chain_writer w(access::batch_txn(db));
        for (std::uint64_t h = 10; h < 510; ++h)
        {
          w.add_block(h, next_block(h));
          if ((h - 10) % 50 == 49)
            (void)!::write(fds[1], "p", 1);
        }
        (void)!::write(fds[1], "w", 1);
        if (stop)
        {
          db.batch_stop();
          (void)!::write(fds[1], "s", 1);
        }
        for (;;)
          ::pause();
      }
      catch (...)
      {
      }
      ::_exit(1);
    }
    ::close(fds[1]);
    progress_fd = fds[0];
    return pid;
  }

  // A process killed in a batch loses the batch and nothing else; killed
  // after batch_stop returned it loses nothing, in every sync mode.
  TEST(db_lmdb_batch, a_killed_process_keeps_what_was_committed_and_nothing_of_its_open_batch)
  {
    struct mode
    {
      const char* name;
      int flags;
    };
    for (const mode m : {mode{"safe", DBF_SAFE}, mode{"fast", DBF_FAST}, mode{"fastest", DBF_FASTEST}})
      for (const bool stop : {false, true})
      {
        SCOPED_TRACE(std::string(m.name) + (stop ? " after batch_stop" : " inside the batch"));
        lmdb_dir tmp;
        const std::string dir = tmp.sub("lmdb");
        int progress = -1;
        const pid_t pid = start_batch_child(dir, m.flags, stop, progress);
        std::string seen;
        char c;
        const char last = stop ? 's' : 'w';
        while (::read(progress, &c, 1) == 1)
        {
          seen += c;
          if (c == last)
            break;
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(progress);
        ASSERT_EQ(std::string(10, 'p') + (stop ? "ws" : "w"), seen);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::uint64_t expected = stop ? 510 : 10;
        const auto tables = lmdb_tables(dir);
        for (const char* t : {"blocks", "block_info", "block_heights"})
          EXPECT_EQ(expected, tables.at(t)) << t;
        BlockchainLMDB db;
        db.open(dir, 0);
        ASSERT_TRUE(db.is_open());
        EXPECT_EQ(expected, db.height());
        EXPECT_EQ(expected - 1, db.get_block_timestamp(expected - 1));
      }
  }
}
