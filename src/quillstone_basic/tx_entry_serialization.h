// The wallet's records of a transaction being built, as they travel in
// transaction sets and its cache: payment destinations and inputs with their
// rings.
//
// tx_destination_entry: original (varint length and text), amount (varint),
// the spend then the view public key (32 bytes each), is_subaddress and
// is_integrated (one byte each).
//
// tx_source_entry: outputs (varint count, then per ring member varint 2,
// varint global index and the 64-byte ctkey), real_output (8 bytes LE), the
// real output's transaction public key (32), its additional public keys
// (varint count, 32 bytes each), real_output_in_tx_index and amount (8 bytes
// LE each), rct (one byte), mask (32), the multisig nonce record k, L, R, ki
// (128). Both directions fail, after the fields, when real_output is not
// below the ring size.
//
// Flags are written as 0 or 1; a reader takes any other byte as true.
#pragma once

#include <cstdint>
#include <vector>

#include "quillstone_basic/tx_destination_entry.h"
#include "quillstone_basic/tx_source_entry.h"
#include "serialization/binary_archive.h"

namespace serialization
{
  bool write_tx_destination_entry(binary_archive<true>& ar, const quillstone::tx_destination_entry& d);
  bool read_tx_destination_entry(binary_archive<false>& ar, quillstone::tx_destination_entry& d);
  bool write_tx_destination_entry_vector(binary_archive<true>& ar,
                                         const std::vector<quillstone::tx_destination_entry>& v);
  bool read_tx_destination_entry_vector(binary_archive<false>& ar, std::vector<quillstone::tx_destination_entry>& v);

  bool write_tx_source_entry(binary_archive<true>& ar, const quillstone::tx_source_entry& s);
  bool read_tx_source_entry(binary_archive<false>& ar, quillstone::tx_source_entry& s);
  bool write_tx_source_entry(binary_archive<true>& ar, const std::vector<quillstone::tx_source_entry>& v);
  bool read_tx_source_entry(binary_archive<false>& ar, std::vector<quillstone::tx_source_entry>& v);

  // Fewest bytes each record can take on the wire, for bounding element
  // counts: an empty address text; an empty ring and no additional keys.
  constexpr std::uint64_t tx_destination_entry_min_size = 1 + 1 + 64 + 1 + 1;
  constexpr std::uint64_t tx_source_entry_min_size = 1 + 8 + 32 + 1 + 8 + 8 + 1 + 32 + 128;
}
