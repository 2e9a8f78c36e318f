// The archive library's native binary input archive as the wallet reads its
// oldest caches with it, and a read-only stream buffer over bytes in memory
// that both legacy archives read from.
//
// legacy_binary_iarchive reads exactly what boost::archive::binary_iarchive
// reads (the widths follow the library version in the file's header), with
// differences that only matter for damaged or forged files: a header cut
// short before its version is refused, a collection count or string length
// larger than the bytes left is refused before anything is sized, and a bool
// byte other than 0 or 1 reads as true instead of landing in a bool as it
// is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/binary_iarchive_impl.hpp>
#include <boost/serialization/array_optimization.hpp>
#include <boost/serialization/collection_size_type.hpp>

#include "span.h"

namespace tools
{
  namespace wallet2_records
  {
    class span_streambuf : public std::streambuf
    {
    public:
      explicit span_streambuf(quex::span<const std::uint8_t> bytes)
      {
        // The get area is only ever read.
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
        setg(begin, begin, begin + bytes.size());
      }
    };
  }
}

namespace boost
{
namespace archive
{
  class legacy_binary_iarchive
    : public binary_iarchive_impl<legacy_binary_iarchive, char, std::char_traits<char>>
  {
    using impl_t = binary_iarchive_impl<legacy_binary_iarchive, char, std::char_traits<char>>;
    using primitive_t = basic_binary_iprimitive<legacy_binary_iarchive, char, std::char_traits<char>>;
    using archive_t = basic_binary_iarchive<legacy_binary_iarchive>;

    friend class detail::interface_iarchive<legacy_binary_iarchive>;
    friend class detail::common_iarchive<legacy_binary_iarchive>;
    friend archive_t;
    friend primitive_t;
    friend class load_access;

  public:
    explicit legacy_binary_iarchive(std::istream& is, unsigned int flags = 0) : impl_t(is, flags)
    {
      // The library reads the version byte after the signature without
      // looking for the end of the input (and asserts on what it gets
      // there): a header cut short is refused first.
      if ((flags & no_header) == 0 && remaining() < header_size)
        serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
      init(flags);
    }

    // The bytes not yet read.
    std::size_t remaining()
    {
      const std::streamsize n = this->m_sb.in_avail();
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

  private:
    // The signature's length, the signature and the library version's
    // first byte.
    static constexpr std::size_t header_size = sizeof(std::size_t) + sizeof("serialization::archive") - 1 + 1;

    template <class T>
    void load_override(T& t)
    {
      impl_t::load_override(t);
    }
    void load_override(serialization::collection_size_type& t)
    {
      archive_t::load_override(t);
      if (static_cast<std::size_t>(t) > remaining())
        serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
    }

    using primitive_t::load;
    void load(bool& t)
    {
      unsigned char byte;
      this->load_binary(&byte, 1);
      t = byte != 0;
    }
    void load(std::string& s)
    {
      std::size_t length;
      this->load_binary(&length, sizeof(length));
      if (length > remaining())
        serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
      s.resize(length);
      if (length != 0)
        this->load_binary(&s[0], length);
    }
  };
}
}

BOOST_SERIALIZATION_USE_ARRAY_OPTIMIZATION(boost::archive::legacy_binary_iarchive)
