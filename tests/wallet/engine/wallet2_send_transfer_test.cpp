// Whole transfers: a request planned into transactions by the engine,
// committed to the daemon (which verifies and mines them), and the results
// seen by the sender and the payee as a refresh would hand them the mined
// transaction, on both back ends: the loopback daemon, and a node core
// holding the same chain that verifies them in full.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "wallet/rules/tx_weight_estimate.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_test_access.h"
#include "wallet2_transfer_test_support.h"

// The node's chain hands its seed block to the RandomX code, which builds
// its cache in a detached thread: a program that ends while that thread
// allocates is not a leak of the node. (One definition for the program.)
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
  return "leak:randomx_alloc_cache\n";
}

using kavrel_test::transfer_chain;
using kavrel_test::transfer_fixture;
using peek = tools::wallet2_test_access;
using quillstone::tx_destination_entry;

namespace
{
  // What a transaction pays is the fee of the weight it was built to: the
  // daemon's per-byte fee of the priority times the built weight, raised to
  // the quantization mask, give or take one step of the mask. It is what
  // the transaction itself carries.
  void expect_fee_of_built_weight(tools::wallet2& w, const std::vector<tools::wallet2::pending_tx>& ptxs)
  {
    const std::uint64_t mask = peek::current_fee_quantization_mask(w);
    const std::uint64_t per_byte = peek::get_base_fee(w, transfer_chain::priority);
    ASSERT_GT(mask, 1u);
    for (const tools::wallet2::pending_tx& ptx : ptxs)
    {
      const std::uint64_t weight = quillstone::get_transaction_weight(ptx.tx);
      const std::uint64_t due = tools::rules::fee_for_weight(weight, per_byte, mask);
      EXPECT_EQ(ptx.fee % mask, 0u) << ptx.fee;
      EXPECT_GE(ptx.fee + mask, due) << "weight " << weight;
      EXPECT_LE(ptx.fee, due + mask) << "weight " << weight;
      EXPECT_EQ(ptx.tx.rct_signatures.txnFee, ptx.fee);
    }
  }

  std::map<std::uint32_t, std::uint64_t> received_by_minor(tools::wallet2& w)
  {
    std::map<std::uint32_t, std::uint64_t> received;
    for (const auto& td : peek::cache(w).m_transfers)
      received[td.m_subaddr_index.minor] += td.amount();
    return received;
  }
}

class CreateTransactions2 : public kavrel_test::on_both_back_ends
{
};
INSTANTIATE_TEST_SUITE_P(on, CreateTransactions2, ::testing::Values(kavrel_test::back_end::memory, kavrel_test::back_end::node),
                         kavrel_test::back_end_name());

TEST_P(CreateTransactions2, PaysMainAddressAndSubaddressAndRecordsTheSpend)
{
  transfer_chain& chain = fixture();
  auto sender = chain.owner_wallet();
  auto payee = chain.payee_wallet();
  constexpr std::uint64_t to_main = 200000000000, to_sub = 100000000000;
  const std::uint64_t balance_before = sender->balance(0, false);

  std::vector<tools::wallet2::pending_tx> ptxs = sender->create_transactions_2(
    {tx_destination_entry(to_main, chain.payee.address(), false),
     tx_destination_entry(to_sub, chain.payee_subaddress, true)},
    transfer_chain::mixin, transfer_chain::priority, {}, 0, {});
  ASSERT_EQ(1u, ptxs.size());
  const tools::wallet2::pending_tx& ptx = ptxs[0];
  EXPECT_GT(ptx.fee, 0u);
  expect_fee_of_built_weight(*sender, ptxs);
  const crypto::hash txid = quillstone::get_transaction_hash(ptx.tx);

  const std::size_t sent_before = chain.served().calls("/sendrawtransaction");
  sender->commit_tx(ptxs);
  EXPECT_EQ(sent_before + 1, chain.served().calls("/sendrawtransaction"));
  ASSERT_EQ(std::vector<crypto::hash>{txid}, chain.served().pool_ids());

  // Recorded as sent, its inputs spent, its keys kept.
  for (std::uint64_t idx : ptx.selected_transfers)
    EXPECT_TRUE(peek::is_spent(*sender, idx, false));
  ASSERT_EQ(1u, peek::cache(*sender).m_unconfirmed_txs.count(txid));
  EXPECT_EQ(2u, peek::cache(*sender).m_unconfirmed_txs.at(txid).m_dests.size());
  EXPECT_EQ(1u, peek::cache(*sender).m_tx_keys.count(txid));
  EXPECT_EQ(balance_before - to_main - to_sub - ptx.fee, sender->balance(0, false));

  const std::uint64_t height = chain.mine();
  ASSERT_EQ(1u, chain.served().block_tx_blobs(height).size());
  EXPECT_TRUE(chain.served().pool_ids().empty());

  chain.feed(*sender, ptx.tx, height);
  EXPECT_EQ(0u, peek::cache(*sender).m_unconfirmed_txs.count(txid));
  EXPECT_EQ(1u, peek::cache(*sender).m_confirmed_txs.count(txid));
  const auto& change = peek::cache(*sender).m_transfers.back();
  EXPECT_EQ(txid, change.m_txid);
  EXPECT_EQ(ptx.change_dts.amount, change.amount());
  EXPECT_EQ(balance_before - to_main - to_sub - ptx.fee, sender->balance(0, false));

  chain.feed(*payee, ptx.tx, height);
  EXPECT_EQ((std::map<std::uint32_t, std::uint64_t>{{0, to_main}, {1, to_sub}}), received_by_minor(*payee));
}

