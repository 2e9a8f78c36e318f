// Key images across pool transactions: which pool transactions spend each
// key image, whether a transaction conflicts with them, the double-spend
// mark on the stored records, and the two tests over a caller's own set
// that block templates use.
//
// A transaction's own earlier entry conflicts with it only while that entry
// is visible (relay methods none, broadcast, block): a private copy may
// arrive again, a broadcast one may not. Only a transaction a block gave
// back may join a key image another pool transaction already spends; and
// such a record never makes an ordinary transaction a double spend: the
// ordinary one, once its inputs verify, takes the record's place.
#include "tx_pool/tx_pool.h"

#include <algorithm>
#include <mutex>
#include <typeinfo>
#include <variant>

#include "hex.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "txpool"

namespace quillstone
{
  namespace
  {
    // The key input, or null after the log line for any other kind.
    const txin_to_key* pool_key_input(const txin_v& in)
    {
      const txin_to_key* key = std::get_if<txin_to_key>(&in);
      if (key == nullptr)
        MERROR("wrong variant type: " << std::visit([](const auto& v) { return typeid(v).name(); }, in)
                                      << ", expected " << typeid(txin_to_key).name());
      return key;
    }
  }

  bool tx_memory_pool::key_image_in_use(const crypto::key_image& key_image, const crypto::hash& id) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    const auto it = m_spent_key_images.find(key_image);
    if (it == m_spent_key_images.end() || it->second.empty())
      return false;
    if (it->second.size() > 1 || *it->second.begin() != id)
      return true;
    return is_visible(id);
  }

  bool tx_memory_pool::have_tx_keyimges_as_spent(const transaction& tx, const crypto::hash& id) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key = pool_key_input(in);
      if (key == nullptr || key_image_in_use(key->k_image, id))
        return true;
    }
    return false;
  }

  bool tx_memory_pool::spent_by_ordinary_spender(const transaction& tx, const crypto::hash& id,
                                                 std::vector<crypto::hash>& kept_by_block) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key = pool_key_input(in);
      if (key == nullptr)
        return true;
      const auto it = m_spent_key_images.find(key->k_image);
      if (it == m_spent_key_images.end())
        continue;
      for (const crypto::hash& spender : it->second)
      {
        if (spender == id)
        {
          if (is_visible(id))
            return true;
          continue;
        }
        txpool_tx_meta_t meta;
        // A spender without its record counts: the index says it spends.
        if (!table().get_meta(spender, meta) || !meta.kept_by_block)
          return true;
        if (std::find(kept_by_block.begin(), kept_by_block.end(), spender) == kept_by_block.end())
          kept_by_block.push_back(spender);
      }
    }
    return false;
  }

  void tx_memory_pool::mark_double_spend(const transaction& tx)
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    pool_batch batch = table().open_batch();
    bool changed = false;
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key = pool_key_input(in);
      if (key == nullptr)
        return;  // the guard rolls back what this call wrote
      const auto it = m_spent_key_images.find(key->k_image);
      if (it == m_spent_key_images.end())
        continue;
      for (const crypto::hash& spender : it->second)
      {
        txpool_tx_meta_t meta;
        if (!table().get_meta(spender, meta))
        {
          MERROR("Failed to find tx meta in txpool");
          continue;
        }
        if (meta.double_spend_seen)
          continue;
        MDEBUG("Marking " << quex::hex_for_log(spender) << " as double spending " << quex::hex_for_log(key->k_image));
        meta.double_spend_seen = 1;
        try
        {
          table().update(spender, meta);
        }
        catch (const std::exception& e)
        {
          MERROR("Failed to update tx meta: " << e.what());
        }
        changed = true;
      }
    }
    // The marks live only in the stored records: when the batch is not
    // stored, nothing in memory changed and readers need not look again.
    if (batch.commit() && changed)
      ++m_cookie;
  }

  bool tx_memory_pool::insert_key_images(const transaction_prefix& tx, const crypto::hash& id, relay_method tx_relay,
                                         std::vector<crypto::key_image>* added, const std::vector<crypto::hash>* leaving)
  {
    // Whether the set holds no spender but `id` and those leaving.
    const auto free_for_id = [&](const std::unordered_set<crypto::hash>& spenders) {
      for (const crypto::hash& s : spenders)
        if (s != id && (leaving == nullptr || std::find(leaving->begin(), leaving->end(), s) == leaving->end()))
          return false;
      return true;
    };
    std::vector<crypto::key_image> gained;
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key = pool_key_input(in);
      bool refused = key == nullptr;
      if (!refused)
      {
        auto& spenders = m_spent_key_images[key->k_image];
        if (tx_relay != relay_method::block && !free_for_id(spenders))
        {
          MERROR("internal error: tx_relay=" << unsigned(tx_relay) << ", kei_image_set.size()=" << spenders.size()
                                             << std::endl
                                             << "txin.k_image=" << quex::hex_for_log(key->k_image) << std::endl
                                             << "tx_id=" << quex::hex_for_log(id));
          refused = true;
        }
        else if (spenders.count(id))
        {
          if (is_visible(id))
          {
            MERROR("internal error: try to insert duplicate iterator in key_image set");
            refused = true;
          }
        }
        else
        {
          spenders.insert(id);
          gained.push_back(key->k_image);
        }
        if (refused && spenders.empty())
          m_spent_key_images.erase(key->k_image);
      }
      if (refused)
      {
        // A transaction that is not stored must not hold key images.
        forget_key_images(gained, id);
        return false;
      }
    }
    if (added)
      added->insert(added->end(), gained.begin(), gained.end());
    ++m_cookie;
    return true;
  }

  void tx_memory_pool::forget_key_images(const std::vector<crypto::key_image>& key_images, const crypto::hash& id)
  {
    for (const crypto::key_image& k : key_images)
    {
      const auto it = m_spent_key_images.find(k);
      if (it == m_spent_key_images.end())
        continue;
      it->second.erase(id);
      if (it->second.empty())
        m_spent_key_images.erase(it);
    }
  }

  bool tx_memory_pool::remove_transaction_keyimages(const transaction_prefix& tx, const crypto::hash& id)
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key = pool_key_input(in);
      if (key == nullptr)
        return false;
      const auto it = m_spent_key_images.find(key->k_image);
      if (it == m_spent_key_images.end())
      {
        MERROR("failed to find transaction input in key images. img=" << quex::hex_for_log(key->k_image) << std::endl
                                                                       << "transaction id = " << quex::hex_for_log(id));
        return false;
      }
      if (it->second.empty())
      {
        MERROR("empty key_image set, img=" << quex::hex_for_log(key->k_image) << std::endl
                                           << "transaction id = " << quex::hex_for_log(id));
        return false;
      }
      if (it->second.erase(id) == 0)
      {
        MERROR("transaction id not found in key_image set, img=" << quex::hex_for_log(key->k_image) << std::endl
                                                                 << "transaction id = " << quex::hex_for_log(id));
        return false;
      }
      if (it->second.empty())
        m_spent_key_images.erase(it);
    }
    ++m_cookie;
    return true;
  }

  bool tx_memory_pool::have_key_images(const std::unordered_set<crypto::key_image>& k_images,
                                       const transaction_prefix& tx)
  {
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key = pool_key_input(in);
      if (key == nullptr)
        return false;
      if (k_images.count(key->k_image))
        return true;
    }
    return false;
  }

  bool tx_memory_pool::append_key_images(std::unordered_set<crypto::key_image>& k_images,
                                         const transaction_prefix& tx)
  {
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key = pool_key_input(in);
      if (key == nullptr)
        return false;
      if (!k_images.insert(key->k_image).second)
      {
        MERROR("internal error: key images pool cache - inserted duplicate image in set: "
               << quex::hex_for_log(key->k_image));
        return false;
      }
    }
    return true;
  }
}
