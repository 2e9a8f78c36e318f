// Recording what a transaction pays the wallet: outputs that reuse an owned
// output's key (the larger unspent one wins, in place); view-only and
// background-syncing wallets; the daemon's output indices; the events;
// a transaction refused by a check leaves nothing recorded and the process
// running; an output whose amount does not open does not stop the scan of
// a transaction with a second key; the notification command; spends found
// by key image; the rings a background wallet keeps.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "common/notify.h"
#include "log_capture.h"
#include "hex.h"
#include "probe_report.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_scan_crafted.h"
#include "wallet2_scan_fixtures.h"

using namespace scan_test;
using kavrel_test::log_capture;
using kavrel_test::what_of;

namespace
{
  struct recording_callback : tools::i_wallet2_callback
  {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> received;  // (amount, replaced)
    std::size_t pool_received = 0, spent = 0, skipped = 0;

    void on_output_received(std::uint64_t, const crypto::hash&, const quillstone::transaction&, std::uint64_t amount,
                            std::uint64_t replaced, const quillstone::subaddress_index&, bool, std::uint64_t) override
    {
      received.emplace_back(amount, replaced);
    }
    void on_pool_output_received(std::uint64_t, const crypto::hash&, const quillstone::transaction&, std::uint64_t,
                                 const quillstone::subaddress_index&) override
    {
      ++pool_received;
    }
    void on_output_spent(std::uint64_t, const crypto::hash&, const quillstone::transaction&, std::uint64_t,
                         const quillstone::transaction&, const quillstone::subaddress_index&) override
    {
      ++spent;
    }
    void on_transaction_skipped(std::uint64_t, const crypto::hash&, const quillstone::transaction&) override
    {
      ++skipped;
    }
  };

  std::uint64_t payments_of(tools::wallet2& w, const crypto::hash& txid)
  {
    std::uint64_t sum = 0;
    for (const auto& entry : peek::cache(w).m_payments)
      if (entry.second.m_tx_hash == txid)
        sum += entry.second.m_amount;
    for (const auto& entry : peek::cache(w).m_unconfirmed_payments)
      if (entry.second.m_pd.m_tx_hash == txid)
        sum += entry.second.m_pd.m_amount;
    return sum;
  }
}

TEST(wallet2_scan_received, an_output_with_an_owned_key_replaces_it_only_when_larger_and_unspent)
{
  struct
  {
    const char* name;
    std::uint64_t first, second;
    bool first_spent, second_in_pool;
    std::uint64_t kept;       // the record's amount afterwards
    bool kept_second;         // ... taken from the second transaction
    std::uint64_t counted;    // what the second counts as received
  } cases[] = {
    {"larger", 5, 9, false, false, 9, true, 4},
    {"smaller", 9, 5, false, false, 9, false, 0},
    {"equal", 5, 5, false, false, 5, false, 0},
    {"larger, but the first is spent", 5, 9, true, false, 5, false, 0},
    {"larger, in the pool", 5, 9, false, true, 5, false, 4},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto w = watching_wallet();
    recording_callback events;
    peek::set_callback(*w, &events);
    tx_key key;  // reused by the sender: both outputs get the same key
    const crafted first(key, {paying(key, main_address(*w), 0, c.first)}, false,
                        kavrel_test::filled<crypto::key_image>(1));
    const crafted second(key, {paying(key, main_address(*w), 0, c.second)}, false,
                         kavrel_test::filled<crypto::key_image>(2));
    process(*w, first, 10);
    const crypto::key_image first_ki = peek::cache(*w).m_transfers.at(0).m_key_image;
    if (c.first_spent)
      tools::wallet2_test_access::set_spent(*w, 0, 11);
    log_capture logs("wallet.wallet2:ERROR");
    if (c.second_in_pool)
      process_in_pool(*w, second);
    else
      process(*w, second, 12);

    const auto& cache = peek::cache(*w);
    ASSERT_EQ(cache.m_transfers.size(), 1u);
    const auto& td = cache.m_transfers[0];
    EXPECT_EQ(td.m_amount, c.kept);
    EXPECT_EQ(td.m_txid, c.kept_second ? second.id : first.id);
    EXPECT_EQ(td.m_block_height, c.kept_second ? 12u : 10u);
    EXPECT_EQ(td.m_key_image, first_ki);
    EXPECT_EQ(cache.m_key_images.at(first_ki), 0u);
    EXPECT_EQ(cache.m_pub_keys.size(), 1u);
    EXPECT_EQ(payments_of(*w, second.id), c.counted);
    EXPECT_EQ(logs.count(c.kept_second ? ", replacing with new output" : ", received output ignored"),
              c.second_in_pool && !c.kept_second ? 0u : 1u)
      << logs.all_text();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected_events = {{c.first, 0}};
    if (c.kept_second)
      expected_events.emplace_back(c.second, c.first);
    EXPECT_EQ(events.received, expected_events);
  }
}

