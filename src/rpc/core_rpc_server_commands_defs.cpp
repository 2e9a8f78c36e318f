/*
 * Turns entries of a parsed key-value document into strings and fixed-size blobs, words the
 * refusal flags of a sent transaction, and converts lists of 64-bit counts to and from varint
 * text. The document readers look the entry up first, so an absent key comes back as false or
 * null, while a blob of the wrong length is logged and then thrown. The header's field-map
 * templates call these readers on loading only. The two varint functions are inverses of each
 * other, and the decoder accepts just the shortest form of a number.
 */
#include "rpc/core_rpc_server_commands_defs.h"

#include <stdexcept>

#include <boost/variant/get.hpp>

#include "log.h"
#include "storages/portable_storage.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "net.http"

namespace quillstone
{
  namespace rpc_detail
  {
    namespace
    {
      // The string stored under the name, read in place; null when the name
      // is absent. An entry of another kind goes through the converters,
      // which refuse it.
      const std::string* stored_blob(quex::serialization::portable_storage& stg, quex::serialization::hsection parent,
                                     const char* name, std::string& converted)
      {
        // A null parent stands for the root section here.
        quex::serialization::storage_entry* entry = stg.find_storage_entry(name, parent ? parent : stg.root_section());
        if (!entry)
          return nullptr;
        // The pointer leads into the document itself, so it is good only while that entry stays
        // unchanged.
        if (const std::string* text = boost::get<std::string>(entry))
          return text;
        quex::serialization::detail::kv_get(stg, parent, name, converted);
        // The result may point at the caller's own string, which therefore has to outlive it.
        return &converted;
      }
    }

    bool take_stored_string(quex::serialization::portable_storage& stg, quex::serialization::hsection parent,
                            const char* name, std::string& out)
    {
      quex::serialization::storage_entry* entry = stg.find_storage_entry(name, parent ? parent : stg.root_section());
      if (!entry)
        return false;
      if (std::string* text = boost::get<std::string>(entry))
      {
        out = std::move(*text);
        // A moved-from string has an unspecified value; clearing it makes the entry definitely
        // empty.
        text->clear();
        return true;
      }
      return quex::serialization::detail::kv_get(stg, parent, name, out);
    }

    bool load_checked_blob(quex::serialization::portable_storage& stg, quex::serialization::hsection parent,
                           const char* name, void* out, std::size_t size, const char* type_name)
    {
      std::string converted;
      const std::string* bytes = stored_blob(stg, parent, name, converted);
      if (!bytes)
        return false;
      // The length must match exactly before the copy, which writes `size` bytes to `out` and
      // reads as many from the entry.
      if (bytes->size() != size)
      {
        quex::serialization::detail::log_blob_size_mismatch(type_name, size, bytes->size(), name);
        throw std::runtime_error(std::string("blob \"") + name + "\" holds " + std::to_string(bytes->size()) +
                                 " bytes, not " + std::to_string(size));
      }
      std::memcpy(out, bytes->data(), size);
      return true;
    }

    const std::string* load_checked_blob_list(quex::serialization::portable_storage& stg,
                                              quex::serialization::hsection parent, const char* name,
                                              std::string& converted, std::size_t element_size,
                                              const char* type_name)
    {
      const std::string* bytes = stored_blob(stg, parent, name, converted);
      if (!bytes)
        return nullptr;
      // For 32-byte elements, 64 bytes pass as two, 70 leave a remainder of 6 and throw, and an
      // empty string passes as an empty list.
      if (bytes->size() % element_size != 0)
      {
        quex::serialization::detail::log_blob_modulo_mismatch(bytes->size(), element_size, type_name);
        throw std::runtime_error(std::string("blob \"") + name + "\" holds " + std::to_string(bytes->size()) +
                                 " bytes, not a whole number of " + std::to_string(element_size) + "-byte values");
      }
      return bytes;
    }
  }

  std::string describe_tx_rejection(const COMMAND_RPC_SEND_RAW_TX::response_t& res)
  {
    // The table's order is the order of the wording: `low_mixin` with `fee_too_low` gives "bad
    // ring size, fee too low".
    const std::pair<bool, const char*> reasons[] = {
      {res.low_mixin, "bad ring size"},
      {res.double_spend, "double spend"},
      {res.invalid_input, "invalid input"},
      {res.invalid_output, "invalid output"},
      {res.too_few_outputs, "too few outputs"},
      {res.too_big, "too big"},
      {res.overspend, "overspend"},
      {res.fee_too_low, "fee too low"},
      {res.sanity_check_failed, "tx sanity check failed"},
      {res.not_relayed, "tx was not relayed"},
    };
    std::string text;
    for (const auto& reason : reasons)
    {
      if (!reason.first)
        continue;
      if (!text.empty())
        text += ", ";
      text += reason.second;
    }
    return text;
  }

  std::string compress_integer_array(const std::vector<std::uint64_t>& values)
  {
    std::string text;
    text.reserve(values.size() * 2);
    for (std::uint64_t v : values)
    {
      // Seven bits go out at a time, lowest first, the high bit marking that more follow: 300
      // becomes 0xAC 0x02. Zero skips the loop and still takes one byte.
      while (v >= 0x80)
      {
        text.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
      }
      text.push_back(static_cast<char>(v));
    }
    return text;
  }

  void decompress_integer_array(const std::string& text, std::vector<std::uint64_t>& values)
  {
    // Decoding into a local list leaves the caller's `values` untouched when malformed text
    // throws.
    std::vector<std::uint64_t> decoded;
    // Every value takes at least one byte.
    decoded.reserve(text.size());
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    while (p < end)
    {
      std::uint64_t value = 0;
      unsigned shift = 0;
      const unsigned char* const start = p;
      for (;;)
      {
        // A byte is left to read at this point, by the outer test or by the check before `shift`
        // grows. A tenth byte can only pass as 1, which ends the number, so `shift` stays at 63 or
        // below.
        const unsigned byte = *p++;
        // The tenth byte lands at bit 63: only its lowest bit fits.
        if (shift >= 57 && byte >= (1u << (64 - shift)))
          MERROR_THROW("Error decompressing data");
        // A zero byte after the first would be a padded, non-canonical form.
        if (shift != 0 && byte == 0)
          MERROR_THROW("Error decompressing data");
        // 0xAC 0x02 gives 0x2C, then 2 << 7, together 44 + 256 = 300.
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80))
          break;
        // A last value cut short is no count at all.
        if (p == end)
          MERROR_THROW("Error decompressing data");
        shift += 7;
      }
      const std::size_t used = static_cast<std::size_t>(p - start);
      if (used < 1 || used > 256)
        MERROR_THROW("Error decompressing data");
      decoded.push_back(value);
    }
    values = std::move(decoded);
  }
}
