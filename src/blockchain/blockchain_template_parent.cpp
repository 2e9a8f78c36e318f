// A block template on a named parent rather than the top: a main-chain
// block or a stored alternative block. Its height, version, seed and
// difficulty follow from the parent's chain; its median is that of the
// blocks below it on the main chain, or, on a branch, the parent's own
// weight less 5 %; its coins are the parent's. The pool judged its
// transactions against the top, so the template takes only those whose
// inputs the parent's chain sees alike and that spend nothing the branch
// already spends; a branch listing a transaction the node lacks gets no
// template, since what that transaction spends cannot be told.
#include "blockchain/blockchain.h"

#include "blockchain/blockchain_template_state.h"
#include "crypto/rx_slow_hash.h"
#include "hex.h"
#include "log.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_core/block_pow.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  bool Blockchain::set_up_template_on_parent(template_build& t)
  {
    const crypto::hash& parent = *t.parent;
    alt_block_data_t parent_data{};
    const bool in_alt = m_db->get_alt_block(parent, &parent_data, nullptr);
    const bool in_main = m_db->block_exists(parent);
    if (!in_alt && !in_main)
    {
      MERROR("Unknown from block");
      return false;
    }
    alt_chain_list alt_chain;
    std::vector<std::uint64_t> timestamps;
    block_verification_context bvc{};
    if (!build_alt_chain(parent, alt_chain, timestamps, bvc))
      return false;

    if (in_main)
    {
      block prev_block;
      if (!get_block_by_hash(parent, prev_block))
      {
        MERROR("From block not found");
        return false;
      }
      t.height = get_block_height(prev_block) + 1;
      if (m_hard_fork->get_current_version() >= randomx_block_version)
      {
        t.seed_height = rx_seedheight(t.height);
        t.seed_hash = get_block_id_by_height(t.seed_height);
      }
    }
    else
    {
      if (alt_chain.empty())
      {
        MERROR("From block not found");
        return false;
      }
      t.height = alt_chain.back()->height + 1;
      t.seed_height = rx_seedheight(t.height);
      t.seed_hash = alt_block_seed_hash(alt_chain, t.height);
    }
    t.b.major_version = m_hard_fork->get_ideal_version(t.height);
    t.b.minor_version = m_hard_fork->get_ideal_version();
    t.b.prev_id = parent;

    if (in_main)
    {
      // As on the top: the median of the blocks below the template, so
      // that what fits there fits here.
      t.median_weight = effective_median_at(t.height, t.b.major_version);
      t.coins = m_db->get_block_already_generated_coins(t.height - 1);
      if (!template_bounds_below({}, t.height - 1, t.bounds))
        return false;
    }
    else
    {
      const std::uint64_t w = parent_data.cumulative_weight;
      t.median_weight = w - w / 20;
      t.coins = alt_chain.back()->already_generated_coins;
      if (!template_bounds_below(alt_chain, alt_chain.front()->height - 1, t.bounds))
        return false;
    }

    block_extended_info bei;
    bei.bl = t.b;
    bei.height = (alt_chain.empty() ? m_db->get_block_height(parent) : parent_data.height) + 1;
    t.difficulty = get_next_difficulty_for_alternative_chain(alt_chain, bei);
    return true;
  }

  bool Blockchain::template_bounds_below(const alt_chain_list& branch, std::uint64_t fork_height,
                                         template_bounds& bounds) const
  {
    bounds = template_bounds{};
    for (const auto& entry : branch)
    {
      for (const crypto::hash& txid : entry->bl.tx_hashes)
      {
        transaction tx;
        pool_tx_details details;
        blobdata blob;
        if (m_tx_pool.get_transaction_info(txid, details, true, false))
          tx = std::move(details.tx);
        else if (!m_db->get_pruned_tx_blob(txid, blob) || !parse_and_validate_tx_base_from_blob(blob, tx))
        {
          // A pool transaction spending the same output would make the
          // template's block invalid, and nothing here can tell which.
          crypto::hash listing{};
          get_block_hash(entry->bl, listing);
          MERROR("No template on this branch: its block " << quex::hex_for_log(listing) << " lists transaction "
                                                          << quex::hex_for_log(txid)
                                                          << ", which this node does not have");
          return false;
        }
        for (const txin_v& in : tx.vin)
          if (const txin_to_key* key = std::get_if<txin_to_key>(&in))
            bounds.spent_below.insert(key->k_image);
      }
    }
    bounds.inputs_hold = [this, fork_height](const transaction_prefix& tx) { return inputs_settled_below(tx, fork_height); };
    return true;
  }
}
