// The field operations through which a record's field map writes its
// members into a key-value document and reads them back: values and raw
// entries, containers of values, child records, containers of records,
// fixed-size values as blobs and containers of them.
//
// Writers return false only when the document refused the field (logged);
// loaders return false, logging nothing, when the field is absent, and let a
// refused conversion's exception through. Every container loader empties its
// container first.
//
// Hundreds of records are declared with these, so this header sees the
// document only by name: each touch of the document is one call into the
// compiled library (the detail::kv_* functions, built for the value types a
// document holds: the integers, double, bool, std::string and, for raw
// entries, storage_entry).
#pragma once

#include <cstddef>
#include <cstring>
#include <deque>
#include <list>
#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "memwipe.h"
#include "storages/portable_storage_fwd.h"

namespace quex
{
namespace serialization
{
  namespace detail
  {
    // One value under a name: written as the value's own kind, read by the
    // conversion rules (false when absent; a refused conversion throws).
    template <class t_value>
    bool kv_set(portable_storage& stg, hsection hparent, const char* name, const t_value& value);
    template <class t_value>
    bool kv_get(portable_storage& stg, hsection hparent, const char* name, t_value& value);

    // Arrays of values; the array handle stays opaque here.
    template <class t_value>
    void* kv_insert_first_value(portable_storage& stg, hsection hparent, const char* name, const t_value& value);
    template <class t_value>
    bool kv_insert_next_value(portable_storage& stg, void* harray, const t_value& value);
    template <class t_value>
    void* kv_get_first_value(portable_storage& stg, hsection hparent, const char* name, t_value& value);
    template <class t_value>
    bool kv_get_next_value(portable_storage& stg, void* harray, t_value& value);

    hsection kv_open_section(portable_storage& stg, hsection hparent, const char* name, bool create);
    void* kv_insert_first_section(portable_storage& stg, hsection hparent, const char* name, hsection& child);
    bool kv_insert_next_section(portable_storage& stg, void* harray, hsection& child);
    void* kv_get_first_section(portable_storage& stg, hsection hparent, const char* name, hsection& child);
    bool kv_get_next_section(portable_storage& stg, void* harray, hsection& child);
    // The number of elements of an array, of any kind.
    std::size_t kv_array_size(void* harray);

    // Failure records of the field writers and blob loaders (Error, "serialization").
    void log_open_section_failure(const char* name);
    void log_first_value_failure();
    void log_first_section_failure(const char* name);
    void log_blob_size_mismatch(const char* type_name, std::size_t type_size, std::size_t stored_size, const char* name);
    void log_blob_modulo_mismatch(std::size_t stored_size, std::size_t element_size, const char* type_name);

    template <class t_container>
    auto reserve_if_possible(t_container& container, std::size_t count, int) -> decltype(container.reserve(count), void())
    {
      container.reserve(count);
    }
    template <class t_container>
    void reserve_if_possible(t_container&, std::size_t, long)
    {}
  }

  // Values and raw entries (a `storage_entry` member keeps its kind).
  template <class t_type>
  bool serialize_t_val(const t_type& d, portable_storage& stg, hsection hparent_section, const char* pname)
  {
    return detail::kv_set(stg, hparent_section, pname, d);
  }

  template <class t_type>
  bool unserialize_t_val(t_type& d, portable_storage& stg, hsection hparent_section, const char* pname)
  {
    return detail::kv_get(stg, hparent_section, pname, d);
  }

  // Containers of values, as a typed array (nothing at all for an empty container).
  template <class t_container>
  bool serialize_stl_container_t_val(const t_container& container, portable_storage& stg, hsection hparent_section,
                                     const char* pname)
  {
    using value_type = typename t_container::value_type;
    if (container.empty())
      return true;
    auto it = container.begin();
    void* hval_array = detail::kv_insert_first_value(stg, hparent_section, pname, static_cast<const value_type&>(*it));
    if (!hval_array)
    {
      detail::log_first_value_failure();
      return false;
    }
    for (++it; it != container.end(); ++it)
      detail::kv_insert_next_value(stg, hval_array, static_cast<const value_type&>(*it));
    return true;
  }

  template <class t_container>
  bool unserialize_stl_container_t_val(t_container& container, portable_storage& stg, hsection hparent_section,
                                       const char* pname)
  {
    using value_type = typename t_container::value_type;
    container.clear();
    value_type exchange_val{};
    void* hval_array = detail::kv_get_first_value(stg, hparent_section, pname, exchange_val);
    if (!hval_array)
      return false;
    // One element per element the document already holds.
    detail::reserve_if_possible(container, detail::kv_array_size(hval_array), 0);
    // A set takes the end as its hint: duplicates drop, its own order holds.
    container.insert(container.end(), std::move(exchange_val));
    while (detail::kv_get_next_value(stg, hval_array, exchange_val))
      container.insert(container.end(), std::move(exchange_val));
    return true;
  }

