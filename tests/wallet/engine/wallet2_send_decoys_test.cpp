// Rings chosen by the engine against the loopback daemon: what they hold and
// that a transfer built from them is accepted; the ring database in use
// (rings stored and reused, a stale ring replaced, blackballed outputs
// avoided); a chain too short for full rings; a daemon whose distribution
// makes every selection fail the sanity check; the segregation fork.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "byte_slice.h"
#include "crypto/crypto.h"
#include "hex.h"
#include "log_capture.h"
#include "net/http.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_core/key_conversions.h"
#include "quillstone_core/tx_construction.h"
#include "quillstone_core/tx_sanity_check.h"
#include "rct_sigs/rct_verify.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "storages/portable_storage_template_helper.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_send_test_support.h"
#include "wallet2_test_access.h"

namespace nu = quex::net_utils;
using peek = tools::wallet2_test_access;
using kavrel_test::log_capture;
using kavrel_test::scoped_handler;
using kavrel_test::send_chain;
using kavrel_test::shared_chain;
using ring = std::vector<tools::wallet2::get_outs_entry>;

namespace
{
  constexpr std::size_t decoys = 15;

  std::unique_ptr<nu::http::abstract_http_client> client_of(const kavrel_test::loopback_daemon& d)
  {
    auto client = net::http::client_factory().create();
    EXPECT_TRUE(client->set_server(d.url(), boost::none, nu::ssl_options_t{nu::ssl_support_t::disabled}));
    return client;
  }

  // The daemon's own record of outputs of amount 0, asked without the wallet.
  std::vector<quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::outs_entry> daemon_outputs(
    const kavrel_test::loopback_daemon& d, const std::vector<std::uint64_t>& indices)
  {
    quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::request req{};
    quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::response res{};
    for (const std::uint64_t i : indices)
      req.outputs.push_back({0, i});
    auto client = client_of(d);
    EXPECT_TRUE(nu::invoke_http_bin("/get_outs.bin", req, res, *client, std::chrono::seconds(30)));
    EXPECT_EQ(res.outs.size(), indices.size());
    return res.outs;
  }

  std::vector<std::uint64_t> indices_of(const ring& r)
  {
    std::vector<std::uint64_t> indices;
    for (const auto& member : r)
      indices.push_back(std::get<0>(member));
    return indices;
  }

  bool holds(const std::vector<std::uint64_t>& v, std::uint64_t x) { return std::count(v.begin(), v.end(), x) == 1; }

  // Every ring is full, strictly ascending, holds its real output and
  // carries the keys and commitments the daemon serves.
  void expect_sound_rings(tools::wallet2& w, const std::vector<ring>& outs, const std::vector<std::size_t>& selected)
  {
    ASSERT_EQ(outs.size(), selected.size());
    for (std::size_t k = 0; k < outs.size(); ++k)
    {
      const auto& td = peek::cache(w).m_transfers[selected[k]];
      const std::vector<std::uint64_t> indices = indices_of(outs[k]);
      ASSERT_EQ(indices.size(), decoys + 1);
      EXPECT_TRUE(std::adjacent_find(indices.begin(), indices.end(), std::greater_equal<std::uint64_t>()) ==
                  indices.end());
      EXPECT_TRUE(holds(indices, td.m_global_output_index));
      const auto served = daemon_outputs(*shared_chain().daemon, indices);
      for (std::size_t m = 0; m < indices.size(); ++m)
      {
        EXPECT_EQ(std::get<1>(outs[k][m]), served[m].key);
        EXPECT_EQ(std::get<2>(outs[k][m]), served[m].mask);
        EXPECT_TRUE(served[m].unlocked);
      }
    }
  }

