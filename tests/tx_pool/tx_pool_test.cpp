// The pool over a real chain: one fixture chain in LMDB (built once for the
// program) whose coinbase outputs the transfers spend, a fresh pool per
// test, and the pool table emptied after each test. The clock is the
// test's, so receive times and list trimming are exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>

#include "blockchain/tx_verification_utils.h"
#include "blockchain_db/lmdb/db_lmdb_calls.h"
#include "blockchain_db/locked_txn.h"
#include "fixture_cache.h"
#include "hex.h"
#include "log_capture.h"
#include "node_fixture.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/block_reward.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/transaction_json.h"
#include "quillstone_basic/tx_weight.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "tx_pool/tx_pool.h"

// The chain's init hands the seed block to the RandomX code, which builds
// its cache in a detached thread: a program that ends while that thread
// allocates is not a leak of the pool.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
  return "leak:randomx_alloc_cache\n";
}

namespace quillstone
{
  // Reaches the pool's private state and the chain's own entry.
  struct tx_pool_test_access
  {
    static bool add_from_chain(tx_memory_pool& p, transaction& tx, tx_verification_context& tvc, relay_method m,
                               std::uint8_t version)
    {
      return p.add_tx_returned_by_chain(tx, tvc, m, true, version, 0);
    }
    static const auto& key_images(const tx_memory_pool& p) { return p.m_spent_key_images; }
    static const sorted_tx_container& list(const tx_memory_pool& p) { return p.m_txs_by_fee_and_receive_time; }
    static const auto& added(const tx_memory_pool& p) { return p.m_added_txs_by_id; }
    static std::int64_t added_start(const tx_memory_pool& p) { return p.m_added_txs_start_time; }
    static const auto& removed(const tx_memory_pool& p) { return p.m_removed_txs_by_time; }
    static std::int64_t removed_start(const tx_memory_pool& p) { return p.m_removed_txs_start_time; }
    static const bounded_id_set& timed_out(const tx_memory_pool& p) { return p.m_timed_out_transactions; }
    static void time_out(tx_memory_pool& p, const crypto::hash& id) { p.remember_timed_out(id); }
    static std::size_t input_cache_size(const tx_memory_pool& p) { return p.m_input_cache.size(); }
    static std::size_t max_weight(const tx_memory_pool& p) { return p.m_txpool_max_weight; }
    static bool mine_stem(const tx_memory_pool& p) { return p.m_mine_stem_txes; }
    static std::int64_t next_check(const tx_memory_pool& p) { return p.m_next_check.load(); }
    static std::uint64_t embargo(const tx_memory_pool& p) { return p.poisson_seconds(tx_memory_pool::embargo_mean); }
    static std::size_t parsed_cache_size(const tx_memory_pool& p) { return p.m_parsed_tx_cache.size(); }
    static const transaction* kept_form(const tx_memory_pool& p, const crypto::hash& id)
    {
      return p.m_parsed_tx_cache.find(id);
    }
    static bool insert_key_images(tx_memory_pool& p, const transaction_prefix& tx, const crypto::hash& id,
                                  relay_method m)
    {
      return p.insert_key_images(tx, id, m);
    }
    static bool remove_key_images(tx_memory_pool& p, const transaction_prefix& tx, const crypto::hash& id)
    {
      return p.remove_transaction_keyimages(tx, id);
    }
    static void add_to_lists(tx_memory_pool& p, const crypto::hash& id, double fee, std::int64_t t)
    {
      p.add_tx_to_transient_lists(id, fee, t);
    }
    static void erase_list_entry_only(tx_memory_pool& p, const crypto::hash& id)
    {
      p.m_txs_by_fee_and_receive_time.erase(id);
    }
    static void remove_from_lists(tx_memory_pool& p, const crypto::hash& id, bool sensitive)
    {
      p.remove_tx_from_transient_lists(p.m_txs_by_fee_and_receive_time.find(id), id, sensitive);
    }
    // The rules without inputs taken as holding for the kept form of `id`
    // at `version`: a template of a version whose rules the fixture's
    // transfers postdate, for cases about its weight budget alone.
    static void note_rules_held(tx_memory_pool& p, const crypto::hash& id, std::uint8_t version)
    {
      p.m_parsed_tx_cache.note_rules_verdict(id, version, true);
    }
  };
}

using namespace quillstone;
using pool_access = tx_pool_test_access;

namespace
{
  crypto::hash id_of(const transaction& tx) { return get_transaction_hash(tx); }

  crypto::hash numbered(std::uint32_t n, std::uint8_t first = 0)
  {
    crypto::hash h{};
    h.data[0] = first;
    std::memcpy(h.data + 1, &n, sizeof(n));
    return h;
  }

  std::vector<crypto::key_image> key_images_of(const transaction& tx)
  {
    std::vector<crypto::key_image> out;
    for (const auto& in : tx.vin)
      out.push_back(std::get<txin_to_key>(in).k_image);
    return out;
  }

  // A node fixture and transactions over its chain, built once for the
  // run's programs (this one and its ThreadSanitizer twin) and kept in the
  // fixture cache under `name`: `build` stores blocks on a fresh node and
  // answers the transactions, with the microseconds it took to build them;
  // the node is read back from the cache.
  using world_builder = std::function<std::vector<transaction>(kavrel_test::node_fixture&, std::uint64_t&)>;
  std::filesystem::path cached_world(const std::string& name, const world_builder& build,
                                     const kavrel_test::node_fixture::fork_list& forks)
  {
    std::vector<std::string> paths = kavrel_test::chain_fixture_sources();
    paths.push_back(__FILE__);
    return kavrel_test::cached_fixture(name, kavrel_test::fixture_key(paths, name), [&](const std::filesystem::path& f) {
      kavrel_test::node_fixture node(forks);
      std::uint64_t build_us = 0;
      const std::vector<transaction> txs = build(node, build_us);
      node.save(f);
      kavrel_test::fixture_writer out(f / "transactions.bin");
      out.u64(build_us);
      out.u64(txs.size());
      for (const transaction& tx : txs)
        out.bytes(tx_to_blob(tx));
      out.finish();
    });
  }

  // The transactions cached_world kept, and how long building them took
  // (in microseconds).
  std::vector<transaction> cached_transactions(const std::filesystem::path& world, std::uint64_t* build_us = nullptr)
  {
    kavrel_test::fixture_reader in(world / "transactions.bin");
    const std::uint64_t us = in.u64();
    if (build_us)
      *build_us = us;
    std::vector<transaction> txs(static_cast<std::size_t>(in.u64()));
    for (transaction& tx : txs)
      if (!parse_and_validate_tx_from_blob(in.bytes(), tx))
        throw std::runtime_error("a cached transaction that does not parse");
    return txs;
  }

