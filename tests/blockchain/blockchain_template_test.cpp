// Block templates and miner data on the node fixture's chain, with a pool
// whose template filling the test scripts (the weight and fees of the
// transactions it reports, its cookie), and a real pool over transfers for
// the template a miner solves and the chain then accepts. Beside them the
// listing of stored alternative blocks, put into the store directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chain_fixtures.h"
#include "hex.h"
#include "crypto/rx_slow_hash.h"
#include "quillstone_account/tx_checks.h"
#include "log_capture.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/block_reward.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "tx_pool/tx_pool.h"

namespace blockchain_template_test
{
  using namespace quillstone;
  using kavrel_test::built_block;

  // Fills a template with what the test says: transaction ids, their total
  // weight and fees, and an expected reward; its cookie moves on demand.
  class scripted_pool : public kavrel_test::recording_pool
  {
  public:
    std::vector<crypto::hash> ids;
    std::size_t weight = 0;
    std::uint64_t fee = 0;
    std::uint64_t expected_reward = 0;
    std::atomic<std::uint64_t> cookie_value{7};
    std::atomic<std::size_t> fills{0};
    std::size_t last_median = 0;
    std::uint64_t last_coins = 0;
    std::uint8_t last_version = 0;
    bool last_bounds = false;

    bool fill_block_template(block& bl, std::size_t median_weight, std::uint64_t coins, std::size_t& total_weight,
                             std::uint64_t& fee_out, std::uint64_t& reward, std::uint8_t version,
                             const template_bounds* bounds) override
    {
      ++fills;
      last_bounds = bounds != nullptr;
      last_median = median_weight;
      last_coins = coins;
      last_version = version;
      bl.tx_hashes = ids;
      total_weight = weight;
      fee_out = fee;
      reward = expected_reward;
      return true;
    }
    std::uint64_t cookie() const override { return cookie_value; }
  };

  // The fixture's chain served by a scripted pool, `blocks` high, its clock
  // the test's.
  struct template_chain
  {
    std::shared_ptr<scripted_pool> pool = std::make_shared<scripted_pool>();
    kavrel_test::node_fixture node;
    std::uint64_t now = 1800000000;

    explicit template_chain(std::uint64_t blocks = 20,
                            kavrel_test::node_fixture::fork_list forks = kavrel_test::node_fixture::default_forks())
        : node(std::move(forks), 1700000000, 1, [this](Blockchain&) { return pool; })
    {
      node.chain().set_clock([this] { return now; });
      node.add_blocks(blocks - 1);
    }

    Blockchain& chain() { return node.chain(); }

    struct result
    {
      bool ok = false;
      block b;
      difficulty_type difficulty = 0;
      std::uint64_t height = 0;
      std::uint64_t expected_reward = 0;
      std::uint64_t seed_height = 0;
      crypto::hash seed_hash{};
    };

    result make(const account_public_address& address, const blobdata& nonce = {},
                const crypto::hash* from = nullptr, std::uint64_t seed_height_in = 12345)
    {
      result r;
      r.seed_height = seed_height_in;
      r.seed_hash.data[0] = 1;
      r.ok = chain().create_block_template(r.b, from, address, r.difficulty, r.height, r.expected_reward, nonce,
                                           r.seed_height, r.seed_hash);
      return r;
    }
    result make(const blobdata& nonce = {}) { return make(node.miner().address(), nonce); }

    // The base reward of a block of `weight` on top of the chain.
    std::uint64_t base_reward(std::size_t weight, std::uint8_t version)
    {
      std::uint64_t reward = 0;
      const std::uint64_t coins = node.block(node.height() - 1).coins;
      EXPECT_TRUE(get_block_reward(chain().get_current_cumulative_block_weight_limit() / 2, weight, coins, reward,
                                   version));
      return reward;
    }
  };

  std::uint64_t coinbase_sum(const block& b)
  {
    std::uint64_t sum = 0;
    for (const auto& out : b.miner_tx.vout)
      sum += out.amount;
    return sum;
  }

  // Ids as hex text, comma separated: comparable and printable.
  std::string ids_text(const std::vector<crypto::hash>& ids)
  {
    std::string text;
    for (const auto& id : ids)
      text += kavrel_test::hex_of(id) + ",";
    return text;
  }
  std::string hex_list(std::vector<crypto::hash> ids)
  {
    std::sort(ids.begin(), ids.end(), [](const auto& x, const auto& y) { return kavrel_test::hex_of(x) < kavrel_test::hex_of(y); });
    return ids_text(ids);
  }

  blobdata nonce_of(std::size_t n) { return blobdata(n, 'n'); }

  kavrel_test::node_fixture::fork_list version_3_forks() { return {{1, 0}, {3, 1}}; }
}

using namespace blockchain_template_test;

// ---------------------------------------------------------------------------
// Templates on the top

