// The user's own records kept in the cache beside the keys: the address
// book, a note per transaction, free attributes (the wallet description
// among them), tags on accounts with their descriptions, and what the wallet
// knows of its files. None of them reaches the daemon or the device.
#include "wallet/engine/wallet2.h"

#include "log.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    wallet2::address_book_row make_row(const quillstone::account_public_address& address,
                                       const crypto::hash8* payment_id, const std::string& description,
                                       bool is_subaddress)
    {
      wallet2::address_book_row row;
      row.m_address = address;
      row.m_payment_id = payment_id ? *payment_id : crypto::hash8{};
      row.m_description = description;
      row.m_is_subaddress = is_subaddress;
      row.m_has_payment_id = payment_id != nullptr;
      return row;
    }
  }

  bool wallet2::add_address_book_row(const quillstone::account_public_address& address,
                                     const crypto::hash8* payment_id, const std::string& description,
                                     bool is_subaddress)
  {
    const std::size_t old_size = m_cache.m_address_book.size();
    m_cache.m_address_book.push_back(make_row(address, payment_id, description, is_subaddress));
    return m_cache.m_address_book.size() == old_size + 1;
  }

  bool wallet2::set_address_book_row(std::size_t row_id, const quillstone::account_public_address& address,
                                     const crypto::hash8* payment_id, const std::string& description,
                                     bool is_subaddress)
  {
    if (row_id >= m_cache.m_address_book.size())
      return false;
    m_cache.m_address_book[row_id] = make_row(address, payment_id, description, is_subaddress);
    return true;
  }

  bool wallet2::delete_address_book_row(std::size_t row_id)
  {
    if (row_id >= m_cache.m_address_book.size())
      return false;
    m_cache.m_address_book.erase(m_cache.m_address_book.begin() + static_cast<std::ptrdiff_t>(row_id));
    return true;
  }

  void wallet2::set_tx_note(const crypto::hash& txid, const std::string& note)
  {
    m_cache.m_tx_notes[txid] = note;
  }

  std::string wallet2::get_tx_note(const crypto::hash& txid) const
  {
    const auto found = m_cache.m_tx_notes.find(txid);
    return found == m_cache.m_tx_notes.end() ? std::string() : found->second;
  }

  void wallet2::set_attribute(const std::string& key, const std::string& value)
  {
    // The cache file's own digest travels under this name.
    RAISE_WALLET_ERROR_IF(key == wallet2_records::cache_digest_attribute, error::wallet_internal_error,
                          "the attribute " + key + " is the wallet's own");
    m_cache.m_attributes[key] = value;
  }

  bool wallet2::get_attribute(const std::string& key, std::string& value) const
  {
    const auto found = m_cache.m_attributes.find(key);
    if (found == m_cache.m_attributes.end())
      return false;
    value = found->second;
    return true;
  }

  void wallet2::set_description(const std::string& description)
  {
    set_attribute(*m_description_attribute, description);
  }

  std::string wallet2::get_description() const
  {
    std::string description;
    get_attribute(*m_description_attribute, description);
    return description;
  }

  std::string wallet2::get_tx_device_data(const crypto::hash& txid) const
  {
    const auto found = m_cache.m_tx_device.find(txid);
    return found == m_cache.m_tx_device.end() ? std::string() : found->second;
  }

  void wallet2::set_account_tag(const std::set<std::uint32_t>& account_indices, const std::string& tag)
  {
    for (const std::uint32_t account_index : account_indices)
    {
      // Accounts of this call before a bad index keep their new tag.
      RAISE_WALLET_ERROR_IF(account_index >= get_num_subaddress_accounts(), error::wallet_internal_error,
                            "Account index out of bound");
      std::vector<std::string>& tags = m_cache.m_account_tags.second;
      // Every path that adds accounts sizes the tag list with them; a cache
      // that holds fewer tags is brought up to the accounts first.
      if (tags.size() <= account_index)
        tags.resize(get_num_subaddress_accounts());
      if (tags[account_index] == tag)
        MDEBUG("This tag is already assigned to this account");
      else
        tags[account_index] = tag;
    }
    get_account_tags();
  }

  void wallet2::set_account_tag_description(const std::string& tag, const std::string& description)
  {
    const auto& m_account_tags = m_cache.m_account_tags;  // the name the raise logs
    RAISE_WALLET_ERROR_IF(tag.empty(), error::wallet_internal_error, "Tag must not be empty");
    RAISE_WALLET_ERROR_IF(m_account_tags.first.count(tag) == 0, error::wallet_internal_error,
                          "Tag is unregistered");
    m_cache.m_account_tags.first[tag] = description;
  }

  bool wallet2::keys_file_locked() const
  {
    return !m_identity.m_wallet_file.empty() && m_background.m_keys_file_locker &&
           m_background.m_keys_file_locker->locked();
  }
}
