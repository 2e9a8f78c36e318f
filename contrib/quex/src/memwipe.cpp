#include "memwipe.h"

#include <string.h>

extern "C" void* memwipe(void* ptr, size_t n)
{
  if (n == 0)
    return ptr;
#if defined(__GNUC__) || defined(__clang__)
  memset(ptr, 0, n);
  // The empty statement claims to read all memory behind `ptr`, so the
  // stores above survive even when the caller frees the block right after
  // and the whole program is optimised at link time.
  __asm__ __volatile__("" : : "r"(ptr) : "memory");
#else
  volatile unsigned char* p = static_cast<volatile unsigned char*>(ptr);
  for (size_t i = 0; i < n; ++i)
    p[i] = 0;
#endif
  return ptr;
}
