// The values a multisig wallet derives from its keys for the other signers:
// blinded secret keys, partial and composite key images, and the nonce pair
// of a signing round. Stateless; any thread may call them.
#pragma once

#include <cstddef>
#include <vector>

#include "crypto/crypto.h"
#include "quillstone_account/account.h"
#include "quillstone_account/output_ownership.h"

namespace multisig
{
  // Keccak-256(key || "Multisig" padded with zeros to 32 bytes) mod l: the
  // same on every signer's machine. The key need not be a reduced scalar (a
  // derivation is blinded the same way). Throws std::runtime_error for the
  // all-zero key.
  crypto::secret_key get_multisig_blinded_secret_key(const crypto::secret_key& key);

  // x * Hp(P) for the account's own multisig key x at `multisig_key_index`;
  // false, ki untouched, when there is no key at that index.
  bool generate_multisig_key_image(const quillstone::account_keys& keys, std::size_t multisig_key_index,
                                   const crypto::public_key& out_key, crypto::key_image& ki);

  // L = k * G, R = k * Hp(P).
  void generate_multisig_LR(const crypto::public_key& out_key, const crypto::secret_key& k, crypto::public_key& L,
                            crypto::public_key& R);

  // The output's full key image: the account's own share (the key image
  // helper already uses the sum of the account's multisig keys) plus each
  // distinct partial image of `pkis` that is not one of the account's own.
  // False when the output is not the account's; throws std::runtime_error
  // when a partial image is not a point.
  bool generate_multisig_composite_key_image(const quillstone::account_keys& keys,
                                             const quillstone::subaddress_map& subaddresses,
                                             const crypto::public_key& out_key, const crypto::public_key& tx_public_key,
                                             const std::vector<crypto::public_key>& additional_tx_public_keys,
                                             std::size_t real_output_index, const std::vector<crypto::key_image>& pkis,
                                             crypto::key_image& ki);
}
