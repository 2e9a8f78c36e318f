/*
 * Decides which blocks a rescan must have at hand, then sorts the entries with their help. Both
 * functions set pool and coinbase entries aside by the same tests, so two different transactions
 * that must be compared by position share a height the first function returns. The caller runs the
 * first, gets those blocks, and passes them to the second.
 */
#include "wallet/rules/scan_order.h"

#include <algorithm>
#include <unordered_map>

#include "hex.h"
#include "quillstone_basic/tx_accessors.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
namespace rules
{
  std::vector<std::uint64_t> scan_tx_heights_to_fetch(const std::vector<scan_tx_entry>& entries)
  {
    std::unordered_map<std::uint64_t, unsigned> met;
    std::vector<std::uint64_t> heights;
    for (const scan_tx_entry& e : entries)
    {
      if (e.tx_entry.in_pool || quillstone::is_coinbase(e.tx))
        continue;
      unsigned& times = met[e.tx_entry.block_height];
      // Only the second meeting adds the height: 7, 9, 7, 7 give just {7}, because the last 7
      // raises the count to 3.
      if (++times == 2)
        heights.push_back(e.tx_entry.block_height);
    }
    return heights;
  }

  void sort_scan_tx_entries(std::vector<scan_tx_entry>& entries, const std::map<std::uint64_t, quillstone::block>& blocks)
  {
    // Each block's ids by position (the first where an id repeats), made
    // once: a comparison then costs two look-ups, not a walk of the block.
    std::unordered_map<std::uint64_t, std::unordered_map<crypto::hash, std::size_t>> positions;
    for (const auto& [height, b] : blocks)
    {
      auto& at = positions[height];
      at.reserve(b.tx_hashes.size());
      for (std::size_t i = 0; i < b.tx_hashes.size(); ++i)
        at.emplace(b.tx_hashes[i], i);
    }

    std::sort(entries.begin(), entries.end(), [&](const scan_tx_entry& l, const scan_tx_entry& r) {
      if (l.tx_entry.in_pool)
        return false;
      if (r.tx_entry.in_pool)
        return true;
      if (l.tx_entry.block_height != r.tx_entry.block_height)
        return l.tx_entry.block_height < r.tx_entry.block_height;
      // The right side is tested first, so two coinbase entries at one height compare as equal.
      // With the tests swapped, each would come before the other, which std::sort does not allow.
      if (quillstone::is_coinbase(r.tx))
        return false;
      if (quillstone::is_coinbase(l.tx))
        return true;
      // An id listed twice must compare as equal; the last return below would answer true for it
      // both ways round.
      if (l.tx_hash == r.tx_hash)
        return false;

      const auto block = positions.find(l.tx_entry.block_height);
      RAISE_WALLET_ERROR_IF(block == positions.end(), error::wallet_internal_error,
                            "Expected block not returned by daemon, left tx: " + quex::hex_of(l.tx_hash) +
                              ", right tx: " + quex::hex_of(r.tx_hash));
      const auto left = block->second.find(l.tx_hash);
      const auto right = block->second.find(r.tx_hash);
      if (left == block->second.end() && right == block->second.end())
        RAISE_WALLET_ERROR(error::wallet_internal_error, "Tx hashes not found in block");
      // An id the block lacks sorts after one it holds.
      if (right != block->second.end() && (left == block->second.end() || right->second < left->second))
        return false;
      return true;
    });
  }
}
}