  // A signed transfer spending the selected outputs in these rings, paying
  // the miner and the change back.
  quillstone::transaction spend(tools::wallet2& w, const std::vector<ring>& outs,
                                const std::vector<std::size_t>& selected)
  {
    send_chain& chain = shared_chain();
    std::vector<quillstone::tx_source_entry> sources;
    std::uint64_t in_sum = 0;
    for (std::size_t k = 0; k < selected.size(); ++k)
    {
      const auto& td = peek::cache(w).m_transfers[selected[k]];
      const auto owned = std::find_if(chain.owned_outputs.begin(), chain.owned_outputs.end(),
                                      [&](const auto& o) { return o.global_index == td.m_global_output_index; });
      quillstone::tx_source_entry src;
      for (const auto& member : outs[k])
      {
        if (std::get<0>(member) == td.m_global_output_index)
          src.real_output = src.outputs.size();
        src.outputs.emplace_back(std::get<0>(member),
                                 rct::ctkey{quillstone::to_rct(std::get<1>(member)), std::get<2>(member)});
      }
      src.real_out_tx_key = owned->tx_pub_key;
      src.real_out_additional_tx_keys = owned->additional_tx_keys;
      src.real_output_in_tx_index = td.m_internal_output_index;
      src.amount = td.m_amount;
      src.rct = true;
      src.mask = td.m_mask;
      sources.push_back(src);
      in_sum += td.m_amount;
    }
    const std::uint64_t fee = 100000000, paid = 300000000000;
    std::vector<quillstone::tx_destination_entry> destinations{
      quillstone::tx_destination_entry(paid, chain.miner.address(), false),
      quillstone::tx_destination_entry(in_sum - paid - fee, chain.owner.address(), false)};
    quillstone::transaction tx;
    crypto::secret_key tx_key;
    std::vector<crypto::secret_key> additional_keys;
    EXPECT_TRUE(quillstone::construct_tx_and_get_tx_key(chain.owner.keys.get_keys(), chain.owner.subaddresses,
                                                        sources, destinations, chain.owner.address(), {}, tx, tx_key,
                                                        additional_keys, true, rct::RCTConfig{3, 4}, true));
    return tx;
  }

  // What the wallet stored for the output's key image.
  std::vector<std::uint64_t> stored_ring(tools::wallet2& w, std::size_t transfer)
  {
    std::vector<std::uint64_t> r;
    EXPECT_TRUE(peek::get_ring(w, peek::cache(w).m_transfers[transfer].m_key_image, r));
    return r;
  }
}

TEST(wallet2_decoys, rings_hold_the_real_outputs_as_served_are_stored_reused_and_build_an_accepted_transfer)
{
  kavrel_test::temp_dir dir;
  auto w = kavrel_test::owner_wallet();
  ASSERT_TRUE(peek::set_ring_database(*w, dir.path()));
  const std::vector<std::size_t> selected{0, 2};
  std::unordered_set<crypto::public_key> valid_keys;
  std::vector<ring> outs;
  peek::get_outs(*w, outs, selected, decoys, true, valid_keys);
  expect_sound_rings(*w, outs, selected);

  std::set<std::uint64_t> distinct;
  std::size_t total = 0;
  for (const ring& r : outs)
    for (const auto& member : r)
      distinct.insert(std::get<0>(member)), ++total;
  EXPECT_TRUE(quillstone::tx_sanity_check(distinct, total, peek::get_num_rct_outputs(*w)));
  // The cache holds what was checked: every member's key and commitment
  // but the real outputs'.
  EXPECT_GE(valid_keys.size(), 2 * decoys);

  for (std::size_t k = 0; k < selected.size(); ++k)
    EXPECT_EQ(stored_ring(*w, selected[k]), indices_of(outs[k]));

  const quillstone::transaction tx = spend(*w, outs, selected);
  EXPECT_TRUE(rct::verRctSemanticsSimple(tx.rct_signatures));
  EXPECT_TRUE(rct::verRctNonSemanticsSimple(tx.rct_signatures));
  quillstone::blobdata blob;
  ASSERT_TRUE(quillstone::tx_to_blob(tx, blob));
  quillstone::COMMAND_RPC_SEND_RAW_TX::request send_req{};
  quillstone::COMMAND_RPC_SEND_RAW_TX::response send_res{};
  send_req.tx_as_hex = quex::to_hex::string(quex::strspan(blob));
  auto client = client_of(*shared_chain().daemon);
  ASSERT_TRUE(nu::invoke_http_json("/sendrawtransaction", send_req, send_res, *client, std::chrono::seconds(60)));
  EXPECT_EQ(send_res.status, "OK") << send_res.reason;
  const crypto::hash txid = quillstone::get_transaction_hash(tx);
  const auto pool = shared_chain().daemon->pool_ids();
  EXPECT_NE(std::find(pool.begin(), pool.end(), txid), pool.end());
  struct leave_pool
  {
    const crypto::hash& id;
    ~leave_pool() { shared_chain().daemon->remove_from_pool(id); }
  } leave{txid};

  // The next spend of the same outputs shows the same rings.
  std::vector<ring> again;
  peek::get_outs(*w, again, selected, decoys, true, valid_keys);
  ASSERT_EQ(again.size(), outs.size());
  for (std::size_t k = 0; k < outs.size(); ++k)
    EXPECT_EQ(indices_of(again[k]), indices_of(outs[k]));

  // With a third output that has no stored ring, none is reused.
  std::vector<ring> three;
  peek::get_outs(*w, three, {0, 1, 2}, decoys, true, valid_keys);
  EXPECT_NE(indices_of(three[0]), indices_of(outs[0]));
  EXPECT_NE(indices_of(three[2]), indices_of(outs[1]));

  // The rings of a transaction the daemon knows are dropped by its id.
  EXPECT_TRUE(peek::unset_ring(*w, txid));
  std::vector<std::uint64_t> r;
  EXPECT_FALSE(peek::get_ring(*w, peek::cache(*w).m_transfers[0].m_key_image, r));
  EXPECT_FALSE(peek::get_ring(*w, peek::cache(*w).m_transfers[2].m_key_image, r));
  // And stored again from the transaction itself, offsets as it has them.
  EXPECT_TRUE(peek::add_rings(*w, peek::get_ringdb_key(*w), tx));
  EXPECT_EQ(stored_ring(*w, 0), indices_of(outs[0]));
}