TEST_P(CreateTransactions2, SixteenDestinationsMakeTwoMinedTransactions)
{
  transfer_chain& chain = fixture();
  auto sender = chain.owner_wallet();
  constexpr std::uint64_t amount = 10000000000;
  std::vector<kavrel_test::test_account> payees(16);
  std::vector<tx_destination_entry> dsts;
  for (const auto& p : payees)
    dsts.emplace_back(amount, p.address(), false);

  std::vector<tools::wallet2::pending_tx> ptxs =
    sender->create_transactions_2(dsts, transfer_chain::mixin, transfer_chain::priority, {}, 0, {});
  ASSERT_EQ(2u, ptxs.size());
  EXPECT_EQ(15u, ptxs[0].dests.size());
  EXPECT_EQ(1u, ptxs[1].dests.size());
  expect_fee_of_built_weight(*sender, ptxs);

  sender->commit_tx(ptxs);
  const std::uint64_t height = chain.mine();
  EXPECT_EQ(2u, chain.served().block_tx_blobs(height).size());
  EXPECT_TRUE(chain.served().pool_ids().empty());
}

TEST_P(CreateTransactions2, SubtractFeeFromOutputsPaysTheFeeFromTheDestination)
{
  transfer_chain& chain = fixture();
  auto sender = chain.owner_wallet();
  auto payee = chain.payee_wallet();
  constexpr std::uint64_t amount = 200000000000;

  std::vector<tools::wallet2::pending_tx> ptxs = sender->create_transactions_2(
    {tx_destination_entry(amount, chain.payee.address(), false)}, transfer_chain::mixin, transfer_chain::priority, {},
    0, {}, {0});
  ASSERT_EQ(1u, ptxs.size());
  expect_fee_of_built_weight(*sender, ptxs);
  const tools::wallet2::pending_tx& ptx = ptxs[0];
  std::uint64_t inputs = 0;
  for (std::uint64_t idx : ptx.selected_transfers)
    inputs += peek::cache(*sender).m_transfers[idx].amount();
  EXPECT_EQ(inputs - amount, ptx.change_dts.amount);

  sender->commit_tx(ptxs);
  const std::uint64_t height = chain.mine();
  chain.feed(*payee, ptx.tx, height);
  EXPECT_EQ((std::map<std::uint32_t, std::uint64_t>{{0, amount - ptx.fee}}), received_by_minor(*payee));
}

TEST_P(CreateTransactions2, RequestsRefusedBeforeAnythingIsBuilt)
{
  transfer_chain& chain = fixture();
  auto sender = chain.owner_wallet();
  const tx_destination_entry to_payee(100000000000, chain.payee.address(), false);
  const std::size_t calls_before = chain.served().calls("/get_outs.bin");

  EXPECT_THROW(sender->create_transactions_2({}, transfer_chain::mixin, transfer_chain::priority, {}, 0, {}),
               tools::error::zero_destination);
  EXPECT_THROW(sender->create_transactions_2({to_payee, to_payee}, transfer_chain::mixin, transfer_chain::priority, {},
                                             0, {}, {2}),
               tools::error::subtract_fee_from_bad_index);
  // More than the whole balance, and more than the account's outputs hold.
  EXPECT_THROW(sender->create_transactions_2({tx_destination_entry(UINT64_MAX / 2, chain.payee.address(), false)},
                                             transfer_chain::mixin, transfer_chain::priority, {}, 0, {}),
               tools::error::not_enough_money);
  // Outputs outside the wallet's range: nothing to spend, no transaction.
  peek::settings(*sender).m_ignore_outputs_below = transfer_chain::paid + 1;
  EXPECT_TRUE(
    sender->create_transactions_2({to_payee}, transfer_chain::mixin, transfer_chain::priority, {}, 0, {}).empty());
  EXPECT_EQ(calls_before, chain.served().calls("/get_outs.bin"));
}
