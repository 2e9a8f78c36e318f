// Binary forms of transactions, blocks and extra-field entries.
//
// Transaction: the prefix (varint version, 1 or 2; varint unlock time; the
// inputs and the outputs, each a varint count and tagged entries; the extra
// as a byte string), then for version 1 one 64-byte signature per ring
// member of every input with no count, and for version 2 with inputs the
// RingCT base and, unless pruned or of RingCT type 0, the prunable part.
//
// Block: 8-bit varint major and minor version, varint timestamp, the 32-byte
// previous id, a 4-byte little-endian nonce, the miner transaction and the
// other transactions' ids (varint count, at most 0x10000000).
//
// Writers and readers report failure as false; they neither log nor throw.
#pragma once

#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/tx_extra.h"
#include "serialization/binary_archive.h"

namespace serialization
{
  // Smallest wire sizes of an input (a tag and a one-byte varint: a
  // generation input) and of an output (an amount, a tag, the shortest body);
  // the readers check element counts against the bytes left with them.
  constexpr std::uint64_t min_txin_size = 2;
  constexpr std::uint64_t min_tx_out_size = 3;

  // The most memory a parsed transaction holds for each byte of its blob,
  // beyond the transaction object itself: a generation input is 2 bytes on
  // the wire and, in memory, one txin_v and (version 1) an empty signature
  // vector; every other element (outputs, ring offsets, RingCT data, extra
  // bytes) costs less per byte of the wire. While the input vector grows its
  // old and new buffers live together, so the peak stays below twice this.
  // A block adds its ids at one byte per byte.
  constexpr std::size_t max_tx_memory_per_byte =
    (sizeof(quillstone::txin_v) + sizeof(std::vector<crypto::signature>) + min_txin_size - 1) / min_txin_size;

  bool write_txout_to_script(binary_archive<true>& ar, const quillstone::txout_to_script& out);
  bool read_txout_to_script(binary_archive<false>& ar, quillstone::txout_to_script& out);
  bool write_txin(binary_archive<true>& ar, const quillstone::txin_v& in);
  bool read_txin(binary_archive<false>& ar, quillstone::txin_v& in);
  bool write_txin_vector(binary_archive<true>& ar, const std::vector<quillstone::txin_v>& vin);
  bool read_txin_vector(binary_archive<false>& ar, std::vector<quillstone::txin_v>& vin);
  bool write_tx_out(binary_archive<true>& ar, const quillstone::tx_out& out);
  bool read_tx_out(binary_archive<false>& ar, quillstone::tx_out& out);
  bool write_tx_out_vector(binary_archive<true>& ar, const std::vector<quillstone::tx_out>& vout);
  bool read_tx_out_vector(binary_archive<false>& ar, std::vector<quillstone::tx_out>& vout);
  // Exactly `count` signatures of 64 bytes, no count on the wire.
  bool write_signature_vector(binary_archive<true>& ar, const std::vector<crypto::signature>& sigs,
                              std::uint64_t count);
  bool read_signature_vector(binary_archive<false>& ar, std::vector<crypto::signature>& sigs,
                             std::uint64_t count);

  // Both process the version first and refuse any but 1 and 2 (the writer
  // has emitted it by then).
  bool write_transaction_prefix(binary_archive<true>& ar, const quillstone::transaction_prefix& prefix);
  bool read_transaction_prefix(binary_archive<false>& ar, quillstone::transaction_prefix& prefix);

  // Ring size - 1 of the first input, the ring size every input of a RingCT
  // signature is laid out with: 0 without inputs or for any input but
  // txin_to_key, 2^64 - 1 for an empty ring (which no writer or reader
  // accepts).
  std::uint64_t rct_mixin(const quillstone::transaction_prefix& prefix);

  // Both record prefix_size and unprunable_size. `pruned` is an input: when
  // set the prunable data is neither written nor read. The reader drops the
  // cached hashes first and clears `pruned` after a successful read.
  bool write_transaction(binary_archive<true>& ar, const quillstone::transaction& tx);
  bool read_transaction(binary_archive<false>& ar, quillstone::transaction& tx);

  bool write_block_header(binary_archive<true>& ar, const quillstone::block_header& header);
  bool read_block_header(binary_archive<false>& ar, quillstone::block_header& header);
  bool write_block(binary_archive<true>& ar, const quillstone::block& b);
  bool read_block(binary_archive<false>& ar, quillstone::block& b);

  // One extra-field entry. A failed read leaves the archive failed and the
  // entry unusable; a failed write marks the stream failed.
  bool write_tx_extra_field(binary_archive<true>& ar, const quillstone::tx_extra_field& field);
  bool read_tx_extra_field(binary_archive<false>& ar, quillstone::tx_extra_field& field);
}
