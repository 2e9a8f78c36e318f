// The chain manager's lock order (pool, chain, next difficulty) and its
// lock-free readers under ThreadSanitizer: six readers ask the next
// difficulty, the fee check and estimates, the pending and stored block ids, the history
// and the database's top block while one thread adds blocks (publishing
// each as a pending batch first) and pops them again. Version-1
// transactions' ring signatures checked on the compute pool's workers, and
// one at a time on a pool of one slot. The pool behind the chain with
// submitters, a reader and blocks that take and give back. Pruning waits
// for the pool lock before it takes the chain's. A checkpoint rollback
// racing the main-chain addition; a checkpoint refresh waiting for the
// chain lock before it changes the set. Incoming block batches with their
// proof of work on the compute pool, and a cancel during it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <thread>

#include "chain_fixtures.h"
#include "common/process_settings.h"
#include "common/threadpool.h"
#include "hex.h"
#include "log_capture.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "test_support.h"
#include "tx_pool/tx_pool.h"

// From fork version 12 on, init hands the seed block to the RandomX code,
// which builds its cache in a detached thread: a test program that ends
// while that thread allocates is not a leak of the chain.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
  return "leak:randomx_alloc_cache\n";
}

// A batch of incoming blocks keeps the database's write transaction (and
// LMDB's writer mutex) open from its preparation to its cleanup, taking the
// chain lock more than once inside it. Every other write under the chain
// lock holds the pool lock first, which the batch holds throughout, so the
// two cannot cross; only init, which runs before any other thread uses the
// chain, writes under the chain lock alone. Its edge is left out of the
// lock-order graph.
extern "C" __attribute__((used)) const char* __tsan_default_suppressions()
{
  return "deadlock:quillstone::Blockchain::init\n";
}

namespace blockchain_threads_test
{
  using namespace chain_test;

  // Stops and joins a case's threads however the case ends: an assertion
  // that fails while they run is reported, not turned into std::terminate
  // for the whole program.
  class joined_threads
  {
  public:
    joined_threads(std::atomic<bool>& done, std::vector<std::thread>& threads) : m_done(done), m_threads(threads) {}
    ~joined_threads() { join(); }
    joined_threads(const joined_threads&) = delete;
    joined_threads& operator=(const joined_threads&) = delete;

    void join()
    {
      m_done = true;
      for (auto& t : m_threads)
        if (t.joinable())
          t.join();
    }

  private:
    std::atomic<bool>& m_done;
    std::vector<std::thread>& m_threads;
  };

  TEST(chain_threads, readers_beside_a_thread_that_adds_and_pops)
  {
    coinbase_chain src(120);
    kavrel_test::lmdb_dir dir;
    src.write(dir.path(), 40, v16_forks().list);
    open_chain c(dir.path(), v16_forks());
    ASSERT_TRUE(c.ready);

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> reads{0};
    std::vector<std::thread> readers;
    joined_threads stop_readers(done, readers);
    std::atomic<std::uint64_t> torn{0};
    for (int r = 0; r < 6; ++r)
      readers.emplace_back([&, r] {
        while (!done.load())
        try
        {
          switch (r)
          {
          case 0:
            EXPECT_NE(c.chain.get_difficulty_for_next_block(), 0);
            break;
          case 1:
            c.chain.check_fee(3000, 1000000000);
            c.chain.get_current_cumulative_block_weight_limit();
            break;
          case 2:
            for (std::uint64_t h = 38; h < 46; ++h)
              c.chain.get_pending_block_id_by_height(h);
            break;
          case 3:
          {
            std::list<crypto::hash> ids;
            c.chain.get_short_chain_history(ids);
            std::uint64_t top;
            c.chain.get_tail_id(top);
            break;
          }
          case 5:
          {
            // The fee estimates copy the long-term window while blocks
            // come and go.
            std::vector<std::uint64_t> levels;
            c.chain.get_dynamic_base_fee_estimate_2021_scaling(10, levels);
            EXPECT_EQ(levels.size(), 4u);
            EXPECT_GT(c.chain.get_dynamic_base_fee_estimate(5), 0u);
            break;
          }
          default:
          {
            // The database's top with no chain lock and no read scope of
            // the caller: the height and the hash belong to one snapshot.
            std::uint64_t top = 0;
            const crypto::hash id = c.db->top_block_hash(&top);
            if (top >= src.size() || id != src.at(top).hash)
              ++torn;
            block blk = c.db->get_top_block();
            if (blk.miner_tx.vin.empty() || std::get<txin_gen>(blk.miner_tx.vin[0]).height >= src.size())
              ++torn;
          }
          }
          ++reads;
        }
        catch (const std::exception& e)
        {
          ADD_FAILURE() << "reader " << r << ": " << e.what();
          return;
        }
      });

    std::uint64_t height = 40;
    for (int round = 0; round < 30; ++round)
    {
      std::vector<block> batch{src.at(height).blk, src.at(height + 1).blk};
      c.pool.lock();
      c.chain.lock();
      c.chain.set_pending_blocks(height, &batch);
      src.add_to(*c.db, height, height + 2);
      c.chain.clear_pending_blocks();
      c.db->block_wtxn_start();
      c.chain.update_next_cumulative_weight_limit();
      c.db->block_wtxn_stop();
      c.chain.unlock();
      c.pool.unlock();
      height += 2;
      if (round % 3 == 2)
      {
        c.chain.pop_blocks(3);
        height -= 3;
      }
      ASSERT_EQ(c.chain.get_current_blockchain_height(), height);
    }
    stop_readers.join();
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(c.chain.get_tail_id(), src.at(height - 1).hash);
  }