  // The coinbase outputs of blocks 1 to 10, the largest first.
  std::vector<kavrel_test::chain_output> first_outputs_largest_first(const kavrel_test::node_fixture& node)
  {
    std::vector<kavrel_test::chain_output> outs;
    for (const auto& o : node.coinbase_outputs())
      if (o.height >= 1 && o.height <= 10)
        outs.push_back(o);
    std::sort(outs.begin(), outs.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
    return outs;
  }

  // The chain every test shares: 80 blocks, then transfers over the
  // coinbase outputs of the first blocks, one input each. t[0..2] spend
  // three distinct outputs at different fees; conflict spends t[0]'s.
  struct pool_world
  {
    static std::vector<transaction> build(kavrel_test::node_fixture& node, std::uint64_t&)
    {
      node.add_blocks(80);
      const std::vector<kavrel_test::chain_output> outs = first_outputs_largest_first(node);
      const auto pay = node.miner().destination(1000000000);
      std::vector<transaction> made;
      for (const std::uint64_t fee : {2000000000ull, 4000000000ull, 3000000000ull})
        made.push_back(node.transfer({outs.at(made.size())}, {pay}, fee));
      made.push_back(node.transfer({outs.at(0)}, {pay}, 4500000000));
      made.push_back(node.transfer({outs.at(3)}, {pay}, 20000000000));
      made.push_back(node.transfer({outs.at(4)}, {pay}, 1000000));
      return made;
    }

    const std::filesystem::path folder = cached_world("pool-world", build, kavrel_test::node_fixture::default_forks());
    kavrel_test::node_fixture node{kavrel_test::saved_node{folder}};
    std::vector<transaction> t;
    transaction conflict;
    transaction rich;  // a high fee: room for a larger extra
    transaction low_fee;
    std::uint8_t version;

    pool_world()
    {
      const std::vector<transaction> made = cached_transactions(folder);
      t.assign(made.begin(), made.begin() + 3);
      conflict = made.at(3);
      rich = made.at(4);
      low_fee = made.at(5);
      version = node.version_at(node.height());
    }
  };

  pool_world& world()
  {
    static pool_world w;
    return w;
  }

  // A fresh pool on the shared chain with the test's clock; the pool
  // table is emptied when the test ends.
  class pool_test : public ::testing::Test
  {
  protected:
    pool_world& w = world();
    Blockchain& chain = w.node.chain();
    std::int64_t clock = 1800000000;
    std::mt19937_64 rng{20240611};
    tx_memory_pool pool{chain, [this] { return clock; }, [this] { return rng(); }};

    void TearDown() override
    {
      std::vector<crypto::hash> ids;
      pool_table& table = chain.get_pool_table();
      table.walk(
          [&](const crypto::hash& id, const txpool_tx_meta_t&, const blobdata_ref*) {
            ids.push_back(id);
            return true;
          },
          false, relay_category::all);
      pool_batch batch = table.open_batch();
      for (const auto& id : ids)
        table.remove(id);
      ASSERT_TRUE(batch.commit());
    }

    bool admit(transaction tx, tx_verification_context& tvc, relay_method m = relay_method::local)
    {
      return pool.add_tx(tx, tvc, m, false, w.version, 0);
    }

    // Admits a copy by the road `m` takes: the chain's for `block`.
    bool enter(const transaction& tx, relay_method m)
    {
      transaction copy = tx;
      tx_verification_context tvc{};
      return m == relay_method::block ? pool_access::add_from_chain(pool, copy, tvc, m, w.version)
                                      : admit(copy, tvc, m);
    }

    txpool_tx_meta_t stored(const crypto::hash& id)
    {
      txpool_tx_meta_t meta;
      EXPECT_TRUE(chain.get_pool_table().get_meta(id, meta));
      return meta;
    }

    std::size_t stored_count() { return chain.get_pool_table().count(true); }

    // Stores an alternative block on block 78 listing `listed` (its id
    // into `id` when asked).
    void store_alt_block(const std::vector<std::pair<transaction, blobdata>>& listed, crypto::hash* id = nullptr)
    {
      const kavrel_test::built_block alt = kavrel_test::coinbase_block(
          80, w.node.block(78).hash, w.node.block(78).blk.timestamp + 119, w.version, 0, w.node.block(78).coins,
          w.node.miner().address(), listed, 0);
      LockedTXN batch(chain.get_db());
      chain.get_db().add_alt_block(alt.hash, alt_block_data_t{80, 0, 0, 0, 0}, alt.blob);
      ASSERT_TRUE(batch.commit());
      if (id)
        *id = alt.hash;
    }

    // The ids of the copies kept aside that the database holds.
    std::vector<crypto::hash> stored_aside()
    {
      std::vector<crypto::hash> ids;
      chain.get_pool_table().walk_aside([&](const crypto::hash& id, const txpool_tx_meta_t&, const blobdata_ref*) {
        ids.push_back(id);
        return true;
      });
      return ids;
    }
  };

  // Drops the stored alternative blocks when a test that stored some ends.
  struct alt_blocks_dropped_at_end
  {
    Blockchain& chain;
    ~alt_blocks_dropped_at_end() { chain.drop_alternative_blocks(); }
  };

  // The list's tree and its index by id agree: every entry is found by its
  // id at its own position, and ids known to be gone are not found.
  void expect_list_consistent(const sorted_tx_container& list, const std::vector<crypto::hash>& gone = {})
  {
    std::size_t n = 0;
    for (auto it = list.begin(); it != list.end(); ++it, ++n)
    {
      const auto found = list.find(it->second);
      ASSERT_TRUE(found == it) << "entry " << n << " not at its indexed position";
      if (n > 0 && !std::isnan(it->first.first) && !std::isnan(std::prev(it)->first.first))
        EXPECT_TRUE(sorted_tx_container::order()(*std::prev(it), *it)) << "entry " << n << " out of order";
    }
    EXPECT_EQ(n, list.size());
    for (const auto& id : gone)
      EXPECT_TRUE(list.find(id) == list.end());
  }

  std::vector<crypto::hash> list_ids(const sorted_tx_container& list)
  {
    std::vector<crypto::hash> ids;
    for (const auto& e : list)
      ids.push_back(e.second);
    return ids;
  }

  double fee_per_weight(const transaction& tx) { return double(get_tx_fee(tx)) / double(get_transaction_weight(tx)); }

#ifdef KAVREL_DB_FAULTS
  // LMDB failures a test planted and did not use are gone when it ends.
  struct faults_cleared_at_end
  {
    ~faults_cleared_at_end() { lmdb_calls::clear_faults(); }
  };
#endif
}

// ---------------------------------------------------------------------------
// End to end

TEST_F(pool_test, three_transfers_admitted_then_a_double_spend_refused_and_marked)
{
  const std::vector<relay_method> methods = {relay_method::local, relay_method::broadcast, relay_method::none};
  std::size_t weight = 0;
  for (std::size_t i = 0; i < 3; ++i)
  {
    clock += 10;
    tx_verification_context tvc{};
    ASSERT_TRUE(admit(w.t[i], tvc, methods[i])) << i;
    EXPECT_TRUE(tvc.m_added_to_pool);
    EXPECT_FALSE(tvc.m_verification_failed);
    EXPECT_EQ(tvc.m_relay, methods[i]);
    weight += get_transaction_weight(w.t[i]);
  }
  EXPECT_EQ(pool.get_txpool_weight(), weight);

  // The records read back through the chain's walk.
  std::unordered_map<crypto::hash, std::pair<txpool_tx_meta_t, blobdata>> records;
  ASSERT_TRUE(chain.get_pool_table().walk(
      [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
        records[id] = {meta, blobdata(blob->data(), blob->size())};
        return true;
      },
      true, relay_category::all));
  ASSERT_EQ(records.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
  {
    const auto& r = records.at(id_of(w.t[i]));
    EXPECT_EQ(r.second, tx_to_blob(w.t[i]));
    EXPECT_EQ(r.first.weight, get_transaction_weight(w.t[i]));
    EXPECT_EQ(r.first.fee, get_tx_fee(w.t[i]));
    EXPECT_EQ(r.first.arrival_time, std::uint64_t(1800000000 + 10 * (i + 1)));
    EXPECT_EQ(r.first.last_relay_time, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(r.first.get_relay_method(), methods[i]);
    EXPECT_GT(r.first.max_used_block_height, 0u);
    EXPECT_EQ(r.first.max_used_block_id, w.node.block(r.first.max_used_block_height).hash);
    EXPECT_FALSE(r.first.double_spend_seen);
  }
  // The local one is private.
  EXPECT_FALSE(pool.have_tx(id_of(w.t[0]), relay_category::broadcasted_or_none));
  EXPECT_TRUE(pool.have_tx(id_of(w.t[0]), relay_category::all));
  EXPECT_TRUE(pool.have_tx(id_of(w.t[1]), relay_category::broadcasted));

  // Key images: one spender each.
  const auto& images = pool_access::key_images(pool);
  EXPECT_EQ(images.size(), 3u);
  for (const auto& tx : w.t)
    for (const auto& k : key_images_of(tx))
      EXPECT_EQ(images.at(k), std::unordered_set<crypto::hash>{id_of(tx)});

  // The list: highest fee per weight first (t1, t2, t0 by their fees).
  expect_list_consistent(pool_access::list(pool));
  std::vector<std::pair<double, crypto::hash>> expected;
  for (const auto& tx : w.t)
    expected.push_back({fee_per_weight(tx), id_of(tx)});
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<crypto::hash> expected_ids;
  for (const auto& e : expected)
    expected_ids.push_back(e.second);
  EXPECT_EQ(list_ids(pool_access::list(pool)), expected_ids);
  EXPECT_EQ(expected_ids.front(), id_of(w.t[1]));

  // A fourth spending t[0]'s key image, even over a private spender.
  const std::uint64_t cookie = pool.cookie();
  tx_verification_context tvc{};
  EXPECT_FALSE(admit(w.conflict, tvc, relay_method::broadcast));
  EXPECT_TRUE(tvc.m_verification_failed && tvc.m_soft_failure && tvc.m_double_spend);
  EXPECT_FALSE(tvc.m_added_to_pool);
  EXPECT_TRUE(stored(id_of(w.t[0])).double_spend_seen);
  EXPECT_FALSE(stored(id_of(w.t[1])).double_spend_seen);
  EXPECT_FALSE(pool.have_tx(id_of(w.conflict), relay_category::all));
  EXPECT_EQ(pool.get_txpool_weight(), weight);
  EXPECT_EQ(pool.cookie(), cookie + 1) << "the mark counts as a change";

  // Taking the first out (for a block) frees its key images: the same
  // spender is admitted now.
  pool_tx_details taken;
  ASSERT_TRUE(pool.take_tx(id_of(w.t[0]), taken));
  EXPECT_TRUE(taken.double_spend_seen);
  for (const auto& k : key_images_of(w.t[0]))
    EXPECT_EQ(pool_access::key_images(pool).count(k), 0u);
  tx_verification_context fifth{};
  EXPECT_TRUE(admit(w.conflict, fifth, relay_method::broadcast));
  EXPECT_TRUE(fifth.m_added_to_pool);
  EXPECT_FALSE(fifth.m_double_spend);
  EXPECT_EQ(pool.get_txpool_weight(), weight - taken.weight + get_transaction_weight(w.conflict));
  expect_list_consistent(pool_access::list(pool));
}

// ---------------------------------------------------------------------------
// Admission verdicts

TEST_F(pool_test, verdicts_of_refused_transactions_flag_by_flag)
{
  const auto edited = [](transaction tx, const std::function<void(transaction&)>& f) {
    f(tx);
    tx.invalidate_hashes();
    return tx;
  };
  const auto with_extra = [&](const transaction& tx, std::size_t size) {
    return edited(tx, [size](transaction& t) { t.extra.resize(size, 0); });
  };
  // The padding that brings a transaction's weight to `target`.
  const auto weighing = [&](std::uint64_t target) {
    std::size_t size = target - get_transaction_weight(w.rich) + w.rich.extra.size();
    for (;;)
    {
      transaction t = with_extra(w.rich, size);
      const std::uint64_t weight = get_transaction_weight(t);
      if (weight == target)
        return t;
      size += std::int64_t(target) - std::int64_t(weight);
    }
  };
  const crypto::hash timed_out_id = id_of(w.t[2]);
  pool_access::time_out(pool, timed_out_id);

  const struct
  {
    const char* name;
    transaction tx;
    bool admitted;
    std::vector<bool tx_verification_context::*> flags;
  } cases[] = {
      {"fee below the weight's", w.low_fee, false, {&tx_verification_context::m_fee_too_low, &tx_verification_context::m_soft_failure}},
      {"extra of 1061 bytes", with_extra(w.rich, 1061), false,
       {&tx_verification_context::m_tx_extra_too_big, &tx_verification_context::m_soft_failure}},
      // 1060 bytes pass the size rule; the edit breaks the signatures.
      {"extra of 1060 bytes, inputs then fail", with_extra(w.rich, 1060), false,
       {&tx_verification_context::m_invalid_input}},
      {"weight one above the limit", weighing(149401), false, {&tx_verification_context::m_too_big}},
      // At the limit the rules pass; the fee for such a weight does not.
      {"weight at the limit", weighing(149400), false,
       {&tx_verification_context::m_fee_too_low, &tx_verification_context::m_soft_failure}},
      {"unlock time set", edited(w.rich, [](transaction& t) { t.unlock_time = 1; }), false,
       {&tx_verification_context::m_nonzero_unlock_time, &tx_verification_context::m_soft_failure}},
      {"timed-out id", w.t[2], false, {}},
  };
  const std::vector<bool tx_verification_context::*> all = {
      &tx_verification_context::m_soft_failure,      &tx_verification_context::m_verification_impossible,
      &tx_verification_context::m_added_to_pool,     &tx_verification_context::m_low_mixin,
      &tx_verification_context::m_double_spend,      &tx_verification_context::m_invalid_input,
      &tx_verification_context::m_invalid_output,    &tx_verification_context::m_too_big,
      &tx_verification_context::m_overspend,         &tx_verification_context::m_fee_too_low,
      &tx_verification_context::m_too_few_outputs,   &tx_verification_context::m_tx_extra_too_big,
      &tx_verification_context::m_nonzero_unlock_time};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    tx_verification_context tvc{};
    EXPECT_EQ(admit(c.tx, tvc), c.admitted);
    EXPECT_TRUE(tvc.m_verification_failed);
    for (const auto flag : all)
      EXPECT_EQ(tvc.*flag, std::count(c.flags.begin(), c.flags.end(), flag) != 0);
    EXPECT_EQ(tvc.m_relay, relay_method::none);
  }
  EXPECT_EQ(stored_count(), 0u);
  EXPECT_EQ(pool.get_txpool_weight(), 0u);
  EXPECT_TRUE(pool_access::key_images(pool).empty());
  EXPECT_TRUE(pool_access::list(pool).empty());

  // A transaction a block gave back skips the time-out, the size and
  // unlock rules, and enters even with inputs that fail (then it is not
  // the copy a peer's offer would be).
  const struct
  {
    transaction tx;
    bool inputs_check_out;
  } given_back[] = {{w.t[2], true}, {with_extra(w.rich, 1061), false}};
  for (const auto& g : given_back)
  {
    transaction copy = g.tx;
    tx_verification_context tvc{};
    ASSERT_TRUE(pool_access::add_from_chain(pool, copy, tvc, relay_method::block, w.version));
    EXPECT_FALSE(tvc.m_verification_failed);
    EXPECT_TRUE(tvc.m_added_to_pool);
    EXPECT_TRUE(pool.have_tx(id_of(g.tx), relay_category::all));
    EXPECT_EQ(pool.have_tx(id_of(g.tx), relay_category::broadcasted), g.inputs_check_out);
    EXPECT_EQ(stored(id_of(g.tx)).get_relay_method(), relay_method::block);
  }
  const txpool_tx_meta_t unverified = stored(id_of(with_extra(w.rich, 1061)));
  EXPECT_EQ(unverified.max_used_block_id, crypto::hash{});
  EXPECT_EQ(unverified.max_used_block_height, 0u);
  EXPECT_EQ(unverified.last_relay_time, std::uint64_t(clock));
  EXPECT_EQ(pool.get_txpool_weight(), get_transaction_weight(w.t[2]) + get_transaction_weight(with_extra(w.rich, 1061)));
  EXPECT_EQ(pool_access::parsed_cache_size(pool), 2u);
}

// A ring whose members do not strictly ascend is refused before any other
// rule, whatever the fork version (blocks below version 6 may still carry
// one), with the reason; nothing is stored.
TEST_F(pool_test, rings_that_do_not_ascend_are_refused_at_every_fork_version)
{
  const std::vector<std::uint64_t> m =
      relative_output_offsets_to_absolute(std::get<txin_to_key>(w.t[0].vin[0]).key_offsets);
  ASSERT_EQ(m.size(), 16u);
  // The members in this order, written as a forger writes them: relative
  // offsets that wrap where the order steps back.
  const auto ring_of = [&](std::vector<std::uint64_t> members) {
    transaction tx = w.t[0];
    for (std::size_t i = members.size(); i-- > 1;)
      members[i] -= members[i - 1];
    std::get<txin_to_key>(tx.vin[0]).key_offsets = members;
    tx.invalidate_hashes();
    return tx;
  };
  std::vector<std::uint64_t> newest_first = {m[15]};
  newest_first.insert(newest_first.end(), m.begin(), m.end() - 1);
  std::vector<std::uint64_t> repeated = {m[1], m[0]};
  repeated.insert(repeated.end(), m.begin() + 1, m.end() - 1);
  const struct
  {
    const char* name;
    transaction tx;
    const char* reason;
  } cases[] = {
      {"the newest member first", ring_of(newest_first), "tx uses ring members out of order"},
      {"a member named twice", ring_of(repeated), "tx uses duplicate ring members"},
  };
  kavrel_test::log_capture log("verify:ERROR");
  for (const auto& c : cases)
  {
    for (const std::uint8_t version : {std::uint8_t(5), w.version})
    {
      SCOPED_TRACE(std::string(c.name) + " at version " + std::to_string(version));
      log.clear();
      transaction tx = c.tx;
      tx_verification_context tvc{};
      EXPECT_FALSE(pool.add_tx(tx, tvc, relay_method::local, false, version, 0));
      EXPECT_TRUE(tvc.m_verification_failed);
      EXPECT_TRUE(tvc.m_invalid_input);
      EXPECT_FALSE(tvc.m_invalid_output || tvc.m_soft_failure || tvc.m_added_to_pool);
      EXPECT_EQ(log.count("verify", c.reason), 1u) << log.all_text();
    }
  }
  EXPECT_EQ(stored_count(), 0u);
  EXPECT_TRUE(pool_access::key_images(pool).empty());
}

TEST_F(pool_test, kept_by_block_with_failed_inputs_is_stored_as_unverifiable)
{
  transaction broken = w.rich;
  broken.extra.push_back(0);
  broken.invalidate_hashes();
  tx_verification_context tvc{};
  ASSERT_TRUE(pool_access::add_from_chain(pool, broken, tvc, relay_method::block, w.version));
  EXPECT_TRUE(tvc.m_verification_impossible);
  EXPECT_TRUE(tvc.m_added_to_pool);
  EXPECT_FALSE(tvc.m_verification_failed);
  EXPECT_EQ(tvc.m_relay, relay_method::none);
  EXPECT_EQ(pool_access::input_cache_size(pool), 0u) << "kept by block never uses the cache";
}

TEST_F(pool_test, block_relay_method_refused_from_outside_and_taken_from_the_chain)
{
  for (int form = 0; form < 2; ++form)
  {
    transaction tx = w.t[0];
    tx_verification_context tvc{};
    const bool added =
        form == 0 ? pool.add_tx(tx, tvc, relay_method::block, true, w.version, w.version)
                  : pool.add_tx(tx, id_of(tx), tx_to_blob(tx), get_transaction_weight(tx), tvc, relay_method::block,
                                true, w.version, w.version);
    EXPECT_FALSE(added) << form;
    EXPECT_TRUE(tvc.m_verification_failed);
    EXPECT_FALSE(tvc.m_added_to_pool);
  }
  EXPECT_EQ(stored_count(), 0u);
  EXPECT_TRUE(pool_access::key_images(pool).empty());

  // The chain's way in takes it, and a pool spender may share its key
  // image: from then on both count as spent.
  tx_verification_context tvc{};
  ASSERT_TRUE(admit(w.t[0], tvc, relay_method::private_hop));
  transaction from_block = w.conflict;
  tvc = {};
  ASSERT_TRUE(pool_access::add_from_chain(pool, from_block, tvc, relay_method::block, w.version));
  EXPECT_TRUE(tvc.m_added_to_pool);
  EXPECT_FALSE(tvc.m_verification_impossible);
  const auto k = key_images_of(w.t[0]).at(0);
  EXPECT_EQ(pool_access::key_images(pool).at(k).size(), 2u);
  EXPECT_TRUE(pool.have_tx_keyimges_as_spent(w.t[0], id_of(w.t[0])));
  EXPECT_TRUE(pool.have_tx_keyimges_as_spent(w.conflict, id_of(w.conflict)));
}

// A record a block left (kept by block) spending t[0]'s output stands in
// the way of no ordinary spender: one whose signature fails is refused for
// its inputs, not as a double spend, and leaves the record; the honest one
// enters and the record leaves in the same batch. An ordinary spender
// beside the record still makes a third one a double spend.
TEST_F(pool_test, a_record_kept_by_block_gives_way_to_an_ordinary_spender_whose_inputs_verify)
{
  transaction from_block = w.conflict;
  tx_verification_context tvc{};
  ASSERT_TRUE(pool_access::add_from_chain(pool, from_block, tvc, relay_method::block, w.version));
  const std::size_t record_weight = get_transaction_weight(w.conflict);
  ASSERT_EQ(pool.get_txpool_weight(), record_weight);

  transaction forged = w.t[0];
  forged.rct_signatures.p.CLSAGs.at(0).s.at(0).bytes[0] ^= 1;
  forged.invalidate_hashes();
  tvc = {};
  EXPECT_FALSE(admit(forged, tvc, relay_method::broadcast));
  EXPECT_TRUE(tvc.m_invalid_input);
  EXPECT_FALSE(tvc.m_double_spend);
  EXPECT_TRUE(pool.have_tx(id_of(w.conflict), relay_category::all)) << "a refused spender replaces nothing";
  EXPECT_FALSE(stored(id_of(w.conflict)).double_spend_seen);

  tvc = {};
  const std::uint64_t cookie = pool.cookie();
  kavrel_test::log_capture log("txpool:INFO");
  ASSERT_TRUE(admit(w.t[0], tvc, relay_method::broadcast));
  EXPECT_TRUE(tvc.m_added_to_pool);
  EXPECT_FALSE(tvc.m_double_spend);
  EXPECT_FALSE(pool.have_tx(id_of(w.conflict), relay_category::all));
  EXPECT_EQ(log.count("kept from a block, replaced by " + quex::hex_for_log(id_of(w.t[0]))), 1u) << log.all_text();
  EXPECT_EQ(stored_count(), 1u);
  EXPECT_EQ(pool.get_txpool_weight(), get_transaction_weight(w.t[0]));
  for (const auto& k : key_images_of(w.t[0]))
    EXPECT_EQ(pool_access::key_images(pool).at(k), std::unordered_set<crypto::hash>{id_of(w.t[0])});
  EXPECT_EQ(list_ids(pool_access::list(pool)), std::vector<crypto::hash>{id_of(w.t[0])});
  expect_list_consistent(pool_access::list(pool), {id_of(w.conflict)});
  EXPECT_GT(pool.cookie(), cookie);

  // The record back beside the ordinary spender: a third spender meets
  // the ordinary one and is a double spend.
  from_block = w.conflict;
  tvc = {};
  ASSERT_TRUE(pool_access::add_from_chain(pool, from_block, tvc, relay_method::block, w.version));
  tvc = {};
  EXPECT_FALSE(admit(forged, tvc, relay_method::broadcast));
  EXPECT_TRUE(tvc.m_double_spend);
  EXPECT_TRUE(pool.have_tx(id_of(w.conflict), relay_category::all));
}

TEST_F(pool_test, readmission_rewrites_only_for_a_higher_relay_method)
{
  const crypto::hash id = id_of(w.t[1]);
  const std::size_t weight = get_transaction_weight(w.t[1]);
  tx_verification_context tvc{};
  ASSERT_TRUE(admit(w.t[1], tvc, relay_method::delayed));
  EXPECT_EQ(tvc.m_relay, relay_method::none) << "a forwarded transaction is relayed later";
  const txpool_tx_meta_t forwarded = stored(id);
  EXPECT_GE(forwarded.last_relay_time, std::uint64_t(clock));
  EXPECT_LT(forwarded.last_relay_time, std::uint64_t(clock + 1000));
  {
    // Marked as double spent by someone else.
    txpool_tx_meta_t marked = forwarded;
    marked.double_spend_seen = 1;
    pool_batch batch = chain.get_pool_table().open_batch();
    chain.get_pool_table().update(id, marked);
    ASSERT_TRUE(batch.commit());
  }
  const std::int64_t added_at = pool_access::added(pool).at(id);
  const std::int64_t first_start = pool_access::added_start(pool);

  const struct
  {
    relay_method offered;
    relay_method stored;
    bool rewritten;
  } steps[] = {
      {relay_method::local, relay_method::delayed, false},
      {relay_method::delayed, relay_method::delayed, false},
      {relay_method::private_hop, relay_method::private_hop, true},
      // Stem seen again while stored as stem: broadcast.
      {relay_method::private_hop, relay_method::broadcast, true},
  };
  for (const auto& s : steps)
  {
    SCOPED_TRACE(unsigned(s.offered));
    clock += 100;
    const txpool_tx_meta_t before = stored(id);
    const std::uint64_t cookie = pool.cookie();
    tvc = {};
    ASSERT_TRUE(admit(w.t[1], tvc, s.offered));
    EXPECT_FALSE(tvc.m_added_to_pool);
    EXPECT_EQ(pool.get_txpool_weight(), weight);
    EXPECT_GT(pool.cookie(), cookie);
    const txpool_tx_meta_t after = stored(id);
    EXPECT_EQ(after.get_relay_method(), s.stored);
    if (s.rewritten)
    {
      EXPECT_FALSE(after.double_spend_seen);
      EXPECT_EQ(after.arrival_time, std::uint64_t(clock));
      EXPECT_EQ(pool_access::list(pool).find(id)->first.second, clock) << "re-keyed";
      EXPECT_EQ(pool_access::added(pool).at(id), clock);
    }
    else
    {
      EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
      EXPECT_EQ(pool_access::added(pool).at(id), added_at);
    }
    EXPECT_EQ(tvc.m_relay, s.offered == relay_method::private_hop && s.stored == relay_method::broadcast
                               ? relay_method::broadcast
                               : (s.offered == relay_method::delayed ? relay_method::none : s.offered));
    expect_list_consistent(pool_access::list(pool));
    EXPECT_EQ(pool_access::list(pool).size(), 1u);
  }
  EXPECT_EQ(pool_access::added_start(pool), first_start);

  // Now visible: the same transaction again is its own double spend.
  tvc = {};
  EXPECT_FALSE(admit(w.t[1], tvc, relay_method::broadcast));
  EXPECT_TRUE(tvc.m_double_spend);
  EXPECT_TRUE(stored(id).double_spend_seen);
}

TEST_F(pool_test, input_check_answers_are_cached_until_the_chain_moves)
{
  transaction broken = w.t[0];
  broken.extra.push_back(0);
  broken.invalidate_hashes();
  for (int round = 0; round < 2; ++round)
  {
    kavrel_test::log_capture log("verify:ERROR,blockchain:ERROR,txpool:INFO");
    tx_verification_context tvc{};
    EXPECT_FALSE(admit(broken, tvc));
    EXPECT_TRUE(tvc.m_invalid_input);
    EXPECT_EQ(pool_access::input_cache_size(pool), 1u);
    EXPECT_EQ(log.count("tx used wrong inputs, rejected"), 1u);
    // The chain is asked once; the second round answers from the cache.
    EXPECT_EQ(log.count("Failed to check ringct signatures!"), round == 0 ? 1u : 0u) << log.all_text();
  }
  pool.on_blockchain_inc(0, crypto::hash{});
  EXPECT_EQ(pool_access::input_cache_size(pool), 0u);

  // The readiness test: ready, then (after a failure recorded on the top)
  // refused without a check.
  txpool_tx_meta_t meta{};
  transaction parsed;
  EXPECT_TRUE(pool.is_transaction_ready_to_go(meta, id_of(w.t[0]), tx_to_blob(w.t[0]), parsed));
  EXPECT_EQ(id_of(parsed), id_of(w.t[0]));
  EXPECT_GT(meta.max_used_block_height, 0u);
  EXPECT_EQ(meta.max_used_block_id, w.node.block(meta.max_used_block_height).hash);
  txpool_tx_meta_t failing{};
  transaction p2;
  EXPECT_FALSE(pool.is_transaction_ready_to_go(failing, id_of(broken), tx_to_blob(broken), p2));
  EXPECT_EQ(failing.last_failed_height, w.node.height() - 1);
  EXPECT_EQ(failing.last_failed_id, w.node.block(w.node.height() - 1).hash);
  pool.on_blockchain_dec(0, crypto::hash{});
  transaction untouched;
  EXPECT_FALSE(pool.is_transaction_ready_to_go(failing, id_of(broken), tx_to_blob(broken), untouched));
  EXPECT_TRUE(untouched.vin.empty()) << "refused on the recorded top without parsing";
  transaction garbage;
  txpool_tx_meta_t fresh{};
  EXPECT_THROW(pool.is_transaction_ready_to_go(fresh, crypto::hash{}, blobdata("\x02\xff", 2), garbage),
               std::runtime_error);
}

// A batch the database fails to store leaves the pool as it was.
TEST_F(pool_test, a_batch_that_is_not_stored_leaves_the_pool_as_before)
{
#ifndef KAVREL_DB_FAULTS
  GTEST_SKIP() << "LMDB failures can be planted only in builds with KAVREL_DB_FAULTS";
#else
  const faults_cleared_at_end faults;
  tx_verification_context tvc{};
  ASSERT_TRUE(admit(w.t[0], tvc, relay_method::private_hop));
  const std::size_t weight = pool.get_txpool_weight();
  const auto images = pool_access::key_images(pool);
  const auto list = list_ids(pool_access::list(pool));
  const auto added = pool_access::added(pool);

  const struct
  {
    const char* name;
    transaction tx;
    relay_method method;
  } cases[] = {
      {"a new transaction", w.t[1], relay_method::local},
      {"an upgrade of a stored one", w.t[0], relay_method::broadcast},
      {"a new one from a block", w.t[2], relay_method::block},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    clock += 5;
    lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
    transaction tx = c.tx;
    tvc = {};
    const bool ok = c.method == relay_method::block ? pool_access::add_from_chain(pool, tx, tvc, c.method, w.version)
                                                    : admit(tx, tvc, c.method);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(tvc.m_verification_failed);
    EXPECT_EQ(pool.get_txpool_weight(), weight);
    EXPECT_EQ(pool_access::key_images(pool), images);
    EXPECT_EQ(list_ids(pool_access::list(pool)), list);
    EXPECT_EQ(pool_access::added(pool), added);
    expect_list_consistent(pool_access::list(pool), {id_of(w.t[1]), id_of(w.t[2])});
    EXPECT_FALSE(pool.have_tx(id_of(w.t[1]), relay_category::all));
    EXPECT_FALSE(pool.have_tx(id_of(w.t[2]), relay_category::all));
    EXPECT_EQ(stored(id_of(w.t[0])).get_relay_method(), relay_method::private_hop);
    // Nothing kept for what was not stored; the stored one keeps its own.
    EXPECT_EQ(pool_access::parsed_cache_size(pool), 1u);
    EXPECT_NE(pool_access::kept_form(pool, id_of(w.t[0])), nullptr);
  }
  // A double-spend mark that is not stored is no change.
  const std::uint64_t cookie = pool.cookie();
  lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
  pool.mark_double_spend(w.conflict);
  EXPECT_EQ(pool.cookie(), cookie);
  EXPECT_FALSE(stored(id_of(w.t[0])).double_spend_seen);
  // And the pool works on.
  tvc = {};
  EXPECT_TRUE(admit(w.t[1], tvc));
#endif
}

// ---------------------------------------------------------------------------
// Key images

TEST_F(pool_test, key_images_visible_and_private_self_spends_and_marks)
{
  const crypto::hash id = id_of(w.t[0]);
  EXPECT_FALSE(pool.have_tx_keyimges_as_spent(w.t[0], id)) << "nothing in the pool";
  tx_verification_context tvc{};
  ASSERT_TRUE(admit(w.t[0], tvc, relay_method::private_hop));
  EXPECT_FALSE(pool.have_tx_keyimges_as_spent(w.t[0], id)) << "a private copy may arrive again";
  EXPECT_TRUE(pool.have_tx_keyimges_as_spent(w.conflict, id_of(w.conflict)));

  // Marking is idempotent: the second mark changes nothing.
  const std::uint64_t c0 = pool.cookie();
  pool.mark_double_spend(w.conflict);
  EXPECT_EQ(pool.cookie(), c0 + 1);
  EXPECT_TRUE(stored(id).double_spend_seen);
  pool.mark_double_spend(w.conflict);
  EXPECT_EQ(pool.cookie(), c0 + 1);

  // Fluffed, the copy is visible: its own key images count as spent.
  tvc = {};
  ASSERT_TRUE(admit(w.t[0], tvc, relay_method::broadcast));
  EXPECT_TRUE(pool.have_tx_keyimges_as_spent(w.t[0], id));
  EXPECT_FALSE(pool_access::insert_key_images(pool, w.t[0], id, relay_method::broadcast)) << "duplicate of a visible one";

  // No inputs: never a double spend, nothing recorded, still a change.
  transaction empty;
  const std::uint64_t c1 = pool.cookie();
  const auto before = pool_access::key_images(pool);
  EXPECT_FALSE(pool.have_tx_keyimges_as_spent(empty, numbered(1)));
  EXPECT_TRUE(pool_access::insert_key_images(pool, empty, numbered(1), relay_method::local));
  EXPECT_EQ(pool_access::key_images(pool), before);
  EXPECT_EQ(pool.cookie(), c1 + 1);

  // Another kind of input: spent for the test, refused for the record.
  transaction coinbase;
  coinbase.vin.push_back(txin_gen{});
  kavrel_test::log_capture log("txpool:ERROR");
  EXPECT_TRUE(pool.have_tx_keyimges_as_spent(coinbase, numbered(2)));
  EXPECT_FALSE(pool_access::insert_key_images(pool, coinbase, numbered(2), relay_method::local));
  EXPECT_EQ(log.count("wrong variant type: "), 2u) << log.all_text();
}

TEST_F(pool_test, key_image_records_are_all_or_nothing_and_removal_stops_at_the_unknown)
{
  // Two inputs; the second one's image is already someone else's.
  const auto k0 = key_images_of(w.t[0]).at(0);
  const auto k1 = key_images_of(w.t[1]).at(0);
  transaction two;
  two.vin.push_back(txin_to_key{0, {1}, k0});
  two.vin.push_back(txin_to_key{0, {2}, k1});
  ASSERT_TRUE(pool_access::insert_key_images(pool, w.t[1], numbered(7), relay_method::local));
  EXPECT_FALSE(pool_access::insert_key_images(pool, two, numbered(8), relay_method::local));
  EXPECT_EQ(pool_access::key_images(pool).count(k0), 0u) << "the first image is not left behind";
  // A block's may share it.
  ASSERT_TRUE(pool_access::insert_key_images(pool, two, numbered(8), relay_method::block));
  EXPECT_EQ(pool_access::key_images(pool).at(k1).size(), 2u);

  // Removing stops at an image the map does not know, after the first.
  transaction half;
  half.vin.push_back(txin_to_key{0, {1}, k0});
  half.vin.push_back(txin_to_key{0, {3}, key_images_of(w.t[2]).at(0)});
  kavrel_test::log_capture log("txpool:ERROR");
  EXPECT_FALSE(pool_access::remove_key_images(pool, half, numbered(8)));
  EXPECT_EQ(log.count("failed to find transaction input in key images. img="), 1u);
  EXPECT_EQ(pool_access::key_images(pool).count(k0), 0u);
  EXPECT_TRUE(pool_access::remove_key_images(pool, w.t[1], numbered(8)));
  EXPECT_EQ(pool_access::key_images(pool).at(k1), std::unordered_set<crypto::hash>{numbered(7)}) << "the other's kept";
}

TEST(tx_pool_key_images, caller_sets_tested_and_appended)
{
  transaction tx;
  crypto::key_image a{}, b{};
  a.data[0] = 1;
  b.data[0] = 2;
  tx.vin.push_back(txin_to_key{0, {1}, a});
  tx.vin.push_back(txin_to_key{0, {2}, b});
  std::unordered_set<crypto::key_image> set;
  EXPECT_FALSE(tx_memory_pool::have_key_images(set, tx));
  EXPECT_TRUE(tx_memory_pool::append_key_images(set, tx));
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(tx_memory_pool::have_key_images(set, tx));
  EXPECT_FALSE(tx_memory_pool::append_key_images(set, tx));

  transaction repeated;
  repeated.vin.push_back(txin_to_key{0, {1}, b});
  crypto::key_image c{};
  c.data[0] = 3;
  repeated.vin.front() = txin_to_key{0, {1}, c};
  repeated.vin.push_back(txin_to_key{0, {2}, c});
  std::unordered_set<crypto::key_image> fresh;
  EXPECT_FALSE(tx_memory_pool::append_key_images(fresh, repeated));
  EXPECT_EQ(fresh, std::unordered_set<crypto::key_image>{c}) << "the first occurrence stays";

  transaction coinbase;
  coinbase.vin.push_back(txin_gen{});
  EXPECT_FALSE(tx_memory_pool::have_key_images(set, coinbase));
  EXPECT_FALSE(tx_memory_pool::append_key_images(set, coinbase));
}

// ---------------------------------------------------------------------------
// Lists

TEST(tx_pool_lists, fee_order_then_time_then_id_bytes_with_the_index_in_step)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  sorted_tx_container list;
  const struct
  {
    double fee;
    std::int64_t time;
    crypto::hash id;
  } entries[] = {
      {1.0, 5, numbered(1)}, {3.0, 9, numbered(2)}, {1.0, 4, numbered(3)},
      {1.0, 5, numbered(0, 0xff)}, {1.0, 5, numbered(0, 0x00)}, {2.0, 1, numbered(4)}, {nan, 3, numbered(5)},
  };
  for (const auto& e : entries)
    list.insert({e.fee, e.time}, e.id);
  EXPECT_EQ(list.size(), 7u);
  expect_list_consistent(list);
  // The NaN falls through to its time against every neighbour; the rest by
  // fee, then time, then id bytes.
  std::vector<crypto::hash> expected = {numbered(2), numbered(4), numbered(5), numbered(3),
                                        numbered(0, 0x00), numbered(1), numbered(0, 0xff)};
  std::vector<crypto::hash> non_nan;
  for (const auto& id : list_ids(list))
    if (id != numbered(5))
      non_nan.push_back(id);
  expected.erase(std::find(expected.begin(), expected.end(), numbered(5)));
  EXPECT_EQ(non_nan, expected);

  // Re-keying an id replaces its entry; erasing by id and by position keep
  // the index.
  list.insert({0.5, 1}, numbered(2));
  EXPECT_EQ(list.size(), 7u);
  EXPECT_EQ(list.rbegin()->second, numbered(2));
  list.insert({0.5, 1}, numbered(2));
  EXPECT_EQ(list.size(), 7u);
  EXPECT_TRUE(list.erase(numbered(4)));
  EXPECT_FALSE(list.erase(numbered(4)));
  list.erase(list.find(numbered(1)));
  expect_list_consistent(list, {numbered(4), numbered(1)});
  EXPECT_EQ(list.size(), 5u);
  list.clear();
  expect_list_consistent(list, {numbered(2), numbered(3)});
}

TEST_F(pool_test, re_adds_and_removals_keep_the_lists_and_times)
{
  kavrel_test::log_capture log("txpool:DEBUG");
  clock = 1000;
  pool_access::add_to_lists(pool, numbered(1), 2.0, 900);
  pool_access::add_to_lists(pool, numbered(2), 2.0, 800);
  EXPECT_EQ(list_ids(pool_access::list(pool)), (std::vector<crypto::hash>{numbered(2), numbered(1)}));
  EXPECT_EQ(pool_access::added_start(pool), 1000);

  clock = 1100;
  pool_access::add_to_lists(pool, numbered(1), 2.0, 700);  // re-added: moves ahead
  EXPECT_EQ(list_ids(pool_access::list(pool)), (std::vector<crypto::hash>{numbered(1), numbered(2)}));
  EXPECT_EQ(pool_access::added(pool).at(numbered(1)), 1100);
  EXPECT_EQ(pool_access::added_start(pool), 1000);
  expect_list_consistent(pool_access::list(pool));

  pool_access::erase_list_entry_only(pool, numbered(2));
  pool_access::add_to_lists(pool, numbered(2), 1.0, 800);
  EXPECT_EQ(log.count("to tx pool, but it was not found in the sorted txs container"), 1u);
  EXPECT_EQ(pool_access::list(pool).size(), 2u);

  // Removal with no list entry still updates the maps and the removed list.
  pool_access::erase_list_entry_only(pool, numbered(2));
  pool_access::remove_from_lists(pool, numbered(2), true);
  EXPECT_EQ(log.count("from tx pool, but it was not found in the sorted txs container!"), 1u);
  EXPECT_EQ(pool_access::added(pool).count(numbered(2)), 0u);
  ASSERT_EQ(pool_access::removed(pool).size(), 1u);
  EXPECT_TRUE(pool_access::removed(pool).begin()->second.sensitive);
  EXPECT_EQ(pool_access::removed_start(pool), 1100);
  pool_access::remove_from_lists(pool, numbered(1), false);
  expect_list_consistent(pool_access::list(pool), {numbered(1), numbered(2)});
  EXPECT_TRUE(pool_access::list(pool).empty());
}

TEST_F(pool_test, removed_list_trimmed_by_age_and_by_size)
{
  clock = 10000;
  for (std::uint32_t i = 0; i < 3; ++i)
  {
    pool_access::add_to_lists(pool, numbered(i), 1.0, 1);
    pool_access::remove_from_lists(pool, numbered(i), false);
    clock += 60;
  }
  EXPECT_EQ(pool_access::removed_start(pool), 10000);
  // 31 minutes after the last: all older entries go, the start is exactly
  // 30 minutes back.
  clock = 10120 + 31 * 60;
  pool_access::remove_from_lists(pool, numbered(99), false);
  EXPECT_EQ(pool_access::removed(pool).size(), 1u);
  EXPECT_EQ(pool_access::removed_start(pool), clock - 1800);

  // The 20,001st young entry drops the 5,001 oldest.
  kavrel_test::log_capture quiet("txpool:FATAL");
  tx_memory_pool big(chain, [this] { return clock; });
  clock = 50000;
  for (std::uint32_t i = 0; i < 20000; ++i)
  {
    if (i % 1000 == 0)
      ++clock;
    pool_access::remove_from_lists(big, numbered(i, 1), false);
  }
  ASSERT_EQ(pool_access::removed(big).size(), 20000u);
  pool_access::remove_from_lists(big, numbered(20000, 1), false);
  EXPECT_EQ(pool_access::removed(big).size(), tx_memory_pool::removed_list_floor);
  EXPECT_EQ(pool_access::removed(big).begin()->second.txid, numbered(5001, 1));
  EXPECT_EQ(pool_access::removed_start(big), 50006) << "the oldest remaining entry's time";
}

TEST_F(pool_test, timed_out_ids_bounded_oldest_forgotten_first)
{
  bounded_id_set small(3);
  for (std::uint32_t i = 0; i < 5; ++i)
    small.insert(numbered(i));
  small.insert(numbered(4));  // present: keeps its place
  EXPECT_EQ(small.size(), 3u);
  EXPECT_FALSE(small.contains(numbered(0)));
  EXPECT_FALSE(small.contains(numbered(1)));
  EXPECT_TRUE(small.contains(numbered(2)) && small.contains(numbered(4)));

  // The pool's own set at its real size.
  const auto start = std::chrono::steady_clock::now();
  const std::size_t cap = tx_memory_pool::max_timed_out_transactions;
  EXPECT_EQ(pool_access::timed_out(pool).capacity(), cap);
  for (std::uint32_t i = 0; i <= cap; ++i)
    pool_access::time_out(pool, numbered(i, 2));
  EXPECT_EQ(pool_access::timed_out(pool).size(), cap);
  EXPECT_FALSE(pool_access::timed_out(pool).contains(numbered(0, 2)));
  EXPECT_TRUE(pool_access::timed_out(pool).contains(numbered(std::uint32_t(cap), 2)));
  RecordProperty("fill_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count()));
  // A forgotten id may come in again.
  tx_verification_context tvc{};
  pool_access::time_out(pool, id_of(w.t[0]));
  EXPECT_FALSE(admit(w.t[0], tvc));
  for (std::uint32_t i = 0; i < cap; ++i)
    pool_access::time_out(pool, numbered(i, 3));
  tvc = {};
  EXPECT_TRUE(admit(w.t[0], tvc));
}

// ---------------------------------------------------------------------------
// Life cycle and removals. Records are planted in the table with the fees,
// weights and times a case needs, and init builds the pool over them.

namespace
{
  txpool_tx_meta_t record(std::uint64_t fee, std::uint64_t weight, std::int64_t receive_time,
                          relay_method method = relay_method::broadcast)
  {
    txpool_tx_meta_t meta;
    std::memset(&meta, 0, sizeof(meta));
    meta.fee = fee;
    meta.weight = weight;
    meta.arrival_time = std::uint64_t(receive_time);
    meta.last_relay_time = std::uint64_t(receive_time);
    meta.set_relay_method(method);
    return meta;
  }

  // Stores (or replaces) one pool record as it stands.
  void plant(Blockchain& chain, const crypto::hash& id, const blobdata& blob, const txpool_tx_meta_t& meta)
  {
    pool_table& table = chain.get_pool_table();
    pool_batch batch = table.open_batch();
    table.remove(id);
    table.add(id, blob, meta);
    ASSERT_TRUE(batch.commit());
  }

  void plant(Blockchain& chain, const transaction& tx, const txpool_tx_meta_t& meta)
  {
    plant(chain, get_transaction_hash(tx), tx_to_blob(tx), meta);
  }

  const blobdata garbage_blob("\x02\xff\xff", 3);

  // What take_tx hands over, every flag set beforehand: one that comes
  // back clear was cleared by take_tx.
  struct taken_tx : pool_tx_details
  {
    taken_tx() { kept_by_block = relayed = do_not_relay = double_spend_seen = pruned = true; }
  };

  bool take(tx_memory_pool& pool, const crypto::hash& id, taken_tx& t, bool quiet = false)
  {
    return pool.take_tx(id, t, quiet);
  }

  // `kept` is what a parse of the stored record gives (`parsed`): the same
  // bytes and the same expanded commitments, and nothing of an input
  // check (its rings and message) that the chain's state decided.
  void expect_parsed_form(const transaction& kept, const transaction& parsed)
  {
    EXPECT_EQ(kept.pruned, parsed.pruned);
    EXPECT_TRUE(tx_to_blob(kept) == tx_to_blob(parsed)) << "another transaction's bytes";
    const rct::rctSig& k = kept.rct_signatures;
    const rct::rctSig& p = parsed.rct_signatures;
    ASSERT_EQ(k.outPk.size(), p.outPk.size());
    for (std::size_t i = 0; i < k.outPk.size(); ++i)
      EXPECT_EQ(k.outPk[i].dest, p.outPk[i].dest) << "output key " << i;
    ASSERT_EQ(k.p.bulletproofs_plus.size(), p.p.bulletproofs_plus.size());
    for (std::size_t i = 0; i < k.p.bulletproofs_plus.size(); ++i)
      EXPECT_EQ(k.p.bulletproofs_plus[i].V, p.p.bulletproofs_plus[i].V) << "commitments of proof " << i;
    EXPECT_TRUE(k.mixRing.empty()) << "rings an input check resolved were kept";
    EXPECT_EQ(k.message, rct::key{});
  }

  // The pool's weight, key images and list describe exactly the table, and
  // it keeps the parsed form of each record that reads whole and of no
  // other transaction.
  void expect_pool_agrees(const tx_memory_pool& pool, const Blockchain& chain)
  {
    std::unordered_map<crypto::key_image, std::unordered_set<crypto::hash>> images;
    std::vector<crypto::hash> ids;
    std::size_t weight = 0;
    std::size_t readable = 0;
    chain.get_pool_table().walk(
        [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
          ids.push_back(id);
          weight += meta.weight;
          transaction_prefix prefix;
          EXPECT_TRUE(parse_and_validate_tx_prefix_from_blob(*blob, prefix)) << "an unparsable record stayed";
          for (const auto& in : prefix.vin)
            images[std::get<txin_to_key>(in).k_image].insert(id);
          transaction whole;
          const bool reads = meta.is_pruned ? parse_and_validate_tx_base_from_blob(*blob, whole)
                                            : parse_and_validate_tx_from_blob(*blob, whole);
          const transaction* kept = pool_access::kept_form(pool, id);
          if (reads)
          {
            ++readable;
            EXPECT_NE(kept, nullptr) << "no parsed form kept for " << quex::hex_for_log(id);
            if (kept != nullptr)
              expect_parsed_form(*kept, whole);
          }
          return true;
        },
        true, relay_category::all);
    EXPECT_EQ(pool_access::parsed_cache_size(pool), readable) << "parsed forms of transactions gone";
    std::vector<crypto::hash> listed = list_ids(pool_access::list(pool));
    const auto by_bytes = [](const crypto::hash& a, const crypto::hash& b) {
      return std::memcmp(a.data, b.data, sizeof(a.data)) < 0;
    };
    std::sort(ids.begin(), ids.end(), by_bytes);
    std::sort(listed.begin(), listed.end(), by_bytes);
    EXPECT_EQ(listed, ids) << "list and table";
    EXPECT_EQ(pool.get_txpool_weight(), weight);
    EXPECT_EQ(pool_access::key_images(pool), images);
    expect_list_consistent(pool_access::list(pool));
  }
}

TEST_F(pool_test, stuck_sweep_limits_by_age_and_kind_and_a_clock_set_back)
{
  const std::int64_t sweep_at = 2000000000;
  const struct
  {
    const char* name;
    transaction tx;
    bool kept_by_block;
    std::int64_t age;
    bool removed;
  } cases[] = {
      {"three days", w.t[0], false, 259200, false},
      {"three days and a second", w.t[1], false, 259201, true},
      {"received after the clock's reading", w.t[2], false, -5000, false},
      {"a block's, seven days", w.rich, true, 604800, false},
      // Shares t[0]'s key image, as a block's may.
      {"a block's, seven days and a second", w.conflict, true, 604801, true},
      {"a block's, 300,000 s", w.low_fee, true, 300000, false},
  };
  for (const auto& c : cases)
  {
    clock = sweep_at - c.age;
    ASSERT_TRUE(enter(c.tx, c.kept_by_block ? relay_method::block : relay_method::broadcast)) << c.name;
  }
  clock = sweep_at;
  const std::uint64_t cookie = pool.cookie();
  kavrel_test::log_capture log("txpool:INFO");
  EXPECT_TRUE(pool.remove_stuck_transactions());
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pool.have_tx(id_of(c.tx), relay_category::all), !c.removed);
    EXPECT_EQ(pool_access::timed_out(pool).contains(id_of(c.tx)), c.removed);
    if (c.removed)
      EXPECT_EQ(log.count(quex::hex_for_log(id_of(c.tx)) + " removed from tx pool due to outdated, age: " +
                          std::to_string(c.age)),
                1u)
          << log.all_text();
  }
  EXPECT_GT(pool.cookie(), cookie);
  expect_pool_agrees(pool, chain);
  EXPECT_EQ(pool_access::key_images(pool).at(key_images_of(w.t[0]).at(0)),
            std::unordered_set<crypto::hash>{id_of(w.t[0])});
  EXPECT_EQ(pool_access::removed(pool).size(), 2u);
  // A timed-out transaction is refused when it comes again.
  tx_verification_context tvc{};
  EXPECT_FALSE(admit(w.t[1], tvc, relay_method::broadcast));

