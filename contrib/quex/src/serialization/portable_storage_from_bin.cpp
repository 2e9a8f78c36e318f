/*
 * Parses the binary form of a document into a portable_storage tree. load_from_binary() checks the
 * block header and has throwable_buffer_reader read the root section. From there
 * load_storage_entry() reads a type byte and picks the reader for a single value, an array or a
 * nested section, and a section calls back into it for its fields. The readers share a cursor and
 * a count of unread bytes, which move together. Malformed input is reported by throwing, and
 * running totals hold fields, strings and objects to their limits across the whole document.
 */
#include "storages/portable_storage_from_bin.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "log.h"
#include "storages/portable_storage_templates.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "serialization"

namespace quex
{
namespace serialization
{
  namespace
  {
    constexpr std::size_t max_string_length = 2000000000;
    // Caps the memory reserved for an array before its elements have been read.
    constexpr std::size_t max_array_reserve_bytes = 65536;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr bool host_is_little_endian = true;
#else
    // Also chosen when the compiler does not define these macros. That is still correct, as
    // assembling a number byte by byte gives the right value on a host of either order.
    constexpr bool host_is_little_endian = false;
#endif

    // Names come from the input: bytes that could disturb a log line are
    // shown as \xNN.
    std::string printable(const std::string& name)
    {
      static const char digits[] = "0123456789abcdef";
      std::string out;
      out.reserve(name.size());
      for (unsigned char c : name)
      {
        // The backslash is escaped as well, so that an escape in the log cannot be mistaken for
        // the same characters in a name: a newline shows as \x0a, a backslash as \x5c.
        if (c >= 0x20 && c < 0x7F && c != '\\')
          out.push_back(static_cast<char>(c));
        else
        {
          out += "\\x";
          out.push_back(digits[c >> 4]);
          out.push_back(digits[c & 0x0F]);
        }
      }
      return out;
    }

    // Bytes per element assumed by the array size check: the width of the
    // fixed-width kinds, the smallest encoding for the others. An empty
    // string takes one byte, so an array of them that ends a document the
    // writer made must pass.
    template <class t_value> struct min_element_size { static constexpr std::size_t value = sizeof(t_value); };
    template <> struct min_element_size<bool> { static constexpr std::size_t value = 1; };
    template <> struct min_element_size<std::string> { static constexpr std::size_t value = 1; };
    // An empty section is just its field count, which fits in one byte.
    template <> struct min_element_size<section> { static constexpr std::size_t value = 1; };
    template <> struct min_element_size<array_entry> { static constexpr std::size_t value = 1; };
  }

  // Does not return: the macro throws on false, and the second throw makes that plain to the
  // compiler.
  void throwable_buffer_reader::recursuion_limitation_guard::fail_nesting()
  {
    CHECK_AND_ASSERT_THROW_MES(false,
                               "Wrong blob data in portable storage: recursion limitation (" << max_nesting << ") exceeded");
    throw std::logic_error("unreachable");
  }

  void throwable_buffer_reader::recursuion_limitation_guard::report_unbalanced() noexcept
  {
    detail::log_error("serialization", "Internal error: m_counter_ref == 0 while ~recursuion_limitation_guard()");
  }

  // The input is not copied and must outlive the reader. Null limits are stored as the largest
  // size, so the same comparisons serve with and without limits. An empty input is refused at
  // once, since even an empty section takes one byte.
  throwable_buffer_reader::throwable_buffer_reader(const void* ptr, std::size_t sz, const portable_storage::limits_t* limits,
                                                   const section::allocator_type& sections_alloc)
    : m_cursor(static_cast<const std::uint8_t*>(ptr)),
      m_remaining(sz),
      m_depth(0),
      m_objects_read(0),
      m_fields_read(0),
      m_strings_read(0),
      m_sections_alloc(sections_alloc)
  {
    if (!sz)
      throw std::runtime_error("throwable_buffer_reader: sz==0");
    if (limits)
      m_limits = *limits;
    else
    {
      const std::uint64_t unlimited = std::numeric_limits<std::size_t>::max();
      m_limits = {unlimited, unlimited, unlimited};
    }
  }

