// Processing one transaction the wallet learnt of (from a block, the pool, a
// rescan or a background cache). Its outputs are tested under each
// transaction public key of the extra field in turn, against the main
// derivation and, with the first key only, the additional derivations (one
// per output, present when the transaction pays subaddresses). A found
// output is not tested again under a later key.
//
// Nothing of the transaction is recorded until every check has passed: the
// found outputs are first weighed against the wallet's records (and against
// each other), the totals checked, and only then are outputs, spends,
// outgoing records and payments written. Of what a failure leaves, only the
// subaddresses the transaction revealed stay watched.
#include "wallet/engine/wallet2.h"

#include <memory>

#include "common/perf_timer.h"
#include "hex.h"
#include "log.h"
#include "memwipe.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "wallet/engine/wallet2_scan_state.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // A record as new, field by field: a fresh record (with its locked
    // secret) would lock and unlock a page of its own.
    void reset_scan_record(wallet2::tx_scan_info_t& r)
    {
      r.in_ephemeral.pub = crypto::public_key{};
      memwipe(&r.in_ephemeral.sec, sizeof(r.in_ephemeral.sec));
      r.ki = crypto::key_image{};
      r.mask = rct::key{};
      r.amount = 0;
      r.money_transfered = 0;
      r.error = false;
      r.received.reset();
    }
  }

  void wallet2::process_new_transaction(const crypto::hash& txid, const quillstone::transaction& tx,
                                        const std::vector<std::uint64_t>& o_indices, std::uint64_t height,
                                        std::uint8_t block_version, std::uint64_t ts, bool miner_tx, bool pool,
                                        bool double_spend_seen, const tx_cache_data& tx_cache_data,
                                        output_tracker_cache_t* output_tracker_cache, bool ignore_callbacks)
  {
    LoggingPerformanceTimer timer("process_new_transaction", "perf.wallet.wallet2", 1000000,
                                  performance_timer_log_level);

    const std::size_t n_outputs = tx.vout.size();
    std::vector<tx_scan_info_t>& records = m_sync.m_scan_records;
    if (records.size() < n_outputs)
      records.resize(n_outputs);
    for (std::size_t i = 0; i < n_outputs; ++i)
      reset_scan_record(records[i]);
    // The one-time secret keys and the masks of owned outputs are not
    // needed once the transaction is done, however it ends: the records
    // stay with the wallet for the next one, and move when they grow.
    const struct wipe_secrets
    {
      std::vector<tx_scan_info_t>& records;
      std::size_t n;
      ~wipe_secrets()
      {
        for (std::size_t i = 0; i < n; ++i)
        {
          memwipe(&records[i].in_ephemeral.sec, sizeof(records[i].in_ephemeral.sec));
          memwipe(&records[i].mask, sizeof(records[i].mask));
        }
      }
    } wipe{records, n_outputs};

    new_tx_scan scan{txid,   tx,   o_indices,         height,       block_version,    ts,     miner_tx,
                     pool,   double_spend_seen, output_tracker_cache, ignore_callbacks, records};

    std::vector<quillstone::tx_extra_field> parsed_fields;
    if (tx_cache_data.tx_extra_fields.empty())
    {
      // A partial parse may still hold the public key.
      if (!quillstone::parse_tx_extra(tx.extra, parsed_fields))
        MWARNING("Transaction extra has unsupported format: " << quex::hex_for_log(txid));
      scan.extra_fields = &parsed_fields;
    }
    else
      scan.extra_fields = &tx_cache_data.tx_extra_fields;

    std::unique_ptr<bool[]> output_found(new bool[n_outputs]());
    // Which outputs were found under an earlier key: their scan records
    // (an amount that did not decode, say) belong to that key's pass.
    std::unique_ptr<bool[]> found_before(new bool[n_outputs]());

    hw::device& hwdev = m_identity.m_account.get_device();
    const quillstone::account_keys& keys = m_identity.m_account.get_keys();
    auto& tx_scan_info = scan.tx_scan_info;

    std::size_t pk_index = 0;
    while (n_outputs > 0)
    {
      quillstone::tx_extra_pub_key pub_key_field;
      if (!quillstone::find_tx_extra_field_by_type(*scan.extra_fields, pub_key_field, pk_index++))
      {
        if (pk_index == 1)
        {
          MWARNING("Public key wasn't found in the transaction extra. Skipping transaction "
                   << quex::hex_for_log(txid));
          if (!ignore_callbacks && m_callback)
            m_callback->on_transaction_skipped(height, txid, tx);
        }
        break;
      }
      if (!tx_cache_data.primary.empty())
        RAISE_WALLET_ERROR_IF(tx_cache_data.primary.size() < pk_index ||
                                pub_key_field.pub_key != tx_cache_data.primary[pk_index - 1].pkey,
                              error::wallet_internal_error, "tx_cache_data is out of sync");

      scan.tx_pub_key = pub_key_field.pub_key;
      const crypto::public_key& tx_pub_key = scan.tx_pub_key;
      std::vector<std::size_t> outs;
      int num_vouts_received = 0;
      crypto::key_derivation derivation{};
      std::vector<crypto::public_key> additional_tx_pub_keys;
      std::vector<crypto::key_derivation> additional_derivations;
      const is_out_data* cached = nullptr;
      for (std::size_t i = 0; i < n_outputs; ++i)
        found_before[i] = output_found[i];

      if (tx_cache_data.primary.empty())
      {
        std::lock_guard<hw::device> lock(hwdev);
        hwdev.set_mode(hw::device::parse);
        if (!hwdev.generate_key_derivation(tx_pub_key, keys.m_view_secret_key, derivation))
        {
          MWARNING("Failed to generate key derivation from tx pubkey in " << quex::hex_for_log(txid)
                                                                          << ", skipping");
          derivation = quillstone::identity_derivation();
        }
        quillstone::tx_extra_additional_pub_keys additional;
        if (pk_index == 1 && quillstone::find_tx_extra_field_by_type(*scan.extra_fields, additional))
        {
          additional_tx_pub_keys = additional.keys;
          additional_derivations.resize(additional_tx_pub_keys.size());
          for (std::size_t k = 0; k < additional_tx_pub_keys.size(); ++k)
          {
            if (!hwdev.generate_key_derivation(additional_tx_pub_keys[k], keys.m_view_secret_key,
                                               additional_derivations[k]))
            {
              MWARNING("Failed to generate key derivation from additional tx pubkey in "
                       << quex::hex_for_log(txid) << ", skipping");
              additional_derivations[k] = quillstone::identity_derivation();
            }
          }
        }
        hwdev.set_mode(hw::device::none);
      }
      else
      {
        RAISE_WALLET_ERROR_IF(pk_index - 1 >= tx_cache_data.primary.size(), error::wallet_internal_error,
                              "pk_index out of range of tx_cache_data");
        cached = &tx_cache_data.primary[pk_index - 1];
        derivation = cached->derivation;
        if (pk_index == 1)
        {
          for (const is_out_data& a : tx_cache_data.additional)
          {
            additional_tx_pub_keys.push_back(a.pkey);
            additional_derivations.push_back(a.derivation);
          }
        }
      }

      const auto test = [&](std::size_t i) {
        check_acc_out_precomp_if_unseen(tx.vout[i], derivation, additional_derivations, i, cached, tx_scan_info[i],
                                        output_found[i]);
      };
      const auto check_error = [&](std::size_t i) {
        RAISE_WALLET_ERROR_IF(tx_scan_info[i].error && !found_before[i], error::acc_outs_lookup_error, tx,
                              tx_pub_key, keys.m_account_address);
      };
      // Under the device's lock, which the caller holds.
      const auto scan_found = [&](std::size_t i) {
        if (!tx_scan_info[i].received)
          return;
        hwdev.adjust_derivation(tx_scan_info[i].received->derivation, tx_pub_key, additional_tx_pub_keys,
                                derivation, additional_derivations);
        scan_output(tx, miner_tx, tx_pub_key, i, tx_scan_info[i], num_vouts_received, scan.tx_money_got_in_outs,
                    outs, pool);
        if (!tx_scan_info[i].error)
          scan.tx_amounts_individual_outs[tx_scan_info[i].received->index].push_back(
            tx_scan_info[i].money_transfered);
      };

      if (miner_tx && m_settings.m_refresh_type == RefreshNoCoinbase)
      {
        // A coinbase is taken as paying someone else.
      }
      else if (miner_tx && m_settings.m_refresh_type == RefreshOptimizeCoinbase && tx.version < 2)
      {
        // An old coinbase pays one miner: when its first output is not the
        // wallet's, none is.
        test(0);
        check_error(0);
        if (tx_scan_info[0].received)
        {
          for (std::size_t i = 1; i < n_outputs; ++i)
            test(i);
          std::lock_guard<hw::device> lock(hwdev);
          hwdev.set_mode(hw::device::none);
          for (std::size_t i = 0; i < n_outputs; ++i)
          {
            check_error(i);
            scan_found(i);
          }
        }
      }
      else
      {
        for (std::size_t i = 0; i < n_outputs; ++i)
        {
          test(i);
          check_error(i);
          if (tx_scan_info[i].received)
          {
            std::lock_guard<hw::device> lock(hwdev);
            hwdev.set_mode(hw::device::none);
            scan_found(i);
          }
        }
      }

      if (!outs.empty() && num_vouts_received > 0)
        plan_received_outputs(scan, pk_index, outs);
    }

    RAISE_WALLET_ERROR_IF(scan.tx_money_got_in_outs.size() != scan.tx_amounts_individual_outs.size(),
                          error::wallet_internal_error, "Inconsistent size of output arrays");
    check_received_amounts(scan);
    check_tx_amounts(scan);

    // From here on the transaction is recorded.
    if (!miner_tx && !pool)
      process_unconfirmed(txid, tx, height);
    record_received_outputs(scan);
    process_spends_and_payments(scan);
  }
}