  // Nothing stuck: no change.
  const std::uint64_t quiet = pool.cookie();
  EXPECT_TRUE(pool.remove_stuck_transactions());
  EXPECT_EQ(pool.cookie(), quiet);
}

TEST_F(pool_test, stuck_sweep_deletes_an_unparsable_record_with_its_key_images)
{
  clock = 1000000;
  tx_verification_context tvc{};
  ASSERT_TRUE(admit(w.t[0], tvc, relay_method::broadcast));
  tvc = {};
  ASSERT_TRUE(admit(w.t[1], tvc, relay_method::broadcast));
  const txpool_tx_meta_t meta = stored(id_of(w.t[0]));
  plant(chain, id_of(w.t[0]), garbage_blob, meta);

  clock += 259201;
  EXPECT_TRUE(pool.remove_stuck_transactions());
  EXPECT_FALSE(pool.have_tx(id_of(w.t[0]), relay_category::all)) << "the corrupt record is deleted";
  EXPECT_FALSE(pool.have_tx(id_of(w.t[1]), relay_category::all));
  EXPECT_EQ(pool.get_txpool_weight(), 0u);
  EXPECT_TRUE(pool_access::key_images(pool).empty());
  EXPECT_TRUE(pool_access::list(pool).empty());
  EXPECT_TRUE(pool_access::timed_out(pool).contains(id_of(w.t[0])));
  // Its key image is free again for a transaction a block gives back.
  tvc = {};
  transaction again = w.t[0];
  EXPECT_TRUE(pool_access::add_from_chain(pool, again, tvc, relay_method::block, w.version));
  expect_pool_agrees(pool, chain);
}

TEST_F(pool_test, prune_takes_the_cheapest_first_and_spares_the_first_and_kept_by_block)
{
  struct planted
  {
    std::size_t tx;  // index into the shared transfers
    std::uint64_t fee, weight;
    std::int64_t received;
    relay_method method;
  };
  const struct
  {
    const char* name;
    std::vector<planted> records;
    std::size_t init_max;  // 0: the default
    std::size_t bytes;
    std::vector<std::size_t> kept;
    bool over_limit_logged;
  } cases[] = {
      // Same fee per weight: the later one goes first.
      {"equal fee per weight",
       {{0, 5000, 1000, 10, relay_method::broadcast}, {1, 1000, 1000, 10, relay_method::broadcast},
        {2, 1000, 1000, 20, relay_method::broadcast}},
       0, 2000, {0, 1}, false},
      {"one oversize transaction", {{0, 1000, 1000000, 10, relay_method::broadcast}}, 0, 1000, {0}, true},
      {"all after the first kept by block",
       {{0, 9000, 1000, 10, relay_method::broadcast}, {1, 1000, 1000, 10, relay_method::block},
        {2, 1000, 1000, 20, relay_method::block}},
       0, 1000, {0, 1, 2}, true},
      {"0 bytes means the maximum weight",
       {{0, 9000, 1000, 10, relay_method::broadcast}, {1, 3000, 1000, 10, relay_method::local},
        {2, 1000, 1000, 20, relay_method::broadcast}},
       2500, 0, {0, 1}, false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    for (const auto& r : c.records)
      plant(chain, w.t[r.tx], record(r.fee, r.weight, r.received, r.method));
    ASSERT_TRUE(pool.init(c.init_max, false));
    kavrel_test::log_capture log("txpool:INFO");
    pool.prune(c.bytes);
    std::vector<crypto::hash> expected;
    for (std::size_t i = 0; i < c.records.size(); ++i)
    {
      const bool kept = std::count(c.kept.begin(), c.kept.end(), i) != 0;
      EXPECT_EQ(pool.have_tx(id_of(w.t[c.records[i].tx]), relay_category::all), kept) << i;
    }
    EXPECT_EQ(log.count("Pool weight after pruning is larger than limit: "), c.over_limit_logged ? 1u : 0u)
        << log.all_text();
    expect_pool_agrees(pool, chain);
    TearDown();
    ASSERT_TRUE(pool.init(0, false));
  }
}

// What a stored alternative block lists stays, however old or cheap: the
// switch to its chain takes it from the pool. The rest leaves as before.
TEST_F(pool_test, what_a_stored_alternative_block_lists_outlives_the_stuck_sweep_and_prune)
{
  const alt_blocks_dropped_at_end dropped{chain};
  std::vector<std::pair<transaction, blobdata>> listed;
  for (const transaction* tx : {&w.t[0], &w.rich})
    listed.emplace_back(*tx, tx_to_blob(*tx));
  ASSERT_NO_FATAL_FAILURE(store_alt_block(listed));

  const std::int64_t sweep_at = 2000000000;
  const struct
  {
    const char* name;
    transaction tx;
    relay_method method;
    std::int64_t age;
    bool stays_swept, stays_pruned;
  } cases[] = {
      {"listed, three days and a second", w.t[0], relay_method::broadcast, 259201, true, true},
      {"not listed, three days and a second", w.t[1], relay_method::broadcast, 259201, false, false},
      {"listed, a block's, seven days and a second", w.rich, relay_method::block, 604801, true, true},
      {"not listed, the cheapest after the first", w.t[2], relay_method::broadcast, 10, true, false},
  };
  for (const auto& c : cases)
  {
    clock = sweep_at - c.age;
    ASSERT_TRUE(enter(c.tx, c.method)) << c.name;
  }
  clock = sweep_at;
  EXPECT_TRUE(pool.remove_stuck_transactions());
  for (const auto& c : cases)
    EXPECT_EQ(pool.have_tx(id_of(c.tx), relay_category::all), c.stays_swept) << c.name;
  pool.prune(1);
  for (const auto& c : cases)
    EXPECT_EQ(pool.have_tx(id_of(c.tx), relay_category::all), c.stays_pruned) << c.name;
  expect_pool_agrees(pool, chain);
}

// A record kept by block that an ordinary spender replaces leaves the pool
// either way; while a stored alternative block lists it, a copy stays aside
// that only the chain's take reaches, until the block leaves the store or
// the record comes back into the pool.
TEST_F(pool_test, a_listed_record_an_ordinary_spender_replaces_is_kept_aside_for_the_chain)
{
  const alt_blocks_dropped_at_end dropped{chain};
  const crypto::hash kept = id_of(w.conflict), spender = id_of(w.t[0]);
  const auto replace = [&] {
    ASSERT_TRUE(enter(w.conflict, relay_method::block));
    tx_verification_context tvc{};
    ASSERT_TRUE(admit(w.t[0], tvc, relay_method::broadcast));
    EXPECT_FALSE(tvc.m_double_spend);
    EXPECT_FALSE(pool.have_tx(kept, relay_category::all));
  };
  pool_tx_details td;
  replace();
  EXPECT_FALSE(pool.chain_link().take_tx(kept, td)) << "no stored block lists it";
  ASSERT_TRUE(pool.take_tx(spender, td));

  ASSERT_NO_FATAL_FAILURE(store_alt_block({{w.conflict, tx_to_blob(w.conflict)}}));
  replace();
  // Outside the pool: its table, key images, list, weight and templates.
  EXPECT_EQ(stored_count(), 1u);
  for (const auto& k : key_images_of(w.t[0]))
    EXPECT_EQ(pool_access::key_images(pool).at(k), std::unordered_set<crypto::hash>{spender});
  EXPECT_EQ(list_ids(pool_access::list(pool)), std::vector<crypto::hash>{spender});
  EXPECT_EQ(pool.get_txpool_weight(), get_transaction_weight(w.t[0]));
  block bl;
  std::size_t weight = 0;
  std::uint64_t fee = 0, reward = 0;
  ASSERT_TRUE(pool.fill_block_template(bl, 300000, w.node.block(79).coins, weight, fee, reward, w.version));
  EXPECT_EQ(bl.tx_hashes, std::vector<crypto::hash>{spender});

  // The chain's take finds it, as often as a block asks.
  for (int take = 0; take < 2; ++take)
  {
    td = {};
    ASSERT_TRUE(pool.chain_link().take_tx(kept, td)) << take;
    EXPECT_EQ(get_transaction_hash(td.tx), kept);
    EXPECT_EQ(td.tx_blob, tx_to_blob(w.conflict));
    EXPECT_TRUE(td.kept_by_block);
    EXPECT_EQ(td.weight, get_transaction_weight(w.conflict));
    EXPECT_EQ(td.fee, get_tx_fee(w.conflict));
  }
  EXPECT_EQ(stored_count(), 1u);

  // Back in the pool (a refused block gives it back), the record is the
  // one taken, and the copy is gone.
  ASSERT_TRUE(enter(w.conflict, relay_method::block));
  ASSERT_TRUE(pool.chain_link().take_tx(kept, td));
  EXPECT_FALSE(pool.chain_link().take_tx(kept, td));

  // Set aside again, it leaves at the first sweep after its block left
  // the store.
  ASSERT_TRUE(pool.take_tx(spender, td));
  replace();
  EXPECT_TRUE(pool.remove_stuck_transactions());
  ASSERT_TRUE(pool.chain_link().take_tx(kept, td)) << "its block is still stored";
  chain.drop_alternative_blocks();
  EXPECT_TRUE(pool.remove_stuck_transactions());
  EXPECT_FALSE(pool.chain_link().take_tx(kept, td));
  expect_pool_agrees(pool, chain);
}

// The chain's word that it dropped every stored alternative block takes
// the copies kept aside for them at once: a block added before the next
// sweep finds none. Until then the pool shows them, id and blob.
TEST_F(pool_test, the_chain_dropping_its_alternative_blocks_forgets_the_copies_kept_aside)
{
  const alt_blocks_dropped_at_end dropped{chain};
  const crypto::hash kept = id_of(w.conflict);
  ASSERT_NO_FATAL_FAILURE(store_alt_block({{w.conflict, tx_to_blob(w.conflict)}}));
  ASSERT_TRUE(enter(w.conflict, relay_method::block));
  tx_verification_context tvc{};
  ASSERT_TRUE(admit(w.t[0], tvc, relay_method::broadcast));
  ASSERT_FALSE(pool.have_tx(kept, relay_category::all));
  const auto copies = pool.get_branch_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].first, kept);
  EXPECT_TRUE(copies[0].second == tx_to_blob(w.conflict));

  pool.chain_link().forget_branch_copies();
  EXPECT_TRUE(pool.get_branch_copies().empty());
  pool_tx_details td;
  EXPECT_FALSE(pool.chain_link().take_tx(kept, td));
  expect_pool_agrees(pool, chain);
}

// What a refused alternative block placed leaves when the chain takes it
// back: a record kept by block that no stored block lists, and the copy
// kept aside one became once its block left the store (memory and table).
// A listed record, an ordinary one and an id the pool never held stay as
// they are. A copy a refused block took and gives back stays a copy.
TEST_F(pool_test, the_chain_takes_back_only_the_unlisted_block_records_a_refused_block_placed)
{
  const alt_blocks_dropped_at_end dropped{chain};
  const crypto::hash unlisted = id_of(w.t[1]), listed = id_of(w.t[2]), ordinary = id_of(w.rich),
                     aside = id_of(w.conflict), never{};
  crypto::hash aside_block{};
  ASSERT_NO_FATAL_FAILURE(store_alt_block({{w.t[2], tx_to_blob(w.t[2])}}));
  ASSERT_NO_FATAL_FAILURE(store_alt_block({{w.conflict, tx_to_blob(w.conflict)}}, &aside_block));
  ASSERT_TRUE(enter(w.t[1], relay_method::block));
  ASSERT_TRUE(enter(w.t[2], relay_method::block));
  ASSERT_TRUE(enter(w.rich, relay_method::broadcast));
  ASSERT_TRUE(enter(w.conflict, relay_method::block));
  ASSERT_TRUE(enter(w.t[0], relay_method::broadcast)) << "the conflict goes aside";
  ASSERT_EQ(stored_aside(), std::vector<crypto::hash>{aside});

  // A copy a refused block took from aside comes back to the aside store.
  pool_tx_details td;
  ASSERT_TRUE(pool.chain_link().take_tx(aside, td));
  tx_verification_context tvc{};
  EXPECT_TRUE(pool.chain_link().add_tx(aside, td, tvc, relay_method::block, w.version, w.version));
  EXPECT_FALSE(pool.have_tx(aside, relay_category::all));
  EXPECT_EQ(pool.get_branch_copies().size(), 1u);
  EXPECT_EQ(stored_aside(), std::vector<crypto::hash>{aside});
  expect_pool_agrees(pool, chain);

  {
    LockedTXN batch(chain.get_db());
    chain.get_db().remove_alt_block(aside_block);
    ASSERT_TRUE(batch.commit());
  }
  const std::uint64_t weight = pool.get_txpool_weight();
  EXPECT_TRUE(pool.chain_link().withdraw_branch_records({unlisted, listed, ordinary, aside, never}));
  EXPECT_FALSE(pool.have_tx(unlisted, relay_category::all));
  EXPECT_TRUE(pool.have_tx(listed, relay_category::all));
  EXPECT_TRUE(pool.have_tx(ordinary, relay_category::all));
  EXPECT_TRUE(pool.get_branch_copies().empty());
  EXPECT_TRUE(stored_aside().empty());
  EXPECT_EQ(pool.get_txpool_weight(), weight - get_transaction_weight(w.t[1]));
  EXPECT_EQ(stored_count(), 3u);
  expect_pool_agrees(pool, chain);
}