  void throwable_buffer_reader::read(void* target, std::size_t count)
  {
    // Guards count nested calls, not document levels. A section directly inside another adds
    // three, from load_storage_entry(), read_se() and read(); a section inside an array adds five.
    // Adding or removing a guard anywhere in this reader therefore changes how deeply a document
    // may nest.
    recursuion_limitation_guard guard(m_depth);
    // Checked before anything is copied, so a read past the end throws with the cursor unmoved.
    CHECK_AND_ASSERT_THROW_MES(m_remaining >= count, " attempt to read " << count << " bytes from buffer with "
                                                                         << m_remaining << " bytes remained");
    std::memcpy(target, m_cursor, count);
    m_cursor += count;
    m_remaining -= count;
  }

  template <class t_uint>
  t_uint throwable_buffer_reader::read_raw_le()
  {
    recursuion_limitation_guard guard(m_depth);
    std::uint8_t bytes[sizeof(t_uint)];
    read(bytes, sizeof(bytes));
    t_uint value = 0;
    // Numbers are stored with the least significant byte first, so assembling runs from the last
    // byte down: the bytes 34 12 give 0x12 and then 0x1234.
    if constexpr (host_is_little_endian)
      std::memcpy(&value, bytes, sizeof(value));
    else
      for (std::size_t i = sizeof(t_uint); i-- > 0;)
        value = static_cast<t_uint>((static_cast<std::uint64_t>(value) << 8) | bytes[i]);
    return value;
  }

  // The fixed-width read: the value's bytes taken as they are stored.
  template <class t_value>
  t_value throwable_buffer_reader::read_fixed()
  {
    recursuion_limitation_guard guard(m_depth);
    using raw_type = typename std::conditional<sizeof(t_value) == 8, std::uint64_t,
                     typename std::conditional<sizeof(t_value) == 4, std::uint32_t,
                     typename std::conditional<sizeof(t_value) == 2, std::uint16_t, std::uint8_t>::type>::type>::type;
    static_assert(sizeof(raw_type) == sizeof(t_value), "fixed width");
    const raw_type raw = read_raw_le<raw_type>();
    t_value value;
    // Copies the bit pattern without converting it, so negative numbers and doubles come through
    // unchanged.
    std::memcpy(&value, &raw, sizeof(value));
    return value;
  }

  std::size_t throwable_buffer_reader::read_varint()
  {
    recursuion_limitation_guard guard(m_depth);
    CHECK_AND_ASSERT_THROW_MES(m_remaining > 0, "empty buff, expected place for varint");
    // The marker in the first byte tells the width. With the least significant byte stored first
    // it ends up in the lowest two bits of the number, and the shift by 2 drops it. One byte thus
    // holds values up to 63, two bytes up to 16383. The byte is only peeked at here; read_fixed()
    // consumes it with the rest.
    switch (*m_cursor & raw_size_marker_mask)
    {
    case raw_size_marker_byte:
      return read_fixed<std::uint8_t>() >> 2;
    case raw_size_marker_word:
      return read_fixed<std::uint16_t>() >> 2;
    case raw_size_marker_dword:
      return read_fixed<std::uint32_t>() >> 2;
    default:
      return static_cast<std::size_t>(read_fixed<std::uint64_t>() >> 2);
    }
  }

  void throwable_buffer_reader::read_sec_name(std::string& sce_name)
  {
    recursuion_limitation_guard guard(m_depth);
    std::uint8_t name_len = 0;
    {
      // Adds a level for the length byte alone and is released before the name is read; type bytes
      // are guarded in the same way.
      recursuion_limitation_guard length_guard(m_depth);
      read(&name_len, 1);
    }
    CHECK_AND_ASSERT_THROW_MES(name_len != 0, "Section name is missing");
    // The length is a single byte, so a name has at most 255 bytes. Zero was refused above.
    sce_name.resize(name_len);
    read(&sce_name[0], name_len);
  }

