// Processing transactions: a wallet that follows the loopback daemon's
// chain block by block (and sees two transactions in the pool first) ends
// with the outputs the daemon's own search finds for its keys, the spend of
// one of them, its outgoing record and its incoming payments; the same with
// the scan data prepared ahead as block processing does.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "quillstone_basic/tx_accessors.h"
#include "test_support.h"
#include "wallet2_scan_fixtures.h"

using namespace scan_test;

namespace
{
  const tools::wallet2::transfer_details* find_transfer(tools::wallet2& w, const crypto::hash& txid, std::size_t o)
  {
    for (const auto& td : peek::cache(w).m_transfers)
      if (td.m_txid == txid && td.m_internal_output_index == o)
        return &td;
    return nullptr;
  }

  std::size_t transfer_index(tools::wallet2& w, const crypto::hash& txid)
  {
    const auto& transfers = peek::cache(w).m_transfers;
    for (std::size_t i = 0; i < transfers.size(); ++i)
      if (transfers[i].m_txid == txid)
        return i;
    return transfers.size();
  }

  std::uint64_t paid_to(const chain_tx& t, tools::wallet2& w, const quillstone::subaddress_index& index)
  {
    std::uint64_t sum = 0;
    for (const auto& o : chain().daemon.find_outputs(peek::identity(w).m_account.get_keys(), subaddresses_of(w)))
      if (o.txid == t.id && o.subaddress == index)
        sum += o.amount;
    return sum;
  }
}

