// Memory blocks aligned to any power of two, for tables that want page or
// cache-line alignment (the multi-exponentiation caches of the range proofs).
//
// Each block carries a guard header just in front of it so that releasing a
// block twice, or releasing memory this allocator never handed out, stops the
// process instead of corrupting the heap.
#pragma once

#include <cstddef>

extern "C"
{
  // Null when the alignment is 0 or not a power of two, when the size plus
  // the alignment and header would overflow, or when memory is exhausted.
  void* aligned_malloc(size_t size, size_t alignment);

  // Grows a block (a block never shrinks and keeps its alignment for life).
  // Null with the old block untouched on bad arguments or exhausted memory;
  // a null `ptr` allocates, a `size` of 0 releases and returns null.
  void* aligned_realloc(void* ptr, size_t size, size_t alignment);

  // A null pointer is ignored.
  void aligned_free(void* ptr);
}
