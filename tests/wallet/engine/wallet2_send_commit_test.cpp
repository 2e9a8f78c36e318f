// Committing built transactions to the daemon, on both back ends (the
// loopback daemon and a node core holding the same chain): the daemon's
// refusals as the wallet reports them, a busy daemon, pending transactions
// whose inputs the wallet could not record or whose transaction it cannot
// write (never sent), a list stopped at
// its first refusal, what "store_tx_info" keeps, the reads a send lends
// while it waits for the daemon, a transaction handed in again (mined,
// pending, failed), and the failing of a transfer that never got mined.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hex.h"
#include "quillstone_basic/tx_hashing.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/wallet_cache_format.h"
#include "wallet2_test_access.h"
#include "wallet2_transfer_test_support.h"

using kavrel_test::transfer_chain;
using kavrel_test::transfer_fixture;
using peek = tools::wallet2_test_access;
using quillstone::tx_destination_entry;

namespace
{
  // Past the time a pending transfer out of the pool waits before it is
  // taken for failed.
  constexpr std::time_t failed_wait = 501;

  // One transaction paying the payee, its inputs then frozen so that the
  // next one spends others.
  tools::wallet2::pending_tx one_payment(tools::wallet2& w, std::uint64_t amount = 100000000000)
  {
    std::vector<tools::wallet2::pending_tx> ptxs = w.create_transactions_2(
      {tx_destination_entry(amount, transfer_fixture().payee.address(), false)}, transfer_chain::mixin,
      transfer_chain::priority, {},
      0, {});
    if (ptxs.size() != 1)
      throw std::runtime_error("one payment made " + std::to_string(ptxs.size()) + " transactions");
    for (std::uint64_t idx : ptxs[0].selected_transfers)
      w.freeze(idx);
    return ptxs[0];
  }

  void thaw_all(tools::wallet2& w)
  {
    for (std::size_t i = 0; i < peek::cache(w).m_transfers.size(); ++i)
      w.thaw(i);
  }

  // What a refused or unsent commit must leave as it was.
  struct wallet_record
  {
    std::vector<bool> spent;
    std::size_t unconfirmed;
    std::size_t tx_keys;

    explicit wallet_record(tools::wallet2& w)
      : unconfirmed(peek::cache(w).m_unconfirmed_txs.size()), tx_keys(peek::cache(w).m_tx_keys.size())
    {
      for (const auto& td : peek::cache(w).m_transfers)
        spent.push_back(td.m_spent);
    }
    bool operator==(const wallet_record& o) const
    {
      return spent == o.spent && unconfirmed == o.unconfirmed && tx_keys == o.tx_keys;
    }
  };
}

class CommitTx : public kavrel_test::on_both_back_ends
{
};
INSTANTIATE_TEST_SUITE_P(on, CommitTx, ::testing::Values(kavrel_test::back_end::memory, kavrel_test::back_end::node),
                         kavrel_test::back_end_name());

TEST_P(CommitTx, RefusalsCarryTheDaemonsReasonsAndChangeNothing)
{
  transfer_chain& chain = fixture();
  auto w = chain.owner_wallet();
  tools::wallet2::pending_tx ptx = one_payment(*w);
  thaw_all(*w);
  const wallet_record before(*w);

  const struct
  {
    std::vector<std::string> flags;
    std::string reason;
  } cases[] = {
    {{"double_spend", "fee_too_low"}, "double spend, fee too low"},
    {{"too_big", "low_mixin"}, "bad ring size, too big"},
    {{"not_relayed"}, "tx was not relayed"},
    {{}, ""},
    {{"not_relayed", "sanity_check_failed", "fee_too_low", "overspend", "too_big", "too_few_outputs",
      "invalid_output", "invalid_input", "double_spend", "low_mixin"},
     "bad ring size, double spend, invalid input, invalid output, too few outputs, too big, overspend, fee too low, "
     "tx sanity check failed, tx was not relayed"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.reason);
    kavrel_test::scoped_handler refuse(chain.served(), "/sendrawtransaction",
                                       [&](const std::string&, const std::function<std::string()>&) {
                                         return kavrel_test::refusal(c.flags);
                                       });
    try
    {
      w->commit_tx(ptx);
      ADD_FAILURE() << "a refused transaction was recorded";
    }
    catch (const tools::error::tx_rejected& e)
    {
      EXPECT_EQ("Failed", e.status());
      EXPECT_EQ(c.reason, e.reason());
    }
    EXPECT_TRUE(before == wallet_record(*w));
  }

  kavrel_test::scoped_handler busy(chain.served(), "/sendrawtransaction",
                                   [](const std::string&, const std::function<std::string()>&) {
                                     return kavrel_test::refusal({}, "BUSY");
                                   });
  EXPECT_THROW(w->commit_tx(ptx), tools::error::daemon_busy);
  EXPECT_TRUE(before == wallet_record(*w));
  EXPECT_TRUE(chain.served().pool_ids().empty());
}

