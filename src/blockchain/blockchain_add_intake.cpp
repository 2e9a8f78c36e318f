// The transactions a block lists, gathered before the block can be judged:
// each must be new to the chain, taken from the pool or else from the
// transactions a peer sent with the block, and (unless the block's hash
// vouches for it) pass the rules of the block's own fork version and have
// inputs that may be spent. A refusal gives what was taken from the pool
// back to it; supplied transactions are used up either way.
//
// The pool holds transactions judged under other versions than this
// block's: one a stored branch block lists, kept for that branch though
// the main chain's version refuses it, or a copy kept aside for a branch.
// So what comes from the pool is judged here again under the block's
// version, unless the pool noted that its rules held at that version. The
// supplement was judged at the block's version as a whole before the
// intake.
//
// A block spends each key image once: one transaction listed twice, or two
// spending one output, break that rule whatever the chain holds, and it is
// judged here, before the store is asked to write (a refusal of the store's
// is then a failure of this machine, not a verdict).
//
// The phases share the block_addition and a listed_tx per transaction: no
// transaction listed twice; each listed transaction in block order is new
// to the chain and gathered (the pool's take, else the supplement;
// neither: missing); then what the pool gave without a note passes the
// rules of the block's version in one batch (their range proofs verified
// together; only when the batch fails is each judged alone, through the
// pool's verdicts, to name the one that breaks them); then, in block
// order, each one's key images against those the block spent before it,
// its inputs, and its fee and weight count. A block holding pruned transactions then takes its weight
// from the compiled hashes. The verdict is the one judging each
// transaction through all its phases before the next would give: when one
// is missing or already in the chain, those gathered before it are judged
// first, and their refusal is the block's.
#include "blockchain/blockchain.h"

#include <chrono>

