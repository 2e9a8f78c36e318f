// A record written straight into JSON text by its field map.
//
// The reference writer is the document's: `store` into a key-value
// document, then `dump_as_json(text, 0, insert_newlines)`
// (storages/portable_storage_to_json.h). This one writes the same text byte
// for byte without the document in between; where the two would differ,
// the document's text is the right one.
// tests/quex/serialization/keyvalue_json_writer_test.cpp holds the two
// equal for every kind of field, both layouts and the refusals, and
// tests/wallet/rpc_server/wallet_rpc_on_history_test.cpp for the server's
// history answers.
//
// What the reference writes: the document's order of names (sorted by
// their bytes, not the map's order), its numbers, escapes, spaces and line
// ends, and an empty container left out as the document leaves it out.
//
// The text is measured first and then written once into room made to
// measure: the buffer never grows, so it is never copied, and no piece of
// it is left behind in memory given back (an answer may carry a key).
//
// The field map runs against `json_object_fields` in place of a document,
// so a map whose own code calls the document does not compile here. What
// the document would hold otherwise than field by field is refused rather
// than imitated: an object naming one entry twice (the document merges or
// replaces there), or one of more than `json_object_fields::max_fields`
// fields. A refused record writes nothing: `write_json` returns false and
// the caller goes through a document.
//
// The typed entry points are `write_json` (a whole record into text) and
// `write_json_object` (one object into a `json_out`). A type without a
// field map (one the document writes through overloads of its own) takes
// an overload of `write_json_object` in this namespace. The field list
// keeps each value behind a `json_erased_writer`, a plain function taking
// the value as `const void*`: those are the `detail::erased_*` helpers,
// which cast the value back and call the typed code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "serialization/keyvalue_serialization_overloads.h"
#include "storages/portable_storage_base.h"

namespace quex
{
namespace serialization
{
  // Where the text goes: only measured, or written into a range that it
  // never passes (going past it refuses the text).
  class json_out
  {
  public:
    // Measures only.
    explicit json_out(bool insert_newlines) noexcept : m_newlines(insert_newlines) {}
    // Writes into [begin, end).
    json_out(char* begin, char* end, bool insert_newlines) noexcept
      : m_at(begin), m_end(end), m_newlines(insert_newlines)
    {}

    std::size_t size() const noexcept { return m_size; }
    bool refused() const noexcept { return m_refused; }
    void refuse() noexcept { m_refused = true; }
    // The depth of the object being written (0: the root); its fields'
    // values are written one deeper.
    std::size_t level() const noexcept { return m_level; }
    void set_level(std::size_t level) noexcept { m_level = level; }

    void put(const char* text, std::size_t n) noexcept
    {
      m_size += n;
      if (!m_at)
        return;
      if (n > static_cast<std::size_t>(m_end - m_at))
      {
        m_at = nullptr;
        m_refused = true;
        return;
      }
      std::memcpy(m_at, text, n);
      m_at += n;
    }
    void put(char c) noexcept { put(&c, 1); }
    void spaces(std::size_t n) noexcept
    {
      static constexpr char blanks[] = "                                ";
      for (; n > sizeof(blanks) - 1; n -= sizeof(blanks) - 1)
        put(blanks, sizeof(blanks) - 1);
      put(blanks, n);
    }
    void line_end() noexcept
    {
      if (m_newlines)
        put("\r\n", 2);
    }

    // Values as the document writes them.
    void boolean(bool value) noexcept { value ? put("true", 4) : put("false", 5); }
    void number(std::uint64_t value) noexcept;
    void number(std::int64_t value) noexcept;
    void number(double value) noexcept;
    // Quoted and escaped; `escaped` alone writes no quotes.
    void string(const char* text, std::size_t n) noexcept
    {
      put('"');
      escaped(text, n);
      put('"');
    }
    void escaped(const char* text, std::size_t n) noexcept;
    // A raw document entry (section and array ones included).
    void entry(const storage_entry& value);

  private:
    char* m_at = nullptr;
    char* m_end = nullptr;
    std::size_t m_size = 0;
    std::size_t m_level = 0;
    bool m_newlines;
    bool m_refused = false;
  };

  // Writes the value at the pointer, of the type the function was made for.
  using json_erased_writer = void (*)(json_out&, const void*);

  // A cache of the shapes one record type's objects have shown lately (the
  // lists of names they wrote, each with the document's order of it), kept
  // per type and thread (`json_shape_cache_of`): an object's fields come in
  // map order and are written in the document's, and the few shapes a
  // type's objects take (fields left out while empty or at their default)
  // are sorted once each.
  struct json_shape_cache
  {
    static constexpr std::size_t max_fields = 64;
    static constexpr std::size_t slots = 4;
    struct shape
    {
      std::size_t count;
      bool repeated;  // a name stands twice
      const char* names[max_fields];
      std::uint8_t order[max_fields];
      // The keys in writing order, each the quoted, escaped name and ": ",
      // back to back; the n-th ends at key_ends[n].
      std::string keys;
      std::uint32_t key_ends[max_fields];
    };
    shape known[slots];
    // Objects being written in each shape (an object may hold others of
    // its own type): a shape in use is never replaced.
    std::uint32_t writing[slots];
    // The slot the next new shape is tried in first.
    std::size_t next;
  };

  template <class t_record>
  json_shape_cache& json_shape_cache_of()
  {
    static thread_local json_shape_cache cache{};
    return cache;
  }

  // The fields one object of a field map writes, taken as the map runs and
  // written in the document's order.
  class json_object_fields
  {
  public:
    static constexpr std::size_t max_fields = json_shape_cache::max_fields;

