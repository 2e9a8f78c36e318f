// The coinbase transaction of a new block: one generation input at the
// block's height and outputs paying the block reward plus the block's fees
// to one miner address, split by decimal digits and capped in number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  // Mined money is spendable this many blocks after the block.
  constexpr std::uint64_t mined_money_unlock_window = 60;

  // Splits `amount` into chunks d * 10^k, lowest place first. Chunks that
  // fit under `dust_threshold` together are gathered into one dust amount,
  // handed over once: before the first chunk that no longer fits, or at the
  // end. An amount of 0 hands over nothing.
  void decompose_amount_into_digits(std::uint64_t amount, std::uint64_t dust_threshold,
                                    const std::function<void(std::uint64_t)>& chunk_handler,
                                    const std::function<void(std::uint64_t)>& dust_handler);

  // False, after a log record (category "serialization"), when the reward
  // is refused or the outputs cannot be made; the transaction is then
  // unfinished. The transaction key is fresh and forgotten.
  bool construct_miner_tx(std::size_t height, std::size_t median_weight, std::uint64_t already_generated_coins,
                          std::size_t current_block_weight, std::uint64_t fee,
                          const account_public_address& miner_address, transaction& tx,
                          const blobdata& extra_nonce, std::size_t max_outs, std::uint8_t hard_fork_version);
}
