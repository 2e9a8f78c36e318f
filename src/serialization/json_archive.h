// A writer of indented JSON text for people: logs and error texts show
// transactions through it. Nothing reads the text back.
//
// Layout rules: with `indent` set every tag and every closing brace starts a
// new line indented two spaces a level; a tag after the first of an object
// is preceded by ", "; array elements are separated by ", " on one line; an
// array opened with a non-zero element count closes on a new line, one
// opened without a count closes right after its last element. The count
// that decides this is the one of the array opened most recently, whichever
// array that was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace serialization
{
  class json_archive
  {
  public:
    explicit json_archive(std::ostream& stream, bool indent = false) noexcept;

    // The stream's state is the archive's.
    bool good() const { return m_stream.good(); }
    void set_fail() { m_stream.setstate(std::ios::failbit); }
    std::ostream& stream() noexcept { return m_stream; }

    void write_indent();
    // `name` is written as it is: callers pass fixed names needing no escape.
    void write_tag(const char* name);
    void begin_object();
    void end_object();
    // A count of 0 is the same as no count.
    void begin_array(std::size_t count = 0);
    void delimit_array();
    void end_array();

    // Unsigned decimal.
    void write_number(std::uint64_t value);
    // A quoted string of two lower-case hex digits per byte, in memory order.
    void write_hex(const void* data, std::size_t size);
    template <class T>
    void write_blob_hex(const T& value)
    {
      write_hex(&value, sizeof(value));
    }
    // An array, with its count, of one number (0 to 255) per byte.
    void write_byte_array(const std::uint8_t* data, std::size_t size);

  private:
    std::ostream& m_stream;
    bool m_indent;
    bool m_object_begin = false;
    std::size_t m_depth = 0;
    std::size_t m_last_array_count = 0;
  };
}