#include "blockchain/blockchain_add_state.h"
#include "blockchain/tx_verification_utils.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  std::uint64_t Blockchain::clock_ms()
  {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count() /
        1000000);
  }

  bool Blockchain::take_block_transactions(block_addition& a)
  {
    const std::size_t listed = a.bl.tx_hashes.size();
    a.txs.reserve(listed);
    a.txs_meta.reserve(listed);
    a.events.reserve(listed);
    a.spent_key_images.reserve(listed);
    a.cumulative_block_weight = a.coinbase_weight;

    crypto::hash repeated{};
    if (!lists_each_tx_once(a.bl, repeated))
    {
      MCERROR("verify", "Block with id: " << quex::hex_for_log(a.id) << " lists transaction "
                                          << quex::hex_for_log(repeated) << " twice");
      add_block_as_invalid(a.bl, a.id);
      a.bvc.m_verification_failed = true;
      return false;
    }
    const block_verification_context clean = a.bvc;
    for (const crypto::hash& h : a.bl.tx_hashes)
    {
      listed_tx t;
      if (!check_tx_new_to_chain(a, h) || !gather_listed_tx(a, h, t))
      {
        // Those gathered before it come first: a refusal of theirs is the
        // verdict, else this one's.
        const block_verification_context not_gathered = a.bvc;
        a.bvc = clean;
        if (judge_gathered_txs(a))
          a.bvc = not_gathered;
        return_taken_txs(a);
        return false;
      }
    }
    if (!judge_gathered_txs(a) || !weigh_pruned_block(a))
    {
      return_taken_txs(a);
      return false;
    }
    return true;
  }

  bool Blockchain::judge_gathered_txs(block_addition& a)
  {
    if (!check_taken_tx_rules(a))
      return false;
    for (std::size_t i = 0; i < a.txs_meta.size(); ++i)
    {
      if (!check_listed_tx_spends_once(a, i) || !check_listed_tx_inputs(a, i))
        return false;
      a.fee_summary += a.txs_meta[i].fee;
      a.cumulative_block_weight += a.txs_meta[i].weight;
    }
    return true;
  }

  bool Blockchain::check_tx_new_to_chain(block_addition& a, const crypto::hash& h)
  {
    const std::uint64_t t = clock_ms();
    if (m_db->tx_exists(h))
    {
      MERROR("Block with id: " << quex::hex_for_log(a.id)
                               << " attempting to add transaction already in blockchain with id: "
                               << quex::hex_for_log(h));
      // The chain below the block holds it: a verdict for good.
      add_block_as_invalid(a.bl, a.id);
      a.bvc.m_verification_failed = true;
      return false;
    }
    a.exist_time += clock_ms() - t;
    return true;
  }

  bool Blockchain::gather_listed_tx(block_addition& a, const crypto::hash& h, listed_tx& t)
  {
    const std::uint64_t start = clock_ms();
    // The entry first: should the take throw, the caller's cleanup drops
    // an entry with no record beside it.
    a.txs.emplace_back();
    auto& entry = a.txs.back();
    pool_tx_details taken;
    t.from_pool = m_tx_pool.take_tx(h, taken);
    if (t.from_pool)
    {
      entry.first = std::move(taken.tx);
      entry.second = std::move(taken.tx_blob);
      t.weight = taken.weight;
      t.fee = taken.fee;
      t.pruned = taken.pruned;
      t.pool_rules_held_at = taken.rules_held_at;
    }
    else if (!take_supplied_tx(a, h, t))
      return false;
    a.txs_meta.push_back({h, t.weight, t.from_pool, 0, t.fee, t.pool_rules_held_at});
    a.pruned_txs += t.pruned ? 1 : 0;
    a.pool_time += clock_ms() - start;
    return true;
  }

  bool Blockchain::take_supplied_tx(block_addition& a, const crypto::hash& h, listed_tx& t)
  {
    auto& entry = a.txs.back();
    const auto supplied = a.supplement.txs_by_txid.find(h);
    if (supplied == a.supplement.txs_by_txid.end())
    {
      const std::string block_text = quex::hex_for_log(a.id);
      if (a.supplement.txs_by_txid.size() < a.bl.tx_hashes.size())
        MDEBUG("Block with id: " << block_text << " has at least one unknown transaction with id: "
                                 << quex::hex_for_log(h));
      else
        MCERROR("verify", "Block with id: " << block_text << " has at least one unknown transaction with id: "
                                            << quex::hex_for_log(h));
      a.txs.pop_back();
      a.bvc.m_verification_failed = true;
      a.bvc.m_missing_txs = true;
      return false;
    }
    entry.first = supplied->second.first;
    entry.second = std::move(supplied->second.second);
    t.pruned = entry.first.pruned;
    t.weight = t.pruned ? get_pruned_transaction_weight(entry.first)
                        : get_transaction_weight(entry.first, entry.second.size());
    t.fee = get_tx_fee(entry.first);
    a.supplement.txs_by_txid.erase(supplied);
    a.events.push_back(txpool_event{entry.first, h, entry.second.size(), t.weight, true});
    return true;
  }

  bool Blockchain::check_taken_tx_rules(block_addition& a)
  {
    if (a.prevalidated)
      return true;
    std::vector<std::size_t> unnoted;
    for (std::size_t i = 0; i < a.txs_meta.size(); ++i)
      if (a.txs_meta[i].from_pool && a.txs_meta[i].pool_rules_held_at != a.hf_version)
        unnoted.push_back(i);

    bool all_hold = false;
    if (unnoted.size() > 1)
    {
      std::vector<const transaction*> batch;
      batch.reserve(unnoted.size());
      for (const std::size_t i : unnoted)
        batch.push_back(&a.txs[i].first);
      tx_verification_context tvc{};
      all_hold = ver_non_input_consensus(batch, tvc, a.hf_version);
    }
    if (!all_hold)
      for (const std::size_t i : unnoted)
      {
        tx_verification_context tvc{};
        if (m_tx_pool.non_input_rules_hold(a.txs[i].first, tvc, a.hf_version))
          continue;
        MCERROR("verify", "Block with id: " << quex::hex_for_log(a.id) << " has at least one transaction (id: "
                                            << quex::hex_for_log(a.txs_meta[i].tx_hash)
                                            << ") that breaks the rules of version " << unsigned(a.hf_version));
        add_block_as_invalid(a.bl, a.id);
        a.bvc.m_verification_failed = true;
        return false;
      }
    for (auto& meta : a.txs_meta)
      if (meta.from_pool)
        meta.rules_held_at = a.hf_version;
    return true;
  }

  bool Blockchain::check_listed_tx_spends_once(block_addition& a, std::size_t i)
  {
    if (spends_key_images_once(a.txs[i].first, a.spent_key_images))
      return true;
    MCERROR("verify", "Block with id: " << quex::hex_for_log(a.id) << " has a transaction (id: "
                                        << quex::hex_for_log(a.txs_meta[i].tx_hash)
                                        << ") spending a key image the block spends already");
    add_block_as_invalid(a.bl, a.id);
    a.bvc.m_verification_failed = true;
    return false;
  }

  bool Blockchain::check_listed_tx_inputs(block_addition& a, std::size_t i)
  {
    // Key images are judged by the input check; this stage is kept for the
    // statistics record's figure.
    std::uint64_t t = clock_ms();
    a.spent_time += clock_ms() - t;

    t = clock_ms();
    if (!a.prevalidated)
    {
      tx_verification_context tvc{};
      if (!check_tx_inputs(a.txs[i].first, tvc))
      {
        const std::string block_text = quex::hex_for_log(a.id);
        MCERROR("verify", "Block with id: " << block_text << " has at least one transaction (id: "
                                            << quex::hex_for_log(a.txs_meta[i].tx_hash) << ") with wrong inputs.");
        // A lock the local clock judged may have passed for the rest of
        // the network: as a block time ahead of the clock, no verdict.
        if (tvc.m_time_locked_input)
          a.bvc.m_time_locked_input = true;
        else
        {
          add_block_as_invalid(a.bl, a.id);
          MCERROR("verify",
                  "Block with id " << block_text << " added as invalid because of wrong inputs in transactions");
        }
        a.bvc.m_verification_failed = true;
        return false;
      }
    }
    a.inputs_time += clock_ms() - t;
    return true;
  }

  bool Blockchain::weigh_pruned_block(block_addition& a)
  {
    if (a.pruned_txs == 0)
      return true;
    if (a.height < m_blocks_hash_check.size() && m_blocks_hash_check[a.height].second != 0)
    {
      a.cumulative_block_weight = m_blocks_hash_check[a.height].second;
      return true;
    }
    MERROR("Block at " << a.height << " is pruned, but we do not have a weight for it");
    return false;
  }

  void Blockchain::return_taken_txs(block_addition& a)
  {
    if (a.txs_meta.size() != a.txs.size())
    {
      MERROR("BUG: txs_meta and txs not matching size!!!");
      return;
    }
    for (std::size_t i = 0; i < a.txs.size(); ++i)
    {
      if (!a.txs_meta[i].from_pool)
        continue;
      // A copy: a call that throws leaves the entry for the caller's
      // cleanup to give back.
      pool_tx_details returned;
      returned.tx = a.txs[i].first;
      returned.tx_blob = a.txs[i].second;
      returned.weight = a.txs_meta[i].weight;
      returned.relayed = true;
      returned.rules_held_at = a.txs_meta[i].rules_held_at;
      tx_verification_context tvc{};
      if (!m_tx_pool.add_tx(a.txs_meta[i].tx_hash, returned, tvc, relay_method::block, a.hf_version, a.hf_version))
        MERROR("Failed to return taken transaction with hash: " << quex::hex_for_log(a.txs_meta[i].tx_hash)
                                                                << " to tx_pool");
    }
  }
}