TEST(wallet2_decoys, blackballed_outputs_are_avoided_and_a_stale_known_ring_is_replaced)
{
  kavrel_test::temp_dir dir;
  auto w = kavrel_test::owner_wallet();
  ASSERT_TRUE(peek::set_ring_database(*w, dir.path()));
  const auto& td = peek::cache(*w).m_transfers[1];
  const std::uint64_t real = td.m_global_output_index;

  // Every seventh output is marked spent elsewhere.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> marked;
  for (std::uint64_t i = 3; i < real; i += 7)
    marked.emplace_back(0, i);
  ASSERT_TRUE(peek::set_blackballed_outputs(*w, marked));

  // A ring stored for the output that lacks it, as after a reorganisation
  // moved the output: reusing it would fail every attempt.
  std::vector<std::uint64_t> stale;
  for (std::uint64_t i = 1; stale.size() < decoys + 1; i += 2)
    if (i != real)
      stale.push_back(i);
  ASSERT_TRUE(peek::set_ring(*w, td.m_key_image, stale, false));

  std::unordered_set<crypto::public_key> valid_keys;
  std::vector<ring> outs;
  {
    log_capture logs("wallet.wallet2:DEBUG");
    peek::get_outs(*w, outs, {1}, decoys, true, valid_keys);
    EXPECT_EQ(logs.count("Known ring does not include the spent output: " + std::to_string(real)), 1u)
      << logs.all_text();
    // Warned about, without naming the spent output.
    EXPECT_EQ(logs.count("A known ring does not include the spent output;"), 1u) << logs.all_text();
  }
  expect_sound_rings(*w, outs, {1});
  const std::vector<std::uint64_t> chosen = indices_of(outs[0]);
  for (const auto& m : marked)
    EXPECT_FALSE(holds(chosen, m.second)) << m.second;
  // The new ring replaced the stale one.
  EXPECT_EQ(stored_ring(*w, 1), chosen);
  EXPECT_NE(chosen, stale);
}

