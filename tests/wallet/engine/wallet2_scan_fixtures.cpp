/*
 * Builds one block chain from a recipe, copies its blocks and transactions into plain structs, and
 * feeds them to wallets without a refresh loop. The chain is made lazily under a lock and shared
 * by reference, while wallets are made afresh on each call from the same seed, so their keys match
 * the outputs paid in the chain. Feeding goes block by block in height order, with the wallet's
 * own count of block ids telling where to resume. The dump helpers at the end turn a wallet's
 * state into strings that tests can compare.
 */
#include "wallet2_scan_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sstream>

#include "node_mirror.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "serialization/binary_archive.h"
#include "teardown.h"
#include "test_support.h"
#include "wallet/files/wallet_cache_format.h"

namespace scan_test
{
  namespace
  {
    std::unique_ptr<scan_chain> the_chain;
    std::mutex the_chain_lock;

    // Initialised for its side effect, registering the teardown. Releasing the chain there,
    // instead of at static destruction, ends it while the objects its references point to can
    // still be alive. References obtained from chain() dangle afterwards.
    [[maybe_unused]] ::testing::Environment* const environment = kavrel_test::at_teardown([] {
      std::lock_guard<std::mutex> lock(the_chain_lock);
      the_chain.reset();
    });

    chain_tx chain_tx_of(const kavrel_test::loopback_daemon& daemon, const quillstone::transaction& tx, bool coinbase)
    {
      chain_tx t;
      t.tx = tx;
      t.id = quillstone::get_transaction_hash(tx);
      // The indices are looked up by transaction id, so the id has to be computed first.
      t.o_indices = daemon.output_indices(t.id);
      t.coinbase = coinbase;
      return t;
    }
  }

  crypto::secret_key wallet_seed()
  {
    crypto::secret_key s = kavrel_test::filled<crypto::secret_key>(0x07);
    s.data[31] = 0;  // a reduced scalar
    return s;
  }

  namespace
  {
    using kavrel_test::chain_recipe;

    // Small rings: scanning reads them, it does not check them, and the
    // signatures cost the sanitizer build most of the chain's time.
    // Coinbases are split into round amounts: each funding transfer spends
    // another output that is large enough. The daemon checks nothing it is
    // given, so young coinbase outputs serve: no need to wait for them to
    // unlock.
    chain_recipe::transfer funder_pays(std::vector<chain_recipe::payment> pays)
    {
      // The threshold is 3.0001 KVR: the largest funding transfers, A (3) and B (1 + 2), pay out 3
      // KVR, which leaves 0.0001 KVR above the payments.
      return {1, chain_recipe::pick::first_over, 3 * kvr + 100000000, 0, std::move(pays), 4};
    }

    chain_recipe scan_recipe()
    {
      chain_recipe r;
      r.name = "scan";
      // Position matters: account 0 is the wallet and account 1 the funder, both in the payments
      // below and in the scan_chain constructor.
      r.accounts = {{wallet_seed(), {{0, 1}, {0, 2}, {0, 3}}}, {}};
      const chain_recipe::transfer tx_a = funder_pays({{0, {0, 0}, 3 * kvr}});
      const chain_recipe::transfer tx_b = funder_pays({{0, {0, 0}, 1 * kvr}, {0, {0, 2}, 2 * kvr}});
      // The wallet spends A's output, the change back to its main address.
      const chain_recipe::transfer tx_c{0, chain_recipe::pick::paid_by, 0, 0, {{1, {0, 0}, 1 * kvr}}, 4};
      const chain_recipe::transfer tx_d = funder_pays({{0, {0, 1}, kvr / 2}});
      // The block counts add up to the story's heights: 1 + 3 blocks fill heights 1 to 4, so A and
      // B land at 5, C at 6 and D at 7. Adding a block or reordering steps means changing
      // a_height, c_height and d_height too.
      r.steps = {{0, 1, {}}, {1, 3, {}}, {1, 1, {tx_a, tx_b}}, {1, 1, {tx_c}}, {1, 1, {tx_d}}};
      return r;
    }
  }

