// The fee a transaction must pay, the fee rates a wallet is told to use,
// and the reward a block may claim, all from the weight medians the limit
// update keeps: the readers that must follow every change of the limit.
// The formulas are consensus_rules'; here they meet the chain's state.
#include "blockchain/blockchain.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

#include "blockchain_db/block_txn_guards.h"
#include "blockchain_db/hardfork.h"
#include "consensus/fees.h"
#include "log.h"
#include "median.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/block_reward.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Turns the published weight medians and the coins generated so far into the fee a transaction
// must pay, a suggested rate and the reward of the next block. Dynamic rates start from the reward
// of a block of weight 1 on the current top. check_fee refuses the transaction when that reward
// cannot be computed, while the estimates carry on with a placeholder. The published medians date
// from the last weight limit update, so that update has to follow a change of the top before these
// results fit it.
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {

    // The coins the top block left. No chain lock is held here: the height
    // and the coins are read in one read transaction, so a pop between
    // the two reads cannot make the top vanish.
    std::uint64_t coins_at_top(const BlockchainDB& db)
    {
      block_read_guard rtxn(db);
      const std::uint64_t h = db.height();
      // An empty chain has no top block, so h - 1 is not formed and the coins count as 0.
      return h ? db.get_block_already_generated_coins(h - 1) : 0;
    }

    // The reward of a block of weight 1 at `median`.
    bool reward_for_fee(const BlockchainDB& db, std::uint64_t median, std::uint8_t version, std::uint64_t& reward)
    {
      return get_block_reward(median, 1, coins_at_top(db), reward, version);
    }
  }

  // check_fee and the estimate before scaled_fee_from both take their rate from here, so what is
  // demanded and what is suggested follow one formula. The rate is per byte from per_byte_fee_from
  // on and per kB before it.
  std::uint64_t Blockchain::get_dynamic_base_fee(std::uint64_t block_reward, std::size_t median_block_weight,
                                                 std::uint8_t version)
  {
    const std::uint64_t rate = consensus::dynamic_base_fee(block_reward, median_block_weight, version);
    if (version < consensus::per_byte_fee_from)
      MDEBUG("lo " << print_money(consensus::per_kb_rate_unrounded(block_reward, median_block_weight, version))
                   << ", qlo " << print_money(rate) << ", mask " << consensus::fee_quantum);
    return rate;
  }

  bool Blockchain::check_fee(std::size_t tx_weight, std::uint64_t fee) const
  {
    const std::uint8_t version = m_hard_fork->get_current_version();
    // Stands as the rate until dynamic_fee_from; up to then neither a median nor a reward is
    // consulted.
    std::uint64_t rate = consensus::fixed_fee_per_kb;
    if (version >= consensus::dynamic_fee_from)
    {
      // The limit is stored as twice the effective median, so halving is exact: 600000 gives back
      // 300000.
      std::uint64_t median = m_current_block_weight_limit.load(std::memory_order_acquire) / 2;
      std::uint64_t reward;
      if (!reward_for_fee(*m_db, median, version, reward))
        return false;
      // The cap has to follow the reward: with a median of 300000 and a long-term one of 200000,
      // the reward is computed at 300000 and the rate at 200000. get_dynamic_base_fee_estimate
      // keeps the same order, and changing only one of them would let the estimate drift from the
      // fee demanded.
      if (version >= consensus::long_term_fee_median_from)
        median = std::min(median, m_long_term_effective_median_weight.load(std::memory_order_acquire));
      rate = get_dynamic_base_fee(reward, median, version);
    }
    MDEBUG("Using " << print_money(rate) << (version >= consensus::per_byte_fee_from ? "/byte fee" : "/kB fee"));
    const std::uint64_t needed = consensus::needed_fee(version, tx_weight, rate);
    if (!consensus::fee_is_enough(fee, needed))
    {
      MCERROR("verify", "transaction fee is not enough: " << print_money(fee) << ", minimum fee: " << print_money(needed));
      return false;
    }
    return true;
  }

  std::uint64_t Blockchain::reward_for_fee_estimate(std::uint64_t median, std::uint8_t version) const
  {
    std::uint64_t reward;
    if (!reward_for_fee(*m_db, median, version, reward))
    {
      MERROR("Failed to determine block reward, using placeholder " << print_money(consensus::placeholder_fee_reward)
                                                                    << " as a high bound");
      reward = consensus::placeholder_fee_reward;
    }
    return reward;
  }

  // Builds the window as if grace_blocks more blocks of grace_weight already stood on the top.
  // With a window of 100 and 10 grace blocks, the 90 newest stored weights are asked for and 10
  // copies of grace_weight follow. The number of grace blocks is not limited here; both callers do
  // that first.
  std::vector<std::uint64_t> Blockchain::recent_weights_with_grace(std::uint64_t grace_blocks,
                                                                   std::uint64_t grace_weight) const
  {
    std::vector<std::uint64_t> weights;
    weights.reserve(consensus::fee_median_window);
    // With the whole window in grace no weight is read at all.
    if (grace_blocks < consensus::fee_median_window)
      get_last_n_blocks_weights(weights, consensus::fee_median_window - grace_blocks);
    weights.resize(weights.size() + grace_blocks, grace_weight);
    return weights;
  }

  std::uint64_t Blockchain::get_dynamic_base_fee_estimate(std::uint64_t grace_blocks) const
  {
    const std::uint8_t version = m_hard_fork->get_current_version();
    if (version < consensus::dynamic_fee_from)
      return consensus::fixed_fee_per_kb;
    // Stops one short of the window, so at least one stored weight is still asked for and the 2021
    // estimate below cannot throw over its grace blocks.
    grace_blocks = std::min<std::uint64_t>(grace_blocks, consensus::fee_median_window - 1);
    if (version >= consensus::scaled_fee_from)
    {
      std::vector<std::uint64_t> levels;
      get_dynamic_base_fee_estimate_2021_scaling(grace_blocks, levels);
      return levels.front();
    }

    const std::uint64_t min_weight = get_min_block_weight(version);
    // Grace blocks count as min_weight here, whereas the 2021 estimate counts them as 0.
    std::vector<std::uint64_t> weights = recent_weights_with_grace(grace_blocks, min_weight);
    std::uint64_t median = std::max<std::uint64_t>(quex::misc_utils::median(weights), min_weight);
    const std::uint64_t reward = reward_for_fee_estimate(median, version);
    if (version >= consensus::long_term_fee_median_from)
      median = std::min(median, m_long_term_effective_median_weight.load(std::memory_order_acquire));
    const std::uint64_t fee = get_dynamic_base_fee(reward, median, version);
    MDEBUG("Estimating " << grace_blocks << "-block fee at " << print_money(fee) << "/"
                         << (version >= consensus::per_byte_fee_from ? "byte" : "kB"));
    return fee;
  }

  void Blockchain::get_dynamic_base_fee_estimate_2021_scaling(std::uint64_t grace_blocks,
                                                              std::vector<std::uint64_t>& fees) const
  {
    const std::uint8_t version = m_hard_fork->get_current_version();
    // A value equal to the window is allowed: recent_weights_with_grace then returns grace weights
    // only.
    if (grace_blocks > consensus::fee_median_window)
    {
      MERROR("Grace blocks invalid In 2021 fee scaling estimate.");
      throw std::runtime_error("Grace blocks invalid In 2021 fee scaling estimate.");
    }

    // The long-term window is copied under the chain lock, which every
    // insert into it holds, and changed only in the copy.
    std::uint64_t long_term_median;
    {
      std::unique_ptr<quex::misc_utils::rolling_median<std::uint64_t>> window;
      {
        std::lock_guard<quex::critical_section> lock(m_chain_lock);
        window = std::make_unique<quex::misc_utils::rolling_median<std::uint64_t>>(m_long_term_median_cache);
      }
      // Each zero plays a coming block without weight, and once the window is full it pushes out
      // the oldest value as a real block would. Doing this in the member would part it from
      // m_long_term_median_tip_hash, which names its last block.
      for (std::uint64_t i = 0; i < grace_blocks; ++i)
        window->insert(0);
      long_term_median = std::max<std::uint64_t>(window->median(), consensus::scaled_fee_reference_weight);
    }

    std::vector<std::uint64_t> weights = recent_weights_with_grace(grace_blocks, 0);
    std::uint64_t short_term_median = weights.empty() ? 0 : quex::misc_utils::median(weights);
    // Keeps the short-term median between the long-term one and 50 times it. With a long-term
    // median of 300000, a short-term 100000 becomes 300000 and 20000000 becomes 15000000. The
    // reward and the fee levels both use the clamped value.
    short_term_median = std::min(std::max(short_term_median, long_term_median), 50 * long_term_median);

    const std::uint64_t reward = reward_for_fee_estimate(short_term_median, version);
    compute_2021_fee_levels(reward, short_term_median, long_term_median, fees);
  }

  void Blockchain::compute_2021_fee_levels(std::uint64_t base_reward, std::uint64_t short_term_median,
                                           std::uint64_t long_term_median, std::vector<std::uint64_t>& fees)
  {
    const std::array<std::uint64_t, 4> levels =
        consensus::scaled_fee_levels(base_reward, short_term_median, long_term_median);
    // Replaces whatever the caller's vector held, so it ends with exactly four levels and front()
    // has an element to return.
    fees.assign(levels.begin(), levels.end());
  }

  // Gives the reward for a block placed on the current top. A failure of get_block_reward goes
  // back to the caller as false, with no placeholder put in its stead.
  bool Blockchain::get_next_block_reward(std::size_t block_weight, std::uint64_t& reward) const
  {
    const std::uint8_t version = m_hard_fork->get_current_version();
    std::uint64_t median;
    // From version 12 the median is the one the last limit update stored, so that update must
    // already have run for the current top. Earlier versions take the plain median of the last 100
    // block weights, read at the time of the call.
    if (version >= 12)
      median = m_current_block_weight_median.load(std::memory_order_acquire);
    else
    {
      std::vector<std::uint64_t> weights;
      get_last_n_blocks_weights(weights, 100);
      median = quex::misc_utils::median(weights);
    }
    return get_block_reward(median, block_weight, coins_at_top(*m_db), reward, version);
  }
}
