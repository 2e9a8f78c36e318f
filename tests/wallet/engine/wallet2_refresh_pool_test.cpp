// The wallet's unmined transfers against what the daemon holds, each case on
// a small chain of its own on the loopback daemon, the wallet's clock moved
// on past the 500 s a transfer out of the pool waits: whatever road made or
// reset a record, and whatever the daemon said of its inputs once, the
// balance and the outputs come back to what a fresh scan of the same keys
// finds, and no output stays locked once nothing spends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loopback_daemon.h"
#include "loopback_daemon_fixtures.h"
#include "net/net_ssl.h"
#include "quillstone_basic/tx_hashing.h"
#include "storages/portable_storage_template_helper.h"
#include "test_support.h"
#include "wallet2_scan_fixtures.h"

namespace
{
  using namespace scan_test;
  using state = tools::wallet2::unconfirmed_transfer_details;
  namespace nu = quex::net_utils;

  // Past the time a pending transfer out of the pool waits before the
  // daemon is asked about it.
  constexpr std::time_t overdue = 501;

  // A chain of its own: a coinbase of the wallet's at height 1, the
  // funder's blocks, a payment of 2 KVR to the wallet at height 6, two
  // blocks on top.
  struct own_chain
  {
    kavrel_test::loopback_daemon d;
    kavrel_test::daemon_account funder;
    quillstone::account_base account;

    own_chain()
    {
      account.generate(wallet_seed(), true);
      d.add_block(main());
      kavrel_test::mine(d, funder.address(), 4);
      const quillstone::account_keys& keys = funder.keys.get_keys();
      const quillstone::transaction payment =
        d.build_transfer(keys, funder.subaddresses, {largest(keys, funder.subaddresses)},
                         {quillstone::tx_destination_entry(2 * kvr, main(), false)}, funder.address(), 4);
      d.add_block(funder.address(), {payment});
      kavrel_test::mine(d, funder.address(), 2);
    }

    quillstone::account_public_address main() const { return account.get_keys().m_account_address; }

    kavrel_test::chain_output largest(const quillstone::account_keys& keys,
                                      const quillstone::subaddress_map& addresses) const
    {
      auto outs = d.find_outputs(keys, addresses);
      return *std::max_element(outs.begin(), outs.end(),
                               [](const auto& a, const auto& b) { return a.amount < b.amount; });
    }

    // A transfer of the wallet's keys, as another copy of the wallet makes
    // it: its largest output, 1 KVR to the funder, the change back.
    quillstone::transaction spend(tools::wallet2& w) const
    {
      return d.build_transfer(account.get_keys(), subaddresses_of(w), {largest(account.get_keys(), subaddresses_of(w))},
                              {quillstone::tx_destination_entry(kvr, funder.address(), false)}, main(), 4);
    }
  };

  // A wallet of the chain's wallet keys on `d`, its clock `ahead` seconds
  // past the real one.
  std::unique_ptr<tools::wallet2> own_wallet(const kavrel_test::loopback_daemon& d,
                                            std::shared_ptr<std::atomic<std::time_t>> ahead = nullptr)
  {
    auto w = watching_wallet();
    peek::cache(*w).m_blockchain.push_back(d.block_id(0));
    peek::daemon(*w).m_allow_mismatched_daemon_version = true;
    EXPECT_TRUE(w->set_daemon(d.url(), boost::none, true, nu::ssl_options_t{nu::ssl_support_t::disabled}));
    if (ahead)
      peek::services(*w).clock = [ahead] { return std::time(nullptr) + ahead->load(); };
    return w;
  }

  // A refresh with the pool's changes since the last answer, or (not
  // `incremental`) its whole listing.
  void pool_refresh(tools::wallet2& w, bool incremental = true)
  {
    std::uint64_t fetched = 0;
    bool received = false;
    w.refresh(true, 0, fetched, received, true, incremental);
  }

  // A wallet of the chain's keys, its clock moved on through `ahead`,
  // refreshed once, and a transfer of its keys made as another copy of the
  // wallet makes it, handed to no one yet.
  struct spending_wallet
  {
    own_chain c;
    std::shared_ptr<std::atomic<std::time_t>> ahead = std::make_shared<std::atomic<std::time_t>>(0);
    std::unique_ptr<tools::wallet2> w = own_wallet(c.d, ahead);
    quillstone::transaction tx;
    crypto::hash txid{};

    spending_wallet()
    {
      pool_refresh(*w);
      tx = c.spend(*w);
      txid = quillstone::get_transaction_hash(tx);
    }
  };

