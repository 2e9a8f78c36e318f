/*
 * Implements the two bound checks meant to run while a request record is read. Each returns
 * silently when the value fits and throws std::out_of_range with the figures in its text when it
 * does not. Neither keeps any state.
 */
#include "wallet/rpc_records/wallet_rpc_record_base.h"

#include <stdexcept>

namespace tools
{
namespace wallet_rpc
{
  // A count equal to the limit passes: with a limit of 16, 16 returns and 17 throws. The key must
  // not be null, as the message builds a std::string from it.
  void check_count(const char* key, std::uint64_t count, std::uint64_t limit)
  {
    if (count > limit)
      throw std::out_of_range(std::string(key) + " = " + std::to_string(count) + " is above its bound of " +
                              std::to_string(limit));
  }

  void check_subaddress_lookahead(std::uint32_t major, std::uint32_t minor)
  {
    // Both factors fit in 32 bits, so the product fits in 64.
    const std::uint64_t keys = std::uint64_t(major) * minor;
    // 50 by 200 gives 10000 and passes; 1024 by 1024 is exactly the bound, 1048576, and passes;
    // 1024 by 1025 gives 1049600 and throws.
    if (keys > max_subaddress_lookahead_keys)
      throw std::out_of_range("subaddress lookahead of " + std::to_string(major) + " accounts of " +
                              std::to_string(minor) + " addresses is above the bound of " +
                              std::to_string(max_subaddress_lookahead_keys) + " keys");
  }
}
}
