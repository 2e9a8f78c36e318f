/*
 * Changes the list of owned outputs and its two look-ups together, so that a stored index still
 * names the right record after the list grows, is cut or has a range replaced. Records are known
 * by their position, which makes removal from the middle the costly case: the look-ups are then
 * made again from the list. Where a record's own key is needed to erase its entry, it is read
 * before the record is overwritten or dropped.
 */
#include "wallet/files/transfer_store.h"

#include <iterator>
#include <stdexcept>

#include "log.h"

namespace tools
{
  namespace wallet2_records
  {
    namespace
    {
      // Erases only an entry that names `t`. When two transfers carry the same key, the map has
      // room for one index, and removing the other transfer must leave that entry alone.
      template <typename Map>
      void erase_entry_of(Map& map, const typename Map::key_type& key, std::size_t t)
      {
        const auto it = map.find(key);
        if (it != map.end() && it->second == t)
          map.erase(it);
      }
    }

    std::size_t transfer_store::add_transfer(transfer_details td, const crypto::public_key& output_key,
                                             bool index_key_image)
    {
      const std::size_t t = m_transfers.size();
      // Copied out before `td` is moved from, as both the indexing and the undo below need it.
      const crypto::key_image key_image = td.m_key_image;
      reserve_one_more(m_transfers);
      m_transfers.push_back(std::move(td));
      try
      {
        if (index_key_image)
          m_key_images[key_image] = t;
        m_pub_keys[output_key] = t;
      }
      catch (...)
      {
        // No entry is left naming the transfer that is taken back.
        erase_entry_of(m_key_images, key_image, t);
        shrink_wiped(m_transfers, t);
        throw;
      }
      return t;
    }

    std::optional<std::size_t> transfer_store::find_output(const crypto::public_key& output_key) const
    {
      const auto it = m_pub_keys.find(output_key);
      if (it == m_pub_keys.end())
        return std::nullopt;
      return static_cast<std::size_t>(it->second);
    }

    void transfer_store::replace_key_image(std::size_t t, const crypto::key_image& key_image)
    {
      transfer_details& td = m_transfers.at(t);
      // The old entry is found through the image still in the record, so this comes before `td`
      // takes the new one. An index past the end has already thrown from at(), with nothing
      // changed.
      erase_entry_of(m_key_images, td.m_key_image, t);
      m_key_images[key_image] = t;
      td.m_key_image = key_image;
      td.m_key_image_known = true;
      td.m_key_image_request = false;
      td.m_key_image_partial = false;
    }

    void transfer_store::index_output_key(std::size_t t)
    {
      m_pub_keys[m_transfers.at(t).get_public_key()] = t;
    }

    std::size_t transfer_store::truncate_from_height(std::uint64_t height)
    {
      const auto gone = [height](const transfer_details& td) { return detached_at(td, height); };
      std::size_t count = 0;
      bool indices_move = false;
      for (const transfer_details& td : m_transfers)
      {
        if (!gone(td))
        {
          // Set when a transfer that stays follows one that goes. With heights 5, 9, 6 cut at 8,
          // the last moves from index 2 to 1 and the look-ups are rebuilt; with 5, 6, 9 only the
          // end goes, and erasing its entries is enough.
          indices_move = indices_move || count != 0;
          continue;
        }
        ++count;
        if (td.m_key_image_known && !td.m_key_image_partial)
          m_key_images.erase(td.m_key_image);
        m_pub_keys.erase(td.get_public_key());
      }
      erase_if_wiped(m_transfers, gone);
      if (indices_move)
      {
        m_key_images.clear();
        m_pub_keys.clear();
        for (std::size_t i = 0; i < m_transfers.size(); ++i)
        {
          const transfer_details& td = m_transfers[i];
          if (td.m_key_image_known && !td.m_key_image_partial)
            m_key_images[td.m_key_image] = i;
          m_pub_keys[td.get_public_key()] = i;
        }
      }
      return count;
    }

    void transfer_store::replace_range(std::size_t offset, std::vector<transfer_details>&& rebuilt,
                                       const std::vector<bool>& kept, std::size_t new_size)
    {
      const std::size_t end = offset + rebuilt.size();
      // `end < offset` catches a sum that wrapped. For offset 10 and four records, `kept` needs
      // four flags and `new_size` must be at least 14.
      if (kept.size() != rebuilt.size() || end < offset || new_size < end)
        throw std::invalid_argument("transfer range to replace does not fit the list");

      // The list's length first: when growing it fails, nothing else has
      // changed.
      resize_wiped(m_transfers, new_size);

      // Entries naming a transfer that is dropped or replaced go; those of
      // transfers kept as they were stay.
      const auto stale = [&](std::uint64_t index) {
        // With offset 10, four records of which only the second is kept, and a new size of 15,
        // entries for 10, 12, 13 and from 15 up go; 11, 14 and those below 10 stay.
        if (index >= new_size)
          return true;
        return index >= offset && index < end && !kept[index - offset];
      };
      for (auto it = m_key_images.begin(); it != m_key_images.end();)
        it = stale(it->second) ? m_key_images.erase(it) : std::next(it);
      for (auto it = m_pub_keys.begin(); it != m_pub_keys.end();)
        it = stale(it->second) ? m_pub_keys.erase(it) : std::next(it);

      for (std::size_t i = 0; i < rebuilt.size(); ++i)
      {
        const std::size_t t = offset + i;
        // The record replaced gives its nonces' room back at the
        // assignment, and the one moved from keeps a copy of its mask.
        wipe_transfer_secrets(m_transfers[t]);
        // Done for kept positions too, so `rebuilt` must hold there the record that is to stay;
        // only the indexing below is skipped for them.
        m_transfers[t] = std::move(rebuilt[i]);
        wipe_transfer_secrets(rebuilt[i]);
        if (kept[i])
          continue;
        m_key_images[m_transfers[t].m_key_image] = t;
        m_pub_keys[m_transfers[t].get_public_key()] = t;
      }
    }

    void transfer_store::clear_transfers(bool keep_key_images)
    {
      clear_wiped(m_transfers);
      if (!keep_key_images)
        m_key_images.clear();
      m_pub_keys.clear();
    }

    bool transfer_indices_hold(const std::vector<transfer_details>& list, const key_image_index& key_images,
                               const output_key_index& pub_keys)
    {
      // An index equal to the size is already past the end: output 5 of 5 is refused, and an empty
      // list accepts only empty look-ups.
      const std::uint64_t transfers = list.size();
      for (const auto& entry : key_images)
        if (entry.second >= transfers)
        {
          MERROR("Wallet cache refused: a key image names output " << entry.second << " of " << transfers);
          return false;
        }
      for (const auto& entry : pub_keys)
        if (entry.second >= transfers)
        {
          MERROR("Wallet cache refused: an output key names output " << entry.second << " of " << transfers);
          return false;
        }
      return true;
    }
  }
}