  // The oracle: a wallet of the same keys that has never seen the daemon
  // before, refreshed now.
  void expect_as_a_fresh_scan(const kavrel_test::loopback_daemon& d, tools::wallet2& w, const char* step)
  {
    SCOPED_TRACE(step);
    auto fresh = own_wallet(d);
    pool_refresh(*fresh);
    EXPECT_EQ(w.balance_all(false), fresh->balance_all(false));
    EXPECT_EQ(outputs_text(w), outputs_text(*fresh));
    EXPECT_EQ(peek::balances_against_recount(w), "");
  }

  // "/is_key_image_spent" answers `status` for every key image the first
  // time, then as the daemon holds them.
  void answer_once(kavrel_test::loopback_daemon& d, std::uint64_t status)
  {
    auto left = std::make_shared<std::atomic<int>>(1);
    d.set_handler("/is_key_image_spent", [left, status](const std::string&,
                                                        const std::function<std::string()>& builtin) {
      std::string body = builtin();
      if (left->fetch_sub(1) <= 0)
        return body;
      quillstone::COMMAND_RPC_IS_KEY_IMAGE_SPENT::response res;
      EXPECT_TRUE(quex::serialization::load_t_from_json(res, body));
      for (auto& s : res.spent_status)
        s = static_cast<int>(status);
      std::string out;
      EXPECT_TRUE(quex::serialization::store_t_to_json(res, out));
      return out;
    });
  }

  // The wallet's record of `tx` (a send paying 1 KVR, the rest less the
  // fee back as change) as a send whose answer was lost leaves it: pending,
  // sent at `sent`, its inputs spent.
  void record_as_sent(tools::wallet2& w, const quillstone::transaction& tx, std::time_t sent)
  {
    state utd;
    utd.m_tx = tx;
    utd.m_sent_time = static_cast<std::uint64_t>(sent);
    utd.m_state = state::pending;
    std::uint64_t inputs = 0;
    for (const quillstone::txin_v& in : tx.vin)
    {
      const std::size_t idx = peek::cache(w).m_key_images.at(std::get<quillstone::txin_to_key>(in).k_image);
      inputs += peek::cache(w).m_transfers[idx].amount();
      tools::wallet2_test_access::set_spent(w, idx, 0);
    }
    utd.m_amount_in = inputs;
    utd.m_change = inputs - kvr - tx.rct_signatures.txnFee;
    utd.m_amount_out = kvr + utd.m_change;
    peek::cache(w).m_unconfirmed_txs[quillstone::get_transaction_hash(tx)] = utd;
  }
}

TEST(wallet2_refresh_pool, a_transfer_recorded_after_the_pool_answer_that_lists_it_is_in_the_pool_until_it_leaves)
{
  // Two roads make a record after the update's pool answer was settled:
  // a branch switch in the update's blocks returns a mined transfer, and
  // the update's pool scan records a spend another copy of the wallet made.
  const struct
  {
    const char* what;
    std::function<void(own_chain&, tools::wallet2&, const quillstone::transaction&)> into_pool;
  } roads[] = {
    {"a branch switch returns a mined transfer to the pool",
     [](own_chain& c, tools::wallet2& w, const quillstone::transaction& tx) {
       c.d.add_to_pool(tx);
       c.d.add_block_from_pool(c.funder.address());
       pool_refresh(w);
       ASSERT_EQ(peek::cache(w).m_confirmed_txs.count(quillstone::get_transaction_hash(tx)), 1u);
       c.d.pop_blocks(1, kavrel_test::popped_txs::to_pool);
       c.d.add_block(c.funder.address());
     }},
    {"another copy of the wallet spends in the pool",
     [](own_chain& c, tools::wallet2&, const quillstone::transaction& tx) { c.d.add_to_pool(tx); }},
  };
  for (const auto& road : roads)
  {
    SCOPED_TRACE(road.what);
    spending_wallet s;
    auto& [c, ahead, w, tx, txid] = s;
    road.into_pool(c, *w, tx);
    pool_refresh(*w);
    const auto& unconfirmed = peek::cache(*w).m_unconfirmed_txs;
    ASSERT_EQ(unconfirmed.count(txid), 1u);
    EXPECT_EQ(unconfirmed.at(txid).m_state, state::pending_in_pool);
    expect_as_a_fresh_scan(c.d, *w, "in the pool");

    // The daemon holds it past the 500 s: nothing to ask, nothing fails.
    ahead->fetch_add(overdue);
    pool_refresh(*w);
    EXPECT_EQ(unconfirmed.at(txid).m_state, state::pending_in_pool);
    expect_as_a_fresh_scan(c.d, *w, "in the pool past the 500 s");

    // It leaves the pool unmined; 500 s on, it fails and its inputs are
    // free.
    c.d.remove_from_pool(txid);
    ahead->fetch_add(overdue);
    pool_refresh(*w, false);
    EXPECT_EQ(unconfirmed.at(txid).m_state, state::failed);
    expect_as_a_fresh_scan(c.d, *w, "out of the pool past the 500 s");
  }
}

