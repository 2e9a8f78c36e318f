// What a peer that synchronises gets from the chain: blocks by range and by
// id, transactions whole, pruned, as entries with their prunable hash or
// split, the answer to an objects request (also on a pruned node that lacks
// a block's transactions), the split point and supplements for a short
// history within their bounds, a second chain catching up from its short
// history, incoming block batches (prepared, refused, aborted, stored by
// policy), chains syncing end to end from each other, and the pruning entry
// points. The node fixture's chain (85 blocks with three transfers, taken
// on to 130 blocks with eleven for the end-to-end sync) is built once and
// replayed into a database that can lose chosen data, report a pruning
// seed and pretend to hold a chain taller than the one stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include "allocation_probe.h"
#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "chain_fixtures.h"
#include "common/pruning.h"
#include "common/threadpool.h"
#include "crypto/hash.h"
#include "byte_slice.h"
#include "hex.h"
#include "log_capture.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"
#include "storages/portable_storage_template_helper.h"
#include "test_support.h"

namespace blockchain_sync_test
{
  using namespace quillstone;
  using kavrel_test::built_block;

  crypto::hash free_pow(const block&, std::uint64_t) { return crypto::hash{}; }

  constexpr std::uint64_t source_height = 85;
  constexpr std::uint64_t two_transfer_height = 81;
  constexpr std::uint64_t long_height = 130;

  // The fixture's chain, built once: genesis, 80 coinbase-only blocks, a
  // block with two transfers, one with one transfer, two more
  // coinbase-only blocks; most cases take these 85 blocks. The end-to-end
  // sync takes the chain on to 130 blocks, six more of which carry eight
  // more transfers (two each in two blocks). Each transfer spends two of
  // the largest coinbase outputs, in rings of 16.
  struct sync_source
  {
    kavrel_test::node_fixture node;
    std::vector<transaction> transfers;
    // The outputs the first transfer spends, and a transfer spending them
    // again, to another amount, made on the 85-block chain.
    std::vector<kavrel_test::chain_output> first_inputs;
    transaction respend;
    // Transfers in the blocks above the first 85.
    std::size_t later_transfers = 0;

    sync_source()
    {
      node.add_blocks(80);
      // The largest pieces of the split coinbase rewards of a range of heights.
      const auto largest = [this](std::uint64_t from, std::uint64_t to) {
        std::vector<kavrel_test::chain_output> outs;
        for (const auto& o : node.coinbase_outputs())
          if (o.height >= from && o.height <= to)
            outs.push_back(o);
        std::sort(outs.begin(), outs.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
        return outs;
      };
      const std::vector<kavrel_test::chain_output> outs = largest(1, 18);
      for (std::size_t i = 0; i < 3; ++i)
        transfers.push_back(node.transfer({outs.at(2 * i), outs.at(2 * i + 1)},
                                          {node.miner().destination(1000000000)}, 40000000));
      first_inputs = {outs.at(0), outs.at(1)};
      node.add_block(node.next_block(0, {transfers[0], transfers[1]}));
      node.add_block(node.next_block(0, {transfers[2]}));
      node.add_blocks(2);
      respend = node.transfer(first_inputs, {node.miner().destination(700000000)}, 40000000);

      // Coinbase outputs unlock 60 blocks on: those of heights up to 27 by
      // the first block below.
      const std::vector<kavrel_test::chain_output> more = largest(19, 27);
      const std::pair<std::uint64_t, std::size_t> carriers[] = {{88, 1}, {95, 2}, {104, 1}, {113, 1}, {122, 2}, {127, 1}};
      for (const auto& [height, count] : carriers)
      {
        node.add_blocks(height - node.height());
        std::vector<transaction> txs;
        for (std::size_t i = 0; i < count; ++i, ++later_transfers)
          txs.push_back(node.transfer({more.at(2 * later_transfers), more.at(2 * later_transfers + 1)},
                                      {node.miner().destination(1000000000 + later_transfers)}, 40000000));
        node.add_block(node.next_block(0, txs));
      }
      node.add_blocks(long_height - node.height());
    }

    std::vector<built_block> blocks(std::uint64_t count) const
    {
      std::vector<built_block> out;
      for (std::uint64_t h = 0; h < count; ++h)
        out.push_back(node.block(h));
      return out;
    }
  };

  const sync_source& source()
  {
    static const sync_source s;
    return s;
  }

  crypto::hash id_of(const transaction& tx) { return get_transaction_hash(tx); }

  crypto::hash unknown_id(std::uint8_t k)
  {
    crypto::hash h{};
    h.data[0] = 0xee;
    h.data[1] = k;
    return h;
  }

  // LMDB with chosen data lost, a planted pruning seed, and optionally
  // `extra` made-up blocks above the stored top (ids and weights derived
  // from the height), for chains longer than a test can store.
  class sync_lmdb : public BlockchainLMDB
  {
  public:
    std::unordered_set<crypto::hash> lost_txs;       // whole and pruned blobs gone
    std::unordered_set<crypto::hash> lost_prunable;  // prunable blobs gone, hashes kept
    std::optional<std::uint32_t> seed;
    std::uint64_t extra = 0;
    bool fail_prune = false;
    bool fail_block_lookup = false;  // block_exists throws
    struct blocks_from_args
    {
      std::size_t min_blocks, max_blocks, max_txs, max_bytes;
      bool skip_coinbase;
    };
    mutable std::optional<blocks_from_args> last_blocks_from;

    static crypto::hash made_up_id(std::uint64_t h)
    {
      crypto::hash id{};
      std::memcpy(id.data, &h, sizeof(h));
      id.data[31] = 0x77;
      return id;
    }

    std::uint64_t stored_height() const { return BlockchainLMDB::height(); }
    std::uint64_t height() const override { return stored_height() + extra; }
    crypto::hash get_block_hash_from_height(const std::uint64_t& h) const override
    {
      return h >= stored_height() && h < height() ? made_up_id(h) : BlockchainLMDB::get_block_hash_from_height(h);
    }
    std::size_t get_block_weight(const std::uint64_t& h) const override
    {
      return h >= stored_height() && h < height() ? 1000 + h : BlockchainLMDB::get_block_weight(h);
    }
    difficulty_type get_block_cumulative_difficulty(const std::uint64_t& h) const override
    {
      return h >= stored_height() && h < height() ? difficulty_type(h) << 64 | 5
                                                  : BlockchainLMDB::get_block_cumulative_difficulty(h);
    }
    bool block_exists(const crypto::hash& h, std::uint64_t* height = nullptr) const override
    {
      if (fail_block_lookup)
        throw DB_ERROR("planted lookup failure");
      return BlockchainLMDB::block_exists(h, height);
    }
    std::uint32_t get_blockchain_pruning_seed() const override
    {
      return seed ? *seed : BlockchainLMDB::get_blockchain_pruning_seed();
    }
    bool get_tx_blob(const crypto::hash& h, blobdata& tx) const override
    {
      return !lost_txs.count(h) && BlockchainLMDB::get_tx_blob(h, tx);
    }
    bool get_pruned_tx_blob(const crypto::hash& h, blobdata& tx) const override
    {
      return !lost_txs.count(h) && BlockchainLMDB::get_pruned_tx_blob(h, tx);
    }
    bool get_prunable_tx_blob(const crypto::hash& h, blobdata& tx) const override
    {
      return !lost_txs.count(h) && !lost_prunable.count(h) && BlockchainLMDB::get_prunable_tx_blob(h, tx);
    }
    bool get_blocks_from(std::uint64_t start, std::size_t min_blocks, std::size_t max_blocks, std::size_t max_txs,
                         std::size_t max_bytes,
                         std::vector<std::pair<std::pair<blobdata, crypto::hash>,
                                               std::vector<std::pair<crypto::hash, blobdata>>>>& blocks,
                         bool pruned, bool skip_coinbase, bool miner_tx_hash) const override
    {
      last_blocks_from = blocks_from_args{min_blocks, max_blocks, max_txs, max_bytes, skip_coinbase};
      return BlockchainLMDB::get_blocks_from(start, min_blocks, max_blocks, max_txs, max_bytes, blocks, pruned,
                                             skip_coinbase, miner_tx_hash);
    }
    // Batch starts still to refuse, as while the map is being resized, and
    // then still to fail with a throw.
    int refuse_batch_starts = 0;
    int throw_batch_starts = 0;
    bool batch_start(std::uint64_t blocks, std::uint64_t bytes) override
    {
      if (refuse_batch_starts == 0 && throw_batch_starts > 0)
      {
        --throw_batch_starts;
        throw DB_ERROR("planted batch start failure");
      }
      if (refuse_batch_starts > 0)
      {
        --refuse_batch_starts;
        return false;
      }
      return BlockchainLMDB::batch_start(blocks, bytes);
    }
    // 0: none; n: the n-th block added from now fails before it is written.
    int fail_add_at = 0;
    using BlockchainLMDB::add_block;
    std::uint64_t add_block(const block_and_blob& blk, std::size_t block_weight, std::uint64_t long_term_block_weight,
                            const difficulty_type& cumulative_difficulty, const std::uint64_t& coins_generated,
                            const std::vector<tx_and_blob>& txs) override
    {
      if (fail_add_at && --fail_add_at == 0)
        throw DB_ERROR("planted add failure");
      return BlockchainLMDB::add_block(blk, block_weight, long_term_block_weight, cumulative_difficulty,
                                       coins_generated, txs);
    }
    bool prune_blockchain(std::uint32_t s) override
    {
      if (fail_prune)
        throw DB_ERROR("planted prune failure");
      return BlockchainLMDB::prune_blockchain(s);
    }
    // Pruning updates asked for, and whether the next one throws.
    std::size_t pruning_updates = 0;
    bool fail_pruning_update = false;
    bool update_pruning() override
    {
      ++pruning_updates;
      if (std::exchange(fail_pruning_update, false))
        throw DB_ERROR("planted pruning update failure");
      return BlockchainLMDB::update_pruning();
    }
  };

  // A chain manager over a replay of `blocks` (the fixture's figures, fork
  // votes recorded), on the fixture's forks (or the given ones) with
  // difficulty 1. Its
  // long-term weight window is 5,000 blocks: on chains this short the
  // medians are those of the usual window, and a block added does not
  // refill a median of 100,000 slots.
  struct sync_node
  {
    kavrel_test::lmdb_dir dir;
    kavrel_test::recording_pool pool;
    Blockchain chain{pool};
    sync_lmdb* db = new sync_lmdb;

    explicit sync_node(const std::vector<built_block>& blocks,
                       kavrel_test::node_fixture::fork_list fork_list = kavrel_test::node_fixture::default_forks())
    {
      chain_test::test_forks forks(std::move(fork_list));
      db->open(dir.path(), 0);
      chain_test::replay_blocks(*db, blocks, forks);
      const test_options opts = forks.options(5000);
      if (!chain.init(db, FAKECHAIN, true, &opts, 1))
        throw std::runtime_error("the replayed chain did not initialise");
    }
    explicit sync_node(std::uint64_t count = source_height) : sync_node(source().blocks(count)) {}
  };