TEST(block_templates, top_template_reports_the_next_block_and_pays_reward_plus_fees)
{
  template_chain c;
  c.pool->ids = {crypto::hash{}, crypto::hash{}};
  c.pool->ids[1].data[0] = 9;
  c.pool->weight = 3000;
  c.pool->fee = 123456789;
  c.pool->expected_reward = 4242;
  const std::size_t locks = c.pool->lock_count();
  const auto r = c.make(nonce_of(8));
  ASSERT_TRUE(r.ok);
  const std::uint64_t h = c.node.height();
  EXPECT_EQ(r.height, h);
  EXPECT_EQ(r.b.prev_id, c.node.block(h - 1).hash);
  EXPECT_EQ(r.b.major_version, c.node.version_at(h));
  EXPECT_EQ(r.b.timestamp, c.now);
  EXPECT_EQ(r.difficulty, difficulty_type(1));
  EXPECT_EQ(r.expected_reward, 4242u) << "the pool's figure is reported";
  EXPECT_EQ(r.b.tx_hashes, c.pool->ids);
  EXPECT_EQ(c.pool->last_median, 300000u);
  EXPECT_EQ(c.pool->last_coins, c.node.block(h - 1).coins);
  EXPECT_EQ(get_block_height(r.b), h);
  ASSERT_EQ(r.b.miner_tx.vout.size(), 1u);
  EXPECT_EQ(coinbase_sum(r.b), c.base_reward(3000 + get_transaction_weight(r.b.miner_tx), r.b.major_version) + 123456789);
  blobdata extra_nonce;
  std::vector<tx_extra_field> fields;
  ASSERT_TRUE(parse_tx_extra(r.b.miner_tx.extra, fields));
  bool nonce_found = false;
  for (const auto& f : fields)
    if (const auto* n = std::get_if<tx_extra_nonce>(&f))
      nonce_found = n->nonce == nonce_of(8);
  EXPECT_TRUE(nonce_found);
  // Seeded proof of work: the seed block of the next height.
  EXPECT_EQ(r.seed_height, rx_seedheight(h));
  EXPECT_EQ(r.seed_hash, c.chain().get_block_id_by_height(rx_seedheight(h)));
  EXPECT_EQ(c.pool->lock_count(), locks + 1) << "the pool's lock taken once";
}

TEST(block_templates, below_seeded_versions_the_seed_is_left_as_given_and_null)
{
  template_chain c(20, version_3_forks());
  const auto r = c.make(c.node.miner().address(), {}, nullptr, 777);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.b.major_version, 3);
  EXPECT_EQ(r.seed_height, 777u);
  EXPECT_EQ(r.seed_hash, crypto::hash{});
}

TEST(block_templates, cache_hit_raises_only_the_timestamp_and_each_change_rebuilds)
{
  template_chain c;
  const auto first = c.make(nonce_of(4));
  ASSERT_TRUE(first.ok);
  ASSERT_EQ(c.pool->fills, 1u);

  // Same request later: the cached block with its timestamp raised to now.
  c.now += 50;
  {
    kavrel_test::log_capture log("blockchain:DEBUG");
    const auto again = c.make(nonce_of(4));
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(log.count("Using cached template"), 1u) << log.all_text();
    EXPECT_EQ(again.b.timestamp, c.now);
    block expected = first.b;
    expected.timestamp = c.now;
    EXPECT_EQ(block_to_blob(again.b), block_to_blob(expected)) << "only the timestamp moves";
    crypto::hash cached_id, fresh_id;
    ASSERT_TRUE(get_block_hash(again.b, cached_id));
    ASSERT_TRUE(calculate_block_hash(expected, fresh_id));
    EXPECT_EQ(cached_id, fresh_id) << "no stale cached id";
    EXPECT_EQ(again.height, first.height);
    EXPECT_EQ(again.seed_hash, first.seed_hash);
    EXPECT_EQ(c.pool->fills, 1u);
  }
  // A clock behind the cached timestamp leaves it as it was.
  c.now -= 30;
  EXPECT_EQ(c.make(nonce_of(4)).b.timestamp, c.now + 30);
  EXPECT_EQ(c.pool->fills, 1u);

  tx_test::wallet other;
  const struct
  {
    const char* what;
    std::function<void()> change;
    account_public_address address;
    blobdata nonce;
    const char* message;
  } cases[] = {
      // Each request differs from the one before it in one way.
      {"another address", [] {}, other.address(), nonce_of(4), "address 0, nonce 1, cookie 1, from_block 0"},
      {"another extra nonce", [] {}, other.address(), nonce_of(5), "address 1, nonce 0, cookie 1, from_block 0"},
      {"the pool changed", [&] { ++c.pool->cookie_value; }, other.address(), nonce_of(5),
       "address 1, nonce 1, cookie 0, from_block 0"},
      {"a new top", [&] { c.node.add_block(); }, other.address(), nonce_of(5),
       "address 1, nonce 1, cookie 1, from_block 0"},
  };
  for (const auto& k : cases)
  {
    SCOPED_TRACE(k.what);
    k.change();
    const std::size_t fills = c.pool->fills;
    kavrel_test::log_capture log("blockchain:DEBUG");
    const auto r = c.make(k.address, k.nonce);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(log.has(std::string("Not using cached template: ") + k.message)) << log.all_text();
    EXPECT_EQ(log.count("Using cached template"), 0u);
    EXPECT_EQ(c.pool->fills, fills + 1) << "built again";
    EXPECT_EQ(r.b.prev_id, c.chain().get_tail_id());
    // And cached again: the same request now hits.
    log.clear();
    ASSERT_TRUE(c.make(k.address, k.nonce).ok);
    EXPECT_EQ(log.count("Using cached template"), 1u);
    EXPECT_EQ(c.pool->fills, fills + 1);
  }

  // Dropped by the chain (a pop): the next request builds.
  c.chain().invalidate_block_template_cache();
  const std::size_t fills = c.pool->fills;
  ASSERT_TRUE(c.make(other.address(), nonce_of(5)).ok);
  EXPECT_EQ(c.pool->fills, fills + 1);
}

