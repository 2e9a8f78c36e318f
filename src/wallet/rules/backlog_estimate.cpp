/*
 * Turns numbers from the daemon into a fee priority, or into waits measured in full reward zones.
 * The pool comes first: estimate_backlog() weighs what pays as much or more, and
 * priority_from_backlog() reads the answer. Only when that gives an empty result does
 * priority_from_block_fullness() have the say. Bad input throws in the estimate functions, but is
 * logged and answered with 0 in the two priority functions.
 */
#include "wallet/rules/backlog_estimate.h"

#include <cstdio>

#include "log.h"
#include "quillstone_basic/amount_text.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/fee_rules.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
namespace rules
{
  double low_priority_fee_level(std::uint64_t priority_1_base_fee, bool per_byte_fees)
  {
    // A fee of 13312 per kilobyte becomes 13312 * 12 / 13 / 1024 = 12 per byte.
    return static_cast<double>(priority_1_base_fee) * (per_byte_fees ? 1.0 : per_kb_fee_to_per_byte);
  }

  void check_fee_levels(const std::vector<fee_level>& levels)
  {
    for (const fee_level& fee_level : levels)
    {
      RAISE_WALLET_ERROR_IF(fee_level.first == 0.0, error::wallet_internal_error, "Invalid 0 fee");
      RAISE_WALLET_ERROR_IF(fee_level.second == 0.0, error::wallet_internal_error, "Invalid 0 fee");
      // Equal numbers pass, so a single fee can stand as both ends of a level.
      RAISE_WALLET_ERROR_IF(fee_level.second < fee_level.first, error::wallet_internal_error,
                            "Minimum fee cannot be less than maximum fee");
    }
  }

  std::vector<fee_level> fee_levels_from_weights(std::uint64_t min_tx_weight, std::uint64_t max_tx_weight,
                                                 const std::vector<std::uint64_t>& fees)
  {
    // The weights are divisors below, and in floating point a zero would give an infinite fee
    // level instead of an error.
    RAISE_WALLET_ERROR_IF(min_tx_weight == 0, error::wallet_internal_error, "Invalid 0 fee");
    RAISE_WALLET_ERROR_IF(max_tx_weight == 0, error::wallet_internal_error, "Invalid 0 fee");
    for (const std::uint64_t fee : fees)
      RAISE_WALLET_ERROR_IF(fee == 0, error::wallet_internal_error, "Invalid 0 fee");
    std::vector<fee_level> levels;
    levels.reserve(fees.size());
    for (const std::uint64_t fee : fees)
      levels.emplace_back(static_cast<double>(fee) / static_cast<double>(min_tx_weight),
                          static_cast<double>(fee) / static_cast<double>(max_tx_weight));
    return levels;
  }

  // A limit of 0 or 1 gives a zone of 0, which estimate_backlog() refuses by throwing and
  // priority_from_block_fullness() by answering 0.
  std::uint64_t full_reward_zone(std::uint64_t block_weight_limit) { return block_weight_limit / 2; }

  std::vector<backlog_wait> estimate_backlog(const std::vector<fee_level>& levels,
                                             const std::vector<quillstone::tx_backlog_entry>& backlog,
                                             std::uint64_t full_reward_zone)
  {
    // The zone divides the sums below; it is checked before the loop, so a zero throws even when
    // there are no levels.
    RAISE_WALLET_ERROR_IF(full_reward_zone == 0, error::wallet_internal_error,
                          "Invalid block weight limit from daemon");
    std::vector<backlog_wait> answer;
    answer.reserve(levels.size());
    for (const fee_level& level : levels)
    {
      const double a = level.first, b = level.second;
      // Sums saturate: a daemon's weights must not wrap round to a short wait.
      std::uint64_t weight_a = 0, weight_b = 0;
      for (const quillstone::tx_backlog_entry& e : backlog)
      {
        // An entry without weight has no fee per byte, and one such entry must not spoil the whole
        // estimate.
        if (e.weight == 0)
        {
          MWARNING("Got 0 weight tx from txpool, ignored");
          continue;
        }
        const double fee_per_byte = static_cast<double>(e.fee) / static_cast<double>(e.weight);
        // Transactions paying exactly the same rate count as being ahead, so the wait is not
        // understated on a tie.
        if (fee_per_byte >= a)
          weight_a = saturating_add(weight_a, e.weight);
        if (fee_per_byte >= b)
          weight_b = saturating_add(weight_b, e.weight);
      }
      // Whole zones only: with a zone of 300000, a weight of 299999 waits 0 blocks and 700000
      // waits 2.
      const std::uint64_t wait_b = weight_b / full_reward_zone, wait_a = weight_a / full_reward_zone;
      MDEBUG("estimate_backlog: given a block weight of " << full_reward_zone << " you will need to wait " << wait_b
                                                           << " when paying " << b << " " << quillstone::get_unit(0)
                                                           << " per byte and " << wait_a << " when paying " << a << " "
                                                           << quillstone::get_unit(0) << "s per byte.");
      // The pair is turned round against the level: the wait for its second fee comes first.
      answer.emplace_back(wait_b, wait_a);
    }
    return answer;
  }

  std::optional<std::uint32_t> priority_from_backlog(const std::vector<backlog_wait>& answer)
  {
    if (answer.size() != 1)
    {
      MERROR("Bad estimated backlog array size");
      return 0;
    }
    // This is the wait at the level's second fee; one full zone ahead is enough to rule out the
    // low priority.
    if (answer[0].first != 0)
    {
      MINFO("We don't use the low priority because there's a backlog in the tx pool.");
      return 2;
    }
    return std::nullopt;
  }

  std::uint32_t priority_from_block_fullness(const std::vector<std::uint64_t>& block_weights,
                                             std::uint64_t full_reward_zone)
  {
    // The divisor below assumes exactly this many blocks, so a shorter list would make them look
    // emptier than they are.
    if (block_weights.size() != fullness_blocks)
    {
      MERROR("Bad blockheaders size");
      return 0;
    }
    // The limit is read a second time for this rule, and may come back 0
    // where the backlog estimate's reading did not.
    if (full_reward_zone == 0)
    {
      MERROR("Invalid block weight limit from daemon");
      return 0;
    }
    // In 128 bits: ten weights from the daemon, times 100, must not wrap.
    unsigned __int128 sum = 0;
    for (const std::uint64_t w : block_weights)
      sum += w;
    // With a zone of 300000, ten weights of 243000 give 81 and so priority 2; ten of 242999
    // truncate to 80 and give 1.
    const unsigned __int128 percent = (sum * 100) / (static_cast<unsigned __int128>(full_reward_zone) * fullness_blocks);
    // A tiny zone can push the percentage past 64 bits; clamping keeps it high, where a plain cast
    // could drop it below the threshold.
    const std::uint64_t p = percent > 0xffffffffffffffffull ? ~std::uint64_t{0} : static_cast<std::uint64_t>(percent);
    char text[96];
    // The percentage is capped for the text only, because %d takes an int; the decision below uses
    // the uncapped p.
    std::snprintf(text, sizeof(text), "The last %d blocks fill roughly %d%% of the full reward zone.",
                  static_cast<int>(fullness_blocks), static_cast<int>(p > 0x7fffffff ? 0x7fffffff : p));
    MINFO(text);
    if (p >= full_blocks_percent)
    {
      MINFO("We don't use the low priority because recent blocks are quite full.");
      return 2;
    }
    MINFO("We'll use the low priority because probably it's safe to do so.");
    return 1;
  }
}
}
