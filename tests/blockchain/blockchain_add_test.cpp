// The main-chain addition on the node fixture's chain: blocks carrying
// transfers taken from the pool or supplied as from a peer join the chain
// with every stored figure, the pool and the listeners told once; forged
// blocks are refused with their verdict and reason, leaving the database
// and the pool as they were. The proof-of-work hash is the fixture's cheap
// one except in the case that keeps the real hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "chain_fixtures.h"
#include "hex.h"
#include "log_capture.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_core/block_pow.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"

namespace blockchain_add_test
{
  using namespace quillstone;
  using kavrel_test::built_block;
  using kavrel_test::chain_output;

  // A chain of 80 blocks whose early coinbase outputs are spendable, with
  // the cheap proof-of-work hash unless asked otherwise.
  struct adding_chain
  {
    kavrel_test::node_fixture node;
    std::vector<chain_output> spendable;

    explicit adding_chain(difficulty_type fixed_difficulty = 1, bool real_pow = false)
        : node(kavrel_test::node_fixture::default_forks(), 1700000000, fixed_difficulty)
    {
      if (!real_pow)
        node.chain().set_pow_hash_function([](const block&, std::uint64_t) { return crypto::hash{}; });
      node.add_blocks(80);
      for (const auto& o : node.coinbase_outputs())
        if (o.height >= 1 && o.height <= 12)
          spendable.push_back(o);
      std::sort(spendable.begin(), spendable.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
    }

    transaction transfer(std::size_t first)
    {
      return node.transfer({spendable.at(first), spendable.at(first + 1)}, {node.miner().destination(1000000000)},
                           40000000);
    }

    // The handler as the block-addition entry calls it: the pool lock held.
    bool add(const built_block& b, block_verification_context& bvc, pool_supplement& supplement)
    {
      std::lock_guard<kavrel_test::recording_pool> pool_lock(node.pool());
      return node.chain().handle_block_to_main_chain(b.blk, b.hash, bvc, supplement);
    }
  };

  void rehash(built_block& b)
  {
    b.blk.invalidate_hashes();
    ASSERT_TRUE(get_block_hash(b.blk, b.hash));
    b.blob = block_to_blob(b.blk);
  }

  pool_supplement supplied(const std::vector<transaction>& txs)
  {
    pool_supplement s;
    for (const transaction& tx : txs)
      s.txs_by_txid[get_transaction_hash(tx)] = {tx, tx_to_blob(tx)};
    return s;
  }

  TEST(chain_add_main, blocks_with_pool_and_supplied_transfers_join_the_chain)
  {
    adding_chain c;
    Blockchain& chain = c.node.chain();
    std::vector<std::uint64_t> heard_blocks;
    std::vector<std::size_t> heard_events;
    int miner_calls = 0;
    chain.add_block_notify([&](std::uint64_t h, quex::span<const block> b) {
      heard_blocks.push_back(h);
      EXPECT_EQ(b.size(), 1u);
    });
    chain.add_miner_notify([&](std::uint8_t, std::uint64_t, const crypto::hash&, const crypto::hash&, difficulty_type,
                               std::uint64_t, std::uint64_t, const std::vector<tx_block_template_backlog_entry>&) {
      ++miner_calls;
    });
    chain.set_txpool_notify([&](std::vector<txpool_event> events) { heard_events.push_back(events.size()); });

    const transaction pooled = c.transfer(0), offered = c.transfer(2);
    c.node.pool().put(pooled);
    const struct
    {
      std::vector<transaction> pool_txs, supplied_txs;
    } blocks[] = {{{pooled}, {}}, {{}, {offered}}, {{}, {}}};
    for (const auto& k : blocks)
    {
      std::vector<transaction> txs = k.pool_txs;
      txs.insert(txs.end(), k.supplied_txs.begin(), k.supplied_txs.end());
      const std::uint64_t height = c.node.height();
      built_block b = c.node.next_block(0, txs);
      pool_supplement s = supplied(k.supplied_txs);
      block_verification_context bvc{};
      kavrel_test::log_capture log("blockchain:INFO,verify:ERROR");
      ASSERT_TRUE(c.add(b, bvc, s)) << log.all_text();
      EXPECT_TRUE(bvc.m_added_to_main_chain);
      EXPECT_FALSE(bvc.m_verification_failed);
      EXPECT_TRUE(s.txs_by_txid.empty()) << "the supplied transactions are used up";
      EXPECT_EQ(log.count("+++++ BLOCK SUCCESSFULLY ADDED"), 1u);
      EXPECT_EQ(log.count("HEIGHT " + std::to_string(height) + ", difficulty:\t1"), 1u) << log.all_text();
      ASSERT_EQ(c.node.db().height(), height + 1);
      EXPECT_EQ(c.node.db().top_block_hash(), b.hash);
      EXPECT_EQ(c.node.db().get_block_weight(height), b.weight);
      EXPECT_EQ(c.node.db().get_block_long_term_weight(height), b.long_term_weight);
      EXPECT_EQ(c.node.db().get_block_already_generated_coins(height), b.coins);
      EXPECT_EQ(c.node.db().get_block_cumulative_difficulty(height),
                c.node.db().get_block_cumulative_difficulty(height - 1) + 1);
      for (const transaction& tx : txs)
        EXPECT_TRUE(chain.have_tx(get_transaction_hash(tx)));
      c.node.note_added(std::move(b));
    }
    EXPECT_EQ(c.node.pool().size(), 0u) << "the pool lost exactly the mined transfer";
    EXPECT_EQ(c.node.pool().taken(), 1u);
    EXPECT_EQ(heard_blocks, (std::vector<std::uint64_t>{81, 82, 83}));
    EXPECT_EQ(heard_events, (std::vector<std::size_t>{0, 1, 0})) << "only the supplied transfer is a pool event";
    EXPECT_EQ(miner_calls, 3);
    ASSERT_EQ(c.node.pool().m_incs.size(), 3u);
    EXPECT_EQ(c.node.pool().m_incs.back().first, 84u);
  }

