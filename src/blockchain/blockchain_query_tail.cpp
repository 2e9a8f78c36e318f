// The chain tail, block ids by height (also from a batch being prepared),
// the short history a peer uses to find the last shared block, and blocks
// by hash from the main chain or the stored alternative blocks.
#include "blockchain/blockchain.h"

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "blockchain_db/block_txn_guards.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/block_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Answers which block sits where: the top id, ids by height, a thinned list of ids for a peer, and
// whole blocks by hash. Lookups go to the database, except that get_pending_block_id_by_height
// hashes a block straight from the batch registered with set_pending_blocks, until
// clear_pending_blocks drops it. The batch fields have a shared lock of their own, apart from the
// chain lock.
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  crypto::hash Blockchain::get_tail_id(std::uint64_t& height) const
  {
    MTRACE("Blockchain::get_tail_id");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    return m_db->top_block_hash(&height);
  }

  crypto::hash Blockchain::get_tail_id() const
  {
    MTRACE("Blockchain::get_tail_id");
    // Without the chain lock a pop may run between the database's reads of
    // the height and of the top hash: both come from one read transaction.
    block_read_guard rtxn(*m_db);
    return m_db->top_block_hash();
  }

  // A height with no block gives a zeroed id instead of an exception; other failures are logged
  // and rethrown.
  crypto::hash Blockchain::get_block_id_by_height(std::uint64_t height) const
  {
    MTRACE("Blockchain::get_block_id_by_height");
    try
    {
      return m_db->get_block_hash_from_height(height);
    }
    catch (const BLOCK_DNE&)
    {
    }
    catch (const std::exception& e)
    {
      MERROR("Something went wrong fetching block hash by height: " << e.what());
      throw;
    }
    catch (...)
    {
      MERROR("Something went wrong fetching block hash by height");
      throw;
    }
    return crypto::hash{};
  }

  // Keeps the pointer, not a copy: the vector must stay alive and unchanged until
  // clear_pending_blocks. The exclusive lock waits for readers still hashing a block of the
  // previous batch.
  void Blockchain::set_pending_blocks(std::uint64_t first_height, const std::vector<block>* blocks)
  {
    std::unique_lock<std::shared_mutex> lock(m_pending_lock);
    m_pending_blocks = blocks;
    m_pending_count = blocks ? blocks->size() : 0;
    m_pending_first_height = blocks ? first_height : 0;
    m_compiled_area_skip_logged = false;
  }

  void Blockchain::clear_pending_blocks()
  {
    std::unique_lock<std::shared_mutex> lock(m_pending_lock);
    m_pending_first_height = 0;
    m_pending_count = 0;
    m_pending_blocks = nullptr;
  }

  crypto::hash Blockchain::get_pending_block_id_by_height(std::uint64_t height) const
  {
    {
      std::shared_lock<std::shared_mutex> lock(m_pending_lock);
      const std::uint64_t first = m_pending_first_height;
      // A first height of 0 means no batch. height >= first is tested before the subtraction,
      // which would wrap otherwise. With first 100 and 20 blocks, 119 comes from the batch and 120
      // from the database.
      if (first >= 1 && height >= first && height - first < m_pending_count && m_pending_blocks)
      {
        crypto::hash id;
        get_block_hash((*m_pending_blocks)[height - first], id);
        return id;
      }
    }
    return get_block_id_by_height(height);
  }

  bool Blockchain::get_short_chain_history(std::list<crypto::hash>& ids) const
  {
    MTRACE("Blockchain::get_short_chain_history");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    const std::uint64_t n = m_db->height();
    if (n == 0)
      return true;
    block_read_guard rtxn(*m_db);
    if (n >= 2)
    {
      std::uint64_t back = 1, step = 1;
      // Eleven ids in a row from the top, then gaps of 2, 4, 8 and so on. With n = 20 the heights
      // are 19 to 9, 7, 3, and finally 0. Stopping at back < n keeps genesis out of the loop, so
      // it is added just once, below.
      for (std::uint64_t i = 0; back < n; ++i)
      {
        ids.push_back(m_db->get_block_hash_from_height(n - back));
        if (i < 10)
          ++back;
        else
        {
          step *= 2;
          back += step;
        }
      }
    }
    ids.push_back(m_db->get_block_hash_from_height(0));
    return true;
  }

  // False means neither the main chain nor the alternative blocks hold the hash; blk and orphan
  // are then left as they were.
  bool Blockchain::get_block_by_hash(const crypto::hash& h, block& blk, bool* orphan) const
  {
    MTRACE("Blockchain::get_block_by_hash");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    try
    {
      blk = m_db->get_block(h);
      if (orphan)
        *orphan = false;
      return true;
    }
    catch (const BLOCK_DNE&)
    {
      blobdata blob;
      if (!m_db->get_alt_block(h, nullptr, &blob))
        return false;
      block parsed;
      if (!parse_and_validate_block_from_blob(blob, parsed))
      {
        MERROR("Found block " << quex::hex_for_log(h) << " in alt chain, but failed to parse it");
        // Thrown inside a handler, this goes straight to the caller; the handlers below do not see
        // it.
        throw std::runtime_error("Found block in alt chain, but failed to parse it");
      }
      blk = std::move(parsed);
      if (orphan)
        *orphan = true;
      return true;
    }
    catch (const std::exception& e)
    {
      MERROR("Something went wrong fetching block by hash: " << e.what());
      throw;
    }
    catch (...)
    {
      MERROR("Something went wrong fetching block hash by hash");
      throw;
    }
  }
}
