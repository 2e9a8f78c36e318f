// Pruning the chain database to one stripe over real LMDB: seeds refused
// and stored, a 12,000-block chain written with raw LMDB (several
// transactions a block, some of version 1) pruned, pruned again, checked
// and reopened by a second process; the shared chain of real transactions
// pruned and read back; a run that fails after two checkpoints, runs
// killed mid-run, and the runs that finish their job; a caller inside its
// own write transaction refused at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "chain_records.h"
#include "common/pruning.h"
#include "db_lmdb_fixtures.h"
#include "db_lmdb_shared_chain.h"
#include "el/dispatch.h"
#include "el/storage.h"
#include "log_capture.h"
#include "blockchain_db/txpool_tx_meta.h"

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

  prunable_state read_state(const BlockchainLMDB& db, std::size_t tx_count = chain().txs.size())
  {
    prunable_state s;
    s.prunable.assign(tx_count, false);
    s.tip.assign(tx_count, false);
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

  // A check of a completely pruned database: a summary that changed
  // nothing and no line naming a record.
  void expect_clean_check(BlockchainLMDB& db)
  {
    kavrel_test::log_capture logs("blockchain.db.lmdb:INFO");
    ASSERT_TRUE(db.check_pruning());
    const std::string summary = line_starting(logs, "Checked blockchain in ");
    EXPECT_NE(std::string::npos, summary.find(" ms: 0 MB (0 MB) pruned in 0 records (0/")) << summary;
    for (const char* error : {"Transaction not found in prunable tip table for height ",
                              "Prunable data found for pruned height ", "Prunable data not found for unpruned height "})
      EXPECT_EQ(0u, logs.count(error)) << error;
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
    expect_clean_check(db);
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

  // The block write path's chain of real transactions (10,000 blocks;
  // heights below 4,500 leave the tip; stripe 1 is 0-4095, stripe 2 starts
  // at 4096) pruned to stripe 2: below the tip, stripe 1 loses every
  // prunable record but the version-1 genesis miner transaction's, stripe 2
  // keeps all; the tip keeps all and gets its tip records. A pruned
  // transaction is found only in its pruned form, which is the head of the
  // builder's blob; the check finds nothing; a second process reads the
  // seed; the pool and the alternative blocks are left as they were.
  TEST(db_lmdb_pruning, a_chain_of_real_transactions_is_pruned_and_read_back)
  {
    const db_lmdb_test::shared_chain& sc = db_lmdb_test::the_shared_chain();
    const std::uint64_t H = sc.height();
    const std::uint32_t seed = tools::make_pruning_seed(2, 3);
    kavrel_test::lmdb_dir dir;
    sc.copy_to(dir.path());
    BlockchainLMDB db;
    db.open(dir.path(), DBF_FASTEST);
    ASSERT_EQ(H, db.height());
    db.block_wtxn_start();
    db.add_alt_block(crypto::hash{{7}}, alt_block_data_t{1, 2, 3, 4, 5}, blobdata_ref(std::string("alt blob")));
    txpool_tx_meta_t meta{};
    meta.fee = 9;
    meta.set_relay_method(relay_method::local);
    db.add_txpool_tx(crypto::hash{{8}}, std::string("pool blob"), meta);
    db.block_wtxn_stop();
    const char* const untouched[] = {"alt_blocks", "txpool_meta", "txpool_blob"};
    std::vector<std::vector<std::pair<std::string, std::string>>> before;
    for (const char* t : untouched)
      before.push_back(kavrel_test::lmdb_dump(dir.path(), t).records);

    ASSERT_TRUE(db.prune_blockchain(seed));
    EXPECT_EQ(seed, db.get_blockchain_pruning_seed());
    const prunable_state s = read_state(db, sc.txs().size());
    std::size_t wrong_prunable = 0, wrong_tip = 0, pruned = 0, kept_below_tip = 0;
    std::uint64_t pruned_id = 0, kept_id = 0;
    for (std::size_t id = 0; id < sc.txs().size(); ++id)
    {
      const db_lmdb_test::recorded_tx& t = sc.txs()[id];
      const bool in_tip = t.height + 5500 >= H;
      const std::uint64_t stripe = (t.height / 4096) % 8 + 1;
      const bool keep = t.version == 1 || in_tip || stripe == 2;
      wrong_prunable += s.prunable[id] != keep;
      wrong_tip += s.tip[id] != in_tip;
      pruned += !keep;
      kept_below_tip += keep && !in_tip;
      if (!keep && !t.coinbase && !pruned_id)
        pruned_id = id;
      if (keep && !in_tip && stripe == 2 && !t.coinbase && !kept_id)
        kept_id = id;
    }
    EXPECT_EQ(0u, wrong_prunable);
    EXPECT_EQ(0u, wrong_tip);
    EXPECT_LT(6000u, pruned);
    EXPECT_LT(500u, kept_below_tip);
    ASSERT_TRUE(pruned_id && kept_id);

    for (const std::uint64_t id : {pruned_id, kept_id})
    {
      const db_lmdb_test::recorded_tx& t = sc.txs()[id];
      SCOPED_TRACE(t.height);
      const kavrel_test::built_block b = db_lmdb_test::shared_builder().block_at(t.height);
      const auto it = std::find(b.blk.tx_hashes.begin(), b.blk.tx_hashes.end(), t.hash);
      ASSERT_NE(b.blk.tx_hashes.end(), it);
      const auto& [built, blob] = b.txs[it - b.blk.tx_hashes.begin()];
      transaction whole;
      blobdata pruned_blob;
      ASSERT_TRUE(db.get_pruned_tx_blob(t.hash, pruned_blob));
      EXPECT_EQ(0u, blob.rfind(pruned_blob, 0)) << "the pruned form is the blob's head";
      EXPECT_LT(pruned_blob.size(), blob.size());
      const transaction p = db.get_pruned_tx(t.hash);
      EXPECT_EQ(get_transaction_prefix_hash(built), get_transaction_prefix_hash(p));
      ASSERT_EQ(built.rct_signatures.outPk.size(), p.rct_signatures.outPk.size());
      for (std::size_t i = 0; i < p.rct_signatures.outPk.size(); ++i)
        EXPECT_EQ(built.rct_signatures.outPk[i].mask, p.rct_signatures.outPk[i].mask);
      if (id == pruned_id)
      {
        EXPECT_FALSE(db.get_tx(t.hash, whole));
        EXPECT_THROW(db.get_tx(t.hash), TX_DNE);
        blobdata full;
        EXPECT_FALSE(db.get_tx_blob(t.hash, full));
      }
      else
      {
        ASSERT_TRUE(db.get_tx(t.hash, whole));
        EXPECT_EQ(t.hash, get_transaction_hash(whole));
        blobdata full;
        ASSERT_TRUE(db.get_tx_blob(t.hash, full));
        EXPECT_EQ(blob, full);
      }
    }

    expect_clean_check(db);
    for (std::size_t i = 0; i < std::size(untouched); ++i)
      EXPECT_EQ(before[i], kavrel_test::lmdb_dump(dir.path(), untouched[i]).records) << untouched[i];
    db.close();
    EXPECT_EQ(0, run_in_child([&] {
      BlockchainLMDB reader;
      reader.open(dir.path(), DBF_RDONLY);
      return reader.get_blockchain_pruning_seed() == seed && reader.get_alt_block_count() == 1 ? 0 : 1;
    }));
  }

  // Turns the log's console and file writer off while it lives: a check of
  // a half-pruned chain logs a line for each record still to do, for the
  // capture, not the console.
  class quiet_console
  {
  public:
    quiet_console()
        : m_writer(el::base::getStorage()->logDispatchCallback<el::base::DefaultLogDispatchCallback>(
              "DefaultLogDispatchCallback"))
    {
      if (m_writer)
        m_writer->setEnabled(false);
    }
    ~quiet_console()
    {
      if (m_writer)
        m_writer->setEnabled(true);
    }
    quiet_console(const quiet_console&) = delete;
    quiet_console& operator=(const quiet_console&) = delete;

  private:
    el::base::DefaultLogDispatchCallback* m_writer;
  };

  // A pruning run reports each deletion to the parent through a pipe, one
  // byte just before each delete call of the run (the call wrapper's
  // watcher). At the `hold_at`th it writes 'H' instead and waits there.
  namespace progress
  {
    int fd = -1;
    std::uint64_t hold_at = 0, seen = 0;

    void report() noexcept
    {
      const char c = ++seen == hold_at ? 'H' : '.';
      if (::write(fd, &c, 1) != 1)
        ::_exit(3);
      if (c == 'H')
        for (;;)
          ::pause();
    }
  }

  // Killed mid-run, 10 times: half the runs are held at a chosen deletion
  // (so the kill lands inside an open write transaction, and exactly the
  // checkpoints before it are kept), half run on and are killed as soon as
  // the chosen number of deletions is reported. Each child must die of the
  // SIGKILL, not finish. Every reopen succeeds, nothing that must stay is
  // gone, the check reports exactly the records still to prune (and the tip
  // records not yet written), and a last run finishes the job.
  TEST(db_lmdb_pruning, a_run_killed_mid_run_resumes)
  {
    KAVREL_NEEDS_DB_FAULTS();
    const std::uint32_t seed = tools::make_pruning_seed(2, 3);
    kavrel_test::lmdb_dir dir;
    chain().copy_to(dir.path());
    std::size_t to_prune = 0;
    for (const tx_at& t : chain().txs)
      to_prune += !t.v1 && !tools::has_unpruned_block(t.height, chain_height, seed);
    ASSERT_EQ(4096 * txs_per_block, to_prune);
    const auto pruned_count = [&](const prunable_state& s) {
      std::size_t pruned = 0, over_pruned = 0, tips = 0;
      for (std::size_t id = 0; id < chain().txs.size(); ++id)
      {
        const tx_at& t = chain().txs[id];
        const bool keep = t.v1 || tools::has_unpruned_block(t.height, chain_height, seed);
        pruned += !keep && !s.prunable[id];
        over_pruned += keep && !s.prunable[id];
        tips += s.tip[id];
      }
      EXPECT_EQ(0u, over_pruned);
      return std::make_pair(pruned, tips);
    };

    std::mt19937 rng(0x5eed66);
    std::size_t pruned = 0;
    // A held run stops before its last deletion; a free one is killed once
    // it reported its chosen deletion and waits, at the latest, 1,024
    // deletions further on, before its last: however late the kill comes on
    // a busy machine, no run finishes, so all ten are killed mid-run.
    constexpr std::size_t free_margin = 1024;
    for (int round = 0; round < 10; ++round)
    {
      const std::size_t left = to_prune - pruned;
      ASSERT_GT(left, 0u);
      const bool hold = round % 2 == 0 || left <= free_margin;
      const std::uint64_t k = std::uniform_int_distribution<std::uint64_t>(1, hold ? left : left - free_margin)(rng);
      SCOPED_TRACE("round " + std::to_string(round) + (hold ? ", held at deletion " : ", killed after deletion ") +
                   std::to_string(k));
      int fds[2];
      ASSERT_EQ(0, ::pipe(fds));
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0)
      {
        ::close(fds[0]);
        progress::fd = fds[1];
        progress::hold_at = hold ? k : k + free_margin;
        try
        {
          lmdb_calls::watch_call(lmdb_calls::call::cursor_del, progress::report);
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
      ::close(fds[1]);
      std::uint64_t reported = 0;
      bool held = false;
      char c;
      while (reported < k && ::read(fds[0], &c, 1) == 1)
      {
        ++reported;
        held = c == 'H';
      }
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ::close(fds[0]);
      ASSERT_EQ(k, reported) << "the run ended before the chosen deletion";
      EXPECT_EQ(hold, held);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child finished before the kill";

      BlockchainLMDB db;
      ASSERT_NO_THROW(db.open(dir.path(), 0));
      ASSERT_TRUE(db.is_open());
      const auto [now, tips] = pruned_count(read_state(db));
      // Only checkpoints survive: every 4,096 deletions, counted per run.
      const std::size_t committed = (k - 1) / 4096 * 4096;
      if (hold)
        EXPECT_EQ(pruned + committed, now);
      else
      {
        EXPECT_LE(pruned + committed, now);
        EXPECT_TRUE((now - pruned) % 4096 == 0 || now == to_prune) << now - pruned;
      }
      const std::uint32_t stored = db.get_blockchain_pruning_seed();
      EXPECT_EQ(now > 0 ? seed : stored, stored);
      EXPECT_TRUE(stored == 0 || stored == seed);
      kavrel_test::log_capture logs("blockchain.db.lmdb:INFO");
      {
        quiet_console quiet;
        ASSERT_TRUE(db.check_pruning());
      }
      if (stored)
      {
        const std::size_t window = chain().txs.size() - std::size_t(std::count_if(chain().txs.begin(), chain().txs.end(), [](const tx_at& t) {
                                     return t.height + tools::PRUNING_TIP_BLOCKS < chain_height;
                                   }));
        EXPECT_EQ(to_prune - now, logs.count("Prunable data found for pruned height "));
        EXPECT_EQ(0u, logs.count("Prunable data not found for unpruned height "));
        EXPECT_EQ(window - tips, logs.count("Transaction not found in prunable tip table for height "));
      }
      pruned = now;
      db.close();
    }
    BlockchainLMDB db;
    db.open(dir.path(), 0);
    ASSERT_TRUE(db.prune_blockchain(seed));
    expect_pruned(read_state(db), seed);
    expect_clean_check(db);
  }
}
