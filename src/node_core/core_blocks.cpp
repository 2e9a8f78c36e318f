// Blocks coming into the chain: from outside as blobs (size checks, parse,
// the chain's addition inside one prepared batch) and from the node's own
// miner (paused while its block goes in through the same batch pipeline,
// then relayed to the peers when it extended the main chain).
//
// The chain's batch sizes the database's map for the bytes it is told of,
// some 22,500 times over (up to a cap), before anything is judged. So both
// roads first measure what they will tell it of: each block blob against
// the chain's weight limit, and the transactions sent along with it against
// what any block the peer could be syncing could carry
// (check_incoming_block_txs).
//
// Every prepare is paired with one cleanup on every path, exceptions
// included: a batch left open would refuse every later block, and the
// core's incoming lock left held would stop every other thread's blocks
// and transactions for good. No exception leaves either road: what the
// chain throws on a peer's blocks refuses them, logged, as a false answer.
// The chain judges a block inside the batch; the verdict holds once the
// batch is committed, so a road whose cleanup fails reports only what the
// database kept.
#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "blockchain_db/relay.h"
#include "consensus/weight_rules.h"
#include "hex.h"
#include "log.h"
#include "node_core/core.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/block_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  namespace
  {
    // Runs `f` once: when it leaves scope, or earlier through run().
    template <class F>
    class on_scope_exit
    {
    public:
      explicit on_scope_exit(F f) : m_f(std::move(f)) {}
      on_scope_exit(const on_scope_exit&) = delete;
      on_scope_exit& operator=(const on_scope_exit&) = delete;
      ~on_scope_exit() { run(); }
      void run()
      {
        if (m_armed)
        {
          m_armed = false;
          m_f();
        }
      }

    private:
      F m_f;
      bool m_armed = true;
    };

    // The exception being handled, logged as the core logs what it caught
    // at `where`.
    void log_current_exception(const char* where)
    {
      try
      {
        throw;
      }
      catch (const std::exception& e)
      {
        MERROR("Exception at [" << where << "], what=" << e.what());
      }
      catch (...)
      {
        MERROR("Exception at [" << where << "], generic exception \"...\"");
      }
    }

    std::uint64_t blob_bytes(const std::vector<tx_blob_entry>& txs)
    {
      std::uint64_t bytes = 0;
      for (const tx_blob_entry& tx : txs)
        bytes += tx.blob.size();
      return bytes;
    }

    std::uint64_t blob_bytes(const pool_supplement& supplement)
    {
      std::uint64_t bytes = 0;
      for (const auto& tx : supplement.txs_by_txid)
        bytes += tx.second.second.size();
      return bytes;
    }

    // Where a block the chain reported added stands in the main chain.
    struct main_chain_place
    {
      std::uint64_t height = 0;
      crypto::hash id{};
    };

    // A block joins the main chain as its new top, by itself or at the end
    // of a switch: read while the block's batch is still open. Empty when
    // the block was not added or the top cannot be read.
    std::optional<main_chain_place> place_of_added_block(const Blockchain& chain,
                                                         const block_verification_context& bvc)
    {
      if (!bvc.m_added_to_main_chain)
        return std::nullopt;
      try
      {
        main_chain_place place;
        place.id = chain.get_tail_id(place.height);
        return place;
      }
      catch (...)
      {
        return std::nullopt;
      }
    }

    // The batch that held a block did not end cleanly (its commit refused by
    // the disk, or the store after it failed): the block's verdict follows
    // what the database kept. A block the main chain does not hold at its
    // place was lost with the batch: a failure of this node, not of the
    // block, answered as a local failure and not recorded as invalid, so
    // that the same block offered again is judged anew. True when the
    // block stands in the main chain.
    bool settle_verdict_after_failed_batch(const Blockchain& chain, const std::optional<main_chain_place>& place,
                                           block_verification_context& bvc)
    {
      if (!bvc.m_added_to_main_chain)
        return false;
      bool kept = false;
      try
      {
        kept = place && chain.get_block_id_by_height(place->height) == place->id;
      }
      catch (...)
      {
        // A database that cannot be read vouches for nothing.
      }
      if (kept)
        return true;
      if (place)
        MERROR("Block " << quex::hex_for_log(place->id) << " at height " << place->height
                        << " is not in the chain: the database lost the batch that added it");
      else
        MERROR("A block is not in the chain: the database lost the batch that added it");
      bvc.m_added_to_main_chain = false;
      bvc.m_local_failure = true;
      return false;
    }
  }

  block_complete_entry get_block_complete_entry(block& b, tx_memory_pool& pool)
  {
    block_complete_entry entry{};
    entry.pruned = false;
    entry.block = block_to_blob(b);
    entry.block_weight = 0;
    entry.txs.reserve(b.tx_hashes.size());
    for (const crypto::hash& h : b.tx_hashes)
    {
      tx_blob_entry tx{};
      if (!pool.get_transaction(h, tx.blob, relay_category::all))
      {
        MERROR("Transaction not found in pool");
        throw std::runtime_error("Transaction not found in pool");
      }
      tx.prunable_hash = crypto::hash{};
      entry.txs.push_back(std::move(tx));
    }
    return entry;
  }

  bool core::check_incoming_block_size(const blobdata& block_blob) const
  {
    const std::uint64_t limit = m_blockchain_storage.get_current_cumulative_block_weight_limit() + 100;
    if (block_blob.size() > limit)
    {
      MINFO("WRONG BLOCK BLOB, sanity check failed on size " << block_blob.size() << ", rejected");
      return false;
    }
    return true;
  }

  // A transaction weighs at least its blob (the weight is the blob's size,
  // plus a clawback for a bulletproof over several outputs; a pruned blob is
  // smaller still), and a block's transactions together weigh at most that
  // block's weight limit, twice its effective median. The limit moves block
  // by block: the next block's cannot bound the later blocks of a batch or a
  // branch's blocks, or a valid batch across a steep rise would be refused
  // every time it came.
  //
  // From version 10 the effective median is at most weight_growth_cap times
  // the long-term one, which stands on 100,000 blocks' long-term weights
  // that a batch or a branch barely moves; from version 15 the next block's
  // limit is at least twice the long-term median. So the cap times the
  // larger of the two is a ceiling the blocks of a batch or a branch stay
  // under; below version 10 (no long-term median) it is a generous multiple
  // of the next block's limit. The bound serves only the database's map,
  // sized for the bytes many times over before any block is judged: the
  // chain holds every block to its own limit.
  std::uint64_t core::incoming_block_txs_ceiling() const
  {
    const std::uint64_t limit = m_blockchain_storage.get_current_cumulative_block_weight_limit();
    const std::uint64_t long_term = m_blockchain_storage.get_long_term_effective_median_weight();
    return consensus::weight_growth_cap * std::max(limit, 2 * long_term);
  }

  // A block lists each of its transactions by a 32-byte hash in its blob,
  // and a peer sends only transactions the block lists.
  bool core::check_incoming_block_txs(const blobdata& block_blob, std::size_t tx_count, std::uint64_t tx_bytes) const
  {
    const std::uint64_t ceiling = incoming_block_txs_ceiling();
    const std::size_t listable = block_blob.size() / sizeof(crypto::hash);
    if (tx_count > listable || tx_bytes > ceiling)
    {
      MINFO("WRONG BLOCK TRANSACTIONS, sanity check failed on " << tx_count << " transactions of " << tx_bytes
                                                                << " bytes with a block blob of " << block_blob.size()
                                                                << " bytes (at most " << listable << " of " << ceiling
                                                                << " bytes), rejected");
      return false;
    }
    return true;
  }

  bool core::handle_incoming_block(const blobdata& block_blob, const block* b, block_verification_context& bvc,
                                   bool update_miner_blocktemplate)
  {
    pool_supplement none;
    return handle_incoming_block(block_blob, b, bvc, none, update_miner_blocktemplate);
  }

  bool core::handle_incoming_block(const blobdata& block_blob, const block* b, block_verification_context& bvc,
                                   pool_supplement& extra_tx_map, bool update_miner_blocktemplate)
  {
    bvc = block_verification_context{};
    try
    {
      if (!check_incoming_block_size(block_blob))
      {
        bvc.m_verification_failed = true;
        return false;
      }
      block parsed;
      if (!b)
      {
        if (!parse_and_validate_block_from_blob(block_blob, parsed))
        {
          MINFO("Failed to parse and validate new block");
          bvc.m_verification_failed = true;
          return false;
        }
        b = &parsed;
      }
      m_blockchain_storage.add_new_block(*b, bvc, extra_tx_map);
      if (update_miner_blocktemplate && bvc.m_added_to_main_chain)
        update_miner_block_template();
      return true;
    }
    catch (...)
    {
      log_current_exception("core::handle_incoming_block()");
    }
    return false;
  }

  bool core::handle_single_incoming_block(const blobdata& block_blob, const block* b,
                                          block_verification_context& bvc, pool_supplement& extra_tx_map,
                                          bool update_miner_blocktemplate)
  {
    // Declared in this order so that the batch is cleaned up before the
    // core's lock is released, on every way out.
    std::lock_guard<std::recursive_mutex> lock(m_incoming_tx_lock);
    // Measured before the chain's batch is opened: the batch sizes the
    // database's map for the bytes it is told of (many times over), so a
    // blob or a supplement far over the limit would otherwise grow the map
    // first.
    const std::uint64_t tx_bytes = blob_bytes(extra_tx_map);
    if (!check_incoming_block_size(block_blob) ||
        !check_incoming_block_txs(block_blob, extra_tx_map.txs_by_txid.size(), tx_bytes))
    {
      bvc = block_verification_context{};
      bvc.m_verification_failed = true;
      return false;
    }
    try
    {
      m_blockchain_storage.prepare_handle_incoming_block_no_preprocess(block_blob.size() + tx_bytes);
    }
    catch (...)
    {
      // No batch was opened and the chain's locks went with the throw. The
      // block was not judged: the verdict says nothing against it.
      log_current_exception("core::handle_single_incoming_block()");
      bvc = block_verification_context{};
      return false;
    }
    bool cleaned_up = false;
    on_scope_exit cleanup([this, &cleaned_up] {
      try
      {
        cleaned_up = m_blockchain_storage.cleanup_handle_incoming_blocks(false);
      }
      catch (...)
      {
        MERROR("The incoming block's batch could not be cleaned up");
      }
    });
    const bool answer = handle_incoming_block(block_blob, b, bvc, extra_tx_map, update_miner_blocktemplate);
    const std::optional<main_chain_place> place = place_of_added_block(m_blockchain_storage, bvc);
    const bool reported_added = bvc.m_added_to_main_chain;
    // The verdict was given inside the batch: it holds once the batch ended.
    cleanup.run();
    if (cleaned_up)
      return answer;
    if (settle_verdict_after_failed_batch(m_blockchain_storage, place, bvc))
      return answer;
    // The miner's template, refreshed on the lost block, is made again on
    // the top the database kept.
    if (update_miner_blocktemplate && reported_added)
    {
      try
      {
        update_miner_block_template();
      }
      catch (...)
      {
        MERROR("No new block template after a lost block");
      }
    }
    return false;
  }

  bool core::prepare_handle_incoming_blocks(const std::vector<block_complete_entry>& blocks_entry,
                                            std::vector<block>& blocks)
  {
    m_incoming_tx_lock.lock();
    // Every block and its transactions are measured before the chain sizes
    // the batch's database map by the batch's bytes and parses the blocks:
    // one entry far over the limit refuses the batch at no cost. The chain
    // holds nothing yet.
    for (const block_complete_entry& entry : blocks_entry)
    {
      if (!check_incoming_block_size(entry.block) ||
          !check_incoming_block_txs(entry.block, entry.txs.size(), blob_bytes(entry.txs)))
      {
        blocks.clear();
        m_incoming_tx_lock.unlock();
        return false;
      }
    }
    bool ok = false;
    try
    {
      ok = m_blockchain_storage.prepare_handle_incoming_blocks(blocks_entry, blocks);
    }
    catch (...)
    {
      // The batch is a peer's: whatever the chain threw on it is a refusal,
      // not an escape into the peer protocol. The chain holds nothing after
      // a throw (its locks released, the batch it opened aborted); neither
      // does the core.
      log_current_exception("core::prepare_handle_incoming_blocks()");
      blocks.clear();
      m_incoming_tx_lock.unlock();
      return false;
    }
    if (!ok)
    {
      cleanup_handle_incoming_blocks(false);
      return false;
    }
    return true;
  }

  bool core::cleanup_handle_incoming_blocks(bool force_sync)
  {
    bool ok = false;
    try
    {
      ok = m_blockchain_storage.cleanup_handle_incoming_blocks(force_sync);
    }
    catch (...)
    {
      ok = false;
    }
    m_incoming_tx_lock.unlock();
    return ok;
  }

  bool core::handle_block_found(block& b, block_verification_context& bvc)
  {
    bvc = block_verification_context{};
    // The other mining threads wait while this block goes in. Whatever
    // happens below they resume, after a new template once the chain has
    // seen the block.
    bool chain_saw_block = false;
    pause_mine();
    on_scope_exit resume([this, &chain_saw_block] {
      if (chain_saw_block)
      {
        try
        {
          update_miner_block_template();
        }
        catch (...)
        {
          MERROR("No new block template after a found block");
        }
      }
      resume_mine();
    });
    try
    {
      // Two workers can solve one template: the second solve comes once the
      // first block took the template's transactions out of the pool. Such
      // a block names a parent the chain has moved past; it is stale, not a
      // fault.
      if (b.prev_id != m_blockchain_storage.get_tail_id() &&
          std::any_of(b.tx_hashes.begin(), b.tx_hashes.end(), [this](const crypto::hash& h) {
            return !m_mempool.have_tx(h, relay_category::all);
          }))
      {
        MINFO("Found block " << quex::hex_for_log(get_block_hash(b))
                             << " was solved on a template the chain has moved past, dropped");
        return false;
      }
      std::vector<block_complete_entry> blocks;
      try
      {
        blocks.push_back(get_block_complete_entry(b, m_mempool));
      }
      catch (const std::exception&)
      {
        return false;
      }

      std::vector<block> scratch;
      if (!prepare_handle_incoming_blocks(blocks, scratch))
      {
        MERROR("Block found, but failed to prepare to add");
        return false;
      }
      bool cleaned_up = false;
      {
        on_scope_exit cleanup([this, &cleaned_up] { cleaned_up = cleanup_handle_incoming_blocks(true); });
        chain_saw_block = true;
        m_blockchain_storage.add_new_block(b, bvc);
      }
      resume.run();

      // A block the database lost with its batch is neither reported added
      // nor announced.
      if (!cleaned_up && !settle_verdict_after_failed_batch(
                             m_blockchain_storage, main_chain_place{get_block_height(b), get_block_hash(b)}, bvc))
        return false;
      if (bvc.m_verification_failed)
      {
        MERROR("mined block failed verification");
        return false;
      }
      if (bvc.m_local_failure)
      {
        MERROR("The mined block could not be stored: this node failed, not the block");
        return false;
      }
      if (!bvc.m_added_to_main_chain)
        return true;

      block_relay_request arg{};
      arg.current_blockchain_height = m_blockchain_storage.get_current_blockchain_height();
      peer_connection_context exclude_context{};

      std::vector<crypto::hash> missed;
      for (const crypto::hash& h : b.tx_hashes)
        if (!m_blockchain_storage.have_tx(h))
          missed.push_back(h);
      if (!missed.empty())
      {
        if (m_blockchain_storage.get_block_id_by_height(get_block_height(b)) != get_block_hash(b))
        {
          MINFO("Block found but, seems that reorganize just happened after that, do not relay this block");
          return true;
        }
        MERROR("can't find some transactions in found block:" << quex::hex_for_log(get_block_hash(b))
                                                               << " b.tx_hashes.size()=" << b.tx_hashes.size()
                                                               << ", missed_txs.size()" << missed.size());
        return false;
      }

      // Peers get the block with its transactions (the pool's blobs taken
      // before the block went in), so that a peer whose pool lacks one can
      // still check and store the block.
      arg.b = std::move(blocks.front());
      m_protocol->relay_block(arg, exclude_context);
      return true;
    }
    catch (...)
    {
      log_current_exception("core::handle_block_found()");
    }
    return false;
  }
}
