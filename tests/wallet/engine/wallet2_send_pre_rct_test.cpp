// Transfers before RingCT: on a loopback chain at the first fork, whose
// coinbase outputs carry clear amounts, the engine plans and builds
// version-1 transactions (digit-split outputs, dust into the fee) that the
// daemon admits and mines.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/tx_hashing.h"
#include "wallet2_test_access.h"
#include "wallet2_transfer_test_support.h"

using peek = tools::wallet2_test_access;
using quillstone::tx_destination_entry;

namespace
{
  // Coinbase outputs unlock 60 blocks on: 72 blocks paying the owner.
  kavrel_test::chain_recipe pre_rct_recipe()
  {
    kavrel_test::chain_recipe r;
    r.name = "pre_rct";
    r.hard_fork_version = 1;
    r.accounts.resize(2);
    r.steps = {{0, 72, {}}};
    return r;
  }

  struct pre_rct_chain
  {
    kavrel_test::seeded_chain& base = kavrel_test::seeded_chain_for(pre_rct_recipe());
    kavrel_test::test_account& owner = base.account(0);
    kavrel_test::test_account& payee = base.account(1);
    std::unique_ptr<kavrel_test::loopback_daemon>& daemon = base.daemon;
  };

  pre_rct_chain& pre_rct_fixture()
  {
    static pre_rct_chain chain;
    return chain;
  }
}

TEST(PreRctTransfer, DigitSplitTransactionIsAdmittedAndMined)
{
  pre_rct_chain& chain = pre_rct_fixture();
  auto w = kavrel_test::wallet_for(*chain.daemon);
  kavrel_test::give_outputs(*w, *chain.daemon, chain.owner,
                            chain.daemon->find_outputs(chain.owner.keys.get_keys(), chain.owner.subaddresses));
  constexpr std::uint64_t amount = 1230000000000;

  std::vector<tools::wallet2::pending_tx> ptxs =
    w->create_transactions_2({tx_destination_entry(amount, chain.payee.address(), false)}, 0, 1, {}, 0, {});
  ASSERT_EQ(1u, ptxs.size());
  const tools::wallet2::pending_tx& ptx = ptxs[0];
  EXPECT_EQ(1u, ptx.tx.version);
  EXPECT_FALSE(ptx.construction_data.use_rct);
  EXPECT_TRUE(ptx.dust_added_to_fee);
  // Every output a digit piece; the payee's pieces sum to the amount.
  std::uint64_t outputs_total = 0;
  for (const auto& out : ptx.tx.vout)
  {
    EXPECT_TRUE(quillstone::is_valid_decomposed_amount(out.amount)) << out.amount;
    outputs_total += out.amount;
  }
  std::uint64_t inputs_total = 0;
  for (std::uint64_t idx : ptx.selected_transfers)
    inputs_total += peek::cache(*w).m_transfers[idx].amount();
  EXPECT_EQ(inputs_total, outputs_total + ptx.fee);
  EXPECT_EQ(inputs_total - amount - ptx.fee, ptx.change_dts.amount);

  w->commit_tx(ptxs);
  ASSERT_EQ(std::vector<crypto::hash>{quillstone::get_transaction_hash(ptx.tx)}, chain.daemon->pool_ids());
  const std::uint64_t height = chain.daemon->add_block_from_pool(chain.owner.address());
  EXPECT_EQ(1u, chain.daemon->block_tx_blobs(height).size());
}
