// Zeroing of secret bytes that the optimiser cannot remove, and a wrapper
// that zeroes a value when it is destroyed.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sets `n` bytes at `ptr` to zero and returns `ptr`. Out of line so that a
// wipe right before the memory is released is never dropped as a dead store.
void* memwipe(void* ptr, size_t n);

#ifdef __cplusplus
}

#include <type_traits>

namespace tools
{
  // T with a destructor that wipes it. It adds no data: code may treat the
  // object as T, take its address and use sizeof(T). Declare a secret as
  // scrubbed where it is born; a plain array or number goes into a struct
  // or std::array first.
  template <class T>
  struct scrubbed : public T
  {
    scrubbed& operator=(const T& value)
    {
      T::operator=(value);
      return *this;
    }
    ~scrubbed() { memwipe(static_cast<T*>(this), sizeof(T)); }
  };

  // Wipes what a container of plain values holds (a vector of keys, a byte
  // string) and empties it: for containers whose elements are secrets but
  // cannot wipe themselves.
  template <class Container>
  void wipe_contents(Container& c) noexcept
  {
    static_assert(std::is_trivially_copyable<typename Container::value_type>::value,
                  "the elements are wiped as plain bytes");
    if (!c.empty())
      memwipe(c.data(), c.size() * sizeof(typename Container::value_type));
    c.clear();
  }

  // wipe_contents when the scope ends, however it is left. After keep() the
  // contents stay, for results handed on once the work succeeded.
  template <class Container>
  class wipe_contents_on_exit
  {
  public:
    explicit wipe_contents_on_exit(Container& c) noexcept : m_c(c) {}
    ~wipe_contents_on_exit()
    {
      if (!m_keep)
        wipe_contents(m_c);
    }
    void keep() noexcept { m_keep = true; }
    wipe_contents_on_exit(const wipe_contents_on_exit&) = delete;
    wipe_contents_on_exit& operator=(const wipe_contents_on_exit&) = delete;

  private:
    Container& m_c;
    bool m_keep = false;
  };
}
#endif
