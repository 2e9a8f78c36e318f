// Runs of block ids a peer announces, checked chunk by chunk (512 heights)
// against the compiled-in group hashes. A chunk that matches records each
// height's expected id (and weight) so that the block addition can take
// those blocks by id instead of by proof of work.
#include "blockchain/blockchain.h"

#include <algorithm>
#include <mutex>

#include "log.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    constexpr std::uint64_t prevalidate_chunk = 512;
  }

  std::uint64_t Blockchain::prevalidate_block_hashes(std::uint64_t height, const std::vector<crypto::hash>& hashes,
                                                     const std::vector<std::uint64_t>& weights)
  {
    const std::uint64_t n_hashes = hashes.size();
    if (!weights.empty() && weights.size() != hashes.size())
    {
      MERROR("Unexpected weights size");
      return 0;
    }
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    const std::uint64_t area = m_block_group_hashes.size() * prevalidate_chunk;
    if (height >= area || m_blocks_hash_check.empty())
      return n_hashes;
    // An empty run has nothing usable (and its last height would wrap).
    if (n_hashes == 0)
      return 0;

    std::uint64_t first_index = height / prevalidate_chunk;
    const std::uint64_t last_index = (height + n_hashes - 1) / prevalidate_chunk;
    MDEBUG("Blocks " << height << " - " << (height + n_hashes - 1) << " start at " << first_index << " and end at "
                     << last_index);
    if (first_index == last_index && n_hashes < prevalidate_chunk && (height + n_hashes) % prevalidate_chunk != 0)
      return n_hashes;

    // The working lists start at a chunk boundary: the chunk's stored ids
    // before the run, or, when those are not stored yet, the run from its
    // next chunk on.
    const bool with_weights = !weights.empty();
    std::vector<crypto::hash> work_hashes;
    std::vector<std::uint64_t> work_weights;
    work_hashes.reserve(n_hashes + prevalidate_chunk - 1);
    if (with_weights)
      work_weights.reserve(n_hashes + prevalidate_chunk - 1);
    std::size_t skip = 0;
    if (m_db->height() < height && height % prevalidate_chunk != 0)
    {
      skip = static_cast<std::size_t>(std::min<std::uint64_t>(prevalidate_chunk - height % prevalidate_chunk, n_hashes));
      ++first_index;
    }
    else
    {
      for (std::uint64_t h = first_index * prevalidate_chunk; h < height; ++h)
      {
        work_hashes.push_back(m_db->get_block_hash_from_height(h));
        if (with_weights)
          work_weights.push_back(m_db->get_block_weight(h));
      }
    }
    work_hashes.insert(work_hashes.end(), hashes.begin() + skip, hashes.end());
    if (with_weights)
      work_weights.insert(work_weights.end(), weights.begin() + skip, weights.end());

    // Below zero (wrapped) until the first chunk is accepted, unless the
    // run starts at a boundary or its first chunk was skipped.
    std::uint64_t usable = first_index * prevalidate_chunk - height;
    std::vector<std::uint8_t> weight_bytes(with_weights ? prevalidate_chunk * 8 : 0);
    for (std::uint64_t n = first_index; n <= last_index; ++n)
    {
      if (n >= m_block_group_hashes.size())
      {
        usable = std::min(usable + prevalidate_chunk, n_hashes);
        continue;
      }
      const std::size_t offset = static_cast<std::size_t>((n - first_index) * prevalidate_chunk);
      if (work_hashes.size() < offset + prevalidate_chunk)
        break;
      const crypto::hash ids_hash =
          crypto::qs_fast_hash(work_hashes.data() + offset, prevalidate_chunk * sizeof(crypto::hash));
      bool match = ids_hash == m_block_group_hashes[n].first;
      if (match && with_weights)
      {
        // Little-endian 64-bit weights, as the compiled data hashes them.
        for (std::size_t i = 0; i < prevalidate_chunk; ++i)
          for (int b = 0; b < 8; ++b)
            weight_bytes[8 * i + b] = static_cast<std::uint8_t>(work_weights[offset + i] >> (8 * b));
        match = crypto::qs_fast_hash(weight_bytes.data(), weight_bytes.size()) == m_block_group_hashes[n].second;
      }
      if (!match)
      {
        MDEBUG("invalid hash for blocks " << n * prevalidate_chunk << " - " << (n * prevalidate_chunk + prevalidate_chunk - 1));
        break;
      }
      for (std::size_t i = 0; i < prevalidate_chunk; ++i)
      {
        auto& entry = m_blocks_hash_check[n * prevalidate_chunk + i];
        const crypto::hash& id = work_hashes[offset + i];
        if (entry.first != crypto::hash{} && entry.first != id)
        {
          MERROR("Consistency failure in m_blocks_hash_check construction");
          return 0;
        }
        entry.first = id;
        if (with_weights)
        {
          const std::uint64_t w = work_weights[offset + i];
          if (entry.second != 0 && entry.second != w)
          {
            MERROR("Consistency failure in m_blocks_hash_check construction");
            return 0;
          }
          entry.second = w;
        }
      }
      usable += prevalidate_chunk;
    }
    MDEBUG("usable: " << usable << " / " << n_hashes);
    if (usable >= 0x7FFFFFFFFFFFFFFFull)
    {
      MERROR("usable is negative");
      return 0;
    }
    return usable;
  }

  bool Blockchain::has_block_weights(std::uint64_t height, std::uint64_t nblocks) const
  {
    if (nblocks == 0)
    {
      MERROR("nblocks is 0");
      return false;
    }
    // The last height of the range, taken apart so that a huge height
    // cannot wrap past the end.
    if (height >= m_blocks_hash_check.size() || nblocks - 1 >= m_blocks_hash_check.size() - height)
      return false;
    for (std::uint64_t h = height; h < height + nblocks; ++h)
      if (m_blocks_hash_check[h].second == 0)
        return false;
    return true;
  }
}