TEST(block_templates, coinbase_outputs_split_in_up_to_11_below_version_4_and_one_from_it)
{
  // Amounts whose decimal digits above the rounding step (10^8) are all
  // non-zero: 11 and 12 of them.
  const std::uint64_t eleven = 11111111111ull * 100000000ull;
  const std::uint64_t twelve = 111111111111ull * 100000000ull;
  for (const std::uint8_t version : {std::uint8_t(3), std::uint8_t(16)})
  {
    SCOPED_TRACE(int(version));
    template_chain c(20, version == 3 ? version_3_forks() : kavrel_test::node_fixture::default_forks());
    c.pool->weight = 1000;
    const std::uint64_t base = c.base_reward(1000, version);
    c.pool->fee = eleven - base;
    auto r = c.make();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(coinbase_sum(r.b), eleven);
    EXPECT_EQ(r.b.miner_tx.vout.size(), version == 3 ? 11u : 1u);

    c.pool->fee = twelve - base;
    ++c.pool->cookie_value;
    kavrel_test::log_capture log("blockchain:ERROR,serialization:FATAL,global:FATAL");
    r = c.make();
    if (version == 3)
    {
      EXPECT_FALSE(r.ok) << "twelve outputs are more than the template may use";
      EXPECT_TRUE(log.has("Failed to construct miner tx, first chance")) << log.all_text();
    }
    else
    {
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.b.miner_tx.vout.size(), 1u);
      EXPECT_EQ(coinbase_sum(r.b), twelve);
    }
  }
}

TEST(block_templates, a_pool_that_cannot_fill_makes_no_template_and_no_cache)
{
  struct refusing : scripted_pool
  {
    bool fill_block_template(block&, std::size_t, std::uint64_t, std::size_t&, std::uint64_t&, std::uint64_t&,
                             std::uint8_t, const template_bounds*) override
    {
      return false;
    }
  };
  auto pool = std::make_shared<refusing>();
  kavrel_test::node_fixture node(kavrel_test::node_fixture::default_forks(), 1700000000, 1,
                                 [&](Blockchain&) { return pool; });
  block b;
  difficulty_type d;
  std::uint64_t h, reward, seed_height = 0;
  crypto::hash seed;
  const std::size_t locks = pool->lock_count();
  EXPECT_FALSE(node.chain().create_block_template(b, node.miner().address(), d, h, reward, {}, seed_height, seed));
  EXPECT_FALSE(quillstone::blockchain_test_access::template_valid(node.chain()));
  EXPECT_EQ(pool->lock_count(), locks + 1);
}

namespace blockchain_template_test
{
  // The coinbase's weight for a block of `weight` paying `fee` on top of
  // the chain, as the miner-transaction code makes it.
  std::size_t coinbase_weight_at(template_chain& c, std::size_t weight, std::uint64_t fee, const blobdata& nonce,
                                 std::uint8_t version)
  {
    transaction tx;
    const std::uint64_t h = c.node.height();
    EXPECT_TRUE(construct_miner_tx(h, c.chain().get_current_cumulative_block_weight_limit() / 2,
                                   c.node.block(h - 1).coins, weight, fee, c.node.miner().address(), tx, nonce,
                                   version < 4 ? 11 : 1, version));
    return get_transaction_weight(tx);
  }

  // The fee with which a block of `weight` transactions pays exactly
  // `target` once its coinbase is counted: the coinbase built at the
  // transactions' weight alone then pays more, and comes out heavier.
  std::uint64_t fee_reaching(template_chain& c, std::size_t weight, std::uint64_t target, const blobdata& nonce,
                             std::uint8_t version)
  {
    std::uint64_t fee = target - c.base_reward(weight, version);
    for (int i = 0; i < 4; ++i)
      fee = target - c.base_reward(weight + coinbase_weight_at(c, weight, fee, nonce, version), version);
    return fee;
  }
}

