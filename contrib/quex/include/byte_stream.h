// A growable output buffer that becomes a byte_slice without copying: its
// block keeps room in front of the data for the slice's owner object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_slice.h"
#include "span.h"

namespace quex
{
  class byte_stream
  {
  public:
    byte_stream() noexcept : m_buffer(nullptr), m_next_write(nullptr), m_end(nullptr) {}
    byte_stream(byte_stream&& other) noexcept;
    byte_stream& operator=(byte_stream&& other) noexcept;
    byte_stream(const byte_stream&) = delete;
    byte_stream& operator=(const byte_stream&) = delete;
    ~byte_stream() noexcept = default;

    const std::uint8_t* data() const noexcept { return m_buffer.get(); }
    std::size_t size() const noexcept { return static_cast<std::size_t>(m_next_write - m_buffer.get()); }
    std::size_t capacity() const noexcept { return static_cast<std::size_t>(m_end - m_buffer.get()); }
    std::size_t available() const noexcept { return static_cast<std::size_t>(m_end - m_next_write); }

    void write(const std::uint8_t* ptr, std::size_t length)
    {
      if (available() < length)
        increase_capacity(length);
      if (length != 0)
        std::memcpy(m_next_write, ptr, length);
      m_next_write += length;
    }
    void write(const char* ptr, std::size_t length)
    {
      write(reinterpret_cast<const std::uint8_t*>(ptr), length);
    }
    void write(span<const std::uint8_t> source) { write(source.data(), source.size()); }

    void put(std::uint8_t ch)
    {
      if (available() == 0)
        increase_capacity(1);
      *m_next_write++ = ch;
    }

    void reserve(std::size_t amount)
    {
      if (available() < amount)
        increase_capacity(amount);
    }

    // Hands the buffer out; the stream is left empty.
    byte_buffer take_buffer() noexcept;

  private:
    // Makes room for at least `needed` more bytes: the capacity at least
    // doubles and grows by at least 4096. After a failure (std::bad_alloc,
    // std::range_error) the stream is empty.
    void increase_capacity(std::size_t needed);

    byte_buffer m_buffer;
    std::uint8_t* m_next_write;
    std::uint8_t* m_end;
  };
}
