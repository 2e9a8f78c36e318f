// The outputs a transaction pays to the wallet, as owned-output records.
//
// Two outputs can carry the same one-time key (a sender can make them so);
// the wallet keeps one record per key: the first seen, replaced in place
// (same index, same key image) by a later one only when that one is larger
// and the first is still unspent. Otherwise the later output is ignored and
// its amount taken out of the transaction's received totals.
//
// Outputs are weighed under each transaction key as it is processed (the
// subaddress window moves on at once, so that a later key can find outputs
// of the addresses revealed), but recorded only after the whole transaction
// has been checked. Pool transactions are weighed, never recorded: their
// amounts count towards the pool payments.
#include "wallet/engine/wallet2.h"

#include <algorithm>
#include <string>

#include "hex.h"
#include "log.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/tx_accessors.h"
#include "wallet/engine/wallet2_scan_state.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/amount_sums.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // The amount written in the output, or the decoded one when it is hidden.
    std::uint64_t output_amount(const quillstone::transaction& tx, std::size_t o, const wallet2::tx_scan_info_t& info)
    {
      return tx.vout[o].amount != 0 ? tx.vout[o].amount : info.amount;
    }

    // A hidden amount's mask opens its commitment; a clear amount's
    // commitment is made with the identity mask. A version-2 coinbase output
    // is spent as a RingCT output although its amount is written.
    void set_mask(wallet2::transfer_details& td, const quillstone::transaction& tx, std::size_t o,
                  const wallet2::tx_scan_info_t& info, bool miner_tx)
    {
      if (tx.vout[o].amount == 0)
      {
        td.m_mask = info.mask;
        td.m_rct = true;
      }
      else
      {
        td.m_mask = rct::key{};
        td.m_mask.bytes[0] = 1;
        td.m_rct = miner_tx && tx.version == 2;
      }
    }
  }

  bool wallet2::tx_spends_owned_output(const quillstone::transaction& tx) const
  {
    for (const quillstone::txin_v& in : tx.vin)
    {
      const auto* key_in = std::get_if<quillstone::txin_to_key>(&in);
      if (key_in && m_cache.m_key_images.count(key_in->k_image))
        return true;
    }
    return false;
  }

  void wallet2::plan_received_outputs(new_tx_scan& scan, std::size_t pk_index, const std::vector<std::size_t>& outs)
  {
    const quillstone::transaction& tx = scan.tx;
    const std::size_t n_outputs = tx.vout.size();
    const transfer_container& transfers = m_cache.m_transfers;
    if (!scan.pool)
    {
      RAISE_WALLET_ERROR_IF(scan.o_indices.size() != n_outputs, error::wallet_internal_error,
                            "transactions outputs size=" + std::to_string(n_outputs) +
                              " not match with daemon response size=" + std::to_string(scan.o_indices.size()));
      scan.received_in_block = true;
    }

    for (const std::size_t o : outs)
    {
      RAISE_WALLET_ERROR_IF(o >= n_outputs, error::wallet_internal_error,
                            "wrong out in transaction: internal index=" + std::to_string(o) +
                              ", total_outs=" + std::to_string(n_outputs));
      const tx_scan_info_t& info = scan.tx_scan_info[o];
      const crypto::public_key& key = info.in_ephemeral.pub;
      const quillstone::subaddress_index& index = info.received->index;
      RAISE_WALLET_ERROR_IF(m_identity.m_multisig && m_sync.m_multisig_rescan_k.empty() &&
                              !m_sync.m_multisig_rescan_info.empty(),
                            error::wallet_internal_error, "NULL m_multisig_rescan_k");

      // The record this key already has: one this transaction makes, or one
      // of the wallet's.
      std::optional<new_tx_scan::owned_key> existing;
      bool existing_spent = false;
      crypto::hash existing_txid = scan.txid;
      const auto in_tx = scan.owned_keys.find(key);
      if (in_tx != scan.owned_keys.end())
      {
        existing = in_tx->second;
        if (!existing->is_new)
        {
          existing_spent = transfers[existing->index].m_spent;
          existing_txid = transfers[existing->index].m_txid;
        }
      }
      else
      {
        const auto in_wallet = m_cache.m_pub_keys.find(key);
        if (in_wallet != m_cache.m_pub_keys.end())
        {
          RAISE_WALLET_ERROR_IF(in_wallet->second >= transfers.size(), error::wallet_internal_error,
                                "Unexpected transfer index from public key: got " +
                                  std::to_string(in_wallet->second) + ", m_transfers.size() is " +
                                  std::to_string(transfers.size()));
          const transfer_details& td = transfers[in_wallet->second];
          existing = new_tx_scan::owned_key{false, in_wallet->second, td.m_amount};
          existing_spent = td.m_spent;
          existing_txid = td.m_txid;
        }
      }

      std::uint64_t& subaddress_total = scan.tx_money_got_in_outs[index];
      if (!existing)
      {
        if (!scan.pool)
        {
          scan.receipts.push_back({new_tx_scan::receipt::add, o, pk_index, 0, false, 0});
          scan.owned_keys[key] = {true, scan.receipts.size() - 1, info.amount};
          if (within_subaddress_lookahead(index))
            expand_subaddresses(index);
        }
        scan.total_received += info.amount;
        scan.notify = true;
      }
      else if (existing_spent || existing->amount >= info.amount)
      {
        MERROR("Public key " << quex::hex_of(key) << " from received " << quillstone::print_money(info.amount)
                             << " output already exists with " << (existing_spent ? "spent" : "unspent") << " "
                             << quillstone::print_money(existing->amount) << " in tx "
                             << quex::hex_for_log(existing_txid) << ", received output ignored");
        RAISE_WALLET_ERROR_IF(subaddress_total < info.amount, error::wallet_internal_error,
                              "Unexpected values of new and old outputs");
        subaddress_total -= info.amount;
        auto& amounts = scan.tx_amounts_individual_outs[index];
        const auto same = std::find(amounts.begin(), amounts.end(), info.amount);
        RAISE_WALLET_ERROR_IF(same == amounts.end(), error::wallet_internal_error,
                              "Unexpected values of new and old outputs");
        amounts.erase(same);
      }
      else
      {
        MERROR("Public key " << quex::hex_of(key) << " from received " << quillstone::print_money(info.amount)
                             << " output already exists with " << quillstone::print_money(existing->amount)
                             << ", replacing with new output");
        RAISE_WALLET_ERROR_IF(subaddress_total < info.amount || existing->amount > info.amount,
                              error::wallet_internal_error, "Unexpected values of new and old outputs");
        subaddress_total -= existing->amount;
        if (!scan.pool)
        {
          crypto::public_key new_key;
          RAISE_WALLET_ERROR_IF(!quillstone::get_output_public_key(tx.vout[o], new_key) || new_key != key,
                                error::wallet_internal_error, "Inconsistent public keys");
          RAISE_WALLET_ERROR_IF(existing_spent, error::wallet_internal_error, "Inconsistent spent status");
          scan.receipts.push_back(
            {new_tx_scan::receipt::replace, o, pk_index, existing->index, existing->is_new, existing->amount});
          scan.owned_keys[key] = {existing->is_new, existing->index, info.amount};
          if (within_subaddress_lookahead(index))
            expand_subaddresses(index);
        }
        scan.total_received += info.amount - existing->amount;
        scan.notify = true;
      }
    }
  }

  void wallet2::check_received_amounts(new_tx_scan& scan) const
  {
    std::uint64_t outputs_total = 0;
    for (const auto& entry : scan.tx_money_got_in_outs)
      RAISE_WALLET_ERROR_IF(!rules::add_amount(outputs_total, entry.second), error::wallet_internal_error,
                            "Overflow in received amounts");
    std::uint64_t received_total = scan.total_received;
    if (m_sync.m_received_total_probe)
      m_sync.m_received_total_probe(received_total);
    if (outputs_total == received_total)
      return;
    // Loud, in the global category: the wallet's own bookkeeping disagrees
    // with itself, and the transaction is not recorded.
    const char* stars = "**********************************************************************";
    MCWARNING("global", stars);
    MCWARNING("global", "Consistency failure in amounts received");
    MCWARNING("global", "Check transaction " << quex::hex_for_log(scan.txid));
    MCWARNING("global", stars);
    RAISE_WALLET_ERROR(error::wallet_internal_error, "Consistency failure in amounts received");
  }

  void wallet2::record_received_outputs(new_tx_scan& scan)
  {
    const quillstone::transaction& tx = scan.tx;
    auto& background_txs = m_cache.m_background_sync_data.txs;
    if (scan.received_in_block && m_background.m_background_syncing && !background_txs.count(scan.txid))
    {
      const std::uint64_t index = background_txs.size();
      LOG_PRINT_L2("Adding received tx " << quex::hex_for_log(scan.txid) << " to background sync data (idx="
                                         << index << ")");
      background_txs.emplace(scan.txid, background_synced_tx_t{index, tx, scan.o_indices, scan.height, scan.ts,
                                                               scan.double_spend_seen});
    }

    // The transfer index each receipt that adds an output gave it.
    std::vector<std::size_t> added(scan.receipts.size());
    // Every output of the transaction is recorded with the one prefix.
    const wallet2_records::shared_tx_prefix prefix =
      scan.receipts.empty() ? wallet2_records::shared_tx_prefix{}
                            : wallet2_records::shared_tx_prefix(static_cast<const quillstone::transaction_prefix&>(tx));
    for (std::size_t r = 0; r < scan.receipts.size(); ++r)
    {
      const new_tx_scan::receipt& receipt = scan.receipts[r];
      const std::size_t o = receipt.output;
      const tx_scan_info_t& info = scan.tx_scan_info[o];
      const std::uint64_t amount = output_amount(tx, o, info);

      std::size_t idx;
      if (receipt.kind == new_tx_scan::receipt::add)
      {
        transfer_details td;
        td.m_block_height = scan.height;
        td.m_internal_output_index = o;
        td.m_global_output_index = scan.o_indices[o];
        td.m_tx = prefix;
        td.m_txid = scan.txid;
        td.m_key_image = info.ki;
        td.m_key_image_known =
          !m_identity.m_watch_only && !m_identity.m_multisig && !m_background.m_background_syncing;
        if (!td.m_key_image_known)
        {
          // Key images learnt from a wallet that can compute them.
          const auto cold = m_cache.m_cold_key_images.find(info.in_ephemeral.pub);
          if (cold != m_cache.m_cold_key_images.end())
          {
            td.m_key_image = cold->second;
            td.m_key_image_known = true;
          }
        }
        td.m_key_image_request = m_identity.m_watch_only;
        td.m_amount = amount;
        td.m_tx_pub_key_index = receipt.pk_index - 1;
        td.m_key_image_partial = m_identity.m_multisig;
        td.m_subaddr_index = info.received->index;
        set_mask(td, tx, o, info, scan.miner_tx);
        td.m_frozen = false;
        const bool index_key_image = td.m_key_image_known;
        idx = m_cache.owned_outputs().add_transfer(std::move(td), info.in_ephemeral.pub, index_key_image);
        added[r] = idx;
        set_unspent(idx);
        // An output found again after a multisig import rolled the chain
        // back gets the co-signers' entries, and its full key image, now.
        if (m_identity.m_multisig && !m_sync.m_multisig_rescan_info.empty() &&
            idx < m_sync.m_multisig_rescan_info.front().size())
          update_multisig_rescan_info(m_sync.m_multisig_rescan_k, m_sync.m_multisig_rescan_info, idx);
      }
      else
      {
        idx = receipt.target_is_new ? added[receipt.target] : receipt.target;
        transfer_details& td = m_cache.m_transfers[idx];
        td.m_block_height = scan.height;
        td.m_internal_output_index = o;
        td.m_global_output_index = scan.o_indices[o];
        td.m_tx = prefix;
        td.m_txid = scan.txid;
        td.m_amount = amount;
        td.m_tx_pub_key_index = receipt.pk_index - 1;
        td.m_subaddr_index = info.received->index;
        set_mask(td, tx, o, info, scan.miner_tx);
        balance_changed(idx);
      }

      const transfer_details& td = m_cache.m_transfers[idx];
      if (scan.output_tracker_cache)
        (*scan.output_tracker_cache)[{index_amount(td), td.m_global_output_index}] = idx;
      MWARNING("Received money: " << quillstone::print_money(td.m_amount)
                                  << ", with tx: " << quex::hex_for_log(scan.txid));
      if (!scan.ignore_callbacks && m_callback)
        m_callback->on_output_received(scan.height, scan.txid, tx, td.m_amount, receipt.replaced_amount,
                                       td.m_subaddr_index, tx_spends_owned_output(tx), td.m_tx.unlock_time());
    }
  }
}