TEST(block_templates, coinbase_padded_to_the_block_weight_when_its_reward_shrinks)
{
  // Blocks heavier than the median: the reward at the final weight is
  // smaller than at the transactions' weight, and the coinbase paying it
  // lighter by one byte (an amount just under 2^49 at version 16) or by an
  // output (10^19 in one output at version 3, more before). The extra of
  // the pool key (33 bytes) and the nonce (2 + n) is 35 + n bytes long.
  const struct
  {
    std::uint8_t version;
    std::size_t nonce;
    bool made;
    std::size_t extra;  // 0: longer than before by the coinbase's loss
    // Failed: the Error; made: the Debug record of a length prefix that
    // grew, followed by the extra's length.
    const char* message;
  } cases[] = {
      {16, 20, true, 56, nullptr},
      {16, 91, true, 127, nullptr},
      {16, 92, false, 0, "Failed to create_block_template with 10 tries"},
      {3, 5, true, 0, nullptr},
      {3, 92, true, 0, "Setting extra for block: "},
  };
  for (const auto& k : cases)
  {
    SCOPED_TRACE(std::to_string(k.version) + " nonce " + std::to_string(k.nonce));
    template_chain c(20, k.version == 3 ? version_3_forks() : kavrel_test::node_fixture::default_forks());
    const std::size_t median = c.chain().get_current_cumulative_block_weight_limit() / 2;
    c.pool->weight = k.version == 3 ? median + 1000 : median + 10000;
    const std::uint64_t target = k.version == 3 ? 10000000000000000000ull : (1ull << 49) - 1;
    c.pool->fee = fee_reaching(c, c.pool->weight, target, nonce_of(k.nonce), k.version);

    kavrel_test::log_capture log("blockchain:DEBUG,serialization:FATAL");
    const auto r = c.make(nonce_of(k.nonce));
    ASSERT_EQ(r.ok, k.made) << log.all_text();
    if (!k.made)
    {
      EXPECT_TRUE(log.has(k.message)) << log.all_text();
      EXPECT_EQ(log.count("Miner tx creation has no luck with delta_extra size = 1 and 0"), 10u);
      EXPECT_FALSE(quillstone::blockchain_test_access::template_valid(c.chain()));
      continue;
    }
    const std::size_t block_weight = c.pool->weight + get_transaction_weight(r.b.miner_tx);
    EXPECT_EQ(coinbase_sum(r.b), target) << "paid at the block's final weight";
    std::uint64_t base = 0;
    bool partial = false;
    EXPECT_TRUE(c.chain().validate_miner_transaction(r.b, block_weight, c.pool->fee, base,
                                                     c.node.block(c.node.height() - 1).coins, partial, k.version));
    EXPECT_EQ(base, c.base_reward(block_weight, k.version));
    const std::size_t unpadded = 35 + k.nonce;
    if (k.extra)
      EXPECT_EQ(r.b.miner_tx.extra.size(), k.extra);
    else
      EXPECT_GT(r.b.miner_tx.extra.size(), unpadded + 30) << "padded by an output's worth";
    if (k.message)
      EXPECT_TRUE(log.has(k.message + std::to_string(r.b.miner_tx.extra.size()) + ", try_count=0"))
          << log.all_text();
    else
      EXPECT_EQ(log.count("Setting extra for block"), 0u) << log.all_text();
    EXPECT_EQ(log.count("Miner tx creation has no luck"), 0u);
    if (k.version == 3 && k.nonce == 92)
      EXPECT_GE(r.b.miner_tx.extra.size(), 128u) << "its length prefix two bytes long";
  }
}

TEST(block_templates, miner_data_reports_the_next_block_s_inputs)
{
  for (const std::uint8_t version : {std::uint8_t(16), std::uint8_t(3)})
  {
    SCOPED_TRACE(int(version));
    template_chain c(30, version == 3 ? version_3_forks() : kavrel_test::node_fixture::default_forks());
    crypto::hash a{}, b{};
    a.data[0] = 1;
    b.data[0] = 2;
    c.pool->m_backlog = {{a, 1500, 3000}, {b, 2500, 100}};
    std::uint8_t major = 0;
    std::uint64_t height = 0, median = 0, coins = 0;
    crypto::hash prev, seed;
    difficulty_type difficulty;
    std::vector<tx_block_template_backlog_entry> backlog;
    ASSERT_TRUE(c.chain().get_miner_data(major, height, prev, seed, difficulty, median, coins, backlog));
    EXPECT_EQ(major, version);
    EXPECT_EQ(height, 30u);
    EXPECT_EQ(prev, c.node.block(29).hash);
    EXPECT_EQ(seed, version == 16 ? c.node.block(rx_seedheight(30)).hash : crypto::hash{});
    EXPECT_EQ(difficulty, difficulty_type(1));
    EXPECT_EQ(median, c.chain().get_current_cumulative_block_weight_median());
    EXPECT_EQ(median, get_min_block_weight(version));
    EXPECT_EQ(coins, c.node.block(29).coins);
    ASSERT_EQ(backlog.size(), 2u);
    EXPECT_EQ(backlog[1].id, b);
    EXPECT_EQ(backlog[1].weight, 2500u);
    EXPECT_EQ(backlog[1].fee, 100u);
    EXPECT_EQ(c.pool->backlog_calls(), 1u);
  }
}

