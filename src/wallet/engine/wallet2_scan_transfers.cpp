// The state of owned outputs that changes after they are found: spent (with
// the height of the spending block) and frozen (kept out of spending); the
// key-image look-up the RPC handlers name outputs by; and the step that
// retires an unconfirmed outgoing record once its transaction is mined.
//
// Index and key-image failures here are plain std::runtime_error, logged
// first: they are a caller's mistake, not a wallet condition.
#include "wallet/engine/wallet2.h"

#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include "hex.h"
#include "log.h"
#include "quillstone_basic/amount_text.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Marked [[noreturn]] so that get_transfer_details can end in a call to it without a return
    // statement.
    [[noreturn]] void fail(const char* message)
    {
      MERROR(message);
      throw std::runtime_error(message);
    }

    void check_index(std::size_t idx, std::size_t size, const char* message)
    {
      if (idx >= size)
        fail(message);
    }

    constexpr const char* invalid_index = "Invalid index";
    constexpr const char* invalid_td_index = "Invalid transfer_details index";
  }

  // Overwrites whatever was there: a second call on a spent output replaces its height. commit
  // passes height 0 for a transaction that is sent but not yet in a block.
  void wallet2::set_spent(std::size_t idx, std::uint64_t height)
  {
    check_index(idx, m_cache.m_transfers.size(), invalid_index);
    transfer_details& td = m_cache.m_transfers[idx];
    LOG_PRINT_L2("Setting SPENT at " << height << ": ki " << quex::hex_for_log(td.m_key_image) << ", amount "
                                     << quillstone::print_money(td.m_amount));
    td.m_spent = true;
    td.m_spent_height = height;
    balance_changed(idx);
  }

  void wallet2::set_unspent(std::size_t idx)
  {
    check_index(idx, m_cache.m_transfers.size(), invalid_index);
    transfer_details& td = m_cache.m_transfers[idx];
    LOG_PRINT_L2("Setting UNSPENT: ki " << quex::hex_for_log(td.m_key_image) << ", amount "
                                        << quillstone::print_money(td.m_amount));
    td.m_spent = false;
    // Cleared along with the flag, so an output that is spent again later does not start from a
    // stale height.
    td.m_spent_height = 0;
    balance_changed(idx);
  }

  // Strict counts only spends with a block height. An output marked by set_spent(idx, 0) gives
  // true for strict == false and false for strict == true; once marked at height 1200 it gives
  // true for both.
  bool wallet2::is_spent(const transfer_details& td, bool strict) const
  {
    return td.m_spent && (!strict || td.m_spent_height > 0);
  }

  bool wallet2::is_spent(std::size_t idx, bool strict) const
  {
    check_index(idx, m_cache.m_transfers.size(), invalid_index);
    return is_spent(m_cache.m_transfers[idx], strict);
  }

  // Leaves m_spent alone: frozen and spent are independent flags. The balance is notified here as
  // it is for a spend.
  void wallet2::freeze(std::size_t idx)
  {
    check_index(idx, m_cache.m_transfers.size(), invalid_td_index);
    m_cache.m_transfers[idx].m_frozen = true;
    balance_changed(idx);
  }

  void wallet2::thaw(std::size_t idx)
  {
    check_index(idx, m_cache.m_transfers.size(), invalid_td_index);
    m_cache.m_transfers[idx].m_frozen = false;
    balance_changed(idx);
  }

  bool wallet2::frozen(std::size_t idx) const
  {
    check_index(idx, m_cache.m_transfers.size(), invalid_td_index);
    return frozen(m_cache.m_transfers[idx]);
  }

  bool wallet2::frozen(const transfer_details& td) const
  {
    return td.m_frozen;
  }

  // The look-up runs first and throws when the image names no output, so nothing has changed by
  // then.
  void wallet2::freeze(const crypto::key_image& ki)
  {
    freeze(get_transfer_details(ki));
  }

  void wallet2::thaw(const crypto::key_image& ki)
  {
    thaw(get_transfer_details(ki));
  }

  bool wallet2::frozen(const crypto::key_image& ki) const
  {
    return frozen(get_transfer_details(ki));
  }

  // Linear scan in storage order. An entry whose bytes match but which is flagged neither known
  // nor partial is passed over and the search goes on.
  std::size_t wallet2::get_transfer_details(const crypto::key_image& ki) const
  {
    const transfer_container& transfers = m_cache.m_transfers;
    for (std::size_t idx = 0; idx < transfers.size(); ++idx)
    {
      const transfer_details& td = transfers[idx];
      if (td.m_key_image != ki)
        continue;
      if (td.m_key_image_known)
        return idx;
      // A partial key image is one signer's share: it names no output.
      if (td.m_key_image_partial)
        fail("Transfer detail lookups are not allowed for multisig partial key images");
    }
    // Also reached when the wallet holds no transfers. There is no "not found" value, so callers
    // may use the returned index directly.
    fail("Key image not found");
  }

  // True as soon as one input of one transaction in the set spends a frozen output. A malformed
  // set throws instead of answering false.
  bool wallet2::frozen(const multisig_tx_set& txs) const
  {
    std::unordered_set<crypto::key_image> kis;
    for (const auto& ptx : txs.m_ptx)
    {
      const auto& sources = ptx.construction_data.sources;
      // The loop below indexes vin by the position in sources, so unequal sizes would read past
      // the end of one of them.
      if (sources.size() != ptx.tx.vin.size())
        fail("mismatched multisg tx set source sizes");
      for (std::size_t i = 0; i < sources.size(); ++i)
      {
        const auto* in = std::get_if<quillstone::txin_to_key>(&ptx.tx.vin[i]);
        if (!in)
          fail("multisig tx cannot be miner");
        crypto::key_image multisig_ki;
        std::memcpy(&multisig_ki, sources[i].multisig_kLRki.ki.bytes, sizeof(multisig_ki));
        kis.insert(multisig_ki);
        // Both images are collected because a multisig wallet's m_key_image may be its own partial
        // image, which ringct_sources put in the source, or the full one, which the transaction
        // shows. Either must match a frozen output.
        kis.insert(in->k_image);
      }
    }
    for (const transfer_details& td : m_cache.m_transfers)
      if (td.m_frozen && kis.count(td.m_key_image))
        return true;
    return false;
  }

  void wallet2::process_unconfirmed(const crypto::hash& txid, const quillstone::transaction& tx, std::uint64_t height)
  {
    auto& unconfirmed = m_cache.m_unconfirmed_txs;
    // Spares the look-up for the common case of a wallet with nothing pending.
    if (unconfirmed.empty())
      return;
    const auto found = unconfirmed.find(txid);
    if (found == unconfirmed.end())
      return;
    // With the setting off, the record is simply dropped below and no confirmed entry is made.
    if (m_settings.m_store_tx_info)
    {
      try
      {
        const unconfirmed_transfer_details& utd = found->second;
        confirmed_transfer_details ctd;
        ctd.m_tx = utd.m_tx;
        ctd.m_amount_in = utd.m_amount_in;
        ctd.m_amount_out = utd.m_amount_out;
        ctd.m_change = utd.m_change;
        ctd.m_block_height = height;
        ctd.m_dests = utd.m_dests;
        ctd.m_payment_id = utd.m_payment_id;
        ctd.m_timestamp = utd.m_timestamp;
        ctd.m_unlock_time = utd.m_tx.unlock_time;
        ctd.m_subaddr_account = utd.m_subaddr_account;
        ctd.m_subaddr_indices = utd.m_subaddr_indices;
        ctd.m_rings = utd.m_rings;
        // emplace leaves an entry already held under this txid as it is. The unconfirmed record is
        // erased only after this has succeeded.
        m_cache.m_confirmed_txs.emplace(txid, std::move(ctd));
      }
      catch (...)
      {
        // The record stays unconfirmed rather than vanish: its destinations
        // exist nowhere else, and the next sighting of the transaction
        // tries again.
        MWARNING("Failed to add outgoing transaction to confirmed transaction map");
        return;
      }
    }
    unconfirmed.erase(found);
  }
}
