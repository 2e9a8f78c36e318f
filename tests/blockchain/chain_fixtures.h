// What the chain manager's tests share: a pool that records what the chain
// asks of it, a database whose chosen operations fail on demand, a chain of
// coinbase-only blocks (120 s apart, chosen difficulties, weights and
// versions) put into a real LMDB environment through the database's own
// add_block, and a window on the chain manager's private state.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <map>
#include <unordered_map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "blockchain/blockchain.h"
#include "blockchain_db/hardfork.h"
#include "blockchain_db/lmdb/db_lmdb.h"
#include "chain_builder.h"
#include "lmdb_dir.h"
#include "node_fixture.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "quillstone_core/miner_tx.h"
#include "test_support.h"
#include "tx_fixtures.h"
#include "tx_pool/tx_pool.h"

namespace quillstone
{
  struct blockchain_test_access
  {
    static Blockchain& c(Blockchain& b) { return b; }
    static std::uint64_t window_height(const Blockchain& b) { return b.m_difficulty_window_height; }
    static bool window_reset(const Blockchain& b) { return b.m_difficulty_window_reset; }
    static const std::vector<std::uint64_t>& window_timestamps(const Blockchain& b)
    {
      return b.m_difficulty_window_timestamps;
    }
    static difficulty_type cached_difficulty(const Blockchain& b) { return b.m_next_difficulty; }
    static std::uint64_t long_term_window(const Blockchain& b) { return b.m_long_term_weights_window; }
    static std::uint64_t sync_threshold(const Blockchain& b) { return b.m_sync_threshold; }
    static std::uint64_t prep_threads(const Blockchain& b) { return b.m_prep_blocks_threads; }
    static db_sync_mode sync_mode(const Blockchain& b) { return b.m_db_sync_mode; }
    static bool fast_sync(const Blockchain& b) { return b.m_fast_sync; }
    static bool batch_ok(const Blockchain& b) { return b.m_batch_ok; }
    static bool template_valid(const Blockchain& b) { return b.m_cached_template_valid; }
    static void set_template_valid(Blockchain& b) { b.m_cached_template_valid = true; }
    static std::int32_t long_term_median_capacity(const Blockchain& b) { return b.m_long_term_median_cache.window(); }
    static void set_nettype(Blockchain& b, network_type n) { b.m_nettype = n; }
    static const std::vector<std::pair<crypto::hash, crypto::hash>>& group_hashes(const Blockchain& b)
    {
      return b.m_block_group_hashes;
    }
    static void set_compiled_slots(Blockchain& b, std::size_t n) { b.m_blocks_hash_check.resize(n); }
    // The compiled hash (and weight, 0: none) expected at `height`, inside
    // the slots set above.
    static void set_compiled_hash(Blockchain& b, std::uint64_t height, const crypto::hash& h, std::uint64_t weight = 0)
    {
      b.m_blocks_hash_check.at(height) = {h, weight};
    }
    static bool sync_mode_defaulted(const Blockchain& b) { return b.m_db_sync_mode_defaulted; }
    static crypto::hash alt_seed_hash(const Blockchain& b, const Blockchain::alt_chain_list& chain,
                                      std::uint64_t height)
    {
      return b.alt_block_seed_hash(chain, height);
    }
    static std::size_t notifier_counts(const Blockchain& b)
    {
      return b.m_block_notifiers.size() * 100 + b.m_miner_notifiers.size();
    }
    using scan_table = std::unordered_map<crypto::hash, std::unordered_map<crypto::key_image, std::vector<output_data_t>>>;
    static scan_table& prepared_rings(Blockchain& b) { return b.m_output_key_table; }
    static std::uint64_t blocks_since_sync(const Blockchain& b) { return b.m_blocks_since_sync; }
    static std::size_t pow_table_size(const Blockchain& b) { return b.m_pow_hash_table.size(); }
    static bool pow_precomputed(const Blockchain& b, const crypto::hash& id, std::uint64_t height)
    {
      return b.m_pow_hash_table.count({id, height}) == 1;
    }
    static bool batch_open(const Blockchain& b) { return b.m_batch_open; }
    static std::uint32_t batch_pool_holds(const Blockchain& b) { return b.m_batch_pool_holds; }
    static const HardFork* hard_fork(const Blockchain& b) { return b.m_hard_fork; }
    static const BlockchainDB* db(const Blockchain& b) { return b.m_db; }
    static bool check_tx_input(const Blockchain& b, std::size_t tx_version, const txin_to_key& in,
                               const crypto::hash& prefix_hash, const std::vector<crypto::signature>& sig,
                               std::vector<rct::ctkey>& ring, std::uint64_t* max_height, std::uint8_t hf_version)
    {
      return b.check_tx_input(tx_version, in, prefix_hash, sig, rct::rctSig{}, ring, max_height, hf_version);
    }
    static bool check_tx_admission_rules(const Blockchain& b, const transaction& tx, std::uint8_t hf_version,
                                         tx_verification_context& tvc)
    {
      return b.check_tx_admission_rules(tx, get_transaction_hash(tx), hf_version, tvc);
    }
    static std::uint64_t check_ring_signature(const Blockchain& b, const crypto::hash& prefix_hash,
                                              const crypto::key_image& image, const std::vector<rct::ctkey>& ring,
                                              const std::vector<crypto::signature>& sig)
    {
      std::uint64_t result = 7;
      b.check_ring_signature(prefix_hash, image, ring, sig, result);
      return result;
    }
    static bool expand_transaction_2(transaction& tx, const crypto::hash& prefix_hash,
                                     const std::vector<std::vector<rct::ctkey>>& rings)
    {
      return Blockchain::expand_transaction_2(tx, prefix_hash, rings);
    }
    // Whether a job posted to the store service runs within a few seconds.
    static bool store_thread_runs(Blockchain& b)
    {
      auto ran = std::make_shared<std::promise<void>>();
      auto done = ran->get_future();
      boost::asio::post(b.m_store_service, [ran] { ran->set_value(); });
      return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
  };
}

namespace quillstone
{
  // The LMDB environment under a chain, for a case that sets its map size.
  struct blockchain_lmdb_test_access
  {
    static MDB_env* env(const BlockchainLMDB& db) { return db.m_env; }
  };
}

namespace chain_test
{
  using namespace quillstone;
  using access = quillstone::blockchain_test_access;