TEST(block_templates, templates_on_a_given_parent_are_built_afresh_and_leave_the_top_s_cache)
{
  template_chain c(20);
  BlockchainDB& db = c.chain().get_db();
  // A branch of two stored blocks from main-chain block 5.
  built_block a = kavrel_test::coinbase_block(6, c.node.block(5).hash, c.node.block(5).blk.timestamp + 60, 16, 0,
                                              c.node.block(5).coins, c.node.miner().address());
  built_block b = kavrel_test::coinbase_block(7, a.hash, a.blk.timestamp + 60, 16, 0, a.coins, c.node.miner().address());
  db.batch_start(0, 0);
  db.add_alt_block(a.hash, alt_block_data_t{6, 4000, 6, 0, a.coins}, blobdata_ref(a.blob));
  db.add_alt_block(b.hash, alt_block_data_t{7, 4000, 7, 0, b.coins}, blobdata_ref(b.blob));
  db.batch_stop();

  const auto top = c.make(nonce_of(3));
  ASSERT_TRUE(top.ok);
  const std::size_t fills = c.pool->fills;
  crypto::hash unknown{};
  unknown.data[5] = 5;
  const crypto::hash tail = c.chain().get_tail_id();
  const struct
  {
    const char* what;
    crypto::hash parent;
    bool made;
    std::uint64_t height;
    std::size_t median;
    std::uint64_t coins;
  } cases[] = {
      // A main-chain parent: the median of the blocks below the template,
      // as on the top (every block here is light: the floor).
      {"unknown", unknown, false, 0, 0, 0},
      {"the top named", tail, true, 20, c.chain().get_current_cumulative_block_weight_median(), c.node.block(19).coins},
      {"a main-chain block", c.node.block(15).hash, true, 16, get_min_block_weight(16), c.node.block(15).coins},
      {"an alternative block", b.hash, true, 8, 4000 - 200, b.coins},
  };
  for (const auto& k : cases)
  {
    SCOPED_TRACE(k.what);
    kavrel_test::log_capture log("blockchain:DEBUG");
    const std::size_t before = c.pool->fills;
    const auto r = c.make(c.node.miner().address(), nonce_of(3), &k.parent);
    ASSERT_EQ(r.ok, k.made) << log.all_text();
    EXPECT_EQ(log.count("cached template"), 0u) << "the cache is neither read nor dropped";
    EXPECT_EQ(log.count("Setting block template cache"), 0u);
    if (!k.made)
    {
      EXPECT_TRUE(log.has("Unknown from block"));
      continue;
    }
    EXPECT_EQ(c.pool->fills, before + 1);
    EXPECT_EQ(r.height, k.height);
    EXPECT_EQ(get_block_height(r.b), k.height);
    EXPECT_EQ(r.b.prev_id, k.parent);
    EXPECT_EQ(r.b.major_version, 16);
    EXPECT_EQ(c.pool->last_median, k.median);
    EXPECT_EQ(c.pool->last_coins, k.coins);
    EXPECT_TRUE(c.pool->last_bounds) << "bounded by what the parent's chain spends and sees";
    EXPECT_EQ(r.difficulty, difficulty_type(1));
    EXPECT_EQ(r.seed_height, rx_seedheight(k.height));
    EXPECT_EQ(r.seed_hash, c.node.block(0).hash);
  }
  // The top's template is still cached and served.
  kavrel_test::log_capture log("blockchain:DEBUG");
  const auto again = c.make(nonce_of(3));
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(log.count("Using cached template"), 1u);
  EXPECT_EQ(c.pool->fills, fills + 3);
  EXPECT_EQ(block_to_blob(again.b), block_to_blob(top.b));
}

// ---------------------------------------------------------------------------
// A template filled by the real pool, solved and added