  std::list<crypto::hash> history_of(std::initializer_list<crypto::hash> ids) { return std::list<crypto::hash>(ids); }

  // ------------------------------------------------------------ retrieval

  TEST(chain_sync_retrieval, block_ranges_stop_at_the_top)
  {
    sync_node n;
    struct range_case
    {
      std::uint64_t start;
      std::size_t count;
      bool ok;
      std::uint64_t blocks;
    } cases[] = {
        {source_height, 1, false, 0},
        {source_height + 5, 0, false, 0},
        {10, 0, true, 0},
        {0, 3, true, 3},
        {80, 100, true, 5},
        {83, std::numeric_limits<std::size_t>::max(), true, 2},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.count));
      std::vector<Blockchain::block_entry> blocks;
      EXPECT_EQ(n.chain.get_blocks(c.start, c.count, blocks), c.ok);
      ASSERT_EQ(blocks.size(), c.blocks);
      for (std::size_t i = 0; i < blocks.size(); ++i)
      {
        EXPECT_EQ(blocks[i].first, source().node.block(c.start + i).blob);
        crypto::hash id;
        get_block_hash(blocks[i].second, id);
        EXPECT_EQ(id, source().node.block(c.start + i).hash);
      }
      EXPECT_LE(blocks.capacity(), std::max<std::size_t>(c.blocks, 1)) << "reserved only up to the top";
    }

    // With transactions: one flat list in block order, without coinbases.
    std::vector<Blockchain::block_entry> blocks;
    std::vector<blobdata> txs;
    ASSERT_TRUE(n.chain.get_blocks(80, 10, blocks, txs));
    ASSERT_EQ(txs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(txs[i], tx_to_blob(source().transfers[i]));

    // A block of the main chain that lost one: refused with its record.
    n.db->lost_txs.insert(id_of(source().transfers[2]));
    kavrel_test::log_capture log("blockchain:DEBUG,net.p2p:ERROR");
    blocks.clear();
    txs.clear();
    EXPECT_FALSE(n.chain.get_blocks(81, 2, blocks, txs));
    EXPECT_EQ(log.count("blockchain", "has missed transactions in own block in main blockchain"), 1u);
  }