// A copy kept aside is stored in the batch that takes its record out of
// the pool, so a pool started again on the database finds it; it loads
// only what a stored alternative block lists and the pool does not hold,
// and deletes the rest. The chain's drop of its alternative blocks deletes
// the stored copies with them.
TEST_F(pool_test, copies_kept_aside_are_stored_and_a_restart_loads_only_what_a_stored_block_lists)
{
  const alt_blocks_dropped_at_end dropped{chain};
  const crypto::hash kept = id_of(w.conflict), spender = id_of(w.t[0]);
  const std::vector<crypto::hash> none, just_kept{kept};
  crypto::hash block_id{};
  const auto in_pool_table = [&](const crypto::hash& id, bool add) {
    pool_batch batch = chain.get_pool_table().open_batch();
    if (add)
    {
      txpool_tx_meta_t meta{};
      meta.set_relay_method(relay_method::block);
      meta.weight = get_transaction_weight(w.conflict);
      chain.get_pool_table().add(id, tx_to_blob(w.conflict), meta);
    }
    else
      chain.get_pool_table().remove(id);
    ASSERT_TRUE(batch.commit());
  };
  const struct
  {
    const char* name;
    std::function<void()> then;
    bool loaded;
  } cases[] = {
      {"its block still stored", [] {}, true},
      {"its block left the store",
       [&] {
         LockedTXN batch(chain.get_db());
         chain.get_db().remove_alt_block(block_id);
         ASSERT_TRUE(batch.commit());
       },
       false},
      {"stored in the pool again behind this pool's back", [&] { in_pool_table(kept, true); }, false},
      {"every alternative block dropped", [&] { chain.drop_alternative_blocks(); }, false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(store_alt_block({{w.conflict, tx_to_blob(w.conflict)}}, &block_id));
    ASSERT_TRUE(enter(w.conflict, relay_method::block));
    tx_verification_context tvc{};
    ASSERT_TRUE(admit(w.t[0], tvc, relay_method::broadcast));
    ASSERT_FALSE(pool.have_tx(kept, relay_category::all));
    EXPECT_EQ(stored_aside(), just_kept);
    c.then();

    {
      tx_memory_pool restarted(chain, [this] { return clock; });
      ASSERT_TRUE(restarted.init(0, false));
      const auto copies = restarted.get_branch_copies();
      EXPECT_EQ(copies.size(), c.loaded ? 1u : 0u);
      if (c.loaded && copies.size() == 1)
      {
        EXPECT_EQ(copies[0].first, kept);
        EXPECT_TRUE(copies[0].second == tx_to_blob(w.conflict));
        pool_tx_details td;
        ASSERT_TRUE(restarted.chain_link().take_tx(kept, td));
        EXPECT_TRUE(td.kept_by_block);
        EXPECT_EQ(td.fee, get_tx_fee(w.conflict));
        EXPECT_EQ(td.weight, get_transaction_weight(w.conflict));
      }
      EXPECT_EQ(stored_aside(), c.loaded ? just_kept : none) << "what a start does not load it deletes";
    }

    pool_tx_details td;
    ASSERT_TRUE(pool.take_tx(spender, td));
    chain.drop_alternative_blocks();
    pool.chain_link().forget_branch_copies();
    if (chain.get_pool_table().has(kept, relay_category::all))
      in_pool_table(kept, false);
    EXPECT_EQ(stored_aside(), none);
  }
}

// A displacement whose batch is not stored moves nothing: the record stays
// in the pool, and no copy is kept aside, in memory or stored.
TEST_F(pool_test, a_displacement_not_stored_keeps_the_record_in_the_pool_and_stores_no_copy)
{
#ifndef KAVREL_DB_FAULTS
  GTEST_SKIP() << "LMDB failures can be planted only in builds with KAVREL_DB_FAULTS";
#else
  const faults_cleared_at_end faults;
  const alt_blocks_dropped_at_end dropped{chain};
  const crypto::hash kept = id_of(w.conflict);
  ASSERT_NO_FATAL_FAILURE(store_alt_block({{w.conflict, tx_to_blob(w.conflict)}}));
  ASSERT_TRUE(enter(w.conflict, relay_method::block));
  lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
  tx_verification_context tvc{};
  EXPECT_FALSE(admit(w.t[0], tvc, relay_method::broadcast));
  EXPECT_TRUE(pool.have_tx(kept, relay_category::all));
  EXPECT_FALSE(pool.have_tx(id_of(w.t[0]), relay_category::all));
  EXPECT_TRUE(pool.get_branch_copies().empty());
  EXPECT_TRUE(stored_aside().empty());
  expect_pool_agrees(pool, chain);
#endif
}

// The copies kept aside weigh no more than their bound: the oldest go
// first, one larger than the bound is refused and changes nothing, and
// those no stored block lists leave together.
TEST(tx_pool_branch_copies, bounded_oldest_first_and_only_what_is_listed_stays)
{
  const auto copy_of = [](std::size_t blob_bytes) {
    branch_copy_store::copy c{};
    c.blob.assign(blob_bytes, 'x');
    return c;
  };
  const std::size_t one = sizeof(txpool_tx_meta_t) + 10;
  branch_copy_store store(3 * one);
  for (std::uint32_t n = 1; n <= 3; ++n)
    ASSERT_TRUE(store.keep(numbered(n), copy_of(10)));
  EXPECT_EQ(store.bytes(), 3 * one);
  ASSERT_TRUE(store.keep(numbered(1), copy_of(10))) << "kept again: the newest now";
  std::vector<crypto::hash> pushed_out;
  ASSERT_TRUE(store.keep(numbered(4), copy_of(10), &pushed_out));
  EXPECT_EQ(store.find(numbered(2)), nullptr) << "the oldest went";
  EXPECT_EQ(pushed_out, std::vector<crypto::hash>{numbered(2)}) << "and is named";
  for (std::uint32_t n : {1u, 3u, 4u})
    EXPECT_NE(store.find(numbered(n)), nullptr) << n;
  ASSERT_TRUE(store.keep(numbered(5), copy_of(10 + one)));
  EXPECT_EQ(store.size(), 2u) << "two made room for one of twice the size";
  EXPECT_NE(store.find(numbered(4)), nullptr);
  EXPECT_LE(store.bytes(), store.max_bytes());
  EXPECT_FALSE(store.keep(numbered(4), copy_of(3 * one)));
  EXPECT_EQ(store.find(numbered(4))->blob.size(), 10u) << "a refused copy changes nothing";

  std::vector<crypto::hash> gone;
  EXPECT_EQ(store.keep_only([&](const crypto::hash& id) { return id == numbered(5); }, &gone), 1u);
  EXPECT_EQ(gone, std::vector<crypto::hash>{numbered(4)});
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.bytes(), sizeof(txpool_tx_meta_t) + 10 + one);
}

TEST_F(pool_test, prune_stopped_by_an_unparsable_blob_keeps_pool_and_table_agreeing)
{
  // Cheapest last: t[0], then the corrupt t[2], then t[1] and rich.
  plant(chain, w.rich, record(9000, 1000, 10));
  plant(chain, w.t[1], record(3000, 1000, 10));
  plant(chain, w.t[2], record(2000, 1000, 10));
  plant(chain, w.t[0], record(1000, 1000, 10));
  ASSERT_TRUE(pool.init(0, false));
  plant(chain, id_of(w.t[2]), garbage_blob, record(2000, 1000, 10));

  const std::uint64_t cookie = pool.cookie();
  kavrel_test::log_capture log("txpool:INFO");
  pool.prune(1000);
  EXPECT_EQ(log.count("Failed to parse tx from txpool"), 1u) << log.all_text();
  EXPECT_EQ(log.count("Pruned tx "), 1u);
  EXPECT_FALSE(pool.have_tx(id_of(w.t[0]), relay_category::all)) << "removed before the stop: stored";
  EXPECT_TRUE(pool.have_tx(id_of(w.t[2]), relay_category::all));
  EXPECT_GT(pool.cookie(), cookie);
  EXPECT_EQ(pool.get_txpool_weight(), 3000u);
  EXPECT_EQ(list_ids(pool_access::list(pool)), (std::vector<crypto::hash>{id_of(w.rich), id_of(w.t[1]), id_of(w.t[2])}));
  // The table still holds the corrupt record; the rest agrees.
  plant(chain, w.t[2], record(2000, 1000, 10));
  expect_pool_agrees(pool, chain);
}

// The fork version at which the rules without inputs held comes out with
// a take: a block's gate judges again only what the pool did not judge at
// the block's version. It is noted where the rules were judged (by the
// admission, or by a caller that checked them itself at the version in
// force), never for a block's transaction given back unjudged; one the
// chain gives back with its gate's verdict keeps that; a restart reads
// none.
TEST_F(pool_test, the_version_the_rules_held_at_comes_out_only_where_they_were_judged)
{
  chain_pool_link& link = pool.chain_link();
  const transaction& tx = w.t[0];
  const crypto::hash id = id_of(tx);
  const std::uint8_t v = w.version;
  // Entered with the rules taken as checked at `v`.
  const auto checked = [&](bool by_chain, relay_method m) {
    transaction copy = tx;
    tx_verification_context tvc{};
    return by_chain ? link.add_tx(copy, tvc, m, true, v, v) : pool.add_tx(copy, tvc, m, true, v, v);
  };
  const auto returned = [&](std::uint8_t held_at) {
    pool_tx_details td;
    td.tx = tx;
    td.tx_blob = tx_to_blob(tx);
    td.weight = get_transaction_weight(tx);
    td.relayed = true;
    td.rules_held_at = held_at;
    tx_verification_context tvc{};
    return link.add_tx(id, td, tvc, relay_method::block, v, v);
  };
  const struct
  {
    const char* name;
    std::function<bool()> enter;
    std::uint8_t held_at;
  } roads[] = {
      {"judged at admission", [&] { return enter(tx, relay_method::broadcast); }, v},
      {"judged by its caller", [&] { return checked(false, relay_method::broadcast); }, v},
      {"a block's judged on its way back", [&] { return enter(tx, relay_method::block); }, v},
      {"a block's given back unjudged", [&] { return checked(true, relay_method::block); }, 0},
      {"a block's given back without a verdict", [&] { return returned(0); }, 0},
      {"a block's given back with its gate's verdict", [&] { return returned(v); }, v},
      {"read again at a restart",
       [&] { return enter(tx, relay_method::broadcast) && pool.init(0, false); }, 0},
  };
  for (const auto& r : roads)
  {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(r.enter());
    taken_tx t;
    t.rules_held_at = 99;
    ASSERT_TRUE(take(pool, id, t));
    EXPECT_EQ(unsigned(t.rules_held_at), unsigned(r.held_at));
    EXPECT_EQ(stored_count(), 0u);
  }
}

TEST_F(pool_test, take_tx_hands_over_k_of_n_and_leaves_the_rest)
{
  const std::vector<transaction> all = {w.t[0], w.t[1], w.t[2], w.rich};
  for (const auto& tx : all)
  {
    clock += 1;
    tx_verification_context tvc{};
    ASSERT_TRUE(admit(tx, tvc, relay_method::broadcast));
  }
  {
    // One of them marked, the other private, to see the flags come back.
    txpool_tx_meta_t m = stored(id_of(w.t[2]));
    m.double_spend_seen = 1;
    m.do_not_relay = 1;
    plant(chain, w.t[2], m);
  }
  const std::size_t weight = pool.get_txpool_weight();
  std::size_t taken_weight = 0;
  for (const auto& tx : {w.t[2], w.t[0]})
  {
    taken_tx t;
    const std::uint64_t cookie = pool.cookie();
    const txpool_tx_meta_t record = stored(id_of(tx));
    ASSERT_TRUE(take(pool, id_of(tx), t));
    EXPECT_EQ(id_of(t.tx), id_of(tx));
    EXPECT_EQ(t.tx_blob, tx_to_blob(tx));
    EXPECT_EQ(t.blob_size, t.tx_blob.size());
    EXPECT_EQ(t.weight, get_transaction_weight(tx));
    EXPECT_EQ(t.fee, get_tx_fee(tx));
    EXPECT_EQ(t.receive_time, std::int64_t(record.arrival_time)) << "the chain's side sees sensitive details too";
    EXPECT_EQ(t.max_used_block_id, record.max_used_block_id);
    EXPECT_FALSE(t.kept_by_block);
    EXPECT_FALSE(t.relayed);
    EXPECT_FALSE(t.pruned);
    EXPECT_EQ(t.double_spend_seen, id_of(tx) == id_of(w.t[2]));
    EXPECT_EQ(t.do_not_relay, id_of(tx) == id_of(w.t[2]));
    EXPECT_GT(pool.cookie(), cookie);
    EXPECT_FALSE(pool.have_tx(id_of(tx), relay_category::all));
    taken_weight += t.weight;
  }
  EXPECT_EQ(pool.get_txpool_weight(), weight - taken_weight);
  EXPECT_EQ(pool_access::list(pool).size(), 2u);
  EXPECT_EQ(pool_access::removed(pool).size(), 2u);
  expect_pool_agrees(pool, chain);

  // Absent: false, said unless asked not to.
  for (const bool quiet : {false, true})
  {
    kavrel_test::log_capture log("txpool:ERROR");
    taken_tx t;
    EXPECT_FALSE(take(pool, id_of(w.t[0]), t, quiet));
    EXPECT_EQ(log.count("Failed to find tx_meta in txpool"), quiet ? 0u : 1u);
  }

  // A pruned one: its base only.
  transaction base;
  ASSERT_TRUE(parse_and_validate_tx_base_from_blob(tx_to_blob(w.t[0]), base));
  txpool_tx_meta_t m = record(get_tx_fee(w.t[0]), 1000, clock);
  m.is_pruned = 1;
  plant(chain, id_of(w.t[0]), tx_to_blob(base), m);
  ASSERT_TRUE(pool.init(0, false));
  pool_tx_details shown;
  ASSERT_TRUE(pool.get_transaction_info(id_of(w.t[0]), shown, true));
  EXPECT_TRUE(shown.pruned) << "the views say so too";
  taken_tx t;
  ASSERT_TRUE(take(pool, id_of(w.t[0]), t));
  EXPECT_TRUE(t.pruned);
  EXPECT_TRUE(t.tx.pruned);
  EXPECT_TRUE(t.tx.rct_signatures.p.CLSAGs.empty());
  EXPECT_EQ(t.tx.vin.size(), w.t[0].vin.size());
  expect_pool_agrees(pool, chain);
}

// One id, two forms: a transaction a block took comes back pruned from
// the chain and then whole; each take hands over the form stored at that
// time, never the one kept before the block took it.
TEST_F(pool_test, a_transaction_back_in_another_form_is_handed_over_in_that_form)
{
  const crypto::hash id = id_of(w.t[0]);
  transaction base;
  ASSERT_TRUE(parse_and_validate_tx_base_from_blob(tx_to_blob(w.t[0]), base));
  const struct
  {
    const char* name;
    const transaction& tx;
    bool pruned;
  } returns[] = {{"whole", w.t[0], false}, {"pruned", base, true}, {"whole again", w.t[0], false}};
  for (const auto& r : returns)
  {
    SCOPED_TRACE(r.name);
    pool_tx_details returned;
    returned.tx = r.tx;
    const blobdata blob = tx_to_blob(r.tx);
    returned.tx_blob = blob;
    returned.weight = get_transaction_weight(w.t[0]);
    returned.relayed = true;
    tx_verification_context tvc{};
    ASSERT_TRUE(pool.chain_link().add_tx(id, returned, tvc, relay_method::block, w.version, w.version));
    expect_pool_agrees(pool, chain);
    taken_tx t;
    ASSERT_TRUE(take(pool, id, t));
    EXPECT_EQ(t.pruned, r.pruned);
    EXPECT_EQ(t.tx_blob, blob);
    EXPECT_EQ(t.tx.pruned, r.pruned);
    EXPECT_EQ(t.tx.rct_signatures.p.CLSAGs.empty(), r.pruned);
    expect_parsed_form(t.tx, r.tx);
    EXPECT_EQ(pool_access::parsed_cache_size(pool), 0u);
  }
}

TEST_F(pool_test, init_after_a_restart_rebuilds_the_indexes_and_deletes_corrupt_records)
{
  const struct
  {
    transaction tx;
    relay_method method;
  } admitted[] = {
      {w.t[0], relay_method::local}, {w.t[1], relay_method::broadcast}, {w.t[2], relay_method::private_hop},
      // A block's, sharing t[0]'s key image: it loads after the others.
      {w.conflict, relay_method::block},
  };
  for (const auto& a : admitted)
  {
    clock += 7;
    ASSERT_TRUE(enter(a.tx, a.method));
  }
  const crypto::hash corrupt = numbered(77);
  plant(chain, corrupt, garbage_blob, record(5000, 1000, clock));

  // The node restarts: a new pool over the same database.
  tx_memory_pool reopened(chain, [this] { return clock; });
  kavrel_test::log_capture log("txpool:WARNING");
  ASSERT_TRUE(reopened.init(0, true));
  EXPECT_EQ(log.count("Failed to parse tx from txpool, removing"), 1u) << log.all_text();
  EXPECT_FALSE(reopened.have_tx(corrupt, relay_category::all));
  EXPECT_EQ(stored_count(), 4u);
  EXPECT_EQ(reopened.get_txpool_weight(), pool.get_txpool_weight());
  EXPECT_EQ(pool_access::key_images(reopened), pool_access::key_images(pool));
  EXPECT_EQ(list_ids(pool_access::list(reopened)), list_ids(pool_access::list(pool)));
  for (auto it = pool_access::list(pool).begin(); it != pool_access::list(pool).end(); ++it)
    EXPECT_EQ(pool_access::list(reopened).find(it->second)->first, it->first) << "same fee and receive time";
  EXPECT_EQ(pool_access::added(reopened).size(), 4u);
  EXPECT_EQ(pool_access::max_weight(reopened), tx_memory_pool::default_max_weight);
  EXPECT_TRUE(pool_access::mine_stem(reopened));
  EXPECT_EQ(reopened.cookie(), 0u);
  expect_pool_agrees(reopened, chain);

  // Another maximum is taken as given; init twice builds the same.
  ASSERT_TRUE(reopened.init(12345, false));
  EXPECT_EQ(pool_access::max_weight(reopened), 12345u);
  EXPECT_FALSE(pool_access::mine_stem(reopened));
  expect_pool_agrees(reopened, chain);

  // Two ordinary records on one key image cannot both load.
  // The record is Fatal; as in the configured node, it does not end the
  // program.
  plant(chain, w.conflict, record(5000, 1000, clock, relay_method::broadcast));
  el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
  kavrel_test::log_capture fatal("txpool:FATAL");
  EXPECT_FALSE(reopened.init(0, false));
  EXPECT_EQ(fatal.count("Failed to insert key images from txpool tx"), 1u);
  el::Loggers::removeFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
}

TEST_F(pool_test, validate_keeps_records_and_drops_what_a_version_refuses)
{
  // Empty, then only pruned transactions: nothing dropped, no change.
  EXPECT_EQ(pool.validate(w.version), 0u);
  transaction base;
  ASSERT_TRUE(parse_and_validate_tx_base_from_blob(tx_to_blob(w.rich), base));
  txpool_tx_meta_t pruned = record(get_tx_fee(w.rich), 1000, clock);
  pruned.is_pruned = 1;
  plant(chain, id_of(w.rich), tx_to_blob(base), pruned);
  ASSERT_TRUE(pool.init(0, false));
  const std::uint64_t c0 = pool.cookie();
  EXPECT_EQ(pool.validate(w.version), 0u);
  EXPECT_EQ(pool.cookie(), c0);
  EXPECT_TRUE(pool.have_tx(id_of(w.rich), relay_category::all));

  const struct
  {
    transaction tx;
    relay_method method;
  } admitted[] = {{w.t[0], relay_method::broadcast}, {w.t[1], relay_method::private_hop},
                  {w.t[2], relay_method::block}};
  for (const auto& a : admitted)
  {
    clock += 11;
    ASSERT_TRUE(enter(a.tx, a.method));
  }
  std::unordered_map<crypto::hash, txpool_tx_meta_t> before;
  for (const auto& a : admitted)
    before[id_of(a.tx)] = stored(id_of(a.tx));
  const auto list_before = pool_access::list(pool);
  const auto images_before = pool_access::key_images(pool);

  clock += 1000;
  EXPECT_EQ(pool.validate(w.version), 0u);
  for (const auto& a : admitted)
  {
    const txpool_tx_meta_t after = stored(id_of(a.tx));
    EXPECT_EQ(std::memcmp(&after, &before.at(id_of(a.tx)), sizeof(after)), 0) << "the stored record survives";
  }
  EXPECT_EQ(list_ids(pool_access::list(pool)), list_ids(list_before));
  for (auto it = list_before.begin(); it != list_before.end(); ++it)
    EXPECT_EQ(pool_access::list(pool).find(it->second)->first, it->first) << "keyed by the first receive time";
  EXPECT_EQ(pool_access::key_images(pool), images_before);
  expect_pool_agrees(pool, chain);

  // Version 1 refuses these transfers' form: all but the pruned go.
  const std::uint64_t c1 = pool.cookie();
  kavrel_test::log_capture log("txpool:INFO");
  EXPECT_EQ(pool.validate(1), 3u);
  EXPECT_EQ(log.count(" for v1, dropped"), 3u) << log.all_text();
  EXPECT_GT(pool.cookie(), c1);
  EXPECT_EQ(stored_count(), 1u);
  expect_pool_agrees(pool, chain);
}

// ---------------------------------------------------------------------------
// Block templates

namespace
{
  struct template_result
  {
    std::vector<crypto::hash> chosen;
    std::size_t weight = 0;
    std::uint64_t fee = 0, expected_reward = 0;
  };

  template_result fill(tx_memory_pool& pool, std::size_t median, std::uint64_t coins, std::uint8_t version)
  {
    template_result r;
    block bl;
    EXPECT_TRUE(pool.fill_block_template(bl, median, coins, r.weight, r.fee, r.expected_reward, version));
    r.chosen = bl.tx_hashes;
    return r;
  }

  std::uint64_t reward_at(std::size_t median, std::size_t weight, std::uint64_t coins, std::uint8_t version)
  {
    std::uint64_t reward = 0;
    EXPECT_TRUE(get_block_reward(median, weight, coins, reward, version));
    return reward;
  }
}

// What was parsed and expanded is kept from admission while the
// transaction stays, whatever the chain does meanwhile (templates filled
// on a new top check the inputs on a copy), and goes with it each way out.
TEST_F(pool_test, parsed_forms_outlive_chain_moves_and_leave_with_their_transaction)
{
  const struct
  {
    const char* name;
    std::function<void()> remove;
    std::vector<std::size_t> gone;  // of t[0..2]
  } ways[] = {
      {"taken for a block",
       [&] {
         taken_tx t;
         ASSERT_TRUE(take(pool, id_of(w.t[1]), t));
         expect_parsed_form(t.tx, w.t[1]);
       },
       {1}},
      // The first in fee order is spared.
      {"pruned", [&] { pool.prune(1); }, {0, 2}},
      {"dropped at re-validation", [&] { EXPECT_EQ(pool.validate(1), 3u); }, {0, 1, 2}},
      // Last: the sweep refuses its ids for a while.
      {"swept as stuck",
       [&] {
         clock += std::int64_t(tx_memory_pool::stuck_age) + 1;
         EXPECT_TRUE(pool.remove_stuck_transactions());
       },
       {0, 1, 2}},
  };
  const std::uint64_t coins = w.node.block(w.node.height() - 1).coins;
  {
    // A template's input check works on a copy: the rings it resolves for
    // a transaction loaded from the table (refused here, its signature
    // no longer matching) stay out of the kept form.
    transaction forged = w.t[0];
    forged.extra.push_back(7);
    forged.invalidate_hashes();
    plant(chain, forged, record(get_tx_fee(forged), get_transaction_weight(forged), clock));
    ASSERT_TRUE(pool.init(0, false));
    EXPECT_TRUE(fill(pool, 300000, coins, w.version).chosen.empty());
    expect_pool_agrees(pool, chain);
    TearDown();
    ASSERT_TRUE(pool.init(0, false));
  }
  for (const auto& way : ways)
  {
    SCOPED_TRACE(way.name);
    for (const auto& tx : w.t)
      ASSERT_TRUE(enter(tx, relay_method::broadcast));
    ASSERT_EQ(pool_access::parsed_cache_size(pool), 3u);
    pool.on_blockchain_inc(w.node.height(), crypto::hash{});
    EXPECT_EQ(fill(pool, 300000, coins, w.version).chosen.size(), 3u);
    pool.on_blockchain_dec(w.node.height() - 1, crypto::hash{});
    EXPECT_EQ(pool_access::parsed_cache_size(pool), 3u) << "the chain moved, the transactions did not";
    expect_pool_agrees(pool, chain);

    way.remove();
    for (std::size_t i = 0; i < w.t.size(); ++i)
    {
      const bool gone = std::count(way.gone.begin(), way.gone.end(), i) != 0;
      EXPECT_EQ(pool_access::kept_form(pool, id_of(w.t[i])) == nullptr, gone) << i;
    }
    expect_pool_agrees(pool, chain);
    TearDown();
    ASSERT_TRUE(pool.init(0, false));
    EXPECT_EQ(pool_access::parsed_cache_size(pool), 0u);
  }
}