  void throwable_buffer_reader::read(section& sec)
  {
    recursuion_limitation_guard guard(m_depth);
    sec.m_entries.clear();
    const std::size_t count = read_varint();
    // Subtracting avoids the overflow that adding a huge count could cause, and the difference
    // cannot go below zero because this check keeps the total within the limit. With a limit of 10
    // and 7 fields read, a count of 4 is refused.
    CHECK_AND_ASSERT_THROW_MES(count <= m_limits.field_limit - m_fields_read, "Too many object fields");
    m_fields_read += count;

    std::string name;
    for (std::size_t i = 0; i < count; ++i)
    {
      read_sec_name(name);
      // One search does two jobs: it finds a duplicate name and gives the place to insert. The
      // iterator stays valid across load_storage_entry(), which does not touch this section.
      auto it = sec.m_entries.lower_bound(name);
      CHECK_AND_ASSERT_THROW_MES(it == sec.m_entries.end() || it->first != name, "duplicate key: " << printable(name));
      storage_entry value = load_storage_entry();
      // The name is moved into the map; read_sec_name() sizes and fills the string again on the
      // next round.
      sec.m_entries.emplace_hint(it, std::move(name), std::move(value));
    }
  }

  void throwable_buffer_reader::read(bool& value)
  {
    recursuion_limitation_guard guard(m_depth);
    std::uint8_t byte = 0;
    read(&byte, 1);
    // Other bytes are refused and not taken as true, so that each value has a single encoding.
    CHECK_AND_ASSERT_THROW_MES(byte <= 1, "Invalid bool value " << static_cast<unsigned>(byte));
    value = byte != 0;
  }

  void throwable_buffer_reader::read(std::string& str)
  {
    recursuion_limitation_guard guard(m_depth);
    const std::size_t len = read_varint();
    CHECK_AND_ASSERT_THROW_MES(len < max_string_length, "to big string len value in storage: " << len);
    // The length comes from the input, so it must be known to fit in the unread bytes before the
    // string allocates room for it.
    CHECK_AND_ASSERT_THROW_MES(len <= m_remaining,
                               "string len count value " << len << " goes out of remain storage len " << m_remaining);
    str.assign(reinterpret_cast<const char*>(m_cursor), len);
    m_cursor += len;
    m_remaining -= len;
  }

  void throwable_buffer_reader::read(array_entry&)
  {
    recursuion_limitation_guard guard(m_depth);
    // An array of arrays can therefore be loaded only when it is empty, as its first element would
    // end up here.
    CHECK_AND_ASSERT_THROW_MES(false, "Reading array entry is not supported");
  }

  std::string throwable_buffer_reader::read_string_value()
  {
    recursuion_limitation_guard guard(m_depth);
    std::string value;
    read(value);
    return value;
  }

  template <class t_value>
  storage_entry throwable_buffer_reader::read_se()
  {
    // Takes no guard itself, because read_fixed() has one.
    return storage_entry(read_fixed<t_value>());
  }

  template <>
  storage_entry throwable_buffer_reader::read_se<std::string>()
  {
    recursuion_limitation_guard guard(m_depth);
    // Single strings are counted here and whole arrays of them in read_ae(). read(std::string&)
    // does not count, so no string is charged twice.
    CHECK_AND_ASSERT_THROW_MES(m_strings_read < m_limits.string_limit, "Too many strings");
    ++m_strings_read;
    return storage_entry(read_string_value());
  }

  template <>
  storage_entry throwable_buffer_reader::read_se<section>()
  {
    recursuion_limitation_guard guard(m_depth);
    // The root section does not count as an object, since load_from_binary() reads it without
    // coming through here.
    CHECK_AND_ASSERT_THROW_MES(m_objects_read < m_limits.object_limit, "Too many objects");
    ++m_objects_read;
    // Filled in place and handed to the parent only once complete.
    storage_entry entry{section(m_sections_alloc)};
    read(boost::get<section>(entry));
    return entry;
  }

