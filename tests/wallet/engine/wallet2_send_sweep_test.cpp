// Sweeps built by the engine, committed to the loopback daemon (which
// verifies and mines them), seen by the payee: an account's outputs into
// equal outputs, one output by key image, and the refusals before anything
// is built.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_test_access.h"
#include "wallet2_transfer_test_support.h"

using kavrel_test::transfer_chain;
using kavrel_test::transfer_fixture;
using peek = tools::wallet2_test_access;

namespace
{
  // Freezes every unspent transfer but the first `keep`; returns the kept.
  std::vector<std::size_t> keep_unspent(tools::wallet2& w, std::size_t keep)
  {
    std::vector<std::size_t> kept;
    auto& transfers = peek::cache(w).m_transfers;
    for (std::size_t i = 0; i < transfers.size(); ++i)
    {
      if (transfers[i].m_spent)
        continue;
      if (kept.size() < keep)
        kept.push_back(i);
      else
        w.freeze(i);
    }
    return kept;
  }

  std::vector<std::uint64_t> amounts_received(tools::wallet2& w)
  {
    std::vector<std::uint64_t> amounts;
    for (const auto& td : peek::cache(w).m_transfers)
      amounts.push_back(td.amount());
    std::sort(amounts.begin(), amounts.end());
    return amounts;
  }
}

TEST(Sweep, AllOfAnAccountIntoEqualOutputsIsMined)
{
  transfer_chain& chain = transfer_fixture();
  auto sender = chain.owner_wallet();
  auto payee = chain.payee_wallet();
  std::vector<std::size_t> kept = keep_unspent(*sender, 3);
  ASSERT_EQ(3u, kept.size());

  std::vector<tools::wallet2::pending_tx> ptxs = sender->create_transactions_all(
    0, chain.payee.address(), false, 2, transfer_chain::mixin, transfer_chain::priority, {}, 0, {});
  ASSERT_EQ(1u, ptxs.size());
  const tools::wallet2::pending_tx& ptx = ptxs[0];
  std::vector<std::uint64_t> spent(ptx.selected_transfers.begin(), ptx.selected_transfers.end());
  std::sort(spent.begin(), spent.end());
  EXPECT_EQ(std::vector<std::uint64_t>(kept.begin(), kept.end()), spent);
  EXPECT_EQ(0u, ptx.change_dts.amount);
  EXPECT_LT(quillstone::get_transaction_weight(ptx.tx), sender->get_upper_transaction_weight_limit());

  sender->commit_tx(ptxs);
  const std::uint64_t height = chain.mine();
  ASSERT_EQ(1u, chain.daemon->block_tx_blobs(height).size());
  chain.feed(*payee, ptx.tx, height);
  // All the inputs held less the fee, in two shares one unit apart at most.
  const std::uint64_t swept = 3 * transfer_chain::paid - ptx.fee;
  EXPECT_EQ((std::vector<std::uint64_t>{swept / 2, swept - swept / 2}), amounts_received(*payee));
}

TEST(Sweep, SingleOutputByKeyImage)
{
  transfer_chain& chain = transfer_fixture();
  auto sender = chain.owner_wallet();
  auto payee = chain.payee_wallet();
  std::vector<std::size_t> kept = keep_unspent(*sender, 1);
  ASSERT_EQ(1u, kept.size());
  for (std::size_t i = 0; i < peek::cache(*sender).m_transfers.size(); ++i)
    sender->thaw(i);
  const crypto::key_image ki = peek::cache(*sender).m_transfers[kept[0]].m_key_image;

  // A key image the wallet does not hold sweeps nothing.
  EXPECT_TRUE(sender
                ->create_transactions_single(crypto::key_image{}, chain.payee.address(), false, 1,
                                             transfer_chain::mixin, transfer_chain::priority, {})
                .empty());

  std::vector<tools::wallet2::pending_tx> ptxs = sender->create_transactions_single(
    ki, chain.payee_subaddress, true, 1, transfer_chain::mixin, transfer_chain::priority, {});
  ASSERT_EQ(1u, ptxs.size());
  EXPECT_EQ(std::vector<std::uint64_t>{kept[0]}, ptxs[0].selected_transfers);
  sender->commit_tx(ptxs);
  const std::uint64_t height = chain.mine();
  chain.feed(*payee, ptxs[0].tx, height);
  ASSERT_EQ(1u, peek::cache(*payee).m_transfers.size());
  EXPECT_EQ(transfer_chain::paid - ptxs[0].fee, peek::cache(*payee).m_transfers[0].amount());
  EXPECT_EQ(1u, peek::cache(*payee).m_transfers[0].m_subaddr_index.minor);
}

TEST(Sweep, RefusalsBeforeAnythingIsBuilt)
{
  transfer_chain& chain = transfer_fixture();
  auto sender = chain.owner_wallet();
  const std::size_t calls_before = chain.daemon->calls("/get_outs.bin");
  const auto sweep_all = [&](std::uint64_t below) {
    return sender->create_transactions_all(below, chain.payee.address(), false, 1, transfer_chain::mixin,
                                           transfer_chain::priority,
                                           {}, 0, {});
  };
  const auto expect_message = [&](std::uint64_t below, const std::string& message) {
    try
    {
      sweep_all(below);
      ADD_FAILURE() << "swept";
    }
    catch (const tools::error::wallet_internal_error& e)
    {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(message)) << e.what();
    }
  };
  // Every output is of the paid amount: none lies below it.
  expect_message(transfer_chain::paid, "The smallest amount found is not below the specified threshold");
  for (std::size_t i = 0; i < peek::cache(*sender).m_transfers.size(); ++i)
    sender->freeze(i);
  expect_message(0, "No unlocked balance in the specified account");
  EXPECT_EQ(calls_before, chain.daemon->calls("/get_outs.bin"));
}
