// The fee a transaction must pay and the reward a block may claim, both
// from the weight median the limit update keeps: the two readers that must
// follow every change of the limit.
#include "blockchain/blockchain.h"

#include <algorithm>

#include "blockchain/blockchain_write_guard.h"
#include "blockchain_db/hardfork.h"
#include "log.h"
#include "median.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/block_reward.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace
  {
    constexpr std::uint64_t fee_per_kb_old = 2000000000;
    constexpr std::uint64_t fee_rounding_quantum = 10000;
    constexpr std::uint64_t per_byte_reference_factor = 3000;
    using u128 = unsigned __int128;

    // The coins the top block left. No chain lock is held here: the height
    // and the coins are read in one read transaction, so a pop between
    // the two reads cannot make the top vanish.
    std::uint64_t coins_at_top(const BlockchainDB& db)
    {
      chain_detail::block_read_guard rtxn(db);
      const std::uint64_t h = db.height();
      return h ? db.get_block_already_generated_coins(h - 1) : 0;
    }

    // The reward of a block of weight 1 at `median`.
    bool reward_for_fee(const BlockchainDB& db, std::uint64_t median, std::uint8_t version, std::uint64_t& reward)
    {
      return get_block_reward(median, 1, coins_at_top(db), reward, version);
    }
  }

  std::uint64_t Blockchain::get_dynamic_base_fee(std::uint64_t block_reward, std::size_t median_block_weight,
                                                 std::uint8_t version)
  {
    const std::uint64_t min_weight = get_min_block_weight(version);
    const std::uint64_t median = std::max<std::uint64_t>(median_block_weight, min_weight);
    if (version >= 15)
    {
      const u128 q = u128(block_reward) * per_byte_reference_factor / median / median;
      const std::uint64_t lo = static_cast<std::uint64_t>(q);
      const std::uint64_t rate = lo - lo / 20;
      return rate ? rate : 1;
    }
    if (version >= 8)
    {
      const u128 q = u128(block_reward) * per_byte_reference_factor / median / min_weight;
      return static_cast<std::uint64_t>(q) / 5;
    }
    const std::uint64_t factor = version <= 4 ? 2000000000 : 400000000;
    const std::uint64_t unscaled = min_weight * factor / median;
    const std::uint64_t lo = static_cast<std::uint64_t>(u128(block_reward) * unscaled / 10000000000000ull);
    const std::uint64_t rate = (lo + fee_rounding_quantum - 1) / fee_rounding_quantum * fee_rounding_quantum;
    MDEBUG("lo " << print_money(lo) << ", qlo " << print_money(rate) << ", mask " << fee_rounding_quantum);
    return rate;
  }

  bool Blockchain::check_fee(std::size_t tx_weight, std::uint64_t fee) const
  {
    const std::uint8_t version = m_hard_fork->get_current_version();
    std::uint64_t needed;
    if (version < 4)
    {
      MDEBUG("Using " << print_money(fee_per_kb_old) << "/kB fee");
      needed = fee_per_kb_old * (tx_weight / 1024 + (tx_weight % 1024 ? 1 : 0));
    }
    else
    {
      std::uint64_t median = m_current_block_weight_limit.load(std::memory_order_acquire) / 2;
      std::uint64_t reward;
      if (!reward_for_fee(*m_db, median, version, reward))
        return false;
      if (version >= 10)
        median = std::min(median, m_long_term_effective_median_weight.load(std::memory_order_acquire));
      const std::uint64_t rate = get_dynamic_base_fee(reward, median, version);
      if (version >= 8)
      {
        MDEBUG("Using " << print_money(rate) << "/byte fee");
        needed = tx_weight * rate;
        needed = (needed + fee_rounding_quantum - 1) / fee_rounding_quantum * fee_rounding_quantum;
      }
      else
      {
        MDEBUG("Using " << print_money(rate) << "/kB fee");
        needed = rate * (tx_weight / 1024 + (tx_weight % 1024 ? 1 : 0));
      }
    }
    if (fee < needed - needed / 50)
    {
      MCERROR("verify", "transaction fee is not enough: " << print_money(fee) << ", minimum fee: " << print_money(needed));
      return false;
    }
    return true;
  }

  bool Blockchain::get_next_block_reward(std::size_t block_weight, std::uint64_t& reward) const
  {
    const std::uint8_t version = m_hard_fork->get_current_version();
    std::uint64_t median;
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