TEST(block_templates, a_solved_template_with_pool_transactions_joins_the_main_chain)
{
  std::shared_ptr<tx_memory_pool> pool;
  kavrel_test::node_fixture node(kavrel_test::node_fixture::default_forks(), 1700000000, 1, [&](Blockchain&) {
    pool = std::make_shared<tx_memory_pool>();
    return std::shared_ptr<chain_pool_link>(pool, &pool->chain_link());
  }, nullptr, [](const block&, std::uint64_t) { return crypto::hash{}; });
  Blockchain& chain = node.chain();
  node.add_blocks(80);
  ASSERT_TRUE(pool->init(0, false));
  std::vector<kavrel_test::chain_output> spendable;
  for (const auto& o : node.coinbase_outputs())
    if (o.height >= 1 && o.height <= 8)
      spendable.push_back(o);
  std::sort(spendable.begin(), spendable.end(), [](const auto& x, const auto& y) { return x.amount > y.amount; });
  const std::uint8_t version = node.version_at(node.height());
  std::vector<crypto::hash> ids;
  std::uint64_t fees = 0;
  for (std::size_t i = 0; i < 2; ++i)
  {
    transaction tx = node.transfer({spendable.at(i)}, {node.miner().destination(1000000000)}, 3000000000 + i);
    ids.push_back(get_transaction_hash(tx));
    fees += 3000000000 + i;
    tx_verification_context tvc{};
    ASSERT_TRUE(pool->add_tx(tx, tvc, relay_method::broadcast, true, version, 0));
  }

  block b;
  difficulty_type difficulty;
  std::uint64_t height = 0, reward = 0, seed_height = 0;
  crypto::hash seed;
  ASSERT_TRUE(chain.create_block_template(b, node.miner().address(), difficulty, height, reward, {}, seed_height, seed));
  EXPECT_EQ(hex_list(b.tx_hashes), hex_list(ids));
  EXPECT_EQ(height, node.height());
  EXPECT_EQ(reward, coinbase_sum(b)) << "the pool's reward is the coinbase's";
  std::uint64_t base = 0;
  ASSERT_TRUE(get_block_reward(300000, 0, node.block(height - 1).coins, base, version));
  EXPECT_EQ(reward, base + fees);
  EXPECT_TRUE(quillstone::blockchain_test_access::template_valid(chain));

  // Solved (any nonce meets difficulty 1 with the cheap hash) and handed to
  // the chain as a miner's block.
  b.nonce = 12345;
  b.invalidate_hashes();
  block_verification_context bvc{};
  ASSERT_TRUE(chain.add_new_block(b, bvc));
  EXPECT_TRUE(bvc.m_added_to_main_chain);
  EXPECT_FALSE(bvc.m_verification_failed);
  EXPECT_EQ(chain.get_current_blockchain_height(), height + 1);
  for (const auto& id : ids)
  {
    EXPECT_TRUE(chain.have_tx(id));
    EXPECT_FALSE(pool->have_tx(id, relay_category::all));
  }
  EXPECT_FALSE(quillstone::blockchain_test_access::template_valid(chain)) << "a new top drops the cache";
}

// A named main-chain parent carries what fits, as the top does: the top
// named gives the top's transactions and reward, the block below it the
// same transactions (their rings, at most at height 71, are mature at
// height 81), a block below the transfers' own outputs none; each
// template, solved, is taken by the chain.
TEST(block_templates, a_template_on_a_named_main_chain_parent_carries_what_fits)
{
  chain_test::pooled_chain c;
  const chain_test::transfer_world& w = chain_test::shared_transfer_world();
  Blockchain& chain = c.chain();
  std::vector<crypto::hash> pooled;
  for (const transaction* tx : {&w.transfers.at(1), &w.transfers.at(3)})
  {
    tx_verification_context tvc{};
    ASSERT_TRUE(c.admit(*tx, tvc));
    pooled.push_back(get_transaction_hash(*tx));
  }
  c.node.add_block();
  const auto make = [&](const crypto::hash* parent, block& b, std::uint64_t& reward) {
    difficulty_type difficulty;
    std::uint64_t height = 0, seed_height = 0;
    crypto::hash seed;
    return chain.create_block_template(b, parent, c.node.miner().address(), difficulty, height, reward, {},
                                       seed_height, seed);
  };
  block top;
  std::uint64_t top_reward = 0;
  ASSERT_TRUE(make(nullptr, top, top_reward));
  ASSERT_EQ(hex_list(top.tx_hashes), hex_list(pooled));

  const struct
  {
    const char* name;
    std::uint64_t parent;
    bool carries;
  } cases[] = {
      // The top last: its block joins the main chain and takes the
      // transactions out of the pool.
      {"the block below the top", 80, true},
      {"a block below the transfers' outputs", 5, false},
      {"the top named", 81, true},
  };
  for (const auto& k : cases)
  {
    SCOPED_TRACE(k.name);
    block b;
    std::uint64_t reward = 0;
    ASSERT_TRUE(make(&c.node.block(k.parent).hash, b, reward));
    EXPECT_EQ(hex_list(b.tx_hashes), k.carries ? hex_list(pooled) : std::string());
    if (k.parent == 81)
      EXPECT_EQ(reward, top_reward);
    b.nonce = 4242;
    b.invalidate_hashes();
    block_verification_context bvc{};
    kavrel_test::log_capture log("verify:ERROR,blockchain:ERROR");
    EXPECT_TRUE(chain.add_new_block(b, bvc)) << log.all_text();
    EXPECT_FALSE(bvc.m_verification_failed) << log.all_text();
    EXPECT_EQ(bvc.m_added_to_main_chain, k.parent == 81);
  }
}

