// The second half of processing a transaction: the wallet's outputs it
// spends (by key image), the rings that name owned outputs, the outgoing
// record, the change taken out of what counts as received, the payment id,
// the incoming payments, and the notification command.
#include "wallet/engine/wallet2.h"

#include <cstring>

#include "common/notify.h"
#include "common/perf_timer.h"
#include "hex.h"
#include "log.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/tx_accessors.h"
#include "wallet/engine/wallet2_scan_state.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/amount_sums.h"
#include "wallet/rules/payment_id_choice.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Works on one new_tx_scan that the receiving phase has already filled with totals per receiving
// address. check_tx_amounts sets the fee and tries out the sum of spends without changing any
// wallet record. process_spends_and_payments then drives the rest: record_spend gathers the spent
// sum and the spending account from each owned input, and record_outgoing_tx weighs these against
// what came back. Only after that does drop_change_from_received take the change out of the
// totals, since the outgoing record needs it. What is left becomes payments under the id that
// received_payment_id finds.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  // A result of 0 is ambiguous to callers: it stands for an unknown amount, but also comes out
  // when spent and fee are equal.
  std::uint64_t spent_less_fee(std::uint64_t spent, std::uint64_t fee)
  {
    // A wallet that knows the key images of only some of its outputs (a
    // view-only one) may count less spent than the fee: what went out is
    // then not known, and never a wrapped difference.
    if (spent < fee)
    {
      MWARNING("Fee above the amount the wallet knows it spent: amount out not known");
      return 0;
    }
    return spent - fee;
  }

  // Gives the transfer index of the owned output that has this key image, or nothing when the
  // wallet doesn't know the image. A record carrying the same txid was made or replaced by this
  // very transaction, so it isn't counted as spent by it. The index is used without a range check,
  // so m_key_images must only hold valid positions in m_transfers.
  std::optional<std::size_t> wallet2::owned_output_spent(const crypto::key_image& key_image,
                                                        const crypto::hash& txid) const
  {
    const auto owned = m_cache.m_key_images.find(key_image);
    if (owned == m_cache.m_key_images.end() || m_cache.m_transfers[owned->second].m_txid == txid)
      return std::nullopt;
    return owned->second;
  }

  // A dry run of the spend accounting. Apart from scan.fee it stores nothing: the sum is thrown
  // away, and only the overflow check matters. An overflow raises here, so record_spend can later
  // add the same amounts without checking.
  void wallet2::check_tx_amounts(new_tx_scan& scan) const
  {
    const quillstone::transaction& tx = scan.tx;
    if (scan.miner_tx)
      scan.fee = 0;
    else if (tx.version == 1)
    {
      // Version 1 has no fee field to read, so the fee is worked out from the transaction's
      // amounts, which can fail. Later versions state it in their RingCT data.
      const std::optional<std::uint64_t> fee = rules::v1_fee(tx);
      RAISE_WALLET_ERROR_IF(!fee, error::wallet_internal_error,
                            "Overflow in the amounts of transaction " + quex::hex_of(scan.txid));
      scan.fee = *fee;
    }
    else
      scan.fee = tx.rct_signatures.txnFee;

    std::uint64_t spent = 0;
    for (const quillstone::txin_v& in : tx.vin)
    {
      const auto* key_in = std::get_if<quillstone::txin_to_key>(&in);
      if (!key_in)
        continue;
      const std::optional<std::size_t> owned = owned_output_spent(key_in->k_image, scan.txid);
      if (!owned)
        continue;
      // An input amount of 0 means it is hidden, so the wallet's own record supplies it.
      // record_spend chooses the same way, and the two must stay in step for this check to cover
      // its sum.
      const std::uint64_t amount = key_in->amount != 0 ? key_in->amount : m_cache.m_transfers[*owned].m_amount;
      RAISE_WALLET_ERROR_IF(!rules::add_amount(spent, amount), error::wallet_internal_error,
                            "Overflow in the amounts spent by transaction " + quex::hex_of(scan.txid));
    }
  }

  // Keeps one entry per transaction, so a transaction already added as received or for an earlier
  // input is left as it is. The index is the number of entries before the insertion: the first
  // gets 0, the next 1. The `what` text goes only into the log.
  void wallet2::add_background_synced_tx(const new_tx_scan& scan, const char* what)
  {
    auto& background_txs = m_cache.m_background_sync_data.txs;
    if (background_txs.count(scan.txid))
      return;
    const std::uint64_t index = background_txs.size();
    LOG_PRINT_L2("Adding " << what << " tx " << quex::hex_for_log(scan.txid) << " to background sync data (idx="
                           << index << ")");
    background_txs.emplace(scan.txid, background_synced_tx_t{index, scan.tx, scan.o_indices, scan.height, scan.ts,
                                                             scan.double_spend_seen});
  }

  void wallet2::record_spend(new_tx_scan& scan, const quillstone::txin_to_key& in, std::size_t transfer)
  {
    transfer_details& td = m_cache.m_transfers[transfer];
    std::uint64_t amount = in.amount;
    if (amount != 0)
    {
      if (amount != td.m_amount)
      {
        MERROR("Inconsistent amount in tx input: got " << quillstone::print_money(amount) << ", expected "
                                                      << quillstone::print_money(td.m_amount));
        // The amount written in the input wins over the recorded one, so the record agrees with
        // what is added to spent_in_ins below.
        td.m_amount = amount;
      }
    }
    else
      amount = td.m_amount;
    if (scan.spend_account && *scan.spend_account != td.m_subaddr_index.major)
      MERROR("spent funds are from different subaddress accounts; count of incoming/outgoing payments will be "
             "incorrect");
    // The last owned input decides the account, while the minor indices of all owned inputs gather
    // in one set. With inputs from account 0 and then account 2, only receipts of account 2 are
    // later treated as change.
    scan.spend_account = td.m_subaddr_index.major;
    scan.spend_minor_indices.insert(td.m_subaddr_index.minor);
    MWARNING("Spent money: " << quillstone::print_money(amount) << ", with tx: " << quex::hex_for_log(scan.txid));
    set_spent(transfer, scan.height);
    // Summed once already, checked, before anything was recorded.
    scan.spent_in_ins += amount;
    // A pool spend has marked the output and counted towards the sum by now, but it raises no
    // spent callback and adds no background sync entry.
    if (scan.pool)
      return;
    if (!scan.ignore_callbacks && m_callback)
      m_callback->on_output_spent(scan.height, scan.txid, scan.tx, amount, scan.tx, td.m_subaddr_index);
    if (m_background.m_background_syncing)
      add_background_synced_tx(scan, "spent");
  }

  void wallet2::record_ring_uses(const new_tx_scan& scan, const quillstone::txin_to_key& in, bool own_key_image)
  {
    // Rings naming owned outputs: kept when the user asks, and while
    // background syncing (no key images then) as the sign of a plausible
    // spend to look at later.
    if (!m_settings.m_track_uses && !(m_background.m_background_syncing && !own_key_image))
      return;
    auto& transfers = m_cache.m_transfers;
    LoggingPerformanceTimer timer("track_uses", "perf.wallet.wallet2", 1000000, performance_timer_log_level);
    // Ring members are stored as steps from the one before: 100, 5, 20 names the outputs 100, 105
    // and 125. Global indices are absolute, so they can only be compared after this conversion.
    const std::vector<std::uint64_t> offsets = quillstone::relative_output_offsets_to_absolute(in.key_offsets);
    const auto use = [&](std::size_t t) {
      if (m_settings.m_track_uses)
        transfers[t].m_uses.emplace_back(scan.height, scan.txid);
      // An output whose key image is known would have been found by that image if it were spent,
      // so its presence in a ring says nothing new. Only outputs with unknown images make the
      // spend plausible.
      if (m_background.m_background_syncing && !transfers[t].m_key_image_known)
        add_background_synced_tx(scan, "plausible spent");
    };
    if (scan.output_tracker_cache)
    {
      for (const std::uint64_t offset : offsets)
      {
        // The key pairs the amount with the global index, just as record_received_outputs stores
        // it. One lookup per ring member replaces the walk over all transfers below.
        const auto hit = scan.output_tracker_cache->find({in.amount, offset});
        if (hit == scan.output_tracker_cache->end())
          continue;
        RAISE_WALLET_ERROR_IF(hit->second >= transfers.size(), error::wallet_internal_error,
                              "Output tracker cache index out of range");
        use(hit->second);
      }
    }
    else
    {
      // Global indices count per amount: a ring names an output by both.
      for (std::size_t t = 0; t < transfers.size(); ++t)
      {
        if (index_amount(transfers[t]) != in.amount)
          continue;
        for (const std::uint64_t offset : offsets)
          if (offset == transfers[t].m_global_output_index)
            use(t);
      }
    }
  }

  // Needs spend_account to be set. The caller ensures this by testing spent_in_ins, which only
  // record_spend raises, and it sets the account first.
  void wallet2::record_outgoing_tx(new_tx_scan& scan)
  {
    const crypto::hash& txid = scan.txid;
    const std::uint64_t spent = scan.spent_in_ins;
    const std::uint32_t account = *scan.spend_account;
    std::uint64_t self_received = 0;
    // Counts every subaddress of the spending account, not just those that were spent from. The
    // sum is unchecked here, being part of the total that check_received_amounts adds up with an
    // overflow check.
    for (const auto& [index, amount] : scan.tx_money_got_in_outs)
      if (index.major == account)
        self_received += amount;
    if (!scan.pool)
    {
      process_outgoing(txid, scan.tx, scan.height, scan.ts, spent, self_received, account, scan.spend_minor_indices);
      // Everything not paid back went to the fee: a transfer to oneself.
      if (spent >= scan.fee && spent - scan.fee == self_received)
      {
        const auto confirmed = m_cache.m_confirmed_txs.find(txid);
        RAISE_WALLET_ERROR_IF(confirmed == m_cache.m_confirmed_txs.end(), error::wallet_internal_error,
                              "confirmed tx wasn't found: " + quex::hex_of(txid));
        confirmed->second.m_change = self_received;
      }
    }
    else if (!m_cache.m_unconfirmed_txs.count(txid))
    {
      add_unconfirmed_tx(txid, scan.tx, spent, {}, crypto::hash{}, self_received, account, scan.spend_minor_indices);
      const auto unconfirmed = m_cache.m_unconfirmed_txs.find(txid);
      RAISE_WALLET_ERROR_IF(unconfirmed == m_cache.m_unconfirmed_txs.end(), error::wallet_internal_error,
                            "unconfirmed tx wasn't found: " + quex::hex_of(txid));
      // The amount out includes the change. Version 1 outputs are written in clear and can be
      // summed, with 0 standing in when no sum is available; otherwise 100 spent with a fee of 2
      // gives 98.
      unconfirmed->second.m_amount_out =
        scan.tx.version == 1 ? rules::outputs_amount(scan.tx).value_or(0) : spent_less_fee(spent, scan.fee);
      // Scanned from the update's pool answer, after its records were
      // settled: the pool holds it, as it would have said of a record made
      // before.
      if (listed_in_pool(txid))
        mark_in_pool(txid, unconfirmed->second);
    }
  }

  void wallet2::drop_change_from_received(new_tx_scan& scan)
  {
    for (auto it = scan.tx_money_got_in_outs.begin(); it != scan.tx_money_got_in_outs.end();)
    {
      if (it->first.major != *scan.spend_account)
      {
        ++it;
        continue;
      }
      // Both maps are keyed by address and must lose the entry together. This erase comes first
      // because it reads the key through `it`, which the next line moves on.
      scan.tx_amounts_individual_outs.erase(it->first);
      it = scan.tx_money_got_in_outs.erase(it);
    }
  }

  // Returns a zeroed id when there is none, when it is ignored, or when it can't be decrypted.
  // scan.extra_fields must be set before the call, as it is dereferenced unchecked.
  crypto::hash wallet2::received_payment_id(const new_tx_scan& scan)
  {
    crypto::hash payment_id{};
    const rules::payment_id_choice choice = rules::choose_payment_id(*scan.extra_fields, scan.block_version);
    switch (choice.kind)
    {
      case rules::payment_id_choice::encrypted:
      {
        LOG_PRINT_L2("Found encrypted payment ID: " << quex::hex_for_log(choice.short_id));
        MINFO("Consider using subaddresses instead of encrypted payment IDs");
        if (scan.tx_pub_key == crypto::null_pkey)
        {
          MINFO("No public key found in tx, unable to decrypt payment id");
          break;
        }
        // Decryption works in place on a copy, so the failure message can still log the id as it
        // was found.
        crypto::hash8 short_id = choice.short_id;
        if (m_identity.m_account.get_device().encrypt_payment_id(short_id, scan.tx_pub_key,
                                                                 m_identity.m_account.get_keys().m_view_secret_key))
        {
          LOG_PRINT_L2("Decrypted payment ID: " << quex::hex_for_log(short_id));
          // The short id fills only the first 8 bytes; the rest stay zero from the initialisation
          // above.
          std::memcpy(payment_id.data, short_id.data, sizeof(short_id.data));
        }
        else
          MWARNING("Failed to decrypt payment ID: " << quex::hex_for_log(choice.short_id));
        break;
      }
      case rules::payment_id_choice::plain:
        LOG_PRINT_L2("Found unencrypted payment ID: " << quex::hex_for_log(choice.long_id));
        MWARNING("Found unencrypted payment ID: these are bad for privacy, consider using subaddresses instead");
        payment_id = choice.long_id;
        break;
      case rules::payment_id_choice::plain_ignored:
        LOG_PRINT_L2("Found unencrypted payment ID in tx " << quex::hex_for_log(scan.txid) << " (ignored)");
        MWARNING("Found OBSOLETE AND IGNORED unencrypted payment ID: these are bad for privacy, use subaddresses "
                 "instead");
        break;
      case rules::payment_id_choice::none:
        break;
    }
    return payment_id;
  }

  // Makes one payment per receiving address still in the totals, all under the same payment id.
  // Addresses of accounts other than the spending one remain, so a transfer between the wallet's
  // own accounts also appears as incoming.
  void wallet2::record_payments(new_tx_scan& scan, const crypto::hash& payment_id)
  {
    const crypto::hash& txid = scan.txid;
    bool all_replaced = true;
    for (const auto& [index, amount] : scan.tx_money_got_in_outs)
    {
      payment_details payment;
      payment.m_tx_hash = txid;
      payment.m_amount = amount;
      payment.m_amounts = scan.tx_amounts_individual_outs[index];
      payment.m_fee = scan.fee;
      payment.m_block_height = scan.height;
      payment.m_unlock_time = scan.tx.unlock_time;
      payment.m_timestamp = scan.ts;
      payment.m_coinbase = scan.miner_tx;
      payment.m_subaddr_index = index;
      if (scan.pool)
      {
        // A single true result is enough to keep the notification.
        if (insert_or_update_payment(m_cache.m_unconfirmed_payments, payment_id,
                                     pool_payment_details{payment, scan.double_spend_seen}))
          all_replaced = false;
        if (m_callback)
          m_callback->on_pool_output_received(scan.height, txid, scan.tx, amount, index);
      }
      else
        m_cache.m_payments.emplace(payment_id, payment);
      LOG_PRINT_L2("Payment found in " << (scan.pool ? "pool" : "block") << ": " << quex::hex_for_log(payment_id)
                                       << " / " << quex::hex_for_log(txid) << " / " << amount);
    }
    // A pool transaction seen before is not announced again.
    if (scan.pool && all_replaced)
      scan.notify = false;
  }

  void wallet2::process_spends_and_payments(new_tx_scan& scan)
  {
    for (const quillstone::txin_v& in : scan.tx.vin)
    {
      const auto* key_in = std::get_if<quillstone::txin_to_key>(&in);
      if (!key_in)
        continue;
      // Received outputs are recorded before this loop runs, which is why the txid test inside
      // owned_output_spent matters here.
      const std::optional<std::size_t> spent = owned_output_spent(key_in->k_image, scan.txid);
      const bool own_key_image = spent.has_value();
      if (own_key_image)
        record_spend(scan, *key_in, *spent);
      // Must follow record_spend: a known spend is then already in the background sync data as
      // spent. Rings of pool transactions are not recorded.
      if (!scan.pool)
        record_ring_uses(scan, *key_in, own_key_image);
    }

    if (scan.spent_in_ins > 0)
      record_outgoing_tx(scan);
    // What comes back to the spending account is change, not a payment.
    if (scan.spend_account)
      drop_change_from_received(scan);
    if (!scan.tx_money_got_in_outs.empty())
      record_payments(scan, received_payment_id(scan));

    if (scan.notify)
    {
      // The local shared_ptr keeps the notifier alive through the call even if the member is
      // replaced meanwhile.
      const std::shared_ptr<Notify> notifier = m_tx_notify;
      if (notifier)
        notifier->notify("%s", quex::hex_of(scan.txid).c_str(), nullptr);
    }
  }
}
