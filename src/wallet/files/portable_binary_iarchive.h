// The input archive of older wallet files written with Boost serialization
// in the portable binary form. Read only: nothing writes this form any more.
//
// It plugs into Boost serialization (object loading, class information,
// container forms) and decides the primitives:
// - an integer is a signed size byte n, then |n| magnitude bytes, least
//   significant first (most significant first when the header's flag byte
//   has bit 0x40); a negative n makes the value negative, 0 is the value 0.
//   A magnitude wider than the field being filled is refused.
// - char, signed char and unsigned char are one raw byte; bool is an
//   integer of at most one byte, true when not 0.
// - a string is an integer length and the raw bytes.
// Header: the string "serialization::archive", the library version (an
// integer of at most 2 bytes, not kept: Boost's own containers are read as
// its library version writes them), then the flag byte (always read).
//
// A string length or a collection count larger than the bytes left is
// refused at once (as a stream error) before anything is sized; sequences
// are then read by legacy_containers.h, which bounds their counts by their
// elements' least size and sizes nothing ahead of the elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <type_traits>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/basic_binary_iprimitive.hpp>
#include <boost/archive/detail/common_iarchive.hpp>
#include <boost/cstdint.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/library_version_type.hpp>

namespace boost
{
namespace archive
{
  class portable_binary_iarchive_exception : public archive_exception
  {
  public:
    enum exception_code
    {
      incompatible_integer_size
    };

    explicit portable_binary_iarchive_exception(exception_code c = incompatible_integer_size)
      : archive_exception(archive_exception::other_exception), m_exception_code(c)
    {
    }

    const char* what() const noexcept override;

    exception_code m_exception_code;
  };

  class portable_binary_iarchive
    : public basic_binary_iprimitive<portable_binary_iarchive, char, std::char_traits<char>>,
      public detail::common_iarchive<portable_binary_iarchive>
  {
    using primitive_base_t = basic_binary_iprimitive<portable_binary_iarchive, char, std::char_traits<char>>;
    using archive_base_t = detail::common_iarchive<portable_binary_iarchive>;

    friend archive_base_t;
    friend primitive_base_t;
    friend class detail::interface_iarchive<portable_binary_iarchive>;
    friend class load_access;

  public:
    // Integers are stored most significant byte first.
    static constexpr unsigned int endian_big = 0x4000;
    static constexpr unsigned int endian_little = 0x8000;

    explicit portable_binary_iarchive(std::istream& is, unsigned int flags = 0);

    // One portable integer, refused when wider than maxsize bytes.
    void load_impl(boost::intmax_t& l, char maxsize);

    // The bytes not yet read.
    std::size_t remaining();

  private:
    // The header's flag byte, shifted left by 8.
    unsigned int m_flags;

    void init(unsigned int flags);
    unsigned char load_byte();

    template <class T>
    typename std::enable_if<std::is_integral<T>::value && (sizeof(T) > 1)>::type load(T& t)
    {
      boost::intmax_t l;
      load_impl(l, static_cast<char>(sizeof(T)));
      t = static_cast<T>(l);
    }
    void load(bool& t)
    {
      boost::intmax_t l;
      load_impl(l, 1);
      t = l != 0;
    }
    void load(char& t) { t = static_cast<char>(load_byte()); }
    void load(signed char& t) { t = static_cast<signed char>(load_byte()); }
    void load(unsigned char& t) { t = load_byte(); }
    void load(std::string& t);

    void load(version_type& t);
    void load(class_id_type& t);
    void load(object_id_type& t);
    void load(tracking_type& t);
    void load(class_name_type& t);
    void load(boost::serialization::library_version_type& t);
    void load(boost::serialization::item_version_type& t);
    void load(boost::serialization::collection_size_type& t);

    // Not present in this form.
    void load_override(class_id_optional_type&) {}
    template <class T>
    void load_override(T& t)
    {
      archive_base_t::load_override(t);
    }
  };
}
}
