// Rolling a wallet that followed the loopback chain back to a height: what
// goes (transfers, spends, payments, outgoing records, uses, block ids),
// what stays (unconfirmed transactions, frozen outputs spent below, an
// output below the height listed after one above it), putting the block ids
// back, and the outputs' masks once the wallet that followed the chain and
// rolled back closes.
#include <gtest/gtest.h>

#include <cstring>

#include "allocation_probe.h"
#include "log_capture.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_scan_crafted.h"
#include "wallet2_scan_fixtures.h"

using namespace scan_test;
using kavrel_test::log_capture;
using kavrel_test::what_of;

namespace
{
  std::size_t index_of(tools::wallet2& w, const crypto::hash& txid)
  {
    const auto& transfers = peek::cache(w).m_transfers;
    for (std::size_t i = 0; i < transfers.size(); ++i)
      if (transfers[i].m_txid == txid)
        return i;
    return transfers.size();
  }

  std::size_t payment_count(tools::wallet2& w, const crypto::hash& txid)
  {
    std::size_t n = 0;
    for (const auto& entry : peek::cache(w).m_payments)
      n += entry.second.m_tx_hash == txid;
    return n;
  }
}

TEST(wallet2_scan_detach, rolls_the_scanned_state_back_to_a_height_and_keeps_what_lies_below)
{
  scan_chain& c = chain();
  const auto w = watching_wallet();
  feed_up_to(*w, c.blocks.size());
  auto& cache = peek::cache(*w);
  const std::size_t a = index_of(*w, c.a.id);
  const std::size_t coinbase = 0;
  w->freeze(a);         // spent at the detach height: thawed with the spend undone
  w->freeze(coinbase);  // nothing above touches it: stays frozen
  ASSERT_EQ(peek::balances_against_recount(*w), "");
  cache.m_transfers[coinbase].m_uses = {{c.a_height, c.a.id}, {c.c_height, c.c.id}, {c.d_height, c.d.id}};
  cache.m_unconfirmed_txs[kavrel_test::filled<crypto::hash>(1)].m_amount_in = 1;
  cache.m_confirmed_txs.at(c.c.id).m_dests.emplace_back(7, quillstone::account_public_address{}, false);
  tools::wallet2_test_access::output_tracker_cache_t tracker{{{0, 1}, 0}, {{0, 999}, 3}};
  const std::size_t before = cache.m_transfers.size();
  const std::vector<crypto::hash> ids(cache.m_blockchain.m_hashes.begin(), cache.m_blockchain.m_hashes.end());

  log_capture logs("wallet.wallet2:DEBUG");
  tools::wallet2::detached_blockchain_data dbd =
    tools::wallet2_test_access::detach_blockchain(*w, c.c_height, &tracker);

  // C's change and D's output (the two blocks at and above the height)
  // go; A's output, spent by C, stays
  // unspent and thawed; the coinbase output stays frozen.
  EXPECT_EQ(cache.m_transfers.size(), before - 2);
  EXPECT_FALSE(cache.m_transfers[a].m_spent);
  EXPECT_EQ(cache.m_transfers[a].m_spent_height, 0u);
  EXPECT_FALSE(cache.m_transfers[a].m_frozen);
  EXPECT_TRUE(cache.m_transfers[coinbase].m_frozen);
  EXPECT_EQ(cache.m_transfers[coinbase].m_uses.size(), 1u);
  EXPECT_EQ(cache.m_key_images.size(), before - 2);
  // The kept balances follow: outputs gone, a spend undone, an output
  // thawed, and a chain shorter than they were kept at.
  EXPECT_EQ(peek::balances_against_recount(*w), "");
  EXPECT_EQ(cache.m_pub_keys.size(), before - 2);
  EXPECT_TRUE(tracker.empty());
  EXPECT_EQ(dbd.detached_txids, (std::unordered_set<crypto::hash>{c.c.id, c.d.id}));
  EXPECT_EQ(payment_count(*w, c.d.id), 0u);
  EXPECT_EQ(payment_count(*w, c.b.id), 2u);
  EXPECT_EQ(cache.m_confirmed_txs.count(c.c.id), 0u);
  ASSERT_EQ(dbd.detached_dests.at(c.c.id).size(), 1u);
  EXPECT_EQ(cache.m_unconfirmed_txs.size(), 1u);
  EXPECT_EQ(cache.m_blockchain.size(), c.c_height);
  EXPECT_EQ(dbd.original_chain_size, ids.size());
  EXPECT_EQ(dbd.detached_chain.size(), 2u);
  EXPECT_TRUE(logs.has("2 transfers detached / expected 2")) << logs.all_text();
  EXPECT_TRUE(logs.has("2 blocks detached / expected 2")) << logs.all_text();
  EXPECT_TRUE(logs.has("Detached blockchain on height " + std::to_string(c.c_height) +
                       ", transfers detached 2, blocks detached 2"));

  // The block ids come back in order; a chain of another size is refused.
  tools::reattach_blockchain(cache.m_blockchain, dbd);
  EXPECT_EQ(std::vector<crypto::hash>(cache.m_blockchain.m_hashes.begin(), cache.m_blockchain.m_hashes.end()), ids);
  cache.m_blockchain.push_back(crypto::hash{});
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>(
              [&] { tools::reattach_blockchain(cache.m_blockchain, tools::wallet2::detached_blockchain_data{dbd}); }),
            "Unexpected blockchain size after re-attaching");
}

