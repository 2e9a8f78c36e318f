// Pruning the chain database to one stripe over real LMDB: seeds refused
// and stored, a 12,000-block chain written with raw LMDB (several
// transactions a block, some of version 1) pruned, pruned again, checked
// and reopened by a second process; a run that fails after two checkpoints
// and the run that finishes its job; a caller inside its own write
// transaction refused at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "chain_records.h"
#include "common/pruning.h"
#include "db_lmdb_fixtures.h"
#include "log_capture.h"

namespace db_lmdb_pruning_test
{
  using namespace quillstone;
  using db_lmdb_test::access;
  using db_lmdb_test::run_in_child;
  namespace cr = kavrel_test::chain_records;

  constexpr std::uint64_t chain_height = 12000;
  constexpr std::uint64_t txs_per_block = 3;   // version 2
  constexpr std::uint64_t v1_every = 64;       // one more, version 1

  struct tx_at
  {
    std::uint64_t height;
    bool v1;
  };

  // A chain written once per program; each case prunes its own copy.
  struct template_chain
  {
    kavrel_test::lmdb_dir dir;
    std::vector<tx_at> txs;

    template_chain()
    {
      cr::write_striped_chain(dir.path(), chain_height, txs_per_block, v1_every,
                              [this](std::uint64_t h, bool v1) { txs.push_back({h, v1}); });
      // A first writable open adds the tables the raw writer leaves out.
      BlockchainLMDB db;
      db.open(dir.path(), 0);
      db.close();
    }

    void copy_to(const std::string& to) const
    {
      std::filesystem::copy_file(dir.path() + "/data.mdb", to + "/data.mdb");
    }
  };

  const template_chain& chain()
  {
    static const template_chain c;
    return c;
  }

  // Which transaction ids still hold a prunable record, and which a tip
  // record, read with raw LMDB in the database's environment.
  struct prunable_state
  {
    std::vector<bool> prunable;
    std::vector<bool> tip;
  };

  prunable_state read_state(const BlockchainLMDB& db)
  {
    prunable_state s;
    s.prunable.assign(chain().txs.size(), false);
    s.tip.assign(chain().txs.size(), false);
    MDB_txn* txn = nullptr;
    EXPECT_EQ(0, ::mdb_txn_begin(access::env(db), nullptr, MDB_RDONLY, &txn));
    for (const auto& [name, into] : {std::pair<const char*, std::vector<bool>*>{"txs_prunable", &s.prunable},
                                     std::pair<const char*, std::vector<bool>*>{"txs_prunable_tip", &s.tip}})
    {
      MDB_dbi dbi;
      EXPECT_EQ(0, ::mdb_dbi_open(txn, name, 0, &dbi));
      MDB_cursor* c = nullptr;
      EXPECT_EQ(0, ::mdb_cursor_open(txn, dbi, &c));
      MDB_val k, v;
      for (int r = ::mdb_cursor_get(c, &k, &v, MDB_FIRST); r == 0; r = ::mdb_cursor_get(c, &k, &v, MDB_NEXT))
      {
        std::uint64_t id;
        std::memcpy(&id, k.mv_data, sizeof(id));
        if (id < into->size())
          (*into)[id] = true;
      }
      ::mdb_cursor_close(c);
    }
    ::mdb_txn_abort(txn);
    return s;
  }

  // What a complete run with `seed` leaves.
  void expect_pruned(const prunable_state& s, std::uint32_t seed, std::uint64_t height = chain_height)
  {
    std::size_t wrong_prunable = 0, wrong_tip = 0;
    for (std::size_t id = 0; id < chain().txs.size(); ++id)
    {
      const tx_at& t = chain().txs[id];
      const bool keep = t.v1 || tools::has_unpruned_block(t.height, height, seed);
      wrong_prunable += s.prunable[id] != keep;
      wrong_tip += s.tip[id] != (t.height + tools::PRUNING_TIP_BLOCKS >= height);
    }
    EXPECT_EQ(0u, wrong_prunable);
    EXPECT_EQ(0u, wrong_tip);
  }

