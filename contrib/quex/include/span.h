// A non-owning view of a contiguous range: a pointer and a count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace quex
{
  template <typename T>
  class span
  {
  public:
    using value_type = T;
    using size_type = std::size_t;
    using pointer = T*;
    using iterator = T*;
    using const_iterator = const T*;

    constexpr span() noexcept : m_ptr(nullptr), m_len(0) {}
    constexpr span(std::nullptr_t) noexcept : span() {}
    constexpr span(T* ptr, std::size_t count) noexcept : m_ptr(ptr), m_len(count) {}
    template <std::size_t N>
    constexpr span(T (&arr)[N]) noexcept : m_ptr(arr), m_len(N) {}
    // A view of const elements from a view of mutable ones.
    template <typename U, typename = typename std::enable_if<std::is_same<const U, T>::value>::type>
    constexpr span(const span<U>& other) noexcept : m_ptr(other.data()), m_len(other.size()) {}

    constexpr T* begin() const noexcept { return m_ptr; }
    constexpr T* end() const noexcept { return m_ptr + m_len; }
    constexpr T* data() const noexcept { return m_ptr; }
    constexpr std::size_t size() const noexcept { return m_len; }
    constexpr std::size_t size_bytes() const noexcept { return m_len * sizeof(T); }
    constexpr bool empty() const noexcept { return m_len == 0; }
    constexpr T& operator[](std::size_t i) const noexcept { return m_ptr[i]; }

    // Drops up to `count` elements from the front; returns how many went.
    std::size_t remove_prefix(std::size_t count) noexcept
    {
      if (count > m_len)
        count = m_len;
      m_ptr += count;
      m_len -= count;
      return count;
    }

  private:
    T* m_ptr;
    std::size_t m_len;
  };

  // A view of a container's contiguous elements.
  template <typename T>
  constexpr span<const typename T::value_type> to_span(const T& src) noexcept
  {
    return {src.data(), src.size()};
  }

  // The bytes of a text.
  inline span<const std::uint8_t> strspan(const std::string& s) noexcept
  {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  // The bytes of a plain value (a key, a hash).
  template <typename T>
  span<const std::uint8_t> as_byte_span(const T& src) noexcept
  {
    static_assert(std::is_standard_layout<T>::value, "as_byte_span needs a plain value");
    return {reinterpret_cast<const std::uint8_t*>(&src), sizeof(T)};
  }
}
