// How transactions leave the pool other than at re-validation: taken for a
// block (take_tx), pruned down to the weight cap (prune), or swept out when
// they have waited too long (remove_stuck_transactions). Neither the prune
// nor the sweep takes what a stored alternative block lists: the switch to
// its chain would find the block incomplete and drop the branch.
//
// Each works in two steps: the database removals go into one batch while
// the in-memory changes are only collected; once the batch is stored the
// weight, key images and lists follow. A batch that is not stored changes
// nothing in memory, so the indexes never describe a table they disagree
// with. List entries are found through the list's index by id. A removed
// transaction's parsed form goes with it; take_tx hands it over rather
// than parsing the blob again.
#include "tx_pool/tx_pool.h"

#include <atomic>
#include <mutex>

#include "hex.h"
#include "log.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "txpool"

namespace quillstone
{
  namespace
  {
    bool removal_is_sensitive(const txpool_tx_meta_t& meta)
    {
      return !matches_category(meta.get_relay_method(), relay_category::broadcasted);
    }

    std::atomic<bool> g_prune_missing_meta_logged{false};
  }

  bool tx_memory_pool::branch_listed_ids::contains(const crypto::hash& id)
  {
    if (!m_ids)
      m_ids = m_chain.get_alternative_block_tx_ids();
    return m_ids->count(id) != 0;
  }

  void tx_memory_pool::reduce_txpool_weight(std::size_t weight)
  {
    if (weight > m_txpool_weight)
    {
      MERROR("Underflow in txpool weight");
      m_txpool_weight = 0;
    }
    else
      m_txpool_weight -= weight;
  }

  void tx_memory_pool::forget_all_key_images_of(const crypto::hash& id)
  {
    for (auto it = m_spent_key_images.begin(); it != m_spent_key_images.end();)
    {
      it->second.erase(id);
      if (it->second.empty())
        it = m_spent_key_images.erase(it);
      else
        ++it;
    }
    ++m_cookie;
  }

  void tx_memory_pool::remove_stored_records(const std::vector<crypto::hash>& ids, std::vector<pool_removal>& removed)
  {
    for (const crypto::hash& id : ids)
    {
      txpool_tx_meta_t meta;
      if (!table().get_meta(id, meta))
        continue;
      pool_removal r{id, std::size_t(meta.weight), removal_is_sensitive(meta), true, {}};
      blobdata blob;
      if (!table().get_blob(id, blob, relay_category::all) ||
          !parse_and_validate_tx_prefix_from_blob(blobdata_ref(blob), r.prefix))
        r.parsed = false;
      table().remove(id);
      removed.push_back(std::move(r));
    }
  }

  void tx_memory_pool::forget_removed(const pool_removal& r)
  {
    reduce_txpool_weight(r.weight);
    if (r.parsed)
      remove_transaction_keyimages(r.prefix, r.id);
    else
      forget_all_key_images_of(r.id);
    remove_tx_from_transient_lists(find_tx_in_fee_list(r.id), r.id, r.sensitive);
    m_parsed_tx_cache.forget(r.id);
  }

