// The pure parts of following a daemon's chain: which of the wallet's block
// ids go into the short chain history of a pull, and whether a block's
// version fits the compiled fork schedule at its height.
#pragma once

#include <cstdint>
#include <vector>

#include "quillstone_basic/network_type.h"

namespace tools
{
  namespace rules
  {
    // The heights of the held ids a history names, newest first, for a chain
    // of `size` ids whose first held id is at `offset`; `genesis`: the
    // genesis id follows them. The history stays logarithmic in the chain's
    // length: the 11 ids below the top, then gaps of 2, 4, 8, ...
    struct short_history_plan
    {
      std::vector<std::uint64_t> heights;
      bool genesis = false;
    };
    short_history_plan short_chain_history_heights(std::uint64_t size, std::uint64_t offset,
                                                   std::uint64_t granularity);

    // `wallet_is_outdated`: the version is beyond the schedule (then
    // `daemon_is_outdated` is left false). `daemon_is_outdated`: the version
    // is known but not the one of that height. Version 0 has no place in the
    // schedule and counts as a daemon's fault.
    void check_block_fork_version(quillstone::network_type nettype, std::uint8_t version, std::uint64_t height,
                                  bool& wallet_is_outdated, bool& daemon_is_outdated);
  }
}
