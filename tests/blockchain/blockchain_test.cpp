// The chain manager over real LMDB in temporary directories, on the fake
// chain: construction and teardown, init (genesis refusal, popping of top
// blocks whose version the schedule disagrees with, the write transaction
// a failure leaves behind), tail and short history, the next difficulty
// against a Python oracle of the rule, the recalculation of stored sums,
// the weight limit with the fee and reward that follow it, the
// compiled-in hashes against pycryptodome's Keccak and sha256sum (and a
// long chain joining by them in incoming batches, unhashed), popping
// with a failure in the middle, and a whole run over genesis plus 2,000
// blocks reopened by a second process; the transaction checks (output
// rules, admission rules, key images, output indices, the blob version,
// rings from the database and the prepared table, RingCT expansion) on a
// transfer over the fixture chain's own outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <typeinfo>
#include <fstream>
#include <sstream>

#include "blockchain/blockchain_state_difficulty_progress.h"
#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/locked_txn.h"
#include "blockchain_db/txpool_tx_meta.h"
#include "consensus/fees.h"
#include "crypto/rx_slow_hash.h"
#include "chain_fixtures.h"
#include "log_capture.h"
#include "hex.h"
#include "quillstone_basic/network_config.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "quillstone_core/genesis_block.h"
#include "rct_sigs/rct_verify.h"
#include "median.h"
#include "ringct/rct_commitments.h"
#include "rolling_median.h"
#include "wallet/rules/tx_weight_estimate.h"

// From fork version 12 on, init hands the seed block to the RandomX code,
// which builds its cache in a detached thread: a test program that ends
// while that thread allocates is not a leak of the chain.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
  return "leak:randomx_alloc_cache\n";
}

namespace blockchain_test
{
  using namespace chain_test;

  constexpr std::uint64_t long_chain = 2001;  // genesis and 2,000 blocks

  // Built once and kept in the fixture cache (its blocks and their
  // database); each case works on its own copy of the database.
  struct template_chain
  {
    static std::filesystem::path cached()
    {
      std::vector<std::string> paths = kavrel_test::chain_fixture_sources();
      paths.push_back("tests/blockchain/chain_fixtures.h");
      paths.push_back(__FILE__);
      return kavrel_test::cached_fixture("long-chain", kavrel_test::fixture_key(paths, "2001 blocks"),
                                         [](const std::filesystem::path& folder) {
                                           const coinbase_chain built{long_chain};
                                           built.write(folder.string(), long_chain, v16_forks().list);
                                           kavrel_test::fixture_writer out(folder / "blocks.bin");
                                           built.save(out);
                                           out.finish();
                                         });
    }

    std::filesystem::path folder = cached();
    coinbase_chain chain = [this] {
      kavrel_test::fixture_reader in(folder / "blocks.bin");
      return coinbase_chain(in);
    }();
  };

  const template_chain& shared_chain()
  {
    static const template_chain t;
    return t;
  }

  void copy_chain(const std::string& to)
  {
    std::filesystem::copy_file(shared_chain().folder / "data.mdb", to + "/data.mdb");
  }

  // A small chain of its own.
  void write_prefix(const std::string& dir, std::uint64_t count)
  {
    shared_chain().chain.write(dir, count, v16_forks().list);
  }

  // A chain of the shared one's first `blocks` blocks, written once per
  // program run; each case works on its own copy.
  std::string chain_prefix_copy(std::uint64_t blocks, const std::string& to)
  {
    static std::map<std::uint64_t, kavrel_test::lmdb_dir> written;
    auto found = written.find(blocks);
    if (found == written.end())
    {
      found = written.try_emplace(blocks).first;
      write_prefix(found->second.path(), blocks);
    }
    std::filesystem::copy_file(found->second.path() + "/data.mdb", to + "/data.mdb");
    return to;
  }

  TEST(chain_state, fresh_object_defaults_and_teardown_without_init)
  {
    recording_pool pool;
    Blockchain chain(pool);
    EXPECT_EQ(access::cached_difficulty(chain), 1);
    EXPECT_TRUE(access::window_reset(chain));
    EXPECT_EQ(access::long_term_window(chain), 100000u);
    EXPECT_EQ(access::long_term_median_capacity(chain), 100000);
    EXPECT_EQ(access::sync_threshold(chain), 1u);
    EXPECT_EQ(access::prep_threads(chain), 4u);
    EXPECT_EQ(access::sync_mode(chain), sync_async);
    EXPECT_TRUE(access::fast_sync(chain));
    EXPECT_TRUE(access::batch_ok(chain));
    EXPECT_FALSE(access::template_valid(chain));
    kavrel_test::log_capture log("blockchain:TRACE");
    EXPECT_TRUE(chain.deinit());
    EXPECT_TRUE(chain.deinit());
    EXPECT_EQ(log.count("Blockchain::deinit"), 2u);
  }

  // deinit stops the store thread and closes the database; a later init of
  // the same object on a newly opened database runs a store thread again.
  TEST(chain_state, init_after_deinit_runs_the_store_thread_again)
  {
    kavrel_test::lmdb_dir dir;
    write_prefix(dir.path(), 3);
    open_chain c(dir.path(), v16_forks());
    ASSERT_TRUE(c.ready);
    EXPECT_TRUE(access::store_thread_runs(c.chain));
    for (int round = 0; round < 2; ++round)
    {
      EXPECT_TRUE(c.chain.deinit());
      auto* db = new planted_lmdb;
      db->open(dir.path(), 0);
      const test_options opts = v16_forks().options();
      ASSERT_TRUE(c.chain.init(db, FAKECHAIN, true, &opts)) << "round " << round;
      EXPECT_TRUE(access::store_thread_runs(c.chain)) << "round " << round;
      EXPECT_EQ(c.chain.get_tail_id(), shared_chain().chain.at(2).hash);
    }
  }

  // Mend: deinit keeps a database that refused to close (another thread
  // inside a read scope, or holding a write transaction), and the fork
  // object with it, answers false, and closes and frees both at the next
  // deinit; before, it deleted the database under that thread.
  TEST(chain_state, deinit_keeps_a_database_that_refused_to_close)
  {
    struct holder
    {
      const char* name;
      void (*start)(BlockchainDB&);
      void (*end)(BlockchainDB&);
      const char* refusal;
    };
    const holder holders[] = {
      {"read scope", [](BlockchainDB& db) { db.block_rtxn_start(); }, [](BlockchainDB& db) { db.block_rtxn_stop(); },
       "Cannot close the database while another thread is reading it"},
      {"write transaction", [](BlockchainDB& db) { db.block_wtxn_start(); },
       [](BlockchainDB& db) { db.block_wtxn_stop(); }, "Cannot close the database while another thread is writing to it"},
    };
    for (const holder& h : holders)
    {
      kavrel_test::lmdb_dir dir;
      write_prefix(dir.path(), 3);
      open_chain c(dir.path(), v16_forks());
      ASSERT_TRUE(c.ready) << h.name;
      std::atomic<bool> destroyed{false};
      c.db->destroyed = &destroyed;
      std::atomic<int> step{0};
      std::thread other([&] {
        h.start(*c.db);
        step = 1;
        while (step.load() != 2)
          std::this_thread::yield();
        if (!destroyed.load())
          h.end(*c.db);
      });
      while (step.load() != 1)
        std::this_thread::yield();
      {
        kavrel_test::log_capture log("blockchain:ERROR");
        EXPECT_FALSE(c.chain.deinit()) << h.name;
        EXPECT_EQ(1u, log.count(std::string("Error closing blockchain db: ") + h.refusal)) << h.name;
      }
      EXPECT_FALSE(destroyed.load()) << h.name;
      EXPECT_EQ(c.db, access::db(c.chain)) << h.name;
      EXPECT_NE(nullptr, access::hard_fork(c.chain)) << h.name;
      step = 2;
      other.join();
      EXPECT_TRUE(c.chain.deinit()) << h.name;
      EXPECT_TRUE(destroyed.load()) << h.name;
      EXPECT_EQ(nullptr, access::hard_fork(c.chain)) << h.name;
    }
  }

  TEST(chain_init, refusals_before_binding)
  {
    recording_pool pool;
    Blockchain chain(pool);
    kavrel_test::log_capture log("blockchain:ERROR");
    EXPECT_FALSE(chain.init(nullptr, FAKECHAIN));
    EXPECT_TRUE(log.has("fake chain network type used without options"));
    EXPECT_EQ(pool.lock_count(), 0u) << "no lock taken";
    EXPECT_FALSE(chain.init(nullptr, MAINNET));
    EXPECT_TRUE(log.has("Attempted to init Blockchain with null DB"));
    EXPECT_FALSE(chain.init(new BlockchainLMDB, MAINNET));
    EXPECT_TRUE(log.has("Attempted to init Blockchain with unopened DB"));
  }

  // Mend: a database copied from another network ran as this one. A stored
  // chain's block at height 0 must be this network's genesis block: the
  // stagenet genesis block is refused on mainnet and testnet (nothing is
  // bound but the database, which deinit gives back) and accepted on
  // stagenet; the refusal names the file and the height.
  TEST(chain_init, a_database_of_another_network_is_refused)
  {
    kavrel_test::lmdb_dir dir;
    {
      // A stagenet node's database, its genesis block written by init.
      recording_pool pool;
      Blockchain chain(pool);
      auto* db = new BlockchainLMDB;
      db->open(dir.path(), 0);
      ASSERT_TRUE(chain.init(db, STAGENET, true));
      block genesis;
      ASSERT_TRUE(assemble_genesis_block(genesis, get_config(STAGENET).genesis_tx, get_config(STAGENET).genesis_nonce));
      crypto::hash id;
      ASSERT_TRUE(get_block_hash(genesis, id));
      EXPECT_EQ(id, chain.get_tail_id());
      EXPECT_TRUE(chain.deinit());
    }
    const struct
    {
      network_type network;
      bool accepted;
    } cases[] = {{MAINNET, false}, {TESTNET, false}, {STAGENET, true}};
    for (const auto& c : cases)
    {
      SCOPED_TRACE(static_cast<int>(c.network));
      recording_pool pool;
      Blockchain chain(pool);
      auto* db = new BlockchainLMDB;
      db->open(dir.path(), 0);
      ASSERT_TRUE(db->is_open());
      kavrel_test::log_capture log("blockchain:ERROR");
      EXPECT_EQ(c.accepted, chain.init(db, c.network, true));
      if (!c.accepted)
      {
        const std::string text = log.all_text();
        EXPECT_NE(std::string::npos, text.find(dir.path() + "/data.mdb belongs to another network: its block at "
                                                            "height 0 is ")) << text;
        EXPECT_EQ(nullptr, chain.get_hard_fork()) << "no fork state is taken from another network's chain";
      }
      else
        EXPECT_EQ(1u, chain.get_current_blockchain_height());
      EXPECT_TRUE(chain.deinit());
    }
  }

  // The genesis block of an empty database goes through the block addition,
  // checked and stored, and the write transaction it used does not outlive
  // the call.
  TEST(chain_init, empty_database_takes_a_checked_genesis_block_and_leaves_no_write_transaction)
  {
    kavrel_test::lmdb_dir dir;
    // The genesis block is checked with the real proof-of-work hash.
    open_chain c(dir.path(), v16_forks(), false, 0, 0, nullptr);
    const test_options opts = v16_forks().options();
    kavrel_test::log_capture log("blockchain:INFO");
    ASSERT_TRUE(c.chain.init(c.db, MAINNET, true, &opts));
    EXPECT_EQ(c.chain.get_nettype(), FAKECHAIN) << "test options on network 0 run as the fake chain";
    EXPECT_EQ(c.db->height(), 1u);
    EXPECT_EQ(log.count("+++++ BLOCK SUCCESSFULLY ADDED"), 1u) << log.all_text();
    EXPECT_NO_THROW({
      c.db->block_wtxn_start();
      c.db->block_wtxn_stop();
    });
  }

  TEST(chain_init, a_failing_weight_limit_update_leaves_no_write_transaction)
  {
    kavrel_test::lmdb_dir dir;
    write_prefix(dir.path(), 3);
    open_chain c(dir.path(), v16_forks(), false);
    c.db->fail_max_block_size = true;
    const test_options opts = v16_forks().options();
    EXPECT_THROW(c.chain.init(c.db, FAKECHAIN, true, &opts), DB_ERROR);
    c.db->fail_max_block_size = false;
    shared_chain().chain.add_to(*c.db, 3, 4);
    EXPECT_EQ(c.db->height(), 4u);
  }

  // A chain given a proof-of-work hash of the test's never hashes with
  // RandomX: neither its init nor a block added or popped asks for a main
  // seed. The same chain with the real hash asks at init.
  TEST(chain_init, a_chain_with_a_proof_of_work_hash_of_its_own_asks_randomx_for_no_seed)
  {
    kavrel_test::node_fixture node(kavrel_test::node_fixture::default_forks(), 1700000000, 1, nullptr, nullptr,
                                   [](const block&, std::uint64_t) { return crypto::hash{}; });
    Blockchain& chain = node.chain();
    ASSERT_GE(chain.get_hard_fork()->get_current_version(), 12) << "a version that asks for seeds";
    kavrel_test::built_block b = node.next_block();
    chain.prepare_handle_incoming_block_no_preprocess(b.blob.size());
    block_verification_context bvc{};
    EXPECT_TRUE(chain.add_new_block(b.blk, bvc) && bvc.m_added_to_main_chain);
    chain.cleanup_handle_incoming_blocks(false);
    EXPECT_EQ(chain.get_current_blockchain_height(), 2u);
    chain.pop_blocks(1);
    EXPECT_FALSE(crypto::rx_detail::main_seed_requested(node.block(0).hash.data));

    kavrel_test::node_fixture real(kavrel_test::node_fixture::default_forks(), 1700000000, 1, nullptr, nullptr,
                                   nullptr);
    EXPECT_TRUE(crypto::rx_detail::main_seed_requested(real.block(0).hash.data));
  }