  scan_chain::scan_chain()
    : base(kavrel_test::seeded_chain_for(scan_recipe())),
      daemon(*base.daemon),
      funder(base.account(1)),
      wallet_account(base.account(0).keys)
  {
    // Starts at height 0 so that blocks[h] is the block at height h; feed_up_to and the look-ups
    // below index by height.
    for (std::uint64_t h = 0; h < daemon.height(); ++h)
    {
      const quillstone::block b = daemon.block_at(h);
      chain_block block;
      block.height = h;
      block.id = daemon.block_id(h);
      block.major_version = b.major_version;
      block.timestamp = b.timestamp;
      block.txs.push_back(chain_tx_of(daemon, b.miner_tx, true));
      for (const quillstone::blobdata& blob : daemon.block_tx_blobs(h))
      {
        quillstone::transaction tx;
        if (!quillstone::parse_and_validate_tx_from_blob(blob, tx))
          throw std::runtime_error("the loopback daemon served a transaction that does not parse");
        block.txs.push_back(chain_tx_of(daemon, tx, false));
      }
      blocks.push_back(std::move(block));
    }
    // Index 0 is the coinbase, so the block's transfers start at 1, in the order the recipe lists
    // them: A, then B. These are copies; changing one leaves blocks as it was.
    a = blocks.at(a_height).txs.at(1);
    b = blocks.at(a_height).txs.at(2);
    c = blocks.at(c_height).txs.at(1);
    d = blocks.at(d_height).txs.at(1);
  }

  kavrel_test::served_chain& scan_chain::served(kavrel_test::back_end on)
  {
    // The lock covers creation only; callers use the returned reference without it. Any value but
    // memory selects the node.
    std::lock_guard<std::mutex> lock(m_served_lock);
    if (on == kavrel_test::back_end::memory)
    {
      if (!m_memory)
        m_memory = std::make_unique<kavrel_test::memory_served>(daemon);
      return *m_memory;
    }
    if (!m_node)
      m_node = std::make_unique<kavrel_test::node_mirror>(daemon, blocks.size());
    return *m_node;
  }

  scan_chain& chain()
  {
    std::lock_guard<std::mutex> lock(the_chain_lock);
    // If the constructor throws, the pointer stays null and the next call tries again. The lock is
    // held throughout construction and is not recursive, so nothing the constructor runs may call
    // chain().
    if (!the_chain)
      the_chain = std::make_unique<scan_chain>();
    return *the_chain;
  }

  std::unique_ptr<tools::wallet2> watching_wallet()
  {
    auto w = std::make_unique<tools::wallet2>(quillstone::MAINNET, 1, true);
    peek::identity(*w).m_account.generate(wallet_seed(), true);
    peek::settings(*w).m_subaddress_lookahead_major = 2;
    peek::settings(*w).m_subaddress_lookahead_minor = 3;
    // The keys were generated directly on the account, so the cache's copy of the address is set
    // by hand to match.
    peek::cache(*w).m_account_public_address = peek::identity(*w).m_account.get_keys().m_account_address;
    w->add_subaddress_account("Primary account");
    return w;
  }

  quillstone::subaddress_map subaddresses_of(tools::wallet2& w)
  {
    // The result is a copy: entries added when a later scan moves the window are not in it.
    const auto& table = peek::cache(w).m_subaddresses;
    return quillstone::subaddress_map(table.begin(), table.end());
  }