TEST(wallet2_scan_received, wallets_without_the_spend_key_record_outputs_without_key_images)
{
  for (const bool background : {false, true})
  {
    SCOPED_TRACE(background ? "background syncing" : "view-only");
    const auto w = watching_wallet();
    if (background)
      peek::background(*w).m_background_syncing = true;
    else
      peek::identity(*w).m_watch_only = true;
    tx_key key;
    const crafted t(key, {paying(key, main_address(*w), 0, 5), paying(key, main_address(*w), 1, 6)});
    // A key image learnt from a wallet that has the spend key.
    crypto::public_key second_key;
    quillstone::get_output_public_key(t.tx.vout[1], second_key);
    peek::cache(*w).m_cold_key_images[second_key] = kavrel_test::filled<crypto::key_image>(9);
    process(*w, t);

    const auto& cache = peek::cache(*w);
    ASSERT_EQ(cache.m_transfers.size(), 2u);
    EXPECT_FALSE(cache.m_transfers[0].m_key_image_known);
    EXPECT_EQ(cache.m_transfers[0].m_key_image_request, !background);
    EXPECT_TRUE(cache.m_transfers[1].m_key_image_known);
    EXPECT_EQ(cache.m_transfers[1].m_key_image, kavrel_test::filled<crypto::key_image>(9));
    EXPECT_EQ(cache.m_key_images.size(), 1u);
    EXPECT_EQ(cache.m_background_sync_data.txs.size(), background ? 1u : 0u);
    if (background)
    {
      EXPECT_EQ(cache.m_background_sync_data.txs.at(t.id).output_indices, t.o_indices);
    }
  }
}

TEST(wallet2_scan_received, a_mined_transaction_needs_an_index_per_output_and_is_then_not_recorded_at_all)
{
  const auto w = watching_wallet();
  recording_callback events;
  peek::set_callback(*w, &events);
  tx_key key;
  crafted t(key, {paying(key, main_address(*w), 0, 5), foreign(6)});
  t.o_indices.pop_back();
  // Its key image spends an owned output: the spend is not recorded either.
  const tx_key other;
  const crafted owned(other, {paying(other, main_address(*w), 0, 8)}, false, kavrel_test::filled<crypto::key_image>(4));
  process(*w, owned, 9);
  crafted spending = t;
  spending.tx.vin[0] = quillstone::txin_to_key{0, {1}, peek::cache(*w).m_transfers.at(0).m_key_image};
  spending.refresh();
  spending.o_indices.pop_back();

  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { process(*w, spending, 10); }),
            "transactions outputs size=2 not match with daemon response size=1");
  EXPECT_EQ(peek::cache(*w).m_transfers.size(), 1u);
  EXPECT_FALSE(peek::cache(*w).m_transfers[0].m_spent);
  EXPECT_EQ(peek::cache(*w).m_payments.size(), 1u);
  EXPECT_EQ(events.spent, 0u);

  // From the pool no indices are needed: the spend is seen (what it pays
  // back to the spending account is change, not a payment).
  process_in_pool(*w, spending);
  EXPECT_TRUE(tools::wallet2_test_access::is_spent(*w, 0, false));
  EXPECT_EQ(peek::cache(*w).m_unconfirmed_txs.count(spending.id), 1u);
  EXPECT_EQ(payments_of(*w, spending.id), 0u);
}

