#include "wallet/engine/wiping_json.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "memwipe.h"

namespace tools
{
  namespace
  {
    // Room for the size in front of each block, keeping the block aligned
    // as malloc's are.
    constexpr std::size_t header = alignof(std::max_align_t);

    std::size_t& size_of(void* block)
    {
      return *reinterpret_cast<std::size_t*>(static_cast<char*>(block) - header);
    }
  }

  void* wiping_allocator::Malloc(std::size_t size)
  {
    if (size == 0 || size > SIZE_MAX - header)
      return nullptr;
    char* base = static_cast<char*>(std::malloc(size + header));
    if (!base)
      return nullptr;
    void* block = base + header;
    size_of(block) = size;
    return block;
  }

  void* wiping_allocator::Realloc(void* original, std::size_t, std::size_t new_size)
  {
    // Always a fresh block: realloc would release the old one unwiped.
    if (new_size == 0)
    {
      Free(original);
      return nullptr;
    }
    void* block = Malloc(new_size);
    if (block && original)
    {
      std::memcpy(block, original, std::min(size_of(original), new_size));
      Free(original);
    }
    return block;
  }

  void wiping_allocator::Free(void* ptr)
  {
    if (!ptr)
      return;
    memwipe(ptr, size_of(ptr));
    std::free(static_cast<char*>(ptr) - header);
  }
}
