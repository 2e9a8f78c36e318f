/*
 * Serializes a portable_storage tree into its binary form. A fixed header is followed by the root
 * section, and each section is a count and then its named entries. Visitors pick the encoding from
 * the type held in each entry, and nested sections and arrays recurse through the same functions
 * into one shared byte_stream. Multi-byte integers go out little-endian on every host, and counts
 * and string lengths use a variable-width form.
 */
#include "storages/portable_storage_to_bin.h"

#include <cstring>

#include "byte_slice.h"
#include "byte_stream.h"
#include "log.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_templates.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "serialization"

namespace quex
{
namespace serialization
{
  namespace
  {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr bool host_is_little_endian = true;
#else
    // Also chosen when the compiler does not define __BYTE_ORDER__: the shifting code is right on
    // any host, only without the block copies.
    constexpr bool host_is_little_endian = false;
#endif

    template <class t_uint>
    void put_le(byte_stream& strm, t_uint value)
    {
      std::uint8_t bytes[sizeof(t_uint)];
      // Both branches give the same bytes: a 16-bit 258 (0x0102) goes out as 02 01. The shift
      // works on a 64-bit copy, so narrow types are not promoted to a signed int first.
      if constexpr (host_is_little_endian)
        std::memcpy(bytes, &value, sizeof(value));
      else
        for (std::size_t i = 0; i < sizeof(t_uint); ++i)
          bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
      strm.write(bytes, sizeof(bytes));
    }

    // The bytes of one fixed-width value, as an unsigned integer of its width.
    template <class t_value> struct raw_of;
    template <> struct raw_of<std::uint64_t> { using type = std::uint64_t; static constexpr std::uint8_t code = entry_type_uint64; };
    template <> struct raw_of<std::uint32_t> { using type = std::uint32_t; static constexpr std::uint8_t code = entry_type_uint32; };
    template <> struct raw_of<std::uint16_t> { using type = std::uint16_t; static constexpr std::uint8_t code = entry_type_uint16; };
    template <> struct raw_of<std::uint8_t> { using type = std::uint8_t; static constexpr std::uint8_t code = entry_type_uint8; };
    // Signed types travel as the unsigned integer of the same width but keep their own type code,
    // which is what tells a reader the sign matters.
    template <> struct raw_of<std::int64_t> { using type = std::uint64_t; static constexpr std::uint8_t code = entry_type_int64; };
    template <> struct raw_of<std::int32_t> { using type = std::uint32_t; static constexpr std::uint8_t code = entry_type_int32; };
    template <> struct raw_of<std::int16_t> { using type = std::uint16_t; static constexpr std::uint8_t code = entry_type_int16; };
    template <> struct raw_of<std::int8_t> { using type = std::uint8_t; static constexpr std::uint8_t code = entry_type_int8; };
    template <> struct raw_of<double> { using type = std::uint64_t; static constexpr std::uint8_t code = entry_type_double; };

    // A type with neither a raw_of nor a specialization below fails to compile, so a new storable
    // type must be added here before it can be packed.
    template <class t_value> struct type_code { static constexpr std::uint8_t code = raw_of<t_value>::code; };
    template <> struct type_code<bool> { static constexpr std::uint8_t code = entry_type_bool; };
    template <> struct type_code<std::string> { static constexpr std::uint8_t code = entry_type_string; };
    template <> struct type_code<section> { static constexpr std::uint8_t code = entry_type_section; };
    template <> struct type_code<array_entry> { static constexpr std::uint8_t code = entry_type_array; };

    template <class t_value>
    void put_fixed(byte_stream& strm, const t_value& value)
    {
      typename raw_of<t_value>::type raw;
      static_assert(sizeof(raw) == sizeof(value), "fixed width");
      // Copying the bits avoids any numeric conversion: an int16 of -2 becomes 0xFFFE and is
      // written FE FF, and a double keeps its exact pattern.
      std::memcpy(&raw, &value, sizeof(raw));
      put_le(strm, raw);
    }

    // Declared early because arrays can hold arrays: pack_value calls pack_array, whose visitor
    // calls pack_value again.
    void pack_array(byte_stream& strm, const array_entry& arr);

    // One value without its type byte: the encoding of an array element.
    template <class t_value>
    void pack_value(byte_stream& strm, const t_value& value)
    {
      put_fixed(strm, value);
    }
    // This and the overloads below win over the template only on an exact type match, so integers
    // still take the fixed-width path and are not turned into bool.
    void pack_value(byte_stream& strm, bool value)
    {
      strm.put(value ? 1 : 0);
    }
    void pack_value(byte_stream& strm, const std::string& value)
    {
      pack_varint(strm, value.size());
      strm.write(value.data(), value.size());
    }
    void pack_value(byte_stream& strm, const section& value)
    {
      pack_entry_to_buff(strm, value);
    }
    void pack_value(byte_stream& strm, const array_entry& value)
    {
      pack_array(strm, value);
    }

