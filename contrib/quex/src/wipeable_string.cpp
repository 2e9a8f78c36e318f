#include "wipeable_string.h"

#include <algorithm>
#include <limits>

#include "log.h"
#include "memwipe.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "default"

namespace
{
  // The white space of the C locale, whatever locale the process runs in.
  bool is_c_space(char c)
  {
    return c == ' ' || (c >= '\t' && c <= '\r');
  }

  int hex_digit(char c)
  {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'A' && c <= 'F')
      c = static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    return -1;
  }
}

namespace quex
{
  wipeable_string::wipeable_string(const wipeable_string& other)
  {
    append(other.data(), other.size());
  }

  wipeable_string::wipeable_string(wipeable_string&& other) noexcept
    : m_begin(other.m_begin), m_end(other.m_end), m_cap(other.m_cap)
  {
    other.m_begin = other.m_end = other.m_cap = nullptr;
  }

  wipeable_string::wipeable_string(const std::string& s)
  {
    append(s.data(), s.size());
  }

  wipeable_string::wipeable_string(std::string&& s)
  {
    append(s.data(), s.size());
    if (!s.empty())
      memwipe(&s[0], s.size());
    std::string().swap(s);
  }

  wipeable_string::wipeable_string(const char* s)
  {
    append(s, std::strlen(s));
  }

  wipeable_string::wipeable_string(const char* s, size_t len)
  {
    append(s, len);
  }

  wipeable_string::~wipeable_string()
  {
    wipe();
    delete[] m_begin;
  }

  wipeable_string& wipeable_string::operator=(const wipeable_string& other)
  {
    if (&other == this)
      return *this;
    const size_t len = other.size();
    if (len > capacity())
    {
      char* fresh = new char[len];
      std::memcpy(fresh, other.data(), len);
      wipe();
      delete[] m_begin;
      m_begin = fresh;
      m_end = m_cap = fresh + len;
      return *this;
    }
    wipe();
    if (len != 0)
      std::memcpy(m_begin, other.data(), len);
    m_end = m_begin + len;
    return *this;
  }

  wipeable_string& wipeable_string::operator=(wipeable_string&& other) noexcept
  {
    if (&other == this)
      return *this;
    wipe();
    delete[] m_begin;
    m_begin = other.m_begin;
    m_end = other.m_end;
    m_cap = other.m_cap;
    other.m_begin = other.m_end = other.m_cap = nullptr;
    return *this;
  }

  bool wipeable_string::operator==(const wipeable_string& other) const noexcept
  {
    return size() == other.size() && (empty() || std::memcmp(data(), other.data(), size()) == 0);
  }

  void wipeable_string::reshape(size_t new_length, size_t reserve_amount)
  {
    const size_t old_length = size();
    const size_t needed = std::max(new_length, reserve_amount);
    if (needed <= capacity())
    {
      if (new_length < old_length)
        memwipe(m_begin + new_length, old_length - new_length);
      else if (new_length > old_length)
        std::memset(m_begin + old_length, 0, new_length - old_length);
      m_end = m_begin + new_length;
      return;
    }

    char* fresh = new char[needed]();
    const size_t kept = std::min(old_length, new_length);
    if (kept != 0)
      std::memcpy(fresh, m_begin, kept);
    wipe();
    delete[] m_begin;
    m_begin = fresh;
    m_end = fresh + new_length;
    m_cap = fresh + needed;
  }

  void wipeable_string::append(const char* ptr, size_t len)
  {
    const size_t old_length = size();
    CHECK_AND_ASSERT_THROW_MES(old_length < std::numeric_limits<size_t>::max() - len,
                               "Appended data too large");
    reshape(old_length + len, 0);
    if (len != 0)
      std::memcpy(m_begin + old_length, ptr, len);
  }

  void wipeable_string::push_back(char c)
  {
    reshape(size() + 1, 0);
    m_end[-1] = c;
  }

  wipeable_string& wipeable_string::operator+=(char c)
  {
    push_back(c);
    return *this;
  }

  wipeable_string& wipeable_string::operator+=(const char* s)
  {
    append(s, std::strlen(s));
    return *this;
  }

  wipeable_string& wipeable_string::operator+=(const std::string& s)
  {
    append(s.data(), s.size());
    return *this;
  }

  wipeable_string& wipeable_string::operator+=(const wipeable_string& s)
  {
    // Appending a string to itself may move the buffer: take the length
    // first and copy from the new buffer.
    if (&s == this)
    {
      const size_t len = size();
      CHECK_AND_ASSERT_THROW_MES(len < std::numeric_limits<size_t>::max() - len, "Appended data too large");
      reshape(len * 2, 0);
      if (len != 0)
        std::memcpy(m_begin + len, m_begin, len);
      return *this;
    }
    append(s.data(), s.size());
    return *this;
  }

  char wipeable_string::pop_back()
  {
    CHECK_AND_ASSERT_THROW_MES(!empty(), "Popping from an empty string");
    const char c = m_end[-1];
    reshape(size() - 1, 0);
    return c;
  }

  void wipeable_string::resize(size_t len)
  {
    reshape(len, 0);
  }

  void wipeable_string::reserve(size_t amount)
  {
    reshape(size(), amount);
  }

  void wipeable_string::clear()
  {
    reshape(0, 0);
  }

  void wipeable_string::wipe() noexcept
  {
    if (!empty())
      memwipe(m_begin, size());
  }

  void wipeable_string::trim()
  {
    size_t len = size();
    size_t leading = 0;
    while (leading < len && m_begin[leading] == ' ')
      ++leading;
    if (leading != 0)
      std::memmove(m_begin, m_begin + leading, len - leading);
    len -= leading;
    size_t trailing = 0;
    while (trailing < len && m_begin[len - 1 - trailing] == ' ')
      ++trailing;
    // Shrinking wipes everything past the new end, including the copies
    // the move left behind.
    reshape(len - trailing, 0);
  }

  void wipeable_string::split(std::vector<wipeable_string>& fields) const
  {
    fields.clear();
    // Each field is measured first and copied once into a buffer of its
    // exact length: growing it a byte at a time would cost the square of
    // its length, and a client's seed text can be one long field.
    const char* p = m_begin;
    while (p != m_end)
    {
      if (is_c_space(*p))
      {
        ++p;
        continue;
      }
      const char* const start = p;
      while (p != m_end && !is_c_space(*p))
        ++p;
      fields.emplace_back(start, static_cast<size_t>(p - start));
    }
  }

  boost::optional<wipeable_string> wipeable_string::parse_hexstr() const
  {
    if (size() % 2 != 0)
      return boost::none;
    boost::optional<wipeable_string> result = wipeable_string();
    result->reserve(size() / 2);
    for (const char* p = m_begin; p != m_end; p += 2)
    {
      const int hi = hex_digit(p[0]);
      const int lo = hex_digit(p[1]);
      if (hi < 0 || lo < 0)
        return boost::none;  // the partial result wipes itself
      result->push_back(static_cast<char>(hi * 16 + lo));
    }
    return result;
  }
}