TEST_F(pool_test, template_ceilings_shared_key_images_and_the_stem_flag)
{
  const struct
  {
    transaction tx;
    relay_method method;
  } admitted[] = {
      {w.t[0], relay_method::broadcast},
      // Pays more than t[0] for the same key image: the one chosen.
      {w.conflict, relay_method::block},
      {w.t[1], relay_method::private_hop},
      {w.t[2], relay_method::local},
  };
  for (const auto& a : admitted)
    ASSERT_TRUE(enter(a.tx, a.method));
  const std::uint64_t coins = w.node.block(w.node.height() - 1).coins;
  const struct
  {
    std::uint8_t version;
    bool mine_stem;
    const char* ceiling;
    std::vector<transaction> chosen;
  } cases[] = {
      {4, false, "/389400, coinbase", {w.conflict}},
      {5, false, "/599400, coinbase", {w.conflict}},
      {4, true, "/389400, coinbase", {w.conflict, w.t[1]}},
      {5, true, "/599400, coinbase", {w.conflict, w.t[1]}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.version) + (c.mine_stem ? " mining stem" : ""));
    ASSERT_TRUE(pool.init(0, c.mine_stem));
    // A template judges the rules at its own version, which these
    // transfers postdate: only the budget is looked at here.
    for (const auto& a : admitted)
      pool_access::note_rules_held(pool, id_of(a.tx), c.version);
    kavrel_test::log_capture log("txpool:DEBUG");
    const template_result r = fill(pool, 300000, coins, c.version);
    std::vector<crypto::hash> expected;
    std::size_t weight = 0;
    std::uint64_t fee = 0;
    for (const auto& tx : c.chosen)
    {
      expected.push_back(id_of(tx));
      weight += get_transaction_weight(tx);
      fee += get_tx_fee(tx);
    }
    EXPECT_EQ(r.chosen, expected);
    EXPECT_EQ(r.weight, weight);
    EXPECT_EQ(r.fee, fee);
    EXPECT_EQ(r.expected_reward, reward_at(300000, weight, coins, c.version) + fee) << "reward plus fees";
    EXPECT_EQ(log.count("Block template filled with " + std::to_string(expected.size()) + " txes, weight " +
                        std::to_string(weight) + c.ceiling),
              1u)
        << log.all_text();
    EXPECT_EQ(log.count("  key images already seen"), 1u);
    EXPECT_EQ(log.count("  tx relay method is 1"), 1u) << "local never";
  }
  // Nothing is taken out by filling.
  EXPECT_EQ(stored_count(), 4u);
  expect_pool_agrees(pool, chain);
}

TEST_F(pool_test, template_penalty_skip_from_version_5_and_median_stop_before_it)
{
  const std::uint64_t coins = w.node.block(w.node.height() - 1).coins;
  struct planted
  {
    std::size_t tx;
    std::uint64_t fee, weight;
  };
  const struct
  {
    const char* name;
    std::vector<planted> records;
    std::size_t median;
    std::uint8_t version;
    std::vector<std::size_t> chosen;
    const char* skipped;
  } cases[] = {
      // The heavy one's fee does not make up for the penalty of its
      // weight; the smaller one after it is still tried.
      {"penalty at version 5", {{0, 1000000000, 350000}, {1, 1000000, 2000}}, 300000, 5, {1},
       "  would decrease coinbase to "},
      // Past the median the walk ends, though the third would fit the
      // ceiling of 3300.
      {"median at version 4", {{0, 9000000000, 2000}, {1, 4000000000, 1200}, {2, 100000000, 50}}, 3000, 4, {0, 1},
       "  would exceed median block weight"},
      {"ceiling at version 4", {{0, 90000000000, 3000}, {1, 4000000000, 400}, {2, 100000000, 300}}, 3000, 4, {0, 2},
       "  would exceed maximum block weight"},
      // Twice a median of 200 is below the margin of 600: no room, not an
      // unbounded ceiling.
      {"median below the margin", {{0, 1000000000, 2000}}, 200, 5, {}, "  would exceed maximum block weight"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    for (const auto& r : c.records)
      plant(chain, w.t[r.tx], record(r.fee, r.weight, clock));
    ASSERT_TRUE(pool.init(0, false));
    // Only the budget is looked at: the rules of these old versions are
    // taken as holding for transfers that postdate them.
    for (const auto& r : c.records)
      pool_access::note_rules_held(pool, id_of(w.t[r.tx]), c.version);
    kavrel_test::log_capture log("txpool:DEBUG");
    const template_result r = fill(pool, c.median, coins, c.version);
    std::vector<crypto::hash> expected;
    std::size_t weight = 0;
    std::uint64_t fee = 0;
    for (const std::size_t i : c.chosen)
    {
      expected.push_back(id_of(w.t[c.records[i].tx]));
      weight += c.records[i].weight;
      fee += c.records[i].fee;
    }
    EXPECT_EQ(r.chosen, expected);
    EXPECT_EQ(r.weight, weight);
    EXPECT_EQ(r.expected_reward, reward_at(c.median, weight, coins, c.version) + fee);
    EXPECT_EQ(log.count(c.skipped), 1u) << log.all_text();
    TearDown();
  }
}

// A candidate the walk cannot take is skipped and the walk goes on; what
// a readiness check found is stored in the candidate's record (a failed
// check names the top it failed on, so later fillings on it refuse the
// transaction at once), and no other record changes.
TEST_F(pool_test, template_walk_skips_what_it_cannot_take_and_stores_what_readiness_found)
{
  const std::uint64_t coins = w.node.block(w.node.height() - 1).coins;
  transaction forged = w.t[1];
  forged.extra.push_back(7);
  forged.invalidate_hashes();
  txpool_tx_meta_t pruned = record(9000000000, 2000, clock);
  pruned.is_pruned = 1;
  plant(chain, w.t[0], pruned);
  plant(chain, forged, record(8000000000, 2000, clock));
  plant(chain, w.t[2], record(1000000000, 2000, clock));
  ASSERT_TRUE(pool.init(0, false));
  // Listed first, behind the pool's back: an id without a record, and one
  // whose blob does not parse (no parsed form kept for it).
  const crypto::hash unrecorded = numbered(1), unparsable = numbered(2);
  const txpool_tx_meta_t garbage_record = record(9500000000, 2000, clock);
  plant(chain, unparsable, garbage_blob, garbage_record);
  pool_access::add_to_lists(pool, unrecorded, 1e9, clock);
  pool_access::add_to_lists(pool, unparsable, 1e9 - 1, clock);

  kavrel_test::log_capture log("txpool:DEBUG");
  EXPECT_EQ(fill(pool, 300000, coins, w.version).chosen, std::vector<crypto::hash>{id_of(w.t[2])})
      << log.all_text();
  EXPECT_EQ(log.count("  tx is pruned"), 1u);
  EXPECT_EQ(log.count("Failed to check transaction readiness: failed to parse transaction blob"), 1u);
  EXPECT_EQ(log.count("  not ready to go"), 2u) << "the unparsable one and the forged one";

  const txpool_tx_meta_t failed = stored(id_of(forged));
  EXPECT_EQ(failed.last_failed_height, w.node.height() - 1);
  EXPECT_EQ(failed.last_failed_id, w.node.block(w.node.height() - 1).hash);
  const txpool_tx_meta_t ready = stored(id_of(w.t[2]));
  EXPECT_GT(ready.max_used_block_height, 0u);
  EXPECT_EQ(ready.max_used_block_id, w.node.block(ready.max_used_block_height).hash);
  EXPECT_EQ(ready.last_failed_height, 0u);
  const txpool_tx_meta_t untouched[] = {stored(id_of(w.t[0])), stored(unparsable)};
  EXPECT_EQ(std::memcmp(&untouched[0], &pruned, sizeof(pruned)), 0);
  EXPECT_EQ(std::memcmp(&untouched[1], &garbage_record, sizeof(garbage_record)), 0);
}

TEST_F(pool_test, backlog_in_walk_order_up_to_the_ceiling_sorted_above_it)
{
  // At or below the ceiling: the table's order, sensitive ones on request.
  for (const auto& tx : {w.t[0], w.t[1], w.t[2]})
  {
    tx_verification_context tvc{};
    ASSERT_TRUE(admit(tx, tvc, relay_method::broadcast));
  }
  tx_verification_context tvc{};
  ASSERT_TRUE(admit(w.rich, tvc, relay_method::local));
  for (const bool sensitive : {false, true})
  {
    std::vector<crypto::hash> walk;
    chain.get_pool_table().walk(
        [&](const crypto::hash& id, const txpool_tx_meta_t&, const blobdata_ref*) {
          walk.push_back(id);
          return true;
        },
        false, sensitive ? relay_category::all : relay_category::broadcasted);
    std::vector<tx_block_template_backlog_entry> backlog(1);
    pool.get_block_template_backlog(backlog, sensitive);
    std::vector<crypto::hash> ids;
    for (const auto& e : backlog)
    {
      ids.push_back(e.id);
      txpool_tx_meta_t m = stored(e.id);
      EXPECT_EQ(e.weight, m.weight);
      EXPECT_EQ(e.fee, m.fee);
    }
    EXPECT_EQ(ids, walk);
    EXPECT_EQ(ids.size(), sensitive ? 4u : 3u);
  }
  TearDown();

  // Above it: highest fee per weight first, compared without overflow
  // (2^35 x 2^30 does not fit 64 bits), cut after the entry that crosses.
  plant(chain, w.t[0], record(std::uint64_t(1) << 40, std::uint64_t(1) << 30, clock));  // 1024 per unit
  plant(chain, w.t[1], record(std::uint64_t(1) << 35, std::uint64_t(1) << 20, clock));  // 32768 per unit
  plant(chain, w.t[2], record(1000000000, 100000, clock));                             // 10000 per unit
  ASSERT_TRUE(pool.init(0, false));
  const std::uint64_t median = chain.get_current_cumulative_block_weight_median();
  ASSERT_LT(median + median / 8, std::uint64_t(1) << 20);
  std::vector<tx_block_template_backlog_entry> backlog;
  pool.get_block_template_backlog(backlog, false);
  ASSERT_EQ(backlog.size(), 1u);
  EXPECT_EQ(backlog[0].id, id_of(w.t[1]));

  // The same three with weights that cross the ceiling only at the third.
  TearDown();
  const std::uint64_t part = (median + median / 8) / 2;
  plant(chain, w.t[0], record(1000, part, clock));
  plant(chain, w.t[1], record(3000, part, clock));
  plant(chain, w.t[2], record(2000, part, clock));
  ASSERT_TRUE(pool.init(0, false));
  pool.get_block_template_backlog(backlog, false);
  std::vector<crypto::hash> ids;
  for (const auto& e : backlog)
    ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<crypto::hash>{id_of(w.t[1]), id_of(w.t[2]), id_of(w.t[0])}));
}

// Removals whose batch the database does not store leave the pool as it
// was, and the table with it.
TEST_F(pool_test, removals_not_stored_leave_the_pool_as_before)
{
#ifndef KAVREL_DB_FAULTS
  GTEST_SKIP() << "LMDB failures can be planted only in builds with KAVREL_DB_FAULTS";
#else
  const faults_cleared_at_end faults;
  // An empty pool's prune opens no batch: the planted failure stays.
  lmdb_calls::fail_call(lmdb_calls::call::txn_begin, EIO);
  pool.prune(1);
  EXPECT_EQ(lmdb_calls::pending_faults(lmdb_calls::call::txn_begin), 1u);
  lmdb_calls::clear_faults();

  clock = 1000000;
  for (const auto& tx : {w.t[0], w.t[1], w.t[2]})
  {
    clock += 1;
    tx_verification_context tvc{};
    ASSERT_TRUE(admit(tx, tvc, relay_method::broadcast));
  }
  const std::size_t weight = pool.get_txpool_weight();
  const auto images = pool_access::key_images(pool);
  const auto list = list_ids(pool_access::list(pool));
  const struct
  {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"take_tx",
       [&] {
         taken_tx t;
         EXPECT_FALSE(take(pool, id_of(w.t[0]), t));
       }},
      {"prune", [&] { pool.prune(1); }},
      {"stuck sweep",
       [&] {
         clock += 259300;
         pool.remove_stuck_transactions();
         clock -= 259300;
       }},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
    const std::uint64_t cookie = pool.cookie();
    c.run();
    EXPECT_EQ(pool.cookie(), cookie);
    EXPECT_EQ(pool.get_txpool_weight(), weight);
    EXPECT_EQ(pool_access::key_images(pool), images);
    EXPECT_EQ(list_ids(pool_access::list(pool)), list);
    EXPECT_EQ(stored_count(), 3u);
    EXPECT_EQ(pool_access::timed_out(pool).size(), 0u);
    expect_pool_agrees(pool, chain);
  }
  // A re-validation whose batch is not stored: the table is as before, and
  // the pool is rebuilt from it.
  lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
  EXPECT_EQ(pool.validate(1), 0u);
  EXPECT_EQ(stored_count(), 3u);
  EXPECT_EQ(pool.get_txpool_weight(), weight);
  expect_pool_agrees(pool, chain);
#endif
}

// ---------------------------------------------------------------------------
// The pool behind a chain: the chain's block addition takes a block's
// transactions from it and gives a refused block's back as a block's.

namespace
{
  struct pooled_chain
  {
    std::shared_ptr<tx_memory_pool> pool;
    kavrel_test::node_fixture node;
    std::vector<kavrel_test::chain_output> spendable;