  std::size_t count_true(const std::vector<bool>& v)
  {
    std::size_t n = 0;
    for (const bool b : v)
      n += b;
    return n;
  }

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

  std::string line_starting(const kavrel_test::log_capture& logs, const std::string& start)
  {
    for (const std::string& m : logs.messages())
      if (m.rfind(start, 0) == 0)
        return m;
    return "";
  }

  // Seeds refused and stored, on empty databases (nothing to prune there).
  TEST(db_lmdb_pruning, seeds_are_checked_resolved_and_kept)
  {
    {
      BlockchainLMDB closed;
      EXPECT_EQ("Pruning seed not in range", message_of([&] { closed.prune_blockchain(0x80 | 2); }));
    }
    const struct
    {
      const char* what;
      std::uint32_t first;    // an earlier run's seed, 0 for none
      std::uint32_t seed;
      std::string error;
      std::uint32_t stored;   // 0: a random stripe with base 3
    } cases[] = {
        {"stripe 9", 0, 0x188, "Pruning seed not in range", 0},
        {"base 1", 0, 0x81, "Pruning seed not in range", 0},
        {"stripe 8", 0, 0x187, "", 0x187},
        {"no base field", 0, 5, "", tools::make_pruning_seed(6, 3)},
        {"random stripe", 0, 0, "", 0},
        {"same stripe again", 0x183, 0x183, "", 0x183},
        {"0 keeps the stored stripe", 0x183, 0, "", 0x183},
        {"other stripe", 0x183, 0x184, "Blockchain already pruned with different seed", 0x183},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.what);
      kavrel_test::lmdb_dir dir;
      BlockchainLMDB db;
      db.open(dir.path(), DBF_FASTEST);
      if (c.first)
        ASSERT_TRUE(db.prune_blockchain(c.first));
      if (!c.error.empty())
      {
        EXPECT_EQ(c.error, message_of([&] { db.prune_blockchain(c.seed); }));
        EXPECT_EQ(c.first, db.get_blockchain_pruning_seed());
        continue;
      }
      EXPECT_TRUE(db.prune_blockchain(c.seed));
      const std::uint32_t s = db.get_blockchain_pruning_seed();
      if (c.stored)
        EXPECT_EQ(c.stored, s);
      EXPECT_EQ(3u, tools::get_pruning_log_stripes(s));
      EXPECT_GE(tools::get_pruning_stripe(s), 1u);
      EXPECT_LE(tools::get_pruning_stripe(s), 8u);
    }

