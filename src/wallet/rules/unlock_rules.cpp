/*
 * Decides when a received output can be spent and guesses the chain height from a clock. An unlock
 * time is read as a block height or a timestamp by one shared test; transfer_unlocked combines
 * that lock with the burial depth, and time_to_unlock reports the wait that remains. The height
 * estimate extrapolates from a fixed fork point per network, and new_wallet_refresh_height adjusts
 * such an estimate with what a daemon reports. The clock is passed in by the caller and no state
 * is kept.
 */
#include "wallet/rules/unlock_rules.h"

#include <algorithm>

namespace tools
{
namespace rules
{
  namespace
  {
    // A month of 120-second blocks: how far below the clock estimate a new
    // wallet starts when no daemon says where the chain is.
    constexpr std::uint64_t month_of_blocks = 21600;
  }

  fork_anchor second_fork_anchor(quillstone::network_type nettype)
  {
    switch (nettype)
    {
    case quillstone::TESTNET:
      return {624634, 1448285909, 342100};
    case quillstone::STAGENET:
      return {32000, 1520937818, 60000};
    default:
      return {1009827, 1458748658, 0};
    }
  }

  bool unlock_time_is_height(std::uint64_t unlock_time)
  {
    // Zero counts as a height, so an output without a lock passes at any chain height;
    // max_block_number itself is already a timestamp.
    return unlock_time < max_block_number;
  }

  bool tx_spendtime_unlocked(std::uint64_t unlock_time, std::uint64_t block_height, std::uint64_t chain_height,
                             quillstone::network_type nettype, const std::function<std::uint64_t()>& now)
  {
    if (unlock_time_is_height(unlock_time))
      return chain_height >= unlock_time;
    // The leeway depends on the output's own block, not on the current chain; a block exactly at
    // the fork height gets the second one.
    const std::uint64_t leeway =
      block_height < second_fork_anchor(nettype).height ? unlock_leeway_v1 : unlock_leeway_v2;
    // Read once so both comparisons see the same time, and not read at all for height locks.
    const std::uint64_t t = now();
    // The first comparison guards the unsigned subtraction in the second.
    return t >= unlock_time || unlock_time - t <= leeway;
  }

  bool buried_deep_enough(std::uint64_t block_height, std::uint64_t chain_height)
  {
    // A block above the given chain height counts as not buried; without the first test the
    // difference would wrap to a huge depth.
    return block_height <= chain_height && chain_height - block_height >= spendable_age;
  }

  bool transfer_unlocked(std::uint64_t unlock_time, std::uint64_t block_height, std::uint64_t chain_height,
                         quillstone::network_type nettype, const std::function<std::uint64_t()>& now)
  {
    return tx_spendtime_unlocked(unlock_time, block_height, chain_height, nettype, now) &&
           buried_deep_enough(block_height, chain_height);
  }

  unlock_wait time_to_unlock(std::uint64_t unlock_time, std::uint64_t block_height, std::uint64_t chain_height,
                             std::uint64_t now)
  {
    unlock_wait wait;
    // The block's spendable age, or the unlock height when that is later.
    const std::uint64_t buried = block_height > UINT64_MAX - spendable_age ? UINT64_MAX : block_height + spendable_age;
    // A timestamp never raises the height, so such an output can have blocks and seconds to wait
    // at once.
    const std::uint64_t unlock_height =
      unlock_time_is_height(unlock_time) && unlock_time > buried ? unlock_time : buried;
    if (unlock_height > chain_height)
      wait.blocks = unlock_height - chain_height;
    // This is the full distance to the unlock time, without the leeway that tx_spendtime_unlocked
    // grants.
    if (!unlock_time_is_height(unlock_time) && unlock_time > now)
      wait.seconds = unlock_time - now;
    return wait;
  }

  std::uint64_t approximate_blockchain_height(quillstone::network_type nettype, std::int64_t now)
  {
    const fork_anchor anchor = second_fork_anchor(nettype);
    // The difference taken unsigned on the side where it is not negative,
    // so no clock value overflows it; truncated toward zero either way.
    const std::uint64_t fork_time = static_cast<std::uint64_t>(anchor.time);
    const std::uint64_t clock = static_cast<std::uint64_t>(now);
    std::uint64_t height;
    if (now >= anchor.time)
      height = anchor.height + (clock - fork_time) / block_target_seconds;
    else
    {
      // With 120-second blocks, a clock 1000 seconds before the fork goes back 8 blocks. The clamp
      // to 0 keeps an early clock from wrapping the height.
      const std::uint64_t back = (fork_time - clock) / block_target_seconds;
      height = back >= anchor.height ? 0 : anchor.height - back;
    }
    // At the fork time itself testnet gives 624634 - 342100 = 282534, while stagenet stays at
    // 32000, because 60000 is not below it.
    if (height > anchor.rollback)
      height -= anchor.rollback;
    return height;
  }

  std::uint64_t new_wallet_refresh_height(std::uint64_t approximate_height, std::optional<std::uint64_t> target_height,
                                          std::optional<std::uint64_t> daemon_height)
  {
    std::uint64_t height = approximate_height;
    // Without a target, an estimate of 3000000 starts at 2978400; one under a month of blocks
    // starts at 0.
    if (!target_height)
      height = height > month_of_blocks ? height - month_of_blocks : 0;
    else
      height = std::min(*target_height, height);
    // The daemon's height can only raise the result, even above the target.
    if (daemon_height && *daemon_height > height)
      height = *daemon_height;
    return height;
  }
}
}
