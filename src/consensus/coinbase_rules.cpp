/*
 * Tests a block's miner transaction in two steps, each of which stops at the first broken rule.
 * The form check looks at the single input, the versions, the unlock time and the outputs; the
 * reward check adds up the outputs and compares them with the base reward plus fees. The form
 * check belongs first, because the reward check sums the amounts in plain 64 bits and leaves
 * overflow to it. Neither changes the block, and the reward check's two results count only when it
 * returns true.
 */
#include "consensus/coinbase_rules.h"

#include <variant>

#include "hex.h"
#include "log.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/block_reward.h"
#include "quillstone_basic/tx_hashing.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// MERROR, MWARNING and MDEBUG below log under this category; the MCERROR lines name "verify"
// themselves.
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  namespace consensus
  {
    std::string block_hash_for_log(const block& b)
    {
      crypto::hash h{};
      get_block_hash(b, h);
      return quex::hex_for_log(h);
    }

    bool check_coinbase_form(const block& b, std::uint64_t height, std::uint8_t version)
    {
      const transaction& tx = b.miner_tx;
      if (tx.vin.size() != 1)
      {
        MERROR("coinbase transaction in the block has no inputs");
        return false;
      }
      // Null for any other input kind, so the height further down is read from a generating input
      // only.
      const txin_gen* in = std::get_if<txin_gen>(&tx.vin[0]);
      if (!in)
      {
        MERROR("coinbase transaction in the block has the wrong type");
        return false;
      }
      if (version >= 12)
      {
        if (tx.version <= 1)
        {
          MERROR("Invalid coinbase transaction version");
          return false;
        }
        if (tx.rct_signatures.type != rct::rct_type_null)
        {
          MERROR("RingCT signatures not allowed in coinbase transactions");
          return false;
        }
      }
      if (in->height != height)
      {
        MWARNING("The miner transaction in block has invalid height: " << in->height << ", expected: " << height);
        return false;
      }
      MDEBUG("Miner tx hash: " << quex::hex_for_log(get_transaction_hash(tx)));
      // An exact match, not a minimum: at height 1000 the unlock time must be 1060, and 1061 is
      // refused as well.
      if (tx.unlock_time != height + mined_money_unlock_window)
      {
        MERROR("coinbase transaction transaction has the wrong unlock time=" << tx.unlock_time << ", expected "
               << height + mined_money_unlock_window);
        return false;
      }
      if (!check_outs_overflow(tx))
      {
        MERROR("miner transaction has money overflow in block " << block_hash_for_log(b));
        return false;
      }
      if (!check_output_types(tx, version))
      {
        MERROR("miner transaction has invalid output type(s) in block " << block_hash_for_log(b));
        return false;
      }
      return true;
    }

    bool check_coinbase_reward(const block& b, std::size_t block_weight, std::uint64_t median_weight,
                               std::uint64_t fee, std::uint64_t already_generated_coins, std::uint64_t& base_reward,
                               bool& partial, std::uint8_t version)
    {
      std::uint64_t money_in_use = 0;
      for (const auto& out : b.miner_tx.vout)
        money_in_use += out.amount;
      // Set before the first return, so every refusal leaves it false.
      partial = false;
      if (version == 3)
      {
        for (const auto& out : b.miner_tx.vout)
          if (!is_valid_decomposed_amount(out.amount))
          {
            MCERROR("verify", "miner tx output " << print_money(out.amount) << " is not a valid decomposed amount");
            return false;
          }
      }
      // Also fills base_reward, which the comparisons below rely on.
      if (!get_block_reward(median_weight, block_weight, already_generated_coins, base_reward, version))
      {
        MCERROR("verify", "block weight " << block_weight << " is bigger than allowed for this blockchain");
        return false;
      }
      if (base_reward + fee < money_in_use)
      {
        MCERROR("verify", "coinbase transaction spend too much money (" << print_money(money_in_use)
                << "). Block reward is " << print_money(base_reward + fee) << "(" << print_money(base_reward)
                << "+" << print_money(fee) << "), cumulative_block_weight " << block_weight);
        return false;
      }
      // These versions may claim less than the full amount. With a reward of 100, fees of 10 and
      // outputs of 105, partial becomes true and base_reward drops to 95, leaving out the
      // unclaimed 5.
      if (version >= 2 && version <= 12)
      {
        // The subtraction is unsigned: outputs of 5 against fees of 10 wrap to a huge number, and
        // the block is refused here.
        if (money_in_use - fee > base_reward)
        {
          MERROR("base reward calculation bug");
          return false;
        }
        if (base_reward + fee != money_in_use)
          partial = true;
        base_reward = money_in_use - fee;
        return true;
      }
      // Outside versions 2 to 12 the sum must match: with 110 available, outputs of 109 are
      // refused.
      if (base_reward + fee != money_in_use)
      {
        MDEBUG("coinbase transaction doesn't use full amount of block reward:  spent: " << money_in_use
               << ",  block reward " << base_reward + fee << "(" << base_reward << "+" << fee << ")");
        return false;
      }
      return true;
    }
  }
}
