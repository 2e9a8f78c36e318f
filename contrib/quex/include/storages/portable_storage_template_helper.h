// A record with a field map written to, or read from, JSON text or the
// binary form in one call, through a document that lives only for the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_slice.h"
#include "file_io_utils.h"
#include "span.h"
#include "storages/portable_storage.h"

namespace quex
{
namespace serialization
{
  // False when the text does not parse; else what the record's load says
  // (a refused conversion throws).
  template <class t_struct>
  bool load_t_from_json(t_struct& out, const std::string& json_buff)
  {
    portable_storage ps;
    if (!ps.load_from_json(json_buff))
      return false;
    return out.load(ps);
  }

  template <class t_struct>
  bool load_t_from_json_file(t_struct& out, const std::string& json_file)
  {
    std::string f_buff;
    if (!file_io_utils::load_file_to_string(json_file, f_buff, 1000000000))
      return false;
    return load_t_from_json(out, f_buff);
  }

  // Passes on the JSON writer's result.
  template <class t_struct>
  bool store_t_to_json(const t_struct& str_in, std::string& json_buff, std::size_t indent = 0, bool insert_newlines = true)
  {
    portable_storage ps;
    str_in.store(ps);
    return ps.dump_as_json(json_buff, indent, insert_newlines);
  }

  template <class t_struct>
  bool load_t_from_binary(t_struct& out, span<const std::uint8_t> binary_buff)
  {
    portable_storage ps;
    if (!ps.load_from_binary(binary_buff))
      return false;
    return out.load(ps);
  }

  template <class t_struct>
  bool store_t_to_binary(const t_struct& str_in, byte_slice& binary_buff, std::size_t initial_buffer_size = 8192)
  {
    portable_storage ps;
    str_in.store(ps);
    return ps.store_to_binary(binary_buff, initial_buffer_size);
  }
}
}