  // Child records, as a section holding the record's own fields.
  template <class t_type>
  bool serialize_t_obj(const t_type& obj, portable_storage& stg, hsection hparent_section, const char* pname)
  {
    hsection hchild_section = detail::kv_open_section(stg, hparent_section, pname, true);
    if (!hchild_section)
    {
      detail::log_open_section_failure(pname);
      return false;
    }
    obj.store(stg, hchild_section);
    return true;
  }

  template <class t_type>
  bool unserialize_t_obj(t_type& obj, portable_storage& stg, hsection hparent_section, const char* pname)
  {
    hsection hchild_section = detail::kv_open_section(stg, hparent_section, pname, false);
    if (!hchild_section)
      return false;
    obj.load(stg, hchild_section);
    return true;
  }

  // Containers of records, as an array of sections in container order.
  template <class t_container>
  bool serialize_stl_container_t_obj(const t_container& container, portable_storage& stg, hsection hparent_section,
                                     const char* pname)
  {
    if (container.empty())
      return true;
    auto it = container.begin();
    hsection hchild_section = nullptr;
    void* hsec_array = detail::kv_insert_first_section(stg, hparent_section, pname, hchild_section);
    if (!hsec_array || !hchild_section)
    {
      detail::log_first_section_failure(pname);
      return false;
    }
    // Each section is filled before the next is appended: appending may move
    // the earlier ones.
    bool res = it->store(stg, hchild_section);
    for (++it; it != container.end(); ++it)
    {
      if (!detail::kv_insert_next_section(stg, hsec_array, hchild_section))
        return false;
      res |= it->store(stg, hchild_section);
    }
    return res;
  }

  template <class t_container>
  bool unserialize_stl_container_t_obj(t_container& container, portable_storage& stg, hsection hparent_section,
                                       const char* pname)
  {
    using value_type = typename t_container::value_type;
    container.clear();
    hsection hchild_section = nullptr;
    void* hsec_array = detail::kv_get_first_section(stg, hparent_section, pname, hchild_section);
    if (!hsec_array || !hchild_section)
      return false;
    // One element per section the document already holds.
    detail::reserve_if_possible(container, detail::kv_array_size(hsec_array), 0);
    bool res = false;
    do
    {
      value_type val = value_type();
      res |= val.load(stg, hchild_section);
      container.insert(container.end(), std::move(val));
    } while (detail::kv_get_next_section(stg, hsec_array, hchild_section));
    return res;
  }

  // A fixed-size plain value (key, hash, IV) as a text entry of its raw bytes.
  template <class t_pod_type>
  bool serialize_t_val_as_blob(const t_pod_type& d, portable_storage& stg, hsection hparent_section, const char* pname)
  {
    static_assert(std::is_trivially_copyable<t_pod_type>::value, "a blob is the bytes of a plain value");
    // The bytes of a blob may be key material: wiped before release.
    std::string blob;
    tools::wipe_contents_on_exit wipe_blob(blob);
    blob.assign(reinterpret_cast<const char*>(&d), sizeof(d));
    return detail::kv_set(stg, hparent_section, pname, blob);
  }

  template <class t_pod_type>
  bool unserialize_t_val_as_blob(t_pod_type& d, portable_storage& stg, hsection hparent_section, const char* pname)
  {
    static_assert(std::is_trivially_copyable<t_pod_type>::value, "a blob is the bytes of a plain value");
    std::string blob;
    tools::wipe_contents_on_exit wipe_blob(blob);
    if (!detail::kv_get(stg, hparent_section, pname, blob))
      return false;
    if (blob.size() != sizeof(t_pod_type))
    {
      detail::log_blob_size_mismatch(typeid(t_pod_type).name(), sizeof(t_pod_type), blob.size(), pname);
      return false;
    }
    std::memcpy(&d, blob.data(), sizeof(d));
    return true;
  }

  // A container of fixed-size values as one text entry, elements back to back.
  template <class t_container>
  bool serialize_stl_container_pod_val_as_blob(const t_container& container, portable_storage& stg,
                                               hsection hparent_section, const char* pname)
  {
    using value_type = typename t_container::value_type;
    static_assert(std::is_trivially_copyable<value_type>::value, "a blob is the bytes of plain values");
    if (container.empty())
      return true;
    std::string blob;
    tools::wipe_contents_on_exit wipe_blob(blob);
    blob.resize(container.size() * sizeof(value_type));
    char* out = &blob[0];
    for (const value_type& v : container)
    {
      std::memcpy(out, &v, sizeof(value_type));
      out += sizeof(value_type);
    }
    return detail::kv_set(stg, hparent_section, pname, blob);
  }