TEST(wallet2_scan, a_wallet_following_the_chain_owns_what_the_daemon_finds_for_its_keys)
{
  scan_chain& c = chain();
  std::string transfers_of_first_pass;
  for (const bool precompute : {false, true})
  {
    SCOPED_TRACE(precompute ? "scan data prepared ahead" : "derivations computed while processing");
    const auto w = watching_wallet();
    const auto& cache = peek::cache(*w);

    // The coinbase of block 1, in round amounts: a version-2 coinbase,
    // spent as a RingCT output although its amounts are written.
    feed_up_to(*w, c.a_height, {}, precompute);
    const std::size_t coinbase_outputs = c.blocks[1].txs[0].tx.vout.size();
    ASSERT_EQ(cache.m_transfers.size(), coinbase_outputs);
    for (const auto& td : cache.m_transfers)
    {
      EXPECT_EQ(td.m_block_height, 1u);
      EXPECT_TRUE(td.m_rct);
      EXPECT_TRUE(td.m_key_image_known);
    }
    EXPECT_EQ(cache.m_subaddress_labels.at(0).size(), 1u);

    // A and B: three outputs, one to (0,2) at the window's edge (found
    // through B's additional keys), which moves the window on.
    feed(*w, c.blocks[c.a_height], {}, precompute);
    ASSERT_EQ(cache.m_transfers.size(), coinbase_outputs + 3);
    EXPECT_EQ(cache.m_subaddress_labels.at(0).size(), 3u);
    EXPECT_TRUE(w->get_subaddress_index(tools::wallet2_test_access::get_subaddress_spend_public_key(*w, {0, 4})));
    EXPECT_FALSE(w->get_subaddress_index(tools::wallet2_test_access::get_subaddress_spend_public_key(*w, {0, 5})));

    // C in the pool: A's output is spent (at no height yet) and the spend is
    // an unconfirmed outgoing transaction; its change is not recorded yet.
    const std::size_t a_index = transfer_index(*w, c.a.id);
    feed_pool(*w, c.c);
    EXPECT_TRUE(tools::wallet2_test_access::is_spent(*w, a_index, false));
    EXPECT_FALSE(tools::wallet2_test_access::is_spent(*w, a_index, true));
    ASSERT_EQ(cache.m_unconfirmed_txs.count(c.c.id), 1u);
    const std::uint64_t fee = c.c.tx.rct_signatures.txnFee;
    EXPECT_EQ(cache.m_unconfirmed_txs.at(c.c.id).m_amount_in, 3 * kvr);
    EXPECT_EQ(cache.m_unconfirmed_txs.at(c.c.id).m_amount_out, 3 * kvr - fee);
    EXPECT_EQ(cache.m_transfers.size(), coinbase_outputs + 3);

    // C mined: the spend gets its height, the record becomes confirmed with
    // the fee and the change, and the change is an output of the wallet.
    feed(*w, c.blocks[c.c_height], {}, precompute);
    EXPECT_TRUE(tools::wallet2_test_access::is_spent(*w, a_index, true));
    EXPECT_EQ(cache.m_transfers[a_index].m_spent_height, c.c_height);
    EXPECT_TRUE(cache.m_unconfirmed_txs.empty());
    ASSERT_EQ(cache.m_confirmed_txs.count(c.c.id), 1u);
    const auto& sent = cache.m_confirmed_txs.at(c.c.id);
    EXPECT_EQ(sent.m_block_height, c.c_height);
    EXPECT_EQ(sent.m_amount_in - sent.m_amount_out, fee);
    EXPECT_EQ(sent.m_change, 2 * kvr - fee);
    EXPECT_EQ(sent.m_subaddr_account, 0u);
    EXPECT_EQ(sent.m_subaddr_indices, std::set<std::uint32_t>{0});
    ASSERT_EQ(sent.m_rings.size(), 1u);
    EXPECT_EQ(sent.m_rings[0].first, std::get<quillstone::txin_to_key>(c.c.tx.vin[0]).k_image);
    EXPECT_EQ(cache.m_transfers[a_index].m_key_image, sent.m_rings[0].first);

    // D in the pool is a pool payment; mined, a payment.
    feed_pool(*w, c.d);
    ASSERT_EQ(cache.m_unconfirmed_payments.size(), 1u);
    EXPECT_EQ(cache.m_unconfirmed_payments.begin()->second.m_pd.m_amount, kvr / 2);
    feed(*w, c.blocks[c.d_height], {}, precompute);

    // Everything the daemon's search finds, and nothing else.
    const auto owned = c.daemon.find_outputs(peek::identity(*w).m_account.get_keys(), subaddresses_of(*w));
    ASSERT_EQ(owned.size(), cache.m_transfers.size());
    std::uint64_t owned_total = 0;
    for (const auto& o : owned)
    {
      const auto* td = find_transfer(*w, o.txid, o.index_in_tx);
      ASSERT_NE(td, nullptr) << "output " << o.index_in_tx << " of a transaction at height " << o.height;
      EXPECT_EQ(td->m_amount, o.amount);
      EXPECT_EQ(td->m_global_output_index, o.global_index);
      EXPECT_EQ(td->m_block_height, o.height);
      EXPECT_EQ(td->get_public_key(), o.key);
      EXPECT_EQ(td->m_mask, o.mask);
      EXPECT_EQ(td->m_rct, o.rct);
      EXPECT_EQ(td->m_subaddr_index, o.subaddress);
      EXPECT_EQ(cache.m_pub_keys.at(o.key), static_cast<std::uint64_t>(td - cache.m_transfers.data()));
      EXPECT_EQ(cache.m_key_images.at(td->m_key_image), static_cast<std::uint64_t>(td - cache.m_transfers.data()));
      EXPECT_EQ(td->m_spent, o.txid == c.a.id);
      owned_total += o.amount;
    }

    // One payment per transaction and receiving address, change left out.
    std::map<std::pair<std::string, std::uint32_t>, tools::wallet2::payment_details> payments;
    std::uint64_t paid = 0;
    for (const auto& [payment_id, pd] : cache.m_payments)
    {
      EXPECT_EQ(payment_id, crypto::hash{});
      payments[{kavrel_test::hex_of(pd.m_tx_hash), pd.m_subaddr_index.minor}] = pd;
      paid += pd.m_amount;
    }
    const chain_tx& coinbase = c.blocks[1].txs[0];
    ASSERT_EQ(payments.size(), 5u);
    EXPECT_TRUE(payments.at({kavrel_test::hex_of(coinbase.id), 0}).m_coinbase);
    EXPECT_EQ(payments.at({kavrel_test::hex_of(coinbase.id), 0}).m_fee, 0u);
    EXPECT_EQ(payments.at({kavrel_test::hex_of(c.a.id), 0}).m_amount, 3 * kvr);
    EXPECT_EQ(payments.at({kavrel_test::hex_of(c.a.id), 0}).m_fee, c.a.tx.rct_signatures.txnFee);
    EXPECT_EQ(payments.at({kavrel_test::hex_of(c.b.id), 0}).m_amount, 1 * kvr);
    EXPECT_EQ(payments.at({kavrel_test::hex_of(c.b.id), 2}).m_amount, 2 * kvr);
    EXPECT_EQ(payments.at({kavrel_test::hex_of(c.b.id), 2}).m_amounts, std::vector<std::uint64_t>{2 * kvr});
    EXPECT_EQ(payments.at({kavrel_test::hex_of(c.d.id), 1}).m_amount, kvr / 2);
    EXPECT_EQ(payments.at({kavrel_test::hex_of(c.d.id), 1}).m_block_height, c.d_height);
    EXPECT_EQ(paid + paid_to(c.c, *w, {0, 0}), owned_total);

    if (!precompute)
      transfers_of_first_pass = transfers_bytes(*w);
    else
      EXPECT_EQ(transfers_bytes(*w), transfers_of_first_pass);
  }
}
