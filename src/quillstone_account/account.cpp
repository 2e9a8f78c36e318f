/*
 * Fills an account's key material in one of several ways and stamps it with a creation time: the
 * current time for fresh keys, a fixed early date for keys that are restored, given or read from a
 * device. Multisig set-up and the spend key setters change the keys in place and leave the
 * timestamp alone. Two free functions, which need no account, shift a secret key by a hash of a
 * passphrase and back; both take the hash from one helper, so they stay exact inverses.
 */
#include "quillstone_account/account.h"

#include <ctime>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "crypto/crypto_ops.h"
#include "crypto/random.h"
#include "crypto/slow_hash.h"
#include "device/device.h"
#include "log.h"
#include "memwipe.h"
#include "mlocker.h"
#include "quillstone_basic/address_text.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "account"

namespace quillstone
{
  namespace
  {
    uint64_t local_midnight(int year, int month, int day)
    {
      // Zeroing the struct sets the time of day to 00:00:00. The fields count years from 1900 and
      // months from 0, so 2014, 6, 8 is stored as 114, 5, 8. mktime reads them in the local time
      // zone, so the result differs between zones.
      std::tm t{};
      t.tm_year = year - 1900;
      t.tm_mon = month - 1;
      t.tm_mday = day;
      const std::time_t when = std::mktime(&t);
      // A failed conversion gives 0, the same value reset() leaves, instead of -1 turned into a
      // huge unsigned time.
      return when == static_cast<std::time_t>(-1) ? 0 : static_cast<uint64_t>(when);
    }

    // The fixed dates that stand for "before any wallet existed".
    uint64_t restored_from_seed_time() { return local_midnight(2014, 6, 8); }
    uint64_t created_from_keys_time() { return local_midnight(2014, 4, 15); }
  }

  account_base::account_base()
  {
    reset();
  }

  void account_base::reset()
  {
    m_keys = account_keys();
    m_creation_timestamp = 0;
  }

  crypto::secret_key account_base::generate(const crypto::secret_key& recovery_key, bool recover, bool two_random)
  {
    const crypto::secret_key first = crypto::generate_keys(m_keys.m_account_address.m_spend_public_key,
                                                           m_keys.m_spend_secret_key, recovery_key, recover);

    // The view key seed is the hash of the spend key as stored by the call above, so this must run
    // after it. Restoring the spend key alone then brings back the same view key.
    crypto::secret_key view_seed;
    ::qs_fast_hash(m_keys.m_spend_secret_key.data, sizeof(crypto::ec_scalar), view_seed.data);
    // With two_random false the seed is used as a recovery key; with two_random true it is ignored
    // and the view key is random, so the spend key alone cannot restore it.
    crypto::generate_keys(m_keys.m_account_address.m_view_public_key, m_keys.m_view_secret_key, view_seed,
                          !two_random);

    m_creation_timestamp = recover ? restored_from_seed_time() : static_cast<uint64_t>(std::time(nullptr));
    return first;
  }

  void account_base::create_from_keys(const account_public_address& address, const crypto::secret_key& spendkey,
                                      const crypto::secret_key& viewkey)
  {
    m_keys.m_account_address = address;
    m_keys.m_spend_secret_key = spendkey;
    m_keys.m_view_secret_key = viewkey;
    m_creation_timestamp = created_from_keys_time();
  }

  void account_base::create_from_viewkey(const account_public_address& address, const crypto::secret_key& viewkey)
  {
    create_from_keys(address, crypto::secret_key(), viewkey);
  }

  void account_base::create_from_device(const std::string& device_name)
  {
    hw::device& hwdev = hw::get_device(device_name);
    hwdev.set_name(device_name);
    create_from_device(hwdev);
  }

