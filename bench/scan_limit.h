// The least work a scan of one transaction key's outputs can do, the
// yardstick of the scanning benchmarks: one key derivation (8aR) and one
// Keccak of a view-tag input per output.
#pragma once

#include <cstddef>

#include <benchmark/benchmark.h>

#include "crypto/crypto.h"

inline void scan_limit_of(const crypto::public_key& R, const crypto::secret_key& view, std::size_t outputs)
{
  crypto::key_derivation D;
  benchmark::DoNotOptimize(crypto::generate_key_derivation(R, view, D));
  for (std::size_t i = 0; i < outputs; ++i)
  {
    crypto::view_tag tag;
    crypto::derive_view_tag(D, i, tag);
    benchmark::DoNotOptimize(tag);
  }
}
