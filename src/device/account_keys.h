// The key material of one wallet: the public address, the spend and view
// secret keys, a multisig signer's key shares and the key device that
// performs key operations. The device and these keys meet in one layer: the
// device's operations take the keys, and the keys name their device.
//
// The secret keys can be encrypted in place in memory (a ChaCha20 key stream
// under a key the wallet derives) so that they are readable only while the
// wallet engine unlocks them. This layer does not record whether they
// currently are.
#pragma once

#include <vector>

#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "quillstone_basic/account_public_address.h"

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
}
