// Small questions asked of transactions and blocks without the variant
// machinery of their inputs and outputs: amount sums and their overflow
// checks, the structural checks of validation, valid decomposed amounts, a
// block's height and cached id, a short text form of a hash, blob hashes, the
// prefix hash through a key device, and equality by id.
//
// Nothing here throws; failures log in the category "qs" and answer false,
// 0 or an empty value.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/hash.h"
#include "quillstone_basic/quillstone_basic.h"

namespace hw
{
  class device;
}

namespace quillstone
{
  // Sums wrap modulo 2^64. False at an input that is not txin_to_key, with
  // the sum of those before it.
  bool get_inputs_money_amount(const transaction& tx, uint64_t& money);
  uint64_t get_outs_money_amount(const transaction& tx);
  bool check_inputs_overflow(const transaction& tx);
  bool check_outs_overflow(const transaction& tx);
  bool check_money_overflow(const transaction& tx);
  // m * 10^k for m in 1..9 and k in 0..18, and 10^19.
  bool is_valid_decomposed_amount(uint64_t amount);

  bool check_inputs_types_supported(const transaction& tx);
  // Every output has a key that is a curve point, and no version-1 output
  // is of amount 0.
  bool check_outs_valid(const transaction& tx);
  // Untagged outputs below hard-fork version 15, tagged from 16, either
  // (but all alike) at 15.
  bool check_output_types(const transaction& tx, uint8_t hf_version);

  // The height in the miner transaction's generation input; 0 when it has
  // none.
  uint64_t get_block_height(const block& b);
  // Cached on the block; a failed calculation is not cached.
  crypto::hash get_block_hash(const block& b);
  void get_hash_cache_counters(uint64_t& tx_hashes_calculated, uint64_t& tx_hashes_cached,
                               uint64_t& block_hashes_calculated, uint64_t& block_hashes_cached);

  // The first 8 and last 8 hex digits around "....".
  std::string short_hash_str(const crypto::hash& h);
  void get_blob_hash(const blobdata_ref& blob, crypto::hash& res);
  void get_blob_hash(const blobdata& blob, crypto::hash& res);
  crypto::hash get_blob_hash(const blobdata_ref& blob);
  crypto::hash get_blob_hash(const blobdata& blob);

  // Computed by the device.
  void get_transaction_prefix_hash(const transaction_prefix& tx, crypto::hash& h, hw::device& hwdev);
  crypto::hash get_transaction_prefix_hash(const transaction_prefix& tx, hw::device& hwdev);

  // By transaction and block id.
  bool operator==(const transaction& a, const transaction& b);
  bool operator==(const block& a, const block& b);
}