TEST(wallet2_scan_received, events_are_raised_unless_the_caller_says_otherwise)
{
  const auto w = watching_wallet();
  recording_callback events;
  peek::set_callback(*w, &events);
  tx_key key;
  const crafted a(key, {paying(key, main_address(*w), 0, 5)});
  tools::wallet2_test_access::process_new_transaction(*w, a.id, a.tx, a.o_indices, 10, 16, 0, false, false, false, {},
                                                      nullptr, true);
  EXPECT_TRUE(events.received.empty());
  EXPECT_EQ(peek::cache(*w).m_transfers.size(), 1u);

  // Without a transaction key: skipped, and said so once.
  crafted keyless(key, {foreign(1)});
  keyless.tx.extra.clear();
  keyless.refresh();
  log_capture logs("wallet.wallet2:WARNING");
  process(*w, keyless);
  EXPECT_EQ(events.skipped, 1u);
  EXPECT_EQ(logs.count("Public key wasn't found in the transaction extra. Skipping transaction"), 1u);
  tools::wallet2_test_access::process_new_transaction(*w, keyless.id, keyless.tx, keyless.o_indices, 10, 16, 0, false,
                                                      false, false, {}, nullptr, true);
  EXPECT_EQ(events.skipped, 1u);
}

TEST(wallet2_scan_received, the_notification_command_names_each_transaction_that_pays_the_wallet_once)
{
  const auto w = watching_wallet();
  kavrel_test::temp_dir dir;
  // Each step's notifier writes its own report: a missing report is a
  // command that was not run.
  const auto notify_into = [&](const std::string& name) {
    peek::tx_notify(*w) = std::make_shared<tools::Notify>((std::string(ARGV_PROBE) + " " + dir.file(name) + " %s").c_str());
    return dir.file(name);
  };
  tx_key key;
  const crafted paid(key, {paying(key, main_address(*w), 0, 5)});

  const std::string first_seen = notify_into("pool");
  process_in_pool(*w, paid);
  const std::string seen_again = notify_into("pool-again");
  process_in_pool(*w, paid);
  const std::string mined = notify_into("mined");
  process(*w, paid);

  const auto report = kavrel_test::read_probe_report(first_seen);
  ASSERT_TRUE(report.present);
  EXPECT_EQ(report.args, (std::vector<std::string>{ARGV_PROBE, first_seen, kavrel_test::hex_of(paid.id)}));
  const auto mined_report = kavrel_test::read_probe_report(mined);
  ASSERT_TRUE(mined_report.present);
  EXPECT_EQ(mined_report.args, (std::vector<std::string>{ARGV_PROBE, mined, kavrel_test::hex_of(paid.id)}));
  // The pool transaction seen before was not announced again.
  EXPECT_FALSE(std::ifstream(seen_again).good());
}

