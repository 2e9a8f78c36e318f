// Signing an unsigned set with the spend key. Each transaction is rebuilt
// from its construction data with a fresh transaction key, never reusing
// what the view-only wallet built. The signed set tells the view-only wallet
// what it cannot compute itself: the key images of every transfer (in the
// shared transfer order the output import set up) and of the outputs that
// come back to it. The transaction keys stay here; the set carries the
// scalar 1 in their place.
#include "wallet/engine/wallet2.h"

#include <limits>

#include "hex.h"
#include "span.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_core/tx_construction.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Inputs minus outputs; the builder has already refused outputs above
    // inputs, and a sum that cannot be represented is no fee either.
    std::uint64_t fee_of(const wallet2::tx_construction_data& sd)
    {
      std::uint64_t in = 0, out = 0;
      for (const quillstone::tx_source_entry& src : sd.sources)
      {
        RAISE_WALLET_ERROR_IF(src.amount > std::numeric_limits<std::uint64_t>::max() - in,
                              error::wallet_internal_error, "Input amounts overflow");
        in += src.amount;
      }
      for (const quillstone::tx_destination_entry& dst : sd.splitted_dsts)
      {
        RAISE_WALLET_ERROR_IF(dst.amount > std::numeric_limits<std::uint64_t>::max() - out,
                              error::wallet_internal_error, "Output amounts overflow");
        out += dst.amount;
      }
      RAISE_WALLET_ERROR_IF(out > in, error::wallet_internal_error, "Outputs exceed inputs");
      return in - out;
    }
  }

  crypto::secret_key wallet2::signed_tx_key_placeholder()
  {
    crypto::secret_key one = crypto::null_skey;
    one.data[0] = 1;
    return one;
  }

  bool wallet2::sign_tx(const std::string& unsigned_filename, const std::string& signed_filename,
                        std::vector<pending_tx>& ptx, std::function<bool(const unsigned_tx_set&)> accept_func,
                        bool export_raw)
  {
    unsigned_tx_set exported_txs;
    if (!load_unsigned_tx(unsigned_filename, exported_txs))
      return false;
    if (accept_func && !accept_func(exported_txs))
    {
      MINFO("Transactions rejected by callback");
      return false;
    }
    return sign_tx(exported_txs, signed_filename, ptx, export_raw);
  }

  bool wallet2::sign_tx(unsigned_tx_set& exported_txs, const std::string& signed_filename,
                        std::vector<pending_tx>& ptx, bool export_raw)
  {
    signed_tx_set signed_txes;
    const std::string blob = sign_tx_dump_to_str(exported_txs, ptx, signed_txes);
    if (blob.empty())
    {
      MWARNING("Failed to sign unsigned_tx_set");
      return false;
    }
    if (!save_to_file(signed_filename, blob))
    {
      MWARNING("Failed to save file to " << signed_filename);
      return false;
    }
    if (export_raw)
    {
      for (std::size_t i = 0; i < signed_txes.ptx.size(); ++i)
      {
        std::string raw_filename = signed_filename + "_raw";
        if (signed_txes.ptx.size() > 1)
          raw_filename += "_" + std::to_string(i);
        const std::string hex = quex::to_hex::string(quex::strspan(quillstone::tx_to_blob(signed_txes.ptx[i].tx)));
        if (!save_to_file(raw_filename, hex))
        {
          MWARNING("Failed to save file to " << raw_filename);
          return false;
        }
      }
    }
    return true;
  }

  bool wallet2::sign_tx(unsigned_tx_set& exported_txs, std::vector<pending_tx>& txs, signed_tx_set& signed_txes)
  {
    if (!std::get<2>(exported_txs.new_transfers).empty())
      import_outputs(exported_txs.new_transfers);
    else if (!std::get<2>(exported_txs.transfers).empty())
      import_outputs(exported_txs.transfers);

    // The set comes from a wallet that holds no spend key and may be
    // hostile: what it calls change must come back to this wallet, or a
    // payment to anyone could pass as change. Checked for every
    // transaction before any is built.
    for (const tx_construction_data& sd : exported_txs.txes)
      RAISE_WALLET_ERROR_IF(sd.change_dts.amount > 0 && !is_own_address(sd.change_dts.addr),
                            error::wallet_internal_error, "Claimed change does not go to this wallet");

    const quillstone::account_keys& keys = m_identity.m_account.get_keys();
    // The real keys of transaction n are read back from entry n, so the
    // caller's list is started afresh whatever it held.
    txs.clear();
    for (std::size_t n = 0; n < exported_txs.txes.size(); ++n)
    {
      tx_construction_data& sd = exported_txs.txes[n];
      RAISE_WALLET_ERROR_IF(sd.sources.empty(), error::wallet_internal_error, "Empty sources");
      RAISE_WALLET_ERROR_IF(sd.unlock_time, error::nonzero_unlock_time);
      MINFO(" " << (n + 1) << ": " << sd.sources.size() << " inputs, ring size " << sd.sources[0].outputs.size());

      signed_txes.ptx.emplace_back();
      pending_tx& ptx = signed_txes.ptx.back();
      crypto::secret_key tx_key;
      std::vector<crypto::secret_key> additional_tx_keys;
      const rct::RCTConfig rct_config = sd.rct_config;
      const bool r = quillstone::construct_tx_and_get_tx_key(keys, m_cache.m_subaddresses, sd.sources,
                                                             sd.splitted_dsts, sd.change_dts.addr, sd.extra, ptx.tx,
                                                             tx_key, additional_tx_keys, sd.use_rct, rct_config,
                                                             sd.use_view_tags);
      RAISE_WALLET_ERROR_IF(!r, error::tx_not_constructed, sd.sources, sd.splitted_dsts, m_identity.m_nettype);

      const crypto::hash txid = quillstone::get_transaction_hash(ptx.tx);
      if (m_settings.m_store_tx_info && tx_key != crypto::null_skey)
      {
        m_cache.m_tx_keys[txid] = tx_key;
        m_cache.m_additional_tx_keys[txid] = additional_tx_keys;
      }

      ptx.key_images = key_images_text(ptx.tx);
      ptx.fee = fee_of(sd);
      ptx.dust = 0;
      ptx.dust_added_to_fee = false;
      ptx.change_dts = sd.change_dts;
      ptx.selected_transfers = sd.selected_transfers;
      ptx.tx_key = signed_tx_key_placeholder();
      ptx.additional_tx_keys.clear();
      ptx.dests = sd.dests;
      ptx.construction_data = sd;

      txs.push_back(ptx);
      txs.back().tx_key = tx_key;
      txs.back().additional_tx_keys = additional_tx_keys;
    }

    for (std::size_t n = 0; n < exported_txs.txes.size(); ++n)
      collect_returning_key_images(txs[n], signed_txes.tx_key_images);

    const auto& transfers = m_cache.m_transfers;
    signed_txes.key_images.resize(transfers.size());
    for (std::size_t i = 0; i < transfers.size(); ++i)
    {
      if (!transfers[i].m_key_image_known || transfers[i].m_key_image_partial)
        MWARNING("WARNING: key image not known in signing wallet at index " << i);
      signed_txes.key_images[i] = transfers[i].m_key_image;
    }
    return true;
  }

  void wallet2::collect_returning_key_images(const pending_tx& ptx,
                                             std::unordered_map<crypto::public_key, crypto::key_image>& out)
  {
    const quillstone::account_keys& keys = m_identity.m_account.get_keys();
    hw::device& hwdev = keys.get_device();
    const quillstone::transaction& tx = ptx.tx;

    // The keys as the transaction publishes them, which is what a scanner
    // derives from: paying a single subaddress makes the transaction key
    // r times that subaddress's spend key rather than r times the base
    // point, so the key cannot be recomputed from r alone.
    const crypto::public_key tx_pub_key = quillstone::get_tx_pub_key_from_extra(tx);
    const std::vector<crypto::public_key> additional_tx_pub_keys =
        quillstone::get_additional_tx_pub_keys_from_extra(tx);

    hwdev.set_mode(hw::device::parse);
    const crypto::hash txid = quillstone::get_transaction_hash(tx);
    crypto::key_derivation derivation;
    if (!hwdev.generate_key_derivation(tx_pub_key, keys.m_view_secret_key, derivation))
    {
      MWARNING("Failed to generate key derivation from tx pubkey in " << quex::hex_for_log(txid) << ", skipping");
      derivation = crypto::key_derivation{};
      derivation.data[0] = 1;
    }
    std::vector<crypto::key_derivation> additional_derivations(additional_tx_pub_keys.size());
    for (std::size_t i = 0; i < additional_tx_pub_keys.size(); ++i)
    {
      if (!hwdev.generate_key_derivation(additional_tx_pub_keys[i], keys.m_view_secret_key,
                                         additional_derivations[i]))
      {
        MWARNING("Failed to generate key derivation from additional tx pubkey in " << quex::hex_for_log(txid)
                                                                                   << ", skipping");
        additional_derivations[i] = crypto::key_derivation{};
        additional_derivations[i].data[0] = 1;
      }
    }

    for (std::size_t i = 0; i < tx.vout.size(); ++i)
    {
      crypto::public_key output_public_key;
      if (!quillstone::get_output_public_key(tx.vout[i], output_public_key))
        continue;
      const std::optional<crypto::view_tag> view_tag = quillstone::get_output_view_tag(tx.vout[i]);
      const auto received = quillstone::is_out_to_acc_precomp(m_cache.m_subaddresses, output_public_key, derivation,
                                                              additional_derivations, i, hwdev, view_tag);
      if (!received)
        continue;
      quillstone::keypair in_ephemeral;
      crypto::key_image ki;
      if (quillstone::generate_key_image_helper(keys, m_cache.m_subaddresses, output_public_key, tx_pub_key,
                                                additional_tx_pub_keys, i, in_ephemeral, ki, hwdev))
        out[output_public_key] = ki;
      else
        MERROR("Failed to calculate key image");
    }
  }
}
