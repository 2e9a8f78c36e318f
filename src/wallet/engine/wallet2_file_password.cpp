// Passwords and the keys derived from them: the password key, the cache key
// every later password is checked against, the background keys, the
// ring-database key; enciphering the secret keys in memory; changing the
// password.
#include "wallet/engine/wallet2.h"

#include <cstring>

#include "file_io_utils.h"
#include "log.h"
#include "memwipe.h"
#include "mlocker.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    struct domain_input
    {
      std::uint8_t bytes[sizeof(crypto::chacha_key_data) + 1];
    };
  }

  void derive_domain_key(const crypto::chacha_key& key, std::uint8_t domain, crypto::chacha_key& derived)
  {
    quex::mlocked<tools::scrubbed<domain_input>> input;
    std::memcpy(input.bytes, key.data, sizeof(crypto::chacha_key_data));
    input.bytes[sizeof(crypto::chacha_key_data)] = domain;
    crypto::hash h;
    ::qs_fast_hash(input.bytes, sizeof(input.bytes), h.data);
    static_assert(sizeof(h.data) == sizeof(derived.data), "a hash makes one key");
    std::memcpy(derived.data, h.data, sizeof(derived.data));
    memwipe(&h, sizeof(h));
  }

  void derive_background_keys_file_key(const quex::wipeable_string& password, crypto::chacha_key& key,
                                       std::uint64_t kdf_rounds)
  {
    crypto::chacha_key password_key;
    crypto::generate_chacha_key(password.data(), password.size(), password_key, kdf_rounds);
    derive_domain_key(password_key, background_keys_file_key_domain, key);
  }

  void wallet2::derive_password_key(const quex::wipeable_string& password, crypto::chacha_key& key) const
  {
    crypto::generate_chacha_key(password.data(), password.size(), key, m_identity.m_kdf_rounds);
  }

  bool wallet2::keys_encrypted_in_memory() const
  {
    return m_settings.m_ask_password == AskPasswordToDecrypt && !m_identity.m_unattended && !m_identity.m_watch_only;
  }

  void wallet2::verify_password_with_cached_key(const crypto::chacha_key& password_key) const
  {
    crypto::chacha_key cache_key;
    derive_domain_key(password_key, cache_key_domain, cache_key);
    const bool differs = std::memcmp(cache_key.data, m_identity.m_cache_key.data, sizeof(cache_key.data)) != 0;
    RAISE_WALLET_ERROR_IF(differs, error::invalid_password);
  }

  void wallet2::verify_password_with_cached_key(const quex::wipeable_string& password) const
  {
    crypto::chacha_key key;
    derive_password_key(password, key);
    verify_password_with_cached_key(key);
  }

  void wallet2::setup_keys_from_password_key(const crypto::chacha_key& password_key)
  {
    // The ring-database key is taken first, from the plain keys: taken from
    // enciphered ones it would change with every new IV.
    get_ringdb_key();
    if (keys_encrypted_in_memory())
    {
      m_identity.m_account.encrypt_keys(password_key);
      m_identity.m_account.encrypt_viewkey(password_key);
    }
    derive_domain_key(password_key, cache_key_domain, m_identity.m_cache_key);
  }

  void wallet2::setup_keys(const quex::wipeable_string& password)
  {
    crypto::chacha_key key;
    derive_password_key(password, key);
    setup_keys_from_password_key(key);
  }

  crypto::chacha_key wallet2::get_cache_key() const
  {
    if (m_background.m_background_sync_type == BackgroundSyncCustomPassword && m_background.m_background_syncing)
    {
      RAISE_WALLET_ERROR_IF(!m_identity.m_custom_background_key, error::wallet_internal_error,
                            "Custom background key not set");
      crypto::chacha_key key;
      derive_domain_key(*m_identity.m_custom_background_key, background_cache_key_domain, key);
      return key;
    }
    return m_identity.m_cache_key;
  }

  void wallet2::decrypt_keys(const crypto::chacha_key& password_key)
  {
    verify_password_with_cached_key(password_key);
    // The view key is kept readable: give it its key stream back first, so
    // that one pass deciphers every key alike.
    m_identity.m_account.decrypt_viewkey(password_key);
    m_identity.m_account.decrypt_keys(password_key);
  }

  void wallet2::decrypt_keys(const quex::wipeable_string& password)
  {
    crypto::chacha_key key;
    derive_password_key(password, key);
    decrypt_keys(key);
  }

  void wallet2::encrypt_keys(const crypto::chacha_key& password_key)
  {
    verify_password_with_cached_key(password_key);
    m_identity.m_account.encrypt_keys(password_key);
    m_identity.m_account.encrypt_viewkey(password_key);
  }

  void wallet2::encrypt_keys(const quex::wipeable_string& password)
  {
    crypto::chacha_key key;
    derive_password_key(password, key);
    encrypt_keys(key);
  }

  bool wallet2::verify_password(const quex::wipeable_string& password)
  {
    quex::mlocked<tools::scrubbed<crypto::secret_key>> spend_key;
    std::memset(spend_key.data, 0, sizeof(spend_key.data));
    return verify_password(password, spend_key);
  }

  bool wallet2::verify_password(const quex::wipeable_string& password, crypto::secret_key& spend_key)
  {
    // The wallet's lock belongs to its own open file and survives the file
    // being read through another descriptor: it stays held, so no other
    // program can take the wallet during the check.
    const bool no_spend_key = m_identity.m_account.get_device().get_protocol() == hw::device::cold_protocol ||
                              m_identity.m_watch_only || m_identity.m_multisig ||
                              m_background.m_is_background_wallet;
    return verify_password(m_identity.m_keys_file, password, no_spend_key, m_identity.m_account.get_device(),
                           m_identity.m_kdf_rounds, spend_key);
  }

  void wallet2::change_password(const std::string& filename, const quex::wipeable_string& original_password,
                                const quex::wipeable_string& new_password)
  {
    RAISE_WALLET_ERROR_IF(m_background.m_background_syncing || m_background.m_is_background_wallet,
                          error::wallet_internal_error, "cannot change password from background wallet");
    // Memory goes back to the original password unless a keys file under
    // the new one stays written: a change that fails leaves a wallet that
    // the old password unlocks and stores, beside files it opens.
    const bool enciphered = keys_encrypted_in_memory();
    crypto::chacha_key original_key;
    if (enciphered)
    {
      derive_password_key(original_password, original_key);
      decrypt_keys(original_key);
    }
    const crypto::chacha_key previous_cache_key = m_identity.m_cache_key;
    const std::optional<crypto::chacha_key> older_cache_key = m_identity.m_previous_cache_key;
    // Derived once (a slow hash per derivation) for memory and both writes
    // of the keys file; the cache key comes from it, so it needs no check
    // against that key.
    crypto::chacha_key new_key;
    bool under_new_key = false;
    const auto put_memory_back = [&] {
      if (enciphered)
      {
        if (under_new_key)
        {
          m_identity.m_account.decrypt_viewkey(new_key);
          m_identity.m_account.decrypt_keys(new_key);
        }
        m_identity.m_account.encrypt_keys(original_key);
        m_identity.m_account.encrypt_viewkey(original_key);
      }
      m_identity.m_cache_key = previous_cache_key;
      m_identity.m_previous_cache_key = older_cache_key;
    };

    // The keys file is written before the cache: until the cache follows,
    // the new keys file keeps the old cache key, so that a change cut short
    // between the two files still opens with the new password. A cache
    // that fails to be written after it gives the keys file its old bytes
    // back, and the change is undone whole.
    const std::string old_keys_file = m_identity.m_keys_file;
    std::string old_keys;
    wipe_contents_on_exit<std::string> wipe_old_keys(old_keys);
    bool new_keys_file_stays = false;
    try
    {
      derive_password_key(new_password, new_key);
      setup_keys_from_password_key(new_key);
      under_new_key = true;
      if (filename.empty())
        return;
      if (!m_identity.m_previous_cache_key)
        m_identity.m_previous_cache_key = previous_cache_key;
      if (!quex::file_io_utils::load_file_to_string(old_keys_file, old_keys))
        old_keys.clear();
      store_files(filename, true, [&](const std::string& keys_file) {
        new_keys_file_stays = store_keys(keys_file, new_key, m_identity.m_watch_only, false);
        return new_keys_file_stays;
      });
    }
    catch (...)
    {
      if (new_keys_file_stays && m_identity.m_keys_file == old_keys_file && !old_keys.empty())
        new_keys_file_stays = !replace_keys_file(old_keys_file, old_keys, true, false);
      if (new_keys_file_stays)
        MERROR("The keys file " << m_identity.m_keys_file
                                << " stays under the new password, which opens the wallet from now on");
      else
        put_memory_back();
      throw;
    }
    // Both files are under the new password: the keys file drops the old
    // cache key. A failure here only leaves that key in the keys file until
    // it is next written.
    if (!store_keys(m_identity.m_keys_file, new_key, m_identity.m_watch_only, false))
      MERROR("Failed to write the keys file again after the password change; not fatal");
  }
}
