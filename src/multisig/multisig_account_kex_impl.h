// The steps of one key-exchange round: checks of the round's messages and of
// the group configuration, the evaluation of the keys the other signers
// recommend (with the exact counts each round must show), the keys the local
// signer recommends next, the group's common key and the aggregation of the
// group spend key. Stateless; every failure is logged and thrown as
// std::runtime_error.
//
// Counts, for N signers in main round r: every key the others recommend has
// at least r origins, every other signer recommends exactly C(N-2, r-1) keys
// the local signer does not hold, and the local signer recommended exactly
// C(N-1, r-1). The flag incomplete_signer_set lowers the origin count to 1
// and the number of other signers required to N - r.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/crypto.h"
#include "multisig/multisig_account.h"
#include "multisig/multisig_kex_msg.h"
#include "multisig/public_key_memsafe.h"
#include "ringct/rct_types.h"

namespace multisig
{
  // Ascending order of the 32 bytes, byte 0 first: the order of every list
  // whose order matters in the exchange.
  inline bool pubkey_less(const crypto::public_key& a, const crypto::public_key& b)
  {
    return std::memcmp(a.data, b.data, sizeof(a.data)) < 0;
  }

  // The list is not empty and every message is for `expected_round`.
  void check_messages_round(const std::vector<multisig_kex_msg>& expanded_msgs, std::uint32_t expected_round);

  // 2 to 16 signers, 1 <= threshold <= signers, 1 <= round <= the
  // verification round.
  void check_multisig_config(std::uint32_t round, std::uint32_t threshold, std::uint32_t num_signers);

  // Fills `sanitized_pubkeys_out` (cleared first) with every recommended key
  // not in `exclude_pubkeys` and the senders behind it; in round 1 each
  // sender recommends its own signing key. Returns the messages' round.
  std::uint32_t multisig_kex_msgs_sanitize_pubkeys(const std::vector<multisig_kex_msg>& expanded_msgs,
                                                   const std::vector<crypto::public_key>& exclude_pubkeys,
                                                   multisig_keyset_map_memsafe_t& sanitized_pubkeys_out);

  // A main round: the keys the other signers recommend, with the other
  // signers behind each.
  multisig_keyset_map_memsafe_t evaluate_multisig_kex_round_msgs(const crypto::public_key& base_pubkey,
                                                                 std::uint32_t expected_round,
                                                                 const std::vector<crypto::public_key>& signers,
                                                                 const std::vector<multisig_kex_msg>& expanded_msgs,
                                                                 const std::vector<crypto::public_key>& exclude_pubkeys,
                                                                 bool incomplete_signer_set);

  // The verification round: exactly two keys, recommended by the same
  // senders, who together with the local signer are the whole group.
  multisig_keyset_map_memsafe_t evaluate_multisig_post_kex_round_msgs(const crypto::public_key& base_pubkey,
                                                                      std::uint32_t expected_round,
                                                                      const std::vector<crypto::public_key>& signers,
                                                                      const std::vector<multisig_kex_msg>& expanded_msgs,
                                                                      bool incomplete_signer_set);

  // Replaces every key K by 8 * (base_privkey * K), the secret the local
  // signer shares with the signers behind K; the origins move along.
  // `derivation_origins_map_out` is cleared first.
  void multisig_kex_make_round_keys(const crypto::secret_key& base_privkey,
                                    multisig_keyset_map_memsafe_t pubkey_origins_map,
                                    multisig_keyset_map_memsafe_t& derivation_origins_map_out);

  // Keccak-256 of the keys sorted ascending and concatenated, mod l: the
  // same for every signer whatever order the keys arrived in.
  void make_multisig_common_privkey(std::vector<crypto::secret_key> participant_base_common_privkeys,
                                    crypto::secret_key& common_privkey_out);

  // The blinded derivation and its public key.
  crypto::secret_key calculate_multisig_keypair_from_derivation(const crypto::public_key_memsafe& derivation,
                                                                crypto::public_key& derived_pubkey_out);

  // sum over all keys K (the given ones and those of `privkeys_inout`) of
  // c_K * K; each own private key is replaced by c_K times itself.
  crypto::public_key generate_multisig_aggregate_key(std::vector<crypto::public_key> final_keys,
                                                     std::vector<crypto::secret_key>& privkeys_inout);

  // Keccak-256(K || the sorted keys || "Multisig_key_agg" padded to 32 bytes)
  // mod l.
  rct::key compute_multisig_aggregation_coefficient(const std::vector<crypto::public_key>& sorted_keys,
                                                    const crypto::public_key& aggregation_key);
}