    pooled_chain()
        : node(kavrel_test::node_fixture::default_forks(), 1700000000, 1, [this](Blockchain&) {
            pool = std::make_shared<tx_memory_pool>();
            return std::shared_ptr<chain_pool_link>(pool, &pool->chain_link());
          }, nullptr, [](const block&, std::uint64_t) { return crypto::hash{}; })
    {
      node.add_blocks(80);
      for (const auto& o : node.coinbase_outputs())
        if (o.height >= 1 && o.height <= 8)
          spendable.push_back(o);
      std::sort(spendable.begin(), spendable.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
    }

    transaction transfer(std::size_t first)
    {
      return node.transfer({spendable.at(first), spendable.at(first + 1)}, {node.miner().destination(1000000000)},
                           3000000000);
    }

    bool add(const kavrel_test::built_block& b, block_verification_context& bvc)
    {
      pool_supplement none;
      std::lock_guard<tx_memory_pool> pool_lock(*pool);
      return node.chain().handle_block_to_main_chain(b.blk, b.hash, bvc, none);
    }
  };
}

TEST(tx_pool_behind_a_chain, block_transactions_taken_and_a_refused_block_s_given_back_as_a_block_s)
{
  pooled_chain c;
  ASSERT_TRUE(c.pool->init(0, false));
  Blockchain& chain = c.node.chain();
  const std::uint8_t version = c.node.version_at(c.node.height());
  const transaction a = c.transfer(0), b = c.transfer(2);
  for (const auto& tx : {a, b})
  {
    transaction copy = tx;
    tx_verification_context tvc{};
    ASSERT_TRUE(c.pool->add_tx(copy, tvc, relay_method::broadcast, true, version, 0))
        << tvc.m_fee_too_low << tvc.m_invalid_input << tvc.m_double_spend;
  }
  const std::size_t weight = c.pool->get_txpool_weight();

  // A block paying its miner one unit too much: refused after it took both.
  kavrel_test::built_block bad = c.node.next_block(0, {a, b});
  bad.blk.miner_tx.vout[0].amount += 1;
  bad.blk.invalidate_hashes();
  ASSERT_TRUE(get_block_hash(bad.blk, bad.hash));
  block_verification_context bvc{};
  {
    kavrel_test::log_capture quiet("verify:FATAL,blockchain:FATAL");
    EXPECT_FALSE(c.add(bad, bvc));
  }
  EXPECT_TRUE(bvc.m_verification_failed);
  for (const auto& tx : {a, b})
  {
    txpool_tx_meta_t meta;
    ASSERT_TRUE(chain.get_pool_table().get_meta(id_of(tx), meta));
    EXPECT_EQ(meta.get_relay_method(), relay_method::block) << "back as a block's";
  }
  EXPECT_EQ(c.pool->get_txpool_weight(), weight);
  expect_pool_agrees(*c.pool, chain);

  // The pool's own entry refuses that method; the chain's face takes it.
  transaction copy = a;
  tx_verification_context tvc{};
  EXPECT_FALSE(c.pool->add_tx(copy, id_of(a), tx_to_blob(a), get_transaction_weight(a), tvc, relay_method::block,
                              true, version, version));
  EXPECT_TRUE(tvc.m_verification_failed);

  // A good block with one of them: taken from the pool, the other stays.
  kavrel_test::built_block good = c.node.next_block(0, {a});
  bvc = {};
  const std::uint64_t cookie = c.pool->cookie();
  ASSERT_TRUE(c.add(good, bvc));
  EXPECT_TRUE(bvc.m_added_to_main_chain);
  c.node.note_added(std::move(good));
  EXPECT_TRUE(chain.have_tx(id_of(a)));
  EXPECT_FALSE(c.pool->have_tx(id_of(a), relay_category::all));
  EXPECT_TRUE(c.pool->have_tx(id_of(b), relay_category::all));
  EXPECT_EQ(c.pool->get_txpool_weight(), get_transaction_weight(b));
  EXPECT_GT(c.pool->cookie(), cookie);
  EXPECT_EQ(c.pool->chain_link().cookie(), c.pool->cookie());
  expect_pool_agrees(*c.pool, chain);

  // The chain's link reaches the pool's views.
  std::vector<transaction> txs;
  c.pool->chain_link().get_transactions(txs, true);
  ASSERT_EQ(txs.size(), 1u);
  EXPECT_EQ(id_of(txs[0]), id_of(b));
  pool_tx_details details;
  ASSERT_TRUE(c.pool->chain_link().get_transaction_info(id_of(b), details, true, true));
  EXPECT_EQ(details.tx_blob, tx_to_blob(b));
  EXPECT_TRUE(details.kept_by_block);

  // A double spend of b's first input, given back by a block and paying
  // more: templates choose it over b. Once a block holds it, b's parsed
  // form is still kept but a template on the new top leaves b out (its
  // inputs are checked again); popped, the spender is back and chosen.
  const transaction spender =
      c.node.transfer({c.spendable.at(2)}, {c.node.miner().destination(1000000000)}, 5000000000);
  transaction spender_copy = spender;
  tvc = {};
  ASSERT_TRUE(c.pool->chain_link().add_tx(spender_copy, tvc, relay_method::block, true, version, version));
  const auto template_ids = [&] {
    block bl;
    std::size_t total = 0;
    std::uint64_t fees = 0, reward = 0;
    const std::uint64_t coins =
        chain.get_db().get_block_already_generated_coins(chain.get_current_blockchain_height() - 1);
    EXPECT_TRUE(c.pool->fill_block_template(bl, chain.get_current_cumulative_block_weight_median(), coins, total,
                                            fees, reward, version));
    return bl.tx_hashes;
  };
  EXPECT_EQ(template_ids(), std::vector<crypto::hash>{id_of(spender)});
  kavrel_test::built_block spending = c.node.next_block(0, {spender});
  bvc = {};
  ASSERT_TRUE(c.add(spending, bvc));
  ASSERT_TRUE(bvc.m_added_to_main_chain);
  c.node.note_added(std::move(spending));
  EXPECT_EQ(pool_access::kept_form(*c.pool, id_of(spender)), nullptr) << "taken by the block";
  EXPECT_NE(pool_access::kept_form(*c.pool, id_of(b)), nullptr);
  expect_pool_agrees(*c.pool, chain);
  EXPECT_TRUE(template_ids().empty()) << "b spends a key image the chain has spent";

  chain.pop_blocks(1);
  EXPECT_TRUE(c.pool->have_tx(id_of(spender), relay_category::all)) << "given back by the pop";
  expect_pool_agrees(*c.pool, chain);
  EXPECT_EQ(template_ids(), std::vector<crypto::hash>{id_of(spender)});
}

// ---------------------------------------------------------------------------
// Relay

namespace
{
  std::vector<crypto::hash> relayed_ids(const std::vector<tx_memory_pool::relayable_tx>& txs)
  {
    std::vector<crypto::hash> ids;
    for (const auto& t : txs)
      ids.push_back(std::get<0>(t));
    return ids;
  }
}

TEST(tx_pool_relay, delay_steps_double_to_the_cap_and_never_for_the_unrelayed)
{
  const std::uint64_t t = 1800000000;
  const struct
  {
    std::uint64_t since;
    std::int64_t delay;
  } cases[] = {{0, 300}, {299, 300}, {300, 600}, {301, 600}, {900, 1200}, {2100, 2400}, {4500, 4800},
               {9300, 9600}, {14099, 14100}, {14100, 14400}, {1000000, 14400}};
  for (const auto& c : cases)
    EXPECT_EQ(tx_memory_pool::relay_delay(t + c.since, t), c.delay) << c.since;
  EXPECT_LT(tx_memory_pool::relay_delay(std::numeric_limits<std::uint64_t>::max(), t), 0);
}

TEST_F(pool_test, relay_scan_returns_what_is_due_and_nothing_else)
{
  const std::int64_t T = 1800000000;
  const std::int64_t never = -1;
  const std::int64_t kept = std::numeric_limits<std::int64_t>::min();
  const struct
  {
    const char* name;
    relay_method method;
    std::uint64_t fee;
    bool pruned, do_not_relay;
    std::int64_t received, last;  // offsets from T; `never`: never relayed
    std::int64_t scan;
    bool returned;
    std::int64_t stored_last = kept;  // offset from T after the scan; `kept`: unchanged
    std::int64_t next_check = 120;    // offset from the scan
  } cases[] = {
      {"fee 0", relay_method::broadcast, 0, false, false, 0, 0, 100000, false},
      {"pruned", relay_method::broadcast, 1000, true, false, 0, 0, 100000, false},
      {"do not relay", relay_method::broadcast, 1000, false, true, 0, 0, 100000, false},
      {"local never relayed", relay_method::local, 1000, false, false, 0, never, 100000, false},
      {"fluff at T + 300", relay_method::broadcast, 1000, false, false, 0, 0, 300, false},
      {"fluff at T + 301", relay_method::broadcast, 1000, false, false, 0, 0, 301, true},
      {"relayed at T + 301, scanned at T + 901", relay_method::broadcast, 1000, false, false, 0, 301, 901, false},
      {"relayed at T + 301, scanned at T + 902", relay_method::broadcast, 1000, false, false, 0, 301, 902, true},
      {"local, gap passed", relay_method::local, 1000, false, false, 0, 0, 301, true},
      {"fluff 129,600 s old", relay_method::broadcast, 1000, false, false, -129600, -20000, 0, true},
      {"fluff 129,601 s old", relay_method::broadcast, 1000, false, false, -129601, -20000, 0, false},
      {"block's 300,000 s old", relay_method::block, 1000, false, false, -300000, -20000, 0, true},
      {"block's 302,401 s old", relay_method::block, 1000, false, false, -302401, -20000, 0, false},
      // The clock was set back: young, not aged past every limit.
      {"received and relayed ahead of the clock", relay_method::broadcast, 1000, false, false, 20000, 20000, 0, true},
      // Forward and stem transactions: the same skips; a stem one is due
      // once its embargo is over and is then held back by the delay.
      {"forward due, fee 0", relay_method::delayed, 0, false, false, 0, 10, 20, false},
      {"forward due, pruned", relay_method::delayed, 1000, true, false, 0, 10, 20, false},
      {"stem, embargo over, fee 0", relay_method::private_hop, 0, false, false, 0, 10, 20, false},
      {"stem, embargo over, pruned", relay_method::private_hop, 1000, true, false, 0, 10, 20, false},
      {"stem under embargo", relay_method::private_hop, 1000, false, false, 0, 39, 20, false, kept, 19},
      {"stem, embargo just over", relay_method::private_hop, 1000, false, false, 0, 39, 39, true, 39 + 300},
      {"stem, embargo long over", relay_method::private_hop, 1000, false, false, 0, 39, 1000, true, 1000 + 300},
      {"block's never relayed", relay_method::block, 1000, false, false, 0, never, 100000, false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    txpool_tx_meta_t meta = record(c.fee, 1000, T + c.received, c.method);
    meta.last_relay_time = c.last == never ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(T + c.last);
    meta.is_pruned = c.pruned;
    if (c.do_not_relay)
      meta.do_not_relay = 1;
    plant(chain, w.t[0], meta);
    clock = T + c.scan;
    tx_memory_pool fresh(chain, [this] { return clock; }, [this] { return rng(); });
    std::vector<tx_memory_pool::relayable_tx> txs;
    ASSERT_TRUE(fresh.get_relayable_transactions(txs));
    ASSERT_EQ(txs.size(), c.returned ? 1u : 0u);
    if (c.returned)
    {
      EXPECT_EQ(std::get<0>(txs[0]), id_of(w.t[0]));
      EXPECT_EQ(std::get<1>(txs[0]), tx_to_blob(w.t[0]));
      EXPECT_EQ(std::get<2>(txs[0]), c.method);
    }
    EXPECT_EQ(stored(id_of(w.t[0])).last_relay_time,
              c.stored_last == kept ? meta.last_relay_time : std::uint64_t(T + c.stored_last));
    EXPECT_EQ(stored(id_of(w.t[0])).get_relay_method(), meta.get_relay_method()) << "a scan changes no method";
    // A second scan in the same second walks nothing.
    std::vector<tx_memory_pool::relayable_tx> again;
    EXPECT_FALSE(fresh.get_relayable_transactions(again));
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(pool_access::next_check(fresh), clock + c.next_check);
    TearDown();
  }
}

TEST_F(pool_test, forward_and_stem_times_move_the_next_scan_and_the_stored_time)
{
  const std::int64_t T = clock;
  // Forwarded, due 50 s ahead.
  plant(chain, w.t[0], [&] {
    txpool_tx_meta_t m = record(1000, 1000, T, relay_method::delayed);
    m.last_relay_time = std::uint64_t(T + 50);
    return m;
  }());
  tx_memory_pool fresh(chain, [this] { return clock; }, [this] { return rng(); });
  std::vector<tx_memory_pool::relayable_tx> txs;
  ASSERT_TRUE(fresh.get_relayable_transactions(txs));
  EXPECT_TRUE(txs.empty());
  EXPECT_EQ(pool_access::next_check(fresh), T + 50) << "not 120 s later";
  clock = T + 49;
  EXPECT_FALSE(fresh.get_relayable_transactions(txs));
  clock = T + 50;
  ASSERT_TRUE(fresh.get_relayable_transactions(txs));
  ASSERT_EQ(relayed_ids(txs), std::vector<crypto::hash>{id_of(w.t[0])});
  EXPECT_EQ(std::get<2>(txs[0]), relay_method::delayed);
  // Pushed on by D(T + 50, T) = 300, still forwarded.
  EXPECT_EQ(stored(id_of(w.t[0])).last_relay_time, std::uint64_t(T + 50 + 300));
  EXPECT_EQ(stored(id_of(w.t[0])).get_relay_method(), relay_method::delayed);

  // The protocol relayed it in the stem phase: an embargo in whole
  // seconds, and the next scan no later than it.
  const crypto::hash ids[] = {id_of(w.t[0]), numbered(5)};
  std::vector<bool> just;
  fresh.set_relayed(ids, relay_method::private_hop, just);
  EXPECT_EQ(just, (std::vector<bool>{false, false})) << "the unknown one gets false";
  const txpool_tx_meta_t stem = stored(id_of(w.t[0]));
  EXPECT_EQ(stem.get_relay_method(), relay_method::private_hop);
  EXPECT_TRUE(stem.was_relayed);
  EXPECT_GE(stem.last_relay_time, std::uint64_t(clock));
  EXPECT_LE(stem.last_relay_time, std::uint64_t(clock + 120));
  EXPECT_EQ(pool_access::next_check(fresh), std::min<std::int64_t>(std::int64_t(stem.last_relay_time), clock + 120));

  // Fluffed: public now, reported once.
  clock += 30;
  fresh.set_relayed(ids, relay_method::broadcast, just);
  EXPECT_EQ(just, (std::vector<bool>{true, false}));
  EXPECT_EQ(stored(id_of(w.t[0])).last_relay_time, std::uint64_t(clock));
  EXPECT_EQ(stored(id_of(w.t[0])).get_relay_method(), relay_method::broadcast);
  EXPECT_EQ(pool_access::added(fresh).at(id_of(w.t[0])), clock);
  clock += 30;
  fresh.set_relayed(ids, relay_method::broadcast, just);
  EXPECT_EQ(just, (std::vector<bool>{false, false})) << "already public: only the time moves";
  EXPECT_EQ(stored(id_of(w.t[0])).last_relay_time, std::uint64_t(clock));
}

// A scan whose new relay times are not stored still returns what is due,
// but moves nothing on: neither the stored times nor the relays an earlier
// run left unreported nor the next scan's time. The next scan, allowed at
// once, finds the same transactions due and stores their times.
TEST_F(pool_test, a_relay_scan_not_stored_finds_the_same_due_again)
{
#ifndef KAVREL_DB_FAULTS
  GTEST_SKIP() << "LMDB failures can be planted only in builds with KAVREL_DB_FAULTS";
#else
  const faults_cleared_at_end faults;
  const std::int64_t T = clock;
  const crypto::hash forwarded = id_of(w.t[0]), unreported = id_of(w.t[1]);
  // A local one handed out by a run that stopped before the report, and a
  // forwarded one due now.
  ASSERT_TRUE(pool.init(0, false));
  transaction copy = w.t[1];
  tx_verification_context tvc{};
  ASSERT_TRUE(pool.add_tx(copy, tvc, relay_method::local, true, w.version, 0));
  plant(chain, w.t[0], [&] {
    txpool_tx_meta_t m = record(1000, 1000, T, relay_method::delayed);
    m.last_relay_time = std::uint64_t(T);
    return m;
  }());
  tx_memory_pool restarted(chain, [this] { return clock; }, [this] { return rng(); });
  ASSERT_TRUE(restarted.init(0, false));
  const std::int64_t next_check = pool_access::next_check(restarted);
  ASSERT_LE(next_check, T);

  const auto due_ids = [](const std::vector<tx_memory_pool::relayable_tx>& txs) {
    const std::vector<crypto::hash> ids = relayed_ids(txs);
    EXPECT_EQ(ids.size(), 2u);
    return std::unordered_set<crypto::hash>(ids.begin(), ids.end());
  };
  const std::unordered_set<crypto::hash> both = {forwarded, unreported};
  std::vector<tx_memory_pool::relayable_tx> txs;
  lmdb_calls::fail_call(lmdb_calls::call::txn_commit, EIO);
  kavrel_test::log_capture log("txpool:ERROR");
  ASSERT_TRUE(restarted.get_relayable_transactions(txs));
  EXPECT_EQ(due_ids(txs), both);
  EXPECT_EQ(log.count("Relay times not stored"), 1u) << log.all_text();
  EXPECT_EQ(stored(forwarded).last_relay_time, std::uint64_t(T));
  EXPECT_EQ(stored(unreported).last_relay_time, tx_memory_pool::never_relayed);
  EXPECT_EQ(pool_access::next_check(restarted), next_check);

  txs.clear();
  ASSERT_TRUE(restarted.get_relayable_transactions(txs));
  EXPECT_EQ(due_ids(txs), both);
  // Pushed on by D(T, T) = 300 s; handed out now.
  EXPECT_EQ(stored(forwarded).last_relay_time, std::uint64_t(T + 300));
  EXPECT_EQ(stored(unreported).last_relay_time, std::uint64_t(T));
  EXPECT_EQ(pool_access::next_check(restarted), T + 120);
  txs.clear();
  EXPECT_FALSE(restarted.get_relayable_transactions(txs));
#endif
}

// A node that stops after handing transactions to its peers but before the
// peer protocol reports the relay leaves them private with no relay time:
// nothing in the old run's schedule would ever move them on. The next start
// hands out again at once what the submitter handed out, and fluffs a stem
// transaction once the embargo counted from its receipt is over; what the
// submitter kept back stays private. Within one run, a reload from the
// table waits for the report as the run itself does.
TEST_F(pool_test, relays_a_stopped_node_left_unreported_fall_due_after_the_restart)
{
  const std::int64_t T = clock;
  // What a scan returns; `due`: the scan must not be gated off.
  const auto scan = [](tx_memory_pool& p, bool due = true) {
    std::vector<tx_memory_pool::relayable_tx> txs;
    EXPECT_TRUE(p.get_relayable_transactions(txs) || !due);
    return txs;
  };
  const auto add = [&](const transaction& tx, relay_method m, bool handed_out) {
    transaction copy = tx;
    tx_verification_context tvc{};
    ASSERT_TRUE(pool.add_tx(copy, tvc, m, handed_out, w.version, 0));
  };
  const crypto::hash handed_out = id_of(w.t[0]), kept_back = id_of(w.t[1]), old_stem = id_of(w.t[2]),
                     new_stem = id_of(w.rich);

  ASSERT_TRUE(pool.init(0, false));
  clock = T - 1000;
  add(w.t[2], relay_method::private_hop, true);
  clock = T;
  add(w.t[0], relay_method::local, true);
  add(w.t[1], relay_method::local, false);
  EXPECT_TRUE(scan(pool).empty()) << "the reports are still to come";
  ASSERT_TRUE(pool.chain_link().rebuild_from_table());
  clock = T + 120;
  EXPECT_TRUE(scan(pool).empty()) << "a reload in the same run waits for them too";
  clock = T + 121;
  add(w.rich, relay_method::private_hop, true);

  // The node stops here, and starts again over the same table.
  tx_memory_pool restarted(chain, [this] { return clock; }, [this] { return rng(); });
  ASSERT_TRUE(restarted.init(0, false));
  std::vector<tx_memory_pool::relayable_tx> txs = scan(restarted);
  std::unordered_map<crypto::hash, std::pair<blobdata, relay_method>> first;
  for (const auto& t : txs)
    first[std::get<0>(t)] = {std::get<1>(t), std::get<2>(t)};
  EXPECT_EQ(first, (std::unordered_map<crypto::hash, std::pair<blobdata, relay_method>>{
                       {handed_out, {tx_to_blob(w.t[0]), relay_method::local}},
                       {old_stem, {tx_to_blob(w.t[2]), relay_method::private_hop}}}));
  // Handed out now; the stem one, fluffed now, waits D(now, receipt) =
  // 1200 s for its next turn. Neither changes its method before a report.
  EXPECT_EQ(stored(handed_out).last_relay_time, std::uint64_t(T + 121));
  EXPECT_EQ(stored(old_stem).last_relay_time, std::uint64_t(T + 121 + 1200));
  EXPECT_EQ(stored(handed_out).get_relay_method(), relay_method::local);
  EXPECT_EQ(stored(old_stem).get_relay_method(), relay_method::private_hop);

  // The young stem transaction's embargo ends within the scan horizon; the
  // next scan is allowed then, and returns it.
  const std::int64_t embargo_end = pool_access::next_check(restarted);
  EXPECT_GT(embargo_end, T + 121);
  EXPECT_LT(embargo_end, T + 121 + 120);
  clock = embargo_end - 1;
  EXPECT_TRUE(scan(restarted, false).empty());
  clock = embargo_end;
  txs = scan(restarted);
  ASSERT_EQ(relayed_ids(txs), std::vector<crypto::hash>{new_stem});
  EXPECT_EQ(std::get<2>(txs[0]), relay_method::private_hop);

  // A further start finds every relay time set: nothing is due at once,
  // and the kept-back one never is.
  tx_memory_pool again(chain, [this] { return clock; }, [this] { return rng(); });
  ASSERT_TRUE(again.init(0, false));
  EXPECT_TRUE(scan(again).empty());
  for (tx_memory_pool* p : {&restarted, &again})
    for (clock = embargo_end; clock < T + 3000; clock += 60)
      for (const auto& t : scan(*p, false))
        EXPECT_NE(std::get<0>(t), kept_back);
}

TEST_F(pool_test, stem_embargo_is_whole_seconds_poisson_with_mean_39)
{
  double sum = 0;
  for (int i = 0; i < 2000; ++i)
    sum += double(pool_access::embargo(pool));
  EXPECT_NEAR(sum / 2000, 39.0, 1.0);
}

TEST_F(pool_test, complement_gives_broadcast_blobs_a_peer_lacks)
{
  const struct
  {
    transaction tx;
    relay_method method;
    bool given;
  } records[] = {
      {w.t[0], relay_method::broadcast, true}, {w.t[1], relay_method::block, true},
      {w.t[2], relay_method::local, false},    {w.rich, relay_method::delayed, false},
      {w.conflict, relay_method::private_hop, false}, {w.low_fee, relay_method::none, false},
  };
  for (const auto& r : records)
    plant(chain, r.tx, record(1000, 1000, clock, r.method));
  for (const bool peer_has_first : {false, true})
  {
    std::vector<crypto::hash> known;
    if (peer_has_first)
      known.push_back(id_of(w.t[0]));
    std::vector<blobdata> blobs;
    EXPECT_TRUE(pool.get_complement(known, blobs));
    std::vector<blobdata> expected;
    for (const auto& r : records)
      if (r.given && !(peer_has_first && id_of(r.tx) == id_of(w.t[0])))
        expected.push_back(tx_to_blob(r.tx));
    std::sort(blobs.begin(), blobs.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(blobs, expected);
  }
}

TEST_F(pool_test, idle_duty_sweeps_at_once_then_at_most_every_30_seconds)
{
  const auto plant_stuck = [&](const transaction& tx) { plant(chain, tx, record(1000, 1000, clock - 259201)); };
  plant_stuck(w.t[0]);
  ASSERT_TRUE(pool.init(0, false));
  pool.on_idle();
  EXPECT_FALSE(pool.have_tx(id_of(w.t[0]), relay_category::all)) << "the first call sweeps";
  plant_stuck(w.t[1]);
  ASSERT_TRUE(pool.init(0, false));
  clock += 30;
  pool.on_idle();
  EXPECT_TRUE(pool.have_tx(id_of(w.t[1]), relay_category::all)) << "30 s is not more than 30 s";
  clock += 1;
  pool.on_idle();
  EXPECT_FALSE(pool.have_tx(id_of(w.t[1]), relay_category::all));
}

// ---------------------------------------------------------------------------
// Queries and the incremental view

namespace
{
  std::vector<crypto::hash> sorted_ids(std::vector<crypto::hash> ids)
  {
    std::sort(ids.begin(), ids.end(),
              [](const crypto::hash& a, const crypto::hash& b) { return std::memcmp(a.data, b.data, 32) < 0; });
    return ids;
  }

  template <class Details>
  std::vector<crypto::hash> first_of(const std::vector<std::pair<crypto::hash, Details>>& pairs)
  {
    std::vector<crypto::hash> ids;
    for (const auto& p : pairs)
      ids.push_back(p.first);
    return ids;
  }
}

TEST_F(pool_test, views_follow_the_sensitive_switch_and_the_stem_rules)
{
  const std::int64_t T = clock;
  const struct
  {
    const char* name;
    transaction tx;
    relay_method method;
    std::int64_t received;  // offset from T
    bool is_public;
  } records[] = {
      {"local", w.t[0], relay_method::local, -10, false},
      {"fluff", w.t[1], relay_method::broadcast, -90, true},
      {"stem", w.t[2], relay_method::private_hop, -30, false},
      {"forward", w.rich, relay_method::delayed, -40, false},
      {"none", w.low_fee, relay_method::none, -50, false},
      // Received ahead of the clock, which was set back since.
      {"block's", w.conflict, relay_method::block, 500, true},
  };
  std::vector<crypto::hash> all, visible;
  for (const auto& r : records)
  {
    txpool_tx_meta_t meta = record(get_tx_fee(r.tx), get_transaction_weight(r.tx), T + r.received, r.method);
    meta.last_relay_time = std::uint64_t(T + r.received + 5);
    meta.max_used_block_height = 7;
    meta.last_failed_height = 3;
    meta.was_relayed = r.method != relay_method::local;
    plant(chain, r.tx, meta);
    all.push_back(id_of(r.tx));
    if (r.is_public)
      visible.push_back(id_of(r.tx));
  }
  ASSERT_TRUE(pool.init(0, false));

  EXPECT_EQ(pool.get_transactions_count(false), visible.size());
  EXPECT_EQ(pool.get_transactions_count(true), all.size());
  for (const bool sensitive : {false, true})
  {
    std::vector<crypto::hash> ids;
    pool.get_transaction_hashes(ids, sensitive);
    EXPECT_EQ(sorted_ids(ids), sorted_ids(sensitive ? all : visible));
    std::vector<transaction> txs;
    pool.get_transactions(txs, sensitive);
    ids.clear();
    for (const auto& tx : txs)
      ids.push_back(id_of(tx));
    EXPECT_EQ(sorted_ids(ids), sorted_ids(sensitive ? all : visible));
  }

  for (const auto& r : records)
  {
    SCOPED_TRACE(r.name);
    const crypto::hash id = id_of(r.tx);
    for (const bool sensitive : {false, true})
    {
      tx_memory_pool::tx_details td;
      td.tx_blob = "kept";
      const bool found = pool.get_transaction_info(id, td, sensitive, false);
      ASSERT_EQ(found, sensitive || r.is_public) << sensitive;
      if (!found)
        continue;
      EXPECT_EQ(td.tx_blob, "kept") << "no blob asked for";
      EXPECT_EQ(td.blob_size, tx_to_blob(r.tx).size());
      EXPECT_EQ(id_of(td.tx), id);
      EXPECT_EQ(td.weight, get_transaction_weight(r.tx));
      EXPECT_EQ(td.fee, get_tx_fee(r.tx));
      EXPECT_EQ(td.max_used_block_height, 7u);
      EXPECT_EQ(td.last_failed_height, 3u);
      EXPECT_EQ(td.kept_by_block, r.method == relay_method::block);
      EXPECT_EQ(td.do_not_relay, r.method == relay_method::none);
      EXPECT_EQ(td.relayed, r.method != relay_method::local);
      EXPECT_EQ(td.receive_time, sensitive ? T + r.received : 0);
      const bool stem = r.method == relay_method::private_hop;
      EXPECT_EQ(td.last_relayed_time, sensitive && !stem ? T + r.received + 5 : 0);
    }
    blobdata blob;
    EXPECT_EQ(pool.get_transaction(id, blob, relay_category::broadcasted), r.is_public);
    ASSERT_TRUE(pool.get_transaction(id, blob, relay_category::all));
    EXPECT_EQ(blob, tx_to_blob(r.tx));
  }
  blobdata blob;
  EXPECT_FALSE(pool.get_transaction(numbered(9), blob, relay_category::all));

  // Several at once: in the order asked, the unknown and the hidden left out.
  std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>> infos{{numbered(1), {}}};
  const std::vector<crypto::hash> asked = {id_of(w.conflict), numbered(9), id_of(w.t[0]), id_of(w.t[1])};
  EXPECT_TRUE(pool.get_transactions_info(asked, infos, false));
  EXPECT_EQ(first_of(infos), (std::vector<crypto::hash>{id_of(w.conflict), id_of(w.t[1])}));
  EXPECT_EQ(infos[1].second.tx_blob, tx_to_blob(w.t[1])) << "blobs included";
  EXPECT_TRUE(pool.get_transactions_info(asked, infos, true));
  EXPECT_EQ(first_of(infos), (std::vector<crypto::hash>{id_of(w.conflict), id_of(w.t[0]), id_of(w.t[1])}));

  // Backlog: seconds in the pool; a receipt ahead of the clock is 0.
  for (const bool sensitive : {false, true})
  {
    std::vector<tx_backlog_entry> backlog;
    pool.get_transaction_backlog(backlog, sensitive);
    std::vector<std::uint64_t> times, expected;
    for (const auto& e : backlog)
      times.push_back(e.pool_time);
    for (const auto& r : records)
      if (sensitive || r.is_public)
        expected.push_back(r.received > 0 ? 0 : std::uint64_t(-r.received));
    std::sort(times.begin(), times.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(times, expected) << sensitive;
    if (!sensitive)
      EXPECT_TRUE(std::find(times.begin(), times.end(), 90u) != times.end());
  }
}

TEST_F(pool_test, key_images_read_as_spent_only_by_a_public_spender)
{
  plant(chain, w.t[0], record(1000, 1000, clock, relay_method::local));
  plant(chain, w.t[1], record(1000, 1000, clock, relay_method::broadcast));
  plant(chain, w.t[2], record(1000, 1000, clock, relay_method::private_hop));
  plant(chain, w.rich, record(1000, 1000, clock, relay_method::delayed));
  plant(chain, w.low_fee, record(1000, 1000, clock, relay_method::none));
  ASSERT_TRUE(pool.init(0, false));
  const crypto::key_image unknown = [] {
    crypto::key_image k;
    std::memset(&k, 0x5a, sizeof(k));
    return k;
  }();
  std::vector<crypto::key_image> asked = {key_images_of(w.t[0])[0], key_images_of(w.t[1])[0],
                                          key_images_of(w.t[2])[0], key_images_of(w.rich)[0],
                                          key_images_of(w.low_fee)[0], unknown};
  std::vector<bool> spent{true, true};
  EXPECT_TRUE(pool.check_for_key_images(asked, spent));
  EXPECT_EQ(spent, (std::vector<bool>{false, true, false, false, false, false}));

  // A block's second spender of the local one's key image: public now.
  plant(chain, w.conflict, record(1000, 1000, clock, relay_method::block));
  ASSERT_TRUE(pool.init(0, false));
  EXPECT_TRUE(pool.check_for_key_images(asked, spent));
  EXPECT_EQ(spent, (std::vector<bool>{true, true, false, false, false, false}));
  EXPECT_TRUE(pool.check_for_key_images({}, spent));
  EXPECT_TRUE(spent.empty());
}

TEST_F(pool_test, incremental_view_full_or_since_a_time_and_cut_at_the_maximum)
{
  const std::int64_t T = clock;
  plant(chain, w.t[0], record(1000, 1000, T, relay_method::broadcast));
  plant(chain, w.t[1], record(1000, 1000, T, relay_method::broadcast));
  plant(chain, w.rich, record(1000, 1000, T, relay_method::broadcast));
  plant(chain, w.t[2], record(1000, 1000, T, relay_method::local));
  plant(chain, w.low_fee, record(1000, 1000, T, relay_method::private_hop));
  ASSERT_TRUE(pool.init(0, false));
  const std::vector<crypto::hash> visible = {id_of(w.t[0]), id_of(w.t[1]), id_of(w.rich)};
  const std::vector<crypto::hash> all = {id_of(w.t[0]), id_of(w.t[1]), id_of(w.rich), id_of(w.t[2]),
                                         id_of(w.low_fee)};

  struct view
  {
    std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>> added{{numbered(1), {}}};
    std::vector<crypto::hash> remaining{numbered(2)}, removed{numbered(3)};
    bool incremental = true;
    std::int64_t pool_time = -1;
  };
  const auto ask = [&](std::int64_t since, bool sensitive, std::size_t max) {
    view v;
    EXPECT_TRUE(pool.get_pool_info(since, sensitive, max, v.added, v.remaining, v.removed, v.incremental,
                                   v.pool_time));
    EXPECT_EQ(v.pool_time, clock) << "a clock that never went back is the pool's time";
    return v;
  };
  const auto both = [](const view& v) {
    std::vector<crypto::hash> ids = first_of(v.added);
    ids.insert(ids.end(), v.remaining.begin(), v.remaining.end());
    return sorted_ids(ids);
  };

  // The whole pool: for time 0, for the added list's own start time, and
  // while no removal has started the removed list.
  kavrel_test::log_capture log("txpool:DEBUG");
  for (const std::int64_t since : {std::int64_t(0), T})
  {
    const view v = ask(since, false, 10);
    EXPECT_FALSE(v.incremental);
    EXPECT_EQ(sorted_ids(first_of(v.added)), sorted_ids(visible));
    EXPECT_TRUE(v.remaining.empty());
    EXPECT_TRUE(v.removed.empty());
  }
  clock = T + 5;
  EXPECT_FALSE(ask(T + 1, false, 10).incremental);
  EXPECT_EQ(log.count("Giving back the whole pool"), 3u);
  const view cut = ask(0, true, 2);
  EXPECT_EQ(cut.added.size(), 2u);
  EXPECT_EQ(cut.remaining.size(), 3u);
  EXPECT_EQ(both(cut), sorted_ids(all));
  for (const auto& a : cut.added)
  {
    blobdata stored_blob;
    ASSERT_TRUE(pool.get_transaction(a.first, stored_blob, relay_category::all));
    EXPECT_EQ(a.second.tx_blob, stored_blob);
  }

  // T + 6: a public one leaves, starting the removed list; T + 10: the
  // stem one and another public one leave; T + 20: the local one is
  // broadcast and so added again.
  clock = T + 6;
  taken_tx taken;
  ASSERT_TRUE(take(pool, id_of(w.rich), taken));
  clock = T + 10;
  ASSERT_TRUE(take(pool, id_of(w.low_fee), taken));
  ASSERT_TRUE(take(pool, id_of(w.t[0]), taken));
  clock = T + 20;
  std::vector<bool> just;
  const crypto::hash fluffed[] = {id_of(w.t[2])};
  pool.set_relayed(fluffed, relay_method::broadcast, just);
  ASSERT_EQ(just, std::vector<bool>{true});

  const struct
  {
    std::int64_t since;
    bool sensitive;
    std::size_t max;
    std::vector<crypto::hash> added, remaining, removed;
  } cases[] = {
      {T + 7, false, 10, {id_of(w.t[2])}, {}, {id_of(w.t[0])}},
      {T + 7, true, 10, {id_of(w.t[2])}, {}, {id_of(w.low_fee), id_of(w.t[0])}},
      {T + 10, true, 10, {id_of(w.t[2])}, {}, {id_of(w.low_fee), id_of(w.t[0])}},
      {T + 11, true, 10, {id_of(w.t[2])}, {}, {}},
      {T + 7, false, 0, {}, {id_of(w.t[2])}, {id_of(w.t[0])}},
      {T + 20, false, 10, {id_of(w.t[2])}, {}, {}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.since - T);
    const view v = ask(c.since, c.sensitive, c.max);
    EXPECT_TRUE(v.incremental);
    EXPECT_EQ(first_of(v.added), c.added);
    EXPECT_EQ(v.remaining, c.remaining);
    EXPECT_EQ(v.removed, c.removed);
  }
  // Asking from before the removed list's start, from that very second,
  // or from ahead of the pool's time: the whole pool again.
  for (const std::int64_t since : {T + 5, T + 6, T + 21})
  {
    const view whole = ask(since, false, 10);
    EXPECT_FALSE(whole.incremental);
    EXPECT_EQ(sorted_ids(first_of(whole.added)), sorted_ids({id_of(w.t[1]), id_of(w.t[2])}));
    EXPECT_TRUE(whole.removed.empty());
  }
}

// A client keeping a copy of the public pool by incremental answers, each
// asked from the mark the previous one gave. After the wall clock steps
// back (as NTP steps it), what the pool adds or removes is still dated at
// or after the mark already handed out, so the next answers bring it; a
// mark ahead of the pool's time was handed out by no answer of this pool
// (another process, another node) and gets the whole pool.
TEST_F(pool_test, incremental_answers_miss_nothing_after_the_clock_steps_back)
{
  struct client_copy
  {
    std::set<std::string> ids;
    std::int64_t mark = 0;
    bool incremental = false;
  };
  const auto key = [](const crypto::hash& h) { return quex::hex_for_log(h); };
  std::int64_t last_pool_time = 0;
  const auto follow = [&](client_copy& c) {
    std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>> added;
    std::vector<crypto::hash> remaining, removed;
    std::int64_t pool_time = -1;
    ASSERT_TRUE(pool.get_pool_info(c.mark, false, 1000, added, remaining, removed, c.incremental, pool_time));
    EXPECT_GE(pool_time, last_pool_time) << "the pool's time never goes back";
    last_pool_time = pool_time;
    if (!c.incremental)
      c.ids.clear();
    for (const crypto::hash& id : removed)
      c.ids.erase(key(id));
    for (const crypto::hash& id : first_of(added))
      c.ids.insert(key(id));
    for (const crypto::hash& id : remaining)
      c.ids.insert(key(id));
    c.mark = pool_time;
  };
  const auto public_pool = [&] {
    std::set<std::string> ids;
    for (const transaction& tx : {w.t[0], w.t[1], w.t[2], w.rich})
      if (pool.have_tx(id_of(tx), relay_category::broadcasted))
        ids.insert(key(id_of(tx)));
    return ids;
  };

  // The lists start long before the steps, as on a node that has run for
  // days.
  const std::int64_t T = clock;
  ASSERT_TRUE(enter(w.t[0], relay_method::broadcast));
  ASSERT_TRUE(enter(w.t[1], relay_method::broadcast));
  ASSERT_TRUE(enter(w.rich, relay_method::broadcast));
  clock = T + 10;
  taken_tx taken;
  ASSERT_TRUE(take(pool, id_of(w.rich), taken));
  clock = T + 20000;
  client_copy client;
  follow(client);
  EXPECT_FALSE(client.incremental);
  EXPECT_EQ(client.ids, public_pool());

  // Each step: an answer, the clock back, one transaction in and one out
  // a second later, then two answers a few seconds apart.
  const struct
  {
    std::int64_t back;
    transaction in, out;
  } steps[] = {{5, w.t[2], w.t[0]}, {30, w.rich, w.t[1]}, {3600, w.t[0], w.t[2]}};
  for (const auto& step : steps)
  {
    SCOPED_TRACE(step.back);
    clock += 100;
    follow(client);
    EXPECT_TRUE(client.incremental);
    clock -= step.back;
    ASSERT_TRUE(enter(step.in, relay_method::broadcast));
    ASSERT_TRUE(take(pool, id_of(step.out), taken));
    for (int answer = 0; answer < 2; ++answer)
    {
      clock += 3;
      follow(client);
      EXPECT_TRUE(client.incremental) << "the lists still cover the mark";
    }
    EXPECT_TRUE(client.ids.count(key(id_of(step.in)))) << "added in the step's shadow";
    EXPECT_FALSE(client.ids.count(key(id_of(step.out)))) << "removed in the step's shadow";
    EXPECT_EQ(client.ids, public_pool());
  }

  // Marks ahead of the pool's time, by a second or by an hour: the whole
  // pool, and the pool's own mark to go on from.
  for (const std::int64_t ahead : {1, 3600})
  {
    client_copy stranger{{key(numbered(7))}, client.mark + ahead};
    follow(stranger);
    EXPECT_FALSE(stranger.incremental) << ahead;
    EXPECT_EQ(stranger.ids, public_pool()) << ahead;
    EXPECT_EQ(stranger.mark, client.mark) << ahead;
  }
}

// ---------------------------------------------------------------------------
// Statistics and the text report

namespace
{
  struct aged
  {
    std::uint64_t weight;
    std::int64_t age;  // seconds before now; negative: received ahead of the clock
  };

  std::vector<aged> ages_from_1_to(std::int64_t n)
  {
    std::vector<aged> out;
    for (std::int64_t a = 1; a <= n; ++a)
      out.push_back({1000, a});
    return out;
  }

  std::vector<std::uint32_t> bin_counts(const txpool_stats& s)
  {
    std::vector<std::uint32_t> counts;
    for (const auto& b : s.histogram)
      counts.push_back(b.tx_count);
    return counts;
  }
}

TEST_F(pool_test, statistics_medians_cuts_and_age_histogram_edges)
{
  using bins = std::vector<std::uint32_t>;
  const struct
  {
    const char* name;
    std::vector<aged> records;
    std::uint32_t median;
    bins histogram;  // empty: untouched
    std::uint64_t age_98pc;
    std::uint32_t older_than_10m;
  } cases[] = {
      {"empty", {}, 0, {}, 0, 0},
      {"one", {{1234, 50}}, 1234, {}, 0, 0},
      {"3 and 4", {{3, 10}, {4, 20}}, 3, {1, 1}, 0, 0},
      {"5 and 7", {{5, 10}, {7, 20}}, 6, {1, 1}, 0, 0},
      {"odd count", {{9, 1}, {2, 1}, {5, 1}}, 5, {0, 0, 3}, 0, 0},
      {"largest weights, no overflow", {{0xffffffff, 10}, {0xfffffffd, 20}}, 0xfffffffe, {1, 1}, 0, 0},
      {"ten, 100 s apart", [] { std::vector<aged> r; for (int i = 1; i <= 10; ++i) r.push_back({1000, 100 * i}); return r; }(),
       1000, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0, 4},
      {"three at the current second", {{10, 0}, {20, 0}, {30, 0}}, 20, {0, 0, 3}, 0, 0},
      {"600 s is not older than 10 minutes", {{10, 600}, {10, 601}, {10, 602}}, 10, {0, 0, 3}, 0, 2},
      {"49: no cut", ages_from_1_to(49), 1000, {4, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 0, 0},
      {"50: the oldest in the last bin", ages_from_1_to(50), 1000, {5, 6, 5, 6, 5, 6, 5, 6, 5, 1}, 50, 0},
      {"100: the two oldest in the last bin", ages_from_1_to(100), 1000, {11, 11, 11, 11, 11, 11, 11, 11, 10, 2}, 99, 0},
      // The clock was set back: no wrapped ages, every index in range.
      {"received ahead of the clock", {{10, 100}, {10, -500}, {10, -7}}, 10, {2, 0, 1}, 0, 0},
      {"all received ahead of the clock", {{10, -100}, {10, -500}}, 10, {0, 2}, 0, 0},
      {"50 with some ahead of the clock", [] { auto r = ages_from_1_to(48); r.push_back({1000, -1000}); r.push_back({1000, -2000000000}); return r; }(),
       1000, {7, 5, 6, 5, 5, 6, 5, 5, 5, 1}, 48, 0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    TearDown();
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < c.records.size(); ++i)
    {
      txpool_tx_meta_t meta = record(100 + i, c.records[i].weight, clock - c.records[i].age);
      meta.was_relayed = i % 2;
      meta.last_failed_height = i % 3 == 0 ? 5 : 0;
      meta.double_spend_seen = i % 4 == 0;
      plant(chain, numbered(std::uint32_t(i), 7), garbage_blob, meta);
      total += c.records[i].weight;
    }
    txpool_stats s;
    if (c.histogram.empty())
      s.histogram = {{7, 7}};  // not touched without a histogram to make
    pool.get_transaction_stats(s, false);
    const std::size_t n = c.records.size();
    EXPECT_EQ(s.tx_count, n);
    EXPECT_EQ(s.weight_total, total);
    EXPECT_EQ(s.weight_median, c.median);
    EXPECT_EQ(s.histogram_98pc_age, c.age_98pc);
    EXPECT_EQ(s.older_than_10m_count, c.older_than_10m);
    EXPECT_EQ(s.not_relayed_count, (n + 1) / 2);
    EXPECT_EQ(s.failing_count, (n + 2) / 3);
    EXPECT_EQ(s.double_spend_count, (n + 3) / 4);
    EXPECT_EQ(s.fee_total, n * 100 + n * (n - (n ? 1 : 0)) / 2);
    if (c.histogram.empty())
    {
      ASSERT_EQ(s.histogram.size(), 1u);
      EXPECT_EQ(s.histogram[0].tx_count, 7u);
    }
    else
      EXPECT_EQ(bin_counts(s), c.histogram);
    if (n == 0)
    {
      EXPECT_EQ(s.weight_min, 0u);
      EXPECT_EQ(s.weight_max, 0u);
      EXPECT_EQ(s.oldest_receive_time, 0u);
      continue;
    }
    std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
    std::uint64_t lightest = std::numeric_limits<std::uint64_t>::max(), heaviest = 0;
    for (const auto& r : c.records)
    {
      oldest = std::min(oldest, clock - r.age);
      lightest = std::min(lightest, r.weight);
      heaviest = std::max(heaviest, r.weight);
    }
    EXPECT_EQ(s.oldest_receive_time, std::uint64_t(oldest));
    EXPECT_EQ(s.weight_min, lightest);
    EXPECT_EQ(s.weight_max, heaviest);
  }
}

TEST_F(pool_test, statistics_and_bin_weights_follow_the_sensitive_switch)
{
  plant(chain, numbered(1, 7), garbage_blob, record(10, 100, clock - 100, relay_method::broadcast));
  plant(chain, numbered(2, 7), garbage_blob, record(20, 200, clock - 200, relay_method::local));
  plant(chain, numbered(3, 7), garbage_blob, record(30, 300, clock - 300, relay_method::block));
  for (const bool sensitive : {false, true})
  {
    txpool_stats s;
    pool.get_transaction_stats(s, sensitive);
    ASSERT_EQ(s.tx_count, sensitive ? 3u : 2u);
    EXPECT_EQ(s.fee_total, sensitive ? 60u : 40u);
    ASSERT_EQ(s.histogram.size(), s.tx_count);
    // The youngest bin holds the youngest's weight, the last the oldest's.
    EXPECT_EQ(s.histogram.front().weight, 100u);
    EXPECT_EQ(s.histogram.back().weight, 300u);
  }
}

TEST_F(pool_test, text_report_short_and_long_and_an_unparsable_blob)
{
  txpool_tx_meta_t meta = record(get_tx_fee(w.t[1]), get_transaction_weight(w.t[1]), clock, relay_method::local);
  meta.double_spend_seen = 1;
  meta.max_used_block_height = 12;
  meta.max_used_block_id = numbered(12, 3);
  meta.last_failed_height = 13;
  meta.last_failed_id = numbered(13, 3);
  plant(chain, w.t[1], meta);
  plant(chain, numbered(4, 7), garbage_blob, record(5, 6, clock, relay_method::block));
  const auto lines_of = [](const std::string& size, const std::string& weight,
                           const std::string& fee, const char* block, const char* local, const char* ds,
                           const std::string& used, const std::string& used_id, const std::string& failed,
                           const std::string& failed_id) {
    return "blob_size: " + size + "\nweight: " + weight + "\nfee: " + fee + "\nkept_by_block: " + block +
           "\nis_local: " + local + "\ndouble_spend_seen: " + ds + "\nmax_used_block_height: " + used +
           "\nmax_used_block_id: " + used_id + "\nlast_failed_height: " + failed + "\nlast_failed_id: " + failed_id +
           "\n";
  };
  const std::string good_id = "id: " + quex::hex_for_log(id_of(w.t[1])) + "\n";
  const std::string bad_id = "id: " + quex::hex_for_log(numbered(4, 7)) + "\n";
  const std::string good_tail = lines_of("%", std::to_string(get_transaction_weight(w.t[1])),
                                         print_money(get_tx_fee(w.t[1])), "F", "T", "T", "12",
                                         quex::hex_for_log(numbered(12, 3)), "13", quex::hex_for_log(numbered(13, 3)));
  const std::string zero = quex::hex_for_log(crypto::hash{});
  const std::string bad_tail = lines_of("%", "6", print_money(5), "T", "F", "F", "0", zero, "0", zero);
  const auto sized = [](std::string text, const std::string& size) { return text.replace(text.find('%'), 1, size); };

  const std::string short_report = pool.print_pool(true);
  EXPECT_EQ(short_report.size(), good_id.size() + bad_id.size() + sized(good_tail, "-").size() +
                                     sized(bad_tail, "-").size());
  EXPECT_NE(short_report.find(good_id + sized(good_tail, "-")), std::string::npos) << short_report;
  EXPECT_NE(short_report.find(bad_id + sized(bad_tail, "-")), std::string::npos) << short_report;

  kavrel_test::log_capture log("txpool:ERROR");
  const std::string long_report = pool.print_pool(false);
  EXPECT_EQ(log.count("Failed to parse tx from txpool"), 1u);
  const std::string good_long =
      good_id + obj_to_json_str(w.t[1]) + "\n" + sized(good_tail, std::to_string(tx_to_blob(w.t[1]).size()));
  EXPECT_NE(long_report.find(good_long), std::string::npos) << long_report;
  EXPECT_NE(long_report.find(bad_id), std::string::npos);
  EXPECT_EQ(long_report.size(), good_long.size() + bad_id.size()) << "the unparsable one has its id line only";
}

// ---------------------------------------------------------------------------
// RPC views

TEST_F(pool_test, rpc_views_list_the_view_s_transactions_and_key_images)
{
  {
    std::vector<tx_info> infos;
    std::vector<spent_key_image_info> images;
    EXPECT_TRUE(pool.get_transactions_and_spent_keys_info(infos, images, true));
    EXPECT_TRUE(infos.empty() && images.empty());
    std::vector<rpc::tx_in_pool> txs;
    rpc::key_images_with_tx_hashes spent;
    EXPECT_TRUE(pool.get_pool_for_rpc(txs, spent));
    EXPECT_TRUE(txs.empty() && spent.empty());
  }

  const std::int64_t T = clock;
  const struct
  {
    transaction tx;
    relay_method method;
    bool is_public;
  } records[] = {
      // The stem one and the block's share a key image.
      {w.t[0], relay_method::private_hop, false},
      {w.conflict, relay_method::block, true},
      {w.t[1], relay_method::broadcast, true},
      {w.t[2], relay_method::local, false},
  };
  std::int64_t received = T - 100;
  for (const auto& r : records)
  {
    txpool_tx_meta_t meta = record(get_tx_fee(r.tx), get_transaction_weight(r.tx), ++received, r.method);
    meta.last_relay_time = std::uint64_t(received + 50);
    meta.was_relayed = 1;
    meta.max_used_block_height = 9;
    meta.max_used_block_id = numbered(9, 2);
    plant(chain, r.tx, meta);
  }
  // A pruned one: only its base part is parsed.
  transaction base;
  ASSERT_TRUE(parse_and_validate_tx_base_from_blob(tx_to_blob(w.rich), base));
  txpool_tx_meta_t pruned = record(get_tx_fee(w.rich), 1000, T - 5, relay_method::broadcast);
  pruned.is_pruned = 1;
  plant(chain, id_of(w.rich), tx_to_blob(base), pruned);
  ASSERT_TRUE(pool.init(0, false));
  // Corrupted after loading: left out of the lists, with an error each time.
  plant(chain, numbered(6, 6), garbage_blob, record(1, 1, T, relay_method::broadcast));

  const crypto::key_image shared = key_images_of(w.t[0])[0];
  ASSERT_EQ(key_images_of(w.conflict)[0], shared);
  const auto hex_ids = [](std::vector<crypto::hash> ids) {
    std::vector<std::string> out;
    for (const auto& id : sorted_ids(std::move(ids)))
      out.push_back(quex::hex_of(id));
    return out;
  };

  kavrel_test::log_capture log("txpool:ERROR");
  for (const bool sensitive : {false, true})
  {
    SCOPED_TRACE(sensitive);
    std::vector<tx_info> infos;
    std::vector<spent_key_image_info> images;
    ASSERT_TRUE(pool.get_transactions_and_spent_keys_info(infos, images, sensitive));
    std::vector<crypto::hash> expected = {id_of(w.rich)};
    std::map<std::string, std::vector<std::string>> expected_images = {
        {quex::hex_of(key_images_of(w.rich)[0]), hex_ids({id_of(w.rich)})}};
    for (const auto& r : records)
      if (sensitive || r.is_public)
      {
        expected.push_back(id_of(r.tx));
        auto& spenders = expected_images[quex::hex_of(key_images_of(r.tx)[0])];
        spenders.push_back(quex::hex_of(id_of(r.tx)));
        std::sort(spenders.begin(), spenders.end());
      }
    std::vector<std::string> listed;
    for (const auto& info : infos)
      listed.push_back(info.id_hex);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, hex_ids(expected));
    std::map<std::string, std::vector<std::string>> listed_images;
    for (auto info : images)
    {
      std::sort(info.tx_hashes_hex.begin(), info.tx_hashes_hex.end());
      EXPECT_TRUE(listed_images.emplace(info.key_image_hex, info.tx_hashes_hex).second) << "listed once";
    }
    EXPECT_EQ(listed_images, expected_images);

    for (const auto& info : infos)
    {
      if (info.id_hex == quex::hex_of(id_of(w.rich)))
        continue;
      const auto r = std::find_if(std::begin(records), std::end(records),
                                  [&](const auto& x) { return quex::hex_of(id_of(x.tx)) == info.id_hex; });
      ASSERT_NE(r, std::end(records));
      const std::uint64_t rec = T - 100 + 1 + std::uint64_t(r - std::begin(records));
      EXPECT_EQ(info.tx_blob, tx_to_blob(r->tx));
      EXPECT_EQ(info.blob_size, info.tx_blob.size());
      EXPECT_EQ(info.tx_json, obj_to_json_str(r->tx));
      EXPECT_EQ(info.weight, get_transaction_weight(r->tx));
      EXPECT_EQ(info.fee, get_tx_fee(r->tx));
      EXPECT_EQ(info.max_used_block_id_hex, quex::hex_of(numbered(9, 2)));
      EXPECT_EQ(info.max_used_block_height, 9u);
      EXPECT_EQ(info.last_failed_id_hex, std::string(64, '0'));
      EXPECT_EQ(info.kept_by_block, r->method == relay_method::block);
      EXPECT_TRUE(info.relayed);
      EXPECT_EQ(info.receive_time, sensitive ? rec : 0);
      const bool stem = r->method == relay_method::private_hop;
      EXPECT_EQ(info.last_relayed_time, sensitive && !stem ? rec + 50 : 0);
    }
  }
  EXPECT_EQ(log.count("Failed to parse tx from txpool"), 2u);

  // The public view, parsed; a caller's entry for a listed key image is
  // replaced, others stay.
  std::vector<rpc::tx_in_pool> txs;
  const crypto::key_image untouched = key_images_of(w.low_fee)[0];
  rpc::key_images_with_tx_hashes spent = {{shared, {numbered(1)}}, {untouched, {numbered(2)}}};
  ASSERT_TRUE(pool.get_pool_for_rpc(txs, spent));
  std::vector<crypto::hash> listed;
  for (const auto& t : txs)
  {
    listed.push_back(t.tx_hash);
    EXPECT_EQ(id_of(t.tx), t.tx_hash);
    if (t.tx_hash == id_of(w.t[1]))
    {
      EXPECT_EQ(t.blob_size, tx_to_blob(w.t[1]).size());
      EXPECT_EQ(t.receive_time, std::uint64_t(T - 100 + 3));
      EXPECT_EQ(t.last_relayed_time, std::uint64_t(T - 100 + 3 + 50));
      EXPECT_EQ(t.max_used_block_hash, numbered(9, 2));
      EXPECT_FALSE(t.kept_by_block);
    }
  }
  EXPECT_EQ(sorted_ids(listed), sorted_ids({id_of(w.conflict), id_of(w.t[1]), id_of(w.rich)}));
  const rpc::key_images_with_tx_hashes expected_spent = {
      {shared, {id_of(w.conflict)}},
      {key_images_of(w.t[1])[0], {id_of(w.t[1])}},
      {key_images_of(w.rich)[0], {id_of(w.rich)}},
      {untouched, {numbered(2)}},
  };
  EXPECT_EQ(spent, expected_spent);
}

// ---------------------------------------------------------------------------
// Relay: reports of the peer protocol, by method

TEST_F(pool_test, relay_reports_raise_methods_only_and_stem_reports_draw_embargoes)
{
  const std::int64_t T = 1800000000;
  // Reports of the peer protocol: methods are only raised.
  const struct
  {
    const char* name;
    relay_method stored_method;
    relay_method reported;
    relay_method after;
    bool just_broadcast;
  } reports[] = {
      {"local reported for a fluff", relay_method::broadcast, relay_method::local, relay_method::broadcast, false},
      {"stem reported for a fluff: no embargo", relay_method::broadcast, relay_method::private_hop,
       relay_method::broadcast, false},
      {"fluff reported for a local", relay_method::local, relay_method::broadcast, relay_method::broadcast, true},
      {"fluff reported for a forward", relay_method::delayed, relay_method::broadcast, relay_method::broadcast, true},
      {"fluff reported for a block's", relay_method::block, relay_method::broadcast, relay_method::block, false},
      {"local reported for a forward", relay_method::delayed, relay_method::local, relay_method::delayed, false},
  };
  for (const auto& c : reports)
  {
    SCOPED_TRACE(c.name);
    clock = T;
    txpool_tx_meta_t meta = record(1000, 1000, T - 1000, c.stored_method);
    meta.last_relay_time = std::numeric_limits<std::uint64_t>::max();
    plant(chain, w.t[0], meta);
    tx_memory_pool fresh(chain, [this] { return clock; }, [this] { return rng(); });
    ASSERT_TRUE(fresh.init(0, false));
    const bool listed_before = pool_access::added(fresh).count(id_of(w.t[0])) != 0;
    clock = T + 77;
    const crypto::hash ids[] = {numbered(8), id_of(w.t[0])};
    std::vector<bool> just{true, true, true};
    fresh.set_relayed(ids, c.reported, just);
    EXPECT_EQ(just, (std::vector<bool>{false, c.just_broadcast}));
    const txpool_tx_meta_t after = stored(id_of(w.t[0]));
    EXPECT_EQ(after.get_relay_method(), c.after);
    EXPECT_TRUE(after.was_relayed);
    EXPECT_EQ(after.last_relay_time, std::uint64_t(T + 77)) << "relayed now, no embargo";
    EXPECT_EQ(pool_access::next_check(fresh), T) << "no embargo lowers the next scan";
    if (c.just_broadcast)
      EXPECT_EQ(pool_access::added(fresh).at(id_of(w.t[0])), T + 77) << "listed when it became public";
    else if (listed_before)
      EXPECT_EQ(pool_access::added(fresh).at(id_of(w.t[0])), T) << "listed as before";
    TearDown();
  }

  // Only unknown hashes: nothing stored, no change seen.
  {
    clock = T;
    plant(chain, w.t[0], record(1000, 1000, T, relay_method::broadcast));
    tx_memory_pool fresh(chain, [this] { return clock; }, [this] { return rng(); });
    ASSERT_TRUE(fresh.init(0, false));
    const txpool_tx_meta_t before = stored(id_of(w.t[0]));
    const std::uint64_t cookie = fresh.cookie();
    clock = T + 5;
    const crypto::hash unknown[] = {numbered(8), numbered(9)};
    std::vector<bool> just;
    fresh.set_relayed(unknown, relay_method::broadcast, just);
    EXPECT_EQ(just, (std::vector<bool>{false, false}));
    fresh.set_relayed({}, relay_method::broadcast, just);
    EXPECT_TRUE(just.empty());
    const txpool_tx_meta_t after = stored(id_of(w.t[0]));
    EXPECT_EQ(std::memcmp(&after, &before, sizeof(after)), 0);
    EXPECT_EQ(fresh.cookie(), cookie);
    EXPECT_EQ(pool_access::next_check(fresh), T);
    TearDown();
  }

  // Stem reports through the stored records: 2,000 embargoes of whole
  // seconds with a mean of 39 +- 1, the next scan at the earliest.
  {
    clock = T;
    std::vector<crypto::hash> ids;
    {
      pool_batch batch = chain.get_pool_table().open_batch();
      for (std::uint32_t i = 0; i < 2000; ++i)
      {
        ids.push_back(numbered(i, 9));
        txpool_tx_meta_t meta = record(1000, 1000, T, relay_method::delayed);
        meta.last_relay_time = std::uint64_t(T + 1000);  // forwarding not due yet
        chain.get_pool_table().add(ids.back(), garbage_blob, meta);
      }
      ASSERT_TRUE(batch.commit());
    }
    tx_memory_pool fresh(chain, [this] { return clock; }, [this] { return rng(); });
    std::vector<tx_memory_pool::relayable_tx> due;
    ASSERT_TRUE(fresh.get_relayable_transactions(due));
    EXPECT_TRUE(due.empty());
    ASSERT_EQ(pool_access::next_check(fresh), T + 120);
    std::vector<bool> just;
    fresh.set_relayed({ids.data(), ids.size()}, relay_method::private_hop, just);
    EXPECT_EQ(just, std::vector<bool>(2000, false));
    double sum = 0;
    std::uint64_t earliest = std::numeric_limits<std::uint64_t>::max();
    for (const auto& id : ids)
    {
      const txpool_tx_meta_t meta = stored(id);
      ASSERT_EQ(meta.get_relay_method(), relay_method::private_hop);
      ASSERT_GE(meta.last_relay_time, std::uint64_t(T));
      sum += double(meta.last_relay_time - std::uint64_t(T));
      earliest = std::min(earliest, meta.last_relay_time);
    }
    EXPECT_NEAR(sum / 2000, 39.0, 1.0);
    EXPECT_LT(earliest, std::uint64_t(T + 120));
    EXPECT_EQ(pool_access::next_check(fresh), std::int64_t(earliest)) << "lowered to the earliest embargo";
  }
}

// ---------------------------------------------------------------------------
// Fifty transfers through a node's pool: admission, a restart, a fork, a
// block, and what clients see

namespace
{
  // A chain of its own at fork version 15, built once per program run,
  // with 50 transfers over the large coinbase outputs of its first blocks: every
  // fifth one (index 4, 9, ...) proves its range with a Bulletproof, which
  // version 16 refuses; the rest with a Bulletproof+. Fees rise with the
  // index, so the fee order is known.
  struct fifty_world
  {
    static constexpr std::size_t count = 50;
    static bool refused_from_16(std::size_t i) { return i % 5 == 4; }
    static bool local(std::size_t i) { return i % 7 == 3; }

    static std::vector<transaction> build(kavrel_test::node_fixture& node, std::uint64_t& build_us)
    {
      node.add_blocks(80);
      // Each coinbase pays in several outputs; three of each are large.
      std::vector<kavrel_test::chain_output> outs;
      for (const auto& o : node.coinbase_outputs())
        if (o.height >= 1 && o.height <= 18 && o.amount >= 80000000000ull)
          outs.push_back(o);
      const auto pay = node.miner().destination(1000000000);
      std::vector<transaction> made;
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < count; ++i)
      {
        const rct::RCTConfig config = refused_from_16(i) ? rct::RCTConfig{3, 3} : rct::RCTConfig{3, 4};
        made.push_back(node.transfer({outs.at(i)}, {pay}, 2000000000 + 10000000 * i, 16, config));
      }
      build_us = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
      return made;
    }

    const std::filesystem::path folder = cached_world("fifty-transfers", build, {{1, 0}, {15, 1}});
    kavrel_test::node_fixture node{kavrel_test::saved_node{folder}};
    std::vector<transaction> txs;
    std::unordered_map<crypto::hash, std::size_t> index_of;
    double build_ms_each = 0;  // when the cache was filled

    fifty_world()
    {
      std::uint64_t build_us = 0;
      txs = cached_transactions(folder, &build_us);
      if (txs.size() != count)
        throw std::runtime_error("the cached transfers are not fifty");
      for (std::size_t i = 0; i < count; ++i)
        index_of[get_transaction_hash(txs[i])] = i;
      build_ms_each = build_us / 1000.0 / count;
    }
  };

  fifty_world& fifty()
  {
    static fifty_world w;
    return w;
  }

  std::vector<crypto::hash> table_ids(const Blockchain& chain, relay_category category)
  {
    std::vector<crypto::hash> ids;
    chain.get_pool_table().walk(
        [&](const crypto::hash& id, const txpool_tx_meta_t&, const blobdata_ref*) {
          ids.push_back(id);
          return true;
        },
        false, category);
    return ids;
  }
}

TEST(tx_pool_end_to_end, fifty_transfers_through_restart_fork_block_and_client_views)
{
  fifty_world& w = fifty();
  std::cout << "[ info ] " << fifty_world::count << " transfers built, " << w.build_ms_each << " ms each"
            << std::endl;
  Blockchain& chain = w.node.chain();
  std::int64_t clock = 1800000000;
  std::mt19937_64 rng{73};
  const auto pool_clock = [&clock] { return clock; };
  const auto pool_random = [&rng] { return rng(); };

  // Admission.
  auto pool = std::make_unique<tx_memory_pool>(chain, pool_clock, pool_random);
  ASSERT_TRUE(pool->init(0, false));
  const auto admit_start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < fifty_world::count; ++i)
  {
    clock += 3;
    transaction copy = w.txs[i];
    tx_verification_context tvc{};
    ASSERT_TRUE(pool->add_tx(copy, tvc, fifty_world::local(i) ? relay_method::local : relay_method::broadcast,
                             false, 15, 0))
        << i << " fee " << tvc.m_fee_too_low << " inputs " << tvc.m_invalid_input << " ds " << tvc.m_double_spend;
    ASSERT_TRUE(tvc.m_added_to_pool);
  }
  std::cout << "[ info ] admitted in "
            << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - admit_start).count() /
                   fifty_world::count
            << " ms each" << std::endl;
  EXPECT_EQ(pool->get_transactions_count(true), fifty_world::count);
  expect_pool_agrees(*pool, chain);

  // The node restarts with one record corrupted on disk.
  const crypto::hash corrupt = id_of(w.txs[0]);
  {
    txpool_tx_meta_t meta;
    ASSERT_TRUE(chain.get_pool_table().get_meta(corrupt, meta));
    plant(chain, corrupt, garbage_blob, meta);
  }
  const auto images_before = pool_access::key_images(*pool);
  std::vector<sorted_tx_container::value_type> list_before(pool_access::list(*pool).begin(),
                                                           pool_access::list(*pool).end());
  const std::size_t weight_before = pool->get_txpool_weight();
  clock += 600;
  pool = std::make_unique<tx_memory_pool>(chain, pool_clock, pool_random);
  {
    kavrel_test::log_capture quiet("txpool:FATAL");
    ASSERT_TRUE(pool->init(0, false));
  }
  EXPECT_FALSE(pool->have_tx(corrupt, relay_category::all));
  EXPECT_EQ(pool->get_transactions_count(true), fifty_world::count - 1);
  EXPECT_EQ(pool->get_txpool_weight(), weight_before - get_transaction_weight(w.txs[0]));
  auto images_expected = images_before;
  for (const auto& k : key_images_of(w.txs[0]))
    images_expected.erase(k);
  EXPECT_EQ(pool_access::key_images(*pool), images_expected);
  list_before.erase(std::remove_if(list_before.begin(), list_before.end(),
                                   [&](const auto& e) { return e.second == corrupt; }),
                    list_before.end());
  EXPECT_TRUE(std::equal(list_before.begin(), list_before.end(), pool_access::list(*pool).begin(),
                         pool_access::list(*pool).end()))
      << "same order, same fees per weight and receive times";
  expect_pool_agrees(*pool, chain);

  // Fork version 16: the Bulletproof transfers go, the rest stay as stored.
  clock += 600;
  std::size_t refused = 0;
  for (std::size_t i = 1; i < fifty_world::count; ++i)
    refused += fifty_world::refused_from_16(i);
  EXPECT_EQ(pool->validate(16), refused);
  for (std::size_t i = 1; i < fifty_world::count; ++i)
    EXPECT_EQ(pool->have_tx(id_of(w.txs[i]), relay_category::all), !fifty_world::refused_from_16(i)) << i;
  expect_pool_agrees(*pool, chain);

  // A client copies the public pool.
  clock += 10;
  const std::int64_t client_time = clock;
  std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>> added;
  std::vector<crypto::hash> remaining, removed;
  bool incremental = true;
  std::int64_t pool_time = 0;
  ASSERT_TRUE(pool->get_pool_info(0, false, 1000, added, remaining, removed, incremental, pool_time));
  EXPECT_FALSE(incremental);
  EXPECT_EQ(pool_time, client_time);
  EXPECT_TRUE(remaining.empty());
  std::set<std::vector<std::uint8_t>> client;
  const auto key = [](const crypto::hash& h) { return std::vector<std::uint8_t>(h.data, h.data + 32); };
  for (const auto& a : added)
    client.insert(key(a.first));
  EXPECT_EQ(client.size(), table_ids(chain, relay_category::broadcasted).size());
  const std::uint64_t cookie = pool->cookie();

  // A block: its template's transactions are taken, the rest stay.
  clock += 10;
  const std::size_t median = 8 * get_transaction_weight(w.txs[1]);
  const std::uint64_t coins = w.node.block(w.node.height() - 1).coins;
  const template_result t = fill(*pool, median, coins, 16);
  ASSERT_FALSE(t.chosen.empty());
  ASSERT_LT(t.chosen.size(), client.size()) << "some stay";
  EXPECT_LE(t.weight, 2 * median - 600);
  for (const auto& id : t.chosen)
  {
    EXPECT_TRUE(client.count(key(id))) << "only public transactions are mined";
    taken_tx taken;
    ASSERT_TRUE(take(*pool, id, taken));
    EXPECT_EQ(taken.tx_blob, tx_to_blob(w.txs.at(w.index_of.at(id))));
  }
  for (const auto& id : t.chosen)
    EXPECT_FALSE(pool->have_tx(id, relay_category::all));
  EXPECT_EQ(pool->get_transactions_count(true), fifty_world::count - 1 - refused - t.chosen.size());
  expect_pool_agrees(*pool, chain);
  // A local one is broadcast now.
  std::size_t local_index = 0;
  for (std::size_t i = 1; i < fifty_world::count; ++i)
    if (fifty_world::local(i) && !fifty_world::refused_from_16(i))
      local_index = i;
  const crypto::hash fluffed[] = {id_of(w.txs[local_index])};
  std::vector<bool> just;
  pool->set_relayed(fluffed, relay_method::broadcast, just);
  ASSERT_EQ(just, std::vector<bool>{true});
  EXPECT_NE(pool->cookie(), cookie) << "the client can tell the pool changed";

  // The client catches up: exactly the block's transactions removed and
  // the newly public one added.
  clock += 10;
  ASSERT_TRUE(pool->get_pool_info(client_time, false, 1000, added, remaining, removed, incremental, pool_time));
  EXPECT_TRUE(incremental);
  EXPECT_EQ(first_of(added), std::vector<crypto::hash>{fluffed[0]});
  EXPECT_TRUE(remaining.empty());
  EXPECT_EQ(removed, t.chosen);
  for (const auto& id : removed)
    client.erase(key(id));
  for (const auto& a : added)
    client.insert(key(a.first));
  std::set<std::vector<std::uint8_t>> now_public;
  for (const auto& id : table_ids(chain, relay_category::broadcasted))
    now_public.insert(key(id));
  EXPECT_EQ(client, now_public);

  // The RPC views: exactly the pool's transactions and their key images.
  for (const bool sensitive : {false, true})
  {
    SCOPED_TRACE(sensitive);
    const std::vector<crypto::hash> ids = table_ids(chain, sensitive ? relay_category::all : relay_category::broadcasted);
    std::vector<std::string> expected_ids;
    std::map<std::string, std::vector<std::string>> expected_images;
    for (const auto& id : ids)
    {
      expected_ids.push_back(quex::hex_of(id));
      for (const auto& k : key_images_of(w.txs.at(w.index_of.at(id))))
        expected_images[quex::hex_of(k)].push_back(quex::hex_of(id));
    }
    std::sort(expected_ids.begin(), expected_ids.end());
    std::vector<tx_info> infos;
    std::vector<spent_key_image_info> images;
    ASSERT_TRUE(pool->get_transactions_and_spent_keys_info(infos, images, sensitive));
    std::vector<std::string> listed;
    for (const auto& info : infos)
      listed.push_back(info.id_hex);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected_ids);
    std::map<std::string, std::vector<std::string>> listed_images;
    for (const auto& info : images)
      listed_images[info.key_image_hex] = info.tx_hashes_hex;
    EXPECT_EQ(listed_images.size(), images.size());
    EXPECT_EQ(listed_images, expected_images);
    if (sensitive)
      continue;
    std::vector<rpc::tx_in_pool> txs;
    rpc::key_images_with_tx_hashes spent;
    ASSERT_TRUE(pool->get_pool_for_rpc(txs, spent));
    listed.clear();
    for (const auto& tx : txs)
      listed.push_back(quex::hex_of(tx.tx_hash));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected_ids);
    listed_images.clear();
    for (const auto& s : spent)
      for (const auto& id : s.second)
        listed_images[quex::hex_of(s.first)].push_back(quex::hex_of(id));
    EXPECT_EQ(listed_images, expected_images);
  }

  // The pool table is left empty for any later test on this chain.
  pool_batch batch = chain.get_pool_table().open_batch();
  for (const auto& id : table_ids(chain, relay_category::all))
    chain.get_pool_table().remove(id);
  ASSERT_TRUE(batch.commit());
}

