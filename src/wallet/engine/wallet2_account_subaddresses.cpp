// Accounts and subaddresses: the label table (how many accounts and
// subaddresses the user has), the table of subaddress spend keys that
// scanning recognises (every labelled subaddress plus a lookahead window of
// unused ones), and the account tags, kept one per account.
//
// Window arithmetic is 32-bit and saturating: a sum that would pass
// 0xffffffff is 0xffffffff, so no window wraps around to index 0.
#include "wallet/engine/wallet2.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <vector>

#include "log.h"
#include "quillstone_basic/address_text.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/subaddress_window.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    constexpr std::uint32_t index_max = std::numeric_limits<std::uint32_t>::max();

    std::uint32_t saturating_add(std::uint64_t x, std::uint64_t y)
    {
      return x > index_max || y > index_max - x ? index_max : static_cast<std::uint32_t>(x + y);
    }

    // Enters the key as the table's operator[] would. False when the key
    // was held for another index: that index may now have no key, which
    // the fill record cannot see.
    bool enter_subaddress_key(std::unordered_map<crypto::public_key, quillstone::subaddress_index>& table,
                              const crypto::public_key& key, const quillstone::subaddress_index& index)
    {
      const auto entered = table.try_emplace(key, index);
      if (entered.second || entered.first->second == index)
        return true;
      entered.first->second = index;
      return false;
    }
  }

  // The first free minor stops at the top index, as a scan of the table
  // from minor 0 would; `beyond` holds only minors at or past it.
  void wallet2::subaddress_fill_state::account_fill::fill_to(std::uint32_t end)
  {
    first_free = end;
    beyond.erase(beyond.begin(), beyond.lower_bound(end));
    while (first_free < index_max && !beyond.empty() && *beyond.begin() == first_free)
    {
      beyond.erase(beyond.begin());
      ++first_free;
    }
  }

  void wallet2::subaddress_fill_state::account_fill::note(std::uint32_t minor)
  {
    if (minor < first_free)
      return;
    beyond.insert(minor);
    fill_to(first_free);
  }

  quillstone::account_public_address wallet2::get_subaddress(const quillstone::subaddress_index& index) const
  {
    const quillstone::account_keys& keys = m_identity.m_account.get_keys();
    return keys.get_device().get_subaddress(keys, index);
  }

  crypto::public_key wallet2::get_subaddress_spend_public_key(const quillstone::subaddress_index& index) const
  {
    const quillstone::account_keys& keys = m_identity.m_account.get_keys();
    return keys.get_device().get_subaddress_spend_public_key(keys, index);
  }

  std::optional<quillstone::subaddress_index> wallet2::get_subaddress_index(const crypto::public_key& spend_key) const
  {
    const auto found = m_cache.m_subaddresses.find(spend_key);
    if (found == m_cache.m_subaddresses.end())
      return std::nullopt;
    return found->second;
  }

  bool wallet2::is_own_address(const quillstone::account_public_address& address) const
  {
    // The spend key finds the index; the view key must be the one this
    // wallet derives there too.
    const std::optional<quillstone::subaddress_index> index = get_subaddress_index(address.m_spend_public_key);
    return index && get_subaddress(*index) == address;
  }

  std::string wallet2::get_subaddress_as_str(const quillstone::subaddress_index& index) const
  {
    return quillstone::get_account_address_as_str(m_identity.m_nettype, !index.is_zero(), get_subaddress(index));
  }

  std::string wallet2::get_integrated_address_as_str(const crypto::hash8& payment_id) const
  {
    return quillstone::get_account_integrated_address_as_str(m_identity.m_nettype, get_subaddress({0, 0}),
                                                             payment_id);
  }

  void wallet2::add_subaddress_account(const std::string& label)
  {
    const std::uint32_t index_major = static_cast<std::uint32_t>(m_cache.m_subaddress_labels.size());
    expand_subaddresses({index_major, 0});
    m_cache.m_subaddress_labels[index_major][0] = label;
  }

  void wallet2::add_subaddress(std::uint32_t index_major, const std::string& label)
  {
    const auto& m_subaddress_labels = m_cache.m_subaddress_labels;  // the name the raise logs
    RAISE_WALLET_ERROR_IF(index_major >= m_subaddress_labels.size(), error::account_index_outofbound);
    const std::uint32_t index_minor = static_cast<std::uint32_t>(m_subaddress_labels[index_major].size());
    expand_subaddresses({index_major, index_minor});
    m_cache.m_subaddress_labels[index_major][index_minor] = label;
  }

  bool wallet2::within_subaddress_lookahead(const quillstone::subaddress_index& index) const
  {
    const auto& labels = m_cache.m_subaddress_labels;
    return rules::within_subaddress_window(labels.size(), index.major < labels.size() ? labels[index.major].size() : 0,
                                           m_settings.m_subaddress_lookahead_major,
                                           m_settings.m_subaddress_lookahead_minor, index);
  }

  void wallet2::expand_subaddresses(const quillstone::subaddress_index& index)
  {
    // The label table's sizes are 32-bit: an index at the very top cannot
    // be held, and is refused before anything changes.
    RAISE_WALLET_ERROR_IF(index.major == index_max || index.minor == index_max, error::wallet_internal_error,
                          "Subaddress index is beyond what a wallet can hold");

    auto& labels = m_cache.m_subaddress_labels;
    if (index.major >= labels.size())
      labels.resize(static_cast<std::size_t>(index.major) + 1, std::vector<std::string>{"Untitled account"});
    if (index.minor >= labels[index.major].size())
      labels[index.major].resize(static_cast<std::size_t>(index.minor) + 1);
    get_account_tags();

    // Only keys the table lacks are derived: per account, from its first
    // minor without a key up to the window's end. Each account's record is
    // read before its own keys are entered, so every account starts from
    // what the table held when the call began.
    subaddress_fill_state& fill = subaddress_fill();
    const quillstone::account_keys& keys = m_identity.m_account.get_keys();
    hw::device& device = keys.get_device();
    const std::size_t accounts = labels.size();
    const std::uint32_t major_end = saturating_add(std::max<std::size_t>(accounts, 1) - 1,
                                                   m_settings.m_subaddress_lookahead_major);
    bool index_lost = false;
    try
    {
      for (std::uint32_t major = 0; major < major_end; ++major)
      {
        const std::size_t subaddresses = major < accounts ? labels[major].size() : 0;
        const std::uint32_t minor_end = saturating_add(std::max<std::size_t>(subaddresses, 1) - 1,
                                                       m_settings.m_subaddress_lookahead_minor);
        const auto known = fill.m_accounts.find(major);
        const std::uint32_t begin = known == fill.m_accounts.end() ? 0 : known->second.first_free;
        if (begin >= minor_end)
          continue;
        const std::vector<crypto::public_key> spend_keys =
          device.get_subaddress_spend_public_keys(keys, major, begin, minor_end);
        for (std::uint32_t i = 0; i < minor_end - begin; ++i)
          index_lost |= !enter_subaddress_key(m_cache.m_subaddresses, spend_keys.at(i), {major, begin + i});
        fill.m_accounts[major].fill_to(minor_end);
      }
    }
    catch (...)
    {
      // Keys entered before the failure stay, past what the record says.
      drop_subaddress_fill();
      throw;
    }
    if (index_lost)
      drop_subaddress_fill();
    else
      fill.m_table_size = m_cache.m_subaddresses.size();
  }

  void wallet2::add_subaddress_key(const quillstone::subaddress_index& index)
  {
    const crypto::public_key key = get_subaddress_spend_public_key(index);
    // Tracked only when the record fits the table before the key goes in;
    // otherwise the next expansion makes it again.
    const bool tracked = subaddress_fill_fits();
    if (!enter_subaddress_key(m_cache.m_subaddresses, key, index))
      drop_subaddress_fill();
    else if (tracked)
    {
      subaddress_fill_state& fill = m_sync.m_subaddress_fill;
      fill.m_accounts[index.major].note(index.minor);
      fill.m_table_size = m_cache.m_subaddresses.size();
    }
  }

  bool wallet2::subaddress_fill_fits()
  {
    subaddress_fill_state& fill = m_sync.m_subaddress_fill;
    if (!fill.m_built)
      return false;
    if (fill.m_table_size == m_cache.m_subaddresses.size() &&
        fill.m_address == m_identity.m_account.get_keys().m_account_address)
      return true;
    drop_subaddress_fill();
    return false;
  }

  wallet2::subaddress_fill_state& wallet2::subaddress_fill()
  {
    subaddress_fill_state& fill = m_sync.m_subaddress_fill;
    if (subaddress_fill_fits())
      return fill;
    drop_subaddress_fill();  // what a making cut short by a throw left
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> minors;
    for (const auto& entry : m_cache.m_subaddresses)
      minors[entry.second.major].push_back(entry.second.minor);
    for (auto& account : minors)
    {
      std::vector<std::uint32_t>& held = account.second;
      std::sort(held.begin(), held.end());
      held.erase(std::unique(held.begin(), held.end()), held.end());
      subaddress_fill_state::account_fill& a = fill.m_accounts[account.first];
      for (const std::uint32_t minor : held)
        if (minor == a.first_free && minor < index_max)
          ++a.first_free;
        else
          a.beyond.insert(a.beyond.end(), minor);
    }
    fill.m_built = true;
    fill.m_table_size = m_cache.m_subaddresses.size();
    fill.m_address = m_identity.m_account.get_keys().m_account_address;
    return fill;
  }

  void wallet2::drop_subaddress_fill()
  {
    m_sync.m_subaddress_fill = subaddress_fill_state{};
  }

  std::string wallet2::get_subaddress_label(const quillstone::subaddress_index& index) const
  {
    const auto& labels = m_cache.m_subaddress_labels;
    if (index.major >= labels.size() || index.minor >= labels[index.major].size())
    {
      MERROR("Subaddress label doesn't exist");
      return std::string();
    }
    return labels[index.major][index.minor];
  }

  void wallet2::set_subaddress_label(const quillstone::subaddress_index& index, const std::string& label)
  {
    const auto& m_subaddress_labels = m_cache.m_subaddress_labels;  // the name the raises log
    RAISE_WALLET_ERROR_IF(index.major >= m_subaddress_labels.size(), error::account_index_outofbound);
    RAISE_WALLET_ERROR_IF(index.minor >= m_subaddress_labels[index.major].size(), error::address_index_outofbound);
    m_cache.m_subaddress_labels[index.major][index.minor] = label;
  }

  void wallet2::set_subaddress_lookahead(std::uint64_t major, std::uint64_t minor)
  {
    RAISE_WALLET_ERROR_IF(major == 0, error::wallet_internal_error, "Subaddress major lookahead may not be zero");
    RAISE_WALLET_ERROR_IF(major > 0xffffffff, error::wallet_internal_error, "Subaddress major lookahead is too large");
    RAISE_WALLET_ERROR_IF(minor == 0, error::wallet_internal_error, "Subaddress minor lookahead may not be zero");
    RAISE_WALLET_ERROR_IF(minor > 0xffffffff, error::wallet_internal_error, "Subaddress minor lookahead is too large");
    const bool wider =
      major > m_settings.m_subaddress_lookahead_major || minor > m_settings.m_subaddress_lookahead_minor;
    m_settings.m_subaddress_lookahead_major = major;
    m_settings.m_subaddress_lookahead_minor = minor;
    if (wider)
      expand_subaddresses({0, 0});
  }

  const std::pair<std::map<std::string, std::string>, std::vector<std::string>>& wallet2::get_account_tags()
  {
    auto& tags = m_cache.m_account_tags;
    tags.second.resize(m_cache.m_subaddress_labels.size());
    for (const std::string& tag : tags.second)
      if (!tag.empty() && tags.first.count(tag) == 0)
        tags.first.emplace(tag, std::string());
    for (auto entry = tags.first.begin(); entry != tags.first.end();)
    {
      if (std::find(tags.second.begin(), tags.second.end(), entry->first) == tags.second.end())
        entry = tags.first.erase(entry);
      else
        ++entry;
    }
    return tags;
  }
}
