/*
 * Builds an account's keys from randomness, a recovery key, given keys, a key device or a multisig
 * setup, and masks the secret ones in memory by XOR with a derived stream. The creation methods of
 * account_base fill the one account_keys it holds and, apart from make_multisig, also set the
 * creation time. New secret keys are stored in the clear until encrypt is called. Masking and
 * unmasking are the same operation under the stored IV, so the caller has to pair the calls and
 * use the same key for both.
 */
#include "quillstone_basic/account.h"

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
#include "quillstone_basic/tx_checks.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// MCDEBUG calls below name their own category, "device", and do not use this one.
#define QUEX_DEFAULT_LOG_CATEGORY "account"

namespace quillstone
{
  namespace
  {
    // Separates the in-memory key stream from every other use of the
    // wallet's ChaCha key.
    constexpr unsigned char key_stream_domain = 'k';

    struct stream_key_input
    {
      // The wallet's key bytes followed by one domain byte, hashed together as a single buffer.
      unsigned char data[sizeof(crypto::chacha_key_data) + 1];
    };

    // Key stream bytes, wiped when released.
    class key_stream
    {
    public:
      // The parentheses zero the buffer, and that matters: the cipher encrypts it in place, and
      // only encrypting zeros leaves the bare key stream.
      explicit key_stream(std::size_t size) : m_bytes(new char[size]()), m_size(size) {}
      ~key_stream() { memwipe(m_bytes.get(), m_size); }
      key_stream(const key_stream&) = delete;
      key_stream& operator=(const key_stream&) = delete;
      char* data() { return m_bytes.get(); }
      std::size_t size() const { return m_size; }

    private:
      std::unique_ptr<char[]> m_bytes;
      std::size_t m_size;
    };

    void xor_key(crypto::secret_key& key, const char* stream)
    {
      for (std::size_t i = 0; i < sizeof(crypto::ec_scalar); ++i)
        key.data[i] ^= stream[i];
    }

    uint64_t local_midnight(int year, int month, int day)
    {
      std::tm t{};
      // tm counts years from 1900 and months from 0, but days from 1: 2014, 6, 8 becomes 114, 5,
      // 8. mktime reads the fields in the machine's local time zone, so the timestamp differs
      // between zones.
      t.tm_year = year - 1900;
      t.tm_mon = month - 1;
      t.tm_mday = day;
      const std::time_t when = std::mktime(&t);
      // mktime reports failure as -1, which as an unsigned number would be a date in the far
      // future; 0 puts the time at the very beginning instead.
      return when == static_cast<std::time_t>(-1) ? 0 : static_cast<uint64_t>(when);
    }

    // The fixed dates that stand for "before any wallet existed".
    uint64_t restored_from_seed_time() { return local_midnight(2014, 6, 8); }
    uint64_t created_from_keys_time() { return local_midnight(2014, 4, 15); }
  }

  account_keys::account_keys() : m_account_address{}, m_device(&hw::get_device("default")), m_encryption_iv{}
  {
    // Accounts build transactions through their device, which hashes
    // prefixes with this layer's code.
    install_device_prefix_hasher();
  }

  hw::device& account_keys::get_device() const
  {
    // No null test is needed as long as m_device is set through the constructor or set_device,
    // which both store the address of an existing device. The device must outlive these keys.
    return *m_device;
  }

  void account_keys::set_device(hw::device& hwdev)
  {
    m_device = &hwdev;
    MCDEBUG("device", "account_keys::set_device device type: " << typeid(hwdev).name());
  }

