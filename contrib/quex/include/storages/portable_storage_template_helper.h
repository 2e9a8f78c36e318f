// A record with a field map written to, or read from, JSON text or the
// binary form in one call, through a document that lives only for the call.
// The document work is compiled once; a record only hands over its own
// store or load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "span.h"
#include "storages/portable_storage_fwd.h"

namespace quex
{
namespace serialization
{
  namespace detail
  {
    using store_fn = bool (*)(const void* record, portable_storage& stg, hsection hparent);
    using load_fn = bool (*)(void* record, portable_storage& stg, hsection hparent);

    bool store_record_to_json(const void* record, store_fn store, std::string& json_buff, std::size_t indent,
                              bool insert_newlines);
    bool load_record_from_json(void* record, load_fn load, const std::string& json_buff);
    bool load_record_from_json_file(void* record, load_fn load, const std::string& json_file);
    bool store_record_to_binary(const void* record, store_fn store, byte_slice& binary_buff,
                                std::size_t initial_buffer_size);
    bool load_record_from_binary(void* record, load_fn load, span<const std::uint8_t> binary_buff);

    template <class t_struct>
    bool store_record(const void* record, portable_storage& stg, hsection hparent)
    {
      return static_cast<const t_struct*>(record)->store(stg, hparent);
    }
    template <class t_struct>
    bool load_record(void* record, portable_storage& stg, hsection hparent)
    {
      return static_cast<t_struct*>(record)->load(stg, hparent);
    }
  }

  // False when the text does not parse; else what the record's load says
  // (a refused conversion throws).
  template <class t_struct>
  bool load_t_from_json(t_struct& out, const std::string& json_buff)
  {
    return detail::load_record_from_json(&out, &detail::load_record<t_struct>, json_buff);
  }

  // The file is read whole, up to 1,000,000,000 bytes; a larger one is refused unread.
  template <class t_struct>
  bool load_t_from_json_file(t_struct& out, const std::string& json_file)
  {
    return detail::load_record_from_json_file(&out, &detail::load_record<t_struct>, json_file);
  }

  // Passes on the JSON writer's result.
  template <class t_struct>
  bool store_t_to_json(const t_struct& str_in, std::string& json_buff, std::size_t indent = 0, bool insert_newlines = true)
  {
    return detail::store_record_to_json(&str_in, &detail::store_record<t_struct>, json_buff, indent, insert_newlines);
  }

  // Reads without limits: for trusted bytes (the wallet's own files).
  template <class t_struct>
  bool load_t_from_binary(t_struct& out, span<const std::uint8_t> binary_buff)
  {
    return detail::load_record_from_binary(&out, &detail::load_record<t_struct>, binary_buff);
  }

  template <class t_struct>
  bool store_t_to_binary(const t_struct& str_in, byte_slice& binary_buff, std::size_t initial_buffer_size = 8192)
  {
    return detail::store_record_to_binary(&str_in, &detail::store_record<t_struct>, binary_buff, initial_buffer_size);
  }
}
}