TEST_P(CommitTx, WhatTheWalletCannotRecordOrWriteIsNeverSent)
{
  transfer_chain& chain = fixture();
  auto w = chain.owner_wallet();
  const tools::wallet2::pending_tx built = one_payment(*w);
  thaw_all(*w);
  ASSERT_EQ(1u, built.selected_transfers.size());
  const std::uint64_t spent_idx = built.selected_transfers[0];
  // An unspent transfer the transaction does not spend.
  std::uint64_t other = 0;
  while (other == spent_idx || peek::cache(*w).m_transfers[other].m_spent)
    ++other;
  const std::uint64_t past_end = peek::cache(*w).m_transfers.size();

  const struct
  {
    const char* what;
    std::vector<std::uint64_t> selected;
  } cases[] = {
    {"index past the end", {past_end}},
    {"index far past the end", {UINT64_MAX}},
    {"index twice", {spent_idx, spent_idx}},
    {"foreign key image", {other}},
    {"more transfers than inputs", {spent_idx, other}},
    {"no transfer", {}},
  };
  const std::size_t sent_before = chain.served().calls("/sendrawtransaction");
  const wallet_record before(*w);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    tools::wallet2::pending_tx ptx = built;
    ptx.selected_transfers = c.selected;
    EXPECT_THROW(w->commit_tx(ptx), tools::error::wallet_internal_error);
    EXPECT_EQ(sent_before, chain.served().calls("/sendrawtransaction"));
    EXPECT_TRUE(before == wallet_record(*w));
  }

  // Inputs whose recorded amounts have no sum: the total the wallet would
  // record as spent cannot be kept, so the transaction is not sent.
  const tools::wallet2::pending_tx two_inputs = one_payment(*w, transfer_chain::paid + transfer_chain::paid / 2);
  thaw_all(*w);
  ASSERT_EQ(2u, two_inputs.selected_transfers.size());
  for (std::uint64_t idx : two_inputs.selected_transfers)
    peek::cache(*w).m_transfers[idx].m_amount = UINT64_MAX / 2 + 1;
  tools::wallet2::pending_tx overflowing = two_inputs;
  EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>([&] { w->commit_tx(overflowing); }),
            "Input amounts overflow");
  EXPECT_EQ(sent_before, chain.served().calls("/sendrawtransaction"));
  EXPECT_TRUE(before == wallet_record(*w));

  // A transaction of a version no writer carries, as a record in an older
  // form may hold: what would go out is no transaction at all.
  for (const std::size_t version : {0u, 3u})
  {
    SCOPED_TRACE(version);
    tools::wallet2::pending_tx unwritable;
    unwritable.tx.version = version;
    EXPECT_EQ(kavrel_test::what_of<tools::error::wallet_internal_error>([&] { w->commit_tx(unwritable); }),
              "The transaction cannot be written: it is not sent");
    EXPECT_EQ(sent_before, chain.served().calls("/sendrawtransaction"));
  }
  EXPECT_TRUE(before == wallet_record(*w));
  EXPECT_TRUE(chain.served().pool_ids().empty());
}

