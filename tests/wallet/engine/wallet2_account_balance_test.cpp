// Balances and unlock states over crafted records, the payment queries'
// filters and height bounds, and the one-time key of an owned output. The
// expected values are worked by hand from the unlock rules: 10 blocks deep,
// heights below 500000000, a time unlocked 120 s early after the second
// fork, seconds to unlock counted on the local clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "log_capture.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_account_fixtures.h"

using peek = tools::wallet2_test_access;
using kavrel_test::what_of;

namespace
{
  using unlocked_map = std::map<std::uint32_t, std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>>;

  // The wallet's chain height: the next block it expects.
  constexpr std::uint64_t H = 2000000;

  tools::wallet2::transfer_details output(std::uint64_t amount, quillstone::subaddress_index index,
                                          std::uint64_t block_height, std::uint64_t unlock_time = 0)
  {
    tools::wallet2::transfer_details td;
    td.m_amount = amount;
    td.m_subaddr_index = index;
    td.m_block_height = block_height;
    td.m_tx.edit().unlock_time = unlock_time;
    return td;
  }

  crypto::hash id(std::uint8_t b) { return kavrel_test::filled<crypto::hash>(b); }

  // Two accounts at chain height H, and a record of every kind the balances
  // look at. `adjusted` is the daemon's clock the time locks compare with.
  void fill(tools::wallet2& w, std::uint64_t adjusted)
  {
    w.add_subaddress_account("second");
    peek::cache(w).m_blockchain.m_offset = H;

    auto& transfers = peek::cache(w).m_transfers;
    transfers.push_back(output(1, {0, 0}, H - 10));      // 10 deep: unlocked
    transfers.push_back(output(2, {0, 0}, H - 9));       // 9 deep: 1 block left
    auto spent_in_pool = output(4, {0, 1}, H - 100);     // spend seen, not mined
    spent_in_pool.m_spent = true;
    transfers.push_back(spent_in_pool);
    auto spent_mined = output(8, {0, 1}, H - 100);
    spent_mined.m_spent = true;
    spent_mined.m_spent_height = H - 1;
    transfers.push_back(spent_mined);
    auto frozen = output(16, {0, 2}, H - 100);
    frozen.m_frozen = true;
    transfers.push_back(frozen);
    transfers.push_back(output(32, {0, 2}, H - 50, H + 100));         // a height lock: 100 blocks
    transfers.push_back(output(64, {0, 3}, H - 20, adjusted + 120));  // within the leeway
    transfers.push_back(output(128, {0, 3}, H - 20, adjusted + 121)); // just past it
    transfers.push_back(output(256, {1, 0}, H - 10));

    // Pending: change and a payment to an own subaddress count, a payment
    // out does not; a failed one counts nothing.
    const crypto::public_key own_spend_key = peek::get_subaddress_spend_public_key(w, {0, 2});
    tools::wallet2::unconfirmed_transfer_details pending;
    pending.m_change = 512;
    pending.m_subaddr_account = 0;
    quillstone::tx_destination_entry to_self;
    to_self.amount = 1024;
    to_self.addr.m_spend_public_key = own_spend_key;
    quillstone::tx_destination_entry to_other;
    to_other.amount = 2048;
    to_other.addr.m_spend_public_key = kavrel_test::filled<crypto::public_key>(9);
    pending.m_dests = {to_self, to_other};
    peek::cache(w).m_unconfirmed_txs[id(1)] = pending;
    auto failed = pending;
    failed.m_change = 4096;
    failed.m_dests.clear();
    failed.m_state = tools::wallet2::unconfirmed_transfer_details::failed;
    peek::cache(w).m_unconfirmed_txs[id(2)] = failed;
    auto other_account = pending;
    other_account.m_subaddr_account = 1;
    other_account.m_change = 8192;
    other_account.m_dests.clear();
    peek::cache(w).m_unconfirmed_txs[id(3)] = other_account;

    // The pool: a payment counts even when a double spend was seen.
    tools::wallet2::pool_payment_details pool;
    pool.m_pd.m_amount = 16384;
    pool.m_pd.m_subaddr_index = {0, 1};
    pool.m_double_spend_seen = true;
    peek::cache(w).m_unconfirmed_payments.emplace(id(4), pool);
  }
}

