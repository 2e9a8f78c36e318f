// Small questions asked of inputs and outputs: an output's one-time key and
// view tag, filling an output, the coinbase test, and the two forms of ring
// member offsets.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/crypto.h"
#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  // The key of a txout_to_key or txout_to_tagged_key; false, after an error
  // record, for any other target.
  bool get_output_public_key(const tx_out& out, crypto::public_key& key);
  std::optional<crypto::view_tag> get_output_view_tag(const tx_out& out);
  // A tagged-key target when use_view_tags is set, else a plain key target.
  void set_tx_out(std::uint64_t amount, const crypto::public_key& output_public_key, bool use_view_tags,
                  const crypto::view_tag& view_tag, tx_out& out);

  // Exactly one input, and that a generation input.
  bool is_coinbase(const transaction& tx);

  // Ring member offsets on the wire are relative: the first absolute, every
  // other one the difference to its predecessor. This form sums with 64-bit
  // wrap-around and takes repeats, as the chain resolves the rings of old
  // blocks: for reading the members a stored ring names, nothing else.
  std::vector<std::uint64_t> relative_output_offsets_to_absolute(const std::vector<std::uint64_t>& offsets);
  // The same when the running sum stays below 2^64 (repeats allowed);
  // nothing when it wraps, which names members the ring's builder never
  // picked.
  std::optional<std::vector<std::uint64_t>> unwrapped_output_offsets_to_absolute(
      const std::vector<std::uint64_t>& offsets);
  // Whether the members strictly ascend: every offset after the first is
  // above 0 and the running sum stays below 2^64. Every honest ring does;
  // one that does not can name a member twice or put a young one first.
  bool output_offsets_ascend(const std::vector<std::uint64_t>& offsets);
  // Sorts first.
  std::vector<std::uint64_t> absolute_output_offsets_to_relative(const std::vector<std::uint64_t>& offsets);
}
