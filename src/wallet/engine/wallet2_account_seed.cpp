// The user's backups: the mnemonic seed of a deterministic wallet (its spend
// key as words, optionally offset by a passphrase) and the multisig seed of
// a finished multisig signer (every key it needs, as hex, optionally sealed
// under a passphrase), with the multisig status they depend on.
//
// The refusals are printed on the standard output, not logged: the caller
// shows them. Every copy of a secret key or of the seed bytes lives in
// scrubbed or wipeable memory.
#include "wallet/engine/wallet2.h"

#include <cstring>
#include <iostream>

#include "crypto/crypto_ops.h"
#include "crypto/keccak.h"
#include "crypto/slow_hash.h"
#include "hex.h"
#include "log.h"
#include "mnemonics/electrum-words.h"
#include "multisig/multisig_account.h"
#include "ringct/rct_ops.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    void append_le32(quex::wipeable_string& blob, std::uint32_t v)
    {
      const char bytes[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                             static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
      blob.append(bytes, sizeof(bytes));
    }

    template <class T>
    void append_key(quex::wipeable_string& blob, const T& key)
    {
      static_assert(sizeof(T) == 32, "a 32-byte key");
      blob.append(reinterpret_cast<const char*>(&key), sizeof(T));
    }
  }

  bool wallet2::is_deterministic() const
  {
    const quillstone::account_keys& keys = m_identity.m_account.get_keys();
    crypto::secret_key derived;
    keccak(reinterpret_cast<const std::uint8_t*>(&keys.m_spend_secret_key), sizeof(crypto::secret_key),
           reinterpret_cast<std::uint8_t*>(&derived), sizeof(derived));
    sc_reduce32(reinterpret_cast<unsigned char*>(&derived));
    return derived == keys.m_view_secret_key;  // constant time
  }

  bool wallet2::get_seed(quex::wipeable_string& electrum_words, const quex::wipeable_string& passphrase) const
  {
    if (!is_deterministic())
    {
      std::cout << "This is not a deterministic wallet" << std::endl;
      return false;
    }
    if (m_identity.m_seed_language.empty())
    {
      std::cout << "seed_language not set" << std::endl;
      return false;
    }

    crypto::secret_key key = m_identity.m_account.get_keys().m_spend_secret_key;
    if (!passphrase.empty())
      key = quillstone::encrypt_key(key, passphrase);
    // The words library appends: the caller gets the seed alone, and only
    // when it was made.
    quex::wipeable_string words;
    if (!crypto::ElectrumWords::bytes_to_words(key, words, m_identity.m_seed_language))
    {
      std::cout << "Failed to create seed from key for language: " << m_identity.m_seed_language << std::endl;
      return false;
    }
    electrum_words = std::move(words);
    return true;
  }

  bool wallet2::multisig(bool* ready, std::uint32_t* threshold, std::uint32_t* total) const
  {
    if (!m_identity.m_multisig)
      return false;
    if (threshold)
      *threshold = m_identity.m_multisig_threshold;
    if (total)
      *total = static_cast<std::uint32_t>(m_identity.m_multisig_signers.size());
    if (ready)
    {
      // While the exchange runs the spend public key is the identity.
      const crypto::public_key& spend = m_identity.m_account.get_keys().m_account_address.m_spend_public_key;
      bool finished = std::memcmp(&spend, rct::identity.bytes, sizeof(spend)) != 0;
      if (finished)
      {
        // A keys file can hold any counts; one that makes no group is not
        // ready, rather than a throw from a status query.
        try
        {
          finished = m_identity.m_multisig_rounds_passed ==
                     multisig::multisig_setup_rounds_required(
                       static_cast<std::uint32_t>(m_identity.m_multisig_signers.size()),
                       m_identity.m_multisig_threshold);
        }
        catch (const std::exception&)
        {
          finished = false;
        }
      }
      *ready = finished;
    }
    return true;
  }

  std::uint64_t wallet2::num_priv_multisig_keys_post_setup(std::uint64_t threshold, std::uint64_t total)
  {
    RAISE_WALLET_ERROR_IF(threshold < 1 || total < threshold || threshold > 16, error::wallet_internal_error,
                          "Invalid arguments to num_priv_multisig_keys_post_setup");
    // binomial(total - 1, threshold - 1), built up exactly: after step i the
    // value is binomial(n - k + i, i), so each division leaves no remainder.
    // A total from a malformed seed can pass 64 bits; such a count
    // saturates, and no blob is ever that long.
    const std::uint64_t n = total - 1;
    const std::uint64_t k = threshold - 1;
    unsigned __int128 count = 1;
    for (std::uint64_t i = 1; i <= k; ++i)
    {
      count = count * (n - k + i) / i;
      if (count > UINT64_MAX)
        return UINT64_MAX;
    }
    return static_cast<std::uint64_t>(count);
  }

  bool wallet2::get_multisig_seed(quex::wipeable_string& seed, const quex::wipeable_string& passphrase) const
  {
    bool ready;
    if (!multisig(&ready))
    {
      std::cout << "This is not a multisig wallet" << std::endl;
      return false;
    }
    if (!ready)
    {
      std::cout << "This multisig wallet is not yet finalized" << std::endl;
      return false;
    }

    const quillstone::account_keys& keys = m_identity.m_account.get_keys();
    const std::uint64_t num_expected_ms_keys =
      num_priv_multisig_keys_post_setup(m_identity.m_multisig_threshold, m_identity.m_multisig_signers.size());
    RAISE_WALLET_ERROR_IF(num_expected_ms_keys != keys.m_multisig_keys.size(), error::wallet_internal_error,
                          "Unexpected number of private multisig keys");

    quex::wipeable_string data;
    append_le32(data, m_identity.m_multisig_threshold);
    append_le32(data, static_cast<std::uint32_t>(m_identity.m_multisig_signers.size()));
    append_key(data, keys.m_spend_secret_key);
    append_key(data, keys.m_account_address.m_spend_public_key);
    append_key(data, keys.m_view_secret_key);
    append_key(data, keys.m_account_address.m_view_public_key);
    for (const crypto::secret_key& k : keys.m_multisig_keys)
      append_key(data, k);
    for (const crypto::public_key& signer : m_identity.m_multisig_signers)
      append_key(data, signer);

    if (!passphrase.empty())
    {
      crypto::secret_key key;
      qs_slow_hash(passphrase.data(), passphrase.size(), reinterpret_cast<char*>(&key), 0, 0, 0);
      sc_reduce32(reinterpret_cast<unsigned char*>(&key));
      data = encrypt(data, key, true);
    }

    seed = quex::to_hex::wipeable_string(
      {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    return true;
  }
}
