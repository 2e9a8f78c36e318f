// The key-value document's building blocks: one stored value
// (`storage_entry`), a section of named values, typed arrays with their walk
// position, the handles that point into a document, and the constants of the
// binary form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/variant/recursive_variant.hpp>
#include <boost/variant/variant.hpp>

#include "storages/document_arena.h"
#include "storages/portable_storage_fwd.h"

namespace quex
{
namespace serialization
{
  // Binary form: a 9-byte header (two little-endian signatures and a version
  // byte), then the root section.
  constexpr std::uint32_t portable_storage_signature_a = 0x01011101;
  constexpr std::uint32_t portable_storage_signature_b = 0x01020101;
  constexpr std::uint8_t portable_storage_format_version = 1;
  constexpr std::size_t storage_block_header_size = 9;

#pragma pack(push, 1)
  struct storage_block_header
  {
    std::uint32_t first_signature;
    std::uint32_t second_signature;
    std::uint8_t format_version;
  };
#pragma pack(pop)
  static_assert(sizeof(storage_block_header) == storage_block_header_size, "packed header");

  // Type codes of the binary form. Signed kinds take 1..4 and unsigned 5..8,
  // which is not the order of the `storage_entry` alternatives.
  constexpr std::uint8_t entry_type_int64 = 1;
  constexpr std::uint8_t entry_type_int32 = 2;
  constexpr std::uint8_t entry_type_int16 = 3;
  constexpr std::uint8_t entry_type_int8 = 4;
  constexpr std::uint8_t entry_type_uint64 = 5;
  constexpr std::uint8_t entry_type_uint32 = 6;
  constexpr std::uint8_t entry_type_uint16 = 7;
  constexpr std::uint8_t entry_type_uint8 = 8;
  constexpr std::uint8_t entry_type_double = 9;
  constexpr std::uint8_t entry_type_string = 10;
  constexpr std::uint8_t entry_type_bool = 11;
  constexpr std::uint8_t entry_type_section = 12;
  constexpr std::uint8_t entry_type_array = 13;
  constexpr std::uint8_t entry_type_array_flag = 0x80;

  // Width marks in the two low bits of a size varint.
  constexpr std::uint8_t raw_size_marker_mask = 0x03;
  constexpr std::uint8_t raw_size_marker_byte = 0;
  constexpr std::uint8_t raw_size_marker_word = 1;
  constexpr std::uint8_t raw_size_marker_dword = 2;
  constexpr std::uint8_t raw_size_marker_int64 = 3;

  struct section;

  // The elements of an array of booleans: one bool object per element
  // (std::vector<bool> packs bits and hands out no pointers to them), held
  // in three words like the other arrays, so that a stored value stays small.
  class bool_elements
  {
  public:
    using value_type = bool;
    using iterator = bool*;
    using const_iterator = const bool*;

    bool_elements() noexcept = default;
    bool_elements(std::initializer_list<bool> values)
    {
      reserve(values.size());
      for (const bool value : values)
        push_back(value);
    }
    bool_elements(const bool_elements& other)
    {
      reserve(other.m_size);
      std::copy(other.begin(), other.end(), m_data.get());
      m_size = other.m_size;
    }
    bool_elements(bool_elements&& other) noexcept
      : m_data(std::move(other.m_data)), m_size(other.m_size), m_capacity(other.m_capacity)
    {
      other.m_size = 0;
      other.m_capacity = 0;
    }
    bool_elements& operator=(const bool_elements& other)
    {
      if (this != &other)
      {
        bool_elements copy(other);
        swap(copy);
      }
      return *this;
    }
    bool_elements& operator=(bool_elements&& other) noexcept
    {
      bool_elements moved(std::move(other));
      swap(moved);
      return *this;
    }

    void swap(bool_elements& other) noexcept
    {
      std::swap(m_data, other.m_data);
      std::swap(m_size, other.m_size);
      std::swap(m_capacity, other.m_capacity);
    }

    std::size_t size() const noexcept { return m_size; }
    std::size_t capacity() const noexcept { return m_capacity; }
    bool empty() const noexcept { return m_size == 0; }
    void clear() noexcept { m_size = 0; }

    void reserve(std::size_t count)
    {
      if (count <= m_capacity)
        return;
      std::unique_ptr<bool[]> grown(new bool[count]);
      std::copy(begin(), end(), grown.get());
      m_data = std::move(grown);
      m_capacity = count;
    }
    void push_back(bool value)
    {
      if (m_size == m_capacity)
        reserve(m_capacity < 8 ? 8 : m_capacity * 2);
      m_data[m_size++] = value;
    }
    bool& emplace_back(bool value)
    {
      push_back(value);
      return back();
    }

