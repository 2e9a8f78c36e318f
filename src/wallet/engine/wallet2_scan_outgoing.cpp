// The wallet's records of its own outgoing transactions: mined
// (confirmed, made once per transaction and refreshed when it is met again)
// and not yet mined (unconfirmed); and the pool payments, one per
// transaction and receiving address. The rings of a mined spend go to the
// shared ring database too, so that a later spend of the same outputs
// reuses them.
#include "wallet/engine/wallet2.h"

#include <variant>

#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "wallet/engine/wallet2_scan_state.h"
#include "wallet/rules/amount_sums.h"

namespace tools
{
  namespace
  {
    // Takes the key image and ring offsets of each txin_to_key input, in input order. Inputs of
    // another kind, such as a coinbase's, give no entry, so the result can be shorter than tx.vin.
    std::vector<wallet2_records::ring_record> rings_of(const quillstone::transaction& tx)
    {
      std::vector<wallet2_records::ring_record> rings;
      for (const quillstone::txin_v& in : tx.vin)
        if (const auto* key_in = std::get_if<quillstone::txin_to_key>(&in))
          rings.emplace_back(key_in->k_image, key_in->key_offsets);
      return rings;
    }
  }

  // The amounts, payment id and subaddresses are fixed when the record is made; a later call for
  // the same txid changes only rings, height, timestamp and unlock time. Met at height 100 and
  // again at 105, a record ends with 105 and its first amounts.
  void wallet2::process_outgoing(const crypto::hash& txid, const quillstone::transaction& tx, std::uint64_t height,
                                 std::uint64_t ts, std::uint64_t spent, std::uint64_t received,
                                 std::uint32_t subaddr_account, const std::set<std::uint32_t>& subaddr_indices)
  {
    const auto [entry, is_new] = m_cache.m_confirmed_txs.try_emplace(txid);
    confirmed_transfer_details& ctd = entry->second;
    if (is_new)
    {
      ctd.m_amount_in = spent;
      // Both checked with the transaction before anything was recorded.
      ctd.m_amount_out = tx.version == 1 ? rules::outputs_amount(tx).value_or(0) : spent_less_fee(spent, tx.rct_signatures.txnFee);
      // The outgoing amount includes the change: 100 spent with a fee of 2 gives 98 out, and with
      // 30 received back, 68 went to others.
      ctd.m_change = received;

      std::vector<quillstone::tx_extra_field> fields;
      quillstone::parse_tx_extra(tx.extra, fields);  // a partial parse still names the nonce
      quillstone::tx_extra_nonce nonce;
      if (quillstone::find_tx_extra_field_by_type(fields, nonce))
        quillstone::get_payment_id_from_tx_extra_nonce(nonce.nonce, ctd.m_payment_id);
      ctd.m_subaddr_account = subaddr_account;
      ctd.m_subaddr_indices = subaddr_indices;
    }
    ctd.m_rings = rings_of(tx);
    ctd.m_block_height = height;
    ctd.m_timestamp = ts;
    ctd.m_unlock_time = tx.unlock_time;
    // The result is dropped on purpose of the record: it stands even when the rings could not be
    // stored.
    add_rings(tx);
  }

  // Returns false, rather than throwing, when no ring database is open or when deriving the key or
  // storing raises a standard exception, so callers can treat storing rings as optional.
  bool wallet2::add_rings(const quillstone::transaction_prefix& tx)
  {
    try
    {
      const crypto::chacha_key key = get_ringdb_key();
      return m_ring_db.m_ringdb && add_rings(key, tx);
    }
    catch (const std::exception&)
    {
      return false;
    }
  }

  void wallet2::add_unconfirmed_tx(const crypto::hash& txid, const quillstone::transaction& tx,
                                   std::uint64_t amount_in, const std::vector<quillstone::tx_destination_entry>& dests,
                                   const crypto::hash& payment_id, std::uint64_t change_amount,
                                   std::uint32_t subaddr_account, const std::set<std::uint32_t>& subaddr_indices)
  {
    unconfirmed_transfer_details& utd = m_cache.m_unconfirmed_txs[txid];
    utd.m_amount_in = amount_in;
    // The destinations must not include the change, which is counted here already: change 30 with
    // destinations of 50 and 18 gives 98, the same meaning as in a confirmed record.
    utd.m_amount_out = change_amount;
    for (const auto& d : dests)
      utd.m_amount_out += d.amount;
    utd.m_change = change_amount;
    utd.m_sent_time = static_cast<std::uint64_t>(m_services.clock());
    // Only the prefix is kept; the signatures are cut off by the cast.
    utd.m_tx = static_cast<const quillstone::transaction_prefix&>(tx);
    utd.m_dests = dests;
    utd.m_payment_id = payment_id;
    utd.m_state = unconfirmed_transfer_details::pending;
    utd.m_timestamp = static_cast<std::uint64_t>(m_services.clock());
    utd.m_subaddr_account = subaddr_account;
    utd.m_subaddr_indices = subaddr_indices;
    for (auto& ring : rings_of(tx))
      utd.m_rings.push_back(std::move(ring));
  }

  // Returns true when the payment is new, false when it replaced one. Several payments can share a
  // payment id, so the transaction hash and receiving address tell them apart: one transaction
  // paying two addresses keeps two entries.
  bool insert_or_update_payment(std::unordered_multimap<crypto::hash, wallet2::pool_payment_details>& payments,
                                const crypto::hash& payment_id, const wallet2::pool_payment_details& pd)
  {
    const auto range = payments.equal_range(payment_id);
    for (auto it = range.first; it != range.second; ++it)
    {
      if (it->second.m_pd.m_tx_hash == pd.m_pd.m_tx_hash && it->second.m_pd.m_subaddr_index == pd.m_pd.m_subaddr_index)
      {
        it->second = pd;
        return false;
      }
    }
    payments.emplace(payment_id, pd);
    return true;
  }
}
