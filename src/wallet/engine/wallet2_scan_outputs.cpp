// Around the ownership test: the scan record prepared for each transaction
// before its outputs are tested (often on other threads), and the
// completion of an output found to be the wallet's: its one-time keys, its
// key image (which needs the spend secret key, so a wallet that keeps its
// keys enciphered asks for its password here), its amount, and its share of
// the transaction's total per receiving address.
#include "wallet/engine/wallet2.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

#include "common/i18n.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // One password request at a time in the whole process, so that two
    // wallets (or two scans of one) never prompt over each other and one
    // wallet never makes two unlockers for one refresh.
    std::recursive_mutex password_request_lock;
  }

  void wallet2::unlock_keys_for_key_images(bool pool)
  {
    // Only a wallet that keeps its spend key enciphered, and that will use
    // it here: a multisig rescan and a background sync make no key image.
    if (!keys_encrypted_in_memory() || !m_sync.m_multisig_rescan_k.empty() || m_background.m_background_syncing)
      return;
    std::lock_guard<std::recursive_mutex> lock(password_request_lock);
    if (m_sync.m_refresh_keys_unlocker || m_background.m_processing_background_cache)
      return;

    std::optional<quex::wipeable_string> password;
    if (m_callback)
      password = m_callback->on_password_request(pool ? "output found in pool" : "output received");
    RAISE_WALLET_ERROR_IF(!password, error::password_needed,
                          i18n_translate("Password is needed to compute key image for incoming kavrel",
                                         "tools::wallet2"));
    bool accepted = true;
    try
    {
      verify_password_with_cached_key(*password);
    }
    catch (const error::invalid_password&)
    {
      accepted = false;
    }
    RAISE_WALLET_ERROR_IF(!accepted, error::password_needed,
                          i18n_translate("Invalid password: password is needed to compute key image for incoming kavrel",
                                         "tools::wallet2"));
    // Held until the refresh or pool update ends; the last unlocker to go
    // enciphers the keys again.
    m_sync.m_refresh_keys_unlocker = std::make_shared<wallet_keys_unlocker>(*this, true, *password);
  }

  void wallet2::cache_tx_data(const quillstone::transaction& tx, const crypto::hash& txid,
                              tx_cache_data& tx_cache_data) const
  {
    if (!quillstone::parse_tx_extra(tx.extra, tx_cache_data.tx_extra_fields))
    {
      MWARNING("Transaction extra has unsupported format: " << quex::hex_for_log(txid));
      if (tx_cache_data.tx_extra_fields.empty())
        return;
    }

    const bool coinbase = quillstone::is_coinbase(tx);
    if (coinbase && m_settings.m_refresh_type == RefreshNoCoinbase)
      return;
    const std::size_t slots =
      coinbase && m_settings.m_refresh_type == RefreshOptimizeCoinbase && tx.version < 2 ? 1 : tx.vout.size();
    if (tx.vout.empty())
      return;

    quillstone::tx_extra_pub_key pub_key_field;
    for (std::size_t k = 0; quillstone::find_tx_extra_field_by_type(tx_cache_data.tx_extra_fields, pub_key_field, k); ++k)
    {
      is_out_data& data = tx_cache_data.primary.emplace_back();
      data.pkey = pub_key_field.pub_key;
      data.received.resize(slots);
    }

    quillstone::tx_extra_additional_pub_keys additional;
    if (quillstone::find_tx_extra_field_by_type(tx_cache_data.tx_extra_fields, additional))
    {
      tx_cache_data.additional.resize(additional.keys.size());
      for (std::size_t k = 0; k < additional.keys.size(); ++k)
        tx_cache_data.additional[k].pkey = additional.keys[k];
    }
  }

  void wallet2::scan_output(const quillstone::transaction& tx, bool miner_tx, const crypto::public_key& /*tx_pub_key*/,
                            std::size_t i, tx_scan_info_t& tx_scan_info, int& num_vouts_received,
                            subaddress_amounts& tx_money_got_in_outs, std::vector<std::size_t>& outs, bool pool)
  {
    RAISE_WALLET_ERROR_IF(i >= tx.vout.size(), error::wallet_internal_error, "Invalid vout index");
    unlock_keys_for_key_images(pool);

    crypto::public_key output_public_key;
    RAISE_WALLET_ERROR_IF(!quillstone::get_output_public_key(tx.vout[i], output_public_key),
                          error::wallet_internal_error, "Failed to get output public key");

    const quillstone::subaddress_receive_info& received = *tx_scan_info.received;
    if (m_identity.m_multisig || m_background.m_background_syncing)
    {
      // Neither has the whole spend key: a multisig key image is made with
      // the other signers, a background wallet has none.
      tx_scan_info.in_ephemeral.pub = output_public_key;
      tx_scan_info.in_ephemeral.sec = crypto::null_skey;
      tx_scan_info.ki = crypto::key_image{};
    }
    else
    {
      const bool r = quillstone::generate_key_image_helper_precomp(
        m_identity.m_account.get_keys(), output_public_key, received.derivation, i, received.index,
        tx_scan_info.in_ephemeral, tx_scan_info.ki, m_identity.m_account.get_device());
      RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error, "Failed to generate key image");
      RAISE_WALLET_ERROR_IF(tx_scan_info.in_ephemeral.pub != output_public_key, error::wallet_internal_error,
                            "key_image generated ephemeral public key not matched with output_key");
    }

    RAISE_WALLET_ERROR_IF(std::find(outs.begin(), outs.end(), i) != outs.end(), error::wallet_internal_error,
                          "Same output cannot be added twice");
    if (tx_scan_info.money_transfered == 0 && !miner_tx)
      tx_scan_info.money_transfered = tools::decodeRct(tx.rct_signatures, received.derivation,
                                                       static_cast<unsigned int>(i), tx_scan_info.mask,
                                                       m_identity.m_account.get_device());
    if (tx_scan_info.money_transfered == 0)
    {
      MERROR("Invalid output amount, skipping");
      tx_scan_info.error = true;
      return;
    }
    outs.push_back(i);
    const auto found = tx_money_got_in_outs.find(received.index);
    const std::uint64_t total = found == tx_money_got_in_outs.end() ? 0 : found->second;
    RAISE_WALLET_ERROR_IF(total >= std::numeric_limits<std::uint64_t>::max() - tx_scan_info.money_transfered,
                          error::wallet_internal_error, "Overflow in received amounts");
    tx_money_got_in_outs[received.index] = total + tx_scan_info.money_transfered;
    tx_scan_info.amount = tx_scan_info.money_transfered;
    ++num_vouts_received;
  }
}