TEST(wallet2_balance, balances_and_unlock_states_over_every_kind_of_record)
{
  // The local clock runs 1000 s behind the daemon's.
  auto probe = account_test::wallet();
  const std::uint64_t adjusted = peek::get_daemon_adjusted_time(*probe);
  const std::uint64_t local = adjusted - 1000;
  auto w = account_test::keyed_wallet(true, account_test::clock_at(static_cast<std::time_t>(local)));
  fill(*w, adjusted);

  const std::map<std::uint32_t, std::uint64_t> strict0 = {{0, 3}, {1, 4}, {2, 32}, {3, 192}};
  const std::map<std::uint32_t, std::uint64_t> loose0 = {{0, 3 + 512}, {1, 16384}, {2, 32 + 1024}, {3, 192}};
  EXPECT_EQ(w->balance_per_subaddress(0, true), strict0);
  EXPECT_EQ(w->balance_per_subaddress(0, false), loose0);
  EXPECT_EQ(w->balance_per_subaddress(1, true), (std::map<std::uint32_t, std::uint64_t>{{0, 256}}));
  EXPECT_EQ(w->balance_per_subaddress(1, false), (std::map<std::uint32_t, std::uint64_t>{{0, 256 + 8192}}));
  EXPECT_TRUE(w->balance_per_subaddress(7, false).empty());  // an account without records

  EXPECT_EQ(w->balance(0, true), 231u);
  EXPECT_EQ(w->balance(0, false), 18147u);
  EXPECT_EQ(w->balance_all(true), 231u + 256u);
  EXPECT_EQ(w->balance_all(false), 18147u + 8448u);

  // (unlocked, (blocks, seconds)): the time lock past the leeway waits
  // 1121 s by the local clock.
  const unlocked_map strict_unlocked = {
    {0, {1, {1, 0}}}, {1, {4, {0, 0}}}, {2, {0, {100, 0}}}, {3, {64, {0, 1121}}}};
  unlocked_map loose_unlocked = strict_unlocked;
  loose_unlocked.erase(1);  // its only countable output is spent in the pool
  EXPECT_EQ(w->unlocked_balance_per_subaddress(0, true), strict_unlocked);
  EXPECT_EQ(w->unlocked_balance_per_subaddress(0, false), loose_unlocked);

  std::uint64_t blocks = 99, seconds = 99;
  EXPECT_EQ(w->unlocked_balance(0, true, &blocks, &seconds), 69u);
  EXPECT_EQ(blocks, 100u);
  EXPECT_EQ(seconds, 1121u);
  EXPECT_EQ(w->unlocked_balance(0, false), 65u);
  EXPECT_EQ(w->unlocked_balance(1, true, &blocks, &seconds), 256u);
  EXPECT_EQ(blocks, 0u);
  EXPECT_EQ(seconds, 0u);
  EXPECT_EQ(w->unlocked_balance_all(true, &blocks, &seconds), 69u + 256u);
  EXPECT_EQ(blocks, 100u);
  EXPECT_EQ(seconds, 1121u);

  const auto& transfers = peek::cache(*w).m_transfers;
  EXPECT_TRUE(w->is_transfer_unlocked(transfers[0]));
  EXPECT_FALSE(w->is_transfer_unlocked(transfers[1]));
  EXPECT_TRUE(w->is_transfer_unlocked(transfers[6]));
  EXPECT_FALSE(w->is_transfer_unlocked(transfers[7]));
  EXPECT_FALSE(w->is_transfer_unlocked(499999999, H - 100));  // a height above H
  EXPECT_TRUE(w->is_transfer_unlocked(500000000, H - 100));   // a time long past
}

TEST(wallet2_balance, time_locks_fall_back_to_the_local_clock_without_a_daemon)
{
  const std::uint64_t local = 1700000000;
  auto w = account_test::keyed_wallet(false, account_test::clock_at(static_cast<std::time_t>(local)));
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { peek::get_daemon_adjusted_time(*w); }),
            "Invalid adjusted time from daemon");
  peek::cache(*w).m_blockchain.m_offset = H;
  auto& transfers = peek::cache(*w).m_transfers;
  transfers.push_back(output(1, {0, 0}, H - 20, local + 120));
  transfers.push_back(output(2, {0, 0}, H - 20, local + 121));
  // Below the second fork a time lock gets 60 s.
  transfers.push_back(output(4, {0, 1}, 624633 - 20, local + 60));
  transfers.push_back(output(8, {0, 1}, 624633 - 20, local + 61));
  std::uint64_t seconds = 0;
  EXPECT_EQ(w->unlocked_balance(0, true, nullptr, &seconds), 1u + 4u);
  EXPECT_EQ(seconds, 121u);
}