TEST_P(CommitTx, AListStopsAtItsFirstRefusal)
{
  transfer_chain& chain = fixture();
  auto w = chain.owner_wallet();
  std::vector<tools::wallet2::pending_tx> ptxs;
  for (int i = 0; i < 3; ++i)
    ptxs.push_back(one_payment(*w));
  thaw_all(*w);

  std::atomic<int> seen{0};
  kavrel_test::scoped_handler second_refused(
    chain.served(), "/sendrawtransaction", [&](const std::string&, const std::function<std::string()>& builtin) {
      return ++seen == 2 ? kavrel_test::refusal({"fee_too_low"}) : builtin();
    });
  const std::size_t sent_before = chain.served().calls("/sendrawtransaction");
  EXPECT_THROW(w->commit_tx(ptxs), tools::error::tx_rejected);
  EXPECT_EQ(sent_before + 2, chain.served().calls("/sendrawtransaction"));

  const auto& unconfirmed = peek::cache(*w).m_unconfirmed_txs;
  EXPECT_EQ(1u, unconfirmed.count(quillstone::get_transaction_hash(ptxs[0].tx)));
  EXPECT_EQ(1u, unconfirmed.size());
  for (std::uint64_t idx : ptxs[0].selected_transfers)
    EXPECT_TRUE(peek::is_spent(*w, idx, false));
  for (const auto* ptx : {&ptxs[1], &ptxs[2]})
    for (std::uint64_t idx : ptx->selected_transfers)
      EXPECT_FALSE(peek::is_spent(*w, idx, false));
  EXPECT_EQ(std::vector<crypto::hash>{quillstone::get_transaction_hash(ptxs[0].tx)}, chain.served().pool_ids());
}

TEST_P(CommitTx, WithoutStoreTxInfoKeepsNoDestinationsOrKeys)
{
  transfer_chain& chain = fixture();
  auto w = chain.owner_wallet();
  peek::settings(*w).m_store_tx_info = false;
  tools::wallet2::pending_tx ptx = one_payment(*w);
  thaw_all(*w);
  ASSERT_NE(crypto::null_skey, ptx.tx_key);
  w->commit_tx(ptx);

  const crypto::hash txid = quillstone::get_transaction_hash(ptx.tx);
  const auto& record = peek::cache(*w).m_unconfirmed_txs.at(txid);
  EXPECT_TRUE(record.m_dests.empty());
  EXPECT_EQ(crypto::hash{}, record.m_payment_id);
  EXPECT_EQ(0u, record.m_amount_in);
  EXPECT_EQ(ptx.change_dts.amount, record.m_change);
  EXPECT_EQ(0u, peek::cache(*w).m_tx_keys.count(txid));
  EXPECT_EQ(0u, peek::cache(*w).m_additional_tx_keys.count(txid));
  for (std::uint64_t idx : ptx.selected_transfers)
    EXPECT_TRUE(peek::is_spent(*w, idx, false));
}

namespace
{
  std::string cache_bytes(tools::wallet2& w)
  {
    std::string bytes;
    EXPECT_TRUE(tools::wallet2_records::dump_cache_to_str(peek::cache(w), bytes));
    return bytes;
  }

  // The loopback daemon's chain put back as it was built when a case on it
  // ends: the program's later cases spend from the same few outputs.
  struct loopback_chain_restored
  {
    bool on_loopback;
    ~loopback_chain_restored()
    {
      if (on_loopback)
        kavrel_test::loopback_daemon::all_back_to_pristine();
    }
  };

  // The wallet's clock, `ahead` seconds past the real one.
  std::shared_ptr<std::atomic<std::time_t>> clock_ahead(tools::wallet2& w)
  {
    auto ahead = std::make_shared<std::atomic<std::time_t>>(0);
    peek::services(w).clock = [ahead] { return std::time(nullptr) + ahead->load(); };
    return ahead;
  }

  // How the daemon meets a send: it acts as it would and answers, or acts
  // and its answer never reads.
  const struct
  {
    const char* what;
    bool lost;
  } daemon_answers[] = {{"the daemon answers", false}, {"the daemon's answer is lost", true}};

