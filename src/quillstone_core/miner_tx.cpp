/*
 * Builds the coinbase transaction of a block. A fresh transaction key goes into extra, the block
 * reward plus fees is split into decimal digits, the pieces are merged or refused if there are too
 * many, and each piece becomes an output with a one-time key for the miner's address. The input,
 * version and unlock time are set last, so a failure on the way leaves the transaction half
 * filled.
 */
#include "quillstone_core/miner_tx.h"

#include <vector>

#include "device/device.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/block_reward.h"
#include "quillstone_account/keypair.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "serialization"

namespace quillstone
{
  namespace
  {
    constexpr std::uint64_t reward_rounding_step = 100000000;
    constexpr std::uint64_t old_dust_threshold = 2000000000;
    constexpr std::uint8_t single_output_fork_version = 4;
    constexpr std::uint8_t view_tag_fork_version = 15;
  }

  // Peels digits off the low end. With amount 1234 and threshold 50, the digits 4 and 30 gather
  // into dust 34; 200 no longer fits, so 34 is handed over as dust, followed by the chunks 200 and
  // 1000. With threshold 0 no dust is gathered and each non-zero digit is a chunk of its own.
  void decompose_amount_into_digits(std::uint64_t amount, std::uint64_t dust_threshold,
                                    const std::function<void(std::uint64_t)>& chunk_handler,
                                    const std::function<void(std::uint64_t)>& dust_handler)
  {
    if (amount == 0)
      return;
    bool dust_handled = false;
    std::uint64_t dust = 0;
    std::uint64_t order = 1;
    while (amount != 0)
    {
      const std::uint64_t chunk = (amount % 10) * order;
      amount /= 10;
      order *= 10;  // wraps only after the last digit, when it is no longer used
      if (dust + chunk <= dust_threshold)
      {
        dust += chunk;
      }
      else
      {
        if (!dust_handled && dust != 0)
        {
          dust_handler(dust);
          dust_handled = true;
        }
        if (chunk != 0)
          chunk_handler(chunk);
      }
    }
    if (!dust_handled && dust != 0)
      dust_handler(dust);
  }

  bool construct_miner_tx(std::size_t height, std::size_t median_weight, std::uint64_t already_generated_coins,
                          std::size_t current_block_weight, std::uint64_t fee,
                          const account_public_address& miner_address, transaction& tx,
                          const blobdata& extra_nonce, std::size_t max_outs, std::uint8_t hard_fork_version)
  {
    tx.vin.clear();
    tx.vout.clear();
    tx.extra.clear();

    const keypair txkey = keypair::generate(hw::get_device("default"));
    add_tx_pub_key_to_extra(tx, txkey.pub);
    if (!extra_nonce.empty() && !add_extra_nonce_to_tx_extra(tx.extra, extra_nonce))
      return false;
    // Sorting comes after both fields were added, so that it covers the public key and the extra
    // nonce.
    if (!sort_tx_extra(tx.extra, tx.extra))
      return false;

    std::uint64_t block_reward = 0;
    if (!get_block_reward(median_weight, current_block_weight, already_generated_coins, block_reward,
                          hard_fork_version))
    {
      MWARNING("Block is too big");
      return false;
    }
    block_reward += fee;

    // Versions 2 and 3 paid whole multiples of the rounding step only.
    if (hard_fork_version == 2 || hard_fork_version == 3)
      block_reward -= block_reward % reward_rounding_step;

    std::vector<std::uint64_t> out_amounts;
    // Dust is gathered in version 1 rules only; from version 2 on a zero threshold keeps the
    // digits apart. Both handlers append to the same list, so dust becomes an ordinary output.
    const std::uint64_t dust_threshold = hard_fork_version < 2 ? old_dust_threshold : 0;
    const auto append = [&out_amounts](std::uint64_t a) { out_amounts.push_back(a); };
    decompose_amount_into_digits(block_reward, dust_threshold, append, append);

    // Refused before the merging below, which with a cap of zero would go on to a single amount
    // and then reach for a second one.
    if (max_outs == 0)
    {
      MERROR("max_out must be non-zero");
      return false;
    }
    if (height == 0 || hard_fork_version >= single_output_fork_version)
    {
      while (out_amounts.size() > max_outs)
      {
        // Folds the smallest piece into the next, keeping the sum: 5, 30, 200 with a cap of 2
        // becomes 35, 200.
        out_amounts[1] += out_amounts[0];
        out_amounts.erase(out_amounts.begin());
      }
    }
    else if (out_amounts.size() > max_outs)
    {
      MERROR("max_out exceeded");
      return false;
    }

    const bool use_view_tags = hard_fork_version >= view_tag_fork_version;
    std::uint64_t summary_amounts = 0;
    // Every output shares one derivation (neither the view key nor the
    // transaction key changes between them): made before the first output,
    // wiped on every way out.
    struct wiped_derivation
    {
      crypto::key_derivation value;
      ~wiped_derivation() { memwipe(&value, sizeof(value)); }
    } shared;
    crypto::key_derivation& derivation = shared.value;
    for (std::size_t no = 0; no < out_amounts.size(); ++no)
    {
      if (no == 0 && !crypto::generate_key_derivation(miner_address.m_view_public_key, txkey.sec, derivation))
      {
        MERROR("while creating outs: failed to generate_key_derivation("
               << quex::hex_for_log(miner_address.m_view_public_key) << ")");
        return false;
      }
      crypto::public_key out_eph_public_key;
      const bool derived =
        crypto::derive_public_key(derivation, no, miner_address.m_spend_public_key, out_eph_public_key);
      // The tag stays zero before version 15, where the output is made without one.
      crypto::view_tag view_tag{};
      if (derived && use_view_tags)
        crypto::derive_view_tag(derivation, no, view_tag);
      if (!derived)
      {
        MERROR("while creating outs: failed to derive_public_key(" << no << ", "
                                                                  << quex::hex_for_log(miner_address.m_spend_public_key)
                                                                  << ")");
        return false;
      }

      tx_out out;
      set_tx_out(out_amounts[no], out_eph_public_key, use_view_tags, view_tag, out);
      summary_amounts += out_amounts[no];
      tx.vout.push_back(out);
    }

    // Splitting and merging must preserve the total: the outputs pay exactly the reward with fees,
    // after the rounding of versions 2 and 3.
    if (summary_amounts != block_reward)
    {
      MERROR("Failed to construct miner tx, summary_amounts = " << summary_amounts
                                                                 << " not equal block_reward = " << block_reward);
      return false;
    }

    tx.version = hard_fork_version >= single_output_fork_version ? 2 : 1;
    // A coinbase at height 100 unlocks at 160.
    tx.unlock_time = height + mined_money_unlock_window;
    tx.vin.push_back(txin_gen{height});
    tx.invalidate_hashes();
    return true;
  }
}
