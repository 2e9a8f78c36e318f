// The whole pool shaped for the node's RPC answers: its transactions and the
// key images they spend, read under both locks so that the two lists
// describe the same moment. Without sensitive data only publicly broadcast
// transactions show, with no receive or relay times.
#include "tx_pool/tx_pool.h"

#include <mutex>

#include "hex.h"
#include "log.h"
#include "quillstone_basic/transaction_json.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "txpool"

namespace quillstone
{
  namespace
  {
    // Picks the parser by the record's pruned flag, since the full parser expects the whole
    // transaction and the base parser does not. False means that `tx` is unusable; both callers
    // then leave that one entry out and still answer with the rest.
    bool parse_view_blob(const blobdata_ref& blob, bool pruned, const crypto::hash& id, transaction& tx)
    {
      if (!(pruned ? parse_and_validate_tx_base_from_blob(blob, tx) : parse_and_validate_tx_from_blob(blob, tx)))
      {
        MERROR("Failed to parse tx from txpool");
        return false;
      }
      // The id is the table's own, passed in by the walk, so nothing here hashes the blob to find
      // it.
      tx.cache_hash(id);
      return true;
    }
  }

  // The text form: hashes go out as hex and the transaction as JSON. Entries are appended to
  // whatever the caller's lists already hold. A blob that does not parse drops its entry, not the
  // call, and the result is true either way.
  bool tx_memory_pool::get_transactions_and_spent_keys_info(std::vector<tx_info>& tx_infos,
                                                            std::vector<spent_key_image_info>& key_image_infos,
                                                            bool include_sensitive_data) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    // One category drives both the walk and the key image filter below, so the two lists follow
    // the same visibility rule; change it in one place only.
    const relay_category category = include_sensitive_data ? relay_category::all : relay_category::broadcasted;
    const std::uint64_t count = table().count(include_sensitive_data);
    tx_infos.reserve(tx_infos.size() + count);
    key_image_infos.reserve(key_image_infos.size() + count);

    // The `true` after the callback asks for the blobs, which the callback dereferences without a
    // null test.
    table().walk(
        [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
          tx_info info;
          info.id_hex = quex::hex_of(id);
          info.tx_blob.assign(blob->data(), blob->size());
          transaction tx;
          if (!parse_view_blob(*blob, meta.is_pruned, id, tx))
            return true;
          info.tx_json = obj_to_json_str(tx);
          info.blob_size = blob->size();
          info.weight = meta.weight;
          info.fee = meta.fee;
          info.max_used_block_id_hex = quex::hex_of(meta.max_used_block_id);
          info.max_used_block_height = meta.max_used_block_height;
          info.kept_by_block = meta.kept_by_block != 0;
          info.last_failed_height = meta.last_failed_height;
          info.last_failed_id_hex = quex::hex_of(meta.last_failed_id);
          info.receive_time = include_sensitive_data ? meta.arrival_time : 0;
          info.relayed = meta.was_relayed != 0;
          // The condition groups as (sensitive and not a private hop), so a private hop shows 0
          // even to a caller who asked for sensitive data.
          info.last_relayed_time = include_sensitive_data && !meta.is_private_hop ? meta.last_relay_time : 0;
          info.do_not_relay = meta.do_not_relay != 0;
          info.double_spend_seen = meta.double_spend_seen;
          tx_infos.push_back(std::move(info));
          return true;
        },
        true, category);

    // One key image can have several spenders in the pool, so each spender is filtered by itself
    // and the visible ones are listed together.
    for (const auto& spent : m_spent_key_images)
    {
      spent_key_image_info info;
      for (const crypto::hash& id : spent.second)
        if (table().in_category(id, category))
          info.tx_hashes_hex.push_back(quex::hex_of(id));
      // With no visible spender the key image is left out altogether; an entry with an empty list
      // would still reveal that a hidden transaction spends it.
      if (info.tx_hashes_hex.empty())
        continue;
      info.key_image_hex = quex::hex_of(spent.first);
      key_image_infos.push_back(std::move(info));
    }
    return true;
  }

  // The typed form of the same view: hashes stay binary and each transaction is parsed straight
  // into its entry. There is no sensitive variant: the count, the walk and the key image filter
  // are all fixed to broadcast transactions.
  bool tx_memory_pool::get_pool_for_rpc(std::vector<rpc::tx_in_pool>& tx_infos,
                                        rpc::key_images_with_tx_hashes& key_image_infos) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    const std::uint64_t count = table().count(false);
    tx_infos.reserve(tx_infos.size() + count);
    key_image_infos.reserve(key_image_infos.size() + count);

    table().walk(
        [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
          rpc::tx_in_pool info;
          if (!parse_view_blob(*blob, meta.is_pruned, id, info.tx))
            return true;
          info.tx_hash = id;
          info.blob_size = blob->size();
          info.weight = meta.weight;
          info.fee = meta.fee;
          info.max_used_block_hash = meta.max_used_block_id;
          info.max_used_block_height = meta.max_used_block_height;
          info.kept_by_block = meta.kept_by_block != 0;
          info.last_failed_block_hash = meta.last_failed_id;
          info.last_failed_block_height = meta.last_failed_height;
          info.receive_time = meta.arrival_time;
          info.last_relayed_time = meta.is_private_hop ? 0 : meta.last_relay_time;
          info.relayed = meta.was_relayed != 0;
          info.do_not_relay = meta.do_not_relay != 0;
          info.double_spend_seen = meta.double_spend_seen;
          tx_infos.push_back(std::move(info));
          return true;
        },
        true, relay_category::broadcasted);

    for (const auto& spent : m_spent_key_images)
    {
      std::vector<crypto::hash> ids;
      for (const crypto::hash& id : spent.second)
        if (table().in_category(id, relay_category::broadcasted))
          ids.push_back(id);
      // Assignment by key replaces an entry the caller's map already holds for this image, while
      // `tx_infos` above is only appended to.
      if (!ids.empty())
        key_image_infos[spent.first] = std::move(ids);
    }
    return true;
  }
}