  using kavrel_test::recording_pool;

  // The LMDB database with failures planted in chosen operations.
  class planted_lmdb : public BlockchainLMDB
  {
  public:
    using BlockchainLMDB::pop_block;
    // 0: none; n: the n-th pop from now fails before it changes anything.
    std::atomic<int> fail_pop_at{0};
    std::atomic<bool> fail_correction{false};
    std::atomic<bool> fail_max_block_size{false};
    // Set when the object is destroyed, if given.
    std::atomic<bool>* destroyed = nullptr;

    ~planted_lmdb() override
    {
      if (destroyed)
        *destroyed = true;
    }

    void pop_block(block& blk, std::vector<transaction>& txs) override
    {
      if (fail_pop_at && --fail_pop_at == 0)
        throw DB_ERROR("planted pop failure");
      BlockchainLMDB::pop_block(blk, txs);
    }
    void correct_block_cumulative_difficulties(const std::uint64_t& start,
                                               const std::vector<difficulty_type>& sums) override
    {
      if (fail_correction)
        throw DB_ERROR("planted correction failure");
      BlockchainLMDB::correct_block_cumulative_difficulties(start, sums);
    }
    void add_max_block_size(std::uint64_t sz) override
    {
      if (fail_max_block_size)
        throw DB_ERROR("planted max block size failure");
      BlockchainLMDB::add_max_block_size(sz);
    }
  };

  using fork_list = std::vector<std::pair<std::uint8_t, std::uint64_t>>;

  // A fork list ended by its version-0 pair, for test_options.
  struct test_forks
  {
    fork_list list;
    explicit test_forks(fork_list l) : list(std::move(l)) { list.push_back({0, 0}); }
    test_options options(std::uint64_t long_term_window = 0) const { return {list.data(), long_term_window}; }
  };

  struct block_shape
  {
    std::uint8_t version = 16;
    std::uint64_t weight = 0;           // 0: the blob's size
    std::uint64_t long_term_weight = 0; // 0: the weight
  };

