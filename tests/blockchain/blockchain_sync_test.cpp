// What a peer that synchronises gets from the chain: blocks by range and by
// id, transactions whole, pruned, as entries with their prunable hash or
// split, the answer to an objects request (also on a pruned node that lacks
// a block's transactions), the split point and supplements for a short
// history within their bounds, a second chain catching up from its short
// history, and the pruning entry points. The node
// fixture's chain (85 blocks, three transfers) is built once and replayed
// into a database that can lose chosen data, report a pruning seed and
// pretend to hold a chain taller than the one stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <list>
#include <optional>
#include <unordered_set>

#include "chain_fixtures.h"
#include "common/pruning.h"
#include "crypto/hash.h"
#include "hex.h"
#include "log_capture.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"

namespace blockchain_sync_test
{
  using namespace quillstone;
  using kavrel_test::built_block;

  crypto::hash free_pow(const block&, std::uint64_t) { return crypto::hash{}; }

  // The fixture's chain: genesis, 80 coinbase-only blocks, a block with two
  // transfers, one with one transfer, two more coinbase-only blocks.
  struct sync_source
  {
    kavrel_test::node_fixture node;
    std::vector<transaction> transfers;

    sync_source()
    {
      node.add_blocks(80);
      std::vector<kavrel_test::chain_output> outs;
      for (const auto& o : node.coinbase_outputs())
        if (o.height >= 1 && o.height <= 18)
          outs.push_back(o);
      std::sort(outs.begin(), outs.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
      for (std::size_t i = 0; i < 3; ++i)
        transfers.push_back(node.transfer({outs.at(2 * i), outs.at(2 * i + 1)},
                                          {node.miner().destination(1000000000)}, 40000000));
      node.add_block(node.next_block(0, {transfers[0], transfers[1]}));
      node.add_block(node.next_block(0, {transfers[2]}));
      node.add_blocks(2);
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

  constexpr std::uint64_t source_height = 85;
  constexpr std::uint64_t two_transfer_height = 81;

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
    bool prune_blockchain(std::uint32_t s) override
    {
      if (fail_prune)
        throw DB_ERROR("planted prune failure");
      return BlockchainLMDB::prune_blockchain(s);
    }
  };

  // A chain manager over a replay of `blocks` (the fixture's figures, fork
  // votes recorded), on the fixture's forks with difficulty 1.
  struct sync_node
  {
    kavrel_test::lmdb_dir dir;
    kavrel_test::recording_pool pool;
    Blockchain chain{pool};
    sync_lmdb* db = new sync_lmdb;

    explicit sync_node(const std::vector<built_block>& blocks)
    {
      chain_test::test_forks forks(kavrel_test::node_fixture::default_forks());
      db->open(dir.path(), 0);
      {
        HardFork hf(*db, 1, 0, 31557600, 15778800, 10080, 80);
        for (std::size_t i = 0; forks.list[i].first; ++i)
          hf.add_fork(forks.list[i].first, forks.list[i].second, 0, i + 1);
        hf.init();
        db->set_hard_fork(&hf);
        db->batch_start(0, 0);
        for (const auto& b : blocks)
          db->add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, b.cumulative_difficulty, b.coins,
                        b.txs);
        db->batch_stop();
        db->set_hard_fork(nullptr);
      }
      const test_options opts = forks.options();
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
