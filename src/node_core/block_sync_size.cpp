/*
 * Picks the block count for a sync request and derives its upper limit from text.
 */
#include "node_core/block_sync_size.h"

#include <charconv>
#include <cstring>

namespace quillstone
{
  std::uint64_t block_sync_quick_height(network_type nettype)
  {
    switch (nettype)
    {
      case TESTNET: return 801219;
      case MAINNET: return 1220516;
      // No height is below 0, so such networks use the late size throughout.
      default: return 0;
    }
  }

  std::uint64_t block_sync_batch_limit(const char* text)
  {
    if (text == nullptr)
      return block_sync_batch_default;
    const char* end = text + std::strlen(text);
    long long value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    // The `stop` test rejects trailing characters, as in "100x".
    if (error != std::errc() || stop != end || value < 1)
      return block_sync_batch_default;
    constexpr std::uint64_t largest = std::uint64_t(1) << 62;
    const std::uint64_t wanted = static_cast<std::uint64_t>(value);
    // Returning here keeps the doubling below from overflowing.
    if (wanted >= largest)
      return largest;
    std::uint64_t limit = 1;
    // 3000 ends at 4096, while 2048 stays 2048.
    while (limit < wanted)
      limit <<= 1;
    return limit;
  }

  std::uint64_t block_sync_size_for(std::uint64_t setting, std::uint64_t height, std::uint64_t quick_height)
  {
    if (setting != 0)
      return setting;
    return height < quick_height ? block_sync_size_early : block_sync_size_late;
  }
}