TEST(wallet2_scan_detach, counts_transfers_and_transactions_and_never_lengthens_the_chain)
{
  scan_chain& c = chain();
  struct
  {
    const char* name;
    std::uint64_t height;
    std::uint64_t offset;  // block ids trimmed from the front
    std::size_t transfers, blocks;
  } cases[] = {
    // B paid two outputs at A's height: two transfers of one transaction.
    {"two outputs of one transaction", c.a_height, 0, 2, 1},
    {"the chain's size", c.a_height + 1, 0, 0, 0},
    {"beyond the chain", c.a_height + 5, 0, 0, 0},
    {"below the first id held", c.a_height, c.a_height + 1, 2, 0},
  };
  for (const auto& t : cases)
  {
    SCOPED_TRACE(t.name);
    const auto w = watching_wallet();
    feed_up_to(*w, c.a_height + 1, {c.a.id});
    auto& chain_ids = peek::cache(*w).m_blockchain;
    while (chain_ids.m_offset < t.offset)
    {
      chain_ids.m_hashes.pop_front();
      ++chain_ids.m_offset;
    }
    const std::uint64_t size = chain_ids.size();
    log_capture logs("wallet.wallet2:DEBUG");
    const auto dbd = tools::wallet2_test_access::detach_blockchain(*w, t.height);
    EXPECT_EQ(chain_ids.size(), size - t.blocks);
    EXPECT_EQ(dbd.detached_chain.size(), t.blocks);
    EXPECT_EQ(dbd.detached_txids.size(), t.transfers ? 1u : 0u);
    EXPECT_TRUE(logs.has(std::to_string(t.transfers) + " transfers detached / expected " +
                         (t.transfers ? "1" : "0")))
      << logs.all_text();
    tools::reattach_blockchain(chain_ids, dbd);
    EXPECT_EQ(chain_ids.size(), size);
  }
}

TEST(wallet2_scan_detach, refuses_index_maps_that_do_not_match_the_transfers)
{
  scan_chain& c = chain();
  const auto w = watching_wallet();
  feed_up_to(*w, c.a_height + 1);
  auto& cache = peek::cache(*w);
  cache.m_key_images.erase(cache.m_transfers.back().m_key_image);
  const std::string what = what_of<tools::error::wallet_internal_error>(
    [&] { tools::wallet2_test_access::detach_blockchain(*w, c.a_height); });
  EXPECT_EQ(what.rfind("key image not found: index ", 0), 0u) << what;

  const auto v = watching_wallet();
  feed_up_to(*v, c.a_height + 1);
  peek::cache(*v).m_pub_keys.clear();
  EXPECT_EQ(what_of<tools::error::wallet_internal_error>(
              [&] { tools::wallet2_test_access::detach_blockchain(*v, c.a_height); }),
            "public key not found");
}

