// Blocks and transactions read back from the main chain: by height range or
// by id, transactions parsed, as whole or pruned blobs, as entries with the
// hash of their prunable part, or split into both parts; and a peer's
// request for blocks with their transactions; walks over stored blocks and
// transactions. Nothing here changes the chain. Each read holds the chain
// lock for its whole run, so a block and its transactions come from one
// state of the chain; the walks go straight to the database, without it.
#include "blockchain/blockchain.h"

#include <algorithm>
#include <exception>
#include <list>
#include <mutex>
#include <utility>

#include "blockchain_db/block_txn_guards.h"
#include "common/pruning.h"
#include "hex.h"
#include "log.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    namespace retrieval
    {
      // Room for the answer to `n` asked-for ids: a peer chooses n, so it
      // never sizes an allocation beyond one answer's bound.
      template <class container_t>
      void reserve_for_ids(container_t& c, std::size_t n)
      {
        c.reserve(c.size() + std::min(n, Blockchain::max_ids_per_answer));
      }

      bool fill(const BlockchainDB& db, const crypto::hash& id, blobdata& blob, bool pruned)
      {
        if (pruned)
        {
          if (!db.get_pruned_tx_blob(id, blob))
          {
            MDEBUG("Pruned transaction blob not found for " << quex::hex_for_log(id));
            return false;
          }
        }
        else if (!db.get_tx_blob(id, blob))
        {
          MDEBUG("Transaction blob not found for " << quex::hex_for_log(id));
          return false;
        }
        return true;
      }

      bool fill(const BlockchainDB& db, const crypto::hash& id, tx_blob_entry& entry, bool pruned)
      {
        entry.prunable_hash = crypto::hash{};
        if (!fill(db, id, entry.blob, pruned))
          return false;
        if (!pruned)
          return true;
        if (is_v1_tx(entry.blob))
        {
          // A version-1 transaction has no separate prunable part worth a
          // hash: it is sent whole.
          blobdata prunable;
          if (!db.get_prunable_tx_blob(id, prunable))
          {
            MDEBUG("Prunable transaction blob not found for " << quex::hex_for_log(id));
            return false;
          }
          entry.blob.append(prunable);
          return true;
        }
        if (!db.get_prunable_tx_hash(id, entry.prunable_hash))
        {
          MDEBUG("Prunable transaction data hash not found for " << quex::hex_for_log(id));
          return false;
        }
        return true;
      }

      template <class entry_t>
      bool fill_all(const BlockchainDB& db, const std::vector<crypto::hash>& ids, std::vector<entry_t>& txs,
                    std::vector<crypto::hash>& missed, bool pruned)
      {
        try
        {
          reserve_for_ids(txs, ids.size());
          for (const crypto::hash& id : ids)
          {
            entry_t entry{};
            if (fill(db, id, entry, pruned))
              txs.push_back(std::move(entry));
            else
              missed.push_back(id);
          }
        }
        catch (const std::exception&)
        {
          return false;
        }
        return true;
      }
    }
  }

  bool Blockchain::get_blocks(std::uint64_t start_height, std::size_t count, std::vector<block_entry>& blocks) const
  {
    MTRACE("Blockchain::get_blocks");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    const std::uint64_t height = m_db->height();
    if (start_height >= height)
      return false;
    const std::uint64_t end = count < height - start_height ? start_height + count : height;
    blocks.reserve(blocks.size() + (end - start_height));
    for (std::uint64_t h = start_height; h < end; ++h)
    {
      blocks.emplace_back(m_db->get_block_blob_from_height(h), block{});
      if (!parse_and_validate_block_from_blob(blocks.back().first, blocks.back().second))
      {
        MERROR("Invalid block");
        return false;
      }
    }
    return true;
  }

  bool Blockchain::get_blocks(std::uint64_t start_height, std::size_t count, std::vector<block_entry>& blocks,
                              std::vector<blobdata>& txs) const
  {
    MTRACE("Blockchain::get_blocks");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    if (start_height >= m_db->height())
      return false;
    const std::size_t first = blocks.size();
    if (!get_blocks(start_height, count, blocks))
      return false;
    for (std::size_t i = first; i < blocks.size(); ++i)
    {
      std::vector<crypto::hash> missed;
      // A read that failed outright leaves no missed id but is as short.
      if (!get_transactions_blobs(blocks[i].second.tx_hashes, txs, missed) || !missed.empty())
      {
        MERROR("has missed transactions in own block in main blockchain");
        return false;
      }
    }
    return true;
  }

  template <class ids_t, class blocks_t, class missed_t>
  bool Blockchain::get_blocks(const ids_t& block_ids, blocks_t& blocks, missed_t& missed) const
  {
    MTRACE("Blockchain::get_blocks");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    try
    {
      retrieval::reserve_for_ids(blocks, block_ids.size());
      for (const crypto::hash& id : block_ids)
      {
        std::uint64_t height = 0;
        if (!m_db->block_exists(id, &height))
        {
          missed.push_back(id);
          continue;
        }
        blocks.emplace_back(m_db->get_block_blob_from_height(height), block{});
        if (!parse_and_validate_block_from_blob(blocks.back().first, blocks.back().second))
        {
          MERROR("Invalid block: " << quex::hex_for_log(id));
          blocks.pop_back();
          missed.push_back(id);
        }
      }
    }
    catch (const std::exception&)
    {
      return false;
    }
    return true;
  }

  bool Blockchain::get_transactions_blobs(const std::vector<crypto::hash>& ids, std::vector<blobdata>& txs,
                                          std::vector<crypto::hash>& missed, bool pruned) const
  {
    MTRACE("Blockchain::get_transactions_blobs");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    return retrieval::fill_all(*m_db, ids, txs, missed, pruned);
  }

  bool Blockchain::get_transactions_blobs(const std::vector<crypto::hash>& ids, std::vector<tx_blob_entry>& txs,
                                          std::vector<crypto::hash>& missed, bool pruned) const
  {
    MTRACE("Blockchain::get_transactions_blobs");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    return retrieval::fill_all(*m_db, ids, txs, missed, pruned);
  }

  template <class ids_t, class txs_t, class missed_t>
  bool Blockchain::get_transactions(const ids_t& ids, txs_t& txs, missed_t& missed, bool pruned) const
  {
    MTRACE("Blockchain::get_transactions");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    try
    {
      retrieval::reserve_for_ids(txs, ids.size());
      for (const crypto::hash& id : ids)
      {
        blobdata blob;
        const bool found = pruned ? m_db->get_pruned_tx_blob(id, blob) : m_db->get_tx_blob(id, blob);
        if (!found)
        {
          missed.push_back(id);
          continue;
        }
        txs.emplace_back();
        const bool parsed = pruned ? parse_and_validate_tx_base_from_blob(blob, txs.back())
                                   : parse_and_validate_tx_from_blob(blob, txs.back());
        if (!parsed)
        {
          MERROR("Invalid transaction");
          return false;
        }
      }
    }
    catch (const std::exception&)
    {
      return false;
    }
    return true;
  }

  template <class ids_t, class txs_t, class missed_t>
  bool Blockchain::get_split_transactions_blobs(const ids_t& ids, txs_t& txs, missed_t& missed) const
  {
    MTRACE("Blockchain::get_split_transactions_blobs");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    try
    {
      retrieval::reserve_for_ids(txs, ids.size());
      for (const crypto::hash& id : ids)
      {
        blobdata pruned;
        if (!m_db->get_pruned_tx_blob(id, pruned))
        {
          missed.push_back(id);
          continue;
        }
        txs.emplace_back(id, std::move(pruned), crypto::hash{}, blobdata());
        auto& entry = txs.back();
        if (is_v1_tx(std::get<1>(entry)) || m_db->get_prunable_tx_hash(id, std::get<2>(entry)))
        {
          // A pruned database no longer holds the prunable part: the entry
          // keeps its hash with an empty blob.
          if (!m_db->get_prunable_tx_blob(id, std::get<3>(entry)))
            std::get<3>(entry).clear();
        }
        else
        {
          MERROR("Prunable data hash not found for " << quex::hex_for_log(id));
          return false;
        }
      }
    }
    catch (const std::exception&)
    {
      return false;
    }
    return true;
  }

  bool Blockchain::handle_get_objects(const NOTIFY_REQUEST_GET_OBJECTS::request& arg,
                                      NOTIFY_RESPONSE_GET_OBJECTS::request& rsp)
  {
    MTRACE("Blockchain::handle_get_objects");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    block_read_guard rtxn(*m_db);
    rsp.current_blockchain_height = get_current_blockchain_height();

    // After a database error the blocks gathered so far are still served.
    std::vector<block_entry> blocks;
    get_blocks(arg.blocks, blocks, rsp.missed_ids);

    rsp.blocks.reserve(rsp.blocks.size() + blocks.size());
    for (block_entry& found : blocks)
    {
      rsp.blocks.emplace_back();
      block_complete_entry& entry = rsp.blocks.back();
      entry.pruned = arg.prune;
      entry.block_weight = 0;
      crypto::hash id;
      get_block_hash(found.second, id);
      std::vector<crypto::hash> missed_txs;
      get_transactions_blobs(found.second.tx_hashes, entry.txs, missed_txs, arg.prune);
      if (!missed_txs.empty())
      {
        // A pruned node lacks the transactions of blocks outside its stripe
        // by design; only a block it should hold whole is worth an error.
        if (tools::has_unpruned_block(get_block_height(found.second), rsp.current_blockchain_height,
                                      m_db->get_blockchain_pruning_seed()))
          MERROR("Error retrieving blocks, missed " << missed_txs.size()
                                                    << " transactions for block with hash: "
                                                    << quex::hex_for_log(id) << "\n");
        rsp.missed_ids.insert(rsp.missed_ids.end(), missed_txs.begin(), missed_txs.end());
        return false;
      }
      entry.block = std::move(found.first);
      if (arg.prune)
        entry.block_weight = m_db->get_block_weight(m_db->get_block_height(id));
    }
    return true;
  }

  bool Blockchain::for_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2,
                                    std::function<bool(std::uint64_t, const crypto::hash&, const block&)> f) const
  {
    return m_db->for_blocks_range(h1, h2, std::move(f));
  }

  bool Blockchain::for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)> f,
                                        bool pruned) const
  {
    return m_db->for_all_transactions(std::move(f), pruned);
  }

  template bool Blockchain::get_blocks(const std::vector<crypto::hash>&, std::vector<block_entry>&,
                                       std::vector<crypto::hash>&) const;
  template bool Blockchain::get_blocks(const std::list<crypto::hash>&, std::vector<block_entry>&,
                                       std::vector<crypto::hash>&) const;
  template bool Blockchain::get_transactions(const std::vector<crypto::hash>&, std::vector<transaction>&,
                                             std::vector<crypto::hash>&, bool) const;
  template bool Blockchain::get_split_transactions_blobs(const std::vector<crypto::hash>&,
                                                         std::vector<split_tx_entry>&,
                                                         std::vector<crypto::hash>&) const;
}
