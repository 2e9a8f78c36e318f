// The compiled block-hash data a network ships for its early blocks, made
// for a test chain: a 32-bit little-endian group count, then per group of
// 512 heights the Keccak hash of its block ids and that of its block
// weights (64-bit little-endian each); ids and weights past those given
// are zero. Without weights every group's weight hash is zero, which the
// chain takes as no weights to check.
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/hash.h"

namespace kavrel_test
{
  inline std::vector<std::uint8_t> compiled_hash_data(const std::vector<crypto::hash>& ids,
                                                      const std::vector<std::uint64_t>& weights,
                                                      std::uint32_t groups)
  {
    constexpr std::size_t group = 512;
    std::vector<std::uint8_t> data;
    data.reserve(4 + 64 * static_cast<std::size_t>(groups));
    for (int b = 0; b < 4; ++b)
      data.push_back(static_cast<std::uint8_t>(groups >> (8 * b)));
    std::vector<crypto::hash> group_ids(group);
    std::vector<std::uint8_t> group_weights(group * 8);
    for (std::size_t g = 0; g < groups; ++g)
    {
      for (std::size_t i = 0; i < group; ++i)
      {
        const std::size_t h = g * group + i;
        group_ids[i] = h < ids.size() ? ids[h] : crypto::hash{};
        const std::uint64_t w = h < weights.size() ? weights[h] : 0;
        for (int b = 0; b < 8; ++b)
          group_weights[8 * i + b] = static_cast<std::uint8_t>(w >> (8 * b));
      }
      const crypto::hash id_hash = crypto::qs_fast_hash(group_ids.data(), group_ids.size() * sizeof(crypto::hash));
      const crypto::hash weight_hash =
        weights.empty() ? crypto::hash{} : crypto::qs_fast_hash(group_weights.data(), group_weights.size());
      data.insert(data.end(), id_hash.data, id_hash.data + sizeof(id_hash.data));
      data.insert(data.end(), weight_hash.data, weight_hash.data + sizeof(weight_hash.data));
    }
    return data;
  }
}