// A branch block carrying a fee-paying transfer, beside a pool that holds
// another spender of the same output and an unrelated transfer. The
// template on the branch block, solved and handed in, is the branch's next
// block and makes the branch the main chain: its coinbase pays what the
// main chain allows after the branch block's reward (the coins count no
// fees), and it carries the unrelated transfer but neither the branch's
// own nor the other spender of its output.
TEST(block_templates, a_solved_template_on_a_branch_block_joins_the_branch)
{
  chain_test::pooled_chain c;
  const chain_test::transfer_world& w = chain_test::shared_transfer_world();
  Blockchain& chain = c.chain();
  const transaction& on_branch = w.transfers.at(2);
  const transaction& unrelated = w.transfers.at(3);
  for (const transaction* tx : {&w.again, &unrelated})
  {
    tx_verification_context tvc{};
    ASSERT_TRUE(c.admit(*tx, tvc));
  }
  c.node.add_block();  // main block 81; the branch leaves after block 80

  const built_block b1 = c.on(c.node.block(80), 81, {on_branch});
  {
    pool_supplement s;
    s.txs_by_txid[get_transaction_hash(on_branch)] = {on_branch, tx_to_blob(on_branch)};
    block_verification_context bvc{};
    ASSERT_TRUE(chain.add_new_block(b1.blk, bvc, s));
    ASSERT_FALSE(bvc.m_added_to_main_chain) << "as heavy as the main chain: kept aside";
  }
  alt_block_data_t record{};
  ASSERT_TRUE(chain.get_db().get_alt_block(b1.hash, &record, nullptr));
  EXPECT_EQ(record.already_generated_coins, b1.coins) << "the coins the main chain would count";

  block b;
  difficulty_type difficulty;
  std::uint64_t height = 0, reward = 0, seed_height = 0;
  crypto::hash seed;
  ASSERT_TRUE(chain.create_block_template(b, &b1.hash, c.node.miner().address(), difficulty, height, reward, {},
                                          seed_height, seed));
  EXPECT_EQ(height, 82u);
  EXPECT_EQ(b.prev_id, b1.hash);
  EXPECT_EQ(hex_list(b.tx_hashes), hex_list({get_transaction_hash(unrelated)}));
  EXPECT_EQ(reward, coinbase_sum(b));

  b.nonce = 777;
  b.invalidate_hashes();
  block_verification_context bvc{};
  kavrel_test::log_capture log("verify:ERROR,blockchain:ERROR");
  ASSERT_TRUE(chain.add_new_block(b, bvc)) << log.all_text();
  EXPECT_TRUE(bvc.m_added_to_main_chain) << log.all_text();
  EXPECT_FALSE(bvc.m_verification_failed);
  crypto::hash id;
  ASSERT_TRUE(get_block_hash(b, id));
  EXPECT_EQ(chain.get_tail_id(), id);
  EXPECT_EQ(chain.get_block_id_by_height(81), b1.hash);
  EXPECT_TRUE(chain.have_tx(get_transaction_hash(on_branch)));
  EXPECT_TRUE(chain.have_tx(get_transaction_hash(unrelated)));
  EXPECT_EQ(chain.get_db().get_block_already_generated_coins(81), b1.coins);
}

// A branch block lists a transaction this node does not have: what it
// spends cannot be told, and a template on the branch could take a pool
// transaction spending the same output (an invalid block). No template is
// built on such a parent; the refusal says why.
TEST(block_templates, no_template_on_a_branch_listing_a_transaction_the_node_lacks)
{
  chain_test::pooled_chain c;
  const chain_test::transfer_world& w = chain_test::shared_transfer_world();
  Blockchain& chain = c.chain();
  const transaction& lacked = w.transfers.at(2);
  tx_verification_context tvc{};
  ASSERT_TRUE(c.admit(w.again, tvc)) << "spends what the lacked transfer spends";
  c.node.add_blocks(2);  // main blocks 81 and 82

  // B81 lists the lacked transfer, unsupplied; B82 on it carries two
  // supplied transfers, weight enough for a template to take more.
  const built_block b81 = c.on(c.node.block(80), 81, {lacked});
  const built_block b82 = c.on(b81, 82, {w.transfers.at(1), w.transfers.at(3)});
  {
    block_verification_context bvc{};
    ASSERT_TRUE(chain.add_new_block(b81.blk, bvc));
    pool_supplement s;
    for (const transaction* tx : {&w.transfers.at(1), &w.transfers.at(3)})
      s.txs_by_txid[get_transaction_hash(*tx)] = {*tx, tx_to_blob(*tx)};
    ASSERT_TRUE(chain.add_new_block(b82.blk, bvc, s));
    ASSERT_FALSE(bvc.m_added_to_main_chain);
  }

  block b;
  difficulty_type difficulty;
  std::uint64_t height = 0, reward = 0, seed_height = 0;
  crypto::hash seed;
  kavrel_test::log_capture log("blockchain:ERROR");
  EXPECT_FALSE(chain.create_block_template(b, &b82.hash, c.node.miner().address(), difficulty, height, reward, {},
                                           seed_height, seed))
      << ids_text(b.tx_hashes);
  EXPECT_EQ(log.count("lists transaction " + quex::hex_for_log(get_transaction_hash(lacked)) +
                      ", which this node does not have"),
            1u)
      << log.all_text();
}

// ---------------------------------------------------------------------------
// Listing of stored alternative blocks

namespace blockchain_template_test
{
  // Blocks stored straight into the alternative-block store of a fixture
  // chain, each on a chosen parent.
  struct alt_store
  {
    kavrel_test::node_fixture node;
    std::vector<built_block> made;

    alt_store() { node.add_blocks(9); }