  // Coinbase-only blocks from the chain builder's coinbase block, with
  // chosen versions, weights and cumulative difficulties.
  class coinbase_chain
  {
  public:
    using shape_rule = std::function<block_shape(std::uint64_t)>;

    static std::uint64_t timestamp(std::uint64_t h) { return 1700000000 + 120 * h; }
    static difficulty_type difficulty(std::uint64_t h) { return 1000 + (h * 7919) % 4000; }

    coinbase_chain(std::uint64_t blocks, shape_rule shapes = nullptr) : m_shapes(std::move(shapes))
    {
      difficulty_type cumulative = 0;
      std::uint64_t coins = 0;
      for (std::uint64_t h = 0; h < blocks; ++h)
      {
        kavrel_test::built_block b = make(h, coins);
        cumulative += difficulty(h);
        b.cumulative_difficulty = cumulative;
        coins = b.coins;
        m_blocks.push_back(std::move(b));
      }
    }

    // The blocks `save` wrote (the fixture cache keeps long chains).
    explicit coinbase_chain(kavrel_test::fixture_reader& in)
    {
      for (std::uint64_t n = in.u64(); n > 0; --n)
        m_blocks.push_back(kavrel_test::load_block(in));
    }
    void save(kavrel_test::fixture_writer& out) const
    {
      out.u64(m_blocks.size());
      for (const auto& b : m_blocks)
        kavrel_test::save_block(out, b);
    }

    const kavrel_test::built_block& at(std::uint64_t h) const { return m_blocks.at(h); }
    std::uint64_t size() const { return m_blocks.size(); }

    // Adds blocks [from, to) through the database's own add_block, in one
    // batch, with the fork object recording each block's version.
    void add_to(BlockchainDB& db, std::uint64_t from, std::uint64_t to) const
    {
      db.batch_start(0, 0);
      for (std::uint64_t h = from; h < to; ++h)
      {
        const auto& b = m_blocks[h];
        db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins, {});
      }
      db.batch_stop();
    }

    // A directory holding blocks [0, count), versions recorded under `forks`.
    void write(const std::string& dir, std::uint64_t count, const fork_list& forks) const
    {
      BlockchainLMDB db;
      db.open(dir, 0);
      {
        HardFork hf(db, 1, 0, 31557600, 15778800, 10080, 80);
        for (std::size_t i = 0; i < forks.size(); ++i)
          hf.add_fork(forks[i].first, forks[i].second, 0, i + 1);
        hf.init();
        db.set_hard_fork(&hf);
        add_to(db, 0, count);
        db.set_hard_fork(nullptr);
      }
      db.close();
    }

  private:
    kavrel_test::built_block make(std::uint64_t h, std::uint64_t coins_before)
    {
      const block_shape shape = m_shapes ? m_shapes(h) : block_shape{h == 0 ? std::uint8_t(1) : std::uint8_t(16)};
      kavrel_test::built_block b = kavrel_test::coinbase_block(h, h ? m_blocks[h - 1].hash : crypto::hash{}, timestamp(h),
                                                               shape.version, 0, coins_before, m_miner.address());
      if (shape.weight)
        b.weight = shape.weight;
      b.long_term_weight = shape.long_term_weight ? shape.long_term_weight : b.weight;
      return b;
    }

    shape_rule m_shapes;
    tx_test::wallet m_miner;
    std::vector<kavrel_test::built_block> m_blocks;
  };

  // Opens a directory and hands it to a new chain manager as the fake chain,
  // whose proof-of-work hash is `pow` (null: the real one; by default none
  // is expected).
  struct open_chain
  {
    recording_pool pool;
    Blockchain chain{pool};
    planted_lmdb* db = new planted_lmdb;
    bool ready = false;

    open_chain(const std::string& dir, const test_forks& forks, bool init_now = true, std::uint64_t lt_window = 0,
               difficulty_type fixed_difficulty = 0,
               Blockchain::pow_hash_fn pow = kavrel_test::node_fixture::pow_unused())
    {
      if (pow)
        chain.set_pow_hash_function(std::move(pow));
      db->open(dir, 0);
      if (init_now)
      {
        const test_options opts = forks.options(lt_window);
        ready = chain.init(db, FAKECHAIN, true, &opts, fixed_difficulty);
      }
    }
  };

