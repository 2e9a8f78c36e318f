/*
 * Turns the daemon's output counts into the figures decoy selection needs, and refuses answers
 * that cannot support it. Per-block counts become running totals, which the later rules read by
 * position: entry n is the total up to block start_height + n, so a range of blocks is counted by
 * subtracting two entries.
 */
#include "wallet/rules/output_distribution.h"

#include <algorithm>

#include "log.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/unlock_rules.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
namespace rules
{
  // Each entry is added after the one before it became a total, so one forward pass is enough. A
  // second call on the same list would sum the totals again.
  void make_cumulative(std::vector<std::uint64_t>& counts)
  {
    for (std::size_t i = 1; i < counts.size(); ++i)
      counts[i] += counts[i - 1];
  }

  std::uint64_t segregation_fork_height(quillstone::network_type nettype, std::uint64_t segregation_height_setting)
  {
    if (nettype == quillstone::TESTNET || nettype == quillstone::STAGENET)
      return default_segregation_fork_height;
    RAISE_WALLET_ERROR_IF(nettype != quillstone::MAINNET, error::wallet_internal_error, "Invalid network type");
    return segregation_height_setting != 0 ? segregation_height_setting : default_segregation_fork_height;
  }

  fork_position position_against_fork(std::uint64_t chain_height, std::uint64_t fork_height)
  {
    // The fork height itself counts as after. With a fork at 1000, height 2499 is still shortly
    // after it and 2500 is not.
    const bool after = chain_height >= fork_height;
    // Taken as a distance so that a fork near 2^64 cannot wrap round.
    return {after, after && chain_height - fork_height < fork_neighbourhood_blocks};
  }

  void check_rct_distribution(const std::vector<std::uint64_t>& rct_offsets, std::uint64_t max_rct_index)
  {
    // Fewer entries than the spendable age cannot hold a spendable output.
    RAISE_WALLET_ERROR_IF(rct_offsets.size() <= spendable_age, error::get_output_distribution, "Not enough rct outputs");
    // Indices start at 0, so index 41 needs a total of at least 42. The size check above also
    // ensures that back() has an entry to read.
    RAISE_WALLET_ERROR_IF(rct_offsets.back() <= max_rct_index, error::get_output_distribution,
                          "Daemon reports suspicious number of rct outputs");
  }

  std::uint64_t segregation_distribution_from_height(std::uint64_t fork_height)
  {
    // Raising the fork to at least 1296 keeps the difference from going negative, which could not
    // be converted to an unsigned value. A fork at 5000 gives 3704, one at 800 gives 0.
    const double from = static_cast<double>(std::max<std::uint64_t>(fork_height, 1296)) - recent_output_blocks;
    return static_cast<std::uint64_t>(from);
  }

  double segregation_distribution_cost(const std::vector<std::uint64_t>& amounts)
  {
    double cost = 0;
    for (const std::uint64_t amount : amounts)
      cost += amount == 0 ? 20 : 50000;
    return cost;
  }

  std::pair<std::uint64_t, std::uint64_t> segregation_count_from_distribution(
    std::uint64_t fork_height, std::uint64_t start_height, const std::vector<std::uint64_t>& cumulative)
  {
    const std::uint64_t size = cumulative.size();
    // In double precision this may go negative without wrapping; it serves as an index only after
    // the checks below have ruled that out.
    const double recent_start = static_cast<double>(fork_height) - recent_output_blocks - static_cast<double>(start_height);
    // Must come before the next check, whose unsigned subtraction would wrap for a start above the
    // fork.
    RAISE_WALLET_ERROR_IF(start_height > fork_height, error::get_output_distribution,
                          "Distribution start_height too high");
    RAISE_WALLET_ERROR_IF(fork_height - start_height >= size, error::get_output_distribution,
                          "Distribution size too small");
    RAISE_WALLET_ERROR_IF(recent_start >= static_cast<double>(size), error::get_output_distribution,
                          "Distribution size too small");
    RAISE_WALLET_ERROR_IF(static_cast<double>(fork_height) <= recent_output_blocks, error::wallet_internal_error,
                          "Fork height too low");
    RAISE_WALLET_ERROR_IF(static_cast<double>(fork_height) - recent_output_blocks < static_cast<double>(start_height),
                          error::get_output_distribution, "Bad start height");
    // With a fork at 2000 and a start at 500, entry 1500 minus entry 204 counts heights 705 to
    // 2000, which is 1296 blocks with the fork block included.
    const std::uint64_t till_fork = cumulative[fork_height - start_height];
    const std::uint64_t recent = till_fork - cumulative[static_cast<std::size_t>(recent_start)];
    return {till_fork, recent};
  }
}
}
