// Choosing a block template's transactions from the fee-ordered list, and
// the backlog a template could take, for the chain's miner notices.
//
// The filling walks the fee-ordered list once, over one template_fill,
// each candidate through these phases in order:
//   its record (none: skipped, said once per process);
//   whether a miner may take it: its relay method, not pruned;
//   the budget: the weight ceiling, and the coinbase or the median below;
//   its readiness on the top, what the check found stored in its record;
//   the rules without inputs at the template's version (a record kept
//     for a branch may hold only at the branch's, and a template on a
//     named parent may be of another version than the main chain);
//   its key images against those chosen (and the parent branch's), its
//     inputs within the template's bounds;
// then it is chosen. A skip logs why and the walk goes on. The records'
// changes are one batch, committed at the end; a blob that cannot be read
// is a database error that leaves the filling, the batch rolled back.
//
// Weight ceilings: from fork version 5 twice the median less 600, and a
// candidate must not lower the coinbase (reward plus fees) once the reward
// penalty of its weight is counted; before it 130 % of the median less 600,
// and the walk ends once the chosen weight passes the median.
#include "tx_pool/tx_pool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "hex.h"
#include "log.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/block_reward.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "txpool"

namespace quillstone
{
  namespace
  {
    std::atomic<bool> g_template_missing_meta_logged{false};

    // The coinbase a candidate must reach: the best so far passed through
    // a single-precision acceptance factor of 1.0, as every node computes
    // it (so it may sit up to half a float step from the best).
    std::uint64_t acceptance_threshold(std::uint64_t best_coinbase)
    {
      const float scaled = float(best_coinbase) * 1.0f;
      // 2^64 as a float: a value this large does not convert.
      if (scaled >= 18446744073709551616.0f)
        return ~std::uint64_t(0);
      return std::uint64_t(scaled);
    }

    // The transaction whose key images a template checks: the form the pool
    // keeps, else `tx` as the readiness test left it, parsed from `blob`
    // when the input cache spared the test that; null when it does not
    // parse.
    const transaction_prefix* spender(const transaction* kept, const blobdata& blob, transaction& tx)
    {
      if (kept != nullptr)
        return kept;
      return !tx.vin.empty() || parse_and_validate_tx_from_blob(blobdata_ref(blob), tx) ? &tx : nullptr;
    }

    // A median too small for the margin leaves no room rather than wrapping
    // round to an unbounded ceiling.
    std::size_t weight_ceiling(std::size_t median_weight, std::uint8_t version)
    {
      const std::size_t scaled = version >= 5 ? 2 * median_weight : 130 * median_weight / 100;
      return scaled > 600 ? scaled - 600 : 0;
    }

    // Whether a pays more per weight than b: fee times weight in 128 bits,
    // which neither product can overflow.
    bool pays_more_per_weight(const tx_block_template_backlog_entry& a, const tx_block_template_backlog_entry& b)
    {
      return static_cast<unsigned __int128>(a.fee) * b.weight > static_cast<unsigned __int128>(b.fee) * a.weight;
    }
  }

  // The values one template's filling carries from candidate to candidate.
  struct tx_memory_pool::template_fill
  {
    template_fill(block& b, std::size_t median, std::uint64_t coins, std::uint8_t v, const template_bounds* bnds,
                  std::size_t& weight, std::uint64_t& fees)
        : bl(b), median_weight(median), already_generated_coins(coins), version(v), bounds(bnds),
          max_total_weight(weight_ceiling(median, v)), total_weight(weight), fee(fees)
    {
      total_weight = 0;
      fee = 0;
      // A branch's own key images count as chosen already.
      if (bounds)
        k_images = bounds->spent_below;
    }

    block& bl;
    const std::size_t median_weight;
    const std::uint64_t already_generated_coins;
    const std::uint8_t version;
    const template_bounds* const bounds;
    const std::size_t max_total_weight;

    // What the chosen transactions add up to: their weight and fees, the
    // coinbase they bring (from version 5, priced as each is chosen) and
    // the key images they spend.
    std::size_t& total_weight;
    std::uint64_t& fee;
    std::uint64_t best_coinbase = 0;
    std::unordered_set<crypto::key_image> k_images;
  };