  TEST(chain_tail, short_history_known_answers)
  {
    const struct
    {
      std::uint64_t height;
      std::vector<std::uint64_t> heights;
    } cases[] = {
        {1, {0}},
        {5, {4, 3, 2, 1, 0}},
        {11, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {100, {99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 87, 83, 75, 59, 27, 0}},
    };
    for (const auto& k : cases)
    {
      kavrel_test::lmdb_dir dir;
      write_prefix(dir.path(), k.height);
      open_chain c(dir.path(), v16_forks());
      ASSERT_TRUE(c.ready);
      std::list<crypto::hash> ids{crypto::hash{}};
      EXPECT_TRUE(c.chain.get_short_chain_history(ids));
      std::vector<crypto::hash> expected{crypto::hash{}};
      for (const std::uint64_t h : k.heights)
        expected.push_back(shared_chain().chain.at(h).hash);
      EXPECT_EQ(std::vector<crypto::hash>(ids.begin(), ids.end()), expected) << "height " << k.height;
      std::uint64_t top = 0;
      EXPECT_EQ(c.chain.get_tail_id(top), shared_chain().chain.at(k.height - 1).hash);
      EXPECT_EQ(top, k.height - 1);
      EXPECT_EQ(c.chain.get_block_id_by_height(k.height), crypto::hash{});
    }
  }

  TEST(chain_tail, pending_batch_and_alternative_blocks)
  {
    kavrel_test::lmdb_dir dir;
    write_prefix(dir.path(), 10);
    open_chain c(dir.path(), v16_forks());
    const auto& src = shared_chain().chain;
    std::vector<block> batch;
    for (std::uint64_t h = 10; h < 13; ++h)
      batch.push_back(src.at(h).blk);
    EXPECT_EQ(c.chain.get_pending_block_id_by_height(10), crypto::hash{});
    c.chain.set_pending_blocks(10, &batch);
    EXPECT_EQ(c.chain.get_pending_block_id_by_height(9), src.at(9).hash);
    EXPECT_EQ(c.chain.get_pending_block_id_by_height(12), src.at(12).hash);
    EXPECT_EQ(c.chain.get_pending_block_id_by_height(13), crypto::hash{});
    c.chain.clear_pending_blocks();
    EXPECT_EQ(c.chain.get_pending_block_id_by_height(11), crypto::hash{});

    const auto& alt = src.at(15);
    c.db->block_wtxn_start();
    c.db->add_alt_block(alt.hash, alt_block_data_t{15, 1, 2, 0, 3}, alt.blob);
    c.db->block_wtxn_stop();
    block found;
    bool orphan = false;
    EXPECT_TRUE(c.chain.get_block_by_hash(alt.hash, found, &orphan));
    EXPECT_TRUE(orphan);
    EXPECT_TRUE(c.chain.get_block_by_hash(src.at(3).hash, found, &orphan));
    EXPECT_FALSE(orphan);
    found.nonce = 77;
    orphan = true;
    EXPECT_FALSE(c.chain.get_block_by_hash(src.at(20).hash, found, &orphan));
    EXPECT_TRUE(orphan);
    EXPECT_EQ(found.nonce, 77u);
  }

  // The window's heights at the three lengths, and the answer against the
  // Python oracle each time; then growth one block at a time shifts it.
  TEST(chain_difficulty, window_and_answer_against_the_python_oracle)
  {
    const auto& src = shared_chain().chain;
    const struct
    {
      std::uint64_t height, first, entries;
    } cases[] = {{1, 0, 0}, {735, 1, 734}, {736, 1, 735}, {1000, 265, 735}};
    for (const auto& k : cases)
    {
      kavrel_test::lmdb_dir dir;
      write_prefix(dir.path(), k.height);
      open_chain c(dir.path(), v16_forks());
      ASSERT_TRUE(c.ready);
      const difficulty_type d = c.chain.get_difficulty_for_next_block();
      EXPECT_EQ(d, oracle_for(src, k.height)) << "height " << k.height;
      const auto& window = access::window_timestamps(c.chain);
      ASSERT_EQ(window.size(), k.entries) << "height " << k.height;
      if (k.entries)
      {
        EXPECT_EQ(window.front(), coinbase_chain::timestamp(k.first));
        EXPECT_EQ(window.back(), coinbase_chain::timestamp(k.height - 1));
      }
      if (k.height == 1000)
      {
        for (std::uint64_t h = 1000; h < 1003; ++h)
        {
          src.add_to(*c.db, h, h + 1);
          EXPECT_EQ(c.chain.get_difficulty_for_next_block(), oracle_for(src, h + 1));
          EXPECT_EQ(access::window_height(c.chain), h + 1);
          EXPECT_EQ(access::window_timestamps(c.chain).front(), coinbase_chain::timestamp(h + 1 - 735));
        }
      }
    }
  }

  TEST(chain_difficulty, recalculation_rewrites_from_the_drift_and_a_failed_rewrite_reports_none)
  {
    kavrel_test::lmdb_dir dir;
    write_prefix(dir.path(), 40);
    open_chain c(dir.path(), v16_forks());
    std::vector<difficulty_type> stored;
    for (std::uint64_t h = 0; h < 40; ++h)
      stored.push_back(c.db->get_block_cumulative_difficulty(h));

    c.db->fail_correction = true;
    kavrel_test::log_capture log("blockchain:ERROR,global:INFO");
    EXPECT_EQ(c.chain.recalculate_difficulties(0), 0u);
    EXPECT_EQ(log.count("Error correcting cumulative difficulties from height 0"), 1u);
    EXPECT_TRUE(log.has("0 / 39 (0.0%)")) << "the drift at height 0 is a progress point";
    EXPECT_EQ(log.count("Corrected difficulties"), 0u);
    for (std::uint64_t h = 0; h < 40; ++h)
      EXPECT_EQ(c.db->get_block_cumulative_difficulty(h), stored[h]);
    c.db->block_wtxn_start();  // refused if a write transaction were left
    c.db->block_wtxn_abort();

    c.db->fail_correction = false;
    EXPECT_EQ(c.chain.recalculate_difficulties(0), 40u);
    EXPECT_EQ(log.count("Corrected difficulties for 40 blocks"), 1u);
    // Each rewritten sum is the previous one plus the rule over the
    // rewritten window, as the oracle computes it.
    std::vector<std::uint64_t> ts;
    std::vector<difficulty_type> cds;
    difficulty_type sum = 0;
    for (std::uint64_t h = 0; h < 40; ++h)
    {
      sum += python_next_difficulty(ts, cds, 120);
      EXPECT_EQ(c.db->get_block_cumulative_difficulty(h), sum) << "height " << h;
      if (h)
      {
        ts.push_back(coinbase_chain::timestamp(h));
        cds.push_back(sum);
      }
      if (h > 5)
        break;
    }
    EXPECT_EQ(c.chain.recalculate_difficulties(), 0u) << "no drift left";
  }

  // The progress line of a recalculation, at the heights that are
  // multiples of 100000.
  TEST(chain_difficulty, drift_progress_lines)
  {
    const struct
    {
      std::uint64_t height, top, drift;
      const char* line;
    } cases[] = {
        {200000, 300000, 200000, "200000 / 300000 (0.0%)"},
        {300000, 300000, 200000, "300000 / 300000 (100.0%)"},
        {300000, 300000, 250000, "300000 / 300000 (100.0%)"},
        {100000, 300000, 0, "100000 / 300000 (33.3%)"},
        {300000, 300000, 300000, "300000 / 300000 (100.0%)"},
    };
    for (const auto& k : cases)
      EXPECT_EQ(chain_detail::drift_progress_line(k.height, k.top, k.drift), k.line);
  }

  // A fixed difficulty replaces the rule: the fixed value on a non-empty
  // chain, no cache touched, no recalculation; 1 once the chain is empty.
  TEST(chain_difficulty, fixed_difficulty_replaces_the_rule)
  {
    const struct
    {
      std::uint64_t height;
      difficulty_type fixed;
    } cases[] = {{1, 5}, {40, 5}, {40, difficulty_type(1) << 100}};
    for (const auto& k : cases)
    {
      kavrel_test::lmdb_dir dir;
      write_prefix(dir.path(), k.height);
      open_chain c(dir.path(), v16_forks(), true, 0, k.fixed);
      ASSERT_TRUE(c.ready);
      kavrel_test::log_capture log("*:TRACE");
      EXPECT_EQ(c.chain.get_difficulty_for_next_block(), k.fixed) << "height " << k.height;
      EXPECT_EQ(access::cached_difficulty(c.chain), 1) << "the cache is left alone";
      EXPECT_EQ(access::window_height(c.chain), 0u);
      EXPECT_EQ(c.chain.recalculate_difficulties(0), 0u) << "the stored sums are not the rule's, yet not rewritten";
      EXPECT_EQ(log.count("blockchain", "") + log.count("global", "Recalculating"), 0u) << log.all_text();
      EXPECT_EQ(c.db->get_block_cumulative_difficulty(k.height - 1),
                shared_chain().chain.at(k.height - 1).cumulative_difficulty);
    }
  }

  // Reset to a new genesis block: the chain and its alternative blocks are
  // dropped and the caches reset; the block itself goes in through the block
  // addition, and no write transaction outlives the reset, so the next
  // write goes through.
  TEST(chain_pop, reset_to_a_genesis_block_drops_the_chain_and_leaves_no_write_transaction)
  {
    const auto& src = shared_chain().chain;
    kavrel_test::lmdb_dir dir;
    write_prefix(dir.path(), 10);
    // The new genesis block is checked with the real proof-of-work hash.
    open_chain c(dir.path(), v16_forks(), true, 0, 7, nullptr);
    ASSERT_TRUE(c.ready);
    const auto& alt = src.at(15);
    c.db->block_wtxn_start();
    c.db->add_alt_block(alt.hash, alt_block_data_t{15, 1, 2, 0, 3}, alt.blob);
    c.db->block_wtxn_stop();
    ASSERT_EQ(c.db->get_alt_block_count(), 1u);
    access::set_template_valid(c.chain);
    EXPECT_EQ(c.chain.get_difficulty_for_next_block(), 7);

    EXPECT_TRUE(c.chain.reset_and_set_genesis_block(src.at(0).blk));
    EXPECT_EQ(c.chain.get_current_blockchain_height(), 1u);
    EXPECT_EQ(c.chain.get_tail_id(), src.at(0).hash);
    EXPECT_EQ(c.db->get_alt_block_count(), 0u);
    EXPECT_FALSE(access::template_valid(c.chain));
    EXPECT_EQ(c.chain.get_difficulty_for_next_block(), 7) << "fixed difficulty on a chain of one block";
    src.add_to(*c.db, 1, 2);
    EXPECT_EQ(c.chain.get_current_blockchain_height(), 2u);
    EXPECT_EQ(c.chain.get_tail_id(), src.at(1).hash);
  }

  // Weights by case: the chain's genesis weight first, then its blocks.
  TEST(chain_weight, limit_known_answers_and_the_recorded_maximum)
  {
    const struct
    {
      std::uint8_t version;
      std::vector<std::uint64_t> weights, long_term;
      std::uint64_t median, limit;
    } cases[] = {
        {1, {100, 200, 300, 400, 500}, {}, 20000, 40000},
        {4, std::vector<std::uint64_t>(100, 70000), {}, 70000, 140000},
        {8, std::vector<std::uint64_t>(20, 1000), {}, 300000, 600000},
        {10, std::vector<std::uint64_t>(9, 400000), std::vector<std::uint64_t>(9, 250000), 400000, 800000},
        {16, std::vector<std::uint64_t>(9, 20000000), std::vector<std::uint64_t>(9, 300000), 15000000, 30000000},
    };
    for (const auto& k : cases)
    {
      coinbase_chain src(k.weights.size(), [&](std::uint64_t h) {
        return block_shape{h == 0 ? std::uint8_t(1) : k.version, k.weights[h], k.long_term.empty() ? 0 : k.long_term[h]};
      });
      const test_forks forks(k.version == 1 ? fork_list{{1, 0}} : fork_list{{1, 0}, {k.version, 1}});
      kavrel_test::lmdb_dir dir;
      src.write(dir.path(), src.size(), forks.list);
      open_chain c(dir.path(), forks);
      ASSERT_TRUE(c.ready);
      EXPECT_EQ(c.chain.get_current_cumulative_block_weight_median(), k.median) << "version " << int(k.version);
      EXPECT_EQ(c.chain.get_current_cumulative_block_weight_limit(), k.limit) << "version " << int(k.version);
      EXPECT_EQ(c.db->get_max_block_size(), k.limit);
    }
  }

  TEST(chain_weight, medians_of_even_counts_round_down)
  {
    quex::misc_utils::rolling_median<std::uint64_t> m(4);
    m.insert(3);
    m.insert(4);
    EXPECT_EQ(m.median(), 3u);
    quex::misc_utils::rolling_median<std::uint64_t> n(2);
    n.insert(5);
    n.insert(7);
    EXPECT_EQ(n.median(), 6u);
    n.insert(~0ull);
    n.insert(~0ull);
    EXPECT_EQ(n.median(), ~0ull);
    quex::misc_utils::rolling_median<std::uint64_t> w(3);
    for (const std::uint64_t v : {5, 1, 9})
      w.insert(v);
    EXPECT_EQ(w.median(), 5u);
    w.insert(7);
    EXPECT_EQ(w.median(), 7u);
    // Against a sorted copy of the window over a long run.
    quex::misc_utils::rolling_median<std::uint64_t> r(101);
    std::vector<std::uint64_t> all;
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < 3000; ++i)
    {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      all.push_back(x % 1000);
      r.insert(all.back());
      std::vector<std::uint64_t> win(all.end() - std::min<std::size_t>(all.size(), 101), all.end());
      std::sort(win.begin(), win.end());
      const std::size_t s = win.size();
      const std::uint64_t want = s % 2 ? win[s / 2] : win[s / 2 - 1] / 2 + win[s / 2] / 2 + (win[s / 2 - 1] % 2 + win[s / 2] % 2) / 2;
      ASSERT_EQ(r.median(), want) << "after " << i + 1;
    }
  }

  // The fee check and the block reward read the median the limit update
  // writes: heavier blocks on top raise the limit, and both follow.
  TEST(chain_weight, fee_check_and_reward_follow_the_limit)
  {
    const std::uint64_t light = 300000, heavy = 1000000;
    coinbase_chain src(30, [&](std::uint64_t h) {
      return block_shape{h == 0 ? std::uint8_t(1) : std::uint8_t(16), h < 10 ? light : heavy, light};
    });
    kavrel_test::lmdb_dir dir;
    src.write(dir.path(), 10, v16_forks().list);
    open_chain c(dir.path(), v16_forks());
    ASSERT_EQ(c.chain.get_current_cumulative_block_weight_median(), light);

    const std::size_t tx_weight = 3000;
    std::uint64_t reward = 0;
    ASSERT_TRUE(c.chain.get_next_block_reward(1, reward));
    const std::uint64_t rate_after = Blockchain::get_dynamic_base_fee(reward, 1500000, 16);
    const std::uint64_t fee = (tx_weight * rate_after + 9999) / 10000 * 10000;
    EXPECT_FALSE(c.chain.check_fee(tx_weight, fee)) << "enough only at the raised median";
    EXPECT_FALSE(c.chain.get_next_block_reward(2 * light + 1, reward)) << "too heavy for the current median";

    src.add_to(*c.db, 10, 30);
    c.db->block_wtxn_start();
    c.chain.update_next_cumulative_weight_limit();
    c.db->block_wtxn_stop();
    ASSERT_EQ(c.chain.get_current_cumulative_block_weight_median(), heavy);
    EXPECT_EQ(c.db->get_max_block_size(), 2 * heavy);
    // From version 10 the fee's median is capped by the long-term one.
    EXPECT_EQ(c.chain.get_long_term_effective_median_weight(), light);
    const std::uint64_t capped = Blockchain::get_dynamic_base_fee(reward, light, 16);
    EXPECT_TRUE(c.chain.check_fee(tx_weight, (tx_weight * capped + 9999) / 10000 * 10000));
    EXPECT_TRUE(c.chain.get_next_block_reward(2 * light + 1, reward)) << "the reward follows the new median";
  }

  // The long-term median is kept in a running median between calls; every
  // range asked for is answered as a sorted copy of its stored long-term
  // weights would answer it, whether the cache serves it as it stands,
  // slides it (full), grows it (room left), or reloads it: ranges that
  // slide below a full window, grow from another start, shrink after pops
  // or come back after blocks are added again. A window of 8 so that the
  // running median fills.
  TEST(chain_weight, long_term_median_answers_every_range_as_a_sorted_copy)
  {
    constexpr std::uint64_t window = 8;
    coinbase_chain src(40, [](std::uint64_t h) {
      return block_shape{h == 0 ? std::uint8_t(1) : std::uint8_t(16), 0, 300000 + (h * 7919) % 50000};
    });
    kavrel_test::lmdb_dir dir;
    src.write(dir.path(), 12, v16_forks().list);
    open_chain c(dir.path(), v16_forks(), true, window);
    ASSERT_TRUE(c.ready);
    const auto sorted_copy = [&](std::uint64_t start, std::uint64_t count) {
      std::vector<std::uint64_t> v;
      for (std::uint64_t h = start; h < start + count; ++h)
        v.push_back(src.at(h).long_term_weight);
      std::sort(v.begin(), v.end());
      const std::uint64_t a = v[(count - 1) / 2], b = v[count / 2];
      return a / 2 + b / 2 + (a % 2 + b % 2) / 2;
    };
    const auto expect_range = [&](std::uint64_t start, std::uint64_t count) {
      EXPECT_EQ(c.chain.get_long_term_block_weight_median(start, count), sorted_copy(start, count))
          << "blocks " << start << " to " << start + count - 1 << " at height " << c.db->height();
    };

    const struct
    {
      std::uint64_t start, count;
    } asks[] = {
        {0, 8}, {0, 8}, {1, 8}, {2, 8}, {4, 8},  // full: cached, slid, slid, reloaded
        {0, 3}, {1, 3}, {2, 3}, {3, 3},          // sliding below the window's size
        {4, 2}, {4, 3}, {4, 4}, {4, 5},          // growing from a start other than 0
        {0, 6}, {0, 7}, {0, 8}, {1, 8}, {1, 7},  // grown to full, slid, shrunk
        {3, 8}, {11, 1}, {10, 2},
    };
    for (const auto& a : asks)
      expect_range(a.start, a.count);

    // As the block addition asks: the last min(height, window) blocks, before
    // and after each block joins, through pops and additions again.
    const auto expect_top = [&] {
      const std::uint64_t h = c.db->height();
      const std::uint64_t n = std::min(h, window);
      expect_range(h - n, n);
    };
    for (std::uint64_t h = 12; h < 30; ++h)
    {
      expect_top();
      src.add_to(*c.db, h, h + 1);
      expect_top();
    }
    c.chain.pop_blocks(5);
    expect_top();
    expect_range(20, 5);
    src.add_to(*c.db, 25, 28);
    expect_top();
    expect_range(20, 8);
  }

  std::string python_group_data(const coinbase_chain& src, std::uint64_t groups, std::uint64_t real_blocks)
  {
    std::string input;
    for (std::uint64_t h = 0; h < real_blocks; ++h)
      input += kavrel_test::hex_of(src.at(h).hash) + " " + std::to_string(src.at(h).weight) + "\n";
    const auto r = kavrel_test::run_python(
        "import sys,struct\n"
        "from Cryptodome.Hash import keccak\n"
        "n=int(sys.argv[1]); rows=[l.split() for l in sys.stdin.read().split('\\n') if l]\n"
        "ids=[bytes.fromhex(a) for a,b in rows]; ws=[int(b) for a,b in rows]\n"
        "out=struct.pack('<I',n)\n"
        "for g in range(n):\n"
        "  i=ids[512*g:512*g+512]; w=ws[512*g:512*g+512]\n"
        "  i+= [bytes(32)]*(512-len(i)); w+=[0]*(512-len(w))\n"
        "  out+=keccak.new(digest_bits=256,data=b''.join(i)).digest()\n"
        "  out+=keccak.new(digest_bits=256,data=b''.join(struct.pack('<Q',x) for x in w)).digest()\n"
        "print(out.hex())\n",
        input, {std::to_string(groups)});
    EXPECT_EQ(r.exit_code, 0);
    const auto bytes = kavrel_test::from_hex(r.out.substr(0, r.out.find('\n')));
    return std::string(bytes.begin(), bytes.end());
  }