  void account_keys::xor_with_key_stream(const crypto::chacha_key& key, bool view_key_only)
  {
    // Both forms start from the same stream, so the view key alone can be
    // opened and closed while the rest stays encrypted.
    const std::size_t size = 2 * sizeof(crypto::ec_scalar) +
                             (view_key_only ? 0 : m_multisig_keys.size() * sizeof(crypto::ec_scalar));

    quex::mlocked<tools::scrubbed<stream_key_input>> input;
    std::memcpy(input.data, key.data, sizeof(crypto::chacha_key_data));
    input.data[sizeof(crypto::chacha_key_data)] = key_stream_domain;
    crypto::chacha_key derived;
    qs_slow_hash(input.data, sizeof(input.data), reinterpret_cast<char*>(derived.data), 0, 0, 0);
    // The wallet's key is not needed once the derived key exists, so it is wiped here instead of
    // staying in memory until the function returns.
    memwipe(input.data, sizeof(input.data));

    key_stream stream(size);
    // Source and destination are the same zeroed buffer. The result depends only on the derived
    // key and the IV, which is why a second pass with the same pair restores the keys.
    crypto::chacha20(stream.data(), stream.size(), derived, m_encryption_iv, stream.data());

    const char* ks = stream.data();
    if (!view_key_only)
      xor_key(m_spend_secret_key, ks);
    xor_key(m_view_secret_key, ks + sizeof(crypto::ec_scalar));
    if (!view_key_only)
    {
      // Slots follow the order of the vector, so the multisig keys must not be reordered, added or
      // removed between masking and unmasking.
      for (std::size_t i = 0; i < m_multisig_keys.size(); ++i)
        xor_key(m_multisig_keys[i], ks + (2 + i) * sizeof(crypto::ec_scalar));
    }
  }

  void account_keys::encrypt(const crypto::chacha_key& key)
  {
    // The keys must be in the clear at this point. The new IV overwrites the old one, and a mask
    // made with the old IV could then no longer be removed.
    crypto::generate_random_bytes_thread_safe(sizeof(m_encryption_iv), &m_encryption_iv);
    apply_key_stream(key);
  }

  void account_keys::decrypt(const crypto::chacha_key& key)
  {
    apply_key_stream(key);
  }

  void account_keys::apply_key_stream(const crypto::chacha_key& key)
  {
    xor_with_key_stream(key, false);
  }

  void account_keys::encrypt_viewkey(const crypto::chacha_key& key)
  {
    // Keeps the stored IV on purpose: the other secrets may still be masked under it, and a new
    // one would make them unreadable.
    xor_with_key_stream(key, true);
  }

  void account_keys::decrypt_viewkey(const crypto::chacha_key& key)
  {
    xor_with_key_stream(key, true);
  }

  account_base::account_base()
  {
    reset();
  }

  void account_base::reset()
  {
    // Assigning a fresh account_keys also returns the device to the default and the IV to zero. A
    // connected device is not disconnected by this, so deinit has to be called before the pointer
    // to it is replaced.
    m_keys = account_keys();
    m_creation_timestamp = 0;
  }

  crypto::secret_key account_base::generate(const crypto::secret_key& recovery_key, bool recover, bool two_random)
  {
    const crypto::secret_key first = crypto::generate_keys(m_keys.m_account_address.m_spend_public_key,
                                                           m_keys.m_spend_secret_key, recovery_key, recover);

    // The view key is seeded with the hash of the spend key just stored, so recovering the spend
    // key alone brings back both. The flag in the second call is inverted: two_random false means
    // "recover from view_seed", while true asks for a random key.
    crypto::secret_key view_seed;
    ::qs_fast_hash(m_keys.m_spend_secret_key.data, sizeof(crypto::ec_scalar), view_seed.data);
    crypto::generate_keys(m_keys.m_account_address.m_view_public_key, m_keys.m_view_secret_key, view_seed,
                          !two_random);

    m_creation_timestamp = recover ? restored_from_seed_time() : static_cast<uint64_t>(std::time(nullptr));
    return first;
  }

  void account_base::create_from_keys(const account_public_address& address, const crypto::secret_key& spendkey,
                                      const crypto::secret_key& viewkey)
  {
    // Nothing compares the secret keys with the address, so the caller must pass ones that belong
    // together. The device and any multisig keys stay as they were.
    m_keys.m_account_address = address;
    m_keys.m_spend_secret_key = spendkey;
    m_keys.m_view_secret_key = viewkey;
    m_creation_timestamp = created_from_keys_time();
  }