  TEST(chain_add_main, forged_blocks_are_refused_and_change_nothing)
  {
    adding_chain c;
    const transaction p1 = c.transfer(0), p2 = c.transfer(2), offered = c.transfer(4);
    // One response scalar of a CLSAG changed: the transaction's id changes
    // with it, so the block lists the forged one.
    transaction forged = c.transfer(6);
    forged.rct_signatures.p.CLSAGs.at(0).s.at(2).bytes[0] ^= 1;
    forged.invalidate_hashes();
    const std::uint64_t now = std::uint64_t(std::time(nullptr));

    struct row
    {
      const char* name;
      std::vector<transaction> pool_txs, block_txs, supplied_txs;
      std::function<void(built_block&)> forge;
      std::function<void(block_verification_context&)> before;
      const char* reason;
      bool missing, invalid_recorded;
      std::size_t returned;
      std::uint8_t version = 0;  // 0: the fork list's
    };
    const auto edit = [](std::function<void(block&)> f) {
      return [f](built_block& b) {
        f(b.blk);
        rehash(b);
      };
    };
    const std::vector<row> rows = {
        {"wrong previous id", {}, {}, {}, edit([](block& b) { b.prev_id.data[0] ^= 1; }), nullptr,
         "has wrong prev_id: ", false, false, 0},
        {"major version of an older fork", {}, {}, {}, nullptr, nullptr, "has old version: 15", false, false, 0,
         15},
        {"timestamp below the median", {}, {}, {}, edit([](block& b) { b.timestamp = 1700000000; }), nullptr,
         "has invalid timestamp: 1700000000", false, false, 0},
        {"timestamp two hours and more ahead", {}, {}, {}, edit([now](block& b) { b.timestamp = now + 7300; }),
         nullptr, "has invalid timestamp: ", false, false, 0},
        {"coinbase claims one unit more", {p1, p2}, {p1, p2, offered}, {offered},
         edit([](block& b) { b.miner_tx.vout[0].amount += 1; }), nullptr, "has incorrect miner transaction", false,
         false, 2},
        {"coinbase at the wrong height", {}, {}, {},
         edit([](block& b) { std::get<txin_gen>(b.miner_tx.vin[0]).height += 1; }), nullptr,
         "failed to pass prevalidation", false, false, 0},
        {"a listed transaction nobody has", {p1}, {p1, p2}, {}, nullptr, nullptr,
         "has at least one unknown transaction with id: ", true, false, 1},
        {"the same transaction listed twice", {p1}, {p1, p1}, {}, nullptr, nullptr,
         "has at least one unknown transaction with id: ", true, false, 1},
        {"a supplied transfer with a bad signature", {}, {forged}, {forged}, nullptr, nullptr,
         "with wrong inputs.", false, true, 0},
        {"a verdict that comes in failed", {p1}, {p1}, {}, nullptr,
         [](block_verification_context& bvc) { bvc.m_verification_failed = true; },
         "Blocks that failed verification should not reach here", false, false, 1},
    };
    for (const row& r : rows)
    {
      SCOPED_TRACE(r.name);
      for (const transaction& tx : r.pool_txs)
        c.node.pool().put(tx);
      const std::size_t pool_before = c.node.pool().size();
      const std::size_t added_before = c.node.pool().m_added_with.size();
      const std::uint64_t height = c.node.db().height();
      built_block b = c.node.next_block(0, r.block_txs, r.version);
      if (r.forge)
        r.forge(b);
      pool_supplement s = supplied(r.supplied_txs);
      block_verification_context bvc{};
      if (r.before)
        r.before(bvc);
      kavrel_test::log_capture log("blockchain:DEBUG,verify:ERROR");
      EXPECT_FALSE(c.add(b, bvc, s));
      EXPECT_EQ(log.count(r.reason), 1u) << log.all_text();
      EXPECT_TRUE(bvc.m_verification_failed);
      EXPECT_FALSE(bvc.m_added_to_main_chain);
      EXPECT_EQ(bvc.m_missing_txs, r.missing);
      EXPECT_EQ(c.node.db().height(), height) << "nothing stored";
      EXPECT_EQ(c.node.chain().have_block(b.hash), r.invalid_recorded);
      // What was taken from the pool went back, as a block's, under the
      // block's version; nothing else entered the pool.
      ASSERT_EQ(c.node.pool().m_added_with.size(), added_before + r.returned);
      for (std::size_t i = added_before; i < c.node.pool().m_added_with.size(); ++i)
      {
        EXPECT_EQ(c.node.pool().m_added_with[i].first, relay_method::block);
        EXPECT_EQ(c.node.pool().m_added_with[i].second, 16);
      }
      EXPECT_EQ(c.node.pool().size(), pool_before);
      c.node.chain().flush_invalid_blocks();
      for (const transaction& tx : r.pool_txs)
      {
        transaction out;
        blobdata blob;
        std::size_t w;
        std::uint64_t fee;
        bool a1, a2, a3, a4;
        c.node.pool().take_tx(get_transaction_hash(tx), out, blob, w, fee, a1, a2, a3, a4);
      }
    }
  }

