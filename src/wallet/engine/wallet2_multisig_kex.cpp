// The multisig key exchange on the wallet's side: which keys go into the
// signer account, how the account is rebuilt between rounds from what the
// keys file keeps (threshold, signers, rounds passed, the next round's kex
// keys, the account keys), and how the wallet's keys and address change
// after each round.
//
// Every call is all or nothing. The password is checked before any work
// (when the wallet keeps its secret keys enciphered, by deciphering a copy
// and matching the spend key against the wallet's own public key), the new
// account keys are made on a copy, and only then is the new state put in
// place; when storing it fails, the state from before is put back. So a
// wrong password, a bad message or a full disk leaves keys, rounds,
// signers and chain exactly as they were.
#include "wallet/engine/wallet2.h"

#include <algorithm>

#include <boost/filesystem/operations.hpp>

#include "common/i18n.h"
#include "file_io_utils.h"
#include "log.h"
#include "memwipe.h"
#include "multisig/multisig.h"
#include "multisig/multisig_account.h"
#include "multisig/multisig_kex_msg.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    multisig::multisig_account fresh_kex_account(const quillstone::account_keys& keys)
    {
      const crypto::secret_key blinded_spend = multisig::get_multisig_blinded_secret_key(keys.m_spend_secret_key);
      const crypto::secret_key blinded_view = multisig::get_multisig_blinded_secret_key(keys.m_view_secret_key);
      return multisig::multisig_account(blinded_spend, blinded_view);
    }

    std::vector<crypto::public_key> kex_keys_of(const multisig::multisig_account& account)
    {
      std::vector<crypto::public_key> keys;
      keys.reserve(account.get_kex_keys_to_origins_map().size());
      for (const auto& entry : account.get_kex_keys_to_origins_map())
        keys.push_back(entry.first);
      return keys;
    }
  }

  quillstone::account_base wallet2::readable_multisig_account(const quex::wipeable_string& password,
                                                              std::optional<crypto::chacha_key>& key) const
  {
    // The password also writes the keys file: a wallet with files checks
    // it before any work, whatever it keeps in memory.
    if (!m_identity.m_wallet_file.empty())
      verify_password_with_cached_key(password);
    quillstone::account_base account = m_identity.m_account;
    if (!keys_encrypted_in_memory())
      return account;

    key.emplace();
    crypto::generate_chacha_key(password.data(), password.size(), *key, m_identity.m_kdf_rounds);
    // The view key is kept readable: encipher it along with the rest, then
    // decipher everything under the one stream.
    account.decrypt_viewkey(*key);
    account.decrypt_keys(*key);

    // Deciphered under the wrong key the spend key is noise. Its public key
    // is the address's (an ordinary wallet) or this signer's entry in the
    // signer list (a multisig wallet); anything else means another password.
    const quillstone::account_keys& keys = account.get_keys();
    crypto::public_key spend_public_key;
    bool matches = crypto::secret_key_to_public_key(keys.m_spend_secret_key, spend_public_key);
    if (matches && m_identity.m_multisig)
      matches = std::find(m_identity.m_multisig_signers.begin(), m_identity.m_multisig_signers.end(),
                          spend_public_key) != m_identity.m_multisig_signers.end();
    else if (matches)
      matches = spend_public_key == keys.m_account_address.m_spend_public_key;
    RAISE_WALLET_ERROR_IF(!matches, error::invalid_password);
    return account;
  }

  void wallet2::encipher_multisig_account(quillstone::account_base& account,
                                          const std::optional<crypto::chacha_key>& key) const
  {
    if (!key)
      return;
    account.encrypt_keys(*key);
    account.encrypt_viewkey(*key);
  }

  std::string wallet2::get_multisig_first_kex_msg() const
  {
    return fresh_kex_account(m_identity.m_account.get_keys()).get_next_round_kex_message();
  }

  std::string wallet2::make_multisig(const quex::wipeable_string& password,
                                     const std::vector<std::string>& initial_kex_msgs, std::uint32_t threshold)
  {
    std::optional<crypto::chacha_key> key;
    quillstone::account_base account = readable_multisig_account(password, key);

    multisig::multisig_account kex_account = fresh_kex_account(account.get_keys());
    std::vector<multisig::multisig_kex_msg> messages;
    messages.reserve(initial_kex_msgs.size());
    std::vector<crypto::public_key> signers;
    for (const std::string& text : initial_kex_msgs)
    {
      messages.emplace_back(text);
      const multisig::multisig_kex_msg& message = messages.back();
      CHECK_AND_ASSERT_THROW_MES(message.get_round() == 1,
          "Trying to make multisig with message that has invalid multisig kex round (should be '1').");
      const crypto::public_key& signer = message.get_signing_pubkey();
      CHECK_AND_ASSERT_THROW_MES(std::find(signers.begin(), signers.end(), signer) == signers.end(),
                                 "Duplicate signers not allowed when converting a wallet to multisig.");
      if (signer != kex_account.get_base_pubkey())
        signers.push_back(signer);
    }
    signers.push_back(kex_account.get_base_pubkey());

    kex_account.initialize_kex(threshold, signers, messages);
    CHECK_AND_ASSERT_THROW_MES(kex_account.account_is_active(), "Failed to activate multisig account.");

    const bool installed =
      account.make_multisig(kex_account.get_common_privkey(), kex_account.get_base_privkey(),
                            kex_account.get_multisig_pubkey(), kex_account.get_multisig_privkeys());
    CHECK_AND_ASSERT_THROW_MES(installed, "Failed to create multisig wallet account due to bad keys");
    encipher_multisig_account(account, key);

    identity_state identity = m_identity;
    if (!identity.m_original_keys_available)
    {
      identity.m_original_address = m_identity.m_account.get_keys().m_account_address;
      identity.m_original_view_secret_key = m_identity.m_account.get_keys().m_view_secret_key;
      identity.m_original_keys_available = true;
    }
    identity.m_account = std::move(account);
    identity.m_watch_only = false;
    identity.m_multisig = true;
    identity.m_multisig_threshold = threshold;
    identity.m_multisig_signers = signers;
    identity.m_multisig_rounds_passed = 1;
    identity.m_multisig_derivations = kex_keys_of(kex_account);

    MINFO("Creating multisig address...");
    // The chain and transfers of the old keys mean nothing to the new ones;
    // what is not about the chain (the client key, attributes) stays.
    wallet2_records::wallet_cache_state cache;
    cache.m_rpc_client_secret_key = m_cache.m_rpc_client_secret_key;
    cache.m_attributes = m_cache.m_attributes;
    cache.m_account_public_address = identity.m_account.get_keys().m_account_address;

    identity_state old_identity = std::move(m_identity);
    wallet2_records::wallet_cache_state old_cache = std::move(m_cache);
    const hw::device::device_type old_device_type = m_device.m_key_device_type;
    std::vector<std::vector<multisig_info>> old_rescan_info = std::move(m_sync.m_multisig_rescan_info);
    std::vector<std::vector<rct::key>> old_rescan_k = std::move(m_sync.m_multisig_rescan_k);
    // Replaced, the old state goes with its outputs' masks and nonces wiped
    // (put back, it leaves nothing here to wipe).
    const struct wiped_when_gone
    {
      wallet2_records::wallet_cache_state& cache;
      std::vector<std::vector<rct::key>>& rescan_k;
      ~wiped_when_gone()
      {
        wallet2_records::wipe_cache_secrets(cache);
        for (std::vector<rct::key>& copies : rescan_k)
          wipe_contents(copies);
      }
    } wipe_old{old_cache, old_rescan_k};
    try
    {
      m_identity = std::move(identity);
      m_cache = std::move(cache);
      drop_subaddress_fill();
      rebuild_balances();
      m_device.m_key_device_type = hw::device::software;
      m_sync.m_multisig_rescan_info.clear();
      m_sync.m_multisig_rescan_k.clear();
      setup_new_blockchain();
      store_multisig_files(password, true);
    }
    catch (...)
    {
      m_identity = std::move(old_identity);
      m_cache = std::move(old_cache);
      drop_subaddress_fill();
      rebuild_balances();
      m_device.m_key_device_type = old_device_type;
      m_sync.m_multisig_rescan_info = std::move(old_rescan_info);
      m_sync.m_multisig_rescan_k = std::move(old_rescan_k);
      throw;
    }
    return kex_account.get_next_round_kex_message();
  }

  std::string wallet2::exchange_multisig_keys(const quex::wipeable_string& password,
                                              const std::vector<std::string>& kex_messages,
                                              bool force_update_use_with_caution)
  {
    CHECK_AND_ASSERT_THROW_MES(m_identity.m_multisig, "The wallet is not multisig");
    std::optional<crypto::chacha_key> key;
    quillstone::account_base account = readable_multisig_account(password, key);

    const quillstone::account_keys& keys = account.get_keys();
    multisig::multisig_keyset_map_memsafe_t origins;
    for (const crypto::public_key& derivation : m_identity.m_multisig_derivations)
      origins[crypto::public_key_memsafe(derivation)];
    multisig::multisig_account kex_account(
      m_identity.m_multisig_threshold, m_identity.m_multisig_signers, keys.m_spend_secret_key, crypto::null_skey,
      keys.m_multisig_keys, keys.m_view_secret_key, keys.m_account_address.m_spend_public_key,
      keys.m_account_address.m_view_public_key, m_identity.m_multisig_rounds_passed, std::move(origins), "");

    if (kex_messages.empty())
    {
      CHECK_AND_ASSERT_THROW_MES(kex_account.main_kex_rounds_done(),
          "Exchange multisig keys: there are no kex messages but the main kex rounds are not done.");
      return kex_account.get_next_round_kex_message();
    }

    kex_account.kex_update(multisig::multisig_kex_msg::read_all(kex_messages), force_update_use_with_caution);

    const bool installed =
      account.make_multisig(kex_account.get_common_privkey(), kex_account.get_base_privkey(),
                            kex_account.get_multisig_pubkey(), kex_account.get_multisig_privkeys());
    CHECK_AND_ASSERT_THROW_MES(installed, "Failed to update multisig wallet account due to bad keys");
    encipher_multisig_account(account, key);

    identity_state identity = m_identity;
    identity.m_account = std::move(account);
    identity.m_multisig_derivations = kex_keys_of(kex_account);
    identity.m_multisig_rounds_passed = kex_account.get_kex_rounds_complete();
    const bool ready = kex_account.multisig_is_ready();

    identity_state old_identity = std::move(m_identity);
    const quillstone::account_public_address old_address = m_cache.m_account_public_address;
    auto old_subaddresses = m_cache.m_subaddresses;
    auto old_labels = m_cache.m_subaddress_labels;
    try
    {
      m_identity = std::move(identity);
      m_cache.m_account_public_address = m_identity.m_account.get_keys().m_account_address;
      if (ready)
      {
        // The spend key is final only now: the subaddress table is built
        // again from it.
        m_cache.m_subaddresses.clear();
        m_cache.m_subaddress_labels.clear();
        drop_subaddress_fill();
        set_primary_multisig_subaddress();
      }
      store_multisig_files(password, ready);
    }
    catch (...)
    {
      m_identity = std::move(old_identity);
      m_cache.m_account_public_address = old_address;
      m_cache.m_subaddresses = std::move(old_subaddresses);
      drop_subaddress_fill();
      m_cache.m_subaddress_labels = std::move(old_labels);
      throw;
    }
    return kex_account.get_next_round_kex_message();
  }

  void wallet2::set_primary_multisig_subaddress()
  {
    expand_subaddresses({0, 0});
    m_cache.m_subaddress_labels[0][0] = i18n_translate("Primary account", "tools::wallet2");
  }

  void wallet2::store_multisig_files(const quex::wipeable_string& password, bool with_cache)
  {
    if (m_identity.m_wallet_file.empty())
      return;
    // The keys file and the cache are two files: when the cache cannot be
    // written after the keys file was, the keys file gets its old bytes
    // back, so that the files on disk stay a pair the caller's state (put
    // back as it was) matches.
    const std::string& keys_file = m_identity.m_keys_file;
    const std::string address_file = m_identity.m_wallet_file + ".address.txt";
    std::string old_keys;
    wipe_contents_on_exit<std::string> wipe_old_keys(old_keys);
    RAISE_WALLET_ERROR_IF(!quex::file_io_utils::load_file_to_string(keys_file, old_keys), error::file_read_error,
                          keys_file);
    std::string old_address;
    const bool has_address_file = boost::filesystem::exists(address_file);
    if (has_address_file && !quex::file_io_utils::load_file_to_string(address_file, old_address))
      MERROR("Failed to read " << address_file);

    create_keys_file(m_identity.m_wallet_file, false, password, has_address_file);
    if (!with_cache)
      return;
    try
    {
      store();
    }
    catch (...)
    {
      if (!replace_keys_file(keys_file, old_keys, true, false))
        MERROR("Failed to put back the keys file " << keys_file);
      if (has_address_file && !old_address.empty() && !save_to_file(address_file, old_address, true))
        MERROR("Failed to put back the address file " << address_file);
      throw;
    }
  }

  void wallet2::update_multisig_rescan_info(const std::vector<std::vector<rct::key>>& multisig_k,
                                            const std::vector<std::vector<multisig_info>>& info, std::size_t n)
  {
    auto& transfers = m_cache.m_transfers;
    CHECK_AND_ASSERT_THROW_MES(n < transfers.size(), "Bad index in update_multisig_info");
    CHECK_AND_ASSERT_THROW_MES(multisig_k.size() >= transfers.size(), "Mismatched sizes of multisig_k and info");
    MDEBUG("update_multisig_rescan_info: updating index " << n);

    // Everything is checked and computed before the transfer changes, so a
    // failure leaves it, and the key-image index, as they were.
    std::vector<multisig_info> entries;
    entries.reserve(info.size());
    for (const std::vector<multisig_info>& signer_entries : info)
    {
      CHECK_AND_ASSERT_THROW_MES(n < signer_entries.size(), "Bad pi size");
      entries.push_back(signer_entries[n]);
    }
    std::vector<rct::key> nonces = multisig_k[n];
    transfer_details& td = transfers[n];
    std::swap(td.m_multisig_info, entries);
    crypto::key_image key_image;
    try
    {
      key_image = get_multisig_composite_key_image(n);
    }
    catch (...)
    {
      std::swap(td.m_multisig_info, entries);
      wipe_contents(nonces);
      throw;
    }

    // The nonces replaced go wiped, not handed back to the heap as they are.
    wipe_contents(td.m_multisig_k);
    td.m_multisig_k = std::move(nonces);
    m_cache.owned_outputs().replace_key_image(n, key_image);
  }

  crypto::public_key wallet2::get_multisig_signer_public_key() const
  {
    CHECK_AND_ASSERT_THROW_MES(m_identity.m_multisig, "Wallet is not multisig");
    crypto::public_key signer;
    const crypto::secret_key& spend = m_identity.m_account.get_keys().m_spend_secret_key;
    CHECK_AND_ASSERT_THROW_MES(crypto::secret_key_to_public_key(spend, signer), "Failed to generate signer public key");
    return signer;
  }

  crypto::public_key wallet2::get_multisig_signing_public_key(const crypto::secret_key& msk) const
  {
    CHECK_AND_ASSERT_THROW_MES(m_identity.m_multisig, "Wallet is not multisig");
    crypto::public_key signing;
    CHECK_AND_ASSERT_THROW_MES(crypto::secret_key_to_public_key(msk, signing), "Failed to derive public key");
    return signing;
  }

  crypto::public_key wallet2::get_multisig_signing_public_key(std::size_t idx) const
  {
    CHECK_AND_ASSERT_THROW_MES(m_identity.m_multisig, "Wallet is not multisig");
    const auto& keys = m_identity.m_account.get_keys().m_multisig_keys;
    CHECK_AND_ASSERT_THROW_MES(idx < keys.size(), "Multisig signing key index out of range");
    return get_multisig_signing_public_key(keys[idx]);
  }

  bool wallet2::has_multisig_partial_key_images() const
  {
    if (!m_identity.m_multisig)
      return false;
    return std::any_of(m_cache.m_transfers.begin(), m_cache.m_transfers.end(),
                       [](const transfer_details& td) { return td.m_key_image_partial; });
  }

  bool wallet2::any_key_image_unknown() const
  {
    return std::any_of(m_cache.m_transfers.begin(), m_cache.m_transfers.end(),
                       [](const transfer_details& td) { return !td.m_key_image_known; });
  }
}