  TEST(chain_hashes, compiled_in_group_hashes_load_only_beyond_the_stored_chain)
  {
    const auto& src = shared_chain().chain;
    kavrel_test::lmdb_dir dir;
    write_prefix(dir.path(), 1024);
    open_chain c(dir.path(), v16_forks());
    std::string data;
    const GetCheckpointsCallback feed = [&](network_type) {
      return quex::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    };
    kavrel_test::log_capture log("blockchain:INFO");
    data = python_group_data(src, 2, 1024);
    c.chain.load_compiled_in_block_hashes(feed);
    EXPECT_EQ(c.chain.compiled_block_group_count(), 0u) << "two groups cover no block beyond 1024";

    for (const auto& bad : {std::make_pair(data + "x", "Failed to load hashes - unexpected data size"),
                            std::make_pair(std::string("\xff\xff\xff\x7f\0", 5), "Block hash data is too large")})
    {
      data = bad.first;
      c.chain.load_compiled_in_block_hashes(feed);
      EXPECT_TRUE(log.has(bad.second));
      EXPECT_EQ(c.chain.compiled_block_group_count(), 0u);
    }

    transaction pool_tx = src.at(5).blk.miner_tx;
    c.pool.put(pool_tx);
    data = python_group_data(src, 3, 1024);
    c.chain.load_compiled_in_block_hashes(feed);
    ASSERT_EQ(c.chain.compiled_block_group_count(), 3u);
    EXPECT_EQ(c.chain.compiled_block_slot_count(), 1536u);
    EXPECT_TRUE(log.has("3 block hashes loaded"));
    EXPECT_EQ(c.pool.size(), 0u) << "the pool starts over";
    EXPECT_TRUE(c.chain.is_within_compiled_block_hash_area(1535));
    EXPECT_FALSE(c.chain.is_within_compiled_block_hash_area(1536));
    // Keccak over the stored ids, ours against pycryptodome's.
    std::string ids;
    for (std::uint64_t h = 0; h < 512; ++h)
      ids += std::string(reinterpret_cast<const char*>(&src.at(h).hash), 32);
    EXPECT_EQ(access::group_hashes(c.chain)[0].first, crypto::qs_fast_hash(ids.data(), ids.size()));

    // Mainnet checks the data's SHA-256 first; no digest is built in, so
    // nothing loads there.
    access::set_nettype(c.chain, MAINNET);
    data = python_group_data(src, 4, 1024);
    kavrel_test::temp_dir tmp;
    std::ofstream(tmp.file("data"), std::ios::binary) << data;
    const std::string sum = kavrel_test::run_command({"sha256sum", tmp.file("data")}).out.substr(0, 64);
    log.clear();
    c.chain.load_compiled_in_block_hashes(feed);
    EXPECT_TRUE(log.has("precomputed blocks hash: <" + sum + ">, expected ")) << log.all_text();
    EXPECT_TRUE(log.has("Failed to parse expected block hashes hash"));
    EXPECT_EQ(c.chain.compiled_block_group_count(), 3u);
  }

  // Runs of ids checked chunk by chunk against compiled hashes computed by
  // pycryptodome's Keccak over the shared chain's ids and weights.
  TEST(chain_hashes, prevalidated_runs_record_whole_matching_chunks)
  {
    const auto& src = shared_chain().chain;
    static const std::string four = python_group_data(src, 4, long_chain), two = python_group_data(src, 2, long_chain);
    const auto ids = [&](std::uint64_t from, std::uint64_t count) {
      std::vector<crypto::hash> out;
      for (std::uint64_t h = from; h < from + count; ++h)
        out.push_back(h < long_chain ? src.at(h).hash : crypto::qs_fast_hash(&h, sizeof(h)));
      return out;
    };
    const auto weights = [&](std::uint64_t from, std::uint64_t count) {
      std::vector<std::uint64_t> out;
      for (std::uint64_t h = from; h < from + count; ++h)
        out.push_back(src.at(h).weight);
      return out;
    };
    const auto changed = [](std::vector<crypto::hash> v, std::size_t at) {
      v.at(at).data[0] ^= 1;
      return v;
    };
    struct chain_with_data
    {
      kavrel_test::lmdb_dir dir;
      std::unique_ptr<open_chain> c;
      chain_with_data(std::uint64_t stored, const std::string& data)
      {
        write_prefix(dir.path(), stored);
        c = std::make_unique<open_chain>(dir.path(), v16_forks());
        c->chain.load_compiled_in_block_hashes([&](network_type) {
          return quex::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        });
      }
    };
    kavrel_test::log_capture log("blockchain:DEBUG");

    // From a chunk boundary on a chain of the genesis block alone.
    {
      chain_with_data d(1, four);
      Blockchain& chain = d.c->chain;
      ASSERT_EQ(chain.compiled_block_slot_count(), 2048u);
      EXPECT_EQ(chain.prevalidate_block_hashes(0, ids(0, 512), weights(0, 511)), 0u);
      EXPECT_TRUE(log.has("Unexpected weights size"));
      EXPECT_FALSE(chain.has_block_weights(0, 1)) << "nothing recorded";
      EXPECT_EQ(chain.prevalidate_block_hashes(0, ids(0, 512), weights(0, 512)), 512u);
      EXPECT_TRUE(chain.has_block_weights(0, 512));
      EXPECT_FALSE(chain.has_block_weights(0, 513));
      EXPECT_EQ(chain.prevalidate_block_hashes(0, ids(0, 512), weights(0, 512)), 512u) << "again: the same";
      EXPECT_EQ(chain.prevalidate_block_hashes(600, ids(600, 100), {}), 100u) << "inside one chunk: unchecked";
      // 1000..1099 reaches into chunk 2, whose start is not stored: the 24
      // ids before it count unchecked, the incomplete chunk does not.
      EXPECT_EQ(chain.prevalidate_block_hashes(1000, ids(1000, 100), {}), 24u);
      EXPECT_FALSE(chain.has_block_weights(600, 1));
      EXPECT_FALSE(chain.has_block_weights(1000, 1));
      EXPECT_EQ(chain.prevalidate_block_hashes(512, {}, {}), 0u);
      EXPECT_EQ(chain.prevalidate_block_hashes(2048, ids(2048, 7), {}), 7u) << "beyond the area";
      EXPECT_FALSE(chain.has_block_weights(0, 0));
      EXPECT_TRUE(log.has("nblocks is 0"));
      EXPECT_FALSE(chain.has_block_weights(2047, 2));
      EXPECT_FALSE(chain.has_block_weights(~std::uint64_t(0), 2)) << "a huge height does not wrap";
      // A recorded id that a matching chunk contradicts.
      quillstone::blockchain_test_access::set_compiled_hash(chain, 5, ids(6, 1)[0], src.at(5).weight);
      log.clear();
      EXPECT_EQ(chain.prevalidate_block_hashes(0, ids(0, 512), weights(0, 512)), 0u);
      EXPECT_TRUE(log.has("Consistency failure in m_blocks_hash_check construction"));
    }
    // Start 1000 with 900 stored: the first 24 skipped, chunk 2 checked;
    // then with 1000 stored: the stored ids of 512..999 come first.
    {
      chain_with_data d(900, four);
      EXPECT_EQ(d.c->chain.prevalidate_block_hashes(1000, changed(ids(1000, 600), 100), {}), 24u);
      EXPECT_TRUE(log.has("invalid hash for blocks 1024 - 1535"));
      EXPECT_EQ(d.c->chain.prevalidate_block_hashes(1000, ids(1000, 600), weights(1000, 600)), 536u);
      EXPECT_TRUE(d.c->chain.has_block_weights(1024, 512));
      EXPECT_FALSE(d.c->chain.has_block_weights(1000, 24)) << "skipped heights are not recorded";
      EXPECT_FALSE(d.c->chain.has_block_weights(1536, 1)) << "the last chunk is incomplete";

      src.add_to(*d.c->db, 900, 1000);
      log.clear();
      EXPECT_EQ(d.c->chain.prevalidate_block_hashes(1000, changed(ids(1000, 600), 10), {}), 0u);
      EXPECT_TRUE(log.has("usable is negative"));
      EXPECT_EQ(d.c->chain.prevalidate_block_hashes(1000, ids(1000, 600), weights(1000, 600)), 536u);
      EXPECT_TRUE(d.c->chain.has_block_weights(512, 1024));
    }
    // A run reaching past the area: the chunk beyond counts, capped at the run.
    {
      chain_with_data d(1, two);
      ASSERT_EQ(d.c->chain.compiled_block_slot_count(), 1024u);
      EXPECT_EQ(d.c->chain.prevalidate_block_hashes(512, ids(512, 1000), {}), 1000u);
      EXPECT_TRUE(d.c->chain.is_within_compiled_block_hash_area(1023));
      EXPECT_FALSE(d.c->chain.is_within_compiled_block_hash_area(1024));
    }
  }

  // A chain of 1,003 stored blocks takes 127 more from incoming batches of
  // 40 (prepared on four threads, added block by block, cleaned up) with
  // the compiled hashes and weights of heights up to 1,099 injected, as
  // prevalidation records them: the batches inside the area are taken by
  // hash, with no proof of work computed at all; a batch that reaches past
  // the area is hashed ahead, each block once at its own height, and its
  // blocks inside the area still go by hash.
  TEST(chain_hashes, a_long_chain_joins_by_its_compiled_hashes_without_proof_of_work)
  {
    const auto& src = shared_chain().chain;
    constexpr std::uint64_t stored = 1003, area = 1100, top = 1130, batch = 40;
    kavrel_test::lmdb_dir dir;
    // A long-term weight window of 5,000 blocks gives the usual medians on
    // this chain, without refilling 100,000 slots for every block added.
    open_chain c(chain_prefix_copy(stored, dir.path()), v16_forks(), true, 5000);
    ASSERT_TRUE(c.ready);
    access::set_compiled_slots(c.chain, area);
    for (std::uint64_t h = stored; h < area; ++h)
      access::set_compiled_hash(c.chain, h, src.at(h).hash, src.at(h).weight);
    ASSERT_TRUE(c.chain.has_block_weights(stored, area - stored));

    std::mutex hashed_lock;
    std::map<std::uint64_t, int> hashed;  // height -> proofs of work computed
    c.chain.set_pow_hash_function([&](const block&, std::uint64_t height) {
      std::lock_guard<std::mutex> l(hashed_lock);
      ++hashed[height];
      return crypto::hash{};
    });
    c.chain.set_user_options(4, true, 0, sync_none, true);

    std::uint64_t first_hashed = 0;
    for (std::uint64_t first = stored; first < top; first += batch)
    {
      const std::uint64_t end = std::min(first + batch, top);
      SCOPED_TRACE(first);
      std::vector<block_complete_entry> entries;
      for (std::uint64_t h = first; h < end; ++h)
      {
        block_complete_entry e{};
        e.block = src.at(h).blob;
        entries.push_back(e);
      }
      std::vector<block> blocks;
      ASSERT_TRUE(c.chain.prepare_handle_incoming_blocks(entries, blocks));
      const bool inside = end < area;
      if (!inside && !first_hashed)
        first_hashed = first;
      EXPECT_EQ(blocks.size(), inside ? 0u : entries.size());
      if (blocks.empty())  // not prepared: the blocks are parsed one by one, as the node core does
        for (std::uint64_t h = first; h < end; ++h)
          blocks.push_back(src.at(h).blk);
      for (const block& b : blocks)
      {
        block_verification_context bvc{};
        ASSERT_TRUE(c.chain.add_new_block(b, bvc));
        ASSERT_TRUE(bvc.m_added_to_main_chain);
      }
      ASSERT_TRUE(c.chain.cleanup_handle_incoming_blocks(false));
      std::lock_guard<std::mutex> l(hashed_lock);
      EXPECT_EQ(hashed.size(), inside ? 0u : end - first_hashed);
    }
    EXPECT_EQ(c.chain.get_current_blockchain_height(), top);
    EXPECT_EQ(c.chain.get_tail_id(), src.at(top - 1).hash);
    ASSERT_LT(first_hashed, area) << "the batch that crosses the area's end holds blocks of both sides";
    ASSERT_EQ(hashed.size(), top - first_hashed);
    EXPECT_EQ(hashed.begin()->first, first_hashed);
    for (const auto& [height, count] : hashed)
      EXPECT_EQ(count, 1) << height;
  }

  TEST(chain_pop, pops_keep_the_genesis_block)
  {
    kavrel_test::lmdb_dir dir;
    write_prefix(dir.path(), 3);
    open_chain c(dir.path(), v16_forks());
    access::set_template_valid(c.chain);
    c.chain.pop_blocks(5);
    EXPECT_EQ(c.chain.get_current_blockchain_height(), 1u);
    EXPECT_FALSE(access::template_valid(c.chain));
    ASSERT_FALSE(c.pool.decs().empty());
    EXPECT_EQ(c.pool.decs().back(), std::make_pair(std::uint64_t(0), shared_chain().chain.at(0).hash));
    EXPECT_EQ(kavrel_test::what_of<std::runtime_error>([&] { c.chain.pop_block_from_blockchain(); }),
              "Cannot pop the genesis block");
    EXPECT_EQ(c.chain.get_current_blockchain_height(), 1u);
  }

