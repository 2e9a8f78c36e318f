// Whether a transaction output belongs to an account (its main address or one
// of its subaddresses) and, for an owned output, its one-time key pair and
// key image.
//
// Notation: a, b the view and spend secret keys, A, B their public keys, R a
// transaction public key, i the output's index, D = 8aR the derivation. Most
// outputs of other accounts are rejected by the one-byte view tag before any
// public key is derived. Every key operation goes through a key device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "crypto/crypto.h"
#include "quillstone_account/account.h"
#include "quillstone_account/keypair.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/subaddress_index.h"

namespace hw
{
  class device;
}

namespace quillstone
{
  // Spend public key of each of the account's addresses -> its index.
  typedef std::unordered_map<crypto::public_key, subaddress_index> subaddress_map;

  struct subaddress_receive_info
  {
    subaddress_index index;
    crypto::key_derivation derivation;
  };

  // The encoding of the identity point: a derivation that stands for one
  // that could not be computed, so that later positions keep their index.
  // It matches no output of any account.
  crypto::key_derivation identity_derivation();

  // False only when the tag is present and differs from the one derived for
  // (derivation, output_index), or when the device fails to derive it. No
  // device: computed directly.
  bool out_can_be_to_acc(const std::optional<crypto::view_tag>& view_tag_opt, const crypto::key_derivation& derivation,
                         std::size_t output_index, hw::device* hwdev = nullptr);

  // Whether the output pays the account's main address, through R or through
  // additional key i.
  bool is_out_to_acc(const account_keys& acc, const crypto::public_key& output_public_key,
                     const crypto::public_key& tx_pub_key, const std::vector<crypto::public_key>& additional_tx_public_keys,
                     std::size_t output_index, const std::optional<crypto::view_tag>& view_tag_opt = std::nullopt);

  // Indices of the outputs paying the main address and the sum of their
  // amount fields. False on malformed input (an additional key count other
  // than the output count, an output without a key).
  bool lookup_acc_outs(const account_keys& acc, const transaction& tx, const crypto::public_key& tx_pub_key,
                       const std::vector<crypto::public_key>& additional_tx_public_keys, std::vector<std::size_t>& outs,
                       uint64_t& money_transfered);
  // The keys taken from the extra field; false without a transaction public
  // key.
  bool lookup_acc_outs(const account_keys& acc, const transaction& tx, std::vector<std::size_t>& outs,
                       uint64_t& money_transfered);

  // The address (by index) the output pays, with the derivation that found
  // it; nothing when it pays none in the table.
  std::optional<subaddress_receive_info> is_out_to_acc_precomp(
    const subaddress_map& subaddresses, const crypto::public_key& out_key, const crypto::key_derivation& derivation,
    const std::vector<crypto::key_derivation>& additional_derivations, std::size_t output_index, hw::device& hwdev,
    const std::optional<crypto::view_tag>& view_tag_opt = std::nullopt);

  // For an output known to be owned (the view tag is not consulted).
  bool generate_key_image_helper(const account_keys& ack, const subaddress_map& subaddresses,
                                 const crypto::public_key& out_key, const crypto::public_key& tx_public_key,
                                 const std::vector<crypto::public_key>& additional_tx_public_keys,
                                 std::size_t real_output_index, keypair& in_ephemeral, crypto::key_image& ki,
                                 hw::device& hwdev);
  // From a derivation and subaddress index already found. A view-only
  // account gets the output key with a zero secret key; a multisig account
  // uses the sum of its key shares as its spend share.
  bool generate_key_image_helper_precomp(const account_keys& ack, const crypto::public_key& out_key,
                                         const crypto::key_derivation& recv_derivation, std::size_t real_output_index,
                                         const subaddress_index& received_index, keypair& in_ephemeral,
                                         crypto::key_image& ki, hw::device& hwdev);
}