    struct array_packer : boost::static_visitor<void>
    {
      explicit array_packer(byte_stream& strm) : m_strm(strm) {}

      template <class t_value>
      void operator()(const array_entry_t<t_value>& arr) const
      {
        // The element type is written once for the whole array, with the flag marking it as an
        // array. Three uint16 values thus take this byte, a one-byte count and six bytes of data.
        m_strm.put(type_code<t_value>::code | entry_type_array_flag);
        pack_varint(m_strm, arr.m_array.size());
        // bool is kept out of the block copy so that each element is written as exactly 1 or 0,
        // whatever its form in memory.
        if constexpr (host_is_little_endian && std::is_arithmetic<t_value>::value && !std::is_same<t_value, bool>::value)
        {
          // Contiguous numbers already lie in the wire order.
          if (!arr.m_array.empty())
            m_strm.write(reinterpret_cast<const std::uint8_t*>(arr.m_array.data()), arr.m_array.size() * sizeof(t_value));
        }
        else
        {
          for (const auto& element : arr.m_array)
            pack_value(m_strm, element);
        }
      }

      byte_stream& m_strm;
    };

    void pack_array(byte_stream& strm, const array_entry& arr)
    {
      boost::apply_visitor(array_packer(strm), arr);
    }

    struct entry_packer : boost::static_visitor<void>
    {
      explicit entry_packer(byte_stream& strm) : m_strm(strm) {}

      template <class t_value>
      void operator()(const t_value& value) const
      {
        m_strm.put(type_code<t_value>::code);
        pack_value(m_strm, value);
      }
      // An array writes its own flagged type byte in array_packer, so it must bypass the template
      // above, which would put another one in front.
      void operator()(const array_entry& arr) const
      {
        pack_array(m_strm, arr);
      }

      byte_stream& m_strm;
    };
  }

  std::size_t pack_varint(byte_stream& strm, std::size_t val)
  {
    // The value is shifted up two bits to make room for the width marker, so each limit is the
    // largest value that still fits: 63 << 2 is 252 and fits a byte, while 64 << 2 is 256 and
    // needs the two-byte form.
    if (val <= 63)
    {
      strm.put(static_cast<std::uint8_t>((val << 2) | raw_size_marker_byte));
      return 1;
    }
    if (val <= 16383)
    {
      put_le(strm, static_cast<std::uint16_t>((val << 2) | raw_size_marker_word));
      return 2;
    }
    if (val <= 1073741823)
    {
      put_le(strm, static_cast<std::uint32_t>((val << 2) | raw_size_marker_dword));
      return 4;
    }
    CHECK_AND_ASSERT_THROW_MES(static_cast<std::uint64_t>(val) <= 4611686018427387903ull,
                               "failed to pack varint - too big amount = " << val);
    // Widening before the shift keeps the top two bits where std::size_t has only 32.
    put_le(strm, static_cast<std::uint64_t>((static_cast<std::uint64_t>(val) << 2) | raw_size_marker_int64));
    return 8;
  }

  bool pack_entry_to_buff(byte_stream& strm, const section& sec)
  {
    pack_varint(strm, sec.m_entries.size());
    const entry_packer packer(strm);
    for (const auto& entry : sec.m_entries)
    {
      const std::string& name = entry.first;
      // The length must fit the single byte written below, so 254 is the longest name allowed. The
      // count is already in the stream by now, so a throw here leaves partial output behind.
      CHECK_AND_ASSERT_THROW_MES(name.size() < 255, "storage_entry_name is too long: " << name.size() << ", val: " << name);
      CHECK_AND_ASSERT_THROW_MES(!name.empty(), "storage_entry_name is empty");
      strm.put(static_cast<std::uint8_t>(name.size()));
      strm.write(name.data(), name.size());
      boost::apply_visitor(packer, entry.second);
    }
    // Failures leave as exceptions, so this never returns false.
    return true;
  }

  bool portable_storage::store_to_binary(byte_stream& ss)
  {
    return detail::guarded("serialization", "portable_storage::store_to_binary", false, [&]() {
      // The header order is part of the format: both signatures, then the version. The root
      // section follows with no name or type byte of its own.
      put_le(ss, portable_storage_signature_a);
      put_le(ss, portable_storage_signature_b);
      ss.put(portable_storage_format_version);
      return pack_entry_to_buff(ss, m_root);
    });
  }

  bool portable_storage::store_to_binary(byte_slice& target, std::size_t initial_buffer_size)
  {
    return detail::guarded("serialization", "portable_storage::store_to_binary", false, [&]() {
      byte_stream ss;
      if (initial_buffer_size)
        ss.reserve(initial_buffer_size);
      // The target is replaced whatever this result is, so the return value must be checked before
      // the bytes are used.
      const bool written = store_to_binary(ss);
      // The slice takes the whole buffer over, spare room included, without copying.
      target = byte_slice(std::move(ss), false);
      return written;
    });
  }
}
}