  bool tx_memory_pool::take_tx(const crypto::hash& id, tx_details& td, bool suppress_missing_msg)
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(m_blockchain);
    bool sensitive = false;
    bool kept = false;
    try
    {
      pool_batch batch = table().open_batch();
      txpool_tx_meta_t meta;
      if (!table().get_meta(id, meta))
      {
        if (!suppress_missing_msg)
          MERROR("Failed to find tx_meta in txpool");
        return false;
      }
      td.tx_blob = table().get_blob(id, relay_category::all);
      // The kept form moves out once the removal is stored: until then the
      // transaction may stay. A kept form pruned where the record is whole,
      // or the other way round, is not the record's and is not handed over.
      const transaction* form = m_parsed_tx_cache.find(id);
      kept = form != nullptr && form->pruned == bool(meta.is_pruned);
      if (!kept)
      {
        const bool ok = meta.is_pruned ? parse_and_validate_tx_base_from_blob(blobdata_ref(td.tx_blob), td.tx)
                                       : parse_and_validate_tx_from_blob(blobdata_ref(td.tx_blob), td.tx);
        if (!ok)
        {
          MERROR("Failed to parse tx from txpool");
          return false;
        }
        td.tx.cache_hash(id);
      }
      details_from_meta(meta, td.tx_blob.size(), true, td);
      sensitive = removal_is_sensitive(meta);

      table().remove(id);
      if (!batch.commit())
      {
        MERROR("Failed to remove tx from txpool: the batch was not stored");
        return false;
      }
      reduce_txpool_weight(meta.weight);
    }
    catch (const std::exception& e)
    {
      MERROR("Failed to remove tx from txpool: " << e.what());
      return false;
    }
    if (kept)
      m_parsed_tx_cache.take(id, td.tx);
    else
      m_parsed_tx_cache.forget(id);
    remove_transaction_keyimages(td.tx, id);
    remove_tx_from_transient_lists(find_tx_in_fee_list(id), id, sensitive);
    ++m_cookie;
    return true;
  }

  void tx_memory_pool::prune(std::size_t bytes)
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    if (m_txs_by_fee_and_receive_time.empty())
      return;
    if (bytes == 0)
      bytes = m_txpool_max_weight;
    chain_lock_scope chain(m_blockchain);

    std::vector<pool_removal> removed;
    bool stored = false;
    try
    {
      pool_batch batch = table().open_batch();
      // The weight the pool will have once the collected removals apply.
      std::size_t weight = m_txpool_weight;
      branch_listed_ids listed(m_blockchain);
      const auto first = m_txs_by_fee_and_receive_time.begin();
      auto cursor = std::prev(m_txs_by_fee_and_receive_time.end());
      try
      {
        for (; cursor != first && weight > bytes; --cursor)
        {
          const crypto::hash& id = cursor->second;
          txpool_tx_meta_t meta;
          if (!table().get_meta(id, meta))
          {
            if (!g_prune_missing_meta_logged.exchange(true))
              MERROR("Failed to find tx_meta in txpool (will only print once)");
            continue;
          }
          if (meta.kept_by_block || listed.contains(id))
            continue;
          const blobdata blob = table().get_blob(id, relay_category::all);
          pool_removal r{id, std::size_t(meta.weight), removal_is_sensitive(meta), true, {}};
          if (!parse_and_validate_tx_prefix_from_blob(blobdata_ref(blob), r.prefix))
          {
            // Left for the stuck sweep, which deletes it; what was
            // collected so far is still stored below.
            MERROR("Failed to parse tx from txpool");
            break;
          }
          MINFO("Pruning tx " << quex::hex_for_log(id) << " from txpool: weight: " << meta.weight
                              << ", fee/byte: " << cursor->first.first);
          table().remove(id);
          weight = weight > meta.weight ? weight - meta.weight : 0;
          MINFO("Pruned tx " << quex::hex_for_log(id) << " from txpool: weight: " << meta.weight
                             << ", fee/byte: " << cursor->first.first);
          removed.push_back(std::move(r));
        }
      }
      catch (const std::exception& e)
      {
        MERROR("Error while pruning txpool: " << e.what());
      }
      stored = batch.commit();
    }
    catch (const std::exception& e)
    {
      MERROR("Error while pruning txpool: " << e.what());
    }
    if (!stored)
    {
      if (!removed.empty())
        MERROR("Pruning not stored: the pool keeps its " << removed.size() << " transaction(s)");
      return;
    }
    for (const pool_removal& r : removed)
    {
      reduce_txpool_weight(r.weight);
      remove_transaction_keyimages(r.prefix, r.id);
      remove_tx_from_transient_lists(find_tx_in_fee_list(r.id), r.id, r.sensitive);
      m_parsed_tx_cache.forget(r.id);
    }
    if (!removed.empty())
      ++m_cookie;
    if (m_txpool_weight > bytes)
      MINFO("Pool weight after pruning is larger than limit: " << m_txpool_weight << "/" << bytes);
  }

  bool tx_memory_pool::remove_stuck_transactions()
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(m_blockchain);
    const std::int64_t t = now();
    struct stuck
    {
      crypto::hash id;
      std::size_t weight;
      bool sensitive;
      std::uint64_t age;
    };
    std::vector<stuck> found;
    table().walk(
        [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref*) {
          // A receive time ahead of the clock (the clock was set back) is
          // no age at all.
          const std::uint64_t received = meta.arrival_time;
          const std::uint64_t age = t > 0 && std::uint64_t(t) > received ? std::uint64_t(t) - received : 0;
          const std::uint64_t limit = meta.kept_by_block ? stuck_age_kept_by_block : stuck_age;
          if (age > limit)
            found.push_back({id, std::size_t(meta.weight), removal_is_sensitive(meta), age});
          return true;
        },
        false, relay_category::all);
    if (found.empty())
      return true;

    std::vector<pool_removal> removed;
    bool stored = false;
    try
    {
      pool_batch batch = table().open_batch();
      branch_listed_ids listed(m_blockchain);
      for (const stuck& s : found)
      {
        if (listed.contains(s.id))
        {
          MDEBUG("Tx " << quex::hex_for_log(s.id) << " stays in the pool, age: " << s.age
                       << ": a stored alternative block lists it");
          continue;
        }
        MINFO("Tx " << quex::hex_for_log(s.id) << " removed from tx pool due to outdated, age: " << s.age);
        try
        {
          pool_removal r{s.id, s.weight, s.sensitive, true, {}};
          blobdata blob;
          if (!table().get_blob(s.id, blob, relay_category::all) ||
              !parse_and_validate_tx_prefix_from_blob(blobdata_ref(blob), r.prefix))
          {
            // As init does: an unreadable record is deleted, and its id
            // leaves every key-image set below.
            MERROR("Failed to parse tx from txpool, removing " << quex::hex_for_log(s.id));
            r.parsed = false;
          }
          table().remove(s.id);
          removed.push_back(std::move(r));
        }
        catch (const std::exception& e)
        {
          MWARNING("Failed to remove stuck transaction: " << quex::hex_for_log(s.id));
        }
      }
      stored = batch.commit();
    }
    catch (const std::exception& e)
    {
      MERROR("Failed to remove stuck transactions: " << e.what());
    }
    if (!stored)
    {
      // Nothing left the table: the next sweep tries again.
      MERROR("Removal of stuck transactions not stored");
      return true;
    }
    if (removed.empty())
      return true;
    for (const pool_removal& r : removed)
    {
      forget_removed(r);
      remember_timed_out(r.id);
    }
    ++m_cookie;
    return true;
  }
}
