// One signed message of a multisig key exchange. A message that exists has
// passed every check: its round, its keys and its signature.
//
// Text form: a 13-character magic text, then the base58 (8-byte blocks, no
// checksum) of a binary body.
//   "MultisigxV2R1" (round 1), 128 bytes: message private key, signing
//     public key, signature c, signature r.
//   "MultisigxV2Rn" (rounds 2 and later): varint round, varint key count,
//     the message public keys, the signing public key, signature c and r.
// The signature covers Keccak-256(magic || round as 4 bytes little-endian ||
// signing public key || message private key, or the message public keys).
// The round-1 private key is the sender's share of the group's view key,
// which every other signer needs, so it travels inside the message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"

namespace multisig
{
  // Retired forms are recognised only to be refused.
  inline constexpr std::string_view msg_magic_v1{"MultisigV1"};
  inline constexpr std::string_view kex_msg_magic_v1{"MultisigxV1"};
  inline constexpr std::string_view kex_msg_magic_v2_round1{"MultisigxV2R1"};
  inline constexpr std::string_view kex_msg_magic_v2_general{"MultisigxV2Rn"};

  class multisig_kex_msg
  {
  public:
    // Round 1 keeps msg_privkey and ignores msg_pubkeys; later rounds keep
    // msg_pubkeys and ignore msg_privkey. Throws std::runtime_error on an
    // invalid round or key.
    multisig_kex_msg(std::uint32_t round, const crypto::secret_key& signing_privkey,
                     std::vector<crypto::public_key> msg_pubkeys, const crypto::secret_key& msg_privkey);
    // Throws std::runtime_error unless the text is a valid, correctly
    // signed message of the current form.
    explicit multisig_kex_msg(std::string msg);

    // The texts of one round, read in order as the reading constructor reads
    // each, with the same checks and failures. The signers of a group of r
    // all send the key they share, so most keys of a round arrive several
    // times: each distinct key is tested for the prime-order subgroup once
    // for the whole list.
    static std::vector<multisig_kex_msg> read_all(const std::vector<std::string>& texts);

    // The text encodes the round-1 private key or the round's shared keys:
    // it and the key list are wiped before their memory is released or
    // reused.
    multisig_kex_msg(const multisig_kex_msg&) = default;
    multisig_kex_msg(multisig_kex_msg&&) = default;
    multisig_kex_msg& operator=(const multisig_kex_msg& other);
    multisig_kex_msg& operator=(multisig_kex_msg&& other) noexcept;
    ~multisig_kex_msg();

    const std::string& get_msg() const { return m_msg; }
    std::uint32_t get_round() const { return m_kex_round; }
    const std::vector<crypto::public_key>& get_msg_pubkeys() const { return m_msg_pubkeys; }
    const crypto::secret_key& get_msg_privkey() const { return m_msg_privkey; }
    const crypto::public_key& get_signing_pubkey() const { return m_signing_pubkey; }

  private:
    class checked_keys;
    friend class multisig_account;

    // A later-round message of keys the account made itself as multiples of
    // prime-order points (8 k K of a key that passed the test, or b G): the
    // subgroup test, a scalar multiplication per key, holds by construction
    // and is left out; everything else is checked as in the public builder.
    struct own_subgroup_keys
    {
    };
    multisig_kex_msg(own_subgroup_keys, std::uint32_t round, const crypto::secret_key& signing_privkey,
                     std::vector<crypto::public_key> msg_pubkeys);
    multisig_kex_msg(std::string msg, checked_keys* checked);

    crypto::hash get_msg_to_sign() const;
    void construct_msg(const crypto::secret_key& signing_privkey);
    void parse_and_validate_msg(checked_keys* checked);
    void wipe_text() noexcept;

    std::string m_msg;
    std::uint32_t m_kex_round = 0;
    std::vector<crypto::public_key> m_msg_pubkeys;
    crypto::secret_key m_msg_privkey;
    crypto::public_key m_signing_pubkey{};
  };
}
