// The locks that keep a second program away from an open wallet's keys
// files, and the unlocker that keeps enciphered secret keys readable while
// they are needed.
#include "wallet/engine/wallet2.h"

#include <boost/filesystem/operations.hpp>
#include <cstring>

#include "log.h"
#include "memwipe.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  // True does not mean that the lock is held: a wallet without a file has nothing to lock, and a
  // new locker may have failed to get its lock. load_files therefore asks is_keys_file_locked()
  // afterwards. False means that a locker object already exists, whether or not it holds its lock.
  bool wallet2::lock_keys_file()
  {
    if (m_identity.m_wallet_file.empty())
      return true;
    if (m_background.m_keys_file_locker)
    {
      MDEBUG(m_identity.m_keys_file << " is already locked.");
      return false;
    }
    m_background.m_keys_file_locker = std::make_unique<file_locker>(m_identity.m_keys_file);
    return true;
  }

  bool wallet2::unlock_keys_file()
  {
    if (m_identity.m_wallet_file.empty())
      return true;
    if (!m_background.m_keys_file_locker)
    {
      MDEBUG(m_identity.m_keys_file << " is already unlocked.");
      return false;
    }
    m_background.m_keys_file_locker.reset();
    return true;
  }

  // A wallet without a file answers false here although lock_keys_file() returns true for it, so
  // this is worth asking only when the wallet came from a file.
  bool wallet2::is_keys_file_locked() const
  {
    if (m_identity.m_wallet_file.empty())
      return false;
    return m_background.m_keys_file_locker && m_background.m_keys_file_locker->locked();
  }

  // Unlike lock_keys_file(), the result tells whether the lock is held, and a repeated call while
  // it is held succeeds.
  bool wallet2::lock_background_keys_file(const std::string& background_keys_file)
  {
    if (background_keys_file.empty())
      return true;
    // Locking would create the file: a file that is not there needs none.
    const boost::filesystem::file_status status = boost::filesystem::status(background_keys_file);
    if (!boost::filesystem::exists(status))
      return true;
    if (m_background.m_background_keys_file_locker && m_background.m_background_keys_file_locker->locked())
      return true;
    // A locker left over from a failed attempt is replaced here, so a later call can try again.
    m_background.m_background_keys_file_locker = std::make_unique<file_locker>(background_keys_file);
    return m_background.m_background_keys_file_locker->locked();
  }

  bool wallet2::unlock_background_keys_file()
  {
    if (!m_background.m_background_keys_file_locker)
    {
      MDEBUG("background keys file locker is not set");
      return false;
    }
    m_background.m_background_keys_file_locker.reset();
    return true;
  }

  bool wallet2::is_background_keys_file_locked() const
  {
    return m_background.m_background_keys_file_locker && m_background.m_background_keys_file_locker->locked();
  }

  // One mutex serves the unlockers of every wallet, while the count it guards belongs to each
  // wallet. It stays held during the slow key derivation, so a second unlocker waits until the
  // keys are readable.
  std::mutex wallet_keys_unlocker::lockers_lock;

  wallet_keys_unlocker::wallet_keys_unlocker(wallet2& w, bool decrypt, const quex::wipeable_string& password)
    : m_wallet(w), m_reencrypt(false)
  {
    start(decrypt, &password);
  }

  wallet_keys_unlocker::wallet_keys_unlocker(wallet2& w, const boost::optional<password_container>& password)
    : m_wallet(w), m_reencrypt(false)
  {
    // When any of these conditions fails, the unlocker is only counted and the keys stay as they
    // are.
    const bool decrypt = password && !w.m_identity.m_unattended &&
                         w.m_settings.m_ask_password == wallet2::AskPasswordToDecrypt &&
                         !w.m_identity.m_watch_only && !w.m_background.m_background_syncing;
    start(decrypt, password ? &password->password() : nullptr);
  }

  void wallet_keys_unlocker::start(bool decrypt, const quex::wipeable_string* password)
  {
    std::memset(m_key.data, 0, sizeof(m_key.data));
    std::lock_guard<std::mutex> lock(lockers_lock);
    // Only the first unlocker alive on this wallet finds the keys
    // enciphered; the others find them as it left them.
    if (m_wallet.m_identity.m_keys_unlockers == 0 && decrypt && password)
    {
      m_wallet.derive_password_key(*password, m_key);
      // A wrong password throws here, before the count is raised: a failed
      // unlocker leaves nothing behind.
      m_wallet.decrypt_keys(m_key);
      // Marks this unlocker as the one that must encipher the keys again. With two nested, the
      // outer takes the count from 0 to 1 and deciphers, the inner goes to 2 and back to 1 without
      // touching the keys, and the outer enciphers them on its way to 0.
      m_reencrypt = true;
    }
    ++m_wallet.m_identity.m_keys_unlockers;
  }

  wallet_keys_unlocker::~wallet_keys_unlocker()
  {
    // An exception leaving a destructor would end the program, so a failure is only logged.
    try
    {
      std::lock_guard<std::mutex> lock(lockers_lock);
      if (m_wallet.m_identity.m_keys_unlockers == 0)
      {
        MERROR("There are no lockers in wallet_keys_unlocker dtor");
      }
      else
      {
        --m_wallet.m_identity.m_keys_unlockers;
        if (m_reencrypt)
        {
          // decrypt_keys() checked m_key in start(), so the account is called directly, without a
          // second check that could throw. The view key comes last, which leaves it readable.
          m_wallet.m_identity.m_account.encrypt_keys(m_key);
          m_wallet.m_identity.m_account.encrypt_viewkey(m_key);
        }
      }
    }
    catch (...)
    {
      MERROR("Failed to re-encrypt wallet keys");
    }
  }
}
