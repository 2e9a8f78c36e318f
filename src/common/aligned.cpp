#include "common/aligned.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
  // Header words, counted back from the address handed out.
  constexpr uint64_t magic_live = 0xAA0817161500FF81ull;
  constexpr uint64_t magic_released = 0xAA0817161500FF82ull;
  constexpr size_t header_size = 4 * sizeof(uint64_t);

  struct header
  {
    uint64_t magic;
    uint64_t raw;        // what malloc returned, handed back to free
    uint64_t size;       // the size asked for
    uint64_t alignment;
  };

  static_assert(sizeof(header) == header_size, "header is four 64-bit words");

  header* header_of(void* ptr)
  {
    return reinterpret_cast<header*>(static_cast<unsigned char*>(ptr) - header_size);
  }

  bool is_power_of_two(size_t v) { return v != 0 && (v & (v - 1)) == 0; }

  bool fits(size_t size, size_t alignment)
  {
    // size + alignment + header must fit in a size_t.
    return alignment <= SIZE_MAX - header_size && size <= SIZE_MAX - header_size - alignment;
  }

  // Only reached through a programming error. No exit handlers or
  // destructors run: the heap may already be inconsistent.
  [[noreturn]] void die(const char* message)
  {
    const size_t len = std::strlen(message);
    ssize_t r = ::write(2, message, len);
    r = ::write(2, "\n", 1);
    (void)r;
    ::_exit(1);
  }

  // Reading the magic of a released block is the whole point of the check, so
  // the address sanitizer must not stop at the read itself.
#if defined(__clang__) || defined(__GNUC__)
  __attribute__((no_sanitize("address")))
#endif
  void check_live(const header* h)
  {
    const uint64_t magic = h->magic;
    if (magic == magic_live)
      return;
    if (magic == magic_released)
      die("Double free detected");
    die("Freeing unallocated memory");
  }

  void* place(void* raw, size_t size, size_t alignment)
  {
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + header_size;
    const uintptr_t aligned = (start + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    void* ptr = reinterpret_cast<void*>(aligned);
    header* h = header_of(ptr);
    h->magic = magic_live;
    h->raw = reinterpret_cast<uintptr_t>(raw);
    h->size = size;
    h->alignment = alignment;
    return ptr;
  }

  void release(header* h)
  {
    h->magic = magic_released;
    std::free(reinterpret_cast<void*>(static_cast<uintptr_t>(h->raw)));
  }
}

extern "C" void* aligned_malloc(size_t size, size_t alignment)
{
  if (!is_power_of_two(alignment) || !fits(size, alignment))
    return nullptr;
  void* raw = std::malloc(size + alignment + header_size);
  if (!raw)
    return nullptr;
  return place(raw, size, alignment);
}

extern "C" void aligned_free(void* ptr)
{
  if (!ptr)
    return;
  header* h = header_of(ptr);
  check_live(h);
  release(h);
}

extern "C" void* aligned_realloc(void* ptr, size_t size, size_t alignment)
{
  if (!ptr)
    return aligned_malloc(size, alignment);
  if (size == 0)
  {
    aligned_free(ptr);
    return nullptr;
  }
  if (!is_power_of_two(alignment))
    return nullptr;

  header* h = header_of(ptr);
  check_live(h);
  if (h->alignment != alignment)
    return nullptr;
  if (h->size >= size)
    return ptr;

  if (!fits(size, alignment))
    return nullptr;
  void* raw = std::malloc(size + alignment + header_size);
  if (!raw)
    return nullptr;
  void* moved = place(raw, size, alignment);
  std::memcpy(moved, ptr, h->size);
  release(h);
  return moved;
}
