// A growable byte string for secrets of variable length (passwords, seed
// words, keys in hex). Every byte it drops, moves away from or releases is
// zeroed first. It does not lock pages.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/optional/optional.hpp>

namespace quex
{
  class wipeable_string
  {
  public:
    typedef char value_type;

    wipeable_string() noexcept {}
    wipeable_string(const wipeable_string& other);
    wipeable_string(wipeable_string&& other) noexcept;
    wipeable_string(const std::string& s);
    // Copies, then wipes and releases the source's own storage, so the
    // secret survives only in the new object.
    wipeable_string(std::string&& s);
    wipeable_string(const char* s);
    wipeable_string(const char* s, size_t len);
    ~wipeable_string();

    wipeable_string& operator=(const wipeable_string& other);
    wipeable_string& operator=(wipeable_string&& other) noexcept;

    const char* data() const noexcept { return m_begin; }
    char* data() noexcept { return m_begin; }
    size_t size() const noexcept { return static_cast<size_t>(m_end - m_begin); }
    size_t length() const noexcept { return size(); }
    size_t capacity() const noexcept { return static_cast<size_t>(m_cap - m_begin); }
    bool empty() const noexcept { return m_begin == m_end; }

    bool operator==(const wipeable_string& other) const noexcept;
    bool operator!=(const wipeable_string& other) const noexcept { return !(*this == other); }

    void append(const char* ptr, size_t len);
    void push_back(char c);
    wipeable_string& operator+=(char c);
    wipeable_string& operator+=(const char* s);
    wipeable_string& operator+=(const std::string& s);
    wipeable_string& operator+=(const wipeable_string& s);
    char pop_back();
    void resize(size_t len);
    void reserve(size_t amount);
    void clear();
    void wipe() noexcept;
    // Drops leading and trailing space characters (0x20 only).
    void trim();

    // The white-space separated fields of the string.
    void split(std::vector<wipeable_string>& fields) const;
    // The bytes written as hex text; empty on bad input.
    boost::optional<wipeable_string> parse_hexstr() const;

  private:
    // Every change of length or capacity. A replaced buffer is allocated
    // before anything is touched, so a failed growth changes nothing.
    void reshape(size_t new_length, size_t reserve_amount);

    char* m_begin = nullptr;
    char* m_end = nullptr;
    char* m_cap = nullptr;
  };

  // Parses hex text into a fixed-size value: true only when exactly
  // sizeof(T) bytes come out.
  template <typename T>
  bool hex_to_pod(const wipeable_string& s, T& pod)
  {
    static_assert(std::is_standard_layout<T>::value, "hex_to_pod needs a plain value");
    boost::optional<wipeable_string> bytes = s.parse_hexstr();
    if (!bytes || bytes->size() != sizeof(T))
      return false;
    std::memcpy(static_cast<void*>(&pod), bytes->data(), sizeof(T));
    return true;
  }
}