  void account_base::create_from_viewkey(const account_public_address& address, const crypto::secret_key& viewkey)
  {
    // A default-constructed secret key is all zero, which marks the account as view-only.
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
    // Set before the device is started, so the account refers to this device even when a later
    // step throws.
    m_keys.set_device(hwdev);
    MCDEBUG("device", "device type: " << typeid(hwdev).name());
    if (!hwdev.init())
    {
      MERROR("Device init failed");
      throw std::runtime_error("Device init failed");
    }
    if (!hwdev.connect())
    {
      MERROR("Device connect failed");
      throw std::runtime_error("Device connect failed");
    }
    // From here on the device is connected, so a failure must disconnect it before the exception
    // goes on to the caller. The two failures above happen before a connection exists and throw
    // directly.
    try
    {
      if (!hwdev.get_public_address(m_keys.m_account_address))
      {
        MERROR("Cannot get a device address");
        throw std::runtime_error("Cannot get a device address");
      }
      // The view key is the first argument and the spend key the second, the reverse of their
      // order in account_keys.
      if (!hwdev.get_secret_keys(m_keys.m_view_secret_key, m_keys.m_spend_secret_key))
      {
        MERROR("Cannot get device secret");
        throw std::runtime_error("Cannot get device secret");
      }
    }
    catch (const std::exception&)
    {
      hwdev.disconnect();
      throw;
    }
    m_creation_timestamp = created_from_keys_time();
  }

  bool account_base::make_multisig(const crypto::secret_key& view_secret_key,
                                   const crypto::secret_key& spend_secret_key,
                                   const crypto::public_key& spend_public_key,
                                   const std::vector<crypto::secret_key>& multisig_keys)
  {
    m_keys.m_account_address.m_spend_public_key = spend_public_key;
    m_keys.m_view_secret_key = view_secret_key;
    m_keys.m_spend_secret_key = spend_secret_key;
    m_keys.m_multisig_keys = multisig_keys;
    // Only the view public key is derived. The other fields have already been replaced when this
    // returns false, and the creation time is left unchanged.
    return crypto::secret_key_to_public_key(view_secret_key, m_keys.m_account_address.m_view_public_key);
  }

  void account_base::set_spend_key(const crypto::secret_key& spend_secret_key)
  {
    crypto::public_key derived;
    // The derivation is tested first because derived is meaningless when it fails. The comparison
    // then ties the secret to the address before anything is stored.
    if (!crypto::secret_key_to_public_key(spend_secret_key, derived) ||
        derived != m_keys.m_account_address.m_spend_public_key)
    {
      MERROR("Unexpected derived public spend key");
      throw std::runtime_error("Unexpected derived public spend key");
    }
    m_keys.m_spend_secret_key = spend_secret_key;
  }

  void account_base::forget_spend_key()
  {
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
      // A disconnect that throws a standard exception is logged and dropped, so that closing a
      // wallet can go on.
      MERROR("Device disconnect exception: " << e.what());
    }
  }

  namespace
  {
    crypto::secret_key passphrase_offset(const quex::wipeable_string& passphrase)
    {
      crypto::secret_key offset;
      // The hash depends on the passphrase alone, so encrypt_key and decrypt_key arrive at the
      // same offset without storing anything.
      qs_slow_hash(passphrase.data(), passphrase.size(), offset.data, 0, 0, 0);
      return offset;
    }
  }

  crypto::secret_key encrypt_key(crypto::secret_key key, const quex::wipeable_string& passphrase)
  {
    const crypto::secret_key offset = passphrase_offset(passphrase);
    // Works on the by-value copy, so the caller's key is unchanged. With key 5 and offset 7 the
    // result is 12, and decrypt_key takes 7 off again to give 5.
    sc_add(reinterpret_cast<unsigned char*>(key.data), reinterpret_cast<const unsigned char*>(key.data),
           reinterpret_cast<const unsigned char*>(offset.data));
    return key;
  }

  crypto::secret_key decrypt_key(crypto::secret_key key, const quex::wipeable_string& passphrase)
  {
    const crypto::secret_key offset = passphrase_offset(passphrase);
    // A difference below zero wraps around the group order. A wrong passphrase is not detected
    // here: it gives a different scalar and no error, so the caller has to check the result, for
    // example against the public key.
    sc_sub(reinterpret_cast<unsigned char*>(key.data), reinterpret_cast<const unsigned char*>(key.data),
           reinterpret_cast<const unsigned char*>(offset.data));
    return key;
  }
}