TEST(wallet2_scan_received, a_disagreement_of_the_received_totals_stops_the_transaction_not_the_process)
{
  // The totals cannot disagree for any transaction (each correction moves
  // both); the probe makes them, in a child process, which must come back
  // with an error and nothing of the transaction recorded.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    int status = 0;
    try
    {
      const auto w = watching_wallet();
      tx_key key;
      const crafted t(key, {paying(key, main_address(*w), 0, 5)});
      peek::cache(*w).m_unconfirmed_txs[t.id].m_amount_in = 5;
      peek::sync(*w).m_received_total_probe = [](std::uint64_t& total) { total += 1; };
      const std::string what =
        what_of<tools::error::wallet_internal_error>([&] { process(*w, t); });
      const auto& cache = peek::cache(*w);
      if (what != "Consistency failure in amounts received")
        status = 2;
      else if (!cache.m_transfers.empty() || !cache.m_payments.empty() || !cache.m_pub_keys.empty())
        status = 3;
      else if (cache.m_unconfirmed_txs.size() != 1 || !cache.m_confirmed_txs.empty())
        status = 4;
    }
    catch (...)
    {
      status = 5;
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(wallet2_scan_received, an_amount_that_does_not_open_is_skipped_under_every_key)
{
  scan_chain& c = chain();
  std::size_t mine = 0;
  {
    const auto w = watching_wallet();
    tools::wallet2_test_access::process_new_transaction(*w, c.a.id, c.a.tx, c.a.o_indices, c.a_height, 16, 0, false,
                                                        false, false, {});
    ASSERT_EQ(peek::cache(*w).m_transfers.size(), 1u);
    mine = peek::cache(*w).m_transfers[0].m_internal_output_index;
  }
  // A's output to the wallet with its hidden amount damaged, and a second
  // transaction key in the extra: the output is found under the first key,
  // fails to open, and is not taken for an error under the second.
  chain_tx damaged = c.a;
  damaged.tx.rct_signatures.ecdhInfo.at(mine).amount.bytes[0] ^= 0x55;
  quillstone::add_tx_pub_key_to_extra(damaged.tx.extra, tx_key().R);
  damaged.tx.invalidate_hashes();

  const auto w = watching_wallet();
  log_capture logs("wallet.wallet2:ERROR");
  tools::wallet2_test_access::process_new_transaction(*w, damaged.id, damaged.tx, damaged.o_indices, c.a_height, 16, 0,
                                                      false, false, false, {});
  EXPECT_TRUE(peek::cache(*w).m_transfers.empty());
  EXPECT_TRUE(logs.has("Invalid output amount, skipping")) << logs.all_text();
}

TEST(wallet2_scan_received, rings_name_owned_outputs_by_their_index_amount_and_global_index)
{
  // A version-2 coinbase output (numbered under amount 0, like RingCT
  // outputs, though its amount is written) and an older output numbered
  // under its amount, both at global index 100.
  for (const bool with_tracker : {true, false})
  {
    SCOPED_TRACE(with_tracker ? "with the output tracker" : "walking the transfers");
    const auto w = watching_wallet();
    peek::settings(*w).m_track_uses = true;
    tools::wallet2_test_access::output_tracker_cache_t tracker;
    tools::wallet2_test_access::output_tracker_cache_t* cache = with_tracker ? &tracker : nullptr;
    tx_key k1, k2;
    crafted coinbase(k1, {paying(k1, main_address(*w), 0, 7)}, true);
    coinbase.tx.version = 2;
    coinbase.refresh();
    const crafted old(k2, {paying(k2, main_address(*w), 0, 9)});
    tools::wallet2_test_access::process_new_transaction(*w, coinbase.id, coinbase.tx, coinbase.o_indices, 3, 16, 0,
                                                        true, false, false, {}, cache);
    tools::wallet2_test_access::process_new_transaction(*w, old.id, old.tx, old.o_indices, 4, 16, 0, false, false,
                                                        false, {}, cache);
    if (with_tracker)
    {
      EXPECT_EQ(tracker, (tools::wallet2_test_access::output_tracker_cache_t{{{0, 100}, 0}, {{9, 100}, 1}}));
    }

    const auto ring_at_100 = [](std::uint64_t amount, std::uint8_t n) {
      quillstone::transaction tx;
      tx.version = 2;
      tx.vin.emplace_back(quillstone::txin_to_key{amount, {40, 60}, kavrel_test::filled<crypto::key_image>(n)});
      return tx;
    };
    const quillstone::transaction rct_spend = ring_at_100(0, 0x51), old_spend = ring_at_100(9, 0x52);
    const crypto::hash rct_id = kavrel_test::filled<crypto::hash>(0x51), old_id = kavrel_test::filled<crypto::hash>(0x52);
    tools::wallet2_test_access::process_new_transaction(*w, rct_id, rct_spend, {}, 8, 16, 0, false, false, false, {},
                                                        cache);
    tools::wallet2_test_access::process_new_transaction(*w, old_id, old_spend, {}, 9, 16, 0, false, false, false, {},
                                                        cache);

    const auto& transfers = peek::cache(*w).m_transfers;
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].m_uses, (std::vector<std::pair<std::uint64_t, crypto::hash>>{{8, rct_id}}));
    EXPECT_EQ(transfers[1].m_uses, (std::vector<std::pair<std::uint64_t, crypto::hash>>{{9, old_id}}));
  }
}