  bool tx_memory_pool::fill_block_template(block& bl, std::size_t median_weight,
                                           std::uint64_t already_generated_coins, std::size_t& total_weight,
                                           std::uint64_t& fee, std::uint64_t& expected_reward, std::uint8_t version,
                                           const template_bounds* bounds)
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());

    template_fill f(bl, median_weight, already_generated_coins, version, bounds, total_weight, fee);
    if (!get_block_reward(median_weight, 0, already_generated_coins, f.best_coinbase, version))
    {
      MERROR("Failed to get block reward for empty block");
      return false;
    }
    MDEBUG("Filling block template, median weight " << median_weight << ", " << m_txs_by_fee_and_receive_time.size()
                                                    << " txes in the pool");

    pool_batch batch = table().open_batch();
    for (const auto& entry : m_txs_by_fee_and_receive_time)
      if (consider_for_template(f, entry.second) == template_candidate::walk_ends)
        break;
    if (!batch.commit())
      MERROR("Template readiness marks not stored");

    price_filled_template(f);
    expected_reward = f.best_coinbase;
    MDEBUG("Block template filled with " << bl.tx_hashes.size() << " txes, weight " << total_weight << "/"
                                         << f.max_total_weight << ", coinbase " << print_money(f.best_coinbase)
                                         << " (including " << print_money(fee) << " in fees)");
    return true;
  }

  tx_memory_pool::template_candidate tx_memory_pool::consider_for_template(template_fill& f, const crypto::hash& id)
  {
    txpool_tx_meta_t meta;
    if (!table().get_meta(id, meta))
    {
      if (!g_template_missing_meta_logged.exchange(true))
        MERROR("  failed to find tx meta: " << quex::hex_for_log(id) << " (will only print once)");
      return template_candidate::skipped;
    }
    MDEBUG("Considering " << quex::hex_for_log(id) << ", weight " << meta.weight << ", current block weight "
                          << f.total_weight << "/" << f.max_total_weight << ", current coinbase "
                          << print_money(f.best_coinbase) << ", relay method " << unsigned(meta.get_relay_method()));
    if (!mineable(meta))
      return template_candidate::skipped;
    std::uint64_t coinbase = f.best_coinbase;
    const template_candidate fits = fit_template_budget(f, meta, coinbase);
    if (fits != template_candidate::chosen)
      return fits;

    transaction tx;
    const transaction_prefix* spends = ready_for_template(id, meta, tx);
    if (spends == nullptr)
    {
      MDEBUG("  not ready to go");
      return template_candidate::skipped;
    }
    // At the template's own version: on a named parent it may be another
    // than the main chain's, and its block is judged at that one.
    if (!rules_hold_for(id, f.version))
    {
      MDEBUG("  the template's version " << unsigned(f.version) << " refuses it");
      return template_candidate::skipped;
    }
    if (!spends_only_unchosen(f, *spends))
      return template_candidate::skipped;

    f.bl.tx_hashes.push_back(id);
    f.total_weight += meta.weight;
    f.fee += meta.fee;
    f.best_coinbase = coinbase;
    append_key_images(f.k_images, *spends);
    MDEBUG("  added, new block weight " << f.total_weight << "/" << f.max_total_weight << ", coinbase "
                                        << print_money(f.best_coinbase));
    return template_candidate::chosen;
  }

  bool tx_memory_pool::mineable(const txpool_tx_meta_t& meta) const
  {
    const relay_method method = meta.get_relay_method();
    if (!matches_category(method, relay_category::broadcasted_or_none) &&
        !(m_mine_stem_txes && method == relay_method::private_hop))
    {
      MDEBUG("  tx relay method is " << unsigned(method));
      return false;
    }
    if (meta.is_pruned)
    {
      MDEBUG("  tx is pruned");
      return false;
    }
    return true;
  }

  tx_memory_pool::template_candidate tx_memory_pool::fit_template_budget(const template_fill& f,
                                                                         const txpool_tx_meta_t& meta,
                                                                         std::uint64_t& coinbase)
  {
    if (f.total_weight + meta.weight > f.max_total_weight)
    {
      MDEBUG("  would exceed maximum block weight");
      return template_candidate::skipped;
    }
    if (f.version < 5)
    {
      if (f.total_weight <= f.median_weight)
        return template_candidate::chosen;
      MDEBUG("  would exceed median block weight");
      return template_candidate::walk_ends;
    }
    std::uint64_t reward = 0;
    if (!get_block_reward(f.median_weight, f.total_weight + meta.weight, f.already_generated_coins, reward,
                          f.version))
    {
      MDEBUG("  would exceed maximum block weight");
      return template_candidate::skipped;
    }
    coinbase = reward + f.fee + meta.fee;
    if (coinbase < acceptance_threshold(f.best_coinbase))
    {
      MDEBUG("  would decrease coinbase to " << print_money(coinbase));
      return template_candidate::skipped;
    }
    return template_candidate::chosen;
  }

  const transaction_prefix* tx_memory_pool::ready_for_template(const crypto::hash& id, txpool_tx_meta_t& meta,
                                                              transaction& tx)
  {
    // A missing blob is a database fault: it leaves the filling, and the
    // caller's batch is rolled back.
    const blobdata blob = table().get_blob(id, relay_category::all);
    const txpool_tx_meta_t original = meta;
    const transaction_prefix* spends = nullptr;
    try
    {
      if (is_transaction_ready_to_go(meta, id, blob, tx))
        spends = spender(m_parsed_tx_cache.find(id), blob, tx);
    }
    catch (const std::exception& e)
    {
      MERROR("Failed to check transaction readiness: " << e.what());
    }
    // What the check found goes into the record (the block the rings reach,
    // or the top it failed on), stored so that later fillings on this top
    // refuse the transaction at once.
    if (std::memcmp(&original, &meta, sizeof(meta)) != 0)
    {
      try
      {
        table().update(id, meta);
      }
      catch (const std::exception& e)
      {
        MERROR("Failed to update tx meta: " << e.what());
      }
    }
    return spends;
  }

  bool tx_memory_pool::spends_only_unchosen(const template_fill& f, const transaction_prefix& spends)
  {
    if (have_key_images(f.k_images, spends))
    {
      MDEBUG("  key images already seen");
      return false;
    }
    if (f.bounds && f.bounds->inputs_hold && !f.bounds->inputs_hold(spends))
    {
      MDEBUG("  inputs not settled below the template's parent");
      return false;
    }
    return true;
  }

  void tx_memory_pool::price_filled_template(template_fill& f)
  {
    if (f.version >= 5)
      return;
    // The walk prices nothing below version 5: the reward at the chosen
    // weight (never beyond the ceiling, so computable) plus fees.
    std::uint64_t reward = 0;
    if (get_block_reward(f.median_weight, f.total_weight, f.already_generated_coins, reward, f.version))
      f.best_coinbase = reward + f.fee;
  }

  void tx_memory_pool::get_block_template_backlog(std::vector<tx_block_template_backlog_entry>& backlog,
                                                  bool include_sensitive) const
  {
    std::lock_guard<quex::critical_section> lock(m_transactions_lock);
    chain_lock_scope chain(served_chain());

    std::vector<tx_block_template_backlog_entry> entries;
    std::uint64_t summed = 0;
    table().walk(
        [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref*) {
          entries.push_back({id, meta.weight, meta.fee});
          summed += meta.weight;
          return true;
        },
        false, include_sensitive ? relay_category::all : relay_category::broadcasted);

    const std::uint64_t median = served_chain().get_current_cumulative_block_weight_median();
    const std::uint64_t ceiling = median + median / 8;
    if (summed > ceiling)
      std::stable_sort(entries.begin(), entries.end(), pays_more_per_weight);

    backlog.clear();
    std::uint64_t running = 0;
    std::unordered_set<crypto::key_image> k_images;
    for (const auto& e : entries)
    {
      try
      {
        txpool_tx_meta_t meta;
        if (!table().get_meta(e.id, meta) || meta.is_pruned || !rules_hold_on_main_chain(e.id))
          continue;
        blobdata blob;
        if (!table().get_blob(e.id, blob, relay_category::all))
          continue;
        transaction tx;
        if (!is_transaction_ready_to_go(meta, e.id, blob, tx))
          continue;
        const transaction_prefix* spends = spender(m_parsed_tx_cache.find(e.id), blob, tx);
        if (spends == nullptr || have_key_images(k_images, *spends))
          continue;
        append_key_images(k_images, *spends);
        backlog.push_back(e);
        running += e.weight;
        if (running > ceiling)
          break;
      }
      catch (const std::exception& ex)
      {
        MERROR("Failed to check transaction readiness: " << ex.what());
      }
    }
  }
}