  tools::wallet2_test_access::tx_cache_data precomputed(tools::wallet2& w, const chain_tx& t)
  {
    tools::wallet2_test_access::tx_cache_data data;
    tools::wallet2_test_access::cache_tx_data(w, t.tx, t.id, data);
    const quillstone::account_base& account = peek::identity(w).m_account;
    hw::device& dev = account.get_device();
    const crypto::secret_key& view = account.get_keys().m_view_secret_key;
    std::vector<crypto::key_derivation> additional;
    for (auto& a : data.additional)
    {
      dev.generate_key_derivation(a.pkey, view, a.derivation);
      additional.push_back(a.derivation);
    }
    for (std::size_t k = 0; k < data.primary.size(); ++k)
    {
      auto& p = data.primary[k];
      dev.generate_key_derivation(p.pkey, view, p.derivation);
      for (std::size_t i = 0; i < p.received.size(); ++i)
      {
        crypto::public_key key;
        quillstone::get_output_public_key(t.tx.vout[i], key);
        // Ownership is judged against the subaddress table as it stands now, so results prepared
        // before the window moves can miss an output. The additional derivations go with the first
        // primary key only; under later keys an output can match just by that key's own
        // derivation.
        p.received[i] = quillstone::is_out_to_acc_precomp(peek::cache(w).m_subaddresses, key, p.derivation,
                                                          k == 0 ? additional : std::vector<crypto::key_derivation>{},
                                                          i, dev, quillstone::get_output_view_tag(t.tx.vout[i]));
      }
    }
    return data;
  }

  void feed(tools::wallet2& w, const chain_block& block, const std::unordered_set<crypto::hash>& skip, bool precompute)
  {
    for (const chain_tx& t : block.txs)
    {
      if (skip.count(t.id))
        continue;
      // Prepared per transaction, right before it is processed, so it sees any subaddresses added
      // by the one before it in the same block.
      const tools::wallet2_test_access::tx_cache_data data = precompute ? precomputed(w, t) : tools::wallet2_test_access::tx_cache_data{};
      tools::wallet2_test_access::process_new_transaction(w, t.id, t.tx, t.o_indices, block.height, block.major_version,
                                                          block.timestamp, t.coinbase, false, false, data);
    }
    // Pushed after the transactions, and even when some were skipped, so the wallet's chain grows
    // by one per block. Nothing here compares block.height with the chain's size: callers feed in
    // order.
    peek::cache(w).m_blockchain.push_back(block.id);
  }

  void feed_up_to(tools::wallet2& w, std::uint64_t end_height, const std::unordered_set<crypto::hash>& skip,
                  bool precompute)
  {
    const auto& blocks = chain().blocks;
    // end_height is exclusive and capped at the story's end. A wallet holding 6 block ids, for
    // instance after a detach at height 6, resumes with block 6; asked for 8, it gets blocks 6 and
    // 7.
    for (std::uint64_t h = peek::cache(w).m_blockchain.size(); h < end_height && h < blocks.size(); ++h)
      feed(w, blocks[h], skip, precompute);
  }

  void feed_pool(tools::wallet2& w, const chain_tx& t, std::uint64_t now)
  {
    // No output indices, height or block version exist yet, and no block id is added, so the same
    // transaction can still arrive later through feed.
    tools::wallet2_test_access::process_new_transaction(w, t.id, t.tx, {}, 0, 0, now, false, true, false, {});
  }

  std::string cache_bytes(tools::wallet2& w)
  {
    std::string bytes;
    // A failed dump marks the test as failed but does not stop it; the caller still receives
    // whatever was written.
    EXPECT_TRUE(tools::wallet2_records::dump_cache_to_str(peek::cache(w), bytes));
    return bytes;
  }

  std::string transfers_bytes(tools::wallet2& w)
  {
    std::ostringstream out;
    serialization::binary_archive<true> ar(out);
    EXPECT_TRUE(tools::wallet2_records::serialize_transfer_details_vector(ar, peek::cache(w).m_transfers));
    return out.str();
  }

  std::vector<std::string> outputs_text(tools::wallet2& w)
  {
    std::vector<std::string> lines;
    for (const auto& td : peek::cache(w).m_transfers)
      lines.push_back(kavrel_test::hex_of(td.m_txid) + " " + std::to_string(td.m_internal_output_index) + " " +
                      std::to_string(td.amount()) + " " + std::to_string(td.m_block_height) + " " +
                      std::to_string(td.m_spent));
    // Sorting makes wallets that recorded the same outputs in a different order compare equal. The
    // order is textual, not by height, and duplicates are kept.
    std::sort(lines.begin(), lines.end());
    return lines;
  }
}
