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

namespace tools
{
  // T with a destructor that wipes it. It adds no data: code may treat the
  // object as T, take its address and use sizeof(T).
  template <class T>
  struct scrubbed : public T
  {
    ~scrubbed() { memwipe(static_cast<T*>(this), sizeof(T)); }
  };
}
#endif
