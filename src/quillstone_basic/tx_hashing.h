// Transaction blobs and ids: writing a transaction to a blob, the prefix
// hash, the id and the prunable hash (computed, or cached on the object and
// counted), the id of a pruned transaction from its prunable hash, and
// parsing a blob into a transaction (whole, base only or prefix only).
//
// A version-1 id is the hash of the whole blob. A version-2 id is the hash of
// three hashes: of the prefix, of the RingCT base, and of the prunable part
// (32 zero bytes for RingCT type 0).
//
// The boolean functions log (category "qs") and return false; those that
// return a hash log and throw std::runtime_error with the logged text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "crypto/hash.h"
#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  // Counts of cached (hits) and computed (misses) transaction hashes and
  // prunable hashes, process-wide.
  extern std::atomic<std::uint64_t> tx_hash_cache_hits;
  extern std::atomic<std::uint64_t> tx_hash_cache_misses;

  // The blob receives the bytes written even when the write fails.
  bool tx_to_blob(const transaction& tx, blobdata& blob);
  blobdata tx_to_blob(const transaction& tx);

  void get_transaction_prefix_hash(const transaction_prefix& prefix, crypto::hash& h);
  crypto::hash get_transaction_prefix_hash(const transaction_prefix& prefix);

  // Uncached.
  bool calculate_transaction_hash(const transaction& tx, crypto::hash& res, std::size_t* blob_size = nullptr);
  // With a blob at hand its tail is hashed instead of writing the part anew.
  bool calculate_transaction_prunable_hash(const transaction& tx, const blobdata_ref* blob, crypto::hash& res);
  crypto::hash get_transaction_prunable_hash(const transaction& tx, const blobdata_ref* blob = nullptr);
  // The id from the base and a prunable hash known from elsewhere; cached on
  // the object.
  crypto::hash get_pruned_transaction_hash(const transaction& tx, const crypto::hash& pruned_data_hash);

  // Cached.
  bool get_transaction_hash(const transaction& tx, crypto::hash& res, std::size_t* blob_size);
  bool get_transaction_hash(const transaction& tx, crypto::hash& res, std::size_t& blob_size);
  bool get_transaction_hash(const transaction& tx, crypto::hash& res);
  crypto::hash get_transaction_hash(const transaction& tx);

  // The whole blob, expanded; the blob size is cached at once.
  bool parse_and_validate_tx_from_blob(const blobdata_ref& blob, transaction& tx);
  bool parse_and_validate_tx_from_blob(const blobdata_ref& blob, transaction& tx, crypto::hash& tx_hash);
  bool parse_and_validate_tx_from_blob(const blobdata_ref& blob, transaction& tx, crypto::hash& tx_hash,
                                       crypto::hash& tx_prefix_hash);
  // The prefix and RingCT base only; the transaction is left pruned. Bytes
  // after the base are not looked at.
  bool parse_and_validate_tx_base_from_blob(const blobdata_ref& blob, transaction& tx);
  // Bytes after the prefix are not looked at.
  bool parse_and_validate_tx_prefix_from_blob(const blobdata_ref& blob, transaction_prefix& prefix);

  // From the version at the start of the blob; throws std::runtime_error on
  // an empty blob or a malformed version.
  bool is_v1_tx(const blobdata_ref& blob);
  bool is_v1_tx(const blobdata& blob);
}