TEST(wallet2_scan_received, spends_are_found_by_key_image_and_counted_at_the_input_amount)
{
  const auto w = watching_wallet();
  auto& cache = peek::cache(*w);
  tx_key k1;
  const crafted funding(k1, {paying(k1, main_address(*w), 0, 8), paying(k1, main_address(*w), 1, 6)});
  process(*w, funding, 9);
  ASSERT_EQ(cache.m_transfers.size(), 2u);
  cache.m_transfers[1].m_subaddr_index = {1, 0};  // as if paid to another account

  // An old input naming another amount than recorded (the input's wins),
  // and a RingCT-style input without one (the record's counts), spending
  // outputs of two accounts.
  tx_key k2;
  crafted spend(k2, {foreign(3)});
  spend.tx.vin = {quillstone::txin_to_key{9, {100}, cache.m_transfers[0].m_key_image},
                  quillstone::txin_to_key{0, {101}, cache.m_transfers[1].m_key_image}};
  spend.refresh();
  log_capture logs("wallet.wallet2:ERROR");
  process(*w, spend, 11);

  EXPECT_TRUE(logs.has("Inconsistent amount in tx input: got 0.000000000009, expected 0.000000000008"))
    << logs.all_text();
  EXPECT_TRUE(logs.has("spent funds are from different subaddress accounts; count of incoming/outgoing payments "
                       "will be incorrect"));
  EXPECT_EQ(cache.m_transfers[0].m_amount, 9u);
  for (const auto& td : cache.m_transfers)
  {
    EXPECT_TRUE(td.m_spent);
    EXPECT_EQ(td.m_spent_height, 11u);
  }
  ASSERT_EQ(cache.m_confirmed_txs.count(spend.id), 1u);
  const auto& sent = cache.m_confirmed_txs.at(spend.id);
  EXPECT_EQ(sent.m_amount_in, 15u);
  EXPECT_EQ(sent.m_subaddr_account, 1u);
  EXPECT_EQ(sent.m_subaddr_indices, std::set<std::uint32_t>{0});
  EXPECT_EQ(sent.m_rings.size(), 2u);
}