  // Stores `blocks` (the node fixture's, with the figures it gave them and
  // the fork votes recorded under `forks`) through the database's own
  // add_block, in one batch.
  inline void replay_blocks(BlockchainDB& db, const std::vector<kavrel_test::built_block>& blocks, const test_forks& forks)
  {
    HardFork hf(db, 1, 0, 31557600, 15778800, 10080, 80);
    for (std::size_t i = 0; forks.list[i].first; ++i)
      hf.add_fork(forks.list[i].first, forks.list[i].second, 0, i + 1);
    hf.init();
    db.set_hard_fork(&hf);
    db.batch_start(0, 0);
    for (const auto& b : blocks)
      db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins,
                   b.txs);
    db.batch_stop();
    db.set_hard_fork(nullptr);
  }

  inline const test_forks& v16_forks()
  {
    static const test_forks f({{1, 0}, {16, 1}});
    return f;
  }

  // The folder of a chain world kept in the fixture cache under `name`,
  // built by `build` when the sources or `recipe` changed.
  inline std::filesystem::path cached_world(const std::string& name, const std::string& recipe,
                                            const std::function<void(const std::filesystem::path&)>& build)
  {
    std::vector<std::string> paths = kavrel_test::chain_fixture_sources();
    paths.push_back("tests/blockchain/chain_fixtures.h");
    return kavrel_test::cached_fixture(name, kavrel_test::fixture_key(paths, recipe), build);
  }

  // The coinbase outputs of blocks 10 to 20 of a fixture's chain, the
  // largest first: spendable once the chain holds 81 blocks.
  inline std::vector<kavrel_test::chain_output> outputs_of_blocks_10_to_20(const kavrel_test::node_fixture& node)
  {
    std::vector<kavrel_test::chain_output> outs;
    for (const auto& o : node.coinbase_outputs())
      if (o.height >= 10 && o.height <= 20)
        outs.push_back(o);
    std::sort(outs.begin(), outs.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
    return outs;
  }

  // Transfers over the fixture chain's coinbase outputs of blocks 10 to 20
  // (the largest first), made when the chain held 81 blocks; chain and
  // transfers are built once and kept in the fixture cache. transfers[i]
  // spends output i alone (fee 3e9 + i); `again` spends output 2 once more
  // at a higher fee. Their rings lie at or below height 71.
  struct transfer_world
  {
    std::filesystem::path folder;
    std::vector<transaction> transfers;
    transaction again;

    transfer_world()
    {
      folder = cached_world(
          "transfer-world", "81 blocks, 4 transfers, 1 again", [](const std::filesystem::path& f) {
            kavrel_test::node_fixture node;
            node.add_blocks(80);
            const std::vector<kavrel_test::chain_output> outs = outputs_of_blocks_10_to_20(node);
            const auto pay = node.miner().destination(1000000000);
            std::vector<transaction> made;
            for (std::uint64_t i = 0; i < 4; ++i)
              made.push_back(node.transfer({outs.at(i)}, {pay}, 3000000000 + i));
            made.push_back(node.transfer({outs.at(2)}, {pay}, 9000000000));
            node.save(f);
            kavrel_test::fixture_writer out(f / "transfers.bin");
            out.u64(made.size());
            for (const transaction& tx : made)
              out.bytes(tx_to_blob(tx));
            out.finish();
          });
      kavrel_test::fixture_reader in(folder / "transfers.bin");
      std::vector<transaction> made(static_cast<std::size_t>(in.u64()));
      for (transaction& tx : made)
        if (!parse_and_validate_tx_from_blob(in.bytes(), tx))
          throw std::runtime_error("a cached transfer that does not parse");
      again = made.back();
      made.pop_back();
      transfers = std::move(made);
    }
  };

  inline const transfer_world& shared_transfer_world()
  {
    static const transfer_world w;
    return w;
  }

  // One transfer of a cached world: which of the outputs it spends, in
  // rings of how many, with which range proofs; where it is read back to.
  struct transfer_recipe
  {
    std::size_t output;
    std::size_t ring_size;
    rct::RCTConfig config;
    transaction* made;
  };

  // The folder of a world kept in the fixture cache under `name`: a node of
  // 81 blocks under `forks` and the transfers of `recipes` made on it over
  // the coinbase outputs of blocks 10 to 20 (largest first), each paying
  // the miner 1e9 at a fee of 3e9, and read back.
  inline std::filesystem::path world_with_transfers(const std::string& name, const std::string& recipe,
                                                    const kavrel_test::node_fixture::fork_list& forks,
                                                    const std::vector<transfer_recipe>& recipes)
  {
    const std::filesystem::path folder = cached_world(name, recipe, [&](const std::filesystem::path& f) {
      kavrel_test::node_fixture node(forks);
      node.add_blocks(80);
      const std::vector<kavrel_test::chain_output> outs = outputs_of_blocks_10_to_20(node);
      const auto pay = node.miner().destination(1000000000);
      std::vector<transaction> txs;
      for (const transfer_recipe& r : recipes)
        txs.push_back(node.transfer({outs.at(r.output)}, {pay}, 3000000000, r.ring_size, r.config));
      node.save(f);
      kavrel_test::fixture_writer out(f / "transfers.bin");
      for (const transaction& tx : txs)
        out.bytes(tx_to_blob(tx));
      out.finish();
    });
    kavrel_test::fixture_reader in(folder / "transfers.bin");
    for (const transfer_recipe& r : recipes)
      if (!parse_and_validate_tx_from_blob(in.bytes(), *r.made))
        throw std::runtime_error("a cached transfer that does not parse");
    return folder;
  }

  // A chain of version 15 from height 1 and 16 from height 90, 81 blocks
  // high, and transfers made then over the three largest coinbase outputs
  // of blocks 10 to 20 (in that order): one in rings of 11, what version 15
  // allows and 16 refuses; one in rings of 16 whose range proof is a
  // Bulletproof (RingCT type 5), likewise; one in rings of 16 with a
  // Bulletproof+, valid at both. Built once and kept in the fixture cache.
  struct fork_world
  {
    static kavrel_test::node_fixture::fork_list forks() { return {{1, 0}, {15, 1}, {16, 90}}; }

    std::filesystem::path folder;
    transaction rings_of_11;
    transaction bulletproof;
    transaction bulletproof_plus;

    fork_world()
    {
      folder = world_with_transfers("fork-world", "81 blocks, v16 from 90, rings of 11, a Bulletproof, a Bulletproof+",
                                    forks(),
                                    {{0, 11, {3, 4}, &rings_of_11},
                                     {1, 16, {3, 3}, &bulletproof},
                                     {2, 16, {3, 4}, &bulletproof_plus}});
    }
  };

  // A chain of version 14 from height 1 and 15 from height 90, 81 blocks
  // high, and two transfers made then over the two largest coinbase outputs
  // of blocks 10 to 20, in rings of 11 with a Bulletproof+ and view tags:
  // what version 15 allows and 14's rules that read no inputs refuse.
  // Built once and kept in the fixture cache.
  struct activation_world
  {
    static kavrel_test::node_fixture::fork_list forks() { return {{1, 0}, {14, 1}, {15, 90}}; }

    std::filesystem::path folder;
    transaction first;
    transaction second;

    activation_world()
    {
      folder = world_with_transfers("activation-world",
                                    "81 blocks, v15 from 90, two Bulletproof+ transfers in rings of 11", forks(),
                                    {{0, 11, {3, 4}, &first}, {1, 11, {3, 4}, &second}});
    }
  };

  inline const activation_world& shared_activation_world()
  {
    static const activation_world w;
    return w;
  }

  inline const fork_world& shared_fork_world()
  {
    static const fork_world w;
    return w;
  }

  // A copy of a cached world's chain serving a real pool, with the cheap
  // proof of work (any nonce meets difficulty 1). The pool's clock is the
  // system's, `clock_ahead` seconds on.
  struct pooled_chain
  {
    std::atomic<std::int64_t> clock_ahead{0};
    std::shared_ptr<tx_memory_pool> pool;
    kavrel_test::node_fixture node;

    // `world`: the folder of the cached world, by default the transfer
    // world's; `make_db`: the database over its copy (none: the plain one).
    explicit pooled_chain(const std::filesystem::path& world = shared_transfer_world().folder,
                          kavrel_test::node_fixture::db_maker make_db = nullptr)
        : node(kavrel_test::saved_node{world}, 1,
               [this](Blockchain&) {
                 pool = std::make_shared<tx_memory_pool>([this] {
                   return std::int64_t(std::time(nullptr)) + clock_ahead.load();
                 });
                 return std::shared_ptr<chain_pool_link>(pool, &pool->chain_link());
               },
               std::move(make_db), [](const block&, std::uint64_t) { return crypto::hash{}; })
    {
      if (!pool->init(0, false))
        throw std::runtime_error("the pool does not start");
    }

    Blockchain& chain() { return node.chain(); }
    const std::vector<transaction>& transfers() const { return shared_transfer_world().transfers; }

    // A block on `parent` at `height` listing `txs` (their fees paid to the
    // miner), 119 s after it.
    kavrel_test::built_block on(const kavrel_test::built_block& parent, std::uint64_t height,
                                const std::vector<transaction>& txs = {})
    {
      std::vector<std::pair<transaction, blobdata>> with_blobs;
      std::uint64_t fee = 0;
      for (const auto& tx : txs)
      {
        with_blobs.emplace_back(tx, tx_to_blob(tx));
        fee += get_tx_fee(tx);
      }
      return kavrel_test::coinbase_block(height, parent.hash, parent.blk.timestamp + 119, node.version_at(height),
                                         chain().get_current_cumulative_block_weight_median(), parent.coins,
                                         node.miner().address(), std::move(with_blobs), fee);
    }

    // Admits `tx` as a peer's transaction would come.
    bool admit(transaction tx, tx_verification_context& tvc)
    {
      return pool->add_tx(tx, tvc, relay_method::broadcast, true, node.version_at(node.height()), 0);
    }

    // The relay method the pool stored `id` with; none when it holds none.
    std::optional<relay_method> stored_as(const crypto::hash& id)
    {
      txpool_tx_meta_t meta;
      if (!chain().get_pool_table().get_meta(id, meta))
        return std::nullopt;
      return meta.get_relay_method();
    }
  };

  // next_difficulty written in Python from the rule's description: the
  // first 720 entries, timestamps sorted, 60 cut at each end of 720, the
  // work over the span rounded up.
  inline difficulty_type python_next_difficulty(const std::vector<std::uint64_t>& ts,
                                                const std::vector<difficulty_type>& cds, unsigned target)
  {
    std::string input;
    for (std::size_t i = 0; i < ts.size(); ++i)
      input += std::to_string(ts[i]) + " " + cds[i].str() + "\n";
    const auto r = kavrel_test::run_python(
        "import sys\n"
        "t=int(sys.argv[1]); ts=[]; cd=[]\n"
        "for line in sys.stdin.read().split('\\n'):\n"
        "  if line: a,b=line.split(); ts.append(int(a)); cd.append(int(b))\n"
        "if len(ts)>720:\n"
        "  ts=ts[:720]; cd=(cd+[0]*720)[:720]\n"
        "n=len(ts)\n"
        "if n<=1: print(1); sys.exit(0)\n"
        "ts.sort()\n"
        "if n<=600: b,e=0,n\n"
        "else: b=(n-600+1)//2; e=b+600\n"
        "span=ts[e-1]-ts[b] or 1\n"
        "work=(cd[e-1]-cd[b])%(1<<128)\n"
        "r=(work*t+span-1)//span\n"
        "print(0 if r>(1<<128)-1 else r)\n",
        input, {std::to_string(target)});
    if (r.exit_code != 0)
      throw std::runtime_error("python oracle failed");
    return difficulty_type(r.out.substr(0, r.out.find('\n')));
  }

  // The oracle's answer for the next block on top of blocks [0, height) of
  // a chain: the window of heights max(1, height - 735) .. height - 1.
  inline difficulty_type oracle_for(const coinbase_chain& c, std::uint64_t height, unsigned target = 120)
  {
    std::vector<std::uint64_t> ts;
    std::vector<difficulty_type> cds;
    std::uint64_t start = height > 735 ? height - 735 : 1;
    for (std::uint64_t h = start; h < height; ++h)
    {
      ts.push_back(c.at(h).blk.timestamp);
      cds.push_back(c.at(h).cumulative_difficulty);
    }
    return python_next_difficulty(ts, cds, target);
  }
}
