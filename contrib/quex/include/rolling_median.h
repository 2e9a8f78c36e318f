// Running median of the last N values pushed, in O(log N) per value and one
// allocation for its whole life: a circular queue of the values, and two
// heaps around the median candidate at position 0 (a max-heap of lower
// values at positions -1, -2, ... and a min-heap of higher values at 1, 2,
// ...), with each slot's heap position beside it. One buffer of 16 bytes
// per slot holds the values (8), the positions (4) and the heap (4).
//
// The median of an even count is the overflow-free mean of the two middle
// values, rounded down. A median with no value is 0. No lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quex
{
namespace misc_utils
{
  template <class T>
  class rolling_median
  {
  public:
    explicit rolling_median(std::int32_t window) : m_window(window) { allocate(); clear(); }
    rolling_median(const rolling_median& other) : m_window(other.m_window)
    {
      allocate();
      std::memcpy(m_buffer, other.m_buffer, bytes());
      m_next_slot = other.m_next_slot;
      m_upper_count = other.m_upper_count;
      m_lower_count = other.m_lower_count;
      m_count = other.m_count;
    }
    rolling_median& operator=(const rolling_median& other)
    {
      if (this != &other)
      {
        rolling_median copy(other);
        swap(copy);
      }
      return *this;
    }
    ~rolling_median() { std::free(m_buffer); }

    // Counters back to 0 and the heap laid out afresh; the window stays.
    void clear()
    {
      m_next_slot = m_upper_count = m_lower_count = m_count = 0;
      for (std::int32_t j = m_window - 1; j >= 0; --j)
      {
        m_heap_position[j] = (j % 2 == 0) ? (j + 1) / 2 : -((j + 1) / 2);
        m_heap[m_heap_position[j]] = j;
      }
    }

    void insert(T v)
    {
      const std::int32_t i = m_next_slot;
      std::int32_t p = m_heap_position[i];
      const T old = m_values[i];
      m_values[i] = v;
      m_next_slot = (i + 1) % m_window;
      if (m_count < m_window)
        ++m_count;
      if (p > 0)
      {
        if (m_upper_count < (m_window - 1) / 2)
          ++m_upper_count;
        else if (v > old)
        {
          sift_down_upper(p);
          return;
        }
        if (sift_up_upper(p) && m_lower_count && at(0) < at(-1))
        {
          exchange(0, -1);
          sift_down_lower(-1);
        }
      }
      else if (p < 0)
      {
        if (m_lower_count < m_window / 2)
          ++m_lower_count;
        else if (v < old)
        {
          sift_down_lower(p);
          return;
        }
        if (sift_up_lower(p) && m_upper_count && at(1) < at(0))
        {
          exchange(0, 1);
          sift_down_upper(1);
        }
      }
      else
      {
        if (m_lower_count && at(0) < at(-1))
        {
          exchange(0, -1);
          sift_down_lower(-1);
        }
        if (m_upper_count && at(1) < at(0))
        {
          exchange(0, 1);
          sift_down_upper(1);
        }
      }
    }

    T median() const
    {
      if (m_count == 0)
        return 0;
      const T a = at(0);
      if (m_lower_count > m_upper_count)
      {
        const T b = at(-1);
        return a / 2 + b / 2 + ((a % 2) + (b % 2)) / 2;
      }
      return a;
    }

    std::int32_t size() const { return m_count; }
    std::int32_t window() const { return m_window; }

  private:
    std::size_t bytes() const { return static_cast<std::size_t>(m_window) * 16; }
    void allocate()
    {
      m_buffer = static_cast<unsigned char*>(std::malloc(bytes() ? bytes() : 1));
      if (!m_buffer)
        throw std::bad_alloc();
      m_values = reinterpret_cast<T*>(m_buffer);
      m_heap_position = reinterpret_cast<std::int32_t*>(m_buffer + 8 * static_cast<std::size_t>(m_window));
      m_heap = reinterpret_cast<std::int32_t*>(m_buffer + 12 * static_cast<std::size_t>(m_window)) + m_window / 2;
    }
    void swap(rolling_median& o)
    {
      std::swap(m_buffer, o.m_buffer);
      std::swap(m_values, o.m_values);
      std::swap(m_heap_position, o.m_heap_position);
      std::swap(m_heap, o.m_heap);
      std::swap(m_window, o.m_window);
      std::swap(m_next_slot, o.m_next_slot);
      std::swap(m_upper_count, o.m_upper_count);
      std::swap(m_lower_count, o.m_lower_count);
      std::swap(m_count, o.m_count);
    }
    T at(std::int32_t p) const { return m_values[m_heap[p]]; }
    void exchange(std::int32_t a, std::int32_t b)
    {
      const std::int32_t sa = m_heap[a], sb = m_heap[b];
      m_heap[a] = sb;
      m_heap[b] = sa;
      m_heap_position[sb] = a;
      m_heap_position[sa] = b;
    }
    // Both answer whether the entry reached position 0.
    bool sift_up_upper(std::int32_t p)
    {
      while (p > 0 && at(p) < at(p / 2))
      {
        exchange(p, p / 2);
        p /= 2;
      }
      return p == 0;
    }
    bool sift_up_lower(std::int32_t p)
    {
      while (p < 0 && at(p / 2) < at(p))
      {
        exchange(p, p / 2);
        p /= 2;
      }
      return p == 0;
    }
    void sift_down_upper(std::int32_t p)
    {
      for (std::int32_t c = 2 * p; c <= m_upper_count; c = 2 * c)
      {
        if (c < m_upper_count && at(c + 1) < at(c))
          ++c;
        if (!(at(c) < at(c / 2)))
          break;
        exchange(c, c / 2);
      }
    }
    void sift_down_lower(std::int32_t p)
    {
      for (std::int32_t c = 2 * p; c >= -m_lower_count; c = 2 * c)
      {
        if (c > -m_lower_count && at(c) < at(c - 1))
          --c;
        if (!(at(c / 2) < at(c)))
          break;
        exchange(c, c / 2);
      }
    }

    unsigned char* m_buffer = nullptr;
    T* m_values = nullptr;
    std::int32_t* m_heap_position = nullptr;
    std::int32_t* m_heap = nullptr;
    std::int32_t m_window;
    std::int32_t m_next_slot = 0;
    std::int32_t m_upper_count = 0;
    std::int32_t m_lower_count = 0;
    std::int32_t m_count = 0;
  };
}
}
