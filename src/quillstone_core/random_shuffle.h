// A uniformly random reordering of a list, with every draw taken from the
// process's cryptographic random generator: the order of a transaction's
// outputs must not tell which one is the change.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "crypto/random.h"

namespace quillstone
{
  // A uniform random bit generator over the cryptographic generator, eight
  // bytes a draw.
  struct crypto_random_engine
  {
    using result_type = std::uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
    result_type operator()() const
    {
      result_type value;
      crypto::generate_random_bytes_thread_safe(sizeof(value), &value);
      return value;
    }
  };

  // Fisher-Yates (std::shuffle draws each index uniformly from the engine).
  template <class Container>
  void shuffle_with_crypto_random(Container& items)
  {
    std::shuffle(items.begin(), items.end(), crypto_random_engine{});
  }
}
