// What stands in front of the sealed blobs the wallet hands out: a magic
// text, then one version byte, then the sealed body. The table fixes which
// body form each version carries, so that the writer of a blob and every
// reader of it agree. Sealing, the messages for refused blobs and the
// reading of older forms belong to the callers.
//
//   blob                   magic                              versions
//   unsigned tx set        "Kavrel unsigned tx set"           5 binary, sealed; 4 older form, sealed;
//                                                             3 older form, not sealed
//   signed tx set          "Kavrel signed tx set"             as the unsigned set
//   multisig tx set        "Kavrel multisig unsigned tx set"  1 binary, sealed (older form tried on
//                                                             the same plaintext)
//   output export          "Kavrel output export"             4 binary, sealed
//   multisig info export   "Kavrel multisig export"           1 binary, sealed
//
// The older forms (Boost archives) are read only when the wallet allows
// deprecated formats. Where a kind has a single version, the version byte
// is compared as part of the magic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "span.h"

namespace tools
{
  namespace wallet2_records
  {
    enum class blob_kind
    {
      unsigned_tx_set,
      signed_tx_set,
      multisig_tx_set,
      output_export,
      multisig_info_export
    };

    enum class blob_body
    {
      bad_magic,            // not a blob of this kind
      unsupported_version,  // a version no writer used
      deprecated_refused,   // an older form while older forms are not allowed
      binary_sealed,        // the binary archive body, sealed
      legacy_sealed,        // the older Boost archive body, sealed
      legacy_plain          // the older Boost archive body, not sealed
    };

    // The magic text, without the version byte.
    const std::string& blob_magic(blob_kind kind);
    // The version the writers put.
    std::uint8_t blob_current_version(blob_kind kind);
    // The magic text and the current version byte: what a writer puts in
    // front of the sealed body.
    std::string blob_header(blob_kind kind);

    // The form of the body behind the header of `blob`. When the form is
    // one of the last three, the body starts at byte `header_size`.
    blob_body read_blob_header(blob_kind kind, quex::span<const std::uint8_t> blob, bool load_deprecated_formats,
                               std::size_t& header_size);
  }
}