// ---------------------------------------------------------------------------
// After the chain aborts a batch in which a block took a transaction, the
// table has it again while the pool's memory does not: the chain's rebuild
// brings memory back in step with the table.
TEST_F(pool_test, the_chain_s_rebuild_brings_back_what_an_aborted_batch_took)
{
  for (const auto& tx : {w.t[0], w.t[1]})
    ASSERT_TRUE(enter(tx, relay_method::broadcast));
  const std::size_t weight = pool.get_txpool_weight();
  const std::uint64_t cookie = pool.cookie();
  {
    // As the chain does: the pool lock, the chain lock, then the batch.
    std::lock_guard<tx_memory_pool> pool_lock(pool);
    std::lock_guard<Blockchain> chain_lock(chain);
    LockedTXN batch(chain.get_db());  // never committed: rolled back here
    pool_tx_details taken;
    ASSERT_TRUE(pool.chain_link().take_tx(id_of(w.t[0]), taken));
  }
  // Memory followed the batch, the table did not.
  EXPECT_LT(pool.get_txpool_weight(), weight);
  EXPECT_EQ(pool_access::key_images(pool).count(key_images_of(w.t[0]).at(0)), 0u);
  EXPECT_EQ(pool_access::list(pool).size(), 1u);
  EXPECT_EQ(stored_count(), 2u);
  ASSERT_TRUE(pool.chain_link().rebuild_from_table());
  EXPECT_TRUE(pool.have_tx(id_of(w.t[0]), relay_category::all));
  EXPECT_EQ(pool.get_txpool_weight(), weight);
  EXPECT_GT(pool.cookie(), cookie);
  expect_pool_agrees(pool, chain);
  // Its key image guards it again: a second spender is refused.
  tx_verification_context tvc{};
  EXPECT_FALSE(admit(w.conflict, tvc, relay_method::broadcast));
  EXPECT_TRUE(tvc.m_double_spend);
}

