// After a key-image import: the transactions that spent the newly known key
// images. A view-only wallet saw their change arrive but could not tell the
// inputs were its own; the daemon gives them back, and they are recorded as
// outgoing transfers with the spent outputs marked at their heights. Spends
// by transactions the wallet never saw leave one placeholder record.
#include "wallet/engine/wallet2.h"

#include "common/perf_timer.h"
#include "hex.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "wallet/engine/wallet2_daemon_call.h"
#include "wallet/engine/wallet2_pruned_tx.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  // Indexes key images by the transaction that spent them, using just the transactions that paid
  // this wallet something. A spend therefore turns up here if it also returned an output, such as
  // change; one that returned nothing stays absent. Inputs of other kinds, such as a coinbase
  // input, carry no key image and are passed over. Run it before classify, which would otherwise
  // find no spender and put each index in swept.
  void wallet2::spent_reconstruction::map_spenders(const transfer_container& transfers)
  {
    for (const transfer_details& td : transfers)
      for (const quillstone::txin_v& in : td.m_tx->vin)
        if (const auto* to_key = std::get_if<quillstone::txin_to_key>(&in))
          spenders.emplace(to_key->k_image, td.m_txid);
  }

  // Sorts one spent output into one of two lists: its spender is known and can be fetched, or it
  // is not and the index goes to swept. For example, if transaction X spent images A and B, the
  // call for A adds X to spending_ids, while the call for B finds X already in spending_ids_seen
  // and adds nothing.
  void wallet2::spent_reconstruction::classify(const crypto::key_image& key_image, std::size_t transfer_index)
  {
    const auto spender = spenders.find(key_image);
    if (spender == spenders.end())
      swept.push_back(transfer_index);
    else if (spending_ids_seen.insert(spender->second).second)
      spending_ids.push_back(spender->second);
  }

  // Expects both lists of the reconstruction to be filled by classify. Transactions are recorded
  // one at a time inside the loop, so a raise on a later one leaves the earlier ones already
  // marked and recorded.
  void wallet2::rebuild_spending_transactions(const spent_reconstruction& rebuild)
  {
    quillstone::COMMAND_RPC_GET_TRANSACTIONS::request gettxs_req{};
    quillstone::COMMAND_RPC_GET_TRANSACTIONS::response gettxs_res{};
    for (const crypto::hash& txid : rebuild.spending_ids)
      gettxs_req.txs_hashes.push_back(quex::hex_of(txid));
    gettxs_req.decode_as_json = false;
    // Pruned data is enough, since the loop below reads the public keys, inputs, outputs and
    // encoded amounts but checks no proofs.
    gettxs_req.prune = true;
    gettxs_req.split = false;
    {
      LoggingPerformanceTimer fetch_timer("import_key_images_E", "perf.wallet.wallet2", 1000000, el::Level::Info);
      // Held from reading the credit balance through the call to the cost check, so that another
      // caller taking this mutex cannot change the balance in between.
      std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);
      const std::uint64_t pre_call_credits = m_daemon.m_rpc_payment_state.credits;
      gettxs_req.client = get_client_signature();
      const bool r = quex::net_utils::invoke_http_json("/gettransactions", gettxs_req, gettxs_res,
                                                       *m_daemon.m_http_client, daemon_call::timeout, "POST");
      if (!r)
        m_daemon.m_http_client->throw_if_silent("gettransactions");
      throw_on_rpc_response_error(r, {}, gettxs_res.status, "gettransactions");
      RAISE_WALLET_ERROR_IF(gettxs_res.status != CORE_RPC_STATUS_OK, error::wallet_generic_rpc_error,
                            "gettransactions", gettxs_res.status);
      // The loop pairs reply k with spending_ids[k], so a shorter or longer reply must be refused
      // before anything is indexed.
      RAISE_WALLET_ERROR_IF(gettxs_res.txs.size() != rebuild.spending_ids.size(), error::wallet_internal_error,
                            "daemon returned wrong response for gettransactions, wrong count = " +
                                std::to_string(gettxs_res.txs.size()) + ", expected " +
                                std::to_string(rebuild.spending_ids.size()));
      // The expected cost is half a credit per requested transaction: 4 ids give 2.0.
      check_rpc_cost(m_daemon.m_rpc_payment_state, "/gettransactions", gettxs_res.credits, pre_call_credits,
                     0.5 * static_cast<double>(rebuild.spending_ids.size()), "wallet.wallet2");
    }

    {
      LoggingPerformanceTimer rebuild_timer("import_key_images_F", "perf.wallet.wallet2", 1000000, el::Level::Info);
      const quillstone::account_keys& keys = m_identity.m_account.get_keys();
      hw::device& hwdev = keys.get_device();
      for (std::size_t k = 0; k < gettxs_res.txs.size(); ++k)
      {
        const auto& e = gettxs_res.txs[k];
        const crypto::hash& txid = rebuild.spending_ids[k];
        // The block height is used below as the height of the spend, which a transaction still in
        // the pool does not have.
        RAISE_WALLET_ERROR_IF(e.in_pool, error::wallet_internal_error, "spent tx isn't supposed to be in txpool");
        quillstone::transaction spent_tx;
        crypto::hash spnet_txid_parsed;
        RAISE_WALLET_ERROR_IF(!get_pruned_tx(e, spent_tx, spnet_txid_parsed), error::wallet_internal_error,
                              "Failed to get tx from daemon");
        // The id parsed from the returned data must equal the one requested at this position. This
        // catches a reply in another order as well as a substituted transaction.
        RAISE_WALLET_ERROR_IF(!(spnet_txid_parsed == txid), error::wallet_internal_error, "parsed txid mismatch");

        const crypto::public_key tx_pub_key = quillstone::get_tx_pub_key_from_extra(spent_tx, 0);
        crypto::key_derivation derivation;
        bool r = hwdev.generate_key_derivation(tx_pub_key, keys.m_view_secret_key, derivation);
        // Unlike collect_returning_key_images, which substitutes a dummy derivation and goes on, a
        // failure here raises: a missed output would understate what came back.
        RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error, "Failed to generate key derivation");
        const std::vector<crypto::public_key> additional_tx_pub_keys =
            quillstone::get_additional_tx_pub_keys_from_extra(spent_tx);
        std::vector<crypto::key_derivation> additional_derivations(additional_tx_pub_keys.size());
        for (std::size_t i = 0; i < additional_tx_pub_keys.size(); ++i)
        {
          r = hwdev.generate_key_derivation(additional_tx_pub_keys[i], keys.m_view_secret_key,
                                            additional_derivations[i]);
          RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error, "Failed to generate key derivation");
        }

        std::uint64_t tx_money_got_in_outs = 0;
        const bool coinbase = quillstone::is_coinbase(spent_tx);
        for (std::size_t i = 0; i < spent_tx.vout.size(); ++i)
        {
          tx_scan_info_t tx_scan_info;
          // Set beforehand so that the scan counts as failed unless the call clears it.
          tx_scan_info.error = true;
          check_acc_out_precomp(spent_tx.vout[i], derivation, additional_derivations, i, tx_scan_info);
          RAISE_WALLET_ERROR_IF(tx_scan_info.error, error::wallet_internal_error, "check_acc_out_precomp failed");
          if (!tx_scan_info.received)
            continue;
          // A zero amount outside a coinbase means the real one is encoded in the RingCT data. It
          // is decoded with the derivation that matched the output, which may be the main one or
          // an additional one.
          if (tx_scan_info.money_transfered == 0 && !coinbase)
          {
            rct::key mask;
            tx_scan_info.money_transfered = tools::decodeRct(spent_tx.rct_signatures, tx_scan_info.received->derivation,
                                                             static_cast<unsigned int>(i), mask, hwdev);
          }
          // Comparing against the remaining room avoids wrapping in the check itself. A total that
          // would land exactly on the maximum is refused too: if the maximum were 255, a total of
          // 250 could take 4 more but not 5.
          RAISE_WALLET_ERROR_IF(tx_money_got_in_outs >=
                                    std::numeric_limits<std::uint64_t>::max() - tx_scan_info.money_transfered,
                                error::wallet_internal_error, "Overflow in received amounts");
          tx_money_got_in_outs += tx_scan_info.money_transfered;
        }

        std::uint64_t tx_money_spent_in_ins = 0;
        // The maximum stands for "no account yet" and stays if no input matches a known key image.
        std::uint32_t subaddr_account = std::numeric_limits<std::uint32_t>::max();
        std::set<std::uint32_t> subaddr_indices;
        for (const quillstone::txin_v& in : spent_tx.vin)
        {
          const auto* to_key = std::get_if<quillstone::txin_to_key>(&in);
          if (!to_key)
            continue;
          const auto it = m_cache.m_key_images.find(to_key->k_image);
          // Inputs whose key image is not in the cache are left out of the spent total.
          if (it == m_cache.m_key_images.end())
            continue;
          const auto& m_transfers = m_cache.m_transfers;  // the name the raises log
          RAISE_WALLET_ERROR_IF(it->second >= m_transfers.size(), error::wallet_internal_error,
                                "Key images cache contains illegal transfer offset: " + std::to_string(it->second) +
                                    " m_transfers.size() = " + std::to_string(m_transfers.size()));
          const transfer_details& td = m_transfers[it->second];
          const std::uint64_t amount = to_key->amount;
          // RingCT inputs carry amount 0, so only a visible amount can be compared with the stored
          // one.
          RAISE_WALLET_ERROR_IF(amount != 0 && amount != td.amount(), error::wallet_internal_error,
                                "Inconsistent amount in tx input: got " + quillstone::print_money(amount) +
                                    ", expected " + quillstone::print_money(td.amount()));
          MWARNING("Spent money: " << quillstone::print_money(td.amount()) << ", with tx: <" << quex::hex_of(txid)
                                   << ">");
          set_spent(it->second, e.block_height);
          if (m_callback)
            m_callback->on_output_spent(e.block_height, txid, spent_tx, td.amount(), spent_tx, td.m_subaddr_index);
          if (subaddr_account != std::numeric_limits<std::uint32_t>::max() &&
              subaddr_account != td.m_subaddr_index.major)
            MWARNING("WARNING: This tx spends outputs received by different subaddress accounts, which isn't "
                     "supposed to happen");
          // Mixed accounts only cause a warning, and the last matching input decides the account
          // that is recorded.
          subaddr_account = td.m_subaddr_index.major;
          tx_money_spent_in_ins += td.amount();
          subaddr_indices.insert(td.m_subaddr_index.minor);
        }

        // Both totals cover this wallet's side alone: with 10 spent and 3 returned, the remaining
        // 7 went to payments and the fee.
        process_outgoing(txid, spent_tx, e.block_height, e.block_timestamp, tx_money_spent_in_ins,
                         tx_money_got_in_outs, subaddr_account, subaddr_indices);

        // The returned output may have been listed as an incoming payment, which would now
        // duplicate the outgoing record. Leaving the loop right after the erase matters, because
        // the iterator is no longer valid.
        for (auto it = m_cache.m_payments.begin(); it != m_cache.m_payments.end(); ++it)
          if (it->second.m_tx_hash == txid)
          {
            m_cache.m_payments.erase(it);
            break;
          }
      }
    }

    LoggingPerformanceTimer placeholder_timer("import_key_images_G", "perf.wallet.wallet2", 1000000, el::Level::Info);
    for (const std::size_t i : rebuild.swept)
    {
      const transfer_details& td = m_cache.m_transfers[i];
      confirmed_transfer_details pd;
      // Equal amounts in and out make the implied fee zero, while the maximum in change, height
      // and account marks them as unknown.
      pd.m_amount_in = td.amount();
      pd.m_amount_out = td.amount();
      pd.m_change = std::numeric_limits<std::uint64_t>::max();
      pd.m_block_height = std::numeric_limits<std::uint64_t>::max();
      pd.m_subaddr_account = std::numeric_limits<std::uint32_t>::max();
      m_cache.m_confirmed_txs.emplace(crypto::hash{}, std::move(pd));
    }
  }
}