    kavrel_test::lmdb_dir dir;
    BlockchainLMDB db;
    db.open(dir.path(), DBF_FASTEST);
    kavrel_test::log_capture logs("blockchain.db.lmdb:DEBUG");
    EXPECT_TRUE(db.update_pruning());
    EXPECT_TRUE(db.check_pruning());
    EXPECT_EQ(2u, logs.count("Pruning not enabled, nothing to do"));
    EXPECT_EQ(0u, db.get_blockchain_pruning_seed());
  }

  // Pruning begins top-level write transactions of its own: from inside a
  // batch or a block write transaction of the same thread it would wait
  // for the writer lock that thread holds. It is refused at once, nothing
  // written, and the caller's transaction goes on. Run in a child with an
  // alarm, so that a hang fails the case instead of the program.
  TEST(db_lmdb_pruning, pruning_inside_a_write_transaction_is_refused_at_once)
  {
    kavrel_test::lmdb_dir dir;
    const int code = run_in_child([&] {
      ::alarm(20);
      BlockchainLMDB db(true);
      db.open(dir.path(), DBF_FASTEST);
      int failures = 0;
      db.batch_start();
      failures += message_of([&] { db.prune_blockchain(0x181); }) != "pruning inside a write transaction";
      failures += message_of([&] { db.update_pruning(); }) != "pruning inside a write transaction";
      failures += message_of([&] { db.check_pruning(); }) != "pruning inside a write transaction";
      db.set_hard_fork_version(0, 1);
      db.batch_stop();
      failures += db.get_hard_fork_version(0) != 1;
      db.block_wtxn_start();
      failures += message_of([&] { db.prune_blockchain(0x181); }) != "pruning inside a write transaction";
      db.block_wtxn_stop();
      failures += db.get_blockchain_pruning_seed() != 0;
      // Outside any write transaction the same call goes through.
      failures += !db.prune_blockchain(0x181);
      failures += db.get_blockchain_pruning_seed() != 0x181;
      db.close();
      return failures;
    });
    EXPECT_EQ(0, code) << (code == 128 + SIGALRM ? "the call hung" : "see the child's failures");
  }

  // The whole road on a long chain: prune, prune again, check, reopen.
  TEST(db_lmdb_pruning, a_long_chain_is_pruned_to_its_stripe_and_checks_clean)
  {
    const std::uint32_t seed = tools::make_pruning_seed(2, 3);
    kavrel_test::lmdb_dir dir;
    chain().copy_to(dir.path());
    BlockchainLMDB db;
    db.open(dir.path(), DBF_FASTEST);
    ASSERT_EQ(chain_height, db.height());
    const crypto::hash alt{{1, 2, 3}};
    const alt_block_data_t alt_data{5, 6, 7, 8, 9};
    db.block_wtxn_start();
    db.add_alt_block(alt, alt_data, blobdata_ref(std::string("alt blob")));
    db.block_wtxn_stop();
    const auto tables_before = kavrel_test::lmdb_tables(dir.path());

    {
      kavrel_test::log_capture logs("blockchain.db.lmdb:INFO");
      ASSERT_TRUE(db.prune_blockchain(seed));
      EXPECT_NE("", line_starting(logs, "Pruned blockchain in ")) << logs.all_text();
    }
    EXPECT_EQ(seed, db.get_blockchain_pruning_seed());
    const prunable_state after = read_state(db);
    expect_pruned(after, seed);
    EXPECT_EQ(1u, db.get_alt_block_count());
    const auto tables_after = kavrel_test::lmdb_tables(dir.path());
    for (const char* t : {"alt_blocks", "txpool_meta", "txpool_blob", "txs_pruned", "tx_indices", "blocks"})
      EXPECT_EQ(tables_before.at(t), tables_after.at(t)) << t;

    {
      kavrel_test::log_capture logs("blockchain.db.lmdb:DEBUG");
      ASSERT_TRUE(db.prune_blockchain(seed));
      const std::string summary = line_starting(logs, "Pruned blockchain in ");
      EXPECT_NE(std::string::npos, summary.find(" MB) pruned in 0 records (")) << summary;
      EXPECT_LT(0u, logs.count("Already pruned at height "));
      EXPECT_EQ(0u, logs.count("Pruning at height "));
    }
    {
      kavrel_test::log_capture logs("blockchain.db.lmdb:INFO");
      ASSERT_TRUE(db.check_pruning());
      const std::string summary = line_starting(logs, "Checked blockchain in ");
      EXPECT_NE(std::string::npos, summary.find(" ms: 0 MB (0 MB) pruned in 0 records (0/")) << summary;
      for (const char* error : {"Transaction not found in prunable tip table for height ",
                                "Prunable data found for pruned height ", "Prunable data not found for unpruned height "})
        EXPECT_EQ(0u, logs.count(error)) << error;
    }
    // The check names what is wrong: a kept record and a tip record gone,
    // a pruned one back.
    {
      std::uint64_t kept = 0, gone = 0, tip = 0;
      for (std::uint64_t id = 0; id < chain().txs.size(); ++id)
      {
        const tx_at& t = chain().txs[id];
        if (t.v1)
          continue;
        if (!kept && t.height < 6000 && tools::has_unpruned_block(t.height, chain_height, seed))
          kept = id;
        if (!gone && !tools::has_unpruned_block(t.height, chain_height, seed))
          gone = id + 1;
        if (!tip && t.height + tools::PRUNING_TIP_BLOCKS >= chain_height)
          tip = id;
      }
      --gone;
      MDB_txn* txn = nullptr;
      ASSERT_EQ(0, ::mdb_txn_begin(access::env(db), nullptr, 0, &txn));
      MDB_dbi prunable, tips;
      ASSERT_EQ(0, ::mdb_dbi_open(txn, "txs_prunable", 0, &prunable));
      ASSERT_EQ(0, ::mdb_dbi_open(txn, "txs_prunable_tip", 0, &tips));
      MDB_val k{sizeof(kept), &kept}, g{sizeof(gone), &gone}, t{sizeof(tip), &tip}, junk{4, const_cast<char*>("junk")};
      ASSERT_EQ(0, ::mdb_del(txn, prunable, &k, nullptr));
      ASSERT_EQ(0, ::mdb_put(txn, prunable, &g, &junk, 0));
      ASSERT_EQ(0, ::mdb_del(txn, tips, &t, nullptr));
      ASSERT_EQ(0, ::mdb_txn_commit(txn));
      kavrel_test::log_capture logs("blockchain.db.lmdb:INFO");
      ASSERT_TRUE(db.check_pruning());
      const std::string hex_seed = ", seed " + std::string("181");
      EXPECT_EQ(1u, logs.count("Prunable data not found for unpruned height "));
      EXPECT_EQ(1u, logs.count("Prunable data found for pruned height "));
      EXPECT_EQ(1u, logs.count("Transaction not found in prunable tip table for height "));
      EXPECT_EQ(3u, logs.count(hex_seed)) << logs.all_text();
    }
    db.close();
    EXPECT_EQ(0, run_in_child([&] {
      BlockchainLMDB reader;
      reader.open(dir.path(), DBF_RDONLY);
      return reader.get_blockchain_pruning_seed() == seed ? 0 : 1;
    }));
  }

  // A run that fails after two checkpoints keeps what they committed; the
  // next run finishes the job.
  TEST(db_lmdb_pruning, a_failed_run_keeps_its_checkpoints_and_a_second_run_finishes)
  {
    KAVREL_NEEDS_DB_FAULTS();
    const std::uint32_t seed = tools::make_pruning_seed(2, 3);
    kavrel_test::lmdb_dir dir;
    chain().copy_to(dir.path());
    BlockchainLMDB db;
    db.open(dir.path(), DBF_FASTEST);
    const std::size_t prunable_before = count_true(read_state(db).prunable);
    {
      db_lmdb_test::fault_scope faults;
      lmdb_calls::fail_call(lmdb_calls::call::cursor_del, MDB_PANIC, 2 * 4096 + 100);
      const std::string failure = message_of([&] { db.prune_blockchain(seed); });
      EXPECT_EQ(0u, failure.rfind("Failed to delete transaction prunable data: ", 0)) << failure;
    }
    EXPECT_EQ(seed, db.get_blockchain_pruning_seed());
    EXPECT_EQ(prunable_before - 2 * 4096, count_true(read_state(db).prunable));
    ASSERT_TRUE(db.prune_blockchain(seed));
    expect_pruned(read_state(db), seed);
  }

  // As the chain grows, an update drops the tip records of blocks that left
  // the tip and prunes those blocks when their stripe is not kept; blocks
  // still in the tip are left alone.
  TEST(db_lmdb_pruning, an_update_follows_the_tip)
  {
    const std::uint32_t seed = tools::make_pruning_seed(1, 3);
    constexpr std::uint64_t grown = chain_height + 1000;
    kavrel_test::lmdb_dir dir;
    chain().copy_to(dir.path());
    BlockchainLMDB db;
    db.open(dir.path(), DBF_FASTEST);
    ASSERT_TRUE(db.prune_blockchain(seed));
    expect_pruned(read_state(db), seed);

    // Coinbase-free blocks on top, written raw in a write transaction.
    db.block_wtxn_start();
    {
      cr::chain_writer w(access::batch_txn(db));
      crypto::hash prev = db.top_block_hash();
      for (std::uint64_t h = chain_height; h < grown; ++h)
      {
        const cr::block_record b = cr::make_block(h, 1600000000 + 120 * h, prev);
        w.add_block(h, b);
        prev = b.hash;
      }
    }
    db.block_wtxn_stop();
    ASSERT_EQ(grown, db.height());

    kavrel_test::log_capture logs("blockchain.db.lmdb:INFO");
    ASSERT_TRUE(db.update_pruning());
    const std::string summary = line_starting(logs, "Pruned blockchain in ");
    // Heights 6500 to 7499 left the tip: stripe 2, not kept under stripe 1.
    const std::uint64_t left = 1000 * txs_per_block + 1000 / v1_every + 1;
    EXPECT_NE(std::string::npos, summary.find(" pruned in " + std::to_string(1000 * txs_per_block) + " records (")) << summary;
    EXPECT_NE(std::string::npos, summary.find(", " + std::to_string(1000 * txs_per_block) + "/" + std::to_string(left) +
                                              " pruned records"))
        << summary;
    expect_pruned(read_state(db), seed, grown);
  }

  // A pruning run killed at random moments: every reopen succeeds, a check
  // finds nothing pruned that should have been kept, and a last run
  // finishes the job.
  TEST(db_lmdb_pruning, a_run_killed_at_random_moments_resumes)
  {
    const std::uint32_t seed = tools::make_pruning_seed(2, 3);
    kavrel_test::lmdb_dir dir;
    chain().copy_to(dir.path());
    std::mt19937 rng(0x5eed66);
    for (int round = 0; round < 10; ++round)
    {
      SCOPED_TRACE(round);
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0)
      {
        try
        {
          BlockchainLMDB db;
          db.open(dir.path(), 0);
          db.prune_blockchain(seed);
          db.close();
        }
        catch (...)
        {
          ::_exit(1);
        }
        ::_exit(0);
      }
      ::usleep(std::uniform_int_distribution<unsigned>(0, 60000)(rng));
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);

      BlockchainLMDB db;
      ASSERT_NO_THROW(db.open(dir.path(), 0));
      ASSERT_TRUE(db.is_open());
      kavrel_test::log_capture logs("blockchain.db.lmdb:INFO");
      ASSERT_TRUE(db.check_pruning());
      EXPECT_EQ(0u, logs.count("Prunable data not found for unpruned height "));
      const prunable_state s = read_state(db);
      std::size_t over_pruned = 0;
      const std::uint32_t stored = db.get_blockchain_pruning_seed();
      EXPECT_TRUE(stored == 0 || stored == seed);
      for (std::size_t id = 0; id < chain().txs.size(); ++id)
      {
        const tx_at& t = chain().txs[id];
        over_pruned += !s.prunable[id] && (t.v1 || tools::has_unpruned_block(t.height, chain_height, seed));
      }
      EXPECT_EQ(0u, over_pruned);
      db.close();
    }
    BlockchainLMDB db;
    db.open(dir.path(), 0);
    ASSERT_TRUE(db.prune_blockchain(seed));
    expect_pruned(read_state(db), seed);
    kavrel_test::log_capture logs("blockchain.db.lmdb:INFO");
    ASSERT_TRUE(db.check_pruning());
    EXPECT_EQ(0u, logs.count("Prunable data found for pruned height "));
    EXPECT_EQ(0u, logs.count("Prunable data not found for unpruned height "));
  }
}
