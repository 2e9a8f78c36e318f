// Memory for the entry maps of one key-value document.
//
// A document is built once and dropped whole, usually within one call, and
// holds many small map nodes; taking each node from the general heap and
// giving each back one by one costs more than the parsing itself. The nodes
// of a document's sections come instead from blocks of its own arena and
// go back with the blocks.
//
// Sections are values: one can be copied or moved out of a document and
// outlive it. Every map that allocates from an arena holds a counted
// reference to it, so the arena lives as long as the last of them. A copy
// takes the general heap; a section moved out keeps its nodes where they are,
// and like the document it belongs to one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

// Under AddressSanitizer the arena marks memory it has not handed out, or
// has taken back, so that a node used after its release is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define QUEX_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUEX_ARENA_ASAN 1
#endif
#endif
#ifdef QUEX_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#define QUEX_ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QUEX_ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QUEX_ARENA_POISON(p, n) ((void)(p), (void)(n))
#define QUEX_ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace quex
{
namespace serialization
{
  class document_arena
  {
  public:
    // A new arena with one reference, or null when there is no memory for
    // one. Takes no memory for nodes until the first one is asked for.
    static document_arena* create() noexcept;

    void retain() noexcept { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept
    {
      if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        destroy();
    }

    void* allocate(std::size_t size)
    {
      size = round_up(size);
      if (size <= max_recycled_size)
      {
        free_node*& head = m_free[size / alignment];
        if (head)
        {
          free_node* node = head;
          QUEX_ARENA_UNPOISON(node, size);
          head = node->next;
          return node;
        }
      }
      if (static_cast<std::size_t>(m_limit - m_cursor) < size)
        return allocate_slow(size);
      void* p = m_cursor;
      m_cursor += size;
      QUEX_ARENA_UNPOISON(p, size);
      return p;
    }

    // Memory given back while the arena lives is kept for the next node of
    // the same size (a document whose entries are replaced does not grow
    // without end); the blocks go back to the heap with the arena.
    void deallocate(void* p, std::size_t size) noexcept
    {
      size = round_up(size);
      if (m_recycling && size <= max_recycled_size)
      {
        free_node* node = static_cast<free_node*>(p);
        node->next = m_free[size / alignment];
        m_free[size / alignment] = node;
      }
      QUEX_ARENA_POISON(p, size);
    }

    // Off while a document drops its whole tree: nothing freed then would be
    // used again.
    void set_recycling(bool on) noexcept { m_recycling = on; }

    // Bytes taken from the heap for blocks so far.
    std::size_t reserved_bytes() const noexcept { return m_reserved; }

  private:
    struct block
    {
      block* next;
      std::size_t size;
    };
    struct free_node
    {
      free_node* next;
    };

    // Map nodes hold pointers, strings and numbers: 8-byte alignment serves
    // them all (the allocator checks its type).
    static constexpr std::size_t alignment = 8;
    static constexpr std::size_t max_recycled_size = 256;
    static constexpr std::size_t first_block_size = 4096;
    static constexpr std::size_t largest_block_size = 65536;

    static std::size_t round_up(std::size_t size) noexcept { return (size + alignment - 1) & ~(alignment - 1); }

    document_arena() noexcept;
    ~document_arena();
    void destroy() noexcept;
    void* allocate_slow(std::size_t size);

    std::atomic<std::size_t> m_refs;
    char* m_cursor;
    char* m_limit;
    block* m_blocks;
    std::size_t m_next_block_size;
    std::size_t m_reserved;
    bool m_recycling;
    free_node* m_free[max_recycled_size / alignment + 1];
  };

  // Allocator of the entry maps: from an arena, or from the general heap
  // when it has none (a section made on its own, or a copy).
  template <class T>
  class arena_allocator
  {
  public:
    using value_type = T;
    // A copied map starts on the heap; moves and swaps take the source's
    // arena along, which the counted reference keeps alive.
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    arena_allocator() noexcept : m_arena(nullptr) {}
    explicit arena_allocator(document_arena* arena) noexcept : m_arena(arena)
    {
      if (m_arena)
        m_arena->retain();
    }
    arena_allocator(const arena_allocator& other) noexcept : arena_allocator(other.m_arena) {}
    arena_allocator(arena_allocator&& other) noexcept : m_arena(other.m_arena) { other.m_arena = nullptr; }
    template <class U>
    arena_allocator(const arena_allocator<U>& other) noexcept : arena_allocator(other.arena())
    {}
    arena_allocator& operator=(const arena_allocator& other) noexcept
    {
      if (other.m_arena)
        other.m_arena->retain();
      if (m_arena)
        m_arena->release();
      m_arena = other.m_arena;
      return *this;
    }
    arena_allocator& operator=(arena_allocator&& other) noexcept
    {
      if (this != &other)
      {
        if (m_arena)
          m_arena->release();
        m_arena = other.m_arena;
        other.m_arena = nullptr;
      }
      return *this;
    }
    ~arena_allocator()
    {
      if (m_arena)
        m_arena->release();
    }

    T* allocate(std::size_t n)
    {
      static_assert(alignof(T) <= 8, "the arena aligns to 8 bytes");
      if (m_arena && n == 1)
        return static_cast<T*>(m_arena->allocate(sizeof(T)));
      return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
      if (m_arena && n == 1)
        m_arena->deallocate(p, sizeof(T));
      else
        std::allocator<T>().deallocate(p, n);
    }

    arena_allocator select_on_container_copy_construction() const noexcept { return arena_allocator(); }

    document_arena* arena() const noexcept { return m_arena; }

  private:
    document_arena* m_arena;
  };

  template <class T, class U>
  bool operator==(const arena_allocator<T>& a, const arena_allocator<U>& b) noexcept
  {
    return a.arena() == b.arena();
  }
  template <class T, class U>
  bool operator!=(const arena_allocator<T>& a, const arena_allocator<U>& b) noexcept
  {
    return !(a == b);
  }
}
}