TEST(wallet2_refresh_pool, an_overdue_transfer_stays_pending_while_the_daemon_says_its_inputs_are_spent)
{
  // A send the daemon never took, overdue: the daemon's first answer says
  // its inputs are spent (falsely), then it answers as it holds them. Only
  // the honest answer settles the transfer: failed, its inputs free.
  const struct
  {
    const char* what;
    std::uint64_t first_answer;
  } answers[] = {
    {"spent in the pool", quillstone::COMMAND_RPC_IS_KEY_IMAGE_SPENT::SPENT_IN_POOL},
    {"spent in the chain, in a block the wallet has not scanned",
     quillstone::COMMAND_RPC_IS_KEY_IMAGE_SPENT::SPENT_IN_BLOCKCHAIN},
    {"a status the wallet cannot read", 7},
  };
  for (const auto& a : answers)
  {
    SCOPED_TRACE(a.what);
    spending_wallet s;
    auto& [c, ahead, w, tx, txid] = s;
    record_as_sent(*w, tx, std::time(nullptr));
    ahead->fetch_add(overdue);
    answer_once(c.d, a.first_answer);
    const std::size_t asked = c.d.calls("/is_key_image_spent");
    pool_refresh(*w);
    const auto& unconfirmed = peek::cache(*w).m_unconfirmed_txs;
    EXPECT_EQ(unconfirmed.at(txid).m_state, state::pending);
    EXPECT_EQ(c.d.calls("/is_key_image_spent"), asked + 1);

    // Asked again at the next update.
    pool_refresh(*w);
    EXPECT_EQ(c.d.calls("/is_key_image_spent"), asked + 2);
    EXPECT_EQ(unconfirmed.at(txid).m_state, state::failed);
    expect_as_a_fresh_scan(c.d, *w, "answered honestly");
  }

  // Mined in a block the wallet has not scanned yet: pending until the scan
  // of that block confirms it.
  spending_wallet s;
  auto& [c, ahead, w, tx, txid] = s;
  record_as_sent(*w, tx, std::time(nullptr));
  c.d.add_block(c.funder.address(), {tx});
  ahead->fetch_add(overdue);
  std::vector<tools::wallet2::pool_entry> txs;
  peek::update_pool_state(*w, txs, true, false);
  EXPECT_EQ(peek::cache(*w).m_unconfirmed_txs.at(txid).m_state, state::pending);
  pool_refresh(*w);
  EXPECT_EQ(peek::cache(*w).m_unconfirmed_txs.count(txid), 0u);
  EXPECT_EQ(peek::cache(*w).m_confirmed_txs.count(txid), 1u);
  expect_as_a_fresh_scan(c.d, *w, "mined and scanned");
}

TEST(wallet2_refresh_pool, a_transfer_the_pools_changes_name_as_gone_is_settled_by_the_500_seconds_rule)
{
  // Seen in the pool, then gone from it, and only the pool's changes since
  // each answer asked for: left unmined, it fails 500 s on with its inputs
  // free; mined, the same update's blocks confirm it.
  const struct
  {
    const char* what;
    bool mined;
  } departures[] = {
    {"dropped unmined", false},
    {"mined", true},
  };
  for (const auto& departure : departures)
  {
    SCOPED_TRACE(departure.what);
    spending_wallet s;
    auto& [c, ahead, w, tx, txid] = s;
    c.d.add_to_pool(tx);
    pool_refresh(*w);
    const auto& unconfirmed = peek::cache(*w).m_unconfirmed_txs;
    ASSERT_EQ(unconfirmed.at(txid).m_state, state::pending_in_pool);

    if (departure.mined)
      c.d.add_block_from_pool(c.funder.address());
    else
      c.d.remove_from_pool(txid);
    ahead->fetch_add(overdue);
    pool_refresh(*w);
    if (departure.mined)
    {
      EXPECT_EQ(unconfirmed.count(txid), 0u);
      EXPECT_EQ(peek::cache(*w).m_confirmed_txs.count(txid), 1u);
    }
    else
      EXPECT_EQ(unconfirmed.at(txid).m_state, state::failed);
    expect_as_a_fresh_scan(c.d, *w, "gone from the pool, 500 s on");
  }
}

