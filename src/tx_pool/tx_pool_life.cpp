// The pool across restarts and fork changes: init rebuilds the in-memory
// indexes and the parsed forms from the records the chain database holds
// (and the copies kept aside for what the stored alternative blocks list),
// validate re-admits every stored transaction under a new fork version and
// drops what that version refuses. No record read by init carries a
// verdict of the rules without inputs: each is judged at its first use.
//
// A node that stopped between handing a private transaction to its peers
// and the peer protocol's report of that relay left it with no relay time:
// nothing in the relay schedule would ever move it on, so it would stay
// hidden, unmined and holding its key images. init notes such records for
// the relay scan: a local one its submitter handed out goes out again at
// once, a stem one once the embargo counted from its receipt is over. A
// reload from the table within one run notes nothing: that run's reports
// are still to come.
#include "tx_pool/tx_pool.h"

#include <mutex>

#include "hex.h"
#include "log.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "txpool"

namespace quillstone
{
  bool tx_memory_pool::init(std::size_t max_txpool_weight, bool mine_stem_txes)
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    m_txpool_max_weight = max_txpool_weight ? max_txpool_weight : default_max_weight;
    m_unreported_relays.clear();
    if (!load_from_table(true))
      return false;
    m_mine_stem_txes = mine_stem_txes;
    m_cookie = 0;
    return true;
  }

  void tx_memory_pool::note_unreported_relay(const crypto::hash& id, const txpool_tx_meta_t& meta)
  {
    if (meta.last_relay_time != never_relayed)
      return;
    std::int64_t due;
    switch (meta.get_relay_method())
    {
      case relay_method::local:
        // Kept back by its submitter, or handed to the peers by it.
        if (!meta.was_relayed)
          return;
        due = now();
        break;
      case relay_method::private_hop:
        due = std::int64_t(meta.arrival_time + poisson_seconds(embargo_mean));
        break;
      default:
        return;
    }
    m_unreported_relays[id] = due;
    lower_next_check(due);
  }

  bool tx_memory_pool::load_from_table(bool note_unreported_relays)
  {
    chain_lock_scope chain(served_chain());
    m_txs_by_fee_and_receive_time.clear();
    m_added_txs_by_id.clear();
    m_added_txs_start_time = 0;
    m_removed_txs_by_time.clear();
    m_removed_txs_start_time = 0;
    m_spent_key_images.clear();
    m_parsed_tx_cache.clear();
    m_txpool_weight = 0;

    std::vector<crypto::hash> corrupt;
    // Ordinary transactions first: those a block gave back may share their
    // key images, the others may not.
    for (const bool kept_by_block : {false, true})
    {
      const bool walked = table().walk(
          [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref* blob) {
            if (bool(meta.kept_by_block) != kept_by_block)
              return true;
            // Read whole once here, where the pool learns of it, so that no
            // template or block taking it parses it again. A record of which
            // only the prefix reads stays in the indexes with no parsed form.
            transaction tx;
            const bool whole = meta.is_pruned ? parse_and_validate_tx_base_from_blob(*blob, tx)
                                              : parse_and_validate_tx_from_blob(*blob, tx);
            transaction_prefix prefix_only;
            if (!whole && !parse_and_validate_tx_prefix_from_blob(*blob, prefix_only))
            {
              MWARNING("Failed to parse tx from txpool, removing");
              corrupt.push_back(id);
              return true;
            }
            const transaction_prefix& prefix = whole ? tx : prefix_only;
            if (!insert_key_images(prefix, id, meta.get_relay_method()))
            {
              MFATAL("Failed to insert key images from txpool tx");
              return false;
            }
            add_tx_to_transient_lists(id, meta.weight ? double(meta.fee) / double(meta.weight) : double(meta.fee),
                                      std::int64_t(meta.arrival_time));
            m_txpool_weight += meta.weight;
            if (whole)
              m_parsed_tx_cache.keep(id, std::move(tx));
            if (note_unreported_relays)
              note_unreported_relay(id, meta);
            return true;
          },
          true, relay_category::all);
      if (!walked)
        return false;
    }

    if (!corrupt.empty())
    {
      try
      {
        pool_batch batch = table().open_batch();
        for (const crypto::hash& id : corrupt)
        {
          try
          {
            table().remove(id);
          }
          catch (const std::exception&)
          {
            MWARNING("Failed to remove corrupt transaction: " << quex::hex_for_log(id));
          }
        }
        if (!batch.commit())
          MWARNING("Removal of corrupt transactions not stored; they are removed at the next start");
      }
      catch (const std::exception& e)
      {
        MWARNING("Failed to remove corrupt transactions: " << e.what());
      }
    }
    load_branch_copies();
    return true;
  }

  std::size_t tx_memory_pool::validate(std::uint8_t version)
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());

    m_added_txs_by_id.clear();
    m_added_txs_start_time = 0;
    m_removed_txs_by_time.clear();
    m_removed_txs_start_time = 0;

    MINFO("Validating txpool contents for v" << unsigned(version));

    pool_batch batch = table().open_batch();
    std::vector<std::pair<crypto::hash, txpool_tx_meta_t>> entries;
    table().walk(
        [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref*) {
          if (!meta.is_pruned)
            entries.emplace_back(id, meta);
          return true;
        },
        false, relay_category::all);

    std::size_t readded = 0;
    branch_listed_ids listed(served_chain());
    for (const auto& entry : entries)
    {
      const crypto::hash& id = entry.first;
      try
      {
        tx_details taken;
        if (!take_tx(id, taken))
        {
          MERROR("Failed to get tx " << quex::hex_for_log(id) << " from txpool for re-validation");
          continue;
        }
        tx_verification_context tvc{};
        txpool_tx_meta_t saved = entry.second;
        // Every relay method comes back as it was stored, `block` included.
        if (!admit(taken.tx, id, taken.tx_blob, std::size_t(saved.weight), tvc, saved.get_relay_method(),
                   taken.relayed, version, 0))
        {
          // A branch's block was judged under its own fork version; the
          // switch to its chain needs what it lists, whatever the main
          // chain's version now says.
          tvc = tx_verification_context{};
          if (!listed.contains(id) ||
              !admit(taken.tx, id, taken.tx_blob, std::size_t(saved.weight), tvc, relay_method::block, taken.relayed,
                     version, version))
          {
            MINFO("Failed to re-validate tx " << quex::hex_for_log(id) << " for v" << unsigned(version)
                                              << ", dropped");
            continue;
          }
          MINFO("Tx " << quex::hex_for_log(id) << " refused for v" << unsigned(version)
                      << " is kept as a stored alternative block's");
          // Kept with no verdict: should this version's rules refuse it,
          // its first use finds so, and it is the branch's alone.
          saved.set_relay_method(relay_method::block);
        }
        table().update(id, saved);
        // The list keeps the transaction at its first receive time too.
        m_txs_by_fee_and_receive_time.insert(
            {saved.weight ? double(saved.fee) / double(saved.weight) : double(saved.fee),
             std::int64_t(saved.arrival_time)},
            id);
        ++readded;
      }
      catch (const std::exception&)
      {
        MERROR("Failed to re-validate tx from pool");
      }
    }
    if (!batch.commit())
    {
      // The table is back as it was before this call: so are the indexes.
      MERROR("Re-validation of the pool not stored, reloading the pool");
      load_from_table(false);
      ++m_cookie;
      return 0;
    }

    const std::size_t dropped = entries.size() - readded;
    if (dropped != 0)
      ++m_cookie;
    return dropped;
  }
}
