// What the wallet has received and sent: its owned outputs, incoming
// payments (mined, by payment id or by heights, and in the pool) and
// outgoing transfers (mined and pending). Each query appends copies to the
// caller's list in one defined order, whatever the order of the wallet's
// hash maps (which a store and an open do not keep): mined records by
// height, then by their transaction's place in its block, then by
// subaddress; unmined ones by the time they entered the wallet; the
// transaction hash last, so that no two records tie.
#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <vector>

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

    // A transaction's place in its block, as far as the wallet can tell: the
    // wallet takes outputs in chain order, a transaction's together, so the
    // index of the first output it received from a transaction orders the
    // transactions of one block. A transaction that left none (an outgoing
    // one without change) comes after those of its block that did.
    class block_places
    {
    public:
      explicit block_places(const wallet2::transfer_container& transfers)
      {
        for (std::size_t i = 0; i < transfers.size(); ++i)
          m_first.emplace(transfers[i].m_txid, i);
      }
      std::size_t operator()(const crypto::hash& txid) const
      {
        const auto found = m_first.find(txid);
        return found == m_first.end() ? std::numeric_limits<std::size_t>::max() : found->second;
      }

    private:
      std::unordered_map<crypto::hash, std::size_t> m_first;  // emplace keeps the first
    };

    bool hash_less(const crypto::hash& a, const crypto::hash& b) { return std::memcmp(&a, &b, sizeof(a)) < 0; }

    // Negative, zero or positive as `a` comes before, with or after `b`.
    int incoming_order(const wallet2::payment_details& a, const wallet2::payment_details& b,
                       const block_places& place)
    {
      const auto key = [&place](const wallet2::payment_details& p) {
        return std::make_tuple(p.m_block_height, place(p.m_tx_hash), p.m_subaddr_index.major, p.m_subaddr_index.minor);
      };
      const auto ka = key(a), kb = key(b);
      if (ka != kb)
        return ka < kb ? -1 : 1;
      return std::memcmp(&a.m_tx_hash, &b.m_tx_hash, sizeof(a.m_tx_hash));
    }

    // Sorts what a query found and appends it to the caller's list. The
    // places of the wallet's transactions are read for the orders that use
    // them (given `transfers`), and only when there is something to sort.
    template <class t_entry, class t_before>
    void sort_and_append(std::list<t_entry>& found, std::list<t_entry>& out,
                         const wallet2::transfer_container* transfers, const t_before& before)
    {
      if (found.size() > 1)
      {
        static const wallet2::transfer_container none;
        const block_places place(transfers ? *transfers : none);
        found.sort([&](const t_entry& a, const t_entry& b) { return before(a, b, place); });
      }
      out.splice(out.end(), found);
    }
  }

  void wallet2::get_transfers(wallet2_records::wiped_copy<transfer_details>& incoming_transfers) const
  {
    incoming_transfers.assign(m_cache.m_transfers);
  }

  void wallet2::get_payments(const crypto::hash& payment_id, std::list<payment_details>& payments,
                             std::uint64_t min_height, const boost::optional<std::uint32_t>& subaddr_account,
                             const std::set<std::uint32_t>& subaddr_indices) const
  {
    std::list<payment_details> found;
    const auto range = m_cache.m_payments.equal_range(payment_id);
    for (auto it = range.first; it != range.second; ++it)
    {
      const payment_details& pd = it->second;
      if (min_height < pd.m_block_height && incoming_passes(pd, subaddr_account, subaddr_indices))
        found.push_back(pd);
    }
    sort_and_append(found, payments, &m_cache.m_transfers,
                    [](const payment_details& a, const payment_details& b, const block_places& place) {
                      return incoming_order(a, b, place) < 0;
                    });
  }

  void wallet2::get_payments(std::list<std::pair<crypto::hash, payment_details>>& payments, std::uint64_t min_height,
                             std::uint64_t max_height, const boost::optional<std::uint32_t>& subaddr_account,
                             const std::set<std::uint32_t>& subaddr_indices) const
  {
    // A whole history is sorted here: each record's place is looked up
    // once, not at every comparison, and only the records that pass are
    // copied, in their final order.
    struct found_payment
    {
      std::uint64_t height;
      std::size_t place;
      const std::pair<const crypto::hash, payment_details>* entry;
    };
    std::vector<found_payment> found;
    for (const auto& entry : m_cache.m_payments)
    {
      const payment_details& pd = entry.second;
      if (height_passes(pd.m_block_height, min_height, max_height) &&
          incoming_passes(pd, subaddr_account, subaddr_indices))
        found.push_back({pd.m_block_height, 0, &entry});
    }
    if (found.size() > 1)
    {
      const block_places place(m_cache.m_transfers);
      for (found_payment& f : found)
        f.place = place(f.entry->second.m_tx_hash);
      // The order of incoming_order, then the payment id.
      std::stable_sort(found.begin(), found.end(), [](const found_payment& a, const found_payment& b) {
        const payment_details& pa = a.entry->second;
        const payment_details& pb = b.entry->second;
        const auto ka = std::make_tuple(a.height, a.place, pa.m_subaddr_index.major, pa.m_subaddr_index.minor);
        const auto kb = std::make_tuple(b.height, b.place, pb.m_subaddr_index.major, pb.m_subaddr_index.minor);
        if (ka != kb)
          return ka < kb;
        const int order = std::memcmp(&pa.m_tx_hash, &pb.m_tx_hash, sizeof(pa.m_tx_hash));
        return order != 0 ? order < 0 : hash_less(a.entry->first, b.entry->first);
      });
    }
    for (const found_payment& f : found)
      payments.emplace_back(f.entry->first, f.entry->second);
  }

  void wallet2::get_payments_out(std::list<std::pair<crypto::hash, confirmed_transfer_details>>& confirmed_payments,
                                 std::uint64_t min_height, std::uint64_t max_height,
                                 const boost::optional<std::uint32_t>& subaddr_account,
                                 const std::set<std::uint32_t>& subaddr_indices) const
  {
    using entry_t = std::pair<crypto::hash, confirmed_transfer_details>;
    std::list<entry_t> found;
    for (const auto& entry : m_cache.m_confirmed_txs)
    {
      const confirmed_transfer_details& ctd = entry.second;
      if (height_passes(ctd.m_block_height, min_height, max_height) &&
          account_passes(subaddr_account, ctd.m_subaddr_account) &&
          minors_pass(subaddr_indices, ctd.m_subaddr_indices))
        found.emplace_back(entry.first, ctd);
    }
    sort_and_append(found, confirmed_payments, &m_cache.m_transfers,
                    [](const entry_t& a, const entry_t& b, const block_places& place) {
                      const auto ka = std::make_tuple(a.second.m_block_height, place(a.first), a.second.m_timestamp);
                      const auto kb = std::make_tuple(b.second.m_block_height, place(b.first), b.second.m_timestamp);
                      return ka != kb ? ka < kb : hash_less(a.first, b.first);
                    });
  }

  void wallet2::get_unconfirmed_payments_out(
    std::list<std::pair<crypto::hash, unconfirmed_transfer_details>>& unconfirmed_payments,
    const boost::optional<std::uint32_t>& subaddr_account, const std::set<std::uint32_t>& subaddr_indices) const
  {
    using entry_t = std::pair<crypto::hash, unconfirmed_transfer_details>;
    std::list<entry_t> found;
    for (const auto& entry : m_cache.m_unconfirmed_txs)
    {
      const unconfirmed_transfer_details& utd = entry.second;
      if (account_passes(subaddr_account, utd.m_subaddr_account) &&
          minors_pass(subaddr_indices, utd.m_subaddr_indices))
        found.emplace_back(entry.first, utd);
    }
    sort_and_append(found, unconfirmed_payments, nullptr,
                    [](const entry_t& a, const entry_t& b, const block_places&) {
                      return a.second.m_sent_time != b.second.m_sent_time
                               ? a.second.m_sent_time < b.second.m_sent_time
                               : hash_less(a.first, b.first);
                    });
  }

  void wallet2::get_unconfirmed_payments(std::list<std::pair<crypto::hash, pool_payment_details>>& unconfirmed_payments,
                                         const boost::optional<std::uint32_t>& subaddr_account,
                                         const std::set<std::uint32_t>& subaddr_indices) const
  {
    using entry_t = std::pair<crypto::hash, pool_payment_details>;
    std::list<entry_t> found;
    for (const auto& entry : m_cache.m_unconfirmed_payments)
      if (incoming_passes(entry.second.m_pd, subaddr_account, subaddr_indices))
        found.emplace_back(entry.first, entry.second);
    sort_and_append(found, unconfirmed_payments, nullptr,
                    [](const entry_t& a, const entry_t& b, const block_places&) {
                      const payment_details& pa = a.second.m_pd;
                      const payment_details& pb = b.second.m_pd;
                      const auto ka =
                        std::make_tuple(pa.m_timestamp, pa.m_subaddr_index.major, pa.m_subaddr_index.minor);
                      const auto kb =
                        std::make_tuple(pb.m_timestamp, pb.m_subaddr_index.major, pb.m_subaddr_index.minor);
                      return ka != kb ? ka < kb : hash_less(pa.m_tx_hash, pb.m_tx_hash);
                    });
  }
}