TEST(wallet2_decoys, a_chain_with_too_few_unlocked_outputs_names_the_short_ring)
{
  // Seventeen blocks: no coinbase output is unlocked yet (that takes 60
  // blocks), only the outputs of a transfer at height 5, one of them the
  // wallet's. So few outputs are pickable that all of them are asked for.
  kavrel_test::loopback_daemon daemon;
  kavrel_test::test_account owner, miner;
  for (int i = 0; i < 4; ++i)
    daemon.add_block(miner.address());
  const quillstone::transaction tx = kavrel_test::pay(daemon, miner, owner, 1, send_chain::paid);
  daemon.add_block(miner.address(), {tx});
  while (daemon.height() < 17)
    daemon.add_block(miner.address());
  auto w = kavrel_test::wallet_for(daemon);
  kavrel_test::give_outputs(*w, daemon, owner, daemon.find_outputs(owner.keys.get_keys(), owner.subaddresses));
  ASSERT_EQ(peek::cache(*w).m_transfers.size(), 1u);

  std::unordered_set<crypto::public_key> valid_keys;
  std::vector<ring> outs;
  try
  {
    peek::get_outs(*w, outs, {0}, decoys, true, valid_keys);
    FAIL() << "rings from a short chain";
  }
  catch (const tools::error::not_enough_outs_to_mix& e)
  {
    EXPECT_EQ(e.mixin_count(), decoys);
    ASSERT_EQ(e.scanty_outs().size(), 1u);
    // The wallet's output and the change: every unlocked output there is.
    EXPECT_EQ(e.scanty_outs().at(0), tx.vout.size());
  }
}

TEST(wallet2_decoys, a_candidate_joins_a_ring_only_unlocked_new_and_in_the_main_subgroup)
{
  tools::wallet2 w;
  crypto::public_key key_a, key_b;
  crypto::secret_key ignored;
  crypto::generate_keys(key_a, ignored);
  crypto::generate_keys(key_b, ignored);
  const rct::key mask_a = rct::zeroCommit(1), mask_b = rct::zeroCommit(2);
  // A point of order 8: added to a key, it leaves the main subgroup.
  const std::string torsion_hex = "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a";
  rct::key torsion;
  ASSERT_TRUE(quex::from_hex::to_buffer({torsion.bytes, 32}, {torsion_hex.data(), torsion_hex.size()}));
  const rct::key off_key = rct::addKeys(quillstone::to_rct(key_b), torsion);
  const rct::key off_mask = rct::addKeys(mask_b, torsion);

  // The ring holds the real output (index 9) when decoys are added.
  crypto::public_key real_key;
  crypto::generate_keys(real_key, ignored);
  std::vector<ring> outs{ring{tools::wallet2::get_outs_entry(9, real_key, rct::zeroCommit(3))}};
  std::unordered_set<crypto::public_key> cache;
  struct case_t
  {
    const char* name;
    std::uint64_t index;
    crypto::public_key key;
    rct::key mask;
    bool unlocked;
    bool added;
    const char* record;
  };
  const case_t cases[] = {
    {"locked", 5, key_a, mask_a, false, false, nullptr},
    {"the real output", 9, key_a, mask_a, true, false, nullptr},
    {"a new member", 5, key_a, mask_a, true, true, nullptr},
    {"the same member", 5, key_a, mask_a, true, false, nullptr},
    // One member per index, whatever data a daemon gives it again.
    {"its index with other data", 5, key_b, mask_b, true, false, nullptr},
    {"a key outside the subgroup", 6, quillstone::to_public_key(off_key), mask_a, true, false, "is not in the main subgroup"},
    {"a commitment outside it", 7, key_b, off_mask, true, false, "is not in the main subgroup"},
    {"another member", 8, key_b, mask_b, true, true, nullptr},
    // One member per key: a daemon serving a key the ring holds at another
    // index, the real output's above all, would make a ring that names its
    // signer.
    {"the real output's key at another index", 10, real_key, mask_a, true, false, nullptr},
    {"a member's key at another index", 11, key_b, rct::zeroCommit(4), true, false, nullptr},
  };
  for (const case_t& c : cases)
  {
    SCOPED_TRACE(c.name);
    log_capture logs("wallet.wallet2:WARNING");
    EXPECT_EQ(peek::tx_add_fake_output(w, outs, c.index, c.key, c.mask, 9, c.unlocked, cache), c.added);
    if (c.record)
      EXPECT_EQ(logs.count(c.record), 1u) << logs.all_text();
  }
  EXPECT_EQ(indices_of(outs[0]), (std::vector<std::uint64_t>{9, 5, 8}));
  // What passed is cached, the key of a refused commitment included; what
  // failed is not.
  EXPECT_TRUE(cache.count(key_b));
  EXPECT_FALSE(cache.count(quillstone::to_public_key(off_key)));
  EXPECT_FALSE(cache.count(quillstone::to_public_key(off_mask)));

  std::vector<ring> none;
  log_capture logs("wallet.wallet2:ERROR");
  EXPECT_FALSE(peek::tx_add_fake_output(w, none, 1, key_a, mask_a, 9, true, cache));
  EXPECT_EQ(logs.count("internal error: outs is empty"), 1u);
}

