// Rolling the wallet's scanned state back to a block height, and putting the
// removed block ids back. Transfers, payments and confirmed outgoing records
// of the blocks at or above the height go (they come back when their
// transactions are scanned again); spends at or above it are undone;
// unconfirmed records and pool payments stay.
#include "wallet/engine/wallet2.h"

#include <algorithm>
#include <limits>
#include <string>
#include <variant>

#include "hex.h"
#include "log.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  using wallet2_records::detached_at;

  std::unordered_set<crypto::hash> wallet2::txids_at_or_above(std::uint64_t height) const
  {
    std::unordered_set<crypto::hash> txids;
    for (const transfer_details& td : m_cache.m_transfers)
      if (detached_at(td, height))
        txids.insert(td.m_txid);
    for (const auto& entry : m_cache.m_payments)
      if (entry.second.m_block_height >= height)
        txids.insert(entry.second.m_tx_hash);
    for (const auto& entry : m_cache.m_confirmed_txs)
      if (entry.second.m_block_height >= height)
        txids.insert(entry.first);
    return txids;
  }

  wallet2::detached_blockchain_data wallet2::detach_blockchain(std::uint64_t height,
                                                               output_tracker_cache_t* output_tracker_cache)
  {
    MWARNING("Detaching blockchain on height " << height);
    detached_blockchain_data dbd;
    auto& transfers = m_cache.m_transfers;

    // Checked whole before anything changes: maps that do not match the
    // records leave the wallet as it was.
    std::size_t detached_count = 0;
    for (std::size_t i = 0; i < transfers.size(); ++i)
    {
      const transfer_details& td = transfers[i];
      if (!detached_at(td, height))
        continue;
      ++detached_count;
      if (td.m_key_image_known && !td.m_key_image_partial)
      {
        const auto it_ki = m_cache.m_key_images.find(td.m_key_image);
        RAISE_WALLET_ERROR_IF(it_ki == m_cache.m_key_images.end(), error::wallet_internal_error,
                              "key image not found: index " + std::to_string(i) + ", ki " +
                                quex::hex_of(td.m_key_image) + ", " + std::to_string(m_cache.m_key_images.size()) +
                                " key images known");
      }
      RAISE_WALLET_ERROR_IF(!m_cache.m_pub_keys.count(td.get_public_key()), error::wallet_internal_error,
                            "public key not found");
    }

    for (std::size_t i = 0; i < transfers.size(); ++i)
    {
      const transfer_details& td = transfers[i];
      if (td.m_spent && td.m_spent_height >= height)
      {
        MINFO("Resetting spent/frozen status for output " << i << ": " << quex::hex_for_log(td.m_key_image));
        set_unspent(i);
        thaw(i);
      }
    }
    for (transfer_details& td : transfers)
      while (!td.m_uses.empty() && td.m_uses.back().first >= height)
        td.m_uses.pop_back();

    auto& background_txs = m_cache.m_background_sync_data.txs;
    for (auto it = background_txs.begin(); it != background_txs.end();)
      it = it->second.height >= height ? background_txs.erase(it) : std::next(it);

    if (output_tracker_cache)
      output_tracker_cache->clear();

    dbd.detached_txids.reserve(detached_count);
    for (const transfer_details& td : transfers)
      if (detached_at(td, height))
        dbd.detached_txids.insert(td.m_txid);
    LOG_PRINT_L2(detached_count << " transfers detached / expected " << dbd.detached_txids.size());
    m_cache.owned_outputs().truncate_from_height(height);

    hashchain& blockchain = m_cache.m_blockchain;
    dbd.original_chain_size = blockchain.size();
    std::uint64_t blocks_detached = 0;
    // A height at or past the chain's end cuts nothing: the chain is never
    // lengthened, and the count never wraps.
    if (blockchain.offset() <= height && height < blockchain.size())
    {
      for (std::uint64_t h = height; h < blockchain.size(); ++h)
        dbd.detached_chain.push_back(blockchain.m_hashes[h - blockchain.offset()]);
      blocks_detached = blockchain.size() - height;
      blockchain.m_hashes.resize(height - blockchain.offset());
      LOG_PRINT_L2(blocks_detached << " blocks detached / expected " << dbd.detached_chain.size());
    }
    else if (blockchain.offset() <= height)
      LOG_PRINT_L2("0 blocks detached / expected 0");

    for (auto it = m_cache.m_payments.begin(); it != m_cache.m_payments.end();)
    {
      if (it->second.m_block_height < height)
      {
        ++it;
        continue;
      }
      dbd.detached_txids.insert(it->second.m_tx_hash);
      it = m_cache.m_payments.erase(it);
    }
    for (auto it = m_cache.m_confirmed_txs.begin(); it != m_cache.m_confirmed_txs.end();)
    {
      if (it->second.m_block_height < height)
      {
        ++it;
        continue;
      }
      dbd.detached_txids.insert(it->first);
      dbd.detached_dests[it->first] = std::move(it->second.m_dests);
      dbd.detached_confirmed_txs[it->first] = std::move(it->second);
      it = m_cache.m_confirmed_txs.erase(it);
    }

    // Outputs went and moved, and the chain is shorter: outputs it left
    // out of the locked index may be locked again.
    rebuild_balances();
    MWARNING("Detached blockchain on height " << height << ", transfers detached " << detached_count
                                              << ", blocks detached " << blocks_detached);
    return dbd;
  }

  void wallet2::return_detached_to_pending(detached_blockchain_data& dbd)
  {
    const std::uint64_t now = static_cast<std::uint64_t>(m_services.clock());
    for (auto& [txid, ctd] : dbd.detached_confirmed_txs)
    {
      unconfirmed_transfer_details utd;
      utd.m_tx = ctd.m_tx;
      utd.m_amount_in = ctd.m_amount_in;
      utd.m_amount_out = ctd.m_amount_out;
      // A record others reported has no known change.
      utd.m_change = ctd.m_change == std::numeric_limits<std::uint64_t>::max() ? 0 : ctd.m_change;
      utd.m_sent_time = now;
      const auto dests = dbd.detached_dests.find(txid);
      if (dests != dbd.detached_dests.end())
        utd.m_dests = std::move(dests->second);
      utd.m_payment_id = ctd.m_payment_id;
      // Back in the pool by the update's pool answer, taken before this
      // record was: in the pool now, or its 500 s would run while the
      // daemon holds it.
      utd.m_state = listed_in_pool(txid) ? unconfirmed_transfer_details::pending_in_pool
                                         : unconfirmed_transfer_details::pending;
      utd.m_timestamp = ctd.m_timestamp;
      utd.m_subaddr_account = ctd.m_subaddr_account;
      utd.m_subaddr_indices = ctd.m_subaddr_indices;
      utd.m_rings = ctd.m_rings;
      if (!m_cache.m_unconfirmed_txs.emplace(txid, std::move(utd)).second)
        continue;
      MINFO("Transaction " << quex::hex_for_log(txid) << " left the chain, pending again");
      spend_record_inputs_in_pool(ctd.m_tx, ctd.m_rings);
    }
    dbd.detached_confirmed_txs.clear();
  }

  void reattach_blockchain(hashchain& blockchain, const wallet2::detached_blockchain_data& dbd)
  {
    if (dbd.detached_chain.size() != 0)
    {
      MWARNING("Re-attaching " << dbd.detached_chain.size() << " blocks");
      for (const crypto::hash& id : dbd.detached_chain.m_hashes)
        blockchain.push_back(id);
    }
    RAISE_WALLET_ERROR_IF(blockchain.size() != dbd.original_chain_size, error::wallet_internal_error,
                          "Unexpected blockchain size after re-attaching");
  }
}