  template <>
  storage_entry throwable_buffer_reader::read_se<array_entry>()
  {
    recursuion_limitation_guard guard(m_depth);
    std::uint8_t type = 0;
    {
      recursuion_limitation_guard type_guard(m_depth);
      read(&type, 1);
    }
    // An array stored under the plain array code carries a second type byte, which must have the
    // flag set and names the element kind.
    CHECK_AND_ASSERT_THROW_MES(type & entry_type_array_flag, "wrong type sequenses");
    return load_storage_array_entry(type);
  }

  storage_entry throwable_buffer_reader::load_storage_entry()
  {
    recursuion_limitation_guard guard(m_depth);
    std::uint8_t type = 0;
    {
      recursuion_limitation_guard type_guard(m_depth);
      read(&type, 1);
    }
    // With the flag set, the rest of the byte names an element kind, so this is tested before the
    // plain codes.
    if (type & entry_type_array_flag)
      return load_storage_array_entry(type);

    switch (type)
    {
    case entry_type_int64: return read_se<std::int64_t>();
    case entry_type_int32: return read_se<std::int32_t>();
    case entry_type_int16: return read_se<std::int16_t>();
    case entry_type_int8: return read_se<std::int8_t>();
    case entry_type_uint64: return read_se<std::uint64_t>();
    case entry_type_uint32: return read_se<std::uint32_t>();
    case entry_type_uint16: return read_se<std::uint16_t>();
    case entry_type_uint8: return read_se<std::uint8_t>();
    case entry_type_double: return read_se<double>();
    case entry_type_string: return read_se<std::string>();
    case entry_type_bool:
    {
      recursuion_limitation_guard bool_guard(m_depth);
      bool value = false;
      read(value);
      return storage_entry(value);
    }
    case entry_type_section: return read_se<section>();
    case entry_type_array: return read_se<array_entry>();
    default:
      // Input bytes go into the log line as numbers.
      CHECK_AND_ASSERT_THROW_MES(false, "unknown entry_type code = " << static_cast<unsigned>(type));
    }
    // Not reached, as the macro in the default case throws; it only gives the function a return
    // value on that path.
    return storage_entry();
  }

  // One array element. Numbers go straight to the fixed-width read; the
  // other kinds take one more guard around their reader.
  template <class type_name>
  void throwable_buffer_reader::read_ae_element(type_name& element)
  {
    if constexpr (std::is_same<type_name, bool>::value || std::is_same<type_name, std::string>::value ||
                  std::is_same<type_name, section>::value || std::is_same<type_name, array_entry>::value)
    {
      recursuion_limitation_guard guard(m_depth);
      read(element);
    }
    else
      element = read_fixed<type_name>();
  }

  template <class type_name>
  storage_entry throwable_buffer_reader::read_ae()
  {
    recursuion_limitation_guard guard(m_depth);
    // The check below divides the unread bytes, because multiplying the count could overflow. With
    // 20 bytes left, 20 / 8 lets 2 eight-byte numbers through and refuses 3.
    const std::size_t count = read_varint();
    // No more elements than the unread bytes could hold, so a forged count
    // cannot make the reader reserve more than the input justifies.
    CHECK_AND_ASSERT_THROW_MES(count <= m_remaining / min_element_size<type_name>::value, "Size sanity check failed");
    // The whole array is charged to the limit before its first element is read, since the element
    // readers do not count. Sections are handled the same way below.
    if constexpr (std::is_same<type_name, std::string>::value)
    {
      CHECK_AND_ASSERT_THROW_MES(count <= m_limits.string_limit - m_strings_read, "Too many strings");
      m_strings_read += count;
    }
    if constexpr (std::is_same<type_name, section>::value)
    {
      CHECK_AND_ASSERT_THROW_MES(count <= m_limits.object_limit - m_objects_read, "Too many objects");
      m_objects_read += count;
    }

    // An element in memory can be far larger than its smallest encoding (an
    // array of arrays: about a hundred times), so the count alone reserves
    // no more than a fixed amount; past it the list grows as elements are
    // actually read.
    typename array_entry_t<type_name>::container_type elements;
    // For eight-byte numbers this reserves room for at most 65536 / 8 = 8192 elements.
    if constexpr (!std::is_same<type_name, bool>::value)
      elements.reserve(std::min(count, max_array_reserve_bytes / sizeof(type_name)));
    for (std::size_t i = 0; i < count; ++i)
    {
      if constexpr (std::is_same<type_name, bool>::value)
      {
        // read(bool&) needs a real bool, which a container of bool may not be able to give by
        // reference.
        bool value = false;
        read_ae_element(value);
        elements.push_back(value);
      }
      else
      {
        // An element is made in the list first and filled there, so a finished one need not be
        // moved in. Sections get the reader's allocator, like those read as single values.
        if constexpr (std::is_same<type_name, section>::value)
          elements.emplace_back(m_sections_alloc);
        else
          elements.emplace_back();
        read_ae_element(elements.back());
      }
    }
    return storage_entry(array_entry(array_entry_t<type_name>(std::move(elements))));
  }

