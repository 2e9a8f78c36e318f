// The wallet's copy of the chain's block ids. The oldest part can be cut
// away (m_offset counts the ids dropped), but the genesis id is always kept:
// it tells which chain the wallet follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "crypto/hash.h"

namespace tools
{
  struct hashchain
  {
    std::uint64_t m_offset = 0;   // height of m_hashes.front()
    crypto::hash m_genesis{};     // id of block 0, kept when trimmed
    std::deque<crypto::hash> m_hashes;

    // The chain's height: ids dropped plus ids held.
    std::uint64_t size() const { return m_offset + m_hashes.size(); }
    bool empty() const { return m_offset == 0 && m_hashes.empty(); }
    std::uint64_t offset() const { return m_offset; }
    const crypto::hash& genesis() const { return m_genesis; }

    // The first id appended to an empty, untrimmed chain is the genesis id.
    void push_back(const crypto::hash& id)
    {
      if (m_offset == 0 && m_hashes.empty())
        m_genesis = id;
      m_hashes.push_back(id);
    }

    // Drops ids from the front while the offset is below `height`, always
    // keeping one id so that the chain can still be extended and compared.
    void trim(std::uint64_t height)
    {
      while (height > m_offset && m_hashes.size() > 1)
      {
        m_hashes.pop_front();
        ++m_offset;
      }
      m_hashes.shrink_to_fit();
    }

    // Gives a chain trimmed down to no id its last one back: `id` is the id
    // at height offset - 1.
    void refill(const crypto::hash& id)
    {
      m_hashes.push_back(id);
      --m_offset;
    }

    // Empties the chain; the genesis id stays until a new first id arrives.
    void clear()
    {
      m_offset = 0;
      m_hashes.clear();
    }
  };
}
