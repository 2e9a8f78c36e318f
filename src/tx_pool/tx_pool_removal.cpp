// How transactions leave the pool other than at re-validation: taken for a
// block (take_tx), pruned down to the weight cap (prune), or swept out when
// they have waited too long (remove_stuck_transactions). Neither the prune
// nor the sweep takes what a stored alternative block lists: the switch to
// its chain would find the block incomplete and drop the branch. For the
// same reason a listed record kept by block that an ordinary spender
// replaces is kept aside (tx_pool_branch_copies.h), and the chain's take
// falls back on that copy.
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

  tx_memory_pool::branch_copies tx_memory_pool::copies_for_branches(const std::vector<crypto::hash>& displaced,
                                                                    branch_listed_ids& listed) const
  {
    branch_copies copies;
    for (const crypto::hash& id : displaced)
    {
      if (!listed.contains(id))
        continue;
      branch_copy_store::copy c;
      if (!table().get_meta(id, c.meta) || !table().get_blob(id, c.blob, relay_category::all))
        continue;
      if (m_branch_copies.fits(c))
        table().keep_aside(id, c.blob, c.meta);
      copies.emplace_back(id, std::move(c));
    }
    return copies;
  }

  void tx_memory_pool::keep_for_branches(branch_copies& copies, branch_listed_ids& listed)
  {
    std::vector<crypto::hash> pushed_out;
    for (auto& entry : copies)
    {
      if (m_branch_copies.keep(entry.first, std::move(entry.second), &pushed_out))
        MINFO("Transaction " << quex::hex_for_log(entry.first)
                             << " kept aside for the stored alternative block that lists it");
      else
        MWARNING("Transaction " << quex::hex_for_log(entry.first)
                                << " is too large to keep aside for a stored alternative block");
    }
    if (!pushed_out.empty())
      MWARNING(pushed_out.size()
               << " transaction(s) kept aside for stored alternative blocks pushed out by newer ones");
    forget_unlisted_branch_copies(listed, std::move(pushed_out));
  }

  void tx_memory_pool::forget_unlisted_branch_copies(branch_listed_ids& listed, std::vector<crypto::hash> gone)
  {
    // The stored blocks' list may not be readable now: the copies then
    // stay, within their bound, until a later sweep reads it.
    const std::size_t before = gone.size();
    try
    {
      m_branch_copies.keep_only([&](const crypto::hash& id) { return listed.contains(id); }, &gone);
      if (gone.size() > before)
        MDEBUG(gone.size() - before << " transaction(s) kept aside left with the alternative blocks that listed them");
    }
    catch (const std::exception& e)
    {
      MERROR("Failed to read what stored alternative blocks list: " << e.what());
    }
    drop_stored_copies(gone);
  }

  void tx_memory_pool::drop_stored_copies(const std::vector<crypto::hash>& ids)
  {
    if (ids.empty())
      return;
    try
    {
      pool_batch batch = table().open_batch();
      for (const crypto::hash& id : ids)
        table().drop_aside(id);
      if (batch.commit())
        return;
    }
    catch (const std::exception& e)
    {
      MERROR("Failed to delete stored transactions kept aside: " << e.what());
    }
    MWARNING("Deletion of " << ids.size() << " stored transaction(s) kept aside not stored");
  }

  bool tx_memory_pool::withdraw_branch_records(const std::vector<crypto::hash>& ids)
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    std::vector<crypto::hash> records, copies;
    std::vector<pool_removal> removed;
    bool stored = false;
    try
    {
      // A later transfer of the same block may have pushed a placed record
      // aside: the copy goes then.
      branch_listed_ids listed(served_chain());
      for (const crypto::hash& id : ids)
      {
        if (listed.contains(id))
          continue;
        txpool_tx_meta_t meta;
        if (table().get_meta(id, meta))
        {
          if (meta.get_relay_method() == relay_method::block)
            records.push_back(id);
        }
        else if (m_branch_copies.find(id) != nullptr)
          copies.push_back(id);
      }
      if (records.empty() && copies.empty())
        return true;
      pool_batch batch = table().open_batch();
      remove_stored_records(records, removed);
      for (const crypto::hash& id : copies)
        table().drop_aside(id);
      stored = batch.commit();
    }
    catch (const std::exception& e)
    {
      MERROR("Failed to withdraw what a refused alternative block placed: " << e.what());
    }
    if (!stored)
    {
      MERROR(records.size() + copies.size() << " transaction(s) a refused alternative block placed stay in the pool");
      return false;
    }
    for (const pool_removal& r : removed)
    {
      MINFO("Transaction " << quex::hex_for_log(r.id) << ", placed by a refused alternative block, withdrawn");
      forget_removed(r);
    }
    for (const crypto::hash& id : copies)
      m_branch_copies.forget(id);
    ++m_cookie;
    return true;
  }

  void tx_memory_pool::load_branch_copies()
  {
    m_branch_copies.keep_only([](const crypto::hash&) { return false; });
    branch_copies stored;
    try
    {
      table().walk_aside([&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
        stored.emplace_back(id, branch_copy_store::copy{meta, blobdata(blob->data(), blob->size())});
        return true;
      });
    }
    catch (const std::exception& e)
    {
      MERROR("Failed to read the stored transactions kept aside: " << e.what());
      return;
    }
    if (stored.empty())
      return;
    // Kept while a stored block lists it and the pool does not hold it (a
    // crash between the pool's two batches, or another program, may have
    // stored it again). When the listing cannot be read, every copy stays
    // until a sweep can read it.
    branch_listed_ids listed(served_chain());
    std::vector<crypto::hash> stale;
    for (auto& entry : stored)
    {
      bool wanted = true;
      try
      {
        txpool_tx_meta_t in_pool;
        wanted = listed.contains(entry.first) && !table().get_meta(entry.first, in_pool);
      }
      catch (const std::exception& e)
      {
        MERROR("Failed to judge a stored transaction kept aside: " << e.what());
      }
      if (!wanted || !m_branch_copies.keep(entry.first, std::move(entry.second), &stale))
        stale.push_back(entry.first);
    }
    if (!m_branch_copies.empty())
      MINFO(m_branch_copies.size() << " transaction(s) kept aside for stored alternative blocks loaded");
    drop_stored_copies(stale);
  }

  std::vector<std::pair<crypto::hash, blobdata>> tx_memory_pool::get_branch_copies() const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    std::vector<std::pair<crypto::hash, blobdata>> copies;
    for (const crypto::hash& id : m_branch_copies.ids())
      copies.emplace_back(id, m_branch_copies.find(id)->blob);
    return copies;
  }

  bool tx_memory_pool::take_for_chain(const crypto::hash& id, tx_details& td)
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    const bool aside = m_branch_copies.find(id) != nullptr;
    // The pool's own record comes first: a batch the chain aborted may
    // have put back one that was kept aside since.
    if (take_tx(id, td, aside))
      return true;
    if (!aside || !read_branch_copy(id, td))
      return false;
    MINFO("Transaction " << quex::hex_for_log(id) << " kept aside for an alternative block handed to a block");
    return true;
  }

  bool tx_memory_pool::read_branch_copy(const crypto::hash& id, tx_details& td, bool include_sensitive_data) const
  {
    const branch_copy_store::copy* c = m_branch_copies.find(id);
    if (c == nullptr)
      return false;
    transaction tx;
    const bool ok = c->meta.is_pruned ? parse_and_validate_tx_base_from_blob(blobdata_ref(c->blob), tx)
                                      : parse_and_validate_tx_from_blob(blobdata_ref(c->blob), tx);
    if (!ok)
    {
      MERROR("Failed to parse tx kept aside for an alternative block");
      return false;
    }
    tx.cache_hash(id);
    td.tx = std::move(tx);
    td.tx_blob = c->blob;
    details_from_meta(c->meta, c->blob.size(), include_sensitive_data, td);
    return true;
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
    chain_lock_scope chain(served_chain());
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
    td.rules_held_at = 0;
    if (kept)
      m_parsed_tx_cache.take(id, td.tx, &td.rules_held_at);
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
    chain_lock_scope chain(served_chain());

    std::vector<pool_removal> removed;
    bool stored = false;
    try
    {
      pool_batch batch = table().open_batch();
      // The weight the pool will have once the collected removals apply.
      std::size_t weight = m_txpool_weight;
      branch_listed_ids listed(served_chain());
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
    chain_lock_scope chain(served_chain());
    branch_listed_ids listed(served_chain());
    if (!m_branch_copies.empty())
      forget_unlisted_branch_copies(listed);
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