    bool& operator[](std::size_t i) noexcept { return m_data[i]; }
    const bool& operator[](std::size_t i) const noexcept { return m_data[i]; }
    bool& back() noexcept { return m_data[m_size - 1]; }
    const bool& back() const noexcept { return m_data[m_size - 1]; }
    bool* data() noexcept { return m_data.get(); }
    const bool* data() const noexcept { return m_data.get(); }
    iterator begin() noexcept { return m_data.get(); }
    iterator end() noexcept { return m_data.get() + m_size; }
    const_iterator begin() const noexcept { return m_data.get(); }
    const_iterator end() const noexcept { return m_data.get() + m_size; }

    friend bool operator==(const bool_elements& a, const bool_elements& b) noexcept
    {
      return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator!=(const bool_elements& a, const bool_elements& b) noexcept { return !(a == b); }

  private:
    std::unique_ptr<bool[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
  };

  // The elements of one array, all of one kind, and the position of the next
  // element a walk hands out. The position is an index, so it survives the
  // array growing; it is not part of the array's value: a copy starts with no
  // walk in progress (position at its end).
  template <class t_entry_type>
  struct array_entry_t
  {
    // Booleans are kept one object per element, never packed bits.
    using container_type = typename std::conditional<std::is_same<t_entry_type, bool>::value,
                                                     bool_elements,
                                                     std::vector<t_entry_type>>::type;

    array_entry_t() : m_it(0) {}
    array_entry_t(const array_entry_t& other) : m_array(other.m_array), m_it(m_array.size()) {}
    array_entry_t(array_entry_t&& other) = default;
    explicit array_entry_t(container_type&& elements) : m_array(std::move(elements)), m_it(m_array.size()) {}

    array_entry_t& operator=(const array_entry_t& other)
    {
      if (this != &other)
      {
        m_array = other.m_array;
        m_it = m_array.size();
      }
      return *this;
    }
    array_entry_t& operator=(array_entry_t&& other) = default;

    // Starts a walk: the first element, or null when the array is empty.
    t_entry_type* get_first_val()
    {
      m_it = 0;
      return get_next_val();
    }
    // The element at the walk position, which then moves past it; null at the end.
    t_entry_type* get_next_val()
    {
      if (m_it >= m_array.size())
        return nullptr;
      return &m_array[m_it++];
    }

    container_type m_array;
    std::size_t m_it;
  };

  // One array: an `array_entry_t` of one of the thirteen element kinds, in
  // the order of `storage_entry`. The last alternative is an array of arrays.
  typedef boost::make_recursive_variant<
    array_entry_t<std::uint64_t>,
    array_entry_t<std::uint32_t>,
    array_entry_t<std::uint16_t>,
    array_entry_t<std::uint8_t>,
    array_entry_t<std::int64_t>,
    array_entry_t<std::int32_t>,
    array_entry_t<std::int16_t>,
    array_entry_t<std::int8_t>,
    array_entry_t<double>,
    array_entry_t<bool>,
    array_entry_t<std::string>,
    array_entry_t<section>,
    array_entry_t<boost::recursive_variant_>>::type array_entry;

  // One stored value. The alternative's index is what every visitor over an
  // entry dispatches on, so the order is fixed.
  typedef boost::variant<
    std::uint64_t,
    std::uint32_t,
    std::uint16_t,
    std::uint8_t,
    std::int64_t,
    std::int32_t,
    std::int16_t,
    std::int8_t,
    double,
    bool,
    std::string,
    section,
    array_entry>
    storage_entry;

  // The order of entry names: bytes compared as unsigned values, a prefix
  // before the longer name (the order of std::string's own comparison,
  // without a library call for the short names a section holds).
  struct entry_name_less
  {
    bool operator()(const std::string& a, const std::string& b) const noexcept
    {
      const std::size_t n = a.size() < b.size() ? a.size() : b.size();
      const unsigned char* pa = reinterpret_cast<const unsigned char*>(a.data());
      const unsigned char* pb = reinterpret_cast<const unsigned char*>(b.data());
      for (std::size_t i = 0; i < n; ++i)
      {
        if (pa[i] != pb[i])
          return pa[i] < pb[i];
      }
      return a.size() < b.size();
    }
  };

  // Named entries in ascending byte order of their names. The sections of a
  // document take their nodes from the document's arena; one made on its
  // own, or copied, takes them from the heap.
  struct section
  {
    using allocator_type = arena_allocator<std::pair<const std::string, storage_entry>>;
    using entries_type = std::map<std::string, storage_entry, entry_name_less, allocator_type>;

    section() = default;
    explicit section(const allocator_type& alloc) : m_entries(alloc) {}

    entries_type m_entries;
  };

  template <>
  struct is_storage_entry<storage_entry>
  {
    static constexpr bool value = true;
  };

  // Non-owning handles into a document; null means "absent" or "failed", and
  // as a parent argument, where an operation says so, the root section.
  typedef section* hsection;
  typedef array_entry* harray;
}
}
