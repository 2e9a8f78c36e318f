// Signing through a cold-signing device: the device signs a whole set of
// prepared transactions, or the key images of every output, without the
// wallet ever holding the spend key. The aux data it returns per transaction
// is kept so that the device can give back the transaction keys later.
#include "wallet/engine/wallet2.h"

#include <stdexcept>

#include "hex.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/transaction_json.h"
#include "wallet/engine/wallet2_cold_device.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Turns the wallet's general device into its cold-signing side with a runtime cast. Nothing is
    // copied or owned here, and a device without the interface throws instead of giving null, so
    // callers use the reference without a check.
    hw::device_cold_signing& cold_interface(hw::device& hwdev)
    {
      auto* cold = dynamic_cast<hw::device_cold_signing*>(&hwdev);
      if (!cold)
      {
        MERROR("Device does not implement cold signing interface");
        throw std::runtime_error("Device does not implement cold signing interface");
      }
      return *cold;
    }

    // The short payment id a pending transaction carries, decrypted with
    // its first destination's view key and the transaction key.
    bool get_short_payment_id(crypto::hash8& payment_id8, const wallet2::pending_tx& ptx, hw::device& hwdev)
    {
      std::vector<quillstone::tx_extra_field> tx_extra_fields;
      quillstone::parse_tx_extra(ptx.tx.extra, tx_extra_fields);  // what parsed is enough
      quillstone::tx_extra_nonce extra_nonce;
      if (!quillstone::find_tx_extra_field_by_type(tx_extra_fields, extra_nonce))
        return false;
      if (!quillstone::get_encrypted_payment_id_from_tx_extra_nonce(extra_nonce.nonce, payment_id8))
        return false;
      // The id is masked with a key shared with the first destination, so with no destination
      // there is nothing to decrypt it with. Returning false makes the caller keep the extra as it
      // was.
      if (ptx.dests.empty())
      {
        MWARNING("Encrypted payment id found, but no destinations public key, cannot decrypt");
        return false;
      }
      // Encrypting and decrypting are the same step: the id is XORed with a mask derived from the
      // view key and tx_key, so applying it to the encrypted id gives back the clear one, in
      // place.
      return hwdev.encrypt_payment_id(payment_id8, ptx.dests[0].addr.m_view_public_key, ptx.tx_key);
    }
  }

  // Works on a copy, so the pending transaction keeps its encrypted id. When no id can be
  // decrypted, the copy is returned with its extra unchanged.
  wallet2::tx_construction_data get_construction_data_with_decrypted_short_payment_id(const wallet2::pending_tx& ptx,
                                                                                      hw::device& hwdev)
  {
    wallet2::tx_construction_data construction_data = ptx.construction_data;
    crypto::hash8 payment_id{};
    if (get_short_payment_id(payment_id, ptx, hwdev))
    {
      // The old nonce is removed before the new one is added, or the extra would hold both. The
      // new field has the layout of an encrypted id, but the id in it is in the clear.
      quillstone::remove_field_from_tx_extra(construction_data.extra, typeid(quillstone::tx_extra_nonce));
      std::string extra_nonce;
      quillstone::set_encrypted_payment_id_to_tx_extra_nonce(extra_nonce, payment_id);
      RAISE_WALLET_ERROR_IF(!quillstone::add_extra_nonce_to_tx_extra(construction_data.extra, extra_nonce),
                            error::wallet_internal_error, "Failed to add decrypted payment id to tx extra");
      // The id links the payment to its recipient: kept out of the normal log.
      MDEBUG("Decrypted payment ID: " << quex::hex_for_log(payment_id));
    }
    return construction_data;
  }

  void wallet2::cold_sign_tx(const std::vector<pending_tx>& ptx_vector, signed_tx_set& exported_txs,
                             std::vector<quillstone::address_parse_info>& dsts_info,
                             std::vector<std::string>& tx_device_aux)
  {
    hw::device& hwdev = m_identity.m_account.get_device();
    // Tested before any transaction is prepared, so an unfit device is refused with exported_txs
    // and tx_device_aux untouched.
    if (!hwdev.supports_cold_signing())
      throw std::invalid_argument("Device does not support cold sign protocol");

    wallet2_records::unsigned_tx_set txs;
    for (const pending_tx& ptx : ptx_vector)
      txs.txes.push_back(get_construction_data_with_decrypted_short_payment_id(ptx, hwdev));
    // The tuple holds offset, total and list. Starting at 0 with the whole list keeps each
    // transfer at the index it has in this wallet.
    txs.transfers = std::make_tuple(std::uint64_t{0}, static_cast<std::uint64_t>(m_cache.m_transfers.size()),
                                    m_cache.m_transfers);

    hw::device_cold_signing& dev_cold = cold_interface(hwdev);
    hw::cold_sign_extras extras;
    extras.recipients = dsts_info;
    extras.proof_version = cold_signing_proof_version();
    extras.fork_version = get_current_hard_fork();

    dev_cold.sign_transaction_set(cold_link(), txs, exported_txs, extras);
    // extras carries data both ways: the fields set above go to the device and device_aux comes
    // back, so it can be read only after the call.
    tx_device_aux = extras.device_aux;

    MDEBUG("Signed tx data from hw: " << exported_txs.ptx.size() << " transactions");
    for (const pending_tx& ptx : exported_txs.ptx)
      MWARNING(quillstone::obj_to_json_str(ptx.tx));
  }

  // Tests the forks from newest to oldest and lets the first match win, because a later fork's
  // rules also satisfy the earlier tests. With the fork 13 rule met but not the one for 15, the
  // answer is 3; with none met it is 1.
  int wallet2::cold_signing_proof_version()
  {
    if (use_fork_rules(15, -10))
      return 4;
    if (use_fork_rules(13, -10))
      return 3;
    if (use_fork_rules(10, -10))
      return 2;
    return 1;
  }

  hw::cold_wallet_link wallet2::cold_link() const
  {
    hw::cold_wallet_link link;
    // The lambda holds a bare pointer to this wallet, so the link must not be used after the
    // wallet is gone.
    link.get_tx_pub_key_from_received_outs = [this](const transfer_details& td) {
      return get_tx_pub_key_from_received_outs(td);
    };
    return link;
  }

  void wallet2::cold_tx_aux_import(const std::vector<pending_tx>& ptx, const std::vector<std::string>& tx_device_aux)
  {
    // Aux strings are paired with transactions by position, so unequal counts are refused before
    // anything is stored.
    if (ptx.size() != tx_device_aux.size())
    {
      MERROR("TX aux has invalid size");
      throw std::runtime_error("TX aux has invalid size");
    }
    for (std::size_t i = 0; i < ptx.size(); ++i)
      set_cold_tx_aux_data(quillstone::get_transaction_hash(ptx[i].tx), tx_device_aux[i]);
  }

  const std::string& wallet2::set_cold_tx_aux_data(const crypto::hash& txid, const std::string& aux)
  {
    // Creates the entry on first use and overwrites it when the same txid comes again. The
    // returned reference is to the stored string itself, not to the argument.
    std::string& stored = m_cache.m_tx_device[txid];
    stored = aux;
    return stored;
  }

  std::uint64_t wallet2::cold_key_image_sync(std::uint64_t& spent, std::uint64_t& unspent)
  {
    hw::device& hwdev = m_identity.m_account.get_device();
    if (!hwdev.supports_cold_key_image_sync())
    {
      MERROR("Device does not support cold ki sync protocol");
      throw std::runtime_error("Device does not support cold ki sync protocol");
    }
    hw::device_cold_signing& dev_cold = cold_interface(hwdev);

    std::vector<std::pair<crypto::key_image, crypto::signature>> ski;
    dev_cold.export_signed_key_images(cold_link(), m_cache.m_transfers, ski);
    // The images are matched to transfers from index 0, hence the offset. If is_trusted_daemon()
    // is false, the daemon is not asked, and spent and unspent are summed from the flags already
    // stored.
    const std::uint64_t import_res = import_key_images(ski, 0, spent, unspent, is_trusted_daemon());
    // Reached only when the import did not throw, so a failed sync leaves the previous sync time
    // in place.
    m_cache.m_device_last_key_image_sync = static_cast<std::uint64_t>(m_services.clock());
    return import_res;
  }
}
