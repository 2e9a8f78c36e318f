// What the wallet has received and sent: its owned outputs, incoming
// payments (mined, by payment id or by heights, and in the pool) and
// outgoing transfers (mined and pending). Each query appends copies to the
// caller's list in the order of the wallet's hash maps.
#include "wallet/engine/wallet2.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    bool account_passes(const boost::optional<std::uint32_t>& account, std::uint32_t record_account)
    {
      return !account || *account == record_account;
    }

    // An incoming payment names one subaddress.
    bool minor_passes(const std::set<std::uint32_t>& minors, std::uint32_t minor)
    {
      return minors.empty() || minors.count(minor) != 0;
    }

    // An outgoing transfer passes with any of the subaddresses it spent from.
    bool minors_pass(const std::set<std::uint32_t>& minors, const std::set<std::uint32_t>& spent_from)
    {
      if (minors.empty())
        return true;
      for (const std::uint32_t minor : spent_from)
        if (minors.count(minor) != 0)
          return true;
      return false;
    }

    bool incoming_passes(const wallet2::payment_details& pd, const boost::optional<std::uint32_t>& account,
                         const std::set<std::uint32_t>& minors)
    {
      return account_passes(account, pd.m_subaddr_index.major) && minor_passes(minors, pd.m_subaddr_index.minor);
    }

    // The minimum is exclusive, the maximum inclusive.
    bool height_passes(std::uint64_t height, std::uint64_t min_height, std::uint64_t max_height)
    {
      return min_height < height && height <= max_height;
    }
  }

  void wallet2::get_transfers(transfer_container& incoming_transfers) const
  {
    incoming_transfers = m_cache.m_transfers;
  }

  void wallet2::get_payments(const crypto::hash& payment_id, std::list<payment_details>& payments,
                             std::uint64_t min_height, const boost::optional<std::uint32_t>& subaddr_account,
                             const std::set<std::uint32_t>& subaddr_indices) const
  {
    const auto range = m_cache.m_payments.equal_range(payment_id);
    for (auto it = range.first; it != range.second; ++it)
    {
      const payment_details& pd = it->second;
      if (min_height < pd.m_block_height && incoming_passes(pd, subaddr_account, subaddr_indices))
        payments.push_back(pd);
    }
  }

  void wallet2::get_payments(std::list<std::pair<crypto::hash, payment_details>>& payments, std::uint64_t min_height,
                             std::uint64_t max_height, const boost::optional<std::uint32_t>& subaddr_account,
                             const std::set<std::uint32_t>& subaddr_indices) const
  {
    for (const auto& entry : m_cache.m_payments)
    {
      const payment_details& pd = entry.second;
      if (height_passes(pd.m_block_height, min_height, max_height) &&
          incoming_passes(pd, subaddr_account, subaddr_indices))
        payments.emplace_back(entry.first, pd);
    }
  }

  void wallet2::get_payments_out(std::list<std::pair<crypto::hash, confirmed_transfer_details>>& confirmed_payments,
                                 std::uint64_t min_height, std::uint64_t max_height,
                                 const boost::optional<std::uint32_t>& subaddr_account,
                                 const std::set<std::uint32_t>& subaddr_indices) const
  {
    for (const auto& entry : m_cache.m_confirmed_txs)
    {
      const confirmed_transfer_details& ctd = entry.second;
      if (height_passes(ctd.m_block_height, min_height, max_height) &&
          account_passes(subaddr_account, ctd.m_subaddr_account) &&
          minors_pass(subaddr_indices, ctd.m_subaddr_indices))
        confirmed_payments.emplace_back(entry.first, ctd);
    }
  }

  void wallet2::get_unconfirmed_payments_out(
    std::list<std::pair<crypto::hash, unconfirmed_transfer_details>>& unconfirmed_payments,
    const boost::optional<std::uint32_t>& subaddr_account, const std::set<std::uint32_t>& subaddr_indices) const
  {
    for (const auto& entry : m_cache.m_unconfirmed_txs)
    {
      const unconfirmed_transfer_details& utd = entry.second;
      if (account_passes(subaddr_account, utd.m_subaddr_account) &&
          minors_pass(subaddr_indices, utd.m_subaddr_indices))
        unconfirmed_payments.emplace_back(entry.first, utd);
    }
  }

  void wallet2::get_unconfirmed_payments(std::list<std::pair<crypto::hash, pool_payment_details>>& unconfirmed_payments,
                                         const boost::optional<std::uint32_t>& subaddr_account,
                                         const std::set<std::uint32_t>& subaddr_indices) const
  {
    for (const auto& entry : m_cache.m_unconfirmed_payments)
      if (incoming_passes(entry.second.m_pd, subaddr_account, subaddr_indices))
        unconfirmed_payments.emplace_back(entry.first, entry.second);
  }
}