// ---------------------------------------------------------------------------
// Across the fork from version 14 to 15

namespace
{
  // A chain of version 14 from height 1 and 15 from height 80, 84 blocks
  // high, and transfers made at height 81 over the coinbase outputs of its
  // first blocks: `new_format` in rings of 11 with a Bulletproof+ and view
  // tags, which version 15 allows and 14 refuses; `mined`, which block 81
  // holds; `spends_mined`, another transfer of mined's output; `plain`,
  // of a third output. Built once and kept in the fixture cache; each case
  // works on its own copy of the chain.
  struct fork_14_15_world
  {
    static std::vector<transaction> build(kavrel_test::node_fixture& node, std::uint64_t&)
    {
      node.add_blocks(80);
      const std::vector<kavrel_test::chain_output> outs = first_outputs_largest_first(node);
      const auto pay = node.miner().destination(1000000000);
      std::vector<transaction> made = {node.transfer({outs.at(0)}, {pay}, 3000000000, 11),
                                       node.transfer({outs.at(1)}, {pay}, 3000000000),
                                       node.transfer({outs.at(1)}, {pay}, 4000000000),
                                       node.transfer({outs.at(2)}, {pay}, 3000000000)};
      node.add_block(node.next_block(0, {made.at(1)}));
      node.add_blocks(2);
      return made;
    }

    const std::filesystem::path folder = cached_world("fork-14-15", build, {{1, 0}, {14, 1}, {15, 80}});
    transaction new_format, mined, spends_mined, plain;

    fork_14_15_world()
    {
      const std::vector<transaction> made = cached_transactions(folder);
      new_format = made.at(0);
      mined = made.at(1);
      spends_mined = made.at(2);
      plain = made.at(3);
    }
  };

  const fork_14_15_world& fork_14_15()
  {
    static const fork_14_15_world w;
    return w;
  }

  // A copy of the world's chain with a pool of its own over it, at the
  // test's clock.
  struct fork_14_15_node
  {
    const fork_14_15_world& w = fork_14_15();
    kavrel_test::node_fixture node{kavrel_test::saved_node{w.folder}};
    std::int64_t clock = 1800000000;
    tx_memory_pool pool{node.chain(), [this] { return clock; }};

    std::uint64_t top_coins() { return node.block(node.height() - 1).coins; }
  };
}

// A template on a named parent below the fork is of version 14, while the
// main chain is at 15: it takes what version 14's rules allow, as the
// block it becomes is judged, not what the main chain's allow.
TEST(tx_pool_template, a_template_judges_pool_transfers_at_its_own_fork_version)
{
  fork_14_15_node n;
  ASSERT_TRUE(n.pool.init(0, false));
  ASSERT_EQ(n.node.chain().get_current_hard_fork_version(), 15);
  const crypto::hash id = id_of(n.w.new_format);
  {
    tx_verification_context refused{}, allowed{};
    ASSERT_FALSE(ver_non_input_consensus(n.w.new_format, refused, 14)) << "the world's premise";
    ASSERT_TRUE(ver_non_input_consensus(n.w.new_format, allowed, 15));
  }
  transaction tx = n.w.new_format;
  tx_verification_context tvc{};
  ASSERT_TRUE(n.pool.add_tx(tx, tvc, relay_method::broadcast, true, 15, 0));

  template_bounds below_the_fork;  // nothing spent below the parent, every input settled
  const struct
  {
    std::uint8_t version;
    const template_bounds* bounds;
    std::vector<crypto::hash> chosen;
  } cases[] = {
      {14, &below_the_fork, {}},
      {15, &below_the_fork, {id}},
      {15, nullptr, {id}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.version) + (c.bounds ? " on a named parent" : " on the top"));
    block bl;
    std::size_t weight = 0;
    std::uint64_t fee = 0, reward = 0;
    ASSERT_TRUE(n.pool.fill_block_template(bl, 300000, n.top_coins(), weight, fee, reward, c.version, c.bounds));
    EXPECT_EQ(bl.tx_hashes, c.chosen);
  }
}

// What the pool hands to a peer or a caller (the relay scan, a peer's
// request for what it lacks, the presence asked before an offer is taken)
// stands on the main chain: a block's record goes out only when its inputs
// check out there, as a template takes it, and a pruned one, which cannot
// be judged whole, never. Each record comes back from a block and is
// reported relayed once, so that the relay's gap has passed after 301 s.
TEST(tx_pool_hand_on, a_block_s_record_goes_out_only_when_it_stands_on_the_main_chain)
{
  fork_14_15_node n;
  ASSERT_TRUE(n.pool.init(0, false));
  transaction pruned_plain;
  ASSERT_TRUE(parse_and_validate_tx_base_from_blob(tx_to_blob(n.w.plain), pruned_plain));
  const struct
  {
    const char* name;
    const transaction& whole;
    const transaction& form;  // as the block gives it back
    bool goes_out;
  } cases[] = {
      {"its inputs check out", n.w.plain, n.w.plain, true},
      {"it spends an output the main chain spent", n.w.spends_mined, n.w.spends_mined, false},
      {"pruned", n.w.plain, pruned_plain, false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const crypto::hash id = id_of(c.whole);
    const blobdata blob = tx_to_blob(c.form);
    pool_tx_details back;
    back.tx = c.form;
    back.tx_blob = blob;
    back.weight = get_transaction_weight(c.whole);
    back.relayed = true;
    tx_verification_context tvc{};
    ASSERT_TRUE(n.pool.chain_link().add_tx(id, back, tvc, relay_method::block, 15, 15));
    const crypto::hash ids[] = {id};
    std::vector<bool> broadcast_now;
    n.pool.set_relayed(ids, relay_method::block, broadcast_now);
    n.clock += 301;

    std::vector<tx_memory_pool::relayable_tx> due;
    ASSERT_TRUE(n.pool.get_relayable_transactions(due));
    EXPECT_EQ(relayed_ids(due) == std::vector<crypto::hash>{id}, c.goes_out) << "the relay scan";
    std::vector<blobdata> lacking;
    ASSERT_TRUE(n.pool.get_complement({}, lacking));
    EXPECT_EQ(lacking == std::vector<blobdata>{blob}, c.goes_out) << "a peer's request";
    EXPECT_EQ(n.pool.have_tx(id, relay_category::broadcasted_or_none), c.goes_out) << "the answer to an offer";
    EXPECT_TRUE(n.pool.have_tx(id, relay_category::all)) << "still the block's, in the pool";

    pool_tx_details taken;
    ASSERT_TRUE(n.pool.take_tx(id, taken));
  }
}
