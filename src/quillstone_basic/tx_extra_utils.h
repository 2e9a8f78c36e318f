// Reading and editing a transaction's extra field: parsing it into entries,
// finding entries by kind, the transaction public key and the additional
// public keys, the two payment-id forms of a nonce, appending entries,
// removing every entry of one kind, and rewriting an extra in canonical
// order (public key, additional keys, nonce, merge-mining tag, minergate,
// padding).
//
// Nothing here throws; failures log in the category "qs". An operation that
// fails leaves the caller's bytes as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <typeinfo>
#include <variant>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/tx_extra.h"

namespace quillstone
{
  // True when the whole extra was read; the entries read before a bad byte
  // stay in the list either way.
  bool parse_tx_extra(const std::vector<std::uint8_t>& tx_extra, std::vector<tx_extra_field>& tx_extra_fields);

  // The index-th entry of kind T (counting only entries of that kind).
  template <class T>
  bool find_tx_extra_field_by_type(const std::vector<tx_extra_field>& tx_extra_fields, T& field,
                                   std::size_t index = 0)
  {
    for (const auto& entry : tx_extra_fields)
    {
      const T* found = std::get_if<T>(&entry);
      if (!found)
        continue;
      if (index == 0)
      {
        field = *found;
        return true;
      }
      --index;
    }
    return false;
  }

  // Entries before a bad byte are still searched; null_pkey when absent.
  crypto::public_key get_tx_pub_key_from_extra(const std::vector<std::uint8_t>& tx_extra, std::size_t pk_index = 0);
  crypto::public_key get_tx_pub_key_from_extra(const transaction_prefix& tx, std::size_t pk_index = 0);
  // The keys of the first additional-keys entry, or none.
  std::vector<crypto::public_key> get_additional_tx_pub_keys_from_extra(const std::vector<std::uint8_t>& tx_extra);
  std::vector<crypto::public_key> get_additional_tx_pub_keys_from_extra(const transaction_prefix& tx);

  // Nonce contents: 0x00 and a 32-byte payment id, or 0x01 and an 8-byte
  // encrypted payment id.
  void set_payment_id_to_tx_extra_nonce(blobdata& extra_nonce, const crypto::hash& payment_id);
  void set_encrypted_payment_id_to_tx_extra_nonce(blobdata& extra_nonce, const crypto::hash8& payment_id);
  bool get_payment_id_from_tx_extra_nonce(const blobdata& extra_nonce, crypto::hash& payment_id);
  bool get_encrypted_payment_id_from_tx_extra_nonce(const blobdata& extra_nonce, crypto::hash8& payment_id);

  // Appending never looks at the entries already there.
  bool add_tx_pub_key_to_extra(std::vector<std::uint8_t>& tx_extra, const crypto::public_key& tx_pub_key);
  bool add_tx_pub_key_to_extra(transaction_prefix& tx, const crypto::public_key& tx_pub_key);
  bool add_tx_pub_key_to_extra(transaction& tx, const crypto::public_key& tx_pub_key);
  bool add_additional_tx_pub_keys_to_extra(std::vector<std::uint8_t>& tx_extra,
                                           const std::vector<crypto::public_key>& additional_pub_keys);
  // At most 255 bytes.
  bool add_extra_nonce_to_tx_extra(std::vector<std::uint8_t>& tx_extra, const blobdata& extra_nonce);
  // Depth below 32.
  bool add_mm_merkle_root_to_tx_extra(std::vector<std::uint8_t>& tx_extra, const crypto::hash& mm_merkle_root,
                                      std::uint64_t mm_merkle_tree_depth);

  // `type` is the typeid of one of the six entry types; the other entries
  // keep their order and bytes.
  bool remove_field_from_tx_extra(std::vector<std::uint8_t>& tx_extra, const std::type_info& type);

  // Entries of one kind keep their relative order. With keep_unparsed set,
  // bytes from the first unreadable entry on are appended unchanged instead
  // of failing the sort. tx_extra and sorted_tx_extra may be one vector.
  bool sort_tx_extra(const std::vector<std::uint8_t>& tx_extra, std::vector<std::uint8_t>& sorted_tx_extra,
                     bool keep_unparsed = false);
}