TEST(wallet2_balance, light_wallet_mode_reports_the_servers_balance_once)
{
  auto w = account_test::keyed_wallet(false);
  w->add_subaddress_account("two");
  w->add_subaddress_account("three");
  ASSERT_EQ(w->get_num_subaddress_accounts(), 3u);
  peek::cache(*w).m_transfers.push_back(output(7, {0, 0}, 1));  // not the server's
  auto& light = peek::light(*w);
  light.m_light_wallet = true;
  light.m_light_wallet_balance = 1000;
  light.m_light_wallet_unlocked_balance = 600;
  light.m_light_wallet_blockchain_height = 50;

  EXPECT_EQ(w->balance(2, false), 1000u);
  EXPECT_EQ(w->balance_all(false), 1000u);
  EXPECT_EQ(w->balance_all(true), 1000u);
  std::uint64_t blocks = 5, seconds = 5;
  EXPECT_EQ(w->unlocked_balance_all(true, &blocks, &seconds), 600u);
  EXPECT_EQ(blocks, 0u);
  EXPECT_EQ(seconds, 0u);
  // The server's chain height is the unlock rules' height.
  EXPECT_FALSE(w->is_transfer_unlocked(0, 41));
  EXPECT_TRUE(w->is_transfer_unlocked(0, 40));
}

