/*
 * Maps each kind of blob to its magic text and version rules, and tells the form of a blob's body
 * from its header. The writers' blob_header() and the readers' read_blob_header() both draw on the
 * one table in entry(), so a change there moves both sides together. The body itself is left
 * untouched.
 */
#include "wallet/files/blob_headers.h"

#include <cstring>

namespace tools
{
  namespace wallet2_records
  {
    namespace
    {
      struct blob_entry
      {
        std::string magic;
        std::uint8_t current;
        bool older_forms;  // versions 4 and 3 carry the older Boost form
      };

      // The entries are static, so the references handed out, blob_magic()'s among them, stay
      // valid after the call. The last kind breaks out of the switch to the final return.
      const blob_entry& entry(blob_kind kind)
      {
        static const blob_entry unsigned_set{"Kavrel unsigned tx set", 5, true};
        static const blob_entry signed_set{"Kavrel signed tx set", 5, true};
        static const blob_entry multisig_set{"Kavrel multisig unsigned tx set", 1, false};
        static const blob_entry outputs{"Kavrel output export", 4, false};
        static const blob_entry multisig_info{"Kavrel multisig export", 1, false};
        switch (kind)
        {
        case blob_kind::unsigned_tx_set:
          return unsigned_set;
        case blob_kind::signed_tx_set:
          return signed_set;
        case blob_kind::multisig_tx_set:
          return multisig_set;
        case blob_kind::output_export:
          return outputs;
        case blob_kind::multisig_info_export:
          break;
        }
        return multisig_info;
      }
    }

    const std::string& blob_magic(blob_kind kind) { return entry(kind).magic; }

    std::uint8_t blob_current_version(blob_kind kind) { return entry(kind).current; }

    std::string blob_header(blob_kind kind)
    {
      const blob_entry& e = entry(kind);
      return e.magic + static_cast<char>(e.current);
    }

    blob_body read_blob_header(blob_kind kind, quex::span<const std::uint8_t> blob, bool load_deprecated_formats,
                               std::size_t& header_size)
    {
      const blob_entry& e = entry(kind);
      const std::size_t size = e.magic.size() + 1;
      // The length is tested first, which keeps memcmp and the version read below inside the blob.
      // "Kavrel output export" has 20 characters, so such a blob needs at least 21 bytes.
      if (blob.size() < size || std::memcmp(blob.data(), e.magic.data(), e.magic.size()) != 0)
        return blob_body::bad_magic;
      const std::uint8_t version = blob.data()[e.magic.size()];
      if (!e.older_forms)
      {
        // A single version: its byte is part of the magic.
        if (version != e.current)
          return blob_body::bad_magic;
        header_size = size;
        return blob_body::binary_sealed;
      }
      if (version == e.current)
      {
        header_size = size;
        return blob_body::binary_sealed;
      }
      if (version != 4 && version != 3)
        return blob_body::unsupported_version;
      // A refusal leaves `header_size` as the caller set it; only the three body forms write it.
      if (!load_deprecated_formats)
        return blob_body::deprecated_refused;
      header_size = size;
      return version == 4 ? blob_body::legacy_sealed : blob_body::legacy_plain;
    }
  }
}
