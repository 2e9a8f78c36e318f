// The compiled fork schedule of each network: which protocol (block major)
// version starts at which height, with its voting threshold and a time stamp.
// Consensus data: the wallet reads it to judge a daemon's fork list, the
// chain feeds it into its fork tracker.
//
// Row i holds version i + 1, so a version v is found at index v - 1; heights
// and times rise strictly; every threshold is 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillstone
{
  // 32 bytes, little-endian: version at 0, height at 8, threshold at 16,
  // time at 24, zero padding between.
  struct hard_fork_table_entry
  {
    std::uint8_t version;
    std::uint64_t height;     // first block of the version
    std::uint8_t threshold;   // percent of the voting window
    std::int64_t time;        // UNIX seconds
  };

  extern const hard_fork_table_entry mainnet_hard_forks[];
  extern const std::size_t num_mainnet_hard_forks;
  extern const std::uint64_t mainnet_hard_fork_version_1_till;  // last height of version 1

  extern const hard_fork_table_entry testnet_hard_forks[];
  extern const std::size_t num_testnet_hard_forks;
  extern const std::uint64_t testnet_hard_fork_version_1_till;

  extern const hard_fork_table_entry stagenet_hard_forks[];
  extern const std::size_t num_stagenet_hard_forks;
}