TEST(wallet2_refresh_pool, a_failed_transfer_the_pool_lists_has_its_inputs_spent_again_but_for_marks_made_since)
{
  own_chain c;
  const auto ahead = std::make_shared<std::atomic<std::time_t>>(0);
  auto w = own_wallet(c.d, ahead);
  pool_refresh(*w);
  // A send of two outputs the daemon never took: failed past its wait,
  // both free.
  auto outs = c.d.find_outputs(c.account.get_keys(), subaddresses_of(*w));
  std::sort(outs.begin(), outs.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
  const quillstone::transaction tx =
    c.d.build_transfer(c.account.get_keys(), subaddresses_of(*w), {outs[0], outs[1]},
                       {quillstone::tx_destination_entry(kvr, c.funder.address(), false)}, c.main(), 4);
  const crypto::hash txid = quillstone::get_transaction_hash(tx);
  record_as_sent(*w, tx, std::time(nullptr));
  ahead->fetch_add(overdue);
  pool_refresh(*w);
  const auto& unconfirmed = peek::cache(*w).m_unconfirmed_txs;
  ASSERT_EQ(unconfirmed.at(txid).m_state, state::failed);
  expect_as_a_fresh_scan(c.d, *w, "failed");

  // Something else marks the second spent meanwhile (at a height of its
  // own); then someone relays the transaction after all.
  const auto& transfers = peek::cache(*w).m_transfers;
  const std::size_t first = peek::cache(*w).m_key_images.at(std::get<quillstone::txin_to_key>(tx.vin[0]).k_image);
  const std::size_t second = peek::cache(*w).m_key_images.at(std::get<quillstone::txin_to_key>(tx.vin[1]).k_image);
  ASSERT_FALSE(transfers[first].m_spent);
  tools::wallet2_test_access::set_spent(*w, second, 3);
  c.d.add_to_pool(tx);
  pool_refresh(*w);
  EXPECT_EQ(unconfirmed.at(txid).m_state, state::pending_in_pool);
  EXPECT_TRUE(transfers[first].m_spent);
  EXPECT_EQ(transfers[second].m_spent_height, 3u);
  expect_as_a_fresh_scan(c.d, *w, "relayed after all");

  c.d.add_block_from_pool(c.funder.address());
  pool_refresh(*w);
  EXPECT_EQ(unconfirmed.count(txid), 0u);
  expect_as_a_fresh_scan(c.d, *w, "mined");
}

TEST(wallet2_refresh_pool, a_daemon_whose_clock_went_back_is_asked_for_its_whole_pool)
{
  // What enters the pool after the daemon's clock went back is dated below
  // the mark the wallet holds; the daemon answers the changes since that
  // mark with none of it, and a time below the mark. Both roads of the
  // changes, the refresh's first pull and the pool's own query, then ask
  // for the whole pool.
  const struct
  {
    const char* what;
    std::function<void(tools::wallet2&)> update;
  } roads[] = {
    {"the refresh's first pull", [](tools::wallet2& w) { pool_refresh(w); }},
    {"the pool's own query",
     [](tools::wallet2& w) {
       std::vector<tools::wallet2::pool_entry> txs;
       peek::update_pool_state(w, txs, true, true);
       peek::process_pool_state(w, txs);
     }},
  };
  for (const auto& road : roads)
  {
    SCOPED_TRACE(road.what);
    own_chain c;
    auto w = own_wallet(c.d);
    pool_refresh(*w);
    road.update(*w);
    ASSERT_NE(peek::sync(*w).m_pool_query_time, 0u);

    // A payment to the wallet and a spend of another copy of it enter the
    // pool once the clock went back.
    c.d.set_pool_clock_back(5);
    auto funds = c.d.find_outputs(c.funder.keys.get_keys(), c.funder.subaddresses);
    std::sort(funds.begin(), funds.end(), [](const auto& a, const auto& b) { return a.amount > b.amount; });
    const quillstone::transaction payment =
      c.d.build_transfer(c.funder.keys.get_keys(), c.funder.subaddresses, {funds[1]},
                         {quillstone::tx_destination_entry(kvr, c.main(), false)}, c.funder.address(), 4);
    const quillstone::transaction spend = c.spend(*w);
    c.d.add_to_pool(payment);
    c.d.add_to_pool(spend);
    const crypto::hash payment_id = quillstone::get_transaction_hash(payment);
    const crypto::hash spend_id = quillstone::get_transaction_hash(spend);

    // Each update after finds them, as a fresh scan does.
    for (int update = 0; update < 2; ++update)
    {
      road.update(*w);
      const auto& payments = peek::cache(*w).m_unconfirmed_payments;
      EXPECT_TRUE(std::any_of(payments.begin(), payments.end(),
                              [&](const auto& p) { return p.second.m_pd.m_tx_hash == payment_id; }));
      const auto& unconfirmed = peek::cache(*w).m_unconfirmed_txs;
      ASSERT_EQ(unconfirmed.count(spend_id), 1u);
      EXPECT_EQ(unconfirmed.at(spend_id).m_state, state::pending_in_pool);
      expect_as_a_fresh_scan(c.d, *w, "after the clock went back");
    }
  }
}