  // Pre-RingCT outputs of a chain of version-1 blocks, with the one-time
  // secret of those the miner owns, numbered among the outputs of their
  // amount as the database numbers them.
  struct v1_output
  {
    std::uint64_t amount = 0, index = 0, height = 0;
    crypto::public_key key{};
    crypto::secret_key secret{};
    bool owned = false;
  };

  std::vector<v1_output> v1_outputs(const kavrel_test::node_fixture& node)
  {
    std::vector<v1_output> found;
    std::map<std::uint64_t, std::uint64_t> next;
    const account_keys& keys = node.miner().keys();
    for (std::uint64_t h = 0; h < node.height(); ++h)
    {
      const transaction& miner_tx = node.block(h).blk.miner_tx;
      crypto::key_derivation derivation;
      EXPECT_TRUE(crypto::generate_key_derivation(get_tx_pub_key_from_extra(miner_tx), keys.m_view_secret_key,
                                                  derivation));
      for (std::size_t i = 0; i < miner_tx.vout.size(); ++i)
      {
        v1_output o;
        o.amount = miner_tx.vout[i].amount;
        o.index = next[o.amount]++;
        o.height = h;
        EXPECT_TRUE(get_output_public_key(miner_tx.vout[i], o.key));
        crypto::public_key derived;
        o.owned = crypto::derive_public_key(derivation, i, keys.m_account_address.m_spend_public_key, derived) &&
                  derived == o.key;
        if (o.owned)
          crypto::derive_secret_key(derivation, i, keys.m_spend_secret_key, o.secret);
        found.push_back(o);
      }
    }
    return found;
  }

  // A version-1 transaction spending `spent` (owned outputs), each in a
  // ring of every output of its amount up to `ring_size`, its real member
  // among them; one output back to a fresh key, no fee. `before_signing`
  // may change the prefix that is signed.
  transaction v1_spend(const std::vector<v1_output>& all, const std::vector<v1_output>& spent, std::size_t ring_size,
                       const std::function<void(transaction&)>& before_signing = nullptr)
  {
    transaction tx;
    tx.version = 1;
    std::uint64_t total = 0;
    std::vector<std::vector<v1_output>> rings;
    for (const v1_output& real : spent)
    {
      std::vector<v1_output> ring{real};
      for (const v1_output& o : all)
        if (o.amount == real.amount && o.index != real.index && ring.size() < ring_size)
          ring.push_back(o);
      std::sort(ring.begin(), ring.end(), [](const v1_output& a, const v1_output& b) { return a.index < b.index; });
      txin_to_key in;
      in.amount = real.amount;
      std::uint64_t last = 0;
      for (const v1_output& m : ring)
      {
        in.key_offsets.push_back(m.index - last);
        last = m.index;
      }
      crypto::generate_key_image(real.key, real.secret, in.k_image);
      tx.vin.push_back(in);
      rings.push_back(ring);
      total += real.amount;
    }
    crypto::public_key to;
    crypto::secret_key unused;
    crypto::generate_keys(to, unused);
    tx_out out;
    out.amount = total;
    out.target = txout_to_key{to};
    tx.vout.push_back(out);
    if (before_signing)
      before_signing(tx);

    const crypto::hash prefix = get_transaction_prefix_hash(tx);
    for (std::size_t i = 0; i < spent.size(); ++i)
    {
      std::vector<const crypto::public_key*> keys;
      std::size_t real = 0;
      for (std::size_t m = 0; m < rings[i].size(); ++m)
      {
        keys.push_back(&rings[i][m].key);
        if (rings[i][m].index == spent[i].index)
          real = m;
      }
      std::vector<crypto::signature> sigs(keys.size());
      EXPECT_TRUE(crypto::generate_ring_signature(prefix, std::get<txin_to_key>(tx.vin[i]).k_image, keys.data(),
                                                  keys.size(), spent[i].secret, real, sigs.data()));
      tx.signatures.push_back(sigs);
    }
    tx.invalidate_hashes();
    return tx;
  }

