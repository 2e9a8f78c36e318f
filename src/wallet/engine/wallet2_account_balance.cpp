// Balances of the wallet, of an account and of each subaddress, with what
// locked funds still wait for, read from the balance book the output list
// keeps up to date (or counted output by output when the book does not
// cover the list); and the book's upkeep. A balance that would pass the
// largest amount is refused (error::wallet_internal_error), never wrapped.
#include "wallet/engine/wallet2.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/amount_sums.h"
#include "wallet/rules/unlock_rules.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Strict: spent only once the spend is mined (a spend the pool holds
    // leaves the output counted); otherwise spent as soon as it is marked.
    bool spent(const wallet2::transfer_details& td, bool strict)
    {
      return strict ? td.m_spent && td.m_spent_height != 0 : td.m_spent;
    }

    // Amounts recorded from the chain (clear amounts a daemon could choose)
    // must not wrap a balance into a small one: such a balance is refused.
    void add_to_balance(std::uint64_t& balance, std::uint64_t amount)
    {
      RAISE_WALLET_ERROR_IF(!rules::add_amount(balance, amount), error::wallet_internal_error,
                            "Overflow in the wallet's balance");
    }
  }

  std::map<std::uint32_t, std::uint64_t> wallet2::recount_balance_per_subaddress(std::uint32_t index_major,
                                                                                  bool strict) const
  {
    std::map<std::uint32_t, std::uint64_t> amount_per_subaddr;
    // Outputs mostly come in runs of one subaddress: the entry of the last
    // one is kept rather than looked up again (map entries never move).
    std::uint64_t* last = nullptr;
    std::uint32_t last_minor = 0;
    for (const transfer_details& td : m_cache.m_transfers)
      if (td.m_subaddr_index.major == index_major && !spent(td, strict) && !td.m_frozen)
      {
        if (!last || last_minor != td.m_subaddr_index.minor)
        {
          last_minor = td.m_subaddr_index.minor;
          last = &amount_per_subaddr[last_minor];
        }
        add_to_balance(*last, td.amount());
      }

    if (!strict)
      add_unconfirmed_balances(index_major, amount_per_subaddr);
    return amount_per_subaddr;
  }

  void wallet2::add_unconfirmed_balances(std::uint32_t index_major,
                                         std::map<std::uint32_t, std::uint64_t>& amount_per_subaddr) const
  {
    for (const auto& entry : m_cache.m_unconfirmed_txs)
    {
      const unconfirmed_transfer_details& utx = entry.second;
      if (utx.m_subaddr_account != index_major || utx.m_state == unconfirmed_transfer_details::failed)
        continue;
      // The change comes back to the account's main address.
      add_to_balance(amount_per_subaddr[0], utx.m_change);
      for (const quillstone::tx_destination_entry& dest : utx.m_dests)
      {
        const auto own = m_cache.m_subaddresses.find(dest.addr.m_spend_public_key);
        if (own != m_cache.m_subaddresses.end() && own->second.major == index_major)
          add_to_balance(amount_per_subaddr[own->second.minor], dest.amount);
      }
    }
    for (const auto& entry : m_cache.m_unconfirmed_payments)
    {
      const payment_details& pd = entry.second.m_pd;
      if (pd.m_subaddr_index.major == index_major)
        add_to_balance(amount_per_subaddr[pd.m_subaddr_index.minor], pd.m_amount);
    }
  }

  std::map<std::uint32_t, std::uint64_t> wallet2::balance_per_subaddress(std::uint32_t index_major,
                                                                          bool strict) const
  {
    if (!balance_book_fits())
      return recount_balance_per_subaddress(index_major, strict);
    std::map<std::uint32_t, std::uint64_t> amount_per_subaddr;
    RAISE_WALLET_ERROR_IF(!m_sync.m_balances.balances(index_major, strict, amount_per_subaddr),
                          error::wallet_internal_error, "Overflow in the wallet's balance");
    if (!strict)
      add_unconfirmed_balances(index_major, amount_per_subaddr);
    return amount_per_subaddr;
  }

  std::map<std::uint32_t, std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>>
  wallet2::unlocked_balance_per_subaddress(std::uint32_t index_major, bool strict)
  {
    const std::uint64_t chain_height = unlock_chain_height();
    if (!balance_book_fits() || !m_sync.m_balances.covers(chain_height))
      return recount_unlocked_balance_per_subaddress(index_major, strict);
    // The daemon's time is asked once, and only when an output locked by a
    // time needs it.
    std::optional<std::uint64_t> adjusted_time;
    const std::function<std::uint64_t()> adjusted_now = [&] {
      if (!adjusted_time)
        adjusted_time = adjusted_time_or_local_clock();
      return *adjusted_time;
    };
    std::map<std::uint32_t, rules::balance_book::subaddress_balance> book;
    RAISE_WALLET_ERROR_IF(!m_sync.m_balances.unlocked_balances(index_major, strict, chain_height, adjusted_now,
                                                               static_cast<std::uint64_t>(m_services.clock()), book),
                          error::wallet_internal_error, "Overflow in the wallet's balance");
    std::map<std::uint32_t, std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>> amount_per_subaddr;
    for (const auto& entry : book)
      amount_per_subaddr[entry.first] = {entry.second.unlocked, {entry.second.wait.blocks, entry.second.wait.seconds}};
    return amount_per_subaddr;
  }

  std::map<std::uint32_t, std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>>
  wallet2::recount_unlocked_balance_per_subaddress(std::uint32_t index_major, bool strict)
  {
    std::map<std::uint32_t, std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>> amount_per_subaddr;
    const std::uint64_t chain_height = unlock_chain_height();
    const std::uint64_t now = static_cast<std::uint64_t>(m_services.clock());
    // The daemon's time is asked once, when the first time-locked output
    // needs it: with a daemon that does not answer, one try per output
    // would make a balance cost a connection attempt for each of them.
    std::optional<std::uint64_t> adjusted_time;
    const std::function<std::uint64_t()> adjusted_now = [&] {
      if (!adjusted_time)
        adjusted_time = adjusted_time_or_local_clock();
      return *adjusted_time;
    };

    // As above: the entry of the last subaddress is kept.
    std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>* last = nullptr;
    std::uint32_t last_minor = 0;
    for (const transfer_details& td : m_cache.m_transfers)
    {
      if (td.m_subaddr_index.major != index_major || spent(td, strict) || td.m_frozen)
        continue;
      std::uint64_t amount = 0;
      rules::unlock_wait wait;
      if (rules::transfer_unlocked(td.m_tx.unlock_time(), td.m_block_height, chain_height, m_identity.m_nettype,
                                   adjusted_now))
        amount = td.amount();
      else
        wait = rules::time_to_unlock(td.m_tx.unlock_time(), td.m_block_height, chain_height, now);

      if (!last || last_minor != td.m_subaddr_index.minor)
      {
        last_minor = td.m_subaddr_index.minor;
        last = &amount_per_subaddr[last_minor];
      }
      add_to_balance(last->first, amount);
      last->second.first = std::max(last->second.first, wait.blocks);
      last->second.second = std::max(last->second.second, wait.seconds);
    }
    return amount_per_subaddr;
  }

  std::map<std::uint32_t, std::uint64_t> wallet2::unspent_outputs_per_subaddress(std::uint32_t index_major) const
  {
    if (balance_book_fits())
      return m_sync.m_balances.unspent_counts(index_major);
    std::map<std::uint32_t, std::uint64_t> counts;
    for (const transfer_details& td : m_cache.m_transfers)
      if (!td.m_spent && td.m_subaddr_index.major == index_major)
        ++counts[td.m_subaddr_index.minor];
    return counts;
  }

  namespace
  {
    rules::output_state balance_state(const wallet2::transfer_details& td)
    {
      rules::output_state s;
      s.index = td.m_subaddr_index;
      s.amount = td.amount();
      s.block_height = td.m_block_height;
      s.unlock_time = td.m_tx.unlock_time();
      s.spent = td.m_spent;
      s.spent_height = td.m_spent_height;
      s.frozen = td.m_frozen;
      return s;
    }
  }

  void wallet2::balance_changed(std::size_t idx)
  {
    const std::size_t known = m_sync.m_balances.size();
    const std::size_t listed = m_cache.m_transfers.size();
    // The output is one the book holds, or the list's new last; any other
    // difference means outputs the book missed (records set in bulk), and
    // the book is made again.
    const bool follows = idx < listed && (listed == known || (listed == known + 1 && idx == known));
    if (!follows)
    {
      rebuild_balances();
      return;
    }
    m_sync.m_balances.set(idx, balance_state(m_cache.m_transfers[idx]), unlock_chain_height());
  }

  void wallet2::rebuild_balances()
  {
    rules::balance_book& book = m_sync.m_balances;
    book.clear(m_identity.m_nettype);
    const std::vector<transfer_details>& transfers = m_cache.m_transfers;
    std::vector<rules::output_state> states;
    states.reserve(transfers.size());
    // Each state reads its transaction's unlock time, one prefix apart
    // from the next in memory: asked for some records ahead, the prefixes
    // arrive while the records before them are read.
    constexpr std::size_t ahead = 16;
    for (std::size_t i = 0; i < transfers.size(); ++i)
    {
      if (i + ahead < transfers.size())
        transfers[i + ahead].m_tx.prefetch();
      states.push_back(balance_state(transfers[i]));
    }
    book.assign(std::move(states), unlock_chain_height());
  }

  void wallet2::prune_balances()
  {
    const std::uint64_t chain_height = unlock_chain_height();
    // A chain that went back below what the book answers for (a
    // reorganisation) leaves outputs locked again that it left out.
    if (!m_sync.m_balances.covers(chain_height))
      rebuild_balances();
    else
      m_sync.m_balances.prune(chain_height);
  }

  bool wallet2::balance_book_fits() const { return m_sync.m_balances.size() == m_cache.m_transfers.size(); }

  bool wallet2::balance_answers_at_once(std::uint32_t index_major, std::size_t most_subaddresses) const
  {
    if (m_light.m_light_wallet || m_identity.m_multisig ||
        m_identity.m_account.get_keys().get_device().get_type() != hw::device::software)
      return false;
    // The locked outputs are checked one by one: a wallet at the chain's
    // top has its last blocks' outputs locked, a few.
    constexpr std::size_t most_locked = 1024;
    const rules::balance_book& book = m_sync.m_balances;
    if (!balance_book_fits() || !book.covers(unlock_chain_height()) || book.time_locked() ||
        book.locked_entries() > most_locked)
      return false;
    const std::size_t pending = m_cache.m_unconfirmed_txs.size() + m_cache.m_unconfirmed_payments.size();
    return book.subaddresses_of(index_major, most_subaddresses + 1) + pending <= most_subaddresses;
  }

  std::uint64_t wallet2::balance(std::uint32_t index_major, bool strict) const
  {
    if (m_light.m_light_wallet)
      return m_light.m_light_wallet_balance;
    std::uint64_t amount = 0;
    for (const auto& entry : balance_per_subaddress(index_major, strict))
      add_to_balance(amount, entry.second);
    return amount;
  }

  std::uint64_t wallet2::unlocked_balance(std::uint32_t index_major, bool strict, std::uint64_t* blocks_to_unlock,
                                          std::uint64_t* time_to_unlock)
  {
    if (blocks_to_unlock)
      *blocks_to_unlock = 0;
    if (time_to_unlock)
      *time_to_unlock = 0;
    if (m_light.m_light_wallet)
      return m_light.m_light_wallet_unlocked_balance;
    std::uint64_t amount = 0;
    for (const auto& entry : unlocked_balance_per_subaddress(index_major, strict))
    {
      add_to_balance(amount, entry.second.first);
      if (blocks_to_unlock)
        *blocks_to_unlock = std::max(*blocks_to_unlock, entry.second.second.first);
      if (time_to_unlock)
        *time_to_unlock = std::max(*time_to_unlock, entry.second.second.second);
    }
    return amount;
  }

  std::uint64_t wallet2::balance_all(bool strict) const
  {
    // The light-wallet server reports one balance for the whole wallet:
    // summing it once per account would count it that many times.
    if (m_light.m_light_wallet)
      return m_light.m_light_wallet_balance;
    std::uint64_t amount = 0;
    for (std::uint32_t i = 0; i < get_num_subaddress_accounts(); ++i)
      add_to_balance(amount, balance(i, strict));
    return amount;
  }

  std::uint64_t wallet2::unlocked_balance_all(bool strict, std::uint64_t* blocks_to_unlock,
                                              std::uint64_t* time_to_unlock)
  {
    if (blocks_to_unlock)
      *blocks_to_unlock = 0;
    if (time_to_unlock)
      *time_to_unlock = 0;
    if (m_light.m_light_wallet)
      return m_light.m_light_wallet_unlocked_balance;
    std::uint64_t amount = 0;
    for (std::uint32_t i = 0; i < get_num_subaddress_accounts(); ++i)
    {
      std::uint64_t blocks = 0;
      std::uint64_t seconds = 0;
      add_to_balance(amount, unlocked_balance(i, strict, &blocks, &seconds));
      if (blocks_to_unlock)
        *blocks_to_unlock = std::max(*blocks_to_unlock, blocks);
      if (time_to_unlock)
        *time_to_unlock = std::max(*time_to_unlock, seconds);
    }
    return amount;
  }
}
