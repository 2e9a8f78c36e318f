/*
 * Reads the header and the primitives of a portable binary archive from a stream buffer, as the
 * base on which Boost serialization rebuilds objects. The constructor runs init, which takes the
 * signature, the version and the flag byte in that order before anything else can be loaded.
 * Integers go through load_impl, and the overloads for Boost's bookkeeping types narrow its 64-bit
 * result to their own width. String lengths and collection counts are also held against
 * remaining(). Input that is refused ends in an exception, with the stream left part way through.
 */
#include "wallet/files/portable_binary_iarchive.h"

#include <cstring>

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_iprimitive.ipp>
#include <boost/serialization/extended_type_info.hpp>
#include <boost/serialization/throw_exception.hpp>

namespace boost
{
namespace archive
{
  const char* portable_binary_iarchive_exception::what() const noexcept
  {
    // The base is built with other_exception, so its own text could not name this cause.
    if (m_exception_code == incompatible_integer_size)
      return "integer cannot be represented";
    return archive_exception::what();
  }

  // m_flags must be 0 before init runs: the header's own integers are read through load_impl ahead
  // of the flag byte, and so least significant byte first.
  portable_binary_iarchive::portable_binary_iarchive(std::istream& is, unsigned int flags)
    : primitive_base_t(*is.rdbuf(), 0 != (flags & no_codecvt)), archive_base_t(flags), m_flags(0)
  {
    init(flags);
  }

  void portable_binary_iarchive::init(unsigned int flags)
  {
    if (0 == (flags & no_header))
    {
      std::string file_signature;
      load(file_signature);
      if (file_signature != BOOST_ARCHIVE_SIGNATURE())
        serialization::throw_exception(archive_exception(archive_exception::invalid_signature));
      // The writer's library version is read and dropped: this archive
      // reads Boost's containers as its own library writes them.
      boost::intmax_t version;
      load_impl(version, static_cast<char>(sizeof(std::uint16_t)));
    }
    // The shift puts the byte on the scale of the endian constants: 0x40 becomes 0x4000, which is
    // endian_big, the bit load_impl tests.
    m_flags = static_cast<unsigned int>(load_byte()) << 8;
  }

