// Seals fuzz input the way the wallet seals its blobs (IV, ChaCha20 under
// the key derived from a secret key, signature over the fast hash of IV and
// ciphertext), with the derived key computed once: the derivation is a
// memory-hard hash, and paying it for the seal as well as for the opening
// would halve a target's speed for nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"

namespace fuzz_support
{
  class sealer
  {
  public:
    sealer(const crypto::secret_key& key, std::uint64_t kdf_rounds) : m_secret(key)
    {
      crypto::generate_chacha_key(&key, sizeof(key), m_key, kdf_rounds);
      crypto::secret_key_to_public_key(key, m_public);
    }

    // The authenticated seal of `plain`, with a fixed IV.
    std::string seal(const std::uint8_t* plain, std::size_t size) const
    {
      crypto::chacha_iv iv;
      std::memset(&iv, 0x5c, sizeof(iv));
      std::string out(sizeof(iv) + size + sizeof(crypto::signature), '\0');
      std::memcpy(&out[0], &iv, sizeof(iv));
      if (size)
        crypto::chacha20(plain, size, m_key, iv, &out[sizeof(iv)]);
      const crypto::hash hash = crypto::qs_fast_hash(out.data(), sizeof(iv) + size);
      crypto::signature sig;
      crypto::generate_signature(hash, m_public, m_secret, sig);
      std::memcpy(&out[sizeof(iv) + size], &sig, sizeof(sig));
      return out;
    }

  private:
    crypto::secret_key m_secret;
    crypto::public_key m_public;
    crypto::chacha_key m_key;
  };
}
