// Sweeps built by the engine, committed to the daemon (which verifies and
// mines them), seen by the payee: an account's outputs into equal outputs,
// one output by key image, the refusals before anything is built and three
// hundred outputs swept, on both back ends (the loopback daemon and a node
// core holding the same chain); unmixable pre-RingCT outputs on the
// loopback daemon's chain of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "node_mirror.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "teardown.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_test_access.h"
#include "wallet2_transfer_test_support.h"

using kavrel_test::back_end;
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

  // 300 unlocked coinbase outputs of the owner, under a chain long enough
  // that each of 300 rings finds its unlocked decoys (about 40 among the 75
  // outputs asked for, deviation 4). Built once per process, only by the
  // test that uses it.
  constexpr std::size_t many_owner_blocks = 30;
  constexpr std::size_t many_tail_blocks = 170;
  kavrel_test::coinbase_chain& many_outputs_fixture()
  {
    static kavrel_test::coinbase_chain chain(many_owner_blocks, many_tail_blocks);
    return chain;
  }

  // That chain as a back end serves it: the loopback daemon that built it,
  // or a node handed its blocks up to the last the chain was built with.
  std::mutex many_outputs_lock;
  std::map<back_end, std::unique_ptr<kavrel_test::served_chain>> many_outputs_served;

  kavrel_test::served_chain& many_outputs_on(back_end on)
  {
    kavrel_test::coinbase_chain& chain = many_outputs_fixture();
    std::lock_guard<std::mutex> guard(many_outputs_lock);
    std::unique_ptr<kavrel_test::served_chain>& served = many_outputs_served[on];
    if (!served && on == back_end::memory)
      served = std::make_unique<kavrel_test::memory_served>(*chain.daemon);
    else if (!served)
      served = std::make_unique<kavrel_test::node_mirror>(*chain.daemon, 1 + many_owner_blocks + many_tail_blocks);
    return *served;
  }

  // The node stops before the program's static objects (the logger among
  // them) go.
  [[maybe_unused]] ::testing::Environment* const many_outputs_registered = kavrel_test::at_teardown([] {
    std::lock_guard<std::mutex> guard(many_outputs_lock);
    many_outputs_served.clear();
  });

  // A chain begun at the first fork, whose coinbase outputs carry clear
  // amounts, moved on to the second, which asks rings of three: amounts the
  // chain holds fewer than three outputs of cannot be mixed. Every block is
  // the owner's; the first `early_blocks` are unlocked.
  struct unmixable_chain
  {
    static constexpr std::size_t early_blocks = 20;
    kavrel_test::test_account owner;
    std::unique_ptr<kavrel_test::loopback_daemon> daemon =
      std::make_unique<kavrel_test::loopback_daemon>(quillstone::MAINNET, 1);

    unmixable_chain()
    {
      for (std::size_t i = 0; i < early_blocks; ++i)
        daemon->add_block(owner.address());
      daemon->set_hard_fork_version(2);
      // Coinbase outputs unlock 60 blocks on: those of the first fork's
      // blocks (heights 1 to early_blocks) and no later ones.
      while (daemon->height() < early_blocks + 60)
        daemon->add_block(owner.address());
    }
  };

  unmixable_chain& unmixable_fixture()
  {
    static unmixable_chain chain;
    return chain;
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

class Sweep : public kavrel_test::on_both_back_ends
{
};
INSTANTIATE_TEST_SUITE_P(on, Sweep, ::testing::Values(kavrel_test::back_end::memory, kavrel_test::back_end::node),
                         kavrel_test::back_end_name());

TEST_P(Sweep, AllOfAnAccountIntoEqualOutputsIsMined)
{
  transfer_chain& chain = fixture();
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
  EXPECT_LT(quillstone::get_transaction_weight(ptx.tx), peek::get_upper_transaction_weight_limit(*sender));

  sender->commit_tx(ptxs);
  const std::uint64_t height = chain.mine();
  ASSERT_EQ(1u, chain.served().block_tx_blobs(height).size());
  chain.feed(*payee, ptx.tx, height);
  // All the inputs held less the fee, in two shares one unit apart at most.
  const std::uint64_t swept = 3 * transfer_chain::paid - ptx.fee;
  EXPECT_EQ((std::vector<std::uint64_t>{swept / 2, swept - swept / 2}), amounts_received(*payee));
}

TEST_P(Sweep, SingleOutputByKeyImage)
{
  transfer_chain& chain = fixture();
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

TEST_P(Sweep, RefusalsBeforeAnythingIsBuilt)
{
  transfer_chain& chain = fixture();
  auto sender = chain.owner_wallet();
  const std::size_t calls_before = chain.served().calls("/get_outs.bin");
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
  EXPECT_EQ(calls_before, chain.served().calls("/get_outs.bin"));
}

TEST_P(Sweep, ThreeHundredOutputsInTransactionsUnderTheWeightLimitAreAllMined)
{
  kavrel_test::coinbase_chain& chain = many_outputs_fixture();
  ASSERT_EQ(300u, chain.owned.size());
  kavrel_test::served_chain& served = many_outputs_on(GetParam());
  auto sender = kavrel_test::narrow_wallet_for(served);
  kavrel_test::give_outputs(*sender, served, chain.owner, chain.owned);
  // A coinbase's smallest pieces are worth less than the fee they add, and
  // a sweep passes over such outputs unless told otherwise: here all go.
  peek::settings(*sender).m_ignore_fractional_outputs = false;
  std::uint64_t held = 0;
  for (const kavrel_test::chain_output& out : chain.owned)
    held += out.amount;

  std::vector<tools::wallet2::pending_tx> ptxs = sender->create_transactions_all(
    0, chain.payee.address(), false, 1, transfer_chain::mixin, transfer_chain::priority, {}, 0, {});
  // 300 rings of 16 weigh far more than one transaction may.
  ASSERT_GE(ptxs.size(), 2u);
  const std::uint64_t limit = peek::get_upper_transaction_weight_limit(*sender);
  std::vector<std::uint64_t> spent;
  std::uint64_t fees = 0;
  for (const tools::wallet2::pending_tx& ptx : ptxs)
  {
    EXPECT_LE(quillstone::get_transaction_weight(ptx.tx), limit);
    EXPECT_EQ(ptx.selected_transfers.size(), ptx.tx.vin.size());
    spent.insert(spent.end(), ptx.selected_transfers.begin(), ptx.selected_transfers.end());
    fees += ptx.fee;
  }
  // Every output once, none twice.
  std::sort(spent.begin(), spent.end());
  std::vector<std::uint64_t> all(chain.owned.size());
  for (std::size_t i = 0; i < all.size(); ++i)
    all[i] = i;
  EXPECT_EQ(all, spent);

  const std::size_t sent_before = served.calls("/sendrawtransaction");
  sender->commit_tx(ptxs);
  EXPECT_EQ(ptxs.size(), served.calls("/sendrawtransaction") - sent_before);
  const std::uint64_t height = served.mine_pool(chain.miner.address());
  EXPECT_EQ(ptxs.size(), served.block_tx_blobs(height).size());
  EXPECT_TRUE(served.pool_ids().empty());

  // The payee holds what the outputs held less the fees, one output a
  // transaction.
  auto payee = kavrel_test::narrow_wallet_for(served);
  kavrel_test::give_outputs(*payee, served, chain.payee, {});
  for (const tools::wallet2::pending_tx& ptx : ptxs)
    kavrel_test::feed_mined(*payee, served, ptx.tx, height);
  std::uint64_t received = 0;
  for (std::uint64_t amount : amounts_received(*payee))
    received += amount;
  EXPECT_EQ(ptxs.size(), peek::cache(*payee).m_transfers.size());
  EXPECT_EQ(held - fees, received);
}

TEST(Sweep, UnmixablePreRctOutputsGoToTheOwnAddressAndAreMined)
{
  unmixable_chain& chain = unmixable_fixture();
  auto w = kavrel_test::narrow_wallet_for(*chain.daemon);
  kavrel_test::give_outputs(*w, *chain.daemon, chain.owner,
                            chain.daemon->find_outputs(chain.owner.keys.get_keys(), chain.owner.subaddresses));
  const auto& transfers = peek::cache(*w).m_transfers;

  // Counted over the chain's own blocks: the unlocked outputs whose amount
  // the chain holds fewer than three of.
  std::map<std::uint64_t, std::size_t> on_chain;
  for (std::uint64_t h = 0; h < chain.daemon->height(); ++h)
    for (const auto& out : chain.daemon->block_at(h).miner_tx.vout)
      ++on_chain[out.amount];
  std::vector<std::size_t> expected;
  std::uint64_t swept_in = 0;
  for (std::size_t i = 0; i < transfers.size(); ++i)
    if (transfers[i].m_block_height <= unmixable_chain::early_blocks && on_chain[transfers[i].amount()] < 3)
    {
      expected.push_back(i);
      swept_in += transfers[i].amount();
    }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(expected, peek::select_available_unmixable_outputs(*w));

  std::vector<tools::wallet2::pending_tx> ptxs = w->create_unmixable_sweep_transactions();
  ASSERT_FALSE(ptxs.empty());
  std::vector<std::size_t> spent;
  std::uint64_t fees = 0;
  for (const tools::wallet2::pending_tx& ptx : ptxs)
  {
    EXPECT_EQ(1u, ptx.tx.version);
    for (const auto& in : ptx.tx.vin)
      EXPECT_EQ(1u, std::get<quillstone::txin_to_key>(in).key_offsets.size());
    for (const auto& d : ptx.dests)
      EXPECT_EQ(chain.owner.address(), d.addr);
    spent.insert(spent.end(), ptx.selected_transfers.begin(), ptx.selected_transfers.end());
    fees += ptx.fee;
  }
  std::sort(spent.begin(), spent.end());
  EXPECT_EQ(expected, spent);

  w->commit_tx(ptxs);
  const std::uint64_t height = chain.daemon->add_block_from_pool(chain.owner.address());
  EXPECT_EQ(ptxs.size(), chain.daemon->block_tx_blobs(height).size());

  // Back in the wallet: the old outputs spent, what they held less the fees
  // received at the primary address.
  const std::size_t held_before = transfers.size();
  for (const tools::wallet2::pending_tx& ptx : ptxs)
    kavrel_test::feed_mined(*w, *chain.daemon, ptx.tx, height);
  std::uint64_t received = 0;
  for (std::size_t i = held_before; i < transfers.size(); ++i)
  {
    received += transfers[i].amount();
    EXPECT_EQ(0u, transfers[i].m_subaddr_index.major);
    EXPECT_EQ(0u, transfers[i].m_subaddr_index.minor);
  }
  EXPECT_EQ(swept_in - fees, received);
  for (std::size_t i : expected)
    EXPECT_TRUE(transfers[i].m_spent) << i;
}