  // Blocks with transactions; the third of five pops fails. The database
  // is back at its height by the batch abort, and the chain's memory with
  // it: what a fresh init on the same directory sees, and the pool holds
  // none of the transactions this call handed it.
  TEST(chain_pop, failed_pop_brings_memory_back_to_disk)
  {
    kavrel_test::chain_builder built(12);
    kavrel_test::lmdb_dir dir;
    {
      BlockchainLMDB db;
      db.open(dir.path(), 0);
      HardFork hf(db, 1, 0, 31557600, 15778800, 10080, 80);
      hf.add_fork(1, 0, 0, 1);
      hf.add_fork(16, 1, 0, 2);
      hf.init();
      db.set_hard_fork(&hf);
      db.batch_start(0, 0);
      for (std::uint64_t h = 0; h < built.size(); ++h)
      {
        const auto b = built.block_at(h);
        db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins,
                     b.txs);
      }
      db.batch_stop();
      db.set_hard_fork(nullptr);
      db.close();
    }
    struct snapshot
    {
      std::uint64_t height;
      crypto::hash top;
      std::uint8_t version;
      difficulty_type difficulty;
      std::uint64_t limit;
      bool operator==(const snapshot& o) const
      {
        return height == o.height && top == o.top && version == o.version && difficulty == o.difficulty &&
               limit == o.limit;
      }
    };
    const auto take = [](Blockchain& chain) {
      return snapshot{chain.get_current_blockchain_height(), chain.get_tail_id(), chain.get_hard_fork()->get_current_version(),
                      chain.get_difficulty_for_next_block(), chain.get_current_cumulative_block_weight_limit()};
    };
    snapshot after;
    {
      open_chain c(dir.path(), v16_forks());
      ASSERT_TRUE(c.ready);
      const snapshot before = take(c.chain);
      c.db->fail_pop_at = 3;
      kavrel_test::log_capture log("blockchain:ERROR");
      c.chain.pop_blocks(5);
      EXPECT_TRUE(log.has("Error when popping blocks after processing 2 blocks: planted pop failure"));
      EXPECT_EQ(c.pool.size(), 0u) << "the two popped blocks' transactions were taken back";
      EXPECT_FALSE(c.pool.m_added_with.empty());
      after = take(c.chain);
      EXPECT_TRUE(after == before);
      EXPECT_EQ(c.pool.decs().back(), std::make_pair(before.height - 1, before.top));
    }
    open_chain fresh(dir.path(), v16_forks());
    EXPECT_TRUE(take(fresh.chain) == after);
  }

  // Inside a batch of incoming blocks, a pop that fails at its third delete
  // (the block's records half gone) is not committed with the batch: the
  // cleanup aborts it and the chain is as stored before.
  TEST(chain_pop, a_pop_failing_half_way_inside_a_batch_goes_with_the_batch)
  {
    const auto& src = shared_chain().chain;
    kavrel_test::lmdb_dir dir;
    write_prefix(dir.path(), 10);
    open_chain c(dir.path(), v16_forks());
    ASSERT_TRUE(c.ready);
    struct faults_cleared
    {
      ~faults_cleared() { lmdb_calls::clear_faults(); }
    } clear;
    c.chain.prepare_handle_incoming_block_no_preprocess(0);
    lmdb_calls::fail_call(lmdb_calls::call::cursor_del, EIO, 2);
    kavrel_test::log_capture log("blockchain:ERROR");
    c.chain.pop_blocks(2);
    EXPECT_EQ(log.count("Error when popping blocks after processing 0 blocks: "), 1u) << log.all_text();
    EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::cursor_del), 0u);
    EXPECT_TRUE(c.chain.cleanup_handle_incoming_blocks(false));
    EXPECT_EQ(c.chain.get_current_blockchain_height(), 10u);
    EXPECT_EQ(c.chain.get_tail_id(), src.at(9).hash);
    for (std::uint64_t h = 0; h < 10; ++h)
    {
      EXPECT_TRUE(c.db->block_exists(src.at(h).hash)) << h;
      EXPECT_TRUE(c.chain.have_tx(get_transaction_hash(src.at(h).blk.miner_tx))) << h;
    }
    // And the pop goes through once the disk does.
    c.chain.pop_blocks(2);
    EXPECT_EQ(c.chain.get_tail_id(), src.at(7).hash);
  }

  // The commit of the pops' batch fails (an I/O error) after the pops
  // crossed back over a fork height: the database still holds the blocks,
  // and the chain's memory follows it (the fork state, the pool's top and
  // table); the same pops go through once the disk does.
  TEST(chain_pop, a_failed_commit_brings_memory_back_to_disk)
  {
    const fork_list schedule = {{1, 0}, {16, 1}, {17, 14}};
    const coinbase_chain built(16, [](std::uint64_t h) {
      return block_shape{std::uint8_t(h == 0 ? 1 : h < 14 ? 16 : 17)};
    });
    kavrel_test::lmdb_dir dir;
    built.write(dir.path(), built.size(), schedule);
    open_chain c(dir.path(), test_forks(schedule));
    ASSERT_TRUE(c.ready);
    ASSERT_EQ(c.chain.get_hard_fork()->get_current_version(), 17);
    struct faults_cleared
    {
      ~faults_cleared() { lmdb_calls::clear_faults(); }
    } clear;
    lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
    {
      kavrel_test::log_capture log("blockchain:ERROR");
      c.chain.pop_blocks(4);
      EXPECT_EQ(log.count("Error when popping blocks after processing 4 blocks: Failed to commit"), 1u)
          << log.all_text();
    }
    EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::txn_commit), 0u) << "the planted failure was hit";
    EXPECT_EQ(c.chain.get_current_blockchain_height(), 16u);
    EXPECT_EQ(c.chain.get_tail_id(), built.at(15).hash);
    EXPECT_EQ(c.chain.get_hard_fork()->get_current_version(), 17);
    EXPECT_EQ(c.pool.rebuilds(), 1u) << "the pool reloads its table, which the failed commit left as it was";
    ASSERT_FALSE(c.pool.decs().empty());
    EXPECT_EQ(c.pool.decs().back(), std::make_pair(std::uint64_t(15), built.at(15).hash));

    c.chain.pop_blocks(4);
    EXPECT_EQ(c.chain.get_current_blockchain_height(), 12u);
    EXPECT_EQ(c.chain.get_tail_id(), built.at(11).hash);
    EXPECT_EQ(c.chain.get_hard_fork()->get_current_version(), 16);
  }

  TEST(chain_init, top_blocks_of_a_version_the_schedule_disagrees_with_are_popped)
  {
    kavrel_test::lmdb_dir dir;
    copy_chain(dir.path());
    const test_forks later({{1, 0}, {16, 1}, {17, 1998}});
    kavrel_test::log_capture log("global:INFO");
    open_chain c(dir.path(), later);
    ASSERT_TRUE(c.ready);
    EXPECT_EQ(c.chain.get_current_blockchain_height(), 1998u);
    const auto& src = shared_chain().chain;
    EXPECT_TRUE(log.has("Current top block " + quex::hex_for_log(src.at(2000).hash) +
                        " at height 2000 has version 16 which disagrees with the ideal version 17"));
    EXPECT_EQ(log.count("Popping blocks... "), 1u);
    EXPECT_TRUE(log.has("Initial popping done, top block: " + quex::hex_for_log(src.at(1997).hash) +
                        ", top height: 1997, block version: 16"));
    EXPECT_EQ(c.pool.decs().back(), std::make_pair(std::uint64_t(1997), src.at(1997).hash));
  }

  // As the chain grows through its own block addition (computed
  // difficulty, each block in a one-block batch as a node adds a block, so
  // the difficulty window follows the top), the median timestamp rule
  // answers as the stored timestamps say: at the median, one below it,
  // after pops (the window is rebuilt) and once blocks are added again.
  // Timestamps jump about so that the median is not the latest block's.
  TEST(chain_rules, the_timestamp_rule_follows_the_chain_as_it_grows_and_pops)
  {
    kavrel_test::node_fixture node(kavrel_test::node_fixture::default_forks(), 1700000000, 0, nullptr, nullptr,
                                   [](const block&, std::uint64_t) { return crypto::hash{}; });
    Blockchain& chain = node.chain();
    const auto add_one = [&](const kavrel_test::built_block& b) {
      chain.prepare_handle_incoming_block_no_preprocess(b.blob.size());
      block_verification_context bvc{};
      const bool added = chain.add_new_block(b.blk, bvc) && bvc.m_added_to_main_chain;
      chain.cleanup_handle_incoming_blocks(false);
      return added;
    };
    const auto add_through_chain = [&](std::uint64_t count) {
      for (std::uint64_t i = 0; i < count; ++i)
      {
        const std::uint64_t h = node.height();
        kavrel_test::built_block b = node.next_block(1700000000 + 120 * h + (h * 7919) % 3000);
        ASSERT_TRUE(add_one(b)) << h;
        node.note_added(std::move(b));
      }
    };
    const auto expect_median_rule = [&](const char* step) {
      SCOPED_TRACE(step);
      const std::uint64_t h = chain.get_current_blockchain_height();
      std::vector<std::uint64_t> last;
      for (std::uint64_t i = h - 60; i < h; ++i)
        last.push_back(node.block(i).blk.timestamp);
      std::sort(last.begin(), last.end());
      const std::uint64_t median = last[29] / 2 + last[30] / 2 + (last[29] % 2 + last[30] % 2) / 2;
      block b = node.next_block().blk;
      for (const std::uint64_t t : {median, median - 1})
      {
        b.timestamp = t;
        std::uint64_t seen = 0;
        EXPECT_EQ(chain.check_block_timestamp(b, seen), t >= median) << "timestamp " << t << " at height " << h;
        EXPECT_EQ(seen, median);
      }
    };
    add_through_chain(80);
    expect_median_rule("grown to 81 blocks");
    chain.pop_blocks(3);
    expect_median_rule("3 popped");
    for (std::uint64_t h = 78; h < 81; ++h)
      ASSERT_TRUE(add_one(node.block(h))) << h;
    add_through_chain(5);
    expect_median_rule("added again");
  }

  // The chain's time, weight and output answers on a 70-block chain (block
  // 61 is the first to face the median) against a naive model computed
  // from the stored blocks, with the local clock injected.
  TEST(chain_rules, timestamps_weights_and_outputs_against_a_naive_model)
  {
    const std::uint64_t clock = 1800000000;
    kavrel_test::node_fixture node;
    const auto ts = [&](std::uint64_t h) { return node.block(h).blk.timestamp; };
    const auto naive_median = [](std::vector<std::uint64_t> v) {
      std::sort(v.begin(), v.end());
      const std::size_t n = v.size();
      return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    node.chain().set_clock([&] { return clock; });

    node.add_blocks(58);
    {
      block b = node.next_block().blk;
      std::uint64_t median = 77;
      b.timestamp = clock + 7200;
      EXPECT_TRUE(node.chain().check_block_timestamp(b, median)) << "no median rule below 60 blocks";
      EXPECT_EQ(median, 77u);
      b.timestamp = clock + 7201;
      EXPECT_FALSE(node.chain().check_block_timestamp(b, median));
      EXPECT_EQ(node.chain().get_adjusted_time(59), clock);
    }
    node.add_blocks(11);
    ASSERT_EQ(node.height(), 70u);
    auto& chain = node.chain();
    EXPECT_EQ(chain.get_block_time_target(), 120u);

    std::vector<std::uint64_t> window;
    for (std::uint64_t h = 10; h < 70; ++h)
      window.push_back(ts(h));
    const std::uint64_t median = naive_median(window);
    block b = node.next_block().blk;
    std::uint64_t seen = 0;
    b.timestamp = median;
    EXPECT_TRUE(chain.check_block_timestamp(b, seen));
    EXPECT_EQ(seen, median);
    b.timestamp = median - 1;
    {
      kavrel_test::log_capture log("verify:ERROR");
      EXPECT_FALSE(chain.check_block_timestamp(b, seen));
      EXPECT_EQ(log.count(", less than median of last 60 blocks, " + std::to_string(median)), 1u);
    }
    const std::uint64_t adjusted = std::min(*std::max_element(window.begin(), window.end()) + 120, median + 3660);
    EXPECT_EQ(chain.get_adjusted_time(70), adjusted);

    std::vector<std::uint64_t> filled;
    EXPECT_TRUE(chain.complete_timestamps_vector(5, filled));
    EXPECT_EQ(filled, (std::vector<std::uint64_t>{ts(5), ts(4), ts(3), ts(2), ts(1)})) << "never height 0";
    {
      kavrel_test::log_capture log("blockchain:ERROR");
      filled.clear();
      EXPECT_FALSE(chain.complete_timestamps_vector(70, filled));
      EXPECT_TRUE(log.has("internal error: passed start_height not <  m_db->height() -- 70 >= 70"));
      filled.assign(60, 0);
      EXPECT_TRUE(chain.complete_timestamps_vector(70, filled)) << "a full window is not looked at";
    }
    EXPECT_TRUE(chain.get_last_block_timestamps(0).empty());
    EXPECT_EQ(chain.get_last_block_timestamps(3), (std::vector<std::uint64_t>{ts(69), ts(68), ts(67)}));

    // The unlock rule: the local clock below version 13, the adjusted time
    // from 13, the chain's leeway of 120 either way.
    EXPECT_TRUE(chain.is_tx_spendtime_unlocked(clock + 120, 12));
    EXPECT_FALSE(chain.is_tx_spendtime_unlocked(clock + 121, 12));
    EXPECT_TRUE(chain.is_tx_spendtime_unlocked(adjusted + 120, 13));
    EXPECT_FALSE(chain.is_tx_spendtime_unlocked(adjusted + 121, 13));
    EXPECT_TRUE(chain.is_tx_spendtime_unlocked(70, 16));
    EXPECT_FALSE(chain.is_tx_spendtime_unlocked(71, 16));

    // Weights: none asked is an empty list; the long-term weight of a next
    // block follows the median of the stored long-term weights, after 70
    // blocks and after popping 5.
    std::vector<std::uint64_t> weights{1, 2};
    chain.get_last_n_blocks_weights(weights, 0);
    EXPECT_TRUE(weights.empty());
    for (const std::uint64_t height : {70, 65})
    {
      if (height == 65)
        chain.pop_blocks(5);
      std::vector<std::uint64_t> lt;
      for (std::uint64_t h = 0; h < height; ++h)
        lt.push_back(node.block(h).long_term_weight);
      const std::uint64_t m = std::max<std::uint64_t>(naive_median(lt), 300000);
      for (const std::uint64_t w : {std::uint64_t(0), std::uint64_t(200000), std::uint64_t(10000000)})
        EXPECT_EQ(chain.get_next_long_term_block_weight(w), std::min(std::max(w, 10 * m / 17), m + 7 * m / 10))
            << "height " << height << ", weight " << w;
      chain.get_last_n_blocks_weights(weights, 100);
      ASSERT_EQ(weights.size(), height);
      EXPECT_EQ(weights.back(), node.block(height - 1).weight);
    }

    // Outputs of amount 0 (the version 2 coinbases from height 1) on the
    // 65 blocks left: counted per block by the naive model.
    std::vector<std::uint64_t> cumulative;  // RingCT outputs up to each height
    std::vector<std::pair<std::uint64_t, crypto::public_key>> outs;  // height, key by global index
    std::uint64_t total = 0;
    for (std::uint64_t h = 0; h < 65; ++h)
    {
      const auto& tx = node.block(h).blk.miner_tx;
      if (tx.version >= 2)
        for (const auto& o : tx.vout)
        {
          crypto::public_key k;
          ASSERT_TRUE(get_output_public_key(o, k));
          outs.push_back({h, k});
          ++total;
        }
      cumulative.push_back(total);
    }
    std::uint64_t start = 9, base = 9;
    std::vector<std::uint64_t> dist;
    ASSERT_TRUE(chain.get_output_distribution(0, 5, 60, start, dist, base));
    EXPECT_EQ(start, 5u) << "the fake chain starts at 0, raised to the from height";
    EXPECT_EQ(base, cumulative[4]);
    EXPECT_EQ(dist, std::vector<std::uint64_t>(cumulative.begin() + 5, cumulative.begin() + 61));
    ASSERT_TRUE(chain.get_output_distribution(0, 0, 64, start, dist, base));
    EXPECT_EQ(base, 0u);
    EXPECT_EQ(dist, cumulative);
    EXPECT_FALSE(chain.get_output_distribution(0, 0, 65, start, dist, base)) << "the top usable is height 64";
    EXPECT_FALSE(chain.get_output_distribution(0, 5, 3, start, dist, base));
    // A to height below the start height, 0 among them: no base from an
    // empty list.
    EXPECT_FALSE(chain.get_output_distribution(0, 5, 0, start, dist, base));
    EXPECT_FALSE(chain.get_output_distribution(0, 5, 4, start, dist, base)) << "nothing past the base";

    std::uint64_t mature = 0;
    for (const auto& o : outs)
      mature += o.first + 10 <= 65;
    EXPECT_EQ(chain.count_mature_outputs(0), mature);

    COMMAND_RPC_GET_OUTPUTS_BIN::request req;
    COMMAND_RPC_GET_OUTPUTS_BIN::response res;
    req.get_txid = false;
    for (const std::uint64_t i : {std::uint64_t(0), std::uint64_t(3), total - 1})
      req.outputs.push_back({0, i});
    ASSERT_TRUE(chain.get_outs(req, res));
    ASSERT_EQ(res.outs.size(), 3u);
    for (std::size_t j = 0; j < 3; ++j)
    {
      const auto& o = outs[req.outputs[j].index];
      EXPECT_EQ(res.outs[j].key, o.second);
      EXPECT_EQ(res.outs[j].height, o.first);
      EXPECT_EQ(res.outs[j].unlocked, o.first + 60 <= 65) << "coinbase outputs unlock 60 blocks on";
      EXPECT_EQ(res.outs[j].txid, crypto::hash{});
      EXPECT_EQ(chain.lookup_output_key(0, req.outputs[j].index), o.second);
    }
    req.get_txid = true;
    ASSERT_TRUE(chain.get_outs(req, res));
    EXPECT_EQ(res.outs[2].txid, get_transaction_hash(node.block(outs.back().first).blk.miner_tx));
    req.outputs.push_back({0, total});
    kavrel_test::log_capture log("blockchain:ERROR");
    EXPECT_FALSE(chain.get_outs(req, res)) << "an index beyond the outputs";
  }

  // The shared node fixture's blocks pass the chain's own coinbase and
  // timestamp rules before each is added, on a chain whose timestamps step
  // back now and then (block 61 is the first to face the median); a block
  // one second below the median and a coinbase paying one unit more are
  // refused.
  TEST(chain_rules, fixture_blocks_pass_the_coinbase_and_timestamp_rules)
  {
    kavrel_test::node_fixture node;
    const std::uint8_t version = node.version_at(1);
    node.chain().set_clock([] { return std::uint64_t(1700000000 + 100000); });
    std::uint64_t faced_median = 0;
    for (std::uint64_t h = 1; h <= 70; ++h)
    {
      const std::uint64_t ts = 1700000000 + 120 * h - (h % 7 == 0 ? 700 : 0);
      kavrel_test::built_block b = node.next_block(ts);
      std::uint64_t median = 0;
      ASSERT_TRUE(node.chain().check_block_timestamp(b.blk, median)) << "height " << h;
      if (h >= 60)
      {
        std::vector<std::uint64_t> window;
        for (std::uint64_t i = h - 60; i < h; ++i)
          window.push_back(node.block(i).blk.timestamp);
        EXPECT_EQ(median, quex::misc_utils::median(window)) << "height " << h;
        ++faced_median;
        block early = b.blk;
        early.timestamp = median - 1;
        early.invalidate_hashes();
        EXPECT_FALSE(node.chain().check_block_timestamp(early, median)) << "height " << h;
      }
      EXPECT_TRUE(node.chain().prevalidate_miner_transaction(b.blk, h, version)) << "height " << h;
      std::uint64_t base = 0;
      bool partial = true;
      const std::uint64_t before = node.block(h - 1).coins;
      EXPECT_TRUE(node.chain().validate_miner_transaction(b.blk, b.weight, 0, base, before, partial, version))
          << "height " << h;
      EXPECT_FALSE(partial);
      EXPECT_EQ(base, b.coins - before);
      block greedy = b.blk;
      greedy.miner_tx.vout[0].amount += 1;
      EXPECT_FALSE(node.chain().validate_miner_transaction(greedy, b.weight, 0, base, before, partial, version));
      node.add_block(std::move(b));
    }
    EXPECT_EQ(faced_median, 11u);
    EXPECT_EQ(node.chain().get_current_blockchain_height(), 71u);
    EXPECT_EQ(node.chain().get_tail_id(), node.block(70).hash);
    EXPECT_EQ(node.chain().get_difficulty_for_next_block(), 1) << "fixed difficulty";
    EXPECT_EQ(node.chain().get_nettype(), FAKECHAIN);
  }

  // A transfer from the fixture's miner over the chain's own outputs: its
  // block's coinbase collects the fee within the rules, and once stored the
  // chain knows its key image, its ring members and its new outputs.
  TEST(chain_rules, fixture_transfer_over_the_chains_own_outputs)
  {
    kavrel_test::node_fixture node;
    node.add_blocks(80);
    const auto outs = node.coinbase_outputs();
    ASSERT_FALSE(outs.empty());
    EXPECT_EQ(outs.front().height, 1u);
    EXPECT_EQ(outs.back().height, 80u);
    // The two largest outputs of the first coinbase (unlocked 60 blocks on).
    std::vector<kavrel_test::chain_output> first;
    for (const auto& o : outs)
      if (o.height == 1)
        first.push_back(o);
    std::sort(first.begin(), first.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
    ASSERT_GE(first.size(), 2u);
    const std::uint64_t fee = 40000000;
    const transaction tx = node.transfer({first[0], first[1]}, {node.miner().destination(1000000000)}, fee);
    ASSERT_EQ(tx.vin.size(), 2u);
    ASSERT_EQ(tx.rct_signatures.txnFee, fee);

    const std::uint64_t before = node.chain().get_db().get_num_outputs(0);
    kavrel_test::built_block b = node.next_block(0, {tx});
    const std::uint8_t version = node.version_at(81);
    std::uint64_t base = 0;
    bool partial = true;
    EXPECT_TRUE(node.chain().prevalidate_miner_transaction(b.blk, 81, version));
    EXPECT_TRUE(node.chain().validate_miner_transaction(b.blk, b.weight, fee, base, node.block(80).coins, partial, version));
    EXPECT_FALSE(partial);
    EXPECT_FALSE(node.chain().validate_miner_transaction(b.blk, b.weight, fee - 1, base, node.block(80).coins, partial,
                                                         version))
        << "a fee the block does not carry";
    const std::uint64_t coinbase_outs = b.blk.miner_tx.vout.size();
    node.add_block(std::move(b));

    EXPECT_TRUE(node.chain().have_tx(get_transaction_hash(tx)));
    for (const auto& in : tx.vin)
    {
      const auto& key = std::get<txin_to_key>(in);
      EXPECT_TRUE(node.chain().have_tx_keyimg_as_spent(key.k_image));
      ASSERT_EQ(key.key_offsets.size(), 16u);
      std::uint64_t index = 0;
      for (const std::uint64_t offset : key.key_offsets)
      {
        index += offset;
        EXPECT_LT(index, before) << "ring members are outputs of the chain";
      }
    }
    ASSERT_EQ(node.chain().get_db().get_num_outputs(0), before + coinbase_outs + tx.vout.size());
    COMMAND_RPC_GET_OUTPUTS_BIN::request req;
    COMMAND_RPC_GET_OUTPUTS_BIN::response res;
    // The coinbase of block 81 comes first, then the transfer's outputs.
    for (std::size_t i = 0; i < tx.vout.size(); ++i)
      req.outputs.push_back({0, before + coinbase_outs + i});
    ASSERT_TRUE(node.chain().get_outs(req, res));
    for (std::size_t i = 0; i < tx.vout.size(); ++i)
    {
      crypto::public_key k;
      ASSERT_TRUE(get_output_public_key(tx.vout[i], k));
      EXPECT_EQ(res.outs[i].key, k);
      EXPECT_EQ(res.outs[i].height, 81u);
      EXPECT_EQ(res.outs[i].txid, get_transaction_hash(tx));
      crypto::public_key described;
      rct::key mask;
      bool unlocked = false;
      node.chain().describe_output(0, req.outputs[i].index, described, mask, unlocked);
      EXPECT_EQ(described, k);
      EXPECT_EQ(mask, res.outs[i].mask);
      EXPECT_EQ(unlocked, res.outs[i].unlocked);
      EXPECT_TRUE(unlocked) << "a transfer's outputs carry no lock";
    }
    // The spent coinbase outputs: unlocked, 80 blocks deep.
    crypto::public_key key;
    rct::key mask;
    bool unlocked = false;
    node.chain().describe_output(0, first[0].global_index, key, mask, unlocked);
    EXPECT_EQ(key, first[0].key);
    EXPECT_EQ(mask, rct::zeroCommit(first[0].amount));
    EXPECT_TRUE(unlocked);
    // Of the 82 blocks, those up to height 72 are 10 deep: the count ends at
    // the last of their outputs.
    std::uint64_t mature = 0;
    for (const auto& o : outs)
      mature += o.height + 10 <= 82;
    EXPECT_EQ(node.chain().count_mature_outputs(0), mature);
  }

  TEST(chain_verify, transaction_version_from_blob)
  {
    const struct
    {
      std::string blob;
      std::optional<std::uint64_t> version;
    } cases[] = {
        {std::string("\x02", 1), 2},
        {std::string("\x82\x01", 2), 130},
        {std::string("\x81", 1), 1},                 // cut short by the end: what was gathered
        {std::string("\x02\x00\x05", 3), 2},         // reading stops at the first byte without the top bit
        {std::string("\x80\x00", 2), std::nullopt},  // not minimal
        {std::string(), std::nullopt},
        {std::string(9, '\xff') + std::string("\x01", 1), std::numeric_limits<std::uint64_t>::max()},
        {std::string(9, '\xff') + std::string("\x02", 1), std::nullopt},  // above 64 bits
        {std::string(9, '\x80') + std::string("\x81", 1), std::nullopt},
    };
    for (const auto& k : cases)
    {
      const std::string hex = quex::to_hex::string(quex::strspan(k.blob));
      if (k.version)
        EXPECT_EQ(Blockchain::get_tx_version_from_blob(k.blob), *k.version) << hex;
      else
      {
        try
        {
          Blockchain::get_tx_version_from_blob(k.blob);
          ADD_FAILURE() << hex << " was read";
        }
        catch (const std::runtime_error& e)
        {
          EXPECT_STREQ(e.what(), "Internal error getting transaction version") << hex;
        }
      }
    }
  }

  // 80 blocks on the fixture, then a transfer spending the two largest
  // outputs of the first coinbase (unlocked by then) in rings of 16.
  transaction transfer_after_80_blocks(kavrel_test::node_fixture& node)
  {
    node.add_blocks(80);
    std::vector<kavrel_test::chain_output> first;
    for (const auto& o : node.coinbase_outputs())
      if (o.height == 1)
        first.push_back(o);
    if (first.size() < 2)
      throw std::logic_error("the first coinbase has fewer than two outputs");
    std::sort(first.begin(), first.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
    return node.transfer({first[0], first[1]}, {node.miner().destination(1000000000)});
  }

  // A transfer over the fixture chain's own outputs, and edits of it: the
  // output and proof rules by fork version, its key images before and
  // after its block is stored, and the output indices of the stored
  // transactions.
  TEST(chain_verify, outputs_key_images_and_output_indices_of_a_transfer)
  {
    kavrel_test::node_fixture node;
    const transaction tx = transfer_after_80_blocks(node);
    ASSERT_EQ(tx.version, 2u);
    ASSERT_EQ(tx.rct_signatures.type, rct::rct_type_bulletproof_plus);
    ASSERT_GE(tx.vout.size(), 2u);

    // The output rules, on the transfer and edits of it.
    const auto untagged = [](transaction t) {
      for (auto& o : t.vout)
        o.target = txout_to_key{std::get<txout_to_tagged_key>(o.target).key};
      return t;
    };
    const auto edit = [&tx](const std::function<void(transaction&)>& f) {
      transaction t = tx;
      f(t);
      return t;
    };
    transaction mixed = untagged(tx);
    mixed.vout[0] = tx.vout[0];
    const struct
    {
      const char* name;
      transaction t;
      std::uint8_t version;
      bool passes;
      const char* message;
    } cases[] = {
        {"as built", tx, 16, true, nullptr},
        {"as built at 15", tx, 15, true, nullptr},
        {"as built at 14", tx, 14, false, "Bulletproofs plus are not allowed before v15"},
        {"untagged at 16", untagged(tx), 16, false, nullptr},
        {"untagged at 15", untagged(tx), 15, true, nullptr},
        {"plain and tagged at 15", mixed, 15, false, nullptr},
        {"an amount", edit([](transaction& t) { t.vout[1].amount = 1; }), 16, false, nullptr},
        {"an amount at 2", edit([](transaction& t) { t.vout[1].amount = 1; }), 2, false,
         "Bulletproofs plus"},  // the proof rules judge it after the amounts pass
        {"type 5", edit([](transaction& t) { t.rct_signatures.type = rct::rct_type_clsag; }), 16, false,
         "Bulletproof range proofs are not allowed after v15"},
        {"type 4", edit([](transaction& t) { t.rct_signatures.type = rct::rct_type_bulletproof2; }), 15, false,
         "Ringct type 4 is not allowed from v14"},
        {"type 1", edit([](transaction& t) { t.rct_signatures.type = rct::rct_type_full; }), 16, false,
         "Borromean range proofs are not allowed after v8"},
    };
    kavrel_test::log_capture log("*:TRACE");
    for (const auto& k : cases)
    {
      log.clear();
      tx_verification_context tvc{};
      EXPECT_EQ(Blockchain::check_tx_outputs(k.t, tvc, k.version), k.passes) << k.name;
      EXPECT_EQ(tvc.m_invalid_output, !k.passes) << k.name;
      EXPECT_FALSE(tvc.m_verification_failed) << k.name;
      if (k.message != nullptr)
        EXPECT_EQ(log.count("verify", k.message), 1u) << k.name << ": " << log.all_text();
    }
    // A version-1 transaction only needs decomposed amounts from version 2.
    transaction old = untagged(tx);
    old.version = 1;
    old.vout[0].amount = 11;
    for (const std::uint8_t version : {1, 2})
    {
      tx_verification_context tvc{};
      EXPECT_EQ(Blockchain::check_tx_outputs(old, tvc, version), version == 1) << int(version);
    }
    old.vout[0].amount = 0;
    tx_verification_context zero_tvc{};
    EXPECT_FALSE(Blockchain::check_tx_outputs(old, zero_tvc, 2));
    old.vout[0].amount = 10000000000000000000ull;
    for (auto& o : old.vout)
      o.amount = 10000000000000000000ull;
    EXPECT_TRUE(Blockchain::check_tx_outputs(old, zero_tvc, 2)) << "10^19 is a decomposed amount";

    // Key images: unknown to the chain before the block, caught within a
    // group, known after.
    Blockchain& chain = node.chain();
    Blockchain::key_images_container seen;
    EXPECT_FALSE(chain.have_tx_keyimges_as_spent(tx));
    EXPECT_TRUE(chain.check_for_double_spend(tx, seen));
    EXPECT_EQ(seen.size(), 2u);
    log.clear();
    EXPECT_FALSE(chain.check_for_double_spend(tx, seen)) << "the same group twice";
    EXPECT_EQ(log.count("blockchain", "Double spend detected!"), 1u);
    transaction twice = tx;
    twice.vin[1] = twice.vin[0];
    Blockchain::key_images_container fresh;
    EXPECT_FALSE(chain.check_for_double_spend(twice, fresh)) << "one key image on two inputs";
    transaction script = tx;
    script.vin[1] = txin_to_script{};
    fresh.clear();
    EXPECT_FALSE(chain.check_for_double_spend(script, fresh));
    transaction none = tx;
    none.vin.clear();
    fresh.clear();
    EXPECT_TRUE(chain.check_for_double_spend(none, fresh));
    EXPECT_TRUE(fresh.empty());
    EXPECT_FALSE(chain.have_tx_keyimges_as_spent(none));
    transaction gen = tx;
    gen.vin.insert(gen.vin.begin(), txin_gen{81});
    fresh.clear();
    EXPECT_TRUE(chain.check_for_double_spend(gen, fresh)) << "a generation input is skipped";
    log.clear();
    EXPECT_TRUE(chain.have_tx_keyimges_as_spent(gen)) << "only key inputs are expected";
    EXPECT_EQ(log.count("blockchain", std::string("wrong variant type: ") + typeid(txin_gen).name() + ", expected " +
                                          typeid(txin_to_key).name()),
              1u)
        << log.all_text();

    const std::uint64_t before = chain.get_db().get_num_outputs(0);
    kavrel_test::built_block b = node.next_block(0, {tx});
    const transaction miner_tx = b.blk.miner_tx;
    node.add_block(std::move(b));
    EXPECT_TRUE(chain.have_tx_keyimges_as_spent(tx));
    fresh.clear();
    EXPECT_FALSE(chain.check_for_double_spend(tx, fresh)) << "spent on the chain";
    EXPECT_EQ(fresh.size(), 1u) << "the image the chain knows stays in the set";

    // Output indices: the block's coinbase outputs, then the transfer's.
    std::vector<std::uint64_t> indices, expected;
    ASSERT_TRUE(chain.get_tx_outputs_gindexs(get_transaction_hash(tx), indices));
    const std::uint64_t coinbase_outs = miner_tx.vout.size();
    for (std::uint64_t i = 0; i < tx.vout.size(); ++i)
      expected.push_back(before + coinbase_outs + i);
    EXPECT_EQ(indices, expected);
    std::vector<std::vector<std::uint64_t>> runs;
    ASSERT_TRUE(chain.get_tx_outputs_gindexs(get_transaction_hash(miner_tx), 2, runs));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].size(), coinbase_outs);
    EXPECT_EQ(runs[0].front(), before);
    EXPECT_EQ(runs[1], expected);
    crypto::hash unknown{};
    unknown.data[0] = 0x5a;
    indices = {7};
    log.clear();
    EXPECT_FALSE(chain.get_tx_outputs_gindexs(unknown, indices));
    EXPECT_EQ(indices, std::vector<std::uint64_t>{7}) << "left as it was";
    EXPECT_FALSE(chain.get_tx_outputs_gindexs(unknown, 2, runs));
    EXPECT_EQ(log.count("verify", "get_tx_outputs_gindexs failed to find transaction with id = " +
                                      quex::hex_for_log(unknown)),
              2u);
  }

  // The raw bytes of rings, to compare them.
  std::string ring_bytes(const std::vector<rct::ctkey>& ring)
  {
    return std::string(reinterpret_cast<const char*>(ring.data()), ring.size() * sizeof(rct::ctkey));
  }
  std::string ring_bytes(const std::vector<std::vector<rct::ctkey>>& rings)
  {
    std::string all;
    for (const auto& r : rings)
      all += ring_bytes(r) + "|";
    return all;
  }

  // The rules judged before any ring is read, on a transfer over the
  // fixture chain's own outputs and edits of it, at several fork versions.
  TEST(chain_verify, admission_rules_by_fork_version)
  {
    kavrel_test::node_fixture node;
    const transaction tx = transfer_after_80_blocks(node);
    const auto edit = [&tx](const std::function<void(transaction&)>& f) {
      transaction t = tx;
      f(t);
      return t;
    };
    const auto rings_of = [](std::size_t first, std::size_t second) {
      return [=](transaction& t) {
        std::get<txin_to_key>(t.vin[0]).key_offsets.resize(first, 1);
        std::get<txin_to_key>(t.vin[1]).key_offsets.resize(second, 1);
      };
    };
    const auto swap_inputs = [](transaction& t) { std::swap(t.vin[0], t.vin[1]); };
    const auto unmixable_first = [&](transaction& t) {
      rings_of(3, 3)(t);
      std::get<txin_to_key>(t.vin[0]).amount = 123456789;  // no output of it on the chain
    };
    const std::string hash_text = quex::hex_for_log(get_transaction_hash(tx));
    enum flag { none, low_mixin, failed, too_few };
    const struct
    {
      const char* name;
      transaction t;
      std::uint8_t version;
      flag expected;
      std::string message;
    } cases[] = {
        {"as built", tx, 16, none, ""},
        {"as built at 15", tx, 15, none, ""},
        {"as built at 14", tx, 14, low_mixin, " has invalid ring size (16), it should be 11"},
        {"rings of 15", edit(rings_of(15, 15)), 16, low_mixin, " has too low ring size (15), and no unmixable inputs"},
        {"rings of 16 and 15", edit(rings_of(16, 15)), 16, low_mixin, " has varying ring size (15-16), it should be constant"},
        {"rings of 11 and 20 at 8", edit(rings_of(11, 20)), 8, none, ""},
        {"rings of 11 at 15", edit(rings_of(11, 11)), 15, none, ""},
        {"rings of 12 at 15", edit(rings_of(12, 12)), 15, low_mixin, " has invalid ring size (12), it should be 16"},
        {"rings of 11 at 16", edit(rings_of(11, 11)), 16, low_mixin, " has too low ring size (11), and no unmixable inputs"},
        {"one unmixable input, rings of 3", edit(unmixable_first), 16, none, ""},
        {"two mixable inputs beside an unmixable one",
         edit([&](transaction& t) {
           unmixable_first(t);
           txin_to_key third = std::get<txin_to_key>(t.vin[1]);
           third.k_image = crypto::key_image{};  // the smallest, so the order holds
           t.vin.push_back(third);
         }),
         16, low_mixin, " has too low ring size (3), and more than one mixable input with unmixable inputs"},
        {"one output", edit([](transaction& t) { t.vout.resize(1); }), 12, too_few, " has fewer than two outputs"},
        {"version 1 with one output", edit([](transaction& t) { t.vout.resize(1); t.version = 1; }), 16, failed,
         "transaction version 1 is lower than min accepted version 2"},
        {"version 3", edit([](transaction& t) { t.version = 3; }), 16, failed,
         "transaction version 3 is higher than max accepted version 2"},
        {"version 2 at 3", tx, 3, failed, "transaction version 2 is higher than max accepted version 1"},
        {"inputs in increasing order", edit(swap_inputs), 16, failed, "transaction has unsorted inputs"},
        {"inputs in increasing order at 6", edit(swap_inputs), 6, none, ""},
        {"one key image twice", edit([](transaction& t) { t.vin[1] = t.vin[0]; }), 7, failed,
         "transaction has unsorted inputs"},
        {"no key input", edit([](transaction& t) { t.vin.clear(); }), 12, low_mixin, " has varying ring size"},
        {"rings of 1 at 1", edit(rings_of(1, 1)), 1, none, ""},
    };
    kavrel_test::log_capture log("*:TRACE");
    for (const auto& k : cases)
    {
      log.clear();
      tx_verification_context tvc{};
      EXPECT_EQ(access::check_tx_admission_rules(node.chain(), k.t, k.version, tvc), k.expected == none) << k.name;
      EXPECT_EQ(tvc.m_low_mixin, k.expected == low_mixin) << k.name;
      EXPECT_EQ(tvc.m_verification_failed, k.expected == failed) << k.name;
      EXPECT_EQ(tvc.m_too_few_outputs, k.expected == too_few) << k.name;
      if (!k.message.empty())
        EXPECT_EQ(log.count("verify", k.message), 1u) << k.name << "\n" << log.all_text();
    }
    // The unedited transfer's refusal names its hash.
    log.clear();
    tx_verification_context tvc{};
    EXPECT_FALSE(access::check_tx_admission_rules(node.chain(), tx, 14, tvc));
    EXPECT_TRUE(log.has("Tx " + hash_text + " has invalid ring size (16), it should be 11")) << log.all_text();
  }

  // The rings of a transfer over the fixture chain's own outputs, read from
  // the database and from prepared scan tables (whole, partial, empty),
  // expanded into the transfer's RingCT signature, which then verifies.
  TEST(chain_verify, rings_from_the_database_and_the_prepared_table)
  {
    kavrel_test::node_fixture node;
    const transaction tx = transfer_after_80_blocks(node);
    const crypto::hash prefix = get_transaction_prefix_hash(tx);
    Blockchain& chain = node.chain();
    const BlockchainDB& db = chain.get_db();
    const std::uint8_t hf = node.version_at(80);
    kavrel_test::log_capture log("*:TRACE");

    std::vector<std::vector<rct::ctkey>> rings;
    std::uint64_t highest = 0;
    for (const auto& in : tx.vin)
    {
      const auto& key = std::get<txin_to_key>(in);
      std::vector<rct::ctkey> ring;
      std::uint64_t h = 0;
      ASSERT_TRUE(access::check_tx_input(chain, 2, key, prefix, {}, ring, &h, hf));
      const auto absolute = relative_output_offsets_to_absolute(key.key_offsets);
      ASSERT_EQ(ring.size(), 16u);
      std::vector<output_data_t> records;
      for (std::size_t i = 0; i < absolute.size(); ++i)
      {
        records.push_back(db.get_output_key(0, absolute[i]));
        EXPECT_EQ(0, std::memcmp(ring[i].dest.bytes, records[i].pubkey.data, 32)) << i;
        EXPECT_EQ(ring[i].mask, records[i].commitment) << i;
      }
      EXPECT_EQ(h, records.back().height) << "the newest member's height";
      highest = std::max(highest, h);

      // Prepared whole, partly and empty: the same ring.
      for (const std::size_t prepared : {std::size_t(16), std::size_t(8), std::size_t(0)})
      {
        access::prepared_rings(chain)[prefix][key.k_image] =
            std::vector<output_data_t>(records.begin(), records.begin() + prepared);
        log.clear();
        std::vector<rct::ctkey> again;
        std::uint64_t h2 = 0;
        ASSERT_TRUE(access::check_tx_input(chain, 2, key, prefix, {}, again, &h2, hf)) << prepared;
        EXPECT_EQ(0, std::memcmp(again.data(), ring.data(), ring.size() * sizeof(rct::ctkey))) << prepared;
        EXPECT_EQ(again.size(), ring.size());
        EXPECT_EQ(h2, h);
        EXPECT_EQ(log.count("blockchain", "Additional outputs needed: 8"), prepared == 8 ? 1u : 0u);
      }
      access::prepared_rings(chain).clear();
      rings.push_back(ring);
    }
    EXPECT_GT(highest, 1u);

    // Expanded from bare fields, the transfer's signatures verify.
    transaction bare = tx;
    bare.rct_signatures.message = rct::key{};
    bare.rct_signatures.mixRing.clear();
    for (auto& c : bare.rct_signatures.p.CLSAGs)
      c.I = rct::key{};
    ASSERT_TRUE(access::expand_transaction_2(bare, prefix, rings));
    EXPECT_EQ(ring_bytes(bare.rct_signatures.mixRing), ring_bytes(tx.rct_signatures.mixRing));
    for (std::size_t n = 0; n < tx.vin.size(); ++n)
      EXPECT_EQ(0, std::memcmp(bare.rct_signatures.p.CLSAGs[n].I.bytes, std::get<txin_to_key>(tx.vin[n]).k_image.data, 32));
    EXPECT_TRUE(rct::verRctNonSemanticsSimple(bare.rct_signatures));
    std::swap(rings[0], rings[1]);
    ASSERT_TRUE(access::expand_transaction_2(bare, prefix, rings));
    EXPECT_FALSE(rct::verRctNonSemanticsSimple(bare.rct_signatures)) << "rings of the wrong inputs";

    // Offsets 5, 0, 3 name outputs 5, 5 and 8.
    txin_to_key three{0, {5, 0, 3}, {}};
    std::vector<rct::ctkey> ring;
    ASSERT_TRUE(access::check_tx_input(chain, 2, three, prefix, {}, ring, nullptr, hf));
    ASSERT_EQ(ring.size(), 3u);
    EXPECT_EQ(0, std::memcmp(ring[0].dest.bytes, db.get_output_key(0, 5).pubkey.data, 32));
    EXPECT_EQ(0, std::memcmp(&ring[0], &ring[1], sizeof(rct::ctkey))) << "a repeated offset, a repeated member";
    EXPECT_EQ(0, std::memcmp(ring[2].dest.bytes, db.get_output_key(0, 8).pubkey.data, 32));
    // Version 1 wants one signature per member; version 2 ignores them.
    log.clear();
    EXPECT_FALSE(access::check_tx_input(chain, 1, three, prefix, std::vector<crypto::signature>(2), ring, nullptr, hf));
    EXPECT_EQ(log.count("blockchain", "internal error: tx signatures count=2 mismatch with outputs keys count for inputs=3"), 1u);
    EXPECT_TRUE(access::check_tx_input(chain, 2, three, prefix, std::vector<crypto::signature>(2), ring, nullptr, hf));

    // Refusals: no offsets, a member past the end (in bulk and singly), a
    // member still locked.
    const std::uint64_t count = db.get_num_outputs(0);
    const struct
    {
      const char* name;
      std::vector<std::uint64_t> offsets;
      bool prepared_empty;
      std::vector<std::string> messages;
    } refusals[] = {
        {"no offsets", {}, false, {"Failed to get output keys for tx with amount = 0.000000000000 and count indexes 0"}},
        {"past the end", {1, count}, false,
         {"Output does not exist! amount = 0", "Failed to get output keys for tx with amount = 0.000000000000 and count indexes 2"}},
        {"past the end, singly", {1, count}, true, {"Output does not exist! amount = 0, absolute_offset = " + std::to_string(count + 1)}},
        {"locked", {1, count - 2}, false,
         {"One of outputs for one of inputs has wrong tx.unlock_time = ",
          "Failed to handle_output for output no = 1, with absolute offset " + std::to_string(count - 1)}},
    };
    for (const auto& k : refusals)
    {
      txin_to_key in{0, k.offsets, {}};
      in.k_image.data[0] = 0x11;
      if (k.prepared_empty)
        access::prepared_rings(chain)[prefix][in.k_image] = {};
      log.clear();
      std::vector<rct::ctkey> out{rct::ctkey{}};
      EXPECT_FALSE(access::check_tx_input(chain, 2, in, prefix, {}, out, nullptr, hf)) << k.name;
      for (const auto& m : k.messages)
        EXPECT_EQ(log.count("verify", m), 1u) << k.name << ": " << m << "\n" << log.all_text();
      if (k.offsets.empty())
        EXPECT_EQ(log.count("verify", "Output does not exist"), 0u) << "no scan message without offsets";
      access::prepared_rings(chain).clear();
    }

    // The highest used height is the highest of every member's, wherever
    // in the ring it stands (a ring whose offsets wrap can put its newest
    // member first), and never lowered.
    txin_to_key in{0, {1, 1, 1}, {}};
    std::vector<output_data_t> records = {db.get_output_key(0, 1), db.get_output_key(0, 2), db.get_output_key(0, 3)};
    for (const auto& [earlier, last, start, expected] :
         {std::array<std::uint64_t, 4>{10, 900, 1000, 1000}, {10, 1200, 1000, 1200}, {1500, 1200, 1000, 1500}})
    {
      records[0].height = earlier;
      records[2].height = last;
      access::prepared_rings(chain)[prefix][in.k_image] = records;
      std::uint64_t h = start;
      ASSERT_TRUE(access::check_tx_input(chain, 2, in, prefix, {}, ring, &h, hf));
      EXPECT_EQ(h, expected);
    }
    access::prepared_rings(chain).clear();
  }

  // Version-1 ring signatures over a ring of ctkeys, made by the project's
  // signing code.
  TEST(chain_verify, version_one_ring_signature)
  {
    kavrel_test::node_fixture node;
    std::vector<rct::ctkey> ring(4);
    crypto::secret_key secret;
    crypto::public_key signer;
    std::vector<crypto::public_key> keys(4);
    for (auto& k : keys)
    {
      crypto::secret_key s;
      crypto::generate_keys(k, s);
    }
    crypto::generate_keys(signer, secret);
    keys[2] = signer;
    std::vector<const crypto::public_key*> ptrs;
    for (std::size_t i = 0; i < keys.size(); ++i)
    {
      std::memcpy(ring[i].dest.bytes, keys[i].data, 32);
      ptrs.push_back(&keys[i]);
    }
    crypto::key_image image;
    crypto::generate_key_image(signer, secret, image);
    crypto::hash prefix{};
    prefix.data[3] = 9;
    std::vector<crypto::signature> sigs(4);
    ASSERT_TRUE(crypto::generate_ring_signature(prefix, image, ptrs.data(), ptrs.size(), secret, 2, sigs.data()));
    EXPECT_EQ(access::check_ring_signature(node.chain(), prefix, image, ring, sigs), 1u);
    std::vector<crypto::signature> bad = sigs;
    bad[1].c.data[0] ^= 1;
    EXPECT_EQ(access::check_ring_signature(node.chain(), prefix, image, ring, bad), 0u);
    crypto::hash other = prefix;
    other.data[0] ^= 1;
    EXPECT_EQ(access::check_ring_signature(node.chain(), other, image, ring, sigs), 0u);
    sigs.pop_back();
    EXPECT_EQ(access::check_ring_signature(node.chain(), prefix, image, ring, sigs), 0u) << "a short list";
  }

  TEST(chain_verify, ringct_expansion_by_type)
  {
    const auto member = [](std::uint8_t tag, std::uint8_t m) {
      rct::ctkey k{};
      k.dest.bytes[0] = tag;
      k.dest.bytes[1] = m;
      k.mask.bytes[0] = m;
      return k;
    };
    const auto rings_of = [&](std::vector<std::size_t> sizes) {
      std::vector<std::vector<rct::ctkey>> rings;
      for (std::size_t n = 0; n < sizes.size(); ++n)
      {
        rings.emplace_back();
        for (std::size_t m = 0; m < sizes[n]; ++m)
          rings.back().push_back(member(std::uint8_t(n + 1), std::uint8_t(m)));
      }
      return rings;
    };
    const auto tx_of = [](std::uint8_t type, std::size_t inputs, std::size_t mgs, std::size_t clsags) {
      transaction t;
      t.version = 2;
      t.rct_signatures.type = type;
      for (std::size_t n = 0; n < inputs; ++n)
      {
        txin_to_key in;
        in.k_image.data[0] = std::uint8_t(0xa0 + n);
        t.vin.push_back(in);
      }
      t.rct_signatures.p.MGs.resize(mgs);
      t.rct_signatures.p.CLSAGs.resize(clsags);
      return t;
    };
    crypto::hash prefix{};
    prefix.data[0] = 0x42;
    kavrel_test::log_capture log("*:TRACE");
    const struct
    {
      const char* name;
      transaction t;
      std::vector<std::size_t> sizes;
      const char* message;
    } refusals[] = {
        {"version 1", [&] { auto t = tx_of(6, 2, 0, 2); t.version = 1; return t; }(), {16, 16}, "Transaction version is not 2"},
        {"type 7", tx_of(7, 2, 0, 2), {16, 16}, "Unsupported rct tx type: 7"},
        {"type 0", tx_of(0, 2, 0, 2), {16, 16}, "Unsupported rct tx type: 0"},
        {"no rings", tx_of(6, 2, 0, 2), {}, "empty pubkeys"},
        {"an empty first ring", tx_of(1, 2, 0, 0), {0, 3}, "empty pubkeys"},
        {"type 1, a longer second ring", tx_of(1, 2, 0, 0), {11, 12}, "More inputs that first ring"},
        {"type 3, two MGs for three inputs", tx_of(3, 3, 2, 0), {11, 11, 11}, "Bad MGs size"},
        {"type 5, one CLSAG for two inputs", tx_of(5, 2, 0, 1), {16, 16}, "Bad CLSAGs size"},
    };
    for (const auto& k : refusals)
    {
      transaction t = k.t;
      log.clear();
      EXPECT_FALSE(access::expand_transaction_2(t, prefix, rings_of(k.sizes))) << k.name;
      EXPECT_EQ(log.count("blockchain", k.message), 1u) << k.name << "\n" << log.all_text();
      EXPECT_EQ(t.rct_signatures.message == rct::key{}, t.version == 1) << k.name << ": the message is written first";
    }

    const auto image = [](std::size_t n) {
      rct::key k{};
      k.bytes[0] = std::uint8_t(0xa0 + n);
      return k;
    };
    // Type 5, rings of 16: one row per input, the key images in order.
    transaction clsag = tx_of(5, 2, 0, 2);
    ASSERT_TRUE(access::expand_transaction_2(clsag, prefix, rings_of({16, 16})));
    EXPECT_EQ(ring_bytes(clsag.rct_signatures.mixRing), ring_bytes(rings_of({16, 16})));
    EXPECT_EQ(clsag.rct_signatures.p.CLSAGs[0].I, image(0));
    EXPECT_EQ(clsag.rct_signatures.p.CLSAGs[1].I, image(1));
    // Pruned: rings and message, no key images needed.
    transaction pruned = tx_of(6, 2, 0, 0);
    pruned.pruned = true;
    ASSERT_TRUE(access::expand_transaction_2(pruned, prefix, rings_of({16, 16})));
    EXPECT_EQ(pruned.rct_signatures.mixRing.size(), 2u);
    EXPECT_TRUE(pruned.rct_signatures.p.CLSAGs.empty());
    // Type 3: one key image per MG, whatever it held.
    transaction mg = tx_of(3, 2, 2, 0);
    mg.rct_signatures.p.MGs[1].II.resize(2);
    ASSERT_TRUE(access::expand_transaction_2(mg, prefix, rings_of({11, 11})));
    for (std::size_t n = 0; n < 2; ++n)
      EXPECT_EQ(mg.rct_signatures.p.MGs[n].II, rct::keyV{image(n)});
    // Type 1: rows by member, one MG gaining every input's image.
    transaction full = tx_of(1, 2, 0, 0);
    ASSERT_TRUE(access::expand_transaction_2(full, prefix, rings_of({11, 11})));
    ASSERT_EQ(full.rct_signatures.mixRing.size(), 11u);
    for (std::size_t m = 0; m < 11; ++m)
      EXPECT_EQ(ring_bytes(full.rct_signatures.mixRing[m]), ring_bytes(std::vector<rct::ctkey>{member(1, m), member(2, m)})) << m;
    ASSERT_EQ(full.rct_signatures.p.MGs.size(), 1u);
    EXPECT_EQ(full.rct_signatures.p.MGs[0].II, (rct::keyV{image(0), image(1)}));
    EXPECT_EQ(0, std::memcmp(full.rct_signatures.message.bytes, prefix.data, 32));
  }

  struct chain_view
  {
    std::uint64_t height;
    std::string tail, history, difficulty;
    std::uint64_t limit;
    std::string text() const
    {
      return std::to_string(height) + " " + tail + " " + history + " " + difficulty + " " + std::to_string(limit);
    }
  };

  chain_view view_of(Blockchain& chain)
  {
    std::list<crypto::hash> ids;
    chain.get_short_chain_history(ids);
    std::string history;
    for (const auto& id : ids)
      history += kavrel_test::hex_of(id).substr(0, 8);
    return {chain.get_current_blockchain_height(), kavrel_test::hex_of(chain.get_tail_id()), history,
            chain.get_difficulty_for_next_block().str(), chain.get_current_cumulative_block_weight_limit()};
  }

  // A transfer over two outputs of the first coinbase, rings of 16, on a
  // chain of 80 blocks at the fork list's versions.
  struct spendable_chain
  {
    kavrel_test::node_fixture node;
    transaction tx;

    explicit spendable_chain(kavrel_test::node_fixture::fork_list forks = kavrel_test::node_fixture::default_forks(),
                             std::size_t ring_size = 16, rct::RCTConfig config = {3, 4})
        : node(std::move(forks))
    {
      node.add_blocks(80);
      std::vector<kavrel_test::chain_output> first;
      for (const auto& o : node.coinbase_outputs())
        if (o.height == 1)
          first.push_back(o);
      std::sort(first.begin(), first.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
      tx = node.transfer({first.at(0), first.at(1)}, {node.miner().destination(1000000000)}, 40000000, ring_size,
                         config);
    }

    // The block addition's form, under the chain lock.
    bool check(transaction t, tx_verification_context& tvc)
    {
      std::lock_guard<Blockchain> lock(node.chain());
      return node.chain().check_tx_inputs(t, tvc);
    }
  };

  TEST(chain_inputs, pool_form_reports_the_newest_ring_member_its_block_and_its_time)
  {
    spendable_chain c;
    std::uint64_t newest = 0;
    for (const txin_v& in : c.tx.vin)
    {
      std::uint64_t index = 0;
      for (const auto offset : std::get<txin_to_key>(in).key_offsets)
        index += offset;
      newest = std::max(newest, c.node.db().get_output_key(0, index, true).height);
    }
    ASSERT_GT(newest, 0u);

    c.node.chain().set_show_time_stats(true);
    kavrel_test::log_capture log("blockchain:DEBUG,verify:ERROR");
    transaction tx = c.tx;
    std::uint64_t height = 0;
    crypto::hash id{};
    tx_verification_context tvc{};
    ASSERT_TRUE(c.node.chain().check_tx_inputs(tx, height, id, tvc)) << log.all_text();
    EXPECT_EQ(height, newest);
    EXPECT_EQ(id, c.node.block(newest).hash);
    const std::string hash = quex::hex_for_log(get_transaction_hash(c.tx));
    EXPECT_EQ(log.count("HASH: " + hash + " I/M/O: 2/16/" + std::to_string(c.tx.vout.size()) + " H: " +
                        std::to_string(newest) + " ms: "),
              1u)
        << log.all_text();
    EXPECT_EQ(log.count(" B: " + std::to_string(tx_to_blob(c.tx).size()) +
                        " W: " + std::to_string(get_transaction_weight(c.tx))),
              1u)
        << log.all_text();
    EXPECT_EQ(log.count("RCT cache: tx " + hash + " missed"), 1u);

    // The pool's check and the block's share the chain's cache.
    log.clear();
    EXPECT_TRUE(c.check(c.tx, tvc));
    EXPECT_EQ(log.count("RCT cache: tx " + hash + " hit"), 1u) << log.all_text();

    // RingCT types the chain does not verify, after the rings were read.
    const struct
    {
      std::uint8_t type;
      std::vector<const char*> reasons;
    } types[] = {
        {0, {"Null rct signature on non-coinbase tx"}},
        {7, {"RCT cache is not caching new verification results. Please update RCT_CACHE_TYPE!",
             "Unsupported rct type: 7"}},
    };
    for (const auto& t : types)
    {
      SCOPED_TRACE(unsigned(t.type));
      transaction forged = c.tx;
      forged.rct_signatures.type = t.type;
      forged.invalidate_hashes();
      log.clear();
      tx_verification_context refused{};
      EXPECT_FALSE(c.check(forged, refused));
      for (const char* reason : t.reasons)
        EXPECT_EQ(log.count(reason), 1u) << log.all_text();
      EXPECT_FALSE(refused.m_verification_failed || refused.m_double_spend);
    }
  }

  TEST(chain_inputs, block_transactions_inside_the_compiled_area_are_taken_unchecked_and_said_once_per_batch)
  {
    spendable_chain c;
    transaction forged = c.tx;
    forged.rct_signatures.p.CLSAGs.at(0).s.at(3).bytes[0] ^= 1;
    forged.invalidate_hashes();
    Blockchain& chain = c.node.chain();
    access::set_compiled_slots(chain, c.node.height() + 5);

    kavrel_test::log_capture log("blockchain:INFO,verify:ERROR");
    const std::string said = "accepted without input checks";
    const auto check = [&](bool kept_by_block) {
      transaction tx = forged;
      std::uint64_t height = 7;
      crypto::hash id{};
      id.data[0] = 1;
      tx_verification_context tvc{};
      const bool ok = chain.check_tx_inputs(tx, height, id, tvc, kept_by_block);
      if (ok)
      {
        EXPECT_EQ(height, 0u);
        EXPECT_EQ(id, crypto::hash{});
      }
      return ok;
    };
    EXPECT_TRUE(check(true));
    EXPECT_TRUE(check(true));
    EXPECT_EQ(log.count(said), 1u) << log.all_text();
    EXPECT_FALSE(check(false)) << "a transaction for the pool alone is always checked";
    EXPECT_EQ(log.count("Failed to check ringct signatures!"), 1u) << log.all_text();

    // The next batch says it again.
    const std::vector<block> batch{c.node.block(1).blk};
    chain.set_pending_blocks(c.node.height(), &batch);
    EXPECT_TRUE(check(true));
    chain.clear_pending_blocks();
    EXPECT_EQ(log.count(said), 2u) << log.all_text();

    // Past the compiled area every transaction is checked.
    access::set_compiled_slots(chain, c.node.height());
    EXPECT_FALSE(check(true));
  }

  TEST(chain_inputs, one_bulletproof_over_several_outputs_only_from_version_8)
  {
    const struct
    {
      std::uint8_t version;
      std::size_t ring;
      rct::RCTConfig config;
      std::uint8_t type;
      bool passes;
    } cases[] = {
        {7, 7, {3, 1}, 3, false},
        {8, 11, {3, 1}, 3, true},
        {7, 7, {3, 4}, 6, true},
    };
    for (const auto& k : cases)
    {
      SCOPED_TRACE(std::to_string(k.version) + "/" + std::to_string(k.type));
      spendable_chain c({{1, 0}, {k.version, 1}}, k.ring, k.config);
      ASSERT_EQ(c.tx.rct_signatures.type, k.type);
      if (k.type == 3)
        ASSERT_EQ(c.tx.rct_signatures.p.bulletproofs.at(0).V.size(), c.tx.vout.size());
      kavrel_test::log_capture log("verify:ERROR");
      tx_verification_context tvc{};
      EXPECT_EQ(c.check(c.tx, tvc), k.passes) << log.all_text();
      EXPECT_EQ(log.count("Multi output bulletproofs are invalid before v8"), k.passes ? 0u : 1u);
    }
  }

  TEST(chain_fees, estimates_by_grace_blocks_and_the_wallets_fee_passes_the_check)
  {
    spendable_chain c;
    Blockchain& chain = c.node.chain();
    std::vector<std::uint64_t> levels(10, 7);
    chain.get_dynamic_base_fee_estimate_2021_scaling(10, levels);
    ASSERT_EQ(levels.size(), 4u) << "ten asked, four given";
    EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end()));
    EXPECT_EQ(chain.get_dynamic_base_fee_estimate(10), levels[0]);
    EXPECT_EQ(chain.get_dynamic_base_fee_estimate(1000), chain.get_dynamic_base_fee_estimate(99));
    EXPECT_THROW(chain.get_dynamic_base_fee_estimate_2021_scaling(101, levels), std::runtime_error);
    {
      // The whole window in grace reads no weight at all.
      kavrel_test::log_capture log("blockchain:TRACE");
      chain.get_dynamic_base_fee_estimate_2021_scaling(100, levels);
      EXPECT_EQ(log.count("Blockchain::get_last_n_blocks_weights"), 0u);
      chain.get_dynamic_base_fee_estimate_2021_scaling(99, levels);
      EXPECT_EQ(log.count("Blockchain::get_last_n_blocks_weights"), 1u);
    }

    // A transfer whose fee the wallet's rules computed from the node's rate
    // for the weight the wallet estimated passes the node's check; 2%
    // below it would not.
    const std::uint64_t rate = levels[0];
    const std::uint64_t weight = get_transaction_weight(c.tx);
    const std::uint64_t estimated = tools::rules::estimate_tx_weight(true, 2, 15, int(c.tx.vout.size()),
                                                                     c.tx.extra.size(), true, true, true, true);
    EXPECT_GE(estimated, weight) << "the wallet's estimate covers the built weight";
    const std::uint64_t wallet_fee = tools::rules::fee_for_weight(estimated, rate, consensus::fee_quantum);
    std::vector<kavrel_test::chain_output> first;
    for (const auto& o : c.node.coinbase_outputs())
      if (o.height == 1)
        first.push_back(o);
    std::sort(first.begin(), first.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
    const transaction paid =
        c.node.transfer({first.at(0), first.at(1)}, {c.node.miner().destination(1000000000)}, wallet_fee);
    ASSERT_EQ(paid.rct_signatures.txnFee, wallet_fee);
    const std::uint64_t paid_weight = get_transaction_weight(paid);
    EXPECT_TRUE(chain.check_fee(paid_weight, wallet_fee));
    // The least fee the node takes for that weight: the wallet pays it, and
    // not more than the lowest level's rounding adds.
    std::uint64_t low = 0, high = wallet_fee;
    while (low + 1 < high)
    {
      const std::uint64_t mid = low + (high - low) / 2;
      (chain.check_fee(paid_weight, mid) ? high : low) = mid;
    }
    EXPECT_GT(high, 0u);
    EXPECT_LE(wallet_fee, 2 * high) << "least fee " << high << ", the wallet's " << wallet_fee;
  }

  TEST(chain_query, pool_records_walks_options_and_small_accessors)
  {
    kavrel_test::node_fixture node;
    node.add_blocks(3);
    Blockchain& chain = node.chain();

    // Two pool records, one of them a local transaction nobody else sees,
    // written and read through the chain's pool table.
    pool_table& table = chain.get_pool_table();
    const struct
    {
      crypto::hash id;
      relay_method method;
      blobdata blob;
    } records[] = {{crypto::hash{{1}}, relay_method::broadcast, "public blob"},
                   {crypto::hash{{2}}, relay_method::local, "local blob"}};
    {
      pool_batch batch = table.open_batch();
      for (const auto& r : records)
      {
        txpool_tx_meta_t meta{};
        meta.weight = r.blob.size();
        meta.fee = 1000;
        meta.set_relay_method(r.method);
        table.add(r.id, r.blob, meta);
      }
      ASSERT_TRUE(batch.commit());
    }
    EXPECT_EQ(table.count(false), 1u);
    EXPECT_EQ(table.count(true), 2u);
    EXPECT_TRUE(table.in_category(records[0].id, relay_category::broadcasted));
    EXPECT_FALSE(table.in_category(records[1].id, relay_category::broadcasted));
    EXPECT_TRUE(table.has(records[1].id, relay_category::all));
    EXPECT_FALSE(table.has(records[1].id, relay_category::broadcasted));
    EXPECT_FALSE(table.has(crypto::hash{{9}}, relay_category::all));
    blobdata blob;
    EXPECT_TRUE(table.get_blob(records[1].id, blob, relay_category::all));
    EXPECT_EQ(blob, records[1].blob);
    EXPECT_FALSE(table.get_blob(records[1].id, blob, relay_category::broadcasted));
    EXPECT_EQ(table.get_blob(records[0].id, relay_category::all), records[0].blob);
    EXPECT_THROW(table.get_blob(crypto::hash{{9}}, relay_category::all), DB_ERROR);
    std::vector<std::pair<crypto::hash, std::string>> walked;
    EXPECT_TRUE(table.walk(
        [&](const crypto::hash& id, const txpool_tx_meta_t&, const blobdata_ref* b) {
          walked.emplace_back(id, b ? std::string(b->data(), b->size()) : std::string());
          return true;
        },
        true, relay_category::all));
    ASSERT_EQ(walked.size(), 2u);
    {
      // A batch left without a commit stores nothing.
      pool_batch batch = table.open_batch();
      table.remove(records[0].id);
    }
    EXPECT_EQ(table.count(true), 2u);
    {
      pool_batch batch = table.open_batch();
      txpool_tx_meta_t meta{};
      ASSERT_TRUE(table.get_meta(records[0].id, meta));
      meta.fee = 2000;
      table.update(records[0].id, meta);
      table.remove(records[1].id);
      ASSERT_TRUE(batch.commit());
    }
    txpool_tx_meta_t meta{};
    ASSERT_TRUE(table.get_meta(records[0].id, meta));
    EXPECT_EQ(meta.fee, 2000u);
    EXPECT_FALSE(table.get_meta(records[1].id, meta));
    EXPECT_EQ(table.count(true), 1u);

    // Walks and single values straight from the database.
    std::uint64_t blocks = 0;
    EXPECT_TRUE(chain.for_blocks_range(0, 3, [&](std::uint64_t h, const crypto::hash& id, const block&) {
      EXPECT_EQ(id, node.block(h).hash);
      ++blocks;
      return true;
    }));
    EXPECT_EQ(blocks, 4u);
    EXPECT_EQ(chain.get_total_transactions(), node.db().get_tx_count());
    EXPECT_EQ(chain.block_difficulty(2), node.db().get_block_difficulty(2));
    {
      kavrel_test::log_capture log("blockchain:ERROR");
      EXPECT_EQ(chain.block_difficulty(node.height() + 5), 0);
      EXPECT_EQ(log.count("Attempted to get block difficulty for height above blockchain height"), 1u);
    }
    std::uint32_t window = 0, votes = 0, threshold = 0;
    std::uint64_t earliest = 0;
    std::uint8_t voting = 0;
    EXPECT_TRUE(chain.get_hard_fork_voting_info(16, window, votes, threshold, earliest, voting));
    EXPECT_EQ(earliest, 1u);

    // Options: a defaulted sync mode follows the safe-sync switch, a chosen
    // one does not; empty notifiers are not registered.
    chain.set_user_options(2, true, 5, sync_default, false);
    EXPECT_TRUE(access::sync_mode_defaulted(chain));
    EXPECT_EQ(access::sync_mode(chain), sync_async);
    chain.safesyncmode(true);
    EXPECT_EQ(access::sync_mode(chain), sync_none);
    kavrel_test::node_fixture other;
    other.chain().set_user_options(2, true, 5, sync_blocking, false);
    other.chain().safesyncmode(true);
    EXPECT_EQ(access::sync_mode(other.chain()), sync_blocking);
    EXPECT_FALSE(access::sync_mode_defaulted(other.chain()));
    const std::size_t before = access::notifier_counts(chain);
    chain.add_block_notify(Blockchain::block_notify_t());
    chain.add_miner_notify(Blockchain::miner_notify_t());
    EXPECT_EQ(access::notifier_counts(chain), before);
  }

  // A block at a height that is a multiple of 1,024, added outside a batch
  // on a map 93 percent full: the map grows before the block's write
  // transaction opens, and the block joins.
  TEST(chain_add, a_block_at_a_multiple_of_1024_grows_a_map_over_90_percent_full)
  {
    const auto& src = shared_chain().chain;
    kavrel_test::lmdb_dir dir;
    open_chain c(chain_prefix_copy(1024, dir.path()), v16_forks(), true, 5000);
    ASSERT_TRUE(c.ready);
    c.chain.set_pow_hash_function([](const block&, std::uint64_t) { return crypto::hash{}; });

    MDB_env* env = quillstone::blockchain_lmdb_test_access::env(*c.db);
    MDB_envinfo mei;
    MDB_stat st;
    ::mdb_env_info(env, &mei);
    ::mdb_env_stat(env, &st);
    const std::uint64_t used = std::uint64_t(st.ms_psize) * mei.me_last_pgno;
    const std::uint64_t full = (used * 100 / 93 + st.ms_psize - 1) / st.ms_psize * st.ms_psize;
    ASSERT_EQ(0, ::mdb_env_set_mapsize(env, full));
    ASSERT_TRUE(c.db->need_resize());

    block_verification_context bvc{};
    kavrel_test::log_capture log("blockchain:ERROR,blockchain.db.lmdb:WARNING");
    EXPECT_TRUE(c.chain.add_new_block(src.at(1024).blk, bvc)) << log.all_text();
    EXPECT_TRUE(bvc.m_added_to_main_chain);
    EXPECT_FALSE(bvc.m_verification_failed);
    EXPECT_EQ(c.chain.get_current_blockchain_height(), 1025u);
    EXPECT_EQ(log.count("LMDB memory map needs to be resized, doing that now."), 1u) << log.all_text();
    ::mdb_env_info(env, &mei);
    EXPECT_EQ(mei.me_mapsize, full + (1ull << 30));
    EXPECT_FALSE(c.db->need_resize());
  }

  TEST(chain_add, invalid_set_places_and_its_bound)
  {
    kavrel_test::node_fixture node;
    node.add_blocks(3);
    Blockchain& chain = node.chain();
    const kavrel_test::built_block bad = node.next_block();
    {
      kavrel_test::log_capture log("blockchain:INFO");
      EXPECT_TRUE(chain.add_block_as_invalid(bad.blk, bad.hash));
      EXPECT_EQ(log.count("BLOCK ADDED AS INVALID: " + quex::hex_for_log(bad.hash)), 1u) << log.all_text();
      EXPECT_EQ(log.count(", m_invalid_blocks count=1"), 1u);
      EXPECT_FALSE(chain.add_block_as_invalid(bad.blk, bad.hash));
      EXPECT_EQ(log.count("at insertion invalid by tx returned status existed"), 1u);
    }
    // An alternative block that is also invalid is found among the
    // alternative blocks first.
    kavrel_test::built_block alt = bad;
    alt.blk.nonce ^= 1;
    alt.blk.invalidate_hashes();
    ASSERT_TRUE(get_block_hash(alt.blk, alt.hash));
    {
      LockedTXN batch(node.db());
      node.db().add_alt_block(alt.hash, alt_block_data_t{4, 1, 2, 0, 3}, block_to_blob(alt.blk));
      ASSERT_TRUE(batch.commit());
    }
    EXPECT_TRUE(chain.add_block_as_invalid(alt.blk, alt.hash));

    const struct
    {
      crypto::hash id;
      bool known;
      int where;
    } places[] = {
        {node.block(2).hash, true, Blockchain::block_in_main_chain},
        {alt.hash, true, Blockchain::block_in_alternative_chain},
        {bad.hash, true, Blockchain::block_in_invalid_set},
        {crypto::hash{{7}}, false, 77},
    };
    for (const auto& p : places)
    {
      int where = 77;
      EXPECT_EQ(chain.have_block(p.id, &where), p.known);
      EXPECT_EQ(where, p.where);
      EXPECT_EQ(chain.have_block(p.id), p.known) << "no place asked";
    }
    chain.flush_invalid_blocks();
    EXPECT_FALSE(chain.have_block(bad.hash));
    EXPECT_TRUE(chain.have_block(alt.hash));

    // The set keeps the latest ids only, the oldest leaving first.
    kavrel_test::log_capture quiet("blockchain:ERROR");
    crypto::hash id{};
    for (std::size_t i = 0; i <= Blockchain::invalid_block_capacity; ++i)
    {
      std::memcpy(id.data, &i, sizeof(i));
      id.data[31] = 0xee;
      ASSERT_TRUE(chain.add_block_as_invalid(bad.blk, id));
    }
    crypto::hash first{}, second{};
    first.data[31] = second.data[31] = 0xee;
    second.data[0] = 1;
    EXPECT_FALSE(chain.have_block(first));
    EXPECT_TRUE(chain.have_block(second));
    EXPECT_TRUE(chain.have_block(id));
    EXPECT_TRUE(chain.add_block_as_invalid(bad.blk, first)) << "a forgotten id may be recorded again";
  }

  TEST(chain_add, listeners_hear_in_order_and_one_that_throws_stops_no_other)
  {
    kavrel_test::node_fixture node;
    node.add_blocks(3);
    Blockchain& chain = node.chain();

    // No miner listener: nothing is computed for one.
    chain.send_miner_notifications(4, crypto::hash{{1}}, node.block(3).hash, 5);
    EXPECT_EQ(node.pool().backlog_calls(), 0u);

    struct heard
    {
      std::uint8_t version;
      std::uint64_t height;
      crypto::hash prev, seed;
      difficulty_type difficulty;
      std::uint64_t median, coins;
      std::size_t backlog;
    };
    std::vector<std::pair<int, heard>> miners;
    for (int n = 0; n < 3; ++n)
      chain.add_miner_notify([&miners, n](std::uint8_t v, std::uint64_t h, const crypto::hash& prev,
                                          const crypto::hash& seed, difficulty_type d, std::uint64_t median,
                                          std::uint64_t coins,
                                          const std::vector<tx_block_template_backlog_entry>& backlog) {
        miners.push_back({n, heard{v, h, prev, seed, d, median, coins, backlog.size()}});
        if (n == 1)
          throw std::runtime_error("miner listener broke");
      });
    node.pool().m_backlog.resize(2);
    {
      kavrel_test::log_capture log("blockchain:ERROR");
      chain.send_miner_notifications(4, crypto::hash{{1}}, node.block(3).hash, 5);
      EXPECT_EQ(log.count("miner listener broke"), 1u) << log.all_text();
    }
    ASSERT_EQ(miners.size(), 3u);
    EXPECT_EQ(node.pool().backlog_calls(), 1u) << "one backlog for every listener";
    for (int n = 0; n < 3; ++n)
    {
      const heard& h = miners[n].second;
      EXPECT_EQ(miners[n].first, n);
      EXPECT_EQ(h.version, 16);
      EXPECT_EQ(h.height, 4u);
      EXPECT_EQ(h.prev, node.block(3).hash);
      EXPECT_EQ(h.seed, crypto::hash{{1}});
      EXPECT_EQ(h.difficulty, chain.get_difficulty_for_next_block());
      EXPECT_EQ(h.median, chain.get_current_cumulative_block_weight_median());
      EXPECT_EQ(h.coins, 5u);
      EXPECT_EQ(h.backlog, 2u);
    }

    std::vector<int> blocks_heard;
    chain.add_block_notify([&](std::uint64_t, quex::span<const block>) { throw std::runtime_error("block listener broke"); });
    chain.add_block_notify([&](std::uint64_t h, quex::span<const block> b) {
      blocks_heard.push_back(int(h * 10 + b.size()));
    });
    const block top = node.block(3).blk;
    chain.notify_block_listeners(3, quex::span<const block>(&top, 1));
    EXPECT_EQ(blocks_heard, std::vector<int>{31});

    // The pool listener: none installed is silence; one that throws leaves
    // a Debug record and is called again next time.
    kavrel_test::log_capture log("blockchain:DEBUG");
    chain.notify_txpool_event({txpool_event{}});
    EXPECT_EQ(log.count("ignored exception"), 0u);
    int pool_calls = 0;
    chain.set_txpool_notify([&](std::vector<txpool_event> events) {
      ++pool_calls;
      EXPECT_EQ(events.size(), 1u);
      throw std::runtime_error("pool listener broke");
    });
    chain.notify_txpool_event({txpool_event{}});
    chain.notify_txpool_event({txpool_event{}});
    EXPECT_EQ(pool_calls, 2);
    EXPECT_EQ(log.count("During Blockchain::notify_txpool_event(), ignored exception: pool listener broke"), 2u);
  }

  TEST(chain_end_to_end, init_pop_store_deinit_and_a_second_process)
  {
    kavrel_test::lmdb_dir dir;
    copy_chain(dir.path());
    const auto& src = shared_chain().chain;
    std::string first;
    {
      kavrel_test::log_capture log("blockchain:INFO");
      open_chain c(dir.path(), v16_forks());
      ASSERT_TRUE(c.ready);
      bool line = false;
      for (const auto& m : log.messages())
        line = line || m.rfind("Blockchain initialized. last block: 2000, d", 0) == 0;
      EXPECT_TRUE(line) << log.all_text();
      EXPECT_EQ(c.chain.get_difficulty_for_next_block(), oracle_for(src, long_chain));
      c.chain.pop_blocks(5);
      EXPECT_EQ(c.chain.get_current_blockchain_height(), long_chain - 5);
      EXPECT_EQ(c.chain.get_difficulty_for_next_block(), oracle_for(src, long_chain - 5));
      EXPECT_TRUE(c.chain.store_blockchain());
      first = view_of(c.chain).text();
      EXPECT_TRUE(c.chain.deinit());
    }
    kavrel_test::temp_dir out;
    const int rc = kavrel_test::run_in_child([&] {
      open_chain c(dir.path(), v16_forks());
      std::ofstream(out.file("view")) << view_of(c.chain).text();
      return c.ready ? 0 : 1;
    });
    ASSERT_EQ(rc, 0);
    std::ifstream in(out.file("view"));
    std::string second((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(second, first);
  }

  // Checkpoints: a checkpoint's text for a hash, and one that no stored
  // block has.
  std::string checkpoint_text(const crypto::hash& h) { return quex::hex_of(h); }
  const std::string foreign_hash(64, 'e');

  // Whether no database batch is open (one can be started, and is stopped
  // again).
  bool no_batch_open(BlockchainDB& db)
  {
    if (!db.batch_start(0, 0))
      return false;
    db.batch_stop();
    return true;
  }

  // A failing checkpoint at h cuts the chain to max(h - 2, 1) blocks, never
  // below the genesis block; checkpoints that pass, or stand at or above
  // the top, change nothing; without enforcement each failing checkpoint is
  // warned about once and the chain stays. No batch is left open either
  // way. (Each pop rereads the fork-voting window, so the chains are kept
  // just above the checkpoints: the cut depends on the checkpoint only.)
  TEST(chain_checkpoints, a_failing_checkpoint_cuts_the_chain_below_it_and_keeps_the_genesis_block)
  {
    const auto& src = shared_chain().chain;
    struct row
    {
      std::uint64_t chain_height;
      std::vector<std::uint64_t> failing, passing;
      bool enforce;
      std::uint64_t height;  // the chain's height afterwards
      std::size_t warnings;
    };
    const std::vector<row> rows = {
        {12, {0}, {}, true, 1, 0},
        {12, {1}, {}, true, 1, 0},
        {12, {2}, {}, true, 1, 0},
        {12, {3}, {}, true, 1, 0},
        {1003, {1000}, {10, 999}, true, 998, 0},
        // Later checkpoints are above the new top and no longer compared.
        {1003, {1000, 1001}, {1, 2}, true, 998, 0},
        {12, {12, 5000}, {0, 5, 11}, true, 12, 0},
        {12, {3, 10}, {}, false, 12, 2},
    };
    for (const row& r : rows)
    {
      SCOPED_TRACE(::testing::Message() << "first failing " << r.failing.front() << " enforce " << r.enforce);
      kavrel_test::lmdb_dir dir;
      open_chain c(chain_prefix_copy(r.chain_height, dir.path()), v16_forks());
      ASSERT_TRUE(c.ready);
      checkpoints points;
      for (std::uint64_t h : r.failing)
        ASSERT_TRUE(points.add_checkpoint(h, foreign_hash));
      for (std::uint64_t h : r.passing)
        ASSERT_TRUE(points.add_checkpoint(h, checkpoint_text(src.at(h).hash)));

      kavrel_test::log_capture log("blockchain:INFO");
      c.chain.check_against_checkpoints(points, r.enforce);
      EXPECT_EQ(c.chain.get_current_blockchain_height(), r.height);
      EXPECT_EQ(c.chain.get_tail_id(), src.at(r.height - 1).hash);
      EXPECT_EQ(log.count("WARNING: local blockchain failed to pass a KavrelPulse checkpoint"), r.warnings);
      EXPECT_EQ(log.count("Local blockchain failed to pass a checkpoint, rolling back!"),
                r.height < r.chain_height ? 1u : 0u);
      EXPECT_TRUE(no_batch_open(*c.db));
    }
    EXPECT_EQ(Blockchain::checkpoint_rollback_height(0), 1u);
    EXPECT_EQ(Blockchain::checkpoint_rollback_height(5000), 4998u);
  }

  // A pop that fails during the rollback: the batch is aborted, the chain
  // and its memory are back where they were, nothing more is compared, and
  // a later check (with the database sound again) cuts the chain.
  TEST(chain_checkpoints, a_failed_rollback_leaves_the_chain_whole_and_no_batch_open)
  {
    kavrel_test::lmdb_dir dir;
    open_chain c(chain_prefix_copy(40, dir.path()), v16_forks());
    ASSERT_TRUE(c.ready);
    checkpoints points;
    ASSERT_TRUE(points.add_checkpoint(20, foreign_hash));
    c.db->fail_pop_at = 5;
    {
      kavrel_test::log_capture log("blockchain:ERROR");
      c.chain.check_against_checkpoints(points, true);
      EXPECT_EQ(log.count("Rollback to height 18 failed; the chain stays at height 40"), 1u) << log.all_text();
    }
    EXPECT_EQ(c.chain.get_current_blockchain_height(), 40u);
    EXPECT_EQ(c.chain.get_tail_id(), shared_chain().chain.at(39).hash);
    EXPECT_TRUE(no_batch_open(*c.db));
    c.chain.check_against_checkpoints(points, true);
    EXPECT_EQ(c.chain.get_current_blockchain_height(), 18u);
  }

  // The refresh over a chain of 100 blocks with the JSON file and DNS
  // records of the test's own: four mirrors answer the same TXT records,
  // DNSSEC-valid or not as the case says; the chain is not offline unless
  // the case says so.
  struct dns_mirrors
  {
    std::vector<std::string> records;
    bool valid = true;
    std::atomic<int> lookups{0};

    tools::dns_utils::detail::txt_lookup lookup()
    {
      return [this](const std::string&, bool& available, bool& dnssec_valid) {
        ++lookups;
        available = true;
        dnssec_valid = valid;
        return records;
      };
    }
  };

  TEST(chain_checkpoints, refresh_binds_json_and_enforced_validated_dns_checkpoints_only)
  {
    const auto& src = shared_chain().chain;
    kavrel_test::temp_dir files;
    const std::string missing = files.path() + "/none.json";
    const std::string broken = files.path() + "/broken.json";
    const std::string good = files.path() + "/good.json";
    const std::string failing = files.path() + "/failing.json";
    const auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    write(broken, "{\"hashlines\": [");
    write(good, "{\"hashlines\": [{\"height\": 30, \"hash\": \"" + checkpoint_text(src.at(30).hash) + "\"}]}");
    write(failing, "{\"hashlines\": [{\"height\": 30, \"hash\": \"" + checkpoint_text(src.at(30).hash) +
                       "\"}, {\"height\": 50, \"hash\": \"" + foreign_hash + "\"}]}");
    const std::string dns_failing_60 = "60:" + foreign_hash;
    const std::string dns_passing_70 = "70:" + checkpoint_text(src.at(70).hash);
    const std::string dns_against_json = "30:" + foreign_hash;

    struct row
    {
      const char* name;
      std::string file;
      bool check_dns, enforce_dns, offline, dnssec_valid;
      std::vector<std::string> records;
      bool result;
      std::uint64_t height;
      std::vector<std::uint64_t> binding;  // checkpoint heights held afterwards
      const char* logged;                  // an Error line expected, or null
    };
    const std::vector<row> rows = {
        {"missing file, no DNS", missing, false, false, false, true, {}, true, 100, {}, nullptr},
        {"unreadable file", broken, true, true, false, true, {dns_failing_60}, false, 100, {},
         "Error loading checkpoints from "},
        {"file passes", good, false, false, false, true, {}, true, 100, {30}, nullptr},
        {"file fails at 50", failing, false, false, false, true, {}, true, 48, {30, 50},
         "Local blockchain failed to pass a checkpoint, rolling back!"},
        {"DNS unenforced warns", good, true, false, false, true, {dns_failing_60, dns_passing_70}, true, 100, {30},
         "WARNING: local blockchain failed to pass a KavrelPulse checkpoint"},
        {"DNS enforced binds", good, true, true, false, true, {dns_failing_60, dns_passing_70}, true, 58,
         {30, 60, 70}, "Local blockchain failed to pass a checkpoint, rolling back!"},
        {"DNS enforced but not validated", good, true, true, false, false, {dns_failing_60}, true, 100, {30},
         nullptr},
        {"DNS unenforced, not validated", good, true, false, false, false, {dns_failing_60}, true, 100, {30},
         nullptr},
        {"DNS offline", good, true, true, true, true, {dns_failing_60}, true, 100, {30}, nullptr},
        {"DNS not asked", good, false, true, false, true, {dns_failing_60}, true, 100, {30}, nullptr},
        {"DNS unenforced conflicts", good, true, false, false, true, {dns_against_json, dns_failing_60}, true, 100,
         {30}, "One or more checkpoints fetched from DNS conflicted with existing checkpoints!"},
        {"DNS enforced conflicts", good, true, true, false, true, {dns_against_json}, false, 100, {}, nullptr},
    };
    for (const row& r : rows)
    {
      SCOPED_TRACE(r.name);
      kavrel_test::lmdb_dir dir;
      open_chain c(chain_prefix_copy(100, dir.path()), v16_forks(), false);
      const test_options opts = v16_forks().options();
      ASSERT_TRUE(c.chain.init(c.db, FAKECHAIN, r.offline, &opts));
      dns_mirrors mirrors;
      mirrors.records = r.records;
      mirrors.valid = r.dnssec_valid;
      c.chain.set_dns_txt_lookup(mirrors.lookup());
      c.chain.set_enforce_dns_checkpoints(r.enforce_dns);

      kavrel_test::log_capture log("blockchain:ERROR,checkpoints:ERROR");
      EXPECT_EQ(c.chain.update_checkpoints(r.file, r.check_dns), r.result);
      EXPECT_EQ(c.chain.get_current_blockchain_height(), r.height);
      EXPECT_EQ(c.chain.get_tail_id(), src.at(r.height - 1).hash);
      EXPECT_EQ(mirrors.lookups.load(), r.check_dns && !r.offline && r.file != broken ? 4 : 0);
      if (r.logged)
        EXPECT_EQ(log.count(r.logged), 1u) << log.all_text();
      if (!r.result)
        continue;  // what the set holds after a failed load is not promised
      std::vector<std::uint64_t> heights;
      for (const auto& point : c.chain.get_checkpoints().get_points())
        heights.push_back(point.first);
      EXPECT_EQ(heights, r.binding);
      EXPECT_TRUE(no_batch_open(*c.db));
    }
  }
}