    // A block on `parent` at `height`, stored with a record that names it.
    const built_block& add(const crypto::hash& parent, std::uint64_t height, const blobdata* blob = nullptr)
    {
      built_block b = kavrel_test::coinbase_block(height, parent, 1700000000 + 120 * height + 7 * made.size() + 1, 16,
                                                  0, 0, node.miner().address());
      alt_block_data_t data{height, 1000 + made.size(), 5 + made.size(), 1, 77 + made.size()};
      BlockchainDB& db = node.chain().get_db();
      db.batch_start(0, 0);
      db.add_alt_block(b.hash, data, blob ? blobdata_ref(*blob) : blobdata_ref(b.blob));
      db.batch_stop();
      made.push_back(std::move(b));
      return made.back();
    }

    // The chains, ordered by their id lists.
    std::vector<std::pair<Blockchain::block_extended_info, std::vector<crypto::hash>>> chains()
    {
      auto c = node.chain().get_alternative_chains();
      std::sort(c.begin(), c.end(), [](const auto& x, const auto& y) { return ids_text(x.second) < ids_text(y.second); });
      return c;
    }
  };
}

TEST(alternative_listing, an_empty_store_lists_nothing)
{
  alt_store s;
  std::vector<block> blocks;
  EXPECT_TRUE(s.node.chain().get_alternative_blocks(blocks));
  EXPECT_TRUE(blocks.empty());
  EXPECT_EQ(s.node.chain().get_alternative_blocks_count(), 0u);
  EXPECT_TRUE(s.chains().empty());
}

TEST(alternative_listing, one_block_on_the_main_chain_is_a_chain_of_its_own_with_its_record)
{
  alt_store s;
  const built_block& a = s.add(s.node.block(5).hash, 6);
  std::vector<block> blocks;
  ASSERT_TRUE(s.node.chain().get_alternative_blocks(blocks));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(block_to_blob(blocks[0]), a.blob);
  EXPECT_EQ(s.node.chain().get_alternative_blocks_count(), 1u);
  const auto chains = s.chains();
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0].second, std::vector<crypto::hash>{a.hash});
  const auto& tip = chains[0].first;
  EXPECT_EQ(block_to_blob(tip.bl), a.blob);
  EXPECT_EQ(tip.height, 6u);
  EXPECT_EQ(tip.block_cumulative_weight, 1000u);
  EXPECT_EQ(tip.cumulative_difficulty, (difficulty_type(1) << 64) + 5) << "high and low halves";
  EXPECT_EQ(tip.already_generated_coins, 77u);
}

TEST(alternative_listing, two_tips_on_one_parent_share_their_ancestors)
{
  alt_store s;
  const crypto::hash a = s.add(s.node.block(5).hash, 6).hash;
  const crypto::hash b = s.add(a, 7).hash;
  const crypto::hash c1 = s.add(b, 8).hash;
  const crypto::hash c2 = s.add(b, 8).hash;
  const crypto::hash other = s.add(s.node.block(8).hash, 9).hash;
  auto chains = s.chains();
  ASSERT_EQ(chains.size(), 3u);
  std::vector<std::string> lists;
  for (const auto& c : chains)
    lists.push_back(ids_text(c.second));
  std::vector<std::string> expected = {ids_text({c1, b, a}), ids_text({c2, b, a}), ids_text({other})};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lists, expected);
  for (const auto& c : chains)
    EXPECT_EQ(c.first.height, c.second.size() == 3 ? 8u : 9u);
  EXPECT_EQ(s.node.chain().get_alternative_blocks_count(), 5u);
}

TEST(alternative_listing, a_blob_that_does_not_parse_is_skipped_and_cuts_its_chain)
{
  alt_store s;
  const crypto::hash a = s.add(s.node.block(5).hash, 6).hash;
  const blobdata garbage = "not a block";
  // b's id stored with a blob that does not parse; c names b as parent.
  built_block b = kavrel_test::coinbase_block(7, a, 1700001000, 16, 0, 0, s.node.miner().address());
  {
    BlockchainDB& db = s.node.chain().get_db();
    db.batch_start(0, 0);
    db.add_alt_block(b.hash, alt_block_data_t{7, 1, 1, 0, 1}, blobdata_ref(garbage));
    db.batch_stop();
  }
  const crypto::hash c = s.add(b.hash, 8).hash;

  kavrel_test::log_capture log("blockchain:ERROR");
  std::vector<block> blocks;
  EXPECT_TRUE(s.node.chain().get_alternative_blocks(blocks));
  EXPECT_EQ(blocks.size(), 2u);
  EXPECT_EQ(log.count("Failed to parse block from blob"), 1u);
  EXPECT_EQ(s.node.chain().get_alternative_blocks_count(), 3u);
  const auto chains = s.chains();
  std::vector<std::string> lists;
  for (const auto& ch : chains)
    lists.push_back(ids_text(ch.second));
  std::vector<std::string> expected = {ids_text({a}), ids_text({c})};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lists, expected) << "the walk from c stops at the missing parent; a is a tip";
  EXPECT_EQ(log.count("Failed to parse block from blob"), 2u);
}
