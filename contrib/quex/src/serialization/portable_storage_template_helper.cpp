/*
 * Moves a record to and from JSON or binary through a temporary portable_storage, so nothing is
 * kept between calls. Storing fills the storage by the record's callback and then dumps it;
 * loading parses the text or bytes first and runs the callback only if that succeeded. The file
 * loader just reads the text and hands it to the string loader.
 */
#include "storages/portable_storage_template_helper.h"

#include "byte_slice.h"
#include "file_io_utils.h"
#include "storages/portable_storage.h"

namespace quex
{
namespace serialization
{
  namespace detail
  {
    bool store_record_to_json(const void* record, store_fn store, std::string& json_buff, std::size_t indent,
                              bool insert_newlines)
    {
      portable_storage ps;
      store(record, ps, nullptr);
      return ps.dump_as_json(json_buff, indent, insert_newlines);
    }

    bool load_record_from_json(void* record, load_fn load, const std::string& json_buff)
    {
      // A parse that fails returns before load runs, so this function leaves the record untouched
      // by malformed text.
      portable_storage ps;
      if (!ps.load_from_json(json_buff))
        return false;
      return load(record, ps, nullptr);
    }

    bool load_record_from_json_file(void* record, load_fn load, const std::string& json_file)
    {
      std::string f_buff;
      if (!file_io_utils::load_file_to_string(json_file, f_buff, 1000000000))
        return false;
      return load_record_from_json(record, load, f_buff);
    }

    bool store_record_to_binary(const void* record, store_fn store, byte_slice& binary_buff,
                                std::size_t initial_buffer_size)
    {
      portable_storage ps;
      store(record, ps, nullptr);
      return ps.store_to_binary(binary_buff, initial_buffer_size);
    }

    bool load_record_from_binary(void* record, load_fn load, span<const std::uint8_t> binary_buff)
    {
      portable_storage ps;
      if (!ps.load_from_binary(binary_buff))
        return false;
      return load(record, ps, nullptr);
    }
  }
}
}