  storage_entry throwable_buffer_reader::load_storage_array_entry(std::uint8_t type)
  {
    recursuion_limitation_guard guard(m_depth);
    // Without the flag, what remains is the element kind, in the same codes as single values use.
    const std::uint8_t code = type & static_cast<std::uint8_t>(~entry_type_array_flag);
    switch (code)
    {
    case entry_type_int64: return read_ae<std::int64_t>();
    case entry_type_int32: return read_ae<std::int32_t>();
    case entry_type_int16: return read_ae<std::int16_t>();
    case entry_type_int8: return read_ae<std::int8_t>();
    case entry_type_uint64: return read_ae<std::uint64_t>();
    case entry_type_uint32: return read_ae<std::uint32_t>();
    case entry_type_uint16: return read_ae<std::uint16_t>();
    case entry_type_uint8: return read_ae<std::uint8_t>();
    case entry_type_double: return read_ae<double>();
    case entry_type_string: return read_ae<std::string>();
    case entry_type_bool: return read_ae<bool>();
    case entry_type_section: return read_ae<section>();
    case entry_type_array: return read_ae<array_entry>();
    default:
      CHECK_AND_ASSERT_THROW_MES(false, "unknown entry_type code = " << static_cast<unsigned>(code));
    }
    return storage_entry();
  }

  bool portable_storage::load_from_binary(span<const std::uint8_t> source, const limits_t* lim)
  {
    return detail::guarded("serialization", "portable_storage::load_from_binary", false, [&]() {
      // Old content goes first, so it does not survive a failed load. Fields enter the root as
      // they are read, so after a failure partway through the root can hold the ones that came
      // before it; callers must go by the return value.
      m_root.m_entries.clear();
      // Must come before the header is indexed and its size subtracted below.
      if (source.size() < storage_block_header_size)
      {
        MERROR("portable_storage: wrong binary format, packet size = " << source.size()
               << " less than expected sizeof(storage_block_header)=" << storage_block_header_size);
        return false;
      }
      const std::uint8_t* header = source.data();
      const auto le32 = [](const std::uint8_t* p) {
        // Bytes are widened before shifting. Left as an int, a byte of 0x80 or more shifted by 24
        // would run into the sign bit. Reading byte by byte also makes the comparison independent
        // of the host's byte order.
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
      };
      if (le32(header) != portable_storage_signature_a || le32(header + 4) != portable_storage_signature_b)
      {
        MERROR("portable_storage: wrong binary format - signature mismatch");
        return false;
      }
      if (header[8] != portable_storage_format_version)
      {
        MERROR("portable_storage: wrong binary format - unknown format ver = " << static_cast<unsigned>(header[8]));
        return false;
      }
      // A source that is nothing but a header makes this constructor throw.
      throwable_buffer_reader reader(header + storage_block_header_size, source.size() - storage_block_header_size, lim,
                                     m_alloc);
      // Reading ends with the root section's last field; bytes after it are not looked at.
      reader.read(m_root);
      return true;
    });
  }
}
}