TEST(wallet2_decoys, a_selection_naming_no_owned_output_is_refused_before_the_daemon_is_asked)
{
  kavrel_test::loopback_daemon daemon;
  auto w = kavrel_test::wallet_for(daemon);
  const std::size_t calls = daemon.calls("/json_rpc");
  std::unordered_set<crypto::public_key> valid_keys;
  std::vector<ring> outs;
  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>(
              [&] { peek::get_outs(*w, outs, {0}, decoys, true, valid_keys); }),
            "selected_transfers entry out of range");
  EXPECT_EQ(daemon.calls("/json_rpc"), calls);
}

TEST(wallet2_decoys, a_distribution_that_fails_every_sanity_check_is_fetched_once_and_tried_three_times)
{
  send_chain& chain = shared_chain();
  kavrel_test::temp_dir dir;
  auto w = kavrel_test::owner_wallet();
  ASSERT_TRUE(peek::set_ring_database(*w, dir.path()));
  // The daemon claims many outputs in its youngest blocks, which are never
  // picked: the rings then sit far below the median the check wants.
  scoped_handler inflate(*chain.daemon, "/get_output_distribution.bin",
                         [](const std::string&, const std::function<std::string()>& builtin) {
                           const std::string body = builtin();
                           quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response res{};
                           EXPECT_TRUE(quex::serialization::load_t_from_binary(res, quex::strspan(body)));
                           res.distributions.at(0).distribution.back() += 100000;
                           quex::byte_slice out;
                           EXPECT_TRUE(quex::serialization::store_t_to_binary(res, out));
                           return std::string(reinterpret_cast<const char*>(out.data()), out.size());
                         });
  const std::size_t distributions = chain.daemon->calls("/get_output_distribution.bin");
  const std::size_t fetches = chain.daemon->calls("/get_outs.bin");

  std::unordered_set<crypto::public_key> valid_keys;
  std::vector<ring> outs;
  const std::string what = kavrel_test::what_of<tools::error::wallet_internal_error>(
    [&] { peek::get_outs(*w, outs, {3}, decoys, true, valid_keys); });
  EXPECT_NE(what.find("Transaction sanity check failed"), std::string::npos) << what;
  EXPECT_EQ(chain.daemon->calls("/get_output_distribution.bin"), distributions + 1);
  EXPECT_EQ(chain.daemon->calls("/get_outs.bin"), fetches + 3);
  // The rings of the failed attempts are not kept for the next transfer.
  std::vector<std::uint64_t> r;
  EXPECT_FALSE(peek::get_ring(*w, peek::cache(*w).m_transfers[3].m_key_image, r));

  // Without the check one selection is returned as it is.
  peek::get_outs(*w, outs, {3}, decoys, false, valid_keys);
  EXPECT_EQ(outs.at(0).size(), decoys + 1);
}