  TEST(chain_add_main, proof_of_work_and_listener_failures)
  {
    {
      // The most a 64-bit difficulty asks: the all-ones hash misses it.
      adding_chain c(std::numeric_limits<std::uint64_t>::max());
      c.node.chain().set_pow_hash_function([](const block&, std::uint64_t) {
        crypto::hash h;
        std::memset(h.data, 0xff, sizeof(h.data));
        return h;
      });
      built_block b = c.node.next_block();
      pool_supplement s;
      block_verification_context bvc{};
      kavrel_test::log_capture log("verify:ERROR");
      EXPECT_FALSE(c.add(b, bvc, s));
      EXPECT_TRUE(bvc.m_bad_pow);
      EXPECT_EQ(log.count("does not have enough proof of work: "), 1u) << log.all_text();
    }
    // The real hash, and a block listener that throws: the block is stored
    // and says so, and the listener after it still hears.
    adding_chain c(1, true);
    std::vector<std::uint64_t> heard;
    c.node.chain().add_block_notify([](std::uint64_t, quex::span<const block>) { throw std::runtime_error("broke"); });
    c.node.chain().add_block_notify([&](std::uint64_t h, quex::span<const block>) { heard.push_back(h); });
    built_block b = c.node.next_block();
    pool_supplement s;
    block_verification_context bvc{};
    kavrel_test::log_capture log("blockchain:INFO");
    EXPECT_TRUE(c.add(b, bvc, s));
    EXPECT_TRUE(bvc.m_added_to_main_chain);
    EXPECT_FALSE(bvc.m_verification_failed);
    EXPECT_EQ(heard, std::vector<std::uint64_t>{81});
    EXPECT_EQ(log.count("PoW:\t" + quex::hex_for_log(get_block_longhash(&c.node.chain(), b.blk, 81, nullptr))), 1u)
        << log.all_text();
  }
}