  // Commits `ptx` as the daemon answers it: true when the outcome is named
  // unknown (with the transaction's hash). A daemon that does not `keep`
  // the transaction answers as if it did, and holds nothing.
  bool commit_answered(transfer_chain& chain, tools::wallet2& w, tools::wallet2::pending_tx ptx, bool lost,
                       bool keep = true)
  {
    std::optional<kavrel_test::scoped_handler> answer;
    if (lost || !keep)
      answer.emplace(chain.served(), "/sendrawtransaction",
                     [lost, keep](const std::string&, const std::function<std::string()>& builtin) {
                       std::string verdict = keep ? builtin() : kavrel_test::refusal({}, "OK");
                       return lost ? std::string("{") : verdict;
                     });
    try
    {
      w.commit_tx(ptx);
      return false;
    }
    catch (const tools::error::tx_outcome_unknown& e)
    {
      EXPECT_EQ(quillstone::get_transaction_hash(ptx.tx), e.txid());
      return true;
    }
  }

  // Pool updates until the wallet finds `txid` in the daemon's pool (a
  // node shows its own submissions once its periodic turn has relayed
  // them), 60 s at most.
  bool seen_in_pool(tools::wallet2& w, const crypto::hash& txid)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<tools::wallet2::pool_entry> txs;
    do
    {
      peek::update_pool_state(w, txs, true, false);
      if (peek::cache(w).m_unconfirmed_txs.at(txid).m_state ==
          tools::wallet2::unconfirmed_transfer_details::pending_in_pool)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  void expect_spent(tools::wallet2& w, const tools::wallet2::pending_tx& ptx, bool spent)
  {
    for (std::uint64_t idx : ptx.selected_transfers)
      EXPECT_EQ(spent, peek::is_spent(w, idx, false)) << "transfer " << idx;
  }
}

TEST_P(CommitTx, HandedInAgainItIsTheSameTransactionWhateverTheDaemonAnswers)
{
  const loopback_chain_restored restored{GetParam() == kavrel_test::back_end::memory};
  transfer_chain& chain = fixture();
  auto w = chain.owner_wallet();
  const auto ahead = clock_ahead(*w);
  const tools::wallet2::pending_tx mined = one_payment(*w);
  const tools::wallet2::pending_tx pooled = one_payment(*w);
  thaw_all(*w);
  tools::wallet2::pending_tx first = mined;
  w->commit_tx(first);
  chain.feed(*w, mined.tx, chain.mine());
  first = pooled;
  w->commit_tx(first);
  const crypto::hash mined_id = quillstone::get_transaction_hash(mined.tx);
  const crypto::hash pooled_id = quillstone::get_transaction_hash(pooled.tx);
  const auto& unconfirmed = peek::cache(*w).m_unconfirmed_txs;
  ASSERT_EQ(1u, peek::cache(*w).m_confirmed_txs.count(mined_id));
  ASSERT_EQ(0u, unconfirmed.count(mined_id));
  ASSERT_EQ(1u, unconfirmed.count(pooled_id));
  ASSERT_TRUE(seen_in_pool(*w, pooled_id));

  // Nothing else the wallet knows changes: no record beside the mined one,
  // the pooled one's rings and state as they were, no spent flag (or its
  // height) set again, the same balance. The pooled one's wait counts from
  // the hand-in, which the daemon took or may have.
  const std::uint64_t first_sent = unconfirmed.at(pooled_id).m_sent_time;
  const std::string before = cache_bytes(*w);
  const std::uint64_t balance = w->balance_all(false);
  const std::size_t sends = chain.served().calls("/sendrawtransaction");
  for (const auto& a : daemon_answers)
  {
    SCOPED_TRACE(a.what);
    const std::time_t again = peek::services(*w).clock();
    EXPECT_FALSE(commit_answered(chain, *w, mined, a.lost));
    EXPECT_EQ(a.lost, commit_answered(chain, *w, pooled, a.lost));
    EXPECT_EQ(0u, unconfirmed.count(mined_id));
    EXPECT_GE(unconfirmed.at(pooled_id).m_sent_time, static_cast<std::uint64_t>(again));
    peek::cache(*w).m_unconfirmed_txs.at(pooled_id).m_sent_time = first_sent;
    EXPECT_TRUE(before == cache_bytes(*w));
    EXPECT_EQ(balance, w->balance_all(false));
  }
  // The mined one needs no daemon to be committed.
  EXPECT_EQ(sends + 2, chain.served().calls("/sendrawtransaction"));

  // Past the 500 s a pending transfer waits for, the pooled one is in the
  // pool and the mined one has no record to fail: every input stays spent.
  ahead->store(failed_wait);
  std::vector<tools::wallet2::pool_entry> txs;
  peek::update_pool_state(*w, txs, true, false);
  EXPECT_EQ(tools::wallet2::unconfirmed_transfer_details::pending_in_pool, unconfirmed.at(pooled_id).m_state);
  EXPECT_EQ(0u, unconfirmed.count(mined_id));
  expect_spent(*w, mined, true);
  expect_spent(*w, pooled, true);
  EXPECT_EQ(balance, w->balance_all(false));

  // Stored and opened again: still one record of each.
  kavrel_test::temp_dir dir;
  peek::cache(*w).m_account_public_address = w->get_account().get_keys().m_account_address;
  peek::setup_keys(*w, quex::wipeable_string());
  peek::store_to(*w, dir.file("w"), quex::wipeable_string());
  w.reset();
  auto reopened = kavrel_test::narrow_wallet_for(chain.served());
  peek::load(*reopened, dir.file("w"), quex::wipeable_string());
  EXPECT_EQ(1u, peek::cache(*reopened).m_confirmed_txs.count(mined_id));
  ASSERT_EQ(1u, peek::cache(*reopened).m_unconfirmed_txs.size());
  EXPECT_EQ(1u, peek::cache(*reopened).m_unconfirmed_txs.count(pooled_id));
  EXPECT_EQ(balance, reopened->balance_all(false));
}

TEST_P(CommitTx, AFailedTransactionHandedInAgainIsPendingAgainWithItsInputsSpent)
{
  const loopback_chain_restored restored{GetParam() == kavrel_test::back_end::memory};
  using utd = tools::wallet2::unconfirmed_transfer_details;
  transfer_chain& chain = fixture();
  auto w = chain.owner_wallet();
  const auto ahead = clock_ahead(*w);
  const auto& unconfirmed = peek::cache(*w).m_unconfirmed_txs;
  // Each transaction goes to the daemon, which takes it or only says it
  // does (`dropped`); the wallet finds it out of the pool past its wait and
  // asks the daemon about its inputs, then hands it in again, the daemon
  // answering that send or its answer lost. A dropped one is never held,
  // and its outputs stay free for the program's later cases.
  const struct
  {
    const char* what;
    bool dropped;
    bool lost;
    utd::state_t at_the_update;
    bool freed;  // by the update
  } cases[] = {
    // Mined after the wallet last refreshed: the chain spends its inputs in
    // a block the wallet has not scanned, which may be its own, so it
    // waits, its inputs spent.
    {"mined unseen, handed in again", false, false, utd::pending, false},
    // Nothing spends its inputs: failed, they are free.
    {"dropped, handed in again", true, false, utd::failed, true},
    {"dropped, handed in again, the answer lost", true, true, utd::failed, true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    tools::wallet2::pending_tx ptx = one_payment(*w);
    thaw_all(*w);
    const crypto::hash txid = quillstone::get_transaction_hash(ptx.tx);
    ASSERT_FALSE(commit_answered(chain, *w, ptx, false, !c.dropped));
    if (!c.dropped)
      chain.mine();
    const std::uint64_t balance = w->balance_all(false);
    const std::size_t rings = unconfirmed.at(txid).m_rings.size();
    ahead->fetch_add(failed_wait);
    std::vector<tools::wallet2::pool_entry> txs;
    peek::update_pool_state(*w, txs, true, false);
    ASSERT_EQ(c.at_the_update, unconfirmed.at(txid).m_state);
    expect_spent(*w, ptx, !c.freed);

    const std::time_t again = peek::services(*w).clock();
    EXPECT_EQ(c.lost, commit_answered(chain, *w, ptx, c.lost, !c.dropped));
    ASSERT_EQ(1u, unconfirmed.count(txid));
    EXPECT_EQ(utd::pending, unconfirmed.at(txid).m_state);
    EXPECT_GE(unconfirmed.at(txid).m_sent_time, static_cast<std::uint64_t>(again)) << "its wait counts anew";
    EXPECT_EQ(rings, unconfirmed.at(txid).m_rings.size());
    expect_spent(*w, ptx, true);
    EXPECT_EQ(balance, w->balance_all(false));
  }
}

TEST_P(CommitTx, AHandInTheDaemonTakesStartsTheWaitAgainAndARefusalChangesNothing)
{
  using utd = tools::wallet2::unconfirmed_transfer_details;
  transfer_chain& chain = fixture();
  // The program's later cases spend from the same few outputs, on either
  // back end.
  const struct served_restored
  {
    transfer_chain& chain;
    ~served_restored() { chain.back_to_pristine(); }
  } restored{chain};
  auto w = chain.owner_wallet();
  const auto ahead = clock_ahead(*w);
  const auto& unconfirmed = peek::cache(*w).m_unconfirmed_txs;
  const auto expect_as_a_fresh_scan = [&] {
    auto fresh = chain.fresh_owner_wallet();
    EXPECT_EQ(fresh->balance_all(false), w->balance_all(false));
    const auto& ours = peek::cache(*w).m_transfers;
    const auto& theirs = peek::cache(*fresh).m_transfers;
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
      EXPECT_EQ(theirs[i].m_spent, ours[i].m_spent) << "transfer " << i;
  };
  // A send the daemon said it took and dropped, handed in again past its
  // wait: the daemon takes it, its answer read or lost. A node keeps a
  // transaction it has not relayed yet out of its pool lists and its spent
  // answers until its periodic turn, so an update at once finds nothing
  // that spends the inputs.
  for (const auto& a : daemon_answers)
  {
    SCOPED_TRACE(a.what);
    tools::wallet2::pending_tx ptx = one_payment(*w);
    thaw_all(*w);
    const crypto::hash txid = quillstone::get_transaction_hash(ptx.tx);
    ASSERT_FALSE(commit_answered(chain, *w, ptx, false, false));
    ahead->fetch_add(failed_wait);
    const std::time_t again = peek::services(*w).clock();
    EXPECT_EQ(a.lost, commit_answered(chain, *w, ptx, a.lost));
    EXPECT_GE(unconfirmed.at(txid).m_sent_time, static_cast<std::uint64_t>(again)) << "its wait counts anew";
    std::vector<tools::wallet2::pool_entry> txs;
    peek::update_pool_state(*w, txs, true, false);
    EXPECT_NE(utd::failed, unconfirmed.at(txid).m_state);
    expect_spent(*w, ptx, true);
    ASSERT_TRUE(seen_in_pool(*w, txid));
    expect_spent(*w, ptx, true);
    expect_as_a_fresh_scan();

    // Handed in once more, past its wait again, and refused: nothing moves.
    ahead->fetch_add(failed_wait);
    const std::string before = cache_bytes(*w);
    {
      const kavrel_test::scoped_handler refuse(
        chain.served(), "/sendrawtransaction",
        [](const std::string&, const std::function<std::string()>&) { return kavrel_test::refusal({"double_spend"}); });
      tools::wallet2::pending_tx copy = ptx;
      EXPECT_THROW(w->commit_tx(copy), tools::error::tx_rejected);
    }
    EXPECT_TRUE(before == cache_bytes(*w));
    expect_as_a_fresh_scan();
  }
}

TEST(CommitTxOutcome, a_request_that_left_without_a_verdict_is_kept_as_sent_and_one_that_never_left_changes_nothing)
{
  using namespace std::chrono_literals;
  transfer_chain& chain = transfer_fixture();
  kavrel_test::served_chain& daemon = chain.served();
  // How the daemon meets the send: `hold` before it acts on it as it would,
  // or an answer of its own (`answer`), or a fault; the wallet's side:
  // interrupted `interrupt_after` into the wait (with the grace it leaves
  // an owed answer), or before the call, or bounded by a time-out cap.
  const struct
  {
    const char* what;
    std::chrono::milliseconds hold;
    std::string answer;
    kavrel_test::daemon_fault fault;
    std::optional<std::chrono::milliseconds> interrupt_grace;
    bool interrupted_first;
    std::optional<std::chrono::milliseconds> timeout_cap;
    bool recorded;
    bool held_by_daemon;
    std::string cause;  // in the unknown outcome's message; empty: a verdict stands
  } cases[] = {
    {"no answer in time", 1500ms, "", kavrel_test::daemon_fault::none, {}, false, 300ms, true, true,
     "did not answer within 300 ms"},
    {"an interruption while the daemon holds it", 1500ms, "", kavrel_test::daemon_fault::none, 0ms, false, {}, true,
     true, "the wallet stopped waiting"},
    {"an interruption that leaves the answer its grace", 300ms, "", kavrel_test::daemon_fault::none, 3000ms, false,
     {}, true, true, ""},
    {"an answer without a status", 0ms, R"({"untrusted":false})", kavrel_test::daemon_fault::none, {}, false, {},
     true, false, "said nothing of it"},
    {"an answer that is no JSON", 0ms, "", kavrel_test::daemon_fault::not_json, {}, false, {}, true, false,
     "did not read"},
    {"a 404", 0ms, "", kavrel_test::daemon_fault::not_found, {}, false, {}, true, false, "did not read"},
    {"an interruption before the call", 0ms, "", kavrel_test::daemon_fault::none, {}, true, {}, false, false, ""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    auto w = chain.owner_wallet();
    tools::wallet2::pending_tx ptx = one_payment(*w);
    thaw_all(*w);
    const crypto::hash txid = quillstone::get_transaction_hash(ptx.tx);
    const wallet_record before(*w);
    std::atomic<bool> entered{false}, acted{false};
    kavrel_test::scoped_handler held(
      daemon, "/sendrawtransaction", [&](const std::string&, const std::function<std::string()>& builtin) {
        entered = true;
        std::this_thread::sleep_for(c.hold);
        std::string verdict = c.answer.empty() ? builtin() : c.answer;
        acted = true;
        return verdict;
      });
    if (c.fault != kavrel_test::daemon_fault::none)
      daemon.fail("/sendrawtransaction", c.fault);
    if (c.timeout_cap)
      w->set_daemon_timeout_cap(*c.timeout_cap);
    if (c.interrupted_first)
      w->interrupt_daemon_calls(true);
    std::thread interrupter([&] {
      if (!c.interrupt_grace)
        return;
      kavrel_test::poll_until([&] { return entered.load(); });
      std::this_thread::sleep_for(50ms);
      w->interrupt_daemon_calls(true, *c.interrupt_grace);
    });
    std::string unknown;
    try
    {
      w->commit_tx(ptx);
    }
    catch (const tools::error::tx_outcome_unknown& e)
    {
      EXPECT_EQ(txid, e.txid());
      unknown = e.what();
    }
    catch (const tools::error::no_connection_to_daemon&)
    {
      EXPECT_FALSE(c.recorded);
    }
    interrupter.join();
    w->interrupt_daemon_calls(false);
    w->set_daemon_timeout_cap(std::nullopt);
    // The daemon's verdict (or its holding of the transaction) comes once
    // its handler is done, however late a busy machine runs it.
    if (entered)
      kavrel_test::poll_until([&] { return acted.load(); });
    daemon.clear_faults();

    if (c.cause.empty())
      EXPECT_EQ(unknown, "");
    else
    {
      EXPECT_NE(unknown.find("transaction " + quex::hex_of(txid) + " was sent, outcome unknown"), std::string::npos)
        << unknown;
      EXPECT_NE(unknown.find(c.cause), std::string::npos) << unknown;
    }
    const std::vector<crypto::hash> pool = daemon.pool_ids();
    EXPECT_EQ(c.held_by_daemon, std::find(pool.begin(), pool.end(), txid) != pool.end());
    if (!c.recorded)
    {
      EXPECT_TRUE(before == wallet_record(*w));
      EXPECT_FALSE(entered);
      continue;
    }
    // Kept as any transfer the daemon took: its destinations, its keys, its
    // inputs spent.
    const auto& unconfirmed = peek::cache(*w).m_unconfirmed_txs;
    ASSERT_EQ(1u, unconfirmed.count(txid));
    EXPECT_EQ(ptx.dests.size(), unconfirmed.at(txid).m_dests.size());
    ASSERT_EQ(1u, peek::cache(*w).m_tx_keys.count(txid));
    EXPECT_TRUE(peek::cache(*w).m_tx_keys.at(txid) == ptx.tx_key);
    for (std::uint64_t idx : ptx.selected_transfers)
      EXPECT_TRUE(peek::is_spent(*w, idx, false));
    kavrel_test::loopback_daemon::all_back_to_pristine();
  }
}

TEST(CommitTxSharing, a_send_lends_reads_only_while_it_waits_for_its_daemon_and_only_as_the_wallet_was)
{
  transfer_chain& chain = transfer_fixture();
  auto w = chain.owner_wallet();
  tools::wallet2* raw = w.get();
  // Each window in which others may read: the wallet as a reader would see
  // it when the window opens, and again when it closes.
  struct window_log
  {
    int opened = 0, closed = 0;
    bool open = false;
    std::string seen;
    std::vector<int> changed;
    std::thread::id sender = std::this_thread::get_id();
    bool elsewhere = false;
  };
  auto log = std::make_shared<window_log>();
  const auto wallet_bytes = [raw] {
    std::string bytes;
    EXPECT_TRUE(tools::wallet2_records::dump_cache_to_str(peek::cache(*raw), bytes));
    return bytes;
  };
  tools::wallet2::refresh_sharing sharing;
  sharing.reads = [log, wallet_bytes](bool shared) {
    EXPECT_NE(shared, log->open) << "windows do not nest";
    log->open = shared;
    log->elsewhere = log->elsewhere || std::this_thread::get_id() != log->sender;
    if (shared)
    {
      ++log->opened;
      log->seen = wallet_bytes();
      return;
    }
    ++log->closed;
    if (wallet_bytes() != log->seen)
      log->changed.push_back(log->opened);
  };
  w->set_refresh_sharing(sharing);

  // Building asks the daemon for forks, fees, decoys and their outputs:
  // others read meanwhile. The relay of the first commit too, before the
  // wallet records it.
  std::vector<tools::wallet2::pending_tx> ptxs{one_payment(*w), one_payment(*w)};
  thaw_all(*w);
  const int built = log->opened;
  EXPECT_GE(built, 4);
  w->commit_tx(ptxs[0]);
  EXPECT_EQ(log->opened, built + 1);
  // The wallet holds a spend of the sharing's time now: the next relay, of
  // a transaction the daemon refuses, lends nothing, until the sharing is
  // set again for someone's next call.
  {
    kavrel_test::scoped_handler refuse(chain.served(), "/sendrawtransaction",
                                       [](const std::string&, const std::function<std::string()>&) {
                                         return kavrel_test::refusal({"fee_too_low"});
                                       });
    EXPECT_THROW(w->commit_tx(ptxs[1]), tools::error::tx_rejected);
    EXPECT_EQ(log->opened, built + 1);
    w->set_refresh_sharing(sharing);
    EXPECT_THROW(w->commit_tx(ptxs[1]), tools::error::tx_rejected);
    EXPECT_EQ(log->opened, built + 2);
  }
  EXPECT_EQ(log->opened, log->closed);
  EXPECT_FALSE(log->open);
  EXPECT_TRUE(log->changed.empty()) << "the wallet changed in window " << log->changed.front();
  EXPECT_FALSE(log->elsewhere) << "a window was opened or closed on another thread";
  w->set_refresh_sharing({});
}
