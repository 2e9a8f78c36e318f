// Read-only views of the pool for the chain and the node core. Without
// the sensitive switch a view covers only publicly broadcast transactions
// and leaves receive and relay times out.
#include "tx_pool/tx_pool.h"

#include <mutex>

#include "rpc/core_rpc_server_commands_defs.h"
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
    // Makes the same choice as load_from_table: a pruned record is read for its base alone, any
    // other in full.
    bool parse_pool_blob(const blobdata_ref& blob, bool pruned, transaction& tx)
    {
      return pruned ? parse_and_validate_tx_base_from_blob(blob, tx) : parse_and_validate_tx_from_blob(blob, tx);
    }
  }

  // Reads the record first, then the blob, and takes the parsed form from the cache where it fits.
  // On false, `td` may already be partly written, so it should not be used.
  bool tx_memory_pool::get_transaction_info(const crypto::hash& id, tx_details& td, bool include_sensitive_data,
                                            bool include_blob) const
  {
    tools::LoggingPerformanceTimer timer("get_transaction_info", "perf.txpool", 1000000,
                                         tools::performance_timer_log_level);
    // get_pool_info and get_transactions_info call down to here with this lock already held, so it
    // has to be one that the same thread can take again.
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    try
    {
      // Only for the reads: abandoned at the end.
      pool_batch batch = table().open_batch();
      txpool_tx_meta_t meta;
      if (!table().get_meta(id, meta))
      {
        MDEBUG("Failed to find tx in txpool: " << quex::hex_for_log(id));
        return false;
      }
      // A hidden transaction gets the same answer as an absent one, so the caller does not learn
      // that the pool holds it.
      if (!include_sensitive_data && !matches_category(meta.get_relay_method(), relay_category::broadcasted))
        return false;
      blobdata blob = table().get_blob(id, relay_category::all);
      const transaction* kept = m_parsed_tx_cache.find(id);
      // The cached form serves only when it is pruned exactly as the record is; otherwise the
      // stored blob decides and is parsed again.
      if (kept != nullptr && kept->pruned == bool(meta.is_pruned))
        td.tx = *kept;
      else
      {
        if (!parse_pool_blob(blobdata_ref(blob), meta.is_pruned, td.tx))
        {
          MERROR("Failed to parse tx from txpool");
          return false;
        }
        // The cached form was given its id in keep(); a fresh parse gets it here, so both paths
        // hand out the same thing.
        td.tx.cache_hash(id);
      }
      // The blob's size is taken before the blob is moved away below. Without `include_blob`,
      // `td.tx_blob` is left as it was.
      details_from_meta(meta, blob.size(), include_sensitive_data, td);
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

  // Fills everything in `td` that comes from the stored record; the transaction and its blob are
  // the caller's part.
  void tx_memory_pool::details_from_meta(const txpool_tx_meta_t& meta, std::size_t blob_size,
                                         bool include_sensitive_data, tx_details& td)
  {
    td.blob_size = blob_size;
    td.weight = meta.weight;
    td.fee = meta.fee;
    td.max_used_block_id = meta.max_used_block_id;
    td.max_used_block_height = meta.max_used_block_height;
    td.kept_by_block = meta.kept_by_block != 0;
    td.last_failed_height = meta.last_failed_height;
    td.last_failed_id = meta.last_failed_id;
    td.receive_time = include_sensitive_data ? std::int64_t(meta.arrival_time) : 0;
    // A record marked as a private hop reports 0 here even to a caller with the sensitive switch.
    td.last_relayed_time = include_sensitive_data && !meta.is_private_hop ? std::int64_t(meta.last_relay_time) : 0;
    td.relayed = meta.was_relayed != 0;
    td.do_not_relay = meta.do_not_relay != 0;
    td.double_spend_seen = meta.double_spend_seen;
    td.pruned = meta.is_pruned;
  }

  // Appends to `txs` without clearing it. Each blob is parsed anew, not taken from the cache.
  void tx_memory_pool::get_transactions(std::vector<transaction>& txs, bool include_sensitive) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    txs.reserve(txs.size() + table().count(include_sensitive));
    table().walk(
        [&txs](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
          transaction tx;
          if (!parse_pool_blob(*blob, meta.is_pruned, tx))
          {
            MERROR("Failed to parse tx from txpool");
            // Returning true goes on with the walk, so one unreadable record is left out and the
            // rest are still given; the result can be shorter than the count reserved for.
            return true;
          }
          tx.cache_hash(id);
          txs.push_back(std::move(tx));
          return true;
        },
        true, include_sensitive ? relay_category::all : relay_category::broadcasted);
  }

  // Replaces `txs` and returns true whatever was found. Ids that are absent, hidden from this
  // caller or unreadable are skipped, so the result keeps the order of `ids` but may be shorter:
  // match entries by id, not by position.
  bool tx_memory_pool::get_transactions_info(const std::vector<crypto::hash>& ids,
                                             std::vector<std::pair<crypto::hash, tx_details>>& txs,
                                             bool include_sensitive_data) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    txs.clear();
    for (const crypto::hash& id : ids)
    {
      // A fresh object for each id, so nothing from a failed lookup carries over into the next.
      tx_details details;
      if (get_transaction_info(id, details, include_sensitive_data, true))
        txs.emplace_back(id, std::move(details));
    }
    return true;
  }

  // Appends to `ids`. The walk is not asked for blobs, as the id alone is used.
  void tx_memory_pool::get_transaction_hashes(std::vector<crypto::hash>& ids, bool include_sensitive) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    ids.reserve(ids.size() + table().count(include_sensitive));
    table().walk(
        [&ids](const crypto::hash& id, const txpool_tx_meta_t&, const blobdata_ref*) {
          ids.push_back(id);
          return true;
        },
        false, include_sensitive ? relay_category::all : relay_category::broadcasted);
  }

  std::size_t tx_memory_pool::get_transactions_count(bool include_sensitive) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    return std::size_t(table().count(include_sensitive));
  }

  bool tx_memory_pool::get_transaction(const crypto::hash& id, blobdata& txblob, relay_category category) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    try
    {
      return table().get_blob(id, txblob, category);
    }
    catch (const std::exception&)
    {
      // A read that throws is answered like a failed lookup, so callers need no handler of their
      // own.
      return false;
    }
  }

  // `spent[i]` answers for `key_images[i]`. An image used only by transactions not yet broadcast
  // is reported as unspent, which keeps those transactions hidden.
  bool tx_memory_pool::check_for_key_images(const std::vector<crypto::key_image>& key_images,
                                            std::vector<bool>& spent) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    spent.clear();
    spent.reserve(key_images.size());
    for (const crypto::key_image& k : key_images)
    {
      bool is_spent = false;
      const auto it = m_spent_key_images.find(k);
      // Several transactions may share an image, as those a block gave back can, so the search
      // goes on to the first broadcast one: an image held by one stem and one broadcast
      // transaction counts as spent.
      if (it != m_spent_key_images.end())
        for (const crypto::hash& id : it->second)
          if (table().in_category(id, relay_category::broadcasted))
          {
            is_spent = true;
            break;
          }
      spent.push_back(is_spent);
    }
    return true;
  }

  // Appends weight, fee and time in the pool for each transaction. With the clock at 1000, a
  // receipt at 940 gives 60 and one at 1010 gives 0.
  void tx_memory_pool::get_transaction_backlog(std::vector<tx_backlog_entry>& backlog, bool include_sensitive) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    // Ages are measured by the clock itself, not by list_time(), since the arrival times they are
    // compared with do not come from the lists.
    const std::uint64_t t = std::uint64_t(now());
    backlog.reserve(backlog.size() + table().count(include_sensitive));
    table().walk(
        [&backlog, t](const crypto::hash&, const txpool_tx_meta_t& meta, const blobdata_ref*) {
          // A receipt ahead of the clock (set back since) has been in the
          // pool no time, not a wrapped eternity.
          backlog.push_back({meta.weight, meta.fee, t > meta.arrival_time ? t - meta.arrival_time : 0});
          return true;
        },
        false, include_sensitive ? relay_category::all : relay_category::broadcasted);
  }

  // Gives either the changes since `start_time` or, when the lists cannot vouch for that span, the
  // whole pool; `incremental` says which. The caller passes `pool_time` back as its next mark. At
  // most `max_tx_count` transactions come with details, the others as ids only.
  bool tx_memory_pool::get_pool_info(std::int64_t start_time, bool include_sensitive, std::size_t max_tx_count,
                                     std::vector<std::pair<crypto::hash, tx_details>>& added_txs,
                                     std::vector<crypto::hash>& remaining_added_txids,
                                     std::vector<crypto::hash>& removed_txs, bool& incremental,
                                     std::int64_t& pool_time) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    // Taken under the lock: whatever changes after this answer is dated
    // at or after it, so the next call from this mark lists it.
    pool_time = list_time();
    // The lists answer only for times they cover entirely, and a mark
    // ahead of their time was not handed out by them.
    incremental = start_time != 0 && start_time <= pool_time && m_added_txs_start_time != 0 &&
                  m_removed_txs_start_time != 0 && m_added_txs_start_time < start_time &&
                  m_removed_txs_start_time < start_time;
    added_txs.clear();
    remaining_added_txids.clear();
    removed_txs.clear();

    if (incremental)
    {
      std::vector<crypto::hash> ids;
      // The map is keyed by id, so all of it is scanned. The bound is inclusive: with a mark of
      // 500, a transaction added later but still dated 500 is listed, at the price of sometimes
      // listing one the caller already has.
      for (const auto& added : m_added_txs_by_id)
        if (added.second >= start_time)
          ids.push_back(added.first);
      // The added map covers hidden transactions too; this call leaves out those the caller may
      // not see. The limit is therefore applied afterwards, to what remains.
      get_transactions_info(ids, added_txs, include_sensitive);
      if (added_txs.size() > max_tx_count)
      {
        // With five visible additions and a limit of three, the first three keep their details and
        // the last two are given as ids.
        remaining_added_txids.reserve(added_txs.size() - max_tx_count);
        for (std::size_t i = max_tx_count; i < added_txs.size(); ++i)
          remaining_added_txids.push_back(added_txs[i].first);
        added_txs.resize(max_tx_count);
      }
      // Inclusive like the additions. An id removed and then added again since the mark can appear
      // in both lists, so its presence here does not prove it is gone.
      for (auto it = m_removed_txs_by_time.lower_bound(start_time); it != m_removed_txs_by_time.end(); ++it)
        if (include_sensitive || !it->second.sensitive)
          removed_txs.push_back(it->second.txid);
      return true;
    }

    MDEBUG("Giving back the whole pool");
    // `removed_txs` stays empty on this path: the answer stands for the pool's whole content and
    // not for a change to what the caller held.
    std::vector<crypto::hash> ids;
    get_transaction_hashes(ids, include_sensitive);
    // These ids are already filtered for the caller, so the cut can come before the details are
    // read, and no more than `max_tx_count` transactions are looked up.
    if (ids.size() > max_tx_count)
    {
      remaining_added_txids.assign(ids.begin() + std::ptrdiff_t(max_tx_count), ids.end());
      ids.resize(max_tx_count);
    }
    get_transactions_info(ids, added_txs, include_sensitive);
    return true;
  }

  // Gives the end of the list for an unknown id, which remove_tx_from_transient_lists accepts. The
  // iterator is good until that entry is erased or moved, so the pool lock must be held while it
  // is used.
  sorted_tx_container::const_iterator tx_memory_pool::find_tx_in_fee_list(const crypto::hash& id) const
  {
    return m_txs_by_fee_and_receive_time.find(id);
  }
}
