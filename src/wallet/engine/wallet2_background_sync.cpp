// Starting and stopping background sync, and the snapshots of the wallet's
// records beside them.
//
// While it runs the spend key is out of memory (in the custom-password mode
// the cache key and the user's data too, after a store): a device left
// unattended with the wallet open cannot spend. Stopping proves the caller
// can bring the key back (the wallet password opens the keys file, or the
// key itself is given and matches the address) before anything changes.
#include "wallet/engine/wallet2.h"

#include <cstring>

#include "log.h"
#include "memwipe.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    bool same_key(const crypto::secret_key& a, const crypto::secret_key& b)
    {
      // Constant time: neither key may leak through the comparison.
      const auto* x = reinterpret_cast<const volatile unsigned char*>(&a);
      const auto* y = reinterpret_cast<const volatile unsigned char*>(&b);
      unsigned char diff = 0;
      for (std::size_t i = 0; i < sizeof(crypto::secret_key); ++i)
        diff |= x[i] ^ y[i];
      return diff == 0;
    }
  }

  void wallet2::start_background_sync()
  {
    RAISE_WALLET_ERROR_IF(m_background.m_background_sync_type == BackgroundSyncOff, error::wallet_internal_error,
                          "must setup background sync first before using background sync");
    RAISE_WALLET_ERROR_IF(m_background.m_is_background_wallet, error::wallet_internal_error,
                          "Can't start background syncing from a background wallet (it is always background syncing)");
    MDEBUG("Starting background sync");
    if (m_background.m_background_syncing)
    {
      MDEBUG("Already background syncing");
      return;
    }

    if (m_background.m_background_sync_type == BackgroundSyncCustomPassword && !m_identity.m_wallet_file.empty())
    {
      // Stored whole first: the files keep what memory gives up. A failing
      // store stops here, before anything is wiped.
      store();
      wipe_user_data();
      memwipe(&m_identity.m_cache_key, sizeof(m_identity.m_cache_key));
    }

    reset_background_sync_data(m_cache.m_background_sync_data);
    m_background.m_background_syncing = true;
    m_identity.m_account.forget_spend_key();
    MDEBUG("Background sync started at height " << m_cache.m_background_sync_data.start_height);
  }

  void wallet2::stop_background_sync(const quex::wipeable_string& wallet_password,
                                     const crypto::secret_key& spend_secret_key)
  {
    MDEBUG("Stopping background sync");
    crypto::secret_key recovered_spend_key = crypto::null_skey;  // scrubbed when it goes
    struct wipe_on_exit
    {
      crypto::secret_key& key;
      ~wipe_on_exit() { memwipe(&key, sizeof(key)); }
    } wipe_recovered{recovered_spend_key};

    if (!m_identity.m_wallet_file.empty())
    {
      RAISE_WALLET_ERROR_IF(!verify_password(wallet_password, recovered_spend_key), error::invalid_password);
    }
    else
      verify_password_with_cached_key(wallet_password);

    const auto verify_spend_key = [this](const crypto::secret_key& key) {
      if (same_key(key, crypto::null_skey))
        return false;
      crypto::public_key pub{};
      return crypto::secret_key_to_public_key(key, pub) &&
             pub == m_identity.m_account.get_keys().m_account_address.m_spend_public_key;
    };

    if (!same_key(spend_secret_key, crypto::null_skey))
    {
      RAISE_WALLET_ERROR_IF(!m_identity.m_wallet_file.empty() && !same_key(spend_secret_key, recovered_spend_key),
                            error::invalid_spend_key);
      MDEBUG("Setting spend secret key with the provided key");
      recovered_spend_key = spend_secret_key;
    }
    RAISE_WALLET_ERROR_IF(!verify_spend_key(recovered_spend_key), error::invalid_spend_key);
    RAISE_WALLET_ERROR_IF(m_background.m_background_sync_type == BackgroundSyncOff, error::wallet_internal_error,
                          "must setup background sync first before using background sync");
    RAISE_WALLET_ERROR_IF(m_background.m_is_background_wallet, error::wallet_internal_error,
                          "Can't stop background syncing from a background wallet");
    if (!m_background.m_background_syncing)
      return;

    const background_sync_data_t background_sync_data = m_cache.m_background_sync_data;
    const hashchain background_synced_chain = m_cache.m_blockchain;
    const std::uint64_t last_block_reward = m_cache.m_last_block_reward;

    if (m_background.m_background_sync_type == BackgroundSyncCustomPassword && !m_identity.m_wallet_file.empty())
    {
      // The wallet's own files hold the user data stored at the start; the
      // reload ends by merging the background cache on disk.
      load(m_identity.m_wallet_file, wallet_password);
      RAISE_WALLET_ERROR_IF(!verify_spend_key(recovered_spend_key), error::invalid_spend_key);
    }

    m_background.m_background_syncing = false;
    m_identity.m_account.set_spend_key(recovered_spend_key);

    const bool reencrypt = m_settings.m_ask_password == AskPasswordToDecrypt && !m_identity.m_unattended &&
                           !m_identity.m_watch_only;
    struct reencrypt_on_exit
    {
      wallet2& w;
      const quex::wipeable_string& password;
      bool active;
      ~reencrypt_on_exit()
      {
        if (!active)
          return;
        try
        {
          w.encrypt_keys(password);
        }
        catch (...)
        {
        }
      }
    } reencrypt_keys{*this, wallet_password, reencrypt};

    try
    {
      process_background_cache(background_sync_data, background_synced_chain, last_block_reward);
    }
    catch (...)
    {
      // The merge put the records back as they were. In the reuse mode the
      // wallet stays in background sync with what the scan found kept, so a
      // later stop (or the next open) merges it; out of it, the spends of
      // the period would never be seen.
      if (m_background.m_background_sync_type == BackgroundSyncReusePassword)
      {
        reencrypt_keys.active = false;
        m_identity.m_account.forget_spend_key();
        m_background.m_background_syncing = true;
      }
      throw;
    }
    reset_background_sync_data(m_cache.m_background_sync_data);
    MDEBUG("Background sync stopped");
  }

  void wallet2::replace_confirmed_txs(
    const std::list<std::pair<crypto::hash, confirmed_transfer_details>>& confirmed_txs)
  {
    m_cache.m_confirmed_txs.clear();
    for (const auto& entry : confirmed_txs)
      m_cache.m_confirmed_txs.emplace(entry.first, entry.second);  // the first of equal ids stays
  }

  std::tuple<std::uint64_t, crypto::hash, std::vector<crypto::hash>> wallet2::export_hashchain() const
  {
    const hashchain& chain = m_cache.m_blockchain;
    return {chain.offset(), chain.empty() ? crypto::hash{} : chain.genesis(),
            std::vector<crypto::hash>(chain.m_hashes.begin(), chain.m_hashes.end())};
  }
}
