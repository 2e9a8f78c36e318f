// ChaCha eight blocks at a time with the AVX2 instructions of x86-64.
// Internal to ChaCha.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace crypto
{
namespace chacha_avx2
{
  // Built in for this processor family and reported by the processor and
  // the operating system (probed once).
  bool available();

  // XORs key stream from `state` (the sixteen words, its counter advanced
  // past the blocks used) into the first bytes of `in`, writing to `out`,
  // which may be `in`. Returns how many bytes it did: all of `length`, or
  // all but a last block of at most 64 bytes, which the caller does one
  // block at a time. Only call when available().
  size_t xor_stream(int rounds, uint32_t state[16], const uint8_t* in, uint8_t* out, size_t length);
}
}
