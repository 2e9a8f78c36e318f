// Rolling the wallet's scanned state back to a block height, and putting the
// removed block ids back. Transfers, payments and confirmed outgoing records
// of the blocks at or above the height go (they come back when their
// transactions are scanned again); spends at or above it are undone;
// unconfirmed records and pool payments stay.
#include "wallet/engine/wallet2.h"

#include <algorithm>
#include <string>

#include "hex.h"
#include "log.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Transfers are in the order found, which is chain order: the detached
    // ones are the tail from the first at or above the height.
    std::size_t first_detached(const wallet2::transfer_container& transfers, std::uint64_t height)
    {
      const auto it = std::find_if(transfers.begin(), transfers.end(),
                                   [&](const wallet2::transfer_details& td) { return td.m_block_height >= height; });
      return static_cast<std::size_t>(it - transfers.begin());
    }
  }

  std::unordered_set<crypto::hash> wallet2::txids_at_or_above(std::uint64_t height) const
  {
    std::unordered_set<crypto::hash> txids;
    const transfer_container& transfers = m_cache.m_transfers;
    for (std::size_t i = first_detached(transfers, height); i < transfers.size(); ++i)
      txids.insert(transfers[i].m_txid);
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

    const std::size_t first = first_detached(transfers, height);
    const std::size_t detached = transfers.size() - first;

    for (std::size_t i = first; i < transfers.size(); ++i)
    {
      const transfer_details& td = transfers[i];
      if (!td.m_key_image_known || td.m_key_image_partial)
        continue;
      const auto it_ki = m_cache.m_key_images.find(td.m_key_image);
      RAISE_WALLET_ERROR_IF(it_ki == m_cache.m_key_images.end(), error::wallet_internal_error,
                            "key image not found: index " + std::to_string(i) + ", ki " +
                              quex::hex_of(td.m_key_image) + ", " + std::to_string(m_cache.m_key_images.size()) +
                              " key images known");
      m_cache.m_key_images.erase(it_ki);
    }
    for (std::size_t i = first; i < transfers.size(); ++i)
    {
      const auto it_pk = m_cache.m_pub_keys.find(transfers[i].get_public_key());
      RAISE_WALLET_ERROR_IF(it_pk == m_cache.m_pub_keys.end(), error::wallet_internal_error, "public key not found");
      m_cache.m_pub_keys.erase(it_pk);
    }

    dbd.detached_txids.reserve(detached);
    for (std::size_t i = first; i < transfers.size(); ++i)
      dbd.detached_txids.insert(transfers[i].m_txid);
    LOG_PRINT_L2(detached << " transfers detached / expected " << dbd.detached_txids.size());
    transfers.erase(transfers.begin() + static_cast<std::ptrdiff_t>(first), transfers.end());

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
      it = m_cache.m_confirmed_txs.erase(it);
    }

    MWARNING("Detached blockchain on height " << height << ", transfers detached " << detached
                                              << ", blocks detached " << blocks_detached);
    return dbd;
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
