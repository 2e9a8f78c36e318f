// Relay of pool transactions to the peer protocol, the protocol's reports
// of what it relayed, and a few chain queries: the block count of one
// synchronisation request, coins emitted and fees paid over a range of
// blocks, and key images spent on the chain.
#include <atomic>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/uuid/nil_generator.hpp>

#include "log.h"
#include "node_core/block_sync_size.h"
#include "node_core/core.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  void core::on_transactions_relayed(quex::span<const blobdata> tx_blobs, relay_method tx_relay)
  {
    std::lock_guard<std::recursive_mutex> lock(m_incoming_tx_lock);
    std::vector<crypto::hash> hashes(tx_blobs.size());
    std::vector<transaction> txs(tx_blobs.size());
    for (std::size_t i = 0; i < tx_blobs.size(); ++i)
      if (!parse_and_validate_tx_from_blob(tx_blobs[i], txs[i], hashes[i]))
      {
        MCERROR("qs", "Failed to parse relayed transaction");
        return;
      }
    std::vector<bool> just_broadcasted;
    m_mempool.set_relayed(quex::to_span(hashes), tx_relay, just_broadcasted);
    if (!matches_category(tx_relay, relay_category::broadcasted_or_none))
      return;
    try
    {
      publish_relayed_txpool_events(tx_blobs, quex::to_span(hashes), quex::to_span(txs), just_broadcasted);
    }
    catch (const std::exception& e)
    {
      // A relayed transaction whose weight cannot be worked out: its
      // relay is recorded, only the events are lost.
      MCERROR("qs", "Relayed transactions not published: " << e.what());
    }
  }

  bool core::publish_relayed_txpool_events(quex::span<const blobdata> tx_blobs,
                                           quex::span<const crypto::hash> tx_hashes, quex::span<const transaction> txs,
                                           const std::vector<bool>& just_broadcasted)
  {
    const std::size_t n = tx_blobs.size();
    if (tx_hashes.size() != n || txs.size() != n || just_broadcasted.size() != n)
      return false;
    bool any = false;
    for (const bool b : just_broadcasted)
      any = any || b;
    if (!any)
      return true;
    std::vector<txpool_event> events;
    events.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
    {
      const transaction& tx = txs[i];
      const std::uint64_t weight =
          tx.pruned ? get_pruned_transaction_weight(tx) : get_transaction_weight(tx, tx_blobs[i].size());
      events.push_back(txpool_event{tx, tx_hashes[i], tx_blobs[i].size(), weight, bool(just_broadcasted[i])});
    }
    m_blockchain_storage.notify_txpool_event(std::move(events));
    return true;
  }

  bool core::relay_due_pool_transactions()
  {
    std::vector<tx_memory_pool::relayable_tx> due;
    if (!m_mempool.get_relayable_transactions(due) || due.empty())
      return true;

    // Stem transactions whose embargo ran out are fluffed with the public
    // ones; forwarded ones take their stem hop; local ones stay private.
    tx_relay_request public_req, private_req, stem_req;
    for (auto& entry : due)
    {
      blobdata& blob = std::get<1>(entry);
      switch (std::get<2>(entry))
      {
        case relay_method::private_hop:
        case relay_method::broadcast:
        case relay_method::block:
          public_req.txs.push_back(std::move(blob));
          break;
        case relay_method::local:
          private_req.txs.push_back(std::move(blob));
          break;
        case relay_method::delayed:
          stem_req.txs.push_back(std::move(blob));
          break;
        default:
          break;
      }
    }

    const boost::uuids::uuid source = boost::uuids::nil_uuid();
    if (!public_req.txs.empty())
      m_protocol->relay_transactions(public_req, source, network_zone::public_zone, relay_method::broadcast);
    if (!private_req.txs.empty())
      m_protocol->relay_transactions(private_req, source, network_zone::invalid, relay_method::local);
    if (!stem_req.txs.empty())
      m_protocol->relay_transactions(stem_req, source, network_zone::public_zone, relay_method::private_hop);
    return true;
  }

  std::size_t core::get_block_sync_size(std::uint64_t height) const
  {
    // Fixed for the process by the first call: the network of the core
    // that asks first, and the environment as it was then.
    static const std::uint64_t quick_height = block_sync_quick_height(m_nettype);
    static const std::uint64_t max_batch = block_sync_batch_limit(std::getenv("SEEDHASH_EPOCH_BLOCKS"));
    static std::atomic<bool> warned{false};

    std::uint64_t count = block_sync_size_for(m_block_sync_size, height, quick_height);
    if (count > max_batch)
    {
      if (!warned.exchange(true))
        MCWARNING("qs", "Clamping block sync size to " << max_batch);
      count = max_batch;
    }
    return static_cast<std::size_t>(count);
  }

  std::pair<difficulty_type, difficulty_type> core::get_coinbase_tx_sum(std::uint64_t start_offset,
                                                                        std::size_t count)
  {
    difficulty_type emitted = 0, fees = 0;
    if (count == 0)
      return {emitted, fees};
    const std::uint64_t last = count - 1 > std::numeric_limits<std::uint64_t>::max() - start_offset
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : start_offset + (count - 1);
    m_blockchain_storage.for_blocks_range(start_offset, last, [&](std::uint64_t, const crypto::hash&, const block& b) {
      // All in 128 bits: no sum wraps, and a block whose fees exceed what
      // its miner took (a partial reward) emitted nothing rather than a
      // wrapped-around fortune.
      difficulty_type coinbase = 0;
      for (const tx_out& out : b.miner_tx.vout)
        coinbase += out.amount;
      std::vector<transaction> txs;
      std::vector<crypto::hash> missed;
      m_blockchain_storage.get_transactions(b.tx_hashes, txs, missed, true);
      difficulty_type block_fees = 0;
      for (const transaction& tx : txs)
        block_fees += get_tx_fee(tx);
      emitted += coinbase > block_fees ? difficulty_type(coinbase - block_fees) : difficulty_type(0);
      fees += block_fees;
      return true;
    });
    return {emitted, fees};
  }

  bool core::are_key_images_spent(const std::vector<crypto::key_image>& key_im, std::vector<bool>& spent) const
  {
    spent.clear();
    spent.reserve(key_im.size());
    for (const crypto::key_image& ki : key_im)
      spent.push_back(m_blockchain_storage.have_tx_keyimg_as_spent(ki));
    return true;
  }
}
