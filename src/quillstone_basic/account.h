// The key material of one wallet: the public address, the spend and view
// secret keys, a multisig signer's key shares, the key device that performs
// key operations, and the account's creation time.
//
// The secret keys can be encrypted in place in memory (a ChaCha20 key stream
// under a key the wallet derives) so that they are readable only while the
// wallet engine unlocks them. This layer does not record whether they
// currently are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/network_type.h"
#include "wipeable_string.h"

namespace hw
{
  class device;
}

namespace quillstone
{
  struct account_keys
  {
    account_public_address m_account_address;
    crypto::secret_key m_spend_secret_key;  // all zero in a view-only account
    crypto::secret_key m_view_secret_key;
    std::vector<crypto::secret_key> m_multisig_keys;
    hw::device* m_device;  // not owned: the device registry keeps it
    crypto::chacha_iv m_encryption_iv;

    // Zero keys, no multisig keys, the software device, a zero IV.
    account_keys();

    hw::device& get_device() const;
    void set_device(hw::device& hwdev);

    // Draws a new IV, then applies the key stream to every secret key.
    void encrypt(const crypto::chacha_key& key);
    // Both apply the stream of the stored IV; applying it twice undoes it.
    void decrypt(const crypto::chacha_key& key);
    void apply_key_stream(const crypto::chacha_key& key);
    // The view key alone, with the stored IV; agrees with the full stream.
    void encrypt_viewkey(const crypto::chacha_key& key);
    void decrypt_viewkey(const crypto::chacha_key& key);

  private:
    void xor_with_key_stream(const crypto::chacha_key& key, bool view_key_only);
  };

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
