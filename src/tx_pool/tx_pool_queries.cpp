// Read-only views of the pool for the chain and the node core. Without
// the sensitive switch a view covers only publicly broadcast transactions
// and leaves receive and relay times out.
#include "tx_pool/tx_pool.h"

#include <mutex>

#include "blockchain_db/locked_txn.h"
#include "common/perf_timer.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "txpool"

namespace quillstone
{
  namespace
  {
    bool parse_pool_blob(const blobdata_ref& blob, bool pruned, transaction& tx)
    {
      return pruned ? parse_and_validate_tx_base_from_blob(blob, tx) : parse_and_validate_tx_from_blob(blob, tx);
    }
  }

  bool tx_memory_pool::get_transaction_info(const crypto::hash& id, tx_details& td, bool include_sensitive_data,
                                            bool include_blob) const
  {
    tools::LoggingPerformanceTimer timer("get_transaction_info", "perf.txpool", 1000000,
                                         tools::performance_timer_log_level);
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(m_blockchain);
    try
    {
      // Only for the reads: abandoned at the end.
      LockedTXN batch(m_blockchain.get_db());
      txpool_tx_meta_t meta;
      if (!m_blockchain.get_txpool_tx_meta(id, meta))
      {
        MDEBUG("Failed to find tx in txpool: " << quex::hex_for_log(id));
        return false;
      }
      if (!include_sensitive_data && !matches_category(meta.get_relay_method(), relay_category::broadcasted))
        return false;
      blobdata blob = m_blockchain.get_txpool_tx_blob(id, relay_category::all);
      const auto cached = m_parsed_tx_cache.find(id);
      if (cached != m_parsed_tx_cache.end())
        td.tx = cached->second;
      else
      {
        if (!parse_pool_blob(blobdata_ref(blob), meta.is_pruned, td.tx))
        {
          MERROR("Failed to parse tx from txpool");
          return false;
        }
        td.tx.cache_hash(id);
      }
      td.blob_size = blob.size();
      td.weight = meta.weight;
      td.fee = meta.fee;
      td.max_used_block_id = meta.max_used_block_id;
      td.max_used_block_height = meta.max_used_block_height;
      td.kept_by_block = meta.kept_by_block != 0;
      td.last_failed_height = meta.last_failed_height;
      td.last_failed_id = meta.last_failed_id;
      td.receive_time = include_sensitive_data ? std::int64_t(meta.arrival_time) : 0;
      td.last_relayed_time =
          include_sensitive_data && !meta.is_private_hop ? std::int64_t(meta.last_relay_time) : 0;
      td.relayed = meta.was_relayed != 0;
      td.do_not_relay = meta.do_not_relay != 0;
      td.double_spend_seen = meta.double_spend_seen;
      if (include_blob)
        td.tx_blob = std::move(blob);
      return true;
    }
    catch (const std::exception& e)
    {
      MERROR("Failed to get tx from txpool: " << e.what());
      return false;
    }
  }

  void tx_memory_pool::get_transactions(std::vector<transaction>& txs, bool include_sensitive) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(m_blockchain);
    txs.reserve(txs.size() + m_blockchain.get_txpool_tx_count(include_sensitive));
    m_blockchain.for_all_txpool_txes(
        [&txs](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
          transaction tx;
          if (!parse_pool_blob(*blob, meta.is_pruned, tx))
          {
            MERROR("Failed to parse tx from txpool");
            return true;
          }
          tx.cache_hash(id);
          txs.push_back(std::move(tx));
          return true;
        },
        true, include_sensitive ? relay_category::all : relay_category::broadcasted);
  }
}
