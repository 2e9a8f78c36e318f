/*
 * Emits JSON piece by piece straight into the caller's stream, which must outlive the archive.
 * Nesting depth and a first-tag flag are the state that carries layout from call to call. Callers
 * pair each begin with its end and call delimit_array themselves between elements; nothing here
 * checks that.
 */
#include "serialization/json_archive.h"

namespace serialization
{
  json_archive::json_archive(std::ostream& stream, bool indent) noexcept : m_stream(stream), m_indent(indent) {}

  void json_archive::write_indent()
  {
    if (!m_indent)
      return;
    m_stream.put('\n');
    for (std::size_t i = 0; i < m_depth; ++i)
      m_stream.write("  ", 2);
  }

  void json_archive::write_tag(const char* name)
  {
    if (!m_object_begin)
      m_stream.write(", ", 2);
    write_indent();
    m_stream << '"' << name << "\": ";
    m_object_begin = false;
  }

  void json_archive::begin_object()
  {
    m_stream.put('{');
    ++m_depth;
    m_object_begin = true;
  }

  void json_archive::end_object()
  {
    // The depth drops before the indent, so the brace lines up with the tags of the enclosing
    // level.
    --m_depth;
    write_indent();
    m_stream.put('}');
  }

  void json_archive::begin_array(std::size_t count)
  {
    m_last_array_count = count;
    ++m_depth;
    m_stream.write("[ ", 2);
  }

  void json_archive::delimit_array() { m_stream.write(", ", 2); }

  void json_archive::end_array()
  {
    --m_depth;
    if (m_last_array_count != 0)
      write_indent();
    m_stream.put(']');
  }

  void json_archive::write_number(std::uint64_t value)
  {
    // Twenty digits fit the largest 64-bit value, 18446744073709551615; they are filled in from
    // the back.
    char buf[20];
    char* p = buf + sizeof(buf);
    // The body runs before the test, so 0 still yields one digit.
    do
    {
      *--p = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value);
    m_stream.write(p, buf + sizeof(buf) - p);
  }

  void json_archive::write_hex(const void* data, std::size_t size)
  {
    static constexpr char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    m_stream.put('"');
    char buf[128];
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
      buf[n++] = digits[bytes[i] >> 4];
      buf[n++] = digits[bytes[i] & 0x0f];
      // Digits arrive in pairs and the buffer size is even, so the equality is met exactly, after
      // every 64 bytes.
      if (n == sizeof(buf))
      {
        m_stream.write(buf, static_cast<std::streamsize>(n));
        n = 0;
      }
    }
    m_stream.write(buf, static_cast<std::streamsize>(n));
    m_stream.put('"');
  }

  void json_archive::write_byte_array(const std::uint8_t* data, std::size_t size)
  {
    // A size of 0 gives "[ ]" on one line.
    begin_array(size);
    for (std::size_t i = 0; i < size; ++i)
    {
      if (i)
        delimit_array();
      write_number(data[i]);
    }
    end_array();
  }
}
