// What a peer that wants to catch up gets from its short chain history
// (newest id first, the genesis id last): the height where the two chains
// meet and the ids, weights or whole blocks that follow it, each answer
// bounded before it is built. The nested calls run under the one chain
// lock and read transaction the outer call holds, so the split height, the
// ids and the chain height belong to one state of the chain.
#include "blockchain/blockchain.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "blockchain_db/block_txn_guards.h"
#include "common/pruning.h"
#include "hex.h"
#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Answers a peer's chain history through four overloads of one method that build on each other.
// The first turns the history into the split height. The second appends the ids, and on request
// the weights, from that height up, and the third wraps it and adds the top block's cumulative
// difficulty. The fourth fetches blocks, from a height the caller names or from the split. Nested
// calls take m_chain_lock again on the same thread, so the lock has to be re-entrant. A false
// return can leave out-values already written.
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  // Scans from the front and stops at the first id the database knows, which is the highest listed
  // block both sides share because the ids run newest first. With ids for heights 120, 110, 100
  // and 0, of which 100 and 0 are known here, split_height becomes 100. It is written only on a
  // match and names the shared block itself, not the one after it.
  bool Blockchain::find_blockchain_supplement(const std::list<crypto::hash>& history,
                                              std::uint64_t& split_height) const
  {
    MTRACE("Blockchain::find_blockchain_supplement");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    if (history.empty())
    {
      MCERROR("net.p2p", "Client sent wrong NOTIFY_REQUEST_CHAIN: m_block_ids.size()=" << history.size()
                                                                                      << ", dropping connection");
      return false;
    }
    block_read_guard rtxn(*m_db);
    const crypto::hash genesis = m_db->get_block_hash_from_height(0);
    // Once the last id is known to be our genesis, the scan below finds a match there at the
    // latest. The empty test has to come first, since back() needs an element.
    if (history.back() != genesis)
    {
      MCERROR("net.p2p", "Client sent wrong NOTIFY_REQUEST_CHAIN: genesis block mismatch: "
                             << "\n"
                             << "id: " << quex::hex_for_log(history.back()) << ", "
                             << "\n"
                             << "expected: " << quex::hex_for_log(genesis) << ","
                             << "\n"
                             << " dropping connection");
      return false;
    }
    for (const crypto::hash& id : history)
    {
      try
      {
        std::uint64_t height = 0;
        if (m_db->block_exists(id, &height))
        {
          split_height = height;
          return true;
        }
      }
      catch (const std::exception&)
      {
        // A failed lookup ends the search; moving on to an older id could report a split lower
        // than the real one.
        MWARNING("Non-critical error trying to find block by hash in BlockchainDB, hash: " << quex::hex_for_log(id));
        return false;
      }
    }
    MERROR("Internal error handling connection, can't find split point");
    return false;
  }

  // Appends to ids and weights without clearing them, one weight per id when weights is given. The
  // first id added is the shared block itself.
  bool Blockchain::find_blockchain_supplement(const std::list<crypto::hash>& history, std::vector<crypto::hash>& ids,
                                              std::vector<std::uint64_t>* weights, std::uint64_t& start_height,
                                              std::uint64_t& chain_height, bool clip_pruned) const
  {
    MTRACE("Blockchain::find_blockchain_supplement");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    if (!find_blockchain_supplement(history, start_height))
      return false;
    block_read_guard rtxn(*m_db);
    chain_height = get_current_blockchain_height();
    std::uint64_t stop_height = chain_height;
    if (clip_pruned)
    {
      const std::uint32_t seed = m_db->get_blockchain_pruning_seed();
      // A next unpruned height above start_height means the split block is itself pruned here, so
      // a clipped answer has nothing to start from.
      if (tools::get_next_unpruned_block_height(start_height, chain_height, seed) > start_height)
      {
        MDEBUG("We only have a pruned version of the common ancestor");
        return false;
      }
      stop_height = tools::get_next_pruned_block_height(start_height, chain_height, seed);
    }
    // Without clipping, a start of 100 and a chain height of 150 give 50 ids, heights 100 to 149,
    // or max_ids_per_answer if that is smaller. The split block is on the chain, so that
    // subtraction cannot wrap.
    const std::uint64_t room = std::min<std::uint64_t>(stop_height - start_height, max_ids_per_answer);
    ids.reserve(ids.size() + room);
    if (weights)
      weights->reserve(weights->size() + room);
    for (std::uint64_t h = start_height; h < start_height + room; ++h)
    {
      ids.push_back(m_db->get_block_hash_from_height(h));
      if (weights)
        weights->push_back(m_db->get_block_weight(h));
    }
    return true;
  }

  bool Blockchain::find_blockchain_supplement(const std::list<crypto::hash>& history, bool clip_pruned,
                                              NOTIFY_RESPONSE_CHAIN_ENTRY::request& resp) const
  {
    MTRACE("Blockchain::find_blockchain_supplement");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    if (!find_blockchain_supplement(history, resp.m_block_ids, &resp.m_block_weights, resp.start_height,
                                    resp.chain_height, clip_pruned))
      return false;
    const difficulty_type top = m_db->get_block_cumulative_difficulty(resp.chain_height - 1);
    // The difficulty is wider than 64 bits and travels as two halves: 2^64 + 5 is sent as 5 here
    // and 1 in the top64 field.
    resp.cumulative_difficulty = static_cast<std::uint64_t>(top & 0xffffffffffffffffull);
    resp.cumulative_difficulty_top64 = static_cast<std::uint64_t>(top >> 64);
    return true;
  }

  bool Blockchain::find_blockchain_supplement(std::uint64_t req_start_height, const std::list<crypto::hash>& history,
                                              std::vector<supplement_entry>& blocks, std::uint64_t& chain_height,
                                              std::uint64_t& start_height, bool pruned, bool get_miner_tx_hash,
                                              std::size_t max_blocks, std::size_t max_txs) const
  {
    MTRACE("Blockchain::find_blockchain_supplement");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    // A non-zero height replaces the history, which is then not examined at all and may be empty.
    // Zero means the split decides.
    if (req_start_height > 0)
    {
      if (req_start_height >= m_db->height())
        return false;
      start_height = req_start_height;
    }
    else if (!find_blockchain_supplement(history, start_height))
      return false;

    block_read_guard rtxn(*m_db);
    chain_height = get_current_blockchain_height();
    const std::uint64_t bound = std::min<std::uint64_t>(max_blocks, max_ids_per_answer);
    // Kept at zero when the start is not below the chain height, where the unsigned difference
    // would wrap to a huge count. The reserve also stays within max_ids_per_answer, however large
    // the caller's max_blocks is.
    const std::uint64_t left = chain_height > start_height ? chain_height - start_height : 0;
    blocks.reserve(blocks.size() + std::min(left, bound));
    // The miner transaction travels inside its block: each block's list
    // holds its other transactions only.
    if (!m_db->get_blocks_from(start_height, min_supplement_blocks, max_blocks, max_txs, max_supplement_bytes, blocks,
                               pruned, true, get_miner_tx_hash))
    {
      MERROR("Error getting blocks");
      return false;
    }
    return true;
  }
}