TEST(wallet2_scan_detach, takes_exactly_the_outputs_at_or_above_the_height_wherever_they_stand)
{
  // Heights 10, 11 and 12, the output of 12 reusing the one-time key of 10
  // with a larger amount: it takes the first record's place (index 0) and
  // height, so the list is out of chain order. Detaching at 12 takes that
  // record only: the output of 11 was never above the height.
  const auto w = watching_wallet();
  tx_key reused, other;
  const crafted at_10(reused, {paying(reused, main_address(*w), 0, 5)}, false, kavrel_test::filled<crypto::key_image>(1));
  const crafted at_11(other, {paying(other, main_address(*w), 0, 7)}, false, kavrel_test::filled<crypto::key_image>(2));
  const crafted at_12(reused, {paying(reused, main_address(*w), 0, 9)}, false, kavrel_test::filled<crypto::key_image>(3));
  process(*w, at_10, 10);
  process(*w, at_11, 11);
  process(*w, at_12, 12);
  auto& cache = peek::cache(*w);
  ASSERT_EQ(cache.m_transfers.size(), 2u);
  ASSERT_EQ(cache.m_transfers[0].m_block_height, 12u);
  // The record taken over moved its amount and height in the kept balances.
  EXPECT_EQ(peek::balances_against_recount(*w), "");
  const crypto::public_key key_11 = cache.m_transfers[1].get_public_key();
  const crypto::key_image ki_11 = cache.m_transfers[1].m_key_image;

  const auto dbd = tools::wallet2_test_access::detach_blockchain(*w, 12);
  ASSERT_EQ(cache.m_transfers.size(), 1u);
  EXPECT_EQ(cache.m_transfers[0].m_txid, at_11.id);
  EXPECT_EQ(cache.m_transfers[0].m_block_height, 11u);
  EXPECT_EQ(w->balance_all(false), 7u);
  EXPECT_EQ(peek::balances_against_recount(*w), "");
  EXPECT_EQ(dbd.detached_txids, (std::unordered_set<crypto::hash>{at_12.id}));
  // Both look-ups name the output where it now stands.
  EXPECT_EQ(cache.m_pub_keys, (decltype(cache.m_pub_keys){{key_11, 0}}));
  EXPECT_EQ(cache.m_key_images, (decltype(cache.m_key_images){{ki_11, 0}}));
  // What the wallet goes on with finds it there.
  EXPECT_EQ(w->get_transfer_details(ki_11), 0u);
}

TEST(wallet2_scan_detach, a_wallet_that_followed_the_chain_and_rolled_back_leaves_no_mask_in_freed_memory)
{
  // The scan records the chain's outputs one by one, and the list grows
  // under them: with the wallet's coinbase left out, A's output comes first
  // and moves at each growth. The detach at C's height drops C's change and
  // D's output. Once the wallet closes, no block given back to the heap on
  // the way holds one of those masks.
  scan_chain& c = chain();
  ASSERT_TRUE(c.blocks.at(1).txs.at(0).coinbase);
  const std::unordered_set<crypto::hash> no_coinbase{c.blocks[1].txs[0].id};
  rct::key a_mask{}, c_mask{}, d_mask{};
  {
    const auto seen = watching_wallet();
    feed_up_to(*seen, c.blocks.size(), no_coinbase);
    const auto& transfers = peek::cache(*seen).m_transfers;
    ASSERT_EQ(index_of(*seen, c.a.id), 0u);
    a_mask = transfers.at(0).m_mask;
    c_mask = transfers.at(index_of(*seen, c.c.id)).m_mask;
    d_mask = transfers.at(index_of(*seen, c.d.id)).m_mask;
  }
  const struct
  {
    const char* what;
    const rct::key& mask;
  } outputs[] = {{"A's output, moved by each growth", a_mask},
                 {"C's change, detached", c_mask},
                 {"D's output, detached", d_mask}};
  for (const auto& o : outputs)
  {
    SCOPED_TRACE(o.what);
    ASSERT_NE(o.mask, rct::key{});
    auto w = watching_wallet();
    const std::string pattern(reinterpret_cast<const char*>(o.mask.bytes), sizeof(o.mask.bytes));
    kavrel_test::allocation_probe probe;
    probe.watch_freed(pattern);
    feed_up_to(*w, c.blocks.size(), no_coinbase);
    {
      log_capture logs("wallet.wallet2:WARNING");
      tools::wallet2_test_access::detach_blockchain(*w, c.c_height);
    }
    ASSERT_EQ(index_of(*w, c.c.id), peek::cache(*w).m_transfers.size());
    w->deinit();
    w.reset();
    EXPECT_EQ(probe.freed_with_pattern(), 0u);
  }
}
