// Blocks into the node core and its periodic tasks, on cores started from
// options over real LMDB: a fresh regression-test chain, or a copy of the
// shared 200-block transfer chain where transactions are needed. The
// chain's proof of work is made cheap (any nonce meets difficulty 1), the
// clock and the free-space query are the test's, and the peer protocol
// records what it is handed.
//
// Found blocks: the outcome table (main chain with and without
// transactions, known, alternative, rejected, a transaction missing from
// the pool), and an exception from the chain's add step, after which the
// next block still goes in from another thread and mining goes on. A
// commit that fails on each road: the block is not reported added and goes
// in when offered again; so do a batch's blocks when the commit a switch
// makes of them fails, and when a later block's write fails inside the
// batch, whose cleanup then answers false.
// Mining end to end: two threads, transfers, a pause, a stop. Incoming
// blobs: the size limit, a given block never parsed, a rejected block still
// answered true; the transactions sent along, bounded by what a block could
// carry before the database is sized for them, and taken with the block.
// Idle: the block-rate rule against Python's Poisson sums and its alarm
// counts, the check on a chain whose timestamps are known, the first idle
// call's tasks on an injected clock, the free-space threshold, and a
// failing free-space query that no longer stops the tasks after it.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>

#include "allocation_probe.h"
#include "blockchain_db/hardfork.h"
#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/lmdb/db_lmdb_resize_rules.h"
#include "hex.h"
#include "lmdb_dir.h"
#include "log_capture.h"
#include "node_core/block_rate.h"
#include "node_core/core.h"
#include "crypto/crypto.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/difficulty.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "test_support.h"
#include "transfer_chain.h"

// A block's batch keeps the database's write transaction (and LMDB's
// writer mutex) open from its preparation to its cleanup, taking the chain
// lock inside it. Every other write under the chain lock holds the pool lock
// first, which the batch holds throughout, so the two cannot cross; only the
// chain's init, which runs before any other thread uses the chain, writes
// under the chain lock alone. Its edge is left out of the lock-order graph.
// (One definition for the program.)
extern "C" __attribute__((used)) const char* __tsan_default_suppressions()
{
  return "deadlock:quillstone::Blockchain::init\n";
}

namespace quillstone
{
  // Lets a test run the block-rate check, which the test chain's network
  // type skips, over a test chain.
  struct core_test_access
  {
    static void set_nettype(core& c, network_type nettype) { c.m_nettype = nettype; }
  };
}

namespace core_blocks_test
{
  using namespace quillstone;
  using kavrel_test::log_capture;
  namespace fs = std::filesystem;
  namespace po = boost::program_options;

  crypto::hash id_of(const block& b)
  {
    crypto::hash h{};
    EXPECT_TRUE(get_block_hash(b, h));
    return h;
  }

  crypto::hash id_of_tx(const blobdata& blob)
  {
    transaction tx;
    crypto::hash id{};
    if (!parse_and_validate_tx_from_blob(blob, tx, id))
      throw std::runtime_error("a test transaction that does not parse");
    return id;
  }

  const tx_test::wallet& miner_wallet()
  {
    static const tx_test::wallet w;
    return w;
  }

  const account_public_address& miner_address()
  {
    static const account_public_address a = miner_wallet().address();
    return a;
  }

  // Whether output `i` of the coinbase is the wallet's: its key derived
  // from the transaction key with the view key and the spend key.
  bool pays_wallet(const transaction& miner_tx, std::size_t i, const tx_test::wallet& w)
  {
    crypto::key_derivation derivation;
    crypto::public_key expected, key;
    return i < miner_tx.vout.size() &&
           crypto::generate_key_derivation(get_tx_pub_key_from_extra(miner_tx), w.keys().m_view_secret_key,
                                           derivation) &&
           crypto::derive_public_key(derivation, i, w.keys().m_account_address.m_spend_public_key, expected) &&
           get_output_public_key(miner_tx.vout[i], key) && key == expected;
  }

  // A peer protocol that keeps every block and transaction relay; mining
  // threads may call it.
  class recording_protocol final : public i_quillstone_protocol
  {
  public:
    struct block_relay
    {
      block_complete_entry entry;
      std::uint64_t height;
    };

    bool is_synchronized() override { return true; }
    bool relay_block(block_relay_request& arg, peer_connection_context& exclude) override
    {
      EXPECT_TRUE(exclude.m_connection_id.is_nil());
      std::lock_guard<std::mutex> guard(m_lock);
      m_blocks.push_back({arg.b, arg.current_blockchain_height});
      return true;
    }
    bool relay_transactions(tx_relay_request& arg, const boost::uuids::uuid&, network_zone, relay_method) override
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_txs.push_back(arg.txs);
      return true;
    }

    std::vector<block_relay> blocks() const
    {
      std::lock_guard<std::mutex> guard(m_lock);
      return m_blocks;
    }
    std::size_t tx_relays() const
    {
      std::lock_guard<std::mutex> guard(m_lock);
      return m_txs.size();
    }