  // A chain of version-1 blocks deep enough that the first blocks' miner
  // outputs are unlocked, and three owned outputs of amounts that other
  // outputs share (so each ring has several members).
  struct v1_chain
  {
    kavrel_test::node_fixture node{{{1, 0}}};
    std::vector<v1_output> outputs;
    std::vector<v1_output> spent;

    v1_chain()
    {
      node.add_blocks(75);
      outputs = v1_outputs(node);
      std::map<std::uint64_t, std::size_t> per_amount;
      for (const v1_output& o : outputs)
        ++per_amount[o.amount];
      for (const v1_output& o : outputs)
        if (o.owned && o.height >= 1 && o.height <= 10 && per_amount[o.amount] >= 3 && spent.size() < 3 &&
            std::none_of(spent.begin(), spent.end(), [&](const v1_output& s) { return s.amount == o.amount; }))
          spent.push_back(o);
      EXPECT_EQ(spent.size(), 3u) << "the miner's early outputs share amounts with others";
    }

    bool check(transaction tx, tx_verification_context& tvc)
    {
      node.chain().lock();
      const bool ok = node.chain().check_tx_inputs(tx, tvc);
      node.chain().unlock();
      return ok;
    }
  };

  // Ring signatures of every input verified on the pool's workers while
  // the next inputs' rings are read, joined once.
  TEST(chain_threads, pruning_waits_for_the_pool_lock_before_the_chain_lock)
  {
    coinbase_chain src(5);
    kavrel_test::lmdb_dir dir;
    src.write(dir.path(), 5, v16_forks().list);
    open_chain n(dir.path(), v16_forks());
    ASSERT_TRUE(n.ready);

    // While another thread holds the pool, the call waits for it without
    // holding the chain lock meanwhile.
    std::promise<void> held, release;
    std::thread holder([&] {
      std::lock_guard<kavrel_test::recording_pool> p(n.pool);
      held.set_value();
      release.get_future().wait();
    });
    held.get_future().wait();
    auto check = std::async(std::launch::async, [&n] { return n.chain.check_blockchain_pruning(); });
    EXPECT_EQ(check.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    auto chain_taken = std::async(std::launch::async, [&n] {
      std::lock_guard<Blockchain> c(n.chain);
      return true;
    });
    if (chain_taken.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
      // The waiting call holds the chain lock: the order is broken, and
      // this thread would wait for good.
      std::fprintf(stderr, "pruning took the chain lock before the pool's\n");
      std::abort();
    }
    release.set_value();
    holder.join();
    ASSERT_EQ(check.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(check.get());
  }

  // The miner's data is read under the pool and chain locks: a block added
  // meanwhile (under both, as an addition holds them) comes before or after
  // the whole call, never between its reads.
  TEST(chain_threads, miner_data_belongs_to_one_height)
  {
    coinbase_chain src(6);
    kavrel_test::lmdb_dir dir;
    src.write(dir.path(), 5, v16_forks().list);
    open_chain n(dir.path(), v16_forks());
    ASSERT_TRUE(n.ready);

    std::promise<void> held;
    std::thread adder([&] {
      std::lock_guard<kavrel_test::recording_pool> p(n.pool);
      std::lock_guard<Blockchain> c(n.chain);
      held.set_value();
      // Time for the reader to start while the block is not yet there.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      src.add_to(*n.db, 5, 6);
    });
    held.get_future().wait();
    struct miner_data
    {
      std::uint8_t major = 0;
      std::uint64_t height = 0, median = 0, coins = 0;
      crypto::hash prev, seed;
      difficulty_type difficulty;
    } d;
    auto reader = std::async(std::launch::async, [&] {
      std::vector<tx_block_template_backlog_entry> backlog;
      return n.chain.get_miner_data(d.major, d.height, d.prev, d.seed, d.difficulty, d.median, d.coins, backlog);
    });
    adder.join();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(reader.get());
    EXPECT_EQ(d.height, 6u) << "the top read before the block was added";
    EXPECT_EQ(d.prev, src.at(5).hash);
    EXPECT_EQ(d.coins, src.at(5).coins);
    EXPECT_EQ(d.difficulty, n.chain.get_difficulty_for_next_block());
  }

  // Resetting the chain to a new genesis block takes the pool lock before
  // the chain lock: while another thread holds the pool, the reset waits
  // without holding the chain lock meanwhile.
  TEST(chain_threads, a_reset_waits_for_the_pool_lock_before_the_chain_lock)
  {
    coinbase_chain src(5);
    kavrel_test::lmdb_dir dir;
    src.write(dir.path(), 5, v16_forks().list);
    open_chain n(dir.path(), v16_forks(), true, 0, 0, [](const block&, std::uint64_t) { return crypto::hash{}; });
    ASSERT_TRUE(n.ready);

    std::promise<void> held, release;
    std::thread holder([&] {
      std::lock_guard<kavrel_test::recording_pool> p(n.pool);
      held.set_value();
      release.get_future().wait();
    });
    held.get_future().wait();
    auto reset = std::async(std::launch::async, [&] { return n.chain.reset_and_set_genesis_block(src.at(0).blk); });
    EXPECT_EQ(reset.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    auto chain_taken = std::async(std::launch::async, [&n] {
      std::lock_guard<Blockchain> c(n.chain);
      return true;
    });
    EXPECT_EQ(chain_taken.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the reset holds the chain lock while it waits for the pool's";
    release.set_value();
    holder.join();
    ASSERT_EQ(reset.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(reset.get());
    EXPECT_TRUE(chain_taken.get());
    EXPECT_EQ(n.chain.get_current_blockchain_height(), 1u);
  }

  // An enforced checkpoint that fails at height 8 cuts the chain back to 6
  // blocks while another thread adds blocks through the main-chain addition
  // (the pool lock held, as its entry does), 200 rounds. A rollback that
  // took the chain lock before the pool's would deadlock against the
  // addition or show as a lock-order inversion under ThreadSanitizer; a
  // run that does not end within 30 s stops the program.
  TEST(chain_threads, checkpoint_rollback_racing_block_addition)
  {
    kavrel_test::node_fixture node(kavrel_test::node_fixture::default_forks(), 1700000000, 1, nullptr, nullptr,
                                   [](const block&, std::uint64_t) { return crypto::hash{}; });
    node.add_blocks(11);  // genesis and blocks 1 to 11
    checkpoints points;
    ASSERT_TRUE(points.add_checkpoint(8, std::string(64, 'e')));
    Blockchain& chain = node.chain();

    auto rounds = std::async(std::launch::async, [&] {
      std::uint64_t rollbacks = 0;
      for (int round = 0; round < 200; ++round)
      {
        std::atomic<bool> stop{false};
        std::thread adder([&] {
          for (int tries = 0; tries < 8 && !stop.load(); ++tries)
          {
            std::lock_guard<kavrel_test::recording_pool> pool_lock(node.pool());
            const std::uint64_t h = chain.get_current_blockchain_height();
            if (h >= node.height())
              break;
            block_verification_context bvc{};
            pool_supplement supplement;
            const auto& b = node.block(h);
            if (!chain.handle_block_to_main_chain(b.blk, b.hash, bvc, supplement))
              ADD_FAILURE() << "block " << h << " refused";
          }
        });
        chain.check_against_checkpoints(points, true);
        const std::uint64_t h = chain.get_current_blockchain_height();
        if (h <= 8)
          ++rollbacks;
        stop = true;
        adder.join();
        // The chain is always a prefix of the fixture's blocks.
        std::uint64_t top = 0;
        const crypto::hash tail = chain.get_tail_id(top);
        if (tail != node.block(top).hash)
          ADD_FAILURE() << "round " << round << ": a top that is no fixture block at " << top;
        // Alone, the check leaves a chain too short to reach the checkpoint
        // (6 to 8 blocks).
        chain.check_against_checkpoints(points, true);
        const std::uint64_t after = chain.get_current_blockchain_height();
        if (after < 6 || after > 8)
          ADD_FAILURE() << "round " << round << ": height " << after;
      }
      return rollbacks;
    });
    if (rounds.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    {
      std::fprintf(stderr, "the checkpoint rollback and the block addition did not finish within 30 s\n");
      std::abort();
    }
    EXPECT_GT(rounds.get(), 0u);
  }

  // A refresh that reads new checkpoints from a file changes the chain's
  // set only once it holds the chain lock: a thread inside the lock (as a
  // block being checked against the set is) sees the set unchanged until
  // it lets go. The refresh then cuts the chain at the failing checkpoint.
  TEST(chain_threads, checkpoint_refresh_changes_the_set_only_under_the_chain_lock)
  {
    kavrel_test::node_fixture node;
    node.add_blocks(11);
    kavrel_test::temp_dir files;
    const std::string json = files.file("points.json");
    std::ofstream(json) << "{\"hashlines\": [{\"height\": 4, \"hash\": \"" << quex::hex_of(node.block(4).hash)
                        << "\"}, {\"height\": 9, \"hash\": \"" << std::string(64, 'e') << "\"}]}";
    Blockchain& chain = node.chain();

    std::future<bool> refresh;
    {
      std::lock_guard<Blockchain> inside(chain);
      refresh = std::async(std::launch::async, [&] { return chain.update_checkpoints(json, false); });
      EXPECT_EQ(refresh.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
      EXPECT_TRUE(chain.get_checkpoints().get_points().empty());
      EXPECT_EQ(chain.get_current_blockchain_height(), 12u);
    }
    if (refresh.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    {
      std::fprintf(stderr, "the checkpoint refresh did not finish within 30 s\n");
      std::abort();
    }
    EXPECT_TRUE(refresh.get());
    std::lock_guard<Blockchain> inside(chain);
    EXPECT_EQ(chain.get_checkpoints().get_points().size(), 2u);
    EXPECT_EQ(chain.get_current_blockchain_height(), 7u);
  }

  TEST(chain_inputs, version_one_rings_on_the_compute_pool)
  {
    ASSERT_GE(tools::threadpool::getInstanceForCompute().get_max_concurrency(), 2u);
    v1_chain c;
    ASSERT_EQ(c.spent.size(), 3u);
    const transaction good = v1_spend(c.outputs, c.spent, 4);
    for (int round = 0; round < 10; ++round)
    {
      transaction tx = good;
      std::uint64_t height = 99;
      crypto::hash id{};
      tx_verification_context tvc{};
      ASSERT_TRUE(c.node.chain().check_tx_inputs(tx, height, id, tvc));
      std::uint64_t newest = 0;
      for (const txin_v& in : good.vin)
      {
        const auto& key = std::get<txin_to_key>(in);
        std::uint64_t index = 0;
        for (const auto offset : key.key_offsets)
          index += offset;
        for (const v1_output& o : c.outputs)
          if (o.amount == key.amount && o.index == index)
            newest = std::max(newest, o.height);
      }
      EXPECT_EQ(height, newest);
      EXPECT_EQ(id, c.node.block(newest).hash);
    }

    const struct
    {
      const char* name;
      std::function<void(transaction&)> forge;
      const char* reason;
    } cases[] = {
        {"a bad signature on the middle input", [](transaction& tx) { tx.signatures[1][0].c.data[0] ^= 1; },
         "Failed to check ring signatures!"},
        {"a bad signature on the last input", [](transaction& tx) { tx.signatures[2].back().r.data[3] ^= 4; },
         "Failed to check ring signatures!"},
        {"no signature list for the second input",
         [](transaction& tx) { tx.signatures.resize(1); },
         "wrong transaction: not signature entry for input with index= 1"},
        {"a signature too few for the ring", [](transaction& tx) { tx.signatures[0].pop_back(); },
         "Failed to check ring signature for tx"},
    };
    for (const auto& k : cases)
    {
      SCOPED_TRACE(k.name);
      transaction tx = good;
      k.forge(tx);
      tx.invalidate_hashes();
      kavrel_test::log_capture log("blockchain:ERROR,verify:ERROR");
      tx_verification_context tvc{};
      EXPECT_FALSE(c.check(tx, tvc));
      EXPECT_EQ(log.count(k.reason), 1u) << log.all_text();
      EXPECT_FALSE(tvc.m_double_spend);
    }

    // Once the transaction is in a block, its key images are spent.
    c.node.add_block(c.node.next_block(0, {good}));
    tx_verification_context tvc{};
    kavrel_test::log_capture log("verify:ERROR");
    EXPECT_FALSE(c.check(good, tvc));
    EXPECT_TRUE(tvc.m_double_spend);
    EXPECT_EQ(log.count("Key image already spent in blockchain: "), 1u) << log.all_text();
  }

  // The same checks with one slot: each input's signature is verified as
  // soon as its ring is read, so the first bad one is named and later
  // inputs are never read. The pool's size is fixed when it is first used,
  // so this runs in a process of its own.
  TEST(chain_inputs, version_one_rings_one_at_a_time)
  {
    if (std::getenv("KAVREL_ONE_SLOT_CHILD") == nullptr)
    {
      setenv("KAVREL_ONE_SLOT_CHILD", "1", 1);
      const auto r = kavrel_test::run_command_unchecked(
          {"/proc/self/exe", "--gtest_filter=chain_inputs.version_one_rings_one_at_a_time"});
      unsetenv("KAVREL_ONE_SLOT_CHILD");
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
      return;
    }
    tools::set_max_concurrency(1);
    ASSERT_EQ(tools::threadpool::getInstanceForCompute().get_max_concurrency(), 1u);
    v1_chain c;
    ASSERT_EQ(c.spent.size(), 3u);
    const transaction good = v1_spend(c.outputs, c.spent, 4);
    tx_verification_context tvc{};
    EXPECT_TRUE(c.check(good, tvc));

    // The third ring names an output that does not exist: it is never read.
    transaction bad = v1_spend(c.outputs, c.spent, 4, [](transaction& tx) {
      std::get<txin_to_key>(tx.vin[2]).key_offsets.back() += 1000000;
    });
    bad.signatures[1][0].c.data[0] ^= 1;
    kavrel_test::log_capture log("blockchain:ERROR,verify:ERROR");
    EXPECT_FALSE(c.check(bad, tvc));
    EXPECT_EQ(log.count("  sig_index: 1"), 1u) << log.all_text();
    EXPECT_EQ(log.count("*pmax_used_block_height: "), 1u) << log.all_text();
    EXPECT_EQ(log.count("Output does not exist"), 0u) << log.all_text();
    EXPECT_EQ(log.count("Failed to check ring signatures!"), 0u) << log.all_text();
  }
}

// The pool behind the chain under ThreadSanitizer: two threads submit
// transfers (some spending what another spends) while a reader walks the
// pool and the chain, and the main thread mines blocks that take pool
// transactions, or refuses one that gave them back. Afterwards every
// transfer is exactly once in the chain or the pool, one of each
// conflicting pair, and the pool's weight agrees with its table.
// The main thread reads the pool's list without holding the pool, as a
// block arriving from a peer meets the pool: a transfer given back by a
// refused block may meanwhile give way to its ordinary partner, and the
// next block, listing it, is then refused as missing it.
namespace blockchain_threads_test
{
  namespace
  {
    struct pooled_chain
    {
      std::shared_ptr<quillstone::tx_memory_pool> pool;
      kavrel_test::node_fixture node;
      std::vector<kavrel_test::chain_output> spendable;

      pooled_chain()
          : node(kavrel_test::node_fixture::default_forks(), 1700000000, 1, [this](Blockchain&) {
              pool = std::make_shared<quillstone::tx_memory_pool>();
              return std::shared_ptr<chain_pool_link>(pool, &pool->chain_link());
            }, nullptr, [](const block&, std::uint64_t) { return crypto::hash{}; })
      {
        node.add_blocks(70);
        for (const auto& o : node.coinbase_outputs())
          if (o.height >= 1 && o.height <= 10)
            spendable.push_back(o);
        std::sort(spendable.begin(), spendable.end(),
                  [](const auto& a, const auto& b) { return a.amount > b.amount; });
      }

      bool add(const kavrel_test::built_block& b, block_verification_context& bvc)
      {
        pool_supplement none;
        std::lock_guard<quillstone::tx_memory_pool> pool_lock(*pool);
        return node.chain().handle_block_to_main_chain(b.blk, b.hash, bvc, none);
      }
    };
  }

  TEST(chain_pool_threads, submitters_and_a_reader_beside_blocks_that_take_and_give_back)
  {
    pooled_chain c;
    ASSERT_TRUE(c.pool->init(0, false));
    Blockchain& chain = c.node.chain();
    const auto pay = c.node.miner().destination(1000000000);
    // Ten transfers over distinct outputs, and four that spend the outputs
    // of the first four again at another fee.
    std::vector<transaction> txs;
    for (std::size_t i = 0; i < 10; ++i)
      txs.push_back(c.node.transfer({c.spendable.at(i)}, {pay}, 2000000000 + 100000000 * i));
    for (std::size_t i = 0; i < 4; ++i)
      txs.push_back(c.node.transfer({c.spendable.at(i)}, {pay}, 2500000000 + 100000000 * i));
    const std::uint8_t version = c.node.version_at(c.node.height());
    std::unordered_map<crypto::hash, std::size_t> index_of;
    for (std::size_t i = 0; i < txs.size(); ++i)
      index_of[get_transaction_hash(txs[i])] = i;
    const auto in_the_pool = [&](std::size_t i) {
      return c.pool->have_tx(get_transaction_hash(txs.at(i)), relay_category::all);
    };

    std::atomic<bool> done{false};
    std::atomic<int> submitted{0};
    std::vector<std::thread> threads;
    joined_threads stop_threads(done, threads);
    for (int s = 0; s < 2; ++s)
      threads.emplace_back([&, s] {
        // Submitter s takes every other transfer, the conflicts interleaved.
        for (std::size_t i = s; i < txs.size(); i += 2)
        {
          transaction copy = txs[i];
          tx_verification_context tvc{};
          c.pool->add_tx(copy, tvc, relay_method::broadcast, true, version, 0);
          ++submitted;
        }
      });
    threads.emplace_back([&] {
      while (!done.load())
      {
        std::vector<transaction> seen;
        c.pool->get_transactions(seen, true);
        for (const auto& tx : seen)
        {
          pool_tx_details details;
          c.pool->chain_link().get_transaction_info(get_transaction_hash(tx), details, false, false);
        }
        c.pool->get_txpool_weight();
        chain.get_current_blockchain_height();
        chain.get_dynamic_base_fee_estimate(5);
      }
    });

    // Blocks: each carries up to two transactions the pool holds; every
    // third is refused (its coinbase pays one unit more) after it took them.
    std::size_t refused_with = 0;
    for (int round = 0; round < 9 || submitted.load() < int(txs.size()); ++round)
    {
      std::vector<transaction> in_pool;
      c.pool->get_transactions(in_pool, true);
      if (in_pool.size() > 2)
        in_pool.resize(2);
      kavrel_test::built_block b = c.node.next_block(0, in_pool);
      block_verification_context bvc{};
      if (round % 3 == 2)
      {
        b.blk.miner_tx.vout[0].amount += 1;
        b.blk.invalidate_hashes();
        ASSERT_TRUE(get_block_hash(b.blk, b.hash));
        kavrel_test::log_capture quiet("verify:FATAL,blockchain:FATAL");
        EXPECT_FALSE(c.add(b, bvc));
        refused_with += in_pool.size();
        continue;
      }
      const std::uint64_t height = chain.get_current_blockchain_height();
      if (c.add(b, bvc))
      {
        c.node.note_added(std::move(b));
        std::this_thread::yield();
        continue;
      }
      // Refused only for a listed transfer the pool no longer holds: one of
      // a conflicting pair whose partner took its place. What the block
      // took before it met the gap is back in the pool.
      EXPECT_TRUE(bvc.m_missing_txs) << "round " << round;
      EXPECT_EQ(chain.get_current_blockchain_height(), height) << "round " << round;
      std::size_t gone = 0;
      for (const auto& tx : in_pool)
      {
        const std::size_t i = index_of.at(get_transaction_hash(tx));
        if (in_the_pool(i))
          continue;
        ++gone;
        ASSERT_TRUE(i < 4 || i >= 10) << "round " << round << ": transfer " << i << " left the pool";
        EXPECT_TRUE(in_the_pool(i < 4 ? i + 10 : i - 10))
            << "round " << round << ": transfer " << i << " left the pool, its partner not in it";
      }
      ASSERT_GT(gone, 0u) << "round " << round << ": a block whose transfers the pool holds was refused";
    }
    stop_threads.join();

    std::vector<transaction> pooled;
    c.pool->get_transactions(pooled, true);
    std::unordered_set<crypto::hash> in_pool;
    std::size_t weight = 0;
    for (const auto& tx : pooled)
    {
      in_pool.insert(get_transaction_hash(tx));
      weight += get_transaction_weight(tx);
    }
    EXPECT_EQ(c.pool->get_txpool_weight(), weight);
    EXPECT_EQ(chain.get_pool_table().count(true), pooled.size());
    for (std::size_t i = 0; i < txs.size(); ++i)
    {
      const crypto::hash id = get_transaction_hash(txs[i]);
      EXPECT_FALSE(chain.have_tx(id) && in_pool.count(id)) << "transfer " << i << " both mined and pooled";
      if (i >= 4 && i < 10)
        EXPECT_TRUE(chain.have_tx(id) || in_pool.count(id)) << "transfer " << i << " lost";
    }
    std::size_t mined = 0;
    for (const auto& tx : txs)
      mined += chain.have_tx(get_transaction_hash(tx));
    EXPECT_GE(mined, 4u);
    EXPECT_GT(refused_with, 0u) << "no refused block gave transactions back";
    for (std::size_t i = 0; i < 4; ++i)
    {
      const crypto::hash a = get_transaction_hash(txs[i]), b = get_transaction_hash(txs[10 + i]);
      const int kept = int(chain.have_tx(a) || in_pool.count(a)) + int(chain.have_tx(b) || in_pool.count(b));
      EXPECT_EQ(kept, 1) << "pair " << i;
    }
  }
}

// Incoming block batches under ThreadSanitizer: proof of work computed on the
// compute pool while other threads read the chain and try to add a block
// (waiting for the pool lock the batch holds), and a cancel arriving while
// the work is under way.
namespace blockchain_threads_test
{
  namespace
  {
    // A chain of `height` blocks of a node fixture's 40, replayed into a
    // database of its own.
    struct batch_chain
    {
      kavrel_test::node_fixture source;
      kavrel_test::lmdb_dir dir;
      std::unique_ptr<open_chain> c;

      explicit batch_chain(std::uint64_t height)
      {
        source.add_blocks(39);
        std::vector<kavrel_test::built_block> blocks;
        for (std::uint64_t h = 0; h < height; ++h)
          blocks.push_back(source.block(h));
        const test_forks forks(kavrel_test::node_fixture::default_forks());
        {
          BlockchainLMDB db;
          db.open(dir.path(), 0);
          replay_blocks(db, blocks, forks);
          db.close();
        }
        c = std::make_unique<open_chain>(dir.path(), forks, true, 0, 1);
      }

      std::vector<block_complete_entry> entries(std::uint64_t from, std::uint64_t to) const
      {
        std::vector<block_complete_entry> out;
        for (std::uint64_t h = from; h < to; ++h)
        {
          block_complete_entry e{};
          e.block = source.block(h).blob;
          out.push_back(e);
        }
        return out;
      }
    };

    // Fails the program rather than let a lock left held hang it.
    void within_seconds(std::future<void>& f, int seconds, const char* what)
    {
      if (f.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready)
      {
        std::fprintf(stderr, "%s did not finish\n", what);
        std::abort();
      }
      f.get();
    }
  }

  TEST(chain_batch_threads, batches_beside_readers_and_a_competing_block)
  {
    batch_chain b(10);
    ASSERT_TRUE(b.c->ready);
    Blockchain& chain = b.c->chain;
    std::mutex pow_lock;
    std::map<std::uint64_t, int> hashed;
    chain.set_pow_hash_function([&](const block&, std::uint64_t height) {
      std::lock_guard<std::mutex> l(pow_lock);
      ++hashed[height];
      return crypto::hash{};
    });
    chain.set_user_options(4, true, 0, sync_none, true);

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> known{0};
    auto reader = std::async(std::launch::async, [&] {
      while (!done)
      {
        for (std::uint64_t h = 8; h < 42; ++h)
          chain.get_pending_block_id_by_height(h);
        chain.get_tail_id();
      }
    });
    const block genesis_child = b.source.block(5).blk;
    auto competitor = std::async(std::launch::async, [&] {
      while (!done)
      {
        block_verification_context bvc{};
        chain.add_new_block(genesis_child, bvc);
        if (bvc.m_already_exists)
          ++known;
      }
    });

    auto syncing = std::async(std::launch::async, [&] {
      for (std::uint64_t from = 10; from < 40; from += 6)
      {
        const auto entries = b.entries(from, from + 6);
        std::vector<block> blocks;
        EXPECT_TRUE(chain.prepare_handle_incoming_blocks(entries, blocks));
        for (const block& bl : blocks)
        {
          block_verification_context bvc{};
          EXPECT_TRUE(chain.add_new_block(bl, bvc));
          EXPECT_TRUE(bvc.m_added_to_main_chain);
        }
        EXPECT_TRUE(chain.cleanup_handle_incoming_blocks(false));
      }
    });
    within_seconds(syncing, 60, "the batches");
    done = true;
    within_seconds(reader, 30, "the reader");
    within_seconds(competitor, 30, "the competing block");

    EXPECT_EQ(chain.get_current_blockchain_height(), 40u);
    EXPECT_EQ(chain.get_tail_id(), b.source.block(39).hash);
    EXPECT_GT(known.load(), 0u);
    for (std::uint64_t h = 10; h < 40; ++h)
      EXPECT_EQ(hashed[h], 1) << h;
  }

  TEST(chain_batch_threads, a_cancel_stops_the_work_under_way)
  {
    batch_chain b(10);
    ASSERT_TRUE(b.c->ready);
    Blockchain& chain = b.c->chain;
    // The hashes under way when the cancel comes end only after it, however
    // late the cancelling thread runs on a busy machine.
    std::atomic<int> calls{0};
    std::atomic<bool> cancelled{false};
    chain.set_pow_hash_function([&](const block&, std::uint64_t) {
      ++calls;
      kavrel_test::poll_until([&] { return cancelled.load(); });
      return crypto::hash{};
    });
    chain.set_user_options(4, true, 0, sync_none, true);

    auto canceller = std::async(std::launch::async, [&] {
      while (calls.load() == 0)
        std::this_thread::yield();
      chain.cancel();
      cancelled = true;
    });
    std::vector<block> blocks;
    EXPECT_FALSE(chain.prepare_handle_incoming_blocks(b.entries(10, 40), blocks));
    within_seconds(canceller, 30, "the cancel");
    EXPECT_LT(calls.load(), 30) << "the jobs stop at their next block";
    EXPECT_TRUE(chain.cleanup_handle_incoming_blocks(false));
    auto other = std::async(std::launch::async, [&] {
      std::lock_guard<kavrel_test::recording_pool> p(b.c->pool);
      std::lock_guard<Blockchain> l(chain);
    });
    within_seconds(other, 10, "taking both locks after the cancelled batch");
    EXPECT_EQ(chain.get_current_blockchain_height(), 10u);
  }
}
