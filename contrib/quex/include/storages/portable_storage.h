// The key-value document through which every structured message passes:
// a root section of named, typed entries, nested sections and typed arrays,
// with its binary form and its JSON text form.
//
// The public operations never let an exception out: a failure is logged
// once ("Exception at [<operation>], what=...") and reported as false or a
// null handle. Reading a stored value into a field of another type is the
// exception to that rule: a refused conversion throws to the caller.
//
// The value templates are compiled once, for the value types a document can
// hold (the thirteen `storage_entry` alternatives, a whole `storage_entry`,
// an `array_entry`), so that code declaring records does not instantiate the
// variant machinery again. Values are moved in: pass rvalues.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "span.h"
#include "storages/portable_storage_base.h"

namespace quex
{
  class byte_slice;
  class byte_stream;

namespace serialization
{
  class portable_storage
  {
  public:
    typedef quex::serialization::hsection hsection;
    typedef quex::serialization::harray harray;

    // Whole-load caps of one binary load; the root section is not an object,
    // entry names are not strings.
    struct limits_t
    {
      std::uint64_t object_limit;  // section values (nested and array elements)
      std::uint64_t field_limit;   // declared entries, summed over all sections
      std::uint64_t string_limit;  // string values (entries and array elements)
    };

    // The document's sections take their nodes from an arena of its own.
    portable_storage();
    virtual ~portable_storage();
    portable_storage(const portable_storage&) = delete;
    portable_storage& operator=(const portable_storage&) = delete;

    // Sections and entries. A null parent means the root where noted.
    hsection open_section(const std::string& section_name, hsection hparent_section, bool create_if_notexist = false);
    hsection insert_new_section(const std::string& pentry_name, hsection psection);  // no root substitution
    storage_entry* find_storage_entry(const std::string& pentry_name, hsection psection);  // no root substitution

    // Inserts a value under a name unless the name is taken; returns the entry now
    // under the name (the existing one, unchanged, if there was one). No root substitution.
    template <class entry_type>
    storage_entry* insert_new_entry_get_storage_entry(const std::string& pentry_name, hsection psection, entry_type&& entry)
    {
      static_assert(!std::is_lvalue_reference<entry_type>::value, "values are moved into the document: pass an rvalue");
      return insert_new_entry_impl<entry_type>(pentry_name, psection, std::move(entry));
    }

    // Puts the value under the name, replacing whatever the name held.
    template <class t_value>
    bool set_value(const std::string& value_name, t_value&& target, hsection hparent_section)
    {
      static_assert(!std::is_lvalue_reference<t_value>::value, "values are moved into the document: pass an rvalue");
      return set_value_impl<t_value>(value_name, std::move(target), hparent_section);
    }

    // Copies the whole entry (kind and value); false when the name is absent.
    bool get_value(const std::string& value_name, storage_entry& val, hsection hparent_section);
    // Reads the named value into a field of type t_value by the conversion
    // rules; false when absent, throws when the conversion is refused.
    template <class t_value>
    bool get_value(const std::string& value_name, t_value& val, hsection hparent_section);

    // Arrays of values. A starting insert restarts the array (one element);
    // a continuing insert appends. The walk converts each element into the target.
    template <class t_value>
    harray insert_first_value(const std::string& value_name, t_value&& target, hsection hparent_section)
    {
      static_assert(!std::is_lvalue_reference<t_value>::value, "values are moved into the document: pass an rvalue");
      return insert_first_value_impl<t_value>(value_name, std::move(target), hparent_section);
    }
    template <class t_value>
    bool insert_next_value(harray hval_array, t_value&& target)
    {
      static_assert(!std::is_lvalue_reference<t_value>::value, "values are moved into the document: pass an rvalue");
      return insert_next_value_impl<t_value>(hval_array, std::move(target));
    }
    template <class t_value>
    harray get_first_value(const std::string& value_name, t_value& target, hsection hparent_section);
    template <class t_value>
    bool get_next_value(harray hval_array, t_value& target);

    // Arrays of sections. A section handle given out here stays valid only
    // until the next section is appended to the same array.
    harray get_first_section(const std::string& section_name, hsection& h_child_section, hsection hparent_section);
    bool get_next_section(harray hsec_array, hsection& h_child_section);
    harray insert_first_section(const std::string& section_name, hsection& hinserted_childsection, hsection hparent_section);
    bool insert_next_section(harray hsec_array, hsection& hinserted_childsection);

    // Binary form.
    bool store_to_binary(byte_slice& target, std::size_t initial_buffer_size = 8192);
    bool store_to_binary(byte_stream& ss);
    // Replaces the content by the document in `source`; no limits when `lim` is null.
    bool load_from_binary(span<const std::uint8_t> source, const limits_t* lim = nullptr);

    // JSON text form. The loader merges into what the document already holds.
    bool dump_as_json(std::string& target, std::size_t indent = 0, bool insert_newlines = true);
    bool load_from_json(const std::string& source);

    // Handle of the root section, for the operations that take no null parent.
    hsection root_section() { return &m_root; }

  private:
    hsection resolve(hsection hparent) { return hparent ? hparent : &m_root; }
    // An empty section on the document's arena.
    section new_section() const { return section(m_alloc); }

    template <class entry_type>
    storage_entry* insert_new_entry_impl(const std::string& pentry_name, hsection psection, entry_type&& entry);
    template <class t_value>
    bool set_value_impl(const std::string& value_name, t_value&& target, hsection hparent_section);
    template <class t_value>
    harray insert_first_value_impl(const std::string& value_name, t_value&& target, hsection hparent_section);
    template <class t_value>
    bool insert_next_value_impl(harray hval_array, t_value&& target);

    section::allocator_type m_alloc;  // of the document's arena
    section m_root;
  };

  // Named explicitly, the typed read of a whole entry is the plain copy.
  template <>
  bool portable_storage::get_value<storage_entry>(const std::string& value_name, storage_entry& val, hsection hparent_section);
}
}
