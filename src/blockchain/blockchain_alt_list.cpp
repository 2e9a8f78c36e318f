// Views of the stored alternative blocks: the blocks themselves, their
// number, the chains they form and the transactions they list; and
// dropping them all (at start-up, unless they are to be kept). The chains
// come from one visit of the store and one pass over what it gathered: a
// block is a tip when no gathered block names it as parent, and each tip's
// ids run back through the gathered parents. The transactions listed are
// asked for by every prune and sweep of the pool, and the blocks' tree by
// every switch that looks for the heaviest stored tip above a block: both
// are kept until the store's version moves, so the store's blocks are
// parsed again only after it changed.
#include "blockchain/blockchain.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "log.h"
#include "quillstone_basic/block_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  bool Blockchain::get_alternative_blocks(std::vector<block>& blocks) const
  {
    MTRACE("Blockchain::get_alternative_blocks");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    blocks.reserve(blocks.size() + m_db->get_alt_block_count());
    m_db->for_all_alt_blocks(
        [&blocks](const crypto::hash&, const alt_block_data_t&, const blobdata_ref* blob) {
          if (!blob)
          {
            MERROR("No blob, but blobs were requested");
            return false;
          }
          block bl;
          if (parse_and_validate_block_from_blob(*blob, bl))
            blocks.push_back(std::move(bl));
          else
            MERROR("Failed to parse block from blob");
          return true;
        },
        true);
    return true;
  }

  std::size_t Blockchain::get_alternative_blocks_count() const
  {
    MTRACE("Blockchain::get_alternative_blocks_count");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    return m_db->get_alt_block_count();
  }

  std::vector<std::pair<Blockchain::block_extended_info, std::vector<crypto::hash>>>
  Blockchain::get_alternative_chains() const
  {
    std::unordered_map<crypto::hash, block_extended_info> alt_blocks;
    alt_blocks.reserve(m_db->get_alt_block_count());
    m_db->for_all_alt_blocks(
        [&alt_blocks](const crypto::hash&, const alt_block_data_t& data, const blobdata_ref* blob) {
          if (!blob)
          {
            MERROR("No blob, but blobs were requested");
            return false;
          }
          block_extended_info bei;
          crypto::hash id;
          if (!parse_and_validate_block_from_blob(*blob, bei.bl, id))
          {
            MERROR("Failed to parse block from blob");
            return true;
          }
          bei.height = data.height;
          bei.block_cumulative_weight = data.cumulative_weight;
          bei.cumulative_difficulty = cumulative_difficulty_of(data);
          bei.already_generated_coins = data.already_generated_coins;
          alt_blocks.emplace(id, std::move(bei));
          return true;
        },
        true);

    // Every gathered block some gathered block builds on: not a tip.
    std::unordered_set<crypto::hash> parents;
    parents.reserve(alt_blocks.size());
    for (const auto& entry : alt_blocks)
      parents.insert(entry.second.bl.prev_id);

    std::vector<std::pair<block_extended_info, std::vector<crypto::hash>>> chains;
    for (const auto& entry : alt_blocks)
    {
      if (parents.count(entry.first))
        continue;
      std::vector<crypto::hash> ids{entry.first};
      for (auto p = alt_blocks.find(entry.second.bl.prev_id); p != alt_blocks.end();
           p = alt_blocks.find(p->second.bl.prev_id))
        ids.push_back(p->first);
      chains.emplace_back(entry.second, std::move(ids));
    }
    return chains;
  }

  std::unordered_set<crypto::hash> Blockchain::get_alternative_block_tx_ids() const
  {
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    std::unordered_set<crypto::hash> ids = stored_alt_block_tx_ids();
    if (m_alt_block_in_intake != nullptr)
      ids.insert(m_alt_block_in_intake->begin(), m_alt_block_in_intake->end());
    return ids;
  }

  const Blockchain::alt_store_view& Blockchain::stored_alt_view() const
  {
    const std::optional<std::uint64_t> before = m_db->alt_blocks_version();
    if (before && m_alt_listed.filled && m_alt_listed.version == *before)
      return m_alt_listed;
    alt_store_view view;
    m_db->for_all_alt_blocks(
        [&view](const crypto::hash& id, const alt_block_data_t& data, const blobdata_ref* blob) {
          block bl;
          if (blob == nullptr || !parse_and_validate_block_from_blob(*blob, bl))
            return true;
          view.ids.insert(bl.tx_hashes.begin(), bl.tx_hashes.end());
          view.blocks[id] = alt_store_view::stored_block{bl.prev_id, data.height, cumulative_difficulty_of(data)};
          view.children[bl.prev_id].push_back(id);
          return true;
        },
        true);
    // Kept only when no write came between: the walk then read the store
    // at that version.
    const std::optional<std::uint64_t> after = m_db->alt_blocks_version();
    view.filled = before && after == before;
    view.version = before.value_or(0);
    m_alt_listed = std::move(view);
    return m_alt_listed;
  }

  std::unordered_set<crypto::hash> Blockchain::stored_alt_block_tx_ids() const
  {
    return stored_alt_view().ids;
  }

  crypto::hash Blockchain::heaviest_stored_tip_through(const crypto::hash& from, difficulty_type* work,
                                                       const std::unordered_set<crypto::hash>* left_out) const
  {
    const alt_store_view& store = stored_alt_view();
    const auto first = store.blocks.find(from);
    if (first == store.blocks.end())
      return crypto::hash{};
    const auto heavier = [](const std::pair<const crypto::hash, alt_store_view::stored_block>& a,
                            const std::pair<const crypto::hash, alt_store_view::stored_block>& b) {
      if (a.second.cumulative_difficulty != b.second.cumulative_difficulty)
        return a.second.cumulative_difficulty > b.second.cumulative_difficulty;
      if (a.second.height != b.second.height)
        return a.second.height < b.second.height;
      return std::memcmp(a.first.data, b.first.data, sizeof(a.first.data)) < 0;
    };
    // Work only grows along a chain, so the heaviest is a tip; every
    // stored block above `from` is looked at once (ids chain by hash: no
    // block is its own descendant).
    auto best = first;
    std::vector<crypto::hash> pending{from};
    while (!pending.empty())
    {
      const crypto::hash id = pending.back();
      pending.pop_back();
      const auto above = store.children.find(id);
      if (above == store.children.end())
        continue;
      for (const crypto::hash& child : above->second)
      {
        const auto entry = store.blocks.find(child);
        if (entry == store.blocks.end() || (left_out && left_out->count(child)))
          continue;
        if (heavier(*entry, *best))
          best = entry;
        pending.push_back(child);
      }
    }
    if (work)
      *work = best->second.cumulative_difficulty;
    return best->first;
  }

  void Blockchain::drop_alternative_blocks()
  {
    std::lock_guard<chain_pool_link> pool_lock(m_tx_pool);
    std::lock_guard<quex::critical_section> lock(m_chain_lock);
    if (m_db->is_read_only())
      return;
    m_db->drop_alt_blocks();
    forget_alt_chain();
    forget_waiting_branches();
    m_tx_pool.forget_branch_copies();
  }
}
