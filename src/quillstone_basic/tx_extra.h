// Entries of a transaction's extra field. The extra is a run of entries, each
// a tag byte and a body:
//   0x00 padding: zero bytes to the end of the extra (1 to 255 bytes with
//        the tag);
//   0x01 transaction public key: 32 bytes;
//   0x02 nonce: varint length (at most 255), the bytes;
//   0x03 merge-mining tag: varint length, then an inner block of exactly the
//        varint depth and the 32-byte Merkle root;
//   0x04 additional public keys: varint count, 32 bytes each;
//   0xDE minergate: varint length, the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"

namespace quillstone
{
  constexpr std::uint8_t tx_extra_tag_padding = 0x00;
  constexpr std::uint8_t tx_extra_tag_pubkey = 0x01;
  constexpr std::uint8_t tx_extra_tag_nonce = 0x02;
  constexpr std::uint8_t tx_extra_tag_merge_mining = 0x03;
  constexpr std::uint8_t tx_extra_tag_additional_pubkeys = 0x04;
  constexpr std::uint8_t tx_extra_tag_mysterious_minergate = 0xde;

  constexpr std::size_t tx_extra_padding_max_count = 255;
  constexpr std::size_t tx_extra_nonce_max_count = 255;

  // First bytes of the two recognised nonce contents.
  constexpr std::uint8_t tx_extra_nonce_payment_id = 0x00;
  constexpr std::uint8_t tx_extra_nonce_encrypted_payment_id = 0x01;

  struct tx_extra_padding
  {
    std::uint64_t size = 0;  // the whole run, tag included
  };

  struct tx_extra_pub_key
  {
    crypto::public_key pub_key{};
  };

  struct tx_extra_nonce
  {
    std::string nonce;
  };

  struct tx_extra_merge_mining_tag
  {
    std::uint64_t depth = 0;
    crypto::hash merkle_root{};
  };

  struct tx_extra_additional_pub_keys
  {
    std::vector<crypto::public_key> keys;
  };

  struct tx_extra_mysterious_minergate
  {
    std::string data;
  };

  using tx_extra_field = std::variant<tx_extra_padding, tx_extra_pub_key, tx_extra_nonce, tx_extra_merge_mining_tag,
                                      tx_extra_additional_pub_keys, tx_extra_mysterious_minergate>;
}
