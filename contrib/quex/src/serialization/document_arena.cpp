/*
 * A reference-counted arena that carves memory out of heap blocks by moving a cursor, and gives
 * the blocks back together when it is destroyed. allocate_slow() chains a new block in front of
 * the others and serves the request from it.
 */
#include "storages/document_arena.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace quex
{
namespace serialization
{
  document_arena* document_arena::create() noexcept
  {
    return new (std::nothrow) document_arena();
  }

  document_arena::document_arena() noexcept
    : m_refs(1), m_cursor(nullptr), m_limit(nullptr), m_blocks(nullptr), m_next_block_size(first_block_size), m_reserved(0),
      m_recycling(true)
  {
    std::fill(std::begin(m_free), std::end(m_free), nullptr);
  }

  document_arena::~document_arena()
  {
    while (m_blocks)
    {
      block* next = m_blocks->next;
      // The unused tail was poisoned when the block was made; the whole block must be accessible
      // again before the heap takes it back.
      QUEX_ARENA_UNPOISON(m_blocks, m_blocks->size);
      ::operator delete(m_blocks);
      m_blocks = next;
    }
  }

  void document_arena::destroy() noexcept
  {
    delete this;
  }

  void* document_arena::allocate_slow(std::size_t size)
  {
    // Blocks double up to a size that the heap still serves from its own
    // pages; a node larger than a block gets a block of its own.
    const std::size_t header = round_up(sizeof(block));
    const std::size_t block_size = std::max(m_next_block_size, header + size);
    block* b = static_cast<block*>(::operator new(block_size));
    b->next = m_blocks;
    b->size = block_size;
    m_blocks = b;
    m_reserved += block_size;
    m_next_block_size = std::min(m_next_block_size * 2, largest_block_size);
    char* const start = reinterpret_cast<char*>(b) + header;
    // What was left of the previous block is given up; the cursor now moves through this one.
    m_cursor = start + size;
    m_limit = reinterpret_cast<char*>(b) + block_size;
    QUEX_ARENA_POISON(m_cursor, static_cast<std::size_t>(m_limit - m_cursor));
    return start;
  }
}
}