TEST(wallet2_balance, payment_queries_filter_by_account_subaddress_and_heights)
{
  auto w = account_test::keyed_wallet(false);
  auto& cache = peek::cache(*w);
  const crypto::hash pid_a = id(0xa), pid_b = id(0xb);
  auto payment = [](std::uint64_t height, quillstone::subaddress_index index, std::uint64_t amount) {
    tools::wallet2::payment_details pd;
    pd.m_block_height = height;
    pd.m_subaddr_index = index;
    pd.m_amount = amount;
    return pd;
  };
  cache.m_payments.emplace(pid_a, payment(100, {0, 0}, 1));
  cache.m_payments.emplace(pid_a, payment(200, {0, 1}, 2));
  cache.m_payments.emplace(pid_a, payment(300, {1, 1}, 4));
  cache.m_payments.emplace(pid_b, payment(200, {0, 2}, 8));

  auto sum = [](const auto& list) {
    std::uint64_t s = 0;
    for (const auto& e : list)
      s += e.m_amount;
    return s;
  };
  auto sum_pairs = [](const auto& list) {
    std::uint64_t s = 0;
    for (const auto& e : list)
      s += e.second.m_amount;
    return s;
  };

  struct by_id_row
  {
    std::uint64_t min_height;
    boost::optional<std::uint32_t> account;
    std::set<std::uint32_t> minors;
    std::uint64_t amounts;
  };
  for (const by_id_row& r : std::vector<by_id_row>{
         {0, boost::none, {}, 1 + 2 + 4},
         {100, boost::none, {}, 2 + 4},  // the minimum is exclusive
         {99, boost::none, {}, 1 + 2 + 4},
         {0, 0u, {}, 1 + 2},
         {0, 1u, {}, 4},
         {0, boost::none, {1}, 2 + 4},
         {0, 0u, {1, 2}, 2},
       })
  {
    std::list<tools::wallet2::payment_details> found;
    w->get_payments(pid_a, found, r.min_height, r.account, r.minors);
    EXPECT_EQ(sum(found), r.amounts) << r.min_height;
  }

  struct range_row
  {
    std::uint64_t min_height, max_height;
    boost::optional<std::uint32_t> account;
    std::set<std::uint32_t> minors;
    std::uint64_t amounts;
  };
  for (const range_row& r : std::vector<range_row>{
         {0, UINT64_MAX, boost::none, {}, 1 + 2 + 4 + 8},
         {100, 200, boost::none, {}, 2 + 8},  // (100, 200]
         {99, 100, boost::none, {}, 1},
         {200, 299, boost::none, {}, 0},
         {0, 300, 0u, {2}, 8},
       })
  {
    std::list<std::pair<crypto::hash, tools::wallet2::payment_details>> found;
    w->get_payments(found, r.min_height, r.max_height, r.account, r.minors);
    EXPECT_EQ(sum_pairs(found), r.amounts) << r.min_height << ".." << r.max_height;
  }

  // Outgoing transfers pass with any of the minors they spent from.
  auto confirmed = [](std::uint64_t height, std::uint32_t account, std::set<std::uint32_t> minors, std::uint64_t in) {
    tools::wallet2::confirmed_transfer_details c;
    c.m_block_height = height;
    c.m_subaddr_account = account;
    c.m_subaddr_indices = std::move(minors);
    c.m_amount_in = in;
    return c;
  };
  cache.m_confirmed_txs[id(1)] = confirmed(100, 0, {0, 3}, 1);
  cache.m_confirmed_txs[id(2)] = confirmed(150, 0, {1}, 2);
  cache.m_confirmed_txs[id(3)] = confirmed(200, 1, {3}, 4);
  auto out_sum = [&](std::uint64_t min, std::uint64_t max, boost::optional<std::uint32_t> account,
                     std::set<std::uint32_t> minors) {
    std::list<std::pair<crypto::hash, tools::wallet2::confirmed_transfer_details>> found;
    w->get_payments_out(found, min, max, account, minors);
    std::uint64_t s = 0;
    for (const auto& e : found)
      s += e.second.m_amount_in;
    return s;
  };
  EXPECT_EQ(out_sum(0, UINT64_MAX, boost::none, {}), 7u);
  EXPECT_EQ(out_sum(100, 200, boost::none, {}), 6u);
  EXPECT_EQ(out_sum(0, 150, boost::none, {3}), 1u);
  EXPECT_EQ(out_sum(0, UINT64_MAX, 1u, {3}), 4u);
  EXPECT_EQ(out_sum(0, UINT64_MAX, 0u, {2}), 0u);

  // Pending and pool records: every state, no height filter.
  tools::wallet2::unconfirmed_transfer_details pending;
  pending.m_subaddr_account = 0;
  pending.m_subaddr_indices = {2};
  pending.m_amount_in = 1;
  cache.m_unconfirmed_txs[id(4)] = pending;
  pending.m_state = tools::wallet2::unconfirmed_transfer_details::failed;
  pending.m_amount_in = 2;
  cache.m_unconfirmed_txs[id(5)] = pending;
  std::list<std::pair<crypto::hash, tools::wallet2::unconfirmed_transfer_details>> unconfirmed;
  w->get_unconfirmed_payments_out(unconfirmed, 0u, {2});
  EXPECT_EQ(unconfirmed.size(), 2u);
  w->get_unconfirmed_payments_out(unconfirmed, 1u);
  EXPECT_EQ(unconfirmed.size(), 2u);  // appended to, nothing new

  tools::wallet2::pool_payment_details pool;
  pool.m_pd = payment(0, {0, 4}, 16);
  pool.m_double_spend_seen = true;
  cache.m_unconfirmed_payments.emplace(pid_b, pool);
  std::list<std::pair<crypto::hash, tools::wallet2::pool_payment_details>> in_pool;
  w->get_unconfirmed_payments(in_pool, boost::none, {4});
  ASSERT_EQ(in_pool.size(), 1u);
  EXPECT_EQ(in_pool.front().first, pid_b);
  w->get_unconfirmed_payments(in_pool, 1u);
  EXPECT_EQ(in_pool.size(), 1u);

  // get_transfers replaces what the copy held.
  cache.m_transfers.push_back(output(3, {0, 0}, 5));
  tools::wallet2_records::wiped_copy<tools::wallet2::transfer_details> transfers;
  transfers.assign(tools::wallet2::transfer_container(4));
  peek::get_transfers(*w, transfers);
  ASSERT_EQ(transfers.items().size(), 1u);
  EXPECT_EQ(transfers.items()[0].m_amount, 3u);
}

TEST(wallet2_balance, the_copy_of_the_outputs_handed_out_leaves_no_mask_or_nonce_in_freed_memory)
{
  // Each output holds a mask and a nonce no other fixture here holds. The
  // copy is filled, filled again from a longer list (its room grows) and
  // from a shorter one, then dropped, and the wallet closes.
  const rct::key mask = kavrel_test::filled<rct::key>(0xd7), nonce = kavrel_test::filled<rct::key>(0xd8);
  const auto holding_secrets = [&](std::uint64_t n) {
    auto td = output(n + 1, {0, 0}, n);
    td.m_mask = mask;
    td.m_multisig_k = {nonce};
    return td;
  };
  for (const rct::key& secret : {mask, nonce})
  {
    auto w = account_test::keyed_wallet(false);
    auto& transfers = peek::cache(*w).m_transfers;
    transfers.reserve(20);  // the list itself never moves below
    for (std::uint64_t n = 0; n < 10; ++n)
      transfers.push_back(holding_secrets(n));
    const std::string pattern(reinterpret_cast<const char*>(secret.bytes), sizeof(secret.bytes));
    kavrel_test::allocation_probe probe;
    probe.watch_freed(pattern);
    {
      tools::wallet2_records::wiped_copy<tools::wallet2::transfer_details> copy;
      peek::get_transfers(*w, copy);
      for (std::uint64_t n = 10; n < 20; ++n)
        transfers.push_back(holding_secrets(n));
      peek::get_transfers(*w, copy);
      ASSERT_EQ(copy.items().size(), 20u);
      EXPECT_EQ(copy.items()[19].m_mask, mask);
      ASSERT_EQ(copy.items()[19].m_multisig_k.size(), 1u);
      EXPECT_EQ(copy.items()[19].m_multisig_k[0], nonce);
      tools::wallet2_records::shrink_wiped(transfers, 5);
      peek::get_transfers(*w, copy);
      EXPECT_EQ(copy.items().size(), 5u);
    }
    w.reset();
    EXPECT_EQ(probe.freed_with_pattern(), 0u);
  }
}

