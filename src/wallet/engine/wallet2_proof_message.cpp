// Message signatures: data signed with the spend or view key of any address
// of the wallet, and checked against an address; and the multisig
// participant's signature by its signer key. Nothing here reaches the daemon
// or changes the wallet.
#include "wallet/engine/wallet2.h"

#include <cstring>
#include <stdexcept>

#include "common/base58.h"
#include "crypto/crypto_ops.h"
#include "crypto/keccak.h"
#include "crypto/varint.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Signs arbitrary data with one of the wallet's key pairs and checks such signatures against an
// address or a bare public key. Signing picks a key pair, hashes the data and returns a text
// header followed by the base58 signature. The header tells the checking side how the hash was
// formed, so each signer and its checker must build the same hash. Address signatures go through
// get_message_hash, which binds both public keys and the key type; the participant pair uses a
// plain hash of the data.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    constexpr char sig_v1_header[] = "SigV1";
    constexpr char sig_v2_header[] = "SigV2";
    // One length serves both version headers, so they must stay equally long. sizeof counts the
    // terminating zero, hence the minus one: 6 - 1 = 5.
    constexpr std::size_t sig_header_len = sizeof(sig_v2_header) - 1;
    constexpr char multisig_header[] = "SigMultisigPkV1";
    constexpr std::size_t multisig_header_len = sizeof(multisig_header) - 1;
    // The domain text is hashed with its terminating zero byte.
    constexpr char message_domain[] = "KavrelMessageSignature";

    std::string signature_text(const char* header, const crypto::signature& sig)
    {
      return header + base58::encode(std::string(reinterpret_cast<const char*>(&sig), sizeof(sig)));
    }

    // The 64 bytes after the header, or nothing when they do not decode.
    bool decode_signature(const std::string& text, std::size_t header_len, crypto::signature& sig)
    {
      // Callers match the header first, so text is at least header_len long and substr cannot
      // throw. The size test also rejects text that is valid base58 but shorter or longer than a
      // signature, which keeps the memcpy within both buffers.
      std::string decoded;
      if (!base58::decode(text.substr(header_len), decoded) || decoded.size() != sizeof(sig))
        return false;
      std::memcpy(&sig, decoded.data(), sizeof(sig));
      return true;
    }

    unsigned char* uc(char* p) { return reinterpret_cast<unsigned char*>(p); }
    const unsigned char* uc(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

    // Being noreturn, this lets the default branches in sign end without a break, and no path goes
    // on with an unset secret.
    [[noreturn]] void refuse_signature_type()
    {
      MERROR("Invalid signature type requested");
      throw std::runtime_error("Invalid signature type requested");
    }
  }

  // Hashes, in this order, the domain text, both public keys, the mode byte, the data length and
  // the data. Signer and checker must agree on every field, so changing the order or a width
  // invalidates existing version 2 signatures.
  crypto::hash get_message_hash(const std::string& data, const crypto::public_key& spend_key,
                                const crypto::public_key& view_key, std::uint8_t mode)
  {
    keccak_incremental_state ctx;
    keccak_init(&ctx);
    // sizeof gives the full text length only because message_domain is an array; turned into a
    // pointer, it would hash just the first few bytes.
    keccak_update(&ctx, reinterpret_cast<const std::uint8_t*>(message_domain), sizeof(message_domain));
    keccak_update(&ctx, reinterpret_cast<const std::uint8_t*>(&spend_key), sizeof(spend_key));
    keccak_update(&ctx, reinterpret_cast<const std::uint8_t*>(&view_key), sizeof(view_key));
    keccak_update(&ctx, &mode, 1);
    // A varint carries 7 bits per byte, so the buffer is the bit width divided by 7, rounded up:
    // (64 + 6) / 7 = 10 bytes for a 64-bit size_t. A length of 300 uses two of them, and only the
    // bytes written are hashed.
    std::uint8_t length[(sizeof(std::size_t) * 8 + 6) / 7];
    std::uint8_t* const length_end = tools::write_varint(length, data.size());
    keccak_update(&ctx, length, static_cast<std::size_t>(length_end - length));
    keccak_update(&ctx, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    crypto::hash hash;
    keccak_finish(&ctx, reinterpret_cast<std::uint8_t*>(&hash));
    return hash;
  }

  std::string wallet2::sign(const std::string& data, message_signature_type_t signature_type,
                            quillstone::subaddress_index index) const
  {
    const quillstone::account_keys& keys = m_identity.m_account.get_keys();
    crypto::secret_key secret;
    crypto::public_key public_key;
    crypto::hash hash;
    // The zero index is the main address, whose keys are stored in the account and need no
    // derivation.
    if (index.is_zero())
    {
      switch (signature_type)
      {
      case spend:
        public_key = keys.m_account_address.m_spend_public_key;
        secret = keys.m_spend_secret_key;
        break;
      case view:
        public_key = keys.m_account_address.m_view_public_key;
        secret = keys.m_view_secret_key;
        break;
      default:
        refuse_signature_type();
      }
      hash = get_message_hash(data, keys.m_account_address.m_spend_public_key,
                              keys.m_account_address.m_view_public_key, signature_type);
    }
    else
    {
      // s = m + spend secret, v = view secret * s: the subaddress's own key
      // pairs, so that the signature verifies against its address.
      const crypto::secret_key m = keys.get_device().get_subaddress_secret_key(keys.m_view_secret_key, index);
      crypto::secret_key skey;
      sc_add(uc(skey.data), uc(m.data), uc(keys.m_spend_secret_key.data));
      crypto::secret_key vkey;
      sc_mul(uc(vkey.data), uc(keys.m_view_secret_key.data), uc(skey.data));
      // Both public keys are needed whichever key signs, because the hash covers the whole address
      // and verify rebuilds it from the address alone.
      crypto::public_key spend_pub, view_pub;
      crypto::secret_key_to_public_key(skey, spend_pub);
      crypto::secret_key_to_public_key(vkey, view_pub);
      switch (signature_type)
      {
      case spend:
        secret = skey;
        break;
      case view:
        secret = vkey;
        break;
      default:
        refuse_signature_type();
      }
      // Derived from the chosen secret, so it equals spend_pub or view_pub and always pairs with
      // the key that signs.
      crypto::secret_key_to_public_key(secret, public_key);
      hash = get_message_hash(data, spend_pub, view_pub, signature_type);
    }
    crypto::signature signature;
    crypto::generate_signature(hash, public_key, secret, signature);
    return signature_text(sig_v2_header, signature);
  }

  wallet2::message_signature_result_t wallet2::verify(const std::string& data,
                                                      const quillstone::account_public_address& address,
                                                      const std::string& signature) const
  {
    unsigned version;
    // compare clamps to the string's end, so a signature shorter than the header is simply unequal
    // and falls through to the warning.
    if (signature.compare(0, sig_header_len, sig_v1_header) == 0)
      version = 1;
    else if (signature.compare(0, sig_header_len, sig_v2_header) == 0)
      version = 2;
    else
    {
      MWARNING("Signature header check error");
      return {};
    }
    crypto::hash hash;
    // The version 1 hash covers the data alone, so it is computed once and serves both key checks
    // below.
    if (version == 1)
      crypto::qs_fast_hash(data.data(), data.size(), hash);
    crypto::signature s;
    if (!decode_signature(signature, sig_header_len, s))
    {
      MWARNING("Signature decoding error");
      return {};
    }
    // The mode byte is part of the version 2 hash, so the hash is rebuilt before each key is
    // tried. A signature made with the view key fails here and matches only in the second round.
    if (version == 2)
      hash = get_message_hash(data, address.m_spend_public_key, address.m_view_public_key, spend);
    // The result names the version, whether it was version 1, and which key matched.
    if (crypto::check_signature(hash, address.m_spend_public_key, s))
      return {true, version, version == 1, spend};
    if (version == 2)
      hash = get_message_hash(data, address.m_spend_public_key, address.m_view_public_key, view);
    if (crypto::check_signature(hash, address.m_view_public_key, s))
      return {true, version, version == 1, view};
    return {};
  }

  std::string wallet2::sign_multisig_participant(const std::string& data) const
  {
    // Throws "Wallet is not multisig" for an ordinary wallet.
    const crypto::public_key signer = get_multisig_signer_public_key();
    crypto::hash hash;
    crypto::qs_fast_hash(data.data(), data.size(), hash);
    // The signer public key and this secret must form a pair, or the signature would not verify
    // under the signer key.
    const crypto::secret_key& secret = m_identity.m_account.get_keys().m_spend_secret_key;
    crypto::signature signature;
    crypto::generate_signature(hash, signer, secret, signature);
    return signature_text(multisig_header, signature);
  }

  bool wallet2::verify_with_public_key(const std::string& data, const crypto::public_key& public_key,
                                       const std::string& signature) const
  {
    if (signature.size() < multisig_header_len || signature.compare(0, multisig_header_len, multisig_header) != 0)
    {
      MERROR("Signature header check error");
      return false;
    }
    crypto::hash hash;
    // Must stay the same plain hash that sign_multisig_participant signs, with no domain, length
    // or key mixed in.
    crypto::qs_fast_hash(data.data(), data.size(), hash);
    crypto::signature s;
    if (!decode_signature(signature, multisig_header_len, s))
    {
      MERROR("Signature decoding error");
      return false;
    }
    return crypto::check_signature(hash, public_key, s);
  }
}