  void account_base::create_from_device(hw::device& hwdev)
  {
    // The account refers to the device from here on, even when one of the steps below throws.
    m_keys.set_device(hwdev);
    MCDEBUG("device", "device type: " << typeid(hwdev).name());
    if (!hwdev.init())
      MERROR_THROW("Device init failed");
    if (!hwdev.connect())
      MERROR_THROW("Device connect failed");
    // The device is connected by now, so the throws inside this block also go through the catch,
    // which disconnects it before the error reaches the caller.
    try
    {
      if (!hwdev.get_public_address(m_keys.m_account_address))
        MERROR_THROW("Cannot get a device address");
      if (!hwdev.get_secret_keys(m_keys.m_view_secret_key, m_keys.m_spend_secret_key))
        MERROR_THROW("Cannot get device secret");
    }
    catch (const std::exception&)
    {
      hwdev.disconnect();
      throw;
    }
    // No creation time is read from the device, so the early date is used.
    m_creation_timestamp = created_from_keys_time();
  }

  bool account_base::make_multisig(const crypto::secret_key& view_secret_key,
                                   const crypto::secret_key& spend_secret_key,
                                   const crypto::public_key& spend_public_key,
                                   const std::vector<crypto::secret_key>& multisig_keys)
  {
    // All given keys are stored before the view key is tested by the last line, so a false result
    // leaves them in place with the view public key not established.
    m_keys.m_account_address.m_spend_public_key = spend_public_key;
    m_keys.m_view_secret_key = view_secret_key;
    m_keys.m_spend_secret_key = spend_secret_key;
    m_keys.m_multisig_keys = multisig_keys;
    return crypto::secret_key_to_public_key(view_secret_key, m_keys.m_account_address.m_view_public_key);
  }

  void account_base::set_spend_key(const crypto::secret_key& spend_secret_key)
  {
    crypto::public_key derived;
    // A key with no valid public key stops at the first test, so derived is compared only once it
    // has been filled in.
    if (!crypto::secret_key_to_public_key(spend_secret_key, derived) ||
        derived != m_keys.m_account_address.m_spend_public_key)
      MERROR_THROW("Unexpected derived public spend key");
    m_keys.m_spend_secret_key = spend_secret_key;
  }

  void account_base::forget_spend_key()
  {
    // With the spend key back at its default value, generate_key_image_helper_precomp treats the
    // account as view-only.
    m_keys.m_spend_secret_key = crypto::secret_key();
    m_keys.m_multisig_keys.clear();
  }

  std::string account_base::get_public_address_str(network_type nettype) const
  {
    return get_account_address_as_str(nettype, false, m_keys.m_account_address);
  }

  std::string account_base::get_public_integrated_address_str(const crypto::hash8& payment_id,
                                                              network_type nettype) const
  {
    return get_account_integrated_address_as_str(nettype, m_keys.m_account_address, payment_id);
  }

  void account_base::deinit()
  {
    try
    {
      m_keys.get_device().disconnect();
    }
    catch (const std::exception& e)
    {
      MERROR("Device disconnect exception: " << e.what());
    }
  }

  namespace
  {
    crypto::secret_key passphrase_offset(const quex::wipeable_string& passphrase)
    {
      crypto::secret_key offset;
      qs_slow_hash(passphrase.data(), passphrase.size(), offset.data, 0, 0, 0);
      return offset;
    }
  }

  crypto::secret_key encrypt_key(crypto::secret_key key, const quex::wipeable_string& passphrase)
  {
    const crypto::secret_key offset = passphrase_offset(passphrase);
    // The sum is reduced modulo the group order, so the result is again a valid scalar: key k and
    // hash h give k + h, and decrypt_key returns k + h - h = k for a reduced k. Nothing records
    // which passphrase was used, so decrypting with another one gives a different key and no
    // error.
    sc_add(reinterpret_cast<unsigned char*>(key.data), reinterpret_cast<const unsigned char*>(key.data),
           reinterpret_cast<const unsigned char*>(offset.data));
    return key;
  }

  crypto::secret_key decrypt_key(crypto::secret_key key, const quex::wipeable_string& passphrase)
  {
    const crypto::secret_key offset = passphrase_offset(passphrase);
    sc_sub(reinterpret_cast<unsigned char*>(key.data), reinterpret_cast<const unsigned char*>(key.data),
           reinterpret_cast<const unsigned char*>(offset.data));
    return key;
  }
}
