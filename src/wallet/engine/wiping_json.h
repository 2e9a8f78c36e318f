// rapidjson documents for texts that carry secrets (a wallet description
// with its password, seed and keys; a deciphered keys document): every
// buffer the parser or the document takes from the heap is wiped before it
// goes back, so no copy of a secret outlives the document.
#pragma once

#include <cstddef>

#include <rapidjson/document.h>

namespace tools
{
  // rapidjson's allocator concept over malloc, with the size of each block
  // kept in front of it so that Free can wipe a block it is given alone.
  class wiping_allocator
  {
  public:
    static const bool kNeedFree = true;
    void* Malloc(std::size_t size);
    void* Realloc(void* original, std::size_t original_size, std::size_t new_size);
    static void Free(void* ptr);
  };

  using wiping_json_document =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<wiping_allocator>, wiping_allocator>;
  using wiping_json_value = wiping_json_document::ValueType;
}