TEST(wallet2_balance, an_output_index_past_the_transaction_has_no_public_key)
{
  tools::wallet2::transfer_details td;
  quillstone::txout_to_tagged_key tagged;
  tagged.key = kavrel_test::filled<crypto::public_key>(5);
  quillstone::tx_out out;
  out.target = tagged;
  td.m_tx.edit().vout.push_back(out);
  EXPECT_EQ(td.get_public_key(), tagged.key);
  td.m_internal_output_index = 1;
  kavrel_test::log_capture logs("wallet.wallet2:ERROR");
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>([&] { td.get_public_key(); }),
            "Too few outputs, outputs may be corrupted");
  EXPECT_EQ(logs.count("m_tx->vout.size() <= m_internal_output_index. THROW EXCEPTION: error::wallet_internal_error"),
            1u)
    << logs.all_text();
}

TEST(wallet2_balance, a_balance_is_answered_at_once_only_from_the_kept_totals_and_without_the_daemon)
{
  auto w = account_test::keyed_wallet(false);
  peek::cache(*w).m_blockchain.m_offset = H;
  auto& transfers = peek::cache(*w).m_transfers;
  const auto rebuilt = [&] {
    peek::rebuild_balances(*w);
    return w->balance_answers_at_once(0, 2);
  };
  EXPECT_TRUE(rebuilt());  // nothing held yet
  transfers.push_back(output(1, {0, 0}, H - 20));
  transfers.push_back(output(2, {0, 1}, H - 5));  // locked by its height: the book knows when
  EXPECT_TRUE(rebuilt());
  // Records the book has not taken in are counted from the history.
  transfers.push_back(output(4, {0, 1}, H - 20));
  EXPECT_FALSE(w->balance_answers_at_once(0, 2));
  EXPECT_TRUE(rebuilt());
  // One subaddress more than may be named; another account has its own.
  transfers.push_back(output(8, {0, 2}, H - 20));
  EXPECT_FALSE(rebuilt());
  EXPECT_TRUE(w->balance_answers_at_once(0, 3));
  EXPECT_TRUE(w->balance_answers_at_once(1, 0));
  transfers.pop_back();
  EXPECT_TRUE(rebuilt());
  // A pending transaction may name one more.
  peek::cache(*w).m_unconfirmed_txs[id(1)] = tools::wallet2::unconfirmed_transfer_details{};
  EXPECT_FALSE(rebuilt());
  peek::cache(*w).m_unconfirmed_txs.clear();
  // An output locked by a time asks for the daemon's clock.
  transfers.push_back(output(16, {0, 0}, H - 20, 1700000000));
  EXPECT_FALSE(rebuilt());
  transfers.pop_back();
  EXPECT_TRUE(rebuilt());
  // Locked outputs are checked one by one: a thousand or so at most.
  const std::size_t held = transfers.size();
  transfers.resize(held + 1023, output(1, {0, 0}, H - 1));
  EXPECT_TRUE(rebuilt());  // 1,024 locked
  transfers.push_back(output(1, {0, 0}, H - 1));
  EXPECT_FALSE(rebuilt());
  transfers.resize(held);
  EXPECT_TRUE(rebuilt());
  // Below the height the book answers for (a reorganisation), the history
  // is walked.
  peek::cache(*w).m_blockchain.m_offset = H - 100;
  EXPECT_FALSE(w->balance_answers_at_once(0, 2));
  peek::cache(*w).m_blockchain.m_offset = H;
  // A light wallet's balance is its server's.
  peek::light(*w).m_light_wallet = true;
  EXPECT_FALSE(rebuilt());
}