  unsigned char portable_binary_iarchive::load_byte()
  {
    // The wider int_type keeps a byte FF apart from the end of input, so the narrowing to char has
    // to wait until after the eof test.
    const std::char_traits<char>::int_type c = m_sb.sbumpc();
    if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof()))
      serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
    return static_cast<unsigned char>(std::char_traits<char>::to_char_type(c));
  }

  std::size_t portable_binary_iarchive::remaining()
  {
    // This is what the stream buffer reports as available, so the bounds built on it need a buffer
    // that has all the rest of the input at hand, as one over a string does. A result of 0 or -1
    // counts as nothing left.
    const std::streamsize n = m_sb.in_avail();
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  void portable_binary_iarchive::load_impl(boost::intmax_t& l, char maxsize)
  {
    l = 0;
    // Example: the bytes FE 2C 01 give size -2, so two magnitude bytes follow; least significant
    // first they make 0x012C, and l becomes -300.
    const signed char size = static_cast<signed char>(load_byte());
    if (size == 0)
      return;
    // -128 has no magnitude: it asks for a negative number of bytes.
    if (size == -128)
      serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
    const bool negative = size < 0;
    const int count = negative ? -size : size;
    // This also keeps count within the 8 bytes of the buffer below, so maxsize must never be more
    // than 8.
    if (count > maxsize)
      serialization::throw_exception(portable_binary_iarchive_exception());
    unsigned char bytes[8];
    load_binary(bytes, static_cast<std::size_t>(count));
    std::uint64_t magnitude = 0;
    const bool big = (m_flags & endian_big) != 0;
    for (int i = 0; i < count; ++i)
    {
      const int shift = 8 * (big ? count - 1 - i : i);
      magnitude |= static_cast<std::uint64_t>(bytes[i]) << shift;
    }
    // Negating as unsigned wraps instead of overflowing, even for a magnitude of 2^63.
    if (negative)
      magnitude = 0 - magnitude;
    l = static_cast<boost::intmax_t>(magnitude);
  }

  void portable_binary_iarchive::load(std::string& t)
  {
    boost::intmax_t l;
    load_impl(l, static_cast<char>(sizeof(std::uint64_t)));
    // A negative length turns into a huge unsigned one (-1 becomes 2^64 - 1) and fails the test
    // below, which is made in 64 bits before the narrowing to size_t.
    const std::uint64_t length = static_cast<std::uint64_t>(l);
    if (length > remaining())
      serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
    t.resize(static_cast<std::size_t>(length));
    if (length != 0)
      load_binary(&t[0], static_cast<std::size_t>(length));
  }

  void portable_binary_iarchive::load(version_type& t)
  {
    boost::intmax_t l;
    load_impl(l, static_cast<char>(sizeof(std::uint32_t)));
    t = version_type(static_cast<std::uint32_t>(l));
  }

  void portable_binary_iarchive::load(class_id_type& t)
  {
    boost::intmax_t l;
    load_impl(l, static_cast<char>(sizeof(std::int16_t)));
    // The step through int16_t keeps the sign: FF 01 loads as -1, the class id Boost uses for a
    // null pointer.
    t = class_id_type(static_cast<int>(static_cast<std::int16_t>(l)));
  }

  void portable_binary_iarchive::load(object_id_type& t)
  {
    boost::intmax_t l;
    load_impl(l, static_cast<char>(sizeof(std::uint32_t)));
    t = object_id_type(static_cast<std::size_t>(static_cast<std::uint32_t>(l)));
  }

  void portable_binary_iarchive::load(tracking_type& t)
  {
    boost::intmax_t l;
    load_impl(l, 1);
    t = tracking_type(l != 0);
  }

  void portable_binary_iarchive::load(class_name_type& t)
  {
    std::string name;
    load(name);
    // The caller's buffer has to hold BOOST_SERIALIZATION_MAX_KEY_SIZE bytes; the name may fill
    // all but one, which is left for the terminator.
    if (name.size() > BOOST_SERIALIZATION_MAX_KEY_SIZE - 1)
      serialization::throw_exception(archive_exception(archive_exception::invalid_class_name));
    std::memcpy(t.t, name.data(), name.size());
    t.t[name.size()] = '\0';
  }

  void portable_binary_iarchive::load(boost::serialization::library_version_type& t)
  {
    boost::intmax_t l;
    load_impl(l, static_cast<char>(sizeof(std::uint16_t)));
    t = boost::serialization::library_version_type(static_cast<unsigned int>(static_cast<std::uint16_t>(l)));
  }

  void portable_binary_iarchive::load(boost::serialization::item_version_type& t)
  {
    boost::intmax_t l;
    load_impl(l, static_cast<char>(sizeof(unsigned int)));
    t = boost::serialization::item_version_type(static_cast<unsigned int>(l));
  }

  // Every element of the collections these files hold takes at least one
  // byte, so a count beyond the bytes left cannot be genuine.
  void portable_binary_iarchive::load(boost::serialization::collection_size_type& t)
  {
    boost::intmax_t l;
    load_impl(l, static_cast<char>(sizeof(std::size_t)));
    const std::uint64_t count = static_cast<std::uint64_t>(l);
    if (count > remaining())
      serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
    t = boost::serialization::collection_size_type(static_cast<std::size_t>(count));
  }

  // The .ipp files included above hold the member definitions of these templates; instantiating
  // them here gives the linker the code for this archive type.
  template class basic_binary_iprimitive<portable_binary_iarchive, char, std::char_traits<char>>;
  template class detail::archive_serializer_map<portable_binary_iarchive>;
}
}