  TEST(chain_sync_retrieval, blocks_by_id_list_the_missing_and_bound_the_room_a_peer_asks_for)
  {
    sync_node n;
    const auto& s = source().node;
    std::vector<crypto::hash> ids = {s.block(5).hash, unknown_id(1), s.block(two_transfer_height).hash};
    std::vector<Blockchain::block_entry> blocks;
    std::vector<crypto::hash> missed;
    ASSERT_TRUE(n.chain.get_blocks(ids, blocks, missed));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].first, s.block(5).blob);
    EXPECT_EQ(blocks[1].first, s.block(two_transfer_height).blob);
    EXPECT_EQ(missed, std::vector<crypto::hash>{unknown_id(1)});

    // A list container works the same; out-lists are appended to.
    std::list<crypto::hash> listed = {s.block(0).hash};
    ASSERT_TRUE(n.chain.get_blocks(listed, blocks, missed));
    EXPECT_EQ(blocks.size(), 3u);

    // 20,001 ids the chain lacks: each is listed as missed, and the room
    // made for blocks stays within one answer's bound.
    std::vector<crypto::hash> many;
    for (std::uint32_t i = 0; i < 20001; ++i)
    {
      crypto::hash h = unknown_id(2);
      std::memcpy(h.data + 4, &i, sizeof(i));
      many.push_back(h);
    }
    std::vector<Blockchain::block_entry> none;
    std::vector<crypto::hash> all_missed;
    ASSERT_TRUE(n.chain.get_blocks(many, none, all_missed));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(all_missed.size(), many.size());
    EXPECT_LE(none.capacity(), Blockchain::max_ids_per_answer);
    std::vector<blobdata> no_txs;
    std::vector<crypto::hash> missed_txs;
    ASSERT_TRUE(n.chain.get_transactions_blobs(many, no_txs, missed_txs));
    EXPECT_EQ(missed_txs.size(), many.size());
    EXPECT_LE(no_txs.capacity(), Blockchain::max_ids_per_answer);

    // A database error fails the look-up; the objects answer serves what it
    // gathered before it, here nothing.
    n.db->fail_block_lookup = true;
    blocks.clear();
    EXPECT_FALSE(n.chain.get_blocks(ids, blocks, missed));
    NOTIFY_REQUEST_GET_OBJECTS::request req;
    req.blocks = ids;
    NOTIFY_RESPONSE_GET_OBJECTS::request rsp;
    EXPECT_TRUE(n.chain.handle_get_objects(req, rsp));
    EXPECT_TRUE(rsp.blocks.empty());
    EXPECT_TRUE(rsp.missed_ids.empty());
    EXPECT_EQ(rsp.current_blockchain_height, source_height);
  }

  TEST(chain_sync_retrieval, transactions_whole_pruned_and_split_by_version)
  {
    sync_node n;
    const auto& s = source().node;
    const transaction& v1 = s.block(0).blk.miner_tx;  // the genesis coinbase
    const transaction& v2 = source().transfers[0];
    ASSERT_EQ(v1.version, 1u);
    ASSERT_EQ(v2.version, 2u);
    const blobdata v1_blob = tx_to_blob(v1), v2_blob = tx_to_blob(v2);
    const std::vector<crypto::hash> ids = {id_of(v1), unknown_id(3), id_of(v2)};

    // Whole blobs, then entries, unpruned and pruned.
    std::vector<blobdata> whole;
    std::vector<crypto::hash> missed;
    ASSERT_TRUE(n.chain.get_transactions_blobs(ids, whole, missed));
    EXPECT_EQ(whole, (std::vector<blobdata>{v1_blob, v2_blob}));
    EXPECT_EQ(missed, std::vector<crypto::hash>{unknown_id(3)});

    std::vector<blobdata> pruned_blobs;
    missed.clear();
    ASSERT_TRUE(n.chain.get_transactions_blobs(ids, pruned_blobs, missed, true));
    ASSERT_EQ(pruned_blobs.size(), 2u);
    const blobdata v2_pruned = pruned_blobs[1];
    ASSERT_LT(v2_pruned.size(), v2_blob.size());
    EXPECT_EQ(v2_blob.compare(0, v2_pruned.size(), v2_pruned), 0) << "the pruned part leads the whole blob";
    crypto::hash v2_prunable_hash;
    crypto::qs_fast_hash(v2_blob.data() + v2_pruned.size(), v2_blob.size() - v2_pruned.size(), v2_prunable_hash);

    for (bool pruned : {false, true})
    {
      SCOPED_TRACE(pruned ? "pruned" : "whole");
      std::vector<tx_blob_entry> entries;
      missed.clear();
      ASSERT_TRUE(n.chain.get_transactions_blobs(ids, entries, missed, pruned));
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_EQ(missed, std::vector<crypto::hash>{unknown_id(3)});
      EXPECT_EQ(entries[0].blob, v1_blob) << "a version-1 transaction always goes whole";
      EXPECT_EQ(entries[0].prunable_hash, crypto::hash{});
      EXPECT_EQ(entries[1].blob, pruned ? v2_pruned : v2_blob);
      EXPECT_EQ(entries[1].prunable_hash, pruned ? v2_prunable_hash : crypto::hash{});
    }

    // Parsed: the pruned form keeps the prefix only.
    for (bool pruned : {false, true})
    {
      std::vector<transaction> txs;
      missed.clear();
      ASSERT_TRUE(n.chain.get_transactions(ids, txs, missed, pruned));
      ASSERT_EQ(txs.size(), 2u);
      EXPECT_EQ(get_transaction_prefix_hash(txs[1]), get_transaction_prefix_hash(v2));
      if (!pruned)
        EXPECT_EQ(id_of(txs[1]), id_of(v2));
      EXPECT_EQ(missed.size(), 1u);
    }

    // Split: the prunable part beside its hash, kept when the blob is lost.
    for (bool lost : {false, true})
    {
      SCOPED_TRACE(lost ? "prunable data lost" : "all held");
      if (lost)
        n.db->lost_prunable.insert(id_of(v2));
      std::vector<Blockchain::split_tx_entry> split;
      missed.clear();
      ASSERT_TRUE(n.chain.get_split_transactions_blobs(ids, split, missed));
      ASSERT_EQ(split.size(), 2u);
      EXPECT_EQ(std::get<0>(split[0]), id_of(v1));
      EXPECT_EQ(std::get<2>(split[0]), crypto::hash{});
      EXPECT_EQ(std::get<1>(split[0]) + std::get<3>(split[0]), v1_blob);
      EXPECT_EQ(std::get<1>(split[1]), v2_pruned);
      EXPECT_EQ(std::get<2>(split[1]), v2_prunable_hash);
      EXPECT_EQ(std::get<3>(split[1]), lost ? blobdata() : v2_blob.substr(v2_pruned.size()));
    }
  }

  TEST(chain_sync_retrieval, objects_request_answers_found_blocks_with_their_transactions)
  {
    sync_node n;
    const auto& s = source().node;
    NOTIFY_REQUEST_GET_OBJECTS::request req;
    req.blocks = {s.block(two_transfer_height).hash, unknown_id(4), s.block(5).hash};
    for (bool prune : {false, true})
    {
      SCOPED_TRACE(prune ? "pruned" : "whole");
      req.prune = prune;
      NOTIFY_RESPONSE_GET_OBJECTS::request rsp;
      ASSERT_TRUE(n.chain.handle_get_objects(req, rsp));
      EXPECT_EQ(rsp.current_blockchain_height, source_height);
      EXPECT_EQ(rsp.missed_ids, std::vector<crypto::hash>{unknown_id(4)});
      ASSERT_EQ(rsp.blocks.size(), 2u);
      EXPECT_EQ(rsp.blocks[0].block, s.block(two_transfer_height).blob);
      EXPECT_EQ(rsp.blocks[1].block, s.block(5).blob);
      EXPECT_TRUE(rsp.blocks[1].txs.empty());
      for (const auto& e : rsp.blocks)
        EXPECT_EQ(e.pruned, prune);
      EXPECT_EQ(rsp.blocks[0].block_weight, prune ? s.block(two_transfer_height).weight : 0u);
      ASSERT_EQ(rsp.blocks[0].txs.size(), 2u);
      for (std::size_t i = 0; i < 2; ++i)
      {
        const blobdata whole = tx_to_blob(source().transfers[i]);
        const tx_blob_entry& e = rsp.blocks[0].txs[i];
        EXPECT_EQ(e.prunable_hash != crypto::hash{}, prune);
        EXPECT_EQ(prune ? whole.compare(0, e.blob.size(), e.blob) == 0 && e.blob.size() < whole.size()
                        : e.blob == whole,
                  true);
      }
    }
  }

  // A node that should hold a block whole says so when its transactions are
  // gone; a pruned node outside its stripe lacks them quietly. Either way
  // the ids are reported and the answer is false.
  TEST(chain_sync_retrieval, objects_request_for_a_block_whose_transactions_are_gone)
  {
    sync_node n;
    const auto& s = source().node;
    const crypto::hash lost = id_of(source().transfers[1]);
    n.db->lost_txs.insert(lost);
    // 20,000 blocks: height 81 is far below the always-kept tip, in stripe 1.
    n.db->extra = 20000 - source_height;
    struct pruned_case
    {
      std::uint32_t seed;
      bool error_logged;
    } cases[] = {{0, true}, {tools::make_pruning_seed(2, 3), false}, {tools::make_pruning_seed(1, 3), true}};
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.seed);
      n.db->seed = c.seed;
      NOTIFY_REQUEST_GET_OBJECTS::request req;
      req.blocks = {s.block(5).hash, s.block(two_transfer_height).hash, s.block(82).hash};
      req.prune = true;
      NOTIFY_RESPONSE_GET_OBJECTS::request rsp;
      kavrel_test::log_capture log("blockchain:DEBUG,net.p2p:ERROR");
      EXPECT_FALSE(n.chain.handle_get_objects(req, rsp));
      EXPECT_EQ(rsp.current_blockchain_height, 20000u);
      EXPECT_EQ(rsp.missed_ids, std::vector<crypto::hash>{lost});
      ASSERT_EQ(rsp.blocks.size(), 2u) << "the entries built so far are kept";
      EXPECT_EQ(rsp.blocks[0].block, s.block(5).blob);
      const std::string record = "Error retrieving blocks, missed 1 transactions for block with hash: " +
                                 quex::hex_for_log(s.block(two_transfer_height).hash) + "\n";
      EXPECT_EQ(log.has(record), c.error_logged) << log.all_text();
    }
  }

  // ------------------------------------------------------------ supplements

  TEST(chain_sync_supplement, split_point_of_short_histories)
  {
    sync_node n;
    const auto& s = source().node;
    const crypto::hash genesis = s.block(0).hash, top = s.block(source_height - 1).hash;
    struct split_case
    {
      const char* name;
      std::list<crypto::hash> history;
      bool ok;
      std::uint64_t split;
      const char* record;  // a record the refusal writes, if any
    } cases[] = {
        {"genesis only", history_of({genesis}), true, 0, nullptr},
        {"the top", history_of({top, s.block(50).hash, genesis}), true, source_height - 1, nullptr},
        {"newer unknown ids first", history_of({unknown_id(5), unknown_id(6), s.block(50).hash, genesis}), true, 50,
         nullptr},
        {"empty", {}, false, 0, "Client sent wrong NOTIFY_REQUEST_CHAIN: m_block_ids.size()=0, dropping connection"},
        {"another genesis", history_of({s.block(50).hash, unknown_id(7)}), false, 0, "genesis block mismatch"},
        {"no genesis at the back", history_of({genesis, s.block(50).hash}), false, 0, "genesis block mismatch"},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      kavrel_test::log_capture log("blockchain:DEBUG,net.p2p:ERROR");
      std::uint64_t split = 12345;
      EXPECT_EQ(n.chain.find_blockchain_supplement(c.history, split), c.ok);
      if (c.ok)
        EXPECT_EQ(split, c.split);
      if (c.record)
        EXPECT_EQ(log.count("net.p2p", c.record), 1u) << log.all_text();
    }
    kavrel_test::log_capture log("blockchain:DEBUG,net.p2p:ERROR");
    std::uint64_t split = 0;
    n.db->fail_block_lookup = true;
    EXPECT_FALSE(n.chain.find_blockchain_supplement(history_of({s.block(50).hash, genesis}), split));
    EXPECT_TRUE(log.has("Non-critical error trying to find block by hash in BlockchainDB, hash: " +
                        quex::hex_for_log(s.block(50).hash)))
        << log.all_text();
    n.db->fail_block_lookup = false;
    ASSERT_FALSE(n.chain.find_blockchain_supplement(history_of({s.block(50).hash, unknown_id(7)}), split));
    EXPECT_TRUE(log.has("Client sent wrong NOTIFY_REQUEST_CHAIN: genesis block mismatch: \nid: " +
                        quex::hex_for_log(unknown_id(7)) + ", \nexpected: " + quex::hex_for_log(genesis) +
                        ",\n dropping connection"))
        << log.all_text();
  }

  TEST(chain_sync_supplement, id_lists_and_chain_entries)
  {
    sync_node n;
    const auto& s = source().node;
    const crypto::hash genesis = s.block(0).hash;
    struct ids_case
    {
      const char* name;
      std::list<crypto::hash> history;
      bool with_weights;
      std::uint64_t start;
    } cases[] = {
        {"from genesis", history_of({genesis}), true, 0},
        {"from the top", history_of({s.block(source_height - 1).hash, genesis}), true, source_height - 1},
        {"no weights", history_of({unknown_id(8), s.block(70).hash, genesis}), false, 70},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      std::vector<crypto::hash> ids;
      std::vector<std::uint64_t> weights;
      std::uint64_t start = 0, chain_height = 0;
      ASSERT_TRUE(
          n.chain.find_blockchain_supplement(c.history, ids, c.with_weights ? &weights : nullptr, start, chain_height, false));
      EXPECT_EQ(start, c.start);
      EXPECT_EQ(chain_height, source_height);
      ASSERT_EQ(ids.size(), source_height - c.start);
      EXPECT_EQ(weights.size(), c.with_weights ? ids.size() : 0u);
      for (std::size_t i = 0; i < ids.size(); ++i)
      {
        EXPECT_EQ(ids[i], s.block(c.start + i).hash);
        if (c.with_weights)
          EXPECT_EQ(weights[i], s.block(c.start + i).weight);
      }
    }

    NOTIFY_RESPONSE_CHAIN_ENTRY::request entry;
    ASSERT_TRUE(n.chain.find_blockchain_supplement(history_of({s.block(60).hash, genesis}), true, entry));
    EXPECT_EQ(entry.start_height, 60u);
    EXPECT_EQ(entry.chain_height, source_height);
    EXPECT_EQ(entry.m_block_ids.size(), source_height - 60);
    EXPECT_EQ(entry.m_block_weights.size(), source_height - 60);
    const difficulty_type top = s.block(source_height - 1).cumulative_difficulty;
    EXPECT_EQ(entry.cumulative_difficulty, static_cast<std::uint64_t>(top));
    EXPECT_EQ(entry.cumulative_difficulty_top64, 0u);

    // Above the stored chain, 20,000 blocks with a top difficulty past 64
    // bits: at most 10,000 ids, and room for no more.
    n.db->extra = 20000 - source_height;
    NOTIFY_RESPONSE_CHAIN_ENTRY::request tall;
    ASSERT_TRUE(n.chain.find_blockchain_supplement(history_of({genesis}), false, tall));
    EXPECT_EQ(tall.m_block_ids.size(), 10000u);
    EXPECT_EQ(tall.m_block_ids.capacity(), 10000u);
    EXPECT_EQ(tall.m_block_ids.back(), sync_lmdb::made_up_id(9999));
    EXPECT_EQ(tall.m_block_weights.back(), 1000u + 9999u);
    EXPECT_EQ(tall.chain_height, 20000u);
    EXPECT_EQ(tall.cumulative_difficulty, 5u);
    EXPECT_EQ(tall.cumulative_difficulty_top64, 19999u);
  }

  // Stripes of 4,096 blocks, eight of them, the top 5,500 always kept; a
  // node of stripe 1 keeps heights 0 to 4,095, one of stripe 2 the next.
  TEST(chain_sync_supplement, clipped_id_lists_follow_the_kept_stripe)
  {
    sync_node n;
    n.db->extra = 20000 - source_height;
    const crypto::hash genesis = source().node.block(0).hash;
    struct clip_case
    {
      std::uint32_t seed;
      bool clip;
      bool ok;
      std::size_t ids;
    } cases[] = {
        {tools::make_pruning_seed(1, 3), true, true, 4096},
        {tools::make_pruning_seed(2, 3), true, false, 0},
        {tools::make_pruning_seed(2, 3), false, true, 10000},
        {0, true, true, 10000},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(std::to_string(c.seed) + (c.clip ? " clipped" : ""));
      n.db->seed = c.seed;
      kavrel_test::log_capture log("blockchain:DEBUG,net.p2p:ERROR");
      std::vector<crypto::hash> ids;
      std::uint64_t start = 1, chain_height = 0;
      EXPECT_EQ(n.chain.find_blockchain_supplement(history_of({genesis}), ids, nullptr, start, chain_height, c.clip),
                c.ok);
      EXPECT_EQ(ids.size(), c.ids);
      EXPECT_EQ(log.has("We only have a pruned version of the common ancestor"), !c.ok);
    }
  }

  TEST(chain_sync_supplement, block_answers_within_their_bounds)
  {
    sync_node n;
    const auto& s = source().node;
    const crypto::hash genesis = s.block(0).hash;
    std::vector<Blockchain::supplement_entry> blocks;
    std::uint64_t chain_height = 0, start = 0;

    // A start at the height fails; one below it gives the top block alone.
    EXPECT_FALSE(n.chain.find_blockchain_supplement(source_height, {}, blocks, chain_height, start, false, false, 100,
                                                    1000));
    ASSERT_TRUE(n.chain.find_blockchain_supplement(source_height - 1, {}, blocks, chain_height, start, false, false,
                                                   100, 1000));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].first.first, s.block(source_height - 1).blob);
    EXPECT_EQ(start, source_height - 1);
    EXPECT_EQ(chain_height, source_height);

    // No transaction wanted still gives three blocks, and the database is
    // asked for at least three and at most 100 MiB.
    blocks.clear();
    ASSERT_TRUE(n.chain.find_blockchain_supplement(0, history_of({s.block(10).hash, genesis}), blocks, chain_height,
                                                   start, false, false, 50, 0));
    EXPECT_EQ(start, 10u);
    ASSERT_EQ(blocks.size(), 3u);
    ASSERT_TRUE(n.db->last_blocks_from);
    EXPECT_EQ(n.db->last_blocks_from->min_blocks, 3u);
    EXPECT_EQ(n.db->last_blocks_from->max_bytes, 104857600u);
    EXPECT_EQ(n.db->last_blocks_from->max_blocks, 50u);
    EXPECT_TRUE(n.db->last_blocks_from->skip_coinbase);

    // Transactions beside their block, without the coinbase, pruned or
    // whole; the miner transaction's hash when asked for.
    for (bool pruned : {false, true})
    {
      blocks.clear();
      ASSERT_TRUE(n.chain.find_blockchain_supplement(two_transfer_height, {}, blocks, chain_height, start, pruned, true,
                                                     2, 1000));
      ASSERT_EQ(blocks.size(), 2u);
      EXPECT_EQ(blocks[0].first.second, id_of(s.block(two_transfer_height).blk.miner_tx));
      ASSERT_EQ(blocks[0].second.size(), 2u);
      ASSERT_EQ(blocks[1].second.size(), 1u);
      EXPECT_EQ(blocks[1].second[0].first, id_of(source().transfers[2]));
      const blobdata whole = tx_to_blob(source().transfers[2]);
      if (pruned)
        EXPECT_TRUE(blocks[1].second[0].second.size() < whole.size() &&
                    whole.compare(0, blocks[1].second[0].second.size(), blocks[1].second[0].second) == 0);
      else
        EXPECT_EQ(blocks[1].second[0].second, whole);
    }
  }

  // A second chain, 60 blocks of the first, catches up from its short
  // history: it gets the blocks from the shared one on, stores each through
  // its main-chain addition with the transactions that came along, and ends
  // at the first chain's top. A fork of its own after height 59 gets the
  // same blocks, every one new to it.
  TEST(chain_sync_supplement, a_shorter_chain_and_a_fork_get_exactly_what_they_lack)
  {
    const auto& s = source().node;
    sync_node a;
    sync_node behind(60);
    behind.chain.set_pow_hash_function(free_pow);

    std::vector<built_block> forked = source().blocks(60);
    tx_test::wallet other;
    for (std::uint64_t h = 60; h < 64; ++h)
    {
      const built_block& prev = forked.back();
      built_block b = kavrel_test::coinbase_block(h, prev.hash, prev.blk.timestamp + 121, s.version_at(h), 0,
                                                  prev.coins, other.address());
      b.cumulative_difficulty = prev.cumulative_difficulty + 1;
      forked.push_back(std::move(b));
    }
    sync_node fork(forked);

    for (sync_node* peer : {&behind, &fork})
    {
      SCOPED_TRACE(peer == &behind ? "behind" : "fork");
      std::list<crypto::hash> history;
      ASSERT_TRUE(peer->chain.get_short_chain_history(history));
      std::vector<Blockchain::supplement_entry> blocks;
      std::uint64_t chain_height = 0, start = 0;
      ASSERT_TRUE(a.chain.find_blockchain_supplement(0, history, blocks, chain_height, start, false, false, 1000,
                                                     100000));
      EXPECT_EQ(start, 59u);
      EXPECT_EQ(chain_height, source_height);
      ASSERT_EQ(blocks.size(), source_height - 59);
      for (std::size_t i = 0; i < blocks.size(); ++i)
      {
        block b;
        crypto::hash id;
        ASSERT_TRUE(parse_and_validate_block_from_blob(blocks[i].first.first, b, id));
        EXPECT_EQ(id, s.block(59 + i).hash);
        EXPECT_EQ(peer->db->block_exists(id), i == 0) << "only the first block is shared";
      }
    }

    for (std::size_t i = 1; i < source_height - 59; ++i)
    {
      std::vector<Blockchain::supplement_entry> blocks;
      std::uint64_t chain_height = 0, start = 0;
      std::list<crypto::hash> history;
      ASSERT_TRUE(behind.chain.get_short_chain_history(history));
      ASSERT_TRUE(
          a.chain.find_blockchain_supplement(0, history, blocks, chain_height, start, false, false, 2, 100000));
      ASSERT_EQ(blocks.size(), 2u);
      block b;
      crypto::hash id;
      ASSERT_TRUE(parse_and_validate_block_from_blob(blocks[1].first.first, b, id));
      pool_supplement supplement;
      for (const auto& [tx_id, blob] : blocks[1].second)
      {
        transaction tx;
        ASSERT_TRUE(parse_and_validate_tx_from_blob(blob, tx));
        supplement.txs_by_txid[tx_id] = {tx, blob};
      }
      block_verification_context bvc{};
      std::lock_guard<kavrel_test::recording_pool> pool_lock(behind.pool);
      ASSERT_TRUE(behind.chain.handle_block_to_main_chain(b, id, bvc, supplement)) << 59 + i;
      EXPECT_TRUE(bvc.m_added_to_main_chain);
    }
    EXPECT_EQ(behind.chain.get_tail_id(), a.chain.get_tail_id());
    EXPECT_EQ(behind.chain.get_current_blockchain_height(), source_height);
  }

  // ------------------------------------------------------------ incoming batches

  using access = quillstone::blockchain_test_access;

  // The proof-of-work function of a syncing chain, counting the heights it
  // is asked for; any thread may call it.
  struct pow_recorder
  {
    std::mutex lock;
    std::map<std::uint64_t, int> heights;

    Blockchain::pow_hash_fn fn()
    {
      return [this](const block&, std::uint64_t height) {
        std::lock_guard<std::mutex> l(lock);
        ++heights[height];
        return crypto::hash{};
      };
    }
    std::size_t calls()
    {
      std::lock_guard<std::mutex> l(lock);
      std::size_t n = 0;
      for (const auto& [height, count] : heights)
        n += count;
      return n;
    }
  };

  crypto::hash hash_of(const block& b)
  {
    crypto::hash h{};
    get_block_hash(b, h);
    return h;
  }

  block_complete_entry entry_of(const Blockchain::supplement_entry& e)
  {
    block_complete_entry out{};
    out.block = e.first.first;
    for (const auto& [id, blob] : e.second)
      out.txs.push_back({blob, crypto::hash{}});
    return out;
  }

  block_complete_entry entry_of(const built_block& b)
  {
    block_complete_entry out{};
    out.block = b.blob;
    for (const auto& [tx, blob] : b.txs)
      out.txs.push_back({blob, crypto::hash{}});
    return out;
  }

  std::vector<block_complete_entry> entries_of(std::initializer_list<std::uint64_t> heights)
  {
    std::vector<block_complete_entry> out;
    for (const std::uint64_t h : heights)
      out.push_back(entry_of(source().node.block(h)));
    return out;
  }

  // Adds a prepared batch block by block, each with the transactions its
  // entry brought; false at the first block refused.
  bool add_batch(Blockchain& chain, const std::vector<block_complete_entry>& entries, const std::vector<block>& blocks)
  {
    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
      pool_supplement supplement;
      for (const tx_blob_entry& e : entries[i].txs)
      {
        transaction tx;
        if (!parse_and_validate_tx_from_blob(e.blob, tx))
          return false;
        supplement.txs_by_txid[get_transaction_hash(tx)] = {tx, e.blob};
      }
      block_verification_context bvc{};
      if (!chain.add_new_block(blocks[i], bvc, supplement) || !bvc.m_added_to_main_chain)
        return false;
    }
    return true;
  }

  // Both locks can be taken by another thread; one left held would keep it
  // waiting for good: stop the program rather than hang.
  bool locks_free(sync_node& n)
  {
    auto taken = std::async(std::launch::async, [&n] {
      std::lock_guard<kavrel_test::recording_pool> p(n.pool);
      std::lock_guard<Blockchain> c(n.chain);
      return true;
    });
    if (taken.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
      std::fprintf(stderr, "a lock is still held after a batch\n");
      std::abort();
    }
    return taken.get();
  }

  TEST(chain_sync_batches, proof_of_work_shares_follow_the_thread_count)
  {
    using shares = std::vector<std::pair<std::uint64_t, std::size_t>>;
    struct split_case
    {
      std::size_t blocks, threads;
      shares expected;
    };
    const split_case cases[] = {
        {10, 4, {{500, 3}, {503, 3}, {506, 2}, {508, 2}}},
        {3, 4, {{500, 1}, {501, 1}, {502, 1}}},
        {8, 4, {{500, 2}, {502, 2}, {504, 2}, {506, 2}}},
        {5, 1, {{500, 5}}},
        {5, 0, {}},
        {0, 4, {}},
    };
    for (const split_case& c : cases)
      EXPECT_EQ(Blockchain::split_pow_batch(500, c.blocks, c.threads), c.expected) << c.blocks << " on " << c.threads;
  }

  // Prepares one batch on `n` (proof of work on up to four threads, rings
  // read ahead), checks that every proof of work of the batch was computed
  // ahead at its own height and that every ring of its transfers is in the
  // prepared table as `from` stores it, as far as `n` holds its members;
  // then adds the blocks one by one and cleans up, after which both tables
  // are empty, both locks are free, and the store has run at 20 blocks and
  // counts again from 0.
  void sync_one_batch(sync_node& n, const sync_node& from, const std::vector<block_complete_entry>& entries,
                      std::size_t& rings, std::size_t& partial_rings)
  {
    const std::uint64_t first = n.chain.get_current_blockchain_height();
    std::vector<block> blocks;
    ASSERT_TRUE(n.chain.prepare_handle_incoming_blocks(entries, blocks));
    ASSERT_EQ(blocks.size(), entries.size());
    EXPECT_EQ(access::pow_table_size(n.chain), entries.size());
    for (std::size_t i = 0; i < blocks.size(); ++i)
      EXPECT_TRUE(access::pow_precomputed(n.chain, hash_of(blocks[i]), first + i)) << i;
    for (const block_complete_entry& e : entries)
      for (const tx_blob_entry& blob : e.txs)
      {
        transaction tx;
        ASSERT_TRUE(parse_and_validate_tx_from_blob(blob.blob, tx));
        const auto& table = access::prepared_rings(n.chain).at(get_transaction_prefix_hash(tx));
        for (const txin_v& in : tx.vin)
        {
          const txin_to_key& k = std::get<txin_to_key>(in);
          const std::vector<std::uint64_t> members = relative_output_offsets_to_absolute(k.key_offsets);
          const std::vector<output_data_t>& ring = table.at(k.k_image);
          // Members created by earlier blocks of the same batch are not
          // stored yet: the list stops before the first of them, and the
          // addition reads the rest itself.
          const std::uint64_t stored = n.db->get_num_outputs(k.amount);
          const std::size_t held = std::count_if(members.begin(), members.end(),
                                                 [stored](std::uint64_t m) { return m < stored; });
          ASSERT_EQ(ring.size(), held);
          for (std::size_t j = 0; j < held; ++j)
            EXPECT_EQ(ring[j].pubkey, from.db->get_output_key(k.amount, members[j]).pubkey);
          ++rings;
          partial_rings += held < members.size();
        }
      }

    ASSERT_TRUE(add_batch(n.chain, entries, blocks));
    ASSERT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
    EXPECT_EQ(n.chain.get_current_blockchain_height(), first + entries.size());
    EXPECT_EQ(access::pow_table_size(n.chain), 0u);
    EXPECT_TRUE(access::prepared_rings(n.chain).empty());
    EXPECT_EQ(access::blocks_since_sync(n.chain), entries.size() == 20 ? 0u : entries.size());
    EXPECT_TRUE(locks_free(n));
  }

  // Every table of the chain, record by record.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> tables_of(const sync_node& n)
  {
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> out;
    for (const char* table : {"blocks", "block_info", "block_heights", "txs_pruned", "txs_prunable",
                              "txs_prunable_hash", "txs_prunable_tip", "tx_indices", "tx_outputs", "output_txs",
                              "output_amounts", "spent_keys", "txpool_meta", "txpool_blob", "alt_blocks",
                              "hf_versions"})
      out[table] = kavrel_test::lmdb_dump(n.dir.path(), table).records;
    return out;
  }

  void expect_same_tables(const std::map<std::string, std::vector<std::pair<std::string, std::string>>>& x,
                          const std::map<std::string, std::vector<std::pair<std::string, std::string>>>& y)
  {
    ASSERT_EQ(x.size(), y.size());
    for (const auto& [table, records] : x)
      EXPECT_EQ(records, y.at(table)) << table;
  }

  // A record as a peer receives it: written in the binary form and read
  // back.
  template <class record>
  record over_the_wire(const record& sent)
  {
    quex::byte_slice bytes;
    EXPECT_TRUE(quex::serialization::store_t_to_binary(sent, bytes));
    record received{};
    EXPECT_TRUE(quex::serialization::load_t_from_binary(
        received, quex::span<const std::uint8_t>(bytes.data(), bytes.size())));
    return received;
  }

  // A chain holding only the genesis block syncs from the first through
  // supplements of 20 blocks, each prepared on four threads, added and
  // cleaned up. A third chain, holding the first 37 blocks, then syncs from
  // the second as a peer does: its short history brings the chain entry,
  // whose ids it asks for 20 at a time in objects requests; each answer is
  // prepared, added and cleaned up the same way, every record passing
  // through its wire form. Each proof of work is computed once, at its own
  // height; all three chains end with the same tables.
  TEST(chain_sync_batches, chains_sync_from_each_other_in_prepared_batches)
  {
    const sync_source& src = source();
    const std::size_t transfers = src.transfers.size() + src.later_transfers;
    ASSERT_EQ(transfers, 11u);
    sync_node a(src.blocks(long_height));
    sync_node b(src.blocks(1));
    pow_recorder pow_b;
    b.chain.set_pow_hash_function(pow_b.fn());
    b.chain.set_user_options(4, true, 20, sync_blocking, true);

    std::size_t rings = 0, partial_rings = 0;
    while (b.chain.get_current_blockchain_height() < long_height)
    {
      const std::uint64_t first = b.chain.get_current_blockchain_height();
      SCOPED_TRACE(first);
      std::list<crypto::hash> history;
      ASSERT_TRUE(b.chain.get_short_chain_history(history));
      std::vector<Blockchain::supplement_entry> answer;
      std::uint64_t chain_height = 0, start = 0;
      ASSERT_TRUE(a.chain.find_blockchain_supplement(0, history, answer, chain_height, start, false, false, 21, 100000));
      ASSERT_EQ(start, first - 1);
      EXPECT_EQ(chain_height, long_height);
      std::vector<block_complete_entry> entries;
      for (std::size_t i = 1; i < answer.size(); ++i)
        entries.push_back(entry_of(answer[i]));
      ASSERT_NO_FATAL_FAILURE(sync_one_batch(b, a, entries, rings, partial_rings));
    }
    EXPECT_EQ(rings, 2 * transfers);
    for (std::uint64_t h = 1; h < long_height; ++h)
      EXPECT_EQ(pow_b.heights[h], 1) << h;
    EXPECT_EQ(pow_b.calls(), long_height - 1);
    const auto tables_a = tables_of(a);
    expect_same_tables(tables_a, tables_of(b));

    constexpr std::uint64_t held = 37;
    sync_node c(src.blocks(held));
    pow_recorder pow_c;
    c.chain.set_pow_hash_function(pow_c.fn());
    c.chain.set_user_options(4, true, 20, sync_blocking, true);
    std::list<crypto::hash> history;
    ASSERT_TRUE(c.chain.get_short_chain_history(history));
    ASSERT_GT(history.size(), 2u);
    NOTIFY_RESPONSE_CHAIN_ENTRY::request entry;
    ASSERT_TRUE(b.chain.find_blockchain_supplement(history, true, entry));
    entry = over_the_wire(entry);
    ASSERT_EQ(entry.start_height, held - 1);
    EXPECT_EQ(entry.chain_height, long_height);
    EXPECT_EQ(entry.cumulative_difficulty,
              static_cast<std::uint64_t>(src.node.block(long_height - 1).cumulative_difficulty));
    ASSERT_EQ(entry.m_block_ids.size(), long_height - entry.start_height);
    for (std::size_t i = 0; i < entry.m_block_ids.size(); ++i)
      EXPECT_EQ(entry.m_block_ids[i], src.node.block(entry.start_height + i).hash) << i;

    ::testing::Test::RecordProperty("rings_partly_prepared_second", std::to_string(partial_rings));

    rings = partial_rings = 0;
    for (std::size_t i = 1; i < entry.m_block_ids.size(); i += 20)
    {
      SCOPED_TRACE(entry.start_height + i);
      NOTIFY_REQUEST_GET_OBJECTS::request req;
      req.blocks.assign(entry.m_block_ids.begin() + i,
                        entry.m_block_ids.begin() + std::min(i + 20, entry.m_block_ids.size()));
      NOTIFY_RESPONSE_GET_OBJECTS::request rsp;
      ASSERT_TRUE(b.chain.handle_get_objects(over_the_wire(req), rsp));
      rsp = over_the_wire(rsp);
      EXPECT_TRUE(rsp.missed_ids.empty());
      EXPECT_EQ(rsp.current_blockchain_height, long_height);
      ASSERT_EQ(rsp.blocks.size(), req.blocks.size());
      ASSERT_NO_FATAL_FAILURE(sync_one_batch(c, a, rsp.blocks, rings, partial_rings));
    }
    EXPECT_EQ(rings, 2 * transfers) << "every transfer lies above the third chain's start";
    ::testing::Test::RecordProperty("rings_partly_prepared_third", std::to_string(partial_rings));
    for (std::uint64_t h = held; h < long_height; ++h)
      EXPECT_EQ(pow_c.heights[h], 1) << h;
    EXPECT_EQ(pow_c.calls(), long_height - held);

    // Caught up: the chain entry holds the shared top alone.
    history.clear();
    ASSERT_TRUE(c.chain.get_short_chain_history(history));
    NOTIFY_RESPONSE_CHAIN_ENTRY::request last;
    ASSERT_TRUE(b.chain.find_blockchain_supplement(history, true, last));
    EXPECT_EQ(last.start_height, long_height - 1);
    EXPECT_EQ(last.m_block_ids, std::vector<crypto::hash>{src.node.block(long_height - 1).hash});
    expect_same_tables(tables_a, tables_of(c));
  }

  // Batches the preparation refuses or leaves to the block-by-block
  // addition: each returns what it should, computes no proof of work it
  // could misplace, leaves no ring table behind the cleanup, and releases
  // both locks with the chain unchanged. The node then takes the same
  // blocks as a proper batch.
  TEST(chain_sync_batches, batches_that_are_refused_or_not_prepared)
  {
    const auto& s = source();
    sync_node n(two_transfer_height);
    pow_recorder pow;
    n.chain.set_pow_hash_function(pow.fn());

    const transaction& respend = s.respend;
    ASSERT_NE(get_transaction_hash(respend), id_of(s.transfers[0]));

    struct batch_case
    {
      const char* name;
      std::vector<block_complete_entry> entries;
      std::uint64_t threads;
      bool result;
      std::size_t blocks;
      const char* message;  // logged, or null
      bool pow_computed;
    };
    std::vector<batch_case> cases;
    cases.push_back({"empty", {}, 4, false, 0, nullptr, false});
    cases.push_back({"not on the top", entries_of({82, 83}), 4,
                     true, 0, "Skipping prepare blocks. New blocks don't belong to chain.", false});
    for (const std::uint64_t threads : {0, 1, 4})
      cases.push_back({"a gap after the first block", entries_of({81, 82, 84}), threads, true, 0,
                       "Skipping prepare blocks. New blocks don't belong to chain.", false});
    {
      auto e = entries_of({81, 82});
      e[1].block.resize(e[1].block.size() / 2);
      cases.push_back({"a block that does not parse", e, 4, false, 0, nullptr, false});
    }
    // A transaction or a key image met twice is the block's to answer for
    // as it is added: the preparation goes on.
    {
      auto e = entries_of({81, 82});
      e[1].txs.push_back({tx_to_blob(s.transfers[0]), crypto::hash{}});
      cases.push_back({"one transaction twice", e, 4, true, 2, nullptr, true});
    }
    {
      auto e = entries_of({81, 82});
      e[1].txs.push_back({tx_to_blob(respend), crypto::hash{}});
      cases.push_back({"one key image twice", e, 4, true, 2, nullptr, true});
    }
    {
      auto e = entries_of({81, 82});
      e[0].txs[1].blob = std::string("\x02\xff\xff", 3);
      cases.push_back({"a transaction that does not parse", e, 4, false, 2,
                       "Could not parse tx from incoming blocks.", true});
    }
    {
      // A coinbase sent as a block's transaction: its input is no ring's.
      auto e = entries_of({81, 82});
      e[1].txs.push_back({tx_to_blob(s.node.block(80).blk.miner_tx), crypto::hash{}});
      cases.push_back({"a coinbase among the transactions", e, 4, false, 2,
                       "Unexpected input type in a tx from incoming blocks.", true});
    }

    for (const batch_case& c : cases)
    {
      SCOPED_TRACE(c.name);
      n.chain.set_user_options(c.threads, true, 1000, sync_blocking, true);
      const std::size_t calls_before = pow.calls();
      kavrel_test::log_capture log("blockchain:DEBUG,verify:ERROR");
      std::vector<block> blocks;
      EXPECT_EQ(n.chain.prepare_handle_incoming_blocks(c.entries, blocks), c.result);
      EXPECT_EQ(blocks.size(), c.blocks);
      if (c.message)
        EXPECT_EQ(log.count(c.message), 1u) << log.all_text();
      EXPECT_EQ(pow.calls() - calls_before, c.pow_computed ? c.entries.size() : 0u);
      EXPECT_EQ(access::batch_open(n.chain), !c.entries.empty());
      if (!c.result && c.message)
        EXPECT_TRUE(access::prepared_rings(n.chain).empty());
      EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
      EXPECT_FALSE(access::batch_open(n.chain));
      EXPECT_EQ(access::pow_table_size(n.chain), 0u);
      EXPECT_TRUE(locks_free(n));
      EXPECT_EQ(n.chain.get_current_blockchain_height(), two_transfer_height);
    }

    // Inside the compiled-hash area nothing is prepared.
    n.chain.set_user_options(4, true, 1000, sync_blocking, true);
    {
      access::set_compiled_slots(n.chain, two_transfer_height + 3);
      std::vector<block> blocks;
      EXPECT_TRUE(n.chain.prepare_handle_incoming_blocks(entries_of({81}), blocks));
      EXPECT_TRUE(blocks.empty());
      EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
      access::set_compiled_slots(n.chain, 0);
    }

    // A known block: the blocks are parsed, nothing is computed ahead.
    {
      const std::size_t calls_before = pow.calls();
      n.chain.add_block_as_invalid(s.node.block(83).blk, s.node.block(83).hash);
      kavrel_test::log_capture log("blockchain:DEBUG");
      std::vector<block> blocks;
      EXPECT_TRUE(n.chain.prepare_handle_incoming_blocks(entries_of({81, 82, 83}), blocks));
      EXPECT_EQ(blocks.size(), 3u);
      EXPECT_EQ(log.count("Skipping remainder of prepare blocks. Blocks exist."), 1u);
      EXPECT_EQ(pow.calls(), calls_before);
      EXPECT_TRUE(access::prepared_rings(n.chain).empty());
      EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
      n.chain.flush_invalid_blocks();
    }

    // A preparation before the last batch's cleanup opens no second batch,
    // a one-block one neither; each cleanup releases one hold of the pool
    // lock.
    {
      std::vector<block> blocks, again;
      ASSERT_TRUE(n.chain.prepare_handle_incoming_blocks(entries_of({81}), blocks));
      kavrel_test::log_capture log("blockchain:ERROR");
      EXPECT_FALSE(n.chain.prepare_handle_incoming_blocks(entries_of({81}), again));
      EXPECT_NO_THROW(n.chain.prepare_handle_incoming_block_no_preprocess(100));
      EXPECT_EQ(log.count("A batch of incoming blocks is still open: its cleanup has not run"), 2u);
      EXPECT_TRUE(again.empty());
      EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
      EXPECT_FALSE(access::batch_open(n.chain));
      EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
      EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
      EXPECT_TRUE(locks_free(n));
    }

    const auto entries = entries_of({81, 82, 83, 84});
    std::vector<block> blocks;
    ASSERT_TRUE(n.chain.prepare_handle_incoming_blocks(entries, blocks));
    ASSERT_TRUE(add_batch(n.chain, entries, blocks));
    EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
    EXPECT_EQ(n.chain.get_tail_id(), s.node.block(source_height - 1).hash);

    // A database that throws as the batch begins, at once or after a wait:
    // both preparations let the throw out holding neither lock, with no
    // batch opened and no cleanup due (a cleanup would release a pool lock
    // nobody holds).
    for (const int waits : {0, 1})
    {
      SCOPED_TRACE(waits);
      n.db->refuse_batch_starts = waits;
      n.db->throw_batch_starts = 1;
      EXPECT_THROW(n.chain.prepare_handle_incoming_blocks(entries_of({85}), blocks), DB_ERROR);
      EXPECT_FALSE(access::batch_open(n.chain));
      EXPECT_TRUE(locks_free(n));
      n.db->refuse_batch_starts = waits;
      n.db->throw_batch_starts = 1;
      EXPECT_THROW(n.chain.prepare_handle_incoming_block_no_preprocess(100), DB_ERROR);
      EXPECT_FALSE(access::batch_open(n.chain));
      EXPECT_TRUE(locks_free(n));
      EXPECT_EQ(access::batch_pool_holds(n.chain), 0u);
    }

    // A cancel while the database batch waits to begin (a second, both
    // locks let go) ends the preparation with no batch opened. Last: a
    // cancel is for good.
    n.db->refuse_batch_starts = 1;
    n.chain.cancel();
    EXPECT_FALSE(n.chain.prepare_handle_incoming_blocks(entries_of({85}), blocks));
    EXPECT_EQ(n.db->refuse_batch_starts, 0);
    EXPECT_FALSE(access::batch_open(n.chain));
    EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
    EXPECT_TRUE(locks_free(n));

    // The same wait for one block: the one-block preparation throws with
    // no batch opened and both locks released, and leaves no cleanup due.
    n.db->refuse_batch_starts = 1;
    EXPECT_THROW(n.chain.prepare_handle_incoming_block_no_preprocess(100), std::runtime_error);
    EXPECT_EQ(n.db->refuse_batch_starts, 0);
    EXPECT_FALSE(access::batch_open(n.chain));
    EXPECT_TRUE(locks_free(n));
    EXPECT_EQ(access::batch_pool_holds(n.chain), 0u);

    ASSERT_TRUE(n.db->batch_start(1, 0)) << "no batch is left open";
    n.db->batch_abort();
  }

  // A batch whose third block spends one output twice (the first
  // transfer and its respend, both signed over the chain below the batch):
  // the batch is prepared, its first two blocks join, the third is refused
  // as bad and recorded as invalid before anything of it is written, so
  // that the batch commits what it holds and the same block offered again
  // is known at once.
  TEST(chain_sync_batches, a_block_of_a_batch_spending_one_output_twice_is_refused_and_those_before_it_stay)
  {
    const auto& s = source();
    sync_node n(two_transfer_height);
    n.chain.set_pow_hash_function(free_pow);
    std::vector<built_block> batch;
    for (std::uint64_t h = two_transfer_height; h < two_transfer_height + 3; ++h)
    {
      const built_block& parent = batch.empty() ? s.node.block(h - 1) : batch.back();
      std::vector<std::pair<transaction, blobdata>> txs;
      std::uint64_t fee = 0;
      if (batch.size() == 2)
        for (const transaction* tx : {&s.transfers[0], &s.respend})
        {
          txs.emplace_back(*tx, tx_to_blob(*tx));
          fee += get_tx_fee(*tx);
        }
      batch.push_back(kavrel_test::coinbase_block(h, parent.hash, parent.blk.timestamp + 120, s.node.version_at(h),
                                                  n.chain.get_current_cumulative_block_weight_median(),
                                                  parent.coins, s.node.miner().address(), std::move(txs), fee));
    }
    std::vector<block_complete_entry> entries;
    for (const built_block& b : batch)
      entries.push_back(entry_of(b));

    std::vector<block> blocks;
    kavrel_test::log_capture log("verify:ERROR");
    ASSERT_TRUE(n.chain.prepare_handle_incoming_blocks(entries, blocks));
    ASSERT_EQ(blocks.size(), 3u);
    std::vector<block_verification_context> verdicts(3);
    for (std::size_t i = 0; i < 3; ++i)
    {
      pool_supplement supplement;
      for (const auto& [tx, blob] : batch[i].txs)
        supplement.txs_by_txid[get_transaction_hash(tx)] = {tx, blob};
      n.chain.add_new_block(blocks[i], verdicts[i], supplement);
    }
    EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
    EXPECT_TRUE(verdicts[0].m_added_to_main_chain);
    EXPECT_TRUE(verdicts[1].m_added_to_main_chain);
    EXPECT_TRUE(verdicts[2].m_verification_failed);
    EXPECT_FALSE(verdicts[2].m_local_failure);
    EXPECT_EQ(log.count("spending a key image the block spends already"), 1u) << log.all_text();
    EXPECT_EQ(n.chain.get_current_blockchain_height(), two_transfer_height + 2);
    EXPECT_EQ(n.chain.get_tail_id(), batch[1].hash);
    EXPECT_FALSE(n.chain.have_tx(id_of(s.transfers[0])));
    EXPECT_FALSE(n.chain.have_tx_keyimg_as_spent(std::get<txin_to_key>(s.respend.vin.at(0)).k_image));
    int where = -1;
    EXPECT_TRUE(n.chain.have_block(batch[2].hash, &where));
    EXPECT_EQ(where, Blockchain::block_in_invalid_set);
    EXPECT_TRUE(locks_free(n));

    block_verification_context again{};
    n.chain.prepare_handle_incoming_block_no_preprocess(batch[2].blob.size());
    EXPECT_FALSE(n.chain.add_new_block(batch[2].blk, again));
    EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
    EXPECT_TRUE(again.m_already_exists);
    EXPECT_EQ(n.chain.get_current_blockchain_height(), two_transfer_height + 2);
  }

  // A preparation that throws after it opened the batch (the database
  // fails to look a block up) leaves neither lock held nor the database
  // batch open; the cleanup after it changes nothing.
  TEST(chain_sync_batches, a_preparation_that_throws_releases_everything)
  {
    sync_node n(two_transfer_height);
    n.chain.set_pow_hash_function(free_pow);
    const auto entries = entries_of({81});

    std::vector<block> blocks;
    n.db->fail_block_lookup = true;
    EXPECT_THROW(n.chain.prepare_handle_incoming_blocks(entries, blocks), std::exception);
    n.db->fail_block_lookup = false;
    EXPECT_FALSE(access::batch_open(n.chain));
    EXPECT_TRUE(locks_free(n));
    ASSERT_TRUE(n.db->batch_start(1, 0)) << "no batch is left open";
    n.db->batch_abort();
    EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
    EXPECT_TRUE(locks_free(n));
    EXPECT_EQ(n.chain.get_current_blockchain_height(), two_transfer_height);
  }

  // The batch's proof-of-work jobs run on threads that cannot get their
  // scratchpads (the compute pool's, made anew, and the one that waits for
  // them): the preparation fails whole, named in the log, with nothing
  // judged or left in the proof-of-work table, and its cleanup frees both
  // locks. The process lives, and with memory back the same batch is
  // prepared and goes in.
  TEST(chain_sync_batches, a_batch_whose_hashing_threads_get_no_memory_fails_whole_and_goes_in_after)
  {
    KAVREL_NEEDS_ALLOCATION_CEILING();
    if (kavrel_test::huge_pages_free())
      GTEST_SKIP() << "scratchpads may come from huge pages, which the heap's ceiling does not bound";
    sync_node n(two_transfer_height);
    n.chain.set_pow_hash_function(free_pow);
    n.chain.set_user_options(4, true, 1000, sync_blocking, true);
    const auto entries = entries_of({81, 82, 83, 84});
    tools::threadpool::getInstanceForCompute().restart();
    std::thread([&] {
      std::vector<block> blocks;
      kavrel_test::log_capture log("blockchain:ERROR");
      bool prepared = true, refused = false;
      {
        kavrel_test::allocation_probe probe(1 << 20);
        prepared = n.chain.prepare_handle_incoming_blocks(entries, blocks);
        refused = probe.refused();
      }
      EXPECT_FALSE(prepared);
      EXPECT_TRUE(refused);
      EXPECT_EQ(log.count("A proof-of-work job of the incoming blocks failed"), 1u) << log.all_text();
      EXPECT_EQ(access::pow_table_size(n.chain), 0u);
      EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
    }).join();
    EXPECT_FALSE(access::batch_open(n.chain));
    EXPECT_TRUE(locks_free(n));
    EXPECT_EQ(n.chain.get_current_blockchain_height(), two_transfer_height);

    std::vector<block> blocks;
    ASSERT_TRUE(n.chain.prepare_handle_incoming_blocks(entries, blocks));
    EXPECT_EQ(access::pow_table_size(n.chain), entries.size());
    ASSERT_TRUE(add_batch(n.chain, entries, blocks));
    EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
    EXPECT_EQ(n.chain.get_current_blockchain_height(), two_transfer_height + entries.size());
    EXPECT_TRUE(locks_free(n));
  }

  // A block of the batch is refused as it is written (before anything of
  // it is written, at its first LMDB write, or at its last, after its
  // records): the block is a local failure, and so is every block after it
  // in the batch, none of them judged against what the refused block left
  // in the batch. The cleanup aborts the batch whole and the chain's
  // memory, the fork state (moved by the blocks before the refused one
  // across a fork height) and the pool follow the database back. When the
  // batch reported blocks added before the refused one, the cleanup
  // answers false and its log names the refused write; a batch whose first
  // block was refused lost nothing it reported. Nothing is recorded as
  // invalid: the same blocks go in as the next batch.
  TEST(chain_sync_batches, a_batch_aborted_after_a_refused_write_answers_for_the_blocks_it_lost)
  {
    const kavrel_test::node_fixture::fork_list forks = {{1, 0}, {16, 1}, {17, 14}};
    kavrel_test::node_fixture forked(forks);
    forked.add_blocks(15);
    enum class fault
    {
      planted,      // the database's add refuses before it writes
      first_write,  // EIO at the block's first table write
      last_write,   // EIO at its fork version, after its records
    };
    const struct
    {
      const char* name;
      bool on_forks;             // the forked chain, else the fixture's
      std::uint64_t first, end;  // the batch's heights, [first, end)
      std::size_t refused;       // the index of the refused block
      fault kind;
      const char* cause;
    } cases[] = {
        {"the second block refused before it is written", false, 81, 85, 1, fault::planted, "planted add failure"},
        {"an I/O error at the third block's first write", false, 81, 86, 2, fault::first_write,
         "Input/output error (the disk may be full)"},
        {"an I/O error at the third block's last write", false, 81, 86, 2, fault::last_write,
         "Error adding hard fork version to db transaction: Input/output error (the disk may be full)"},
        {"an I/O error at the first block's last write", false, 83, 86, 0, fault::last_write, nullptr},
        {"an I/O error at the fourth block's last write, across a fork height", true, 12, 16, 3, fault::last_write,
         "Input/output error (the disk may be full)"},
    };
    for (const auto& k : cases)
    {
      SCOPED_TRACE(k.name);
      struct faults_cleared
      {
        ~faults_cleared() { lmdb_calls::clear_faults(); }
      } clear;
      const auto block_at = [&](std::uint64_t h) -> const built_block& {
        return k.on_forks ? forked.block(h) : source().node.block(h);
      };
      std::vector<built_block> stored;
      for (std::uint64_t h = 0; h < k.first; ++h)
        stored.push_back(block_at(h));
      sync_node n(stored, k.on_forks ? forks : kavrel_test::node_fixture::default_forks());
      n.chain.set_pow_hash_function(free_pow);
      std::vector<block_complete_entry> entries;
      for (std::uint64_t h = k.first; h < k.end; ++h)
        entries.push_back(entry_of(block_at(h)));
      const crypto::hash stored_top = block_at(k.first - 1).hash;
      const std::uint8_t stored_version = n.chain.get_hard_fork()->get_current_version();

      std::vector<block> blocks;
      ASSERT_TRUE(n.chain.prepare_handle_incoming_blocks(entries, blocks));
      kavrel_test::log_capture log("blockchain:ERROR");
      for (std::size_t i = 0; i < blocks.size(); ++i)
      {
        if (i == k.refused && k.kind == fault::planted)
          n.db->fail_add_at = 1;
        else if (i == k.refused)
          lmdb_calls::fail_call(k.kind == fault::first_write ? lmdb_calls::call::cursor_put : lmdb_calls::call::put,
                                EIO);
        pool_supplement supplement;
        for (const tx_blob_entry& e : entries[i].txs)
        {
          transaction tx;
          ASSERT_TRUE(parse_and_validate_tx_from_blob(e.blob, tx));
          supplement.txs_by_txid[get_transaction_hash(tx)] = {tx, e.blob};
        }
        block_verification_context bvc{};
        EXPECT_EQ(n.chain.add_new_block(blocks[i], bvc, supplement), i < k.refused) << i;
        EXPECT_EQ(bvc.m_added_to_main_chain, i < k.refused) << i;
        EXPECT_EQ(bvc.m_local_failure, i >= k.refused) << i;
        EXPECT_FALSE(bvc.m_verification_failed) << i;
      }
      EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::cursor_put), 0u) << "the planted failure was hit";
      EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::put), 0u) << "the planted failure was hit";
      EXPECT_FALSE(access::batch_ok(n.chain));
      EXPECT_EQ(log.count("The batch of incoming blocks holds a failed write: block "), blocks.size() - k.refused - 1)
          << log.all_text();
      if (k.on_forks)
      {
        EXPECT_NE(n.chain.get_hard_fork()->get_current_version(), stored_version) << "moved inside the batch";
      }

      const bool lost = k.refused > 0;
      EXPECT_EQ(n.chain.cleanup_handle_incoming_blocks(false), !lost);
      EXPECT_EQ(log.count("The batch of incoming blocks was aborted after a failed write ("), lost ? 1u : 0u)
          << log.all_text();
      if (lost)
      {
        EXPECT_EQ(log.count(std::string(k.cause) + "): the " + std::to_string(k.refused) + " block(s)"), 1u)
            << log.all_text();
      }
      EXPECT_EQ(log.count("The fork state could not follow the refused block back: "), 0u)
          << "the abort brings it back";
      EXPECT_EQ(n.chain.get_current_blockchain_height(), k.first);
      EXPECT_EQ(n.chain.get_tail_id(), stored_top);
      EXPECT_EQ(n.chain.get_hard_fork()->get_current_version(), stored_version);
      EXPECT_EQ(n.pool.rebuilds(), 1u) << "the pool reloads its table, which the abort put back";
      ASSERT_FALSE(n.pool.decs().empty());
      EXPECT_EQ(n.pool.decs().back(), std::make_pair(k.first - 1, stored_top));
      for (std::uint64_t h = k.first; h < k.end; ++h)
        EXPECT_FALSE(n.chain.have_block(block_at(h).hash)) << h << " is recorded nowhere, invalid neither";
      EXPECT_TRUE(locks_free(n));

      ASSERT_TRUE(n.chain.prepare_handle_incoming_blocks(entries, blocks));
      ASSERT_TRUE(add_batch(n.chain, entries, blocks));
      EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
      EXPECT_EQ(n.chain.get_tail_id(), block_at(k.end - 1).hash);
      if (k.on_forks)
      {
        EXPECT_EQ(n.chain.get_hard_fork()->get_current_version(), 17);
      }
    }
  }

  // A stop of the node comes between the blocks of a batch (the chain is
  // cancelled): the blocks answered added before and after it are
  // committed by the cleanup, which answers true, and the next preparation
  // opens nothing.
  TEST(chain_sync_batches, a_stop_between_the_blocks_of_a_batch_keeps_every_block_answered_added)
  {
    const auto& s = source();
    sync_node n(two_transfer_height);
    n.chain.set_pow_hash_function(free_pow);
    const auto entries = entries_of({81, 82, 83, 84});
    std::vector<block> blocks;
    ASSERT_TRUE(n.chain.prepare_handle_incoming_blocks(entries, blocks));
    const std::vector<block_complete_entry> before(entries.begin(), entries.begin() + 2),
        after(entries.begin() + 2, entries.end());
    ASSERT_TRUE(add_batch(n.chain, before, std::vector<block>(blocks.begin(), blocks.begin() + 2)));
    n.chain.cancel();
    ASSERT_TRUE(add_batch(n.chain, after, std::vector<block>(blocks.begin() + 2, blocks.end())));
    EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
    EXPECT_EQ(n.db->height(), source_height);
    EXPECT_EQ(n.chain.get_tail_id(), s.node.block(source_height - 1).hash);
    EXPECT_TRUE(locks_free(n));
    EXPECT_FALSE(n.chain.prepare_handle_incoming_blocks(entries_of({85}), blocks));
    EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
    EXPECT_EQ(n.db->height(), source_height);
  }

  // The commit that ends a batch fails (an I/O error): the database is
  // back where the batch began, and the chain's memory follows it (the
  // fork state the batch's blocks moved on, the pool's top and table), so
  // that the same blocks offered again join. The cleanup answers false. A
  // prepared batch across a fork height, and one block (after which the
  // next block is due at the new version) through the one-block
  // preparation.
  TEST(chain_sync_batches, a_failed_commit_brings_memory_back_and_the_same_blocks_join_again)
  {
    const kavrel_test::node_fixture::fork_list forks = {{1, 0}, {16, 1}, {17, 14}};
    kavrel_test::node_fixture src(forks);
    src.add_blocks(15);
    const struct
    {
      const char* name;
      std::uint64_t stored, top;
      bool prepared;
    } cases[] = {
        {"a prepared batch of blocks 10 to 15", 10, 16, true},
        {"block 13 alone, the last before the fork", 13, 14, false},
    };
    for (const auto& k : cases)
    {
      SCOPED_TRACE(k.name);
      struct faults_cleared
      {
        ~faults_cleared() { lmdb_calls::clear_faults(); }
      } clear;
      std::vector<built_block> stored;
      for (std::uint64_t h = 0; h < k.stored; ++h)
        stored.push_back(src.block(h));
      sync_node n(stored, forks);
      n.chain.set_pow_hash_function(free_pow);
      std::vector<block_complete_entry> entries;
      for (std::uint64_t h = k.stored; h < k.top; ++h)
        entries.push_back(entry_of(src.block(h)));
      const auto offer = [&] {
        std::vector<block> blocks;
        if (k.prepared)
        {
          if (!n.chain.prepare_handle_incoming_blocks(entries, blocks))
            return false;
        }
        else
        {
          n.chain.prepare_handle_incoming_block_no_preprocess(entries[0].block.size());
          blocks.push_back(src.block(k.stored).blk);
        }
        return add_batch(n.chain, entries, blocks);
      };
      const crypto::hash stored_top = src.block(k.stored - 1).hash;
      const std::uint8_t stored_version = n.chain.get_hard_fork()->get_current_version();

      ASSERT_EQ(stored_version, 16);
      ASSERT_TRUE(offer());
      ASSERT_EQ(n.chain.get_hard_fork()->get_current_version(), 17);
      lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
      {
        kavrel_test::log_capture log("blockchain:ERROR");
        EXPECT_FALSE(n.chain.cleanup_handle_incoming_blocks(false));
        EXPECT_EQ(log.count("The batch of incoming blocks could not be committed: "), 1u) << log.all_text();
      }
      EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::txn_commit), 0u) << "the planted failure was hit";
      EXPECT_EQ(n.db->height(), k.stored);
      EXPECT_EQ(n.chain.get_tail_id(), stored_top);
      EXPECT_EQ(n.chain.get_hard_fork()->get_current_version(), stored_version);
      EXPECT_EQ(n.pool.rebuilds(), 1u) << "the pool reloads its table, which the failed commit left as it was";
      ASSERT_FALSE(n.pool.decs().empty());
      EXPECT_EQ(n.pool.decs().back(), std::make_pair(k.stored - 1, stored_top));
      EXPECT_TRUE(locks_free(n));

      kavrel_test::log_capture log("blockchain:ERROR");
      ASSERT_TRUE(offer()) << log.all_text();
      EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
      EXPECT_EQ(n.chain.get_tail_id(), src.block(k.top - 1).hash);
      EXPECT_EQ(n.chain.get_hard_fork()->get_current_version(), 17);
      EXPECT_TRUE(locks_free(n));
    }
  }

  // A store at once that fails after a good commit (the disk refuses to
  // sync), or a pruning update that fails after it: the cleanup throws
  // nothing and answers false, the batch's blocks stay, and every other
  // step runs (counters, tables, locks, pruning), so that the next batch
  // goes in as usual. A store posted to the store thread that fails
  // leaves that thread storing the next time.
  TEST(chain_sync_batches, the_cleanup_runs_every_step_after_a_failed_store_or_pruning_update)
  {
    const auto& s = source();
    struct faults_cleared
    {
      ~faults_cleared() { lmdb_calls::clear_faults(); }
    } clear;
    const struct
    {
      const char* name;
      db_sync_mode mode;
      std::uint64_t threshold;
      bool force;
      bool store_fails;  // else the pruning update
      const char* message;
    } cases[] = {
        {"a forced store", sync_blocking, 0, true, true, "Error syncing blockchain db: "},
        {"a store at the block threshold", sync_blocking, 1, false, true, "Error syncing blockchain db: "},
        {"the pruning update", sync_none, 0, true, false,
         "The pruning could not be updated after a batch of incoming blocks: "},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      sync_node n(two_transfer_height);
      n.chain.set_pow_hash_function(free_pow);
      n.chain.set_user_options(4, true, c.threshold, c.mode, true);
      const auto first = entries_of({81, 82});
      std::vector<block> blocks;
      ASSERT_TRUE(n.chain.prepare_handle_incoming_blocks(first, blocks));
      ASSERT_TRUE(add_batch(n.chain, first, blocks));
      ASSERT_EQ(access::blocks_since_sync(n.chain), 2u);
      ASSERT_NE(access::pow_table_size(n.chain), 0u);
      ASSERT_FALSE(access::prepared_rings(n.chain).empty());
      const std::size_t updates = n.db->pruning_updates;
      if (c.store_fails)
        lmdb_calls::fail_call(lmdb_calls::call::env_sync, EIO);
      else
        n.db->fail_pruning_update = true;
      {
        kavrel_test::log_capture log("blockchain:ERROR");
        bool answer = true;
        EXPECT_NO_THROW(answer = n.chain.cleanup_handle_incoming_blocks(c.force));
        EXPECT_FALSE(answer);
        EXPECT_EQ(log.count(c.message), 1u) << log.all_text();
      }
      EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::env_sync), 0u) << "the planted failure was hit";
      EXPECT_FALSE(n.db->fail_pruning_update);
      EXPECT_EQ(n.db->pruning_updates, updates + 1);
      EXPECT_EQ(n.db->height(), two_transfer_height + 2);
      EXPECT_EQ(n.chain.get_tail_id(), s.node.block(82).hash);
      EXPECT_EQ(access::blocks_since_sync(n.chain), 0u);
      EXPECT_EQ(access::pow_table_size(n.chain), 0u);
      EXPECT_TRUE(access::prepared_rings(n.chain).empty());
      EXPECT_FALSE(access::batch_open(n.chain));
      EXPECT_TRUE(locks_free(n));

      const auto next = entries_of({83, 84});
      ASSERT_TRUE(n.chain.prepare_handle_incoming_blocks(next, blocks));
      ASSERT_TRUE(add_batch(n.chain, next, blocks));
      EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(c.force));
      EXPECT_EQ(n.chain.get_tail_id(), s.node.block(84).hash);
      EXPECT_TRUE(locks_free(n));
    }

    // Posted stores: the first fails on the store thread, the second is
    // still made there.
    static std::atomic<int> syncs{0};
    syncs = 0;
    lmdb_calls::watch_call(lmdb_calls::call::env_sync, [] () noexcept { ++syncs; });
    lmdb_calls::fail_call(lmdb_calls::call::env_sync, EIO);
    sync_node n(two_transfer_height);
    n.chain.set_pow_hash_function(free_pow);
    n.chain.set_user_options(4, true, 1, sync_async, true);
    // The store thread gets to each sync when it runs, after whatever it
    // was given before: it is waited for, not its pace.
    const auto wait_for_syncs = [](int count) {
      kavrel_test::poll_until([count] { return syncs.load() >= count; });
      return syncs.load();
    };
    for (const std::uint64_t height : {81, 82})
    {
      SCOPED_TRACE(height);
      const auto one = entries_of({height});
      std::vector<block> blocks;
      ASSERT_TRUE(n.chain.prepare_handle_incoming_blocks(one, blocks));
      ASSERT_TRUE(add_batch(n.chain, one, blocks));
      EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
      EXPECT_EQ(wait_for_syncs(static_cast<int>(height - 80)), static_cast<int>(height - 80));
    }
    EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::env_sync), 0u) << "the planted failure was hit";
    EXPECT_EQ(n.chain.get_tail_id(), s.node.block(82).hash);
  }

  // The compiled hash list is dropped once the chain is more than 4096
  // blocks past it.
  TEST(chain_sync_batches, the_compiled_hash_list_goes_4096_blocks_past_its_end)
  {
    constexpr std::size_t slots = 10;
    for (const std::uint64_t past : {4096u, 4097u})
    {
      SCOPED_TRACE(past);
      sync_node n;
      access::set_compiled_slots(n.chain, slots);
      n.db->extra = slots + past - source_height;
      ASSERT_EQ(n.db->height(), slots + past);
      kavrel_test::log_capture log("blockchain:INFO");
      EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(false));
      EXPECT_EQ(n.chain.compiled_block_slot_count(), past == 4097 ? 0u : slots);
      EXPECT_EQ(log.count("Dumping block hashes, we're now 4k past 10"), past == 4097 ? 1u : 0u);
      n.db->extra = 0;
    }
  }

  // One block at a time, each through the one-block preparation, the
  // addition and the cleanup, under each store policy: what the block
  // counter holds afterwards says whether the cleanup stored (or posted a
  // store) and started counting again.
  TEST(chain_sync_batches, single_blocks_and_the_store_policy)
  {
    const auto& s = source();
    sync_node n(80);
    n.chain.set_pow_hash_function(free_pow);
    struct policy_case
    {
      const char* name;
      db_sync_mode mode;
      bool on_blocks;
      std::uint64_t threshold;
      bool force;
      std::uint64_t counter_after;
    };
    const policy_case cases[] = {
        {"forced, never stored", sync_none, true, 0, true, 0},
        {"stored at once at the block threshold", sync_blocking, true, 1, false, 0},
        {"posted at the byte threshold", sync_async, false, 1, false, 0},
        {"left to the database", sync_none, true, 1, false, 1},
        {"below the block threshold", sync_blocking, true, 2, false, 1},
    };
    std::uint64_t height = 80;
    for (const policy_case& c : cases)
    {
      SCOPED_TRACE(c.name);
      n.chain.set_user_options(4, c.on_blocks, c.threshold, c.mode, true);
      const built_block& next = s.node.block(height);
      n.chain.prepare_handle_incoming_block_no_preprocess(next.blob.size());
      EXPECT_TRUE(access::batch_open(n.chain));
      const auto entries = entries_of({height});
      std::vector<block> blocks{next.blk};
      ASSERT_TRUE(add_batch(n.chain, entries, blocks));
      EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(c.force));
      EXPECT_EQ(access::blocks_since_sync(n.chain), c.counter_after);
      EXPECT_TRUE(locks_free(n));
      ++height;
      // The next case counts from 0.
      if (c.counter_after)
      {
        n.chain.set_user_options(4, true, 0, sync_none, true);
        n.chain.prepare_handle_incoming_block_no_preprocess(0);
        EXPECT_TRUE(n.chain.cleanup_handle_incoming_blocks(true));
        EXPECT_EQ(access::blocks_since_sync(n.chain), 0u);
      }
    }
    EXPECT_EQ(n.chain.get_tail_id(), s.node.block(source_height - 1).hash);
  }

  // ------------------------------------------------------------ pruning

  TEST(chain_sync_pruning, entry_points_answer_for_the_database_and_release_both_locks_on_a_throw)
  {
    sync_node n;
    EXPECT_TRUE(n.chain.prune_blockchain(tools::make_pruning_seed(3, 3)));
    EXPECT_EQ(n.db->get_blockchain_pruning_seed(), tools::make_pruning_seed(3, 3));
    EXPECT_TRUE(n.chain.update_blockchain_pruning());
    EXPECT_TRUE(n.chain.check_blockchain_pruning());

    const auto free_elsewhere = [&n] {
      // Both locks can be taken by another thread. One left held would keep
      // that thread waiting for good: stop the program rather than hang.
      auto taken = std::async(std::launch::async, [&n] {
        std::lock_guard<kavrel_test::recording_pool> p(n.pool);
        std::lock_guard<Blockchain> c(n.chain);
        return true;
      });
      if (taken.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      {
        std::fprintf(stderr, "a lock is still held after the pruning call\n");
        std::abort();
      }
      return taken.get();
    };

    // A seed the database refuses, and a planted failure: the exception
    // passes through with both locks released.
    EXPECT_THROW(n.chain.prune_blockchain(tools::make_pruning_seed(1, 2)), DB_ERROR);
    EXPECT_TRUE(free_elsewhere());
    n.db->fail_prune = true;
    EXPECT_THROW(n.chain.prune_blockchain(tools::make_pruning_seed(1, 3)), DB_ERROR);
    EXPECT_TRUE(free_elsewhere());
    n.db->fail_prune = false;
  }
}