TEST(wallet2_scan_received, sums_of_amounts_that_would_wrap_are_refused_never_wrapped)
{
  // Clear amounts are whatever the sender (or a daemon serving a made-up
  // block) writes: sums of them must not wrap into small numbers.
  {
    // Old inputs whose amounts sum past the largest amount: refused before
    // anything of the transaction is recorded.
    const auto w = watching_wallet();
    tx_key key;
    crafted t(key, {paying(key, main_address(*w), 0, 5)});
    t.tx.vin = {quillstone::txin_to_key{UINT64_MAX, {1}, kavrel_test::filled<crypto::key_image>(0x44)},
                quillstone::txin_to_key{7, {2}, kavrel_test::filled<crypto::key_image>(0x45)}};
    t.refresh();
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { process(*w, t, 10); }),
              "Overflow in the amounts of transaction " + kavrel_test::hex_of(t.id));
    EXPECT_TRUE(peek::cache(*w).m_transfers.empty());
    EXPECT_TRUE(peek::cache(*w).m_payments.empty());
  }
  {
    // Owned inputs whose recorded amounts sum past it: refused, the outputs
    // stay unspent.
    const auto w = watching_wallet();
    auto& cache = peek::cache(*w);
    tx_key k1;
    process(*w, crafted(k1, {paying(k1, main_address(*w), 0, 8), paying(k1, main_address(*w), 1, 6)}), 9);
    cache.m_transfers[0].m_amount = UINT64_MAX;
    tx_key k2;
    crafted spend(k2, {foreign(3)});
    spend.tx.vin = {quillstone::txin_to_key{0, {100}, cache.m_transfers[0].m_key_image},
                    quillstone::txin_to_key{0, {101}, cache.m_transfers[1].m_key_image}};
    spend.refresh();
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { process(*w, spend, 11); }),
              "Overflow in the amounts spent by transaction " + kavrel_test::hex_of(spend.id));
    for (const auto& td : cache.m_transfers)
      EXPECT_FALSE(td.m_spent);
    EXPECT_TRUE(cache.m_confirmed_txs.empty());

    // A balance of such records is refused too (the record was set by
    // hand: the balances are made again from it).
    peek::rebuild_balances(*w);
    EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { w->balance_all(false); }),
              "Overflow in the wallet's balance");
    EXPECT_THROW(w->balance(0, false), tools::error::wallet_internal_error);
  }
  {
    // A fee above what the wallet knows it spent (it may know only some of
    // its key images): nothing is taken out of the amount but what it spent.
    const auto w = watching_wallet();
    auto& cache = peek::cache(*w);
    tx_key k1;
    process(*w, crafted(k1, {paying(k1, main_address(*w), 0, 5)}), 9);
    tx_key k2;
    crafted spend(k2, {foreign(1)}, false, cache.m_transfers[0].m_key_image);
    spend.tx.version = 2;
    spend.tx.rct_signatures.txnFee = 7;
    spend.refresh();
    process(*w, spend, 11);
    ASSERT_EQ(cache.m_confirmed_txs.count(spend.id), 1u);
    EXPECT_EQ(cache.m_confirmed_txs.at(spend.id).m_amount_in, 5u);
    EXPECT_EQ(cache.m_confirmed_txs.at(spend.id).m_amount_out, 0u);
  }
}

TEST(wallet2_scan_received, a_background_wallet_keeps_each_transaction_whose_ring_names_its_outputs_once)
{
  const auto w = watching_wallet();
  auto& cache = peek::cache(*w);
  peek::background(*w).m_background_syncing = true;
  tx_key k1;
  const crafted funding(k1, {paying(k1, main_address(*w), 0, 8)});  // global index 100, numbered under 8
  process(*w, funding, 9);
  ASSERT_EQ(cache.m_background_sync_data.txs.size(), 1u);

  // Rings: under another amount (another output), then under its own.
  const auto ring_over_100 = [](std::uint64_t amount, std::uint8_t n) {
    tx_key k;
    crafted t(k, {foreign(1)});
    t.tx.vin = {quillstone::txin_to_key{amount, {40, 60}, kavrel_test::filled<crypto::key_image>(n)}};
    t.refresh();
    return t;
  };
  const crafted other_amount = ring_over_100(7, 1), own_amount = ring_over_100(8, 2);
  log_capture logs("wallet.wallet2:DEBUG");
  process(*w, other_amount, 12);
  EXPECT_EQ(cache.m_background_sync_data.txs.count(other_amount.id), 0u);
  process(*w, own_amount, 12);
  process(*w, own_amount, 12);
  ASSERT_EQ(cache.m_background_sync_data.txs.count(own_amount.id), 1u);
  EXPECT_EQ(cache.m_background_sync_data.txs.at(own_amount.id).index_in_background_sync_data, 1u);
  EXPECT_EQ(cache.m_background_sync_data.txs.at(own_amount.id).height, 12u);
  EXPECT_EQ(logs.count("Adding plausible spent tx " + quex::hex_for_log(own_amount.id)), 1u) << logs.all_text();
  EXPECT_FALSE(cache.m_transfers[0].m_spent);
}
