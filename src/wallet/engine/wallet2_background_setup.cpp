// Setting up background sync and writing the background wallet's files.
//
// The background wallet (custom-password mode) is the wallet's keys without
// the spend key and its cache without the user's notes, under keys of a
// second password: a device left running with it open exposes what a
// view-only wallet would, and nothing the user wrote. Its keys file and cache
// go through the wallet's one file writer (synced temporary file, rename)
// and the keys file's lock is handed over to the new file before the rename,
// so another program never finds the name unlocked.
#include "wallet/engine/wallet2.h"

#include <boost/filesystem/operations.hpp>

#include "file_io_utils.h"
#include "log.h"
#include "memwipe.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/background_sync.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Goes between the wallet file's name and any further ending: a wallet file "w" gets
    // "w.background", "w.background.keys" and "w.background.address.txt".
    // process_background_cache_on_open spells the same text out itself, so the two must change
    // together.
    const char background_suffix[] = ".background";

    // A missing file is no error, since not every mode leaves one. These Boost calls take no
    // error_code and so throw on a filesystem failure; the log line covers the case where remove
    // reports that it removed nothing.
    void remove_background_file(const std::string& name, const char* what)
    {
      if (boost::filesystem::exists(name) && !boost::filesystem::remove(name))
        MERROR("Error deleting background " << what << " file: " << name);
    }
  }

  // The cast relies on the rules' values and BackgroundSyncType being numbered alike, so one
  // cannot be renumbered without the other.
  wallet2::BackgroundSyncType wallet2::background_sync_type_from_str(const std::string& background_sync_type_str)
  {
    return static_cast<BackgroundSyncType>(rules::background_sync_type_from_text(background_sync_type_str));
  }

  // Gives a wallet with keys and file names but no records yet. The caller fills its cache: from
  // disk in process_background_cache_on_open, from this wallet's records in
  // store_background_cache.
  std::unique_ptr<wallet2> wallet2::make_background_wallet() const
  {
    // The services of this wallet (clock, randomness) with a client factory
    // of its own; no daemon is reached through it.
    wallet2_services services = m_services;
    services.http_client_factory.reset();
    auto background = std::make_unique<wallet2>(m_identity.m_nettype, 1, false, services);
    background->m_background.m_is_background_wallet = true;
    // Set for the whole life of the object, together with the flag above, so that
    // setup_background_sync and write_background_sync_wallet refuse to run on it.
    background->m_background.m_background_syncing = true;
    background->m_background.m_background_sync_type = m_background.m_background_sync_type;
    background->m_identity.m_custom_background_key = m_identity.m_custom_background_key;
    // The account is copied whole and the spend key dropped from the copy at once, before the
    // caller can store anything. This wallet's own account keeps its key.
    background->m_identity.m_account = m_identity.m_account;
    background->m_identity.m_account.forget_spend_key();
    background->prepare_file_names(m_identity.m_wallet_file + background_suffix);
    return background;
  }

  // Refusals come first: the state, the wallet password, the mode's requirements and the lock are
  // all checked before the old files are deleted and the type changes.
  void wallet2::setup_background_sync(BackgroundSyncType background_sync_type,
                                      const quex::wipeable_string& wallet_password,
                                      const boost::optional<quex::wipeable_string>& background_cache_password)
  {
    MDEBUG("Setting background sync to type " << static_cast<std::int32_t>(background_sync_type));
    RAISE_WALLET_ERROR_IF(m_background.m_background_syncing || m_background.m_is_background_wallet,
                          error::wallet_internal_error,
                          "Can't set background sync type from an existing background cache");
    verify_password_with_cached_key(wallet_password);
    if (background_sync_type != BackgroundSyncOff)
      validate_background_cache_password_usage(background_sync_type, background_cache_password,
                                               m_identity.m_multisig, m_identity.m_watch_only,
                                               m_device.m_key_device_type != hw::device::software);
    // The optional is dereferenced only for the custom type, so other modes may pass none; in
    // custom mode it has to hold a password by this point.
    RAISE_WALLET_ERROR_IF(background_sync_type == BackgroundSyncCustomPassword &&
                            wallet_password == *background_cache_password,
                          error::background_custom_password_same_as_wallet_password);
    // Choosing the current type again is a no-op for the off and reuse modes. Custom mode always
    // goes on, because the background password may be a new one and then the key and both files
    // have to be made again.
    if (background_sync_type != BackgroundSyncCustomPassword &&
        background_sync_type == m_background.m_background_sync_type)
      return;

    if (!m_identity.m_wallet_file.empty())
    {
      const std::string old_background_wallet_file = m_identity.m_wallet_file + background_suffix;
      const std::string old_background_keys_file = old_background_wallet_file + ".keys";
      const std::string old_background_address_file = old_background_wallet_file + ".address.txt";
      // The lock is taken before the files are removed: if it cannot be had, the background wallet
      // counts as open elsewhere and its files stay. The old files go whatever the new type is,
      // since they belong to the previous key.
      RAISE_WALLET_ERROR_IF(!lock_background_keys_file(old_background_keys_file),
                            error::background_wallet_already_open, old_background_wallet_file);
      remove_background_file(old_background_wallet_file, "wallet");
      remove_background_file(old_background_keys_file, "keys");
      remove_background_file(old_background_address_file, "address");
    }

    // Has to be set before the switch: write_background_sync_wallet and store_background_cache
    // both raise unless the type is already the custom one.
    m_background.m_background_sync_type = background_sync_type;
    m_identity.m_custom_background_key.reset();  // the key wipes itself

    switch (background_sync_type)
    {
      case BackgroundSyncOff:
      case BackgroundSyncReusePassword:
        rewrite(m_identity.m_wallet_file, wallet_password);
        // The reuse mode keeps its record in the wallet's own cache, so the record starts here, at
        // the present height and with the present settings. In custom mode store_background_cache
        // starts it in the background wallet instead.
        if (background_sync_type == BackgroundSyncReusePassword)
          reset_background_sync_data(m_cache.m_background_sync_data);
        break;
      case BackgroundSyncCustomPassword:
        write_background_sync_wallet(wallet_password, *background_cache_password);
        break;
      default:
        RAISE_WALLET_ERROR(error::wallet_internal_error, "unknown background sync type");
    }
    MDEBUG("Done setting background sync type");
  }

  void wallet2::write_background_sync_wallet(const quex::wipeable_string& wallet_password,
                                             const quex::wipeable_string& background_cache_password)
  {
    MDEBUG("Storing background sync wallet");
    RAISE_WALLET_ERROR_IF(m_background.m_background_sync_type != BackgroundSyncCustomPassword,
                          error::wallet_internal_error,
                          "Can only write a background sync wallet when using a custom background password");
    RAISE_WALLET_ERROR_IF(m_background.m_background_syncing || m_background.m_is_background_wallet,
                          error::wallet_internal_error,
                          "Can't write background sync wallet from an existing background cache");
    RAISE_WALLET_ERROR_IF(wallet_password == background_cache_password,
                          error::background_custom_password_same_as_wallet_password);

    crypto::chacha_key custom_background_key;  // page-locked, wiped when it goes
    derive_background_keys_file_key(background_cache_password, custom_background_key, m_identity.m_kdf_rounds);
    // Kept before the stores, because make_background_wallet copies this field. It is set even for
    // a wallet without files, which then has the key in memory and writes nothing.
    m_identity.m_custom_background_key = custom_background_key;

    if (!m_identity.m_wallet_file.empty() && !m_identity.m_keys_file.empty())
    {
      // The wallet's own keys file is written last, under the wallet password: if either
      // background store raises, it has not been touched.
      store_background_keys(custom_background_key);
      store_background_cache(custom_background_key, true);
      const std::string& m_keys_file = m_identity.m_keys_file;  // the name the raise logs
      const bool r = store_keys(m_keys_file, wallet_password, false);
      RAISE_WALLET_ERROR_IF(!r, error::file_save_error, m_keys_file);
      MDEBUG("Background sync wallet saved successfully");
    }
  }

  // Runs both when the mode is set up and when a wallet is opened whose background keys file is
  // missing.
  void wallet2::store_background_keys(const crypto::chacha_key& custom_background_key)
  {
    MDEBUG("Storing background keys");
    RAISE_WALLET_ERROR_IF(m_identity.m_wallet_file.empty(), error::wallet_internal_error,
                          "No wallet file known, can't store background keys");
    const std::string background_keys_file = m_identity.m_wallet_file + background_suffix + ".keys";
    const bool r = store_keys(background_keys_file, custom_background_key, false, true);
    RAISE_WALLET_ERROR_IF(!r, error::file_save_error, background_keys_file);
    // A successful write is not enough: the lock must be held on the new file too, or another
    // program could open the background wallet while this one works on it.
    RAISE_WALLET_ERROR_IF(!is_background_keys_file_locked(), error::wallet_internal_error,
                          background_keys_file + "\" should be locked");

    const std::string address_file = m_identity.m_wallet_file + background_suffix + ".address.txt";
    // The address text is written outside mainnet only, and an existing one is kept. Failing to
    // write it is just logged, as the keys are already stored by then.
    if (m_identity.m_nettype != quillstone::MAINNET && !boost::filesystem::exists(address_file))
    {
      if (!save_to_file(address_file, m_identity.m_account.get_public_address_str(m_identity.m_nettype), true))
        MERROR("String with address text not saved");
    }
    MDEBUG("Background keys stored");
  }

  // With the flag set, the stored cache begins a new record at this wallet's height; without it,
  // the record this wallet holds is carried over.
  void wallet2::store_background_cache(const crypto::chacha_key& custom_background_key,
                                       bool do_reset_background_sync_data)
  {
    MDEBUG("Storing background cache (do_reset_background_sync_data=" << (do_reset_background_sync_data ? 1 : 0)
                                                                       << ")");
    RAISE_WALLET_ERROR_IF(m_background.m_background_sync_type != BackgroundSyncCustomPassword,
                          error::wallet_internal_error,
                          "Can only write a background cache when using a custom background password");
    RAISE_WALLET_ERROR_IF(m_identity.m_wallet_file.empty(), error::wallet_internal_error,
                          "No wallet file known, can't store background cache");
    RAISE_WALLET_ERROR_IF(m_identity.m_files_read_only, error::wallet_internal_error,
                          "The wallet is open for reading only: no background cache is written");

    std::unique_ptr<wallet2> background_w2 = make_background_wallet();
    // The background wallet's own file name is used for the lock, which must be held before its
    // store() replaces anything.
    RAISE_WALLET_ERROR_IF(!lock_background_keys_file(background_w2->m_identity.m_keys_file),
                          error::background_wallet_already_open, background_w2->m_identity.m_wallet_file);

    // Through the stored form: the background wallet gets exactly what the
    // cache file would carry, and nothing that is not stored. The form holds
    // the wallet's secrets in the clear (transactions' keys, outputs' masks
    // and nonces): it is wiped however this ends.
    std::string body;
    // Declared after body, so it is destroyed first and wipes the text while the string still
    // exists, on a raise as well as on a normal return.
    const wipe_contents_on_exit<std::string> wipe_body(body);
    const bool r = wallet2_records::dump_cache_to_str(m_cache, body);
    RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error, "Failed to serialize wallet cache");
    background_w2->clear();
    const bool parsed = wallet2_records::load_cache_from_str(
      quex::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()),
      background_w2->m_cache);
    // The cache was just replaced underneath the wallet, so this goes with it, as it does when
    // process_background_cache restores its saved cache.
    background_w2->drop_subaddress_fill();
    RAISE_WALLET_ERROR_IF(!parsed, error::wallet_internal_error, "Failed to deserialize wallet cache");

    // Acts on the copy alone, and must come before store() so that no notes, labels or
    // destinations reach the background file.
    background_w2->wipe_user_data();
    // Called on this wallet, not on background_w2: the height and settings written are the ones
    // process_background_cache later compares with this wallet's.
    if (do_reset_background_sync_data)
      reset_background_sync_data(background_w2->m_cache.m_background_sync_data);
    else
      background_w2->m_cache.m_background_sync_data = m_cache.m_background_sync_data;
    background_w2->m_identity.m_custom_background_key = custom_background_key;

    background_w2->store();
    MDEBUG("Background cache stored (" << background_w2->m_cache.m_transfers.size() << " transfers, "
                                       << background_w2->m_cache.m_background_sync_data.txs.size()
                                       << " background synced txs)");
  }

  // Reads this wallet's height and settings but writes only to the record passed in, which may
  // belong to another wallet object.
  void wallet2::reset_background_sync_data(background_sync_data_t& background_sync_data) const
  {
    // While this is false process_background_cache skips the record, so a scan that never finished
    // a refresh is not merged.
    background_sync_data.first_refresh_done = false;
    // The light-wallet height wins when it is not zero: with 500 blocks in the chain the start is
    // 500, but 620 if the light-wallet height is 620. The merge detaches the wallet from this
    // height before it replays the transactions.
    background_sync_data.start_height = m_light.m_light_wallet_blockchain_height != 0
                                          ? m_light.m_light_wallet_blockchain_height
                                          : m_cache.m_blockchain.size();
    background_sync_data.txs.clear();
    // A snapshot of the settings the scan runs under. If they no longer suit the wallet's at merge
    // time, rules::background_scan_covers turns the record down and nothing is merged.
    background_sync_data.wallet_refresh_from_block_height = m_settings.m_refresh_from_block_height;
    background_sync_data.subaddress_lookahead_major = m_settings.m_subaddress_lookahead_major;
    background_sync_data.subaddress_lookahead_minor = m_settings.m_subaddress_lookahead_minor;
    // Stored unsigned, while process_background_cache casts both sides to a signed 32-bit value
    // before comparing them, so the two casts have to stay in step.
    background_sync_data.wallet_refresh_type = static_cast<std::uint32_t>(m_settings.m_refresh_type);
  }

  // Works on whichever wallet it is called on. start_background_sync calls it on the live wallet,
  // which is why it stores first: afterwards the files are the only place this data remains.
  void wallet2::wipe_user_data()
  {
    // Only the destinations go. The transaction entries stay, so the wallet still knows its
    // outgoing transactions.
    for (auto& entry : m_cache.m_unconfirmed_txs)
      entry.second.m_dests.clear();
    for (auto& entry : m_cache.m_confirmed_txs)
      entry.second.m_dests.clear();
    // Freezing an output is the user's choice as well, so the mark is removed but the output
    // stays.
    for (transfer_details& td : m_cache.m_transfers)
      td.m_frozen = false;
    // Has to follow the loop above, so that the balances are worked out from the cleared marks.
    rebuild_balances();
    m_cache.m_tx_keys.clear();  // each secret key wipes itself as it goes
    m_cache.m_tx_notes.clear();
    m_cache.m_address_book.clear();
    m_cache.m_subaddress_labels.clear();
    m_cache.m_attributes.clear();
    // The account tags are a pair of containers, and both halves have to be emptied.
    m_cache.m_account_tags.first.clear();
    m_cache.m_account_tags.second.clear();
  }
}
