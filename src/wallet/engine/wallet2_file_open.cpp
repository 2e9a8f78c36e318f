// Opening a wallet: its three file names from one path, the keys under the
// wallet's lock, the cache (the names of its user's text made UTF-8), the
// genesis check, and the resets that empty the state learned from the chain.
#include "wallet/engine/wallet2.h"

#include <algorithm>
#include <cstring>

#include <boost/filesystem/operations.hpp>

#include <sodium/utils.h>

#include "common/i18n.h"
#include "hex.h"
#include "log.h"
#include "memwipe.h"
#include "string_tools.h"
#include "wallet/files/stored_text.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Without a branch on the bytes: the nonce keys are secret.
    bool is_zero_key(const rct::key& k) { return sodium_is_zero(k.bytes, sizeof(k.bytes)) == 1; }
  }

  void wallet2::file_names_of(const std::string& file_path, std::string& keys_file, std::string& wallet_file,
                              std::string& mms_file)
  {
    keys_file = file_path;
    wallet_file = file_path;
    if (quex::string_tools::get_extension(file_path) == "keys")
      wallet_file = quex::string_tools::cut_off_extension(file_path);
    else
      keys_file += ".keys";
    mms_file = file_path + ".mms";
  }

  void wallet2::prepare_file_names(const std::string& file_path)
  {
    file_names_of(file_path, m_identity.m_keys_file, m_identity.m_wallet_file, m_identity.m_mms_file);
  }

  void wallet2::wallet_exists(const std::string& file_path, bool& keys_file_exists, bool& wallet_file_exists)
  {
    std::string keys_file, wallet_file, mms_file;
    file_names_of(file_path, keys_file, wallet_file, mms_file);
    boost::system::error_code ec;
    keys_file_exists = boost::filesystem::exists(keys_file, ec) && !ec;
    ec.clear();
    wallet_file_exists = boost::filesystem::exists(wallet_file, ec) && !ec;
  }

  bool wallet2::clear()
  {
    m_cache.m_blockchain.clear();
    m_cache.owned_outputs().clear_transfers();
    m_cache.m_unconfirmed_txs.clear();
    m_cache.m_payments.clear();
    m_cache.m_tx_keys.clear();
    m_cache.m_additional_tx_keys.clear();
    m_cache.m_confirmed_txs.clear();
    m_cache.m_unconfirmed_payments.clear();
    m_cache.m_scanned_pool_txs[0].clear();
    m_cache.m_scanned_pool_txs[1].clear();
    m_cache.m_address_book.clear();
    m_cache.m_subaddresses.clear();
    m_cache.m_subaddress_labels.clear();
    drop_subaddress_fill();
    m_identity.m_multisig_rounds_passed = 0;
    m_cache.m_device_last_key_image_sync = 0;
    m_sync.m_pool_query_time = 0;
    m_settings.m_skip_to_height = 0;
    m_cache.m_background_sync_data = background_sync_data_t{};
    rebuild_balances();
    return true;
  }

  void wallet2::clear_soft(bool keep_key_images)
  {
    m_cache.m_blockchain.clear();
    m_cache.owned_outputs().clear_transfers(keep_key_images);
    m_cache.m_unconfirmed_txs.clear();
    m_cache.m_payments.clear();
    m_cache.m_confirmed_txs.clear();
    m_cache.m_unconfirmed_payments.clear();
    m_cache.m_scanned_pool_txs[0].clear();
    m_cache.m_scanned_pool_txs[1].clear();
    m_sync.m_pool_query_time = 0;
    m_settings.m_skip_to_height = 0;
    m_cache.m_background_sync_data = background_sync_data_t{};

    std::uint64_t reward = 0;
    m_cache.m_blockchain.push_back(genesis_hash(&reward));
    rebuild_balances();
    m_cache.m_last_block_reward = reward;
  }

  void wallet2::load(const std::string& wallet, const quex::wipeable_string& password, const std::string& keys_buf,
                     const std::string& cache_buf)
  {
    // A load that fails leaves the object part-way: it then stores nothing
    // over the files it could not read (a damaged file stays as found).
    m_identity.m_open_failed = false;
    try
    {
      load_files(wallet, password, keys_buf, cache_buf);
    }
    catch (...)
    {
      m_identity.m_open_failed = true;
      throw;
    }
  }

  // Names kept from before clients' text was checked (attributes', tags')
  // are made UTF-8 where the cache comes in, so each is named as answers
  // show it. The values under them, notes, labels and descriptions stay as
  // stored: answers show their bad bytes as U+FFFD, and a store writes them
  // back unchanged. Only in memory: an open writes no file (a read-only
  // wallet, a restricted server), and the next store keeps the new names.
  void wallet2::mend_stored_names()
  {
    const wallet2_records::stored_name_mending mending = wallet2_records::mend_stored_names(m_cache);
    if (mending.renamed != 0)
      MWARNING(mending.renamed << " attribute or tag names held bytes that are not UTF-8: each such run now reads as "
                                  "U+FFFD, and the wallet's next store keeps them so");
    const std::size_t kept = mending.kept_attribute_names.size() + mending.kept_tag_names.size();
    if (kept == 0)
      return;
    std::string listed;
    const auto list = [&listed](const char* kind, const std::vector<std::string>& names) {
      for (const std::string& name : names)
        listed += std::string(listed.empty() ? "" : ", ") + kind + " " + quex::to_hex::string(quex::strspan(name));
    };
    list("attribute", mending.kept_attribute_names);
    list("tag", mending.kept_tag_names);
    MWARNING(kept << " attribute or tag names that are not UTF-8 are kept as stored, as another name already reads "
                     "as their mended form (their bytes in hex): "
                  << listed);
  }

  void wallet2::load_files(const std::string& wallet, const quex::wipeable_string& password,
                           const std::string& keys_buf, const std::string& cache_buf)
  {
    clear();
    prepare_file_names(wallet);

    const bool use_fs = !wallet.empty();
    RAISE_WALLET_ERROR_IF(use_fs == !keys_buf.empty(), error::file_read_error,
                          "must load keys either from file system or from buffer");
    const std::string& keys_file = m_identity.m_keys_file;
    if (use_fs)
    {
      boost::system::error_code ec;
      const bool keys_file_exists = boost::filesystem::exists(keys_file, ec);
      RAISE_WALLET_ERROR_IF(ec || !keys_file_exists, error::file_not_found, keys_file);
      // The lock is held from here on: reading the file goes through
      // another descriptor and leaves it in place, and a rewrite of the file
      // hands it over to the new one.
      lock_keys_file();
      // A file that cannot even be opened for writing (a read-only wallet
      // directory or file) is no other program's doing.
      const int open_error =
        m_background.m_keys_file_locker ? m_background.m_keys_file_locker->open_error() : 0;
      RAISE_WALLET_ERROR_IF(!is_keys_file_locked() && open_error != 0, error::wallet_internal_error,
                            "\"" + keys_file + "\" cannot be opened for writing: " + std::strerror(open_error));
      RAISE_WALLET_ERROR_IF(!is_keys_file_locked(), error::wallet_internal_error,
                            "internal error: \"" + keys_file + "\" is opened by another wallet program");
      remove_stale_temporaries();
      const bool loaded = load_keys(keys_file, password);
      RAISE_WALLET_ERROR_IF(!loaded, error::file_read_error, keys_file);
      MWARNING("Loaded wallet keys file, with public address: "
               << m_identity.m_account.get_public_address_str(m_identity.m_nettype));
      RAISE_WALLET_ERROR_IF(!is_keys_file_locked(), error::wallet_internal_error,
                            "internal error: \"" + keys_file + "\" is opened by another wallet program");
    }
    else
    {
      const bool loaded = load_keys_buf(keys_buf, password);
      RAISE_WALLET_ERROR_IF(!loaded, error::file_read_error, "failed to load keys from buffer");
    }

    const bool decrypt = m_settings.m_ask_password == AskPasswordToDecrypt && !m_identity.m_unattended &&
                         !m_identity.m_watch_only && !m_background.m_is_background_wallet;
    wallet_keys_unlocker unlocker(*this, decrypt, password);

    load_wallet_cache(use_fs, cache_buf);
    mend_stored_names();

    if (!m_daemon.m_persistent_rpc_client_id)
    {
      const crypto::secret_key client_key = random_scalar();
      m_cache.m_rpc_client_secret_key = client_key;
      m_daemon.m_node_rpc_proxy.set_client_secret_key(client_key);
    }

    for (transfer_details& td : m_cache.m_transfers)
    {
      // The nonces kept move down over the spent ones: the copies they
      // leave past the new end are wiped before they drop out of reach.
      auto& nonces = td.m_multisig_k;
      const auto kept_end = std::remove_if(nonces.begin(), nonces.end(), is_zero_key);
      const std::size_t kept = static_cast<std::size_t>(kept_end - nonces.begin());
      if (kept < nonces.size())
        memwipe(nonces.data() + kept, (nonces.size() - kept) * sizeof(rct::key));
      nonces.resize(kept);
    }

    std::uint64_t reward = 0;
    const crypto::hash genesis = genesis_hash(&reward);
    if (m_cache.m_blockchain.empty())
    {
      m_cache.m_blockchain.push_back(genesis);
      m_cache.m_last_block_reward = reward;
    }
    else
      check_genesis(genesis);

    trim_hashchain();

    if (m_cache.m_subaddress_labels.empty())
    {
      expand_subaddresses({0, 0});
      m_cache.m_subaddress_labels[0][0] = i18n_translate("Primary account", "tools::wallet2");
    }

    // The message store comes with the wallet; a wallet whose store cannot
    // be read opens without it (the store then writes nothing over the file).
    if (use_fs)
    {
      try
      {
        m_message_store.read_from_file(get_multisig_wallet_state(), m_identity.m_mms_file,
                                       m_settings.m_load_deprecated_formats);
      }
      catch (const std::exception&)
      {
        MERROR("Failed to initialize MMS, it will be unusable");
      }
    }

    // A background scan newer than the cache is merged while the keys are
    // readable. The wallet opens without it when that fails: the merge
    // leaves the wallet as loaded, and the background files stay for a
    // later attempt.
    try
    {
      process_background_cache_on_open();
    }
    catch (const std::exception& e)
    {
      MERROR("Failed to process background cache on open: " << e.what());
    }
  }
}