  private:
    mutable std::mutex m_lock;
    std::vector<block_relay> m_blocks;
    std::vector<std::vector<blobdata>> m_txs;
  };

  // Transfers over the transfer chain's coinbase outputs, signed once per
  // program; each core gets its own copy of the chain, so each may use them.
  const std::vector<blobdata>& transfers()
  {
    static const std::vector<blobdata> blobs = [] {
      kavrel_test::transfer_chain& tc = kavrel_test::transfer_chain::shared();
      const std::uint64_t fee = tc.chain().get_dynamic_base_fee_estimate(0) * 3000;
      std::vector<blobdata> out;
      for (std::uint64_t h = 100; h < 104; ++h)
        out.push_back(tx_to_blob(tc.transfer({tc.coinbase_output(h)}, 16, {3, 4}, fee).tx));
      return out;
    }();
    return blobs;
  }

  // Two transfers of one output (coinbase 104), at two fees: one key image.
  const std::vector<blobdata>& twin_transfers()
  {
    static const std::vector<blobdata> blobs = [] {
      kavrel_test::transfer_chain& tc = kavrel_test::transfer_chain::shared();
      const std::uint64_t fee = tc.chain().get_dynamic_base_fee_estimate(0) * 3000;
      std::vector<blobdata> out;
      for (const std::uint64_t paid : {fee, fee + 1000000})
        out.push_back(tx_to_blob(tc.transfer({tc.coinbase_output(104)}, 16, {3, 4}, paid).tx));
      return out;
    }();
    return blobs;
  }

  // The transfer chain's database, copied once per program after the
  // transfers above were made over it.
  const std::string& transfer_chain_master()
  {
    static kavrel_test::lmdb_dir master;
    static const bool copied = [] {
      transfers();
      twin_transfers();
      kavrel_test::transfer_chain& tc = kavrel_test::transfer_chain::shared();
      tc.chain().get_db().sync();
      fs::copy_file(fs::path(tc.node().folder()) / "data.mdb", fs::path(master.path()) / "data.mdb");
      return true;
    }();
    (void)copied;
    return master.path();
  }

  struct node_settings
  {
    static node_settings on_transfer_chain()
    {
      node_settings s;
      s.transfer_chain = true;
      return s;
    }

    bool transfer_chain = false;
    bool offline = true;
    // Empty: no fixed difficulty.
    std::string fixed_difficulty = "1";
    std::vector<std::string> more_args;
    // Filled in by the node where empty: the node's clock.
    core_services services;
  };

  // A core on the regression-test network over its own folder, started from
  // options without DNS, its clock at `clock_s`. The chain's proof of work
  // is the all-zero hash unless the test sets another.
  class test_node
  {
  public:
    std::atomic<std::uint64_t> clock_s{1800000000};
    recording_protocol protocol;

    explicit test_node(node_settings s = {})
    {
      if (s.transfer_chain)
      {
        const fs::path lmdb = fs::path(m_dir.path()) / "fake" / "lmdb";
        fs::create_directories(lmdb);
        fs::copy_file(fs::path(transfer_chain_master()) / "data.mdb", lmdb / "data.mdb");
      }
      if (!s.services.clock_us)
        s.services.clock_us = [this] { return clock_s.load() * 1000000; };
      // The proof of work here reads no RandomX dataset: none is built.
      if (!s.services.mining_platform.prepare_randomx)
        s.services.mining_platform.prepare_randomx = [](std::uint32_t, std::size_t) {};
      m_services = s.services;
      m_core = std::make_unique<core>(&protocol, m_services);
      m_args = {"--regtest", "--check-updates=disabled", "--data-dir=" + m_dir.path()};
      if (!s.fixed_difficulty.empty())
        m_args.push_back("--fixed-difficulty=" + s.fixed_difficulty);
      if (s.offline)
        m_args.push_back("--offline");
      if (s.transfer_chain)
        m_args.push_back("--keep-fakechain");
      m_args.insert(m_args.end(), s.more_args.begin(), s.more_args.end());
      start();
    }
    ~test_node() { m_core->deinit(); }

    // The core stopped and a new one started on its folder with the same
    // options, as after a restart of the program: what the old one kept
    // only in memory is gone.
    void restart()
    {
      if (!m_core->deinit())
        throw std::runtime_error("the core did not stop");
      m_core = std::make_unique<core>(&protocol, m_services);
      start();
    }
    test_node(const test_node&) = delete;
    test_node& operator=(const test_node&) = delete;

    core& operator*() { return *m_core; }
    core* operator->() { return m_core.get(); }
    const std::string& folder() const { return m_dir.path(); }

    void set_pow(Blockchain::pow_hash_fn f) { m_core->get_blockchain_storage().set_pow_hash_function(std::move(f)); }

    // A template paying the miner on the top (or on `parent`), with the
    // pool's transactions; difficulty 1 takes any nonce.
    block block_template(const crypto::hash* parent = nullptr)
    {
      block b;
      difficulty_type diff;
      std::uint64_t height = 0, reward = 0, seed_height = 0;
      crypto::hash seed{};
      if (!m_core->create_block_template(b, parent, miner_address(), diff, height, reward, {}, seed_height, seed))
        throw std::runtime_error("no block template");
      return b;
    }

    void add_transactions(const std::vector<blobdata>& blobs)
    {
      for (const blobdata& blob : blobs)
      {
        tx_verification_context tvc;
        if (!m_core->handle_incoming_tx(blob, tvc, relay_method::broadcast, false, tx_source::local) ||
            !tvc.m_added_to_pool)
          throw std::runtime_error("a test transaction was not admitted");
      }
    }

  private:
    void start()
    {
      // Set before init: a chain with a hash of the test's starts no RandomX
      // seed thread, and its genesis block is not hashed the slow way.
      set_pow([](const block&, std::uint64_t) { return crypto::hash{}; });
      po::options_description desc;
      core::init_options(desc);
      po::variables_map vm;
      po::store(po::command_line_parser(m_args).options(desc).run(), vm);
      po::notify(vm);
      if (!m_core->init(vm, nullptr, nullptr, false))
        throw std::runtime_error("the core did not start");
    }

    kavrel_test::lmdb_dir m_dir;
    core_services m_services;
    std::vector<std::string> m_args;
    std::unique_ptr<core> m_core;  // closes the database before the folder goes
  };

  // `f` on a thread of its own; a call that never returns (a lock left
  // held) ends the program with a message rather than hanging it.
  template <class F>
  auto on_other_thread(F f)
  {
    auto done = std::async(std::launch::async, std::move(f));
    if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
    {
      std::fprintf(stderr, "a call from another thread did not return: a lock was left held\n");
      std::_Exit(1);
    }
    return done.get();
  }

  // Polls `done` until it holds or `limit` passes; what it last said.
  bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(240))
  {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
      if (std::chrono::steady_clock::now() > deadline)
        return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // ------------------------------------------------------------ found blocks

  TEST(core_found_blocks, each_outcome_answers_relays_and_keeps_the_chain_as_it_should)
  {
    test_node n(node_settings::on_transfer_chain());
    core& c = *n;
    const std::vector<blobdata>& txs = transfers();
    const std::vector<blobdata> two(txs.begin(), txs.begin() + 2);
    std::vector<block> accepted;

    struct row
    {
      const char* name;
      std::function<block()> make;
      bool answer;
      bool added;
      bool failed;
      bool relayed;
      int height_change;
      const char* message;  // category "qs"
    };
    const row rows[] = {
        {"on top, no transactions",
         [&] { return n.block_template(); }, true, true, false, true, +1, nullptr},
        {"the previous block again", [&] { return accepted.back(); }, true, false, false, false, 0, nullptr},
        {"on top with two pool transactions",
         [&] {
           n.add_transactions(two);
           block b = n.block_template();
           EXPECT_EQ(b.tx_hashes.size(), 2u);
           return b;
         },
         true, true, false, true, +1, nullptr},
        // Another worker's solve of the same template, once the first block
        // took its transactions: stale, dropped without an error.
        {"a second solve of the template the last block came from",
         [&] {
           block b = accepted.back();
           b.nonce += 1;
           b.invalidate_hashes();
           return b;
         },
         false, false, false, false, 0, "was solved on a template the chain has moved past"},
        {"beside the top, on its parent",
         [&] {
           const crypto::hash parent = accepted.back().prev_id;
           return n.block_template(&parent);
         },
         true, false, false, false, 0, nullptr},
        {"naming a transaction the pool lacks",
         [&] {
           block b = n.block_template();
           b.tx_hashes.push_back(id_of_tx(txs[3]));
           b.invalidate_hashes();
           return b;
         },
         false, false, false, false, 0, "Transaction not found in pool"},
        {"of a version the chain refuses",
         [&] {
           block b = n.block_template();
           b.major_version = 200;
           b.invalidate_hashes();
           return b;
         },
         false, false, true, false, 0, "mined block failed verification"},
    };

    for (const row& r : rows)
    {
      SCOPED_TRACE(r.name);
      block b = r.make();
      const std::uint64_t height = c.get_current_blockchain_height();
      const std::size_t relays = n.protocol.blocks().size();
      // The transactions as the pool held them, before the block takes them.
      std::vector<blobdata> pooled;
      for (const crypto::hash& h : b.tx_hashes)
      {
        blobdata blob;
        if (c.get_pool_transaction(h, blob, relay_category::all))
          pooled.push_back(blob);
      }

      log_capture log("qs:INFO");
      block_verification_context bvc;
      bvc.m_marked_as_orphaned = bvc.m_partial_block_reward = true;  // reset by the call
      EXPECT_EQ(c.handle_block_found(b, bvc), r.answer) << log.all_text();
      EXPECT_EQ(bvc.m_added_to_main_chain, r.added);
      EXPECT_EQ(bvc.m_verification_failed, r.failed);
      EXPECT_FALSE(bvc.m_marked_as_orphaned);
      EXPECT_FALSE(bvc.m_partial_block_reward);
      EXPECT_EQ(c.get_current_blockchain_height(), height + r.height_change);
      if (r.message)
      {
        EXPECT_EQ(log.count(r.message), 1u) << log.all_text();
      }
      const bool lacks_transaction = r.message && std::string(r.message) == "Transaction not found in pool";
      EXPECT_EQ(log.count("Transaction not found in pool"), lacks_transaction ? 1u : 0u) << log.all_text();

      const std::vector<recording_protocol::block_relay> sent = n.protocol.blocks();
      ASSERT_EQ(sent.size(), relays + (r.relayed ? 1 : 0));
      if (r.relayed)
      {
        const recording_protocol::block_relay& last = sent.back();
        EXPECT_EQ(last.entry.block, block_to_blob(b));
        EXPECT_FALSE(last.entry.pruned);
        EXPECT_EQ(last.entry.block_weight, 0u);
        EXPECT_EQ(last.height, height + 1);
        ASSERT_EQ(last.entry.txs.size(), pooled.size());
        for (std::size_t i = 0; i < pooled.size(); ++i)
        {
          EXPECT_EQ(last.entry.txs[i].blob, pooled[i]);
          EXPECT_EQ(last.entry.txs[i].prunable_hash, crypto::hash{});
        }
        EXPECT_EQ(c.get_pool_transactions_count(true), 0u);
        accepted.push_back(b);
      }
    }
  }

  // A failure the chain does not turn into a verdict (here a block listener
  // that throws something other than a standard exception, after the block
  // was stored) leaves each road through its guards: the batch is closed,
  // the core's lock released, and the next block goes in from another
  // thread.
  TEST(core_found_blocks, an_exception_from_the_add_step_leaves_no_lock_or_batch_behind)
  {
    test_node n;
    core& c = *n;
    std::atomic<bool> throw_once{false};
    c.get_blockchain_storage().add_block_notify([&throw_once](std::uint64_t, quex::span<const block>) {
      if (throw_once.exchange(false))
        throw 7;
    });

    const struct
    {
      const char* name;
      std::function<bool(block&)> hand_in;
      const char* message;
    } roads[] = {
        {"found by the miner",
         [&](block& b) {
           block_verification_context bvc;
           return c.handle_block_found(b, bvc);
         },
         "Exception at [core::handle_block_found()], generic exception \"...\""},
        {"a single incoming blob",
         [&](block& b) {
           block_verification_context bvc;
           pool_supplement none;
           return c.handle_single_incoming_block(block_to_blob(b), nullptr, bvc, none, true);
         },
         "Exception at [core::handle_incoming_block()], generic exception \"...\""},
    };
    for (const auto& road : roads)
    {
      SCOPED_TRACE(road.name);
      const std::uint64_t height = c.get_current_blockchain_height();
      block b = n.block_template();
      {
        log_capture log("qs:ERROR");
        throw_once = true;
        EXPECT_FALSE(road.hand_in(b));
        EXPECT_EQ(log.count(road.message), 1u) << log.all_text();
      }
      EXPECT_EQ(c.get_current_blockchain_height(), height + 1);

      block next = n.block_template();
      EXPECT_TRUE(on_other_thread([&] { return road.hand_in(next); }));
      EXPECT_EQ(c.get_current_blockchain_height(), height + 2);
      EXPECT_EQ(c.get_tail_id(), id_of(next));
    }

    // The same from a mining thread: the first block it finds throws, the
    // miner is resumed and goes on finding blocks the chain takes.
    const std::uint64_t before = c.get_current_blockchain_height();
    log_capture log("qs:ERROR");
    throw_once = true;
    ASSERT_TRUE(c.get_miner().start(miner_address(), 1));
    EXPECT_TRUE(wait_until([&] { return c.get_current_blockchain_height() >= before + 3; }));
    EXPECT_TRUE(c.get_miner().stop());
    EXPECT_FALSE(throw_once);
    EXPECT_EQ(log.count("Exception at [core::handle_block_found()], generic exception"), 1u) << log.all_text();
  }

  // The commit that ends the batch holding a block fails (an I/O error):
  // the database lost the block, and no road reports it added (a batch's
  // verdicts hold once its cleanup answered true) nor refused: a local
  // failure. Nothing is relayed, and the block is not recorded as invalid:
  // offered again from another thread, it goes in. A sync that fails after a found block's commit
  // leaves the block stored: it is reported added and relayed.
  TEST(core_found_blocks, a_block_whose_commit_fails_is_not_reported_added_and_goes_in_when_offered_again)
  {
    test_node n;
    core& c = *n;
    struct faults_cleared
    {
      ~faults_cleared() { lmdb_calls::clear_faults(); }
    } clear;

    const struct
    {
      const char* road;
      std::function<bool(block&, block_verification_context&)> hand_in;
      bool verdict_final;  // the verdict holds as the road answers
      bool relays;
    } roads[] = {
        {"a single incoming blob",
         [&](block& b, block_verification_context& bvc) {
           pool_supplement none;
           return c.handle_single_incoming_block(block_to_blob(b), nullptr, bvc, none, true);
         },
         true, false},
        {"found by the miner", [&](block& b, block_verification_context& bvc) { return c.handle_block_found(b, bvc); },
         true, true},
        {"a batch of one",
         [&](block& b, block_verification_context& bvc) {
           std::vector<block> parsed;
           if (!c.prepare_handle_incoming_blocks({get_block_complete_entry(b, c.get_pool())}, parsed))
             return false;
           const bool answer = c.handle_incoming_block(block_to_blob(b), nullptr, bvc, false);
           return c.cleanup_handle_incoming_blocks(false) && answer;
         },
         false, false},
    };
    for (const auto& road : roads)
    {
      SCOPED_TRACE(road.road);
      block b = n.block_template();
      const std::uint64_t height = c.get_current_blockchain_height();
      const crypto::hash top = c.get_tail_id();
      const std::size_t relays = n.protocol.blocks().size();
      {
        lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
        log_capture log("blockchain:ERROR");
        block_verification_context bvc;
        EXPECT_FALSE(road.hand_in(b, bvc));
        EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::txn_commit), 0u) << "the planted failure was hit";
        EXPECT_EQ(log.count("The batch of incoming blocks could not be committed: "), 1u) << log.all_text();
        if (road.verdict_final)
        {
          EXPECT_FALSE(bvc.m_added_to_main_chain);
          EXPECT_TRUE(bvc.m_local_failure) << "a failure of the disk, not of the block";
          EXPECT_FALSE(bvc.m_verification_failed);
        }
      }
      EXPECT_EQ(c.get_current_blockchain_height(), height);
      EXPECT_EQ(c.get_tail_id(), top);
      EXPECT_EQ(n.protocol.blocks().size(), relays);

      block_verification_context again;
      EXPECT_TRUE(on_other_thread([&] { return road.hand_in(b, again); }));
      EXPECT_TRUE(again.m_added_to_main_chain);
      EXPECT_EQ(c.get_current_blockchain_height(), height + 1);
      EXPECT_EQ(c.get_tail_id(), id_of(b));
      EXPECT_EQ(n.protocol.blocks().size(), relays + (road.relays ? 1 : 0));
    }

    block found = n.block_template();
    const std::size_t relays = n.protocol.blocks().size();
    lmdb_calls::fail_call(lmdb_calls::call::env_sync, EIO);
    block_verification_context bvc;
    EXPECT_TRUE(c.handle_block_found(found, bvc));
    EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::env_sync), 0u) << "the planted failure was hit";
    EXPECT_TRUE(bvc.m_added_to_main_chain);
    EXPECT_EQ(c.get_tail_id(), id_of(found));
    EXPECT_EQ(n.protocol.blocks().size(), relays + 1);
  }

  // A switch inside a block's batch first commits what the batch holds so
  // far; when that commit fails (an I/O error) the batch is lost: the
  // switching branch block's own storing on every road, and on the batch
  // road the main-chain block the batch added before it. No road reports
  // a block of that batch added, nothing is relayed, and the same blocks
  // offered again go in, the switch with them. The branch comes from a
  // second node on the same genesis block.
  TEST(core_incoming_blocks, a_batch_lost_at_the_commit_before_a_switch_reports_no_block_added)
  {
    struct faults_cleared
    {
      ~faults_cleared() { lmdb_calls::clear_faults(); }
    } clear;
    test_node other;
    other.clock_s += 7;
    std::vector<block> branch;
    for (int i = 0; i < 3; ++i)
    {
      branch.push_back(other.block_template());
      block_verification_context bvc;
      pool_supplement none;
      ASSERT_TRUE(other->handle_single_incoming_block(block_to_blob(branch.back()), nullptr, bvc, none, false));
      ASSERT_TRUE(bvc.m_added_to_main_chain);
    }

    const struct
    {
      const char* road;
      // The blocks the road hands in after the branch's first block was
      // stored, the last of them starting the switch: its answer, with the
      // commit before the switch failing when asked.
      std::function<bool(test_node&, bool, block_verification_context&)> hand_in;
      std::size_t new_top;  // the branch's block on top once they went in
      bool relays;
    } roads[] = {
        {"a single incoming blob",
         [&](test_node& n, bool fail, block_verification_context& bvc) {
           if (fail)
             lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
           pool_supplement none;
           return n->handle_single_incoming_block(block_to_blob(branch[1]), nullptr, bvc, none, true);
         },
         1, false},
        {"found by the miner",
         [&](test_node& n, bool fail, block_verification_context& bvc) {
           if (fail)
             lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
           block b = branch[1];
           return n->handle_block_found(b, bvc);
         },
         1, true},
        {"a batch: a block on the top, then two of the branch",
         [&](test_node& n, bool fail, block_verification_context& bvc) {
           core& c = *n;
           block on_top = n.block_template();
           const std::vector<block> blocks = {on_top, branch[1], branch[2]};
           std::vector<block_complete_entry> entries;
           for (block b : blocks)
             entries.push_back(get_block_complete_entry(b, c.get_pool()));
           std::vector<block> parsed;
           if (!c.prepare_handle_incoming_blocks(entries, parsed))
             return false;
           bool answers = true;
           for (std::size_t i = 0; i < blocks.size(); ++i)
           {
             if (fail && i + 1 == blocks.size())
               lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
             bvc = block_verification_context{};
             answers = c.handle_incoming_block(entries[i].block, nullptr, bvc, false) && answers;
             EXPECT_EQ(bvc.m_added_to_main_chain, i == 0 || (i == 2 && !fail)) << i;
           }
           return c.cleanup_handle_incoming_blocks(false) && answers;
         },
         2, false},
    };
    for (const auto& road : roads)
    {
      SCOPED_TRACE(road.road);
      test_node n;
      core& c = *n;
      block first = n.block_template();
      block_verification_context bvc;
      pool_supplement none;
      ASSERT_TRUE(c.handle_single_incoming_block(block_to_blob(first), nullptr, bvc, none, true));
      ASSERT_TRUE(c.handle_single_incoming_block(block_to_blob(branch[0]), nullptr, bvc, none, true));
      ASSERT_FALSE(bvc.m_added_to_main_chain) << "the branch's first block ties with the top";
      const std::uint64_t height = c.get_current_blockchain_height();
      const crypto::hash top = c.get_tail_id();
      {
        log_capture log("blockchain:ERROR");
        block_verification_context lost;
        EXPECT_FALSE(road.hand_in(n, true, lost));
        EXPECT_FALSE(lost.m_added_to_main_chain);
        EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::txn_commit), 0u) << "the planted failure was hit";
        EXPECT_EQ(log.count("The incoming blocks before the switch could not be committed, no switch is made: "),
                  1u)
            << log.all_text();
      }
      EXPECT_EQ(c.get_current_blockchain_height(), height);
      EXPECT_EQ(c.get_tail_id(), top);
      EXPECT_TRUE(n.protocol.blocks().empty());

      block_verification_context again;
      EXPECT_TRUE(on_other_thread([&] { return road.hand_in(n, false, again); }));
      EXPECT_TRUE(again.m_added_to_main_chain);
      EXPECT_EQ(c.get_tail_id(), id_of(branch[road.new_top]));
      EXPECT_EQ(n.protocol.blocks().size(), road.relays ? 1u : 0u);
    }
  }

  // The write of a batch's third block fails (an I/O error at its last
  // write, after its records): the batch is aborted whole and its cleanup
  // answers false, its log naming the failed write. The first two blocks,
  // answered added, are lost with it as the chain's height shows; the
  // third is a local failure and so is the fourth, not judged inside the
  // batch. None is recorded as invalid: the same batch offered again from
  // another thread goes in. The blocks come from a second node on the same
  // genesis block.
  TEST(core_incoming_blocks, a_batch_whose_block_write_fails_is_reported_lost_and_goes_in_again)
  {
    struct faults_cleared
    {
      ~faults_cleared() { lmdb_calls::clear_faults(); }
    } clear;
    test_node source;
    std::vector<block_complete_entry> entries;
    std::vector<crypto::hash> ids;
    for (int i = 0; i < 4; ++i)
    {
      block b = source.block_template();
      block_verification_context bvc;
      pool_supplement none;
      ASSERT_TRUE(source->handle_single_incoming_block(block_to_blob(b), nullptr, bvc, none, false));
      ASSERT_TRUE(bvc.m_added_to_main_chain);
      entries.push_back(get_block_complete_entry(b, source->get_pool()));
      ids.push_back(id_of(b));
    }

    test_node n;
    core& c = *n;
    const std::uint64_t height = c.get_current_blockchain_height();
    const crypto::hash top = c.get_tail_id();
    // The batch road with the third block's last write failing when asked;
    // the cleanup's answer.
    const auto hand_in = [&](bool fail, std::vector<block_verification_context>& verdicts) {
      verdicts.assign(entries.size(), block_verification_context{});
      std::vector<block> parsed;
      if (!c.prepare_handle_incoming_blocks(entries, parsed))
        return false;
      for (std::size_t i = 0; i < entries.size(); ++i)
      {
        if (fail && i == 2)
          lmdb_calls::fail_call(lmdb_calls::call::put, EIO);
        EXPECT_TRUE(c.handle_incoming_block(entries[i].block, nullptr, verdicts[i], false)) << i;
      }
      return c.cleanup_handle_incoming_blocks(false);
    };

    std::vector<block_verification_context> verdicts;
    {
      log_capture log("blockchain:ERROR");
      EXPECT_FALSE(hand_in(true, verdicts));
      EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::put), 0u) << "the planted failure was hit";
      EXPECT_EQ(log.count("The batch of incoming blocks was aborted after a failed write (Error adding hard fork "
                          "version to db transaction: Input/output error (the disk may be full)): the 2 block(s)"),
                1u)
          << log.all_text();
    }
    for (std::size_t i = 0; i < verdicts.size(); ++i)
    {
      EXPECT_EQ(verdicts[i].m_added_to_main_chain, i < 2) << i;
      EXPECT_EQ(verdicts[i].m_local_failure, i >= 2) << i;
      EXPECT_FALSE(verdicts[i].m_verification_failed) << i;
    }
    EXPECT_EQ(c.get_current_blockchain_height(), height) << "the blocks answered added are not in the chain";
    EXPECT_EQ(c.get_tail_id(), top);
    for (const crypto::hash& id : ids)
      EXPECT_FALSE(c.get_blockchain_storage().have_block(id)) << "recorded nowhere, invalid neither";

    EXPECT_TRUE(on_other_thread([&] { return hand_in(false, verdicts); }));
    for (const block_verification_context& bvc : verdicts)
      EXPECT_TRUE(bvc.m_added_to_main_chain);
    EXPECT_EQ(c.get_current_blockchain_height(), height + entries.size());
    EXPECT_EQ(c.get_tail_id(), ids.back());
  }

  // ------------------------------------------------------------ incoming blobs

  TEST(core_incoming_blocks, the_size_limit_the_given_block_and_the_chains_verdict)
  {
    test_node n;
    core& c = *n;
    const std::uint64_t limit = c.get_blockchain_storage().get_current_cumulative_block_weight_limit() + 100;

    // Garbage at the limit is measured, then fails to parse; one byte more
    // is refused before any parse.
    const struct
    {
      std::size_t size;
      std::string message;
      std::string absent;
    } sizes[] = {
        {limit, "Failed to parse and validate new block", "WRONG BLOCK BLOB"},
        {limit + 1, "WRONG BLOCK BLOB, sanity check failed on size " + std::to_string(limit + 1) + ", rejected",
         "Failed to parse"},
    };
    for (const auto& s : sizes)
    {
      SCOPED_TRACE(s.size);
      log_capture log("qs:INFO");
      block_verification_context bvc;
      EXPECT_FALSE(c.handle_incoming_block(blobdata(s.size, '\x01'), nullptr, bvc, true));
      EXPECT_TRUE(bvc.m_verification_failed);
      EXPECT_FALSE(bvc.m_added_to_main_chain);
      EXPECT_EQ(log.count(s.message), 1u) << log.all_text();
      EXPECT_EQ(log.count(s.absent), 0u) << log.all_text();
    }

    // A block handed in with its blob is never parsed: a small blob that is
    // no block at all does not matter.
    block given = n.block_template();
    block_verification_context bvc;
    pool_supplement none;
    EXPECT_TRUE(c.handle_single_incoming_block("not a block", &given, bvc, none, true));
    EXPECT_TRUE(bvc.m_added_to_main_chain);
    EXPECT_EQ(c.get_tail_id(), id_of(given));

    // A block the chain refuses still answers true; the verdict says why.
    block refused = n.block_template();
    refused.major_version = 200;
    refused.invalidate_hashes();
    EXPECT_TRUE(c.handle_single_incoming_block(block_to_blob(refused), nullptr, bvc, none, true));
    EXPECT_TRUE(bvc.m_verification_failed);
    EXPECT_FALSE(bvc.m_added_to_main_chain);

    // The blob road, short form; nothing of it was relayed.
    block parsed = n.block_template();
    const std::uint64_t height = c.get_current_blockchain_height();
    std::vector<block> blocks;
    ASSERT_TRUE(c.prepare_handle_incoming_blocks({get_block_complete_entry(parsed, c.get_pool())}, blocks));
    EXPECT_TRUE(c.handle_incoming_block(block_to_blob(parsed), nullptr, bvc, false));
    EXPECT_TRUE(c.cleanup_handle_incoming_blocks(false));
    EXPECT_TRUE(bvc.m_added_to_main_chain);
    EXPECT_EQ(c.get_current_blockchain_height(), height + 1);
    EXPECT_TRUE(n.protocol.blocks().empty());

    // A batch that cannot be prepared has released the core's lock.
    EXPECT_FALSE(c.prepare_handle_incoming_blocks({}, blocks));
    block last = n.block_template();
    EXPECT_TRUE(on_other_thread([&] {
      block_verification_context v;
      pool_supplement s;
      return c.handle_single_incoming_block(block_to_blob(last), nullptr, v, s, true) && v.m_added_to_main_chain;
    }));
  }

  // What the chain throws while it prepares a peer's blocks (here its
  // database refuses every batch) comes out of neither road: each answers
  // false, says why, and leaves the core's lock free for the next block.
  TEST(core_incoming_blocks, a_throw_from_the_chains_preparation_is_a_refusal_on_both_roads)
  {
    test_node n;
    core& c = *n;
    const struct
    {
      const char* road;
      std::function<bool(const block&)> hand_in;
      const char* message;
    } roads[] = {
        {"a single block",
         [&](const block& b) {
           block_verification_context bvc;
           pool_supplement none;
           const bool answer = c.handle_single_incoming_block(block_to_blob(b), nullptr, bvc, none, true);
           EXPECT_FALSE(bvc.m_added_to_main_chain);
           return answer;
         },
         "Exception at [core::handle_single_incoming_block()], what="},
        {"a batch of one",
         [&](const block& b) {
           block copy = b;
           std::vector<block> parsed{b};
           const bool answer =
               c.prepare_handle_incoming_blocks({get_block_complete_entry(copy, c.get_pool())}, parsed);
           EXPECT_TRUE(parsed.empty());
           return answer;
         },
         "Exception at [core::prepare_handle_incoming_blocks()], what="},
    };
    for (const auto& r : roads)
    {
      SCOPED_TRACE(r.road);
      const block b = n.block_template();
      const std::uint64_t height = c.get_current_blockchain_height();
      log_capture log("qs:ERROR");
      c.get_blockchain_storage().get_db().set_batch_transactions(false);
      bool answer = true;
      EXPECT_NO_THROW(answer = r.hand_in(b));
      c.get_blockchain_storage().get_db().set_batch_transactions(true);
      EXPECT_FALSE(answer);
      EXPECT_EQ(log.count(r.message), 1u) << log.all_text();
      EXPECT_EQ(c.get_current_blockchain_height(), height);
      // The same block goes in from another thread once the database is
      // itself again.
      EXPECT_TRUE(on_other_thread([&] {
        block_verification_context v;
        pool_supplement s;
        return c.handle_single_incoming_block(block_to_blob(b), nullptr, v, s, true) && v.m_added_to_main_chain;
      }));
      EXPECT_EQ(c.get_current_blockchain_height(), height + 1);
    }
  }

  // The process's address space in bytes (VmSize), which the database's map
  // is part of.
  std::uint64_t address_space()
  {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.compare(0, 7, "VmSize:") == 0)
        return std::stoull(line.substr(7)) * 1024;
    throw std::runtime_error("no VmSize in /proc/self/status");
  }

  TEST(core_incoming_blocks, a_blob_over_the_limit_is_refused_before_the_database_grows_or_anything_is_parsed)
  {
    test_node n;
    core& c = *n;
    const std::uint64_t limit = c.get_blockchain_storage().get_current_cumulative_block_weight_limit() + 100;

    // A block as a peer could send one: well formed, 32 MB of a million
    // transaction ids, fifty times the limit.
    block huge = n.block_template();
    huge.tx_hashes.assign(1000000, kavrel_test::filled<crypto::hash>(0x5a));
    huge.invalidate_hashes();
    const blobdata blob = block_to_blob(huge);
    ASSERT_GT(blob.size(), 50 * limit);
    const std::uint64_t height = c.get_current_blockchain_height();
    std::vector<block_complete_entry> batch(1);
    batch.front().block = blob;

    const struct
    {
      const char* road;
      std::function<bool(block_verification_context&)> hand_in;
    } roads[] = {
        {"a single block",
         [&](block_verification_context& bvc) {
           pool_supplement none;
           return c.handle_single_incoming_block(blob, nullptr, bvc, none, true);
         }},
        {"a batch of one",
         [&](block_verification_context& bvc) {
           std::vector<block> parsed;
           if (!c.prepare_handle_incoming_blocks(batch, parsed))
             return false;
           c.handle_incoming_block(blob, parsed.empty() ? nullptr : &parsed.front(), bvc, false);
           c.cleanup_handle_incoming_blocks(false);
           return true;
         }},
    };
    for (const auto& r : roads)
    {
      SCOPED_TRACE(r.road);
      log_capture log("qs:INFO");
      block_verification_context bvc;
      const std::uint64_t space_before = address_space();
      const auto start = std::chrono::steady_clock::now();
      bool answer = true;
      std::size_t peak = 0;
      {
        kavrel_test::allocation_probe probe;
        answer = r.hand_in(bvc);
        peak = probe.peak();
      }
      const auto took_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      EXPECT_FALSE(answer);
      EXPECT_EQ(log.count("WRONG BLOCK BLOB, sanity check failed on size " + std::to_string(blob.size())), 1u)
          << log.all_text();
      // The database's map was not sized for the blob (it would have grown
      // by some 22,500 times the blob's size), nothing of it was parsed or
      // copied, and the refusal costs no time to speak of.
      EXPECT_LT(address_space(), space_before + (64u << 20));
      EXPECT_LT(peak, std::size_t(1) << 20);
      EXPECT_LT(took_ms, 500);
      EXPECT_EQ(c.get_current_blockchain_height(), height);
    }
    // Both roads left the core's lock and the chain's batch free: the next
    // block goes in from another thread.
    block next = n.block_template();
    EXPECT_TRUE(on_other_thread([&] {
      block_verification_context v;
      pool_supplement s;
      return c.handle_single_incoming_block(block_to_blob(next), nullptr, v, s, true) && v.m_added_to_main_chain;
    }));
  }

  // What is sent along with a block is measured before the database's map is
  // sized for it: transactions no block could carry (more bytes together
  // than the largest weight limit the effective median's cap allows, or
  // more of them than the blob could list at 32 bytes a hash) are refused
  // on both roads at no cost. Below the bound they reach the chain, which
  // judges them (junk here, so it refuses them): also more than the next
  // block's limit, which a later block of a batch or a branch may carry
  // after the limit rose. Up to the bound the map grows by no more than a
  // batch's cap, whatever the estimate for thirty megabytes.
  TEST(core_incoming_blocks, transactions_no_block_could_carry_are_refused_before_the_database_grows)
  {
    test_node n;
    core& c = *n;
    const std::uint64_t limit = c.get_blockchain_storage().get_current_cumulative_block_weight_limit();
    const blobdata blob = block_to_blob(n.block_template());
    const std::size_t listable = blob.size() / 32;
    const std::uint64_t height = c.get_current_blockchain_height();
    // On a young chain the long-term median is its floor, 300,000 bytes: a
    // block's effective median is at most 50 times it, and its limit twice
    // that.
    const std::uint64_t ceiling = 2 * 50 * 300000;
    ASSERT_EQ(limit, 600000u);
    ASSERT_EQ(c.incoming_block_txs_ceiling(), ceiling);
    EXPECT_TRUE(c.check_incoming_block_txs(blob, 1, ceiling));
    EXPECT_FALSE(c.check_incoming_block_txs(blob, 1, ceiling + 1));

    const struct
    {
      const char* name;
      std::vector<std::size_t> tx_sizes;
      bool refused;
    } cases[] = {
        {"thirty megabytes of junk and a byte", {ceiling / 2 + 1, ceiling / 2}, true},
        {"thirty megabytes of junk", {ceiling / 2, ceiling / 2}, false},
        {"more than the next block's limit", {limit, limit / 2}, false},
        {"at the next block's limit", {limit - 1000, 1000}, false},
        {"one more than the blob could list", std::vector<std::size_t>(listable + 1, 1), true},
        {"as many as the blob could list", std::vector<std::size_t>(listable, 1), false},
    };
    for (const auto& k : cases)
    {
      // Both roads' inputs made before anything is measured.
      pool_supplement supplement;
      std::vector<block_complete_entry> batch(1);
      batch.front().block = blob;
      for (std::size_t i = 0; i < k.tx_sizes.size(); ++i)
      {
        const blobdata tx(k.tx_sizes[i], static_cast<char>('a' + i % 26));
        supplement.txs_by_txid.emplace(kavrel_test::filled<crypto::hash>(static_cast<std::uint8_t>(i)),
                                       std::make_pair(transaction{}, tx));
        batch.front().txs.push_back({tx, crypto::hash{}});
      }
      const std::size_t count = k.tx_sizes.size();
      // The keys are one byte each: more than 256 would repeat.
      ASSERT_EQ(supplement.txs_by_txid.size(), count);

      const struct
      {
        const char* road;
        std::function<bool(block_verification_context&)> hand_in;
        // What the chain says when it judges the transactions.
        const char* judged;
      } roads[] = {
          {"a single block",
           [&](block_verification_context& bvc) {
             return c.handle_single_incoming_block(blob, nullptr, bvc, supplement, true);
           },
           "failed to pass validation"},
          {"a batch of one",
           [&](block_verification_context&) {
             std::vector<block> parsed;
             if (!c.prepare_handle_incoming_blocks(batch, parsed))
               return false;
             c.cleanup_handle_incoming_blocks(false);
             return true;
           },
           "Could not parse tx from incoming blocks."},
      };
      for (const auto& r : roads)
      {
        SCOPED_TRACE(std::string(k.name) + ", " + r.road);
        log_capture log("qs:INFO,verify:ERROR");
        block_verification_context bvc;
        const std::uint64_t space_before = address_space();
        const auto start = std::chrono::steady_clock::now();
        bool answer = true;
        std::size_t peak = 0;
        {
          kavrel_test::allocation_probe probe;
          answer = r.hand_in(bvc);
          peak = probe.peak();
        }
        const auto took_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(log.count("WRONG BLOCK TRANSACTIONS"), k.refused ? 1u : 0u) << log.all_text();
        EXPECT_EQ(log.count(r.judged), k.refused ? 0u : 1u) << log.all_text();
        EXPECT_EQ(c.get_current_blockchain_height(), height);
        if (k.refused)
        {
          EXPECT_FALSE(answer);
          if (std::string(r.road) == "a single block")
          {
            EXPECT_TRUE(bvc.m_verification_failed);
          }
          EXPECT_EQ(log.count("WRONG BLOCK TRANSACTIONS, sanity check failed on " + std::to_string(count) +
                              " transactions"),
                    1u)
              << log.all_text();
          // Not sized for (some 22,500 times the bytes), nothing copied,
          // and no time to speak of.
          EXPECT_LT(address_space(), space_before + (64u << 20));
          EXPECT_LT(peak, std::size_t(1) << 20);
          EXPECT_LT(took_ms, 500);
        }
        else
        {
          // Sized for, within the cap of a batch's growth: 22,500 times
          // thirty megabytes would be some 675 GB of address space.
          EXPECT_LT(address_space(), space_before + lmdb_detail::max_batch_growth + (1ull << 30));
        }
      }
    }
    // Neither road left the core's lock or the chain's batch held.
    block next = n.block_template();
    EXPECT_TRUE(on_other_thread([&] {
      block_verification_context v;
      pool_supplement s;
      return c.handle_single_incoming_block(block_to_blob(next), nullptr, v, s, true) && v.m_added_to_main_chain;
    }));
  }

  // Transactions a peer sends with a block because this node's pool lacks
  // them go in with the block on both roads.
  TEST(core_incoming_blocks, a_block_goes_in_with_the_transactions_sent_along_with_it)
  {
    test_node n(node_settings::on_transfer_chain());
    core& c = *n;
    const std::vector<blobdata>& txs = transfers();

    const struct
    {
      const char* road;
      std::vector<blobdata> sent;
      std::function<bool(const blobdata&, pool_supplement&, block_verification_context&)> hand_in;
    } roads[] = {
        {"a single block",
         {txs[0], txs[1]},
         [&](const blobdata& blob, pool_supplement& supplement, block_verification_context& bvc) {
           return c.handle_single_incoming_block(blob, nullptr, bvc, supplement, true);
         }},
        {"a batch of one",
         {txs[2], txs[3]},
         [&](const blobdata& blob, pool_supplement& supplement, block_verification_context& bvc) {
           std::vector<block_complete_entry> batch(1);
           batch.front().block = blob;
           for (const auto& tx : supplement.txs_by_txid)
             batch.front().txs.push_back({tx.second.second, crypto::hash{}});
           std::vector<block> parsed;
           if (!c.prepare_handle_incoming_blocks(batch, parsed))
             return false;
           const bool answer = c.handle_incoming_block(blob, nullptr, bvc, supplement, false);
           return c.cleanup_handle_incoming_blocks(false) && answer;
         }},
    };
    for (const auto& r : roads)
    {
      SCOPED_TRACE(r.road);
      // A block over transactions this node's pool had, then lost.
      n.add_transactions(r.sent);
      const block b = n.block_template();
      ASSERT_EQ(b.tx_hashes.size(), r.sent.size());
      ASSERT_TRUE(c.get_blockchain_storage().flush_txes_from_pool(b.tx_hashes));
      ASSERT_EQ(c.get_pool_transactions_count(true), 0u);

      pool_supplement supplement;
      for (const blobdata& blob : r.sent)
      {
        transaction tx;
        crypto::hash id;
        ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, tx, id));
        supplement.txs_by_txid.emplace(id, std::make_pair(std::move(tx), blob));
      }
      const std::uint64_t height = c.get_current_blockchain_height();
      log_capture log("qs:INFO");
      block_verification_context bvc;
      EXPECT_TRUE(r.hand_in(block_to_blob(b), supplement, bvc)) << log.all_text();
      EXPECT_TRUE(bvc.m_added_to_main_chain);
      EXPECT_FALSE(bvc.m_verification_failed);
      EXPECT_EQ(log.count("WRONG BLOCK"), 0u) << log.all_text();
      EXPECT_EQ(c.get_current_blockchain_height(), height + 1);
      for (const crypto::hash& h : b.tx_hashes)
        EXPECT_TRUE(c.get_blockchain_storage().have_tx(h));
    }
  }

  // A block spending one output twice through the single-block road, one
  // transfer of the pair from the pool and the other sent along: refused
  // as bad, not as this node's failure, and recorded as invalid before
  // anything is written; the pool keeps its transfer, and the same block
  // offered twenty times more is known at once.
  TEST(core_incoming_blocks, a_block_spending_one_output_twice_is_refused_as_bad_and_known_after)
  {
    test_node n(node_settings::on_transfer_chain());
    core& c = *n;
    const std::vector<blobdata>& pair = twin_transfers();
    n.add_transactions({pair[0]});
    const crypto::hash pooled_id = id_of_tx(pair[0]);
    transaction twin;
    crypto::hash twin_id;
    ASSERT_TRUE(parse_and_validate_tx_from_blob(pair[1], twin, twin_id));
    block b = n.block_template();
    ASSERT_EQ(b.tx_hashes, std::vector<crypto::hash>{pooled_id});
    b.tx_hashes.push_back(twin_id);
    b.miner_tx.vout.back().amount += get_tx_fee(twin);
    b.miner_tx.invalidate_hashes();
    b.invalidate_hashes();
    const std::uint64_t height = c.get_current_blockchain_height();

    for (int offer = 0; offer < 21; ++offer)
    {
      SCOPED_TRACE(offer);
      pool_supplement supplement;
      supplement.txs_by_txid.emplace(twin_id, std::make_pair(twin, pair[1]));
      block_verification_context bvc;
      log_capture log("verify:ERROR");
      EXPECT_TRUE(c.handle_single_incoming_block(block_to_blob(b), nullptr, bvc, supplement, false));
      EXPECT_FALSE(bvc.m_added_to_main_chain);
      EXPECT_FALSE(bvc.m_local_failure);
      EXPECT_EQ(bvc.m_verification_failed, offer == 0);
      EXPECT_EQ(bvc.m_already_exists, offer > 0);
      EXPECT_EQ(log.count("spending a key image the block spends already"), offer == 0 ? 1u : 0u)
          << log.all_text();
      EXPECT_EQ(c.get_current_blockchain_height(), height);
    }
    int where = -1;
    EXPECT_TRUE(c.get_blockchain_storage().have_block(id_of(b), &where));
    EXPECT_EQ(where, Blockchain::block_in_invalid_set);
    EXPECT_TRUE(c.get_pool().have_tx(pooled_id, relay_category::all));
    EXPECT_FALSE(c.get_blockchain_storage().have_tx_keyimg_as_spent(std::get<txin_to_key>(twin.vin.at(0)).k_image));
  }

  // Blocks another node made one after another on its top, each listing
  // the transfers handed to its pool just before.
  std::vector<block> blocks_of(test_node& other, const std::vector<std::vector<blobdata>>& listed)
  {
    std::vector<block> made;
    for (const std::vector<blobdata>& txs : listed)
    {
      other.add_transactions(txs);
      made.push_back(other.block_template());
      block_verification_context bvc;
      pool_supplement none;
      if (!other->handle_single_incoming_block(block_to_blob(made.back()), nullptr, bvc, none, false) ||
          !bvc.m_added_to_main_chain)
        throw std::runtime_error("the other node refused its own block");
    }
    return made;
  }

  pool_supplement supplement_of(const std::vector<blobdata>& blobs)
  {
    pool_supplement supplement;
    for (const blobdata& blob : blobs)
    {
      transaction tx;
      crypto::hash id;
      if (!parse_and_validate_tx_from_blob(blob, tx, id))
        throw std::runtime_error("a test transaction that does not parse");
      supplement.txs_by_txid.emplace(id, std::make_pair(std::move(tx), blob));
    }
    return supplement;
  }

  // `blocks` handed in as one sync batch, each with the transactions of its
  // row of `sent`: each is expected to go in without a failure. The last
  // block's verdict.
  block_verification_context hand_sync_batch(core& c, const std::vector<block>& blocks,
                                             const std::vector<std::vector<blobdata>>& sent)
  {
    std::vector<block_complete_entry> entries(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
      entries[i].block = block_to_blob(blocks[i]);
      for (const blobdata& tx : sent[i])
        entries[i].txs.push_back({tx, crypto::hash{}});
    }
    std::vector<block> parsed;
    block_verification_context last;
    const bool prepared = c.prepare_handle_incoming_blocks(entries, parsed);
    EXPECT_TRUE(prepared);
    if (!prepared)
      return last;
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
      pool_supplement supplement = supplement_of(sent[i]);
      last = block_verification_context{};
      EXPECT_TRUE(c.handle_incoming_block(entries[i].block, nullptr, last, supplement, false));
      EXPECT_FALSE(last.m_verification_failed || last.m_local_failure) << i;
    }
    EXPECT_TRUE(c.cleanup_handle_incoming_blocks(false));
    return last;
  }

  // A block through the single-block road, sent with `txs`: judged, and
  // neither refused nor left unjudged.
  block_verification_context hand_single(test_node& n, const block& b, const std::vector<blobdata>& txs = {})
  {
    pool_supplement supplement = supplement_of(txs);
    block_verification_context bvc;
    EXPECT_TRUE(n->handle_single_incoming_block(block_to_blob(b), nullptr, bvc, supplement, false));
    EXPECT_FALSE(bvc.m_verification_failed || bvc.m_local_failure);
    return bvc;
  }

  void relay_from_peer(test_node& n, const blobdata& tx)
  {
    tx_verification_context tvc;
    EXPECT_TRUE(n->handle_incoming_tx(tx, tvc, relay_method::broadcast, false, tx_source::peer));
    EXPECT_TRUE(tvc.m_added_to_pool);
  }

  // Another node's branch A1..A4 beside this node's block M1 on the same
  // parent: A1 lists transfer 0 and A3 transfer 1, which this node lacks
  // when they first come. On the single-block road the switch stops at A1,
  // the node restarts keeping its stored blocks (the note of the stop is
  // gone), the transfers come by relay and A2 is offered again; on the
  // batch road two stops (at A1, then, once A1 came with its transfer,
  // at A3) come before an honest sync from the split in one batch. Both
  // end on the branch's tip: a switch aims at the heaviest stored block
  // through the one asked for, and one on the top joins as on the top.
  TEST(core_incoming_blocks, a_stored_branch_joins_up_to_its_tip_on_the_single_block_and_batch_roads)
  {
    const std::vector<blobdata>& txs = transfers();
    test_node other(node_settings::on_transfer_chain());
    other.clock_s += 7;
    const std::vector<block> a = blocks_of(other, {{txs[0]}, {}, {txs[1]}, {}});
    const struct
    {
      const char* road;
      std::function<void(test_node&)> run;
    } roads[] = {
        {"single blocks: a stop, a restart, the transfers relayed, A2 again, then A4",
         [&](test_node& n) {
           hand_single(n, a[0]);
           EXPECT_TRUE(hand_single(n, a[1]).m_missing_txs);
           hand_single(n, a[2]);
           n.restart();
           relay_from_peer(n, txs[0]);
           relay_from_peer(n, txs[1]);
           EXPECT_TRUE(hand_single(n, a[1]).m_added_to_main_chain);
           EXPECT_TRUE(hand_single(n, a[3]).m_added_to_main_chain);
         }},
        {"a batch: two stops, then the branch from the split with its transfers",
         [&](test_node& n) {
           for (const block& b : a)
             hand_single(n, b);
           hand_single(n, a[0], {txs[0]});
           hand_sync_batch(*n, a, {{txs[0]}, {}, {txs[1]}, {}});
         }},
    };
    for (const auto& road : roads)
    {
      SCOPED_TRACE(road.road);
      node_settings settings = node_settings::on_transfer_chain();
      settings.more_args = {"--keep-alt-blocks"};
      test_node n(settings);
      const block m1 = n.block_template();
      ASSERT_TRUE(hand_single(n, m1).m_added_to_main_chain);
      log_capture log("global:INFO,blockchain:ERROR,verify:ERROR");
      road.run(n);
      EXPECT_EQ(n->get_tail_id(), id_of(a[3])) << log.all_text();
    }
  }

  // A switch that stopped without a verdict at a branch block is made once
  // what the block waited for is there, though no block of the branch
  // comes again: the transfer it lacked reaches the pool by relay, or the
  // clock passes the block's time and the idle duty runs (A1 came while
  // this node's clock was as far ahead, and the clock was set back before
  // A2: a block too far ahead of the clock is refused when it comes).
  TEST(core_incoming_blocks, a_waiting_switch_is_made_once_its_wait_ends_without_a_block)
  {
    const std::vector<blobdata>& txs = transfers();
    const struct
    {
      const char* wait;
      std::uint64_t other_clock_ahead;
      // How far ahead A1 is, and both clocks while it is made and comes.
      std::uint64_t a1_ahead;
      std::vector<blobdata> listed_by_a1;
      std::function<void(test_node&)> end_wait;
    } waits[] = {
        {"the transfer A1 lists comes by relay", 7, 0, {txs[0]},
         [&](test_node& n) { relay_from_peer(n, txs[0]); }},
        {"the clock passes A1's time", 0, 8000, {},
         [&](test_node& n) {
           n.clock_s += 8000;
           EXPECT_TRUE(n->on_idle());
         }},
    };
    for (const auto& w : waits)
    {
      SCOPED_TRACE(w.wait);
      const node_settings settings = node_settings::on_transfer_chain();
      test_node other(settings);
      other.clock_s += w.other_clock_ahead + w.a1_ahead;
      std::vector<block> a = blocks_of(other, {w.listed_by_a1});
      other.clock_s -= w.a1_ahead;
      a.push_back(blocks_of(other, {{}}).front());
      test_node n(settings);
      const block m1 = n.block_template();
      ASSERT_TRUE(hand_single(n, m1).m_added_to_main_chain);
      log_capture log("global:INFO,blockchain:ERROR,verify:ERROR");
      n.clock_s += w.a1_ahead;
      hand_single(n, a[0]);
      n.clock_s -= w.a1_ahead;
      EXPECT_FALSE(hand_single(n, a[1]).m_added_to_main_chain);
      ASSERT_EQ(n->get_tail_id(), id_of(m1)) << "the switch waits\n" << log.all_text();
      w.end_wait(n);
      EXPECT_EQ(n->get_tail_id(), id_of(a[1])) << log.all_text();
    }
  }

  // Another node's honest A1 and A2 beside this node's M1 on the same
  // parent, A2 listing transfer 0, sent without it: the switch waits at A2.
  // A peer's W3 on A2 waits for what nobody brings: an id of no transaction,
  // or a time a year ahead (refused when it comes at the right time, as on
  // the top; stored when it came while this node's clock was as far ahead,
  // set right since). Once the transfer is at hand the switch aims at W3
  // and waits there, above the block asked for: on every road the node
  // goes to A2, the heaviest part below W3, and W3 stays stored. Then the
  // honest A3, or W3 once the clock reaches its time, takes the node on.
  TEST(core_incoming_blocks, a_switch_waiting_above_the_block_asked_for_goes_to_the_valid_part_below_on_every_road)
  {
    const std::vector<blobdata>& txs = transfers();
    const std::uint64_t year = 365 * 86400;
    test_node other(node_settings::on_transfer_chain());
    other.clock_s += 7;
    const std::vector<block> a = blocks_of(other, {{}, {txs[0]}});
    // On A2, as the honest A3 below.
    const block on_a2 = other.block_template();
    const block a3 = blocks_of(other, {{}}).front();
    const auto in_pool = [](test_node& n, const blobdata& blob) {
      transaction tx;
      crypto::hash id;
      ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, tx, id));
      tx_verification_context tvc;
      ASSERT_TRUE(n->get_pool().add_tx(tx, tvc, relay_method::broadcast, true,
                                       n->get_blockchain_storage().get_current_hard_fork_version(), 0));
    };
    const struct
    {
      const char* name;
      std::function<void(test_node&, const block& w3)> run;
    } roads[] = {
        {"the transfer by relay", [&](test_node& n, const block&) { relay_from_peer(n, txs[0]); }},
        {"the transfer into the pool alone, then idle calls with the clock 200 to 600 s on",
         [&](test_node& n, const block&) {
           in_pool(n, txs[0]);
           for (int i = 0; i < 3; ++i)
           {
             n.clock_s += 200;
             EXPECT_TRUE(n->on_idle());
           }
         }},
        {"A2 again with its transfer",
         [&](test_node& n, const block&) { EXPECT_TRUE(hand_single(n, a[1], {txs[0]}).m_added_to_main_chain); }},
        {"an honest sync batch from the split",
         [&](test_node& n, const block&) {
           EXPECT_TRUE(hand_sync_batch(*n, a, {{}, {txs[0]}}).m_added_to_main_chain);
         }},
        {"a restart keeping the stored blocks, the transfer by relay, W3 again",
         [&](test_node& n, const block& w3) {
           n.restart();
           relay_from_peer(n, txs[0]);
           EXPECT_FALSE(hand_single(n, w3).m_added_to_main_chain);
         }},
    };
    for (const bool year_ahead : {false, true})
    {
      block w3 = on_a2;
      if (year_ahead)
      {
        w3.timestamp += year;
      }
      else
      {
        crypto::hash made_up;
        std::memset(made_up.data, 0x5a, sizeof(made_up.data));
        w3.tx_hashes.push_back(made_up);
      }
      w3.invalidate_hashes();
      for (const auto& road : roads)
      {
        SCOPED_TRACE(std::string(year_ahead ? "a year ahead: " : "an id of no transaction: ") + road.name);
        node_settings settings = node_settings::on_transfer_chain();
        settings.more_args = {"--keep-alt-blocks"};
        test_node n(settings);
        const block m1 = n.block_template();
        ASSERT_TRUE(hand_single(n, m1).m_added_to_main_chain);
        log_capture log("global:INFO,blockchain:ERROR,verify:ERROR");
        hand_single(n, a[0]);
        EXPECT_TRUE(hand_single(n, a[1]).m_missing_txs);
        if (year_ahead)
        {
          pool_supplement none;
          block_verification_context bvc;
          n->handle_single_incoming_block(block_to_blob(w3), nullptr, bvc, none, false);
          EXPECT_TRUE(bvc.m_verification_failed) << "refused at the right time";
          EXPECT_FALSE(n->get_blockchain_storage().have_block(id_of(w3))) << "neither stored nor recorded";
          n.clock_s += year;
        }
        EXPECT_TRUE(hand_single(n, w3).m_missing_txs) << "A2's wait answers it";
        if (year_ahead)
          n.clock_s -= year;
        ASSERT_EQ(n->get_tail_id(), id_of(m1)) << log.all_text();

        road.run(n, w3);
        EXPECT_EQ(n->get_tail_id(), id_of(a[1])) << log.all_text();
        int where = -1;
        EXPECT_TRUE(n->get_blockchain_storage().have_block(id_of(w3), &where));
        EXPECT_EQ(where, Blockchain::block_in_alternative_chain) << "stored, not recorded as invalid";

        if (year_ahead)
        {
          n.clock_s += year;
          EXPECT_TRUE(n->on_idle());
          EXPECT_EQ(n->get_tail_id(), id_of(w3)) << log.all_text();
        }
        else
        {
          EXPECT_TRUE(hand_single(n, a3).m_added_to_main_chain);
          EXPECT_EQ(n->get_tail_id(), id_of(a3)) << log.all_text();
        }
      }
    }
  }

  // ------------------------------------------------------------ block rate

  TEST(block_rate, probabilities_match_pythons_poisson_sums_and_give_the_alarm_counts)
  {
    // Every window and count 0 to 150, summed by Python in double precision
    // with its math module alone.
    const char* script = R"(
import math
for w in (5400, 3600, 1800, 1200, 600):
    e = w // 120
    for b in range(151):
        P = lambda k: e ** k / (math.factorial(k) * math.exp(e))
        if b <= e:
            p = sum(P(k) for k in range(b + 1))
        else:
            p = sum(P(k) for k in range(b, 3 * e + 1))
        print(w, b, repr(p))
)";
    const kavrel_test::command_result r = kavrel_test::run_python(script);
    ASSERT_EQ(r.exit_code, 0);
    std::istringstream lines(r.out);
    std::uint64_t w = 0, b = 0;
    double p = 0;
    std::size_t checked = 0;
    while (lines >> w >> b >> p)
    {
      const double ours = block_rate_probability(b, w / 120);
      if (p == 0)
        EXPECT_EQ(ours, 0.0) << w << " " << b;
      else
        EXPECT_NEAR(ours / p, 1.0, 1e-9) << w << " " << b;
      EXPECT_EQ(ours < block_rate_threshold, p < 1.0 / 7200) << w << " " << b;
      ++checked;
    }
    EXPECT_EQ(checked, 5u * 151u);

    // The counts that alarm, window by window.
    const struct
    {
      std::uint64_t seconds;
      std::uint64_t low;   // alarms at this count and fewer (-1: never)
      std::uint64_t high;  // and at this count and more
    } alarms[] = {{5400, 22, 72}, {3600, 11, 53}, {1800, 2, 32}, {1200, 0, 24}, {600, std::uint64_t(-1), 16}};
    for (const auto& a : alarms)
      for (std::uint64_t count = 0; count <= 150; ++count)
      {
        const bool want = (a.low != std::uint64_t(-1) && count <= a.low) || count >= a.high;
        EXPECT_EQ(block_rate_probability(count, a.seconds / 120) < block_rate_threshold, want)
            << a.seconds << " s, " << count << " blocks";
      }
    EXPECT_NEAR(block_rate_probability(45, 45), 0.5395, 5e-5);
    EXPECT_NEAR(block_rate_probability(0, 45), std::exp(-45.0), 1e-30);
    EXPECT_NEAR(block_rate_probability(0, 5), 0.0067, 5e-5);
  }

  TEST(block_rate, windows_are_tested_in_order_up_to_the_first_alarm)
  {
    const std::int64_t now = 1800000000;
    // `count` timestamps `every` seconds apart, the newest `quiet` seconds ago.
    const auto spaced = [&](std::size_t count, std::uint64_t every, std::uint64_t quiet = 0) {
      std::vector<std::uint64_t> t;
      for (std::size_t i = 0; i < count; ++i)
        t.push_back(now - quiet - i * every);
      return t;
    };
    const struct
    {
      const char* name;
      std::vector<std::uint64_t> timestamps;
      std::vector<std::uint64_t> blocks;  // per window tested
      bool alarm;
    } cases[] = {
        {"one block per 120 s", spaced(150, 120), {46, 31, 16, 11, 6}, false},
        {"none in 90 minutes", {std::uint64_t(now - 5401)}, {0}, true},
        {"150 in 90 minutes", spaced(150, 30), {150}, true},
        {"nothing for 40 minutes", spaced(150, 120, 2400), {26, 11}, true},
        {"timestamps from the future count", std::vector<std::uint64_t>(46, now + 3600), {46, 46, 46}, true},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      const std::vector<block_rate_window> tested = test_block_rate(now, c.timestamps);
      ASSERT_EQ(tested.size(), c.blocks.size());
      for (std::size_t i = 0; i < tested.size(); ++i)
      {
        EXPECT_EQ(tested[i].seconds, block_rate_windows[i]);
        EXPECT_EQ(tested[i].expected, block_rate_windows[i] / 120);
        EXPECT_EQ(tested[i].blocks, c.blocks[i]);
        EXPECT_EQ(tested[i].alarm, c.alarm && i + 1 == tested.size());
      }
    }

    // Every timestamp read inside the window: there may have been more.
    const std::vector<block_rate_window> all = test_block_rate(now, spaced(150, 30));
    EXPECT_EQ(block_rate_warning(all.back()),
              "There were 150 or more blocks in the last 90 minutes, there might be large hash rate changes, or we "
              "might be partitioned, cut off from the Kavrel network or under attack, or your computer's time is "
              "off. Or it could be just sheer bad luck.");
    const std::vector<block_rate_window> none = test_block_rate(now, {});
    EXPECT_EQ(block_rate_warning(none.back()).substr(0, 43), "There were 0 blocks in the last 90 minutes,");
  }

  TEST(core_idle, the_block_rate_check_warns_once_and_runs_its_command_with_its_figures)
  {
    kavrel_test::lmdb_dir marks;
    node_settings s;
    s.transfer_chain = true;
    s.offline = false;
    s.more_args = {"--block-rate-notify=/usr/bin/touch " + marks.path() + "/rate_%t_%b_%e"};
    test_node n(s);
    core& c = *n;
    const std::uint64_t height = c.get_current_blockchain_height();
    const std::vector<std::uint64_t> times = c.get_blockchain_storage().get_last_block_timestamps(150);
    ASSERT_EQ(times.size(), 150u);
    // The chain's blocks came one per 120 s: the counts below follow.
    const std::uint64_t top = times.front();
    for (std::size_t i = 0; i < times.size(); ++i)
      ASSERT_EQ(times[i], top - 120 * i) << i;

    // Skipped on the test chain (as offline, below), and with no target
    // height or below it.
    c.set_target_blockchain_height(height);
    n.clock_s = top + 100 * 60;
    {
      log_capture log("qs:DEBUG");
      EXPECT_TRUE(c.check_block_rate());
      EXPECT_EQ(log.count("Not checking block rate, offline or syncing"), 1u) << log.all_text();
    }
    {
      test_node offline;
      core_test_access::set_nettype(*offline, MAINNET);
      offline->set_target_blockchain_height(1);
      log_capture log("qs:DEBUG");
      EXPECT_TRUE(offline->check_block_rate());
      EXPECT_EQ(log.count("Not checking block rate, offline or syncing"), 1u) << log.all_text();
    }

    core_test_access::set_nettype(c, MAINNET);
    const struct
    {
      const char* name;
      std::uint64_t target;
      std::uint64_t minutes_after_top;
      std::string warning;  // empty: skipped or no alarm
      std::string mark;
    } rows[] = {
        {"no target height", 0, 100, "", ""},
        {"still syncing", height + 1, 100, "", ""},
        {"blocks as due", height, 1, "", ""},
        {"a quiet hour", height, 40,
         "There were 11 blocks in the last 60 minutes, there might be large hash rate changes", "rate_60_11_30"},
        {"nothing for 90 minutes", height, 91,
         "There were 0 blocks in the last 90 minutes, there might be large hash rate changes", "rate_90_0_45"},
    };
    for (const auto& r : rows)
    {
      SCOPED_TRACE(r.name);
      c.set_target_blockchain_height(r.target);
      n.clock_s = top + r.minutes_after_top * 60;
      log_capture log("qs:DEBUG");
      EXPECT_TRUE(c.check_block_rate());
      EXPECT_EQ(log.count("Not checking block rate"), r.target == height ? 0u : 1u) << log.all_text();
      EXPECT_EQ(log.count("qs", "There were "), r.warning.empty() ? 0u : 1u) << log.all_text();
      if (!r.warning.empty())
      {
        EXPECT_EQ(log.count(r.warning), 1u) << log.all_text();
        const std::string mark = marks.path() + "/" + r.mark;
        EXPECT_TRUE(wait_until([&] { return fs::exists(mark); }, std::chrono::seconds(60)));
      }
    }
  }

  // ------------------------------------------------------------ idle

  // What the idle tasks leave behind, counted: the update records asked
  // for, the free-space queries, and log lines of the chain's pruning pass
  // and difficulty recomputation and of the block-rate check.
  struct idle_probe
  {
    std::atomic<int> update_queries{0};
    std::atomic<int> space_queries{0};
    std::function<std::optional<std::uint64_t>()> space = [] { return std::optional<std::uint64_t>(1ull << 40); };

    core_services services()
    {
      core_services s;
      s.update_records = [this](std::vector<std::string>&, const std::vector<std::string>&) {
        ++update_queries;
        return false;
      };
      s.free_space = [this](const std::string&) {
        ++space_queries;
        return space();
      };
      return s;
    }
  };

  struct idle_tasks_seen
  {
    std::size_t banner, pruning, recalculation, block_rate;

    static idle_tasks_seen of(const log_capture& log)
    {
      return {log.count("global", "**********************************************************************"),
              log.count("blockchain.db.lmdb", "BlockchainLMDB::prune_worker"),
              log.count("global", "Recalculating difficulties from height"),
              log.count("qs", "Not checking block rate, offline or syncing")};
    }
  };

  constexpr std::uint64_t day = 24 * 3600;

  // A fresh core runs the update, disk and pruning tasks at its first idle
  // call, the block-rate check from 90 s on and the difficulty
  // recomputation only after 7 days; the pool's turn sweeps a transaction
  // that waited too long.
  TEST(core_idle, the_first_call_runs_three_tasks_and_the_others_wait_for_their_intervals)
  {
    idle_probe probe;
    node_settings s;
    s.transfer_chain = true;
    s.offline = false;
    s.fixed_difficulty.clear();
    s.services = probe.services();
    test_node n(s);
    core& c = *n;
    const bool updates = *core::update_build_tag() != '\0';
    c.set_check_updates_level(core::UPDATES_NOTIFY);
    ASSERT_TRUE(c.set_update_servers("http://127.0.0.1:9/upd/", "http://127.0.0.1:9/dl/"));
    n.add_transactions({transfers()[0]});
    const std::uint64_t start = n.clock_s;

    const struct
    {
      const char* name;
      std::uint64_t after;  // seconds after construction
      int updates, spaces;  // running totals
      idle_tasks_seen seen;
      std::size_t pool;
    } calls[] = {
        {"first", 0, 1, 1, {1, 1, 0, 0}, 1},
        {"again at once", 0, 1, 1, {0, 0, 0, 0}, 1},
        {"90 s later", 90, 1, 1, {0, 0, 0, 0}, 1},
        {"91 s later", 91, 1, 1, {0, 0, 0, 1}, 1},
        {"10 min later", 600, 1, 1, {0, 0, 0, 1}, 1},
        {"10 min 1 s later", 601, 1, 2, {0, 0, 0, 0}, 1},
        {"7 days later", 7 * day, 2, 3, {0, 1, 0, 1}, 0},
        {"7 days 1 s later", 7 * day + 1, 2, 3, {0, 0, 1, 0}, 0},
    };
    for (const auto& call : calls)
    {
      SCOPED_TRACE(call.name);
      n.clock_s = start + call.after;
      log_capture log("*:WARNING,global:INFO,qs:DEBUG,blockchain.db.lmdb:TRACE");
      EXPECT_TRUE(c.on_idle());
      const idle_tasks_seen seen = idle_tasks_seen::of(log);
      EXPECT_EQ(seen.banner, call.seen.banner) << log.all_text();
      EXPECT_EQ(seen.pruning, call.seen.pruning);
      EXPECT_EQ(seen.recalculation, call.seen.recalculation);
      EXPECT_EQ(seen.block_rate, call.seen.block_rate);
      if (call.seen.banner)
      {
        EXPECT_EQ(log.count("global", "The daemon will start synchronizing with the network."), 1u);
      }
      if (updates)
      {
        EXPECT_EQ(probe.update_queries.load(), call.updates);
      }
      EXPECT_EQ(probe.space_queries.load(), call.spaces);
      EXPECT_EQ(c.get_pool_transactions_count(true), call.pool);
    }
  }

  TEST(core_idle, the_banner_of_an_offline_node_says_so)
  {
    test_node n;
    log_capture log("global:INFO");
    n->on_idle();
    n->on_idle();
    EXPECT_EQ(log.count("The daemon is running offline and will not attempt to sync to the Kavrel network."), 1u)
        << log.all_text();
    EXPECT_EQ(log.count("Use \"help <command>\" to see a command's documentation."), 1u);
  }

  // The free-space answers, and a query that fails or throws: the tasks
  // after the check (block rate, pruning, difficulty recomputation, the
  // pool's sweep) run all the same, and the check waits for its interval.
  TEST(core_idle, a_failing_free_space_query_is_logged_and_the_other_tasks_run)
  {
    idle_probe probe;
    node_settings s;
    s.transfer_chain = true;
    s.fixed_difficulty.clear();
    s.services = probe.services();
    test_node n(s);
    core& c = *n;
    const std::string low = "Free space is below 1 GB on " + c.get_config_folder();

    const struct
    {
      const char* name;
      std::function<std::optional<std::uint64_t>()> space;
      std::string message;  // empty: none
    } rows[] = {
        {"1 GiB", [] { return std::optional<std::uint64_t>(1ull << 30); }, ""},
        {"1 GiB less one byte", [] { return std::optional<std::uint64_t>((1ull << 30) - 1); }, low},
        {"no answer", [] { return std::optional<std::uint64_t>(); }, "Cannot tell the free space on " + c.get_config_folder()},
        {"a thrown error",
         []() -> std::optional<std::uint64_t> {
           throw std::filesystem::filesystem_error("space", std::make_error_code(std::errc::permission_denied));
         },
         "The idle task \"free-space check\" failed: "},
    };
    std::size_t tx = 0;
    for (const auto& r : rows)
    {
      SCOPED_TRACE(r.name);
      probe.space = r.space;
      n.add_transactions({transfers()[tx++]});
      n.clock_s += 8 * day;
      {
        log_capture log("*:WARNING,global:INFO,qs:DEBUG,blockchain.db.lmdb:TRACE");
        EXPECT_TRUE(c.on_idle());
        EXPECT_EQ(log.count("global", "Free space is below 1 GB"), r.message == low ? 1u : 0u) << log.all_text();
        if (!r.message.empty())
        {
          EXPECT_EQ(log.count(r.message), 1u) << log.all_text();
        }
        const idle_tasks_seen seen = idle_tasks_seen::of(log);
        EXPECT_EQ(seen.block_rate, 1u);
        EXPECT_EQ(seen.pruning, 1u);
        EXPECT_EQ(seen.recalculation, 1u);
        EXPECT_EQ(c.get_pool_transactions_count(true), 0u);
      }
      // Failed or not, the check waits for its next interval.
      const int queries = probe.space_queries;
      n.clock_s += 1;
      c.on_idle();
      EXPECT_EQ(probe.space_queries.load(), queries);
    }
  }

  // ------------------------------------------------------------ mining

  // End to end: a core at fixed difficulty 4, whose proof of work is the
  // Keccak hash of the hashing blob (so most nonces still fail), mines with
  // two threads while its idle loop runs; two transfers submitted meanwhile
  // are mined; a pause holds the chain still until the resume; stop joins.
  // Every block of the new chain passed validation, pays the wallet and was
  // relayed once with its transactions.
  TEST(core_mining, two_threads_mine_ten_blocks_with_transfers_through_a_pause)
  {
    node_settings s = node_settings::on_transfer_chain();
    s.fixed_difficulty = "4";
    test_node n(s);
    core& c = *n;
    n.set_pow([](const block& b, std::uint64_t) {
      const blobdata blob = get_block_hashing_blob(b);
      return crypto::qs_fast_hash(blob.data(), blob.size());
    });
    const std::uint64_t start = c.get_current_blockchain_height();
    const std::vector<blobdata> two(transfers().begin() + 2, transfers().begin() + 4);

    log_capture errors("*:ERROR");
    std::atomic<bool> idle_loop{true};
    std::thread idle([&] {
      while (idle_loop)
      {
        n.clock_s += 10;
        c.on_idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const auto mined = [&](std::uint64_t count) {
      return wait_until([&] { return c.get_current_blockchain_height() >= start + count; });
    };

    ASSERT_TRUE(c.get_miner().start(miner_address(), 2));
    EXPECT_TRUE(c.get_miner().is_mining());
    EXPECT_EQ(c.get_miner().get_thread_count(), 2u);
    EXPECT_TRUE(mined(3));
    n.add_transactions(two);
    EXPECT_TRUE(mined(6));

    c.pause_mine();
    // A block solved before the pause may still be going in. It holds the
    // pool's lock from its preparation until its sync has ended, however
    // long the disk takes: once the height held across half a second and a
    // read under that lock, it holds.
    std::uint64_t paused = c.get_current_blockchain_height();
    EXPECT_TRUE(wait_until([&] {
      const std::uint64_t before = c.get_current_blockchain_height();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      c.get_pool_transactions_count(true);
      paused = c.get_current_blockchain_height();
      return paused == before;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(c.get_current_blockchain_height(), paused);
    c.resume_mine();

    EXPECT_TRUE(mined(10));
    EXPECT_TRUE(wait_until([&] { return c.get_pool_transactions_count(true) == 0; }));
    EXPECT_TRUE(c.get_miner().stop());
    EXPECT_FALSE(c.get_miner().is_mining());
    const std::uint64_t top = c.get_current_blockchain_height();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(c.get_current_blockchain_height(), top);
    idle_loop = false;
    idle.join();
    EXPECT_EQ(errors.count(""), 0u) << errors.all_text();

    for (const blobdata& tx : two)
      EXPECT_TRUE(c.get_blockchain_storage().have_tx(id_of_tx(tx)));

    std::unordered_map<crypto::hash, recording_protocol::block_relay> relayed;
    for (const recording_protocol::block_relay& r : n.protocol.blocks())
    {
      block b;
      crypto::hash id{};
      ASSERT_TRUE(parse_and_validate_block_from_blob(r.entry.block, b, id));
      EXPECT_TRUE(relayed.emplace(id, r).second) << "relayed twice";
    }
    std::size_t with_transfers = 0;
    for (std::uint64_t h = start; h < top; ++h)
    {
      SCOPED_TRACE(h);
      block b;
      const crypto::hash id = c.get_block_id_by_height(h);
      ASSERT_TRUE(c.get_block_by_hash(id, b));
      EXPECT_TRUE(check_hash(c.get_blockchain_storage().block_pow_hash(b, h), 4));
      EXPECT_TRUE(pays_wallet(b.miner_tx, 0, miner_wallet()));
      const auto r = relayed.find(id);
      ASSERT_NE(r, relayed.end()) << "not relayed";
      EXPECT_EQ(r->second.height, h + 1);
      ASSERT_EQ(r->second.entry.txs.size(), b.tx_hashes.size());
      for (std::size_t i = 0; i < b.tx_hashes.size(); ++i)
        EXPECT_EQ(id_of_tx(r->second.entry.txs[i].blob), b.tx_hashes[i]);
      with_transfers += b.tx_hashes.size();
    }
    EXPECT_EQ(with_transfers, 2u);
    // A relayed block that is not in the main chain lost a race between the
    // two threads at the same height; none did here with an equal chain.
    EXPECT_EQ(relayed.size(), top - start);
  }

  // On a mining node, what was taken in answers for itself, not for the
  // miner's new template that follows it: with every read of the database
  // failing from the moment the chain stored the block concerned, the
  // template cannot be made. A transfer relayed that ends a waiting switch
  // is answered added and the switch is made; a block of a batch that joins
  // the top is answered added. Each failed template is logged, and the next
  // one is made once the reads work again.
  TEST(core_mining, what_was_taken_in_is_answered_for_though_the_miners_next_template_fails)
  {
    struct faults_cleared
    {
      ~faults_cleared() { lmdb_calls::clear_faults(); }
    } clear;
    const std::vector<blobdata>& txs = transfers();
    test_node other(node_settings::on_transfer_chain());
    other.clock_s += 7;
    const std::vector<block> a = blocks_of(other, {{txs[0]}, {}});

    test_node n(node_settings::on_transfer_chain());
    core& c = *n;
    const block m1 = n.block_template();
    ASSERT_TRUE(hand_single(n, m1).m_added_to_main_chain);
    hand_single(n, a[0]);
    ASSERT_FALSE(hand_single(n, a[1]).m_added_to_main_chain);
    ASSERT_EQ(c.get_tail_id(), id_of(m1)) << "the switch waits";

    // Once the block named is stored, every read fails.
    crypto::hash reads_fail_after{};
    c.get_blockchain_storage().add_block_notify([&](std::uint64_t, quex::span<const block> blocks) {
      if (!blocks.empty() && id_of(blocks[0]) == reads_fail_after)
      {
        lmdb_calls::fail_call(lmdb_calls::call::get, EIO, 0, 1000000);
        lmdb_calls::fail_call(lmdb_calls::call::cursor_get, EIO, 0, 1000000);
      }
    });
    const auto reads_failed = [] {
      return lmdb_calls::pending_faults(lmdb_calls::call::get) < 1000000 ||
             lmdb_calls::pending_faults(lmdb_calls::call::cursor_get) < 1000000;
    };
    c.pause_mine();
    ASSERT_TRUE(c.get_miner().start(miner_address(), 1));

    const struct
    {
      const char* road;
      std::function<crypto::hash()> stored_last;  // the block after which reads fail
      std::function<bool()> hand_in;
    } roads[] = {
        {"a transfer relayed that ends a waiting switch", [&] { return id_of(a[1]); },
         [&] {
           tx_verification_context tvc;
           const bool answer = c.handle_incoming_tx(txs[0], tvc, relay_method::broadcast, false, tx_source::peer);
           EXPECT_TRUE(tvc.m_added_to_pool);
           EXPECT_FALSE(tvc.m_verification_failed);
           return answer;
         }},
        {"a block of a batch that joins the top", [&] { return crypto::hash{}; },
         [&] {
           block b = n.block_template();
           reads_fail_after = id_of(b);
           std::vector<block> parsed;
           if (!c.prepare_handle_incoming_blocks({get_block_complete_entry(b, c.get_pool())}, parsed))
             return false;
           block_verification_context bvc;
           const bool answer = c.handle_incoming_block(block_to_blob(b), nullptr, bvc, true);
           EXPECT_TRUE(bvc.m_added_to_main_chain);
           lmdb_calls::clear_faults();
           EXPECT_TRUE(c.cleanup_handle_incoming_blocks(false));
           return answer;
         }},
    };
    for (const auto& road : roads)
    {
      SCOPED_TRACE(road.road);
      reads_fail_after = road.stored_last();
      log_capture log("qs:ERROR");
      EXPECT_TRUE(road.hand_in());
      EXPECT_TRUE(reads_failed()) << "the planted failures were met";
      lmdb_calls::clear_faults();
      EXPECT_EQ(log.count("No new block template for the miner, it is asked for again at the next refresh"), 1u)
          << log.all_text();
      EXPECT_TRUE(c.update_miner_block_template());
    }
    EXPECT_EQ(c.get_block_id_by_height(c.get_current_blockchain_height() - 2), id_of(a[1])) << "the switch was made";
    EXPECT_TRUE(c.get_miner().stop());
    c.resume_mine();
  }
}