  template <class t_container>
  bool unserialize_stl_container_pod_val_as_blob(t_container& container, portable_storage& stg,
                                                 hsection hparent_section, const char* pname)
  {
    using value_type = typename t_container::value_type;
    static_assert(std::is_trivially_copyable<value_type>::value, "a blob is the bytes of plain values");
    container.clear();
    std::string blob;
    tools::wipe_contents_on_exit wipe_blob(blob);
    if (!detail::kv_get(stg, hparent_section, pname, blob))
      return false;
    if (blob.size() % sizeof(value_type) != 0)
    {
      detail::log_blob_modulo_mismatch(blob.size(), sizeof(value_type), typeid(value_type).name());
      return false;
    }
    const std::size_t count = blob.size() / sizeof(value_type);
    detail::reserve_if_possible(container, count, 0);
    const char* in = blob.data();
    for (std::size_t i = 0; i < count; ++i, in += sizeof(value_type))
    {
      value_type v;
      std::memcpy(&v, in, sizeof(value_type));
      container.insert(container.end(), v);
    }
    return true;
  }

  // Which operation a member's type takes in a field map.
  namespace detail
  {
    template <class t_type>
    struct is_kv_value
      : std::integral_constant<bool, std::is_arithmetic<t_type>::value || std::is_same<t_type, std::string>::value ||
                                       is_storage_entry<t_type>::value>
    {};

    template <class t_type> struct is_kv_container : std::false_type {};
    template <class t_value, class t_alloc> struct is_kv_container<std::vector<t_value, t_alloc>> : std::true_type {};
    template <class t_value, class t_alloc> struct is_kv_container<std::list<t_value, t_alloc>> : std::true_type {};
    template <class t_value, class t_alloc> struct is_kv_container<std::deque<t_value, t_alloc>> : std::true_type {};
    template <class t_value, class t_cmp, class t_alloc>
    struct is_kv_container<std::set<t_value, t_cmp, t_alloc>> : std::true_type {};

    template <class t_type>
    bool kv_store(const t_type& member, portable_storage& stg, hsection hparent_section, const char* pname)
    {
      if constexpr (is_kv_value<t_type>::value)
        return serialize_t_val(member, stg, hparent_section, pname);
      else if constexpr (is_kv_container<t_type>::value)
      {
        if constexpr (is_kv_value<typename t_type::value_type>::value)
          return serialize_stl_container_t_val(member, stg, hparent_section, pname);
        else
          return serialize_stl_container_t_obj(member, stg, hparent_section, pname);
      }
      else
        return serialize_t_obj(member, stg, hparent_section, pname);
    }

    template <class t_type>
    bool kv_load(t_type& member, portable_storage& stg, hsection hparent_section, const char* pname)
    {
      if constexpr (is_kv_value<t_type>::value)
        return unserialize_t_val(member, stg, hparent_section, pname);
      else if constexpr (is_kv_container<t_type>::value)
      {
        if constexpr (is_kv_value<typename t_type::value_type>::value)
          return unserialize_stl_container_t_val(member, stg, hparent_section, pname);
        else
          return unserialize_stl_container_t_obj(member, stg, hparent_section, pname);
      }
      else
        return unserialize_t_obj(member, stg, hparent_section, pname);
    }
  }

  // One field of a field map, in the direction of the map's walk.
  template <bool is_store, class t_type>
  bool kv_field(t_type& member, portable_storage& stg, hsection hparent_section, const char* pname)
  {
    if constexpr (is_store)
      return detail::kv_store(member, stg, hparent_section, pname);
    else
      return detail::kv_load(member, stg, hparent_section, pname);
  }

  template <bool is_store, class t_type>
  bool kv_field_blob(t_type& member, portable_storage& stg, hsection hparent_section, const char* pname)
  {
    if constexpr (is_store)
      return serialize_t_val_as_blob(member, stg, hparent_section, pname);
    else
      return unserialize_t_val_as_blob(member, stg, hparent_section, pname);
  }

  template <bool is_store, class t_type>
  bool kv_field_container_blob(t_type& member, portable_storage& stg, hsection hparent_section, const char* pname)
  {
    if constexpr (is_store)
      return serialize_stl_container_pod_val_as_blob(member, stg, hparent_section, pname);
    else
      return unserialize_stl_container_pod_val_as_blob(member, stg, hparent_section, pname);
  }

  // The same three run for JSON text, written straight from the record
  // (defined in serialization/keyvalue_json_writer.h). Declared here, before
  // any field map, so that a map's qualified calls find them.
  class json_object_fields;
  template <bool is_store, class t_type>
  bool kv_field(t_type& member, json_object_fields& fields, hsection, const char* pname);
  template <bool is_store, class t_type>
  bool kv_field_blob(t_type& member, json_object_fields& fields, hsection, const char* pname);
  template <bool is_store, class t_type>
  bool kv_field_container_blob(t_type& member, json_object_fields& fields, hsection, const char* pname);
}
}
