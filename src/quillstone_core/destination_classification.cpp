/*
 * Counts the distinct standard addresses and subaddresses among a transaction's destinations, and
 * finds the one view key under which a payment id can be encrypted. Both walks leave out entries
 * equal to the change address, but they treat zero amounts differently: the classification counts
 * them, the view key lookup skips them. Duplicates are dropped by a hash set in the first walk and
 * by comparing with the one address kept so far in the second.
 */
#include "quillstone_core/destination_classification.h"

#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "serialization"

namespace quillstone
{
  namespace
  {
    // Reads the first eight key bytes as a little-endian number whatever the host's byte order:
    // bytes 01 02 followed by zeros give 0x0201, or 513.
    std::uint64_t first_word(const crypto::public_key& key)
    {
      std::uint64_t word = 0;
      for (int i = 7; i >= 0; --i)
        word = (word << 8) | static_cast<unsigned char>(key.data[i]);
      return word;
    }

    // 17 * 31 * 31, then the two keys' first words folded in (wrapping).
    struct address_hash
    {
      std::size_t operator()(const account_public_address& address) const noexcept
      {
        std::uint64_t h = 16337;
        h += 31 * first_word(address.m_spend_public_key);
        h += first_word(address.m_view_public_key);
        return static_cast<std::size_t>(h);
      }
    };

    using address_set = std::unordered_set<account_public_address, address_hash>;

    bool is_change(const std::optional<account_public_address>& change_addr, const account_public_address& address)
    {
      // Without a change address no destination counts as change.
      return change_addr && *change_addr == address;
    }
  }

  void classify_addresses(const std::vector<tx_destination_entry>& destinations,
                          const std::optional<account_public_address>& change_addr, std::size_t& num_stdaddresses,
                          std::size_t& num_subaddresses, account_public_address& single_dest_subaddress)
  {
    num_stdaddresses = 0;
    num_subaddresses = 0;
    address_set unique_dst_addresses;
    for (const tx_destination_entry& dst_entr : destinations)
    {
      if (is_change(change_addr, dst_entr.addr))
        continue;
      // The insertion reports false for an address already in the set, so two payments to one
      // address count once.
      if (!unique_dst_addresses.insert(dst_entr.addr).second)
        continue;
      if (dst_entr.is_subaddress)
      {
        ++num_subaddresses;
        single_dest_subaddress = dst_entr.addr;
      }
      else
      {
        ++num_stdaddresses;
      }
    }
    MDEBUG("destinations include " << num_stdaddresses << " standard addresses and " << num_subaddresses
                                   << " subaddresses");
  }

  crypto::public_key get_destination_view_key_pub(const std::vector<tx_destination_entry>& destinations,
                                                  const std::optional<account_public_address>& change_addr)
  {
    account_public_address chosen{crypto::null_pkey, crypto::null_pkey};
    bool found = false;
    for (const tx_destination_entry& dst_entr : destinations)
    {
      if (dst_entr.amount == 0)
        continue;
      if (is_change(change_addr, dst_entr.addr))
        continue;
      // A repeated payment to the kept address changes nothing; a payment that gets past this test
      // goes to a different address.
      if (dst_entr.addr == chosen)
        continue;
      if (found)
        return crypto::null_pkey;  // a second paying address
      chosen = dst_entr.addr;
      found = true;
    }
    if (!found && change_addr)
      return change_addr->m_view_public_key;
    return chosen.m_view_public_key;
  }
}
