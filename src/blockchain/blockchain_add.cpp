// Where every block enters the chain: under the pool lock and then the chain
// lock, a block known anywhere (main chain, alternative blocks, invalid set)
// is refused as known, a block on the top goes to the main-chain addition
// and any other to the alternative-block handling. A standard exception
// from below refuses the block, or, when the database or the memory failed,
// leaves it unjudged as a local failure; the locks and the read transaction
// end with their scopes. A stored branch whose switch such a failure cut
// short is tried again with the next block. A stored block offered again
// has the heaviest stored branch through it tried, when it carries more
// work than the main chain; one a branch's switch waits for hands what it
// brings to the pool first. Inside an incoming batch that holds a refused
// write no block is judged, each left unjudged as a local failure. Beside
// it, the removal of a list of transactions from the pool.
#include "blockchain/blockchain.h"

#include <mutex>
#include <new>
#include <optional>

#include "blockchain_db/block_txn_guards.h"
#include "blockchain_db/db_exceptions.h"
#include "debug_lock_sleep.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/block_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  bool Blockchain::add_new_block(const block& bl, block_verification_context& bvc)
  {
    pool_supplement none;
    return add_new_block(bl, bvc, none);
  }

  bool Blockchain::add_new_block(const block& bl, block_verification_context& bvc, pool_supplement& extra_block_txs)
  {
    MTRACE("Blockchain::add_new_block");
    try
    {
      crypto::hash id{};
      if (!get_block_hash(bl, id))
      {
        MERROR("A block whose hash cannot be computed is refused");
        bvc.m_verification_failed = true;
        return false;
      }
      std::lock_guard<chain_pool_link> pool_lock(m_tx_pool);
      quex::debug::sleep_before_nested_lock();
      std::lock_guard<quex::critical_section> lock(m_chain_lock);
      if (m_batch_open && !m_batch_ok)
      {
        // The batch holds part of a refused block and is aborted whole at
        // its cleanup: a block judged against it now could be reported
        // added and then lost, or refused for what the refused block left.
        MERROR("The batch of incoming blocks holds a failed write: block " << quex::hex_for_log(id)
                                                                            << " is not judged inside it");
        bvc.m_local_failure = true;
        return false;
      }
      // A switch this machine's failure cut short comes first: the block
      // is then judged against the chain the node should be on.
      const interrupted_switch noted = m_interrupted_switch;
      if (noted.tip != crypto::hash{} && noted.tip != id)
        retry_stored_branch(noted.tip, noted.forced);
      std::optional<block_read_guard> rtxn;
      rtxn.emplace(*m_db);
      int where = -1;
      if (have_block(id, &where))
      {
        if (where == block_in_alternative_chain)
        {
          rtxn.reset();
          // A stored block offered again. One a branch's switch waits for
          // may bring what it lacked: that goes to the pool first. Then
          // the heaviest stored branch through it is tried, should it
          // carry more work than the main chain (its switch lost to a
          // failure here, waiting, or left behind on a parent become the
          // top); a switch that waits is begun only once the block can
          // pass.
          bool forced = noted.tip == id && noted.forced;
          const auto waited_for = m_waiting_branches.find(id);
          if (waited_for != m_waiting_branches.end())
          {
            forced = forced || waited_for->second.forced;
            if (!take_stored_block_supplement(bl, id, bvc, extra_block_txs))
              return false;
          }
          const switch_outcome outcome = retry_stored_branch(id, forced);
          if (outcome != switch_outcome::not_tried)
            return judge_switch(outcome, bvc);
        }
        MTRACE("block with id = " << quex::hex_for_log(id) << " already exists");
        bvc.m_already_exists = true;
        return false;
      }
      if (bl.prev_id != get_tail_id())
      {
        bvc.m_added_to_main_chain = false;
        rtxn.reset();
        return handle_alternative_block(bl, id, bvc, extra_block_txs);
      }
      rtxn.reset();
      return handle_block_to_main_chain(bl, id, bvc, extra_block_txs);
    }
    catch (const std::exception& e)
    {
      MERROR("Exception at [add_new_block], what=" << e.what());
      (local_failure(e) ? bvc.m_local_failure : bvc.m_verification_failed) = true;
      return false;
    }
  }

  bool Blockchain::local_failure(const std::exception& e)
  {
    return dynamic_cast<const DB_ERROR*>(&e) || dynamic_cast<const DB_ERROR_TXN_START*>(&e) ||
           dynamic_cast<const std::bad_alloc*>(&e);
  }

  bool Blockchain::flush_txes_from_pool(const std::vector<crypto::hash>& txids)
  {
    std::lock_guard<chain_pool_link> pool_lock(m_tx_pool);
    bool res = true;
    for (const crypto::hash& txid : txids)
    {
      MINFO("Removing txid " << quex::hex_for_log(txid) << " from the pool");
      if (!m_tx_pool.have_tx(txid, relay_category::all))
        continue;
      pool_tx_details taken;
      if (!m_tx_pool.take_tx(txid, taken))
      {
        MERROR("Failed to remove txid " << quex::hex_for_log(txid) << " from the pool");
        res = false;
      }
    }
    return res;
  }
}
