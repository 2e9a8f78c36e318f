// The seal of every blob that leaves the wallet (transaction sets, exports,
// a passphrase-protected multisig seed):
//   IV (8 random bytes) | ChaCha20 ciphertext | signature (64 bytes, c then r)
// The cipher key is generate_chacha_key over the sealing secret key's 32
// bytes with the wallet's KDF rounds; the signature, present when
// authenticated, is made with that secret key over qs_fast_hash(IV |
// ciphertext), so a reader holding the key can tell a forged or damaged
// blob before deciphering it. The derived key is page-locked and wiped by
// its type; the reader's plaintext buffer is wiped on every way out.
#include "wallet/engine/wallet2.h"

#include <cstring>
#include <vector>

#include "crypto/chacha.h"
#include "memwipe.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  std::string wallet2::encrypt(const char* plaintext, std::size_t len, const crypto::secret_key& skey,
                               bool authenticated) const
  {
    crypto::chacha_key key;
    crypto::generate_chacha_key(&skey, sizeof(skey), key, m_identity.m_kdf_rounds);

    crypto::chacha_iv iv;
    m_services.random_bytes(sizeof(iv), &iv);
    std::string sealed(sizeof(iv) + len + (authenticated ? sizeof(crypto::signature) : 0), '\0');
    std::memcpy(&sealed[0], &iv, sizeof(iv));
    crypto::chacha20(plaintext, len, key, iv, &sealed[sizeof(iv)]);

    if (authenticated)
    {
      const crypto::hash hash = crypto::qs_fast_hash(sealed.data(), sizeof(iv) + len);
      crypto::public_key pkey;
      RAISE_WALLET_ERROR_IF(!crypto::secret_key_to_public_key(skey, pkey), error::wallet_internal_error,
                            "Failed to derive the sealing key's public key");
      crypto::signature signature;
      crypto::generate_signature(hash, pkey, skey, signature);
      std::memcpy(&sealed[sizeof(iv) + len], &signature, sizeof(signature));
    }
    return sealed;
  }

  std::string wallet2::encrypt(const quex::wipeable_string& plaintext, const crypto::secret_key& skey,
                               bool authenticated) const
  {
    return encrypt(plaintext.data(), plaintext.size(), skey, authenticated);
  }

  template <typename T>
  T wallet2::decrypt(const std::string& ciphertext, const crypto::secret_key& skey, bool authenticated) const
  {
    const std::size_t prefix_size = sizeof(crypto::chacha_iv) + (authenticated ? sizeof(crypto::signature) : 0);
    RAISE_WALLET_ERROR_IF(ciphertext.size() < prefix_size, error::wallet_internal_error, "Unexpected ciphertext size");

    crypto::chacha_key key;
    crypto::generate_chacha_key(&skey, sizeof(skey), key, m_identity.m_kdf_rounds);
    crypto::chacha_iv iv;
    std::memcpy(&iv, ciphertext.data(), sizeof(iv));

    // Nothing is deciphered before the blob is known to come from a holder
    // of the key and to be whole.
    if (authenticated)
    {
      const crypto::hash hash =
          crypto::qs_fast_hash(ciphertext.data(), ciphertext.size() - sizeof(crypto::signature));
      crypto::public_key pkey;
      RAISE_WALLET_ERROR_IF(!crypto::secret_key_to_public_key(skey, pkey), error::wallet_internal_error,
                            "Failed to derive the sealing key's public key");
      crypto::signature signature;
      std::memcpy(&signature, ciphertext.data() + ciphertext.size() - sizeof(signature), sizeof(signature));
      RAISE_WALLET_ERROR_IF(!crypto::check_signature(hash, pkey, signature), error::wallet_internal_error,
                            "Failed to authenticate ciphertext");
    }

    // Wiped on every way out of the reader.
    std::vector<char> plain(ciphertext.size() - prefix_size);
    const wipe_contents_on_exit<std::vector<char>> wipe_plain(plain);
    if (!plain.empty())
      crypto::chacha20(ciphertext.data() + sizeof(iv), plain.size(), key, iv, plain.data());
    return T(plain.data(), plain.size());
  }

  template std::string wallet2::decrypt<std::string>(const std::string&, const crypto::secret_key&, bool) const;
  template quex::wipeable_string wallet2::decrypt<quex::wipeable_string>(const std::string&, const crypto::secret_key&,
                                                                         bool) const;

  std::string wallet2::unseal_with_view_key(const std::string& ciphertext, bool authenticated) const
  {
    return decrypt<std::string>(ciphertext, m_identity.m_account.get_keys().m_view_secret_key, authenticated);
  }
}
