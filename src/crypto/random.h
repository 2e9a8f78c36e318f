// The process-wide random generator: a Keccak state seeded once with 32 bytes
// of the system's random device and advanced by the permutation. Every
// secret key, nonce, IV and random choice of the process comes from it.
#pragma once

#include <cstddef>

#include "crypto/keccak.h"

namespace crypto
{
  // Both lock the generator's mutex around the whole request.
  void generate_random_bytes_thread_safe(std::size_t n, void* bytes);
  void add_extra_entropy_thread_safe(const void* data, std::size_t n);

  // A uniformly distributed scalar in 1 .. l - 1.
  void random32_unbiased(unsigned char* bytes);

  namespace detail
  {
    // The output and mixing steps on a given state, so that they can be
    // checked against the permutation on a known state.
    void random_bytes_from(union hash_state& state, std::size_t n, void* bytes);
    void mix_entropy_into(union hash_state& state, const void* data, std::size_t n);
    // True when the 32 little-endian bytes are below 15 * l, the largest
    // multiple of l that fits in 256 bits.
    bool below_15l(const unsigned char* bytes);
  }
}

extern "C" {
// For callers that already hold the generator's lock.
void random_bytes_unlocked(size_t n, void* bytes);
void mix_entropy_unlocked(const void* data, size_t n);
}
