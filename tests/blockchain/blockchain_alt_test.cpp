// Alternative chains on the node fixture's chain: branches assembled from the
// store with their timestamp windows and difficulties (against the Python
// rule), alternative blocks judged and stored, switches to heavier or
// checkpointed branches with the old blocks kept or dropped, failing
// branches and database errors that leave the main chain, the caches, the
// fork state and the pool as they were, and the entry every block comes
// through. Blocks are built on chosen parents; the proof-of-work hash is the
// cheap one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <unordered_set>
#include <sstream>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "chain_fixtures.h"
#include "common/notify.h"
#include "crypto/rx_slow_hash.h"
#include "hex.h"
#include "log_capture.h"
#include "probe_report.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"

namespace blockchain_alt_test
{
  using namespace quillstone;
  using kavrel_test::built_block;
  using kavrel_test::chain_output;
  using access = quillstone::blockchain_test_access;
  using chain_test::pooled_chain;
  using chain_test::shared_transfer_world;
  using chain_test::transfer_world;

  crypto::hash zero_pow(const block&, std::uint64_t) { return crypto::hash{}; }

  // Planted LMDB failures a case leaves unused are gone when it ends.
  struct faults_cleared_at_end
  {
    ~faults_cleared_at_end() { lmdb_calls::clear_faults(); }
  };

  // The real database with a count of its block look-ups and planted
  // failures: the next read of the coin total at `fail_height` throws, the
  // `fail_pop_at`-th pop from now throws before it changes anything, and
  // the next removal of an alternative block or the next batch start
  // throws when asked to.
  class counting_db : public BlockchainLMDB
  {
  public:
    mutable std::atomic<std::size_t> alt_lookups{0};
    mutable std::atomic<std::size_t> main_lookups{0};
    mutable std::atomic<bool> fail_armed{false};
    std::uint64_t fail_height = 0;
    std::atomic<int> fail_pop_at{0};
    // The next removal of a stored alternative block throws.
    std::atomic<bool> fail_remove_alt{false};
    // The next batch start throws.
    std::atomic<bool> fail_batch_start{false};

    bool batch_start(std::uint64_t blocks, std::uint64_t bytes) override
    {
      if (fail_batch_start.exchange(false))
        throw DB_ERROR("planted batch failure");
      return BlockchainLMDB::batch_start(blocks, bytes);
    }

    void remove_alt_block(const crypto::hash& id) override
    {
      if (fail_remove_alt.exchange(false))
        throw DB_ERROR("planted removal failure");
      BlockchainLMDB::remove_alt_block(id);
    }

    using BlockchainLMDB::pop_block;
    void pop_block(block& blk, std::vector<transaction>& txs) override
    {
      if (fail_pop_at && --fail_pop_at == 0)
        throw DB_ERROR("planted pop failure");
      BlockchainLMDB::pop_block(blk, txs);
    }

    bool get_alt_block(const crypto::hash& id, alt_block_data_t* data, blobdata* blob) override
    {
      ++alt_lookups;
      return BlockchainLMDB::get_alt_block(id, data, blob);
    }
    // Walks of the whole store.
    mutable std::atomic<std::size_t> alt_walks{0};
    bool for_all_alt_blocks(std::function<bool(const crypto::hash&, const alt_block_data_t&, const blobdata_ref*)> f,
                            bool include_blob) const override
    {
      ++alt_walks;
      return BlockchainLMDB::for_all_alt_blocks(std::move(f), include_blob);
    }
    // The commit of the next alternative block's store fails, as on a
    // full disk.
    std::atomic<bool> fail_alt_commit{false};
    void add_alt_block(const crypto::hash& id, const alt_block_data_t& data, const blobdata_ref& blob) override
    {
      BlockchainLMDB::add_alt_block(id, data, blob);
      if (fail_alt_commit.exchange(false))
        lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
    }
    // The next block added to the main chain fails before it is written.
    std::atomic<bool> fail_add{false};
    using BlockchainLMDB::add_block;
    std::uint64_t add_block(const block_and_blob& blk, std::size_t block_weight, std::uint64_t long_term_block_weight,
                            const difficulty_type& cumulative_difficulty, const std::uint64_t& coins_generated,
                            const std::vector<tx_and_blob>& txs) override
    {
      if (fail_add.exchange(false))
        throw DB_ERROR("planted add failure");
      return BlockchainLMDB::add_block(blk, block_weight, long_term_block_weight, cumulative_difficulty,
                                       coins_generated, txs);
    }
    bool block_exists(const crypto::hash& h, std::uint64_t* height = nullptr) const override
    {
      ++main_lookups;
      return BlockchainLMDB::block_exists(h, height);
    }
    std::uint64_t get_block_already_generated_coins(const std::uint64_t& height) const override
    {
      if (height == fail_height && fail_armed.exchange(false))
        throw DB_ERROR("planted read failure");
      return BlockchainLMDB::get_block_already_generated_coins(height);
    }

    // The output of amount 0 at `locked_index` reads as locked until the
    // time `locked_until` (none while it is 0).
    std::uint64_t locked_index = 0;
    std::uint64_t locked_until = 0;
    output_data_t get_output_key(const std::uint64_t& amount, const std::uint64_t& index,
                                 bool include_commitment = true) const override
    {
      output_data_t d = BlockchainLMDB::get_output_key(amount, index, include_commitment);
      if (locked_until != 0 && amount == 0 && index == locked_index)
        d.unlock_time = locked_until;
      return d;
    }
    void get_output_key(const quex::span<const std::uint64_t>& amounts, const std::vector<std::uint64_t>& offsets,
                        std::vector<output_data_t>& outputs, bool allow_partial = false) const override
    {
      const std::size_t first = outputs.size();
      BlockchainLMDB::get_output_key(amounts, offsets, outputs, allow_partial);
      for (std::size_t i = first; i < outputs.size(); ++i)
        if (locked_until != 0 && amounts[amounts.size() == 1 ? 0 : i - first] == 0 &&
            offsets[i - first] == locked_index)
          outputs[i].unlock_time = locked_until;
    }
  };

  void rehash(built_block& b)
  {
    b.blk.miner_tx.invalidate_hashes();
    b.blk.invalidate_hashes();
    ASSERT_TRUE(get_block_hash(b.blk, b.hash));
    b.blob = block_to_blob(b.blk);
  }

  crypto::hash id_of(const block& b)
  {
    crypto::hash id{};
    EXPECT_TRUE(get_block_hash(b, id));
    return id;
  }

  pool_supplement supplied(const std::vector<transaction>& txs)
  {
    pool_supplement s;
    for (const transaction& tx : txs)
      s.txs_by_txid[get_transaction_hash(tx)] = {tx, tx_to_blob(tx)};
    return s;
  }

