// An account: its key material (see device/account_keys.h) with its
// creation time, made from fresh keys, a recovery key, given keys, a view key
// alone, a multisig group's keys or a key device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "device/account_keys.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/network_type.h"
#include "wipeable_string.h"

namespace quillstone
{
  class account_base
  {
  public:
    account_base();

    // Spend key from the recovery key (recover) or fresh randomness; view key
    // from the hash of the spend key, or random too (two_random). Returns the
    // recovery key as given, or the new random spend key.
    crypto::secret_key generate(const crypto::secret_key& recovery_key = crypto::secret_key(), bool recover = false,
                                bool two_random = false);
    // Throw std::runtime_error when the device cannot start or give its
    // keys; the device is disconnected first when it started.
    void create_from_device(const std::string& device_name);
    void create_from_device(hw::device& hwdev);
    void create_from_keys(const account_public_address& address, const crypto::secret_key& spendkey,
                          const crypto::secret_key& viewkey);
    // View-only: the spend secret key stays zero.
    void create_from_viewkey(const account_public_address& address, const crypto::secret_key& viewkey);
    // The spend public key is the multisig group's, not derived from the
    // spend secret key. False when the view secret key is not a reduced
    // scalar.
    bool make_multisig(const crypto::secret_key& view_secret_key, const crypto::secret_key& spend_secret_key,
                       const crypto::public_key& spend_public_key, const std::vector<crypto::secret_key>& multisig_keys);
    // Throws std::runtime_error, changing nothing, unless the key belongs to
    // the account's spend public key.
    void set_spend_key(const crypto::secret_key& spend_secret_key);
    // Zero spend key and no multisig keys (each wiped).
    void forget_spend_key();

    const account_keys& get_keys() const { return m_keys; }
    // The key material as a stored record gives it back (keys, IV, device).
    void set_keys(const account_keys& keys) { m_keys = keys; }
    std::string get_public_address_str(network_type nettype) const;
    std::string get_public_integrated_address_str(const crypto::hash8& payment_id, network_type nettype) const;

    hw::device& get_device() const { return m_keys.get_device(); }
    void set_device(hw::device& hwdev) { m_keys.set_device(hwdev); }
    // Disconnects the device; never throws.
    void deinit();
    void reset();

    uint64_t get_createtime() const { return m_creation_timestamp; }
    void set_createtime(uint64_t val) { m_creation_timestamp = val; }

    void encrypt_keys(const crypto::chacha_key& key) { m_keys.encrypt(key); }
    void decrypt_keys(const crypto::chacha_key& key) { m_keys.decrypt(key); }
    void encrypt_viewkey(const crypto::chacha_key& key) { m_keys.encrypt_viewkey(key); }
    void decrypt_viewkey(const crypto::chacha_key& key) { m_keys.decrypt_viewkey(key); }

  private:
    account_keys m_keys;
    uint64_t m_creation_timestamp;
  };

  // The key offset by the slow hash of the passphrase (added, or subtracted
  // to undo it), modulo the group order.
  crypto::secret_key encrypt_key(crypto::secret_key key, const quex::wipeable_string& passphrase);
  crypto::secret_key decrypt_key(crypto::secret_key key, const quex::wipeable_string& passphrase);
}