    void add(const char* name, json_erased_writer write, const void* value) noexcept
    {
      if (m_count == max_fields)
      {
        m_overfull = true;
        return;
      }
      m_fields[m_count++] = field{name, write, value};
    }

    // "{", the fields, "}" at the output's level; a repeated name or too
    // many fields refuse the output.
    void write(json_out& out, json_shape_cache& cache) const;

  private:
    struct field
    {
      const char* name;
      json_erased_writer write;
      const void* value;
    };
    // The slot of these fields' shape, made the first time it is seen;
    // `json_shape_cache::slots` when every slot is in use.
    std::size_t shape_in(json_shape_cache& cache) const;

    field m_fields[max_fields];
    std::size_t m_count = 0;
    bool m_overfull = false;
  };

  // One object by its record's field map (defined below).
  template <class t_record>
  void write_json_object(json_out& out, const t_record& record);

  namespace detail
  {
    template <class t_value>
    void json_value(json_out& out, const t_value& value)
    {
      if constexpr (std::is_same<t_value, bool>::value)
        out.boolean(value);
      else if constexpr (std::is_integral<t_value>::value)
        out.number(static_cast<typename std::conditional<std::is_signed<t_value>::value, std::int64_t,
                                                         std::uint64_t>::type>(value));
      else if constexpr (std::is_floating_point<t_value>::value)
        out.number(static_cast<double>(value));
      else if constexpr (std::is_same<t_value, std::string>::value)
        out.string(value.data(), value.size());
      else
        out.entry(value);
    }

    // The `json_erased_writer`s a field list holds, one per kind of member.
    template <class t_value>
    void erased_value(json_out& out, const void* value)
    {
      json_value(out, *static_cast<const t_value*>(value));
    }

    template <class t_container>
    void erased_values(json_out& out, const void* value)
    {
      using value_type = typename t_container::value_type;
      bool first = true;
      out.put('[');
      for (const auto& element : *static_cast<const t_container*>(value))
      {
        if (!first)
          out.put(',');
        first = false;
        json_value(out, static_cast<const value_type&>(element));
      }
      out.put(']');
    }

    template <class t_record>
    void erased_object(json_out& out, const void* value)
    {
      write_json_object(out, *static_cast<const t_record*>(value));
    }

    template <class t_container>
    void erased_objects(json_out& out, const void* value)
    {
      bool first = true;
      out.put('[');
      for (const auto& element : *static_cast<const t_container*>(value))
      {
        if (!first)
          out.put(',');
        first = false;
        write_json_object(out, element);
      }
      out.put(']');
    }

    template <class t_pod>
    void erased_blob(json_out& out, const void* value)
    {
      out.string(static_cast<const char*>(value), sizeof(t_pod));
    }

    // The elements' bytes back to back, escaped as one text.
    template <class t_container>
    void erased_container_blob(json_out& out, const void* value)
    {
      out.put('"');
      for (const auto& element : *static_cast<const t_container*>(value))
        out.escaped(reinterpret_cast<const char*>(&element), sizeof(element));
      out.put('"');
    }
  }

  // The field operations of a field map run for JSON text: the same kinds
  // of member as the document's (keyvalue_serialization_overloads.h).
  template <bool is_store, class t_type>
  bool kv_field(t_type& member, json_object_fields& fields, hsection, const char* pname)
  {
    static_assert(is_store, "a record is only written into JSON text");
    using member_type = typename std::remove_const<t_type>::type;
    if constexpr (detail::is_kv_value<member_type>::value)
      fields.add(pname, &detail::erased_value<member_type>, &member);
    else if constexpr (detail::is_kv_container<member_type>::value)
    {
      if (member.empty())
        return true;
      if constexpr (detail::is_kv_value<typename member_type::value_type>::value)
        fields.add(pname, &detail::erased_values<member_type>, &member);
      else
        fields.add(pname, &detail::erased_objects<member_type>, &member);
    }
    else
      fields.add(pname, &detail::erased_object<member_type>, &member);
    return true;
  }

  template <bool is_store, class t_type>
  bool kv_field_blob(t_type& member, json_object_fields& fields, hsection, const char* pname)
  {
    static_assert(is_store, "a record is only written into JSON text");
    using member_type = typename std::remove_const<t_type>::type;
    static_assert(std::is_trivially_copyable<member_type>::value, "a blob is the bytes of a plain value");
    fields.add(pname, &detail::erased_blob<member_type>, &member);
    return true;
  }

  template <bool is_store, class t_type>
  bool kv_field_container_blob(t_type& member, json_object_fields& fields, hsection, const char* pname)
  {
    static_assert(is_store, "a record is only written into JSON text");
    using member_type = typename std::remove_const<t_type>::type;
    static_assert(std::is_trivially_copyable<typename member_type::value_type>::value,
                  "a blob is the bytes of plain values");
    if (!member.empty())
      fields.add(pname, &detail::erased_container_blob<member_type>, &member);
    return true;
  }

  // One object by its record's field map.
  template <class t_record>
  void write_json_object(json_out& out, const t_record& record)
  {
    json_object_fields fields;
    t_record::template serialize_map<true>(record, fields, nullptr);
    fields.write(out, json_shape_cache_of<t_record>());
  }

  // Appends the text `write(out, record)` makes to `text`: measured, then
  // written into room made to measure. False, `text` as it was, when the
  // writer refused.
  bool write_json_measured(std::string& text, bool insert_newlines, json_erased_writer write, const void* record);

  // Appends the JSON text of `record` to `text`, as storing it into a
  // document and dumping that would; false, `text` as it was, when refused.
  template <class t_record>
  bool write_json(const t_record& record, std::string& text, bool insert_newlines = true)
  {
    return write_json_measured(text, insert_newlines, &detail::erased_object<t_record>, &record);
  }
}
}
