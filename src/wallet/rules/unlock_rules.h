// When an owned output may be spent, how long until it may, and where the
// chain should be by the wall clock: the arithmetic behind the engine's
// unlocked balances, input selection and the refresh height of new wallets.
//
// An output is spendable when its transaction's unlock time has passed and
// its block lies 10 blocks deep. An unlock time below 500000000 is a block
// height, compared with the wallet's chain height; from 500000000 on it is a
// UNIX time, compared with a clock (the daemon's adjusted time as the engine
// calls these) plus a leeway of 60 s for outputs of the one-minute-block era
// and 120 s after it.
//
// Heights are the number of blocks the wallet knows (the height of the next
// block it expects). Every comparison is written so that values near 2^64
// cannot wrap. Nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "quillstone_basic/network_type.h"

namespace tools
{
namespace rules
{
  // Blocks an output must be buried before it is spendable.
  constexpr std::uint64_t spendable_age = 10;
  // Unlock times from this value on are UNIX times, below it heights.
  constexpr std::uint64_t max_block_number = 500000000;
  constexpr std::uint64_t unlock_leeway_v1 = 60;
  constexpr std::uint64_t unlock_leeway_v2 = 120;
  // Seconds per block since the second fork.
  constexpr std::uint64_t block_target_seconds = 120;

  // The second fork of a network: its height and the UNIX time it came,
  // where the clock estimate of the chain height counts from; and how far
  // the estimate is lowered on the test networks, whose chains were
  // restarted below the arithmetic's count.
  struct fork_anchor
  {
    std::uint64_t height;
    std::int64_t time;
    std::uint64_t rollback;
  };
  // Mainnet for any value that is not testnet or stagenet.
  fork_anchor second_fork_anchor(quillstone::network_type nettype);

  bool unlock_time_is_height(std::uint64_t unlock_time);

  // Whether the unlock time has passed at `chain_height`, or (a time) by
  // `now` with the leeway of the output's block. `now` is only asked for a
  // time.
  bool tx_spendtime_unlocked(std::uint64_t unlock_time, std::uint64_t block_height, std::uint64_t chain_height,
                             quillstone::network_type nettype, const std::function<std::uint64_t()>& now);

  // The block is `spendable_age` deep at `chain_height`.
  bool buried_deep_enough(std::uint64_t block_height, std::uint64_t chain_height);

  // tx_spendtime_unlocked and buried_deep_enough.
  bool transfer_unlocked(std::uint64_t unlock_time, std::uint64_t block_height, std::uint64_t chain_height,
                         quillstone::network_type nettype, const std::function<std::uint64_t()>& now);

  // What a locked output still waits for: blocks until the later of its
  // height unlock time and its block's spendable age, seconds until its
  // time unlock time (by `now`, without leeway). Zero when nothing is left.
  struct unlock_wait
  {
    std::uint64_t blocks = 0;
    std::uint64_t seconds = 0;
  };
  unlock_wait time_to_unlock(std::uint64_t unlock_time, std::uint64_t block_height, std::uint64_t chain_height,
                             std::uint64_t now);

  // The chain height the clock says the network has reached: the second
  // fork's height plus a block every 120 s since it (fewer when the clock
  // lies before it, never below 0), lowered by the test networks' rollback
  // when it exceeds it.
  std::uint64_t approximate_blockchain_height(quillstone::network_type nettype, std::int64_t now);

  // The refresh height of a new wallet, from the clock estimate and the
  // daemon's answers (absent when the daemon gave none): without a target
  // height, a month (21600 blocks) below the estimate, floored at 0;
  // otherwise the lower of the two; then raised to the daemon's height when
  // that is above.
  std::uint64_t new_wallet_refresh_height(std::uint64_t approximate_height, std::optional<std::uint64_t> target_height,
                                          std::optional<std::uint64_t> daemon_height);
}
}