TEST(wallet2_decoys, an_output_before_ringct_gets_a_ring_of_its_own_amount_sized_from_the_histogram)
{
  // A chain of the first fork: every coinbase output is numbered under its
  // amount, and each block pays the same few amounts. The wallet owns the
  // outputs of block 1; of 90 blocks, those of the first 30 are unlocked.
  kavrel_test::loopback_daemon daemon(quillstone::MAINNET, 1);
  kavrel_test::test_account owner, miner;
  daemon.add_block(owner.address());
  while (daemon.height() < 90)
    daemon.add_block(miner.address());
  tools::wallet2_services services;
  services.clock = [] { return std::time_t(1700000000); };
  auto w = kavrel_test::wallet_for(daemon, quillstone::MAINNET, services);
  const auto owned = daemon.find_outputs(owner.keys.get_keys(), owner.subaddresses);
  kavrel_test::give_outputs(*w, daemon, owner, owned);

  // The owned output whose amount the chain has most of.
  quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request hreq{};
  quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response hres{};
  hreq.unlocked = true;
  auto client = client_of(daemon);
  ASSERT_TRUE(nu::invoke_http_json_rpc("/json_rpc", "get_output_histogram", hreq, hres, *client));
  std::size_t best = 0;
  std::uint64_t best_count = 0;
  for (std::size_t i = 0; i < owned.size(); ++i)
    for (const auto& e : hres.histogram)
      if (e.amount == owned[i].amount && e.unlocked_instances > best_count)
        best = i, best_count = e.unlocked_instances;
  ASSERT_FALSE(peek::cache(*w).m_transfers[best].m_rct);
  ASSERT_GE(best_count, 26u);
  const std::uint64_t amount = owned[best].amount;

  struct case_t
  {
    std::size_t fake_outputs_count, requested;
  };
  for (const case_t c : {case_t{15, 25}, case_t{10, 17}, case_t{6, 11}})
  {
    SCOPED_TRACE(c.fake_outputs_count);
    std::unordered_set<crypto::public_key> valid_keys;
    std::vector<ring> outs;
    peek::get_outs(*w, outs, {best}, c.fake_outputs_count, false, valid_keys);
    ASSERT_EQ(outs.size(), 1u);
    const std::vector<std::uint64_t> indices = indices_of(outs[0]);
    ASSERT_EQ(indices.size(), c.fake_outputs_count + 1);
    EXPECT_TRUE(holds(indices, owned[best].global_index));

    quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::request asked{};
    ASSERT_TRUE(quex::serialization::load_t_from_binary(asked, quex::strspan(daemon.last_request("/get_outs.bin"))));
    EXPECT_EQ(asked.outputs.size(), c.requested);
    for (const auto& o : asked.outputs)
      EXPECT_EQ(o.amount, amount);
    // Members are the outputs of that amount, with commitments of a clear
    // amount.
    quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::request req{};
    quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::response res{};
    for (const std::uint64_t i : indices)
      req.outputs.push_back({amount, i});
    ASSERT_TRUE(nu::invoke_http_bin("/get_outs.bin", req, res, *client));
    ASSERT_EQ(res.outs.size(), indices.size());
    for (std::size_t m = 0; m < indices.size(); ++m)
    {
      EXPECT_EQ(std::get<1>(outs[0][m]), res.outs[m].key);
      EXPECT_EQ(std::get<2>(outs[0][m]), rct::zeroCommit(amount));
    }
  }

  // The histogram was asked for that amount alone, counting as recent the
  // outputs of the last 1.8 days.
  quex::json_rpc::request<quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request> asked;
  ASSERT_TRUE(quex::serialization::load_t_from_json(asked, daemon.last_request("json_rpc:get_output_histogram")));
  EXPECT_EQ(asked.params.amounts, std::vector<std::uint64_t>{amount});
  EXPECT_EQ(asked.params.recent_cutoff, 1700000000u - 155520u);
  EXPECT_TRUE(asked.params.unlocked);

  // Without decoys the ring is the output alone, made without the daemon,
  // and stored like any other.
  kavrel_test::temp_dir dir;
  ASSERT_TRUE(peek::set_ring_database(*w, dir.path()));
  const std::size_t calls = daemon.calls("/json_rpc") + daemon.calls("/get_outs.bin");
  std::unordered_set<crypto::public_key> valid_keys;
  std::vector<ring> outs;
  peek::get_outs(*w, outs, {best}, 0, false, valid_keys);
  EXPECT_EQ(daemon.calls("/json_rpc") + daemon.calls("/get_outs.bin"), calls);
  ASSERT_EQ(outs.size(), 1u);
  ASSERT_EQ(outs[0].size(), 1u);
  EXPECT_EQ(std::get<0>(outs[0][0]), owned[best].global_index);
  EXPECT_EQ(std::get<1>(outs[0][0]), owned[best].key);
  EXPECT_EQ(std::get<2>(outs[0][0]), rct::zeroCommit(amount));
  EXPECT_EQ(stored_ring(*w, best), std::vector<std::uint64_t>{owned[best].global_index});
}
