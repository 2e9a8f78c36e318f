/*
 * Gives key-value serialization code a plain function interface to portable_storage, with array
 * handles passed as void pointers. Values and sections follow one pattern: a first call finds or
 * makes the named array and returns its handle, and the next calls take that handle to add or read
 * one more element. The functions forward to the storage, and the value templates are instantiated
 * here for a fixed set of types. The log functions at the end hold the error texts.
 */
#include "serialization/keyvalue_serialization_overloads.h"

#include <boost/variant/apply_visitor.hpp>

#include "log.h"
#include "storages/portable_storage.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "serialization"

namespace quex
{
namespace serialization
{
  namespace detail
  {
    template <class t_value>
    bool kv_set(portable_storage& stg, hsection hparent, const char* name, const t_value& value)
    {
      // The storage gets a temporary copy that it may move from, so the caller's value stays
      // intact.
      return stg.set_value(name, t_value(value), hparent);
    }

    template <class t_value>
    bool kv_get(portable_storage& stg, hsection hparent, const char* name, t_value& value)
    {
      return stg.get_value(name, value, hparent);
    }

    template <class t_value>
    void* kv_insert_first_value(portable_storage& stg, hsection hparent, const char* name, const t_value& value)
    {
      return stg.insert_first_value(name, t_value(value), hparent);
    }

    template <class t_value>
    bool kv_insert_next_value(portable_storage& stg, void* harray, const t_value& value)
    {
      // The handle must be one that a first call returned: the cast back from void is valid only
      // for that pointer type, and nothing checks it at run time. The other functions that take a
      // handle rely on the same rule.
      return stg.insert_next_value(static_cast<portable_storage::harray>(harray), t_value(value));
    }

    template <class t_value>
    void* kv_get_first_value(portable_storage& stg, hsection hparent, const char* name, t_value& value)
    {
      return stg.get_first_value(name, value, hparent);
    }

    template <class t_value>
    bool kv_get_next_value(portable_storage& stg, void* harray, t_value& value)
    {
      // The handle is all that is passed in, so the reading position lives in the stored array.
      // Two loops over one array would advance each other.
      return stg.get_next_value(static_cast<portable_storage::harray>(harray), value);
    }

    hsection kv_open_section(portable_storage& stg, hsection hparent, const char* name, bool create)
    {
      return stg.open_section(name, hparent, create);
    }

    void* kv_insert_first_section(portable_storage& stg, hsection hparent, const char* name, hsection& child)
    {
      return stg.insert_first_section(name, child, hparent);
    }

    bool kv_insert_next_section(portable_storage& stg, void* harray, hsection& child)
    {
      // The storage owns the child. Adding a section may move the earlier ones when the array
      // grows, so a child pointer must not be kept past the next insertion.
      return stg.insert_next_section(static_cast<portable_storage::harray>(harray), child);
    }

    void* kv_get_first_section(portable_storage& stg, hsection hparent, const char* name, hsection& child)
    {
      return stg.get_first_section(name, child, hparent);
    }

    bool kv_get_next_section(portable_storage& stg, void* harray, hsection& child)
    {
      return stg.get_next_section(static_cast<portable_storage::harray>(harray), child);
    }

    std::size_t kv_array_size(void* harray)
    {
      // The variant holds an array of one element type or another, so a generic visitor asks
      // whichever is there for its size. The handle is dereferenced and must not be null.
      return boost::apply_visitor([](const auto& elements) -> std::size_t { return elements.m_array.size(); },
                                  *static_cast<portable_storage::harray>(harray));
    }

#define QUEX_KV_INSTANTIATE_VALUE(T)                                                        \
  template bool kv_set<T>(portable_storage&, hsection, const char*, const T&);              \
  template bool kv_get<T>(portable_storage&, hsection, const char*, T&);
#define QUEX_KV_INSTANTIATE_ARRAY(T)                                                        \
  template void* kv_insert_first_value<T>(portable_storage&, hsection, const char*, const T&); \
  template bool kv_insert_next_value<T>(portable_storage&, void*, const T&);                \
  template void* kv_get_first_value<T>(portable_storage&, hsection, const char*, T&);       \
  template bool kv_get_next_value<T>(portable_storage&, void*, T&);
#define QUEX_KV_INSTANTIATE(T) QUEX_KV_INSTANTIATE_VALUE(T) QUEX_KV_INSTANTIATE_ARRAY(T)

    // A type added here needs its instantiations in portable_storage.cpp too, since the calls
    // above resolve to code compiled there. storage_entry, last in the list, gets only set and
    // get, as the storage has no array calls instantiated for it.
    QUEX_KV_INSTANTIATE(std::uint64_t)
    QUEX_KV_INSTANTIATE(std::uint32_t)
    QUEX_KV_INSTANTIATE(std::uint16_t)
    QUEX_KV_INSTANTIATE(std::uint8_t)
    QUEX_KV_INSTANTIATE(std::int64_t)
    QUEX_KV_INSTANTIATE(std::int32_t)
    QUEX_KV_INSTANTIATE(std::int16_t)
    QUEX_KV_INSTANTIATE(std::int8_t)
    QUEX_KV_INSTANTIATE(double)
    QUEX_KV_INSTANTIATE(bool)
    QUEX_KV_INSTANTIATE(std::string)
    QUEX_KV_INSTANTIATE_VALUE(storage_entry)

#undef QUEX_KV_INSTANTIATE
#undef QUEX_KV_INSTANTIATE_ARRAY
#undef QUEX_KV_INSTANTIATE_VALUE

    void log_open_section_failure(const char* name)
    {
      MERROR("serialize_t_obj: failed to open/create section " << name);
    }

    void log_first_value_failure()
    {
      MERROR("failed to insert first value to storage");
    }

    void log_first_section_failure(const char* name)
    {
      MERROR("failed to insert first section with section name " << name);
    }

    void log_blob_size_mismatch(const char* type_name, std::size_t type_size, std::size_t stored_size, const char* name)
    {
      // Sizes are in bytes. A single object stored as a blob is its raw bytes, so the two sizes
      // have to be equal.
      MERROR("unserialize_t_val_as_blob: size of " << type_name << " = " << type_size << ", but stored blod size = "
                                                   << stored_size << ", value name = " << name);
    }

    void log_blob_modulo_mismatch(std::size_t stored_size, std::size_t element_size, const char* type_name)
    {
      // Meant for a blob holding a run of elements: 10 bytes cannot be split into elements of 4,
      // as 2 are left over.
      MERROR("size in blob " << stored_size << " not have not zero modulo for sizeof(value_type) = " << element_size
                             << ", type " << type_name);
    }
  }
}
}