  // What a pool holds, one sorted line per fact, its weight last: its
  // transactions and the key images they spend, the copies it keeps aside,
  // and the chain's pool tables (records with their relay method, copies).
  std::string pool_state(const tx_memory_pool& pool, Blockchain& chain)
  {
    std::vector<std::string> lines;
    std::vector<crypto::hash> ids;
    pool.get_transaction_hashes(ids, true);
    for (const crypto::hash& id : ids)
      lines.push_back("pool " + quex::hex_of(id));
    std::vector<tx_info> infos;
    std::vector<spent_key_image_info> key_images;
    pool.get_transactions_and_spent_keys_info(infos, key_images, true);
    for (const spent_key_image_info& k : key_images)
      for (const std::string& tx : k.tx_hashes_hex)
        lines.push_back("key image " + k.key_image_hex + " spent by " + tx);
    for (const auto& copy : pool.get_branch_copies())
      lines.push_back("aside " + quex::hex_of(copy.first));
    chain.get_pool_table().walk(
        [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref*) {
          lines.push_back("stored " + quex::hex_of(id) + " relay " +
                          std::to_string(unsigned(meta.get_relay_method())));
          return true;
        },
        false, relay_category::all);
    chain.get_pool_table().walk_aside([&](const crypto::hash& id, const txpool_tx_meta_t&, const blobdata_ref*) {
      lines.push_back("stored aside " + quex::hex_of(id));
      return true;
    });
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines)
      text += line + "\n";
    return text + "weight " + std::to_string(pool.get_txpool_weight());
  }

  // The same for a pool started again on the chain's database.
  std::string restarted_pool_state(Blockchain& chain)
  {
    tx_memory_pool restarted(chain);
    EXPECT_TRUE(restarted.init(0, false));
    return pool_state(restarted, chain);
  }

  // A main chain of `blocks` blocks, the genesis block included.
  struct alt_node
  {
    counting_db* db = nullptr;
    kavrel_test::node_fixture node;
    std::vector<chain_output> spendable;

    explicit alt_node(std::size_t blocks, difficulty_type fixed_difficulty = 1,
                      kavrel_test::node_fixture::fork_list forks = kavrel_test::node_fixture::default_forks())
        : node(std::move(forks), 1700000000, fixed_difficulty, nullptr, [this] {
            auto d = std::make_unique<counting_db>();
            db = d.get();
            return d;
          }, zero_pow)
    {
      node.add_blocks(blocks - 1);
      for (const auto& o : node.coinbase_outputs())
        if (o.height >= 1 && o.height <= 18)
          spendable.push_back(o);
      std::sort(spendable.begin(), spendable.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
    }

    Blockchain& chain() { return node.chain(); }

    transaction transfer(std::size_t first)
    {
      return node.transfer({spendable.at(first), spendable.at(first + 1)}, {node.miner().destination(1000000000)},
                           40000000);
    }

    // A block on `parent` (at `height` - 1) carrying `txs`, `spacing`
    // seconds after it (119 by default, so that it differs from the
    // fixture's block on the same parent).
    built_block on(const built_block& parent, std::uint64_t height, const std::vector<transaction>& txs = {},
                   std::uint64_t spacing = 119)
    {
      std::vector<std::pair<transaction, blobdata>> with_blobs;
      std::uint64_t fee = 0;
      for (const auto& tx : txs)
      {
        with_blobs.emplace_back(tx, tx_to_blob(tx));
        fee += tx.rct_signatures.txnFee;
      }
      built_block b = kavrel_test::coinbase_block(height, parent.hash, parent.blk.timestamp + spacing,
                                                  node.version_at(height),
                                                  chain().get_current_cumulative_block_weight_median(), parent.coins,
                                                  node.miner().address(), std::move(with_blobs), fee);
      b.cumulative_difficulty = parent.cumulative_difficulty + 1;
      return b;
    }

    bool add(const built_block& b, block_verification_context& bvc, pool_supplement s = {})
    {
      return chain().add_new_block(b.blk, bvc, s);
    }

    // Blocks on main-chain block 79 from height 80 up to `end` (not
    // included); the first `handed_in` of them go in as alternative blocks.
    std::vector<built_block> branch_on_79(std::uint64_t end, std::size_t handed_in)
    {
      std::vector<built_block> branch;
      for (std::uint64_t h = 80; h < end; ++h)
        branch.push_back(on(h == 80 ? node.block(79) : branch.back(), h));
      for (std::size_t i = 0; i < handed_in; ++i)
      {
        block_verification_context bvc{};
        EXPECT_TRUE(add(branch[i], bvc));
        EXPECT_FALSE(bvc.m_added_to_main_chain);
      }
      return branch;
    }

    // Adds the fixture's next block, carrying `txs`, to the main chain and
    // appends it, as the fixture noted it, to `added`.
    void add_on_top(std::vector<built_block>& added, const std::vector<transaction>& txs = {})
    {
      built_block b = node.next_block(0, txs);
      block_verification_context bvc{};
      ASSERT_TRUE(add(b, bvc));
      ASSERT_TRUE(bvc.m_added_to_main_chain);
      added.push_back(node.note_added(std::move(b)));
    }

    // The alternative-block handler as the entry calls it.
    bool handle(const built_block& b, block_verification_context& bvc, pool_supplement s = {})
    {
      std::lock_guard<kavrel_test::recording_pool> pool_lock(node.pool());
      return chain().handle_alternative_block(b.blk, b.hash, bvc, s);
    }

    // Stores `b` as an alternative block with the given record.
    void store_alt(const built_block& b, alt_block_data_t record)
    {
      db->batch_start(0, 0);
      db->add_alt_block(b.hash, record, b.blob);
      db->batch_stop();
    }

    bool stored_alt(const crypto::hash& id) { return db->get_alt_block(id, nullptr, nullptr); }

    std::unordered_set<crypto::hash> pool_ids()
    {
      std::vector<transaction> txs;
      node.pool().get_transactions(txs, true);
      std::unordered_set<crypto::hash> ids;
      for (const auto& tx : txs)
        ids.insert(get_transaction_hash(tx));
      return ids;
    }

    std::vector<crypto::hash> main_hashes()
    {
      std::vector<crypto::hash> ids;
      for (std::uint64_t h = 0; h < db->height(); ++h)
        ids.push_back(db->get_block_hash_from_height(h));
      return ids;
    }
  };

  alt_block_data_t record_of(const built_block& b, std::uint64_t height, std::uint64_t coins)
  {
    alt_block_data_t r{};
    r.height = height;
    r.cumulative_weight = b.weight;
    r.cumulative_difficulty_low = static_cast<std::uint64_t>(b.cumulative_difficulty);
    r.cumulative_difficulty_high = static_cast<std::uint64_t>(b.cumulative_difficulty >> 64);
    r.already_generated_coins = coins;
    return r;
  }

  bool spent(alt_node& c, const transaction& tx)
  {
    return c.chain().have_tx_keyimg_as_spent(std::get<txin_to_key>(tx.vin.at(0)).k_image);
  }

  // The transactions a new template on the top takes (a failure to make
  // one fails the case).
  std::vector<crypto::hash> top_template(Blockchain& chain, const account_public_address& miner)
  {
    block t;
    difficulty_type difficulty;
    std::uint64_t height = 0, reward = 0, seed_height = 0;
    crypto::hash seed;
    EXPECT_TRUE(chain.create_block_template(t, miner, difficulty, height, reward, {}, seed_height, seed));
    return t.tx_hashes;
  }

  // ---------------------------------------------------------------------
  // Assembly of a branch and its difficulty.

  TEST(chain_alt_chain, branches_are_assembled_from_the_store_with_their_timestamp_windows)
  {
    alt_node c(80);
    Blockchain& chain = c.chain();
    std::lock_guard<Blockchain> lock(chain);
    block_verification_context bvc{};

    // A main-chain parent: no branch, up to 60 main-chain timestamps from
    // the parent down, the genesis block never among them.
    for (const std::uint64_t parent : {24u, 70u})
    {
      SCOPED_TRACE(parent);
      Blockchain::alt_chain_list branch;
      std::vector<std::uint64_t> ts;
      ASSERT_TRUE(chain.build_alt_chain(c.node.block(parent).hash, branch, ts, bvc));
      EXPECT_TRUE(branch.empty());
      std::vector<std::uint64_t> expected;
      for (std::uint64_t h = parent; h >= 1 && expected.size() < 60; --h)
        expected.push_back(c.node.block(h).blk.timestamp);
      EXPECT_EQ(ts, expected);
    }

    // A stored branch of 70 blocks on main block 4: 70 entries with their
    // records, 70 timestamps newest first and no main-chain one.
    std::vector<built_block> branch_blocks;
    const built_block* parent = &c.node.block(4);
    for (std::uint64_t h = 5; h < 75; ++h)
    {
      branch_blocks.push_back(c.on(*parent, h));
      parent = &branch_blocks.back();
    }
    for (std::size_t i = 0; i < branch_blocks.size(); ++i)
      c.store_alt(branch_blocks[i], record_of(branch_blocks[i], 5 + i, 1000 + i));
    Blockchain::alt_chain_list branch;
    std::vector<std::uint64_t> ts;
    const std::size_t lookups = c.db->alt_lookups;
    ASSERT_TRUE(chain.build_alt_chain(branch_blocks.back().hash, branch, ts, bvc));
    EXPECT_EQ(c.db->alt_lookups - lookups, 71u) << "one look-up per block and the one that ends the walk";
    ASSERT_EQ(branch.size(), 70u);
    ASSERT_EQ(ts.size(), 70u);
    for (std::size_t i = 0; i < 70; ++i)
    {
      EXPECT_EQ(id_of(branch[i]->bl), branch_blocks[i].hash);
      EXPECT_EQ(branch[i]->height, 5 + i);
      EXPECT_EQ(branch[i]->block_cumulative_weight, branch_blocks[i].weight);
      EXPECT_EQ(branch[i]->cumulative_difficulty, branch_blocks[i].cumulative_difficulty);
      EXPECT_EQ(branch[i]->already_generated_coins, 1000 + i);
      EXPECT_EQ(ts[69 - i], branch_blocks[i].blk.timestamp);
    }
    // The same tip again comes from memory, without a look-up.
    Blockchain::alt_chain_list again;
    const std::size_t before = c.db->alt_lookups;
    ASSERT_TRUE(chain.build_alt_chain(branch_blocks.back().hash, again, ts, bvc));
    EXPECT_EQ(c.db->alt_lookups, before);
    EXPECT_EQ(again, branch);
    EXPECT_EQ(ts.size(), 70u);

    // A branch standing on the top (its oldest block at the main chain's
    // height): one entry, its timestamp and then the main chain's from the
    // top down.
    {
      const built_block on_top = c.on(c.node.block(79), 80);
      c.store_alt(on_top, record_of(on_top, 80, 0));
      Blockchain::alt_chain_list got;
      ASSERT_TRUE(chain.build_alt_chain(on_top.hash, got, ts, bvc));
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(id_of(got[0]->bl), on_top.hash);
      ASSERT_EQ(ts.size(), 60u);
      EXPECT_EQ(ts[0], on_top.blk.timestamp);
      EXPECT_EQ(ts[1], c.node.block(79).blk.timestamp);
      EXPECT_EQ(ts[59], c.node.block(21).blk.timestamp);
    }

    // Branches that do not attach as they claim.
    const built_block& main5 = c.node.block(5);
    const built_block above_main_height = c.on(c.node.block(79), 80, {}, 118), misplaced = c.on(main5, 6);
    built_block unknown_parent = c.on(main5, 6);
    unknown_parent.blk.prev_id.data[0] ^= 1;
    rehash(unknown_parent);
    built_block garbled = c.on(main5, 6);
    garbled.blob = "not a block";
    garbled.hash.data[0] ^= 0x5a;
    const struct
    {
      const char* name;
      const built_block* block;
      std::uint64_t record_height;
      const char* message;
    } broken[] = {
        {"oldest block above the main chain's height", &above_main_height, 81, "main blockchain wrong height"},
        {"oldest block's parent known nowhere", &unknown_parent, 6,
         "alternate chain does not appear to connect to main chain..."},
        {"parent on the main chain at another height", &misplaced, 9,
         "alternative chain has wrong connection to main chain"},
        {"a stored blob that does not parse", &garbled, 6, "Failed to parse alt block"},
    };
    for (const auto& k : broken)
    {
      SCOPED_TRACE(k.name);
      c.store_alt(*k.block, record_of(*k.block, k.record_height, 0));
      Blockchain::alt_chain_list got;
      kavrel_test::log_capture log("blockchain:ERROR");
      EXPECT_FALSE(chain.build_alt_chain(k.block->hash, got, ts, bvc));
      EXPECT_EQ(log.count(k.message), 1u) << log.all_text();
    }
  }

  TEST(chain_alt_chain, the_next_difficulty_comes_from_at_most_735_blocks_ending_with_the_parent)
  {
    // Version 1 up to height 19 (target 60 s), 16 from 20 (120 s); block 1
    // far after the genesis block and uneven work, so that a window that
    // took the genesis block in would give another answer.
    alt_node c(1, 0, {{1, 0}, {16, 20}});
    std::vector<std::uint64_t> main_ts{c.node.block(0).blk.timestamp};
    std::vector<difficulty_type> main_cd{c.node.block(0).cumulative_difficulty};
    for (std::uint64_t h = 1; h < 60; ++h)
    {
      built_block b = c.node.next_block(1700000000 + 20000 + 100 * h + (h * h) % 37);
      b.cumulative_difficulty = main_cd.back() + 1000 + (h * 7919) % 4000;
      main_ts.push_back(b.blk.timestamp);
      main_cd.push_back(b.cumulative_difficulty);
      c.node.add_block(std::move(b));
    }
    const auto window = [&](std::uint64_t from, std::uint64_t to, std::vector<std::uint64_t>& ts,
                            std::vector<difficulty_type>& cd) {
      ts.assign(main_ts.begin() + from, main_ts.begin() + to);
      cd.assign(main_cd.begin() + from, main_cd.begin() + to);
    };
    Blockchain& chain = c.chain();
    std::lock_guard<Blockchain> lock(chain);
    Blockchain::block_extended_info bei;

    {
      SCOPED_TRACE("height 10 on main block 9: nine entries, target 60");
      bei.height = 10;
      std::vector<std::uint64_t> ts, with_genesis_ts;
      std::vector<difficulty_type> cd, with_genesis_cd;
      window(1, 10, ts, cd);
      window(0, 10, with_genesis_ts, with_genesis_cd);
      const difficulty_type expected = chain_test::python_next_difficulty(ts, cd, 60);
      ASSERT_NE(expected, chain_test::python_next_difficulty(with_genesis_ts, with_genesis_cd, 60));
      ASSERT_NE(expected, chain_test::python_next_difficulty(ts, cd, 120));
      EXPECT_EQ(chain.get_next_difficulty_for_alternative_chain({}, bei), expected);
    }
    {
      SCOPED_TRACE("height 30 on main block 29: target 120 by the scheduled version");
      bei.height = 30;
      std::vector<std::uint64_t> ts;
      std::vector<difficulty_type> cd;
      window(1, 30, ts, cd);
      EXPECT_EQ(chain.get_next_difficulty_for_alternative_chain({}, bei), chain_test::python_next_difficulty(ts, cd, 120));
    }

    // Branches held in memory only: the difficulty reads no store.
    const auto branch_of = [](std::size_t n, std::uint64_t first_height) {
      Blockchain::alt_chain_list branch;
      difficulty_type cd = 5000000;
      for (std::size_t i = 0; i < n; ++i)
      {
        auto e = std::make_shared<Blockchain::block_extended_info>();
        e->height = first_height + i;
        e->bl.timestamp = 1800000000 + 90 * i + (i * i) % 53;
        cd += 700 + (i * 31) % 900;
        e->cumulative_difficulty = cd;
        branch.push_back(e);
      }
      return branch;
    };
    const auto entries = [](const Blockchain::alt_chain_list& b, std::size_t from, std::vector<std::uint64_t>& ts,
                            std::vector<difficulty_type>& cd) {
      for (std::size_t i = from; i < b.size(); ++i)
      {
        ts.push_back(b[i]->bl.timestamp);
        cd.push_back(b[i]->cumulative_difficulty);
      }
    };
    const struct
    {
      const char* name;
      std::size_t entries;
      std::uint64_t first_height;
      std::size_t first_used;  // the first branch entry in the window
      bool main_block_49;       // main block 49 leads the window
    } windows[] = {
        {"736 entries: the newest 735, no main-chain block", 736, 40, 1, false},
        {"734 entries from height 50: main block 49 first", 734, 50, 0, true},
        {"734 entries from height 1: the branch alone", 734, 1, 0, false},
    };
    for (const auto& k : windows)
    {
      SCOPED_TRACE(k.name);
      const auto branch = branch_of(k.entries, k.first_height);
      bei.height = k.first_height + k.entries;
      std::vector<std::uint64_t> ts;
      std::vector<difficulty_type> cd;
      if (k.main_block_49)
      {
        ts.push_back(main_ts[49]);
        cd.push_back(main_cd[49]);
      }
      entries(branch, k.first_used, ts, cd);
      EXPECT_EQ(chain.get_next_difficulty_for_alternative_chain(branch, bei),
                chain_test::python_next_difficulty(ts, cd, 120));
    }
  }

  TEST(chain_alt_chain, a_fixed_difficulty_is_answered_for_every_branch)
  {
    alt_node c(3, 7);
    Blockchain::block_extended_info bei;
    bei.height = 3;
    EXPECT_EQ(c.chain().get_next_difficulty_for_alternative_chain({}, bei), 7);
  }

  // ---------------------------------------------------------------------
  // Alternative blocks judged one by one.

  TEST(chain_alt_block, alternative_blocks_are_refused_stored_or_reported_as_orphans)
  {
    alt_node c(150);
    Blockchain& chain = c.chain();
    {
      checkpoints points;
      ASSERT_TRUE(points.add_checkpoint(100, quex::hex_of(c.node.block(100).hash)));
      chain.set_checkpoints(std::move(points));
    }
    std::vector<std::size_t> events;
    chain.set_txpool_notify([&](std::vector<txpool_event> e) { events.push_back(e.size()); });

    built_block no_generation = c.on(c.node.block(120), 121);
    no_generation.blk.miner_tx.vin[0] = txin_to_key{};
    rehash(no_generation);
    built_block orphan = c.on(c.node.block(120), 121);
    orphan.blk.prev_id.data[5] ^= 1;
    rehash(orphan);
    const transaction unknown = c.transfer(0), pooled = c.transfer(2);
    c.node.pool().put(pooled);

    const std::string zero_parents = ", parent in alt 0, parent in main 0";
    const struct
    {
      const char* name;
      built_block block;
      std::vector<transaction> offered;
      bool result, failed, orphaned, stored;
      const char* message;
      bool no_lookup = false;
    } rows[] = {
        {"no generation input: refused before any look-up", no_generation, {}, false, true, false, false,
         " (as alternative), but miner tx says height is 0.", true},
        {"stated height at the checkpoint", c.on(c.node.block(99), 100), {}, false, true, false, false,
         " can't be accepted for alternative chain, block height: 100"},
        {"stated height above the checkpoint", c.on(c.node.block(100), 101), {}, true, false, false, true,
         "----- BLOCK ADDED AS ALTERNATIVE ON HEIGHT 101"},
        {"parent known nowhere", orphan, {}, true, false, true, false, zero_parents.c_str()},
        {"a listed transaction known nowhere", c.on(c.node.block(140), 141, {unknown}), {}, true, false, false, true,
         "----- BLOCK ADDED AS ALTERNATIVE ON HEIGHT 141"},
        {"a supplied transaction the pool holds already", c.on(c.node.block(141), 142, {pooled}), {pooled}, true,
         false, false, true, "----- BLOCK ADDED AS ALTERNATIVE ON HEIGHT 142"},
    };
    for (const auto& r : rows)
    {
      SCOPED_TRACE(r.name);
      const std::size_t alt_lookups = c.db->alt_lookups, main_lookups = c.db->main_lookups;
      const std::size_t added = c.node.pool().m_added_with.size();
      block_verification_context bvc{};
      kavrel_test::log_capture log("global:INFO,verify:ERROR,blockchain:ERROR");
      EXPECT_EQ(c.handle(r.block, bvc, supplied(r.offered)), r.result) << log.all_text();
      const bool looked_up = c.db->alt_lookups != alt_lookups || c.db->main_lookups != main_lookups;
      EXPECT_EQ(bvc.m_verification_failed, r.failed);
      EXPECT_EQ(bvc.m_marked_as_orphaned, r.orphaned);
      EXPECT_FALSE(bvc.m_added_to_main_chain || bvc.m_bad_pow || bvc.m_already_exists);
      EXPECT_EQ(log.count(r.message), 1u) << log.all_text();
      EXPECT_EQ(c.stored_alt(r.block.hash), r.stored);
      if (r.no_lookup)
        EXPECT_FALSE(looked_up);
      EXPECT_EQ(c.node.pool().m_added_with.size(), added) << "the pool held it: not added again";
    }
    EXPECT_TRUE(events.empty()) << "no pool event";
    alt_block_data_t record{};
    ASSERT_TRUE(c.db->get_alt_block(rows[4].block.hash, &record, nullptr));
    EXPECT_EQ(record.cumulative_weight, 0u) << "a weight that cannot be known is 0";
    ASSERT_TRUE(c.db->get_alt_block(rows[5].block.hash, &record, nullptr));
    EXPECT_EQ(record.cumulative_weight, rows[5].block.weight) << "the pool's weight of its transaction counts";
    EXPECT_EQ(record.height, 142u);
    EXPECT_EQ(record.cumulative_difficulty_low, 143u);

    // Offered again: every check passes, the store refuses.
    block_verification_context bvc{};
    kavrel_test::log_capture log("blockchain:ERROR");
    EXPECT_FALSE(c.handle(rows[2].block, bvc));
    EXPECT_FALSE(bvc.m_verification_failed || bvc.m_added_to_main_chain || bvc.m_marked_as_orphaned);
    EXPECT_EQ(log.count("insertion of new alternative block returned as it already exists"), 1u) << log.all_text();
  }

  TEST(chain_alt_block, the_coin_total_of_a_branch_stops_at_the_largest_amount)
  {
    alt_node c(20);
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    const built_block parent = c.on(c.node.block(10), 11);
    c.store_alt(parent, record_of(parent, 11, top - 10));
    built_block child = c.on(parent, 12);
    child.blk.miner_tx.vout.resize(1);
    child.blk.miner_tx.vout[0].amount = 20;
    rehash(child);
    block_verification_context bvc{};
    kavrel_test::log_capture log("verify:ERROR,blockchain:ERROR");
    ASSERT_TRUE(c.handle(child, bvc)) << log.all_text();
    alt_block_data_t record{};
    ASSERT_TRUE(c.db->get_alt_block(child.hash, &record, nullptr));
    EXPECT_EQ(record.already_generated_coins, top);
  }

  TEST(chain_alt_block, the_seed_of_a_branch_reaching_below_the_seed_height_lies_on_the_branch)
  {
    alt_node c(3);
    const std::uint64_t height = 3000, seed = rx_seedheight(height);
    ASSERT_EQ(seed, 2048u);
    const auto branch_from = [](std::uint64_t first, std::uint64_t last) {
      Blockchain::alt_chain_list branch;
      for (std::uint64_t h = first; h <= last; ++h)
      {
        auto e = std::make_shared<Blockchain::block_extended_info>();
        e->height = h;
        e->bl.prev_id.data[0] = static_cast<char>(h & 0xff);
        e->bl.prev_id.data[1] = static_cast<char>(h >> 8);
        branch.push_back(e);
      }
      return branch;
    };
    const auto below = branch_from(2040, 2999);
    EXPECT_EQ(access::alt_seed_hash(c.chain(), below, height), below[2049 - 2040]->bl.prev_id);
    const auto at_seed = branch_from(2048, 2999);
    EXPECT_EQ(access::alt_seed_hash(c.chain(), at_seed, height), at_seed[1]->bl.prev_id);
    // Above the seed height, the main chain's block (none on this short
    // chain: the null hash, as the main chain answers).
    const auto above = branch_from(2049, 2999);
    EXPECT_EQ(access::alt_seed_hash(c.chain(), above, height), c.chain().get_block_id_by_height(seed));
    EXPECT_EQ(access::alt_seed_hash(c.chain(), {}, height), c.chain().get_block_id_by_height(seed));
  }

  // ---------------------------------------------------------------------
  // Switching.

  // A branch grows beside the main chain, takes over at one block more of
  // work, and a third branch that fails in its third block changes nothing.
  TEST(chain_switch, a_branch_takes_over_at_more_work_and_a_failing_branch_changes_nothing)
  {
    alt_node c(80);
    Blockchain& chain = c.chain();
    const transaction t_old = c.transfer(0), t_both = c.transfer(2);
    c.node.pool().put(t_old);
    c.node.pool().put(t_both);
    std::vector<built_block> old;
    for (std::uint64_t h = 80; h < 85; ++h)
      ASSERT_NO_FATAL_FAILURE(c.add_on_top(old, h == 81 ? std::vector<transaction>{t_old}
                                                : h == 82 ? std::vector<transaction>{t_both} : std::vector<transaction>{}));
    ASSERT_TRUE(c.pool_ids().empty());
    std::vector<std::uint64_t> heard;
    chain.add_block_notify([&](std::uint64_t h, quex::span<const block>) { heard.push_back(h); });

    std::vector<built_block> branch;
    for (std::uint64_t h = 80; h < 86; ++h)
    {
      SCOPED_TRACE(h);
      const built_block& parent = h == 80 ? c.node.block(79) : branch.back();
      branch.push_back(c.on(parent, h, h == 81 ? std::vector<transaction>{t_both} : std::vector<transaction>{}));
      block_verification_context bvc{};
      kavrel_test::log_capture log("global:INFO,verify:ERROR,blockchain:ERROR");
      ASSERT_TRUE(c.add(branch.back(), bvc, supplied(h == 81 ? std::vector<transaction>{t_both}
                                                             : std::vector<transaction>{})))
          << log.all_text();
      EXPECT_FALSE(bvc.m_verification_failed);
      if (h < 85)
      {
        // Up to equal work (height 84) the main chain stays.
        EXPECT_FALSE(bvc.m_added_to_main_chain);
        EXPECT_EQ(log.count("global", "----- BLOCK ADDED AS ALTERNATIVE ON HEIGHT " + std::to_string(h)), 1u)
            << log.all_text();
        EXPECT_TRUE(c.stored_alt(branch.back().hash));
        EXPECT_EQ(c.db->top_block_hash(), old.back().hash);
        continue;
      }
      EXPECT_TRUE(bvc.m_added_to_main_chain);
      EXPECT_EQ(log.count("global", "###### REORGANIZE on height: 80 of 84 with cum_difficulty 85"), 1u)
          << log.all_text();
      EXPECT_EQ(log.count("global", "REORGANIZE SUCCESS! on height: 80, new blockchain size: 86"), 1u);
    }
    ASSERT_EQ(c.db->height(), 86u);
    for (std::size_t i = 0; i < branch.size(); ++i)
    {
      EXPECT_EQ(c.db->get_block_hash_from_height(80 + i), branch[i].hash);
      EXPECT_FALSE(c.stored_alt(branch[i].hash)) << "main-chain blocks leave the store";
    }
    for (const built_block& b : old)
    {
      EXPECT_FALSE(c.db->block_exists(b.hash));
      EXPECT_TRUE(c.stored_alt(b.hash)) << "the old branch is an alternative chain now";
    }
    EXPECT_EQ(c.pool_ids(), std::unordered_set<crypto::hash>{get_transaction_hash(t_old)});
    EXPECT_FALSE(chain.have_tx(get_transaction_hash(t_old)));
    EXPECT_FALSE(spent(c, t_old)) << "its key images are free again";
    EXPECT_TRUE(chain.have_tx(get_transaction_hash(t_both)));
    EXPECT_TRUE(spent(c, t_both));
    // Each switched-in block heard when added, then once more after.
    std::vector<std::uint64_t> expected;
    for (int round = 0; round < 2; ++round)
      for (std::uint64_t h = 80; h < 86; ++h)
        expected.push_back(h);
    EXPECT_EQ(heard, expected);

    // A third branch on block 83 whose third block claims one unit too
    // much: stored (the branch handling does not judge the reward), it
    // starts a switch that fails; the old chain is back, its first two
    // blocks stay stored.
    const auto hashes = c.main_hashes();
    const auto pool = c.pool_ids();
    std::vector<built_block> third;
    for (std::uint64_t h = 84; h < 87; ++h)
    {
      third.push_back(c.on(h == 84 ? branch[3] : third.back(), h));
      if (h == 86)
      {
        third.back().blk.miner_tx.vout[0].amount += 1;
        rehash(third.back());
      }
      block_verification_context bvc{};
      kavrel_test::log_capture log("blockchain:INFO,verify:ERROR");
      EXPECT_EQ(c.add(third.back(), bvc), h < 86) << log.all_text();
      EXPECT_EQ(bvc.m_verification_failed, h == 86);
      EXPECT_FALSE(bvc.m_added_to_main_chain);
      if (h == 86)
      {
        EXPECT_EQ(log.count("Failed to switch to alternative blockchain"), 1u) << log.all_text();
        EXPECT_EQ(log.count("Rollback to height 84 was successful."), 1u);
      }
    }
    EXPECT_EQ(c.main_hashes(), hashes);
    EXPECT_EQ(c.pool_ids(), pool);
    EXPECT_TRUE(c.stored_alt(third[0].hash));
    EXPECT_TRUE(c.stored_alt(third[1].hash));
    EXPECT_FALSE(c.stored_alt(third[2].hash));
    EXPECT_FALSE(c.db->block_exists(third[0].hash));
  }

  TEST(chain_switch, a_checkpointed_block_switches_a_lighter_branch_and_the_old_blocks_are_dropped)
  {
    alt_node c(39);
    built_block heavy = c.node.next_block();
    heavy.cumulative_difficulty += 1000;
    const built_block old_top = c.node.add_block(std::move(heavy));
    std::vector<built_block> branch;
    for (std::uint64_t h = 39; h < 42; ++h)
      branch.push_back(c.on(h == 39 ? c.node.block(38) : branch.back(), h));
    {
      checkpoints points;
      ASSERT_TRUE(points.add_checkpoint(41, quex::hex_of(branch.back().hash)));
      c.chain().set_checkpoints(std::move(points));
    }
    for (const built_block& b : branch)
    {
      block_verification_context bvc{};
      kavrel_test::log_capture log("global:INFO,verify:ERROR,blockchain:ERROR");
      ASSERT_TRUE(c.add(b, bvc)) << log.all_text();
      EXPECT_EQ(bvc.m_added_to_main_chain, &b == &branch.back());
      if (&b == &branch.back())
        EXPECT_EQ(log.count("global", "###### REORGANIZE on height: 39 of 39, checkpoint is found in alternative "
                                      "chain on height 41"),
                  1u)
            << log.all_text();
    }
    EXPECT_EQ(c.db->height(), 42u);
    EXPECT_EQ(c.db->top_block_hash(), branch.back().hash);
    EXPECT_FALSE(c.stored_alt(old_top.hash)) << "dropped, not kept";
    EXPECT_FALSE(c.db->block_exists(old_top.hash));
  }

  // The reorganisation command gets the split height, the new height, the
  // blocks added and the blocks taken off, as decimal arguments.
  TEST(chain_switch, a_two_block_switch_tells_each_block_listener_four_times_and_runs_the_command)
  {
    alt_node c(20);
    kavrel_test::temp_dir dir;
    const std::string probe = ARGV_PROBE, out = dir.file("reorg");
    c.chain().set_reorg_notify(std::make_shared<tools::Notify>((probe + " " + out + " %s %h %n %d").c_str()));
    std::vector<std::uint64_t> first, second;
    c.chain().add_block_notify([&](std::uint64_t h, quex::span<const block> b) {
      EXPECT_EQ(b.size(), 1u);
      first.push_back(h);
    });
    c.chain().add_block_notify([&](std::uint64_t h, quex::span<const block>) { second.push_back(h); });
    // Block 19 of the branch ties with the top; block 20 overtakes it.
    const built_block a = c.on(c.node.block(18), 19);
    const built_block b = c.on(a, 20);
    block_verification_context bvc{};
    ASSERT_TRUE(c.add(a, bvc));
    ASSERT_FALSE(bvc.m_added_to_main_chain);
    ASSERT_TRUE(c.add(b, bvc));
    ASSERT_TRUE(bvc.m_added_to_main_chain);
    EXPECT_EQ(first, (std::vector<std::uint64_t>{19, 20, 19, 20}));
    EXPECT_EQ(second, first);
    const auto report = kavrel_test::read_probe_report(out);
    ASSERT_TRUE(report.present);
    EXPECT_EQ(report.args, (std::vector<std::string>{probe, out, "19", "21", "2", "1"}));
  }

  // A stored branch whose parent became the top (here after a pop) joins
  // the chain without taking a block off: the reorganisation command is not
  // run for it. A real switch after it is, and is the one line the command
  // wrote.
  TEST(chain_switch, a_stored_branch_joining_on_the_top_runs_no_reorganisation_command)
  {
    alt_node c(20);
    kavrel_test::temp_dir dir;
    const std::string script = dir.file("reorg.sh"), out = dir.file("reorg");
    {
      std::ofstream f(script);
      f << "#!/bin/sh\necho \"$*\" >> \"" << out << "\"\n";
    }
    ::chmod(script.c_str(), 0700);
    c.chain().set_reorg_notify(std::make_shared<tools::Notify>((script + " %s %h %n %d").c_str()));
    const built_block a = c.on(c.node.block(17), 18);
    const built_block b = c.on(a, 19);
    block_verification_context bvc{};
    ASSERT_TRUE(c.add(a, bvc));
    ASSERT_TRUE(c.add(b, bvc));
    ASSERT_FALSE(bvc.m_added_to_main_chain) << "a tie stays stored";
    c.chain().pop_blocks(2);
    ASSERT_EQ(c.chain().get_tail_id(), c.node.block(17).hash);
    bvc = {};
    c.add(a, bvc);
    EXPECT_FALSE(bvc.m_verification_failed || bvc.m_local_failure);
    ASSERT_EQ(c.chain().get_tail_id(), b.hash);

    const built_block d19 = c.on(a, 19, {}, 118);
    const built_block d20 = c.on(d19, 20);
    for (const built_block* x : {&d19, &d20})
    {
      bvc = {};
      ASSERT_TRUE(c.add(*x, bvc));
    }
    ASSERT_EQ(c.chain().get_tail_id(), d20.hash);
    const auto lines = [&] {
      std::ifstream in(out);
      std::vector<std::string> all;
      for (std::string line; std::getline(in, line);)
        all.push_back(line);
      return all;
    };
    EXPECT_TRUE(kavrel_test::poll_until([&] {
      const auto all = lines();
      return std::find(all.begin(), all.end(), "19 21 2 1") != all.end();
    }));
    EXPECT_EQ(lines(), std::vector<std::string>{"19 21 2 1"});
  }

  // A database error in the middle of a switch: the switch's writes are
  // undone, so the old chain is there whole, with the caches, the fork
  // state and the pool as they were; the switch answers false, the block
  // that started it a local failure. The second branch block's addition
  // reads a coin total that fails, through a heavier block (the old blocks
  // to be kept) and with the drop flag; or the second pop fails. The next
  // block tries the switch again first, which then takes over.
  TEST(chain_switch, a_database_error_during_a_switch_puts_the_old_chain_back)
  {
    const struct
    {
      const char* name;
      bool drop, in_pops;
    } cases[] = {
        {"adding the branch, heavier branch", false, false},
        {"adding the branch, drop flag", true, false},
        {"popping the old blocks", false, true},
    };
    for (const auto& k : cases)
    {
      SCOPED_TRACE(k.name);
      const bool drop = k.drop;
      alt_node c(80, 0);
      Blockchain& chain = c.chain();
      const transaction t_old = c.transfer(0), t_waiting = c.transfer(2);
      c.node.pool().put(t_old);
      std::vector<built_block> old;
      for (std::uint64_t h = 80; h < 83; ++h)
        ASSERT_NO_FATAL_FAILURE(
            c.add_on_top(old, h == 81 ? std::vector<transaction>{t_old} : std::vector<transaction>{}));
      c.node.pool().put(t_waiting);
      // Spaced as the main chain, so that the branch's difficulty is the
      // main chain's: three blocks tie with it, a fourth overtakes it.
      std::vector<built_block> branch;
      for (std::uint64_t h = 80; h < (drop ? 83u : 84u); ++h)
        branch.push_back(c.on(h == 80 ? c.node.block(79) : branch.back(), h, {}, 120));
      for (std::size_t i = 0; i < 3; ++i)
      {
        block_verification_context bvc{};
        ASSERT_TRUE(c.add(branch[i], bvc));
      }

      const auto hashes = c.main_hashes();
      const difficulty_type next = chain.get_difficulty_for_next_block();
      const auto window = access::window_timestamps(chain);
      const std::uint8_t version = chain.get_hard_fork()->get_current_version();
      std::uint32_t window_size, votes, threshold;
      std::uint64_t earliest;
      std::uint8_t voting;
      ASSERT_TRUE(chain.get_hard_fork_voting_info(16, window_size, votes, threshold, earliest, voting));
      const auto pool = c.pool_ids();
      ASSERT_EQ(pool, std::unordered_set<crypto::hash>{get_transaction_hash(t_waiting)});

      if (k.in_pops)
      {
        c.db->fail_pop_at = 2;
      }
      else
      {
        c.db->fail_height = 80;
        c.db->fail_armed = true;
      }
      kavrel_test::log_capture log("blockchain:INFO,verify:ERROR");
      block_verification_context bvc{};
      bool result;
      if (drop)
      {
        std::lock_guard<kavrel_test::recording_pool> pool_lock(c.node.pool());
        std::lock_guard<Blockchain> chain_lock(chain);
        Blockchain::alt_chain_list alt;
        std::vector<std::uint64_t> ts;
        ASSERT_TRUE(chain.build_alt_chain(branch.back().hash, alt, ts, bvc));
        ASSERT_EQ(alt.size(), 3u);
        result = chain.switch_to_alternative_blockchain(alt, true);
      }
      else
      {
        result = c.add(branch.back(), bvc);
        EXPECT_FALSE(bvc.m_verification_failed);
        EXPECT_TRUE(bvc.m_local_failure);
        EXPECT_FALSE(bvc.m_added_to_main_chain);
      }
      EXPECT_FALSE(result);
      EXPECT_FALSE(c.db->fail_armed || c.db->fail_pop_at) << "the planted failure was hit";
      EXPECT_EQ(log.count(k.in_pops ? "Error popping block from blockchain: planted pop failure" : "restoring the main chain: planted read failure"), 1u)
          << log.all_text();
      EXPECT_EQ(log.count("The main chain is back at height 83, top "), 1u) << log.all_text();

      EXPECT_EQ(c.main_hashes(), hashes);
      for (const built_block& b : old)
        EXPECT_TRUE(c.db->block_exists(b.hash)) << "a popped block is stored again";
      EXPECT_TRUE(chain.have_tx(get_transaction_hash(t_old)));
      EXPECT_TRUE(spent(c, t_old));
      EXPECT_EQ(c.pool_ids(), pool);
      EXPECT_EQ(chain.get_difficulty_for_next_block(), next);
      EXPECT_EQ(access::window_timestamps(chain), window);
      EXPECT_EQ(chain.get_hard_fork()->get_current_version(), version);
      std::uint32_t window_after, votes_after, threshold_after;
      std::uint64_t earliest_after;
      std::uint8_t voting_after;
      ASSERT_TRUE(chain.get_hard_fork_voting_info(16, window_after, votes_after, threshold_after, earliest_after,
                                                  voting_after));
      EXPECT_EQ(votes_after, votes);
      EXPECT_EQ(voting_after, voting);
      for (const built_block& b : branch)
        EXPECT_TRUE(c.stored_alt(b.hash)) << "the branch stays an alternative chain";

      // The chain goes on: the switch is tried again as the next block
      // comes, and made; the block on the old top is kept aside.
      built_block next_block = c.node.next_block();
      block_verification_context next_bvc{};
      EXPECT_TRUE(c.add(next_block, next_bvc));
      EXPECT_EQ(c.db->top_block_hash(), branch.back().hash);
      EXPECT_FALSE(next_bvc.m_added_to_main_chain);
    }
  }

  // The database refuses to begin the switch's batch: the switch answers
  // that it was not made (nothing escapes it), the main chain and the
  // stored branch are as they were, and the same switch goes through once
  // batches begin again.
  TEST(chain_switch, a_switch_whose_batch_cannot_begin_is_not_made)
  {
    alt_node c(80);
    Blockchain& chain = c.chain();
    for (std::uint64_t h = 80; h < 82; ++h)
    {
      built_block b = c.node.next_block();
      block_verification_context bvc{};
      ASSERT_TRUE(c.add(b, bvc));
      c.node.note_added(std::move(b));
    }
    // As much work as the main chain: stored, not switched to.
    std::vector<built_block> branch;
    for (std::uint64_t h = 80; h < 82; ++h)
    {
      branch.push_back(c.on(h == 80 ? c.node.block(79) : branch.back(), h));
      block_verification_context bvc{};
      ASSERT_TRUE(c.add(branch.back(), bvc));
      ASSERT_FALSE(bvc.m_added_to_main_chain);
    }
    const auto hashes = c.main_hashes();

    std::lock_guard<kavrel_test::recording_pool> pool_lock(c.node.pool());
    std::lock_guard<Blockchain> chain_lock(chain);
    Blockchain::alt_chain_list alt;
    std::vector<std::uint64_t> ts;
    block_verification_context bvc{};
    ASSERT_TRUE(chain.build_alt_chain(branch.back().hash, alt, ts, bvc));
    c.db->fail_batch_start = true;
    {
      kavrel_test::log_capture log("blockchain:ERROR");
      EXPECT_FALSE(chain.switch_to_alternative_blockchain(alt, false));
      EXPECT_FALSE(c.db->fail_batch_start) << "the planted failure was hit";
      EXPECT_EQ(log.count("No batch could be begun for the switch, no switch is made: planted batch failure"), 1u)
          << log.all_text();
    }
    EXPECT_EQ(c.main_hashes(), hashes);
    for (const built_block& b : branch)
      EXPECT_TRUE(c.stored_alt(b.hash));

    EXPECT_TRUE(chain.switch_to_alternative_blockchain(alt, false));
    EXPECT_EQ(c.db->top_block_hash(), branch.back().hash);
  }

  // A switch inside a batch of incoming blocks whose first pop fails at its
  // third delete (the block's records half gone, its transactions and
  // outputs still there): the database is what it was before the switch,
  // the branch block stored earlier in the batch stays stored, the cleanup
  // commits nothing half-done, and the chain's memory follows. The old top
  // can be popped, and the branch, tried again, takes over.
  TEST(chain_switch, a_pop_failing_half_way_inside_a_batch_leaves_the_chain_as_before_the_switch)
  {
    faults_cleared_at_end clear;
    alt_node c(80);
    Blockchain& chain = c.chain();
    const transaction t_old = c.transfer(0);
    c.node.pool().put(t_old);
    std::vector<built_block> old;
    for (std::uint64_t h = 80; h < 83; ++h)
      ASSERT_NO_FATAL_FAILURE(
          c.add_on_top(old, h == 82 ? std::vector<transaction>{t_old} : std::vector<transaction>{}));
    // Three blocks tie with the main chain, the fourth overtakes it.
    const std::vector<built_block> branch = c.branch_on_79(85, 2);

    const auto hashes = c.main_hashes();
    const auto pool = c.pool_ids();
    const std::uint64_t outputs = c.db->get_num_outputs(0);
    const difficulty_type next = chain.get_difficulty_for_next_block();
    const auto expect_pre_switch = [&] {
      EXPECT_TRUE(c.main_hashes() == hashes);
      EXPECT_TRUE(c.db->top_block_hash() == old.back().hash);
      for (const built_block& b : old)
      {
        EXPECT_TRUE(c.db->block_exists(b.hash));
        EXPECT_TRUE(chain.have_tx(get_transaction_hash(b.blk.miner_tx)));
      }
      EXPECT_TRUE(chain.have_tx(get_transaction_hash(t_old)));
      EXPECT_TRUE(spent(c, t_old));
      EXPECT_EQ(c.db->get_num_outputs(0), outputs);
      EXPECT_EQ(c.pool_ids(), pool);
      EXPECT_EQ(chain.get_difficulty_for_next_block(), next);
    };

    chain.prepare_handle_incoming_block_no_preprocess(1000);
    {
      block_verification_context bvc{};
      ASSERT_TRUE(c.add(branch[2], bvc));
      ASSERT_FALSE(bvc.m_added_to_main_chain);
    }
    lmdb_calls::fail_call(lmdb_calls::call::cursor_del, EIO, 2);
    {
      block_verification_context bvc{};
      kavrel_test::log_capture log("blockchain:INFO");
      EXPECT_FALSE(c.add(branch[3], bvc));
      EXPECT_FALSE(bvc.m_added_to_main_chain);
      EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::cursor_del), 0u) << "the planted failure was hit";
      EXPECT_EQ(log.count("Switching to the alternative chain failed, restoring the main chain: "), 1u)
          << log.all_text();
    }
    expect_pre_switch();
    EXPECT_TRUE(chain.cleanup_handle_incoming_blocks(false));
    expect_pre_switch();
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_TRUE(c.stored_alt(branch[i].hash)) << i;

    // The old top leaves whole. Offered again, it comes after the switch
    // the failure cut short: the heavier branch takes over first, popping
    // the rest of the old chain, and the old top is kept aside with it.
    chain.pop_blocks(1);
    ASSERT_EQ(c.db->height(), 82u);
    EXPECT_FALSE(chain.have_tx(get_transaction_hash(old.back().blk.miner_tx)));
    kavrel_test::log_capture log("global:INFO");
    {
      block_verification_context bvc{};
      EXPECT_TRUE(c.add(old.back(), bvc));
      EXPECT_FALSE(bvc.m_added_to_main_chain);
    }
    EXPECT_EQ(log.count("REORGANIZE SUCCESS! on height: 80, new blockchain size: 84"), 1u) << log.all_text();
    EXPECT_EQ(c.db->top_block_hash(), branch[3].hash);
    // The branch grows.
    block_verification_context bvc{};
    EXPECT_TRUE(c.add(branch[4], bvc));
    EXPECT_TRUE(bvc.m_added_to_main_chain);
    EXPECT_EQ(c.db->top_block_hash(), branch[4].hash);
    for (const built_block& b : old)
      EXPECT_TRUE(c.stored_alt(b.hash));
    EXPECT_FALSE(chain.have_tx(get_transaction_hash(t_old)));
    EXPECT_FALSE(spent(c, t_old));
  }

  // A switch inside a batch of incoming blocks first commits the blocks the
  // batch holds so far. When that commit fails (an I/O error) they are gone
  // with it: block 81, which the batch reported added, and the branch blocks
  // it stored. The cleanup reports the batch lost, and the chain's memory is
  // the database's again (the fork version block 81 raised, the pool's top
  // and table, the weight limit). The block that started the switch is not
  // recorded as invalid for a disk's failure: the same blocks offered again
  // go in, the switch with them. When the switch's own commit fails instead,
  // only the switch is lost: the batch's blocks stay, the cleanup answers
  // true, and the branch takes over with its next block.
  TEST(chain_switch, a_failed_commit_of_the_batch_before_a_switch_reports_the_batch_lost)
  {
    const struct
    {
      const char* name;
      unsigned commits_before;  // the commits that succeed before the failing one
      bool batch_lost;
      const char* message;
    } cases[] = {
        {"the commit of the blocks before the switch", 0, true,
         "The incoming blocks before the switch could not be committed, no switch is made: "},
        {"the switch's own commit", 1, false, "Switching to the alternative chain failed, restoring the main chain: "},
    };
    for (const auto& k : cases)
    {
      SCOPED_TRACE(k.name);
      faults_cleared_at_end clear;
      alt_node c(81, 1, {{1, 0}, {16, 1}, {17, 82}});
      Blockchain& chain = c.chain();
      const built_block branch80 = c.on(c.node.block(79), 80);
      {
        block_verification_context bvc{};
        ASSERT_TRUE(c.add(branch80, bvc));
        ASSERT_FALSE(bvc.m_added_to_main_chain);
      }
      const built_block main81 = c.node.next_block();
      const built_block branch81 = c.on(branch80, 81);
      const built_block branch82 = c.on(branch81, 82);
      const built_block branch83 = c.on(branch82, 83);
      const crypto::hash top = c.db->top_block_hash();
      const std::uint64_t limit = chain.get_current_cumulative_block_weight_limit();
      const std::size_t rebuilds = c.node.pool().rebuilds();
      ASSERT_EQ(chain.get_hard_fork()->get_current_version(), 16);

      // One batch: block 81 joins, branch block 81 ties with it, branch
      // block 82 overtakes.
      chain.prepare_handle_incoming_block_no_preprocess(1000);
      {
        block_verification_context main_bvc{}, tie_bvc{}, switch_bvc{};
        ASSERT_TRUE(c.add(main81, main_bvc));
        ASSERT_TRUE(main_bvc.m_added_to_main_chain);
        ASSERT_EQ(chain.get_hard_fork()->get_current_version(), 17);
        ASSERT_TRUE(c.add(branch81, tie_bvc));
        ASSERT_FALSE(tie_bvc.m_added_to_main_chain);
        lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO, k.commits_before);
        kavrel_test::log_capture log("blockchain:ERROR");
        EXPECT_FALSE(c.add(branch82, switch_bvc));
        EXPECT_FALSE(switch_bvc.m_added_to_main_chain);
        EXPECT_TRUE(switch_bvc.m_local_failure) << "a failure of the disk, not of the block";
        EXPECT_FALSE(switch_bvc.m_verification_failed);
        EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::txn_commit), 0u) << "the planted failure was hit";
        EXPECT_EQ(log.count(k.message), 1u) << log.all_text();
      }
      EXPECT_EQ(chain.cleanup_handle_incoming_blocks(false), !k.batch_lost);
      EXPECT_FALSE(access::batch_open(chain));

      const crypto::hash kept_top = k.batch_lost ? top : main81.hash;
      EXPECT_EQ(c.db->height(), k.batch_lost ? 81u : 82u);
      EXPECT_EQ(c.db->top_block_hash(), kept_top);
      EXPECT_TRUE(c.stored_alt(branch80.hash)) << "stored before the batch";
      EXPECT_EQ(c.stored_alt(branch81.hash), !k.batch_lost);
      EXPECT_EQ(c.stored_alt(branch82.hash), !k.batch_lost);
      EXPECT_EQ(chain.get_hard_fork()->get_current_version(), k.batch_lost ? 16 : 17);
      EXPECT_EQ(chain.get_current_cumulative_block_weight_limit(), limit);
      EXPECT_EQ(c.node.pool().rebuilds(), rebuilds + 1) << "the pool reloads its table, which the abort put back";
      ASSERT_FALSE(c.node.pool().decs().empty());
      EXPECT_EQ(c.node.pool().decs().back(), std::make_pair(c.db->height() - 1, kept_top));

      // What the batch lost is offered again, and the branch grows.
      chain.prepare_handle_incoming_block_no_preprocess(1000);
      const std::vector<const built_block*> again =
          k.batch_lost ? std::vector<const built_block*>{&main81, &branch81, &branch82, &branch83}
                       : std::vector<const built_block*>{&branch83};
      for (const built_block* b : again)
      {
        block_verification_context bvc{};
        EXPECT_TRUE(c.add(*b, bvc));
        EXPECT_FALSE(bvc.m_verification_failed);
      }
      EXPECT_TRUE(chain.cleanup_handle_incoming_blocks(false));
      EXPECT_EQ(c.db->height(), 84u);
      EXPECT_EQ(c.db->top_block_hash(), branch83.hash);
      EXPECT_TRUE(c.stored_alt(main81.hash)) << "the old top is an alternative block now";
      EXPECT_EQ(chain.get_hard_fork()->get_current_version(), 17);
    }
  }

  // A switch inside a batch of incoming blocks commits what the batch held,
  // commits its own unit, and opens the batch again each time. A commit of
  // the batch opened again that fails while the batch holds no block since
  // (the one before the old blocks are kept, or the cleanup's) loses
  // nothing the batch reported: the switch stands, the old top is kept as
  // an alternative block, and the cleanup answers true.
  TEST(chain_switch, a_failed_commit_of_the_batch_opened_again_after_a_switch_loses_nothing)
  {
    const struct
    {
      const char* name;
      unsigned commits_before;
    } cases[] = {
        {"before the old blocks are kept", 2},
        {"at the cleanup", 4},
    };
    for (const auto& k : cases)
    {
      SCOPED_TRACE(k.name);
      faults_cleared_at_end clear;
      alt_node c(81);
      Blockchain& chain = c.chain();
      const built_block branch80 = c.on(c.node.block(79), 80);
      {
        block_verification_context bvc{};
        ASSERT_TRUE(c.add(branch80, bvc));
      }
      const built_block main81 = c.node.next_block();
      const built_block branch81 = c.on(branch80, 81);
      const built_block branch82 = c.on(branch81, 82);

      chain.prepare_handle_incoming_block_no_preprocess(1000);
      kavrel_test::log_capture log("blockchain:ERROR,global:INFO");
      for (const built_block* b : {&main81, &branch81})
      {
        block_verification_context bvc{};
        ASSERT_TRUE(c.add(*b, bvc));
      }
      lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO, k.commits_before);
      block_verification_context switch_bvc{};
      EXPECT_TRUE(c.add(branch82, switch_bvc)) << log.all_text();
      EXPECT_TRUE(switch_bvc.m_added_to_main_chain);
      EXPECT_TRUE(chain.cleanup_handle_incoming_blocks(false)) << log.all_text();
      EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::txn_commit), 0u) << "the planted failure was hit";
      EXPECT_EQ(log.count("Input/output error (the disk may be full)"), 1u) << log.all_text();
      EXPECT_EQ(c.db->height(), 83u);
      EXPECT_EQ(c.db->top_block_hash(), branch82.hash);
      EXPECT_TRUE(c.stored_alt(main81.hash)) << "the old top is an alternative block";
      for (const built_block* b : {&branch80, &branch81, &branch82})
        EXPECT_FALSE(c.stored_alt(b->hash)) << "a main-chain block leaves the store";
    }
  }

  // A switch inside a batch of incoming blocks commits what the batch held
  // and its own units, and opens the batch again. A block write refused
  // after that aborts only what the batch holds since: the switch and the
  // old top kept as an alternative block stand, the blocks after the
  // refused one are not judged, and the cleanup answers false only when a
  // block reported added since the switch is lost.
  TEST(chain_switch, a_write_refused_after_a_switch_inside_a_batch_loses_only_what_came_after_the_switch)
  {
    const struct
    {
      const char* name;
      std::size_t refused;  // of the two blocks on the branch's tip
    } cases[] = {
        {"the first block after the switch refused", 0},
        {"the second block after the switch refused", 1},
    };
    for (const auto& k : cases)
    {
      SCOPED_TRACE(k.name);
      faults_cleared_at_end clear;
      alt_node c(81);
      Blockchain& chain = c.chain();
      // Branch blocks 80 to 84, block 80 stored.
      const std::vector<built_block> branch = c.branch_on_79(85, 1);
      const built_block main81 = c.node.next_block();

      chain.prepare_handle_incoming_block_no_preprocess(1000);
      for (const built_block* b : {&main81, &branch[1], &branch[2]})
      {
        block_verification_context bvc{};
        ASSERT_TRUE(c.add(*b, bvc));
      }
      ASSERT_EQ(c.db->top_block_hash(), branch[2].hash) << "switched inside the batch";
      kavrel_test::log_capture log("blockchain:ERROR");
      for (std::size_t i = 0; i < 2; ++i)
      {
        if (i == k.refused)
          c.db->fail_add = true;
        block_verification_context bvc{};
        c.add(branch[3 + i], bvc);
        EXPECT_EQ(bvc.m_added_to_main_chain, i < k.refused) << i;
        EXPECT_EQ(bvc.m_local_failure, i >= k.refused) << i;
        EXPECT_FALSE(bvc.m_verification_failed) << i;
      }
      EXPECT_EQ(chain.cleanup_handle_incoming_blocks(false), k.refused == 0) << log.all_text();
      EXPECT_EQ(log.count("The batch of incoming blocks was aborted after a failed write (planted add failure): the 1 "
                          "block(s)"),
                k.refused)
          << log.all_text();
      EXPECT_EQ(c.db->height(), 83u);
      EXPECT_EQ(c.db->top_block_hash(), branch[2].hash) << "the switch stands";
      EXPECT_TRUE(c.stored_alt(main81.hash)) << "the old top is kept as an alternative block";
      for (std::size_t i = 3; i < branch.size(); ++i)
        EXPECT_FALSE(chain.have_block(branch[i].hash)) << "lost, not recorded as invalid";
    }
  }

  // The switch's own commit fails (an I/O error, as a full disk gives): a
  // failure of this node, not of the branch. The block that started it is
  // answered so, not as invalid; the branch stays stored and takes over
  // when one of its blocks is offered again, or when the next block comes,
  // which then finds its parent off the main chain. The block's own store
  // failing before the switch is answered alike; offered again, it is
  // stored and the switch follows.
  TEST(chain_switch, a_switch_the_store_failed_is_no_verdict_and_is_tried_again)
  {
    const struct
    {
      const char* name;
      // The commits that succeed first: the block's own store commits
      // first, then the switch.
      unsigned commits_before;
      bool offered_again;
      const char* message;
    } cases[] = {
        {"the switch's commit, its block offered again", 1, true, "restoring the main chain: "},
        {"the switch's commit, the next block on the old top", 1, false, "restoring the main chain: "},
        {"the block's own store, the block offered again", 0, true, "Exception at [add_new_block], what="},
    };
    for (const auto& k : cases)
    {
      SCOPED_TRACE(k.name);
      faults_cleared_at_end clear;
      alt_node c(82);
      const std::vector<built_block> branch = c.branch_on_79(83, 2);
      const crypto::hash old_top = c.db->top_block_hash();
      {
        lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO, k.commits_before);
        kavrel_test::log_capture log("blockchain:ERROR");
        block_verification_context bvc{};
        EXPECT_FALSE(c.add(branch[2], bvc));
        EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::txn_commit), 0u) << "the planted failure was hit";
        EXPECT_TRUE(bvc.m_local_failure);
        EXPECT_FALSE(bvc.m_verification_failed);
        EXPECT_FALSE(bvc.m_added_to_main_chain);
        EXPECT_EQ(log.count(std::string(k.message) +
                            "Failed to commit a transaction to the db: Input/output error (the disk may be full)"),
                  1u)
            << log.all_text();
      }
      EXPECT_EQ(c.db->top_block_hash(), old_top);
      for (std::size_t i = 0; i < branch.size(); ++i)
        EXPECT_EQ(c.stored_alt(branch[i].hash), i < 2 || k.commits_before > 0) << i;

      block_verification_context bvc{};
      kavrel_test::log_capture log("global:INFO,blockchain:ERROR");
      const built_block next = c.node.next_block();
      EXPECT_TRUE(c.add(k.offered_again ? branch[2] : next, bvc)) << log.all_text();
      EXPECT_FALSE(bvc.m_verification_failed);
      EXPECT_EQ(bvc.m_added_to_main_chain, k.offered_again);
      EXPECT_EQ(log.count("global", "REORGANIZE SUCCESS! on height: 80, new blockchain size: 83"), 1u)
          << log.all_text();
      EXPECT_EQ(c.db->top_block_hash(), branch[2].hash);
      EXPECT_TRUE(c.stored_alt(old_top)) << "the old chain is an alternative chain now";
      EXPECT_EQ(c.stored_alt(next.hash), !k.offered_again);
    }
  }

  // Branch blocks that fail only once the switch adds them. One judged on
  // its merits (a coinbase claiming one unit too much) is recorded as
  // invalid with the branch above it: offered again it is refused as known,
  // without a second reorganisation. One whose time is too far ahead of the
  // local clock is refused as the main chain refuses it on the top, before
  // any switch, and neither stored nor recorded: offered again once the
  // clock has caught up, it is judged anew and makes the switch. One
  // lacking a transaction is no verdict: the branch stays stored, offered
  // again it does not start the switch again while the pool has not caught
  // up, and once it has, one of its blocks offered again makes the switch.
  TEST(chain_switch, a_branch_block_refused_on_its_merits_is_known_invalid_and_others_are_offered_again)
  {
    alt_node c(80);
    Blockchain& chain = c.chain();
    // Made while the chain is as high as the block that will carry it.
    const transaction lacking = c.transfer(0);
    const auto offer = [&](const built_block& b, block_verification_context& bvc, std::size_t& reorganisations) {
      kavrel_test::log_capture log("global:INFO");
      const bool added = c.add(b, bvc);
      reorganisations += log.count("###### REORGANIZE on height: ");
      return added;
    };

    // On main block 78: A79 ties with the top, A80 overtakes it.
    const built_block a79 = c.on(c.node.block(78), 79);
    built_block a80 = c.on(a79, 80);
    a80.blk.miner_tx.vout[0].amount += 1;
    rehash(a80);
    {
      block_verification_context bvc{};
      std::size_t reorganisations = 0;
      ASSERT_TRUE(offer(a79, bvc, reorganisations));
      for (int round = 0; round < 3; ++round)
      {
        SCOPED_TRACE(round);
        block_verification_context again{};
        EXPECT_FALSE(offer(a80, again, reorganisations));
        EXPECT_EQ(again.m_verification_failed, round == 0);
        EXPECT_EQ(again.m_already_exists, round > 0);
        EXPECT_FALSE(again.m_added_to_main_chain);
      }
      EXPECT_EQ(reorganisations, 1u);
      int where = -1;
      EXPECT_TRUE(chain.have_block(a80.hash, &where));
      EXPECT_EQ(where, Blockchain::block_in_invalid_set);
      EXPECT_TRUE(c.stored_alt(a79.hash)) << "the block below the failing one stays a branch";
      EXPECT_EQ(c.db->top_block_hash(), c.node.block(79).hash);
    }

    // On main block 78 again: B80 is two hours and a second ahead of the
    // clock when it is offered.
    const built_block b79 = c.on(c.node.block(78), 79, {}, 118);
    const built_block b80 = c.on(b79, 80, {}, 10000);
    chain.set_clock([&] { return b80.blk.timestamp - 7201; });
    {
      block_verification_context bvc{};
      std::size_t reorganisations = 0;
      ASSERT_TRUE(offer(b79, bvc, reorganisations));
      for (int round = 0; round < 2; ++round)
      {
        block_verification_context again{};
        EXPECT_FALSE(offer(b80, again, reorganisations));
        EXPECT_TRUE(again.m_verification_failed);
        EXPECT_FALSE(again.m_added_to_main_chain || again.m_already_exists);
        EXPECT_FALSE(c.stored_alt(b80.hash));
        int where = -1;
        EXPECT_FALSE(chain.have_block(b80.hash, &where)) << "not recorded as invalid";
      }
      EXPECT_EQ(reorganisations, 0u) << "refused before any switch";
      chain.set_clock(nullptr);
      block_verification_context again{};
      EXPECT_TRUE(offer(b80, again, reorganisations));
      EXPECT_TRUE(again.m_added_to_main_chain);
      EXPECT_EQ(reorganisations, 1u);
      EXPECT_EQ(c.db->top_block_hash(), b80.hash);
    }

    // On B79: C80 lists a transfer the pool lacks and ties with the top;
    // C81 overtakes.
    const built_block c80 = c.on(b79, 80, {lacking});
    const built_block c81 = c.on(c80, 81);
    {
      block_verification_context bvc{};
      std::size_t reorganisations = 0;
      ASSERT_TRUE(offer(c80, bvc, reorganisations));
      block_verification_context first{};
      EXPECT_FALSE(offer(c81, first, reorganisations));
      EXPECT_TRUE(first.m_missing_txs);
      EXPECT_FALSE(first.m_verification_failed);
      EXPECT_EQ(reorganisations, 1u);
      EXPECT_TRUE(c.stored_alt(c80.hash)) << "stored, not recorded as invalid";
      EXPECT_TRUE(c.stored_alt(c81.hash));
      c.node.pool().put(lacking);
      block_verification_context again{};
      ASSERT_TRUE(offer(c80, again, reorganisations));
      EXPECT_TRUE(again.m_added_to_main_chain);
      EXPECT_EQ(reorganisations, 2u);
      EXPECT_EQ(c.db->top_block_hash(), c81.hash);
      EXPECT_TRUE(chain.have_tx(get_transaction_hash(lacking)));
    }
  }

  // Below fork version 13 a ring member's unlock time in seconds is judged
  // by the local clock, which may be behind. A branch block whose
  // transaction spends among such a member is refused by the switch, but
  // not for good: the branch stays stored and is answered as waiting for
  // the lock; offered again within one block time it does not start the
  // switch again, and once the clock has passed the unlock time the switch
  // is made.
  TEST(chain_switch, a_ring_member_locked_by_the_local_clock_leaves_the_branch_open)
  {
    // The transfer is made while the chain is as high as the block that
    // will carry it, with the range proofs version 7 allows.
    alt_node c(79, 1, {{1, 0}, {7, 1}});
    Blockchain& chain = c.chain();
    const transaction tx = c.node.transfer({c.spendable.at(0), c.spendable.at(1)},
                                           {c.node.miner().destination(1000000000)}, 40000000, 7, {0, 0});
    c.node.add_block();
    const txin_to_key& first = std::get<txin_to_key>(tx.vin.at(0));
    c.db->locked_index = relative_output_offsets_to_absolute(first.key_offsets).front();
    c.db->locked_until = 1800000000;
    std::uint64_t now = c.db->locked_until - 1000;
    chain.set_clock([&now] { return now; });
    c.node.pool().put(tx);

    const built_block b79 = c.on(c.node.block(78), 79, {tx});
    const built_block b80 = c.on(b79, 80);
    const auto offer_branch = [&](block_verification_context& bvc) {
      block_verification_context first_bvc{};
      EXPECT_TRUE(c.add(b79, first_bvc));
      return c.add(b80, bvc);
    };
    {
      kavrel_test::log_capture log("verify:ERROR");
      for (int offer = 0; offer < 2; ++offer)
      {
        SCOPED_TRACE(offer);
        block_verification_context bvc{};
        EXPECT_FALSE(offer == 0 ? offer_branch(bvc) : c.add(b80, bvc));
        EXPECT_FALSE(bvc.m_verification_failed);
        EXPECT_TRUE(bvc.m_time_locked_input);
        now += 60;
      }
      EXPECT_EQ(log.count("One of outputs for one of inputs has wrong tx.unlock_time = 1800000000"), 1u)
          << "the second offer waited\n"
          << log.all_text();
      EXPECT_EQ(log.count("added as invalid"), 0u) << log.all_text();
    }
    EXPECT_TRUE(c.stored_alt(b79.hash)) << "stored, not recorded as invalid";
    EXPECT_TRUE(c.stored_alt(b80.hash));
    EXPECT_EQ(c.db->top_block_hash(), c.node.block(79).hash);
    EXPECT_EQ(c.pool_ids().count(get_transaction_hash(tx)), 1u);

    now = c.db->locked_until;
    block_verification_context bvc{};
    EXPECT_TRUE(c.add(b80, bvc));
    EXPECT_TRUE(bvc.m_added_to_main_chain);
    EXPECT_EQ(c.db->top_block_hash(), b80.hash);
    EXPECT_TRUE(chain.have_tx(get_transaction_hash(tx)));
  }

  // Main block 81 on 80; branch block A81 on 80 lists a transfer it was
  // sent without, and a valid A82 makes the branch heavier. The switch
  // stops at A81 for want of the transfer: no verdict on either block, so
  // A82 is answered as lacking a transaction (not as bad, not as this
  // node's failure), and both stay stored. While the transfer is missing,
  // neither A82 offered again nor A83 built on it begins the switch again.
  // Once the transfer comes (with A81 offered again, or alone as a peer's,
  // with A82 offered again) the branch wins; A81 offered again without it
  // changes nothing.
  TEST(chain_switch, a_switch_waiting_for_a_transfer_keeps_the_branch_and_is_made_once_it_comes)
  {
    const transfer_world& w = shared_transfer_world();
    const transaction& lacking = w.transfers.at(0);
    const crypto::hash lacking_id = get_transaction_hash(lacking);
    const struct
    {
      const char* name;
      bool with_its_block;
    } rows[] = {{"the transfer comes with A81 offered again", true},
                {"the transfer comes alone, then A82 is offered again", false}};
    for (const auto& r : rows)
    {
      SCOPED_TRACE(r.name);
      pooled_chain c;
      Blockchain& chain = c.chain();
      c.node.add_blocks(1);
      const crypto::hash main81 = chain.get_tail_id();
      const built_block a81 = c.on(c.node.block(80), 81, {lacking});
      const built_block a82 = c.on(a81, 82);
      const built_block a83 = c.on(a82, 83);
      kavrel_test::log_capture log("global:INFO,verify:ERROR");
      const auto reorganisations = [&] { return log.count("global", "###### REORGANIZE"); };
      {
        block_verification_context bvc{};
        ASSERT_TRUE(chain.add_new_block(a81.blk, bvc)) << log.all_text();
        ASSERT_FALSE(bvc.m_added_to_main_chain);
      }
      for (const built_block* b : {&a82, &a82, &a82, &a81, &a83})
      {
        SCOPED_TRACE(b == &a81 ? "A81" : b == &a82 ? "A82" : "A83");
        block_verification_context bvc{};
        EXPECT_FALSE(chain.add_new_block(b->blk, bvc)) << log.all_text();
        EXPECT_TRUE(bvc.m_missing_txs);
        EXPECT_FALSE(bvc.m_verification_failed);
        EXPECT_FALSE(bvc.m_local_failure);
        EXPECT_FALSE(bvc.m_added_to_main_chain);
        EXPECT_EQ(chain.get_tail_id(), main81);
      }
      EXPECT_EQ(reorganisations(), 1u) << "only the first try popped the main chain\n" << log.all_text();
      for (const built_block* b : {&a81, &a82, &a83})
      {
        int where = -1;
        EXPECT_TRUE(chain.have_block(b->hash, &where));
        EXPECT_EQ(where, Blockchain::block_in_alternative_chain) << "stored, not recorded as invalid";
      }

      block_verification_context bvc{};
      if (r.with_its_block)
      {
        pool_supplement s = supplied({lacking});
        EXPECT_TRUE(chain.add_new_block(a81.blk, bvc, s)) << log.all_text();
      }
      else
      {
        tx_verification_context tvc{};
        ASSERT_TRUE(c.admit(lacking, tvc));
        EXPECT_TRUE(chain.add_new_block(a82.blk, bvc)) << log.all_text();
      }
      EXPECT_TRUE(bvc.m_added_to_main_chain);
      EXPECT_FALSE(bvc.m_missing_txs || bvc.m_verification_failed);
      EXPECT_EQ(reorganisations(), 2u);
      EXPECT_EQ(chain.get_tail_id(), a83.hash) << "the branch won";
      EXPECT_TRUE(chain.have_tx(lacking_id));
      EXPECT_TRUE(chain.get_db().get_alt_block(main81, nullptr, nullptr)) << "the old block kept aside";
    }
  }

  // A switch whose wait ended without a block of its branch (the transfer
  // reached the pool alone) is tried when asked; the store refusing its
  // commit is this node's failure: nothing changes, no block is judged,
  // and the next block offered has the switch made first.
  TEST(chain_switch, a_waiting_switch_the_store_cut_short_is_made_with_the_next_block)
  {
    faults_cleared_at_end clear;
    const transaction& lacking = shared_transfer_world().transfers.at(0);
    pooled_chain c;
    Blockchain& chain = c.chain();
    c.node.add_blocks(1);
    const crypto::hash main81 = chain.get_tail_id();
    const built_block a81 = c.on(c.node.block(80), 81, {lacking});
    const built_block a82 = c.on(a81, 82);
    block_verification_context bvc{};
    ASSERT_TRUE(chain.add_new_block(a81.blk, bvc));
    EXPECT_FALSE(chain.add_new_block(a82.blk, bvc));
    ASSERT_TRUE(bvc.m_missing_txs);
    EXPECT_FALSE(chain.retry_waiting_branches()) << "the transfer is still known nowhere";
    tx_verification_context tvc{};
    ASSERT_TRUE(c.admit(lacking, tvc));
    {
      kavrel_test::log_capture log("blockchain:ERROR");
      lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
      EXPECT_FALSE(chain.retry_waiting_branches());
      EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::txn_commit), 0u) << "the planted failure was hit";
      EXPECT_EQ(log.count("No switch was made for a failure of this node"), 1u) << log.all_text();
    }
    EXPECT_EQ(chain.get_tail_id(), main81);
    for (const built_block* b : {&a81, &a82})
    {
      int where = -1;
      EXPECT_TRUE(chain.have_block(b->hash, &where));
      EXPECT_EQ(where, Blockchain::block_in_alternative_chain) << "not judged";
    }
    EXPECT_TRUE(c.pool->have_tx(get_transaction_hash(lacking), relay_category::all));
    EXPECT_FALSE(chain.retry_waiting_branches()) << "no note is left to try";

    const built_block next = c.on(c.node.block(81), 82);
    block_verification_context again{};
    EXPECT_TRUE(chain.add_new_block(next.blk, again));
    EXPECT_FALSE(again.m_added_to_main_chain || again.m_verification_failed) << "it is beside the new top";
    EXPECT_EQ(chain.get_tail_id(), a82.hash);
    EXPECT_TRUE(chain.have_tx(get_transaction_hash(lacking)));
  }

  // Roads that reach a stored branch only part of the way: a switch aims at
  // the heaviest stored block that extends the block asked for, and a
  // stored block whose parent became the top joins when one of its branch
  // is offered again (after a pop, or a checkpoint's rollback) or when the
  // switch that made its parent the top ends. The branches
  // stand on the main chain's block 80 or 81, beside main blocks above it;
  // transfers 0 and 1 are listed by branch blocks sent without them. Each
  // road ends on its branch's tip, and a block on that tip joins the main
  // chain.
  TEST(chain_switch, a_switch_goes_to_the_heaviest_stored_tip_whatever_the_road)
  {
    const transfer_world& w = shared_transfer_world();
    const transaction& t0 = w.transfers.at(0);
    const transaction& t1 = w.transfers.at(1);
    using offer_fn = std::function<void(const built_block&, const std::vector<transaction>&)>;
    using admit_fn = std::function<void(const transaction&)>;
    // A81 lists t0 and A83 t1, on main block 80 beside main block 81.
    struct a_branch
    {
      built_block a81, a82, a83, a84;
      explicit a_branch(pooled_chain& c, const transaction& t0, const transaction& t1)
          : a81(c.on(c.node.block(80), 81, {t0})), a82(c.on(a81, 82)), a83(c.on(a82, 83, {t1})), a84(c.on(a83, 84))
      {
      }
    };
    const struct
    {
      const char* name;
      std::size_t main_above_80;
      // Runs the road; the tip the node must end on.
      std::function<built_block(pooled_chain&, const offer_fn&, const admit_fn&)> run;
    } roads[] = {
        {"two stops for want of transfers, then an honest sync from the split", 1,
         [&](pooled_chain& c, const offer_fn& offer, const admit_fn&) {
           const a_branch b(c, t0, t1);
           for (const built_block* x : {&b.a81, &b.a82, &b.a83, &b.a84})
             offer(*x, {});
           offer(b.a81, {t0});
           offer(b.a82, {});
           offer(b.a83, {t1});
           offer(b.a84, {});
           return b.a84;
         }},
        {"two stops for want of transfers, then one block announced again", 1,
         [&](pooled_chain& c, const offer_fn& offer, const admit_fn& admit) {
           const a_branch b(c, t0, t1);
           for (const built_block* x : {&b.a81, &b.a82, &b.a83, &b.a84})
             offer(*x, {});
           admit(t0);
           offer(b.a84, {});
           offer(b.a82, {});
           admit(t1);
           offer(b.a84, {});
           return b.a84;
         }},
        {"one stop, a second block on the stopped one, then the stopped one again", 1,
         [&](pooled_chain& c, const offer_fn& offer, const admit_fn& admit) {
           const a_branch b(c, t0, t1);
           admit(t1);
           built_block sibling = c.on(b.a81, 82);
           sibling.blk.timestamp += 1;
           rehash(sibling);
           const built_block& x82 = sibling;
           for (const built_block* x : {&b.a81, &b.a82, &b.a83, &b.a84, &x82})
             offer(*x, {});
           offer(b.a81, {t0});
           return b.a84;
         }},
        {"a pop that leaves a stored branch on the top", 3,
         [&](pooled_chain& c, const offer_fn& offer, const admit_fn&) {
           const built_block b82 = c.on(c.node.block(81), 82);
           const built_block b83 = c.on(b82, 83);
           offer(b82, {});
           offer(b83, {});
           c.chain().pop_blocks(2);
           EXPECT_EQ(c.chain().get_tail_id(), c.node.block(81).hash);
           offer(b82, {});
           return b83;
         }},
        {"a switch to a block that had blocks stored on it before it left the chain", 1,
         [&](pooled_chain& c, const offer_fn& offer, const admit_fn&) {
           // As the store holds them once S81, of more work than its height
           // tells (a faster branch's), and C83 were stored and N82 was
           // popped: N82 comes again and its switch leaves C83 on the top.
           built_block s81 = c.on(c.node.block(80), 81);
           const built_block n82 = c.on(s81, 82);
           built_block c83 = c.on(n82, 83);
           const difficulty_type cd80 = c.chain().get_block_cumulative_difficulty(80);
           s81.cumulative_difficulty = cd80 + 10;
           c83.cumulative_difficulty = cd80 + 3;
           BlockchainDB& db = c.node.db();
           db.batch_start(0, 0);
           db.add_alt_block(s81.hash, record_of(s81, 81, s81.coins), s81.blob);
           db.add_alt_block(c83.hash, record_of(c83, 83, c83.coins), c83.blob);
           db.batch_stop();
           offer(n82, {});
           return c83;
         }},
        {"a binding checkpoint's rollback that leaves the right branch on the top", 3,
         [&](pooled_chain& c, const offer_fn& offer, const admit_fn&) {
           const built_block r81 = c.on(c.node.block(80), 81);
           const built_block r82 = c.on(r81, 82);
           const built_block r83 = c.on(r82, 83);
           for (const built_block* x : {&r81, &r82, &r83})
             offer(*x, {});
           checkpoints points;
           EXPECT_TRUE(points.add_checkpoint(83, quex::hex_of(r83.hash)));
           checkpoints binding = points;
           c.chain().set_checkpoints(std::move(binding));
           c.chain().check_against_checkpoints(points, true);
           EXPECT_EQ(c.chain().get_tail_id(), c.node.block(80).hash);
           offer(r82, {});
           return r83;
         }},
    };
    for (const auto& road : roads)
    {
      SCOPED_TRACE(road.name);
      pooled_chain c;
      Blockchain& chain = c.chain();
      c.node.add_blocks(road.main_above_80);
      ASSERT_EQ(chain.get_current_blockchain_height(), 81 + road.main_above_80);
      kavrel_test::log_capture log("global:INFO,blockchain:ERROR,verify:ERROR");
      const offer_fn offer = [&](const built_block& b, const std::vector<transaction>& txs) {
        block_verification_context bvc{};
        pool_supplement s = supplied(txs);
        chain.add_new_block(b.blk, bvc, s);
        EXPECT_FALSE(bvc.m_verification_failed || bvc.m_local_failure) << log.all_text();
      };
      const admit_fn admit = [&](const transaction& tx) {
        tx_verification_context tvc{};
        EXPECT_TRUE(c.admit(tx, tvc));
      };
      const built_block tip = road.run(c, offer, admit);
      EXPECT_EQ(chain.get_tail_id(), tip.hash) << log.all_text();
      const built_block next = c.on(tip, get_block_height(tip.blk) + 1);
      block_verification_context bvc{};
      EXPECT_TRUE(chain.add_new_block(next.blk, bvc)) << log.all_text();
      EXPECT_TRUE(bvc.m_added_to_main_chain);
      EXPECT_EQ(chain.get_tail_id(), next.hash);
    }
  }

  // A branch on main block 80 beside main block 81: A81 lists transfer 0,
  // sent without it, A82 makes the branch heavier and the switch stops at
  // A81; a peer's block on the branch, with its proof of work but a
  // coinbase one unit too large, moves the stop's note above. A switch
  // refused at a block is the failure of the block offered only when the
  // refused one is that block or below it; otherwise it is answered as
  // stored, and the switch goes to the heaviest valid part of the branch.
  // Either way the peer's block is recorded invalid and leaves the store.
  TEST(chain_switch, a_refusal_above_the_offered_block_is_not_its_failure_and_the_valid_part_wins)
  {
    const transaction& t0 = shared_transfer_world().transfers.at(0);
    struct branch
    {
      built_block a81, a82, x82, x83;
    };
    enum class answer
    {
      added,
      refused,
      stored
    };
    // A block offered, with transfer 0 or without; no block: transfer 0
    // comes alone, as a peer relays it.
    struct step
    {
      built_block branch::*block;
      bool with_t0;
    };
    const step relayed{nullptr, false};
    const struct
    {
      const char* name;
      std::vector<step> steps;
      // The last offer's answer, the peer's block, and whether the node
      // ends on A82 (or on main block 81).
      answer expected;
      built_block branch::*peer_block;
      bool on_a82;
    } rows[] = {
        {"the stopped block again with its transfer, the peer's block above the branch",
         {{&branch::a81, false}, {&branch::a82, false}, {&branch::x83, false}, {&branch::a81, true}},
         answer::added, &branch::x83, true},
        {"a block above the stopped one again once the transfer came alone, the peer's block above it",
         {{&branch::a81, false}, {&branch::a82, false}, {&branch::x83, false}, relayed, {&branch::a82, false}},
         answer::added, &branch::x83, true},
        {"the peer's block itself once the transfer came alone",
         {{&branch::a81, false}, {&branch::a82, false}, relayed, {&branch::x83, false}},
         answer::refused, &branch::x83, true},
        {"the stopped block again with its transfer, the peer's block on it, no valid part heavier",
         {{&branch::a81, false}, {&branch::x82, false}, {&branch::a81, true}},
         answer::stored, &branch::x82, false},
    };
    for (const auto& r : rows)
    {
      SCOPED_TRACE(r.name);
      pooled_chain c;
      Blockchain& chain = c.chain();
      c.node.add_blocks(1);
      const crypto::hash main81 = chain.get_tail_id();
      branch b;
      b.a81 = c.on(c.node.block(80), 81, {t0});
      b.a82 = c.on(b.a81, 82);
      b.x82 = c.on(b.a81, 82);
      b.x82.blk.miner_tx.vout[0].amount += 1;
      rehash(b.x82);
      b.x83 = c.on(b.a82, 83);
      b.x83.blk.miner_tx.vout[0].amount += 1;
      rehash(b.x83);
      kavrel_test::log_capture log("global:INFO,blockchain:ERROR,verify:ERROR");
      block_verification_context last{};
      for (const step& s : r.steps)
      {
        if (s.block == nullptr)
        {
          tx_verification_context tvc{};
          EXPECT_TRUE(c.admit(t0, tvc));
          continue;
        }
        last = block_verification_context{};
        pool_supplement supplement = supplied(s.with_t0 ? std::vector<transaction>{t0} : std::vector<transaction>{});
        chain.add_new_block((b.*s.block).blk, last, supplement);
        EXPECT_FALSE(last.m_local_failure) << log.all_text();
      }
      EXPECT_EQ(last.m_added_to_main_chain, r.expected == answer::added) << log.all_text();
      EXPECT_EQ(last.m_verification_failed, r.expected == answer::refused) << log.all_text();
      EXPECT_EQ(last.m_already_exists, r.expected == answer::stored);
      EXPECT_EQ(chain.get_tail_id(), r.on_a82 ? b.a82.hash : main81) << log.all_text();
      const built_block& peer = b.*r.peer_block;
      int where = -1;
      EXPECT_TRUE(chain.have_block(peer.hash, &where));
      EXPECT_EQ(where, Blockchain::block_in_invalid_set);
      EXPECT_FALSE(chain.get_db().get_alt_block(peer.hash, nullptr, nullptr));
      EXPECT_EQ(chain.have_tx(get_transaction_hash(t0)), r.on_a82);
    }
  }

  // Main block 81 on 80; the honest A81 and A82 on 80, A82 listing transfer
  // 0, sent without it: the switch waits at A82. A peer's block on A82 then
  // waits for what nobody brings (an id of no transaction, or a time a year
  // ahead, stored while the clock was as far ahead). Once the transfer is
  // at hand, the heaviest stored tip waits above the block asked for: the
  // node goes to the heaviest part below the waiting block that waits for
  // nothing (A82, or a valid B83 beside the waiting block), and the block
  // asked for is answered by that switch, or, when it is the waiting block
  // itself, with that block's own wait. The waiting block is neither
  // refused nor dropped; once its wait ends it joins on the top.
  TEST(chain_switch, a_switch_waiting_above_the_block_asked_for_goes_to_the_heaviest_part_below_that_waits_for_nothing)
  {
    const transaction& t0 = shared_transfer_world().transfers.at(0);
    enum class peer_block
    {
      made_up_id,
      year_ahead
    };
    enum class end_of_wait
    {
      retried,
      a82_with_its_transfer,
      waiting_block_again
    };
    const std::uint64_t year = 365 * 86400;
    const struct
    {
      const char* name;
      peer_block peer;
      bool valid_sibling;
      end_of_wait road;
    } rows[] = {
        {"an id of no transaction, the waits tried once the transfer came alone", peer_block::made_up_id, false,
         end_of_wait::retried},
        {"an id of no transaction, A82 again with its transfer", peer_block::made_up_id, false,
         end_of_wait::a82_with_its_transfer},
        {"an id of no transaction, the waiting block again once the transfer came alone", peer_block::made_up_id,
         false, end_of_wait::waiting_block_again},
        {"an id of no transaction above a valid sibling, the waits tried", peer_block::made_up_id, true,
         end_of_wait::retried},
        {"a year ahead, the waits tried once the transfer came alone", peer_block::year_ahead, false,
         end_of_wait::retried},
        {"a year ahead, A82 again with its transfer", peer_block::year_ahead, false,
         end_of_wait::a82_with_its_transfer},
        {"a year ahead, the waiting block again once the transfer came alone", peer_block::year_ahead, false,
         end_of_wait::waiting_block_again},
    };
    for (const auto& r : rows)
    {
      SCOPED_TRACE(r.name);
      pooled_chain c;
      Blockchain& chain = c.chain();
      c.node.add_blocks(1);
      const crypto::hash main81 = chain.get_tail_id();
      std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
      chain.set_clock([&now] { return now; });
      const built_block a81 = c.on(c.node.block(80), 81);
      const built_block a82 = c.on(a81, 82, {t0});
      built_block w83 = c.on(a82, 83);
      if (r.peer == peer_block::made_up_id)
      {
        crypto::hash made_up;
        std::memset(made_up.data, 0x5a, sizeof(made_up.data));
        w83.blk.tx_hashes.push_back(made_up);
      }
      else
      {
        w83.blk.timestamp = now + year;
      }
      rehash(w83);
      // Beside W83 the valid B83; W84 makes W83's side the heavier.
      built_block b83 = c.on(a82, 83);
      b83.blk.timestamp += 1;
      rehash(b83);
      const built_block w84 = c.on(w83, 84);

      kavrel_test::log_capture log("global:INFO,blockchain:ERROR,verify:ERROR");
      const auto offer = [&](const built_block& b, const std::vector<transaction>& txs) {
        block_verification_context bvc{};
        pool_supplement s = supplied(txs);
        chain.add_new_block(b.blk, bvc, s);
        EXPECT_FALSE(bvc.m_verification_failed || bvc.m_local_failure) << log.all_text();
        return bvc;
      };
      offer(a81, {});
      EXPECT_TRUE(offer(a82, {}).m_missing_txs);
      // The peer's block comes while the clock is as far ahead as its time.
      if (r.peer == peer_block::year_ahead)
        now += year;
      EXPECT_TRUE(offer(w83, {}).m_missing_txs) << "A82's wait answers it";
      if (r.valid_sibling)
      {
        EXPECT_TRUE(offer(b83, {}).m_missing_txs);
        EXPECT_TRUE(offer(w84, {}).m_missing_txs);
      }
      if (r.peer == peer_block::year_ahead)
        now -= year;
      ASSERT_EQ(chain.get_tail_id(), main81) << log.all_text();

      block_verification_context answer{};
      switch (r.road)
      {
        case end_of_wait::retried:
        {
          tx_verification_context tvc{};
          ASSERT_TRUE(c.admit(t0, tvc));
          EXPECT_TRUE(chain.retry_waiting_branches()) << log.all_text();
          break;
        }
        case end_of_wait::a82_with_its_transfer:
          answer = offer(a82, {t0});
          EXPECT_TRUE(answer.m_added_to_main_chain) << "answered by the switch to the part below";
          break;
        case end_of_wait::waiting_block_again:
        {
          tx_verification_context tvc{};
          ASSERT_TRUE(c.admit(t0, tvc));
          answer = offer(w83, {});
          EXPECT_FALSE(answer.m_added_to_main_chain || answer.m_already_exists);
          EXPECT_EQ(answer.m_missing_txs, r.peer == peer_block::made_up_id) << "its own wait, nothing else";
          break;
        }
      }
      const built_block& tip = r.valid_sibling ? b83 : a82;
      EXPECT_EQ(chain.get_tail_id(), tip.hash) << log.all_text();
      EXPECT_TRUE(chain.have_tx(get_transaction_hash(t0)));
      EXPECT_TRUE(chain.get_db().get_alt_block(main81, nullptr, nullptr)) << "the old block kept aside";
      for (const built_block* b : r.valid_sibling ? std::vector<const built_block*>{&w83, &w84}
                                                  : std::vector<const built_block*>{&w83})
      {
        int where = -1;
        EXPECT_TRUE(chain.have_block(b->hash, &where));
        EXPECT_EQ(where, Blockchain::block_in_alternative_chain) << "stored, not recorded as invalid";
      }
      EXPECT_EQ(log.count("added as invalid"), 0u) << log.all_text();

      if (r.peer == peer_block::made_up_id)
      {
        // The honest next block takes the node on.
        const built_block next = c.on(tip, get_block_height(tip.blk) + 1);
        block_verification_context bvc{};
        EXPECT_TRUE(chain.add_new_block(next.blk, bvc)) << log.all_text();
        EXPECT_TRUE(bvc.m_added_to_main_chain);
        EXPECT_EQ(chain.get_tail_id(), next.hash);
      }
      else
      {
        // The clock reaches W83's time: it joins on the top.
        now += year;
        EXPECT_TRUE(chain.retry_waiting_branches()) << log.all_text();
        EXPECT_EQ(chain.get_tail_id(), w83.hash) << log.all_text();
      }
    }
  }

  // A block too far ahead of the local clock gets one answer whichever
  // chain it extends: refused, neither stored nor recorded as invalid, so
  // that the same block offered once the clock has caught up is judged
  // anew and joins. A block the main chain gave up in a switch is kept
  // aside though the clock was set back behind its time since it joined.
  TEST(chain_alt_block, a_block_too_far_ahead_of_the_clock_is_refused_on_the_top_and_beside_it_alike)
  {
    alt_node c(80);
    Blockchain& chain = c.chain();
    // Both over two hours ahead of the clock below, the block beside the
    // top the further.
    const built_block top = c.on(c.node.block(79), 80, {}, 10000);
    const built_block beside = c.on(c.node.block(78), 79, {}, 10200);
    const struct
    {
      const char* name;
      const built_block* block;
    } roads[] = {{"on the top", &top}, {"beside the top", &beside}};
    chain.set_clock([&] { return top.blk.timestamp - 7201; });
    for (const auto& road : roads)
    {
      SCOPED_TRACE(road.name);
      for (int offer = 0; offer < 2; ++offer)
      {
        kavrel_test::log_capture log("verify:ERROR");
        block_verification_context bvc{};
        EXPECT_FALSE(c.add(*road.block, bvc));
        EXPECT_TRUE(bvc.m_verification_failed);
        EXPECT_FALSE(bvc.m_added_to_main_chain || bvc.m_already_exists || bvc.m_missing_txs);
        EXPECT_EQ(log.count("bigger than local time + 2 hours"), 1u) << log.all_text();
        int where = -1;
        EXPECT_FALSE(chain.have_block(road.block->hash, &where)) << "neither stored nor recorded";
      }
    }
    chain.set_clock([&] { return beside.blk.timestamp - 7200; });
    for (const auto& road : roads)
    {
      SCOPED_TRACE(road.name);
      block_verification_context bvc{};
      EXPECT_TRUE(c.add(*road.block, bvc));
      EXPECT_FALSE(bvc.m_verification_failed);
      EXPECT_EQ(bvc.m_added_to_main_chain, road.block == &top);
    }
    EXPECT_EQ(c.db->top_block_hash(), top.hash);
    EXPECT_TRUE(c.stored_alt(beside.hash));

    // The clock set back behind the top's time; a heavier branch on block
    // 79 takes the top off the main chain.
    chain.set_clock([&] { return top.blk.timestamp - 7201; });
    const built_block d80 = c.on(c.node.block(79), 80);
    const built_block d81 = c.on(d80, 81);
    for (const built_block* b : {&d80, &d81})
    {
      block_verification_context bvc{};
      EXPECT_TRUE(c.add(*b, bvc));
      EXPECT_FALSE(bvc.m_verification_failed);
    }
    EXPECT_EQ(c.db->top_block_hash(), d81.hash);
    EXPECT_TRUE(c.stored_alt(top.hash)) << "kept aside as the main chain held it";
  }

  // A failure after the switch is committed (the store refuses to let the
  // switched-in blocks go): the block is reported as added to the main
  // chain, which it is, and the failure is logged as what it is.
  TEST(chain_switch, a_failure_after_the_switch_reports_the_switch_made)
  {
    alt_node c(20);
    const built_block a = c.on(c.node.block(18), 19);
    const built_block b = c.on(a, 20);
    block_verification_context bvc{};
    ASSERT_TRUE(c.add(a, bvc));
    c.db->fail_remove_alt = true;
    kavrel_test::log_capture log("global:INFO,blockchain:ERROR");
    EXPECT_TRUE(c.add(b, bvc)) << log.all_text();
    EXPECT_TRUE(bvc.m_added_to_main_chain);
    EXPECT_FALSE(bvc.m_verification_failed);
    EXPECT_FALSE(c.db->fail_remove_alt) << "the planted failure was hit";
    EXPECT_EQ(log.count("The switch to the alternative chain was made, but the alternative blocks were not updated: "
                        "planted removal failure"),
              1u)
        << log.all_text();
    EXPECT_EQ(log.count("global", "REORGANIZE SUCCESS! on height: 19, new blockchain size: 21"), 1u);
    EXPECT_EQ(c.db->top_block_hash(), b.hash);
    EXPECT_EQ(c.db->height(), 21u);
  }

  TEST(chain_switch, a_rollback_pops_to_its_height_and_one_above_the_chain_changes_nothing)
  {
    alt_node c(30);
    Blockchain& chain = c.chain();
    chain.get_difficulty_for_next_block();
    {
      // Above the chain: true, nothing changes, not even the window.
      const std::uint64_t window_height = access::window_height(chain);
      const bool reset = access::window_reset(chain);
      std::list<block> none;
      EXPECT_TRUE(chain.rollback_blockchain_switching(none, 31));
      EXPECT_EQ(c.db->height(), 30u);
      EXPECT_EQ(access::window_height(chain), window_height);
      EXPECT_EQ(access::window_reset(chain), reset);
    }
    std::list<block> none;
    kavrel_test::log_capture log("blockchain:INFO");
    std::lock_guard<kavrel_test::recording_pool> pool_lock(c.node.pool());
    EXPECT_TRUE(chain.rollback_blockchain_switching(none, 26));
    EXPECT_EQ(c.db->height(), 26u);
    EXPECT_EQ(c.db->top_block_hash(), c.node.block(25).hash);
    EXPECT_EQ(log.count("Rollback to height 26 was successful."), 1u) << log.all_text();
    EXPECT_EQ(log.count("Restoration to previous blockchain successful as well."), 0u);

    Blockchain::alt_chain_list empty;
    kavrel_test::log_capture errors("blockchain:ERROR");
    EXPECT_FALSE(chain.switch_to_alternative_blockchain(empty, false));
    EXPECT_EQ(errors.count("switch_to_alternative_blockchain: empty chain passed"), 1u);
  }

  // A node started on what another one stopped with: the database copied
  // once synced, a new pool and chain over the copy that know only what
  // was stored.
  struct restarted_node
  {
    kavrel_test::lmdb_dir dir;
    tx_memory_pool pool;
    Blockchain chain{pool.chain_link()};

    restarted_node(Blockchain& stopped, const std::string& stopped_folder, const chain_test::test_forks& forks)
    {
      stopped.get_db().sync();
      std::filesystem::copy_file(std::filesystem::path(stopped_folder) / "data.mdb",
                                 std::filesystem::path(dir.path()) / "data.mdb");
      auto db = std::make_unique<BlockchainLMDB>();
      db->open(dir.path(), 0);
      chain.set_pow_hash_function(zero_pow);
      const test_options options = forks.options();
      if (!chain.init(db.release(), FAKECHAIN, true, &options, 1) || !pool.init(0, false))
        throw std::runtime_error("the restarted node did not start");
    }
  };

  // A chain that switches across a fork height: the main chain grows to
  // `main_blocks`, a branch above block `branch_from` overtakes it, the old
  // chain overtakes again, and (with three switches) the branch once more.
  struct fork_switch_case
  {
    const char* name;
    const std::filesystem::path& world;
    const chain_test::test_forks& forks;
    const transaction& followed;
    // Waiting in the pool from height 90 on (null: none besides).
    const transaction* waiting;
    std::uint64_t main_blocks;
    // The main-chain block that carries the followed transfer (0: none).
    std::uint64_t mined_at;
    std::uint64_t branch_from;
    // The branch's first block carries the followed transfer.
    bool in_branch;
    int switches;
  };

  // After each switch every transfer is mined or in the pool, one waiting
  // there as an ordinary one; a transfer the first switch left in the pool
  // is mined on the chain it settled on. With `restarts` the node starts
  // again on its stored state after every switch.
  void switch_across_fork(const fork_switch_case& r, bool restarts)
  {
    kavrel_test::log_capture log("global:INFO,verify:ERROR,blockchain:ERROR,txpool:INFO");
    pooled_chain c(r.world);
    Blockchain* chain = &c.chain();
    tx_memory_pool* pool = c.pool.get();
    std::string folder = c.node.folder();
    std::unique_ptr<restarted_node> restarted;
    const crypto::hash followed_id = get_transaction_hash(r.followed);
    std::vector<const transaction*> transfers{&r.followed};
    if (r.waiting)
      transfers.push_back(r.waiting);

    c.node.add_blocks(90 - c.node.height());
    for (const transaction* tx : transfers)
    {
      tx_verification_context tvc{};
      if (tx != &r.followed || !r.in_branch)
      {
        ASSERT_TRUE(c.admit(*tx, tvc)) << log.all_text();
      }
    }
    while (c.node.height() < r.main_blocks)
    {
      built_block b = c.node.next_block(
          0, c.node.height() == r.mined_at ? std::vector<transaction>{r.followed} : std::vector<transaction>{});
      block_verification_context bvc{};
      ASSERT_TRUE(chain->add_new_block(b.blk, bvc)) << log.all_text();
      ASSERT_TRUE(bvc.m_added_to_main_chain);
      c.node.note_added(std::move(b));
    }
    std::vector<built_block> old_line, branch;
    for (std::uint64_t h = r.branch_from + 1; h < r.main_blocks; ++h)
      old_line.push_back(c.node.block(h));

    // Blocks on top of `line` (the blocks above the split) until it is the
    // main chain; its first new block carries `first`.
    const auto overtake = [&](std::vector<built_block>& line, const std::vector<transaction>& first) {
      const std::uint64_t target = chain->get_current_blockchain_height() + 1;
      while (r.branch_from + 1 + line.size() < target)
      {
        const std::uint64_t h = r.branch_from + 1 + line.size();
        const std::vector<transaction> txs = line.empty() ? first : std::vector<transaction>{};
        line.push_back(c.on(line.empty() ? c.node.block(r.branch_from) : line.back(), h, txs));
        block_verification_context bvc{};
        pool_supplement s = supplied(txs);
        EXPECT_TRUE(chain->add_new_block(line.back().blk, bvc, s)) << log.all_text();
      }
      ASSERT_EQ(chain->get_tail_id(), line.back().hash) << "the switch is made\n" << log.all_text();
      for (const transaction* tx : transfers)
      {
        const crypto::hash id = get_transaction_hash(*tx);
        ASSERT_TRUE(chain->have_tx(id) || pool->have_tx(id, relay_category::all)) << log.all_text();
        txpool_tx_meta_t meta;
        if (tx == r.waiting && !chain->have_tx(id))
        {
          EXPECT_TRUE(chain->get_pool_table().get_meta(id, meta) && meta.get_relay_method() == relay_method::broadcast);
        }
      }
      if (restarts)
      {
        auto next = std::make_unique<restarted_node>(*chain, folder, r.forks);
        restarted = std::move(next);
        chain = &restarted->chain;
        pool = &restarted->pool;
        folder = restarted->dir.path();
      }
    };

    ASSERT_NO_FATAL_FAILURE(
        overtake(branch, r.in_branch ? std::vector<transaction>{r.followed} : std::vector<transaction>{}));
    if (!chain->have_tx(followed_id))
    {
      const std::vector<crypto::hash> chosen = top_template(*chain, c.node.miner().address());
      EXPECT_NE(std::find(chosen.begin(), chosen.end(), followed_id), chosen.end()) << "the template takes it";
      branch.push_back(c.on(branch.back(), r.branch_from + 1 + branch.size(), {r.followed}));
      block_verification_context bvc{};
      ASSERT_TRUE(chain->add_new_block(branch.back().blk, bvc)) << log.all_text();
      ASSERT_TRUE(bvc.m_added_to_main_chain) << log.all_text();
    }
    ASSERT_NO_FATAL_FAILURE(overtake(old_line, {}));
    if (r.mined_at)
    {
      EXPECT_TRUE(chain->have_tx(followed_id));
    }
    if (r.switches == 3)
    {
      ASSERT_NO_FATAL_FAILURE(overtake(branch, {}));
      EXPECT_TRUE(chain->have_tx(followed_id));
    }
  }

  // Switches whose pops and additions cross a fork height: the pool is
  // judged once, at the version the switch settled on, after the blocks it
  // took off are stored. A transfer of a block taken off stays as that
  // block's, one waiting in the pool stays ordinary where the settled
  // version allows it, and the chain can switch back, or again. Across the
  // fork to version 15 (whose transfers version 14 refuses): the transfer
  // mined in main block 91 with another waiting, or waiting alone while a
  // branch from block 88 overtakes at the activation height. The other
  // direction: a transfer version 16 refuses in the branch's block 86.
  TEST(chain_switch, a_switch_across_a_fork_judges_the_pool_where_it_settles)
  {
    const chain_test::activation_world& up = chain_test::shared_activation_world();
    const chain_test::fork_world& down = chain_test::shared_fork_world();
    const chain_test::test_forks up_forks(chain_test::activation_world::forks()),
        down_forks(chain_test::fork_world::forks());
    const fork_switch_case cases[] = {
        {"to version 15, mined in block 91", up.folder, up_forks, up.first, &up.second, 96, 91, 85, false, 2},
        {"to version 15 at the activation height", up.folder, up_forks, up.first, nullptr, 92, 0, 88, false, 2},
        {"to version 16, mined in the branch", down.folder, down_forks, down.bulletproof, &down.bulletproof_plus, 96,
         0, 85, true, 3},
    };
    for (const auto& k : cases)
      for (const bool restarts : {false, true})
      {
        SCOPED_TRACE(std::string(k.name) + (restarts ? ", restarted after each switch" : ""));
        switch_across_fork(k, restarts);
      }
  }

  // A branch above block 85 whose last block claims one unit too much: the
  // switch pops the main chain below the fork to version 15, adds the
  // branch up to that block and rolls back. The old chain comes back whole
  // (block 91 needs its transfer, which the pops handed to the pool), the
  // block is recorded as invalid, and the transfer waiting in the pool is
  // still there, an ordinary one.
  TEST(chain_switch, a_failed_switch_across_a_fork_rolls_back_with_the_pool_as_it_was)
  {
    const chain_test::activation_world& w = chain_test::shared_activation_world();
    const crypto::hash mined_id = get_transaction_hash(w.first), waiting_id = get_transaction_hash(w.second);
    pooled_chain c(w.folder);
    Blockchain& chain = c.chain();
    kavrel_test::log_capture log("global:INFO,verify:ERROR,blockchain:INFO,txpool:INFO");
    c.node.add_blocks(90 - c.node.height());
    for (const transaction* tx : {&w.first, &w.second})
    {
      tx_verification_context tvc{};
      ASSERT_TRUE(c.admit(*tx, tvc)) << log.all_text();
    }
    while (c.node.height() < 96)
    {
      built_block b = c.node.next_block(0, c.node.height() == 91 ? std::vector<transaction>{w.first}
                                                                 : std::vector<transaction>{});
      block_verification_context bvc{};
      ASSERT_TRUE(chain.add_new_block(b.blk, bvc)) << log.all_text();
      c.node.note_added(std::move(b));
    }
    const crypto::hash top = chain.get_tail_id();
    built_block tip = c.node.block(85);
    for (std::uint64_t h = 86; h <= 96; ++h)
    {
      tip = c.on(tip, h);
      if (h == 96)
      {
        tip.blk.miner_tx.vout[0].amount += 1;
        rehash(tip);
      }
      block_verification_context bvc{};
      EXPECT_EQ(chain.add_new_block(tip.blk, bvc), h < 96) << log.all_text();
      EXPECT_EQ(bvc.m_verification_failed, h == 96);
    }
    EXPECT_EQ(log.count("Rollback to height 86 was successful."), 1u) << log.all_text();
    EXPECT_EQ(chain.get_tail_id(), top);
    EXPECT_TRUE(chain.have_tx(mined_id));
    EXPECT_EQ(c.stored_as(waiting_id), std::optional<relay_method>(relay_method::broadcast));
    int where = -1;
    EXPECT_TRUE(chain.have_block(tip.hash, &where));
    EXPECT_EQ(where, Blockchain::block_in_invalid_set);
  }

  // ---------------------------------------------------------------------
  // The entry.

  TEST(chain_add_entry, known_blocks_are_refused_as_known_and_others_routed)
  {
    alt_node c(20);
    Blockchain& chain = c.chain();
    const built_block alt = c.on(c.node.block(15), 16);
    block_verification_context bvc{};
    ASSERT_TRUE(c.add(alt, bvc));
    built_block invalid = c.on(c.node.block(16), 17);
    chain.add_block_as_invalid(invalid.blk, invalid.hash);
    const built_block& main10 = c.node.block(10);
    const built_block& known_invalid = invalid;
    for (const built_block* b : {&main10, &alt, &known_invalid})
    {
      block_verification_context known{};
      kavrel_test::log_capture log("blockchain:TRACE");
      EXPECT_FALSE(c.add(*b, known));
      EXPECT_TRUE(known.m_already_exists);
      EXPECT_FALSE(known.m_verification_failed || known.m_added_to_main_chain || known.m_marked_as_orphaned);
      EXPECT_EQ(log.count("block with id = " + quex::hex_for_log(b->hash) + " already exists"), 1u);
    }
    // A parent that is not the top goes to the branch handling, the
    // caller's main-chain flag cleared, even when the parent is unknown.
    built_block orphan = c.on(c.node.block(19), 20);
    orphan.blk.prev_id.data[0] ^= 1;
    rehash(orphan);
    block_verification_context routed{};
    routed.m_added_to_main_chain = true;
    EXPECT_TRUE(c.add(orphan, routed));
    EXPECT_FALSE(routed.m_added_to_main_chain);
    EXPECT_TRUE(routed.m_marked_as_orphaned);
  }

  // A database error while a block is judged (a read of the coin total) or
  // stored (its commit fails, as on a full disk): the block is refused,
  // the taken transfer is back in the pool, both locks are free, and the
  // same block offered again joins; a failed commit leaves no write
  // transaction behind that would refuse every later write.
  // A read or the commit of the block's write fails: a failure of this
  // node, not of the block, which is left unjudged and joins when it comes
  // again.
  TEST(chain_add_entry, a_database_error_leaves_the_block_unjudged_and_the_same_block_joins_later)
  {
    const struct
    {
      const char* name;
      bool in_commit;
      const char* message;
    } cases[] = {
        {"a read fails", false, "Exception at [add_new_block], what=planted read failure"},
        {"the commit fails", true, "to blockchain, what = Failed to commit a transaction to the db: "},
    };
    for (const auto& k : cases)
    {
      SCOPED_TRACE(k.name);
      faults_cleared_at_end clear;
      alt_node c(80);
      Blockchain& chain = c.chain();
      const transaction pooled = c.transfer(0);
      c.node.pool().put(pooled);
      const built_block b = c.node.next_block(0, {pooled});
      if (k.in_commit)
      {
        lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
      }
      else
      {
        c.db->fail_height = 79;
        c.db->fail_armed = true;
      }
      block_verification_context bvc{};
      kavrel_test::log_capture log("blockchain:ERROR");
      EXPECT_FALSE(c.add(b, bvc));
      EXPECT_FALSE(bvc.m_verification_failed);
      EXPECT_TRUE(bvc.m_local_failure);
      EXPECT_FALSE(bvc.m_added_to_main_chain);
      EXPECT_FALSE(c.db->fail_armed);
      EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::txn_commit), 0u);
      EXPECT_EQ(log.count(k.message), 1u) << log.all_text();
      EXPECT_EQ(c.db->height(), 80u);
      EXPECT_EQ(c.pool_ids(), std::unordered_set<crypto::hash>{get_transaction_hash(pooled)})
          << "the taken transfer is back";
      auto other = std::async(std::launch::async, [&] {
        c.node.pool().lock();
        chain.lock();
        chain.unlock();
        c.node.pool().unlock();
      });
      EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      other.get();
      // The same block now joins.
      block_verification_context again{};
      kavrel_test::log_capture after("blockchain:ERROR");
      EXPECT_TRUE(c.add(b, again)) << after.all_text();
      EXPECT_TRUE(again.m_added_to_main_chain);
      EXPECT_EQ(c.db->height(), 81u);
      EXPECT_TRUE(chain.have_tx(get_transaction_hash(pooled)));
    }
  }

  // A block spending one output twice (two transfers with one key image)
  // breaks a rule whatever the chain holds, on every road a block takes:
  // on the top; as a branch's tip that makes its branch heavier, one block
  // and twenty blocks deep (each branch block below the tip a copy of the
  // main chain's coinbase-only block on another parent, so that the rings
  // hold on the branch too); and, stored while one of the pair was known
  // nowhere, in the additions of the switch the next branch block starts,
  // the other given back to the pool as a block's meanwhile. A branch tip
  // listing one transfer twice spends its key images twice too. The block is
  // refused as bad, not as this node's failure, and recorded as invalid
  // with what is built on it: offered twenty times more it is known at
  // once, with no reorganisation. What the pool held stays, and a record
  // the refused branch block placed leaves again.
  TEST(chain_add_entry, a_block_spending_one_output_twice_is_refused_as_bad_on_every_road)
  {
    const transfer_world& w = shared_transfer_world();
    const transaction& pooled = w.transfers.at(2);
    const transaction& twin = w.again;
    const crypto::hash pooled_id = get_transaction_hash(pooled), twin_id = get_transaction_hash(twin);
    enum class road
    {
      top,
      branch_tip,
      switch_addition
    };
    const struct
    {
      const char* name;
      road way;
      // The last block the branch shares with the main chain (top: 80).
      std::uint64_t split;
      // The pooled transfer listed twice rather than beside its twin.
      bool listed_twice = false;
    } rows[] = {
        {"on the top", road::top, 80},
        {"a branch tip one block deep", road::branch_tip, 79},
        {"a branch tip twenty blocks deep", road::branch_tip, 60},
        {"a switch's additions", road::switch_addition, 79},
        {"a branch tip listing one transfer twice", road::branch_tip, 79, true},
    };
    for (const auto& r : rows)
    {
      SCOPED_TRACE(r.name);
      pooled_chain c;
      Blockchain& chain = c.chain();
      // The block carrying the pair is at height 81, where the transfers
      // were made; stored as a tie, below a main chain one block higher.
      if (r.way == road::switch_addition)
        c.node.add_blocks(1);
      tx_verification_context tvc{};
      ASSERT_TRUE(c.admit(pooled, tvc));
      const crypto::hash top = chain.get_tail_id();
      // The branch below the block carrying the pair, then that block.
      std::vector<built_block> below;
      for (std::uint64_t h = r.split + 1; h < 81; ++h)
      {
        built_block copy = c.node.block(h);
        copy.blk.prev_id = below.empty() ? c.node.block(r.split).hash : below.back().hash;
        copy.blk.nonce ^= 1;
        rehash(copy);
        below.push_back(copy);
      }
      const built_block& parent = below.empty() ? c.node.block(r.split) : below.back();
      const built_block pair = c.on(parent, 81, {pooled, r.listed_twice ? pooled : twin});
      for (const built_block& b : below)
      {
        block_verification_context bvc{};
        ASSERT_TRUE(c.chain().add_new_block(b.blk, bvc));
        ASSERT_FALSE(bvc.m_added_to_main_chain);
      }
      const std::string pool_before = pool_state(*c.pool, chain);

      std::vector<const built_block*> invalid = {&pair};
      built_block tip;
      block_verification_context bvc{};
      kavrel_test::log_capture log("global:INFO,verify:ERROR");
      if (r.way == road::switch_addition)
      {
        // Stored while its twin is known nowhere; the twin then comes back
        // to the pool as a block's, and the next branch block overtakes.
        block_verification_context stored{};
        ASSERT_TRUE(chain.add_new_block(pair.blk, stored)) << log.all_text();
        ASSERT_FALSE(stored.m_added_to_main_chain);
        pool_tx_details given_back;
        given_back.tx = twin;
        given_back.tx_blob = tx_to_blob(twin);
        given_back.weight = get_transaction_weight(twin, given_back.tx_blob.size());
        given_back.relayed = true;
        tx_verification_context kept{};
        const std::uint8_t version = c.node.version_at(80);
        ASSERT_TRUE(c.pool->chain_link().add_tx(twin_id, given_back, kept, relay_method::block, version, version));
        tip = c.on(pair, 82);
        invalid.push_back(&tip);
        EXPECT_FALSE(chain.add_new_block(tip.blk, bvc));
      }
      else
      {
        pool_supplement s = supplied({twin});
        EXPECT_FALSE(chain.add_new_block(pair.blk, bvc, s));
      }
      EXPECT_TRUE(bvc.m_verification_failed) << log.all_text();
      EXPECT_FALSE(bvc.m_local_failure);
      EXPECT_FALSE(bvc.m_added_to_main_chain);
      EXPECT_EQ(log.count("verify", r.listed_twice ? " twice" : "spending a key image the block spends already"), 1u)
          << log.all_text();
      for (const built_block* b : invalid)
      {
        int where = -1;
        EXPECT_TRUE(chain.have_block(b->hash, &where));
        EXPECT_EQ(where, Blockchain::block_in_invalid_set);
      }
      for (int round = 0; round < 20; ++round)
        for (const built_block* b : invalid)
        {
          block_verification_context again{};
          pool_supplement s = supplied({twin});
          EXPECT_FALSE(chain.add_new_block(b->blk, again, s));
          EXPECT_TRUE(again.m_already_exists);
          EXPECT_FALSE(again.m_verification_failed || again.m_local_failure);
        }
      EXPECT_EQ(log.count("global", "###### REORGANIZE"), r.way == road::switch_addition ? 1u : 0u)
          << log.all_text();
      EXPECT_EQ(chain.get_tail_id(), top);
      for (const built_block& b : below)
        EXPECT_TRUE(chain.get_db().get_alt_block(b.hash, nullptr, nullptr)) << "the branch below it stays";
      if (r.way == road::branch_tip)
        EXPECT_EQ(pool_state(*c.pool, chain), pool_before);
      EXPECT_TRUE(c.pool->have_tx(pooled_id, relay_category::all));
      EXPECT_EQ(c.pool->have_tx(twin_id, relay_category::all), r.way == road::switch_addition);
    }
  }

  TEST(chain_add_entry, listed_transactions_leave_the_pool)
  {
    alt_node c(80);
    const transaction a = c.transfer(0), b = c.transfer(2);
    c.node.pool().put(a);
    c.node.pool().put(b);
    {
      kavrel_test::log_capture log("blockchain:TRACE");
      EXPECT_TRUE(c.chain().flush_txes_from_pool({}));
      EXPECT_EQ(log.count("Removing txid "), 0u);
    }
    crypto::hash unknown{};
    unknown.data[3] = 9;
    kavrel_test::log_capture log("blockchain:INFO");
    EXPECT_TRUE(c.chain().flush_txes_from_pool({unknown, get_transaction_hash(a)}));
    EXPECT_EQ(log.count("Removing txid " + quex::hex_for_log(unknown) + " from the pool"), 1u);
    EXPECT_EQ(log.count("Failed to remove"), 0u);
    EXPECT_EQ(c.pool_ids(), std::unordered_set<crypto::hash>{get_transaction_hash(b)});
  }

  // A branch judged block by block reads each stored block once: the
  // look-ups per block do not grow with the branch.
  TEST(chain_alt_chain, a_growing_branch_is_not_read_again_for_each_block)
  {
    alt_node c(40);
    std::vector<std::size_t> per_block;
    const built_block* parent = &c.node.block(10);
    std::vector<built_block> branch;
    branch.reserve(25);
    for (std::uint64_t h = 11; h < 36; ++h)
    {
      branch.push_back(c.on(*parent, h));
      parent = &branch.back();
      const std::size_t before = c.db->alt_lookups;
      block_verification_context bvc{};
      ASSERT_TRUE(c.add(branch.back(), bvc));
      ASSERT_FALSE(bvc.m_added_to_main_chain);
      per_block.push_back(c.db->alt_lookups - before);
    }
    EXPECT_EQ(per_block[24], per_block[2]) << "look-ups for the 25th block and the 3rd";
    EXPECT_LE(per_block[24], 4u);
  }

  // What the stored alternative blocks list is read from the store once per
  // state of the store: after each kind of write (an alternative block the
  // chain stores, one written to the database directly, a batch that holds
  // one and is aborted, a batch whose commit fails, a switch that stores
  // the old main blocks and takes the branch out, a drop) the first answer
  // walks the store and equals what the stored blocks list; the next
  // answer walks nothing. A switch walks the store itself once at its end
  // (for blocks stored on its new top), which then serves the answers. A
  // batch's own thread sees the block it stored in the batch.
  TEST(chain_alt_list, the_listed_transactions_are_read_once_per_state_of_the_store)
  {
    faults_cleared_at_end clear;
    alt_node c(80);
    Blockchain& chain = c.chain();
    const transaction t_branch = c.transfer(0), t_direct = c.transfer(2), t_old = c.transfer(4),
                      t_lost = c.transfer(6);
    std::vector<built_block> known;  // every block the store may hold
    // `walks_at_write`: the count before the write, when the writing
    // itself may have walked the store.
    const auto expect_listed = [&](const std::string& after, std::optional<std::size_t> walks_at_write = std::nullopt) {
      SCOPED_TRACE(after);
      std::unordered_set<crypto::hash> stored;
      for (const built_block& b : known)
        if (c.stored_alt(b.hash))
          stored.insert(b.blk.tx_hashes.begin(), b.blk.tx_hashes.end());
      const std::size_t walks = walks_at_write.value_or(c.db->alt_walks);
      EXPECT_EQ(chain.get_alternative_block_tx_ids(), stored);
      EXPECT_EQ(c.db->alt_walks, walks + 1) << "the store changed: walked again, once";
      EXPECT_EQ(chain.get_alternative_block_tx_ids(), stored);
      EXPECT_EQ(c.db->alt_walks, walks + 1) << "the store did not change: not walked";
    };
    expect_listed("nothing stored");

    c.node.pool().put(t_old);
    for (std::uint64_t h = 80; h < 82; ++h)
      ASSERT_NO_FATAL_FAILURE(
          c.add_on_top(known, h == 80 ? std::vector<transaction>{t_old} : std::vector<transaction>{}));
    std::vector<built_block> branch;
    for (std::uint64_t h = 80; h < 83; ++h)
      branch.push_back(c.on(h == 80 ? c.node.block(79) : branch.back(), h,
                            h == 80 ? std::vector<transaction>{t_branch} : std::vector<transaction>{}));
    known.insert(known.end(), branch.begin(), branch.end());
    {
      block_verification_context bvc{};
      ASSERT_TRUE(c.add(branch[0], bvc, supplied({t_branch})));
      ASSERT_FALSE(bvc.m_added_to_main_chain);
    }
    expect_listed("a branch block stored");

    known.push_back(c.on(c.node.block(77), 78, {t_direct}));
    c.store_alt(known.back(), record_of(known.back(), 78, 0));
    expect_listed("a block written to the database directly");

    const built_block lost = c.on(c.node.block(76), 77, {t_lost});
    known.push_back(lost);
    for (const bool commit_fails : {false, true})
    {
      SCOPED_TRACE(commit_fails ? "a batch whose commit fails" : "a batch aborted after a failed block");
      chain.prepare_handle_incoming_block_no_preprocess(1000);
      block_verification_context bvc{};
      ASSERT_TRUE(c.add(lost, bvc, supplied({t_lost})));
      ASSERT_FALSE(bvc.m_added_to_main_chain);
      expect_listed("stored inside the batch");
      if (commit_fails)
      {
        lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
      }
      else
      {
        c.db->fail_add = true;
        block_verification_context failed{};
        EXPECT_FALSE(c.add(c.node.next_block(), failed));
        EXPECT_FALSE(access::batch_ok(chain));
      }
      EXPECT_FALSE(chain.cleanup_handle_incoming_blocks(false)) << "the block stored inside it is lost either way";
      ASSERT_FALSE(c.stored_alt(lost.hash));
      expect_listed("the batch lost");
    }

    // The branch overtakes: the old blocks are stored, the branch's leave.
    const std::size_t walks_before_switch = c.db->alt_walks;
    for (std::size_t i = 1; i < branch.size(); ++i)
    {
      block_verification_context bvc{};
      ASSERT_TRUE(c.add(branch[i], bvc));
      ASSERT_EQ(bvc.m_added_to_main_chain, i == 2);
    }
    ASSERT_TRUE(c.stored_alt(known[0].hash));
    ASSERT_FALSE(c.stored_alt(branch[0].hash));
    expect_listed("a switch", walks_before_switch);

    chain.drop_alternative_blocks();
    ASSERT_EQ(c.db->get_alt_block_count(), 0u);
    expect_listed("a drop");
  }

  // ---------------------------------------------------------------------
  // What a peer supplies with an alternative block, into a real pool.

  // The victim's transfer with one byte of its signature flipped: a
  // different transaction spending the same output, whose signature fails.
  transaction forged_copy(transaction tx)
  {
    tx.rct_signatures.p.CLSAGs.at(0).s.at(0).bytes[0] ^= 1;
    tx.invalidate_hashes();
    return tx;
  }

  // Each row: a block on main-chain block `parent` (the chain holds 83
  // blocks; the transfers' rings lie at or below 71) listing `listed` and
  // supplied with `supplied`. Then the victim's honest transfer arrives as a
  // peer's and must be admitted as an ordinary transaction.
  TEST(chain_alt_supplement, only_listed_transactions_enter_and_the_main_chain_judges_those_it_can)
  {
    using kept = std::optional<relay_method>;
    const transfer_world& w = shared_transfer_world();
    const transaction& victim = w.transfers.at(0);
    const transaction& valid = w.transfers.at(1);
    const transaction forged = forged_copy(victim);
    ASSERT_NE(get_transaction_hash(forged), get_transaction_hash(victim));
    const struct
    {
      const char* name;
      std::uint64_t parent;
      std::vector<transaction> listed, supplied;
      bool result, failed, stored;
      // What the pool holds afterwards: the forged copy, the valid transfer.
      kept forged_as, valid_as;
      const char* message;
    } rows[] = {
        {"a forged copy supplied but not listed: ignored", 81, {}, {forged}, true, false, true, std::nullopt,
         std::nullopt, "----- BLOCK ADDED AS ALTERNATIVE ON HEIGHT 82"},
        {"a forged copy listed above the rings: the main chain refuses it and the block", 81, {forged}, {forged},
         false, true, false, std::nullopt, std::nullopt, "in pool supplement failed to enter main pool for alt block"},
        {"a valid transfer listed above the rings: admitted as an ordinary one", 81, {valid}, {valid}, true, false,
         true, std::nullopt, relay_method::broadcast, "----- BLOCK ADDED AS ALTERNATIVE ON HEIGHT 82"},
        {"a forged copy listed on a branch below its ring: kept as the block's, unjudged", 5, {forged}, {forged},
         true, false, true, relay_method::block, std::nullopt, "----- BLOCK ADDED AS ALTERNATIVE ON HEIGHT 6"},
    };
    for (const auto& r : rows)
    {
      SCOPED_TRACE(r.name);
      pooled_chain c;
      c.node.add_blocks(2);
      const built_block b = c.on(c.node.block(r.parent), r.parent + 1, r.listed);
      pool_supplement s = supplied(r.supplied);
      std::vector<std::size_t> events;
      c.chain().set_txpool_notify([&](std::vector<txpool_event> e) { events.push_back(e.size()); });
      block_verification_context bvc{};
      kavrel_test::log_capture log("global:INFO,verify:ERROR,blockchain:ERROR");
      EXPECT_EQ(c.chain().add_new_block(b.blk, bvc, s), r.result) << log.all_text();
      EXPECT_EQ(bvc.m_verification_failed, r.failed);
      EXPECT_FALSE(bvc.m_added_to_main_chain);
      EXPECT_EQ(log.count(r.message), 1u) << log.all_text();
      EXPECT_EQ(c.chain().get_db().get_alt_block(b.hash, nullptr, nullptr), r.stored);
      EXPECT_EQ(c.stored_as(get_transaction_hash(forged)), r.forged_as);
      EXPECT_EQ(c.stored_as(get_transaction_hash(valid)), r.valid_as);
      EXPECT_EQ(events.size(), std::size_t(r.forged_as.has_value() + r.valid_as.has_value()));

      // The honest transfer is no double spend of whatever the block left.
      tx_verification_context tvc{};
      EXPECT_TRUE(c.admit(victim, tvc));
      EXPECT_TRUE(tvc.m_added_to_pool);
      EXPECT_FALSE(tvc.m_double_spend);
      EXPECT_EQ(c.stored_as(get_transaction_hash(victim)), kept(relay_method::broadcast));
      EXPECT_EQ(c.stored_as(get_transaction_hash(forged)), std::nullopt) << "the honest transfer took its place";
      c.pool->prune(0);
      EXPECT_EQ(c.chain().get_pool_table().count(true), 1u + r.valid_as.has_value());
    }
  }

  // A valid transfer the pool's own policy turns away (another pool
  // transaction already spends its output) is still the block's: kept, so
  // that the branch can become the main chain.
  TEST(chain_alt_supplement, a_valid_transfer_the_pool_s_policy_refuses_is_kept_as_the_block_s)
  {
    const transfer_world& w = shared_transfer_world();
    pooled_chain c;
    c.node.add_blocks(2);
    tx_verification_context tvc{};
    ASSERT_TRUE(c.admit(w.again, tvc));
    const transaction& listed = w.transfers.at(2);
    const built_block b = c.on(c.node.block(81), 82, {listed});
    pool_supplement s = supplied({listed});
    block_verification_context bvc{};
    EXPECT_TRUE(c.chain().add_new_block(b.blk, bvc, s));
    EXPECT_FALSE(bvc.m_verification_failed);
    EXPECT_EQ(c.stored_as(get_transaction_hash(listed)), std::optional<relay_method>(relay_method::block));
    EXPECT_EQ(c.stored_as(get_transaction_hash(w.again)), std::optional<relay_method>(relay_method::broadcast));
    pool_tx_details d;
    ASSERT_TRUE(c.pool->get_transaction_info(get_transaction_hash(listed), d, true));
    EXPECT_NE(d.max_used_block_id, crypto::hash{}) << "its inputs were verified";
  }

  // A branch leaving the main chain at block 85, below the fork to version
  // 16 at height 90, lists a transfer whose rings of 11 its own version 15
  // allows. Before the main chain reaches the fork, and after it, the
  // transfer is judged under version 15: the block is stored (the transfer
  // kept as the block's once the main chain's rules differ), and the branch
  // takes over once it is heavier.
  TEST(chain_alt_supplement, a_branch_block_s_transactions_are_judged_under_its_own_fork_version)
  {
    const chain_test::fork_world& w = chain_test::shared_fork_world();
    const crypto::hash id = get_transaction_hash(w.rings_of_11);
    const struct
    {
      std::uint64_t main_height;
      relay_method kept_as;
    } rows[] = {{89, relay_method::broadcast}, {96, relay_method::block}};
    for (const auto& r : rows)
    {
      SCOPED_TRACE(r.main_height);
      pooled_chain c(w.folder);
      c.node.add_blocks(r.main_height - c.node.height());
      const built_block b86 = c.on(c.node.block(85), 86, {w.rings_of_11});
      pool_supplement s = supplied({w.rings_of_11});
      block_verification_context bvc{};
      kavrel_test::log_capture log("verify:ERROR,blockchain:ERROR");
      EXPECT_TRUE(c.chain().add_new_block(b86.blk, bvc, s)) << log.all_text();
      EXPECT_FALSE(bvc.m_verification_failed);
      EXPECT_EQ(log.count("in pool supplement failed to enter main pool"), 0u) << log.all_text();
      ASSERT_TRUE(c.chain().get_db().get_alt_block(b86.hash, nullptr, nullptr));
      EXPECT_EQ(c.stored_as(id), std::optional<relay_method>(r.kept_as));

      built_block tip = b86;
      for (std::uint64_t height = 87; height <= r.main_height; ++height)
      {
        tip = c.on(tip, height);
        block_verification_context next{};
        ASSERT_TRUE(c.chain().add_new_block(tip.blk, next)) << log.all_text();
      }
      EXPECT_EQ(c.chain().get_tail_id(), tip.hash) << "the branch took over";
      EXPECT_EQ(c.chain().get_current_blockchain_height(), r.main_height + 1);
      EXPECT_EQ(c.chain().get_block_id_by_height(86), b86.hash);
      EXPECT_TRUE(c.chain().have_tx(id));
    }
  }

  // A transfer whose Bulletproof version 15 allows and 16 refuses, listed
  // by a branch block at height 86 (version 15) while the main chain is at
  // version 16, reaches the pool by either road: sent with the branch
  // block, or admitted as an ordinary transfer at version 15 before the
  // main chain crossed the fork (its re-check then keeps it as the
  // block's). Either way it is the branch's alone: no template, backlog,
  // relay or peer's request takes it, an ordinary offer of it is judged
  // afresh, a restarted pool holds it back as well, and a main-chain block
  // listing it is refused whether or not the transfer comes with it. Once
  // the branch takes over, its block holds the transfer as any other.
  // Beside it a Bulletproof+ transfer valid at both versions goes
  // everywhere as usual.
  TEST(chain_alt_supplement, a_transfer_the_main_chain_s_version_refuses_is_for_its_branch_alone)
  {
    const chain_test::fork_world& w = chain_test::shared_fork_world();
    const transaction& listed = w.bulletproof;
    const transaction& usual = w.bulletproof_plus;
    const crypto::hash listed_id = get_transaction_hash(listed), usual_id = get_transaction_hash(usual);
    const blobdata listed_blob = tx_to_blob(listed), usual_blob = tx_to_blob(usual);
    const struct
    {
      const char* name;
      // The main chain's length when the transfers arrive; the transfer
      // comes with the branch block, or before it as an ordinary one.
      std::uint64_t main_height;
      bool sent_with_block;
    } rows[] = {
        {"sent with the branch block", 96, true},
        {"admitted as an ordinary transfer before the fork", 89, false},
    };
    for (const auto& r : rows)
    {
      SCOPED_TRACE(r.name);
      pooled_chain c(w.folder);
      Blockchain& chain = c.chain();
      kavrel_test::log_capture log("verify:ERROR,blockchain:ERROR");
      c.node.add_blocks(r.main_height - c.node.height());
      tx_verification_context tvc{};
      ASSERT_TRUE(c.admit(usual, tvc));
      if (!r.sent_with_block)
      {
        ASSERT_TRUE(c.admit(listed, tvc));
        ASSERT_EQ(c.stored_as(listed_id), std::optional<relay_method>(relay_method::broadcast));
      }
      const built_block b86 = c.on(c.node.block(85), 86, {listed});
      {
        block_verification_context bvc{};
        pool_supplement s = r.sent_with_block ? supplied({listed}) : pool_supplement{};
        ASSERT_TRUE(chain.add_new_block(b86.blk, bvc, s)) << log.all_text();
        ASSERT_TRUE(chain.get_db().get_alt_block(b86.hash, nullptr, nullptr));
      }
      while (c.node.height() < 96)
      {
        const built_block b = c.node.next_block();
        block_verification_context bvc{};
        ASSERT_TRUE(chain.add_new_block(b.blk, bvc)) << log.all_text();
        c.node.note_added(b);
      }
      ASSERT_EQ(chain.get_hard_fork()->get_current_version(), 16);
      EXPECT_EQ(c.stored_as(listed_id), std::optional<relay_method>(relay_method::block));
      EXPECT_EQ(c.stored_as(usual_id), std::optional<relay_method>(relay_method::broadcast));

      EXPECT_EQ(top_template(chain, c.node.miner().address()), std::vector<crypto::hash>{usual_id}) << "the template";
      std::vector<tx_block_template_backlog_entry> backlog;
      c.pool->get_block_template_backlog(backlog, true);
      std::vector<crypto::hash> ids;
      for (const auto& e : backlog)
        ids.push_back(e.id);
      EXPECT_EQ(ids, std::vector<crypto::hash>{usual_id}) << "the backlog";

      // Both went out once; a relay gap later both would be due again.
      const crypto::hash both[] = {usual_id, listed_id};
      std::vector<bool> now_public;
      c.pool->set_relayed(quex::span<const crypto::hash>(both, 2), relay_method::broadcast, now_public);
      c.clock_ahead = 1000;
      std::vector<tx_memory_pool::relayable_tx> due;
      ASSERT_TRUE(c.pool->get_relayable_transactions(due));
      ids.clear();
      for (const auto& d : due)
        ids.push_back(std::get<0>(d));
      EXPECT_EQ(ids, std::vector<crypto::hash>{usual_id}) << "the relay";
      std::vector<blobdata> lacking;
      ASSERT_TRUE(c.pool->get_complement({}, lacking));
      EXPECT_EQ(lacking, std::vector<blobdata>{usual_blob}) << "what a peer lacks";

      // A peer's offer: not a copy the pool holds for the main chain, and
      // judged as ordinary at version 16.
      EXPECT_FALSE(c.pool->have_tx(listed_id, relay_category::broadcasted_or_none));
      EXPECT_TRUE(c.pool->have_tx(usual_id, relay_category::broadcasted_or_none));
      EXPECT_TRUE(c.pool->have_tx(listed_id, relay_category::all));
      tvc = tx_verification_context{};
      EXPECT_FALSE(c.admit(listed, tvc));
      EXPECT_TRUE(tvc.m_verification_failed);
      EXPECT_EQ(c.stored_as(listed_id), std::optional<relay_method>(relay_method::block));

      // A restart: the records are read again, and judged again.
      {
        tx_memory_pool restarted(chain);
        ASSERT_TRUE(restarted.init(0, false));
        EXPECT_FALSE(restarted.have_tx(listed_id, relay_category::broadcasted_or_none));
        block filled;
        std::size_t weight = 0;
        std::uint64_t fee = 0, expected = 0;
        ASSERT_TRUE(restarted.fill_block_template(filled, chain.get_current_cumulative_block_weight_median(),
                                                  chain.get_db().get_block_already_generated_coins(95), weight, fee,
                                                  expected, 16));
        EXPECT_EQ(filled.tx_hashes, std::vector<crypto::hash>{usual_id}) << "the restarted pool's template";
      }

      // A peer's version-16 block listing it after the other: refused with
      // the transfer sent along, and without it; that refusal gives both
      // back to the pool, the other one judged, this one still refused.
      const crypto::hash top = chain.get_tail_id();
      const built_block peers = c.on(c.node.block(95), 96, {usual, listed});
      for (const bool sent : {true, false})
      {
        SCOPED_TRACE(sent ? "the peer's block with the transfer" : "the peer's block alone");
        block_verification_context bvc{};
        pool_supplement s = sent ? supplied({listed}) : pool_supplement{};
        EXPECT_FALSE(chain.add_new_block(peers.blk, bvc, s));
        EXPECT_TRUE(bvc.m_verification_failed);
        EXPECT_FALSE(bvc.m_added_to_main_chain);
        EXPECT_EQ(chain.get_tail_id(), top);
        EXPECT_FALSE(chain.have_tx(listed_id));
        EXPECT_EQ(c.stored_as(listed_id), std::optional<relay_method>(relay_method::block));
      }
      EXPECT_FALSE(c.pool->have_tx(listed_id, relay_category::broadcasted_or_none));
      EXPECT_EQ(top_template(chain, c.node.miner().address()), std::vector<crypto::hash>{usual_id})
          << "the template after the refusal";

      built_block tip = b86;
      for (std::uint64_t h = 87; h <= 96; ++h)
      {
        tip = c.on(tip, h);
        block_verification_context bvc{};
        ASSERT_TRUE(chain.add_new_block(tip.blk, bvc)) << log.all_text();
      }
      EXPECT_EQ(chain.get_tail_id(), tip.hash) << "the branch took over\n" << log.all_text();
      EXPECT_EQ(chain.get_block_id_by_height(86), b86.hash);
      EXPECT_TRUE(chain.have_tx(listed_id));
      EXPECT_EQ(c.stored_as(listed_id), std::nullopt);
    }
  }

  // A branch block's transaction entered the pool as an ordinary one, then
  // the pool would lose it: pruned in the same admission (a cap of one
  // transaction and a half, a better payer in the pool), or refused by the
  // main chain's next fork version. The pool keeps it while the branch is
  // stored, and the branch takes over once it is heavier.
  TEST(chain_alt_supplement, what_a_stored_branch_lists_stays_in_the_pool_for_its_switch)
  {
    const transfer_world& tw = shared_transfer_world();
    const chain_test::fork_world& fw = chain_test::shared_fork_world();
    const struct
    {
      const char* name;
      const std::filesystem::path& world;
      std::uint64_t main_height, fork_height;
      const transaction& listed;
      // Before the block: a better payer and the cap; after it: the main
      // chain's height.
      bool capped;
      std::uint64_t main_after;
    } rows[] = {
        {"pruned at its admission", tw.folder, 83, 81, tw.transfers.at(0), true, 83},
        {"refused at the main chain's next fork version", fw.folder, 89, 85, fw.rings_of_11, false, 92},
    };
    for (const auto& r : rows)
    {
      SCOPED_TRACE(r.name);
      pooled_chain c(r.world);
      c.node.add_blocks(r.main_height - c.node.height());
      const crypto::hash id = get_transaction_hash(r.listed);
      if (r.capped)
      {
        tx_verification_context tvc{};
        ASSERT_TRUE(c.admit(tw.again, tvc));
        c.pool->set_txpool_max_weight(get_transaction_weight(tw.again) + get_transaction_weight(r.listed) / 2);
      }
      built_block tip = c.on(c.node.block(r.fork_height), r.fork_height + 1, {r.listed});
      pool_supplement s = supplied({r.listed});
      block_verification_context bvc{};
      kavrel_test::log_capture log("verify:ERROR,blockchain:ERROR");
      ASSERT_TRUE(c.chain().add_new_block(tip.blk, bvc, s)) << log.all_text();
      // The main chain's own blocks, through the block addition that
      // re-validates the pool at a new fork version.
      while (c.node.height() < r.main_after)
      {
        const built_block b = c.node.next_block();
        block_verification_context main_bvc{};
        ASSERT_TRUE(c.chain().add_new_block(b.blk, main_bvc)) << log.all_text();
        c.node.note_added(b);
      }
      EXPECT_TRUE(c.stored_as(id).has_value()) << "still in the pool";

      for (std::uint64_t height = r.fork_height + 2; height <= r.main_after; ++height)
      {
        tip = c.on(tip, height);
        block_verification_context next{};
        ASSERT_TRUE(c.chain().add_new_block(tip.blk, next)) << log.all_text();
      }
      EXPECT_EQ(c.chain().get_tail_id(), tip.hash) << "the branch took over\n" << log.all_text();
      EXPECT_TRUE(c.chain().have_tx(id));
    }
  }

  // Adds `b` to the chain with the supplement `s`; answers whether it
  // joined the main chain. A refusal is a failure of the test.
  bool add_to(Blockchain& chain, const built_block& b, const kavrel_test::log_capture& log, pool_supplement s = {})
  {
    block_verification_context bvc{};
    EXPECT_TRUE(chain.add_new_block(b.blk, bvc, s)) << log.all_text();
    EXPECT_FALSE(bvc.m_verification_failed);
    return bvc.m_added_to_main_chain;
  }

  // A block holding `listed` (answered in `old81`) leaves the main chain in
  // a switch and is kept as an alternative block, its transfer back in the
  // pool as the block's. `rival`, another transfer of the same output,
  // arrives and takes the record's place in the pool: the two chains spend
  // the output each their own way, and the record is kept aside.
  void displace_a_listed_transfer(pooled_chain& c, const transaction& listed, const transaction& rival,
                                  const kavrel_test::log_capture& log, built_block& old81)
  {
    Blockchain& chain = c.chain();
    const crypto::hash listed_id = get_transaction_hash(listed), rival_id = get_transaction_hash(rival);
    old81 = c.on(c.node.block(80), 81, {listed});
    ASSERT_TRUE(add_to(chain, old81, log, supplied({listed})));
    const built_block new81 = c.on(c.node.block(80), 81), new82 = c.on(new81, 82);
    EXPECT_FALSE(add_to(chain, new81, log));
    ASSERT_TRUE(add_to(chain, new82, log));
    // The fixture follows the main chain, so that a copy of it opens.
    c.node.note_added(new81);
    c.node.note_added(new82);
    ASSERT_TRUE(chain.get_db().get_alt_block(old81.hash, nullptr, nullptr));
    ASSERT_EQ(c.stored_as(listed_id), std::optional<relay_method>(relay_method::block));

    tx_verification_context tvc{};
    ASSERT_TRUE(c.admit(rival, tvc)) << log.all_text();
    EXPECT_TRUE(tvc.m_added_to_pool);
    EXPECT_FALSE(tvc.m_double_spend);
    EXPECT_EQ(c.stored_as(listed_id), std::nullopt) << "the ordinary spender took the record's place";
    EXPECT_EQ(c.stored_as(rival_id), std::optional<relay_method>(relay_method::broadcast));
    EXPECT_EQ(chain.get_pool_table().count(true), 1u);
  }

  // A transfer kept aside for a stored block after an ordinary spender
  // took its place in the pool (displace_a_listed_transfer). The old
  // branch grows and overtakes again: its switch finds the transfer kept
  // aside for it, and the other transfer is a double spend on the new main
  // chain, left out of templates and of blocks.
  TEST(chain_alt_supplement, a_listed_transfer_an_ordinary_spender_replaced_is_kept_for_the_switch)
  {
    const transfer_world& w = shared_transfer_world();
    const transaction& listed = w.transfers.at(2);
    const transaction& rival = w.again;
    const crypto::hash listed_id = get_transaction_hash(listed), rival_id = get_transaction_hash(rival);
    pooled_chain c;
    Blockchain& chain = c.chain();
    kavrel_test::log_capture log("global:INFO,verify:ERROR,blockchain:ERROR,txpool:INFO");
    const auto add = [&](const built_block& b) { return add_to(chain, b, log); };
    built_block old81;
    ASSERT_NO_FATAL_FAILURE(displace_a_listed_transfer(c, listed, rival, log, old81));

    // A template on the branch block reads its transfer from the copy kept
    // aside: the output it spends is spent on the branch, so the other
    // transfer stays out.
    {
      block t;
      difficulty_type difficulty;
      std::uint64_t height = 0, reward = 0, seed_height = 0;
      crypto::hash seed;
      ASSERT_TRUE(chain.create_block_template(t, &old81.hash, c.node.miner().address(), difficulty, height, reward,
                                              {}, seed_height, seed))
          << log.all_text();
      EXPECT_EQ(height, 82u);
      EXPECT_EQ(t.prev_id, old81.hash);
      EXPECT_TRUE(t.tx_hashes.empty());
    }

    const built_block old82 = c.on(old81, 82), old83 = c.on(old82, 83);
    EXPECT_FALSE(add(old82));
    EXPECT_TRUE(add(old83)) << "the old branch takes over again";
    ASSERT_EQ(chain.get_tail_id(), old83.hash) << log.all_text();
    EXPECT_EQ(chain.get_block_id_by_height(81), old81.hash);
    EXPECT_TRUE(chain.have_tx(listed_id));
    EXPECT_FALSE(chain.have_tx(rival_id));

    // The other transfer: no template takes it, and a block listing it is
    // refused as a double spend.
    EXPECT_TRUE(top_template(chain, c.node.miner().address()).empty());
    const built_block spends_again = c.on(old83, 84, {rival});
    block_verification_context bvc{};
    EXPECT_FALSE(chain.add_new_block(spends_again.blk, bvc));
    EXPECT_TRUE(bvc.m_verification_failed);
    EXPECT_EQ(chain.get_tail_id(), old83.hash);
  }

  // The transfer kept aside lasts as long as the stored block that lists
  // it: after a stop and a start of the node (its database copied as the
  // stopped node left it, opened by a new chain and pool) the copy is
  // loaded again, and the old branch, grown heavier, takes over with it.
  TEST(chain_alt_supplement, a_transfer_kept_aside_for_a_stored_block_outlives_a_restart)
  {
    const transfer_world& w = shared_transfer_world();
    const transaction& listed = w.transfers.at(2);
    const crypto::hash listed_id = get_transaction_hash(listed), rival_id = get_transaction_hash(w.again);
    kavrel_test::lmdb_dir stopped;
    built_block old81;
    {
      pooled_chain c;
      kavrel_test::log_capture log("verify:ERROR,blockchain:ERROR,txpool:ERROR");
      ASSERT_NO_FATAL_FAILURE(displace_a_listed_transfer(c, listed, w.again, log, old81));
      ASSERT_EQ(c.pool->get_branch_copies().size(), 1u);
      c.node.save(stopped.path());
    }

    pooled_chain c(stopped.path());
    Blockchain& chain = c.chain();
    kavrel_test::log_capture log("global:INFO,verify:ERROR,blockchain:ERROR,txpool:INFO");
    const auto copies = c.pool->get_branch_copies();
    EXPECT_EQ(copies.size(), 1u) << "loaded again";
    EXPECT_TRUE(copies.size() == 1 && copies[0].first == listed_id && copies[0].second == tx_to_blob(listed));
    EXPECT_EQ(c.stored_as(listed_id), std::nullopt) << "kept aside, not in the pool";
    EXPECT_EQ(c.stored_as(rival_id), std::optional<relay_method>(relay_method::broadcast));

    const built_block old82 = c.on(old81, 82), old83 = c.on(old82, 83);
    EXPECT_FALSE(add_to(chain, old82, log));
    EXPECT_TRUE(add_to(chain, old83, log)) << "the old branch takes over again";
    ASSERT_EQ(chain.get_tail_id(), old83.hash) << log.all_text();
    EXPECT_EQ(chain.get_block_id_by_height(81), old81.hash);
    EXPECT_TRUE(chain.have_tx(listed_id));
    EXPECT_FALSE(chain.have_tx(rival_id));
  }

  // Dropping every stored alternative block takes the transfers kept aside
  // for them along at once: the old branch, handed in again without its
  // transfer, finds none and cannot take over.
  TEST(chain_alt_supplement, dropping_the_alternative_blocks_drops_what_the_pool_kept_aside_for_them)
  {
    const transfer_world& w = shared_transfer_world();
    const transaction& listed = w.transfers.at(2);
    pooled_chain c;
    Blockchain& chain = c.chain();
    kavrel_test::log_capture log("global:INFO,verify:ERROR,blockchain:ERROR,txpool:INFO");
    built_block old81;
    ASSERT_NO_FATAL_FAILURE(displace_a_listed_transfer(c, listed, w.again, log, old81));
    ASSERT_EQ(c.pool->get_branch_copies().size(), 1u);

    chain.drop_alternative_blocks();
    EXPECT_EQ(chain.get_alternative_blocks_count(), 0u);
    EXPECT_TRUE(c.pool->get_branch_copies().empty());
    const built_block old82 = c.on(old81, 82), old83 = c.on(old82, 83);
    for (const built_block* b : std::vector<const built_block*>{&old81, &old82, &old83})
    {
      block_verification_context bvc{};
      chain.add_new_block(b->blk, bvc);
    }
    EXPECT_NE(chain.get_block_id_by_height(81), old81.hash);
    EXPECT_FALSE(chain.have_tx(get_transaction_hash(listed)));
  }

  // A branch block whose intake placed a transfer in the pool as the
  // block's (the pool's policy refused it: `again`, in the pool, spends its
  // output) is refused for a later transfer the main chain refuses, or is
  // not stored because the store's commit failed. Either way the pool, in
  // memory and in its tables, holds what it held before, no listener heard
  // of the transfer, and a pool started again on the database loads nothing
  // more. A store that failed is no verdict: the block offered again is
  // stored with its transfer.
  TEST(chain_alt_supplement, a_branch_block_refused_or_not_stored_takes_back_what_it_placed)
  {
    const transfer_world& w = shared_transfer_world();
    const transaction& placed = w.transfers.at(2);
    const transaction forged = forged_copy(w.transfers.at(0));
    const struct
    {
      const char* name;
      std::vector<transaction> listed;
      bool store_fails;
    } rows[] = {
        {"a transfer after it the main chain refuses", {placed, forged}, false},
        {"the commit of the block's store fails", {placed}, true},
    };
    for (const auto& r : rows)
    {
      SCOPED_TRACE(r.name);
      faults_cleared_at_end clear;
      counting_db* db = nullptr;
      pooled_chain c(w.folder, [&db] {
        auto d = std::make_unique<counting_db>();
        db = d.get();
        return d;
      });
      Blockchain& chain = c.chain();
      c.node.add_blocks(2);
      tx_verification_context tvc{};
      ASSERT_TRUE(c.admit(w.again, tvc));
      const std::string before = pool_state(*c.pool, chain);
      std::vector<std::size_t> events;
      chain.set_txpool_notify([&](std::vector<txpool_event> e) { events.push_back(e.size()); });

      const built_block b = c.on(c.node.block(81), 82, r.listed);
      db->fail_alt_commit = r.store_fails;
      kavrel_test::log_capture log("verify:ERROR,blockchain:ERROR,txpool:ERROR");
      block_verification_context bvc{};
      pool_supplement s = supplied(r.listed);
      EXPECT_FALSE(chain.add_new_block(b.blk, bvc, s));
      EXPECT_EQ(bvc.m_verification_failed, !r.store_fails);
      EXPECT_EQ(bvc.m_local_failure, r.store_fails);
      EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::txn_commit), 0u);
      EXPECT_FALSE(db->get_alt_block(b.hash, nullptr, nullptr));
      EXPECT_EQ(pool_state(*c.pool, chain), before) << log.all_text();
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(restarted_pool_state(chain), before);
      if (!r.store_fails)
        continue;

      block_verification_context again{};
      s = supplied(r.listed);
      EXPECT_TRUE(chain.add_new_block(b.blk, again, s)) << log.all_text();
      EXPECT_FALSE(again.m_verification_failed);
      EXPECT_TRUE(db->get_alt_block(b.hash, nullptr, nullptr));
      EXPECT_EQ(c.stored_as(get_transaction_hash(placed)), std::optional<relay_method>(relay_method::block));
      EXPECT_EQ(events, std::vector<std::size_t>{1});
    }
  }

  // A main-chain block takes a transfer kept aside for a stored branch
  // block (displace_a_listed_transfer), then is refused for a forged one:
  // the transfer stays kept aside, not back in the pool beside the
  // transfer that displaced it, and the pool and its tables are as before.
  TEST(chain_alt_supplement, a_refused_block_leaves_a_transfer_it_took_from_aside_kept_aside)
  {
    const transfer_world& w = shared_transfer_world();
    const transaction& listed = w.transfers.at(2);
    const transaction forged = forged_copy(w.transfers.at(0));
    pooled_chain c;
    Blockchain& chain = c.chain();
    kavrel_test::log_capture log("verify:ERROR,blockchain:ERROR,txpool:ERROR");
    built_block old81;
    ASSERT_NO_FATAL_FAILURE(displace_a_listed_transfer(c, listed, w.again, log, old81));
    const std::string before = pool_state(*c.pool, chain);
    ASSERT_NE(before.find("aside"), std::string::npos) << before;

    const built_block b = c.on(c.node.block(82), 83, {listed, forged});
    pool_supplement s = supplied({forged});
    block_verification_context bvc{};
    EXPECT_FALSE(chain.add_new_block(b.blk, bvc, s));
    EXPECT_TRUE(bvc.m_verification_failed);
    EXPECT_EQ(chain.get_current_blockchain_height(), 83u);
    EXPECT_EQ(pool_state(*c.pool, chain), before) << log.all_text();
    EXPECT_EQ(c.stored_as(get_transaction_hash(listed)), std::nullopt);
  }

  // A reset to a genesis block drops the stored alternative blocks and the
  // transfers kept aside for them, in memory as in the table; the pool's
  // own records stay, as its table does, and a pool started again finds
  // the same.
  TEST(chain_alt_supplement, a_reset_to_a_genesis_block_drops_what_the_pool_kept_aside)
  {
    const transfer_world& w = shared_transfer_world();
    pooled_chain c;
    Blockchain& chain = c.chain();
    kavrel_test::log_capture log("verify:ERROR,blockchain:ERROR,txpool:ERROR");
    built_block old81;
    ASSERT_NO_FATAL_FAILURE(displace_a_listed_transfer(c, w.transfers.at(2), w.again, log, old81));
    std::string kept;
    {
      std::istringstream lines(pool_state(*c.pool, chain));
      for (std::string line; std::getline(lines, line);)
        if (line.find("aside") == std::string::npos)
          kept += (kept.empty() ? "" : "\n") + line;
    }
    ASSERT_NE(kept, pool_state(*c.pool, chain));

    ASSERT_TRUE(chain.reset_and_set_genesis_block(c.node.block(0).blk)) << log.all_text();
    EXPECT_EQ(chain.get_current_blockchain_height(), 1u);
    EXPECT_EQ(chain.get_alternative_blocks_count(), 0u);
    EXPECT_TRUE(c.pool->get_branch_copies().empty());
    EXPECT_EQ(pool_state(*c.pool, chain), kept);
    EXPECT_EQ(restarted_pool_state(chain), kept);
  }
}
