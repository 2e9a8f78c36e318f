// The arithmetic of proof of work: whether a block's proof-of-work hash meets
// a difficulty, and which difficulty the next block must meet given the
// timestamps and cumulative difficulties of the blocks before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "quillstone_basic/difficulty_type.h"

namespace quillstone
{
  // The timestamps taken into account, and how many of them (after sorting)
  // are cut at each end. A caller that wants a lag passes the window plus
  // the lag; entries beyond the window are ignored.
  constexpr std::size_t difficulty_window = 720;
  constexpr std::size_t difficulty_cut = 60;

  // The hash, read as a 256-bit little-endian number H, meets difficulty D
  // when H * D still fits in 256 bits. Every hash meets 0 and 1.
  bool check_hash(const crypto::hash& hash, const difficulty_type& difficulty);

  // Entry i of both lists describes the same block, oldest first, and both
  // lists have the same length. The timestamps are sorted (in the copy), the
  // cumulative difficulties are not. 0 means that no difficulty can be given
  // (no work in the window, or a result above 2^128 - 1); fewer than two
  // blocks give 1.
  difficulty_type next_difficulty(std::vector<std::uint64_t> timestamps,
                                  std::vector<difficulty_type> cumulative_difficulties, std::size_t target_seconds);
  // The same rule with 64-bit cumulative difficulties; 0 also when the
  // product of work and target leaves 64 bits.
  std::uint64_t next_difficulty_64bit(std::vector<std::uint64_t> timestamps,
                                      std::vector<std::uint64_t> cumulative_difficulties, std::size_t target_seconds);

  // "0x" and lower-case hex digits, "0x0" for 0.
  std::string difficulty_to_hex(difficulty_type difficulty);
}
