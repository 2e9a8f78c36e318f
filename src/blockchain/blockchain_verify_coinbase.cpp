// The coinbase rules applied on top of the current chain: the form check,
// and the payout check with the reward median the fork version asks for
// (the last 100 weights below version 12, the chain's current median from
// it).
#include "blockchain/blockchain.h"

#include "consensus/coinbase_rules.h"
#include "log.h"
#include "median.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  bool Blockchain::prevalidate_miner_transaction(const block& b, std::uint64_t height, std::uint8_t hf_version)
  {
    MTRACE("Blockchain::prevalidate_miner_transaction");
    return consensus::check_coinbase_form(b, height, hf_version);
  }

  bool Blockchain::validate_miner_transaction(const block& b, std::size_t cumulative_block_weight, std::uint64_t fee,
                                              std::uint64_t& base_reward, std::uint64_t already_generated_coins,
                                              bool& partial_block_reward, std::uint8_t version)
  {
    MTRACE("Blockchain::validate_miner_transaction");
    std::uint64_t median_weight;
    if (version >= 12)
      median_weight = m_current_block_weight_median.load(std::memory_order_acquire);
    else
    {
      std::vector<std::uint64_t> weights;
      get_last_n_blocks_weights(weights, consensus::reward_median_blocks);
      median_weight = quex::misc_utils::median(weights);
    }
    return consensus::check_coinbase_reward(b, cumulative_block_weight, median_weight, fee, already_generated_coins,
                                            base_reward, partial_block_reward, version);
  }
}
